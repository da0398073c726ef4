#pragma once
// Standard output in batches, for commands that print long streams of lines.
#include <QString>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace velmora::cli {

// Lines for standard output written in batches, for commands that print a
// long stream of them (logcat): a batch goes out once 64 KiB are waiting, at
// the latest `interval` after its first line arrived (while the stream is
// live), at flush() and at the end. The lines are written exactly as say()
// would write them, in order. add() and flush() may be called from any thread.
class BufferedLines {
 public:
  explicit BufferedLines(std::chrono::milliseconds interval = std::chrono::milliseconds(100));
  ~BufferedLines();
  BufferedLines(const BufferedLines&) = delete;
  BufferedLines& operator=(const BufferedLines&) = delete;

  void add(const QString& line);
  // Whole lines already in UTF-8, each followed by a line feed: written as
  // add() of each line would write them, in the same batches.
  void add_lines(std::string_view lines);
  void flush();

 private:
  void write_pending();
  void run();

  const std::chrono::milliseconds interval_;
  std::mutex write_mutex_;  // one batch at a time, in order; writing_
  std::mutex mutex_;        // pending_, since_, stop_, flusher_idle_
  std::string writing_;
  std::condition_variable wake_;
  std::string pending_;
  std::chrono::steady_clock::time_point since_;
  bool stop_ = false;
  bool flusher_idle_ = false;  // waiting for a first line, with no due time
  std::thread flusher_;
};

}  // namespace velmora::cli
