#pragma once
// The console's drawing: an incremental ANSI parser that writes shell
// output into the document at its write cursor, in the current format
// (colours and weight from SGR, including 256 colours and RGB), with
// carriage return, backspace, tab (four blanks) and the erase sequences
// (K, J). Other sequences and strings (OSC, DCS, APC ...) are dropped. The
// parser's state lasts across chunks; the console's own text is drawn from
// text state with that state kept around it.
//
// Threads: UI thread only.
#include <QString>
#include <QTextCharFormat>
#include <QTextCursor>
#include <functional>

class QTextDocument;

namespace velmora::gui {

class ConsoleRenderer {
 public:
  // Longest parameter text of one control sequence; the rest of a longer
  // sequence is dropped (screen only).
  static constexpr qsizetype CSI_PARAMS_MAX = 4'096;
  // Clears the view for "ESC [2J" and "ESC [3J" (and whatever the owner
  // keeps about what it showed).
  using ClearFn = std::function<void()>;

  ConsoleRenderer(QTextDocument* doc, ClearFn clear_screen);

  // Where output goes, and in which format.
  QTextCursor& cursor() { return wc_; }
  QTextCharFormat& format() { return fmt_; }
  // The foreground of "ESC [0m", "ESC [39m" and erased cells; the current
  // format takes it.
  void set_default_colour(const QString& colour);

  // Shell output, in order.
  void process(const QString& text);
  // One drain slice of shell output inside one edit block (the document
  // lays the block out when it ends), or inside the drain's edit block
  // while one is open.
  void slice(const QString& text);
  // The drain's edit block around all the slices of one tick: the document
  // tells its layout (the scroll bar's range, which lays out the newest
  // screenful of lines) once when it ends, not once per slice, and the
  // lines that scroll past meanwhile are never laid out.
  void begin_drain();
  void end_drain();
  // The console's own text (prompt, banner) from text state.
  void process_own(const QString& text);
  // The notice for `dropped` characters of output that were never drawn,
  // on a line of its own at the end, in the current format; the parser
  // starts again from text (the dropped text may have ended inside a
  // sequence).
  void drop_notice(qint64 dropped);
  // Removes the document's first `lines` lines (none for 0 or less; the
  // last line stays), in an edit of its own.
  void remove_oldest(int lines);
  // Forgets a sequence being read.
  void reset_parser();
  // The document was emptied: output goes to its end, from text state.
  void restart();

 private:
  enum class ParseState { Text, Escape, Intermediate, Csi, String, StringEscape };

  void write_run(QString& run);
  void dispatch_csi(QChar final);
  void apply_sgr(const QString& params);
  void erase_line(const QString& p);
  void erase_display(const QString& p);

  QTextDocument* doc_;
  ClearFn clear_screen_;
  QTextCursor wc_;
  QTextCharFormat fmt_;
  QString fg_;
  ParseState state_ = ParseState::Text;
  QString csi_;
  bool csi_overflow_ = false;
  bool in_slice_ = false;  // a drain slice's edit block is open
  bool in_drain_ = false;  // the drain's edit block is open
};

}  // namespace velmora::gui
