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

// ---- self-update (cli/update_commands.cpp) ----
int cmd_self_update(CommandContext& ctx);

// ---- raw adb (cli/device_commands_raw.cpp) ----
int cmd_adb(CommandContext& ctx);

}  // namespace velmora::cli
