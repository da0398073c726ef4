// The helpers the device tab and its collaborators share: the steady clock,
// the latch its final disconnect waits on, and the thread helpers.
#include "velmora/gui/device_tab/tab_support.h"

#include <atomic>
#include <chrono>

namespace velmora::gui {

namespace detail {

double steady_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void retire_thread(QThread* thread) {
  if (!thread) return;
  if (thread->isRunning()) {
    park_thread(thread);
  } else {
    thread->deleteLater();
  }
}

void start_parked(std::function<void()> fn) {
  auto* job = make_job(std::move(fn));
  park_until_exit(job);
  job->start();
}

void FinishLatch::add(const std::shared_ptr<FinishLatch>& latch, QThread* thread) {
  if (!thread || !thread->isRunning()) return;
  auto fired = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(latch->mutex_);
    ++latch->remaining_;
  }
  auto finish = [latch, fired] {
    if (!fired->exchange(true)) latch->one_done();
  };
  QObject::connect(thread, &QThread::finished, thread, finish, Qt::DirectConnection);
  // It may have ended between the check and the connection.
  if (thread->isFinished()) finish();
}

void FinishLatch::one_done() {
  std::lock_guard lock(mutex_);
  --remaining_;
  cv_.notify_all();
}

void FinishLatch::wait() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return remaining_ <= 0; });
}

int FinishLatch::pending() const {
  std::lock_guard lock(mutex_);
  return remaining_;
}

}  // namespace detail

}  // namespace velmora::gui
