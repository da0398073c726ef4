#include "velmora/cli/commands.h"

namespace velmora::cli {

std::map<std::string, CommandFn>& command_table() {
  static std::map<std::string, CommandFn> table = {
      {"adb", cmd_adb},
      {"doctor", cmd_doctor},
      {"self-update", cmd_self_update},
  };
  return table;
}

}  // namespace velmora::cli
