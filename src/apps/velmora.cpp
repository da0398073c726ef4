// The `velmora` command.
#include "velmora/cli/dispatcher.h"
#include "velmora/state/engine_hooks.h"

int main(int argc, char** argv) {
  // The engine reads tool paths and download hosts from the settings file
  // (lazily, only when a command asks for them).
  velmora::settings::install_engine_hooks();
  return velmora::cli::main(argc, argv);
}
