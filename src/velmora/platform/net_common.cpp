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
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "velmora/platform/net.h"
#include "velmora/platform/net_detail.h"

namespace velmora::platform {

namespace {

// NI_NUMERICHOST formats the address itself, with no reverse lookup. An empty result means the
// conversion failed, and both callers pass over it.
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
  // With one socket type fixed, getaddrinfo does not repeat each address for stream, datagram and
  // raw sockets.
  hints.ai_socktype = SOCK_STREAM;
  if (canonical) hints.ai_flags = AI_CANONNAME;
  addrinfo* res = nullptr;
  std::vector<std::string> out;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res) return out;
  // getaddrinfo puts the canonical name in the first entry of the list only.
  if (canonical && res->ai_canonname) *canonical = res->ai_canonname;
  for (addrinfo* p = res; p; p = p->ai_next) {
    std::string s = numeric(p->ai_addr, static_cast<socklen_t>(p->ai_addrlen));
    // The comparison sees text whose scope is already cut, so fe80::1%eth0 and fe80::1%eth1 give a
    // single fe80::1. The linear search keeps the resolver's order, which a sorted set would lose.
    if (!s.empty() && std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  }
  ::freeaddrinfo(res);
  return out;
}

std::string route_source_address(const std::string& host, int port) {
  detail::ensure_sockets();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  // Passed as the service so that getaddrinfo writes the port into each address and connect() can
  // take ai_addr unchanged.
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0 || !found) {
#ifdef _WIN32
    throw std::runtime_error("couldn't resolve " + host + ": error " + std::to_string(rc));
#else
    throw std::runtime_error("couldn't resolve " + host + ": " + ::gai_strerror(rc));
#endif
  }
  std::string last_error = "no address";
  std::string result;
  // Stops at the first address that yields a usable local one. A failure only replaces last_error
  // and moves on, so the final message tells about the last address tried.
  for (addrinfo* ai = found; ai && result.empty(); ai = ai->ai_next) {
#ifdef _WIN32
    SOCKET s = ::socket(ai->ai_family, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
      last_error = "socket error " + std::to_string(::WSAGetLastError());
      continue;
    }
    // Connecting a datagram socket makes the system choose a route and bind a local address, which
    // getsockname reads below.
    if (::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
      last_error = "connect error " + std::to_string(::WSAGetLastError());
      ::closesocket(s);
      continue;
    }
#else
    int s = ::socket(ai->ai_family, SOCK_DGRAM, IPPROTO_UDP);
    if (s < 0) {
      last_error = std::strerror(errno);
      continue;
    }
    if (::connect(s, ai->ai_addr, ai->ai_addrlen) != 0) {
      last_error = std::strerror(errno);
      ::close(s);
      continue;
    }
#endif
    sockaddr_storage own{};
    socklen_t len = sizeof own;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&own), &len) == 0) {
      std::string text = numeric(reinterpret_cast<const sockaddr*>(&own), len);
      // The unspecified address means that no particular local address was chosen, so it counts as
      // a failure and the next candidate is tried.
      if (!text.empty() && text != "0.0.0.0" && text != "::")
        result = text;
      else
        last_error = "no usable local address";
    } else {
      last_error = "getsockname failed";
    }
#ifdef _WIN32
    ::closesocket(s);
#else
    ::close(s);
#endif
  }
  ::freeaddrinfo(found);
  // Tested after the list has been freed, because a throw inside the loop would skip freeaddrinfo
  // and the closing of the socket.
  if (result.empty())
    throw std::runtime_error("couldn't determine this PC's address towards " + host + " (" + last_error + ")");
  return result;
}

std::string host_name() {
  detail::ensure_sockets();
  char buf[256] = {0};
  // The last byte of the zeroed buffer is held back, so a name cut to fit still ends in a null
  // byte.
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
