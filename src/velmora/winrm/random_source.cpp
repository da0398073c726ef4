#include "velmora/winrm/random_source.h"

#include <stdexcept>

#include "velmora/platform/system.h"

// The platform's implementation may be missing from a build of the engine
// alone; the reference is weak so that such a build still links and fails
// only when randomness is actually asked for.
namespace velmora::platform {
void secure_random_bytes(void* out, std::size_t size) __attribute__((weak));
}

namespace velmora::winrm {

void system_random_bytes(void* out, std::size_t size) {
  if (!&platform::secure_random_bytes) throw std::runtime_error("no secure random source is available");
  platform::secure_random_bytes(out, size);
}

}  // namespace velmora::winrm
