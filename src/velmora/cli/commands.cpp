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
      // reaching devices
      {"connect", cmd_connect},
      {"devices", cmd_devices},
      {"disable-verity", cmd_disable_verity},
      {"disconnect", cmd_disconnect},
      {"discover", cmd_discover},
      {"enable-verity", cmd_enable_verity},
      {"ip", cmd_ip},
      {"mount-rw", cmd_mount_rw},
      {"pair", cmd_pair},
      {"reboot", cmd_reboot},
      {"remount", cmd_remount},
      {"restart-server", cmd_restart_server},
      {"root", cmd_root},
      {"serialno", cmd_serialno},
      {"state", cmd_state},
      {"tcpip", cmd_tcpip},
      {"unroot", cmd_unroot},
      {"wait", cmd_wait},
      {"wireless", cmd_wireless},
      {"self-update", cmd_self_update},
      // the screen
      {"displays", cmd_displays},
      {"record", cmd_record},
      {"screenshot", cmd_screenshot},
      {"scrcpy", cmd_scrcpy},
  };
  return table;
}

}  // namespace velmora::cli
