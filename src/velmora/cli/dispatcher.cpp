#include "velmora/cli/dispatcher.h"

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "velmora/core/handler.h"
#include "velmora/exceptions.h"
#include "velmora/interrupt.h"
#include "velmora/platform/console.h"
#include "velmora/platform/system.h"
#include "velmora/tools/tools.h"
#include "velmora/tools/update.h"
#include "velmora/util/json.h"
#include "velmora/util/text.h"

namespace velmora::cli {

namespace {

// The row's name of the command line: `shell --all` has its own.
std::string row_name(const ParsedArgs& args) {
  return args.cmd == "shell" && args.flag("all") ? std::string("shell --all") : args.cmd;
}

std::mutex& fetch_mutex() {
  static std::mutex m;
  return m;
}
ToolFetch& fetch_slot() {
  static ToolFetch slot;
  return slot;
}

void print_error(const std::string& message) { say(std::string_view("ERROR: " + message), true); }

// Fetches what is missing before the subcommand. Failures are ignored
// (a tool still missing is reported by the subcommand); an interrupt is not.
void auto_fetch_tools(const ParsedArgs& args) {
  if (skips_tool_fetch(args.cmd)) return;
  ToolFetch fetch;
  {
    std::lock_guard lock(fetch_mutex());
    fetch = fetch_slot();
  }
  if (!fetch) return;
  try {
    const bool need_scrcpy = args.cmd == "scrcpy" && !scrcpy_available(args.text("scrcpy_path"));
    if (!need_scrcpy && adb_available(args.text("adb_path"))) return;
    fetch(
        need_scrcpy, [](const QString& notice) { say(notice, true); }, progress_printer());
  } catch (const UserInterrupt&) {
    throw;
  } catch (...) {
    // Ignored: the subcommand reports what is still missing.
  }
}

int dispatch(const ParsedArgs& args) {
  const std::string name = row_name(args);
  const CommandRow* row = find_command(name);
  if (!row || !row->run) {
    print_error("'" + name + "' is not available in this build");
    return 1;
  }
  const CommandFn run = row->run;
  CommandContext ctx{args, nullptr};
  switch (row->phase) {
    case Phase::Setup:
    case Phase::Host:
    case Phase::ShellAll:
      return run(ctx);
    case Phase::PreConnect:
      ctx.handler = make_handler(args);
      return run(ctx);
    case Phase::Device:
      ctx.handler = make_handler(args);
      // The local adb server made ready, a network target connected, the
      // only online device taken when no serial is given, "device" awaited.
      ctx.handler->connect();
      return run(ctx);
  }
  return 1;
}

// Failures become exit codes, the first matching kind deciding.
int dispatch_mapped(const ParsedArgs& args) {
  try {
    return dispatch(args);
  } catch (const ADBNotFoundError& e) {
    print_error(e.what());
    return 3;
  } catch (const ADBError& e) {
    print_error(e.what());
    return 1;
  } catch (const UserInterrupt&) {
    return 130;
  } catch (const std::exception& e) {
    // Value errors, run-time errors, operating-system errors, time-outs.
    print_error(e.what());
    return 1;
  } catch (...) {
    print_error("unexpected failure");
    return 1;
  }
}

extern "C" void on_interrupt_signal(int) { request_interrupt(); }

// SIGTERM or SIGHUP that asked this process to end (0: none). Lock-free, so
// that the signal handler may set it.
std::atomic<int> g_ending_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// The children are stopped as for Ctrl+C; the signal is raised again once
// the command has let go of them (finish_ending_signal).
extern "C" void on_ending_signal(int sig) {
  int none = 0;
  g_ending_signal.compare_exchange_strong(none, sig);
  request_interrupt();
}

}  // namespace

Phase phase_of(const ParsedArgs& args) {
  const CommandRow* row = find_command(row_name(args));
  return row ? row->phase : Phase::Device;
}

bool skips_tool_fetch(std::string_view cmd) {
  const CommandRow* row = find_command(cmd);
  return row && row->tool_fetch == ToolFetchPolicy::Skip;
}

std::shared_ptr<ADBHandler> make_handler(const ParsedArgs& args, const ConfigOverrides& overrides) {
  return std::make_shared<ADBHandler>(make_config(args, overrides), ADBHandler::Options{});
}

void set_tool_fetch(ToolFetch fetch) {
  std::lock_guard lock(fetch_mutex());
  fetch_slot() = std::move(fetch);
}

InterruptScope::InterruptScope() {
  platform::install_interrupt_handler(on_interrupt_signal);
  // SIGTERM and SIGHUP (timeout(1), a closed terminal, a service manager)
  // would otherwise end this process at once and leave its adb children,
  // each in a process group of its own, running on.
  platform::install_ending_handler(on_ending_signal);
}
InterruptScope::~InterruptScope() {
  platform::restore_interrupt_handler();
  platform::restore_ending_handler();
}

void finish_ending_signal() { platform::reraise_with_default_action(g_ending_signal.load()); }

int run(const std::vector<std::string>& words) {
  // The report of a fresh process after an upgrade (internal, not in the help).
  if (!words.empty() && words.front() == update::REPORT_COMMAND) {
    write_out(update::report_line(words));
    return 0;
  }
  // Output that cannot fail on a character the console cannot show.
  make_output_crashproof();
  // Parse; usage errors end here (2), help and version too (0).
  ParseOutcome parsed = parse_args(words);
  if (!parsed.args) {
    if (!parsed.out.empty()) write_out(parsed.out);
    if (!parsed.err.empty()) write_err(parsed.err);
    return parsed.exit_code;
  }
  const ParsedArgs& args = *parsed.args;
  // The user's state lives below HOME: a name that is not UTF-8 would be
  // decoded into another folder, so it is refused before anything runs.
  if (const auto home = platform::getenv("HOME"); home && !util::valid_utf8(*home)) {
    write_err("velmora: error: HOME is not valid UTF-8: '" + util::escape_invalid_utf8(*home) + "'\n");
    return 2;
  }
  // Logging to standard error, then the JSON switch.
  configure_logging();
  set_json_mode(args.flag("json"));
  InterruptScope interrupts;
  clear_interrupt();
  int code = 130;
  try {
    // Missing tools first.
    auto_fetch_tools(args);
    // One subcommand; failures mapped.
    code = dispatch_mapped(args);
  } catch (const UserInterrupt&) {
  }
  // Ended by SIGTERM or SIGHUP: its children are gone now; end the way the
  // signal would have.
  finish_ending_signal();
  return code;
}

int main(int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  try {
    // Missing tools are fetched once per process: before the subcommand
    // (in run) and by a handler that finds no adb.
    install_tool_provisioning();
    return run(words);
  } catch (const std::exception& e) {
    print_error(e.what());
  } catch (...) {
    print_error("unexpected failure");
  }
  return 1;
}

}  // namespace velmora::cli
