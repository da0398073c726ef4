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
      // input and quick controls
      {"screen", cmd_screen},
      {"key", cmd_key},
      {"text", cmd_text},
      {"scroll", cmd_scroll},
      {"tap", cmd_tap},
      {"swipe", cmd_swipe},
      {"media", cmd_media},
      {"brightness", cmd_brightness},
      {"notifications", cmd_notifications},
      {"wifi", cmd_wifi},
      {"bluetooth", cmd_bluetooth},
      {"airplane", cmd_airplane},
      {"hotspot", cmd_hotspot},
      {"mobile-data", cmd_mobile_data},
      {"settings", cmd_settings},
      {"open", cmd_open},
      {"search", cmd_search},
      {"camera", cmd_camera},
      {"gallery", cmd_gallery},
      {"calculator", cmd_calculator},
      // apps and packages
      {"install", cmd_install},
      {"uninstall", cmd_uninstall},
      {"packages", cmd_packages},
      {"clear", cmd_clear},
      {"start", cmd_start},
      {"stop", cmd_stop},
      {"start-activity", cmd_start_activity},
      {"activity", cmd_activity},
      {"grant", cmd_grant},
      {"revoke", cmd_revoke},
      {"close-apps", cmd_close_apps},
      // phone
      {"answer", cmd_answer},
      {"call", cmd_call},
      {"call-log", cmd_call_log},
      {"call-state", cmd_call_state},
      {"dial", cmd_dial},
      {"end-call", cmd_end_call},
      {"send-sms", cmd_send_sms},
      {"sms", cmd_sms},
      // shell, logs and bug reports
      {"bugreport", cmd_bugreport},
      {"logcat", cmd_logcat},
      {"logcat-clear", cmd_logcat_clear},
      {"shell", cmd_shell},
      {"shell --all", cmd_shell_all},
      // device identity
      {"battery", cmd_battery},
      {"build-info", cmd_build_info},
      {"getprop", cmd_getprop},
      {"health", cmd_health},
      {"info", cmd_info},
      // files on the device
      {"push", cmd_push},
      {"pull", cmd_pull},
      {"ls", cmd_ls},
      {"mkdir", cmd_mkdir},
      {"touch", cmd_touch},
      {"rm", cmd_rm},
      {"mv", cmd_mv},
      {"cp", cmd_cp},
      {"stat", cmd_stat},
      {"edit", cmd_edit},
      // port forwarding
      {"forward", cmd_forward},
      {"reverse", cmd_reverse},
  };
  return table;
}

}  // namespace velmora::cli
