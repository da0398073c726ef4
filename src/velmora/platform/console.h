#pragma once
// The terminal the program was started from: hidden password entry, whether
// standard input is a terminal, UTF-8 console output and the Ctrl+C handler.
// Standard C++ only.
#include <functional>
#include <optional>
#include <string>

namespace velmora::platform {

struct HiddenLine {
  // The line as typed (bytes, without the line break); nothing at end of input.
  std::optional<std::string> line;
  // The read was cut short by a signal while `interrupted` answered true.
  bool interrupted = false;
};

// Writes `prompt` to the controlling terminal and reads one line there with
// echo switched off. Without a terminal it writes to standard error and
// reads standard input. A read cut short by a signal asks `interrupted`
// (when given) whether to give up.
HiddenLine read_hidden_line(const std::string& prompt, const std::function<bool()>& interrupted = {});

bool stdin_is_terminal();

// Windows: the console shows UTF-8 output ("—", "→" and "…" included).
// Elsewhere nothing to do.
void use_utf8_console_output();

// Ctrl+C (SIGINT) calls `handler`, which must be safe in a signal handler.
// A blocked wait is not restarted after it, so the waiter sees what the
// handler stored. restore_interrupt_handler puts back what was there before.
using InterruptHandler = void (*)(int);
void install_interrupt_handler(InterruptHandler handler);
void restore_interrupt_handler();

// The signals that ask this process to end (SIGTERM and SIGHUP; none on
// Windows) call `handler` instead of ending it at once, so that the caller
// can stop its children first. restore_ending_handler puts back what was
// there before.
void install_ending_handler(InterruptHandler handler);
void restore_ending_handler();
// A descriptor that turns readable once an ending signal has called the
// handler, so that an event loop can wait for it instead of looking every
// so often (POSIX: the read end of a pipe the signal writes to; made by the
// first install_ending_handler, kept for the process's life). -1 before
// that, and on Windows, which has no such signals.
int ending_wake_descriptor();
// Ends the process by `sig` with its default action, so that the parent
// sees the signal's status (a shell reports 128 + its number). Nothing for 0.
void reraise_with_default_action(int sig);

}  // namespace velmora::platform
