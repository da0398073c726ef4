// The tools, self-update and shortcut flows of the main window.
#include "velmora/gui/window/tools_flows.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressDialog>
#include <QStringList>
#include <QVariantList>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "velmora/gui/toolkit/error_hooks.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/toolkit/plain_text.h"
#include "velmora/gui/toolkit/prompter.h"
#include "velmora/gui/toolkit/qtutil.h"
#include "velmora/host/desktop_launch.h"
#include "velmora/platform/system.h"
#include "velmora/state/settings.h"
#include "velmora/tools/provision.h"
#include "velmora/tools/tools.h"
#include "velmora/tools/update.h"
#include "velmora/util/json.h"

namespace velmora::gui {

using util::Json;

namespace {

using Entries = std::vector<std::pair<QString, QString>>;

// The entries of a JSON object as (name, text) pairs, in order; none for
// anything else.
Entries entries_of(const std::optional<Json>& object) {
  Entries out;
  if (!object || !object->is_object()) return out;
  for (const auto& [name, value] : object->items()) {
    // A string is taken bare and any other value as its JSON text, so "timeout" gives timeout
    // without quotes and the number 404 gives 404.
    const QString text =
        value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromStdString(value.dump());
    out.emplace_back(QString::fromStdString(name), text);
  }
  return out;
}

// The errors a tools task's record names, in order; a failed task's reason
// is its "download" error.
Entries errors_of(const ToolsRecord& record) {
  if (const auto* ensured = std::get_if<EnsureRecord>(&record)) return ensured->errors.items();
  if (const auto* fetched = std::get_if<FetchRecord>(&record)) return fetched->errors.items();
  if (const auto* upgraded = std::get_if<UpgradeRecord>(&record)) return upgraded->errors.items();
  // Reached only when the three other kinds are ruled out. A new kind of record needs its own
  // branch above, since std::get throws when the variant holds something else.
  return {{QStringLiteral("download"), std::get<ToolsFailure>(record).text}};
}

// What a download's record says besides its errors: the ensure's note and
// the tools ready ("" for none); nothing of the kind for other records.
struct DownloadOutcome {
  QString note;
  QString adb;
  QString scrcpy;
};
// A missing path becomes an empty string, so tools_done needs only isEmpty() to tell whether a
// tool is ready. Upgrade records and failures fall through to the empty outcome.
DownloadOutcome download_outcome(const ToolsRecord& record) {
  if (const auto* ensured = std::get_if<EnsureRecord>(&record))
    return {ensured->note, ensured->adb.value_or(QString()), ensured->scrcpy.value_or(QString())};
  if (const auto* fetched = std::get_if<FetchRecord>(&record))
    return {QString(), fetched->adb.value_or(QString()), fetched->scrcpy.value_or(QString())};
  return {};
}

// Puts single spaces between the words and adds no quoting; the result is text to show in the
// failed update's box.
QString joined(const std::vector<std::string>& words) {
  QStringList parts;
  for (const std::string& w : words) parts << QString::fromStdString(w);
  return parts.join(QLatin1Char(' '));
}

}  // namespace

// ---------------------------------------------------------------------------
// Workers.

Job<std::optional<ToolsRecord>, ToolsProgress>* tools_task_worker(const QString& mode, bool force) {
  // Builds the job without starting it: start_tools_task connects the slots, holds the job and
  // starts it. The mode and the flag are copied into the task, which runs after this call has
  // returned.
  auto* job = make_job<ToolsProgress>([mode, force](const Progress<ToolsProgress>& report) {
    std::optional<ToolsRecord> out;
    guarded(GuardMode::Full, [&] {
      try {
        // Percentages and stage texts share one progress channel; the receiver tells them apart by
        // the type each report holds.
        const ProgressCallback progress = [&report](int percent) { report(percent); };
        if (mode == QLatin1String("ensure")) {
          EnsureOptions options;
          options.on_progress = progress;
          out = ensure_tools(options);
        } else if (mode == QLatin1String("upgrade")) {
          UpgradeOptions options;
          options.on_progress = progress;
          out = upgrade_tools(options);
        } else {
          // An archive that cannot be verified is refused here: this
          // download never sets allow_unverified.
          FetchOptions options;
          options.adb = true;
          options.scrcpy = true;
          // Only this branch reads force, so the flag has no effect on "ensure" and "upgrade". Any
          // mode other than those two is handled as a fetch of both tools.
          options.force = force;
          options.on_progress = progress;
          options.on_stage = [&report](const QString& text) { report(text); };
          out = fetch_tools(options);
        }
      } catch (...) {
        // Any failure of the task (network, disk, a refused archive) is a
        // record with neither tool and the reason.
        out = ToolsFailure{JobError(std::current_exception()).message()};
      }
    });
    // Still empty if the guarded body ended without a record; the done slot in start_tools_task
    // then calls no handler.
    return out;
  });
  job->setObjectName(QStringLiteral("velmora-tools-download"));
  return job;
}

Job<std::optional<update::UpgradeResult>, QString>* self_update_worker() {
  // Each line reported by the upgrade travels as progress to do_self_update's slot, which shows it
  // in the dialog and appends it to the output.
  auto* job = make_job<QString>([](const TextProgress& report) {
    std::optional<update::UpgradeResult> out;
    guarded(GuardMode::Full, [&] {
      try {
        out = update::run_upgrade([&report](const QString& line) { report(line); });
      } catch (...) {
        // Any failure of the update (installer, network) is a failed record.
        update::UpgradeResult failed;
        failed.error = JobError(std::current_exception()).message();
        out = std::move(failed);
      }
    });
    return out;
  });
  job->setObjectName(QStringLiteral("velmora-self-update"));
  return job;
}

Job<QString>* update_check_worker(bool cached) {
  auto* job = make_job([cached] {
    try {
      // The empty string is the one answer for "nothing newer" and for a failed check, so
      // on_quiet_update stays silent in both cases. The flag chooses between the cached and the
      // direct check.
      const std::optional<QString> latest = cached ? update::check_cached() : update::check();
      return latest.value_or(QString());
    } catch (...) {
      // No network, no package index, a bad answer: no newer version.
      return QString();
    }
  });
  job->setObjectName(cached ? QStringLiteral("velmora-update-check-quiet") : QStringLiteral("velmora-update-check"));
  return job;
}

Job<AppCheck>* app_check_worker() {
  auto* job = make_job([] {
    AppCheck answer;
    try {
      // Unlike update_check_worker, this check keeps the reason for a missing version, which
      // upgrade_after_appcheck puts in its warning. The index address is tested first, so that
      // without one index_latest is not asked at all.
      if (update::index_url().isEmpty()) {
        answer.error = QStringLiteral("no package index is configured");
      } else if (const std::optional<QString> latest = update::index_latest()) {
        answer.latest = *latest;
      } else {
        answer.error = update::index_name() + QStringLiteral(" gave no version (no network?)");
      }
    } catch (...) {
      answer.error = JobError(std::current_exception()).message();
    }
    return answer;
  });
  job->setObjectName(QStringLiteral("velmora-update-check"));
  return job;
}

Job<desktop::ShortcutReport>* shortcut_worker(bool force) {
  auto* job = make_job([force] {
    try {
      // The report maps each location to whether its shortcut exists. The empty report returned on
      // an exception makes on_shortcuts log nothing.
      return desktop::ensure_shortcuts(desktop::SHORTCUT_NAME, force);
    } catch (...) {
      // The shortcut service failing as a whole: nothing to report.
      return desktop::ShortcutReport();
    }
  });
  job->setObjectName(QStringLiteral("velmora-shortcuts"));
  return job;
}

namespace detail {

// Falls back from the installed version to the system copy and then to "none". With nothing
// installed, a system copy 1.2 and no known latest, adb gives "[OK] adb: installed 1.2 (system
// copy) · latest unknown".
QString check_line(const QString& tool, const ToolVersionCheck& check) {
  QString installed = check.installed.value_or(QString());
  if (installed.isEmpty()) {
    const QString system = check.system.value_or(QString());
    installed = system.isEmpty() ? QStringLiteral("none") : system + QStringLiteral(" (system copy)");
  }
  QString latest = check.latest.value_or(QString());
  if (latest.isEmpty()) latest = QStringLiteral("unknown");
  // The three values go in with one arg() call, so a percent sequence inside a version text is not
  // taken for a placeholder.
  return QStringLiteral("[OK] %1: installed %2 · latest %3").arg(tool, installed, latest);
}

QString custom_adb() {
  // The environment variable wins over the stored setting. One that is set but empty counts as
  // unset and falls through to the setting, which may itself be empty: callers read that as no
  // custom path.
  if (const auto env = platform::getenv("VELMORA_ADB"); env && !env->empty()) return QString::fromStdString(*env);
  return settings::get_text(QStringLiteral("adb_path")).trimmed();
}

}  // namespace detail

// ---------------------------------------------------------------------------
// The flows.

ToolsFlows::ToolsFlows(ToolsParts parts, QObject* parent)
    : QObject(parent), parts_(std::move(parts)), can_self_update_([] { return update::can_self_update(); }) {
  // Both defaults are needed later: workers() dereferences its pointer without a test, and a
  // finished self-update ends the application through quit. own_workers_ is a member, so the
  // default pointer lives as long as this object.
  if (!parts_.quit) parts_.quit = [] { QCoreApplication::quit(); };
  if (!parts_.workers) parts_.workers = &own_workers_;
}

void ToolsFlows::log(const QString& line) const {
  if (parts_.log) parts_.log(line);
}

void ToolsFlows::append(const QString& line) const {
  if (parts_.append) parts_.append(line);
}

WorkerSlots& ToolsFlows::workers() const { return *parts_.workers; }

void ToolsFlows::check_tools() {
  // With automatic fetching on, either tool missing starts the "ensure" task; with both present
  // only the stamp is written, with no task and no dialog.
  if (auto_fetch_enabled()) {
    if (!adb_available() || !scrcpy_available()) {
      run_tools(QStringLiteral("ensure"), QStringLiteral("Downloading platform-tools + scrcpy (one-time)…"));
    } else {
      try {
        provision::write_stamp(provision::pkg_version());
      } catch (...) {
        // A stamp that cannot be written only means the next start checks
        // again.
      }
    }
    return;
  }
  // With automatic fetching off, only a missing adb leads to the question; a missing scrcpy alone
  // does not. A Yes still fetches both tools.
  if (adb_available()) return;
  const auto answer = ask(parts_.window, QStringLiteral("Download tools"),
                          QStringLiteral("adb (Android platform-tools) wasn't found.\n\nDownload platform-tools + "
                                         "scrcpy now into ~/.velmora/tools?"),
                          QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
  if (answer == QMessageBox::Yes) run_tools(QStringLiteral("fetch"), QStringLiteral("Downloading adb + scrcpy…"));
}

void ToolsFlows::upgrade_tools_gui() {
  // The guards come before the choice below because both of its branches start a task. A running
  // version check counts as a tool task here, since it goes on to the adb and scrcpy check itself.
  if (workers().running(Worker::SelfUpdate)) {
    log(QStringLiteral("[WARNING] An update is already running."));
    return;
  }
  if (workers().running(Worker::ToolsDownload) || workers().running(Worker::UpdateCheck)) {
    log(QStringLiteral("[WARNING] A tool task is already running."));
    return;
  }
  // Where this copy cannot update itself, the version check is skipped and only the tools are
  // looked at.
  if (!can_self_update_()) {
    log(QStringLiteral("Checking adb/scrcpy for updates…"));
    upgrade_tools_only();
    return;
  }
  log(QStringLiteral("Checking %1 for a newer Velmora…").arg(update::index_name()));
  Job<AppCheck>* job = app_check_worker();
  job->on_done(this, guard_slot([this](const AppCheck& answer) { upgrade_after_appcheck(answer); }));
  // The job deletes itself once its thread has finished, so nothing here may delete it as well.
  connect(job, &QThread::finished, job, &QObject::deleteLater);
  // Held before start(), so that running() can see this job when the button is pressed again.
  workers().hold(Worker::UpdateCheck, job);
  job->start();
}

// Second step of the upgrade. No version, or none newer, leads on to the adb and scrcpy check; a
// newer one goes to do_self_update instead, and if the user declines there, the tools are not
// checked in this round.
void ToolsFlows::upgrade_after_appcheck(const AppCheck& answer) {
  const QString latest = answer.latest;
  if (latest.isEmpty()) {
    // Without a version there is nothing to compare: that is no "latest".
    QString why = answer.error;
    // Both texts are empty when the index answered with an empty version and no error.
    if (why.isEmpty()) why = QStringLiteral("no version was read");
    log(QStringLiteral("[WARNING] Couldn't check for a newer Velmora: %1 — now checking adb/scrcpy…").arg(why));
    upgrade_tools_only();
    return;
  }
  // An unknown own version is passed as no value instead of an empty string, so is_newer is not
  // handed an empty text to compare.
  const std::optional<QString> running =
      parts_.version.isEmpty() ? std::nullopt : std::optional<QString>(parts_.version);
  if (update::is_newer(latest, running)) {
    do_self_update(latest);
    return;
  }
  log(QStringLiteral("[OK] Velmora %1 is the latest — now checking adb/scrcpy…").arg(parts_.version));
  upgrade_tools_only();
}

// Common start of every tools task; false means one was already running and nothing was started.
// The handler has to close the dialog and restart the poll timer, as tools_done and upgrade_done
// do first, because the timer is stopped here and this method does not start it again.
bool ToolsFlows::start_tools_task(const QString& mode, const QString& text, const QString& title,
                                  std::function<void(const ToolsRecord&)> handler, bool force, bool stages) {
  if (workers().running(Worker::ToolsDownload)) {
    log(QStringLiteral("[WARNING] A tool task is already running."));
    return false;
  }
  auto* dlg = new QProgressDialog(text, QString(), 0, 100, parts_.window);
  dlg->setWindowTitle(title);
  // Without a cancel button the dialog offers no way to stop the task, and no slot here handles a
  // cancel.
  dlg->setCancelButton(nullptr);
  dlg->setAutoClose(true);
  // A duration of zero shows the dialog at once; by default QProgressDialog waits to see whether
  // the work will take long.
  dlg->setMinimumDuration(0);
  dlg->setValue(0);
  dlg->show();
  dlg_ = dlg;

  if (parts_.stop_poll_timer) parts_.stop_poll_timer();

  auto* job = tools_task_worker(mode, force);
  // Ties the progress slot to this very dialog. dlg_ is overwritten by the next task, while this
  // pointer turns null when its dialog is deleted, so a late report is dropped.
  QPointer<QProgressDialog> shown = dlg;
  job->on_progress(this, guard_slot([shown, stages](const ToolsProgress& step) {
                     if (!shown) return;
                     if (const int* percent = std::get_if<int>(&step)) {
                       shown->setValue(*percent);
                     } else if (stages) {
                       // A stage text "adb" reads "Downloading adb…" above the cache line. Only
                       // the fetch mode sends such texts.
                       shown->setLabelText(QStringLiteral("Downloading ") + std::get<QString>(step) +
                                           QStringLiteral("…\nCached in ~/.velmora/tools."));
                     }
                   }));
  // The handler is moved into the slot, which keeps it alive until the result arrives, after this
  // method has returned.
  job->on_done(this, guard_slot([handler = std::move(handler)](const std::optional<ToolsRecord>& result) {
                 if (result) handler(*result);
               }));
  connect(job, &QThread::finished, job, &QObject::deleteLater);
  workers().hold(Worker::ToolsDownload, job);
  job->start();
  return true;
}

void ToolsFlows::run_tools(const QString& mode, const QString& label, bool force) {
  // The mode is captured because tools_done needs it to tell the automatic check from a download
  // the user asked for.
  const bool started = start_tools_task(
      mode, label + QStringLiteral("\nCached in ~/.velmora/tools."), QStringLiteral("Velmora — tools"),
      [this, mode](const ToolsRecord& result) { tools_done(result, mode); }, force, true);
  // Appended only after a real start; a refused one has already logged its own warning.
  if (started) append(label);
}

void ToolsFlows::upgrade_tools_only() {
  const bool started = start_tools_task(
      QStringLiteral("upgrade"),
      QStringLiteral("Checking for newer adb / scrcpy…\nDownloads only if an update is available."),
      QStringLiteral("Velmora — upgrade"), [this](const ToolsRecord& result) { upgrade_done(result); });
  if (started) log(QStringLiteral("Checking for adb/scrcpy updates…"));
}

void ToolsFlows::close_tools_dialog() { dismiss_later(dlg_); }

// Ends an "ensure" or "fetch" task: closes the dialog, restarts polling, reports, and lastly goes
// on to the adb start-up. A failed task passes through here as well, as a record with one
// "download" error.
void ToolsFlows::tools_done(const ToolsRecord& result, const QString& mode) {
  close_tools_dialog();
  if (parts_.start_poll_timer) parts_.start_poll_timer();

  // The names bind by position to DownloadOutcome's fields. All three are QString, so a change of
  // order there would swap them here without a compile error.
  const auto [note, adb, scrcpy] = download_outcome(result);
  if (note == QLatin1String("already-ensured"))
    log(
        QStringLiteral("[INFO] tools were already checked earlier in this session — use the 🔄 Upgrade button to "
                       "force a fresh check."));

  // Collects the names of the ready tools, for the tail of the warning or for the closing line
  // below.
  QStringList ready;
  if (!adb.isEmpty()) {
    append(QStringLiteral("[OK] adb ready: ") + adb);
    ready << QStringLiteral("adb");
  }
  if (!scrcpy.isEmpty()) {
    append(QStringLiteral("[OK] scrcpy ready: ") + scrcpy);
    ready << QStringLiteral("scrcpy");
  }

  // Errors come before the good news: with adb ready and scrcpy failing on "timeout", the one line
  // is "[WARNING] scrcpy: timeout (adb ready)", and neither of the [OK] lines below follows.
  const Entries errors = errors_of(result);
  if (!errors.empty()) {
    QStringList parts;
    for (const auto& [name, text] : errors) parts << name + QStringLiteral(": ") + text;
    QString line = QStringLiteral("[WARNING] ") + parts.join(QStringLiteral("; "));
    if (!ready.isEmpty()) line += QStringLiteral(" (") + ready.join(QStringLiteral(", ")) + QStringLiteral(" ready)");
    log(line);
  } else if (note == QLatin1String("up-to-date")) {
    // The "already-ensured" case is left out because its own line was logged above; a second
    // summary would read like a new download.
    log(QStringLiteral("[OK] adb / scrcpy already up to date"));
  } else if (!ready.isEmpty() && note != QLatin1String("already-ensured")) {
    log(QStringLiteral("[OK] Tools ready: ") + ready.join(QStringLiteral(", ")));
  }

  // The box is for a missing adb only. When scrcpy alone fails, the warning line is all the user
  // gets.
  if (adb.isEmpty() && !errors.empty()) {
    // The automatic check at start-up stays quiet when an adb works anyway
    // (a system one): the warning line above has said what failed.
    const bool quiet = mode == QLatin1String("ensure") && adb_available();
    if (!quiet)
      warn(parts_.window, QStringLiteral("Download failed"),
           QStringLiteral("Could not download the tools. Check your network, or install them manually (see Help)."));
  }

  // Reached after success and failure alike, because an adb from elsewhere may still be usable.
  if (parts_.begin_adb_startup) parts_.begin_adb_startup();
}

// Ends an "upgrade" task in one of three ways: everything current, with the offer of a forced
// download; versions that could not be read; or a list of updates and errors. A ToolsFailure
// leaves the pointer below null and is reported as an error.
void ToolsFlows::upgrade_done(const ToolsRecord& result) {
  close_tools_dialog();
  if (parts_.start_poll_timer) parts_.start_poll_timer();

  // Only the upgrade's own record has checks, updates and undetermined tools.
  const auto* upgrade = std::get_if<UpgradeRecord>(&result);
  QStringList latest_known;
  if (upgrade) {
    // The pairs hold pointers into the record, so the checks are not copied; they stay valid
    // because result outlives the loop.
    for (const auto& [tool, check] : {std::pair{QStringLiteral("adb"), &upgrade->checks.adb},
                                      std::pair{QStringLiteral("scrcpy"), &upgrade->checks.scrcpy}}) {
      // A tool that cannot be downloaded on this system has no version to compare.
      if (!check->supported) continue;
      append(detail::check_line(tool, *check));
      // Only versions that were found reach the box: with both known it shows "(ADB 1.2 · Scrcpy
      // 3.4)", with none the brackets are left out.
      const QString latest = check->latest.value_or(QString());
      if (!latest.isEmpty())
        latest_known << (tool == QLatin1String("adb") ? QStringLiteral("ADB ") : QStringLiteral("Scrcpy ")) + latest;
    }
  }

  const bool up_to_date = upgrade && upgrade->up_to_date;
  if (up_to_date) {
    log(QStringLiteral("[OK] adb & scrcpy match latest upstream versions."));
    QString text = QStringLiteral("ADB and Scrcpy match the latest upstream versions");
    if (!latest_known.isEmpty())
      text += QStringLiteral(" (") + latest_known.join(QStringLiteral(" · ")) + QLatin1Char(')');
    text += QStringLiteral(".\n\nWould you like to force a clean re-download and re-install from Google & GitHub now?");
    const auto answer = ask(parts_.window, QStringLiteral("ADB & Scrcpy Up To Date"), text,
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    // The forced download runs as a task of its own with a new dialog and ends in tools_done. That
    // method then calls begin_adb_startup, which this early return skips.
    if (answer == QMessageBox::Yes)
      run_tools(QStringLiteral("fetch"), QStringLiteral("Force re-downloading ADB and Scrcpy from Google & GitHub…"),
                true);
    return;
  }

  // For a failed task the updates and unknown tools are empty and errors_of supplies the reason,
  // so the error loop below logs it.
  const Entries updated = upgrade ? upgrade->updated : Entries();
  const Entries errors = errors_of(result);
  const QStringList unknown = upgrade ? upgrade->unknown : QStringList();

  // This box is kept for a check that brought no update and no error. If there was either, the
  // lines below report that instead.
  if (!unknown.isEmpty() && updated.empty() && errors.empty()) {
    const QString message = QStringLiteral("Couldn't check ") + unknown.join(QStringLiteral(" / ")) +
                            QStringLiteral(
                                " for updates (no network, or the version source is rate-limiting). "
                                "Nothing was changed — try again in a while.");
    log(QStringLiteral("[WARNING] ") + message);
    warn(parts_.window, QStringLiteral("Update check failed"), message);
  }

  QStringList updated_tools;
  for (const auto& [tool, path] : updated) {
    log(QStringLiteral("[OK] updated ") + tool + QStringLiteral(" → ") + path);
    updated_tools << tool;
  }
  for (const auto& [tool, text] : errors) log(QStringLiteral("[WARNING] ") + tool + QStringLiteral(": ") + text);

  if (!updated_tools.isEmpty()) {
    inform(parts_.window, QStringLiteral("Updated"),
           QStringLiteral("Updated: ") + updated_tools.join(QStringLiteral(", ")));
    // A custom path matters only when adb itself was updated, so a scrcpy update alone gives no
    // warning.
    const QString custom = detail::custom_adb();
    if (updated_tools.contains(QStringLiteral("adb")) && !custom.isEmpty())
      log(QStringLiteral("[WARNING] a custom adb path is set (%1) and takes precedence over the freshly downloaded adb "
                         "— clear it in Settings → Tools (or unset VELMORA_ADB) to use the update.")
              .arg(custom));
  }

  if (parts_.begin_adb_startup) parts_.begin_adb_startup();
}

// Uses a worker slot of its own, separate from the ones upgrade_tools_gui tests, so this
// background check does not block the Upgrade button. It asks for the cached answer.
void ToolsFlows::quiet_update_check() {
  if (workers().running(Worker::QuietUpdate)) return;
  Job<QString>* job = update_check_worker(true);
  job->on_done(this, guard_slot([this](const QString& latest) { on_quiet_update(latest); }));
  connect(job, &QThread::finished, job, &QObject::deleteLater);
  workers().hold(Worker::QuietUpdate, job);
  job->start();
}

void ToolsFlows::on_quiet_update(const QString& latest) {
  if (latest.isEmpty()) return;
  log(QStringLiteral("[INFO] Velmora %1 is available (you have %2) — click the 🔄 Upgrade button to update.")
          .arg(latest, parts_.version));
}

void ToolsFlows::ensure_shortcuts() {
  // The setting counts as on when it was never stored. The job is started without force, and its
  // result is reported by on_shortcuts.
  if (!settings::get_bool(QStringLiteral("make_shortcut_first_run"), true)) return;
  if (workers().running(Worker::Shortcuts)) return;
  Job<desktop::ShortcutReport>* job = shortcut_worker(false);
  job->on_done(this, guard_slot([this](const desktop::ShortcutReport& report) { on_shortcuts(report); }));
  connect(job, &QThread::finished, job, &QObject::deleteLater);
  workers().hold(Worker::Shortcuts, job);
  job->start();
}

void ToolsFlows::on_shortcuts(const desktop::ShortcutReport& report) {
  QStringList made;
  QStringList failed;
  // The flag picks the list each location goes to: "desktop" true and "menu" false give an [OK]
  // line naming desktop and a warning naming menu. An empty report gives neither line.
  for (const auto& [location, exists] : report) (exists ? made : failed) << QString::fromStdString(location);
  if (!made.isEmpty())
    log(QStringLiteral("[OK] Added Velmora shortcut to your %1.").arg(made.join(QStringLiteral(", "))));
  if (!failed.isEmpty())
    log(QStringLiteral("[WARNING] Could not create the %1 shortcut (try: velmora shortcut).")
            .arg(failed.join(QStringLiteral(", "))));
}

// Asks first and then starts the installer job; a declined question leaves no dialog, job or log
// line behind. The result comes back to on_self_update_done.
void ToolsFlows::do_self_update(const QString& latest) {
  if (workers().running(Worker::SelfUpdate)) return;
  const QString text = QStringLiteral(
                           "A newer Velmora is available:\n\n    %1  →  %2\n\nUpdate now? Velmora will "
                           "install the new version with the package installer (with the latest adb and "
                           "scrcpy) and restart.")
                           .arg(parts_.version, latest);
  const auto answer = ask(parts_.window, QStringLiteral("Update available"), text,
                          QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok);
  if (answer != QMessageBox::Ok) return;

  // The range 0 to 0 makes the bar a busy indicator, since the update reports lines of text and no
  // percentage.
  auto* dlg = new QProgressDialog(QStringLiteral("Updating Velmora…"), QString(), 0, 0, parts_.window);
  // The installer's lines show as plain text, never markup.
  dlg->setLabel(plain_label(new QLabel(dlg)));
  // Set again because setLabel has replaced the label that held the constructor's text.
  dlg->setLabelText(QStringLiteral("Updating Velmora…"));
  dlg->setWindowTitle(QStringLiteral("Velmora — updating"));
  dlg->setCancelButton(nullptr);
  // Closing and resetting by itself are both off, so the dialog stays until on_self_update_done
  // dismisses it.
  dlg->setAutoClose(false);
  dlg->setAutoReset(false);
  dlg->setMinimumDuration(0);
  dlg->show();
  upd_dlg_ = dlg;

  log(QStringLiteral("Updating Velmora %1 -> %2…").arg(parts_.version, latest));

  auto* job = self_update_worker();
  QPointer<QProgressDialog> shown = dlg;
  // The line is appended even when the dialog is already gone, so the output stays complete.
  job->on_progress(this, guard_slot([this, shown](const QString& line) {
                     if (shown) shown->setLabelText(line);
                     append(line);
                   }));
  job->on_done(this, guard_slot([this](const std::optional<update::UpgradeResult>& result) {
                 if (result) on_self_update_done(*result);
               }));
  connect(job, &QThread::finished, job, &QObject::deleteLater);
  workers().hold(Worker::SelfUpdate, job);
  job->start();
}

void ToolsFlows::on_self_update_done(const update::UpgradeResult& result) {
  dismiss_later(upd_dlg_);

  // A failed update leaves the running copy open and shows the command for updating by hand. The
  // tool results in the record are not read in this case.
  if (!result.ok) {
    QString error = result.error.value_or(QString());
    if (error.isEmpty()) error = QStringLiteral("unknown error");
    log(QStringLiteral("[ERROR] update failed: ") + error);
    warn(parts_.window, QStringLiteral("Update failed"),
         QStringLiteral("Could not update automatically:\n\n") + error +
             QStringLiteral("\n\nUpdate manually with:\n    ") + joined(update::default_upgrade_command()));
    return;
  }

  // A tool that could not be refreshed does not undo the update: it gives a warning and the
  // restart goes on.
  for (const auto& [tool, text] : entries_of(result.tools_errors))
    log(QStringLiteral("[WARNING] ") + tool + QStringLiteral(" refresh failed: ") + text);

  QStringList notes;
  if (const QString adb = result.adb.value_or(QString()); !adb.isEmpty()) notes << QStringLiteral("adb ") + adb;
  if (const QString scrcpy = result.scrcpy.value_or(QString()); !scrcpy.isEmpty())
    notes << QStringLiteral("scrcpy ") + scrcpy;
  QString fresh = result.new_version.value_or(QString());
  // Without a reported new version the messages fall back to the version now running.
  if (fresh.isEmpty()) fresh = parts_.version;
  QString line = QStringLiteral("[OK] Updated to Velmora ") + fresh;
  if (!notes.isEmpty()) line += QStringLiteral("  ·  ") + notes.join(QStringLiteral(", "));
  log(line + QStringLiteral(". Restarting…"));

  // Arranged before the message is built, because its last sentence depends on whether a restart
  // is coming. relaunch_on_exit only prepares the new copy; this one still has to end.
  bool scheduled = false;
  try {
    scheduled = update::relaunch_on_exit();
  } catch (...) {
    // The restart could not be arranged (no program path, no launcher): the
    // user restarts by hand, as the message below says.
    scheduled = false;
  }

  QString text = QStringLiteral("Updated to Velmora ") + fresh + QStringLiteral(".\n");
  if (!notes.isEmpty())
    text += QStringLiteral("Latest tools: ") + notes.join(QStringLiteral(", ")) + QStringLiteral(".\n");
  text += scheduled ? QStringLiteral("\nVelmora will now restart.")
                    : QStringLiteral("\nReopen Velmora to use the new version.");
  // Shown while the window still exists, since that is the box's parent; closing comes after. If
  // no restart was arranged, the method ends here and the application keeps running.
  inform(parts_.window, QStringLiteral("Updated"), text);

  if (scheduled) {
    // The window closes as it always does (workers parked, tabs closed),
    // then the application ends; the new copy starts once this one exits.
    if (parts_.close_window) parts_.close_window();
    if (parts_.quit) parts_.quit();
  }
}

}  // namespace velmora::gui
