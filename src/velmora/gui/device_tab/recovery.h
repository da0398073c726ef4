#pragma once
// The device tab's recovery: a lost shell (reopened when the device is still
// there, else a wait; the fourth loss inside the window goes straight to a
// wait), the waits for the same device to come back (after a Reconnect, an
// adb server restart, or when it went away), the adb server restart itself,
// and reboots asked from the header or a local terminal. It owns the wait's
// worker, the waits' times, the clock of the loss window and the marks the
// tab reports (reconnecting, rebooting, restarting adb). It works with what
// it is given (the tab's handler, gate, job list and marks, the Android
// terminal a page offers, the header's action runner and the widget its
// questions stand over) and tells the state sentence, link, actions and log through signals.
//
// Threads: UI thread only; the wait runs on its own worker and reports
// through a queued signal.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "velmora/gui/device_page.h"
#include "velmora/gui/device_tab/device_connect.h"
#include "velmora/gui/pages/page_ability.h"

class QWidget;

namespace velmora {
class ADBHandler;
}

namespace velmora::gui {

class Actions;
class AdbGate;
class JobList;
class ShellControl;

// The waits of recovery and how many shell losses in what window go straight
// to a wait. Tests shorten them; the defaults are the product's.
struct RecoveryTimes {
  ReconnectTimes adb_restart{.timeout = 25.0, .initial_delay = 0.1, .poll_interval = 0.5};
  ReconnectTimes manual{.timeout = 60.0, .initial_delay = 0.1, .poll_interval = 0.5};
  ReconnectTimes went_away{.timeout = 180.0, .initial_delay = 3.0, .poll_interval = 2.0};
  // Seconds: the shell losses younger than this are counted; the fourth one
  // inside it skips the state check.
  double shell_reset_window = 30.0;
};

// What recovery reads of its owner; every member is the owner's and lives
// as long as it.
struct RecoverySources {
  const std::shared_ptr<ADBHandler>& handler;
  AdbGate& gate;
  JobList& jobs;
  const bool& closed;
  const bool& automotive;
  // The name a reconnected device is shown by when it has no serial.
  QString target_name;
};

class Recovery : public QObject {
  Q_OBJECT
 public:
  enum class WaitCause { AdbRestart, Manual, WentAway };
  using LinkState = DevicePage::LinkState;

  // `parent` is the widget the reboot questions stand over; `actions` runs
  // the reboot; `shell` is the Android terminal a page offers (reopened,
  // paused), read at each use: the owner's, living as long as it.
  Recovery(QWidget& parent, const RecoverySources& sources, const PageAbility<ShellControl>& shell, Actions& actions);

  bool reconnecting() const { return reconnecting_; }
  bool reboot_in_progress() const { return reboot_in_progress_; }
  bool adb_restart_in_progress() const { return adb_restart_in_progress_; }
  // The latest wait's worker (kept after it reported, until the next wait
  // or the close), else nothing.
  FunctionThread* waiter() const { return waiter_; }
  // Seams for tests: the monotonic clock (seconds) the shell-loss window is
  // measured on, and the waits' times.
  void set_clock(std::function<double()> clock) { clock_ = std::move(clock); }
  void set_times(const RecoveryTimes& times) { times_ = times; }

  // A page's shell ended: check the device, then reopen or wait.
  void on_shell_lost();
  // Reconnect on a tab that had a handler: a manual wait.
  void reconnect();
  void prepare_for_adb_restart();
  void finish_adb_restart(bool ok);
  // Asks, then reboots; the reboot without asking; a reboot a local
  // terminal sent.
  void reboot(const std::optional<QString>& mode);
  void start_reboot(const std::optional<QString>& mode);
  void on_local_reboot(const std::optional<QString>& mode);
  // The tab closes: the wait's worker, if any, leaves (cancelled, never
  // waited on); it is returned for the final disconnect to wait for.
  FunctionThread* take_waiter();

 Q_SIGNALS:
  void log(const QString& line);
  // The tab's state sentence and link.
  void sentence(const QString& text);
  void link_changed(LinkState state);
  // The header's device actions on or off.
  void actions_enabled(bool on);
  // Reconnect leaves the header as a wait starts; it is offered again
  // (with Reboot) when a wait or a reboot ends without the device.
  void reconnect_withdrawn();
  void reconnect_offered();
  // The device is back after a wait (after the shell was reopened): the
  // pages hear of it.
  void reconnected();

 private:
  void on_state_checked(const std::shared_ptr<ADBHandler>& asked, const QString& state);
  void start_wait(WaitCause cause);
  void on_wait_done(bool ok);
  void begin_reboot_recovery(const std::optional<QString>& mode);
  void reopen_shell();

  QWidget& parent_;
  RecoverySources src_;
  const PageAbility<ShellControl>& shell_;
  Actions& actions_;
  bool reconnecting_ = false;
  bool reboot_in_progress_ = false;
  bool adb_restart_in_progress_ = false;
  FunctionThread* waiter_ = nullptr;
  std::shared_ptr<ReconnectCancel> waiter_cancel_;
  std::function<double()> clock_;
  RecoveryTimes times_;
  std::vector<double> shell_resets_;
};

}  // namespace velmora::gui
