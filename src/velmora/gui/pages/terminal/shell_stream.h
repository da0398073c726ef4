#pragma once
// The Android terminal's stream: the reader thread that opens one
// interactive `adb shell` and reads it into the console.
//
// Threads: run() on the reader's thread, the rest on the UI thread; one
// mutex guards the session and the stopping flag.
#include <QString>
#include <memory>
#include <mutex>

#include "velmora/gui/pages/terminal/terminal.h"

namespace velmora {
class ADBHandler;
class ShellSession;
}  // namespace velmora

namespace velmora::gui {
namespace detail {

// A ReaderThread that first opens the shell (safe mode, no device
// terminal), then reads it. `opened` carries the failure text, empty on
// success; `closed` follows in both cases.
class ShellStream : public ReaderThread {
  Q_OBJECT
 public:
  explicit ShellStream(std::shared_ptr<ADBHandler> handler);

  // Asks the stream to end; the session, when it is open, is returned for
  // the caller to close off the UI thread. A stream still opening closes
  // its session itself.
  std::shared_ptr<ShellSession> stop_stream();
  std::shared_ptr<ShellSession> session();

 Q_SIGNALS:
  void opened(const QString& error);

 protected:
  void run() override;

 private:
  std::shared_ptr<ADBHandler> handler_;
  std::mutex mutex_;
  bool stop_ = false;
  std::shared_ptr<ShellSession> session_;
};

}  // namespace detail
}  // namespace velmora::gui
