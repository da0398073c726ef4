/*
 * Counts free slots under one mutex: acquire waits for a slot or for closing, release returns a
 * slot and wakes one waiter, and close wakes all waiters, which then throw GateClosed.
 */
#include "velmora/gui/pages/adb_gate.h"

#include <algorithm>

namespace velmora::gui {

std::shared_ptr<AdbGate> AdbGate::create(int slots) { return std::shared_ptr<AdbGate>(new AdbGate(slots)); }

AdbGate::AdbGate(int slots) : free_(std::max(1, slots)) {}

void AdbGate::acquire() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return free_ > 0 || closed_; });
  // Checked before a slot is taken, so a throw leaves free_ unchanged and needs no release.
  if (closed_) throw GateClosed();
  --free_;
}

void AdbGate::release() {
  {
    std::lock_guard lock(mutex_);
    ++free_;
  }
  cv_.notify_one();
}

void AdbGate::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool AdbGate::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

int AdbGate::free_slots() const {
  std::lock_guard lock(mutex_);
  return free_;
}

}  // namespace velmora::gui
