// The parts of the Windows services that are the same on every system.
#include "velmora/platform/windows_services.h"

namespace velmora::platform {

WindowsOnlyError::WindowsOnlyError(const std::string& feature)
    : std::runtime_error(feature + " is only available on Windows") {}

}  // namespace velmora::platform
