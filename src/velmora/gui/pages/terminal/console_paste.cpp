// The console's paste queue and the turn of its lines.
#include "velmora/gui/pages/terminal/console_paste.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <utility>

namespace velmora::gui {

QString ConsolePaste::start(const QString& line, int cursor, const QString& text) {
  // The paste is spliced into the edit line before splitting: line "ab", cursor 1 and text "x\ny"
  // give the line "ax" and the tail "yb". Without a line break there would be no line for
  // take_line to return.
  QStringList parts = (line.left(cursor) + text + line.mid(cursor)).split(u'\n');
  tail_ = parts.takeLast();
  lines_.clear();
  for (QString& part : parts) lines_.push_back(std::move(part));
  // One line with an empty tail is not multi-line; one line plus a tail is.
  multi_ = lines_.size() + (tail_.isEmpty() ? 0 : 1) > 1;
  tail_open_ = false;
  block_watch_ = false;
  active_ = true;
  return take_line();
}

void ConsolePaste::add(const QString& text) {
  // Once anything waits, later text must queue behind it, or it would overtake keys typed earlier.
  if (!waiting_.empty()) {
    waiting_.push_back(Waiting{true, 0, {}, text});
    return;
  }
  // New text continues the tail: "ec" followed by "ho 1\nls" queues "echo 1" and leaves "ls".
  QStringList parts = (tail_ + text).split(u'\n');
  tail_ = parts.takeLast();
  if (parts.isEmpty()) return;
  for (QString& part : parts) lines_.push_back(std::move(part));
  multi_ = true;
  block_watch_ = false;
}

// Needs a queued line; callers check lines_left first.
QString ConsolePaste::take_line() {
  QString line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

QString ConsolePaste::take_tail(bool& was_multi) {
  was_multi = multi_;
  multi_ = false;
  return std::exchange(tail_, QString());
}

ConsolePaste::Waiting ConsolePaste::take_waiting() {
  Waiting entry = std::move(waiting_.front());
  waiting_.pop_front();
  return entry;
}

bool ConsolePaste::turn_done(const Shown& shown, bool& timed_out) const {
  const auto seconds = [&](TimePoint since) { return std::chrono::duration<double>(shown.now - since).count(); };
  timed_out = seconds(submitted_at_) >= PASTE_MAX_WAIT_S;
  if (timed_out) return true;
  if (shown.output_queued) return false;
  // Quiet time counts from the later of submission and last output, so silence before the line was
  // sent never counts towards its turn.
  const double quiet = seconds(std::max(submitted_at_, shown.last_output));
  if (shown.emulating) return quiet >= PASTE_IDLE_S;
  return !shown.echo_pending && shown.chunks_seen > submitted_chunks_ && quiet >= PASTE_LOCAL_IDLE_S &&
         looks_like_prompt(shown.last_line, shown.edit_line);
}

bool ConsolePaste::looks_like_prompt(QString last, const QString& edit_line) {
  // Typed text hides the prompt's end: "C:\>dir" with "dir" in the edit line is tested as "C:\>".
  if (!edit_line.isEmpty() && last.endsWith(edit_line)) last.chop(edit_line.size());
  static const QRegularExpression more(QStringLiteral("\\AMore\\? ?\\z"));
  return last.endsWith(u'>') || last.endsWith(QLatin1String("> ")) || last.endsWith(QLatin1String("$ ")) ||
         last.endsWith(QLatin1String("# ")) || more.match(last).hasMatch();
}

void ConsolePaste::cancel() {
  lines_.clear();
  waiting_.clear();
  tail_.clear();
  active_ = false;
  multi_ = false;
  block_watch_ = false;
  tail_open_ = false;
}

}  // namespace velmora::gui
