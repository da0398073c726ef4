#pragma once
// The randomness of the WinRM client: the platform's secure source.
#include <cstddef>

namespace velmora::winrm {

// Fills the buffer from the operating system's secure random source.
void system_random_bytes(void* out, std::size_t size);

}  // namespace velmora::winrm
