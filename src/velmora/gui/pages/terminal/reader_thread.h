#pragma once
// The terminals' reader: a thread that turns a shell's reads into batched
// signals.
//
// Threads: the loop runs on the reader's own thread and reports through
// queued signals; it touches no widget. Every other member runs on the UI
// thread.
#include <QByteArray>
#include <QString>
#include <QThread>
#include <QVariant>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace velmora::gui {

// Reads a stream until it ends, in batches: a small chunk (under 8,192
// bytes) is delivered at once, bulk output once the batch holds 1 MiB or
// 40 ms passed since the last delivery; an empty read delivers what is held
// and sleeps 15 ms. Each read is told how long it may wait: while the
// reader holds nothing, for as long as the stream stays silent (an idle
// stream costs no wake-ups); while a batch is held, no longer than until
// that batch is due, so that the end of a long output is delivered at once.
// `data` carries QByteArray batches (decoding off) or QString ones
// (decoding on, an incomplete character kept for the next read); `closed`
// follows once, after the read in progress returned.
class ReaderThread : public QThread {
  Q_OBJECT
 public:
  // The longest a read may wait for output: nothing for no limit.
  using Wait = std::optional<std::chrono::milliseconds>;
  // A chunk, an empty chunk when nothing came within the wait, or nothing
  // at the end.
  using ReadFn = std::function<std::optional<QByteArray>(Wait wait)>;
  static constexpr double FLUSH_S = 0.04;
  static constexpr qsizetype MAX_BATCH = 1'048'576;
  static constexpr qsizetype SMALL_CHUNK = 8'192;
  static constexpr int IDLE_SLEEP_MS = 15;
  // Batches handed over but not yet handled by the receiver, at most. Two:
  // the receiver takes both in one pass of its event loop (taking a bulk
  // batch costs it about a millisecond), so that a flood is not held to
  // one batch per drain tick of the console, while the reader still never
  // runs ahead of the receiver by more than 2 MiB.
  static constexpr int MAX_IN_FLIGHT = 2;

  explicit ReaderThread(ReadFn read, const QString& encoding = QStringLiteral("utf-8"), bool decode = true,
                        QObject* parent = nullptr);
  // Ends the loop after the read in progress; `closed` still follows.
  void stop();
  // The reads made so far: how often the loop woke.
  int reads() const { return reads_.load(); }

 Q_SIGNALS:
  void data(const QVariant& batch);
  void closed();

 protected:
  // For a subclass that opens its stream first: no read function yet.
  explicit ReaderThread(bool decode, QObject* parent = nullptr);
  void run() override;
  // The batching loop over `read`, then `closed`.
  void pump(const ReadFn& read);

 private:
  ReadFn read_;
  QString encoding_;
  bool decode_;
  std::atomic<bool> alive_{true};
  std::atomic<int> in_flight_{0};
  // The reader sleeps on this while MAX_IN_FLIGHT batches wait.
  std::mutex flight_mutex_;
  std::condition_variable flight_cv_;
  std::atomic<int> reads_{0};
};

}  // namespace velmora::gui
