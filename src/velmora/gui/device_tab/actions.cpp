/*
 * Carries out a device tab's actions and reports how they went. Those that talk to the device pass
 * a handler call to run(), which starts it as a job and later brings back either an error or a
 * value as text. The mirror actions instead bring the screen page forward and leave the work to
 * it. An action does nothing while there is no handler, and each job holds its own shared pointer
 * to the handler, so the object stays alive until the job is done.
 */
#include "velmora/gui/device_tab/actions.h"

#include <QDateTime>
#include <QMessageBox>

#include "velmora/core/handler.h"
#include "velmora/gui/device_tab/tab_support.h"
#include "velmora/gui/pages/adb_gate.h"
#include "velmora/gui/pages/report_dialog.h"
#include "velmora/gui/pages/screen_control.h"
#include "velmora/gui/toolkit/fileutil.h"
#include "velmora/gui/toolkit/prompter.h"

namespace velmora::gui {

Actions::Actions(QWidget& parent, const std::shared_ptr<ADBHandler>& handler, AdbGate& gate, JobList& jobs,
                 const bool& closed, bool terminal_only, const PageAbility<ScreenControl>& screen,
                 const QString& screen_key)
    : parent_(parent),
      handler_(handler),
      gate_(gate),
      jobs_(jobs),
      closed_(closed),
      terminal_only_(terminal_only),
      screen_(screen),
      screen_key_(screen_key) {}

namespace {

// Local time down to the second, in an order that makes file names sort by age. Two saves within
// the same second are offered the same name.
QString stamp() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")); }

}  // namespace

// Failure can arrive in two ways: the work finishes with an error in its outcome, or the job
// itself fails with a JobError. Both end in report, so on_failure, or the error log line when none
// is given, covers them alike. Success without a callback is silent.
void Actions::run(const QString& label, Work work, std::function<void(const QString&)> on_success,
                  std::function<void(const QString&)> on_failure, bool gated) {
  // Label and on_failure are captured by copy because the report is made after run() has returned.
  auto report = [this, label, on_failure](const QString& message) {
    if (on_failure) {
      on_failure(message);
    } else {
      Q_EMIT log(QStringLiteral("[ERROR] ") + label + QStringLiteral(": ") + message);
    }
  };
  Work fn = gated ? Work(gate_.wrap(std::move(work))) : std::move(work);
  run_job(
      jobs_, std::move(fn),
      [report, on_success](const detail::ActionOutcome& outcome) {
        if (outcome.error) {
          report(*outcome.error);
        } else if (on_success) {
          on_success(outcome.text);
        }
      },
      [report](const JobError& error) { report(error.text()); });
}

void Actions::op(const QString& label, std::function<OperationResult<QString>(ADBHandler&)> call) {
  if (!handler_) return;
  Q_EMIT log(QStringLiteral("[INFO] ") + label + QStringLiteral("…"));
  // Copying the shared pointer keeps the handler alive for the job even if the tab lets go of its
  // own meanwhile.
  const auto h = handler_;
  run(label, detail::action_work([h, call] { return call(*h); }), [this, label](const QString& value) {
    // Many commands succeed without printing anything, so a blank value is logged as "ok".
    const QString text = value.trimmed();
    Q_EMIT log(QStringLiteral("[OK] ") + label + QStringLiteral(": ") + (text.isEmpty() ? QStringLiteral("ok") : text));
  });
}

void Actions::verity(bool enable) {
  if (!handler_) return;
  const QString label = enable ? QStringLiteral("enable-verity") : QStringLiteral("disable-verity");
  Q_EMIT log(QStringLiteral("[INFO] ") + label + QStringLiteral("…"));
  const auto h = handler_;
  // The sync runs inside the same job, after the switch, so the reboot question cannot appear
  // before both calls are over. The switch's result is the one handed on.
  run(label, detail::action_work([h, enable] {
        auto result = enable ? h->enable_verity(true) : h->disable_verity(true);
        h->shell(QStringLiteral("sync"), {}, true);
        return result;
      }),
      [this, label](const QString& value) { after_verity(label, value.trimmed()); });
}

void Actions::after_verity(const QString& label, const QString& value) {
  Q_EMIT log(QStringLiteral("[OK] ") + label + QStringLiteral(" (+ sync): ") +
             (value.isEmpty() ? QStringLiteral("ok") : value));
  // The page may have closed while the job ran. The log line is still sent, but no question is
  // opened over a closed page.
  if (closed_) return;
  const auto answer = prompter().message(
      &parent_, QMessageBox::Question, QStringLiteral("Reboot required"),
      label + QStringLiteral(" done and filesystem synced.\n\nA reboot is required for it to take effect. Reboot now?"),
      QMessageBox::Yes | QMessageBox::No, QMessageBox::No, false);
  // Nothing is rebooted here: the signal leaves that to whoever is connected to it, and any answer
  // but Yes changes nothing.
  if (answer == QMessageBox::Yes) Q_EMIT reboot_accepted();
}

void Actions::mirror(std::optional<int> display, std::optional<bool> compat, std::optional<bool> embed) {
  if (!handler_ || terminal_only_) return;
  // Checked before show_page, so a tab without a screen page is not asked to switch to one.
  if (!screen_) return;
  Q_EMIT show_page(screen_key_);
  ScreenStartRequest request;
  // Without a display the request keeps its own default, while compat and embed are passed on even
  // when empty, which leaves those choices to the screen.
  if (display) request.display_id = *display;
  request.compat = compat;
  request.embed = embed;
  // The page came forward: its screen may have gone meanwhile.
  if (ScreenControl* screen = screen_.get()) screen->start_screen(request);
}

void Actions::mirror_choose_display() {
  if (!handler_ || terminal_only_) return;
  if (!screen_) return;
  Q_EMIT show_page(screen_key_);
  // The screen is fetched only after the page has been shown, for the same reason as in mirror().
  if (ScreenControl* screen = screen_.get()) screen->choose_display();
}

void Actions::screenshot() {
  if (!handler_) return;
  // An available screen page takes the picture itself. Only without one does the action ask for a
  // file and go through the handler, so this also works in a terminal-only tab.
  if (ScreenControl* screen = screen_.get()) {
    screen->screenshot();
    return;
  }
  const QString path =
      prompter().save_file(&parent_, QStringLiteral("Save screenshot"),
                           download_path(QStringLiteral("screenshot-") + stamp() + QStringLiteral(".png")),
                           QStringLiteral("PNG (*.png)"), nullptr);
  // An empty path means the dialog was cancelled, so no job starts and nothing is logged.
  if (path.isEmpty()) return;
  const auto h = handler_;
  run(QStringLiteral("screenshot"), detail::action_work([h, path] { return h->screenshot(path, std::nullopt, true); }),
      [this, path](const QString& saved) {
        // Falls back to the path the user chose when the handler names none.
        Q_EMIT log(QStringLiteral("[OK] screenshot saved: ") + (saved.isEmpty() ? path : saved));
      });
}

// The health flag selects both the handler call and the dialog that shows its text; label is used
// only if the job fails.
void Actions::show_report(const QString& label, bool health) {
  if (!handler_) return;
  Q_EMIT log(health ? QStringLiteral("[INFO] Reading device health…")
                    : QStringLiteral("[INFO] Reading the build report…"));
  const auto h = handler_;
  run(label, detail::action_work([h, health] { return health ? h->health_report(true) : h->build_report(true); }),
      [this, health](const QString& value) {
        // The report is dropped if the page closed during the reading, since the dialog would have
        // a closed page as its parent.
        if (closed_) return;
        if (health) {
          show_report_dialog(&parent_, QStringLiteral("Device health report"), value, QStringLiteral("health-report"),
                             QStringLiteral("Includes a readable summary and the raw battery, memory, CPU, and "
                                            "uptime dumps."));
        } else {
          show_report_dialog(&parent_, QStringLiteral("Device build report"), value, QStringLiteral("build-report"),
                             QStringLiteral("The summary is suitable for viewing or PNG export; the complete "
                                            "Android property dump is kept separately."));
        }
      });
}

void Actions::go_wireless() {
  if (!handler_) return;
  // Asked before any job starts, because the switch changes how the device is connected. Any
  // answer but Yes leaves it untouched.
  const auto answer = prompter().message(
      &parent_, QMessageBox::Question, QStringLiteral("Go wireless"),
      QStringLiteral("Switch this device from USB to Wi-Fi?\n\nVelmora will read the device's IP, run 'adb tcpip', and "
                     "connect to it — afterwards you can unplug the cable. The device must be on the same network "
                     "as this PC."),
      QMessageBox::Yes | QMessageBox::No, QMessageBox::No, false);
  if (answer != QMessageBox::Yes) return;
  Q_EMIT log(QStringLiteral("[INFO] Switching the device to wireless (USB → Wi-Fi)…"));
  const auto h = handler_;
  run(QStringLiteral("go wireless"), detail::action_work([h] { return h->go_wireless(5555, true); }),
      [this](const QString& value) {
        Q_EMIT log(QStringLiteral("[OK] now reachable wirelessly at ") + value +
                   QStringLiteral(" — the USB cable can be unplugged. Save it from Connect → Network to "
                                  "reconnect later."));
      });
}

void Actions::capture_bugreport() {
  if (!handler_) return;
  const QString path =
      prompter().save_file(&parent_, QStringLiteral("Save bugreport"),
                           download_path(QStringLiteral("bugreport-") + stamp() + QStringLiteral(".zip")),
                           QStringLiteral("Zip (*.zip);;All files (*)"), nullptr);
  if (path.isEmpty()) return;
  Q_EMIT log(QStringLiteral("[INFO] Capturing a bugreport (this takes a few minutes)…"));
  const auto h = handler_;
  // The handler gets 900 s, that is 15 minutes, for the capture. The empty braces stand for
  // on_failure, so a failure goes to the log, and false makes run() skip gate_.wrap for this job.
  run(
      QStringLiteral("bugreport"),
      detail::action_work([h, path] { return h->bugreport(path, Seconds::whole(900), true); }),
      [this, path](const QString& saved) {
        Q_EMIT log(QStringLiteral("[OK] bugreport saved: ") + (saved.isEmpty() ? path : saved));
      },
      {}, false);
}

}  // namespace velmora::gui
