#pragma once
// Name resolution and this machine's own names and addresses. Standard C++ only.
#include <string>
#include <vector>

namespace velmora::platform {

enum class AddressFamily { Any, IPv4, IPv6 };

// The numeric addresses `name` resolves to, in the resolver's order, each
// once and without an IPv6 scope ("fe80::1%eth0" gives "fe80::1"); empty
// when it does not resolve. The canonical name is stored when asked for and
// the resolver gives one.
std::vector<std::string> resolve_addresses(const std::string& name, AddressFamily family,
                                           std::string* canonical = nullptr);

// This machine's own address on the route to host:port: a datagram socket
// is connected to each address the host resolves to (nothing is sent; the
// system only picks the route) and its local address taken, without an IPv6
// zone. Throws std::runtime_error: "couldn't resolve <host>: <reason>", or
// "couldn't determine this PC's address towards <host> (<last error>)".
std::string route_source_address(const std::string& host, int port);

// This machine's host name; "" when the system gives none.
std::string host_name();

// Numeric address literals. IPv4 takes every form the C library takes
// ("10.1", "0x7f.1") where it has them.
bool is_ipv4_literal(const std::string& text);
bool is_ipv6_literal(const std::string& text);
// The standard text of an IPv6 literal ("::0001" gives "::1"); the text
// itself when it is not one.
std::string canonical_ipv6(const std::string& text);

}  // namespace velmora::platform
