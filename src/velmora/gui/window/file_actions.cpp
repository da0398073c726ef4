/*
 * Acts on the hooks given to the constructor: the current tab, the log sink, the store of saved
 * targets and the worker slots. Only the shortcut refresh leaves the UI thread; its job is held in
 * the Shortcuts slot and comes back through on_shortcuts_refreshed or a warning line. Export and
 * import run inside the call, and whatever the store throws becomes a log line. The hooks are
 * called without a test for being set, so they must be filled in before the first action.
 */
#include "velmora/gui/window/file_actions.h"

#include <QMessageBox>
#include <QStringList>
#include <QThread>
#include <QWidget>
#include <exception>
#include <string>
#include <utility>

#include "velmora/docs.h"
#include "velmora/exceptions.h"
#include "velmora/gui/device_page.h"
#include "velmora/gui/toolkit/error_hooks.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/toolkit/prompter.h"
#include "velmora/gui/window/log_panel.h"
#include "velmora/gui/window/worker_slots.h"
#include "velmora/platform/opener.h"
#include "velmora/platform/windows_services.h"
#include "velmora/state/session_store.h"

namespace velmora::gui {

// The default opener passes the address on to the platform as a std::string; set_url_opener
// replaces it, and open_docs calls whichever is set.
FileActions::FileActions(FileActionHooks hooks, QObject* parent)
    : QObject(parent),
      hooks_(std::move(hooks)),
      url_opener_([](const QUrl& url) { platform::open_url(url.toString().toStdString()); }) {}

void FileActions::save_active_output() {
  DevicePage* page = hooks_.current_tab();
  if (!page) {
    inform(hooks_.window, QStringLiteral("Save output"), QStringLiteral("Open a device first."));
    return;
  }
  page->save_active_output();
}

void FileActions::save_log() { hooks_.log_panel->save(); }

void FileActions::make_shortcuts_now() {
  // Tested before a job is built, so a repeated request leaves the held worker alone.
  if (hooks_.workers->running(Worker::Shortcuts)) {
    hooks_.log(QStringLiteral("[INFO] Shortcut update is already running."));
    return;
  }
  // Where shortcuts cannot be made, the request ends here with a log line and no thread is
  // started.
  if (!platform::shortcut_service().can_make_shortcuts()) {
    hooks_.log(QStringLiteral("[INFO] Shortcut creation is Windows-only."));
    return;
  }
  // The body captures nothing, so the worker thread touches neither this object nor its hooks; the
  // report reaches them through the slots below.
  auto* job = make_job([] { return desktop::ensure_shortcuts(desktop::SHORTCUT_NAME, true); });
  job->on_done(this, guard_slot([this](const desktop::ShortcutReport& report) { on_shortcuts_refreshed(report); }));
  job->on_fail(this, guard_slot([this](const JobError& error) {
                 // ensure_shortcuts reports what it could not write; anything else is unexpected here.
                 hooks_.log(QStringLiteral("[WARNING] Could not refresh shortcuts: ") + error.text());
               }));
  // A finished worker deletes itself; while it runs, closing the window
  // cuts its signals and parks it.
  connect(job, &QThread::finished, job, &QObject::deleteLater);
  // Held before the start, so the slot already has the job when its first signal can arrive.
  hooks_.workers->hold(Worker::Shortcuts, job);
  job->start();
}

void FileActions::on_shortcuts_refreshed(const desktop::ShortcutReport& report) {
  QStringList failed;
  // Each entry pairs a location with whether its shortcut exists. With one location true and
  // "Start menu" false, the line reads "Could not create: Start menu."; an empty report counts as
  // success.
  for (const auto& [location, exists] : report)
    if (!exists) failed << QString::fromStdString(location);
  if (!failed.isEmpty())
    hooks_.log(QStringLiteral("[WARNING] Could not create: ") + failed.join(QStringLiteral(", ")) + QLatin1Char('.'));
  else
    hooks_.log(QStringLiteral("[OK] Desktop + Start-menu shortcuts refreshed."));
}

void FileActions::export_targets() {
  // Tested before the dialog, so nobody is asked to name a file that would hold no targets.
  if (hooks_.store->sessions.empty()) {
    inform(hooks_.window, QStringLiteral("Export targets"), QStringLiteral("No saved targets to export yet."));
    return;
  }
  const QString path = prompter().save_file(hooks_.window, QStringLiteral("Export saved targets"),
                                            QStringLiteral("velmora-targets.json"),
                                            QStringLiteral("JSON (*.json);;All files (*)"), nullptr);
  // An empty path means the dialog was cancelled, which leaves no line in the log.
  if (path.isEmpty()) return;
  try {
    const int n = hooks_.store->export_to(path);
    hooks_.log(QStringLiteral("[OK] exported %1 target(s) → %2").arg(n).arg(path));
  } catch (...) {
    // The store's error for a file it cannot write becomes the line.
    hooks_.log(QStringLiteral("[ERROR] export targets: ") + JobError(std::current_exception()).message());
  }
}

void FileActions::import_targets() {
  const QString path = prompter().open_file(hooks_.window, QStringLiteral("Import saved targets"), QString(),
                                            QStringLiteral("JSON (*.json);;All files (*)"));
  if (path.isEmpty()) return;
  try {
    const int n = hooks_.store->import_from(path);
    // Reached only when the import did not throw, so the rows are rebuilt from the store with the
    // new targets in it.
    hooks_.refresh_sessions();
    hooks_.log(QStringLiteral("[OK] imported %1 target(s) from %2").arg(n).arg(path));
  } catch (...) {
    // A file that cannot be read or is not a target list: the line and the
    // box say why.
    const QString error = JobError(std::current_exception()).message();
    hooks_.log(QStringLiteral("[ERROR] import targets: ") + error);
    warn(hooks_.window, QStringLiteral("Import targets"), QStringLiteral("Couldn't import that file:\n\n") + error);
  }
}

void FileActions::open_docs() { url_opener_(QUrl(QString::fromUtf8(DOCS_URL))); }

void FileActions::about() {
  // Two forms of one address: the link target keeps its scheme and is escaped for the href
  // attribute, while the visible text loses a leading scheme and is escaped when it is inserted.
  const QString url = QString::fromUtf8(DOCS_URL).toHtmlEscaped();
  QString shown = QString::fromUtf8(DOCS_URL);
  for (const char* scheme : {"https://", "http://"})
    if (shown.startsWith(QLatin1String(scheme))) shown = shown.mid(static_cast<int>(qstrlen(scheme)));
  // The text is HTML, so the version is escaped too and the literal ampersand is written as an
  // entity.
  const QString text = QStringLiteral("<b>Velmora ") + hooks_.version.toHtmlEscaped() + QStringLiteral("</b><br><br>") +
                       QStringLiteral(
                           "Android ADB + scrcpy device toolkit for automotive/embedded (Android "
                           "Automotive / IVI) &amp; general Android.") +
                       QStringLiteral("<br><br><a href=\"") + url + QStringLiteral("\">") + shown.toHtmlEscaped() +
                       QStringLiteral("</a>");
  prompter().message(hooks_.window, QMessageBox::NoIcon, QStringLiteral("About Velmora"), text, QMessageBox::Ok,
                     QMessageBox::Ok, true);
}

}  // namespace velmora::gui
