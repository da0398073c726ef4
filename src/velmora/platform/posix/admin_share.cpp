// Administrative shares exist on Windows only.
#include "velmora/platform/admin_share.h"
#include "velmora/platform/windows_services.h"

namespace velmora::platform {

bool admin_share_supported() { return false; }
std::optional<std::string> net_use_listing(int) { return std::nullopt; }
// The support check and the listing answer with plain values, but both connection calls throw, so
// a caller that skips admin_share_supported gets an exception here, not a status number.
unsigned long add_share_connection(const std::string&, const std::string&, const std::string&) {
  throw WindowsOnlyError("the admin-share copy");
}
unsigned long cancel_share_connection(const std::string&) { throw WindowsOnlyError("the admin-share copy"); }
std::string win32_error_text(unsigned long) { return {}; }

}  // namespace velmora::platform
