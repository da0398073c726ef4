/*
 * Chooses where files are saved, writes them through a job and tells the user the outcome.
 * save_output() runs the whole path: ask_save_path() gets a name, write_file_async() hands the
 * writer to a job, and the job's handlers show the saved notice or a warning before calling the
 * caller's callbacks. write_text_file() does the writing for text and reports failure by throwing
 * std::system_error. The saved notice goes through one process-wide notifier, which falls back to
 * the toast when none is set.
 */
#include "velmora/gui/toolkit/fileutil.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>
#include <QWidget>
#include <cerrno>
#include <system_error>

#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/toolkit/prompter.h"
#include "velmora/gui/toolkit/toast.h"
#include "velmora/platform/desktop.h"
#include "velmora/platform/system.h"
#include "velmora/util/text.h"

namespace velmora::gui {
namespace {

bool is_dir(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

SavedNotifier& notifier_slot() {
  static SavedNotifier n;
  return n;
}

const SavedNotifier& default_notifier() {
  // The saved toast: the file name as a link and an Open action.
  static const SavedNotifier n = [](QWidget* parent, const QString& path, const QString& what) {
    saved_toast(parent, path, what);
  };
  return n;
}

// An error number of 0 becomes EIO, so a failure that left errno unset is not reported as a
// success.
[[noreturn]] void raise(int err, const QString& what) {
  throw std::system_error(err ? err : EIO, std::generic_category(), what.toStdString());
}

}  // namespace

// ---------------------------------------------------------------- folders

QString download_dir() {
  // The system's download folder may be unset or missing on disk, so it counts only if it exists;
  // next comes Downloads in the home folder, then the home folder itself.
  const QString standard = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (is_dir(standard)) return standard;
  const QString home = QDir::homePath();
  const QString downloads = QDir(home).filePath(QStringLiteral("Downloads"));
  if (is_dir(downloads)) return downloads;
  return home;
}

QString download_path(const QString& name) { return QDir(download_dir()).filePath(name); }

// ---------------------------------------------------------------- desktop

bool open_path(const QString& path) { return platform::open_path(path.toStdString()); }

bool reveal_path(const QString& path) { return platform::reveal_path(path.toStdString()); }

// ---------------------------------------------------------------- saving

QString ask_save_path(QWidget* parent, const QString& title, const QString& default_name, const QString& file_filter,
                      const QString& suffix) {
  QString path = prompter().save_file(parent, title, download_path(default_name), file_filter, nullptr);
  if (path.isEmpty()) return QString();
  if (!suffix.isEmpty()) {
    // Only the last path component decides, so a dot in a folder name does not count as an
    // extension. Leading dots are skipped too: with suffix ".txt", "report" becomes "report.txt"
    // and ".notes" becomes ".notes.txt", while "a.log" stays as it is.
    QString name = path.mid(path.lastIndexOf(u'/') + 1);
    if (platform::os_profile().windows) name = name.mid(name.lastIndexOf(u'\\') + 1);
    int start = 0;
    while (start < name.size() && name[start] == u'.') ++start;
    if (!name.mid(start).contains(u'.')) path += suffix;
  }
  return path;
}

FunctionThread* write_file_async(QWidget* parent, const QString& path, Writer writer, WriteOptions options) {
  auto* job = make_job([writer = std::move(writer), path] { writer(path); });
  // The parent may be destroyed while the job runs, so the handlers hold this reference and check
  // it with alive() instead of using the raw pointer.
  const ObjectRef owner(parent);
  // Neither handler has a context: the outcome is reported whatever became
  // of the parent.
  job->on_done([owner, path, options] {
    const bool live = alive(owner);
    if (options.notify) saved_notifier()(live ? qobject_cast<QWidget*>(owner.get()) : nullptr, path, options.what);
    // The notice appears even without the parent, but the callback is skipped then, since it may
    // use objects that went with it.
    if (live && options.on_saved) options.on_saved(path);
  });
  job->on_fail([owner, path, options](const JobError& error) {
    const QString& failure = error.text();
    const bool live = alive(owner);
    QWidget* box_parent = live ? qobject_cast<QWidget*>(owner.get()) : nullptr;
    prompter().message(box_parent, QMessageBox::Warning, options.title,
                       QStringLiteral("Could not save the %1:\n%2\n\n%3").arg(options.what, path, failure),
                       QMessageBox::Ok, QMessageBox::Ok, false);
    if (live && options.on_failed) options.on_failed(failure);
  });
  park_thread(job);
  // Started last, so that both handlers are registered before the job can finish.
  job->start();
  return job;
}

QString save_output(QWidget* parent, const QString& title, const QString& default_name, Writer writer,
                    SaveOptions options) {
  const QString path = ask_save_path(parent, title, default_name, options.file_filter, options.suffix);
  if (path.isEmpty()) return QString();
  WriteOptions write;
  write.what = options.what;
  write.title = title;
  write.on_saved = std::move(options.on_saved);
  write.on_failed = std::move(options.on_failed);
  write.notify = true;
  write_file_async(parent, path, std::move(writer), std::move(write));
  // The path comes back as soon as the job has been started, so the file may not be written yet; a
  // caller that needs the finished file must wait for on_saved.
  return path;
}

// No newline value means the platform's own line ending, while an empty one or "\n" leaves the
// text alone. The text should hold bare "\n": on Windows "a\nb" becomes "a\r\nb", but an existing
// "\r\n" would turn into "\r\r\n".
void write_text_file(const QString& path, const QString& text, std::optional<QString> newline) {
  QString body = text;
  if (!newline) {
    if (platform::os_profile().windows) body.replace(u'\n', QStringLiteral("\r\n"));
  } else if (!newline->isEmpty() && *newline != QStringLiteral("\n")) {
    body.replace(u'\n', *newline);
  }
  const QByteArray bytes = body.toUtf8();
  const QString shown = util::quoted(path);

  const QFileInfo existing(path);
  // QSaveFile would refuse too, but without saying why in the system's words.
  if (existing.exists() && !existing.isDir() && !existing.isWritable())
    raise(EACCES, QStringLiteral("cannot write ") + shown);
  if (existing.isDir()) raise(EISDIR, QStringLiteral("cannot write ") + shown);

  // QSaveFile writes a temporary file beside the target (the link's target
  // for a symbolic link), gives it the target's permissions and renames it
  // over the target on commit. When the folder allows no new file it writes
  // the target directly; a failure then leaves it partly written.
  QSaveFile file(path);
  file.setDirectWriteFallback(true);
  // Cleared first, so that a value left by an earlier call is not taken for this one's error.
  errno = 0;
  // Unbuffered, so that a full disk or similar shows up in the write() that hit it, while errno
  // still belongs to it.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
    const int err = errno;
    const QFileInfo folder(existing.absolutePath());
    // A missing folder is named as the cause whatever errno holds.
    raise(!folder.exists() ? ENOENT : err, QStringLiteral("cannot write ") + shown);
  }
  qint64 done = 0;
  // One write() may take only part of the data: if 4 of 10 bytes go out, the next round offers the
  // remaining 6. An empty text skips the loop and still commits an empty file.
  while (done < bytes.size()) {
    errno = 0;
    const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
    if (n <= 0) {
      const int err = errno;
      // commit() after cancelWriting() removes the temporary file. It is
      // called even so: QSaveFile's destructor removes the file it writes,
      // which is the target itself when it had to write in place.
      file.cancelWriting();
      file.commit();
      raise(err, QStringLiteral("cannot write ") + shown);
    }
    done += n;
  }
  errno = 0;
  // The new content replaces the target only here, so this result has to be checked as well as the
  // writes.
  if (!file.commit()) raise(errno, QStringLiteral("cannot write ") + shown);
}

// ---------------------------------------------------------------- the "Saved" box

QString saved_file_link(const QString& path) {
  const QString target =
      QString::fromLatin1(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded(QUrl::FullyEncoded));
  // Both values go in through one arg() call, because an encoded path contains sequences such as
  // "%20" that a second, chained call could take for place markers. HTML escaping comes on top of
  // the URL encoding, which leaves characters such as "&" in place.
  return QStringLiteral("<a href=\"%1\">%2</a>").arg(target.toHtmlEscaped(), path.toHtmlEscaped());
}

void saved_dialog(QWidget* parent, const QString& path, const QString& what) {
  const int pressed = prompter().choice(
      parent, QMessageBox::Information, QStringLiteral("Saved"), QStringLiteral("Saved %1.").arg(what.toHtmlEscaped()),
      {QStringLiteral("Open file"), QStringLiteral("Open folder"), QStringLiteral("Close")}, 0,
      /*rich=*/true, saved_file_link(path));
  // The result is the button's index in the list above; anything but 0 or 1 just closes the box.
  if (pressed == 0)
    open_path(path);
  else if (pressed == 1)
    reveal_path(path);
}

void set_saved_notifier(SavedNotifier notifier) { notifier_slot() = std::move(notifier); }

// Setting an empty notifier brings the toast back. The reference may point at the shared slot, so
// a later set_saved_notifier() changes what it refers to.
const SavedNotifier& saved_notifier() {
  const SavedNotifier& n = notifier_slot();
  return n ? n : default_notifier();
}

}  // namespace velmora::gui
