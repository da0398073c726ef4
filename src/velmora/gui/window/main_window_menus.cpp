// The small operations of the main window's File and Help menus: saving
// output and the log, the desktop shortcuts, exporting and importing saved
// targets, the documentation and the About box.
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>
#include <exception>
#include <string>

#include "velmora/host/desktop_launch.h"
#include "velmora/docs.h"
#include "velmora/exceptions.h"
#include "velmora/gui/device_page.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/window/log_panel.h"
#include "velmora/gui/window/main_window.h"
#include "velmora/gui/window/operations.h"
#include "velmora/gui/window/theme_switcher.h"
#include "velmora/gui/toolkit/prompt.h"
#include "velmora/gui/toolkit/qtutil.h"
#include "velmora/platform/windows_services.h"
#include "velmora/util/json.h"

namespace velmora::gui {

// ---------------------------------------------------------------------------
// File and Help operations.

void MainWindow::save_active_output() {
  DevicePage* page = current_tab();
  if (!page) {
    inform(this, QStringLiteral("Save output"), QStringLiteral("Open a device first."));
    return;
  }
  page->save_active_output();
}

void MainWindow::save_log() { log_panel_->save(); }

void MainWindow::make_shortcuts_now() {
  if (workers_.running(Worker::Shortcuts)) {
    log(QStringLiteral("[INFO] Shortcut update is already running."));
    return;
  }
  if (!platform::shortcut_service().can_make_shortcuts()) {
    log(QStringLiteral("[INFO] Shortcut creation is Windows-only."));
    return;
  }
  auto* job = make_job([] { return desktop::ensure_shortcuts(desktop::SHORTCUT_NAME, true); });
  job->on_done(this, guard_slot([this](const desktop::ShortcutReport& report) { on_shortcuts_refreshed(report); }));
  job->on_fail(this, guard_slot([this](const JobError& error) {
    // ensure_shortcuts reports what it could not write; anything else is unexpected here.
    log(QStringLiteral("[WARNING] Could not refresh shortcuts: ") + error.text());
  }));
  // A finished worker deletes itself; while it runs, closing the window
  // cuts its signals and parks it.
  connect(job, &QThread::finished, job, &QObject::deleteLater);
  workers_.hold(Worker::Shortcuts, job);
  job->start();
}

void MainWindow::on_shortcuts_refreshed(const desktop::ShortcutReport& report) {
  QStringList failed;
  for (const auto& [location, exists] : report)
    if (!exists) failed << QString::fromStdString(location);
  if (!failed.isEmpty())
    log(QStringLiteral("[WARNING] Could not create: ") + failed.join(QStringLiteral(", ")) + QLatin1Char('.'));
  else
    log(QStringLiteral("[OK] Desktop + Start-menu shortcuts refreshed."));
}

void MainWindow::export_targets() {
  if (store_.sessions.empty()) {
    inform(this, QStringLiteral("Export targets"), QStringLiteral("No saved targets to export yet."));
    return;
  }
  const QString path = prompter().save_file(this, QStringLiteral("Export saved targets"),
                                            QStringLiteral("velmora-targets.json"),
                                            QStringLiteral("JSON (*.json);;All files (*)"), nullptr);
  if (path.isEmpty()) return;
  try {
    const int n = store_.export_to(path);
    log(QStringLiteral("[OK] exported %1 target(s) → %2").arg(n).arg(path));
  } catch (...) {
    // The store's error for a file it cannot write becomes the line.
    log(QStringLiteral("[ERROR] export targets: ") + JobError(std::current_exception()).message());
  }
}

void MainWindow::import_targets() {
  const QString path = prompter().open_file(this, QStringLiteral("Import saved targets"), QString(),
                                            QStringLiteral("JSON (*.json);;All files (*)"));
  if (path.isEmpty()) return;
  try {
    const int n = store_.import_from(path);
    refresh_sessions();
    log(QStringLiteral("[OK] imported %1 target(s) from %2").arg(n).arg(path));
  } catch (...) {
    // A file that cannot be read or is not a target list: the line and the
    // box say why.
    const QString error = JobError(std::current_exception()).message();
    log(QStringLiteral("[ERROR] import targets: ") + error);
    warn(this, QStringLiteral("Import targets"), QStringLiteral("Couldn't import that file:\n\n") + error);
  }
}

void MainWindow::open_docs() { url_opener_(QUrl(QString::fromUtf8(DOCS_URL))); }

void MainWindow::about() {
  const QString url = QString::fromUtf8(DOCS_URL).toHtmlEscaped();
  QString shown = QString::fromUtf8(DOCS_URL);
  for (const char* scheme : {"https://", "http://"})
    if (shown.startsWith(QLatin1String(scheme))) shown = shown.mid(static_cast<int>(qstrlen(scheme)));
  const QString text = QStringLiteral("<b>Velmora ") + version_.toHtmlEscaped() + QStringLiteral("</b><br><br>") +
                       QStringLiteral("Android ADB + scrcpy device toolkit for automotive/embedded (Android "
                                      "Automotive / IVI) &amp; general Android.") +
                       QStringLiteral("<br><br><a href=\"") + url + QStringLiteral("\">") + shown.toHtmlEscaped() +
                       QStringLiteral("</a>");
  prompter().message(this, QMessageBox::NoIcon, QStringLiteral("About Velmora"), text, QMessageBox::Ok,
                     QMessageBox::Ok, true);
}

}  // namespace velmora::gui
