#include "velmora/platform/process.h"

namespace velmora::platform {

ProcessStartError::ProcessStartError(const std::string& executable, const std::string& reason)
    : std::runtime_error("cannot start '" + executable + "': " + reason), executable_(executable) {}

}  // namespace velmora::platform
