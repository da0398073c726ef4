// The `velmora` command.
#include "velmora/cli/dispatcher.h"
#include "velmora/state/engine_hooks.h"
#include "velmora/tools/tools.h"

int main(int argc, char** argv) {
  // The engine reads tool paths and download hosts from the settings file
  // (lazily, only when a command asks for them).
  velmora::settings::install_engine_hooks();
  const int code = velmora::cli::main(argc, argv);
  // An adb start-server launcher still running (its server's first scan)
  // does not outlive the command.
  velmora::stop_adb_launchers();
  return code;
}
