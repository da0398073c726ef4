// The console on Windows: echo switched off through the console mode,
// SetConsoleOutputCP for UTF-8 output, the C runtime's SIGINT for Ctrl+C.
#include <io.h>

#include <csignal>
#include <cstdio>
#include <iostream>

#include "velmora/platform/console.h"
#include "velmora/platform/win/win_util.h"

namespace velmora::platform {

HiddenLine read_hidden_line(const std::string& prompt, const std::function<bool()>&) {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  const bool console = ::GetConsoleMode(in, &mode) != 0;
  std::cerr << prompt << std::flush;
  if (console) ::SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  std::string line;
  const bool got = static_cast<bool>(std::getline(std::cin, line));
  if (console) ::SetConsoleMode(in, mode);
  std::cerr << "\n" << std::flush;
  HiddenLine result;
  if (got) result.line = std::move(line);
  return result;
}

bool stdin_is_terminal() { return _isatty(_fileno(stdin)) != 0; }

// Legacy console code pages cannot show "—", "→", "·" or "…"; UTF-8 can.
void use_utf8_console_output() { ::SetConsoleOutputCP(CP_UTF8); }

void install_interrupt_handler(InterruptHandler handler) { std::signal(SIGINT, handler); }

void restore_interrupt_handler() { std::signal(SIGINT, SIG_DFL); }

// A console window's close and log-off events end the process here; there
// is no SIGTERM or SIGHUP to catch.
void install_ending_handler(InterruptHandler) {}
void restore_ending_handler() {}
int ending_wake_descriptor() { return -1; }
void reraise_with_default_action(int) {}

}  // namespace velmora::platform
