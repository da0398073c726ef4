#include "velmora/cli/buffered_lines.h"

#include "velmora/cli/output.h"

namespace velmora::cli {

namespace {
constexpr std::size_t kBatchBytes = 64 * 1024;

// Appends the line as UTF-8, as QString::toUtf8() writes it: a line of
// ASCII (nearly every log line) is copied unit by unit, without a buffer of
// its own; any other line goes through toUtf8().
void append_utf8(std::string& out, const QString& line) {
  const auto* units = reinterpret_cast<const char16_t*>(line.constData());
  const auto size = static_cast<std::size_t>(line.size());
  const std::size_t at = out.size();
  out.resize(at + size);
  char* to = out.data() + at;
  for (std::size_t i = 0; i < size; ++i) {
    const char16_t u = units[i];
    if (u >= 0x80) {
      out.resize(at);
      const QByteArray bytes = line.toUtf8();
      out.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
      return;
    }
    to[i] = static_cast<char>(u);
  }
}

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
  bool full = false;
  {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) {
      since_ = std::chrono::steady_clock::now();
      // Only an idle flusher needs the news; one already waiting for a
      // batch's due time looks again at that time.
      if (flusher_idle_) wake_.notify_all();
    }
    append_utf8(pending_, line);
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
      flusher_idle_ = true;
      wake_.wait(lock);
      flusher_idle_ = false;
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
