#include "velmora/gui/pages/terminal/shell_stream.h"

#include <exception>
#include <optional>

#include "velmora/core/handler.h"
#include "velmora/core/shell_session.h"

namespace velmora::gui {

namespace detail {

ShellStream::ShellStream(std::shared_ptr<ADBHandler> handler) : ReaderThread(false), handler_(std::move(handler)) {}

std::shared_ptr<ShellSession> ShellStream::stop_stream() {
  stop();
  std::lock_guard lock(mutex_);
  stop_ = true;
  return session_;
}

std::shared_ptr<ShellSession> ShellStream::session() {
  std::lock_guard lock(mutex_);
  return session_;
}

void ShellStream::run() {
  std::shared_ptr<ShellSession> session;
  QString error;
  try {
    auto result = handler_->open_shell(false, true);
    if (result.success && result.value && *result.value)
      session = *result.value;
    else
      error = result.error_text().isEmpty() ? QStringLiteral("the shell did not start") : result.error_text();
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
  }
  if (!session) {
    Q_EMIT opened(error);
    Q_EMIT closed();
    return;
  }
  bool stopped = false;
  {
    std::lock_guard lock(mutex_);
    session_ = session;
    stopped = stop_;
  }
  if (stopped) {
    session->close();
    Q_EMIT closed();
    return;
  }
  Q_EMIT opened(QString());
  // While the shell runs, what is pending; once it exited, reads go on while
  // they return output and the first empty one ends the reader. A read waits
  // as long as the reader allows: without limit while it holds nothing (an
  // idle shell wakes nobody; closing the session ends the read), and no
  // longer than a held batch's flush time otherwise, so that an idle shell
  // hands over the end of its last output at once rather than with its next
  // output.
  pump([session](Wait wait) -> std::optional<QByteArray> {
    QByteArray bytes = session->read(65536, wait);
    if (!bytes.isEmpty()) return bytes;
    if (session->at_eof() || !session->running()) return std::nullopt;
    return QByteArray();
  });
}

}  // namespace detail

}  // namespace velmora::gui
