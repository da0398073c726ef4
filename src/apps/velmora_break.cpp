// `velmora-break PID` (Windows): raises Ctrl+Break in the console of PID for
// its process group, for a process that cannot attach to that console itself
// because it has one of its own. Exit code 0 when the event was delivered.
#include <cstdlib>
#include <string>

#include "velmora/platform/process.h"

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  const std::string text = argv[1];
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return 1;
  const long long pid = std::stoll(text);
  if (pid <= 0 || pid > 0x7fffffff) return 1;
  return velmora::platform::console_break_helper_main(static_cast<int>(pid));
}
