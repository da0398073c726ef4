// relaunch_helper twice|cancel FILE: schedules the restart (twice, or once
// and then cancels it) and exits; every start of the restart process is
// appended to FILE as one line, synchronously, by the injected spawner.
#include <cstdio>
#include <fstream>
#include <string>

#include "velmora/tools/update.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  const std::string file = argv[2];
  velmora::update::set_relaunch_command(std::vector<std::string>{"velmora-test-gui", "gui"});
  velmora::update::set_spawner([file](const std::vector<std::string>& cmd) {
    std::ofstream out(file, std::ios::app);
    for (const auto& w : cmd) out << w << ' ';
    out << '\n';
    return true;
  });
  if (!velmora::update::relaunch_on_exit()) return 3;
  if (mode == "twice") {
    if (!velmora::update::relaunch_on_exit()) return 3;
  } else if (mode == "cancel") {
    velmora::update::cancel_relaunch();
    if (velmora::update::relaunch_scheduled()) return 4;
  } else {
    return 2;
  }
  return 0;
}
