#include "velmora/gui/device_tab/recovery.h"

#include <QMessageBox>
#include <QToolButton>
#include <algorithm>

#include "velmora/core/handler.h"
#include "velmora/gui/device_tab/actions.h"
#include "velmora/gui/device_tab/device_tab_p.h"
#include "velmora/gui/device_tab/header.h"
#include "velmora/gui/device_tab/page_area.h"
#include "velmora/gui/toolkit/prompt.h"

namespace velmora::gui {

DeviceTab::Recovery::Recovery(DeviceTab& tab) : tab_(tab), clock_(detail::steady_seconds) {}

void DeviceTab::Recovery::reconnect() {
  reboot_in_progress_ = false;
  start_wait(WaitCause::Manual);
}

ReconnectThread* DeviceTab::Recovery::take_waiter() {
  ReconnectThread* waiter = waiter_;
  waiter_ = nullptr;
  if (!waiter) return nullptr;
  waiter->cancel();
  QObject::disconnect(waiter, &ReconnectThread::done, nullptr, nullptr);
  return waiter;
}

// ---------------------------------------------------------------- lost shell

void DeviceTab::Recovery::on_shell_lost() {
  if (reboot_in_progress_ || adb_restart_in_progress_ || tab_.session_closed_ || !tab_.handler_) return;
  const double now = clock_();
  const double window = times_.shell_reset_window;
  shell_resets_.erase(std::remove_if(shell_resets_.begin(), shell_resets_.end(),
                                     [&](double t) { return now - t >= window; }),
                      shell_resets_.end());
  if (shell_resets_.size() >= 3) {
    shell_resets_.clear();
    start_wait(WaitCause::WentAway);
    return;
  }
  shell_resets_.push_back(now);
  const auto asked = tab_.handler_;
  run_job(
      tab_.jobs_, tab_.gate_->wrap([asked] { return asked->get_state(); }),
      [this, asked](const QString& state) { on_state_checked(asked, state); },
      [this, asked](const JobError&) { on_state_checked(asked, QString()); });
}

void DeviceTab::Recovery::on_state_checked(const std::shared_ptr<ADBHandler>& asked, const QString& state) {
  if (tab_.session_closed_ || asked != tab_.handler_ || reboot_in_progress_ || adb_restart_in_progress_) return;
  if (state == QLatin1String("device") && tab_.area_->offers().reopen_shell) {
    Q_EMIT tab_.log(QStringLiteral("[INFO] Shell connection reset; restarting shell…"));
    reopen_shell();
    return;
  }
  start_wait(WaitCause::WentAway);
}

void DeviceTab::Recovery::reopen_shell() {
  if (!tab_.area_->offers().reopen_shell) return;
  try {
    tab_.area_->offers().reopen_shell();
  } catch (const std::exception& e) {
    Q_EMIT tab_.log(QStringLiteral("[ERROR] shell reconnect: ") + QString::fromUtf8(e.what()));
  }
}

// ---------------------------------------------------------------- waits

void DeviceTab::Recovery::start_wait(WaitCause cause) {
  if (reconnecting_ || !tab_.handler_ || tab_.session_closed_) return;
  reconnecting_ = true;
  tab_.header_->reconnect()->hide();
  tab_.set_link(LinkState::Waiting);
  tab_.status_->set_sentence(QStringLiteral("Reconnecting… waiting for the device to come back"));
  switch (cause) {
    case WaitCause::Manual:
      Q_EMIT tab_.log(QStringLiteral("[INFO] Reconnecting to the device…"));
      break;
    case WaitCause::AdbRestart:
      Q_EMIT tab_.log(QStringLiteral("[INFO] ADB restarted — waiting for the USB transport to reappear…"));
      break;
    case WaitCause::WentAway:
      Q_EMIT tab_.log(QStringLiteral("[WARNING] device went away (reboot/unplug) — waiting for it to come back…"));
      break;
  }
  tab_.header_->enable_actions(false);
  if (waiter_) {
    // It has reported already (the reconnecting mark kept a second wait
    // out until then); it is only finishing.
    QObject::disconnect(waiter_, &ReconnectThread::done, nullptr, nullptr);
    detail::retire_thread(waiter_);
    waiter_ = nullptr;
  }
  const ReconnectTimes t = cause == WaitCause::Manual       ? times_.manual
                           : cause == WaitCause::AdbRestart ? times_.adb_restart
                                                            : times_.went_away;
  waiter_ = new ReconnectThread(tab_.handler_, t);
  QObject::connect(
      waiter_, &ReconnectThread::done, &tab_, [this](bool ok) { on_wait_done(ok); }, Qt::QueuedConnection);
  waiter_->start();
}

void DeviceTab::Recovery::on_wait_done(bool ok) {
  reconnecting_ = false;
  reboot_in_progress_ = false;
  if (tab_.session_closed_) return;
  if (ok) {
    const auto serial = tab_.handler_->serial();
    const QString name = serial && !serial->isEmpty() ? *serial : tab_.target_name();
    tab_.status_->set_sentence(QStringLiteral("Connected — ") + name);
    tab_.set_link(LinkState::Connected);
    tab_.header_->enable_actions(true);
    Q_EMIT tab_.log(QStringLiteral("[OK] device back online — reconnected"));
    reopen_shell();
    for (const QList<QPointer<TabPage>>& built : tab_.area_->built())
      for (const QPointer<TabPage>& page : built)
        if (page) page->device_reconnected();
    return;
  }
  tab_.status_->set_sentence(QStringLiteral("Device didn't come back (timed out)"));
  tab_.set_link(LinkState::Failed);
  tab_.offer_reconnect();
  Q_EMIT tab_.log(QStringLiteral(
      "[ERROR] device did not return to 'device' state (timed out). If it's in recovery/bootloader this is "
      "expected; otherwise replug and click Reconnect."));
}

// ---------------------------------------------------------------- adb server restart

void DeviceTab::Recovery::prepare_for_adb_restart() {
  if (!tab_.handler_) return;
  adb_restart_in_progress_ = true;
  tab_.set_link(LinkState::Waiting);
  tab_.status_->set_sentence(QStringLiteral("Restarting local ADB server…"));
  tab_.header_->enable_actions(false);
  if (tab_.area_->offers().pause_for_adb_restart) tab_.area_->offers().pause_for_adb_restart();
}

void DeviceTab::Recovery::finish_adb_restart(bool ok) {
  if (!adb_restart_in_progress_) return;
  adb_restart_in_progress_ = false;
  if (ok) {
    start_wait(WaitCause::AdbRestart);
    return;
  }
  tab_.status_->set_sentence(QStringLiteral("ADB restart failed — try Restart ADB again"));
  tab_.set_link(LinkState::Connected);
  tab_.header_->enable_actions(true);
}

// ---------------------------------------------------------------- reboot

void DeviceTab::Recovery::reboot(const std::optional<QString>& mode) {
  if (!tab_.handler_ || reboot_in_progress_) return;
  const QString label = mode ? *mode : QStringLiteral("system");
  if (label == QLatin1String("bootloader") || label == QLatin1String("sideload")) {
    QString text = QStringLiteral("Reboot to ") + label.toUpper() + QStringLiteral("?\n\n") +
                   QStringLiteral("On Android Automotive / IVI head units this is risky: many have no on-screen ") +
                   label +
                   QStringLiteral(" UI and no hardware buttons, so the unit can get STUCK with no easy way back. "
                                  "Only continue if you know this device exposes ") +
                   label + QStringLiteral(" and how to recover it.");
    if (tab_.automotive_) text = QStringLiteral("⚠ AUTOMOTIVE DEVICE\n\n") + text;
    const auto answer =
        prompter().message(&tab_, QMessageBox::Warning, QStringLiteral("Reboot to ") + label + QStringLiteral(" — risky"),
                           text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No, false);
    if (answer != QMessageBox::Yes) return;
  } else {
    const auto answer = prompter().message(&tab_, QMessageBox::Question, QStringLiteral("Reboot"),
                                           QStringLiteral("Reboot device to ") + label + QStringLiteral("?"),
                                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No, false);
    if (answer != QMessageBox::Yes) return;
  }
  start_reboot(mode);
}

void DeviceTab::Recovery::start_reboot(const std::optional<QString>& mode) {
  if (!tab_.handler_ || reboot_in_progress_) return;
  const QString label = mode ? *mode : QStringLiteral("system");
  reboot_in_progress_ = true;
  tab_.status_->set_sentence(QStringLiteral("Rebooting to ") + label + QStringLiteral("…"));
  tab_.header_->enable_actions(false);
  Q_EMIT tab_.log(QStringLiteral("[INFO] rebooting to ") + label + QStringLiteral("…"));
  const auto h = tab_.handler_;
  tab_.actions_->run(
      QStringLiteral("reboot"), detail::action_work([h, mode] { return h->reboot(mode, true); }),
      [this, mode, label](const QString&) {
        Q_EMIT tab_.log(QStringLiteral("[OK] reboot command accepted — entering ") + label + QStringLiteral("…"));
        begin_reboot_recovery(mode);
      },
      [this](const QString& message) {
        reboot_in_progress_ = false;
        tab_.status_->set_sentence(QStringLiteral("Connected — reboot was not sent"));
        tab_.header_->enable_actions(true);
        Q_EMIT tab_.log(QStringLiteral("[ERROR] reboot: ") + message);
      },
      false);
}

void DeviceTab::Recovery::on_local_reboot(const std::optional<QString>& mode) {
  if (!tab_.handler_ || reboot_in_progress_ || tab_.session_closed_) return;
  const QString label = mode ? *mode : QStringLiteral("system");
  reboot_in_progress_ = true;
  tab_.status_->set_sentence(QStringLiteral("Rebooting to ") + label + QStringLiteral("…"));
  tab_.header_->enable_actions(false);
  Q_EMIT tab_.log(QStringLiteral("[INFO] local terminal sent adb reboot") + (mode ? QStringLiteral(" ") + *mode : QString()) +
             QStringLiteral("; preparing shell recovery…"));
  begin_reboot_recovery(mode);
}

void DeviceTab::Recovery::begin_reboot_recovery(const std::optional<QString>& mode) {
  if (tab_.session_closed_) return;
  try {
    if (tab_.area_->offers().pause_for_device_reboot) tab_.area_->offers().pause_for_device_reboot();
  } catch (const std::exception& e) {
    Q_EMIT tab_.log(QStringLiteral("[WARNING] could not pause Android shell cleanly: ") + QString::fromUtf8(e.what()));
  }
  if (!mode) {
    // The reboot mark stays until the wait ends.
    start_wait(WaitCause::WentAway);
    return;
  }
  reboot_in_progress_ = false;
  tab_.status_->set_sentence(QStringLiteral("Rebooted to ") + *mode + QStringLiteral(" — reconnect after Android is ready"));
  tab_.offer_reconnect();
  Q_EMIT tab_.log(QStringLiteral("[INFO] ") + *mode +
             QStringLiteral(" does not provide a normal Android shell; click Reconnect after booting Android normally."));
}

}  // namespace velmora::gui
