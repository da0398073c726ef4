// The browser opener on Windows: the shell's "open" verb.
#include "velmora/platform/opener.h"

#include "velmora/platform/win/win_util.h"
// shellapi.h needs the types of windows.h.
#include <shellapi.h>

namespace velmora::platform {

bool open_url(const std::string& url) {
  const HINSTANCE r = ::ShellExecuteW(nullptr, L"open", win::widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<std::intptr_t>(r) > 32;
}

}  // namespace velmora::platform
