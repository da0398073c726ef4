#include "velmora/interrupt.h"

#include "velmora/exceptions.h"

namespace velmora {

namespace {
// Lock-free so that a signal handler may set it.
std::atomic<bool> g_interrupt{false};
static_assert(std::atomic<bool>::is_always_lock_free);
}  // namespace

void request_interrupt() noexcept { g_interrupt.store(true); }
void clear_interrupt() noexcept { g_interrupt.store(false); }
bool interrupt_requested() noexcept { return g_interrupt.load(); }
const std::atomic<bool>* interrupt_flag() noexcept { return &g_interrupt; }

void throw_if_interrupted() {
  if (g_interrupt.load()) throw UserInterrupt();
}

}  // namespace velmora
