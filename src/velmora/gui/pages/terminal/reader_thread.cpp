#include "velmora/gui/pages/terminal/reader_thread.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QTextCodec>
#include <QTextDecoder>
#include <memory>

namespace velmora::gui {

ReaderThread::ReaderThread(ReadFn read, const QString& encoding, bool decode, QObject* parent)
    : QThread(parent), read_(std::move(read)), encoding_(encoding), decode_(decode) {}

ReaderThread::ReaderThread(bool decode, QObject* parent)
    : QThread(parent), encoding_(QStringLiteral("utf-8")), decode_(decode) {}

void ReaderThread::run() { pump(read_); }

void ReaderThread::stop() {
  {
    std::lock_guard lock(flight_mutex_);
    alive_ = false;
  }
  flight_cv_.notify_all();
}

void ReaderThread::pump(const ReadFn& read) {
  QTextCodec* codec = QTextCodec::codecForName(encoding_.toLatin1());
  if (!codec) codec = QTextCodec::codecForName("UTF-8");
  std::unique_ptr<QTextDecoder> decoder(decode_ ? codec->makeDecoder() : nullptr);
  QByteArray bytes_batch;
  QString text_batch;
  qsizetype size = 0;
  QElapsedTimer since_flush;
  since_flush.start();
  auto flush = [&] {
    if (size == 0) return;
    // Batches never pile up on the receiving thread: at most MAX_IN_FLIGHT
    // wait for delivery, and the reader waits (reading nothing, asleep until
    // the receiver has taken one) meanwhile.
    {
      std::unique_lock lock(flight_mutex_);
      flight_cv_.wait(lock, [this] { return in_flight_.load() < MAX_IN_FLIGHT || !alive_; });
      ++in_flight_;
    }
    QVariant batch = decode_ ? QVariant(text_batch) : QVariant(bytes_batch);
    QMetaObject::invokeMethod(
        this,
        [this, batch] {
          Q_EMIT data(batch);
          {
            // Only now: a batch posted from here on comes in a later pass
            // of the event loop.
            std::lock_guard lock(flight_mutex_);
            --in_flight_;
          }
          flight_cv_.notify_one();
        },
        Qt::QueuedConnection);
    text_batch.clear();
    bytes_batch.clear();
    size = 0;
  };
  const auto flush_after = std::chrono::milliseconds(static_cast<int>(FLUSH_S * 1000));
  while (alive_) {
    // Nothing held: wait for output however long it takes. A batch held:
    // no longer than until it is due.
    Wait wait;
    if (size > 0)
      wait = std::clamp(flush_after - std::chrono::milliseconds(since_flush.elapsed()), std::chrono::milliseconds(1),
                        flush_after);
    std::optional<QByteArray> chunk;
    try {
      ++reads_;
      if (read) chunk = read(wait);
    } catch (...) {
      chunk.reset();  // a read error ends the reader like the end of the stream
    }
    if (!chunk) break;
    if (chunk->isEmpty()) {
      flush();
      since_flush.restart();
      msleep(IDLE_SLEEP_MS);
      continue;
    }
    const bool small = chunk->size() < SMALL_CHUNK;
    if (decode_) {
      QString text = decoder->toUnicode(*chunk);
      if (text.isEmpty()) continue;  // an incomplete character so far
      size += text.size();
      text_batch += text;
    } else {
      size += chunk->size();
      bytes_batch += *chunk;
    }
    if (small || size >= MAX_BATCH || since_flush.elapsed() >= static_cast<qint64>(FLUSH_S * 1000)) {
      flush();
      since_flush.restart();
    }
  }
  if (decode_ && decoder->needsMoreData()) {
    // An incomplete sequence at the end becomes one replacement character.
    text_batch += QChar(QChar::ReplacementCharacter);
    size += 1;
  }
  flush();
  // After the last batch, in order.
  QMetaObject::invokeMethod(
      this, [this] { Q_EMIT closed(); }, Qt::QueuedConnection);
}

}  // namespace velmora::gui
