#pragma once
// The subcommands this build implements, in one table.
//
// Adding a subcommand: write `int cmd_<name>(CommandContext&)` in the source
// of its family (cli/device_commands_<family>.cpp, cli/host_commands.cpp ...),
// declare it below and add its line to command_table() in commands.cpp. A
// subcommand without a line is parsed like every other but ends with
// "ERROR: '<name>' is not available in this build" (exit code 1).
//
// The dispatcher decides the phase from the name alone (see dispatcher.h):
// setup and host commands get no handler, the five commands that run before
// connecting get a handler that is not connected, every other one a handler
// that is connected. The function returns the exit code; a failure it
// raises is mapped by the dispatcher ("ERROR: <message>", exit code 1, 3 for
// a missing tool, 130 for Ctrl+C).
#include <functional>
#include <map>
#include <memory>
#include <string>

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

// Subcommand name -> implementation. `shell` with `--all` is looked up as
// "shell --all". Tests may add or remove entries.
std::map<std::string, CommandFn>& command_table();

// ---- setup commands (cli/setup_commands.cpp) ----
int cmd_doctor(CommandContext& ctx);

// ---- tool commands (cli/tools_commands.cpp) ----
int cmd_fetch_tools(CommandContext& ctx);
int cmd_upgrade_tools(CommandContext& ctx);
// Installs the one-time tool provisioning of the command line: the
// automatic fetch before most subcommands (set_tool_fetch) and the handler's
// fetch of a missing adb. The process entry point calls it.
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

// ---- the screen (cli/screen_commands.cpp) ----
int cmd_displays(CommandContext& ctx);
int cmd_record(CommandContext& ctx);
int cmd_screenshot(CommandContext& ctx);
int cmd_scrcpy(CommandContext& ctx);

// ---- sharing this computer's adb server (cli/serve_command.cpp) ----
int cmd_serve(CommandContext& ctx);

}  // namespace velmora::cli
