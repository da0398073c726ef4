// The browser opener on POSIX systems: xdg-open (open on macOS) from the
// search path, started detached with its streams discarded.
#include "velmora/platform/opener.h"

#include "velmora/platform/process.h"
#include "velmora/platform/system.h"

namespace velmora::platform {

bool open_url(const std::string& url) {
#if defined(__APPLE__)
  const char* opener = "open";
#else
  const char* opener = "xdg-open";
#endif
  const auto program = find_executable(opener);
  if (!program) return false;
  ProcessOptions o;
  o.argv = {*program, url};
  o.stdout_mode = Output::Null;
  o.stderr_mode = Output::Null;
  o.detached = true;
  try {
    ChildProcess::start(o);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace velmora::platform
