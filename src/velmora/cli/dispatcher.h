#pragma once
// The one dispatcher of the `velmora` command: prepares the process, parses
// the command line, runs exactly one subcommand and turns every failure into
// an exit code and one "ERROR: " line.
//
// Exit codes: 0 success; 1 the action failed; 2 usage error; 3 adb or scrcpy
// missing; 130 interrupted by Ctrl+C; `adb` and `shell` with a command return
// adb's own exit code.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/cli/commands.h"
#include "velmora/cli/output.h"

namespace velmora::cli {

// The process entry point: the words after the program name.
int main(int argc, char** argv);
// The same over a word list (tests run the whole frame in process).
int run(const std::vector<std::string>& words);

// The phase of the parsed command line: its row's (`shell --all` has a row of
// its own); Device for a name without a row.
Phase phase_of(const ParsedArgs& args);

// The subcommands before which missing tools are not fetched: their rows say so.
bool skips_tool_fetch(std::string_view cmd);

// A new handler for the shared flags' target: raising mode, no
// log callback; building it runs nothing.
std::shared_ptr<ADBHandler> make_handler(const ParsedArgs& args, const ConfigOverrides& overrides = {});

// The automatic tool fetch before most subcommands. The tools downloader
// installs it: it receives whether scrcpy is wanted, a notice printer and a
// percentage printer. Without one nothing is fetched and a missing tool is
// reported by the subcommand itself (exit code 3).
using ToolFetch = std::function<void(bool want_scrcpy, const std::function<void(const QString&)>& notify,
                                     const ProgressFn& progress)>;
void set_tool_fetch(ToolFetch fetch);

// Ctrl+C: while installed, SIGINT only sets the engine's interrupt flag;
// blocking waits of the engine end on it and raise the interrupt, which the
// dispatcher maps to exit code 130.
class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
};

// SIGTERM and SIGHUP, while an InterruptScope is installed, stop the engine's
// children as Ctrl+C does and are remembered. Once the command has ended, this
// raises the remembered signal again with its default action, so that the
// parent sees the process end by it; without one it does nothing.
void finish_ending_signal();

}  // namespace velmora::cli
