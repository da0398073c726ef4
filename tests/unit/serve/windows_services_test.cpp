// The POSIX side of the Windows services: the code-page encoder is real
// (the batch launcher's bytes depend on it), the rest says plainly that it
// is Windows-only, and the machine's addresses come from the system.
#include <gtest/gtest.h>

#include <algorithm>

#include "velmora/platform/windows_services.h"

namespace velmora::platform {
namespace {

// Runs the Windows services and the address lookups on a POSIX host and checks what they return.
// Encoding is table-driven: each EncodeCase becomes one named test comparing encode() with exact
// bytes or a refusal. The address tests read the live machine, so they check the loopback entry
// and the form of the addresses, not a fixed list.
struct EncodeCase {
  const char* name;
  std::string utf8;
  unsigned code_page;
  // nullopt means encode() must refuse the text; an empty string would be a different result.
  std::optional<std::string> expected;
};

class EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, EncodesExactlyOrRefuses) {
  const auto& c = GetParam();
  EXPECT_EQ(windows_services().encode(c.utf8, c.code_page), c.expected);
}

// The letter C3 AB must become 89 in pages 850 and 437 but EB in 1252, so ignoring the page number
// fails. The last argument turns each name into a test name suffix, so names must be unique and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    CodePages, EncodeTest,
    ::testing::Values(EncodeCase{"ascii_unchanged", "C:\\Tools\\adb.exe", 850, std::string("C:\\Tools\\adb.exe")},
                      EncodeCase{"latin_letter_in_cp850", "Zo\xc3\xab", 850, std::string("Zo\x89")},
                      EncodeCase{"same_letter_in_cp437", "Zo\xc3\xab", 437, std::string("Zo\x89")},
                      EncodeCase{"same_letter_in_cp1252", "Zo\xc3\xab", 1252, std::string("Zo\xeb")},
                      EncodeCase{"cyrillic_in_cp866", "\xd0\x94", 866, std::string("\x84")},
                      // No best fit: a character outside the page is refused, never replaced.
                      EncodeCase{"cjk_not_in_cp850", "a\xe6\x9d\xb1", 850, std::nullopt},
                      EncodeCase{"polish_l_not_in_cp850", "\xc5\x81odz", 850, std::nullopt},
                      EncodeCase{"broken_utf8_refused", "a\xff", 850, std::nullopt},
                      EncodeCase{"unknown_code_page", "abc", 4242424, std::nullopt},
                      EncodeCase{"utf8_page", "Zo\xc3\xab", 65001, std::string("Zo\xc3\xab")},
                      EncodeCase{"long_text_over_buffer", std::string(5000, 'x') + "\xc3\xab", 850,
                                 std::string(5000, 'x') + "\x89"}),
    [](const auto& info) { return info.param.name; });

TEST(PosixWindowsServices, StartupFolderIsWindowsOnly) {
  try {
    windows_services().startup_folder();
    // Reached only when nothing was thrown; an exception of another type escapes the catch and
    // also fails the test.
    FAIL() << "expected WindowsOnlyError";
  } catch (const WindowsOnlyError& e) {
    EXPECT_STREQ(e.what(), "the Startup folder is only available on Windows");
  }
}

TEST(PosixWindowsServices, NoCodePagesAndNoShortPaths) {
  EXPECT_EQ(windows_services().console_code_page(), std::nullopt);
  EXPECT_EQ(windows_services().ansi_code_page(), std::nullopt);
  EXPECT_EQ(windows_services().short_path("/usr/bin"), std::nullopt);
}

TEST(InterfaceAddresses, ListsTheLoopbackInterface) {
  const auto all = interface_addresses();
  const auto lo =
      std::find_if(all.begin(), all.end(), [](const InterfaceAddress& a) { return a.address == "127.0.0.1"; });
  // Must stop the test here, because the checks below dereference lo.
  ASSERT_NE(lo, all.end());
  EXPECT_TRUE(lo->loopback);
  EXPECT_FALSE(lo->ipv6);
  EXPECT_FALSE(lo->interface_name.empty());
}

TEST(HostNameAddresses, AreIpv4Literals) {
  // An empty list passes, as a host name may have no IPv4 address.
  for (const auto& a : host_name_ipv4_addresses()) {
    EXPECT_EQ(std::count(a.begin(), a.end(), '.'), 3) << a;
    EXPECT_EQ(a.find(':'), std::string::npos) << a;
  }
}

}  // namespace
}  // namespace velmora::platform
