#include "velmora/gui/pages/logcat/logcat_thread.h"

#include <cstring>
#include <exception>
#include <string>

#include "velmora/config.h"
#include "velmora/core/handler.h"
#include "velmora/platform/process.h"
#include "velmora/tools/tools.h"
#include "velmora/util/ascii.h"
#include "velmora/util/log.h"

namespace velmora::gui {
namespace {

// Builds one block line by line. Its text is sized for the bytes it will
// take up front (a line's UTF-16 text never has more code units than its
// UTF-8 bytes) and cut to what was written at the end.
class BlockWriter {
 public:
  // `bytes`: the bytes of all lines to come, line feeds included, plus one
  // for each line that will have none.
  explicit BlockWriter(std::size_t bytes) {
    block_.text.resize(static_cast<int>(bytes));
    out_ = reinterpret_cast<char16_t*>(block_.text.data());
    block_.starts.reserve(bytes / 64 + 8);
  }

  // One line without its line feed.
  void line(const char* data, std::size_t size) {
    while (size > 0 && data[size - 1] == '\r') --size;
    block_.starts.push_back(used_);
    if (util::widen_ascii(data, size, out_ + used_)) {
      used_ += static_cast<int>(size);
    } else {
      const QString text = QString::fromUtf8(data, static_cast<int>(size));
      std::memcpy(out_ + used_, text.utf16(), static_cast<std::size_t>(text.size()) * sizeof(char16_t));
      used_ += static_cast<int>(text.size());
    }
    out_[used_++] = u'\n';
  }

  LogcatBlock finish() {
    block_.text.resize(used_);
    return std::move(block_);
  }

 private:
  LogcatBlock block_;
  char16_t* out_ = nullptr;
  int used_ = 0;
};

}  // namespace

LogcatBlock LogcatBlock::of(const QStringList& lines) {
  LogcatBlock block;
  qsizetype total = 0;
  for (const QString& line : lines) total += line.size() + 1;
  block.text.reserve(static_cast<int>(total));
  block.starts.reserve(static_cast<std::size_t>(lines.size()));
  for (const QString& line : lines) {
    block.starts.push_back(static_cast<int>(block.text.size()));
    block.text += line;
    block.text += u'\n';
  }
  return block;
}

LogcatBlock decode_lines(const char* data, std::size_t size) {
  BlockWriter out(size + 1);
  std::size_t from = 0;
  while (from < size) {
    const void* nl = std::memchr(data + from, '\n', size - from);
    const std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - data) : size;
    out.line(data + from, end - from);
    from = end + 1;
  }
  return out.finish();
}

LogcatThread::LogcatThread(std::shared_ptr<ADBHandler> handler, Words args, bool clear_first, QObject* parent)
    : QThread(parent), handler_(std::move(handler)), args_(std::move(args)), clear_first_(clear_first) {}

LogcatThread::~LogcatThread() {
  stop();
  wait();
}

LogcatBatch LogcatThread::take_blocks() {
  LogcatBatch out;
  {
    std::lock_guard lock(mutex_);
    out.swap(buffer_);
    buffered_ = 0;
  }
  room_.notify_all();
  return out;
}

QStringList LogcatThread::take_lines() {
  QStringList out;
  for (const LogcatBlockPtr& block : take_blocks())
    for (int i = 0; i < block->size(); ++i) out.append(block->line(i).toString());
  return out;
}

int LogcatThread::buffered() {
  std::lock_guard lock(mutex_);
  return buffered_;
}

void LogcatThread::stop() noexcept {
  std::shared_ptr<platform::ChildProcess> proc;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    proc = proc_;
  }
  room_.notify_all();
  if (proc) {
    proc->kill();
    proc->close();
  }
}

LogcatThread::End LogcatThread::end() const {
  std::lock_guard lock(mutex_);
  return end_;
}

LogcatThread::End LogcatThread::probe_end() const {
  const ADBConfig config = handler_->config_snapshot();
  const std::string host = config.adb_server_host ? config.adb_server_host->toStdString() : std::string("127.0.0.1");
  const int port = config.adb_server_port;
  if (!is_adb_server_alive(host, port, Seconds::decimal(1.0))) return End::ServerGone;
  const std::optional<QString> serial = handler_->serial();
  const std::string request = serial && !serial->isEmpty() ? "host-serial:" + serial->toStdString() + ":get-state"
                                                           : std::string("host:get-state");
  const std::optional<std::string> state = adb_server_query(host, port, request, Seconds::decimal(2.0));
  if (!state) return is_adb_server_alive(host, port, Seconds::decimal(1.0)) ? End::DeviceGone : End::ServerGone;
  return QString::fromStdString(*state).trimmed() == QLatin1String("device") ? End::AdbExited : End::DeviceGone;
}

void LogcatThread::publish(LogcatBlock block) {
  if (block.starts.empty()) return;
  const int lines = block.size();
  auto shared = std::make_shared<const LogcatBlock>(std::move(block));
  std::unique_lock lock(mutex_);
  const bool had_room = buffered_ < LINES_MAX;
  buffer_.push_back(std::move(shared));
  buffered_ += lines;
  if (stopping_ || buffered_ < LINES_MAX) return;
  if (had_room) {
    // The page takes the lines at once instead of at its next tick.
    lock.unlock();
    Q_EMIT filled();
    lock.lock();
  }
  room_.wait(lock, [this] { return stopping_ || buffered_ < LINES_MAX; });
}

void LogcatThread::publish_line(const QString& line) { publish(LogcatBlock::of({line})); }

void LogcatThread::run() {
  // Nothing leaves a thread's body: what the capture throws becomes a line.
  try {
    capture();
  } catch (const std::exception& e) {
    publish_line(QStringLiteral("[ERROR] logcat: ") + QString::fromUtf8(e.what()));
  }
}

void LogcatThread::capture() {
  if (clear_first_) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    // A handler in safe mode reports its own failure; one in raising mode
    // throws, and the capture goes on either way.
    try {
      handler_->logcat_clear();
    } catch (const std::exception& e) {
      log::Logger::get("velmora.gui").warning(QStringLiteral("logcat clear failed: ") + QString::fromUtf8(e.what()));
    }
  }
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
  }
  std::shared_ptr<platform::ChildProcess> proc;
  try {
    proc = handler_->popen(args_, platform::Input::Null);
  } catch (const std::exception& e) {
    publish_line(QStringLiteral("[ERROR] logcat: ") + QString::fromUtf8(e.what()));
    return;
  }
  bool stopping = false;
  {
    std::lock_guard lock(mutex_);
    proc_ = proc;
    stopping = stopping_;
  }
  if (stopping) {
    proc->kill();
    proc->close();
    return;
  }
  platform::Bytes chunk;
  std::string partial;
  for (;;) {
    chunk.clear();
    const platform::ReadStatus status = proc->read(platform::Stream::Stdout, chunk, platform::Millis(-1));
    if (status == platform::ReadStatus::Eof || chunk.empty()) {
      if (status == platform::ReadStatus::Eof) break;
      continue;
    }
    const char* data = reinterpret_cast<const char*>(chunk.data());
    const std::size_t size = chunk.size();
    const void* last_nl = nullptr;
    for (std::size_t i = size; i > 0; --i)
      if (data[i - 1] == '\n') {
        last_nl = data + i - 1;
        break;
      }
    if (!last_nl) {
      partial.append(data, size);
      continue;
    }
    // The lines up to the last line feed become one block; the one cut off
    // by the read waits in `partial` for the next.
    const std::size_t upto = static_cast<const char*>(last_nl) - data;
    BlockWriter lines(partial.size() + upto + 1);
    std::size_t from = 0;
    if (!partial.empty()) {
      const void* nl = std::memchr(data, '\n', upto + 1);
      const std::size_t end = static_cast<const char*>(nl) - data;
      partial.append(data, end);
      lines.line(partial.data(), partial.size());
      partial.clear();
      from = end + 1;
    }
    while (from <= upto) {
      const void* nl = std::memchr(data + from, '\n', upto + 1 - from);
      const std::size_t end = static_cast<const char*>(nl) - data;
      lines.line(data + from, end - from);
      from = end + 1;
    }
    partial.assign(data + upto + 1, size - upto - 1);
    publish(lines.finish());
  }
  if (!partial.empty()) publish(decode_lines(partial.data(), partial.size()));
  if (!proc->wait(platform::Millis(2000)).has_value()) proc->kill();
  proc->close();
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
  }
  // adb ended by itself: a follow capture only does when its device or the
  // server went away, and adb exits 0 in both cases, so the server says which.
  const End why = probe_end();
  std::lock_guard lock(mutex_);
  if (!stopping_) end_ = why;
}

}  // namespace velmora::gui
