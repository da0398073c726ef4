#include "velmora/gui/pages/scrollback.h"

#include <cstdint>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "velmora/config.h"
#include "velmora/platform/system.h"

namespace velmora::gui {

const QString Scrollback::SAVE_TIMEOUT_MESSAGE =
    QStringLiteral("the terminal history writer did not finish in time; nothing was saved");

qint64 code_points(QStringView text) {
  // The console counts every bulk batch of output (1 MiB): four units at a
  // time, and only a group with a unit at or above U+8000 unit by unit.
  const char16_t* d = text.utf16();
  const qsizetype size = text.size();
  qint64 low = 0;
  qsizetype i = 0;
  for (; i + 4 <= size; i += 4) {
    std::uint64_t w;
    std::memcpy(&w, d + i, sizeof w);
    if ((w & 0x8000800080008000ull) == 0) continue;
    for (qsizetype k = i; k < i + 4; ++k) low += (d[k] & 0xFC00) == 0xDC00;
  }
  for (; i < size; ++i) low += (d[i] & 0xFC00) == 0xDC00;
  return size - low;
}

qint64 code_points(const QString& text) { return code_points(QStringView(text)); }

namespace {

// The writer writes in blocks of this size; a save's flush request writes
// what is left.
constexpr qsizetype WRITE_BLOCK = 256 * 1024;

std::mutex g_seam_mutex;
Scrollback::SinkFactory g_sink_factory;
std::atomic<long long> g_flush_timeout_ms{0};

std::chrono::milliseconds flush_timeout() {
  long long ms = g_flush_timeout_ms.load();
  return ms > 0 ? std::chrono::milliseconds(ms) : Scrollback::FLUSH_TIMEOUT;
}

class Event {
 public:
  void set() {
    std::lock_guard lock(mutex_);
    set_ = true;
    cv_.notify_all();
  }
  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [this] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

struct Item {
  enum Kind { Text, Flush, End } kind = Text;
  QString text;
  std::shared_ptr<Event> event;
};

class WorkQueue {
 public:
  void put(Item item) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    cv_.notify_one();
  }
  Item take() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return !items_.empty(); });
    Item item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Item> items_;
};

// The default sink: a unique file, created exclusively and readable and
// writable by the user only (QTemporaryFile's creation), left in place.
class FileSink final : public SpillSink {
 public:
  QString create(const QString& folder) override {
    file_ = std::make_unique<QTemporaryFile>(QDir(folder).filePath(QStringLiteral("velmora-XXXXXXXXXX.log")));
    file_->setAutoRemove(false);
    if (!file_->open()) return QString();
    file_->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return file_->fileName();
  }
  qint64 write(const char* data, qint64 size) override {
    qint64 done = 0;
    while (done < size) {
      qint64 n = file_->write(data + done, size - done);
      if (n <= 0) break;
      done += n;
    }
    return done;
  }
  bool flush() override { return file_->flush(); }
  void close() override {
    if (file_) file_->close();
  }

 private:
  std::unique_ptr<QTemporaryFile> file_;
};

}  // namespace

struct Scrollback::State {
  std::recursive_mutex mutex;
  std::vector<QString> memory;  // the history before the spill, the fallback after a failure
  qint64 memory_len = 0;
  qint64 truncated = 0;
  std::shared_ptr<WorkQueue> queue;  // exists only after the spill
  QString path;
  // Once a write failed part way: how many bytes of the file a save copies
  // (the whole characters); -1 for all of it.
  qint64 file_limit = -1;
  bool closed = false;
  quint64 generation = 0;

  // The fallback buffer, bounded by dropping its oldest pieces.
  void keep_in_memory(quint64 gen, const QString& text) {
    if (text.isEmpty()) return;
    std::lock_guard lock(mutex);
    if (gen != generation) return;
    memory.push_back(text);
    memory_len += code_points(text);
    std::size_t first = 0;
    while (memory_len > MEMORY_FALLBACK_LIMIT && memory.size() - first > 1) {
      qint64 n = code_points(memory[first]);
      memory_len -= n;
      truncated += n;
      ++first;
    }
    if (first) memory.erase(memory.begin(), memory.begin() + static_cast<std::ptrdiff_t>(first));
  }

  QString memory_note() const {
    if (truncated == 0) return QString();
    return QStringLiteral(
               "[Velmora: the history file could not be written, so the oldest %1 characters of this capture were "
               "dropped]\n")
        .arg(truncated);
  }

  struct Snapshot {
    bool spilled = false;
    QString path;
    qint64 file_limit = -1;
    QString text;
    QString note;
    std::shared_ptr<WorkQueue> queue;
  };
  Snapshot snapshot() {
    std::lock_guard lock(mutex);
    Snapshot s;
    s.spilled = queue != nullptr;
    s.queue = queue;
    s.path = path;
    s.file_limit = file_limit;
    qsizetype total = 0;
    for (const QString& piece : memory) total += piece.size();
    s.text.reserve(total);
    for (const QString& piece : memory) s.text += piece;
    s.note = memory_note();
    return s;
  }
};

namespace {

std::unique_ptr<SpillSink> make_sink() {
  std::lock_guard lock(g_seam_mutex);
  if (g_sink_factory) return g_sink_factory();
  return std::make_unique<FileSink>();
}

// The writer thread: writes every queued piece to the spill file. It counts
// what reached the file; on a failure everything it had taken but not
// written goes to the fallback buffer in order, ahead of later text, so that
// nothing is lost silently and nothing is saved twice.
void writer_main(std::shared_ptr<Scrollback::State> state, std::shared_ptr<WorkQueue> queue, quint64 gen) {
  platform::set_thread_name("velmora-scrollb");
  std::unique_ptr<SpillSink> sink = make_sink();
  QString created;
  bool failed = false;
  QByteArray pending;  // taken, encoded, not yet written
  qint64 written = 0;  // bytes of whole characters in the file

  auto fail_now = [&] {
    failed = true;
    if (!pending.isEmpty()) state->keep_in_memory(gen, QString::fromUtf8(pending));
    pending.clear();
    if (!created.isEmpty()) sink->flush();
  };
  auto write_pending = [&]() -> bool {
    if (pending.isEmpty()) return true;
    qint64 n = sink->write(pending.constData(), pending.size());
    if (n >= pending.size()) {
      written += pending.size();
      pending.clear();
      return true;
    }
    // The split between the file and the fallback falls on a character
    // boundary: the lead bytes of a character the sink took only in part
    // count as unwritten (a save copies the file only up to the boundary),
    // and the whole character goes to the fallback.
    int whole = static_cast<int>(std::max<qint64>(n, 0));
    while (whole > 0 && (static_cast<unsigned char>(pending.at(whole)) & 0xC0) == 0x80) --whole;
    written += whole;
    pending.remove(0, whole);
    {
      std::lock_guard lock(state->mutex);
      if (state->generation == gen) state->file_limit = written;
    }
    fail_now();
    return false;
  };

  const QString folder = user_path({QStringLiteral("logs")});
  if (QDir().mkpath(folder)) created = sink->create(folder);
  if (created.isEmpty()) {
    failed = true;
  } else {
    std::lock_guard lock(state->mutex);
    if (state->generation == gen) state->path = created;
  }

  for (;;) {
    Item item = queue->take();
    if (item.kind == Item::End) {
      if (!failed && write_pending()) sink->flush();
      break;
    }
    if (item.kind == Item::Flush) {
      if (!failed && write_pending() && !sink->flush()) fail_now();
      item.event->set();
      continue;
    }
    if (failed) {
      state->keep_in_memory(gen, item.text);
      continue;
    }
    pending += item.text.toUtf8();
    if (pending.size() >= WRITE_BLOCK) write_pending();
  }

  if (!created.isEmpty()) sink->close();
  bool current = false;
  {
    std::lock_guard lock(state->mutex);
    current = state->generation == gen;
    if (current && state->path.isEmpty()) state->path = created;
  }
  if (!current && !created.isEmpty()) QFile::remove(created);
}

void write_bytes(QFile& file, const QByteArray& bytes) {
  if (bytes.isEmpty()) return;
  if (file.write(bytes) != bytes.size())
    throw std::system_error(std::make_error_code(std::errc::io_error),
                            QStringLiteral("%1: %2").arg(file.fileName(), file.errorString()).toStdString());
}

void open_for_write(QFile& file, QIODevice::OpenMode mode) {
  if (!file.open(mode))
    throw std::system_error(std::make_error_code(std::errc::io_error),
                            QStringLiteral("%1: %2").arg(file.fileName(), file.errorString()).toStdString());
}

// The complete write, on the save flow's worker.
void write_complete(const std::shared_ptr<Scrollback::State>& state, const QString& visible, const QString& path) {
  Scrollback::State::Snapshot s = state->snapshot();
  QFile out(path);
  if (!s.spilled) {
    open_for_write(out, QIODevice::WriteOnly | QIODevice::Truncate);
    write_bytes(out, (s.text.isEmpty() ? visible : s.text).toUtf8());
    out.close();
    return;
  }
  auto done = std::make_shared<Event>();
  s.queue->put(Item{Item::Flush, QString(), done});
  if (!done->wait(flush_timeout())) throw ScrollbackSaveError(Scrollback::SAVE_TIMEOUT_MESSAGE.toStdString());
  s = state->snapshot();
  QByteArray tail = (s.note + s.text).toUtf8();
  open_for_write(out, QIODevice::WriteOnly | QIODevice::Truncate);
  if (!s.path.isEmpty() && QFile::exists(s.path)) {
    QFile spill(s.path);
    open_for_write(spill, QIODevice::ReadOnly);
    qint64 left = s.file_limit >= 0 ? s.file_limit : std::numeric_limits<qint64>::max();
    while (left > 0) {
      QByteArray block = spill.read(std::min<qint64>(left, 1 << 20));
      if (block.isEmpty()) break;
      left -= block.size();
      write_bytes(out, block);
    }
  }
  write_bytes(out, tail);
  out.close();
}

}  // namespace

Scrollback::Scrollback(QPlainTextEdit* edit, int display_cap) : edit_(edit), state_(std::make_shared<State>()) {
  if (edit) edit->setMaximumBlockCount(std::max(2000, display_cap));
}

Scrollback::~Scrollback() { close(); }

void Scrollback::archive(const QString& text) {
  if (text.isEmpty()) return;
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  if (s.closed) return;
  if (!s.queue) {
    qint64 n = code_points(text);
    if (s.memory_len + n <= MEMORY_LIMIT) {
      s.memory.push_back(text);
      s.memory_len += n;
      return;
    }
    s.queue = std::make_shared<WorkQueue>();
    std::thread(writer_main, state_, s.queue, s.generation).detach();
    for (QString& piece : s.memory) s.queue->put(Item{Item::Text, std::move(piece), nullptr});
    s.memory.clear();
    s.memory_len = 0;
  }
  s.queue->put(Item{Item::Text, text, nullptr});
}

std::function<void(const QString&)> Scrollback::save_job() {
  State::Snapshot s = state_->snapshot();
  QString visible;
  if (!s.spilled && s.text.isEmpty() && edit_) visible = edit_->toPlainText();
  std::shared_ptr<State> state = state_;
  return [state, visible](const QString& path) { write_complete(state, visible, path); };
}

void Scrollback::discard_current(bool closing) {
  std::shared_ptr<WorkQueue> queue;
  QString path;
  {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    queue = std::move(s.queue);
    path = s.path;
    ++s.generation;
    s.queue.reset();
    s.path.clear();
    s.file_limit = -1;
    s.memory.clear();
    s.memory_len = 0;
    s.truncated = 0;
    s.closed = closing;
  }
  if (queue)
    queue->put(Item{Item::End, QString(), nullptr});
  else if (!path.isEmpty())
    QFile::remove(path);
}

void Scrollback::reset() { discard_current(false); }

void Scrollback::close() { discard_current(true); }

QString Scrollback::spill_path() const {
  std::lock_guard lock(state_->mutex);
  return state_->path;
}

bool Scrollback::spilled() const {
  std::lock_guard lock(state_->mutex);
  return state_->queue != nullptr;
}

qint64 Scrollback::memory_chars() const {
  std::lock_guard lock(state_->mutex);
  return state_->memory_len;
}

void Scrollback::set_sink_factory_for_tests(SinkFactory factory) {
  std::lock_guard lock(g_seam_mutex);
  g_sink_factory = std::move(factory);
}

void Scrollback::set_flush_timeout_for_tests(std::chrono::milliseconds limit) {
  g_flush_timeout_ms.store(limit.count());
}

std::unique_ptr<SpillSink> make_file_sink() { return std::make_unique<FileSink>(); }

}  // namespace velmora::gui
