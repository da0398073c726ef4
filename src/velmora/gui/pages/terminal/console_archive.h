#pragma once
// The console's complete history: everything shown, archived the moment it
// arrives in its plain form (Scrollback keeps it in memory, then in a
// private file), whatever the screen later drops. Shell output loses its
// complete escape sequences, carriage returns and control characters other
// than tab and line feed; an escape still open at the end of a chunk waits
// for the next one.
//
// Threads: UI thread only (Scrollback's writer runs on its own).
#include <QString>
#include <functional>
#include <memory>

class QPlainTextEdit;

namespace velmora::gui {

class Scrollback;

class ConsoleArchive {
 public:
  // The longest unfinished escape held back for the next chunk; a longer
  // one is archived as text.
  static constexpr qsizetype ESC_CARRY_MAX = 4'096;

  ConsoleArchive(QPlainTextEdit* view, int display_cap);
  ~ConsoleArchive();
  ConsoleArchive(const ConsoleArchive&) = delete;
  ConsoleArchive& operator=(const ConsoleArchive&) = delete;

  // A chunk of shell output, in order.
  void output(const QString& chunk);
  // The console's own text, already plain.
  void plain(const QString& text);
  // The view was cleared: the history starts again.
  void reset();
  void close();
  Scrollback& scrollback() { return *sb_; }

  // The archive form of text; `carry` holds an unfinished escape.
  static QString archive_text(const QString& chunk, QString& carry);

 private:
  std::unique_ptr<Scrollback> sb_;
  QString carry_;
};

}  // namespace velmora::gui
