#include "velmora/cli/commands.h"

namespace velmora::cli {

std::map<std::string, CommandFn>& command_table() {
  static std::map<std::string, CommandFn> table = {
      {"adb", cmd_adb},
      {"doctor", cmd_doctor},
      // tool commands
      {"fetch-tools", cmd_fetch_tools},
      {"upgrade-tools", cmd_upgrade_tools},
      // remote deployment
      {"deploy-serve", cmd_deploy_serve},
      {"targets", cmd_targets},
      {"serve", cmd_serve},
  };
  return table;
}

}  // namespace velmora::cli
