#include "velmora/cli/commands.h"

namespace velmora::cli {

CommandTable& command_table() {
  // clang-format off
  static CommandTable table = {
      {"adb", {Phase::PreConnect, ToolFetchPolicy::Fetch, cmd_adb}},
      {"doctor", {Phase::Setup, ToolFetchPolicy::Skip, cmd_doctor}},
      // tool commands
      {"fetch-tools", {Phase::Setup, ToolFetchPolicy::Skip, cmd_fetch_tools}},
      {"upgrade-tools", {Phase::Setup, ToolFetchPolicy::Skip, cmd_upgrade_tools}},
      // the desktop application and its shortcuts
      {"gui", {Phase::Setup, ToolFetchPolicy::Fetch, cmd_gui}},
      {"shortcut", {Phase::Setup, ToolFetchPolicy::Skip, cmd_shortcut}},
      // remote deployment
      {"deploy-serve", {Phase::Setup, ToolFetchPolicy::Skip, cmd_deploy_serve}},
      {"targets", {Phase::Setup, ToolFetchPolicy::Skip, cmd_targets}},
      {"serve", {Phase::Host, ToolFetchPolicy::Skip, cmd_serve}},
      // reaching devices
      {"connect", {Phase::Host, ToolFetchPolicy::Fetch, cmd_connect}},
      {"devices", {Phase::Host, ToolFetchPolicy::Fetch, cmd_devices}},
      {"disable-verity", {Phase::Device, ToolFetchPolicy::Fetch, cmd_disable_verity}},
      {"disconnect", {Phase::Host, ToolFetchPolicy::Fetch, cmd_disconnect}},
      {"discover", {Phase::Host, ToolFetchPolicy::Fetch, cmd_discover}},
      {"enable-verity", {Phase::Device, ToolFetchPolicy::Fetch, cmd_enable_verity}},
      {"ip", {Phase::Device, ToolFetchPolicy::Fetch, cmd_ip}},
      {"mount-rw", {Phase::Device, ToolFetchPolicy::Fetch, cmd_mount_rw}},
      {"pair", {Phase::Host, ToolFetchPolicy::Fetch, cmd_pair}},
      {"reboot", {Phase::Device, ToolFetchPolicy::Fetch, cmd_reboot}},
      {"remount", {Phase::Device, ToolFetchPolicy::Fetch, cmd_remount}},
      {"restart-server", {Phase::Host, ToolFetchPolicy::Fetch, cmd_restart_server}},
      {"root", {Phase::Device, ToolFetchPolicy::Fetch, cmd_root}},
      {"serialno", {Phase::PreConnect, ToolFetchPolicy::Fetch, cmd_serialno}},
      {"state", {Phase::PreConnect, ToolFetchPolicy::Fetch, cmd_state}},
      {"tcpip", {Phase::Device, ToolFetchPolicy::Fetch, cmd_tcpip}},
      {"unroot", {Phase::Device, ToolFetchPolicy::Fetch, cmd_unroot}},
      {"wait", {Phase::PreConnect, ToolFetchPolicy::Fetch, cmd_wait}},
      {"wireless", {Phase::Device, ToolFetchPolicy::Fetch, cmd_wireless}},
      {"self-update", {Phase::Setup, ToolFetchPolicy::Skip, cmd_self_update}},
      // input and quick controls
      {"screen", {Phase::Device, ToolFetchPolicy::Fetch, cmd_screen}},
      {"key", {Phase::Device, ToolFetchPolicy::Fetch, cmd_key}},
      {"text", {Phase::Device, ToolFetchPolicy::Fetch, cmd_text}},
      {"scroll", {Phase::Device, ToolFetchPolicy::Fetch, cmd_scroll}},
      {"tap", {Phase::Device, ToolFetchPolicy::Fetch, cmd_tap}},
      {"swipe", {Phase::Device, ToolFetchPolicy::Fetch, cmd_swipe}},
      {"media", {Phase::Device, ToolFetchPolicy::Fetch, cmd_media}},
      {"brightness", {Phase::Device, ToolFetchPolicy::Fetch, cmd_brightness}},
      {"notifications", {Phase::Device, ToolFetchPolicy::Fetch, cmd_notifications}},
      {"wifi", {Phase::Device, ToolFetchPolicy::Fetch, cmd_wifi}},
      {"bluetooth", {Phase::Device, ToolFetchPolicy::Fetch, cmd_bluetooth}},
      {"airplane", {Phase::Device, ToolFetchPolicy::Fetch, cmd_airplane}},
      {"hotspot", {Phase::Device, ToolFetchPolicy::Fetch, cmd_hotspot}},
      {"mobile-data", {Phase::Device, ToolFetchPolicy::Fetch, cmd_mobile_data}},
      {"settings", {Phase::Device, ToolFetchPolicy::Fetch, cmd_settings}},
      {"open", {Phase::Device, ToolFetchPolicy::Fetch, cmd_open}},
      {"search", {Phase::Device, ToolFetchPolicy::Fetch, cmd_search}},
      {"camera", {Phase::Device, ToolFetchPolicy::Fetch, cmd_camera}},
      {"gallery", {Phase::Device, ToolFetchPolicy::Fetch, cmd_gallery}},
      {"calculator", {Phase::Device, ToolFetchPolicy::Fetch, cmd_calculator}},
      // apps and packages
      {"install", {Phase::Device, ToolFetchPolicy::Fetch, cmd_install}},
      {"uninstall", {Phase::Device, ToolFetchPolicy::Fetch, cmd_uninstall}},
      {"packages", {Phase::Device, ToolFetchPolicy::Fetch, cmd_packages}},
      {"clear", {Phase::Device, ToolFetchPolicy::Fetch, cmd_clear}},
      {"start", {Phase::Device, ToolFetchPolicy::Fetch, cmd_start}},
      {"stop", {Phase::Device, ToolFetchPolicy::Fetch, cmd_stop}},
      {"start-activity", {Phase::Device, ToolFetchPolicy::Fetch, cmd_start_activity}},
      {"activity", {Phase::Device, ToolFetchPolicy::Fetch, cmd_activity}},
      {"grant", {Phase::Device, ToolFetchPolicy::Fetch, cmd_grant}},
      {"revoke", {Phase::Device, ToolFetchPolicy::Fetch, cmd_revoke}},
      {"close-apps", {Phase::Device, ToolFetchPolicy::Fetch, cmd_close_apps}},
      // phone
      {"answer", {Phase::Device, ToolFetchPolicy::Fetch, cmd_answer}},
      {"call", {Phase::Device, ToolFetchPolicy::Fetch, cmd_call}},
      {"call-log", {Phase::Device, ToolFetchPolicy::Fetch, cmd_call_log}},
      {"call-state", {Phase::Device, ToolFetchPolicy::Fetch, cmd_call_state}},
      {"dial", {Phase::Device, ToolFetchPolicy::Fetch, cmd_dial}},
      {"end-call", {Phase::Device, ToolFetchPolicy::Fetch, cmd_end_call}},
      {"phone-support", {Phase::Device, ToolFetchPolicy::Fetch, cmd_phone_support}},
      {"send-sms", {Phase::Device, ToolFetchPolicy::Fetch, cmd_send_sms}},
      {"sms", {Phase::Device, ToolFetchPolicy::Fetch, cmd_sms}},
      // shell, logs and bug reports
      {"bugreport", {Phase::Device, ToolFetchPolicy::Fetch, cmd_bugreport}},
      {"logcat", {Phase::Device, ToolFetchPolicy::Fetch, cmd_logcat}},
      {"logcat-clear", {Phase::Device, ToolFetchPolicy::Fetch, cmd_logcat_clear}},
      {"shell", {Phase::Device, ToolFetchPolicy::Fetch, cmd_shell}},
      {"shell --all", {Phase::ShellAll, ToolFetchPolicy::Fetch, cmd_shell_all}},
      // device identity
      {"battery", {Phase::Device, ToolFetchPolicy::Fetch, cmd_battery}},
      {"build-info", {Phase::Device, ToolFetchPolicy::Fetch, cmd_build_info}},
      {"getprop", {Phase::Device, ToolFetchPolicy::Fetch, cmd_getprop}},
      {"health", {Phase::Device, ToolFetchPolicy::Fetch, cmd_health}},
      {"info", {Phase::Device, ToolFetchPolicy::Fetch, cmd_info}},
      // files on the device
      {"push", {Phase::Device, ToolFetchPolicy::Fetch, cmd_push}},
      {"pull", {Phase::Device, ToolFetchPolicy::Fetch, cmd_pull}},
      {"ls", {Phase::Device, ToolFetchPolicy::Fetch, cmd_ls}},
      {"mkdir", {Phase::Device, ToolFetchPolicy::Fetch, cmd_mkdir}},
      {"touch", {Phase::Device, ToolFetchPolicy::Fetch, cmd_touch}},
      {"rm", {Phase::Device, ToolFetchPolicy::Fetch, cmd_rm}},
      {"mv", {Phase::Device, ToolFetchPolicy::Fetch, cmd_mv}},
      {"cp", {Phase::Device, ToolFetchPolicy::Fetch, cmd_cp}},
      {"stat", {Phase::Device, ToolFetchPolicy::Fetch, cmd_stat}},
      {"edit", {Phase::Device, ToolFetchPolicy::Fetch, cmd_edit}},
      // port forwarding
      {"forward", {Phase::Device, ToolFetchPolicy::Fetch, cmd_forward}},
      {"reverse", {Phase::Device, ToolFetchPolicy::Fetch, cmd_reverse}},
      // the screen
      {"displays", {Phase::Device, ToolFetchPolicy::Fetch, cmd_displays}},
      {"record", {Phase::Device, ToolFetchPolicy::Fetch, cmd_record}},
      {"screenshot", {Phase::Device, ToolFetchPolicy::Fetch, cmd_screenshot}},
      {"scrcpy", {Phase::PreConnect, ToolFetchPolicy::Fetch, cmd_scrcpy}},

  };
  // clang-format on
  return table;
}

const CommandRow* find_command(std::string_view name) {
  const CommandTable& table = command_table();
  const auto it = table.find(name);
  return it == table.end() ? nullptr : &it->second;
}

std::optional<QString> text_arg(const ParsedArgs& args, std::string_view dest) {
  const auto t = args.text(dest);
  return t ? std::optional<QString>(QString::fromStdString(*t)) : std::nullopt;
}

}  // namespace velmora::cli
