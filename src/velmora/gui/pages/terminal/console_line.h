#pragma once
// The line the user edits at the end of the console: its text and caret
// (moving over surrogate pairs and words), the command history, and the
// candidate cycle that Tab runs after a listing. Text only: the console
// draws the line and sends it.
//
// Threads: UI thread only.
#include <QString>
#include <QStringList>
#include <optional>

namespace velmora::gui {

class ConsoleLine {
 public:
  const QString& text() const { return text_; }
  int cursor() const { return cpos_; }
  bool isEmpty() const { return text_.isEmpty(); }
  // The whole line, the caret at its end.
  void set(const QString& line);
  void clear();
  // At the caret, which moves past it.
  void insert(const QString& text);
  // Removes [from, to) (a selection inside the line); the caret goes to `from`.
  void remove(int from, int to);

  // Caret moves: one character (a surrogate pair is one), one word (Ctrl),
  // either end.
  void left();
  void right();
  void word_left();
  void word_right();
  void home() { cpos_ = 0; }
  void end() { cpos_ = static_cast<int>(text_.size()); }
  // Ctrl+W: the word before the caret and the blanks after it. Backspace
  // and Delete: one character; whether anything went.
  void erase_word();
  bool backspace();
  bool erase_forward();

  // ---- history ----
  const QStringList& history() const { return history_; }
  // A submitted line: kept unless blank; browsing starts again below it.
  void remember(const QString& line);
  // Up and Down: the line to show, nothing when the history has none there.
  std::optional<QString> older();
  std::optional<QString> newer();

  // ---- candidate cycle ----
  bool cycling() const { return !cycle_.isEmpty(); }
  void forget_cycle();
  // After a listing for the line `asked` (the line now shown may have been
  // rewritten by the answer): later Tabs replace the word being completed.
  void start_cycle(const QStringList& options, const QString& asked);
  // The next (or previous) candidate and the line before the word it
  // replaces.
  QString step_cycle(bool backwards, QString& candidate);

  // Where the line's last word starts (its last occurrence), or -1 when the
  // line has no words or ends with a blank.
  static qsizetype last_word_start(const QString& line);

 private:
  QString text_;
  int cpos_ = 0;
  QStringList history_;
  int hidx_ = 0;
  QStringList cycle_;
  int cycle_idx_ = -1;
  int replace_idx_ = 0;
  QString base_line_;
};

}  // namespace velmora::gui
