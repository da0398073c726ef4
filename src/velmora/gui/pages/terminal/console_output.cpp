/*
 * Holds shell output between its arrival and its drawing, bounded by a count of code points. New
 * chunks join at the back, while both dropping and slicing take from the front, so text is drawn
 * in the order it came. The running length has to follow every change to the chunks, since the
 * limit is checked against it alone.
 */
#include "velmora/gui/pages/terminal/console_output.h"

#include <algorithm>
#include <utility>

#include "velmora/gui/pages/scrollback.h"
#include "velmora/gui/pages/terminal/console_p.h"

namespace velmora::gui {

void ConsoleOutputQueue::push(QString chunk, TimePoint at) {
  last_output_ = at;
  ++chunks_seen_;
  len_ += code_points(chunk);
  chunks_.push_back(std::move(chunk));
  // The newest chunk stays even when it exceeds the maximum by itself.
  while (len_ > max_chars_ && chunks_.size() > 1) {
    qint64 n = code_points(chunks_.front());
    len_ -= n;
    dropped_ += n;
    chunks_.pop_front();
  }
}

qint64 ConsoleOutputQueue::take_dropped() {
  const qint64 n = dropped_;
  dropped_ = 0;
  return n;
}

QString ConsoleOutputQueue::take_slice() {
  if (chunks_.empty()) return QString();
  QString& head = chunks_.front();
  qsizetype cut = console_detail::index_after_code_points(head, slice_);
  QString slice;
  if (cut < head.size()) {
    slice = head.left(cut);
    head.remove(0, cut);
  } else {
    slice = std::move(head);
    chunks_.pop_front();
  }
  len_ -= code_points(slice);
  return slice;
}

void ConsoleOutputQueue::drain(const QElapsedTimer& budget, qint64 budget_ms,
                               const std::function<void(const QString&)>& draw) {
  // Drawing comes before the clock check, so a spent budget still lets one slice through.
  do draw(take_slice());
  while (!chunks_.empty() && budget.elapsed() < budget_ms);
  if (chunks_.empty()) len_ = 0;
}

void ConsoleOutputQueue::clear() {
  chunks_.clear();
  len_ = 0;
}

void ConsoleOutputQueue::reset() {
  clear();
  dropped_ = 0;
}

int ConsoleOutputQueue::lines_to_remove(int blocks, qsizetype new_lines, int cap, int trim) {
  if (blocks + new_lines <= cap) return 0;
  // With 80000 blocks, 10 new lines, cap 80000 and trim 4000, keep is 75990: 4010 lines go and the
  // draw ends at 76000.
  const qsizetype keep = std::max<qsizetype>(1, cap - trim - new_lines);
  return static_cast<int>(std::max<qsizetype>(0, std::min<qsizetype>(blocks - keep, blocks - 1)));
}

}  // namespace velmora::gui
