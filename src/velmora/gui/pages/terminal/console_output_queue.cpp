#include "velmora/gui/pages/terminal/console_output_queue.h"

#include <algorithm>
#include <utility>

#include "velmora/gui/pages/scrollback.h"
#include "velmora/gui/pages/terminal/ansi_console_p.h"

namespace velmora::gui {

void ConsoleOutputQueue::push(QString chunk, TimePoint at) {
  last_output_ = at;
  ++chunks_seen_;
  len_ += code_points(chunk);
  chunks_.push_back(std::move(chunk));
  while (len_ > max_chars_ && chunks_.size() > 1) {
    // The front chunk may be drawn in part: what is left of it goes.
    const qint64 n = code_points(QStringView(chunks_.front()).mid(head_));
    len_ -= n;
    dropped_ += n;
    chunks_.pop_front();
    head_ = 0;
  }
}

qint64 ConsoleOutputQueue::take_dropped() {
  const qint64 n = dropped_;
  dropped_ = 0;
  return n;
}

// The front chunk is drawn from an offset into it: cutting each slice off
// its front would move the rest of a bulk batch (1 MiB) once per slice.
QString ConsoleOutputQueue::take_slice() {
  if (chunks_.empty()) return QString();
  QString& head = chunks_.front();
  qint64 taken = 0;
  const qsizetype end = console_detail::index_after_code_points(head, head_, slice_, taken);
  QString slice;
  if (end >= head.size()) {
    slice = head_ == 0 ? std::move(head) : head.mid(head_);
    chunks_.pop_front();
    head_ = 0;
  } else {
    slice = head.mid(head_, end - head_);
    head_ = end;
  }
  len_ -= taken;
  return slice;
}

void ConsoleOutputQueue::drain(const QElapsedTimer& budget, qint64 budget_ms,
                               const std::function<void(const QString&)>& draw) {
  do draw(take_slice());
  while (!chunks_.empty() && budget.elapsed() < budget_ms);
  if (chunks_.empty()) len_ = 0;
}

void ConsoleOutputQueue::clear() {
  chunks_.clear();
  head_ = 0;
  len_ = 0;
}

void ConsoleOutputQueue::reset() {
  clear();
  dropped_ = 0;
}

int ConsoleOutputQueue::lines_to_remove(int blocks, qsizetype new_lines, int cap, int trim) {
  if (blocks + new_lines <= cap) return 0;
  const qsizetype keep = std::max<qsizetype>(1, cap - trim - new_lines);
  return static_cast<int>(std::max<qsizetype>(0, std::min<qsizetype>(blocks - keep, blocks - 1)));
}

}  // namespace velmora::gui
