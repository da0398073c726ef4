// Name resolution on Windows: Winsock, started once per process, and what
// differs from the shared code.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "velmora/platform/net.h"
#include "velmora/platform/net_detail.h"

namespace velmora::platform {

namespace detail {
void ensure_sockets() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  });
}
}  // namespace detail

bool is_ipv4_literal(const std::string& text) {
  in_addr a{};
  return ::inet_pton(AF_INET, text.c_str(), &a) == 1;
}

}  // namespace velmora::platform
