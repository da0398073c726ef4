#pragma once
// ShellSession: one live interactive `adb shell` child, with its input pipe
// and one output pipe that carries standard output and error output
// together. The Android terminal reads it on one thread while another sends
// to it and closes it.
#include <QByteArray>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "velmora/platform/process.h"

namespace velmora {

class ShellSession {
 public:
  // Takes the running child; `encoding` is used for text that is sent.
  ShellSession(std::unique_ptr<platform::ChildProcess> proc, QString encoding = QStringLiteral("utf-8"));
  // Closes the session (a scoped block closes it on leaving).
  ~ShellSession();
  ShellSession(const ShellSession&) = delete;
  ShellSession& operator=(const ShellSession&) = delete;

  // The child process; nothing once the session was built without one.
  platform::ChildProcess* proc() const { return proc_.get(); }
  const QString& encoding() const { return encoding_; }
  // True while the child has not exited.
  bool running() const;
  // The end-of-output flag: set once the output was found closed, a write
  // failed or the session was closed; never cleared.
  bool at_eof() const { return eof_.load(); }

  // Writes the text (encoded, unencodable characters replaced) or the bytes
  // whole; false, and the flag set, when the shell is gone.
  bool send(const QString& text);
  bool send(const QByteArray& bytes);
  bool send(const char* text) { return send(QString::fromUtf8(text)); }
  bool send_line(const QString& text) { return send(text + u'\n'); }

  // The output bytes that could be had, at most `size`. Elsewhere than on
  // Windows it waits until some output arrives; an empty answer then means
  // end of output (the flag is set). On Windows it never waits: an idle
  // shell gives no bytes and leaves the flag alone. With `wait`, it waits
  // no longer than that: an empty answer with the flag clear is a shell
  // that had nothing to say meanwhile.
  QByteArray read(int size = 65536, std::optional<platform::Millis> wait = std::nullopt);

  // Has no effect: the device's terminal size is not passed on.
  void resize(int columns, int rows);

  // Sets the flag, asks a running child to terminate, closes its pipes,
  // waits up to 2 s, then kills it and waits up to 1 s more. Never throws;
  // closing twice is harmless.
  void close() noexcept;

 private:
  std::unique_ptr<platform::ChildProcess> proc_;
  QString encoding_;
  std::atomic<bool> eof_{false};
  std::atomic<bool> closed_{false};
  std::mutex read_mutex_;  // one reader at a time; never held by close()
  QByteArray pending_;     // read but not yet handed out
};

}  // namespace velmora
