// Name resolution shared by every system: getaddrinfo, getnameinfo and
// gethostname take the same calls under POSIX and Winsock.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>

#include "velmora/platform/net.h"
#include "velmora/platform/net_detail.h"

namespace velmora::platform {

namespace {

std::string numeric(const sockaddr* addr, socklen_t len) {
  char buf[NI_MAXHOST] = {0};
  if (::getnameinfo(addr, len, buf, sizeof buf, nullptr, 0, NI_NUMERICHOST) != 0) return {};
  std::string s(buf);
  const auto pct = s.find('%');  // fe80::1%eth0: the scope is not part of the address
  if (pct != std::string::npos) s.erase(pct);
  return s;
}

int family_code(AddressFamily family) {
  switch (family) {
    case AddressFamily::IPv4:
      return AF_INET;
    case AddressFamily::IPv6:
      return AF_INET6;
    case AddressFamily::Any:
      break;
  }
  return AF_UNSPEC;
}

}  // namespace

std::vector<std::string> resolve_addresses(const std::string& name, AddressFamily family, std::string* canonical) {
  detail::ensure_sockets();
  addrinfo hints{};
  hints.ai_family = family_code(family);
  hints.ai_socktype = SOCK_STREAM;
  if (canonical) hints.ai_flags = AI_CANONNAME;
  addrinfo* res = nullptr;
  std::vector<std::string> out;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res) return out;
  if (canonical && res->ai_canonname) *canonical = res->ai_canonname;
  for (addrinfo* p = res; p; p = p->ai_next) {
    std::string s = numeric(p->ai_addr, static_cast<socklen_t>(p->ai_addrlen));
    if (!s.empty() && std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  }
  ::freeaddrinfo(res);
  return out;
}

std::string host_name() {
  detail::ensure_sockets();
  char buf[256] = {0};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

bool is_ipv6_literal(const std::string& text) {
  in6_addr a{};
  return ::inet_pton(AF_INET6, text.c_str(), &a) == 1;
}

std::string canonical_ipv6(const std::string& text) {
  in6_addr a{};
  if (::inet_pton(AF_INET6, text.c_str(), &a) != 1) return text;
  char buf[INET6_ADDRSTRLEN] = {0};
  if (!::inet_ntop(AF_INET6, &a, buf, sizeof buf)) return text;
  return buf;
}

}  // namespace velmora::platform
