#pragma once
// The background work that brings a device tab online and keeps it there:
// the handler's configuration from a saved target, the connect (it creates
// the tab's one handler, connects it and probes the device), the device
// probe (everything a new tab needs in ONE `adb shell`) and the reconnect
// wait. The probe's prompt section is read as the terminal's prompt query
// reads its answer.
//
// Threads: the connect and the reconnect wait run as jobs, whose reports and
// outcomes reach their owners on the UI thread queued; so do the connect's
// trace lines. The probe is plain blocking code run on the connect's thread;
// its output pump is a thread of its own that lives while adb runs.
// `cancel` and `close` may come from any thread. Deadlines are on the steady
// clock of the platform seam.
#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "velmora/config.h"
#include "velmora/core/display_records.h"
#include "velmora/gui/pages/adb_gate.h"
#include "velmora/gui/pages/terminal/prompt_query.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/state/saved_target.h"
#include "velmora/util/json.h"

namespace velmora {
class ADBHandler;
namespace platform {
class ChildProcess;
}
}  // namespace velmora

namespace velmora::gui {

// The handler configuration of a saved target (checked first): "network"
// sets host and port, "remote" the serial (empty: the only device there) and
// the remote server, "usb" the serial; every configuration gets the desktop
// application's adb and the `scrcpy_path` setting. The check's error for an
// invalid target.
std::shared_ptr<ADBConfig> config_from_session(const state::SavedTarget& target);

// The first facts of a probe, handed over with the handler.
struct IdentityPayload {
  // Set by the connect worker: the probe's details will follow.
  bool probe_pending = false;
  // manufacturer, model, android_version, sdk, device, abi; an empty object
  // when the property section was not complete in time or named neither
  // manufacturer nor model.
  util::Json quick_identity = util::Json::object();
  // Present when the prompt section was complete in time.
  std::optional<PromptAnswer> prompt;

  bool has_quick_identity() const { return !quick_identity.empty(); }
  // The map form: "_probe_pending", "_quick_identity" with the six keys, and
  // "_prompt" as [is root, identity]; absent keys are facts not yet known.
  util::Json to_json() const;
};

// What the probe found out.
struct ProbeResult {
  // The device details record, or nothing.
  std::optional<util::Json> info;
  std::optional<PromptAnswer> prompt;
  // Nothing when the display section did not finish.
  std::optional<DisplayList> displays;
  // Empty when `info` is present, otherwise the reason.
  QString error;
};

}  // namespace velmora::gui

Q_DECLARE_METATYPE(std::shared_ptr<velmora::ADBHandler>)
Q_DECLARE_METATYPE(std::optional<velmora::gui::IdentityPayload>)
Q_DECLARE_METATYPE(velmora::gui::ProbeResult)

namespace velmora::gui {

// Registers the worker value types for queued signals; idempotent.
void register_connect_types();

struct ProbeTimes {
  // How long the rest of the output may take after the identity.
  double timeout = 25.0;
  // How long the process may take to end by itself before it is killed.
  double close_wait = 2.0;
  // The longest single wait for an output line.
  double line_wait = 0.2;
};

// The device probe: one `adb shell` that prints the prompt, eleven build
// properties, the device-kind facts and the display list as sections of one
// output stream between marker lines. Built and run on one thread; `close`
// may come from any other.
class DeviceProbe {
 public:
  using Times = ProbeTimes;

  static const QStringList SECTIONS;
  static const QStringList PROPS;
  static const QStringList IDENTITY_KEYS;
  static constexpr std::size_t READ_SIZE = 65536;
  // The marker line of a section: __velmora_probe_<name>__.
  static QString marker(const QString& section);
  // The device script, one argument to `adb shell`.
  static QString script();

  explicit DeviceProbe(std::shared_ptr<ADBHandler> handler, Times times = {});
  ~DeviceProbe();
  DeviceProbe(const DeviceProbe&) = delete;
  DeviceProbe& operator=(const DeviceProbe&) = delete;

  // Takes a slot of `gate` for the whole run, starts adb, hands the identity
  // to `on_identity` exactly once (when the identity sections are complete,
  // at the identity time-out, or at once when the probe could not start),
  // reads the rest and closes. Blocks.
  ProbeResult run(const std::shared_ptr<AdbGate>& gate = nullptr,
                  const std::function<void(const IdentityPayload&)>& on_identity = {}, double identity_timeout = 1.5);

  // The building blocks of run.
  bool start();
  // Consumes lines until the named section has started (true) or the
  // time-out, the end of output or close (false).
  bool read_until(const QString& section, double timeout);
  // Idempotent; any thread. Waits up to `wait` seconds for adb to end by
  // itself, then kills it and closes its output.
  void close(double wait = 0.0);
  // Files one raw output line (decoded as UTF-8, one trailing carriage
  // return removed) into the sections.
  void file_line(const QByteArray& raw);

  // Over the sections read so far.
  std::map<QString, QString> props() const;
  std::optional<PromptAnswer> prompt() const;
  util::Json quick_identity() const;
  IdentityPayload identity_payload() const;
  std::optional<util::Json> device_info() const;
  std::optional<DisplayList> displays() const;
  ProbeResult result() const;
  bool started_section(const QString& section) const;
  const QString& error() const { return error_; }
  bool output_ended() const { return eof_; }

 private:
  struct LineQueue;
  QString joined(const QString& section) const;
  bool is_closed() const;

  std::shared_ptr<ADBHandler> handler_;
  Times times_;
  std::map<QString, QStringList> sections_;
  QString current_;
  QString error_;
  bool eof_ = false;
  std::shared_ptr<LineQueue> lines_;
  mutable std::mutex mutex_;  // guards closed_ and process_ only
  bool closed_ = false;
  std::shared_ptr<platform::ChildProcess> process_;
};

// Forwards the handler's log lines to the connect's trace handler, from
// whichever thread logs. The handler outlives the connect, so its log
// callback holds this forwarder, never the connect itself.
class TraceForwarder;

// The handler the connect hands over at identity time, with the identity
// (nothing for a terminal-only tab, which is not probed).
struct ConnectIdentity {
  std::shared_ptr<ADBHandler> handler;
  std::optional<IdentityPayload> payload;
};

// The probe's whole result, with the handler it was made on.
struct ConnectDetails {
  std::shared_ptr<ADBHandler> handler;
  ProbeResult result;
};

// A tab's connect: creates the tab's handler in safe mode, connects it and
// probes the device. Run as a job (make_connect_job): the handler and its
// identity are its progress report at identity time, the probe's details its
// value afterwards (nothing for a terminal-only tab, or once cancelled); a
// failure is the job's, its message the text the tab shows. Once cancelled,
// nothing more is reported and no failure is raised.
class DeviceConnect {
 public:
  static constexpr double IDENTITY_TIMEOUT = 1.5;
  // The identity wait a tab's connect uses: IDENTITY_TIMEOUT, unless tests
  // whose device answers late only because the machine is loaded lengthen
  // it (nothing: the standard wait).
  static double tab_identity_timeout();
  static void set_tab_identity_timeout_for_tests(std::optional<double> seconds);

  DeviceConnect(std::shared_ptr<ADBConfig> config, bool fetch_identity = true, std::shared_ptr<AdbGate> gate = nullptr,
                DeviceProbe::Times probe_times = {}, double identity_timeout = IDENTITY_TIMEOUT);
  ~DeviceConnect();
  DeviceConnect(const DeviceConnect&) = delete;
  DeviceConnect& operator=(const DeviceConnect&) = delete;

  // Where the handler's log lines go: to `handler` on the thread of
  // `context` (the UI thread), queued, for as long as this connect lives and
  // is not cancelled. Set before the connect runs.
  void on_trace(QObject* context, std::function<void(const QString&)> handler);
  // Runs on the connect's thread with the handler it hands over, just before
  // the identity report is made: a tab records the handler there, so that its
  // final disconnect knows one whose delivery was still queued. Set before
  // the connect runs.
  void on_hand_over(std::function<void(const std::shared_ptr<ADBHandler>&)> hook) { hand_over_ = std::move(hook); }
  // Seams for tests, set before the connect runs: `after_hand_over` runs on
  // the connect's thread once the identity report has been made; the cancel
  // hook runs inside cancel(), on its caller's thread, once the cancel is
  // decided and outside the connect's lock.
  void set_after_hand_over_for_tests(std::function<void()> hook) { after_hand_over_ = std::move(hook); }
  void set_cancel_hook(std::function<void()> hook) { cancel_hook_ = std::move(hook); }

  // Any thread: nothing more is reported; the connect's running adb command
  // or the probe's adb is killed.
  void cancel() noexcept;
  bool cancelled() const { return cancelled_.load(); }

  // The connect itself, on the job's thread.
  std::optional<ConnectDetails> run(const Progress<ConnectIdentity>& identity);

 private:
  std::optional<ConnectDetails> probe(const std::shared_ptr<ADBHandler>& handler,
                                      const Progress<ConnectIdentity>& identity);
  void hand_over(const Progress<ConnectIdentity>& identity, ConnectIdentity handed);

  std::shared_ptr<ADBConfig> config_;
  bool fetch_identity_;
  std::shared_ptr<AdbGate> gate_;
  DeviceProbe::Times probe_times_;
  double identity_timeout_;
  std::atomic<bool> cancelled_{false};
  std::shared_ptr<TraceForwarder> forwarder_;
  // Guards probe_ and connecting_; cancel() and the connect's leaving of its
  // adb connect agree under it on whether the cancel cuts that connect.
  std::mutex probe_mutex_;
  std::shared_ptr<DeviceProbe> probe_;
  // The handler while it is still connecting: cancel() stops its adb
  // commands (a wait-for-device may otherwise run on for its whole time-out).
  std::shared_ptr<ADBHandler> connecting_;
  std::function<void(const std::shared_ptr<ADBHandler>&)> hand_over_;
  std::function<void()> after_hand_over_;
  std::function<void()> cancel_hook_;
};

// The job that runs `connect` (not started).
using ConnectJob = Job<std::optional<ConnectDetails>, ConnectIdentity>;
ConnectJob* make_connect_job(std::shared_ptr<DeviceConnect> connect);

struct ReconnectTimes {
  double timeout = 180.0;
  double initial_delay = 3.0;
  double poll_interval = 2.0;
  // The pause after the device answered, before `done`.
  double settle = 0.5;
};

// What ends a reconnect wait early: cancelled from any thread (a closed tab
// must not keep reconnecting), it wakes the wait at once.
class ReconnectCancel {
 public:
  void cancel() noexcept;
  bool cancelled() const;
  // Waits up to `seconds`; true when cancelled meanwhile.
  bool wait(double seconds);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool cancelled_ = false;
};

// Waits until a device that went away is shell-ready again (after a
// transport reset, an adb server restart or a reboot), as a job (not
// started): its value true, or false at the deadline; nothing once `cancel`
// was cancelled.
using ReconnectWait = Job<std::optional<bool>>;
ReconnectWait* make_reconnect_job(std::shared_ptr<ADBHandler> handler, ReconnectTimes times,
                                  std::shared_ptr<ReconnectCancel> cancel);

}  // namespace velmora::gui
