/*
 * Brings a tab back after its shell or device is lost, and tells the rest of the tab through
 * signals. A Reconnect, an adb server restart, repeated shell losses and a plain reboot all end in
 * start_wait, whose worker answers to on_wait_done; that either reopens the shell or offers
 * Reconnect again. Three marks keep these paths apart: while a reboot or an adb restart is marked,
 * a lost shell is expected and ignored, and while a wait runs no second one starts. Each mark
 * therefore goes up before the step that takes the shell down, and must come down on every way
 * out.
 */
#include "velmora/gui/device_tab/recovery.h"

#include <QMessageBox>
#include <QToolButton>
#include <algorithm>
#include <utility>

#include "velmora/core/handler.h"
#include "velmora/gui/device_tab/actions.h"
#include "velmora/gui/device_tab/tab_support.h"
#include "velmora/gui/pages/adb_gate.h"
#include "velmora/gui/pages/shell_control.h"
#include "velmora/gui/toolkit/prompter.h"

namespace velmora::gui {

// The sources are references to the owner's members, so handler and closed are read live at each
// use; only target_name is a copy fixed here. The clock is a steady one, so a change of the system
// time cannot stretch or shorten the loss window.
Recovery::Recovery(QWidget& parent, const RecoverySources& sources, const PageAbility<ShellControl>& shell,
                   Actions& actions)
    : parent_(parent), src_(sources), shell_(shell), actions_(actions), clock_(detail::steady_seconds) {}

// A reboot still marked gives way to the user's request: with the mark down, on_shell_lost and a
// further reboot are no longer turned away.
void Recovery::reconnect() {
  reboot_in_progress_ = false;
  start_wait(WaitCause::Manual);
}

// The member is emptied first, so a second call returns nothing and the caller alone has the
// worker. waiter_cancel_ is set just before waiter_ in start_wait, so it exists whenever a waiter
// does.
FunctionThread* Recovery::take_waiter() {
  FunctionThread* waiter = std::exchange(waiter_, nullptr);
  if (!waiter) return nullptr;
  waiter_cancel_->cancel();
  waiter->cut();
  return waiter;
}

// ---------------------------------------------------------------- lost shell

void Recovery::on_shell_lost() {
  // A reboot or an adb restart ends the shell on purpose and has its own way back; checking here
  // too would race with it.
  if (reboot_in_progress_ || adb_restart_in_progress_ || src_.closed || !src_.handler) return;
  const double now = clock_();
  const double window = times_.shell_reset_window;
  // Example with the 30 s window: after losses at 0, 12 and 20 s, one at 29 s finds three and goes
  // straight to a wait. At 30 s the first is exactly 30 s old and dropped, two remain, and the
  // state is checked instead.
  shell_resets_.erase(
      std::remove_if(shell_resets_.begin(), shell_resets_.end(), [&](double t) { return now - t >= window; }),
      shell_resets_.end());
  if (shell_resets_.size() >= 3) {
    // Emptied so that counting starts afresh once the device is back; otherwise the next loss
    // could skip the check again.
    shell_resets_.clear();
    start_wait(WaitCause::WentAway);
    return;
  }
  shell_resets_.push_back(now);
  // This copy keeps the handler alive for the worker and lets on_state_checked notice that the tab
  // has since taken another one.
  const auto asked = src_.handler;
  // A failed query passes on an empty state, which is not "device" and so leads to a wait.
  run_job(
      src_.jobs, src_.gate.wrap([asked] { return asked->get_state(); }),
      [this, asked](const QString& state) { on_state_checked(asked, state); },
      [this, asked](const JobError&) { on_state_checked(asked, QString()); });
}

void Recovery::on_state_checked(const std::shared_ptr<ADBHandler>& asked, const QString& state) {
  // The answer comes later than the question, so the conditions of on_shell_lost are tested again,
  // along with whether the handler is still the one asked.
  if (src_.closed || asked != src_.handler || reboot_in_progress_ || adb_restart_in_progress_) return;
  if (state == QLatin1String("device") && shell_) {
    Q_EMIT log(QStringLiteral("[INFO] Shell connection reset; restarting shell…"));
    reopen_shell();
    return;
  }
  start_wait(WaitCause::WentAway);
}

// An exception ends as a log line here, so on_wait_done still sends reconnected() when reopening
// fails.
void Recovery::reopen_shell() {
  ShellControl* shell = shell_.get();
  if (!shell) return;
  try {
    shell->reopen_shell();
  } catch (const std::exception& e) {
    Q_EMIT log(QStringLiteral("[ERROR] shell reconnect: ") + QString::fromUtf8(e.what()));
  }
}

// ---------------------------------------------------------------- waits

void Recovery::start_wait(WaitCause cause) {
  if (reconnecting_ || !src_.handler || src_.closed) return;
  // Set before the signals go out, so a slot that asks for another wait is turned away.
  reconnecting_ = true;
  Q_EMIT reconnect_withdrawn();
  Q_EMIT link_changed(LinkState::Waiting);
  Q_EMIT sentence(QStringLiteral("Reconnecting… waiting for the device to come back"));
  switch (cause) {
    case WaitCause::Manual:
      Q_EMIT log(QStringLiteral("[INFO] Reconnecting to the device…"));
      break;
    case WaitCause::AdbRestart:
      Q_EMIT log(QStringLiteral("[INFO] ADB restarted — waiting for the USB transport to reappear…"));
      break;
    case WaitCause::WentAway:
      Q_EMIT log(QStringLiteral("[WARNING] device went away (reboot/unplug) — waiting for it to come back…"));
      break;
  }
  Q_EMIT actions_enabled(false);
  if (waiter_) {
    // It has reported already (the reconnecting mark kept a second wait
    // out until then); it is only finishing.
    waiter_->cut();
    detail::retire_thread(std::exchange(waiter_, nullptr));
  }
  // By default a Reconnect may take 60 s and an adb restart 25 s, both starting after 0.1 s. A
  // device that went away gets 180 s and a 3 s delay, since one that is just going down may still
  // answer for a moment.
  const ReconnectTimes t = cause == WaitCause::Manual       ? times_.manual
                           : cause == WaitCause::AdbRestart ? times_.adb_restart
                                                            : times_.went_away;
  waiter_cancel_ = std::make_shared<ReconnectCancel>();
  ReconnectWait* waiter = make_reconnect_job(src_.handler, t, waiter_cancel_);
  // A result without a value changes nothing; only true or false reaches on_wait_done and takes
  // the reconnecting mark down.
  waiter->on_done(this, [this](const std::optional<bool>& ok) {
    if (ok) on_wait_done(*ok);
  });
  // Stored before the start, so take_waiter can reach the worker from its first moment.
  waiter_ = waiter;
  waiter->start();
}

void Recovery::on_wait_done(bool ok) {
  // Both marks fall before any signal, so a slot that reads them sees the wait as over. The reboot
  // mark of a plain reboot lasts until here.
  reconnecting_ = false;
  reboot_in_progress_ = false;
  if (src_.closed) return;
  if (ok) {
    const auto serial = src_.handler->serial();
    const QString name = serial && !serial->isEmpty() ? *serial : src_.target_name;
    Q_EMIT sentence(QStringLiteral("Connected — ") + name);
    Q_EMIT link_changed(LinkState::Connected);
    Q_EMIT actions_enabled(true);
    Q_EMIT log(QStringLiteral("[OK] device back online — reconnected"));
    reopen_shell();
    Q_EMIT reconnected();
    return;
  }
  // The device actions stay off after a timeout; the offered Reconnect is the way on.
  Q_EMIT sentence(QStringLiteral("Device didn't come back (timed out)"));
  Q_EMIT link_changed(LinkState::Failed);
  Q_EMIT reconnect_offered();
  Q_EMIT log(QStringLiteral(
      "[ERROR] device did not return to 'device' state (timed out). If it's in recovery/bootloader this is "
      "expected; otherwise replug and click Reconnect."));
}

// ---------------------------------------------------------------- adb server restart

void Recovery::prepare_for_adb_restart() {
  if (!src_.handler) return;
  // Marked before the shell is paused, or the pause could be taken for a lost shell.
  adb_restart_in_progress_ = true;
  Q_EMIT link_changed(LinkState::Waiting);
  Q_EMIT sentence(QStringLiteral("Restarting local ADB server…"));
  Q_EMIT actions_enabled(false);
  if (ShellControl* shell = shell_.get()) shell->pause_for_adb_restart();
}

// Without a preceding prepare that found a handler this does nothing. After a successful restart
// the paused shell comes back through on_wait_done.
void Recovery::finish_adb_restart(bool ok) {
  if (!adb_restart_in_progress_) return;
  adb_restart_in_progress_ = false;
  if (ok) {
    start_wait(WaitCause::AdbRestart);
    return;
  }
  Q_EMIT sentence(QStringLiteral("ADB restart failed — try Restart ADB again"));
  Q_EMIT link_changed(LinkState::Connected);
  Q_EMIT actions_enabled(true);
}

// ---------------------------------------------------------------- reboot

void Recovery::reboot(const std::optional<QString>& mode) {
  if (!src_.handler || reboot_in_progress_) return;
  const QString label = mode ? *mode : QStringLiteral("system");
  // Only these two modes get the long warning; "recovery", for instance, gets the plain question
  // below. No is the default button in both.
  if (label == QLatin1String("bootloader") || label == QLatin1String("sideload")) {
    QString text = QStringLiteral("Reboot to ") + label.toUpper() + QStringLiteral("?\n\n") +
                   QStringLiteral("On Android Automotive / IVI head units this is risky: many have no on-screen ") +
                   label +
                   QStringLiteral(
                       " UI and no hardware buttons, so the unit can get STUCK with no easy way back. "
                       "Only continue if you know this device exposes ") +
                   label + QStringLiteral(" and how to recover it.");
    if (src_.automotive) text = QStringLiteral("⚠ AUTOMOTIVE DEVICE\n\n") + text;
    const auto answer = prompter().message(&parent_, QMessageBox::Warning,
                                           QStringLiteral("Reboot to ") + label + QStringLiteral(" — risky"), text,
                                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No, false);
    if (answer != QMessageBox::Yes) return;
  } else {
    const auto answer = prompter().message(&parent_, QMessageBox::Question, QStringLiteral("Reboot"),
                                           QStringLiteral("Reboot device to ") + label + QStringLiteral("?"),
                                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No, false);
    if (answer != QMessageBox::Yes) return;
  }
  // The handler and the reboot mark are tested again inside, as either may have changed while the
  // question stood.
  start_reboot(mode);
}

void Recovery::start_reboot(const std::optional<QString>& mode) {
  if (!src_.handler || reboot_in_progress_) return;
  const QString label = mode ? *mode : QStringLiteral("system");
  // Marked before the command is sent, because the shell may end before the command's result
  // arrives.
  reboot_in_progress_ = true;
  Q_EMIT sentence(QStringLiteral("Rebooting to ") + label + QStringLiteral("…"));
  Q_EMIT actions_enabled(false);
  Q_EMIT log(QStringLiteral("[INFO] rebooting to ") + label + QStringLiteral("…"));
  const auto h = src_.handler;
  // The shell is paused only once the command is accepted. A refused reboot thus leaves it alone,
  // and the failure branch has just the mark, the sentence and the actions to put back.
  actions_.run(
      QStringLiteral("reboot"), detail::action_work([h, mode] { return h->reboot(mode, true); }),
      [this, mode, label](const QString&) {
        Q_EMIT log(QStringLiteral("[OK] reboot command accepted — entering ") + label + QStringLiteral("…"));
        begin_reboot_recovery(mode);
      },
      [this](const QString& message) {
        reboot_in_progress_ = false;
        Q_EMIT sentence(QStringLiteral("Connected — reboot was not sent"));
        Q_EMIT actions_enabled(true);
        Q_EMIT log(QStringLiteral("[ERROR] reboot: ") + message);
      },
      false);
}

// The terminal has already sent the command, so there is no question and nothing to run: it joins
// start_reboot's path at the point where the reboot was accepted.
void Recovery::on_local_reboot(const std::optional<QString>& mode) {
  if (!src_.handler || reboot_in_progress_ || src_.closed) return;
  const QString label = mode ? *mode : QStringLiteral("system");
  reboot_in_progress_ = true;
  Q_EMIT sentence(QStringLiteral("Rebooting to ") + label + QStringLiteral("…"));
  Q_EMIT actions_enabled(false);
  Q_EMIT log(QStringLiteral("[INFO] local terminal sent adb reboot") +
             (mode ? QStringLiteral(" ") + *mode : QString()) + QStringLiteral("; preparing shell recovery…"));
  begin_reboot_recovery(mode);
}

void Recovery::begin_reboot_recovery(const std::optional<QString>& mode) {
  if (src_.closed) return;
  // A failing pause must not stop the recovery, or the reboot mark would stay up with no wait to
  // clear it.
  try {
    if (ShellControl* shell = shell_.get()) shell->pause_for_device_reboot();
  } catch (const std::exception& e) {
    Q_EMIT log(QStringLiteral("[WARNING] could not pause Android shell cleanly: ") + QString::fromUtf8(e.what()));
  }
  if (!mode) {
    // The reboot mark stays until the wait ends.
    start_wait(WaitCause::WentAway);
    return;
  }
  // A named mode such as "recovery" starts no wait, so on_wait_done will not clear the mark and it
  // is cleared here. The device is back only when the user reconnects.
  reboot_in_progress_ = false;
  Q_EMIT sentence(QStringLiteral("Rebooted to ") + *mode + QStringLiteral(" — reconnect after Android is ready"));
  Q_EMIT reconnect_offered();
  Q_EMIT log(
      QStringLiteral("[INFO] ") + *mode +
      QStringLiteral(" does not provide a normal Android shell; click Reconnect after booting Android normally."));
}

}  // namespace velmora::gui
