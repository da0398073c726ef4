// relaunch_at_exit twice|cancel FILE: schedules the restart (twice, or once
// and then cancels it) and exits. The restart command is started for real,
// detached, by the exit hook; it appends "started" to FILE.
#include <string>
#include <vector>

#include "velmora/tools/update.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  velmora::update::set_relaunch_command(
      std::vector<std::string>{"/bin/sh", "-c", "echo started >> \"$0\"", std::string(argv[2])});
  if (!velmora::update::relaunch_on_exit()) return 3;
  if (mode == "twice") {
    if (!velmora::update::relaunch_on_exit()) return 3;
  } else if (mode == "cancel") {
    velmora::update::cancel_relaunch();
  } else {
    return 2;
  }
  return 0;
}
