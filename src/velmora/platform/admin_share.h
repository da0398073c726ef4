#pragma once
// The administrative share of a Windows host (\\host\C$) for this logon
// session: listing the session's connections, connecting with a password
// that stays in memory (no command line, no console prompt), and removing a
// connection made here. Standard C++ only; Windows has the real thing, every
// other system answers that it is Windows-only.
#include <optional>
#include <string>

namespace velmora::platform {

// Whether this system has administrative shares at all.
bool admin_share_supported();

// The output of `net use` (windowless, within `timeout_ms`), or nothing when
// it could not be run.
std::optional<std::string> net_use_listing(int timeout_ms);

// WNetAddConnection2W for `share` as a disk resource, not remembered in the
// profile. An empty login uses the current user's. The Win32 result code:
// 0 on success, 1219 when the session already has a connection to that
// server under other credentials. Elsewhere: WindowsOnlyError.
unsigned long add_share_connection(const std::string& share, const std::string& login, const std::string& password);
// WNetCancelConnection2W with force set; the Win32 result code.
unsigned long cancel_share_connection(const std::string& share);
// The system's text for a Win32 error code, trimmed ("" when none).
std::string win32_error_text(unsigned long code);

}  // namespace velmora::platform
