#pragma once
// The device tab's recovery: a lost shell (reopened when the device is still
// there, else a wait; the fourth loss inside the window goes straight to a
// wait), the waits for the same device to come back (after a Reconnect, an
// adb server restart, or when it went away), the adb server restart itself,
// and reboots asked from the header or a local terminal. It owns the wait's
// worker, the waits' times, the clock of the loss window and the marks the
// tab reports (reconnecting, rebooting, restarting adb); it drives the
// tab's state sentence, link and actions.
//
// Threads: UI thread only; the wait runs on its own worker and reports
// through a queued signal.
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "velmora/gui/device_tab/device_tab.h"

namespace velmora::gui {

class DeviceTab::Recovery {
 public:
  enum class WaitCause { AdbRestart, Manual, WentAway };

  explicit Recovery(DeviceTab& tab);

  bool reconnecting() const { return reconnecting_; }
  bool reboot_in_progress() const { return reboot_in_progress_; }
  bool adb_restart_in_progress() const { return adb_restart_in_progress_; }
  // The latest wait's worker (kept after it reported, until the next wait
  // or the close), else nothing.
  ReconnectThread* waiter() const { return waiter_; }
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
  ReconnectThread* take_waiter();

 private:
  void on_state_checked(const std::shared_ptr<ADBHandler>& asked, const QString& state);
  void start_wait(WaitCause cause);
  void on_wait_done(bool ok);
  void begin_reboot_recovery(const std::optional<QString>& mode);
  void reopen_shell();

  DeviceTab& tab_;
  bool reconnecting_ = false;
  bool reboot_in_progress_ = false;
  bool adb_restart_in_progress_ = false;
  ReconnectThread* waiter_ = nullptr;
  std::function<double()> clock_;
  RecoveryTimes times_;
  std::vector<double> shell_resets_;
};

}  // namespace velmora::gui
