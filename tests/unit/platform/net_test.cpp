// Name resolution and address literals of the seam (loopback names only).
#include <gtest/gtest.h>

#include <string>

#include "velmora/platform/net.h"
#include "velmora/platform/windows_services.h"

namespace velmora::platform {
namespace {

// Each row gives a text, whether it is an IPv4 or an IPv6 literal, and its canonical form. Leading
// zeros go ("::0001" becomes "::1") and a run of zero groups shrinks to "::". What is not an IPv6
// literal comes back unchanged.
TEST(Net, AddressLiteralsAndTheStandardIpv6Text) {
  const struct {
    const char* text;
    bool v4;
    bool v6;
    const char* canonical;
  } rows[] = {
      {"127.0.0.1", true, false, "127.0.0.1"},  {"10.1", true, false, "10.1"},  // a form the C library takes
      {"::0001", false, true, "::1"},           {"fe80:0:0:0:0:0:0:9", false, true, "fe80::9"},
      {"localhost", false, false, "localhost"}, {"1.2.3.4.5", false, false, "1.2.3.4.5"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(is_ipv4_literal(r.text), r.v4) << r.text;
    EXPECT_EQ(is_ipv6_literal(r.text), r.v6) << r.text;
    EXPECT_EQ(canonical_ipv6(r.text), r.canonical) << r.text;
  }
}

TEST(Net, ANumericNameResolvesToItselfInTheAskedFamilyOnly) {
  EXPECT_EQ(resolve_addresses("127.0.0.1", AddressFamily::IPv4), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(resolve_addresses("::1", AddressFamily::IPv6), std::vector<std::string>{"::1"});
  // An address of the other family gives an empty list, not a mapped address or an exception.
  EXPECT_TRUE(resolve_addresses("127.0.0.1", AddressFamily::IPv6).empty());
}

TEST(Net, TheCanonicalNameIsGivenWhenAskedFor) {
  std::string canonical;
  const auto found = resolve_addresses("127.0.0.1", AddressFamily::IPv4, &canonical);
  ASSERT_FALSE(found.empty());
  // Only its presence is checked, as the text depends on the system's resolver.
  EXPECT_FALSE(canonical.empty());
}

TEST(Net, TheHostNamesIpv4AddressesAreItsResolution) {
  const std::string me = host_name();
  ASSERT_FALSE(me.empty());
  // Vectors compare element by element, so the order of the addresses must agree as well.
  EXPECT_EQ(host_name_ipv4_addresses(), resolve_addresses(me, AddressFamily::IPv4));
}

}  // namespace
}  // namespace velmora::platform
