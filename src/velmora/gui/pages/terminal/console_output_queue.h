#pragma once
// The console's output queue: shell output, archived already, waits here
// until the drain timer draws it, in slices of SUB code points for as long
// as a tick's budget lasts. The queue holds at most MAX_INQ characters:
// beyond that its oldest chunks go (the history keeps them), counted for the
// notice the console draws in their place. It also keeps when output last
// came, and how many chunks came, for the paste's quiet times; and it works
// out how many old lines leave the widget when a slice would pass its cap.
//
// Threads: UI thread only.
#include <QElapsedTimer>
#include <QString>
#include <chrono>
#include <deque>
#include <functional>

namespace velmora::gui {

class ConsoleOutputQueue {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Drawing time of one drain tick (it may overrun by one slice): short, so
  // that a bulk batch arriving meanwhile and a paint still fit between two
  // ticks without a noticeable stall.
  static constexpr double TICK_BUDGET_S = 0.016;
  // The drain's pace. Output reaching an idle console is first drawn
  // DRAIN_MS later; the tick that empties the queue stops the drain and
  // starts the idle prompt's wait. While output waits, the next tick comes
  // DRAIN_PAUSE_MS after the end of the one before, never at once: a tick
  // outlasts DRAIN_MS, and a timer that kept its period would be due again
  // as the tick ends and could go before the timers and events that fell
  // due meanwhile.
  static constexpr int DRAIN_MS = 15;
  static constexpr int DRAIN_PAUSE_MS = 2;
  static constexpr qsizetype SUB = 16'384;
  static constexpr qint64 MAX_INQ = 8'388'608;
  static constexpr int DISPLAY_CAP = 80'000;
  // Lines removed beyond the need when the widget reaches its cap.
  static constexpr int DISPLAY_TRIM = 4'000;

  explicit ConsoleOutputQueue(qint64 max_chars = MAX_INQ, qsizetype slice = SUB)
      : max_chars_(max_chars), slice_(slice) {}

  // A chunk of output that came at `at`: queued behind the others; whole
  // chunks leave at the front while the queue holds more than its maximum
  // (never the last one).
  void push(QString chunk, TimePoint at);
  bool empty() const { return chunks_.empty(); }
  // Code points waiting to be drawn.
  qint64 queued_chars() const { return len_; }
  // Code points dropped since the last take_dropped.
  qint64 dropped() const { return dropped_; }
  qint64 take_dropped();
  // The next slice to draw, in order: at most `slice` code points of the
  // front chunk (a surrogate pair is never cut).
  QString take_slice();
  // Passes slices to `draw` until the queue is empty or `budget_ms` have
  // passed on `budget` (the first slice always goes).
  void drain(const QElapsedTimer& budget, qint64 budget_ms, const std::function<void(const QString&)>& draw);
  // Empties the queue (the dropped count stays for its notice).
  void clear();
  // Empties the queue and forgets the dropped count.
  void reset();

  // When output last came (or a line was sent, which starts a quiet time
  // too), and how many chunks came so far.
  TimePoint last_output() const { return last_output_; }
  void restart_quiet(TimePoint at) { last_output_ = at; }
  long long chunks_seen() const { return chunks_seen_; }

  // How many lines leave the top of a widget of `blocks` lines before
  // `new_lines` more are drawn, so that it keeps at most `cap`: none below
  // the cap, else `trim` more than needed in one go; the last line stays.
  static int lines_to_remove(int blocks, qsizetype new_lines, int cap = DISPLAY_CAP, int trim = DISPLAY_TRIM);

 private:
  qint64 max_chars_;
  qsizetype slice_;
  std::deque<QString> chunks_;
  qsizetype head_ = 0;  // where the front chunk's undrawn part starts
  qint64 len_ = 0;
  qint64 dropped_ = 0;
  TimePoint last_output_{};
  long long chunks_seen_ = 0;
};

}  // namespace velmora::gui
