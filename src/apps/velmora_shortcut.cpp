// `velmora-shortcut`: makes or refreshes the Desktop and Start-menu shortcuts.
#include "velmora/cli/commands.h"
#include "velmora/state/engine_hooks.h"

int main() {
  velmora::settings::install_engine_hooks();
  return velmora::cli::create_shortcut();
}
