// The pieces the device tab's sources share: the handlers it must let go of,
// the latch its final disconnect waits on, and the thread helpers.
#include <QMessageBox>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <chrono>

#include "velmora/core/handler.h"
#include "velmora/exceptions.h"
#include "velmora/gui/pages/device_commands.h"
#include "velmora/gui/device_tab/device_tab.h"
#include "velmora/gui/device_tab/device_tab_p.h"
#include "velmora/gui/device_tab/page_table.h"
#include "velmora/gui/toolkit/prompt.h"

namespace velmora::gui {

// ---------------------------------------------------------------- shared pieces

void DeviceTab::Released::offer(const std::shared_ptr<ADBHandler>& h) {
  if (!h) return;
  std::lock_guard lock(mutex_);
  if (std::find(offered_.begin(), offered_.end(), h) == offered_.end()) offered_.push_back(h);
}

void DeviceTab::Released::release(const std::shared_ptr<ADBHandler>& h) {
  if (!h) return;
  Disconnector d;
  {
    std::lock_guard lock(mutex_);
    if (std::find(done_.begin(), done_.end(), h.get()) != done_.end()) return;
    done_.push_back(h.get());
    if (std::find(offered_.begin(), offered_.end(), h) == offered_.end()) offered_.push_back(h);
    d = disconnector_;
  }
  try {
    if (d) {
      d(h);
    } else {
      h->disconnect(true);
    }
  } catch (...) {
    // Runs on a parked worker once the tab has let the handler go: a
    // failing disconnect (a test's disconnector included) has no one left
    // to tell and must not end the worker.
  }
}

void DeviceTab::Released::release_all() {
  std::vector<std::shared_ptr<ADBHandler>> all;
  {
    std::lock_guard lock(mutex_);
    all = offered_;
  }
  for (const auto& h : all) release(h);
}

void DeviceTab::Released::set_disconnector(Disconnector d) {
  std::lock_guard lock(mutex_);
  disconnector_ = std::move(d);
}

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
