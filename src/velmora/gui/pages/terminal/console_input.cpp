// The console's input side: the key map over its edit line (ConsoleLine),
// Tab completion (ConsoleCompletion) and its candidate cycle, submitting a
// line, Ctrl+C, copy, cut and paste entry points, following the newest
// output, the context menu (ConsoleMenu), save, clear and close, and the
// multi-line paste run from its timer (ConsolePaste).
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "velmora/gui/pages/scrollback.h"
#include "velmora/gui/pages/terminal/ansi_console.h"
#include "velmora/gui/pages/terminal/console_menu.h"
#include "velmora/gui/toolkit/fileutil.h"
#include "velmora/gui/toolkit/theme.h"
#include "velmora/platform/system.h"
#include "velmora/results.h"

namespace velmora::gui {

namespace {

bool is_enter(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

}  // namespace

bool AnsiConsole::event(QEvent* e) {
  if (e->type() == QEvent::ShortcutOverride) {
    auto* k = static_cast<QKeyEvent*>(e);
    const auto mods = k->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    const int key = k->key();
    const bool ctrl = mods == Qt::ControlModifier;
    const bool ctrl_shift = mods == (Qt::ControlModifier | Qt::ShiftModifier);
    if ((ctrl &&
         (key == Qt::Key_C || key == Qt::Key_V || key == Qt::Key_X || key == Qt::Key_A || key == Qt::Key_Insert)) ||
        (ctrl_shift && (key == Qt::Key_C || key == Qt::Key_V)) ||
        (mods == Qt::ShiftModifier && key == Qt::Key_Insert)) {
      // Accepting the override makes Qt deliver the key to this widget as a key press instead of
      // firing a window shortcut bound to the same keys.
      e->accept();
      return true;
    }
  }
  if (e->type() == QEvent::KeyPress) {
    // Tab and Shift+Tab complete; they never move the focus away.
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
      keyPressEvent(k);
      return true;
    }
  }
  return QPlainTextEdit::event(e);
}

void AnsiConsole::keyPressEvent(QKeyEvent* e) {
  handle_key(e->key(), e->modifiers(), e->text());
  e->accept();
}

// Takes keys from keyPressEvent and from replay_paste_keys alike. The order of the tests decides
// what works when: scrolling needs nothing, the clipboard and font keys need a send function, and
// what follows needs a live shell. Interrupt and clear come before the paste test, so they act at
// once during a paste run while other keys wait.
void AnsiConsole::handle_key(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
  const auto mods = modifiers & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
  const bool ctrl = mods & Qt::ControlModifier;
  const bool shift = mods & Qt::ShiftModifier;
  // A modifier pressed on its own is part of the next key, not a key.
  if (key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
      key == Qt::Key_AltGr || key == Qt::Key_CapsLock || key == Qt::Key_NumLock || key == 0 || key == Qt::Key_unknown)
    return;
  QScrollBar* bar = verticalScrollBar();
  if (key == Qt::Key_PageUp || key == Qt::Key_PageDown) {
    bar->triggerAction(key == Qt::Key_PageUp ? QAbstractSlider::SliderPageStepSub : QAbstractSlider::SliderPageStepAdd);
    return;
  }
  if (ctrl && (key == Qt::Key_Home || key == Qt::Key_End)) {
    bar->setValue(key == Qt::Key_Home ? bar->minimum() : bar->maximum());
    return;
  }
  if (!send_) return;
  if ((ctrl && shift && key == Qt::Key_C) || (ctrl && key == Qt::Key_Insert)) {
    copy();
    return;
  }
  if ((ctrl && key == Qt::Key_V) || (shift && !ctrl && key == Qt::Key_Insert)) {
    paste_clipboard();
    return;
  }
  if (ctrl && key == Qt::Key_X) {
    cut();
    return;
  }
  if (ctrl && key == Qt::Key_A) {
    selectAll();
    return;
  }
  if (ctrl && (key == Qt::Key_Plus || key == Qt::Key_Equal)) {
    bump_font(1);
    return;
  }
  if (ctrl && key == Qt::Key_Minus) {
    bump_font(-1);
    return;
  }
  // A selection copies with Ctrl+C whether or not the shell is alive.
  if (ctrl && !shift && key == Qt::Key_C && textCursor().hasSelection()) {
    copy();
    return;
  }
  if (!alive_) return;
  if (ctrl && !shift && key == Qt::Key_C) {
    send_interrupt();
    return;
  }
  if (ctrl && key == Qt::Key_L) {
    clear();
    return;
  }
  if (paste_.active()) {
    paste_type_ahead(key, modifiers, text);
    return;
  }
  if (is_enter(key)) {
    // Enter on the open tail of a multi-line paste also starts the watch for a >> prompt, which
    // paste_step answers with an empty line.
    const bool tail = paste_.tail_open();
    submit_line(line_.text());
    if (tail) watch_paste_block();
    return;
  }
  const QString old = line_.text();
  if (key == Qt::Key_Left || key == Qt::Key_Right) {
    const bool back = key == Qt::Key_Left;
    if (ctrl && back)
      line_.word_left();
    else if (ctrl)
      line_.word_right();
    else if (back)
      line_.left();
    else
      line_.right();
    sync_cursor();
    return;
  }
  if (key == Qt::Key_Home || key == Qt::Key_End) {
    if (key == Qt::Key_Home)
      line_.home();
    else
      line_.end();
    sync_cursor();
    return;
  }
  if (ctrl && key == Qt::Key_W) {
    line_.erase_word();
    redraw_line(old);
    return;
  }
  if (key == Qt::Key_Backspace) {
    if (line_.backspace()) redraw_line(old);
    return;
  }
  if (key == Qt::Key_Delete) {
    if (line_.erase_forward()) redraw_line(old);
    return;
  }
  if (key == Qt::Key_Escape) {
    line_.clear();
    redraw_line(old);
    return;
  }
  if (key == Qt::Key_Up || key == Qt::Key_Down) {
    paste_.set_tail_open(false);
    // At the oldest entry older gives nothing and the line stays; past the last entry newer gives
    // an empty string, which clears the line.
    if (auto shown = key == Qt::Key_Up ? line_.older() : line_.newer()) set_line(*shown);
    return;
  }
  if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
    complete(key == Qt::Key_Backtab || shift);
    return;
  }
  line_.forget_cycle();
  if (!text.isEmpty() && text.at(0).unicode() >= 0x20 && text.at(0).unicode() != 0x7F) {
    idle_->stop();
    prompt_if_needed();
    const QString before = line_.text();
    line_.insert(text);
    redraw_line(before);
  }
}

// The document must end with exactly `old_line`, as the replacement counts back from the end: from
// "git st" to "git status" it selects six characters and inserts ten. Too long an `old_line` would
// eat into the prompt or the output, so it is empty when the line is not drawn, as after a
// listing.
void AnsiConsole::redraw_line(const QString& old_line) {
  QTextCursor c(document());
  c.movePosition(QTextCursor::End);
  c.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, static_cast<int>(old_line.size()));
  c.insertText(line_.text(), render_.format());
  if (line_.isEmpty()) paste_.set_tail_open(false);
  sync_cursor();
}

// Puts the render cursor where the edit cursor stands, counted from the end: in a line of 5
// characters with the edit cursor at 2 it goes 3 to the left. While keep_view_ is set, the
// widget's own caret and scroll position stay put.
void AnsiConsole::sync_cursor() {
  render_.cursor().movePosition(QTextCursor::End);
  render_.cursor().movePosition(QTextCursor::Left, QTextCursor::MoveAnchor,
                                static_cast<int>(line_.text().size()) - line_.cursor());
  if (keep_view_) return;
  QTextCursor caret(document());
  caret.setPosition(render_.cursor().position());
  setTextCursor(caret);
  scroll_bottom();
}

void AnsiConsole::set_line(const QString& line) {
  prompt_if_needed();
  const QString old = line_.text();
  line_.set(line);
  redraw_line(old);
}

void AnsiConsole::move_caret_end() {
  // Setting a new caret would drop the user's selection.
  if (keep_view_ || textCursor().hasSelection()) return;
  QTextCursor caret(document());
  caret.movePosition(QTextCursor::End);
  setTextCursor(caret);
}

// Sends one line, from Enter or from a paste. `type_ahead` marks a pasted line sent without prompt
// emulation after the wait for the previous one timed out: it is neither drawn nor archived here
// and no echo is expected, so what the shell prints for it is not filtered as an echo.
void AnsiConsole::submit_line(const QString& line, bool type_ahead) {
  if (!type_ahead && line != line_.text()) set_line(line);
  line_.remember(line);
  const auto now = platform::clock().steady_now();
  out_.restart_quiet(now);
  QByteArray bytes;
  if (prompt_.emulating()) {
    prompt_if_needed();
    const QString prompt = prompt_.plain();
    render_.cursor().movePosition(QTextCursor::End);
    render_.cursor().insertText(QStringLiteral("\n"), render_.format());
    prompt_.set_shown(QString());
    archive_.plain(prompt + line + u'\n');
    prompt_.forget_cd();
    // The first word has to be exactly cd: "  cd  /tmp" counts, "cdx /tmp" does not. For a blank
    // line value(0) yields an empty string.
    const QString stripped = line.trimmed();
    if (stripped.split(QLatin1Char(' '), Qt::SkipEmptyParts).value(0) == QLatin1String("cd"))
      prompt_.apply_cd(stripped);
    bytes = (ConsolePrompt::columnize(line) + u'\n').toUtf8();
  } else {
    if (!type_ahead) {
      render_.cursor().movePosition(QTextCursor::End);
      render_.cursor().insertText(QStringLiteral("\n"), render_.format());
      archive_.plain(line + u'\n');
      // An empty line has no text to echo, just a line end, which ConsoleEcho handles in a branch
      // of its own.
      echo_.expect(line.isEmpty() ? QStringLiteral("\r\n") : line, now);
      prompt_.set_at_line_start();
    }
    bytes = (line + QStringLiteral("\r\n")).toUtf8();
  }
  ++submit_count_;
  paste_.submitted(now, out_.chunks_seen());
  submitting_ = true;
  try {
    if (send_) send_(bytes);
  } catch (...) {  // NOLINT(bugprone-empty-catch): the line still counts as submitted
  }
  submitting_ = false;
  // The echo of an earlier line may still be expected; it is dropped so that it cannot eat output
  // of this one.
  if (type_ahead) echo_.forget();
  line_.clear();
  if (prompt_.emulating()) {
    prompt_.set_due(true);
    idle_->start(ConsolePrompt::IDLE_AFTER_COMMAND_MS);
  } else {
    prompt_.set_due(false);
  }
  render_.cursor().movePosition(QTextCursor::End);
  move_caret_end();
}

// The paste is cancelled first, so no further pasted line follows the interrupt. An owner's
// handler replaces both the 0x03 byte and the ^C mark.
void AnsiConsole::send_interrupt() {
  cancel_paste();
  if (interrupt_) {
    interrupt_();
  } else {
    if (send_) send_(QByteArray("\x03", 1));
    echo(QStringLiteral("^C\n"));
  }
  line_.clear();
  // An owner that reopened its shell may have drawn a fresh prompt already.
  if (prompt_.shown().isEmpty()) {
    prompt_.set_due(true);
    idle_->start(ConsolePrompt::IDLE_AFTER_COMMAND_MS);
  }
  render_.cursor().movePosition(QTextCursor::End);
  move_caret_end();
}

void AnsiConsole::complete(bool backwards) {
  if (!completion_.enabled() || !alive_) return;
  if (line_.cycling()) {
    QString candidate;
    // step_cycle returns the line up to the word as it was at the listing, so candidates replace
    // each other instead of piling up. After "cd Do" listed Docs/ and Downloads/, one Tab gives
    // "cd Docs/" and the next "cd Downloads/".
    const QString before = line_.step_cycle(backwards, candidate);
    set_line(before + completion_.quoted(candidate));
    return;
  }
  const QString asked = line_.text();
  if (const auto answer = completion_.ask(asked)) apply_completion(asked, *answer);
}

bool AnsiConsole::apply_completion_result(const QString& line, const std::optional<QString>& new_line,
                                          const QStringList& options) {
  // A late answer counts only for the line it was asked for: asked at "ls a" with the line now "ls
  // ab", it is refused.
  if (!alive_ || paste_.active() || line_.text() != line) return false;
  apply_completion(line, Completion{new_line, options});
  return true;
}

void AnsiConsole::apply_completion(const QString& asked, const Completion& answer) {
  const ConsoleCompletion::Outcome outcome = completion_.outcome(line_.text(), answer);
  if (outcome.line) set_line(*outcome.line);
  if (!outcome.list) return;
  echo(u'\n' + ConsoleCompletion::format_columns(answer.options) + u'\n');
  if (prompt_.emulating()) {
    prompt_.set_due(true);
    prompt_if_needed();
  } else if (const QString prompt = completion_.prompt_after_listing(); !prompt.isEmpty()) {
    echo(prompt, QColor(style_.prompt_colour()));
  }
  // The listing ended with a line feed, so the edit line is no longer at the end of the document;
  // the empty old line makes this a plain insertion.
  redraw_line(QString());
  move_caret_end();
  // Comes after set_line, because start_cycle keeps the current text as the base of the cycle.
  // Asked at "cat re" and now "cat read", the word starts at 4 and the candidates follow "cat ".
  line_.start_cycle(answer.options, asked);
}

void AnsiConsole::copy() {
  QTextCursor c = textCursor();
  if (!c.hasSelection()) return;
  QString text = c.selectedText();
  // Qt puts U+2029 between the paragraphs of a selected text.
  text.replace(QChar(0x2029), u'\n');
  QApplication::clipboard()->setText(text);
}

void AnsiConsole::cut() {
  const QTextCursor c = textCursor();
  if (!c.hasSelection()) return;
  copy();
  // characterCount includes the last block's separator, hence the 1. With a count of 101 and a
  // line of 5 the line starts at 95, and a selection from 97 to 99 becomes the range 2 to 4 of the
  // line.
  const int line_start = document()->characterCount() - 1 - static_cast<int>(line_.text().size());
  if (c.selectionStart() < line_start) return;  // output is never removed
  const QString old = line_.text();
  line_.remove(c.selectionStart() - line_start, c.selectionEnd() - line_start);
  redraw_line(old);
}

void AnsiConsole::paste() { paste_clipboard(); }

void AnsiConsole::paste_clipboard() {
  const QString text = QApplication::clipboard()->text();
  if (!text.isEmpty()) paste_text(text);
}

void AnsiConsole::scroll_to_latest() {
  scroll_bottom();
  setFocus(Qt::OtherFocusReason);
}

void AnsiConsole::set_follow_latest(bool on) {
  follow_latest_ = on;
  if (on) scroll_to_latest();
}

// Unlike scroll_to_latest, this leaves the keyboard focus where it is.
void AnsiConsole::pin_to_latest_if_following() {
  if (follow_latest_) scroll_bottom();
}

void AnsiConsole::contextMenuEvent(QContextMenuEvent* e) {
  ConsoleMenu::Actions a;
  a.copy = [this] { copy(); };
  a.copy_visible = [this] {
    selectAll();
    copy();
  };
  a.paste = [this] { paste_clipboard(); };
  a.select_all = [this] { selectAll(); };
  a.interrupt = [this] {
    // Tested when the entry is chosen, as the shell may end while the menu is open.
    if (alive_) send_interrupt();
  };
  a.save = [this] { save_output(); };
  a.clear = [this] { clear(); };
  a.send = [this](const QByteArray& bytes) {
    if (!send_) return;
    try {
      send_(bytes);
    } catch (...) {  // NOLINT(bugprone-empty-catch): as a submit, a failed send is dropped
    }
  };
  ConsoleMenu(std::move(a)).build(this, textCursor().hasSelection())->exec(e->globalPos());
}

void AnsiConsole::save_output() {
  const QString name = QStringLiteral("velmora-shell-%1.log")
                           .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
  SaveOptions options;
  options.what = QStringLiteral("terminal output");
  options.suffix = QStringLiteral(".log");
  // The archive is saved, not the view, which may have dropped older text. The gui:: is needed
  // because the member of the same name hides the function.
  gui::save_output(this, QStringLiteral("Save terminal output"), name, archive_.scrollback().save_job(), options);
}

void AnsiConsole::clear() {
  QPlainTextEdit::clear();
  archive_.reset();
  // Output still queued goes too, or text from before the clear would appear in the empty view.
  out_.reset();
  drain_->stop();
  render_.restart();
  line_.clear();
  paste_.set_tail_open(false);
  echo_.forget();
  prompt_.set_at_line_start();
  prompt_.set_due(prompt_.emulating());
  prompt_.set_shown(QString());
}

// Whatever could still add text stops before the archive closes: a paste run would archive the
// lines it submits.
void AnsiConsole::close_archive() {
  cancel_paste();
  drain_->stop();
  archive_.close();
}

// ---- multi-line paste ----
// Pasted lines run one by one through the same submit path as Enter, each
// after the previous one had its turn; the text after the last line break
// stays in the edit line; keys typed meanwhile wait and are replayed
// afterwards. One line per timer tick at most, so that thousands of lines
// never hold up the UI thread.

void AnsiConsole::paste_text(QString text) {
  // The pair must go first: replacing "\r" alone would turn "a\r\nb" into two line breaks and run
  // an empty line between a and b.
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(u'\r', u'\n');
  if (text.isEmpty()) return;
  if (paste_.active()) {
    paste_.add(text);
    return;
  }
  if (!text.contains(u'\n')) {
    prompt_if_needed();
    const QString old = line_.text();
    line_.insert(text);
    redraw_line(old);
    return;
  }
  if (!send_ || !alive_) return;
  line_.forget_cycle();
  const QString first = paste_.start(line_.text(), line_.cursor(), text);
  submit_line(first);
  // When the first line was all there was, the paste ends here without the timer, and the next
  // keys are not held back.
  if (!paste_.lines_left() && !paste_.tail_left() && !paste_.multi()) {
    paste_.set_active(false);
    return;
  }
  paste_timer_->start();
}

void AnsiConsole::paste_type_ahead(int key, Qt::KeyboardModifiers mods, const QString& text) {
  if (key == Qt::Key_Escape) {
    cancel_paste();
    return;
  }
  paste_.wait(ConsolePaste::Waiting{false, key, mods, text});
}

void AnsiConsole::watch_paste_block() {
  if (prompt_.emulating()) return;
  paste_.set_watching_block(true);
  paste_timer_->start();
}

void AnsiConsole::cancel_paste() {
  paste_.cancel();
  paste_timer_->stop();
}

// Runs one step without moving the caret or the view, then follows the output if the view was at
// the bottom. That is read before the step, because new text moves the bottom. keep_view_ is reset
// on the exception path too, or sync_cursor would stay without effect on the view.
void AnsiConsole::paste_tick() {
  const bool bottom = at_bottom();
  keep_view_ = true;
  bool changed = false;
  try {
    changed = paste_step();
  } catch (...) {
    keep_view_ = false;
    throw;
  }
  keep_view_ = false;
  if (changed && bottom) {
    if (!textCursor().hasSelection()) sync_cursor();
    scroll_bottom();
  }
}

bool AnsiConsole::paste_turn_done(bool& timed_out) const {
  ConsolePaste::Shown shown;
  shown.now = platform::clock().steady_now();
  shown.output_queued = out_.queued_chars() > 0;
  shown.last_output = out_.last_output();
  shown.chunks_seen = out_.chunks_seen();
  shown.emulating = prompt_.emulating();
  shown.echo_pending = echo_.pending();
  shown.last_line = document()->lastBlock().text();
  shown.edit_line = line_.text();
  return paste_.turn_done(shown, timed_out);
}

// True means that the document or the edit line changed. For "a\nb\nc" paste_text has already sent
// a; one tick sends b once a had its turn, and a later one puts c into the edit line and replays
// the waiting keys.
bool AnsiConsole::paste_step() {
  if (!paste_.active() && !paste_.watching_block()) {
    paste_timer_->stop();
    return false;
  }
  if (!alive_) {
    cancel_paste();
    return false;
  }
  bool timed_out = false;
  if (!paste_turn_done(timed_out)) return false;
  bool changed = false;
  if (paste_.active() && paste_.lines_left()) {
    paste_.set_watching_block(false);
    const QString line = paste_.take_line();
    submit_line(line, timed_out && !prompt_.emulating());
    if (!paste_.lines_left() && !paste_.tail_left() && paste_.multi()) watch_paste_block();
    return true;
  }
  if (paste_.watching_block()) {
    paste_.set_watching_block(false);
    QString last = document()->lastBlock().text();
    while (!last.isEmpty() && last.back().isSpace()) last.chop(1);
    // At a >> prompt the shell waits for the rest of a block, and an empty line ends it. It is not
    // sent after a timeout or while the edit line holds text.
    if (!timed_out && line_.isEmpty() && last == QLatin1String(">>")) {
      submit_line(QString());
      changed = true;
    }
    // The tail and the waiting keys are left to a later tick, which first checks that the empty
    // line had its turn.
    if (paste_.active()) return changed;
  }
  if (paste_.active()) {
    // Cleared before the replay, since handle_key would queue the keys again while a paste is
    // active.
    paste_.set_active(false);
    bool multi = false;
    const QString tail = paste_.take_tail(multi);
    if (!tail.isEmpty()) {
      set_line(tail);
      paste_.set_tail_open(multi);
      changed = true;
    }
    const bool waiting = paste_.keys_waiting();
    replay_paste_keys();
    if (waiting) changed = true;
  }
  // The replay can start another paste or watch, so both are tested again before the timer stops.
  if (!paste_.active() && !paste_.watching_block()) paste_timer_->stop();
  return changed;
}

void AnsiConsole::replay_paste_keys() {
  while (paste_.keys_waiting() && !paste_.active()) {
    const ConsolePaste::Waiting entry = paste_.take_waiting();
    if (entry.is_paste) {
      paste_text(entry.text);
      continue;
    }
    // A changed count means that the key submitted a line. With l, s, Enter and p waiting, the
    // first three run, then p stays queued and the paste becomes active again, so that paste_step
    // replays p only after ls had its turn.
    const long long before = submit_count_;
    handle_key(entry.key, entry.modifiers, entry.text);
    if (submit_count_ != before && paste_.keys_waiting() && !paste_.active()) {
      paste_.set_active(true);  // the remaining keys wait for that line's turn
      paste_timer_->start();
      return;
    }
  }
}

}  // namespace velmora::gui
