#pragma once
// The subcommands, in one table: name, phase, whether missing tools are
// fetched first, and the implementation. The grammar refuses to register a
// subcommand that has no row; the dispatcher takes the phase, the fetch
// policy and the function from it.
//
// A row without a function is parsed like every other subcommand but ends
// with "ERROR: '<name>' is not available in this build" (exit code 1).
//
// The function returns the exit code; a failure it raises is mapped by the
// dispatcher ("ERROR: <message>", exit code 1, 3 for a missing tool, 130 for
// Ctrl+C).
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/cli/grammar.h"

namespace velmora {
class ADBHandler;
}

namespace velmora::cli {

struct CommandContext {
  // The parsed command line: args.cmd, args.fields by field name.
  const ParsedArgs& args;
  // The handler of the shared flags' target, in raising mode; nothing for
  // setup and host commands (they build their own when they need one).
  std::shared_ptr<ADBHandler> handler;
};

using CommandFn = std::function<int(CommandContext&)>;

// When a subcommand runs, and with what handler.
enum class Phase {
  Setup,       // no handler (tools, shortcuts, saved targets, deployment, self-update)
  Host,        // no handler: the host's adb server and the devices it sees
  ShellAll,    // `shell --all`: a handler per online device, made by the command
  PreConnect,  // a handler that is not connected
  Device,      // a connected handler
};

// Whether missing adb (and scrcpy for `scrcpy`) is fetched before it runs.
enum class ToolFetchPolicy { Fetch, Skip };

struct CommandRow {
  Phase phase = Phase::Device;
  ToolFetchPolicy tool_fetch = ToolFetchPolicy::Fetch;
  CommandFn run;  // empty: not available in this build
};

// Subcommand name -> its row. `shell` with `--all` has the row
// "shell --all". Tests may replace a row's function.
using CommandTable = std::map<std::string, CommandRow, std::less<>>;
CommandTable& command_table();
// The row of a subcommand name (`shell --all` included); null when none.
const CommandRow* find_command(std::string_view name);

// A text argument of the parsed command line; nothing when absent.
std::optional<QString> text_arg(const ParsedArgs& args, std::string_view dest);

// ---- setup commands (cli/setup_commands.cpp) ----
int cmd_doctor(CommandContext& ctx);

// ---- launch commands (cli/launcher_commands.cpp) ----
// `shortcut` and velmora-shortcut: the shortcuts made or refreshed; off
// Windows "Shortcut creation is Windows-only." on standard error and 2.
int cmd_shortcut(CommandContext& ctx);
int create_shortcut();
// velmora-docs: the documentation page, else the bundled README.md, else the
// address printed. Always 0.
int open_docs();

// `gui`: the desktop application in this process. The adb warm-up starts
// first; then the desktop application's module is opened and its start-up
// runs with the program's name as its only argument. Where the module cannot
// be opened (not built, Qt missing), Windows runs the staged copy of the
// shipped window executable with `args` and waits for it; elsewhere the
// reason and how to get the desktop application go to standard error, 1.
int cmd_gui(CommandContext& ctx);
int launch_gui(const std::vector<std::string>& args = {});

// What launch_gui works from; tests give their own.
struct GuiLaunch {
  std::vector<std::string> module_paths;  // the first that exists is opened
  std::string program;                    // the application's only argument
  bool windows = false;
  std::string shipped_exe;        // the window executable of the package
  std::function<void()> prewarm;  // the adb warm-up, before the module loads
  // Runs argv with the console's streams, waits, gives its exit code.
  std::function<int(const std::vector<std::string>&)> run_and_wait;
};
GuiLaunch default_gui_launch();
int launch_gui(const GuiLaunch& how, const std::vector<std::string>& args);

// ---- tool commands (cli/tools_commands.cpp) ----
int cmd_fetch_tools(CommandContext& ctx);
int cmd_upgrade_tools(CommandContext& ctx);
// Installs the one-time tool provisioning of the command line: the
// automatic fetch before most subcommands (set_tool_fetch), the handler's
// fetch of a missing adb, and the tool refresh of the self-update's report
// (update::set_tool_refresh). The process entry point calls it.
void install_tool_provisioning();
// ---- remote deployment (cli/deploy_commands.cpp) ----
int cmd_deploy_serve(CommandContext& ctx);
// ---- saved targets (cli/targets_commands.cpp) ----
int cmd_targets(CommandContext& ctx);
// ---- reaching devices (cli/connection_commands.cpp) ----
int cmd_connect(CommandContext& ctx);
int cmd_devices(CommandContext& ctx);
int cmd_disable_verity(CommandContext& ctx);
int cmd_disconnect(CommandContext& ctx);
int cmd_discover(CommandContext& ctx);
int cmd_enable_verity(CommandContext& ctx);
int cmd_ip(CommandContext& ctx);
int cmd_mount_rw(CommandContext& ctx);
int cmd_pair(CommandContext& ctx);
int cmd_reboot(CommandContext& ctx);
int cmd_remount(CommandContext& ctx);
int cmd_restart_server(CommandContext& ctx);
int cmd_root(CommandContext& ctx);
int cmd_serialno(CommandContext& ctx);
int cmd_state(CommandContext& ctx);
int cmd_tcpip(CommandContext& ctx);
int cmd_unroot(CommandContext& ctx);
int cmd_wait(CommandContext& ctx);
int cmd_wireless(CommandContext& ctx);
// ---- self-update (cli/update_commands.cpp) ----
int cmd_self_update(CommandContext& ctx);

// ---- raw adb (cli/device_commands_raw.cpp) ----
int cmd_adb(CommandContext& ctx);

// ---- files on the device (cli/files_commands.cpp) ----
int cmd_push(CommandContext& ctx);
int cmd_pull(CommandContext& ctx);
int cmd_ls(CommandContext& ctx);
int cmd_mkdir(CommandContext& ctx);
int cmd_touch(CommandContext& ctx);
int cmd_rm(CommandContext& ctx);
int cmd_mv(CommandContext& ctx);
int cmd_cp(CommandContext& ctx);
int cmd_stat(CommandContext& ctx);
int cmd_edit(CommandContext& ctx);
// The editor of `edit`: --editor, else VISUAL, else EDITOR (empty values
// skipped), else notepad on Windows and vi elsewhere.
std::string choose_editor(const std::optional<std::string>& option);
// The editor's argument vector: an existing file alone; otherwise the text
// split by POSIX shell quoting (std::invalid_argument for an open quote), or
// on Windows at blanks outside double quotes, the quotes kept.
std::vector<std::string> editor_command(const std::string& editor, bool windows);
std::vector<std::string> split_posix_words(const std::string& text);
std::vector<std::string> split_windows_words(const std::string& text);

// ---- port forwarding (cli/forward_commands.cpp) ----
int cmd_forward(CommandContext& ctx);
int cmd_reverse(CommandContext& ctx);
// ---- the screen (cli/screen_commands.cpp) ----
int cmd_displays(CommandContext& ctx);
int cmd_record(CommandContext& ctx);
int cmd_screenshot(CommandContext& ctx);
int cmd_scrcpy(CommandContext& ctx);

// ---- sharing this computer's adb server (cli/serve_command.cpp) ----
int cmd_serve(CommandContext& ctx);

// ---- input and quick controls (cli/input_commands.cpp) ----
int cmd_screen(CommandContext& ctx);
int cmd_key(CommandContext& ctx);
int cmd_text(CommandContext& ctx);
int cmd_scroll(CommandContext& ctx);
int cmd_tap(CommandContext& ctx);
int cmd_swipe(CommandContext& ctx);
int cmd_media(CommandContext& ctx);
int cmd_brightness(CommandContext& ctx);
int cmd_notifications(CommandContext& ctx);
int cmd_wifi(CommandContext& ctx);
int cmd_bluetooth(CommandContext& ctx);
int cmd_airplane(CommandContext& ctx);
int cmd_hotspot(CommandContext& ctx);
int cmd_mobile_data(CommandContext& ctx);
int cmd_settings(CommandContext& ctx);
int cmd_open(CommandContext& ctx);
int cmd_search(CommandContext& ctx);
int cmd_camera(CommandContext& ctx);
int cmd_gallery(CommandContext& ctx);
int cmd_calculator(CommandContext& ctx);
// ---- apps and packages (cli/apps_commands.cpp) ----
int cmd_install(CommandContext& ctx);
int cmd_uninstall(CommandContext& ctx);
int cmd_packages(CommandContext& ctx);
int cmd_clear(CommandContext& ctx);
int cmd_start(CommandContext& ctx);
int cmd_stop(CommandContext& ctx);
int cmd_start_activity(CommandContext& ctx);
int cmd_activity(CommandContext& ctx);
int cmd_grant(CommandContext& ctx);
int cmd_revoke(CommandContext& ctx);
int cmd_close_apps(CommandContext& ctx);
// ---- phone (cli/phone_commands.cpp) ----
int cmd_answer(CommandContext& ctx);
int cmd_call(CommandContext& ctx);
int cmd_call_log(CommandContext& ctx);
int cmd_call_state(CommandContext& ctx);
int cmd_dial(CommandContext& ctx);
int cmd_end_call(CommandContext& ctx);
int cmd_phone_support(CommandContext& ctx);
int cmd_send_sms(CommandContext& ctx);
int cmd_sms(CommandContext& ctx);
// ---- shell, logs and bug reports (cli/shell_commands.cpp) ----
int cmd_bugreport(CommandContext& ctx);
int cmd_logcat(CommandContext& ctx);
int cmd_logcat_clear(CommandContext& ctx);
int cmd_shell(CommandContext& ctx);
int cmd_shell_all(CommandContext& ctx);

// ---- device identity (cli/identity_commands.cpp) ----
int cmd_battery(CommandContext& ctx);
int cmd_build_info(CommandContext& ctx);
int cmd_getprop(CommandContext& ctx);
int cmd_health(CommandContext& ctx);
int cmd_info(CommandContext& ctx);

}  // namespace velmora::cli
