#pragma once
// The webcam's record writer: feeds the encoder through a bounded queue and
// never blocks the frame reader. Its std::thread is owned by shared state and
// ends by itself once the queue is drained.
#include <QByteArray>
#include <functional>
#include <memory>

namespace velmora::platform {
class ChildProcess;
}

namespace velmora::gui::webcam {

class RecordWriter {
 public:
  // The encoder's standard input: write returns false once it is closed.
  struct Output {
    std::function<bool(const QByteArray&)> write;
    std::function<void()> close;
  };
  static Output child_stdin(std::shared_ptr<platform::ChildProcess> child);

  explicit RecordWriter(Output output, int capacity = 90);
  ~RecordWriter();  // the thread goes on by itself until it drained
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  void start();
  // Never blocks; ignored once closed; counted in dropped() when full.
  void put(const QByteArray& image);
  // What is queued is still written, then the output is closed.
  void close();
  long long dropped() const;
  bool wait_finished(int ms) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace velmora::gui::webcam
