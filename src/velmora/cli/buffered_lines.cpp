#include "velmora/cli/buffered_lines.h"

#include "velmora/cli/output.h"

namespace velmora::cli {

namespace {
constexpr std::size_t kBatchBytes = 64 * 1024;
}  // namespace

BufferedLines::BufferedLines(std::chrono::milliseconds interval) : interval_(interval) {
  // Both buffers keep their room from batch to batch.
  pending_.reserve(2 * kBatchBytes);
  writing_.reserve(2 * kBatchBytes);
  flusher_ = std::thread([this] { run(); });
}

BufferedLines::~BufferedLines() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  flusher_.join();
  write_pending();
}

void BufferedLines::add(const QString& line) {
  const QByteArray bytes = line.toUtf8();
  bool full = false;
  {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) {
      since_ = std::chrono::steady_clock::now();
      wake_.notify_all();
    }
    pending_.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    pending_ += '\n';
    full = pending_.size() >= kBatchBytes;
  }
  if (full) write_pending();
}

void BufferedLines::flush() { write_pending(); }

void BufferedLines::write_pending() {
  std::lock_guard order(write_mutex_);
  {
    std::lock_guard lock(mutex_);
    writing_.swap(pending_);
  }
  if (writing_.empty()) return;
  try {
    write_out(writing_);
  } catch (...) {
    // A failure to print is ignored, as in say().
  }
  writing_.clear();
}

void BufferedLines::run() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (pending_.empty()) {
      wake_.wait(lock);
      continue;
    }
    const auto due = since_ + interval_;
    if (std::chrono::steady_clock::now() < due) {
      wake_.wait_until(lock, due);
      continue;
    }
    lock.unlock();
    write_pending();
    lock.lock();
  }
}

}  // namespace velmora::cli
