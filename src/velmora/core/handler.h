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
#include <array>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/config.h"
#include "velmora/core/app_args.h"
#include "velmora/core/capture_options.h"
#include "velmora/core/file_records.h"
#include "velmora/core/forward_handle.h"
#include "velmora/core/handler_options.h"
#include "velmora/core/identity_records.h"
#include "velmora/core/input_args.h"
#include "velmora/core/phone_records.h"
#include "velmora/core/scrcpy.h"
#include "velmora/core/shell_options.h"
#include "velmora/core/shell_session.h"
#include "velmora/exceptions.h"
#include "velmora/platform/process.h"
#include "velmora/results.h"
#include "velmora/util/command.h"
#include "velmora/util/json_fwd.h"
#include "velmora/util/log.h"
#include "velmora/util/seconds.h"

namespace velmora {

class ADBHandlerTestPeer;
namespace remotefs {
struct ProbeRecord;
}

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
  // Handles it gave out close as a no-op from now on; a close still running
  // on another thread finishes first.
  ~ADBHandler();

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

  // Any thread. Every adb command that this handler runs to its end (not
  // the streams it hands out) and that is running now, or starts before
  // resume_commands(), is stopped at once and raises UserInterrupt: for an
  // owner that goes away while a command may still wait for minutes.
  void cancel_commands() noexcept { commands_cancelled_.store(true); }
  void resume_commands() noexcept { commands_cancelled_.store(false); }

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
  // the consumer stopping or throwing, a user interrupt). True when the
  // output ended by itself (adb exited, the device or server went away), not
  // by a stop, the time-out or the consumer.
  bool iter_lines(const Words& args, const std::function<bool(const QString& line)>& consumer,
                  const IterLinesOptions& options = {});
  // A raw child for `adb <args>`, output piped with the error output merged;
  // it belongs to the caller. Standard input is inherited unless `in` says
  // otherwise (a stream reader gives it the null device).
  std::unique_ptr<platform::ChildProcess> popen(const Words& args, platform::Input in = platform::Input::Inherit);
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
  // KIND_SCRIPT sent raw (20 s, exit status ignored), classified.
  // Action "device_kind".
  OperationResult<DeviceKind> device_kind(Safe safe = std::nullopt);
  // One property's trimmed value (empty text when unset); a non-zero exit
  // raises ADBCommandError. Action "getprop".
  OperationResult<QString> getprop(const QString& name, Safe safe = std::nullopt);
  OperationResult<QString> getprop(const char* name, Safe safe = std::nullopt) {
    return getprop(QString::fromUtf8(name), safe);
  }
  // Every property, by name. Action "getprop".
  OperationResult<PropertyMap> getprop(Safe safe = std::nullopt);
  // The device details record: serial, model, brand, name, device,
  // manufacturer, android_version, sdk, build_id, abi, characteristics,
  // automotive, and, when the kind is known, kind, kind_label, kind_reason,
  // telephony, display_size. Action "device_info".
  OperationResult<util::Json> device_info(Safe safe = std::nullopt);
  // manufacturer, model, android_version, sdk, device, abi; or an empty
  // object. Never raises a library error; logs nothing above DEBUG.
  util::Json quick_identity(Seconds timeout = Seconds::decimal(1.5));
  // pm has-feature, else the build characteristics. Action "is_automotive".
  OperationResult<bool> is_automotive(Safe safe = std::nullopt);
  // The fourteen properties of the short build listing, in order.
  OperationResult<std::vector<std::pair<QString, QString>>> build_properties(Safe safe = std::nullopt);
  // The short listing as aligned lines.
  OperationResult<QString> build_info(Safe safe = std::nullopt);
  // The build report text (grouped rows, kernel, raw property dump).
  OperationResult<QString> build_report(Safe safe = std::nullopt);
  // The trimmed `dumpsys battery` output; a non-zero exit raises.
  OperationResult<QString> battery(Safe safe = std::nullopt);
  // One entry per "name: value" line of it.
  OperationResult<util::Json> battery_status(Safe safe = std::nullopt);
  // battery_level, battery_temp_c, battery_status, mem_total_kb,
  // mem_available_kb, cpu, uptime (null when not reported).
  OperationResult<util::Json> health(Safe safe = std::nullopt);
  OperationResult<QString> health_report(Safe safe = std::nullopt);
  // Five aligned lines: battery, temp, memory, cpu, uptime.
  OperationResult<QString> health_text(Safe safe = std::nullopt);
  // Captures a bugreport into `local_path` ("~" expanded, folder created);
  // the path written. ADBError "bugreport failed: ..." unless adb exited 0
  // and the file exists.
  OperationResult<QString> bugreport(const QString& local_path, Timeout timeout = Seconds::whole(900),
                                     Safe safe = std::nullopt);

  // ---- Input and quick controls (core/input.cpp) ----
  // Input: true when adb exited 0 (a refusal printed with exit 0 still
  // counts as sent). Actions are the operation names.
  OperationResult<bool> keyevent(const KeyArg& key, bool longpress = false, const DisplayArg& display_id = {},
                                 Safe safe = std::nullopt);
  // All keys in one `input keyevent` call; true at once for none.
  OperationResult<bool> keyevents(const std::vector<KeyArg>& keys, const DisplayArg& display_id = {},
                                  Safe safe = std::nullopt);
  // Types the text exactly (blanks and a literal "%s" included), one
  // `input text` call per chunk; false at the first failed chunk.
  OperationResult<bool> input_text(const QString& text, const DisplayArg& display_id = {}, Safe safe = std::nullopt);
  OperationResult<bool> tap(long long x, long long y, const DisplayArg& display_id = {}, Safe safe = std::nullopt);
  OperationResult<bool> swipe(long long x1, long long y1, long long x2, long long y2, long long ms = 200,
                              const DisplayArg& display_id = {}, Safe safe = std::nullopt);
  // A 200 ms swipe over the display's current size; ADBError when the size
  // cannot be read (no size is ever guessed).
  OperationResult<bool> scroll(const QString& direction, const DisplayArg& display_id = {}, Safe safe = std::nullopt);
  OperationResult<bool> tap_center(const DisplayArg& display_id = {}, Safe safe = std::nullopt);
  // keyevent of "wake" (224) and "sleep" (223); action "keyevent".
  OperationResult<bool> screen_on(Safe safe = std::nullopt);
  OperationResult<bool> screen_off(Safe safe = std::nullopt);
  // Quick settings: each tries its fixed ladder of device commands and
  // answers with what happened; every refusal text holds "can't be".
  OperationResult<QString> set_wifi(bool on, Safe safe = std::nullopt);
  OperationResult<QString> set_bluetooth(bool on, Safe safe = std::nullopt);
  OperationResult<QString> set_mobile_data(bool on, Safe safe = std::nullopt);
  OperationResult<QString> set_airplane(bool on, Safe safe = std::nullopt);
  // Switching on makes a fresh password; only this result carries it
  // (trace lines, errors and command texts show it masked).
  OperationResult<QString> set_hotspot(bool on, Safe safe = std::nullopt);
  OperationResult<bool> media(const QString& action, Safe safe = std::nullopt);
  OperationResult<bool> expand_notifications(Safe safe = std::nullopt);
  OperationResult<bool> collapse_notifications(Safe safe = std::nullopt);
  // The brightness setting 0-255; ADBError when the device does not say.
  OperationResult<int> get_brightness(Safe safe = std::nullopt);
  // The value written (clamped to 0-255).
  OperationResult<int> set_brightness(long long value, Safe safe = std::nullopt);
  OperationResult<int> adjust_brightness(long long delta, Safe safe = std::nullopt);
  // The live display brightness as a fraction 0.0-1.0 (clamped).
  OperationResult<bool> display_brightness(double fraction, Safe safe = std::nullopt);

  // ---- Apps and packages (core/apps.cpp) ----
  // "Open" operations: true when something opened, false when nothing did;
  // only library errors raise.
  OperationResult<bool> open_url(const QString& url, Safe safe = std::nullopt);
  // Action "open_url".
  OperationResult<bool> web_search(const QString& query, Safe safe = std::nullopt);
  OperationResult<bool> open_settings(Safe safe = std::nullopt);
  OperationResult<bool> open_camera(Safe safe = std::nullopt);
  OperationResult<bool> open_gallery(Safe safe = std::nullopt);
  OperationResult<bool> open_calculator(Safe safe = std::nullopt);
  // The launch ladder for one package.
  OperationResult<bool> start_app(const QString& package, Safe safe = std::nullopt);
  // The device's "closed N apps" line.
  OperationResult<QString> close_apps(Safe safe = std::nullopt);
  // Judged by "Success" in the output, never by the exit code
  // (ADBInstallError otherwise); adb's trimmed output, or "Success".
  OperationResult<QString> install(const QString& apk, const InstallOptions& options = {}, Safe safe = std::nullopt);
  OperationResult<QString> install_multiple(const QStringList& apks, const InstallMultipleOptions& options = {},
                                            Safe safe = std::nullopt);
  OperationResult<QString> uninstall(const QString& package, bool keep_data = false, Safe safe = std::nullopt);
  // Names (or "<path>=<name>"), without "package:", in code-point order.
  OperationResult<QStringList> list_packages(const ListPackagesOptions& options = {}, Safe safe = std::nullopt);
  // A refusal printed with exit 0 raises ADBCommandError with the device's words.
  OperationResult<QString> clear_app(const QString& package, Safe safe = std::nullopt);
  OperationResult<QString> start_activity(const QString& component, const QString& action = QString(),
                                          const QString& data = QString(), const QStringList& extras = {},
                                          Safe safe = std::nullopt);
  OperationResult<bool> stop_app(const QString& package, Safe safe = std::nullopt);
  OperationResult<bool> grant(const QString& package, const QString& permission, Safe safe = std::nullopt);
  OperationResult<bool> revoke(const QString& package, const QString& permission, Safe safe = std::nullopt);
  // The resumed activity's component, or "".
  OperationResult<QString> current_activity(Safe safe = std::nullopt);

  // ---- Phone (core/phone.cpp) ----
  // The dialler opened with the number (no call placed). Action "dial".
  OperationResult<bool> dial(const QString& number, Safe safe = std::nullopt);
  // The call intent accepted. Action "call".
  OperationResult<bool> call(const QString& number, Safe safe = std::nullopt);
  // keyevent 6 (end call) and 5 (the call key); action "keyevent".
  OperationResult<bool> end_call(Safe safe = std::nullopt);
  OperationResult<bool> answer_call(Safe safe = std::nullopt);
  // "idle", "ringing", "in call" or "unknown". Action "call_state".
  OperationResult<QString> call_state(Safe safe = std::nullopt);
  // Recent calls, newest first, at most `limit`. Action "call_log".
  OperationResult<std::vector<PhoneRecord>> call_log(long long limit = 50, Safe safe = std::nullopt);
  // Recent text messages, newest first, at most `limit`. Action "sms_list".
  OperationResult<std::vector<PhoneRecord>> sms_list(long long limit = 50, Safe safe = std::nullopt);
  // The messaging app opened composing to `number` with `body` filled in;
  // nothing is sent. Action "send_sms".
  OperationResult<bool> send_sms(const QString& number, const QString& body, Safe safe = std::nullopt);
  // Features, the handlers of the dial, call and message intents, phone-like
  // launchable apps and the device kind in one round trip; on a car also
  // the phone link. Action "phone_support".
  OperationResult<PhoneSupport> phone_support(Safe safe = std::nullopt);
  // Whether a car's phone is linked over Bluetooth hands-free: true, false,
  // or nothing when the car cannot tell. Action "phone_connected".
  OperationResult<std::optional<bool>> phone_connected(Safe safe = std::nullopt);
  // ---- Port forwarding (core/forward.cpp) ----
  // Specs are adb's own ("tcp:8080", "localabstract:name", ...), passed on
  // unchanged; a spec that starts with "-" is refused (std::invalid_argument)
  // before anything runs, since adb would read it as an option. Every command
  // is scoped to this device and limited to 15 s.
  // `forward LOCAL REMOTE`. For "tcp:0" adb picks the port; the handle keeps
  // the port it picked, so closing it removes that rule. Action "forward".
  OperationResult<ForwardHandle> forward(const QString& local, const QString& remote, Safe safe = std::nullopt);
  // `reverse REMOTE LOCAL` (device side first). Action "reverse".
  OperationResult<ForwardHandle> reverse(const QString& remote, const QString& local, Safe safe = std::nullopt);
  // This device's "SERIAL LOCAL REMOTE" lines (every line without a serial).
  OperationResult<QStringList> list_forwards(Safe safe = std::nullopt);
  OperationResult<bool> remove_forward(const QString& local, Safe safe = std::nullopt);
  // This device's rules one by one (the server-wide removal only without a
  // serial); true when every removal succeeded.
  OperationResult<bool> remove_all_forwards(Safe safe = std::nullopt);
  // The device's reverse rules as adb prints them.
  OperationResult<QStringList> list_reverses(Safe safe = std::nullopt);
  OperationResult<bool> remove_reverse(const QString& remote, Safe safe = std::nullopt);
  OperationResult<bool> remove_all_reverses(Safe safe = std::nullopt);

  // ---- Device files and transfers (core/files.cpp) ----
  // Device paths are normalised first (absolute, lexically clean, blanks
  // kept) and reach the device's shell only as single quoted words. A device
  // command that fails raises ADBCommandError with the device's output.
  // The folder's entries, folders first, then by name ignoring case.
  // One device shell command line of a file operation, with the exit-status
  // marker that tells a finished command from one cut off by a vanished
  // device (ADBCommandError "device went away before the command finished"),
  // so that a cut listing or copy never reads as complete. The caller reads
  // the result's exit code. Raising; meant as a remotefs::ShellRunner.
  CommandResult file_command(const QString& command_line, Timeout timeout);
  OperationResult<FolderEntries> list_dir(const QString& path = QStringLiteral("/sdcard"), Safe safe = std::nullopt);
  // `mkdir -p`; the normalised path.
  OperationResult<QString> make_dir(const QString& path, Safe safe = std::nullopt);
  // An empty file, or a new time for an existing one (never truncated).
  OperationResult<QString> touch(const QString& path, Safe safe = std::nullopt);
  // Checks every path before deleting any: "/" is refused, a missing path
  // and (without recursive) a folder raise. A link to a folder goes as a
  // link. The deleted paths, normalised, duplicates dropped.
  OperationResult<QStringList> remove(const QStringList& paths, bool recursive = false, Safe safe = std::nullopt);
  OperationResult<QStringList> remove(const QString& path, bool recursive = false, Safe safe = std::nullopt);
  // Into an existing folder, or to the new name; an existing destination is
  // replaced only with overwrite. The new path.
  OperationResult<QString> move(const QString& src, const QString& dst, bool overwrite = false,
                                Safe safe = std::nullopt);
  // A file or folder (a folder onto an existing folder merges); never into
  // itself. The new path.
  OperationResult<QString> copy(const QString& src, const QString& dst, Safe safe = std::nullopt);
  OperationResult<StatRecord> stat_path(const QString& path, Safe safe = std::nullopt);
  // mode: three or four octal digits, else std::invalid_argument before
  // anything runs.
  OperationResult<bool> chmod(const QString& path, const QString& mode, Safe safe = std::nullopt);
  // Pulls a regular file to a temporary local copy, runs the opener on it
  // and, when it exited 0 and the bytes changed, pushes it back and restores
  // the file's mode. `editor` names the editor in the log line only.
  OperationResult<EditRecord> edit_file(const QString& path, const EditOpener& opener,
                                        const std::optional<QString>& editor = std::nullopt, Safe safe = std::nullopt);
  // `adb push` / `adb pull` watched: progress (adb prints it only to a
  // terminal, so on POSIX it gets a pseudo-terminal), cancel event, deadline.
  // ADBTransferError for a missing local source, a cancel and a failed
  // transfer; ADBTimeoutError at the deadline. The child never outlives the call.
  OperationResult<TransferResult> push(const QString& local_path, const QString& remote_path,
                                       const TransferOptions& options = {}, Safe safe = std::nullopt);
  OperationResult<TransferResult> pull(const QString& remote_path, const QString& local_path,
                                       const TransferOptions& options = {}, Safe safe = std::nullopt);

  // ---- Displays and mirroring (core/displays.cpp) ----
  // By "adb" (Android's own lists), "scrcpy", or "auto" (adb, then scrcpy
  // when adb gave none). std::invalid_argument for any other method.
  // Action "list_displays".
  OperationResult<DisplayList> list_displays(const QString& method = QStringLiteral("auto"), Safe safe = std::nullopt);
  // Starts scrcpy for this handler's device; the caller's options are
  // copied, never changed. `compat` is the profile for head units whose
  // encoder cannot cope with scrcpy's defaults. A log path the program made
  // up (Generated) is created exclusively and owner-only. Action "mirror".
  OperationResult<std::shared_ptr<ScrcpySession>> mirror(const std::optional<ScrcpyOptions>& options = std::nullopt,
                                                         bool compat = false,
                                                         const std::optional<QString>& log_path = std::nullopt,
                                                         LogFileMode log_mode = LogFileMode::UserNamed,
                                                         Safe safe = std::nullopt);

  // ---- Screen capture and recording (core/capture.cpp) ----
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
  // The running capture stream (`adb exec-out '<loop>'`), owned by the
  // caller, which reads its standard output. Action "open_screencap_stream".
  OperationResult<std::shared_ptr<platform::ChildProcess>> open_screencap_stream(
      const std::optional<QString>& capture_id = std::nullopt, std::optional<double> max_fps = 5.0,
      const std::optional<QString>& fmt = std::nullopt, Safe safe = std::nullopt);
  // Records on the device, stops on the event or at the limit, pulls the
  // file and removes the device copy; the saved path. Action "screen_record".
  OperationResult<QString> screen_record(const QString& local_path, const RecordOptions& options,
                                         Safe safe = std::nullopt);
  OperationResult<QString> screen_record(const QString& local_path) {
    return screen_record(local_path, RecordOptions{});
  }
  // Back-to-back parts ("F.mp4", "F-part02.mp4", ...) until the stop event;
  // each saved part handed to on_part at once. Action "screen_record_continuous".
  OperationResult<QStringList> screen_record_continuous(const QString& local_path,
                                                        const ContinuousRecordOptions& options,
                                                        Safe safe = std::nullopt);

 private:
  friend class ADBHandlerTestPeer;

  // ---- the runner: shared by every concern ----

  // The safe-mode guard (defined in handler_p.h). `body` is called with no
  // arguments; its result (or nothing for void) becomes the value. Nested guards of this handler on
  // the same thread run in raising mode unless told otherwise, so a failure
  // surfaces once, at the outermost guard, with the outer action's name;
  // an explicitly safe nested call returns its failed result without logging.
  template <typename Body>
  auto guard(const QString& action, Safe safe, Body&& body) -> OperationResult<std::invoke_result_t<Body&>>;

  // Records on the logger (unless quiet and below WARNING) and passes
  // "[LEVEL] message" to the log callback; callback errors are swallowed.
  void emit_line(log::Level level, const QString& message) const;

  // iter_lines, with runs of whole lines that need no decoding (printable
  // ASCII and tabs, core/clean_lines.h) handed to `runs` as their bytes
  // with the number of lines in them, instead of line by line; nothing:
  // every line to `consumer`. Either returns false to stop.
  bool iter_lines(const Words& args, const std::function<bool(const QString& line)>& consumer,
                  const std::function<bool(std::string_view lines, std::size_t count)>& runs,
                  const IterLinesOptions& options);

  // The types of the runner's calls, defined in handler_p.h: the head of an
  // argument vector, whether a shell command carries the exit-status script,
  // how a finished command is judged, one adb command, and how a started
  // child's streams are connected.
  struct Head;
  enum class ExitMarker;
  enum class Judge;
  struct Command;
  struct Streams;

  Head base(bool target = true);

  // Runs one adb command to its end and judges it: ADBTimeoutError when it
  // outlives its limit (the child killed and reaped first), ADBError when
  // the executable is missing, UserInterrupt on an interrupt, ADBCommandError
  // by `check` and `judge`, and ADBCommandError "device went away before the
  // command finished" when a marked shell command ended without its marker.
  CommandResult run(const Command& command);
  static bool judged_failed(const Command& command, const CommandResult& result);
  void trace_outcome(const QString& label, const CommandResult& result) const;
  // `adb <words>` started, its streams as given; it belongs to the caller. A
  // missing executable raises ADBError "adb executable not runnable: ..."
  // (the secret words masked); any other failure to start reaches the
  // caller as the platform's ProcessStartError.
  std::unique_ptr<platform::ChildProcess> start(const Words& words, const Streams& streams);
  // Whether the device `serial` ("" for the only one) offers the shell
  // protocol, by the server's feature list; read once per connection, no
  // child process. True when the server cannot tell (the command then goes
  // out as typed).
  bool has_shell_protocol(const QString& serial);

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
  // What a daemon command printed, or "ok" when it printed nothing.
  static QString printed_or_ok(const CommandResult& result);
  QString adbd_restart(const QString& verb, const QString& done_text);

  // ---- input and quick controls internals (core/input.cpp) ----
  struct ToggleAttempt;  // one way of switching a quick control (handler_p.h)
  QString try_toggles(const QString& label, const std::vector<ToggleAttempt>& attempts, const QString& refused,
                      long long seconds = 15);
  bool open_tether_settings();
  std::pair<int, int> display_size(const DisplayArg& display_id);

  // ---- apps and packages internals (core/apps.cpp) ----
  bool launch_package(const QString& package);
  bool start_component(const QString& component);
  QStringList installed_packages();
  bool open_app(const QString& type_key, const Words& intent_words);
  // ---- phone internals (core/phone.cpp) ----
  // `am start -a ACTION -d URI [extra...]`, judged for the phone intents.
  bool phone_intent(const QString& action, const QString& scheme, const QString& number, const Words& extra = {});
  // The foreground user for this serial (cached 30 s, answers of nothing too);
  // never raises.
  std::optional<int> foreground_user();
  // `content query` of `uri` with the projection, newest first.
  std::vector<PhoneRecord> provider_query(const QString& uri, const QStringList& fields, long long limit,
                                          bool free_text_last);
  // ---- identity internals (core/identity.cpp) ----
  PropertyMap all_properties();
  HealthOutputs health_queries();
  // ---- port forwarding internals (core/forward.cpp) ----
  friend class ForwardHandle;
  ForwardHandle add_rule(const QString& kind, const QString& first, const QString& second);

  // ---- device files internals (core/files.cpp) ----
  // A raw device shell line of the file operations; with `fails_as`, one
  // that must exit 0.
  static Command file_shell(const QString& command_line, Timeout timeout, const QString& fails_as = {});
  // The probe of every path; its failures become ADBError.
  std::map<QString, remotefs::ProbeRecord> probe_paths(const QStringList& paths);
  TransferResult transfer(TransferDirection direction, const QString& first, const QString& second,
                          const TransferOptions& options);
  // ---- display internals (core/displays.cpp) ----
  DisplayList list_displays_adb();

  // ---- capture internals (core/capture.cpp) ----
  struct CapAttempt;  // what one screencap method brought (handler_p.h)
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
  // What this handler's forward handles hold instead of a pointer to it.
  const std::shared_ptr<detail::HandlerAnchor> anchor_ = std::make_shared<detail::HandlerAnchor>(this);
  const bool safe_default_;
  const bool quiet_;
  log::Logger* logger_;

  std::atomic<bool> commands_cancelled_{false};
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
  std::map<QString, bool> shell_protocol_;  // by serial, until the next connect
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

}  // namespace velmora
