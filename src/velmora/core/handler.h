#pragma once
// ADBHandler: one target device, driven through the external adb executable.
//
// Every public operation that takes `safe` returns OperationResult<T> and
// takes a trailing `Safe safe` (unset: the handler's own mode). In raising
// mode a failure throws and callers read `.value`; in safe mode a failure
// becomes a failed result and one ERROR line "<action> failed: <message>".
// A user interrupt is never turned into a result.
//
// One handler is shared by many threads. Its changeable state is guarded by
// `state_lock_`, held only while that state is read or written: never while a
// child process runs, the adb executable is looked up or provisioned, or the
// log callback or the logger is called. Commands are not serialised: each runs
// in a child of its own.
//
// The operations live in one source per concern (core/runner.cpp,
// core/connection.cpp, core/shell.cpp ...); each concern declares its
// operations in its own section of this class.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/config.h"
#include "velmora/core/command.h"
#include "velmora/core/scrcpy.h"
#include "velmora/core/shell_options.h"
#include "velmora/core/shell_session.h"
#include "velmora/exceptions.h"
#include "velmora/results.h"
#include "velmora/util/log.h"
#include "velmora/util/seconds.h"

namespace velmora {

// The per-call `safe` option: unset means the handler's own mode.
using Safe = std::optional<bool>;

// A call's time limit: unset (std::nullopt) takes the configuration's
// command_timeout; NO_LIMIT means none; otherwise the given Seconds.
using TimeoutArg = std::optional<Timeout>;
inline constexpr TimeoutArg NO_LIMIT = Timeout(std::nullopt);

using LogCallback = std::function<void(const QString& line)>;

// The one-time tool provisioning that runs when a handler finds no adb and
// none was configured. The tools downloader installs it; it receives a
// function for its progress messages (emitted at INFO) and returns the
// errors it met, keyed by tool ("adb", "scrcpy", "ensure"), in order.
struct ProvisionOutcome {
  std::vector<std::pair<QString, QString>> errors;
};
using ProvisionHook = std::function<ProvisionOutcome(const std::function<void(const QString&)>& notify)>;
// Installing a hook (or nothing) re-arms it: it then runs at most once per
// process, however many handlers and threads miss adb.
void set_adb_provisioning_hook(ProvisionHook hook);

class ADBHandlerTestPeer;

// How a handler is built (all optional, by name):
//   ADBHandler(config, {.log_callback = f, .safe = true})
struct HandlerOptions {
  std::optional<QString> serial = std::nullopt;
  LogCallback log_callback = nullptr;
  log::Logger* logger = nullptr;  // default: "velmora.<target>"
  bool safe = false;
  bool quiet = false;  // INFO and DEBUG reach the callback but not the logger
};

// Options of the `adb` escape hatch.
struct AdbCallOptions {
  TimeoutArg timeout = std::nullopt;
  bool check = false;
};

class ADBHandler {
 public:
  using Options = HandlerOptions;
  using AdbOptions = AdbCallOptions;

  // Builds a handler; runs nothing and looks nothing up. Without a
  // configuration one is made from options.serial (so "10.0.0.2:5555" is a
  // network target); with one, a non-empty serial is written into its
  // `serial` field. The configuration is shared, not copied.
  explicit ADBHandler(std::shared_ptr<ADBConfig> config = nullptr, HandlerOptions options = {});
  explicit ADBHandler(HandlerOptions options) : ADBHandler(nullptr, std::move(options)) {}
  ADBHandler(const ADBHandler&) = delete;
  ADBHandler& operator=(const ADBHandler&) = delete;

  // ---- construction, logging, identity (core/runner.cpp) ----
  // The shared configuration. Its host and port change under the state lock
  // (connect_tcp); read them through config_snapshot() from other threads.
  const std::shared_ptr<ADBConfig>& config() const { return config_; }
  ADBConfig config_snapshot() const;
  log::Logger& logger() const { return *logger_; }
  bool safe_default() const { return safe_default_; }
  bool quiet() const { return quiet_; }
  void set_log_callback(LogCallback callback);
  // The active serial (host:port for a network target), or nothing.
  std::optional<QString> serial() const;
  // The adb executable, looked up on first use and then fixed.
  // ADBNotFoundError when there is none (after the one-time provisioning
  // when no adb_path was configured).
  QString adb_path();

  // The escape hatch: adb with the handler's server options, "-s" and the
  // serial, and the caller's words unchanged. Action "adb".
  OperationResult<CommandResult> adb(const Words& words, AdbCallOptions options = {}, Safe safe = std::nullopt);

  // ---- Connection and daemon control (core/connection.cpp) ----
  // Brings the target online: the local adb server made ready (unless a
  // remote server is used), a network target connected with `adb connect`,
  // a missing serial replaced by the only online device, the wait (auto_wait)
  // and the state "device" required. Action "connect"; the value is this handler.
  OperationResult<ADBHandler*> connect(Safe safe = std::nullopt);
  // `wait-for-device` with the time-out (unset or 0: connect_timeout).
  OperationResult<bool> wait_for_device(std::optional<Seconds> timeout = std::nullopt, Safe safe = std::nullopt);
  // `adb disconnect <serial>` for a network serial; releases the handler.
  OperationResult<bool> disconnect(Safe safe = std::nullopt);
  OperationResult<bool> close(Safe safe = std::nullopt) { return disconnect(safe); }
  // The state word ("device", "offline", "unauthorized", ... or "unknown");
  // never throws for adb problems.
  QString get_state();
  // get_state() is "device"; never throws for adb problems.
  bool is_connected();
  // adb's trimmed `get-serialno` output, whatever the exit code.
  OperationResult<QString> get_serialno(Safe safe = std::nullopt);
  // kill-server then start-server on the server this handler talks to; a
  // remote (another computer's) server is refused before anything runs.
  OperationResult<CommandResult> restart_server(Safe safe = std::nullopt);
  // `tcpip <port>`: adbd listens on the network; the combined output.
  OperationResult<QString> tcpip(PortValue port = 5555, Safe safe = std::nullopt);
  // The device's own IPv4 address (Wi-Fi first, then Ethernet), or "".
  OperationResult<QString> device_ip(Safe safe = std::nullopt);
  // USB to network in one step: device_ip, tcpip, connect_tcp; the new serial.
  OperationResult<QString> go_wireless(PortValue port = 5555, Safe safe = std::nullopt);
  // `adb connect host:port` and the handler pointed at it; the new serial.
  OperationResult<QString> connect_tcp(const QString& host, PortValue port = 5555, Safe safe = std::nullopt);
  // Wireless-debugging pairing; the code goes to adb on standard input only.
  OperationResult<QString> pair(const QString& host, PortValue port, const QString& code, Safe safe = std::nullopt);
  // `reboot [mode]`; true when adb exited with 0.
  OperationResult<bool> reboot(const std::optional<QString>& mode = std::nullopt, Safe safe = std::nullopt);
  // Daemon commands judged by their refusal words; the combined output or "ok".
  OperationResult<QString> root(Safe safe = std::nullopt);
  OperationResult<QString> unroot(Safe safe = std::nullopt);
  OperationResult<QString> remount(Safe safe = std::nullopt);
  OperationResult<QString> disable_verity(Safe safe = std::nullopt);
  OperationResult<QString> enable_verity(Safe safe = std::nullopt);
  OperationResult<QString> mount_rw(const QString& path = QStringLiteral("/"), Safe safe = std::nullopt);
  // The scoped block (see ScopedConnection): enter connects and always
  // throws on failure; leave disconnects only a target this handler owns.
  void enter();
  void leave();
  // "<ADBHandler target='SERIAL' connected|idle>".
  QString to_text() const;

  // ---- Shell sessions, streams and logcat (core/shell.cpp) ----
  // The caller's command line reaches the device's shell unchanged (pipes,
  // redirections and quoting work as there); with `su` it runs as
  // su -c '<command>'. Action "shell".
  OperationResult<CommandResult> shell(const QString& command, ShellOptions options = {}, Safe safe = std::nullopt);
  // The commands one after another; with stop_on_error the first non-zero
  // exit ends the batch (its result is the last one). Action "shell_many".
  OperationResult<std::vector<CommandResult>> shell_many(const QStringList& commands, ShellManyOptions options = {},
                                                         Safe safe = std::nullopt);
  // The same with options by name (stop_on_error, timeout (seconds), su,
  // check, safe); any other name is refused before anything runs:
  // std::invalid_argument "shell_many() got unexpected keyword argument(s): a, b".
  OperationResult<std::vector<CommandResult>> shell_many(const QStringList& commands,
                                                         const std::map<QString, std::variant<bool, double>>& named);
  // A persistent shell: a device pseudo-terminal with `tty`, else a plain pipe.
  OperationResult<std::shared_ptr<ShellSession>> open_shell(bool tty = true, Safe safe = std::nullopt);
  // `adb shell` attached to this process's console until the user leaves
  // it; the shell's exit code.
  int interactive_shell();
  // Waits for a reboot to finish (sys.boot_completed = 1); ADBTimeoutError
  // "<serial> did not finish booting within <limit> s" at the deadline.
  OperationResult<bool> wait_for_boot(Seconds timeout = Seconds::whole(180), Safe safe = std::nullopt);
  // The output lines of `adb <args>` while they arrive, handed to
  // `consumer` one at a time; it returns false to stop early. The child is
  // ended however the iteration ends (stop event, time-out, end of output,
  // the consumer stopping or throwing, a user interrupt).
  void iter_lines(const Words& args, const std::function<bool(const QString& line)>& consumer,
                  const IterLinesOptions& options = {});
  // A raw child for `adb <args>`, output piped with the error output merged;
  // it belongs to the caller.
  std::unique_ptr<platform::ChildProcess> popen(const Words& args);
  // Consumes a line stream: cleaning, filter, count, save file, callbacks,
  // matching. Action "stream".
  OperationResult<StreamResult> stream(const Words& args, const StreamOptions& options = {}, Safe safe = std::nullopt);
  // logcat on the stream. Action "logcat".
  OperationResult<StreamResult> logcat(const LogcatOptions& options = {}, Safe safe = std::nullopt);
  // The adb words of a logcat call (crash preset applied).
  static Words logcat_words(const LogcatOptions& options);
  // `adb logcat -c`; true when adb exited 0. Action "logcat_clear".
  OperationResult<bool> logcat_clear(Safe safe = std::nullopt);

  // ---- Identity, kind detection and reports (core/identity.cpp) ----

  // ---- Input and quick controls (core/input.cpp) ----

  // ---- Apps and packages (core/apps.cpp) ----

  // ---- Phone (core/phone.cpp) ----

  // ---- Port forwarding (core/forward.cpp) ----

  // ---- Device files and transfers (core/files.cpp) ----

  // ---- Displays and mirroring (core/displays.cpp) ----
  // Display records from `cmd display get-displays` or `dumpsys display`
  // text, sorted by id, one per id (the last entry of a display wins).
  static DisplayList parse_display_info(const QString& text);
  // By "adb" (Android's own lists), "scrcpy", or "auto" (adb, then scrcpy
  // when adb gave none). std::invalid_argument for any other method.
  // Action "list_displays".
  OperationResult<DisplayList> list_displays(const QString& method = QStringLiteral("auto"), Safe safe = std::nullopt);
  // Starts scrcpy for this handler's device; the caller's options are
  // copied, never changed. `compat` is the profile for head units whose
  // encoder cannot cope with scrcpy's defaults. Action "mirror".
  OperationResult<std::shared_ptr<ScrcpySession>> mirror(const std::optional<ScrcpyOptions>& options = std::nullopt,
                                                         bool compat = false,
                                                         const std::optional<QString>& log_path = std::nullopt,
                                                         Safe safe = std::nullopt);

  // ---- Screen capture and recording (core/capture.cpp) ----
  static inline const QByteArray PNG_SIGNATURE = QByteArray("\x89PNG\r\n\x1a\n", 8);
  // The signature after a terminal-like channel turned LF into CR LF.
  static inline const QByteArray PNG_SIGNATURE_CRLF = QByteArray("\x89PNG\r\r\n\x1a\r\n", 10);
  static inline const QStringList SCREENCAP_STREAM_FORMATS = {QStringLiteral("auto"), QStringLiteral("gzip"),
                                                              QStringLiteral("raw"), QStringLiteral("png")};
  static inline const QByteArray SCREENCAP_ERROR_MARKER = QByteArray("VELMORA-SCREENCAP-ERROR:");
  // The PNG bytes of one screenshot of a logical display (default: the
  // main one), through the capture ladder. The id is checked as a whole
  // number before anything reaches the device. Action "capture_png".
  OperationResult<QByteArray> capture_png(const std::optional<QString>& display_id = std::nullopt,
                                          Safe safe = std::nullopt);
  // capture_png saved to `local_path` ("~" expanded, folder created): the
  // path; without a path, the bytes. Action "screenshot".
  OperationResult<std::variant<QString, QByteArray>> screenshot(const std::optional<QString>& local_path = std::nullopt,
                                                                const std::optional<QString>& display_id = std::nullopt,
                                                                Safe safe = std::nullopt);
  // The id `screencap -d` takes for a display: nothing for display 0 (and
  // a record without an id), else the physical id, else the logical id.
  static std::optional<QString> screencap_display_arg(const std::optional<DisplayInfo>& display);
  // The device-side capture loop (raw, gzip, png or auto) for `adb exec-out`.
  // std::invalid_argument for an unknown format or a capture id that is
  // not a whole number.
  static QString screencap_stream_script(const std::optional<QString>& capture_id = std::nullopt,
                                         double interval = 0.2, const std::optional<QString>& format = std::nullopt);
  // The running capture stream (`adb exec-out '<loop>'`), owned by the
  // caller, which reads its standard output. Action "open_screencap_stream".
  OperationResult<std::shared_ptr<platform::ChildProcess>> open_screencap_stream(
      const std::optional<QString>& capture_id = std::nullopt, std::optional<double> max_fps = 5.0,
      const std::optional<QString>& fmt = std::nullopt, Safe safe = std::nullopt);
  struct RecordOptions {
    std::optional<double> time_limit = 180.0;  // seconds; 0 or nothing: the recorder's 180 s
    std::optional<QString> size;               // "1280x720"
    std::optional<QString> bit_rate;           // "8M"
    std::optional<QString> display_id;         // logical
    std::optional<QString> remote_tmp;         // the device file
    const StopEvent* stop_event = nullptr;
  };
  // Records on the device, stops on the event or at the limit, pulls the
  // file and removes the device copy; the saved path. Action "screen_record".
  OperationResult<QString> screen_record(const QString& local_path, const RecordOptions& options,
                                         Safe safe = std::nullopt);
  OperationResult<QString> screen_record(const QString& local_path) { return screen_record(local_path, RecordOptions{}); }
  struct ContinuousRecordOptions {
    double part_seconds = 180.0;
    std::optional<QString> size;
    std::optional<QString> bit_rate;
    std::optional<QString> display_id;
    const StopEvent* stop_event = nullptr;
    std::function<void(const QString& path)> on_part;
  };
  // Back-to-back parts ("F.mp4", "F-part02.mp4", ...) until the stop event;
  // each saved part handed to on_part at once. Action "screen_record_continuous".
  OperationResult<QStringList> screen_record_continuous(const QString& local_path, const ContinuousRecordOptions& options,
                                                        Safe safe = std::nullopt);

 private:
  friend class ADBHandlerTestPeer;

  // ---- the runner: shared by every concern ----

  // The safe-mode guard. `body` is called with no arguments; its result (or
  // nothing for void) becomes the value. Nested guards of this handler on
  // the same thread run in raising mode unless told otherwise, so a failure
  // surfaces once, at the outermost guard, with the outer action's name;
  // an explicitly safe nested call returns its failed result without logging.
  template <typename Body>
  auto guard(const QString& action, Safe safe, Body&& body)
      -> OperationResult<std::invoke_result_t<Body&>>;

  // Records on the logger (unless quiet and below WARNING) and passes
  // "[LEVEL] message" to the log callback; callback errors are swallowed.
  void emit_line(log::Level level, const QString& message) const;

  // The head of an argument vector: executable, server options and, when
  // `target` and a serial is set, "-s serial"; `serial` is the snapshot taken.
  struct Head {
    QStringList argv;
    QString serial;
  };
  Head base(bool target = true);

  struct ExecOptions {
    TimeoutArg timeout = std::nullopt;
    bool target = true;
    bool check = false;
    bool binary = false;                // keep standard output as raw bytes
    std::optional<QByteArray> input = std::nullopt;  // written to standard input, then closed
  };
  // Runs one adb command to its end: ADBTimeoutError when it outlives its
  // limit (the child killed and reaped first), ADBError when the executable
  // is missing, UserInterrupt on an interrupt, ADBCommandError with `check`.
  CommandResult exec(const Words& words, const ExecOptions& options);
  CommandResult run(const Words& words, TimeoutArg timeout = std::nullopt, bool check = false, bool binary = false);
  CommandResult run_global(const Words& words, TimeoutArg timeout = std::nullopt, bool check = false);
  // run() with a "$ adb ..." DEBUG line before and an outcome line after.
  CommandResult logged_run(const QString& label, const Words& words, TimeoutArg timeout = std::nullopt,
                           bool check = false);

  // "shell" and each value quoted for the device's shell (secrecy kept).
  static Words shell_args(const Words& values);
  // No id: no words; otherwise "-d" and the id as a whole number.
  // std::invalid_argument for anything that is not a whole number.
  static Words display_flag(const std::optional<QString>& display_id);
  static Words display_flag(std::optional<long long> display_id);
  // "~" expanded and the parent folder created; empty or absent unchanged.
  static std::optional<QString> prepare_local_path(const std::optional<QString>& path);
  // Trimmed standard output and trimmed error output, the non-empty ones
  // joined by a line feed.
  static QString combined_output(const CommandResult& result);
  // An ADBCommandError whose error text is the combined output.
  static ADBCommandError command_error(const QString& command, const CommandResult& result);
  // A non-zero exit, or a failure word (or one of `extra`) in the combined
  // output without the am echo lines.
  static bool output_failed(const CommandResult& result, const QStringList& extra = {});
  // pid_thread_counter_nanoseconds, unique across threads and processes.
  static QString unique_token();

  // Effective time limit of a call.
  Timeout effective_timeout(const TimeoutArg& timeout) const;

  // ---- connection internals (core/connection.cpp) ----
  void connect_body();
  bool adb_connect(const QString& target, Seconds timeout, const QString& hint);
  CommandResult wait_for_device_internal(Seconds timeout);
  static QString pick_route_ip(const QString& routes);
  QString checked_adb(const Words& words, const QStringList& refusals, Seconds timeout,
                      const QString& success_word = QString(), bool shell = false);
  QString adbd_restart(const QString& verb, const QString& done_text);

  // ---- display internals (core/displays.cpp) ----
  DisplayList list_displays_adb();

  // ---- capture internals (core/capture.cpp) ----
  struct CapAttempt {
    std::optional<QByteArray> png;
    std::optional<CommandResult> result;
    long long bytes = 0;
  };
  CapAttempt cap_exec_out(const std::optional<QString>& id);
  CapAttempt cap_shell(const std::optional<QString>& id);
  CapAttempt cap_file(const std::optional<QString>& id);
  std::vector<std::optional<QString>> screencap_candidates(const std::optional<QString>& display_id);
  QByteArray capture_png_body(const std::optional<QString>& display_id);
  QString record_attempt(const QString& local_path, const RecordOptions& options, long long limit,
                         const std::optional<QString>& candidate);
  void wait_remote_file_stable(const QString& device_path, int attempts = 20, double interval = 0.25);
  // `adb pull` of one file (until the transfer commands land).
  void pull_recording(const QString& device_path, const QString& local_path);

  // ---- fields ----
  std::shared_ptr<ADBConfig> config_;  // host/port guarded by state_lock_
  const bool safe_default_;
  const bool quiet_;
  log::Logger* logger_;

  mutable std::mutex state_lock_;  // not re-entrant; no other lock is taken under it
  LogCallback log_callback_;
  std::optional<QString> adb_;
  std::optional<QString> serial_;
  bool connected_ = false;
  std::optional<QString> owned_target_;
  std::optional<int> cap_method_;
  std::map<long long, std::optional<QString>> screencap_ids_;
  struct ForegroundUserCache {
    QString serial;
    std::chrono::steady_clock::time_point at;
    std::optional<int> user;
  };
  std::optional<ForegroundUserCache> foreground_user_cache_;
};

using ADBDevice = ADBHandler;

// The scoped block: connects on construction (throwing on failure) and, on
// destruction, disconnects only a network target the handler connected
// itself; the handler is released either way.
//   { ScopedConnection scope(handler); ... }
class ScopedConnection {
 public:
  explicit ScopedConnection(ADBHandler& handler) : handler_(handler) { handler_.enter(); }
  ~ScopedConnection() {
    try {
      handler_.leave();
    } catch (...) {
      // A failing release never escapes a destructor.
    }
  }
  ScopedConnection(const ScopedConnection&) = delete;
  ScopedConnection& operator=(const ScopedConnection&) = delete;
  ADBHandler& handler() { return handler_; }

 private:
  ADBHandler& handler_;
};

// ---- the guard ----

namespace detail {
// Marks this thread as inside a guard of `handler`; tells whether it already was.
class GuardScope {
 public:
  explicit GuardScope(const void* handler);
  ~GuardScope();
  GuardScope(const GuardScope&) = delete;
  GuardScope& operator=(const GuardScope&) = delete;
  bool nested() const { return nested_; }

 private:
  const void* handler_;
  bool nested_;
};
}  // namespace detail

template <typename Body>
auto ADBHandler::guard(const QString& action, Safe safe, Body&& body)
    -> OperationResult<std::invoke_result_t<Body&>> {
  using R = std::invoke_result_t<Body&>;
  using Result = OperationResult<R>;
  detail::GuardScope scope(this);
  const bool use_safe = safe.has_value() ? *safe : (!scope.nested() && safe_default_);
  auto call = [&]() -> Result {
    if constexpr (std::is_void_v<R>) {
      body();
      return Result::succeeded(action);
    } else {
      return Result::succeeded(action, body());
    }
  };
  if (!use_safe) return call();
  try {
    return call();
  } catch (const UserInterrupt&) {
    throw;
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    if (!scope.nested()) emit_line(log::Level::Error, action + QStringLiteral(" failed: ") + error_message(error));
    return Result::failed(action, error);
  }
}

}  // namespace velmora
