// The console's multi-line paste: pasted lines run one by one through the
// same submit path as Enter, each after the previous one had its turn; the
// text after the last line break stays in the edit line; keys typed
// meanwhile wait and are replayed afterwards. One line per timer tick at
// most, so that thousands of lines never hold up the UI thread.
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>

#include "velmora/gui/pages/terminal/console.h"
#include "velmora/gui/pages/terminal/console_p.h"

namespace velmora::gui {

using namespace console_detail;

void AnsiConsole::paste_text(QString text) {
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(u'\r', u'\n');
  if (text.isEmpty()) return;
  if (pasting_) {
    if (!paste_keys_.empty()) {
      paste_keys_.push_back(PasteKey{true, 0, {}, text});
      return;
    }
    QStringList parts = (paste_tail_ + text).split(u'\n');
    paste_tail_ = parts.takeLast();
    if (!parts.isEmpty()) {
      for (QString& part : parts) paste_lines_.push_back(std::move(part));
      paste_multi_ = true;
      paste_block_watch_ = false;
    }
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
  QStringList parts = (line_.text().left(line_.cursor()) + text + line_.text().mid(line_.cursor())).split(u'\n');
  const QString tail = parts.takeLast();
  line_.forget_cycle();
  paste_lines_.clear();
  for (QString& part : parts) paste_lines_.push_back(std::move(part));
  paste_tail_ = tail;
  paste_multi_ = paste_lines_.size() + (tail.isEmpty() ? 0 : 1) > 1;
  paste_tail_open_ = false;
  paste_block_watch_ = false;
  pasting_ = true;
  QString first = paste_lines_.front();
  paste_lines_.pop_front();
  submit_line(first);
  if (paste_lines_.empty() && paste_tail_.isEmpty() && !paste_multi_) {
    pasting_ = false;
    return;
  }
  paste_timer_->start();
}

void AnsiConsole::paste_type_ahead(int key, Qt::KeyboardModifiers mods, const QString& text) {
  if (key == Qt::Key_Escape) {
    cancel_paste();
    return;
  }
  paste_keys_.push_back(PasteKey{false, key, mods, text});
}

void AnsiConsole::watch_paste_block() {
  if (prompt_.emulating()) return;
  paste_block_watch_ = true;
  paste_timer_->start();
}

void AnsiConsole::cancel_paste() {
  paste_lines_.clear();
  paste_keys_.clear();
  paste_tail_.clear();
  pasting_ = false;
  paste_multi_ = false;
  paste_block_watch_ = false;
  paste_tail_open_ = false;
  paste_timer_->stop();
}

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

bool AnsiConsole::paste_ready(bool& timed_out) const {
  timed_out = false;
  if (seconds_since(submitted_at_) >= PASTE_MAX_WAIT_S) {
    timed_out = true;
    return true;
  }
  if (inq_len_ > 0) return false;
  const auto since = std::max(submitted_at_, last_feed_);
  const double quiet = seconds_since(since);
  if (prompt_.emulating()) return quiet >= PASTE_IDLE_S;
  return !pending_echo_ && feed_count_ > submitted_feeds_ && quiet >= PASTE_LOCAL_IDLE_S && at_shell_prompt();
}

bool AnsiConsole::at_shell_prompt() const {
  QString last = document()->lastBlock().text();
  if (!line_.isEmpty() && last.endsWith(line_.text())) last.chop(line_.text().size());
  static const QRegularExpression more(QStringLiteral("\\AMore\\? ?\\z"));
  return last.endsWith(u'>') || last.endsWith(QLatin1String("> ")) || last.endsWith(QLatin1String("$ ")) ||
         last.endsWith(QLatin1String("# ")) || more.match(last).hasMatch();
}

bool AnsiConsole::paste_step() {
  if (!pasting_ && !paste_block_watch_) {
    paste_timer_->stop();
    return false;
  }
  if (!alive_) {
    cancel_paste();
    return false;
  }
  bool timed_out = false;
  if (!paste_ready(timed_out)) return false;
  bool changed = false;
  if (pasting_ && !paste_lines_.empty()) {
    paste_block_watch_ = false;
    QString line = paste_lines_.front();
    paste_lines_.pop_front();
    submit_line(line, timed_out && !prompt_.emulating());
    if (paste_lines_.empty() && paste_tail_.isEmpty() && paste_multi_) watch_paste_block();
    return true;
  }
  if (paste_block_watch_) {
    paste_block_watch_ = false;
    QString last = document()->lastBlock().text();
    while (!last.isEmpty() && last.back().isSpace()) last.chop(1);
    if (!timed_out && line_.isEmpty() && last == QLatin1String(">>")) {
      submit_line(QString());
      changed = true;
    }
    if (pasting_) return changed;
  }
  if (pasting_) {
    pasting_ = false;
    const QString tail = paste_tail_;
    const bool multi = paste_multi_;
    paste_tail_.clear();
    paste_multi_ = false;
    if (!tail.isEmpty()) {
      set_line(tail);
      paste_tail_open_ = multi;
      changed = true;
    }
    const bool waiting = !paste_keys_.empty();
    replay_paste_keys();
    if (waiting) changed = true;
  }
  if (!pasting_ && !paste_block_watch_) paste_timer_->stop();
  return changed;
}

void AnsiConsole::replay_paste_keys() {
  while (!paste_keys_.empty() && !pasting_) {
    PasteKey entry = paste_keys_.front();
    paste_keys_.pop_front();
    if (entry.is_paste) {
      paste_text(entry.text);
      continue;
    }
    const long long before = submit_count_;
    handle_key(entry.key, entry.modifiers, entry.text);
    if (submit_count_ != before && !paste_keys_.empty() && !pasting_) {
      pasting_ = true;  // the remaining keys wait for that line's turn
      paste_timer_->start();
      return;
    }
  }
}

}  // namespace velmora::gui
