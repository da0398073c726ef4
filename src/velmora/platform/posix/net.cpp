// Name resolution on POSIX systems: what differs from the shared code.
#include <arpa/inet.h>
#include <netinet/in.h>

#include "velmora/platform/net.h"
#include "velmora/platform/net_detail.h"

namespace velmora::platform {

namespace detail {
void ensure_sockets() {}
}  // namespace detail

bool is_ipv4_literal(const std::string& text) {
  in_addr a{};
  return ::inet_aton(text.c_str(), &a) != 0;  // every form the C library takes ("10.1", "0x7f.1")
}

}  // namespace velmora::platform
