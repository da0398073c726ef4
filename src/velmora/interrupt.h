#pragma once
// The process-wide user interrupt. The command line's Ctrl+C handler calls
// request_interrupt() (it only stores an atomic flag, so it is safe in a
// signal handler); every blocking child run of the engine polls the flag and
// ends its child, and the engine then throws UserInterrupt, which no safe-mode
// guard turns into a result.
#include <atomic>

namespace velmora {

void request_interrupt() noexcept;
void clear_interrupt() noexcept;
bool interrupt_requested() noexcept;
// The flag itself, for platform::RunOptions::cancel.
const std::atomic<bool>* interrupt_flag() noexcept;
// Throws UserInterrupt when an interrupt was requested.
void throw_if_interrupted();

}  // namespace velmora
