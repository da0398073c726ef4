#pragma once
// The Files page's built-in text editor: it opens only text that survives a
// round trip through it unchanged (at most 2 MiB, no NUL, valid UTF-8, none
// of the characters Qt's text document reserves), remembers the dominant
// line ending and writes it back. Saves run in the background; the dialog
// only shows their state. UI thread only, except the module functions.
#include <QDialog>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace velmora::gui {

inline constexpr long long EDIT_MAX_BYTES = 2097152;

// A file the editor will not open; what() is the message for the user.
class EditRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a load gives.
struct EditLoad {
  bool refused = false;
  QString message;  // refused
  QString text;     // LF line breaks only
  QString ending;   // "\r\n", "\r" or "\n"
  bool mixed = false;
};

QString too_large_message(long long size);
// Raises EditRefused; (text, ending, mixed) otherwise.
EditLoad decode_for_edit(const QByteArray& bytes);
// Reads at most the limit plus one byte of a PC file.
EditLoad read_for_edit(const QString& path);
QString text_for_save(const QString& text, const QString& ending);
QString ending_name(const QString& ending);

class FileEditorDialog : public QDialog {
  Q_OBJECT
 public:
  // `on_save` returns true (saved at once), nothing (saving in the
  // background) or false (nothing saved).
  using SaveFn = std::function<std::optional<bool>(const QString& text)>;
  FileEditorDialog(const QString& title, const QString& path, const QString& content, SaveFn on_save,
                   QWidget* parent = nullptr);

  QString path;
  QString text() const;
  bool is_dirty() const;
  bool is_saving() const { return saving_; }
  void complete_async_save(bool ok, const QString& error = {});
  void reject() override;
  // Shows the editor over its window without blocking that window, so the
  // window's Quit and close button still answer while a file is open: the
  // window closes its editors first (close_file_editors).
  void open() override;

  void save();
  void save_and_close();
  void find_next();
  QLineEdit* search_field() const { return search_; }
  QPlainTextEdit* editor() const { return edit_; }
  QLabel* status_label() const { return status_; }

 private:
  std::optional<bool> save_now();
  void set_saving(bool on);
  void update_status();
  SaveFn on_save_;
  bool saving_ = false;
  bool close_after_save_ = false;
  QLineEdit* search_ = nullptr;
  QPlainTextEdit* edit_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* save_close_ = nullptr;
  QPushButton* close_ = nullptr;
};

// Editors that outlived their page, kept until they close.
QList<FileEditorDialog*>& detached_editors();

// Asks every open editor of the application to close, as its Close button
// does: an unchanged one closes, one with unsaved changes asks first, one
// still saving says so and stays. False when an editor stays open (the
// caller's close stops there).
bool close_file_editors();

}  // namespace velmora::gui
