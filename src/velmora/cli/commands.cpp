#include "velmora/cli/commands.h"

namespace velmora::cli {

std::map<std::string, CommandFn>& command_table() {
  static std::map<std::string, CommandFn> table = {
      {"adb", cmd_adb},
      {"doctor", cmd_doctor},
      {"serve", cmd_serve},
  };
  return table;
}

}  // namespace velmora::cli
