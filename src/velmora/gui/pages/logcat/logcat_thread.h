#pragma once
// The Logcat page's reader: one `adb logcat` child read on a thread of its
// own into a buffer of decoded lines that the page pulls on its timer. The
// lines of one read are decoded into one block of text (LogcatBlock), so
// that a line costs no string of its own until it is drawn. The
// reader never signals per batch and never drops a line: once the buffer
// holds LINES_MAX lines it says so (`filled`, once per fill) and stops
// reading until the page takes them, and adb then waits on the full pipe,
// so a saved capture is always complete.
//
// Threads: run() on the reader thread; take_blocks() and stop() on the UI
// thread (a block is never changed once published). One mutex guards the buffer, the child and the stopping flag; the
// child is killed outside it.
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "velmora/util/command.h"

namespace velmora {
class ADBHandler;
namespace platform {
class ChildProcess;
}
}  // namespace velmora

namespace velmora::gui {

// Decoded lines in one text: each line (UTF-8 decoded with replacement, its
// trailing carriage returns gone) followed by a line feed, which is the form
// the history archive takes as it is. `starts` holds where each line begins.
struct LogcatBlock {
  QString text;
  std::vector<int> starts;

  int size() const { return static_cast<int>(starts.size()); }
  // Line `i` without its line feed.
  QStringView line(int i) const {
    const auto at = static_cast<std::size_t>(i);
    const int end = at + 1 < starts.size() ? starts[at + 1] : static_cast<int>(text.size());
    return QStringView(text).mid(starts[at], end - starts[at] - 1);
  }
  // A block of the given lines (each taken as one line).
  static LogcatBlock of(const QStringList& lines);
};
using LogcatBlockPtr = std::shared_ptr<const LogcatBlock>;
// The blocks of one pull, oldest first.
using LogcatBatch = std::vector<LogcatBlockPtr>;

// The `size` bytes at `data`, read as adb's output, as one block: each piece
// ending in a line feed is one line (the last piece, when it has none, is one
// too), decoded as UTF-8 with replacement, trailing carriage returns dropped.
LogcatBlock decode_lines(const char* data, std::size_t size);

class LogcatThread : public QThread {
  Q_OBJECT
 public:
  // How the capture ended, known once the thread has finished.
  enum class End {
    Stopped,     // stop() asked for it, or adb never started
    AdbExited,   // adb ended by itself while the device stayed online
    DeviceGone,  // the device left the adb server's list or went offline
    ServerGone,  // the adb server no longer answers
  };

  // The buffer size at which reading waits for the next pull.
  static constexpr int LINES_MAX = 20000;

  // `args` are adb's words after its target options ("logcat", "-v", ...);
  // with `clear_first` the device's log is cleared before the capture.
  LogcatThread(std::shared_ptr<ADBHandler> handler, Words args, bool clear_first, QObject* parent = nullptr);
  ~LogcatThread() override;

  const Words& args() const { return args_; }

  // The lines read since the last call (oldest first); lets a waiting reader
  // go on.
  LogcatBatch take_blocks();
  // The same as single strings (one per line).
  QStringList take_lines();
  // How many lines wait to be taken.
  int buffered();
  // Ends the capture: the child is killed, which ends the blocking read at
  // once. Idempotent, never blocks.
  void stop() noexcept;
  // Why the capture ended; Stopped until the thread has finished. When adb
  // ended by itself, the reader asks the adb server (over its socket, never
  // starting one) whether it still answers and still has the device.
  End end() const;

 Q_SIGNALS:
  // The buffer reached LINES_MAX and reading waits for take_blocks()
  // (emitted on the reader thread).
  void filled();

 protected:
  void run() override;

 private:
  // Appends under the lock, then waits while the buffer is full.
  void publish(LogcatBlock block);
  void publish_line(const QString& line);
  void capture();
  End probe_end() const;

  std::shared_ptr<ADBHandler> handler_;
  Words args_;
  bool clear_first_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  LogcatBatch buffer_;
  int buffered_ = 0;  // lines in buffer_
  std::shared_ptr<platform::ChildProcess> proc_;
  bool stopping_ = false;
  End end_ = End::Stopped;
};

}  // namespace velmora::gui
