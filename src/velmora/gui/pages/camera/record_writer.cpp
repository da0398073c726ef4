// The webcam's record writer.
#include "velmora/gui/pages/camera/record_writer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "velmora/platform/process.h"
#include "velmora/platform/system.h"

namespace velmora::gui::webcam {

// ---- the record writer ----

struct RecordWriter::State {
  Output output;
  int capacity = 90;
  std::mutex lock;
  std::condition_variable wake;
  std::condition_variable ended;
  std::deque<QByteArray> queue;
  bool closed = false;
  bool started = false;
  bool finished = false;
  std::atomic<long long> dropped{0};
  bool failed = false;

  void loop() {
    platform::set_thread_name("webcam-record-writer");
    for (;;) {
      QByteArray image;
      {
        std::unique_lock<std::mutex> g(lock);
        wake.wait_for(g, std::chrono::milliseconds(200), [this] { return !queue.empty() || closed; });
        if (queue.empty()) {
          if (closed) break;
          continue;
        }
        image = std::move(queue.front());
        queue.pop_front();
      }
      if (failed) continue;
      bool ok = false;
      try {
        ok = output.write(image);
      } catch (...) {
        ok = false;
      }
      if (!ok) failed = true;
    }
    try {
      if (output.close) output.close();
    } catch (...) {
    }
    output = {};
    std::lock_guard<std::mutex> g(lock);
    finished = true;
    ended.notify_all();
  }
};

RecordWriter::Output RecordWriter::child_stdin(std::shared_ptr<platform::ChildProcess> child) {
  Output o;
  o.write = [child](const QByteArray& bytes) {
    return child->write_stdin(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  };
  o.close = [child] { child->close_stdin(); };
  return o;
}

RecordWriter::RecordWriter(Output output, int capacity) : state_(std::make_shared<State>()) {
  state_->output = std::move(output);
  state_->capacity = capacity;
}

RecordWriter::~RecordWriter() = default;

void RecordWriter::start() {
  {
    std::lock_guard<std::mutex> g(state_->lock);
    if (state_->started) return;
    state_->started = true;
  }
  std::thread([s = state_] { s->loop(); }).detach();
}

void RecordWriter::put(const QByteArray& image) {
  std::lock_guard<std::mutex> g(state_->lock);
  if (state_->closed) return;
  if (static_cast<int>(state_->queue.size()) >= state_->capacity) {
    ++state_->dropped;
    return;
  }
  state_->queue.push_back(image);
  state_->wake.notify_one();
}

void RecordWriter::close() {
  std::lock_guard<std::mutex> g(state_->lock);
  state_->closed = true;
  state_->wake.notify_all();
}

long long RecordWriter::dropped() const { return state_->dropped; }

bool RecordWriter::wait_finished(int ms) const {
  std::unique_lock<std::mutex> g(state_->lock);
  if (!state_->started) return true;
  return state_->ended.wait_for(g, std::chrono::milliseconds(ms), [this] { return state_->finished; });
}

}  // namespace velmora::gui::webcam
