// The Windows services on Windows: the Startup folder below APPDATA, the
// console's code pages, exact code-page encoding, 8.3 short paths, and the
// machine's addresses from the IP helper.
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h before windows.h (pulled in by win_util.h and iphlpapi.h).
#include "velmora/platform/win/win_util.h"
// iphlpapi.h needs the types of windows.h.
#include <iphlpapi.h>

#include <mutex>
#include <vector>

#include "velmora/platform/system.h"
#include "velmora/platform/windows_services.h"

namespace velmora::platform {

namespace {

// Text of nothing but blanks gives an empty string.
std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// Code pages for which WideCharToMultiByte refuses the "used default" check.
bool no_default_check(unsigned cp) {
  return cp == CP_UTF7 || cp == CP_UTF8 || cp == 42 || cp == 50220 || cp == 50221 || cp == 50222 || cp == 50225 ||
         cp == 50227 || cp == 50229 || cp == 52936 || cp == 54936 || (cp >= 57002 && cp <= 57011);
}

class Win32Services final : public WindowsServices {
 public:
  std::optional<std::string> startup_folder() override {
    // A missing, empty or blank APPDATA are all treated alike: there is no folder to name. The
    // result is only put together from text; whether the folder exists is not checked.
    const std::string appdata = trimmed(getenv("APPDATA").value_or(""));
    if (appdata.empty()) return std::nullopt;
    std::string folder = appdata;
    if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
    return folder + "Microsoft\\Windows\\Start Menu\\Programs\\Startup";
  }

  std::optional<unsigned> console_code_page() override {
    // This is the system's OEM code page, so a different page chosen in the current console does
    // not show here.
    const UINT cp = ::GetOEMCP();
    if (cp == 0) return std::nullopt;
    return static_cast<unsigned>(cp);
  }

  std::optional<unsigned> ansi_code_page() override {
    const UINT cp = ::GetACP();
    if (cp == 0) return std::nullopt;
    return static_cast<unsigned>(cp);
  }

  // Encodes exactly or not at all: text the code page cannot hold gives nullopt, never a
  // replacement character. "é" becomes the single byte E9 in code page 1252, while "€" has no
  // place in 437 and gives nullopt. Invalid UTF-8 is refused too.
  std::optional<std::string> encode(const std::string& utf8, unsigned code_page) override {
    if (utf8.empty()) return std::string();
    const int wn =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (wn <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(wn), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), wide.data(), wn);
    // Returned only after the strict conversion above, so the input is known to be valid UTF-8.
    if (code_page == CP_UTF8) return utf8;
    // For the code pages listed above, the call fails if given this flag or the used-default
    // pointer, so both are left out. For the rest, the flag stops Windows from quietly choosing a
    // similar-looking character.
    const bool check = !no_default_check(code_page);
    BOOL used_default = FALSE;
    const DWORD flags = check ? WC_NO_BEST_FIT_CHARS : 0;
    const int n =
        ::WideCharToMultiByte(code_page, flags, wide.data(), wn, nullptr, 0, nullptr, check ? &used_default : nullptr);
    if (n <= 0 || used_default) return std::nullopt;
    std::string out(static_cast<std::size_t>(n), '\0');
    used_default = FALSE;
    ::WideCharToMultiByte(code_page, flags, wide.data(), wn, out.data(), n, nullptr, check ? &used_default : nullptr);
    if (used_default) return std::nullopt;
    if (!check) {
      // Without the system's check: a round trip must give the same text.
      const int back = ::MultiByteToWideChar(code_page, 0, out.data(), n, nullptr, 0);
      // A failed conversion back leaves this empty. The original is not empty here, so the
      // comparison then refuses the text as well.
      std::wstring again(static_cast<std::size_t>(back > 0 ? back : 0), L'\0');
      if (back > 0) ::MultiByteToWideChar(code_page, 0, out.data(), n, again.data(), back);
      if (again != wide) return std::nullopt;
    }
    return out;
  }

  std::optional<std::string> short_path(const std::string& path) override {
    if (path.empty()) return std::nullopt;
    const std::wstring wide = win::widen(path);
    std::vector<wchar_t> buf(4096, L'\0');
    const DWORD n = ::GetShortPathNameW(wide.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    // On success n excludes the terminator; a value of at least the buffer size is the size
    // needed. There is no second try, so a result longer than 4095 characters gives nullopt, as
    // does a path the system cannot look up.
    if (n == 0 || n >= buf.size()) return std::nullopt;
    return win::narrow(buf.data(), n);
  }
};

Win32Services& real_services() {
  // Created on first use, so it is ready even for callers that run during static initialisation.
  static Win32Services services;
  return services;
}

// Null selects the real services. The pointer is neither owned nor guarded by a lock: a
// replacement must outlive its use and be set while no other thread is asking for the services.
WindowsServices* override_services = nullptr;

}  // namespace

WindowsServices& windows_services() { return override_services ? *override_services : real_services(); }
void set_windows_services_for_tests(WindowsServices* services) { override_services = services; }

// Lists one entry per IPv4 or IPv6 unicast address, so an adapter with two addresses appears twice
// and one without any not at all.
std::vector<InterfaceAddress> interface_addresses() {
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // When the buffer is too small, the call writes the size it needs into size and the next round
  // allocates that much. Several rounds are allowed because adapters can appear between calls; if
  // the fourth still does not fit, the error is thrown below.
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buf.assign(size, 0);
    rc = ::GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  // A machine without any addresses is a normal, empty result, not an error.
  if (rc == ERROR_NO_DATA) return {};
  if (rc != NO_ERROR) throw std::runtime_error("cannot list the network interfaces: " + win::error_text(rc));
  std::vector<InterfaceAddress> result;
  // The adapter list and its strings and addresses lie inside buf, so buf must stay unchanged
  // during the walk; what goes into the result is copied.
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); adapter != nullptr;
       adapter = adapter->Next) {
    const std::string name = adapter->FriendlyName ? win::narrow(std::wstring(adapter->FriendlyName)) : "";
    const bool loopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    for (auto* u = adapter->FirstUnicastAddress; u != nullptr; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (sa == nullptr || (sa->sa_family != AF_INET && sa->sa_family != AF_INET6)) continue;
      char text[INET6_ADDRSTRLEN] = {};
      // The address bytes sit at different offsets in the two structures, so inet_ntop needs the
      // pointer that fits the family.
      const void* raw = sa->sa_family == AF_INET
                            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr)
                            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
      if (::inet_ntop(sa->sa_family, raw, text, sizeof text) == nullptr) continue;
      InterfaceAddress a;
      a.interface_name = name;
      a.address = text;
      a.ipv6 = sa->sa_family == AF_INET6;
      a.loopback = loopback;
      result.push_back(std::move(a));
    }
  }
  return result;
}

}  // namespace velmora::platform
