#pragma once
// The console's multi-line paste as a queue: the pasted lines still to run
// (one by one, each after the previous one had its turn), the text after
// the last line break (it ends in the edit line), and the keys and pastes
// that arrive meanwhile (replayed afterwards, in order). The console runs
// the queue from its paste timer and decides when a line's turn has come.
//
// Threads: UI thread only.
#include <QString>
#include <Qt>
#include <deque>
#include <optional>

namespace velmora::gui {

class ConsolePaste {
 public:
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

 private:
  std::deque<QString> lines_;
  QString tail_;
  std::deque<Waiting> waiting_;
  bool active_ = false;
  bool multi_ = false;
  bool block_watch_ = false;
  bool tail_open_ = false;
};

}  // namespace velmora::gui
