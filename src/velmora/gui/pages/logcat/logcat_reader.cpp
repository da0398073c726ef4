/*
 * Turns a child process's output into decoded lines on a worker thread. run() wraps capture(),
 * which reads chunks, cuts them at line feeds and hands each batch to publish(), while
 * take_lines() empties the buffer from the other side. A full buffer holds the reader back on the
 * condition variable until lines are taken or stop() sets the flag.
 */
#include "velmora/gui/pages/logcat/logcat_reader.h"

#include <cstring>
#include <exception>
#include <string>

#include "velmora/core/handler.h"
#include "velmora/platform/process.h"
#include "velmora/util/log.h"

namespace velmora::gui {
namespace {

// Decodes one line (UTF-8 with replacement) and drops its trailing carriage
// returns.
QString line_text(const char* data, std::size_t size) {
  while (size > 0 && data[size - 1] == '\r') --size;
  return QString::fromUtf8(data, static_cast<int>(size));
}

}  // namespace

LogcatThread::LogcatThread(std::shared_ptr<ADBHandler> handler, Words args, bool clear_first, QObject* parent)
    : QThread(parent), handler_(std::move(handler)), args_(std::move(args)), clear_first_(clear_first) {}

LogcatThread::~LogcatThread() {
  // Has to come before wait(): the reader may be blocked in a read or on a full buffer, and
  // joining it first could hang.
  stop();
  wait();
}

QStringList LogcatThread::take_lines() {
  QStringList out;
  {
    std::lock_guard lock(mutex_);
    out.swap(buffer_);
  }
  room_.notify_all();
  return out;
}

int LogcatThread::buffered() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(buffer_.size());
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

void LogcatThread::publish(QStringList lines) {
  if (lines.isEmpty()) return;
  std::unique_lock lock(mutex_);
  const bool had_room = buffer_.size() < LINES_MAX;
  if (buffer_.isEmpty())
    buffer_.swap(lines);
  else
    buffer_.append(lines);
  // The whole batch goes in before the limit is tested, so the buffer can exceed LINES_MAX: 19990
  // waiting lines plus 30 new ones make 20020, and then the reader waits. After stop() lines are
  // still added, but without waiting.
  if (stopping_ || buffer_.size() < LINES_MAX) return;
  if (had_room) {
    // The page takes the lines at once instead of at its next tick.
    lock.unlock();
    // Emitted unlocked, since a directly connected slot calling take_lines() would lock the same
    // mutex again.
    Q_EMIT filled();
    lock.lock();
  }
  // The condition is tested before sleeping, so lines taken while the lock was released are
  // noticed.
  room_.wait(lock, [this] { return stopping_ || buffer_.size() < LINES_MAX; });
}

void LogcatThread::run() {
  // Nothing leaves a thread's body: what the capture throws becomes a line.
  try {
    capture();
  } catch (const std::exception& e) {
    publish({QStringLiteral("[ERROR] logcat: ") + QString::fromUtf8(e.what())});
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
    publish({QStringLiteral("[ERROR] logcat: ") + QString::fromUtf8(e.what())});
    return;
  }
  bool stopping = false;
  {
    std::lock_guard lock(mutex_);
    proc_ = proc;
    stopping = stopping_;
  }
  // A stop() that ran before proc_ was set found no child to kill. Storing the child and reading
  // the flag under one lock ensures that either stop() sees the child or this branch ends it.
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
    const std::size_t upto = static_cast<const char*>(last_nl) - data;
    QStringList lines;
    std::size_t from = 0;
    // The first line feed completes the line carried over. With "ab" in partial and "c\nde\nf"
    // read, upto is 4, the lines are "abc" and "de", and "f" is carried on. Decoding only whole
    // lines also keeps a UTF-8 character split between reads intact.
    if (!partial.empty()) {
      const void* nl = std::memchr(data, '\n', upto + 1);
      const std::size_t end = static_cast<const char*>(nl) - data;
      partial.append(data, end);
      lines.append(line_text(partial.data(), partial.size()));
      partial.clear();
      from = end + 1;
    }
    while (from <= upto) {
      const void* nl = std::memchr(data + from, '\n', upto + 1 - from);
      const std::size_t end = static_cast<const char*>(nl) - data;
      lines.append(line_text(data + from, end - from));
      from = end + 1;
    }
    partial.assign(data + upto + 1, size - upto - 1);
    publish(std::move(lines));
  }
  // Output that ended without a line feed still counts as a line.
  if (!partial.empty()) publish({line_text(partial.data(), partial.size())});
  if (!proc->wait(platform::Millis(2000)).has_value()) proc->kill();
  proc->close();
}

}  // namespace velmora::gui
