// The terminal on POSIX systems: /dev/tty for the hidden line, sigaction for
// Ctrl+C.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <pthread.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "velmora/platform/console.h"

namespace velmora::platform {

namespace {

void write_all(int fd, const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

struct sigaction g_previous_sigint {};
struct sigaction g_previous_sigterm {};
struct sigaction g_previous_sighup {};

// The ending signals' handler of the caller and the pipe they wake; both
// read inside the signal handler, so lock-free.
std::atomic<InterruptHandler> g_ending_handler{nullptr};
std::atomic<int> g_ending_wake_read{-1};
std::atomic<int> g_ending_wake_write{-1};
static_assert(std::atomic<InterruptHandler>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

void on_ending_signal(int sig) {
  const int saved = errno;
  if (InterruptHandler handler = g_ending_handler.load()) handler(sig);
  // After the handler stored what it stores: whoever wakes sees it. A full
  // pipe already wakes its reader.
  if (const int fd = g_ending_wake_write.load(); fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

HiddenLine read_hidden_line(const std::string& prompt, const std::function<bool()>& interrupted) {
  // The controlling terminal, as a password prompt does; standard input and
  // standard error when the process has none.
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  const int in = tty >= 0 ? tty : STDIN_FILENO;
  const int out = tty >= 0 ? tty : STDERR_FILENO;
  termios saved{};
  const bool is_terminal = ::tcgetattr(in, &saved) == 0;
  if (is_terminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    quiet.c_lflag |= ICANON;
    ::tcsetattr(in, TCSAFLUSH, &quiet);
  }
  write_all(out, prompt);
  HiddenLine result;
  std::string line;
  bool got_any = false;
  while (true) {
    char c = 0;
    const ssize_t n = ::read(in, &c, 1);
    if (n < 0 && errno == EINTR) {
      if (interrupted && interrupted()) {
        result.interrupted = true;
        break;
      }
      continue;
    }
    if (n <= 0) break;
    got_any = true;
    if (c == '\n') break;
    line.push_back(c);
  }
  if (is_terminal) ::tcsetattr(in, TCSAFLUSH, &saved);
  write_all(out, "\n");
  if (tty >= 0) ::close(tty);
  if (got_any && !result.interrupted) result.line = std::move(line);
  return result;
}

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

void use_utf8_console_output() {}

void install_interrupt_handler(InterruptHandler handler) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked wait returns and sees the flag
  sigaction(SIGINT, &action, &g_previous_sigint);
}

void restore_interrupt_handler() { sigaction(SIGINT, &g_previous_sigint, nullptr); }

void install_ending_handler(InterruptHandler handler) {
  if (g_ending_wake_write.load() < 0) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      g_ending_wake_read = fds[0];
      g_ending_wake_write = fds[1];
    }
  }
  g_ending_handler = handler;
  struct sigaction action {};
  action.sa_handler = on_ending_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGTERM, &action, &g_previous_sigterm);
  sigaction(SIGHUP, &action, &g_previous_sighup);
}

void restore_ending_handler() {
  sigaction(SIGTERM, &g_previous_sigterm, nullptr);
  sigaction(SIGHUP, &g_previous_sighup, nullptr);
}

int ending_wake_descriptor() { return g_ending_wake_read.load(); }

void reraise_with_default_action(int sig) {
  if (sig == 0) return;
  std::fflush(stdout);
  std::fflush(stderr);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(sig, &fallback, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
}

}  // namespace velmora::platform
