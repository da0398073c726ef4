// The console's class, its output path (feed, the drain's ticks and their
// pace, the line cap), its font size, and the drawing of its prompt; the
// keys, completion, paste, the menu, save and clear are in
// console_input.cpp.
#include "velmora/gui/pages/terminal/ansi_console.h"

#include <QElapsedTimer>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCodec>
#include <QTextDecoder>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <utility>

#include "velmora/gui/pages/scrollback.h"
#include "velmora/gui/pages/terminal/ansi_console_p.h"
#include "velmora/gui/pages/terminal/console_prompt.h"
#include "velmora/gui/toolkit/theme.h"
#include "velmora/results.h"

namespace velmora::gui {

namespace console_detail {

double seconds_since(std::chrono::steady_clock::time_point then) {
  return std::chrono::duration<double>(platform::clock().steady_now() - then).count();
}

qsizetype index_after_code_points(const QString& text, qsizetype from, qint64 n, qint64& taken) {
  const ushort* d = text.utf16();
  const qsizetype size = text.size();
  qsizetype i = from;
  qint64 k = 0;
  for (; i < size; ++i) {
    if ((d[i] & 0xFC00) == 0xDC00) continue;  // the rest of the code point before
    if (k == n) break;
    ++k;
  }
  taken = k;
  return i;
}

}  // namespace console_detail

using namespace console_detail;

namespace {}  // namespace

AnsiConsole::AnsiConsole(QWidget* parent) : AnsiConsole(SendFn(), parent) {}

AnsiConsole::AnsiConsole(SendFn send, QWidget* parent)
    : QPlainTextEdit(parent),
      send_(std::move(send)),
      archive_(this, ConsoleOutputQueue::DISPLAY_CAP),
      render_(document(), [this] { clear_screen(); }),
      style_([this](int points) { set_font_size(points); }) {
  setObjectName(QStringLiteral("terminalConsole"));
  setUndoRedoEnabled(false);
  setAcceptDrops(false);
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

  QFont f(style_.family(), style_.size());
  f.setStyleHint(QFont::Monospace);
  setFont(f);
  document()->setDefaultFont(f);
  setLineWrapMode(QPlainTextEdit::NoWrap);

  setStyleSheet(style_.style_sheet(font().family()));

  decoder_.reset(QTextCodec::codecForName("UTF-8")->makeDecoder());
  render_.set_default_colour(style_.foreground());

  idle_ = new QTimer(this);
  idle_->setObjectName(QStringLiteral("consoleIdlePrompt"));
  idle_->setSingleShot(true);
  connect(idle_, &QTimer::timeout, this, &AnsiConsole::idle_tick);
  paste_timer_ = new QTimer(this);
  paste_timer_->setInterval(ConsolePaste::PASTE_TICK_MS);
  connect(paste_timer_, &QTimer::timeout, this, &AnsiConsole::paste_tick);
  drain_ = new QTimer(this);
  drain_->setObjectName(QStringLiteral("consoleDrain"));
  drain_->setSingleShot(true);  // every tick arms the next one
  connect(drain_, &QTimer::timeout, this, &AnsiConsole::drain_tick);
}

AnsiConsole::~AnsiConsole() = default;

void AnsiConsole::refresh_theme() {
  style_.reload_palette();
  setStyleSheet(style_.style_sheet(font().family()));
  render_.set_default_colour(style_.foreground());
}

void AnsiConsole::bump_font(int step) { style_.zoom(step); }

void AnsiConsole::set_font_size(int points) {
  if (points == style_.size()) return;
  style_.set_size(points);
  QFont f = font();
  f.setPointSize(points);
  setFont(f);
  document()->setDefaultFont(f);
  setStyleSheet(style_.style_sheet(font().family()));
  Q_EMIT font_size_changed(points);
}

void AnsiConsole::wheelEvent(QWheelEvent* event) {
  if (event->modifiers() & Qt::ControlModifier) {
    bump_font(event->angleDelta().y() > 0 ? 1 : -1);
    event->accept();
    return;
  }
  QPlainTextEdit::wheelEvent(event);
}

void AnsiConsole::showEvent(QShowEvent* event) {
  QPlainTextEdit::showEvent(event);
  QTimer::singleShot(0, this, &AnsiConsole::pin_to_latest_if_following);
}

bool AnsiConsole::at_bottom() const {
  const QScrollBar* bar = verticalScrollBar();
  return bar->value() >= bar->maximum() - 2;
}

int AnsiConsole::columns() const {
  const int cell = std::max(1, fontMetrics().horizontalAdvance(QLatin1Char('M')));
  const int margin = static_cast<int>(std::ceil(2 * document()->documentMargin()));
  // The scroll bar that longer output brings takes its width from the view:
  // the columns are counted as if it were there.
  // A console not on screen has no width of meaning yet: no limit.
  if (!isVisible()) return 0;
  int width = this->width() - 2 * frameWidth() - margin;
  if (verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
    width -= style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
  return std::max(1, width / cell);
}

// A view that showed the newest line (the prompt) keeps showing it when it
// shrinks, as when the log dock opens below it.
void AnsiConsole::resizeEvent(QResizeEvent* event) {
  const bool bottom = at_bottom();
  QPlainTextEdit::resizeEvent(event);
  if (bottom) scroll_bottom();
}

void AnsiConsole::scroll_bottom() { verticalScrollBar()->setValue(verticalScrollBar()->maximum()); }

bool AnsiConsole::drain_timer_active() const { return drain_->isActive(); }
bool AnsiConsole::paste_timer_active() const { return paste_timer_->isActive(); }

QTextCharFormat AnsiConsole::format_at(int pos) const {
  QTextCursor c(document());
  c.setPosition(std::min(pos + 1, document()->characterCount() - 1));
  return c.charFormat();
}

// ---- feeding ----

void AnsiConsole::feed(const QByteArray& bytes) {
  if (bytes.isEmpty()) return;
  feed(decoder_->toUnicode(bytes));
}

void AnsiConsole::feed(const QString& input) {
  if (input.isEmpty()) return;
  bool swallowed = false;
  QString chunk = echo_.filter(input, platform::clock().steady_now(), swallowed);
  if (swallowed || chunk.isEmpty()) return;  // neither archived nor counted
  if (prompt_.watching_cd()) prompt_.check_cd_failure(chunk);
  if (!prompt_.emulating()) chunk = prompt_.style_local_prompts(chunk);
  const auto now = platform::clock().steady_now();
  archive_.output(chunk);
  idle_->stop();
  out_.push(std::move(chunk), now);
  if (!drain_->isActive()) {
    first_of_burst_ = true;
    drain_->start(ConsoleOutputQueue::DRAIN_MS);
  }
}

void AnsiConsole::set_pending_echo(const QString& text) { echo_.expect(text, platform::clock().steady_now()); }

// ---- drawing ----

void AnsiConsole::drain_tick() {
  if (out_.empty()) {
    drain_->stop();
    if (alive_ && prompt_.due() && line_.isEmpty()) idle_->start(ConsolePrompt::IDLE_AFTER_OUTPUT_MS);
    return;
  }
  const bool bottom = at_bottom();
  QElapsedTimer budget;
  budget.start();
  const qint64 budget_ms = static_cast<qint64>(ConsoleOutputQueue::TICK_BUDGET_S * 1000);
  setUpdatesEnabled(false);
  consume_pending_prompt();
  if (out_.dropped()) render_.drop_notice(out_.take_dropped());
  // One edit block for the tick's slices: the document works out its size
  // and the scroll bar's range (laying out the newest screenful of lines)
  // once, as the block ends, rather than after every slice; that work is
  // bounded by the viewport, not by how much was drawn. The widget keeps at
  // most DISPLAY_CAP lines: before a slice that would pass it, the oldest
  // lines go in one batch (ConsoleOutputQueue::lines_to_remove).
  //
  // The budget covers the end of the tick's edit too: the document's own
  // work then (the scroll range, and at the line cap now and then a copy of
  // all the text it keeps, to reclaim the lines removed) comes after the
  // last slice. Drawing stops that much earlier, by as long as the ends of
  // the last ticks took, and no earlier than a quarter of the budget.
  //
  // At the line cap a tick draws for half the budget: the copy that
  // reclaims removed lines comes at the end of an edit without warning and
  // takes several times a screenful of drawing; a tick that had drawn for
  // its whole budget before it would hold the screen still for both.
  //
  // The first tick of a burst (output reaching an idle console) draws for
  // a quarter of the budget, and the next one comes DRAIN_MS after it: the
  // first lines are on screen soon after the command.
  const bool first = std::exchange(first_of_burst_, false);
  qint64 base_ms = budget_ms;
  if (first)
    base_ms = budget_ms / 4;
  else if (document()->blockCount() >= ConsoleOutputQueue::DISPLAY_CAP - ConsoleOutputQueue::DISPLAY_TRIM)
    base_ms = budget_ms / 2;
  const qint64 draw_ms = std::max(base_ms - edit_reserve_ms_, budget_ms / 4);
  render_.begin_drain();
  out_.drain(budget, draw_ms, [this](const QString& slice) {
    render_.remove_oldest(ConsoleOutputQueue::lines_to_remove(document()->blockCount(), slice.count(u'\n')));
    render_.slice(slice);
  });
  QElapsedTimer edit_end;
  edit_end.start();
  render_.end_drain();
  edit_reserve_ms_ = std::max(edit_end.elapsed(), edit_reserve_ms_ * 3 / 4);
  setUpdatesEnabled(true);
  if (bottom) scroll_bottom();
  // What the tick drew goes to the screen now, ahead of the output that
  // arrived meanwhile: its batches wait in the event queue before the paint
  // the widget asks for, and would hold the screen still while they are
  // taken in.
  viewport()->repaint();
  // The tick that empties the queue starts the idle prompt's wait: the
  // prompt comes that long after the last output was drawn.
  if (out_.empty()) {
    drain_->stop();
    if (alive_ && prompt_.due() && line_.isEmpty()) idle_->start(ConsolePrompt::IDLE_AFTER_OUTPUT_MS);
    return;
  }
  drain_->start(first ? ConsoleOutputQueue::DRAIN_MS : ConsoleOutputQueue::DRAIN_PAUSE_MS);
}

void AnsiConsole::drop_queued_output() {
  out_.clear();
  drain_->stop();
  consume_pending_prompt();
}

void AnsiConsole::echo(const QString& text, const QColor& colour) {
  if (text.isEmpty()) return;
  const bool bottom = at_bottom();
  render_.cursor().movePosition(QTextCursor::End);
  QTextCharFormat f = render_.format();
  if (colour.isValid()) {
    f = QTextCharFormat();
    f.setForeground(colour);
  }
  render_.cursor().insertText(text, f);
  prompt_.set_shown(QString());
  if (bottom) scroll_bottom();
}

// ---- prompt and shell state ----

QString AnsiConsole::plain_prompt() const { return prompt_.plain(); }

void AnsiConsole::prompt_if_needed() {
  if (!prompt_.emulating() || !prompt_.due()) return;
  const bool bottom = at_bottom();
  const QString text = prompt_.text();
  const bool break_line = !render_.cursor().atBlockStart();
  prompt_.set_shown(strip_ansi(text), break_line);
  if (break_line) render_.process_own(QStringLiteral("\n"));
  render_.process_own(text);
  render_.cursor().movePosition(QTextCursor::End);
  prompt_.set_due(false);
  if (bottom) scroll_bottom();
}

void AnsiConsole::consume_pending_prompt() {
  if (!prompt_.emulating() || prompt_.due() || !line_.isEmpty() || prompt_.shown().isEmpty()) return;
  QTextCursor c(document());
  c.movePosition(QTextCursor::End);
  c.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, static_cast<int>(prompt_.shown().size()));
  // The line break drawn before the prompt goes too: the output that takes
  // the prompt's place continues the line it interrupted.
  if (prompt_.broke_line() && c.atBlockStart() && !c.atStart())
    c.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor);
  c.removeSelectedText();
  prompt_.set_shown(QString());
  prompt_.set_due(true);
  render_.cursor().movePosition(QTextCursor::End);
}

void AnsiConsole::idle_tick() {
  if (!prompt_.emulating() || !alive_ || !prompt_.due() || !line_.isEmpty()) return;
  prompt_if_needed();
  move_caret_end();
}

void AnsiConsole::set_emulate_prompt(bool on) { prompt_.set_emulating(on); }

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
  const bool selection = textCursor().hasSelection();
  c.removeSelectedText();
  render_.cursor().movePosition(QTextCursor::End);
  render_.process_own(text);
  render_.cursor().movePosition(QTextCursor::End);
  render_.cursor().insertText(line_.text(), render_.format());
  prompt_.set_shown(plain, prompt_.broke_line());
  render_.cursor().movePosition(QTextCursor::Left, QTextCursor::MoveAnchor,
                                static_cast<int>(line_.text().size()) - line_.cursor());
  if (!keep_view_ && !selection) {
    QTextCursor caret(document());
    caret.setPosition(render_.cursor().position());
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
  // A view at its newest line stays there: the prompt drawn after the
  // banner is in view, however few lines the view shows.
  const bool bottom = at_bottom();
  archive_.plain(strip_ansi(text));
  render_.cursor().movePosition(QTextCursor::End);
  render_.process_own(text);
  render_.cursor().movePosition(QTextCursor::End);
  if (bottom) scroll_bottom();
}

void AnsiConsole::set_alive(bool alive, bool show_disconnect_notice) {
  if (!submitting_) cancel_paste();
  if (alive) {
    // A prompt that the owner drew for its reopened shell just before (still
    // unused and the last thing shown) is not drawn a second time.
    const bool fresh_prompt = !prompt_.due() && line_.isEmpty() && !prompt_.shown().isEmpty();
    alive_ = true;
    line_.clear();
    if (prompt_.emulating()) {
      if (!fresh_prompt) prompt_.set_due(true);
      show_prompt();
    } else {
      prompt_.set_due(false);
    }
    move_caret_end();
    return;
  }
  if (!alive_) return;
  alive_ = false;
  idle_->stop();
  if (show_disconnect_notice) echo(QStringLiteral("\n[shell disconnected]\n"), QColor(ECHO_ERROR));
}

// "ESC [2J": the view empties; the line being edited, the echo expected and
// the prompt shown go with it (the history keeps everything).
void AnsiConsole::clear_screen() {
  QPlainTextEdit::clear();
  line_.clear();
  paste_.set_tail_open(false);
  echo_.forget();
  prompt_.set_shown(QString());
  line_.forget_cycle();
}

}  // namespace velmora::gui
