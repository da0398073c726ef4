#include "velmora/cli/buffered_lines.h"

#include "velmora/cli/output.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora::cli {

namespace {
constexpr std::size_t kBatchBytes = 64 * 1024;

// Appends the line as UTF-8, as QString::toUtf8() writes it: a line of
// ASCII (nearly every log line) is narrowed straight into `out`, sixteen
// characters at a time, without a buffer of its own; any other line goes
// through toUtf8().
void append_utf8(std::string& out, const QString& line) {
  const auto* units = reinterpret_cast<const char16_t*>(line.constData());
  const auto size = static_cast<std::size_t>(line.size());
  const std::size_t at = out.size();
  out.resize(at + size);
  char* to = out.data() + at;
  auto not_ascii = [&] {
    out.resize(at);
    const QByteArray bytes = line.toUtf8();
    out.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  };
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xff80));
  // Narrows sixteen units at `at`; false when one of them is not ASCII.
  auto narrow = [&](std::size_t at) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + at + 8));
    const __m128i above = _mm_and_si128(_mm_or_si128(a, b), high);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(above, _mm_setzero_si128())) != 0xffff) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), _mm_packus_epi16(a, b));
    return true;
  };
  if (size >= 16) {
    for (; i + 16 <= size; i += 16) {
      if (!narrow(i)) return not_ascii();
    }
    // The rest as the last sixteen units, overlapping the group before.
    if (i < size && !narrow(size - 16)) return not_ascii();
    return;
  }
#endif
  for (; i < size; ++i) {
    const char16_t u = units[i];
    if (u >= 0x80) return not_ascii();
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

void BufferedLines::add_lines(std::string_view lines) {
  while (!lines.empty()) {
    bool full = false;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) {
        since_ = std::chrono::steady_clock::now();
        if (flusher_idle_) wake_.notify_all();
      }
      // As add() line by line: a batch goes out with the line whose line
      // feed brings it to kBatchBytes.
      std::size_t take = lines.size();
      const std::size_t first = pending_.size() + 1 >= kBatchBytes ? 0 : kBatchBytes - pending_.size() - 1;
      if (first < lines.size()) {
        const std::size_t feed = lines.find('\n', first);
        if (feed != std::string_view::npos) take = feed + 1;
      }
      pending_.append(lines.data(), take);
      lines.remove_prefix(take);
      full = pending_.size() >= kBatchBytes;
    }
    if (full) write_pending();
  }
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
