#pragma once
// The console's multi-line paste as a queue: the pasted lines still to run
// (one by one, each after the previous one had its turn), the text after
// the last line break (it ends in the edit line), and the keys and pastes
// that arrive meanwhile (replayed afterwards, in order). It also keeps when
// the last line was submitted and tells, from what the console shows, when
// that line has had its turn; the console runs the queue from its paste
// timer.
//
// Threads: UI thread only.
#include <QString>
#include <Qt>
#include <chrono>
#include <deque>
#include <optional>

namespace velmora::gui {

class ConsolePaste {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  static constexpr int PASTE_TICK_MS = 20;
  // Quiet time after which a line has had its turn: on the Android shell,
  // and on a local shell (with its prompt showing); the longest wait.
  static constexpr double PASTE_IDLE_S = 0.25;
  static constexpr double PASTE_LOCAL_IDLE_S = 0.06;
  static constexpr double PASTE_MAX_WAIT_S = 2.5;

  // What the turn check reads of the console.
  struct Shown {
    TimePoint now;
    bool output_queued = false;  // output waits to be drawn
    TimePoint last_output;
    long long chunks_seen = 0;  // output chunks taken so far
    bool emulating = true;      // the Android shell: quiet time alone counts
    bool echo_pending = false;  // a local shell's echo of the line is still due
    QString last_line;          // the document's last line
    QString edit_line;
  };

  // A key typed, or text pasted, while a paste runs.
  struct Waiting {
    bool is_paste = false;
    int key = 0;
    Qt::KeyboardModifiers modifiers;
    QString text;
  };

  // A paste runs (its lines, its tail or the keys behind it).
  bool active() const { return active_; }
  void set_active(bool on) { active_ = on; }
  // Starts a paste of `text` into `line` at `cursor` (text with a line
  // break); the first line to run.
  QString start(const QString& line, int cursor, const QString& text);
  // More text while a paste runs: behind waiting keys it waits too, else
  // its lines join the queue.
  void add(const QString& text);
  // Whether the paste held more than one line (its end is watched for a
  // continuation prompt).
  bool multi() const { return multi_; }
  bool lines_left() const { return !lines_.empty(); }
  bool tail_left() const { return !tail_.isEmpty(); }
  QString take_line();
  // The tail and whether the paste was multi-line; the paste is spent.
  QString take_tail(bool& was_multi);

  void wait(Waiting entry) { waiting_.push_back(std::move(entry)); }
  bool keys_waiting() const { return !waiting_.empty(); }
  Waiting take_waiting();

  // After the last line of a multi-line paste: the next turn checks for a
  // continuation prompt.
  bool watching_block() const { return block_watch_; }
  void set_watching_block(bool on) { block_watch_ = on; }
  // The edit line holds a multi-line paste's tail (Enter then watches for a
  // continuation prompt too).
  bool tail_open() const { return tail_open_; }
  void set_tail_open(bool on) { tail_open_ = on; }

  // Drops everything.
  void cancel();

  // A line was submitted (by the paste or by the user) at `at`, when
  // `chunks_seen` output chunks had come.
  void submitted(TimePoint at, long long chunks_seen) {
    submitted_at_ = at;
    submitted_chunks_ = chunks_seen;
  }
  // Whether that line has had its turn: PASTE_MAX_WAIT_S after it (`timed_out`),
  // or once nothing waits to be drawn and the output has been quiet long
  // enough since it; a local shell must also have answered it, its echo
  // must have come and its last line must look like a prompt.
  bool turn_done(const Shown& shown, bool& timed_out) const;
  // A prompt waiting for input ("PS C:\>", "C:\>", ">>", "$ ", "# ",
  // "More? "), once the edit line is cut off the end of the last line.
  static bool looks_like_prompt(QString last_line, const QString& edit_line);

 private:
  std::deque<QString> lines_;
  QString tail_;
  std::deque<Waiting> waiting_;
  bool active_ = false;
  bool multi_ = false;
  bool block_watch_ = false;
  bool tail_open_ = false;
  TimePoint submitted_at_{};
  long long submitted_chunks_ = 0;
};

}  // namespace velmora::gui
