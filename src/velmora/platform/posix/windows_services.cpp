// The Windows services on POSIX systems: there is no Startup folder, console
// code page or short path here, so those say so; the code-page encoder uses
// iconv (glibc knows the Windows code pages as "CP<number>"), and the
// machine's addresses come from getifaddrs.
#include <arpa/inet.h>
#include <iconv.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "velmora/platform/windows_services.h"

namespace velmora::platform {

namespace {

class PosixWindowsServices final : public WindowsServices {
 public:
  std::optional<std::string> startup_folder() override { throw WindowsOnlyError("the Startup folder"); }
  std::optional<unsigned> console_code_page() override { return std::nullopt; }
  std::optional<unsigned> ansi_code_page() override { return std::nullopt; }

  std::optional<std::string> encode(const std::string& utf8, unsigned code_page) override {
    const std::string name = code_page == 65001 ? "UTF-8" : "CP" + std::to_string(code_page);
    iconv_t cd = ::iconv_open(name.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    std::string in = utf8;
    char* src = in.data();
    std::size_t src_left = in.size();
    char buf[1024];
    bool ok = true;
    while (ok && src_left > 0) {
      char* dst = buf;
      std::size_t dst_left = sizeof buf;
      const std::size_t r = ::iconv(cd, &src, &src_left, &dst, &dst_left);
      out.append(buf, static_cast<std::size_t>(dst - buf));
      // E2BIG: the buffer is full, go on; EILSEQ: no form in that code page
      // (or not UTF-8); EINVAL: the input ends inside a character.
      if (r == static_cast<std::size_t>(-1) && errno != E2BIG) ok = false;
    }
    if (ok) {
      // Flush the converter's shift state.
      char* dst = buf;
      std::size_t dst_left = sizeof buf;
      if (::iconv(cd, nullptr, nullptr, &dst, &dst_left) == static_cast<std::size_t>(-1)) ok = false;
      out.append(buf, static_cast<std::size_t>(dst - buf));
    }
    ::iconv_close(cd);
    if (!ok) return std::nullopt;
    return out;
  }

  std::optional<std::string> short_path(const std::string&) override { return std::nullopt; }
};

PosixWindowsServices& real_services() {
  static PosixWindowsServices services;
  return services;
}

WindowsServices* override_services = nullptr;

}  // namespace

WindowsServices& windows_services() { return override_services ? *override_services : real_services(); }
void set_windows_services_for_tests(WindowsServices* services) { override_services = services; }

std::vector<InterfaceAddress> interface_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0)
    throw std::runtime_error(std::string("cannot list the network interfaces: ") + std::strerror(errno));
  std::vector<InterfaceAddress> result;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr) continue;
    const int family = it->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = family == AF_INET
                          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr)
                          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(it->ifa_addr)->sin6_addr);
    if (::inet_ntop(family, raw, text, sizeof text) == nullptr) continue;
    InterfaceAddress a;
    a.interface_name = it->ifa_name ? it->ifa_name : "";
    a.address = text;
    a.ipv6 = family == AF_INET6;
    a.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
    result.push_back(std::move(a));
  }
  ::freeifaddrs(list);
  return result;
}

}  // namespace velmora::platform
