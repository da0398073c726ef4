// Administrative shares through the Windows networking API (mpr).
#include <windows.h>
#include <winnetwk.h>

#include <vector>

#include "velmora/platform/admin_share.h"
#include "velmora/platform/process.h"
#include "velmora/platform/win/win_util.h"

namespace velmora::platform {

// Runs `net use` as a child process for the listing, while adding and cancelling a share
// connection call the WNet functions directly. Those two return the raw Win32 code, 0 on success,
// which win32_error_text turns into readable text.
bool admin_share_supported() { return true; }

std::optional<std::string> net_use_listing(int timeout_ms) {
  try {
    ProcessOptions po;
    po.argv = {"net", "use"};
    RunOptions ro;
    ro.timeout = Millis(timeout_ms);
    RunResult r = run(po, ro);
    // Output cut off by the time limit is dropped, so a partial listing is not taken for a full
    // one.
    if (r.timed_out) return std::nullopt;
    return std::string(r.out.begin(), r.out.end());
  } catch (...) {
    return std::nullopt;
  }
}

unsigned long add_share_connection(const std::string& share, const std::string& login, const std::string& password) {
  std::wstring remote = win::widen(share);
  std::wstring user = win::widen(login);
  std::wstring pass = win::widen(password);
  NETRESOURCEW resource{};
  resource.dwType = RESOURCETYPE_DISK;
  resource.lpRemoteName = remote.data();
  // A null user name makes Windows use the current user's. No local name is set, so no drive
  // letter is taken.
  DWORD rc = ::WNetAddConnection2W(&resource, pass.c_str(), login.empty() ? nullptr : user.c_str(), 0);
  SecureZeroMemory(pass.data(), pass.size() * sizeof(wchar_t));
  return rc;
}

unsigned long cancel_share_connection(const std::string& share) {
  std::wstring remote = win::widen(share);
  // TRUE disconnects even while files on the share are open.
  return ::WNetCancelConnection2W(remote.c_str(), 0, TRUE);
}

std::string win32_error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n && buffer) text = win::narrow(std::wstring(buffer, n));
  if (buffer) ::LocalFree(buffer);
  // System messages end in a line break. An unknown code leaves the text empty.
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
    text.pop_back();
  return text;
}

}  // namespace velmora::platform
