#pragma once
// Child processes: argument vectors only, never a shell command line.
// Standard C++ types only (UTF-8 std::string), no Qt: this header and its
// Windows implementation compile with the mingw-w64 cross compiler.
//
// Thread safety: one thread may block in read() while another writes to
// standard input, terminates, kills or closes the process; a blocked reader
// is woken by close() and kill(). Descriptors are released only after every
// reader has let go.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velmora::platform {

using Bytes = std::vector<std::uint8_t>;
using Millis = std::chrono::milliseconds;

// `start` plus `wait`, saturated at the clock's last time point: a limit
// larger than the clock can hold must never wrap into the past.
inline std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::time_point start, Millis wait) {
  const auto room = std::chrono::steady_clock::time_point::max() - start;
  if (wait >= std::chrono::duration_cast<Millis>(room)) return std::chrono::steady_clock::time_point::max();
  return start + wait;
}

// The executable could not be started; the message names it
// ("cannot start 'adb': No such file or directory").
class ProcessStartError : public std::runtime_error {
 public:
  ProcessStartError(const std::string& executable, const std::string& reason);
  const std::string& executable() const { return executable_; }

 private:
  std::string executable_;
};

enum class Input {
  Null,
  Pipe,
  Inherit,
  Pty,  // with Output::Pty (POSIX): the same pseudo-terminal, written with write_stdin()
};
enum class Output {
  Pipe,     // captured, read with read()
  Inherit,  // the parent's descriptor
  Null,     // discarded
  Merge,    // standard error only: into the same pipe as standard output
  Pty,      // standard output only (POSIX): a pseudo-terminal, read with read()
  File,     // the open file `output_file`, shared with the child (a log file)
};
enum class Stream { Stdout, Stderr };

struct ProcessOptions {
  // argv[0] is the program: a path, or a bare name looked up on the search path.
  std::vector<std::string> argv;
  std::optional<std::string> cwd;
  // Variables set for the child only (this process's environment is never changed).
  std::vector<std::pair<std::string, std::string>> env_set;
  std::vector<std::string> env_unset;
  Input stdin_mode = Input::Null;
  Output stdout_mode = Output::Pipe;
  Output stderr_mode = Output::Pipe;
  // Output::File: a descriptor (POSIX) or a HANDLE (Windows) open for
  // writing. The child gets its own copy; the caller keeps and closes its own.
  std::intptr_t output_file = -1;
  // POSIX: the child leads a new process group so that terminate() and kill()
  // reach its children too.
  bool own_process_group = true;
  // Started in a session of its own and never waited for (background servers).
  bool detached = false;
};

enum class ReadStatus { Data, Timeout, Eof };

// A watch on a child's end (ChildProcess::watch_exit); destroying it cancels
// it.
class ExitWatch {
 public:
  virtual ~ExitWatch() = default;
  // From any thread, the callback's own included: once it returns, the
  // callback is not running (unless it is the caller) and is never called.
  virtual void cancel() noexcept = 0;
};

class ChildProcess {
 public:
  // Throws ProcessStartError when the program cannot be started.
  static std::unique_ptr<ChildProcess> start(const ProcessOptions& options);
  virtual ~ChildProcess() = default;

  virtual int pid() const = 0;

  // Standard input (Input::Pipe). write_stdin returns false once the child
  // has closed its end.
  virtual bool write_stdin(const void* data, std::size_t size) = 0;
  bool write_stdin(const std::string& s) { return write_stdin(s.data(), s.size()); }
  virtual void close_stdin() noexcept = 0;

  // Appends what is available on the stream to `out`, waiting up to `timeout`
  // for something to arrive (Millis(0): do not wait; a negative value: wait
  // until data, end of output or close()). Eof once the stream has ended or
  // the process was closed.
  virtual ReadStatus read(Stream stream, Bytes& out, Millis timeout) = 0;

  // Both captured streams on one thread: appends what is available on
  // standard output to `out` and on standard error to `err`, waiting up to
  // `timeout` (as for read()) for either. Eof once both have ended or the
  // process was closed. Only where reads_both() is true; elsewhere each
  // stream is read on a thread of its own.
  virtual bool reads_both() const noexcept { return false; }
  virtual ReadStatus read_both(Bytes& out, Bytes& err, Millis timeout);

  // Exit status once the child has ended: its exit code, or minus the signal
  // number when a signal ended it. nullopt while it still runs.
  virtual std::optional<int> poll() noexcept = 0;
  // Waits up to `timeout` (negative: without limit).
  virtual std::optional<int> wait(Millis timeout) noexcept = 0;
  bool running() noexcept { return !poll().has_value(); }

  // Calls `on_exit` once, on a thread of the seam's, when the child has
  // ended (straight away when it already has), however long anything it
  // started keeps its streams open; nobody has to ask in between. The child
  // is not reaped for it: poll() and wait() still give its status. The
  // callback should be short (a hand-over to another thread): the thread
  // that runs it is the watch's own. The watch ends when it is cancelled or
  // destroyed, and when this object is destroyed; once any of these has
  // returned, on any thread, the callback is not running (unless it is the
  // caller) and never runs. Throws std::system_error when no thread can be
  // started for it (std::logic_error from a stand-in that cannot watch).
  virtual std::unique_ptr<ExitWatch> watch_exit(std::function<void()> on_exit);

  // Polite stop (SIGTERM to the group; on Windows, CTRL_BREAK or a close).
  virtual void terminate() noexcept = 0;
  // Hard stop of the child and its group; the child is then reaped.
  virtual void kill() noexcept = 0;
  // Interrupt (SIGINT to the group; Windows: CTRL_C to its console group).
  virtual void interrupt() noexcept = 0;
  // Kills a running child, reaps it, wakes every blocked reader; idempotent.
  virtual void close() noexcept = 0;
};

// The one way a child is stopped: a polite stop (terminate) when it still
// runs, up to `grace` for it to end, then a hard kill of it and its group and
// up to `reap` for it to be reaped. The child is not closed.
void stop_child(ChildProcess& child, Millis grace, Millis reap = Millis(1000)) noexcept;

// The outcome of run().
struct RunResult {
  int exit_code = 0;
  Bytes out;
  Bytes err;
  bool timed_out = false;
  bool cancelled = false;
  std::chrono::steady_clock::duration elapsed{};
};

struct RunOptions {
  // Negative: no limit. A child that outlives it is killed (with its group)
  // and reaped, and timed_out is set.
  Millis timeout{-1};
  // Written to standard input, which is then closed (needs Input::Pipe).
  std::optional<std::string> input;
  // Polled; when either turns true the child is killed and cancelled is set
  // (the process-wide interrupt and the caller's own stop, say).
  const std::atomic<bool>* cancel = nullptr;
  const std::atomic<bool>* cancel_too = nullptr;
};

// Starts, feeds, drains both streams and reaps one child.
RunResult run(const ProcessOptions& options, const RunOptions& run_options = {});

// Windows: delivers Ctrl+Break to the process group `pid` (a child started
// with a hidden console of its own) by attaching to that console for the
// moment of the call; this process's standard handles are put back after.
// When this process already has a console (attaching is refused), `helper`,
// a small program of ours that takes the pid as its only argument, is run
// windowless with its streams discarded to do it instead and is given 10 s;
// without a helper that case is false. True when the event was delivered.
// Other systems: false.
bool send_console_break(int pid, const std::optional<std::string>& helper);
// The helper program's work: leave its own console, attach to pid's, raise
// Ctrl+Break for the group pid. 0 when both calls succeeded, else 1 (always
// 1 on other systems).
int console_break_helper_main(int pid);

// The standard output under which adb draws transfer progress, which it
// does only on a terminal: a pseudo-terminal where the system has them,
// else a pipe (no progress then).
#ifdef _WIN32
inline constexpr Output PROGRESS_OUTPUT = Output::Pipe;
#else
inline constexpr Output PROGRESS_OUTPUT = Output::Pty;
#endif

// How long a read of an interactive shell's output waits for data: until
// data, end of output or close() where close() wakes a blocked reader; on
// Windows it takes only what is waiting, so an idle shell never hangs it.
#ifdef _WIN32
inline constexpr Millis INTERACTIVE_READ_WAIT{0};
#else
inline constexpr Millis INTERACTIVE_READ_WAIT{-1};
#endif

// The process creation flags that keep a console child windowless
// (CREATE_NO_WINDOW on Windows, 0 elsewhere).
#ifdef _WIN32
inline constexpr std::uint32_t NO_WINDOW_FLAGS = 0x08000000u;
#else
inline constexpr std::uint32_t NO_WINDOW_FLAGS = 0u;
#endif

// Windows: the helper program that delivers Ctrl+Break when this process has
// a console of its own (velmora-break.exe beside the running executable).
// Other systems: nothing.
std::optional<std::string> console_break_helper_path();

// Windows: asks every top-level window of process `pid` to close
// (WM_CLOSE); true when it has one. Other systems: false.
bool post_close_to_windows_of(int pid);

// Windows command-line quoting of one argument (CommandLineToArgvW rules);
// used by the Windows implementation and tested everywhere.
std::string windows_quote_arg(const std::string& arg);
std::string windows_command_line(const std::vector<std::string>& argv);

}  // namespace velmora::platform
