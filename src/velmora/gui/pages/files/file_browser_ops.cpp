// The Files page's work on items: transfers and their queue, the pane
// operations on both sides, the editor's load and save, drops and the
// context menus.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryFile>

#include "velmora/core/handler.h"
#include "velmora/gui/pages/adb_gate.h"
#include "velmora/gui/pages/files/file_browser.h"
#include "velmora/gui/pages/files/file_editor.h"
#include "velmora/gui/pages/files/file_fs_p.h"
#include "velmora/gui/pages/files/file_names.h"
#include "velmora/gui/pages/files/file_plans.h"
#include "velmora/gui/pages/files/file_table.h"
#include "velmora/gui/toolkit/fileutil.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/prompter.h"
#include "velmora/gui/toolkit/qtutil.h"
#include "velmora/remotefs.h"

#include "velmora/gui/pages/files/file_browser_p.h"

namespace velmora::gui {

namespace {

using files_detail::file_runner;

// A temporary file in the system's temporary folder, removed at scope end.
struct TempCopy {
  // Absolute path of the file. The constructor creates the file itself, so the name is already
  // taken when a pull or a save writes to it.
  QString path;
  TempCopy() {
    QTemporaryFile f(QDir::tempPath() + QStringLiteral("/velmora-edit-XXXXXX"));
    // QTemporaryFile deletes its file when it goes out of scope, which here is the end of this
    // constructor. With that turned off, removal is left to the destructor of TempCopy.
    f.setAutoRemove(false);
    if (!f.open()) throw std::runtime_error("cannot create a temporary file: " + f.errorString().toStdString());
    path = f.fileName();
  }
  // Also runs when an exception leaves the scope, so a pull or push whose unwrap() throws still
  // has its temporary removed.
  ~TempCopy() { QFile::remove(path); }
};

// Where a device edit is saved. It starts as the listed path with an empty mode; the loading job
// replaces both once it has the file's status, and the save function reads them afterwards.
struct RemoteTarget {
  QString path;
  QString mode;
};

// Finished log lines, one for each command and in command order. The worker only builds them; the
// page emits them on the UI thread.
struct BatchResult {
  QStringList lines;
};

}  // namespace

// One failed pull and two failed pushes give the title "Transfers", two failed pushes alone give
// "Push". An empty list would fall through to "Pull" with no text, so process_queue calls this
// only when at least one transfer failed.
std::pair<QString, QString> transfer_failures_box(const std::vector<TransferFailure>& failures) {
  bool pushes = false, pulls = false;
  QStringList lines;
  for (const TransferFailure& f : failures) {
    (f.direction == TransferDirection::Push ? pushes : pulls) = true;
    lines << f.line;
  }
  const QString title = pushes && pulls ? QStringLiteral("Transfers")
                        : pushes        ? QStringLiteral("Push")
                                        : QStringLiteral("Pull");
  // mid() returns the whole list when it is shorter than eight. Ten failures show eight lines and
  // "… and 2 more (see the log)"; exactly eight show no closing line.
  QStringList shown = lines.mid(0, 8);
  if (lines.size() > 8) shown << QStringLiteral("\u2026 and %1 more (see the log)").arg(lines.size() - 8);
  return {title, shown.join(u'\n')};
}

// ---------------------------------------------------------------- transfers

void FileBrowser::push_selected() {
  const QStringList paths = selected_local_paths();
  if (paths.isEmpty()) {
    inform(this, QStringLiteral("Push"), QStringLiteral("Select one or more items on Local PC to push."));
    return;
  }
  // The device folder is looked up only once there is something to push, and no folder ends the
  // action here without a transfer.
  if (const auto folder = remote_dir_for_action(QStringLiteral("Push"))) start_push(paths, *folder);
}

void FileBrowser::pull_selected() {
  const QStringList names = selected_names(remote_table);
  if (names.isEmpty()) {
    inform(this, QStringLiteral("Pull"), QStringLiteral("Select one or more items on Android Device to pull."));
    return;
  }
  // Refused before any path is built from the names: one unsafe name in the selection stops the
  // whole pull.
  if (refuse_unsafe(remote_table, names, QStringLiteral("Pull"))) return;
  const auto folder = local_dir_for_action(QStringLiteral("Pull"));
  if (!folder) return;
  QStringList sources;
  for (const QString& n : names) sources << remotefs::remote_join(remote_cwd_, n);
  start_pull(sources, *folder);
}

// Starts no transfer itself. A worker first compares the sources with what the device holds, and
// the resulting plan comes back to the UI thread, where apply_transfer_plan asks about collisions
// and fills the queue. Empty paths are dropped first, and a list holding nothing else does
// nothing.
void FileBrowser::start_push(const QStringList& sources_in, const QString& folder) {
  QStringList sources;
  for (const QString& s : sources_in)
    if (!s.isEmpty()) sources << s;
  if (closing_ || sources.isEmpty()) return;
  // The lambda holds its own shared pointer to the handler, so the handler lives as long as the
  // job does, even if the page goes away first. The closing true makes the job wait at the adb
  // gate.
  job([h = handler_, sources, folder] { return plan_push(file_runner(h), sources, folder); },
      [this, folder](const PushPlan& p) {
        apply_transfer_plan(QStringLiteral("Push"), QStringLiteral("Pushing"), folder, p.jobs, p.collisions, p.errors,
                            {}, QStringLiteral("on the device"));
      },
      [this](const QString& t) { report_errors(QStringLiteral("Push"), {t}); }, true);
}

// Works as start_push does, but a pull plan also brings notes for the log, and its jobs may carry
// the links its search found, which on_transfer_finished reports later.
void FileBrowser::start_pull(const QStringList& sources_in, const QString& folder) {
  QStringList sources;
  for (const QString& s : sources_in)
    if (!s.isEmpty()) sources << s;
  if (closing_ || sources.isEmpty()) return;
  const bool windows = windows_host();
  job([h = handler_, sources, folder, windows] { return plan_pull(file_runner(h), sources, folder, windows); },
      [this, folder](const PullPlan& p) {
        apply_transfer_plan(QStringLiteral("Pull"), QStringLiteral("Pulling"), folder, p.jobs, p.collisions, p.errors,
                            p.notes, QStringLiteral("on the PC"));
      },
      [this](const QString& t) { report_errors(QStringLiteral("Pull"), {t}); }, true);
}

// Common end of push and pull plans. Errors are reported first and do not stop the jobs that could
// still be planned. The question then covers all collisions at once, so a No drops the whole plan,
// including the items that collide with nothing.
void FileBrowser::apply_transfer_plan(const QString& title, const QString& verb, const QString& folder,
                                      const std::vector<TransferJob>& jobs, const QStringList& collisions,
                                      const QStringList& errors, const QStringList& notes, const QString& where) {
  for (const QString& n : notes) Q_EMIT log(n);
  if (!errors.isEmpty()) report_errors(title, errors);
  if (jobs.empty()) return;
  if (!collisions.isEmpty() && !ask_overwrite(collisions, where)) {
    Q_EMIT log(QStringLiteral("[INFO] ") + title + QStringLiteral(" cancelled: nothing was overwritten."));
    return;
  }
  // The folder goes in last on purpose: chained arg() calls look again at text already inserted,
  // so a folder name containing "%1" put in earlier could be taken for a placeholder.
  enqueue_transfers(jobs, QStringLiteral("%1 %2 item(s) to %3\u2026").arg(verb).arg(jobs.size()).arg(folder));
}

// Logs the full list before opening the box, so the log already holds what the box leaves out.
// Eleven errors give eleven log lines and a box with eight lines and "… and 3 more (see the log)".
void FileBrowser::report_errors(const QString& title, const QStringList& errors) {
  for (const QString& e : errors) Q_EMIT log(QStringLiteral("[ERROR] ") + title + QStringLiteral(": ") + e);
  QStringList shown = errors.mid(0, 8);
  if (errors.size() > 8) shown << QStringLiteral("\u2026 and %1 more (see the log)").arg(errors.size() - 8);
  // The box says what went wrong; the log lines above keep the type names.
  warn(this, title, without_error_types(shown.join(u'\n')));
}

// Returns true only for an explicit Yes. No is the default button, so pressing Enter replaces
// nothing.
bool FileBrowser::ask_overwrite(const QStringList& collisions, const QString& where) {
  // The two-argument arg() fills both places in one pass, so a file name that itself contains "%3"
  // is shown as it is.
  const QString text = QStringLiteral("%1 existing item(s) %2 will be overwritten or merged: %3\n\nContinue?")
                           .arg(collisions.size())
                           .arg(where, preview(collisions));
  return ask(this, QStringLiteral("Replace existing items?"), text, QMessageBox::Yes | QMessageBox::No,
             QMessageBox::No) == QMessageBox::Yes;
}

// Adds jobs behind those already waiting. The queue is started here only when it is idle;
// otherwise on_transfer_finished reaches the new jobs through process_queue.
void FileBrowser::enqueue_transfers(const std::vector<TransferJob>& jobs, const QString& message) {
  if (closing_ || jobs.empty()) return;
  const bool running = transfer_ != nullptr;
  for (const TransferJob& j : jobs) queue_.push_back(j);
  QString m = message;
  // The running transfer has already left queue_, so it isn't counted. With one job waiting and
  // two added, the line says "3 waiting".
  if (running) m += QStringLiteral(" (queued; %1 waiting)").arg(queue_.size());
  Q_EMIT log(m);
  if (!running) process_queue();
}

// Starts at most one transfer and returns. The chain goes on because on_transfer_finished calls
// this again, and finding the queue empty marks the end of a run: the bar is hidden, failures are
// told once and both panes are listed again.
void FileBrowser::process_queue() {
  if (closing_ || transfer_) return;
  if (queue_.empty()) {
    progress_->setVisible(false);
    cancel_button_->setVisible(false);
    // std::exchange empties the list before the box opens, so a later run can't report the same
    // failures a second time.
    if (!transfer_failures_.empty()) {
      // The transfers' own errors, before the listings that follow may
      // fail for the same reason (a device that went away).
      const auto [title, text] = transfer_failures_box(std::exchange(transfer_failures_, {}));
      warn(this, title, text);
    }
    // Both sides are refreshed, since one run can mix pushes and pulls, and only here, so a long
    // queue doesn't list the panes after each item.
    refresh_local();
    refresh_remote();
    return;
  }
  // Copied, not referenced: pop_front destroys the element at the front.
  const TransferJob j = queue_.front();
  queue_.pop_front();
  // QProgressBar itself replaces %p with the percentage. Only the suffix goes through arg(), and
  // its count leaves out the job being started, which is already off the queue.
  QString format = transfer_direction_text(j.direction) + u' ' + transfer_name(j.source) + QStringLiteral(": %p%");
  if (!queue_.empty()) format += QStringLiteral("  (%1 queued)").arg(queue_.size());
  progress_->setFormat(format);
  progress_->setValue(0);
  progress_->setVisible(true);
  cancel_button_->setVisible(true);
  cancel_button_->setEnabled(true);
  // A new flag for each transfer, so a stop meant for the previous one can't reach this one. The
  // job is kept in transfer_job_ as well, because its queue entry is gone by the time it is
  // cancelled or finishes.
  transfer_stop_ = std::make_shared<std::atomic<bool>>(false);
  transfer_job_ = j;
  auto* t = make_transfer_job(handler_, j, transfer_stop_);
  // Set before start(), since on_transfer_finished drops any result whose job isn't the one held
  // here.
  transfer_ = t;
  t->on_progress(progress_, [bar = progress_](int percent) { bar->setValue(percent); });
  t->on_done(this, [this, t](const QString& m) { on_transfer_finished(t, true, m); });
  // Any failure of the transfer, of any type, is its error text.
  t->on_fail(this,
             [this, t](const JobError& error) { on_transfer_finished(t, false, error.adb_text(), error.message()); });
  // The application's exit waits for a transfer stopped by the page's
  // close: its adb child is stopped and a pull's staging folder removed
  // before the process ends.
  park_until_exit(t);
  t->start();
}

// Logs how the running transfer ended, then moves the queue on. For a failure, `message` goes to
// the log and `reason`, without the type name, to the closing box; for a success `message` is the
// destination, which the log line doesn't use.
void FileBrowser::on_transfer_finished(const FunctionThread* transfer, bool ok, const QString& message,
                                       const QString& reason) {
  // The pointer is only compared, never followed, so a late result of a job that is no longer
  // current is ignored.
  if (transfer != transfer_ || transfer_ == nullptr) return;
  // Must be cleared before process_queue below, which returns at once while a transfer is set.
  transfer_ = nullptr;
  if (closing_) return;
  const TransferJob j = transfer_job_;
  const QString name = transfer_name(j.source);
  // A cancel request decides the outcome whatever the job reports. A transfer that completed
  // before the stop reached it is still logged as cancelled, only without the remark on a partial
  // copy, and one that failed isn't added to transfer_failures_, so cancelling brings up no
  // warning box.
  if (cancelled_transfer_ == transfer) {
    cancelled_transfer_ = nullptr;
    Q_EMIT log(QStringLiteral("[CANCELLED] ") + transfer_direction_text(j.direction) + u' ' + name +
               (ok ? QString() : QStringLiteral(" (a partial copy may remain)")));
  } else if (ok && j.skipped_links && !j.skipped_links->isEmpty()) {
    // Still a success, but logged as a warning because the copy lacks what those links led to. An
    // unset list and an empty one both go to the plain [OK] line instead.
    QStringList links;
    for (const QString& l : *j.skipped_links) links << quoted_name(l);
    Q_EMIT log(QStringLiteral("[WARNING] ") + transfer_direction_text(j.direction) + QStringLiteral(": ") + name +
               QStringLiteral(" (links that lead back into a folder they are in were not followed: ") +
               links.join(QStringLiteral(", ")) + u')');
  } else if (ok) {
    Q_EMIT log(QStringLiteral("[OK] ") + transfer_direction_text(j.direction) + QStringLiteral(": ") + name);
  } else {
    Q_EMIT log(QStringLiteral("[ERROR] ") + transfer_direction_text(j.direction) + u' ' + j.source +
               QStringLiteral(": ") + message);
    // Kept for the end of the run instead of shown now, so one failed item doesn't hold up the
    // jobs behind it with a box.
    transfer_failures_.push_back(
        {j.direction, transfer_direction_text(j.direction) + u' ' + j.source + QStringLiteral(": ") + reason});
  }
  process_queue();
}

// Drops the waiting jobs and asks the running one to stop, without waiting for it. transfer_ stays
// set until the job reports its end; on_transfer_finished then calls process_queue, which closes
// the run if nothing was queued in between.
void FileBrowser::cancel_transfers() {
  // Counted before clear(), as both log lines below need the number.
  const int n = static_cast<int>(queue_.size());
  queue_.clear();
  if (!transfer_) {
    if (n > 0) Q_EMIT log(QStringLiteral("[OK] Cleared %1 queued transfer(s).").arg(n));
    return;
  }
  // Remembers which transfer was cancelled, so its end, whether success or failure, is logged as a
  // cancel and not as an error.
  cancelled_transfer_ = transfer_;
  transfer_stop_->store(true);
  progress_->setFormat(QStringLiteral("Cancelling\u2026"));
  // One request is enough for this transfer; process_queue enables the button again when it starts
  // the next one.
  cancel_button_->setEnabled(false);
  const TransferJob& j = transfer_job_;
  Q_EMIT log(QStringLiteral("Cancelling ") + transfer_direction_text(j.direction) + u' ' + transfer_name(j.source) +
             (n > 0 ? QStringLiteral(" and %1 queued transfer(s)").arg(n) : QString()) + QStringLiteral("\u2026"));
}

// Two jobs in a row: the first only looks for items already in the folder, and the second copies
// once the user has agreed. A No ends it with nothing copied. The label names the work in the log,
// as in "paste 3 item(s)".
void FileBrowser::copy_local_into(const QStringList& sources_in, const QString& folder, const QString& label) {
  QStringList sources;
  for (const QString& s : sources_in)
    if (!s.isEmpty()) sources << s;
  if (sources.isEmpty() || closing_) return;
  job([sources, folder] { return find_local_collisions(sources, folder); },
      [this, sources, folder, label](const QStringList& collisions) {
        if (!collisions.isEmpty() && !ask_overwrite(collisions, QStringLiteral("on the PC"))) return;
        local_job(QStringLiteral("%1 %2 item(s)").arg(label, QString::number(sources.size())),
                  [sources, folder] { return copy_local_items(sources, folder); }, {});
      },
      [this, label](const QString& t) { Q_EMIT log(QStringLiteral("[ERROR] ") + label + QStringLiteral(": ") + t); });
}

// ---------------------------------------------------------------- device commands

void FileBrowser::run_shell_batch(const QList<QPair<QString, QString>>& commands, int timeout_s) {
  // Names the failure line for the job as a whole. Failures of single commands are caught inside
  // the loop and carry their own labels.
  const QString first = commands.isEmpty() ? QStringLiteral("device command") : commands.first().first;
  // Runs without waiting at the adb gate, since the last argument of job() is left at its default.
  job(
      [h = handler_, commands, timeout_s] {
        BatchResult out;
        for (const auto& [label, line] : commands) {
          // Caught for each command separately, so one that throws becomes an error line and the
          // commands after it still run. The timeout too is made anew for each command and doesn't
          // cover the batch as a whole.
          try {
            const CommandResult r = h->file_command(line, Timeout(Seconds::whole(timeout_s)));
            out.lines << (r.exit_code == 0
                              ? QStringLiteral("[OK] ") + label
                              : QStringLiteral("[ERROR] ") + label + QStringLiteral(": ") + remotefs::result_error(r));
          } catch (const std::exception&) {
            // Wrapping the current exception in a JobError gives the line the same kind of text
            // that a failed job would have.
            out.lines << QStringLiteral("[ERROR] ") + label + QStringLiteral(": ") +
                             JobError(std::current_exception()).adb_text();
          }
        }
        return out;
      },
      [this](const BatchResult& batch) {
        for (const QString& l : batch.lines) Q_EMIT log(l);
        // Refreshed whatever the lines say: some commands may have changed the folder even though
        // others failed.
        refresh_remote();
      },
      [this, first](const QString& t) {
        Q_EMIT log(QStringLiteral("[ERROR] ") + first + QStringLiteral(": ") + t);
        refresh_remote();
      });
}

// ---------------------------------------------------------------- PC operations

void FileBrowser::local_mkdir() {
  const auto name = ask_name(QStringLiteral("New Folder"), QStringLiteral("Folder name:"));
  // A cancelled or refused name ends here, before the target folder is looked up.
  if (!name || !check_new_name(*name, QStringLiteral("New Folder"), true)) return;
  const auto folder = local_dir_for_action(QStringLiteral("New Folder"));
  if (!folder) return;
  const QString path = QDir(*folder).filePath(*name);
  local_job(
      QStringLiteral("mkdir ") + *name,
      [path] {
        // mkpath() also creates missing parents and returns true for a folder that already exists,
        // so an existing folder counts as success. Failure is told by throwing; the returned list
        // stays empty.
        if (!QDir().mkpath(path)) throw std::runtime_error("could not create the folder " + path.toStdString());
        return QStringList();
      },
      QStringLiteral("Error"));
}

void FileBrowser::local_newfile() {
  const auto name = ask_name(QStringLiteral("New File"), QStringLiteral("File name:"));
  if (!name || !check_new_name(*name, QStringLiteral("New File"), true)) return;
  const auto folder = local_dir_for_action(QStringLiteral("New File"));
  if (!folder) return;
  const QString path = QDir(*folder).filePath(*name);
  local_job(
      QStringLiteral("create ") + *name,
      [path] {
        create_empty_file(path);
        return QStringList();
      },
      QStringLiteral("Error"));
}

void FileBrowser::local_copy() {
  const QStringList paths = selected_local_paths();
  if (paths.isEmpty()) return;
  // Full paths are stored, so a paste still finds the items after the pane has moved to another
  // folder. Both panes share this one clipboard, and clipboard_src_ records the side because a
  // path alone doesn't tell it.
  clipboard_ = paths;
  clipboard_src_ = QStringLiteral("local");
  Q_EMIT log(QStringLiteral("[OK] Copied %1 local item(s) to clipboard.").arg(paths.size()));
}

void FileBrowser::local_paste() {
  if (clipboard_.isEmpty()) return;
  const auto folder = local_dir_for_action(QStringLiteral("Paste"));
  if (!folder) return;
  // The side the items came from picks the way: PC paths are copied on the PC, device paths are
  // pulled. The clipboard is left filled, so the same items can be pasted again elsewhere.
  if (clipboard_src_ == QLatin1String("local"))
    copy_local_into(clipboard_, *folder, QStringLiteral("paste"));
  else
    start_pull(clipboard_, *folder);
}

void FileBrowser::local_rename() {
  const QStringList names = selected_names(local_table);
  // Renaming works on exactly one item; an empty or multiple selection does nothing.
  if (names.size() != 1) return;
  const QString old = names.first();
  const auto answer = ask_name(QStringLiteral("Rename Local Item"), QStringLiteral("New name:"), old);
  if (!answer || *answer == old) return;
  const QString from = QDir(local_cwd_).filePath(old);
  const QString to = QDir(local_cwd_).filePath(*answer);
  local_job(
      QStringLiteral("rename ") + old,
      [from, to] {
        std::error_code ec;
        // The error_code form leaves only the system's own message to show; the text of the
        // exception from the throwing form can hold both paths as well.
        std::filesystem::rename(fsx::to_fs(from), fsx::to_fs(to), ec);
        if (ec) throw std::runtime_error(ec.message());
        return QStringList();
      },
      QStringLiteral("Error"));
}

void FileBrowser::local_delete() {
  // Taken once, before the question, so what is deleted is what the user was asked about even if
  // the selection changes afterwards.
  const QStringList paths = selected_local_paths();
  if (paths.isEmpty()) return;
  if (ask(this, QStringLiteral("Delete Local"),
          QStringLiteral("Permanently delete %1 item(s) from Local PC?").arg(paths.size()),
          QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) != QMessageBox::Yes)
    return;
  local_job(QStringLiteral("delete %1 local item(s)").arg(paths.size()), [paths] { return delete_local_items(paths); },
            {});
}

// ---------------------------------------------------------------- device operations

void FileBrowser::remote_mkdir() {
  const auto name = ask_name(QStringLiteral("New Device Folder"), QStringLiteral("Folder name:"));
  if (!name || !check_new_name(*name, QStringLiteral("New Device Folder"), false)) return;
  const auto folder = remote_dir_for_action(QStringLiteral("New Device Folder"));
  // If no device folder is available, nothing is sent.
  if (!folder) return;
  run_shell_batch({{QStringLiteral("mkdir ") + *name, remotefs::mkdir_cmd(remotefs::remote_join(*folder, *name))}});
}

void FileBrowser::remote_newfile() {
  const auto name = ask_name(QStringLiteral("New Device File"), QStringLiteral("File name:"));
  if (!name || !check_new_name(*name, QStringLiteral("New Device File"), false)) return;
  const auto folder = remote_dir_for_action(QStringLiteral("New Device File"));
  if (!folder) return;
  run_shell_batch({{QStringLiteral("create ") + *name, remotefs::touch_cmd(remotefs::remote_join(*folder, *name))}});
}

void FileBrowser::remote_copy() {
  const QStringList names = selected_names(remote_table);
  // Checked before the clipboard is cleared, so a refused copy leaves the earlier contents in
  // place.
  if (names.isEmpty() || refuse_unsafe(remote_table, names, QStringLiteral("Copy"))) return;
  clipboard_.clear();
  for (const QString& n : names) clipboard_ << remotefs::remote_join(remote_cwd_, n);
  clipboard_src_ = QStringLiteral("remote");
  Q_EMIT log(QStringLiteral("[OK] Copied %1 device item(s) to clipboard.").arg(names.size()));
}

void FileBrowser::remote_paste() {
  if (clipboard_.isEmpty()) return;
  const auto folder = remote_dir_for_action(QStringLiteral("Paste"));
  if (!folder) return;
  // The mirror of local_paste: PC paths become a push, device paths a copy made on the device
  // itself.
  if (clipboard_src_ == QLatin1String("local"))
    start_push(clipboard_, *folder);
  else
    start_remote_copy(clipboard_, *folder);
}

// Copies within the device by shell commands, so it never enters the transfer queue or moves the
// progress bar. As with transfers, planning errors are reported and the remaining commands still
// go ahead, after one question for all collisions.
void FileBrowser::start_remote_copy(const QStringList& sources, const QString& folder) {
  if (closing_ || sources.isEmpty()) return;
  job([h = handler_, sources, folder] { return plan_remote_copy(file_runner(h), sources, folder); },
      [this](const CopyPlan& p) {
        if (!p.errors.isEmpty()) report_errors(QStringLiteral("Paste"), p.errors);
        if (p.commands.isEmpty()) return;
        if (!p.collisions.isEmpty() && !ask_overwrite(p.collisions, QStringLiteral("in this device folder"))) {
          Q_EMIT log(QStringLiteral("[INFO] Paste cancelled: nothing was overwritten."));
          return;
        }
        // 600 seconds for each command in place of the default 30, as copying a large folder can
        // take minutes.
        run_shell_batch(p.commands, 600);
      },
      [this](const QString& t) { report_errors(QStringLiteral("Paste"), {t}); }, true);
}

void FileBrowser::remote_rename() {
  const QStringList names = selected_names(remote_table);
  if (names.size() != 1) return;
  const QString old = names.first();
  if (refuse_unsafe(remote_table, {old}, QStringLiteral("Rename"))) return;
  const auto answer = ask_name(QStringLiteral("Rename Device Item"), QStringLiteral("New name:"), old);
  if (!answer || *answer == old) return;
  if (!check_new_name(*answer, QStringLiteral("Rename"), false)) return;
  // Both paths are fixed here, so moving the pane while the check runs on the device can't send
  // the rename to another folder.
  const QString src = remotefs::remote_join(remote_cwd_, old);
  const QString dst = remotefs::remote_join(remote_cwd_, *answer);
  const QString new_name = *answer;
  // Only looks at what the new name stands for; the rename itself is a second command, chosen in
  // on_rename_checked from this one's answer.
  job([h = handler_, src,
       dst] { return h->file_command(remotefs::rename_check_cmd(src, dst), Timeout(Seconds::whole(30))); },
      [this, old, new_name, src, dst](const CommandResult& result) {
        on_rename_checked(old, new_name, src, dst, result);
      },
      [this](const QString& t) { report_errors(QStringLiteral("Rename"), {t}); }, true);
}

// Picks the rename command from the check's answer: "dir" is refused, "file" needs the user's
// consent, "free" and "same" go ahead. Any other answer, or none, is reported and nothing is
// renamed, so an unclear check can't overwrite anything.
void FileBrowser::on_rename_checked(const QString& old_name, const QString& new_name, const QString& src,
                                    const QString& dst, const CommandResult& result) {
  const QStringList lines = remotefs::output_lines(result);
  // Only the last line counts, so anything printed before the answer doesn't matter. No output
  // gives an empty state, which ends in the error branch.
  const QString state = lines.isEmpty() ? QString() : lines.last().trimmed();
  QString cmd;
  if (state == QLatin1String("dir")) {
    warn(this, QStringLiteral("Rename"),
         QStringLiteral("A folder named ") + quoted_name(new_name) + QStringLiteral(" already exists here."));
    return;
  }
  if (state == QLatin1String("file")) {
    if (ask(this, QStringLiteral("Rename"),
            quoted_name(new_name) + QStringLiteral(" already exists here. Replace it with ") + quoted_name(old_name) +
                QStringLiteral("?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
      return;
    // The one branch that passes true as the third argument, reached only after a Yes. The "free"
    // branch passes true as the fourth argument instead, and "same" passes neither.
    cmd = remotefs::rename_cmd(src, dst, true);
  } else if (state == QLatin1String("free")) {
    cmd = remotefs::rename_cmd(src, dst, false, true);
  } else if (state == QLatin1String("same")) {
    cmd = remotefs::rename_cmd(src, dst, false, false);
  } else {
    report_errors(QStringLiteral("Rename"), {QStringLiteral("could not check ") + quoted_name(new_name) +
                                             QStringLiteral(": ") + remotefs::result_error(result)});
    return;
  }
  run_shell_batch({{QStringLiteral("rename ") + old_name, cmd}});
}

void FileBrowser::remote_delete() {
  const QStringList names = selected_names(remote_table);
  // One unsafe name refuses the whole deletion, before the user is asked anything.
  if (names.isEmpty() || refuse_unsafe(remote_table, names, QStringLiteral("Delete"))) return;
  if (ask(this, QStringLiteral("Delete Device Items"),
          QStringLiteral("Permanently delete %1 item(s) from Device?").arg(names.size()),
          QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) != QMessageBox::Yes)
    return;
  QStringList targets;
  for (const QString& n : names) targets << remotefs::remote_join(remote_cwd_, n);
  const QString label = QStringLiteral("delete %1 device item(s)").arg(names.size());
  // unwrap() turns a failed removal into an exception, which brings it to the failure handler
  // below instead of the [OK] line.
  job([h = handler_, targets] { return h->remove(targets, true, false).unwrap(); },
      [this, label](const auto&) {
        Q_EMIT log(QStringLiteral("[OK] ") + label);
        refresh_remote();
      },
      [this, label](const QString& t) {
        Q_EMIT log(QStringLiteral("[ERROR] ") + label + QStringLiteral(": ") + t);
        // Refreshed after a failure too, since some of the items may already be gone.
        refresh_remote();
      });
}

// ---------------------------------------------------------------- editor

void FileBrowser::local_edit() {
  const auto rows = local_table->selected_file_rows();
  // With several files selected, only the first is opened.
  if (!rows.empty()) local_edit_row(rows.front());
}

void FileBrowser::remote_edit() {
  const auto rows = remote_table->selected_file_rows();
  if (!rows.empty()) remote_edit_row(rows.front());
}

void FileBrowser::local_edit_row(int row) {
  const auto e = local_table->row_entry(row);
  if (!e || e->second) return;
  const QString name = e->first;
  const QString path = QDir(local_cwd_).filePath(name);
  job(
      [path] {
        // A refusal is an expected answer, so it is returned as a value and shown as plain
        // information by handle_edit_load. Any other exception goes on to the failure handler and
        // its error box.
        try {
          return read_for_edit(path);
        } catch (const EditRefused& r) {
          EditLoad out;
          out.refused = true;
          out.message = QString::fromUtf8(r.what());
          return out;
        }
      },
      [this, name, path](const EditLoad& loaded) {
        // The save function holds the path that was read, so it writes back to that file wherever
        // the pane has moved since. It runs on a worker and so touches no widget.
        handle_edit_load(
            name, loaded, [path](const QString& text) { write_text_file(path, text); }, false);
      },
      [this, name](const QString& t) {
        critical(this, QStringLiteral("Edit File"),
                 QStringLiteral("Could not read ") + name + QStringLiteral(":\n") + without_error_types(t));
      });
}

void FileBrowser::remote_edit_row(int row) {
  const auto e = remote_table->row_entry(row);
  if (!e || e->second) return;
  const QString name = e->first;
  if (refuse_unsafe(remote_table, {name}, QStringLiteral("Edit File"))) return;
  const QString perms = remote_table->text(row, 4);
  // The first letter of the permissions column gives the type, as in ls -l: "l" for a link, "-"
  // for a regular file. An empty column is taken as a regular file.
  const QChar kind = perms.isEmpty() ? QChar(u'-') : perms[0];
  const long long size = remote_table->cell_data(row, 1, VALUE_ROLE).toLongLong();
  // Saves fetching a file that would be refused anyway. Links are let through because their listed
  // size is that of the link, not of the file behind it; the worker checks the real size later.
  if (kind != u'l' && size > EDIT_MAX_BYTES) {
    inform(this, QStringLiteral("Edit File"),
           name + QStringLiteral(" was not opened.\n\n") + too_large_message(size) +
               QStringLiteral(" Pull it to the PC instead."));
    return;
  }
  // Shared by the loading job and the save function. No lock is needed: the worker changes it only
  // before its result is delivered, and a save can start only after that.
  auto target = std::make_shared<RemoteTarget>(RemoteTarget{remotefs::remote_join(remote_cwd_, name), {}});
  Q_EMIT log(QStringLiteral("Fetching ") + name + QStringLiteral(" for editing\u2026"));
  // A cancelled load is kept apart from a refused one: a refusal is explained to the user, a
  // cancel ends silently.
  struct Loaded {
    bool cancelled = false;
    EditLoad load;
  };
  job(
      [h = handler_, target, kind, cancel = cancel_] {
        Loaded out;
        // Fills the result and returns a copy of it, so each refusal below is a single return.
        const auto refuse = [&out](const QString& m) {
          out.load.refused = true;
          out.load.message = m;
          return out;
        };
        std::optional<remotefs::EditStat> st;
        // The status is a help, not a condition: if the command fails or throws, the load goes on
        // with what the listing said.
        try {
          const CommandResult r = h->file_command(remotefs::edit_stat_cmd(target->path), Timeout(Seconds::whole(30)));
          if (r.exit_code == 0) st = remotefs::parse_edit_stat(r, target->path);
        } catch (const std::exception&) {
          st.reset();  // no status: fetched by the listed path
        }
        if (st) {
          // A prefix test, because stat calls a file "regular file" but one of zero bytes "regular
          // empty file".
          if (!st->type.startsWith(QLatin1String("regular")))
            return refuse(QStringLiteral("It is not a regular file (") + st->type +
                          QStringLiteral("), so it can't be edited as text."));
          if (st->size > EDIT_MAX_BYTES)
            return refuse(too_large_message(st->size) + QStringLiteral(" Pull it to the PC instead."));
          // The resolved path can differ from the listed one, for instance behind a link, so the
          // name check made before the job says nothing about it.
          if (const auto why = remotefs::unusable_path_reason(st->real_path))
            return refuse(QStringLiteral("Its real path on the device ") + *why +
                          QStringLiteral(", so it can't be edited here."));
          // From here on the edit works on the real file. Saving moves a new file over this path,
          // and doing that to a link would replace the link and leave its target unchanged.
          target->path = st->real_path;
          target->mode = st->mode;
        } else if (kind == u'b' || kind == u'c' || kind == u'p' || kind == u's') {
          // Reached only without a status, when the letter from the listing is all there is to go
          // by.
          return refuse(QStringLiteral("It is a device node, pipe or socket, so it can't be edited as text."));
        }
        TempCopy tmp;
        TransferOptions options;
        // The options take a plain pointer; the shared pointer captured by this lambda keeps the
        // flag alive during the pull, even if the page is gone.
        options.cancel_event = cancel.get();
        h->pull(target->path, tmp.path, options, false).unwrap();
        // Checked before the file is read: after a stop the temporary may hold only part of the
        // text, which must not reach an editor and be saved back.
        if (cancel->load()) {
          out.cancelled = true;
          return out;
        }
        try {
          out.load = read_for_edit(tmp.path);
        } catch (const EditRefused& r) {
          return refuse(QString::fromUtf8(r.what()));
        }
        return out;
      },
      [this, name, target](const Loaded& l) {
        fetch_ended(name);
        if (l.cancelled) return;
        // The save function captures the handler and not the page, since an editor with unsaved
        // text can outlive the page and must still be able to save.
        const std::shared_ptr<ADBHandler> h = handler_;
        auto write = [h, target](const QString& text) {
          // The mode is read again before each save, as it may have changed since the load, and
          // has to be known before the move, because the new file brings its own permissions.
          QString mode = target->mode;
          try {
            const CommandResult m = h->file_command(remotefs::mode_cmd(target->path), Timeout(Seconds::whole(30)));
            const QStringList lines = remotefs::output_lines(m);
            // Accepts three or four octal digits and nothing else: "644" and "0644" pass,
            // "rw-r--r--" or an error message doesn't. What passes is later put into the chmod
            // command.
            static const QRegularExpression octal(QStringLiteral("\\A[0-7]{3,4}\\z"));
            if (m.exit_code == 0 && !lines.isEmpty() && octal.match(lines.first().trimmed()).hasMatch())
              mode = lines.first().trimmed();
          } catch (const std::exception&) {
            // The mode from the load stays.
          }
          // The text goes to a new name beside the file and is then moved
          // over it: a push cut short never leaves the file half written.
          TempCopy tmp;
          write_text_file(tmp.path, text);
          // In the same folder as the target, so the move stays within one file system and
          // replaces the file in one step. For /sdcard/a.txt the name is /sdcard/.velmora-save-
          // with the process id and the time in milliseconds; a parent of "/" is handled apart to
          // avoid a double slash.
          const QString side =
              remotefs::remote_parent(target->path) == u'/'
                  ? QStringLiteral("/.velmora-save-%1").arg(QCoreApplication::applicationPid())
                  : remotefs::remote_parent(target->path) + QStringLiteral("/.velmora-save-%1-%2")
                                                                .arg(QCoreApplication::applicationPid())
                                                                .arg(QDateTime::currentMSecsSinceEpoch());
          bool beside = false;
          try {
            // Creating the empty file tests whether the folder accepts new names. A file can be
            // writable in a folder that isn't, and then the text is pushed onto the file itself.
            const CommandResult probe = h->file_command(remotefs::touch_cmd(side), Timeout(Seconds::whole(30)));
            beside = probe.exit_code == 0;
          } catch (const std::exception&) {
            beside = false;
          }
          if (beside) {
            try {
              h->push(tmp.path, side, {}, false).unwrap();
            } catch (...) {
              try {
                h->file_command(remotefs::rm_cmd({side}), Timeout(Seconds::whole(30)));
              } catch (const std::exception&) {
                // The temporary stays; the old file is untouched.
              }
              // The inner handler has ended by now, so this rethrows the push's error and not one
              // from the clean-up.
              throw;
            }
            const CommandResult mv =
                h->file_command(remotefs::rename_cmd(side, target->path, true), Timeout(Seconds::whole(30)));
            // The push worked but the text isn't in place yet, so a failed move is a failed save.
            // The side file is removed first, then the move's error goes to the editor.
            if (mv.exit_code != 0) {
              try {
                h->file_command(remotefs::rm_cmd({side}), Timeout(Seconds::whole(30)));
              } catch (const std::exception&) {
                // Reported below with the move's own error.
              }
              throw std::runtime_error(remotefs::result_error(mv).toStdString());
            }
          } else {
            h->push(tmp.path, target->path, {}, false).unwrap();
          }
          // Empty when neither the load nor the save could read a mode; the permissions are then
          // left as they are.
          if (!mode.isEmpty()) {
            const CommandResult c =
                h->file_command(remotefs::chmod_cmd(mode, target->path), Timeout(Seconds::whole(30)));
            // The new text is already in place at this point, which the message says, but throwing
            // still makes the editor report the save as not completed.
            if (c.exit_code != 0)
              throw std::runtime_error(("The file was saved, but its permissions (" + mode +
                                        ") could not be restored: " + remotefs::result_error(c))
                                           .toStdString());
          }
        };
        if (l.load.refused) {
          inform(this, QStringLiteral("Edit File"), name + QStringLiteral(" was not opened.\n\n") + l.load.message);
          return;
        }
        // Opened directly and not through handle_edit_load, which passes no path: the editor would
        // then get the pane's folder and the listed name in place of the resolved path.
        open_editor(name, target->path, l.load.text, l.load.ending, l.load.mixed, write, true);
      },
      [this, name](const QString& t) {
        fetch_ended(name);
        critical(this, QStringLiteral("Edit Remote File"),
                 QStringLiteral("Could not pull ") + name + QStringLiteral(" from device:\n") + without_error_types(t));
      },
      true);
}

void FileBrowser::handle_edit_load(const QString& name, const EditLoad& l, std::function<void(const QString&)> write,
                                   bool remote) {
  if (l.refused) {
    inform(this, QStringLiteral("Edit File"), name + QStringLiteral(" was not opened.\n\n") + l.message);
    return;
  }
  open_editor(name, QString(), l.text, l.ending, l.mixed, std::move(write), remote);
}

// The editor's save function only starts a job and returns; `write` runs on a worker, and the
// editor learns the outcome through complete_async_save. An empty path is filled in from the
// pane's current folder and the name.
void FileBrowser::open_editor(const QString& name, const QString& path_in, const QString& text, const QString& ending,
                              bool mixed, std::function<void(const QString&)> write, bool remote) {
  if (mixed)
    Q_EMIT log(QStringLiteral("[INFO] ") + name + QStringLiteral(" has mixed line endings; saving will use ") +
               ending_name(ending) + QStringLiteral(" throughout."));
  QString path = path_in;
  if (path.isEmpty()) path = remote ? remotefs::remote_join(remote_cwd_, name) : QDir(local_cwd_).filePath(name);
  QPointer<FileBrowser> page(this);
  // The save function is built before the editor it has to reach, so it gets this shared slot,
  // which is filled right after construction. The QPointer inside turns null when the editor is
  // deleted.
  auto editor_ref = std::make_shared<QPointer<FileEditorDialog>>();
  // The save jobs belong to the editor's save function, not to the page: an
  // editor detached from a closed page still saves and hears back, and its
  // jobs go only when the editor does.
  auto save_jobs = std::make_shared<JobList>();
  auto* editor = new FileEditorDialog(
      name, path, text,
      [page, editor_ref, write, ending, name, remote, jobs = save_jobs](const QString& t) -> std::optional<bool> {
        const QString out = text_for_save(t, ending);
        QPointer<FileEditorDialog> ed = *editor_ref;
        // Kept as a copy for the log line, in case the editor is gone by the time the save ends.
        const QString shown = ed ? ed->path : QString();
        run_job(
            *jobs, [write, out] { write(out); },
            [page, ed, shown, remote] {
              // A closed or destroyed page only loses the log line and the refresh; the editor is
              // told below in either case.
              if (page && !page->closing_) {
                Q_EMIT page->log(QStringLiteral("[OK] Saved ") + (ed ? ed->path : shown));
                remote ? page->refresh_remote() : page->refresh_local();
              }
              if (ed) ed->complete_async_save(true);
            },
            [ed, name](const JobError& err) {
              if (ed)
                ed->complete_async_save(false,
                                        QStringLiteral("Could not save ") + name + QStringLiteral(":\n") + err.text());
            });
        // No answer yet: the editor has to wait for complete_async_save.
        return std::nullopt;
      },
      this);
  *editor_ref = editor;
  editors_.append(editor);
  // Two connections because their contexts differ. This one belongs to the page and ends with it;
  // the next belongs to the editor, so an editor detached from a closed page is still taken off
  // the detached list and deleted when it finishes.
  connect(editor, &QDialog::finished, this, [this, editor] { editors_.removeAll(editor); });
  connect(editor, &QDialog::finished, editor, [editor] {
    detached_editors().removeAll(editor);
    editor->deleteLater();
  });
  // open() returns at once, so the page goes on working while the editor is up.
  editor->open();
}

QList<FileEditorDialog*> FileBrowser::editors() const {
  QList<FileEditorDialog*> out;
  // An entry turns null if its editor was deleted, so those are skipped.
  for (const auto& e : editors_)
    if (e) out << e.data();
  return out;
}

// Lets go of the page's editors. One with unsaved text or a save under way becomes a window of its
// own and goes on without the page; the others are closed.
void FileBrowser::release_editors() {
  // Works on a copy with the member already cleared, because closing an editor emits finished,
  // whose handler removes entries from editors_ during this loop.
  const auto list = editors_;
  editors_.clear();
  for (const auto& e : list) {
    if (!e) continue;
    if (e->is_dirty() || e->is_saving()) {
      // Passed back to setParent(), which would otherwise reset the window flags. Changing the
      // parent also hides the widget, hence the show() below.
      const Qt::WindowFlags flags = e->windowFlags();
      e->setParent(nullptr, flags);
      e->setWindowModality(Qt::NonModal);
      detached_editors().append(e.data());
      e->show();
    } else {
      // Names the QDialog version so that no override in FileEditorDialog runs; there is nothing
      // to save here. It still emits finished, which deletes the editor.
      e->QDialog::reject();
    }
  }
}

// ---------------------------------------------------------------- drops

void FileBrowser::on_local_dropped(const QStringList& paths, bool from_pc, const QString& target) {
  if (paths.isEmpty()) return;
  // Used only as a test that the pane can take a drop; the destination is the drop's target or,
  // when that is empty, the pane's current folder.
  if (!local_dir_for_action(QStringLiteral("Drop"))) return;
  const QString dest = target.isEmpty() ? local_cwd_ : target;
  if (from_pc) {
    copy_local_into(paths, dest, QStringLiteral("local copy"));
    return;
  }
  // Names of the listing the drag started from are checked against that
  // listing's unsafe names, even when the pane has listed another folder
  // since.
  QStringList names;
  bool unsafe = false;
  for (const QString& p : paths) {
    const QString parent = remotefs::remote_parent(p);
    // Both the folder and the name must match, so a file of the same name from another folder
    // isn't refused by mistake.
    if (parent == drag_base_ && drag_unsafe_.contains(remotefs::last_segment(p))) unsafe = true;
    // Paths from the folder the device pane shows now are also collected, for the check against
    // its current listing further down.
    if (parent == remote_table->base_dir) names << remotefs::last_segment(p);
  }
  if (unsafe) {
    QStringList bad;
    for (const QString& p : paths)
      if (remotefs::remote_parent(p) == drag_base_ && drag_unsafe_.contains(remotefs::last_segment(p)))
        bad << remotefs::last_segment(p);
    // refuse_unsafe reads the unsafe names from a table, so a throwaway one, never shown, carries
    // those of the drag's listing. Its answer is ignored because the refusal is already certain.
    FileTableWidget probe(true);
    probe.unsafe_names = drag_unsafe_;
    refuse_unsafe(&probe, bad, QStringLiteral("Pull"));
    return;
  }
  if (refuse_unsafe(remote_table, names, QStringLiteral("Pull"))) return;
  start_pull(paths, dest);
}

void FileBrowser::on_remote_dropped(const QStringList& paths, bool from_pc, const QString& target) {
  // Only items from the PC are taken here; dragging device items onto the device pane does
  // nothing.
  if (!from_pc) return;
  QStringList sources;
  for (const QString& p : paths)
    if (!p.isEmpty()) sources << p;
  if (sources.isEmpty()) return;
  const auto folder = remote_dir_for_action(QStringLiteral("Drop"));
  if (!folder) return;
  // An empty target means the drop named no folder of its own, so the items go to the pane's
  // folder.
  start_push(sources, target.isEmpty() ? *folder : target);
}

// ---------------------------------------------------------------- menus

void FileBrowser::context_menu(bool remote, const QPoint& pos) {
  FileTableWidget* table = remote ? remote_table : local_table;
  QMenu menu(this);
  // Adds one entry. QMenu shows the part after the tab as the shortcut column, and the part before
  // it is the key for the icon: "Rename\tF2" looks up "Rename". The keys in these texts are labels
  // only; no shortcut is set here.
  const auto add = [&menu](const QString& text, std::function<void()> slot) {
    const QString key = text.section(u'\t', 0, 0);
    QAction* a = menu.addAction(text);
    if (const files_detail::OpIcon* o = files_detail::op_icon(key))
      a->setIcon(cached_icon(QLatin1String(o->icon), QLatin1String(o->tone)));
    // With the menu as context, the connection ends when the menu does.
    QObject::connect(a, &QAction::triggered, &menu, std::move(slot));
  };
  if (remote)
    add(QStringLiteral("Pull to this PC"), [this] { pull_selected(); });
  else
    add(QStringLiteral("Push to device"), [this] { push_selected(); });
  add(QStringLiteral("Edit\tF4"), [this, remote] { remote ? remote_edit() : local_edit(); });
  menu.addSeparator();
  add(QStringLiteral("New folder"), [this, remote] { remote ? remote_mkdir() : local_mkdir(); });
  add(QStringLiteral("New file"), [this, remote] { remote ? remote_newfile() : local_newfile(); });
  add(QStringLiteral("Copy\tCtrl+C"), [this, remote] { remote ? remote_copy() : local_copy(); });
  add(QStringLiteral("Paste\tCtrl+V"), [this, remote] { remote ? remote_paste() : local_paste(); });
  add(QStringLiteral("Rename\tF2"), [this, remote] { remote ? remote_rename() : local_rename(); });
  add(QStringLiteral("Delete\tDel"), [this, remote] { remote ? remote_delete() : local_delete(); });
  // exec() blocks until the menu closes, which is why the menu can live on the stack. The position
  // is taken as relative to the table's viewport.
  menu.exec(table->viewport()->mapToGlobal(pos));
}

}  // namespace velmora::gui
