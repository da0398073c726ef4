/*
 * Hands each request for random bytes straight to the platform layer, keeping no state.
 */
#include "velmora/winrm/random_source.h"

#include "velmora/platform/system.h"

namespace velmora::winrm {

void system_random_bytes(void* out, std::size_t size) { platform::secure_random_bytes(out, size); }

}  // namespace velmora::winrm
