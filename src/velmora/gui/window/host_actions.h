#pragma once
// The main window's actions on this computer's adb as a whole, none of which
// needs a device tab: restart the local adb server, discover Wireless-
// debugging devices, pair a device by its code, run one shell command on
// every online device, share this computer's devices with other computers,
// and stop sharing.
//
// Each action runs its engine work on one worker of its kind, held in the
// window's worker slot of that kind (AdbRestart, Discovery, Pair, Broadcast,
// Share, Unshare); a second request while that worker runs is refused, and
// each kind checks only its own slot, so different kinds run side by side.
// Workers are jobs (toolkit/qtutil.h) whose bodies run inside the crash
// guard and report, line by line, through their progress channel; a
// finished worker deletes itself, and the window cuts and parks a running
// one when it closes.
//
// The pairing code goes to adb's standard input only: never into a line,
// status text, toast or log record.
//
// HostActions is UI thread only.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "velmora/devices.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/window/live_devices.h"
#include "velmora/gui/window/worker_slots.h"
#include "velmora/state/saved_target.h"
#include "velmora/util/json_fwd.h"

class QWidget;

namespace velmora::sessions {
class SessionStore;
}

namespace velmora::gui {

class DevicePage;

namespace detail {

// ---- the workers' bodies, callable on any thread

// Restarts the server on `port` with a fresh handler and checks that it
// answers afterwards: one "[OK]" or "[ERROR]" line. Never throws.
QString adb_restart_line(const std::optional<QString>& adb_path, const QString& host, int port);

// The Wireless-debugging services the server on host:port sees; when adb
// could not look (no adb, no discovery in it, a time-out) none, and why.
MdnsScan discover_records(const std::optional<QString>& adb_path, const QString& host, int port);

// One device's broadcast line from the outcome of its shell command.
struct ShellOutcome {
  bool ok = false;  // the command ran (whatever its exit code)
  int exit_code = 0;
  QString out;
  QString err;
  QString error;  // why it did not run
};
QString broadcast_line(const QString& serial, const ShellOutcome& outcome);

// ---- the workers' bodies that report as they go (on a job's thread)

// Runs the command on each serial in turn, one line per device; false when
// an unexpected error ended the run (the crash hook has reported it).
bool broadcast(const QStringList& serials, const QString& command, const std::optional<QString>& adb_path,
               int server_port, const TextProgress& line);

// Shares the server on `port` with the LAN: the shared server, the firewall
// and, when asked, the start at login; one line per step, the first error
// ending them.
void share(bool install_startup, const std::optional<QString>& adb_path, int port, const TextProgress& msg);

// Removes both automatic starts and returns the server on `port` to a
// local-only one; one line per step, the first error ending them.
void stop_share(const std::optional<QString>& adb_path, int port, const TextProgress& msg);

}  // namespace detail

// What the window lends the actions.
struct HostActionHooks {
  QWidget* window = nullptr;                              // parent of every question
  std::function<void(const QString&)> log;                // the message sink
  std::function<void(const QString&)> log_only;           // the log dock alone
  std::function<void(const QString&)> set_adb_indicator;  // "restarting…", "ready", "restart failed"
  WorkerSlots* workers = nullptr;                         // the window's worker slots (own ones when null)
  std::function<QList<DevicePage*>()> device_tabs;        // the open device tabs, in tab order
  std::function<void(const QString&, std::exception_ptr)> warn_teardown;
  std::function<sessions::SessionStore&()> store;  // the saved targets
  std::function<void()> refresh_sessions;          // the sidebar's saved-target rows
  // The opening routine, once there is one (empty until then).
  std::function<std::function<void(const state::SavedTarget&, const QString&)>()> open_session;
  std::function<std::optional<QString>()> adb_path;  // default: gui_adb_path
};

class HostActions : public QObject {
  Q_OBJECT
 public:
  // `live` (not owned) is the window's live device list: its poll timer,
  // poll, tracker and last accepted list.
  HostActions(HostActionHooks hooks, LiveDeviceList* live, LocalAdbServer server, QObject* parent = nullptr);

  void restart_adb_server();
  void discover_wireless();
  void pair_device();
  void broadcast_command();
  void share_devices();
  void stop_sharing();

  // A restart, sharing or stopping sharing runs: device polls only ask the
  // server's socket meanwhile.
  bool server_task_running() const;

  // The result receivers (public so that tests can feed them).
  void on_adb_restarted(const QString& line);
  // `failure`: why adb could not look; empty when it answered.
  void on_discovered(const std::vector<util::Json>& records, const QString& failure = QString());
  void on_paired(bool ok, const QString& text);
  void on_broadcast_line(const QString& line);
  void on_broadcast_done(int total);

  int broadcast_failures() const { return bcast_failed_; }
  bool poll_timer_was_active() const { return poll_timer_was_active_; }

 private:
  bool running(Worker kind) const;
  void log(const QString& line) const;
  void log_only(const QString& line) const;
  std::optional<QString> adb_path() const;
  QList<DevicePage*> tabs() const;
  void warn(const QString& what) const;
  // Holds a new worker in its slot and lets it delete itself once it ends.
  template <class W>
  void hold(Worker kind, W* worker);
  // Starts a sharing task in its slot: its lines go to the log, then the
  // device polls resume.
  void run_server_task(Worker kind, Job<void, QString>* worker);
  void after_server_task();

  HostActionHooks hooks_;
  WorkerSlots own_workers_;
  QPointer<LiveDeviceList> live_;
  LocalAdbServer server_;
  int bcast_failed_ = 0;
  bool poll_timer_was_active_ = false;
};

}  // namespace velmora::gui
