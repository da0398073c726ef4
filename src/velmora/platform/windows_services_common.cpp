// The parts of the Windows services that are the same on every system.
#include "velmora/platform/net.h"
#include "velmora/platform/windows_services.h"

namespace velmora::platform {

WindowsOnlyError::WindowsOnlyError(const std::string& feature)
    : std::runtime_error(feature + " is only available on Windows") {}

std::vector<std::string> host_name_ipv4_addresses() {
  const std::string name = host_name();
  if (name.empty()) return {};
  return resolve_addresses(name, AddressFamily::IPv4);
}

}  // namespace velmora::platform
