#pragma once
// The Logcat page's reader: one `adb logcat` child read on a thread of its
// own into a buffer of decoded lines that the page pulls on its timer. The
// reader never signals per batch and never drops a line: once the buffer
// holds LINES_MAX lines it says so (`filled`, once per fill) and stops
// reading until the page takes them, and adb then waits on the full pipe,
// so a saved capture is always complete.
//
// Threads: run() on the reader thread; take_lines() and stop() on the UI
// thread. One mutex guards the buffer, the child and the stopping flag; the
// child is killed outside it.
#include <QStringList>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "velmora/util/command.h"

namespace velmora {
class ADBHandler;
namespace platform {
class ChildProcess;
}
}  // namespace velmora

namespace velmora::gui {

class LogcatThread : public QThread {
  Q_OBJECT
 public:
  // The buffer size at which reading waits for the next pull.
  static constexpr int LINES_MAX = 20000;

  // `args` are adb's words after its target options ("logcat", "-v", ...);
  // with `clear_first` the device's log is cleared before the capture.
  LogcatThread(std::shared_ptr<ADBHandler> handler, Words args, bool clear_first, QObject* parent = nullptr);
  ~LogcatThread() override;

  const Words& args() const { return args_; }

  // The lines read since the last call (oldest first); lets a waiting reader
  // go on.
  QStringList take_lines();
  // How many lines wait to be taken.
  int buffered();
  // Ends the capture: the child is killed, which ends the blocking read at
  // once. Idempotent, never blocks.
  void stop() noexcept;

 Q_SIGNALS:
  // The buffer reached LINES_MAX and reading waits for take_lines()
  // (emitted on the reader thread).
  void filled();

 protected:
  void run() override;

 private:
  // Appends under the lock, then waits while the buffer is full.
  void publish(QStringList lines);
  void capture();

  std::shared_ptr<ADBHandler> handler_;
  Words args_;
  bool clear_first_;
  std::mutex mutex_;
  std::condition_variable room_;
  QStringList buffer_;
  std::shared_ptr<platform::ChildProcess> proc_;
  bool stopping_ = false;
};

}  // namespace velmora::gui
