#pragma once
// Hands an address to the system's web browser. Standard C++ only.
#include <string>

namespace velmora::platform {

// Asks the system to open `url` (an http(s):// or file:// address) in the
// user's browser: ShellExecuteW on Windows; elsewhere `xdg-open` (`open` on
// macOS) found on the search path and started detached, never waited for.
// True when the opener could be started; whether the browser then shows the
// page is not known.
bool open_url(const std::string& url);

}  // namespace velmora::platform
