// The console's paste queue.
#include "velmora/gui/pages/terminal/console_paste.h"

#include <QStringList>
#include <utility>

namespace velmora::gui {

QString ConsolePaste::start(const QString& line, int cursor, const QString& text) {
  QStringList parts = (line.left(cursor) + text + line.mid(cursor)).split(u'\n');
  tail_ = parts.takeLast();
  lines_.clear();
  for (QString& part : parts) lines_.push_back(std::move(part));
  multi_ = lines_.size() + (tail_.isEmpty() ? 0 : 1) > 1;
  tail_open_ = false;
  block_watch_ = false;
  active_ = true;
  return take_line();
}

void ConsolePaste::add(const QString& text) {
  if (!waiting_.empty()) {
    waiting_.push_back(Waiting{true, 0, {}, text});
    return;
  }
  QStringList parts = (tail_ + text).split(u'\n');
  tail_ = parts.takeLast();
  if (parts.isEmpty()) return;
  for (QString& part : parts) lines_.push_back(std::move(part));
  multi_ = true;
  block_watch_ = false;
}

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
