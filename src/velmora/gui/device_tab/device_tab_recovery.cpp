// The device tab's recovery (lost shell, reconnect waits, adb server restart,
// reboot) and its teardown, which never blocks the UI thread and disconnects
// the handler only after every worker that used it has ended.
#include <QMessageBox>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <chrono>

#include "velmora/core/handler.h"
#include "velmora/exceptions.h"
#include "velmora/gui/pages/device_commands.h"
#include "velmora/gui/device_tab/device_tab.h"
#include "velmora/gui/device_tab/device_tab_p.h"
#include "velmora/gui/device_tab/page_table.h"
#include "velmora/gui/toolkit/prompt.h"

namespace velmora::gui {

// ---------------------------------------------------------------- shared pieces

void DeviceTab::Released::offer(const std::shared_ptr<ADBHandler>& h) {
  // Identity decides: the same handler offered twice is stored once. The shared pointer kept here
  // holds the handler alive at least as long as this list does.
  if (!h) return;
  std::lock_guard lock(mutex_);
  if (std::find(offered_.begin(), offered_.end(), h) == offered_.end()) offered_.push_back(h);
}

// Disconnects a handler at most once, whichever thread asks first. The handler is marked done
// under the lock before the disconnect starts, so a second caller returns at once, possibly while
// the first disconnect is still running.
void DeviceTab::Released::release(const std::shared_ptr<ADBHandler>& h) {
  if (!h) return;
  Disconnector d;
  {
    std::lock_guard lock(mutex_);
    if (std::find(done_.begin(), done_.end(), h.get()) != done_.end()) return;
    // done_ keeps the bare address. Storing the shared pointer in offered_ as well keeps the
    // object alive, so a later handler cannot get the same address and be taken for one already
    // disconnected.
    done_.push_back(h.get());
    if (std::find(offered_.begin(), offered_.end(), h) == offered_.end()) offered_.push_back(h);
    // Copied under the lock but called after it is dropped, so a slow disconnect does not hold up
    // offer() or another release().
    d = disconnector_;
  }
  try {
    if (d) {
      d(h);
    } else {
      h->disconnect(true);
    }
  } catch (...) {
    // Runs on a parked worker once the tab has let the handler go: a
    // failing disconnect (a test's disconnector included) has no one left
    // to tell and must not end the worker.
  }
}

void DeviceTab::Released::release_all() {
  std::vector<std::shared_ptr<ADBHandler>> all;
  {
    // Works on a copy because release() takes the same mutex for each handler. A handler offered
    // after this copy is not covered by this call.
    std::lock_guard lock(mutex_);
    all = offered_;
  }
  for (const auto& h : all) release(h);
}

void DeviceTab::Released::set_disconnector(Disconnector d) {
  std::lock_guard lock(mutex_);
  disconnector_ = std::move(d);
}

namespace detail {

// Seconds on the steady clock, so a change of the system time cannot distort an interval. Only
// differences between two readings mean anything.
double steady_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A QThread object must not be destroyed while its thread runs, so a running one is parked. One
// that has ended is deleted from the event loop, after the caller's current work with it.
void retire_thread(QThread* thread) {
  if (!thread) return;
  if (thread->isRunning()) {
    park_thread(thread);
  } else {
    thread->deleteLater();
  }
}

// The job is handed to the parking before it starts, so there is no moment at which it runs
// without a keeper.
void start_parked(std::function<void()> fn) {
  auto* job = make_job(std::move(fn));
  park_until_exit(job);
  job->start();
}

// Makes the latch wait for a thread that is running now; a null, ended or never started thread
// adds nothing. The caller must add a thread before giving it away to be parked or deleted, as
// close_session() does.
void FinishLatch::add(const std::shared_ptr<FinishLatch>& latch, QThread* thread) {
  if (!thread || !thread->isRunning()) return;
  auto fired = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(latch->mutex_);
    // Counted before the connection is made, so a thread ending right then cannot report before it
    // has been counted.
    ++latch->remaining_;
  }
  // Both the signal and the check below may call this for the same thread. The shared flag lets
  // only the first through, so one thread lowers the count by exactly one. The capture also keeps
  // the latch alive as long as the connection exists.
  auto finish = [latch, fired] {
    if (!fired->exchange(true)) latch->one_done();
  };
  // A direct connection runs in the thread that emits the signal, so the count falls even when the
  // UI thread's event loop is busy or gone.
  QObject::connect(thread, &QThread::finished, thread, finish, Qt::DirectConnection);
  // It may have ended between the check and the connection.
  if (thread->isFinished()) finish();
}

void FinishLatch::one_done() {
  std::lock_guard lock(mutex_);
  --remaining_;
  cv_.notify_all();
}

void FinishLatch::wait() {
  // Returns at once when nothing was added or all have ended. It blocks its caller, so teardown
  // runs it on a parked worker.
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return remaining_ <= 0; });
}

int FinishLatch::pending() const {
  std::lock_guard lock(mutex_);
  return remaining_;
}

}  // namespace detail

// ---------------------------------------------------------------- lost shell

void DeviceTab::on_shell_lost() {
  // A shell that drops during a reboot or an adb server restart is expected; those paths bring it
  // back themselves.
  if (reboot_in_progress_ || adb_restart_in_progress_ || session_closed_ || !handler_) return;
  const double now = clock_();
  const double window = times_.shell_reset_window;
  // Forgets the losses that have left the window; one exactly as old as the window is dropped too.
  shell_resets_.erase(std::remove_if(shell_resets_.begin(), shell_resets_.end(),
                                     [&](double t) { return now - t >= window; }),
                      shell_resets_.end());
  // With a window of 60 s, for example, losses at 0, 10 and 20 s each lead to a state query, while
  // one at 30 s finds three entries and goes straight to the wait. This ends a loop of shells that
  // reopen and die. The list is emptied so that counting starts afresh.
  if (shell_resets_.size() >= 3) {
    shell_resets_.clear();
    start_wait(WaitCause::WentAway);
    return;
  }
  shell_resets_.push_back(now);
  // The answer carries the handler it was asked of, so that a reply for a handler since replaced
  // can be recognised. A failed query reports an empty state, which is handled like a device that
  // is not there.
  const auto asked = handler_;
  run_job(
      jobs_, gate_->wrap([asked] { return asked->get_state(); }),
      [this, asked](const QString& state) { on_state_checked(asked, state); },
      [this, asked](const JobError&) { on_state_checked(asked, QString()); });
}

void DeviceTab::on_state_checked(const std::shared_ptr<ADBHandler>& asked, const QString& state) {
  // The query ran on a worker, so each condition is checked again: the tab may have closed,
  // changed its handler or begun a reboot meanwhile.
  if (session_closed_ || asked != handler_ || reboot_in_progress_ || adb_restart_in_progress_) return;
  // The state "device" means adb still reaches the device and only the shell died, so a new shell
  // is enough. Another state, or a tab with no way to reopen a shell, leads to the wait.
  if (state == QLatin1String("device") && offers_.reopen_shell) {
    Q_EMIT log(QStringLiteral("[INFO] Shell connection reset; restarting shell…"));
    reopen_shell();
    return;
  }
  start_wait(WaitCause::WentAway);
}

void DeviceTab::reopen_shell() {
  if (!offers_.reopen_shell) return;
  try {
    offers_.reopen_shell();
  } catch (const std::exception& e) {
    Q_EMIT log(QStringLiteral("[ERROR] shell reconnect: ") + QString::fromUtf8(e.what()));
  }
}

// ---------------------------------------------------------------- waits

void DeviceTab::start_wait(WaitCause cause) {
  // Only one wait runs at a time: reconnecting_ is set here and on_wait_done() clears it, so a
  // further call in between changes nothing, not even the sentence shown.
  if (reconnecting_ || !handler_ || session_closed_) return;
  reconnecting_ = true;
  btn_reconnect_->hide();
  set_link(LinkState::Waiting);
  status_->set_sentence(QStringLiteral("Reconnecting… waiting for the device to come back"));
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
  enable_actions(false);
  if (waiter_) {
    // It has reported already (the reconnecting mark kept a second wait
    // out until then); it is only finishing.
    QObject::disconnect(waiter_, &ReconnectThread::done, nullptr, nullptr);
    detail::retire_thread(waiter_);
    waiter_ = nullptr;
  }
  // The cause picks the timing as well as the log line. A reboot to the system comes in as
  // WentAway and so uses those times.
  const ReconnectTimes t = cause == WaitCause::Manual       ? times_.manual
                           : cause == WaitCause::AdbRestart ? times_.adb_restart
                                                            : times_.went_away;
  waiter_ = new ReconnectThread(handler_, t);
  // Connected before the start so that no result is missed, and queued so that on_wait_done() runs
  // from the tab's event loop and not inside the waiter's emit.
  connect(waiter_, &ReconnectThread::done, this, &DeviceTab::on_wait_done, Qt::QueuedConnection);
  waiter_->start();
}

void DeviceTab::on_wait_done(bool ok) {
  // Both marks go whatever the result. A reboot to the system leaves its mark set until here, and
  // after a timeout it would otherwise block every later reboot.
  reconnecting_ = false;
  reboot_in_progress_ = false;
  if (session_closed_) return;
  if (ok) {
    const auto serial = handler_->serial();
    const QString name = serial && !serial->isEmpty() ? *serial : target_name();
    status_->set_sentence(QStringLiteral("Connected — ") + name);
    set_link(LinkState::Connected);
    enable_actions(true);
    Q_EMIT log(QStringLiteral("[OK] device back online — reconnected"));
    // The shell is reopened before the pages hear of the reconnect. Pages are held by guarded
    // pointers, so one destroyed meanwhile is skipped.
    reopen_shell();
    for (const QList<QPointer<TabPage>>& built : std::as_const(pages_))
      for (const QPointer<TabPage>& page : built)
        if (page) page->device_reconnected();
    return;
  }
  // start_wait() switched the actions off, and this branch does not switch them on again;
  // Reconnect is the way forward.
  status_->set_sentence(QStringLiteral("Device didn't come back (timed out)"));
  set_link(LinkState::Failed);
  offer_reconnect();
  Q_EMIT log(QStringLiteral(
      "[ERROR] device did not return to 'device' state (timed out). If it's in recovery/bootloader this is "
      "expected; otherwise replug and click Reconnect."));
}

// ---------------------------------------------------------------- adb server restart

void DeviceTab::prepare_for_adb_restart() {
  if (!handler_) return;
  // Set before the shell is paused, so that the loss caused by the pause or by the dying server is
  // ignored by on_shell_lost(). finish_adb_restart() must follow to clear it; without a handler
  // the mark is never set and that call does nothing.
  adb_restart_in_progress_ = true;
  set_link(LinkState::Waiting);
  status_->set_sentence(QStringLiteral("Restarting local ADB server…"));
  enable_actions(false);
  if (offers_.pause_for_adb_restart) offers_.pause_for_adb_restart();
}

void DeviceTab::finish_adb_restart(bool ok) {
  if (!adb_restart_in_progress_) return;
  adb_restart_in_progress_ = false;
  if (ok) {
    start_wait(WaitCause::AdbRestart);
    return;
  }
  status_->set_sentence(QStringLiteral("ADB restart failed — try Restart ADB again"));
  set_link(LinkState::Connected);
  enable_actions(true);
}

// ---------------------------------------------------------------- reboot

void DeviceTab::reboot(const std::optional<QString>& mode) {
  // Asks first and leaves the sending to start_reboot(). No mode means a normal system reboot.
  if (!handler_ || reboot_in_progress_) return;
  const QString label = mode ? *mode : QStringLiteral("system");
  // Only these two modes get the long warning; "recovery" and the system reboot get the plain
  // question. Any answer but Yes ends here with nothing changed.
  if (label == QLatin1String("bootloader") || label == QLatin1String("sideload")) {
    QString text = QStringLiteral("Reboot to ") + label.toUpper() + QStringLiteral("?\n\n") +
                   QStringLiteral("On Android Automotive / IVI head units this is risky: many have no on-screen ") +
                   label +
                   QStringLiteral(" UI and no hardware buttons, so the unit can get STUCK with no easy way back. "
                                  "Only continue if you know this device exposes ") +
                   label + QStringLiteral(" and how to recover it.");
    if (automotive_) text = QStringLiteral("⚠ AUTOMOTIVE DEVICE\n\n") + text;
    const auto answer =
        prompter().message(this, QMessageBox::Warning, QStringLiteral("Reboot to ") + label + QStringLiteral(" — risky"),
                           text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No, false);
    if (answer != QMessageBox::Yes) return;
  } else {
    const auto answer = prompter().message(this, QMessageBox::Question, QStringLiteral("Reboot"),
                                           QStringLiteral("Reboot device to ") + label + QStringLiteral("?"),
                                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No, false);
    if (answer != QMessageBox::Yes) return;
  }
  start_reboot(mode);
}

void DeviceTab::start_reboot(const std::optional<QString>& mode) {
  // Checked again, so that a reboot begun while the question was open is not followed by a second
  // one.
  if (!handler_ || reboot_in_progress_) return;
  const QString label = mode ? *mode : QStringLiteral("system");
  // Marked before the command is sent, because the shell may drop before the command's result
  // arrives. A failed command clears the mark again below.
  reboot_in_progress_ = true;
  status_->set_sentence(QStringLiteral("Rebooting to ") + label + QStringLiteral("…"));
  enable_actions(false);
  Q_EMIT log(QStringLiteral("[INFO] rebooting to ") + label + QStringLiteral("…"));
  // The worker gets its own reference, so the handler outlives the command even if the tab lets go
  // of it.
  const auto h = handler_;
  run_action(
      QStringLiteral("reboot"), detail::action_work([h, mode] { return h->reboot(mode, true); }),
      [this, mode, label](const QString&) {
        Q_EMIT log(QStringLiteral("[OK] reboot command accepted — entering ") + label + QStringLiteral("…"));
        begin_reboot_recovery(mode);
      },
      [this](const QString& message) {
        reboot_in_progress_ = false;
        status_->set_sentence(QStringLiteral("Connected — reboot was not sent"));
        enable_actions(true);
        Q_EMIT log(QStringLiteral("[ERROR] reboot: ") + message);
      },
      false);
}

void DeviceTab::on_local_reboot(const std::optional<QString>& mode) {
  // The terminal has already sent the command, so this neither asks nor sends; it sets the same
  // state as start_reboot() and goes straight to the recovery.
  if (!handler_ || reboot_in_progress_ || session_closed_) return;
  const QString label = mode ? *mode : QStringLiteral("system");
  reboot_in_progress_ = true;
  status_->set_sentence(QStringLiteral("Rebooting to ") + label + QStringLiteral("…"));
  enable_actions(false);
  Q_EMIT log(QStringLiteral("[INFO] local terminal sent adb reboot") + (mode ? QStringLiteral(" ") + *mode : QString()) +
             QStringLiteral("; preparing shell recovery…"));
  begin_reboot_recovery(mode);
}

void DeviceTab::begin_reboot_recovery(const std::optional<QString>& mode) {
  // Shared end of both reboot paths. A shell that cannot be paused is logged and does not stop the
  // recovery.
  if (session_closed_) return;
  try {
    if (offers_.pause_for_device_reboot) offers_.pause_for_device_reboot();
  } catch (const std::exception& e) {
    Q_EMIT log(QStringLiteral("[WARNING] could not pause Android shell cleanly: ") + QString::fromUtf8(e.what()));
  }
  if (!mode) {
    // The reboot mark stays until the wait ends.
    start_wait(WaitCause::WentAway);
    return;
  }
  // No wait follows a named mode, so no on_wait_done() would clear the mark; left set, it would
  // make reboot() refuse from then on.
  reboot_in_progress_ = false;
  status_->set_sentence(QStringLiteral("Rebooted to ") + *mode + QStringLiteral(" — reconnect after Android is ready"));
  offer_reconnect();
  Q_EMIT log(QStringLiteral("[INFO] ") + *mode +
             QStringLiteral(" does not provide a normal Android shell; click Reconnect after booting Android normally."));
}

// ---------------------------------------------------------------- teardown

void DeviceTab::close_session() {
  // Runs once; later calls return here. The mark is set before anything is stopped, so callbacks
  // arriving during or after the teardown find the session closed.
  if (session_closed_) return;
  session_closed_ = true;
  gate_->close();
  if (offers_.closing) offers_.closing();

  // No page is built from here on; the built ones are closed below.
  for (LazyPage* holder : lazy_pages_) holder->release();

  // Brings the pages out of the panes and back to the tab widget before they are closed.
  leave_split();

  // Collects each worker that is still running. Nothing waits for them here; the parked job at the
  // end does.
  auto latch = std::make_shared<detail::FinishLatch>();
  bool connect_running = false;
  if (connect_worker_) {
    connect_worker_->cancel();
    // Every connection to the tab goes; the recorder of offered handlers
    // (its context is the worker) stays, so a handler emitted even now is
    // known to the final disconnect.
    QObject::disconnect(connect_worker_, nullptr, this, nullptr);
    // Read before the worker is given away: with no handler yet, this alone tells the end of the
    // teardown that one may still have been offered.
    connect_running = connect_worker_->isRunning();
    detail::FinishLatch::add(latch, connect_worker_);
    detail::retire_thread(connect_worker_);
    connect_worker_ = nullptr;
  }
  if (waiter_) {
    waiter_->cancel();
    QObject::disconnect(waiter_, &ReconnectThread::done, nullptr, nullptr);
    detail::FinishLatch::add(latch, waiter_);
    detail::retire_thread(waiter_);
    waiter_ = nullptr;
  }
  // The list is read before close_jobs() gets it, so the latch knows the running jobs whatever
  // closing does to the list.
  for (FunctionThread* job : jobs_.jobs()) detail::FinishLatch::add(latch, job);
  close_jobs(jobs_);

  // Every page the tab built (a lazy page only when it was), in the close
  // order; then the workers they still run join the pending ones.
  const std::vector<const PageRow*> rows = close_rows();
  // Two passes: every page is told to close before the threads of the first are collected.
  for (const PageRow* row : rows)
    for (const QPointer<TabPage>& page : pages_.value(row->key))
      if (page) page->close_panel();
  for (const PageRow* row : rows)
    for (const QPointer<TabPage>& page : pages_.value(row->key))
      if (page)
        for (QThread* t : page->shutdown_threads()) detail::FinishLatch::add(latch, t);
  if (dispatcher_) {
    dispatcher_->stop();
    detail::FinishLatch::add(latch, dispatcher_);
    detail::retire_thread(dispatcher_);
  }

  // Always off the UI thread, also when nothing is pending: a network
  // target's disconnect runs adb. A handler the connect worker offered but
  // whose delivery had not arrived yet is disconnected here too (once).
  if (handler_ || connect_running) {
    // Captures no pointer to the tab, which may be destroyed while this job still waits. The
    // copies keep the latch, the record of handlers and the handler alive until the disconnects
    // are over.
    detail::start_parked([latch, released = released_, h = handler_] {
      latch->wait();
      // The tab's handler may be among the offered ones too; release() remembers it, so
      // release_all() passes over it.
      if (h) released->release(h);
      released->release_all();
    });
  }
}

}  // namespace velmora::gui
