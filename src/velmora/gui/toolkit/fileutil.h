#pragma once
// Saving files for the user and showing them the files saved: the default
// folder (Downloads), the save flow (ask for a path, write on a worker job,
// then a notification or a warning box), a durable UTF-8 text writer, and
// handing files to the desktop.
//
// Every dialog and box goes through the prompt seam (prompter.h). UI thread
// only, except write_text_file and a save's writer, which run anywhere.
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace velmora::gui {

class FunctionThread;

// The save dialog's default filter.
inline const QString LOG_FILE_FILTER = QStringLiteral("Log files (*.log);;Text files (*.txt);;All files (*)");

// The user's Downloads folder, always an existing folder: Qt's download
// location when it exists, else "Downloads" below the home folder when it
// exists, else the home folder itself. Nothing is created.
QString download_dir();
// download_dir() joined with a bare file name.
QString download_path(const QString& name);

// Open the file with its default application / show it in the file manager.
// Both return at once; false when no opener could be started.
bool open_path(const QString& path);
bool reveal_path(const QString& path);

// The save dialog, starting at `default_name` in the Downloads folder. With a
// `suffix` (".log", dot included), a chosen name without an extension gets
// it appended (leading dots of a name do not make an extension). Empty text
// when the user cancelled.
QString ask_save_path(QWidget* parent, const QString& title, const QString& default_name,
                      const QString& file_filter = LOG_FILE_FILTER, const QString& suffix = QString());

// Writes the file; runs on a worker thread and must not touch widgets.
// Failure is reported by throwing.
using Writer = std::function<void(const QString& path)>;
using PathCallback = std::function<void(const QString&)>;

struct WriteOptions {
  // What is saved, for the texts ("log", "report", "recording").
  QString what = QStringLiteral("file");
  // The warning box's window title.
  QString title = QStringLiteral("Save");
  // Called with the path after a successful save, only while the parent lives.
  PathCallback on_saved;
  // Called with the failure text, only while the parent lives.
  PathCallback on_failed;
  // Whether a successful save is announced (saved_notifier()).
  bool notify = true;
};

// Runs `writer(path)` on a parked worker job and reports the outcome on the
// UI thread, once, even when the parent closed meanwhile (the notice or box
// is then free-standing and the callbacks are skipped). A failure shows the
// warning box "Could not save the <what>:", the path, an empty line and the
// failure text ("TypeName: message").
FunctionThread* write_file_async(QWidget* parent, const QString& path, Writer writer, WriteOptions options = {});

struct SaveOptions {
  QString what = QStringLiteral("file");
  QString file_filter = LOG_FILE_FILTER;
  QString suffix;
  PathCallback on_saved;
  PathCallback on_failed;
};

// ask_save_path, then write_file_async with the dialog title as the warning
// title and the notification on. The chosen path (the write finishes later),
// or empty text when cancelled (and then nothing else happens).
QString save_output(QWidget* parent, const QString& title, const QString& default_name, Writer writer,
                    SaveOptions options = {});

// Writes `text` as UTF-8 without a byte-order mark. `newline`: empty text
// (the default) keeps every line ending as it stands; std::nullopt turns
// each line feed into the platform's line separator; any other text turns
// each line feed into that text.
//
// The file is replaced durably: the text goes to a temporary file beside the
// target, which is then renamed over it with the target's mode; through a
// symbolic link, the file it names is replaced and the link kept. A failed
// write leaves the old file as it was and no temporary file behind. Only
// when nothing can be created in the folder is the file written in place.
// An existing file the user may not write is refused (std::system_error,
// permission denied) even where the folder would allow a replace. Hard links
// to the old file keep the old content, and the new file belongs to the
// writing user. Throws std::system_error with the file system's error.
void write_text_file(const QString& path, const QString& text, std::optional<QString> newline = QString());

// The modal "Saved" box: "Saved <what>." over a link to the file, with the
// buttons "Open file" (default), "Open folder" and "Close"; the first two
// call open_path / reveal_path with the path.
// The link: the file URL of the absolute path, percent-encoded, as its
// target and the path as given as its text, both escaped for markup.
QString saved_file_link(const QString& path);
void saved_dialog(QWidget* parent, const QString& path, const QString& what = QStringLiteral("file"));

// How a successful save is announced: called on the UI thread with the
// parent (nullptr when it was destroyed meanwhile, or never given), the path
// and `what`. The default shows the saved toast (saved_toast).
using SavedNotifier = std::function<void(QWidget* parent, const QString& path, const QString& what)>;
// Replaces the announcement for the rest of the process; an empty function
// restores the default.
void set_saved_notifier(SavedNotifier notifier);
const SavedNotifier& saved_notifier();

}  // namespace velmora::gui
