/*
 * Finds, empties and releases the worker slots; a worker deleted elsewhere reads as null through
 * its QPointer, so it counts as not running and the release passes over it.
 */
#include "velmora/gui/window/worker_slots.h"

#include "velmora/gui/toolkit/job.h"

namespace velmora::gui {

QThread* WorkerSlots::get(Worker kind) const noexcept { return slots_[index(kind)].worker.data(); }

bool WorkerSlots::running(Worker kind) const noexcept {
  const QThread* worker = get(kind);
  return worker && worker->isRunning();
}

void WorkerSlots::clear(Worker kind) noexcept {
  Slot& slot = slots_[index(kind)];
  slot.worker.clear();
  slot.cut = nullptr;
}

void WorkerSlots::release() {
  for (Slot& slot : slots_) {
    QThread* worker = slot.worker.data();
    if (!worker) continue;
    if (slot.cut) slot.cut(worker);
    park_thread(worker);
  }
}

}  // namespace velmora::gui
