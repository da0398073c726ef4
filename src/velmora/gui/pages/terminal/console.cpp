// The console's class, its output path (feed, echo suppression, archive
// text, render queue, ANSI parser), fonts and colours. Prompt and shell
// state live in console_prompt.cpp, input in console_input.cpp, the
// multi-line paste in console_paste.cpp.
#include "velmora/gui/pages/terminal/console.h"

#include <QElapsedTimer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCodec>
#include <QTextDecoder>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <utility>

#include "velmora/gui/pages/terminal/console_p.h"
#include "velmora/gui/pages/terminal/console_prompt.h"
#include "velmora/gui/pages/scrollback.h"
#include "velmora/gui/toolkit/theme.h"
#include "velmora/results.h"
#include "velmora/state/settings.h"

namespace velmora::gui {

namespace console_detail {

double seconds_since(std::chrono::steady_clock::time_point then) {
  return std::chrono::duration<double>(platform::clock().steady_now() - then).count();
}

// Walks the text one code point at a time and stops early at its end, so a short text gives its
// own size. For "a", an emoji and "b" with n = 2 it returns 3: one unit for the letter and two for
// the pair. A surrogate without its partner counts as one.
qsizetype index_after_code_points(const QString& text, qint64 n) {
  qsizetype i = 0;
  const qsizetype size = text.size();
  while (i < size && n > 0) {
    i += (text.at(i).isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate()) ? 2 : 1;
    --n;
  }
  return i;
}

}  // namespace console_detail

using namespace console_detail;

namespace {

const std::array<int, 6> CUBE_LEVELS{0, 95, 135, 175, 215, 255};

// Expects an index from 0 to 255; the caller in apply_sgr rejects others first. The first sixteen
// come from the same tables as the plain SGR codes, so index 9 as a foreground is entry 91.
QColor colour_256(int index, bool background) {
  if (index < 8) {
    auto& table = background ? ANSI_BG() : ANSI_FG();
    return QColor(table.at((background ? 40 : 30) + index));
  }
  if (index < 16) {
    auto& table = background ? ANSI_BG() : ANSI_FG();
    return QColor(table.at((background ? 100 : 90) + index - 8));
  }
  // The 6x6x6 cube, with red as the highest digit in base 6. Index 208 gives v = 192, so the
  // digits are 5, 2 and 0 and the colour is (255, 135, 0).
  if (index < 232) {
    int v = index - 16;
    return QColor(CUBE_LEVELS[static_cast<std::size_t>(v / 36)], CUBE_LEVELS[static_cast<std::size_t>((v / 6) % 6)],
                  CUBE_LEVELS[static_cast<std::size_t>(v % 6)]);
  }
  // The grey ramp runs from 8 at index 232 to 238 at index 255.
  int g = 8 + 10 * (index - 232);
  return QColor(g, g, g);
}

// An empty parameter counts as 0, as SGR defines it, so "ESC[;1m" resets and then sets bold. Text
// that is no int gives nullopt. The colour lambdas test for empty themselves, because a missing
// component there must not turn into 0.
std::optional<int> number(const QString& part) {
  if (part.isEmpty()) return 0;
  bool ok = false;
  int v = part.toInt(&ok);
  if (!ok) return std::nullopt;
  return v;
}

}  // namespace

// The consoles that exist now: the constructor adds itself and the destructor takes itself out, so
// bump_font can reach them all.
QSet<AnsiConsole*>& AnsiConsole::live() {
  static QSet<AnsiConsole*> consoles;
  return consoles;
}

AnsiConsole::AnsiConsole(QWidget* parent) : AnsiConsole(SendFn(), parent) {}

AnsiConsole::AnsiConsole(SendFn send, QWidget* parent)
    : QPlainTextEdit(parent), send_(std::move(send)), archive_(this, DISPLAY_CAP) {
  live().insert(this);
  setObjectName(QStringLiteral("terminalConsole"));
  setUndoRedoEnabled(false);
  setAcceptDrops(false);
  // Read-only stops the widget's own editing; text still gets in through document cursors such as
  // wc_, which this flag does not affect.
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

  font_family_ = settings::get_text(QStringLiteral("term_font")).trimmed();
  if (font_family_.isEmpty()) font_family_ = QStringLiteral("Consolas");
  // A stored size of zero or less falls back to 12, while a positive one is clamped to the allowed
  // range.
  long long size = settings::get_int(QStringLiteral("term_font_size"), 12);
  font_size_ = size > 0 ? static_cast<int>(std::clamp<long long>(size, settings::FONT_SIZE_MIN, settings::FONT_SIZE_MAX))
                        : 12;
  QFont f(font_family_, font_size_);
  f.setStyleHint(QFont::Monospace);
  setFont(f);
  document()->setDefaultFont(f);
  setLineWrapMode(QPlainTextEdit::NoWrap);

  term_bg_ = TERM_BG;
  fg_default_ = TERM_FG;
  prompt_color_ = TERM_PROMPT;
  selection_bg_ = TERM_SELECTION;
  apply_style();

  // The decoder keeps state between calls: a UTF-8 character split over two byte chunks is
  // completed by the second one instead of showing as replacement characters.
  decoder_.reset(QTextCodec::codecForName("UTF-8")->makeDecoder());
  // wc_ is the output position, separate from the widget's textCursor(), so drawing output does
  // not move the user's caret or replace a selection.
  wc_ = QTextCursor(document());
  wc_.movePosition(QTextCursor::End);
  fmt_ = QTextCharFormat();
  fmt_.setForeground(QColor(fg_default_));

  idle_ = new QTimer(this);
  idle_->setSingleShot(true);
  connect(idle_, &QTimer::timeout, this, &AnsiConsole::idle_tick);
  paste_timer_ = new QTimer(this);
  paste_timer_->setInterval(PASTE_TICK_MS);
  connect(paste_timer_, &QTimer::timeout, this, &AnsiConsole::paste_tick);
  drain_ = new QTimer(this);
  drain_->setInterval(DRAIN_MS);
  connect(drain_, &QTimer::timeout, this, &AnsiConsole::drain_tick);
}

AnsiConsole::~AnsiConsole() { live().remove(this); }

void AnsiConsole::apply_style() {
  QString family = font_family_.isEmpty() ? font().family() : font_family_;
  if (family.isEmpty()) family = QStringLiteral("Consolas");
  setStyleSheet(QStringLiteral("QPlainTextEdit { font-family: '%1', 'Cascadia Code', 'Consolas', monospace;"
                               " font-size: %2pt; background: %3; color: %4; border: none;"
                               " selection-background-color: %5; selection-color: %6; }")
                    .arg(family)
                    .arg(font_size_)
                    .arg(term_bg_, fg_default_, selection_bg_, TERM_SELECTION_TEXT));
}

// Resets the foreground for text still to come. Text already in the document keeps the colour it
// was written with.
void AnsiConsole::refresh_theme() {
  term_bg_ = TERM_BG;
  fg_default_ = TERM_FG;
  prompt_color_ = TERM_PROMPT;
  selection_bg_ = TERM_SELECTION;
  apply_style();
  fmt_.setForeground(QColor(fg_default_));
}

// The step counts from this console's size and the result goes to all live consoles: with this one
// at 12 and another at 14, a step of 1 puts both at 13. At a limit nothing changes and nothing is
// saved.
void AnsiConsole::bump_font(int step) {
  int size = std::clamp(font_size_ + step, settings::FONT_SIZE_MIN, settings::FONT_SIZE_MAX);
  if (size == font_size_) return;
  // Walks a copy, because set_font_size emits a signal and a slot that creates a console would
  // change the set during the loop.
  for (AnsiConsole* console : QSet<AnsiConsole*>(live())) console->set_font_size(size);
  settings::set_later(QStringLiteral("term_font_size"), size);
}

void AnsiConsole::set_font_size(int points) {
  if (points == font_size_) return;
  font_size_ = points;
  QFont f = font();
  f.setPointSize(points);
  setFont(f);
  document()->setDefaultFont(f);
  apply_style();
  Q_EMIT font_size_changed(points);
}

void AnsiConsole::wheelEvent(QWheelEvent* event) {
  // The base class has its own Ctrl+wheel zoom for views that are not editable. It would change
  // this widget's font behind font_size_, so the event stops here.
  if (event->modifiers() & Qt::ControlModifier) {
    bump_font(event->angleDelta().y() > 0 ? 1 : -1);
    event->accept();
    return;
  }
  QPlainTextEdit::wheelEvent(event);
}

void AnsiConsole::showEvent(QShowEvent* event) {
  QPlainTextEdit::showEvent(event);
  // Runs once control is back in the event loop, when the layout and scroll range that follow from
  // showing the widget can be up to date.
  QTimer::singleShot(0, this, &AnsiConsole::pin_to_latest_if_following);
}

// Two steps short of the maximum still count as the bottom. Writers ask before they change the
// document, since new lines raise the maximum and the answer afterwards would be false.
bool AnsiConsole::at_bottom() const {
  const QScrollBar* bar = verticalScrollBar();
  return bar->value() >= bar->maximum() - 2;
}

void AnsiConsole::scroll_bottom() { verticalScrollBar()->setValue(verticalScrollBar()->maximum()); }

bool AnsiConsole::drain_timer_active() const { return drain_->isActive(); }
bool AnsiConsole::idle_timer_active() const { return idle_->isActive(); }
bool AnsiConsole::paste_timer_active() const { return paste_timer_->isActive(); }

QTextCharFormat AnsiConsole::format_at(int pos) const {
  QTextCursor c(document());
  // A cursor reports the format of the character before it, hence pos + 1. The limit is the last
  // valid cursor position, as characterCount() includes the final block separator.
  c.setPosition(std::min(pos + 1, document()->characterCount() - 1));
  return c.charFormat();
}

// ---- feeding ----

void AnsiConsole::feed(const QByteArray& bytes) {
  if (bytes.isEmpty()) return;
  // The result can be empty when the bytes hold just the start of a character; the text overload
  // then returns at once.
  feed(decoder_->toUnicode(bytes));
}

// The order matters: the echo is removed first so that it reaches neither the log nor the screen,
// and the archive takes the chunk before the queue can drop it. Drawing happens later, in
// drain_tick.
void AnsiConsole::feed(const QString& input) {
  if (input.isEmpty()) return;
  bool swallowed = false;
  QString chunk = suppress_echo(input, swallowed);
  if (swallowed || chunk.isEmpty()) return;  // neither archived nor counted
  if (prompt_.watching_cd()) prompt_.check_cd_failure(chunk);
  if (!prompt_.emulating()) chunk = prompt_.style_local_prompts(chunk);
  last_feed_ = platform::clock().steady_now();
  ++feed_count_;
  archive_.output(chunk);
  // New output puts off a waiting prompt; drain_tick starts the timer again once the queue is
  // empty.
  idle_->stop();
  inq_len_ += code_points(chunk);
  inq_.push_back(std::move(chunk));
  // Whole chunks go, oldest first, and the newest stays even if it is over the limit by itself.
  // With a limit of 100 and chunks of 60, 30 and 50, the 60 goes: 80 stay queued and dropped_
  // grows by 60.
  while (inq_len_ > MAX_INQ && inq_.size() > 1) {
    qint64 n = code_points(inq_.front());
    inq_len_ -= n;
    dropped_ += n;
    inq_.pop_front();
  }
  if (!drain_->isActive()) drain_->start();
}

// pending_echo_ holds the part of the echo still expected, and shrinks as pieces arrive. With "ls"
// expected, the chunks "l", "s\r" and "\n" leave "s", then "\n", then nothing, and all three are
// swallowed. The single chunk "ls\r\nfile" comes back as "file".
QString AnsiConsole::suppress_echo(const QString& input, bool& swallowed) {
  swallowed = false;
  if (!pending_echo_) return input;
  // An expectation that outlived its time would eat real output that happens to look the same. The
  // time counts from set_pending_echo; partial matches do not renew it.
  if (seconds_since(pending_echo_at_) > PENDING_ECHO_TTL_S) {
    pending_echo_.reset();
    return input;
  }
  QString chunk = input;
  const QString expected = *pending_echo_;
  auto strip_line_end = [](QString& s) {
    if (s.startsWith(QLatin1String("\r\n")))
      s.remove(0, 2);
    else if (s.startsWith(u'\n'))
      s.remove(0, 1);
  };
  // The text of the echo has been matched and just its line end is outstanding. If the chunk does
  // not start with one, it passes unchanged and the wait ends.
  if (expected == QLatin1String("\r\n") || expected == QLatin1String("\n")) {
    if (chunk == QLatin1String("\r") && expected == QLatin1String("\r\n")) {
      swallowed = true;
      pending_echo_ = QStringLiteral("\n");
      return QString();
    }
    strip_line_end(chunk);
    pending_echo_.reset();
    if (chunk.isEmpty()) swallowed = true;
    return chunk;
  }
  if (chunk.startsWith(expected)) {
    QString rest = chunk.mid(expected.size());
    // The chunk stops before its line end is complete, so what is left of CR LF stays expected for
    // the next chunk.
    if (rest.isEmpty() || rest == QLatin1String("\r")) {
      swallowed = true;
      pending_echo_ = rest.isEmpty() ? QStringLiteral("\r\n") : QStringLiteral("\n");
      return QString();
    }
    strip_line_end(rest);
    pending_echo_.reset();
    if (rest.isEmpty()) swallowed = true;
    return rest;
  }
  // The chunk is a beginning of the expected text. A full match was handled above, so a non-empty
  // remainder is left to wait for.
  if (expected.startsWith(chunk)) {
    swallowed = true;
    pending_echo_ = expected.mid(chunk.size());
    return QString();
  }
  // Something else arrived: the expectation is given up, so that later output is not compared with
  // it.
  pending_echo_.reset();
  return chunk;
}

void AnsiConsole::set_pending_echo(const QString& text) {
  pending_echo_ = text;
  pending_echo_at_ = platform::clock().steady_now();
}

// ---- drawing ----

void AnsiConsole::drain_tick() {
  // The timer stops on the tick after the one that emptied the queue. A due prompt then waits for
  // a quiet period, as more output may follow; with a line being typed it is not scheduled.
  if (inq_.empty()) {
    drain_->stop();
    if (alive_ && prompt_.due() && line_.isEmpty()) idle_->start(IDLE_AFTER_OUTPUT_MS);
    return;
  }
  const bool bottom = at_bottom();
  QElapsedTimer budget;
  budget.start();
  const qint64 budget_ms = static_cast<qint64>(TICK_BUDGET_S * 1000);
  // Painting is held back so that the slices of this tick appear in one repaint.
  setUpdatesEnabled(false);
  // The emulated prompt must stay below the output, so an unused one is taken away here and
  // becomes due again.
  consume_pending_prompt();
  // The dropped chunks were older than those still queued, so the notice belongs before the next
  // slice.
  if (dropped_) drop_notice();
  // One edit block per slice: the document lays a block out when it ends,
  // so the budget sees the layout too.
  do {
    QString& head = inq_.front();
    qsizetype cut = index_after_code_points(head, SUB);
    QString slice;
    // A long chunk gives up its first SUB code points and the rest stays at the front. At least
    // one slice is drawn per tick, whatever the budget, so the queue keeps moving.
    if (cut < head.size()) {
      slice = head.left(cut);
      head.remove(0, cut);
    } else {
      slice = std::move(head);
      inq_.pop_front();
    }
    inq_len_ -= code_points(slice);
    make_room(slice.count(u'\n'));
    wc_.beginEditBlock();
    // Tells erase_display that wc_ has an open edit block, which it must close before it clears
    // the document.
    in_slice_ = true;
    process(slice);
    in_slice_ = false;
    wc_.endEditBlock();
  } while (!inq_.empty() && budget.elapsed() < budget_ms);
  // Starts the count again at exactly zero, so a difference between the ways of counting cannot
  // build up.
  if (inq_.empty()) inq_len_ = 0;
  setUpdatesEnabled(true);
  if (bottom) scroll_bottom();
}

// The widget keeps at most DISPLAY_CAP lines. The document's own cap would
// trim a few lines at the end of every slice, and it finds them by moving a
// cursor block by block, which lays out (shapes) every line it passes: at
// the cap that costs more than drawing the slice. So old lines go here
// instead, before the slice that would pass the cap, in one removal of
// DISPLAY_TRIM lines more than needed; the document's cap stays as a safety
// net for text drawn outside the drain. (With undo off the document
// reclaims removed text itself when an edit ends.)
void AnsiConsole::make_room(qsizetype new_lines) {
  QTextDocument* doc = document();
  const int blocks = doc->blockCount();
  if (blocks + new_lines <= DISPLAY_CAP) return;
  // With a cap of 1000, a trim of 100, 990 blocks and 50 new lines, keep is 850 and 140 blocks go;
  // the slice then brings the total to 900. A slice longer than the cap leaves one block.
  const qsizetype keep = std::max<qsizetype>(1, DISPLAY_CAP - DISPLAY_TRIM - new_lines);
  const int remove = static_cast<int>(std::min<qsizetype>(blocks - keep, blocks - 1));
  if (remove <= 0) return;
  QTextCursor c(doc);
  // A new cursor stands at position 0, so the selection covers whole lines with their line ends,
  // up to the start of the first line kept.
  c.setPosition(doc->findBlockByNumber(remove).position(), QTextCursor::KeepAnchor);
  c.removeSelectedText();
}

void AnsiConsole::drop_notice() {
  const qint64 dropped = dropped_;
  dropped_ = 0;
  // The end of a half-read escape sequence may have been among the dropped text. Without this
  // reset the parser would take the following output for the rest of it.
  state_ = ParseState::Text;
  csi_.clear();
  csi_overflow_ = false;
  wc_.movePosition(QTextCursor::End);
  if (!wc_.atBlockStart()) wc_.insertBlock(wc_.blockFormat(), fmt_);
  wc_.insertText(QStringLiteral("… (%1 characters skipped on screen — saved log has all)").arg(dropped), fmt_);
  wc_.insertBlock(wc_.blockFormat(), fmt_);
}

// Discards what waits for the screen; feed has already archived it. An unused prompt is removed
// too and marked due.
void AnsiConsole::drop_queued_output() {
  inq_.clear();
  inq_len_ = 0;
  drain_->stop();
  consume_pending_prompt();
}

// Writes at the end of the document without the parser or the archive, so escape codes in the text
// are not interpreted. A valid colour starts from a fresh format, without the shell's bold or
// background.
void AnsiConsole::echo(const QString& text, const QColor& colour) {
  if (text.isEmpty()) return;
  const bool bottom = at_bottom();
  wc_.movePosition(QTextCursor::End);
  QTextCharFormat f = fmt_;
  if (colour.isValid()) {
    f = QTextCharFormat();
    f.setForeground(colour);
  }
  wc_.insertText(text, f);
  // The prompt is no longer the last thing in the document, and consume_pending_prompt would
  // otherwise delete the end of this text in its place.
  prompt_.set_shown(QString());
  if (bottom) scroll_bottom();
}

// Overwrites as a terminal does and lengthens the line when the run is longer than what is left.
// "100% done", a carriage return and "50%" give "50%% done". Runs with line feeds start at the
// document's end and so take the insert branch.
void AnsiConsole::write_run(QString& run) {
  if (run.isEmpty()) return;
  if (wc_.atBlockEnd()) {
    wc_.insertText(run, fmt_);
  } else {
    // A block's length includes its separator, hence the - 1: an overwrite stays within its line.
    const int available = wc_.block().position() + wc_.block().length() - 1 - wc_.position();
    const int over = std::min<int>(available, static_cast<int>(run.size()));
    wc_.movePosition(QTextCursor::Right, QTextCursor::KeepAnchor, over);
    wc_.insertText(run, fmt_);
  }
  run.clear();
}

// Draws the console's own text while a shell sequence may be half read. If output stopped after
// "ESC[3" and a prompt is drawn, a later "1m" still completes "ESC[31m". Colours set by the text
// stay in fmt_, which is not restored.
void AnsiConsole::process_own(const QString& text) {
  const ParseState state = std::exchange(state_, ParseState::Text);
  QString csi = std::exchange(csi_, QString());
  const bool overflow = std::exchange(csi_overflow_, false);
  process(text);
  state_ = state;
  csi_ = std::move(csi);
  csi_overflow_ = overflow;
}

// The parser state lives in members, so a sequence may be split between slices at any point.
// Printable text gathers in run and is written before anything that moves the cursor or changes
// the format.
void AnsiConsole::process(const QString& text) {
  QString run;
  bool run_at_end = false;  // the run started at the end of the document
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar ch = text.at(i);
    const ushort c = ch.unicode();
    switch (state_) {
      case ParseState::Text:
        if (c >= 0x20 && c != 0x1B) {
          if (run.isEmpty()) run_at_end = wc_.atEnd();
          run += ch;
          continue;
        }
        if (c == u'\n') {
          // Lets many lines go into the document with one insertText call.
          if (!run.isEmpty() && run_at_end) {
            run += u'\n';  // at the end of the document a line feed is part of the run
            continue;
          }
          write_run(run);
          // A line feed goes to the end of the document whatever the column, so "abc\rX\n" leaves
          // the line "Xbc" and does not split it.
          wc_.movePosition(QTextCursor::End);
          wc_.insertText(QStringLiteral("\n"), fmt_);
          continue;
        }
        if (c == u'\t') {
          if (run.isEmpty()) run_at_end = wc_.atEnd();
          // A tab is four spaces wherever it stands; there are no tab stops.
          run += QLatin1String("    ");
          continue;
        }
        write_run(run);
        if (c == 0x1B) {
          state_ = ParseState::Escape;
        } else if (c == u'\r') {
          wc_.movePosition(QTextCursor::StartOfBlock);
        } else if (c == 0x08) {
          // Backspace moves without deleting and stops at the start of the line; the next text
          // overwrites.
          if (!wc_.atBlockStart()) wc_.movePosition(QTextCursor::Left);
        }
        continue;
      case ParseState::Escape:
        if (c == u'[') {
          state_ = ParseState::Csi;
          csi_.clear();
          csi_overflow_ = false;
        } else if (c == u']' || c == u'P' || c == u'X' || c == u'^' || c == u'_') {
          // OSC, DCS, SOS, PM and APC carry a string, such as a window title, that must not show
          // as text. It is skipped up to BEL or ESC backslash.
          state_ = ParseState::String;
        } else if (c >= 0x20 && c <= 0x2F) {
          // For example the "(" in "ESC ( B"; the first character outside this range ends the
          // sequence.
          state_ = ParseState::Intermediate;
        } else {
          state_ = ParseState::Text;
        }
        continue;
      case ParseState::Intermediate:
        if (!(c >= 0x20 && c <= 0x2F)) state_ = ParseState::Text;
        continue;
      case ParseState::Csi:
        if (c >= 0x40 && c <= 0x7E) {
          state_ = ParseState::Text;
          // A sequence with cut-off parameters could mean something else, so it is dropped whole.
          if (!csi_overflow_) dispatch_csi(ch);
          csi_.clear();
          csi_overflow_ = false;
        } else if (csi_.size() < CSI_PARAMS_MAX) {
          csi_ += ch;
        } else {
          csi_overflow_ = true;  // the rest of this sequence is dropped
        }
        continue;
      case ParseState::String:
        if (c == 0x07)
          state_ = ParseState::Text;
        else if (c == 0x1B)
          state_ = ParseState::StringEscape;
        continue;
      case ParseState::StringEscape:
        // An ESC without a backslash after it does not end the string.
        state_ = c == u'\\' ? ParseState::Text : ParseState::String;
        continue;
    }
  }
  write_run(run);
}

// Other finals, such as cursor movement, are consumed without effect.
void AnsiConsole::dispatch_csi(QChar final) {
  if (final == u'm')
    apply_sgr(csi_);
  else if (final == u'K')
    erase_line(csi_);
  else if (final == u'J')
    erase_display(csi_);
}

void AnsiConsole::erase_line(const QString& p) {
  if (p.isEmpty() || p == QLatin1String("0")) {
    // Works on a copy, so that wc_ keeps its place.
    QTextCursor c = wc_;
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    c.removeSelectedText();
  } else if (p == QLatin1String("1")) {
    const int pos = wc_.position();
    const int start = wc_.block().position();
    const int end = wc_.block().position() + wc_.block().length() - 1;
    // Erases through the cursor's own character with spaces, so the text after it keeps its
    // column: "abcdef" with the cursor at 2 becomes "   def". At the end of the line there is no
    // such character, hence the limit.
    const int upto = std::min(pos + 1, end);
    QTextCursor c(document());
    c.setPosition(start);
    c.setPosition(upto, QTextCursor::KeepAnchor);
    QTextCharFormat plain;
    plain.setForeground(QColor(fg_default_));
    c.insertText(QString(upto - start, u' '), plain);
    wc_.setPosition(pos);
  } else if (p == QLatin1String("2")) {
    wc_.movePosition(QTextCursor::StartOfBlock);
    wc_.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    wc_.removeSelectedText();
  }
}

void AnsiConsole::erase_display(const QString& p) {
  if (p == QLatin1String("2") || p == QLatin1String("3")) {
    // The open edit block belongs to the cursor about to be replaced. It is closed before the
    // clear and opened again on the new cursor, so that the endEditBlock in drain_tick has its
    // match.
    if (in_slice_) wc_.endEditBlock();
    QPlainTextEdit::clear();
    wc_ = QTextCursor(document());
    wc_.movePosition(QTextCursor::End);
    if (in_slice_) wc_.beginEditBlock();  // the slice's edit block goes on
    // The typed line, the expected echo and the shown prompt were tied to the screen just cleared.
    // Keeping them would make later code delete or compare text that is gone.
    line_.clear();
    paste_tail_open_ = false;
    pending_echo_.reset();
    state_ = ParseState::Text;
    csi_.clear();
    prompt_.set_shown(QString());
    line_.forget_cycle();
  } else if (p.isEmpty() || p == QLatin1String("0")) {
    QTextCursor c = wc_;
    c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    c.removeSelectedText();
  } else if (p == QLatin1String("1")) {
    QTextCursor c = wc_;
    c.movePosition(QTextCursor::Start, QTextCursor::KeepAnchor);
    c.removeSelectedText();
  }
}

void AnsiConsole::apply_sgr(const QString& params) {
  const QStringList parts = params.isEmpty() ? QStringList{QStringLiteral("0")} : params.split(u';');
  auto plain = [this](int code) {
    if (code == 0) {
      fmt_ = QTextCharFormat();
      fmt_.setForeground(QColor(fg_default_));
    } else if (code == 1) {
      fmt_.setFontWeight(QFont::Bold);
    } else if (code == 22) {
      fmt_.setFontWeight(QFont::Normal);
    } else if (code == 39) {
      fmt_.setForeground(QColor(fg_default_));
    } else if (code == 49) {
      fmt_.clearBackground();
    } else if ((code >= 30 && code <= 37) || (code >= 90 && code <= 97)) {
      fmt_.setForeground(QColor(ANSI_FG().at(code)));
    } else if ((code >= 40 && code <= 47) || (code >= 100 && code <= 107)) {
      fmt_.setBackground(QColor(ANSI_BG().at(code)));
    }
  };
  auto extended = [this](int head, const QColor& colour) {
    // 58 sets the underline colour, which is not drawn, but its parameters are still read so that
    // they are not taken for codes. An invalid colour leaves the format as it was.
    if (!colour.isValid() || head == 58) return;
    if (head == 38)
      fmt_.setForeground(colour);
    else
      fmt_.setBackground(colour);
  };
  auto indexed = [](int head, const QString& value) -> QColor {
    auto v = value.isEmpty() ? std::nullopt : number(value);
    if (!v || *v < 0 || *v > 255) return QColor();
    return colour_256(*v, head == 48);
  };
  auto rgb = [](const QString& r, const QString& g, const QString& b) -> QColor {
    auto vr = r.isEmpty() ? std::nullopt : number(r);
    auto vg = g.isEmpty() ? std::nullopt : number(g);
    auto vb = b.isEmpty() ? std::nullopt : number(b);
    if (!vr || !vg || !vb) return QColor();
    return QColor(std::clamp(*vr, 0, 255), std::clamp(*vg, 0, 255), std::clamp(*vb, 0, 255));
  };
  for (qsizetype i = 0; i < parts.size(); ++i) {
    const QString& part = parts[i];
    if (part.contains(u':')) {
      const QStringList f = part.split(u':');
      auto head = number(f[0]);
      if (!head) continue;
      if (*head == 38 || *head == 48 || *head == 58) {
        // The colon form may hold a colour space field, so RGB is read from the end:
        // "38:2:255:100:0" and "38:2::255:100:0" both give (255, 100, 0).
        if (f.size() >= 3 && f[1] == QLatin1String("5"))
          extended(*head, indexed(*head, f[2]));
        else if (f.size() >= 5 && f[1] == QLatin1String("2"))
          extended(*head, rgb(f[f.size() - 3], f[f.size() - 2], f[f.size() - 1]));
        continue;
      }
      plain(*head);
      continue;
    }
    auto code = number(part);
    // An unreadable parameter is skipped and the rest of the list still applies.
    if (!code) continue;
    if (*code == 38 || *code == 48 || *code == 58) {
      const QString mode = i + 1 < parts.size() ? parts[i + 1] : QString();
      if (mode == QLatin1String("5") && i + 2 < parts.size()) {
        extended(*code, indexed(*code, parts[i + 2]));
        // Steps over the values used. In "1;38;5;208;22" the loop goes on at 22; otherwise 5 and
        // 208 would be read as codes of their own.
        i += 2;
      } else if (mode == QLatin1String("2") && i + 4 < parts.size()) {
        extended(*code, rgb(parts[i + 2], parts[i + 3], parts[i + 4]));
        i += 4;
      } else if (i + 1 < parts.size()) {
        i += 1;  // head and mode consumed without effect
      }
      continue;
    }
    plain(*code);
  }
}

// ---- prompt and shell state ----

QString AnsiConsole::plain_prompt() const { return prompt_.plain(); }

void AnsiConsole::prompt_if_needed() {
  if (!prompt_.emulating() || !prompt_.due()) return;
  const bool bottom = at_bottom();
  const QString text = prompt_.text();
  // Kept without escape codes, because consume_pending_prompt and redraw_shown_prompt use its
  // length to find the prompt on screen.
  prompt_.set_shown(strip_ansi(text));
  if (!wc_.atBlockStart()) process_own(QStringLiteral("\n"));
  process_own(text);
  wc_.movePosition(QTextCursor::End);
  prompt_.set_due(false);
  if (bottom) scroll_bottom();
}

// Acts on a prompt that is drawn and has no typed text after it. It deletes as many characters
// from the document's end as the prompt has, so whoever writes after a prompt must clear shown, as
// echo does.
void AnsiConsole::consume_pending_prompt() {
  if (!prompt_.emulating() || prompt_.due() || !line_.isEmpty() || prompt_.shown().isEmpty()) return;
  QTextCursor c(document());
  c.movePosition(QTextCursor::End);
  c.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, static_cast<int>(prompt_.shown().size()));
  c.removeSelectedText();
  prompt_.set_shown(QString());
  prompt_.set_due(true);
  wc_.movePosition(QTextCursor::End);
}

void AnsiConsole::idle_tick() {
  // Checked again because the state may have changed since the timer was started, for example by
  // typing.
  if (!prompt_.emulating() || !alive_ || !prompt_.due() || !line_.isEmpty()) return;
  prompt_if_needed();
  move_caret_end();
}

void AnsiConsole::set_emulate_prompt(bool on) {
  prompt_.set_emulating(on);
}

void AnsiConsole::set_prompt(const QString& identity, bool root) {
  prompt_.set_identity(identity, root);
  redraw_shown_prompt();
}

// A prompt still on screen (the last thing in the document, followed only
// by the line being edited) is drawn again in its new form: an identity that
// arrives after the first prompt shows at once, not only from the next one.
void AnsiConsole::redraw_shown_prompt() {
  if (!prompt_.emulating() || prompt_.due() || prompt_.shown().isEmpty()) return;
  const QString text = prompt_.text();
  const QString plain = strip_ansi(text);
  if (plain == prompt_.shown()) return;
  const int tail = static_cast<int>(prompt_.shown().size() + line_.text().size());
  QTextCursor c(document());
  c.movePosition(QTextCursor::End);
  c.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, tail);
  if (c.selectedText() != prompt_.shown() + line_.text()) return;  // output follows it: leave the screen alone
  const bool bottom = at_bottom();
  // Read before the edit, since setting the caret below would drop the user's selection.
  const bool selection = textCursor().hasSelection();
  c.removeSelectedText();
  wc_.movePosition(QTextCursor::End);
  process_own(text);
  wc_.movePosition(QTextCursor::End);
  wc_.insertText(line_.text(), fmt_);
  prompt_.set_shown(plain);
  // Puts the output cursor back at the editing position: with five characters typed and the cursor
  // after the second, it moves left by three.
  wc_.movePosition(QTextCursor::Left, QTextCursor::MoveAnchor, static_cast<int>(line_.text().size()) - line_.cursor());
  if (!keep_view_ && !selection) {
    QTextCursor caret(document());
    caret.setPosition(wc_.position());
    setTextCursor(caret);
  }
  if (bottom) scroll_bottom();
}

void AnsiConsole::show_prompt() {
  prompt_if_needed();
  move_caret_end();
}

void AnsiConsole::banner(const QString& text) {
  if (text.isEmpty()) return;
  consume_pending_prompt();  // a prompt shown before the banner is drawn again after it
  // Uses plain and not output, so an unfinished escape sequence held back from the shell's output
  // is not joined to the banner.
  archive_.plain(strip_ansi(text));
  wc_.movePosition(QTextCursor::End);
  process_own(text);
  wc_.movePosition(QTextCursor::End);
}

void AnsiConsole::set_alive(bool alive, bool show_disconnect_notice) {
  if (!submitting_) cancel_paste();
  if (alive) {
    // A prompt that the owner drew for its reopened shell just before (still
    // unused and the last thing shown) is not drawn a second time.
    const bool fresh_prompt = !prompt_.due() && line_.isEmpty() && !prompt_.shown().isEmpty();
    alive_ = true;
    // Cleared after fresh_prompt was worked out, as that test reads whether a line had been
    // started. A prompt with typed text after it counts as used, and a new one becomes due.
    line_.clear();
    if (prompt_.emulating()) {
      if (!fresh_prompt) prompt_.set_due(true);
      show_prompt();
    } else {
      // Without emulation the console draws no prompt of its own, so none may stay due.
      prompt_.set_due(false);
    }
    move_caret_end();
    return;
  }
  // A second report of a dead shell ends here, so the notice is not repeated.
  if (!alive_) return;
  alive_ = false;
  idle_->stop();
  if (show_disconnect_notice) echo(QStringLiteral("\n[shell disconnected]\n"), QColor(ECHO_ERROR));
}

}  // namespace velmora::gui
