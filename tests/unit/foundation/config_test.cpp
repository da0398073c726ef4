/*
 * Checks the settings layer from the bottom up: paths below the user's home, port checks, host and
 * port text in both directions, and the ADBConfig record that builds on them. Most tests are
 * tables of inputs and expected values, run in a loop that labels each case so a failure names its
 * row. Refusals are compared by their exact text through one helper, which makes the wording part
 * of what is tested. The home test changes HOME for the whole process and puts it back before it
 * ends.
 */
#include "velmora/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFileInfo>
#include <cstdlib>
#include <stdexcept>

#include "support/test_env.h"

using namespace velmora;

namespace {

// Runs fn and returns the invalid_argument message, or "<no error>".
template <typename F>
std::string refusal(F&& fn) {
  // Only invalid_argument is turned into text; an exception of another type escapes and fails the
  // test. The "<no error>" answer equals no expected message, so a missing refusal shows up as a
  // plain mismatch.
  try {
    fn();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "<no error>";
}

}  // namespace

TEST(UserDir, FollowsHomeAtEveryCall) {
  // Copied into a string at once, because a later setenv may invalidate the pointer getenv
  // returned. HOME must be set when the test runs.
  const std::string old_home = std::getenv("HOME");
  EXPECT_EQ(user_dir(), QString::fromStdString(old_home) + "/.velmora");
  EXPECT_EQ(user_path("tools"), QString::fromStdString(old_home) + "/.velmora/tools");
  EXPECT_EQ(user_path("tools", "platform-tools", "adb"),
            QString::fromStdString(old_home) + "/.velmora/tools/platform-tools/adb");
  setenv("HOME", "/tmp/other-home", 1);
  EXPECT_EQ(user_dir(), "/tmp/other-home/.velmora");
  // A trailing slash in HOME must not double: the path has one slash before ".velmora".
  setenv("HOME", "/tmp/other-home/", 1);
  EXPECT_EQ(user_path("settings.json"), "/tmp/other-home/.velmora/settings.json");
  // The checks above are EXPECTs, which do not leave the test, so HOME is restored even after one
  // of them fails.
  setenv("HOME", old_home.c_str(), 1);
  // Looks in the restored home, so it holds only where the run starts with a home that has no
  // .velmora directory yet.
  EXPECT_FALSE(QFileInfo::exists(user_dir())) << "user_dir must create nothing";
}

// One input and its outcome. Zero can stand for a refusal because it is not a valid port itself.
struct PortCase {
  const char* label;
  PortValue value;
  int expected;         // 0: refused
  const char* message;  // refusal text
};

// Two refusals are told apart: a whole number out of range, and a value that is no whole number at
// all. The double 5556.0 passes as 5556, but the text "5555.0" does not, since text may hold only
// digits, a sign and outer blanks. A bool is refused and not read as 0 or 1, and a number too long
// for any integer type still gets the range message.
TEST(ValidatePort, AcceptsNumbersAndTextRefusesTheRest) {
  const PortCase cases[] = {
      {"int", 5555, 5555, ""},
      {"lowest", 1, 1, ""},
      {"highest", 65535, 65535, ""},
      {"text", "5555", 5555, ""},
      {"text with blanks", QString(" 5037 \t"), 5037, ""},
      {"whole double", 5556.0, 5556, ""},
      {"long long", 80LL, 80, ""},
      {"zero", 0, 0, "port must be between 1 and 65535"},
      {"above range", 65536, 0, "port must be between 1 and 65535"},
      {"negative", -1, 0, "port must be between 1 and 65535"},
      {"negative text", "-5", 0, "port must be between 1 and 65535"},
      {"huge text", "99999999999999999999999", 0, "port must be between 1 and 65535"},
      {"true", true, 0, "port must be an integer between 1 and 65535"},
      {"false", false, 0, "port must be an integer between 1 and 65535"},
      {"letters", "http", 0, "port must be an integer between 1 and 65535"},
      {"empty text", "", 0, "port must be an integer between 1 and 65535"},
      {"digits then letters", "55a", 0, "port must be an integer between 1 and 65535"},
      {"fraction", 5555.5, 0, "port must be an integer between 1 and 65535"},
      {"fraction text", "5555.0", 0, "port must be an integer between 1 and 65535"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.expected) {
      EXPECT_EQ(validate_port(c.value), c.expected);
    } else {
      EXPECT_EQ(refusal([&] { validate_port(c.value); }), c.message);
    }
  }
}

// The second argument replaces the word "port" in both messages, so a user sees which setting was
// refused.
TEST(ValidatePort, UsesTheCallersName) {
  EXPECT_EQ(refusal([] { validate_port(70000, "adb_server_port"); }), "adb_server_port must be between 1 and 65535");
  EXPECT_EQ(refusal([] { validate_port(true, "listen_port"); }), "listen_port must be an integer between 1 and 65535");
}

// A host with colons needs brackets, or the port could not be told from the last group of the
// address. Brackets already there are not doubled, outer blanks are dropped, and the port may be
// given as text.
TEST(FormatHostPort, WritesEndpoints) {
  EXPECT_EQ(format_host_port("fe80::1", 5555), "[fe80::1]:5555");
  EXPECT_EQ(format_host_port("[fe80::1]", 5555), "[fe80::1]:5555");
  EXPECT_EQ(format_host_port("  10.0.0.2 ", "5556"), "10.0.0.2:5556");
  EXPECT_EQ(format_host_port("phone.local", 5555), "phone.local:5555");
}

TEST(FormatHostPort, Refusals) {
  EXPECT_EQ(refusal([] { format_host_port("   ", 5555); }), "host must not be empty");
  EXPECT_EQ(refusal([] { format_host_port("", 5555); }), "host must not be empty");
  // Empty once its brackets are taken off, so it is refused like a blank host.
  EXPECT_EQ(refusal([] { format_host_port("[]", 5555); }), "host must not be empty");
  EXPECT_EQ(refusal([] { format_host_port("10.0.0.2", 0); }), "port must be between 1 and 65535");
  // The host is checked before the port.
  EXPECT_EQ(refusal([] { format_host_port(" ", 0); }), "host must not be empty");
}

// The ports are optional and wide, so a row can express both "no port" and a number beyond the
// valid range.
struct ParseCase {
  const char* text;
  std::optional<long long> default_port;
  const char* host;
  std::optional<long long> port;
};

// Text is split only at a single colon with digits after it and a host before it, or after a
// closing bracket. Otherwise it stays whole as the host and the default port applies: "a:1:2" with
// default 9 gives host "a:1:2" and port 9. After brackets an empty or unreadable port also falls
// back to the default. The range is not checked here, so "h:99999" yields 99999.
TEST(ParseHostPort, Table) {
  const ParseCase cases[] = {
      {"10.0.0.2:5555", std::nullopt, "10.0.0.2", 5555},
      {"  10.0.0.2:5555  ", std::nullopt, "10.0.0.2", 5555},
      {"fe80::1", 5555, "fe80::1", 5555},
      {"fe80::1", std::nullopt, "fe80::1", std::nullopt},
      {"[fe80::1]:5555", std::nullopt, "fe80::1", 5555},
      {"[fe80::1]", 5037, "fe80::1", 5037},
      {"[fe80::1]:", 7, "fe80::1", 7},
      {"[fe80::1]:abc", 7, "fe80::1", 7},
      {"host:", 5555, "host:", 5555},
      {":5555", 1, ":5555", 1},
      {"host:abc", std::nullopt, "host:abc", std::nullopt},
      {"h:99999", std::nullopt, "h", 99999},
      {"", 5555, "", 5555},
      {"phone", 5555, "phone", 5555},
      {"emulator-5554", std::nullopt, "emulator-5554", std::nullopt},
      {"a:1:2", 9, "a:1:2", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const HostPort hp = parse_host_port(QString(c.text), c.default_port);
    EXPECT_EQ(hp.host, c.host);
    EXPECT_EQ(hp.port, c.port);
  }
  // Absent text behaves like empty text: an empty host with the default port.
  EXPECT_EQ(parse_host_port(std::optional<QString>(), 5555), (HostPort{"", 5555}));
}

// The port has a default even with no host, yet target() stays empty: a port alone names no
// device.
TEST(ADBConfig, DefaultsInOrder) {
  const ADBConfig c = ADBConfig::make({});
  EXPECT_FALSE(c.serial);
  EXPECT_FALSE(c.host);
  EXPECT_EQ(c.port, 5555);
  EXPECT_FALSE(c.adb_server_host);
  EXPECT_EQ(c.adb_server_port, 5037);
  ASSERT_TRUE(c.command_timeout);
  EXPECT_EQ(c.command_timeout->text(), "60.0s");
  ASSERT_TRUE(c.transfer_timeout);
  EXPECT_EQ(c.transfer_timeout->text(), "600.0s");
  EXPECT_EQ(c.connect_timeout.text(), "20.0s");
  EXPECT_TRUE(c.auto_connect);
  EXPECT_TRUE(c.auto_wait);
  EXPECT_EQ(c.encoding, "utf-8");
  EXPECT_FALSE(c.target());
  EXPECT_FALSE(c.is_remote_server());
}

struct SerialCase {
  const char* serial;
  std::optional<QString> host;
  int port;
  const char* target;
};

// A serial that parses with a port also fills host and port, and the target is then written from
// those two. "[fe80::1]:5555" is stored as the bare host fe80::1 and gets its brackets back in the
// target. Without a port in the text, host stays unset and the target is the serial as given.
TEST(ADBConfig, SerialsThatAreEndpointsBecomeNetworkTargets) {
  const SerialCase cases[] = {
      {"10.0.0.2:5556", QString("10.0.0.2"), 5556, "10.0.0.2:5556"},
      {"[fe80::1]:5555", QString("fe80::1"), 5555, "[fe80::1]:5555"},
      {"emulator-5554", std::nullopt, 5555, "emulator-5554"},
      {"R58M123ABC", std::nullopt, 5555, "R58M123ABC"},
      // A bare IPv6 literal has no port: it stays a serial.
      {"fe80::1", std::nullopt, 5555, "fe80::1"},
      {"host:", std::nullopt, 5555, "host:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    const ADBConfig cfg = ADBConfig::make({.serial = QString(c.serial)});
    EXPECT_EQ(cfg.host, c.host);
    EXPECT_EQ(cfg.port, c.port);
    EXPECT_EQ(cfg.target(), QString(c.target));
    EXPECT_EQ(cfg.serial, QString(c.serial)) << "the serial itself is kept";
  }
}

// An endpoint in the serial is used only when no host is given, so neither its address nor its
// port 5556 reaches the target.
TEST(ADBConfig, GivenHostWinsOverSerial) {
  const ADBConfig cfg =
      ADBConfig::make({.serial = QString("10.0.0.2:5556"), .host = QString("10.0.0.3"), .port = 5557});
  EXPECT_EQ(cfg.target(), "10.0.0.3:5557");
}

TEST(ADBConfig, IPv6HostTargetInBrackets) {
  const ADBConfig cfg = ADBConfig::make({.host = QString("fe80::1"), .port = "5555"});
  EXPECT_EQ(cfg.target(), "[fe80::1]:5555");
}

TEST(ADBConfig, ServerHostParsing) {
  const ADBConfig a = ADBConfig::make({.adb_server_host = QString("10.0.0.9:5038")});
  EXPECT_EQ(a.adb_server_host, QString("10.0.0.9"));
  EXPECT_EQ(a.adb_server_port, 5038);
  EXPECT_TRUE(a.is_remote_server());

  // The text has no port of its own, so the separate field's 5040 stands; in the case above, 5038
  // from the text replaces the default.
  const ADBConfig b = ADBConfig::make({.adb_server_host = QString("[fe80::9]"), .adb_server_port = 5040});
  EXPECT_EQ(b.adb_server_host, QString("fe80::9"));
  EXPECT_EQ(b.adb_server_port, 5040);

  // An empty or blank server host counts as unset, which keeps the config on the local server.
  const ADBConfig c = ADBConfig::make({.adb_server_host = QString("")});
  EXPECT_FALSE(c.adb_server_host);
  EXPECT_FALSE(c.is_remote_server());

  const ADBConfig d = ADBConfig::make({.adb_server_host = QString("   ")});
  EXPECT_FALSE(d.adb_server_host);
}

// Parsing lets 70000 through, and the range check on the parsed port then refuses it. A port taken
// from the server host text is reported under adb_server_port, the setting it ends up in. A
// timeout of zero is refused because "no limit" is written by leaving the value unset.
TEST(ADBConfig, Refusals) {
  EXPECT_EQ(refusal([] { ADBConfig::make({.serial = QString("10.0.0.2:70000")}); }),
            "port must be between 1 and 65535");
  EXPECT_EQ(refusal([] { ADBConfig::make({.adb_server_host = QString("h:0")}); }),
            "adb_server_port must be between 1 and 65535");
  EXPECT_EQ(refusal([] { ADBConfig::make({.port = true}); }), "port must be an integer between 1 and 65535");
  EXPECT_EQ(refusal([] { ADBConfig::make({.adb_server_port = "x"}); }),
            "adb_server_port must be an integer between 1 and 65535");
  EXPECT_EQ(refusal([] { ADBConfig::make({.command_timeout = Seconds::decimal(0.0)}); }),
            "command_timeout must be positive or left unset");
  EXPECT_EQ(refusal([] { ADBConfig::make({.command_timeout = Seconds::decimal(-1.5)}); }),
            "command_timeout must be positive or left unset");
  EXPECT_EQ(refusal([] { ADBConfig::make({.transfer_timeout = Seconds::whole(0)}); }),
            "transfer_timeout must be positive or left unset");
}

// Passing nullopt is not the same as omitting the field: omitted timeouts get the 60 and 600
// second defaults, while nullopt removes the limit.
TEST(ADBConfig, AbsentTimeoutsMeanNoLimitAndConnectTimeoutIsNotChecked) {
  const ADBConfig c = ADBConfig::make(
      {.command_timeout = std::nullopt, .transfer_timeout = std::nullopt, .connect_timeout = Seconds::decimal(0.0)});
  EXPECT_FALSE(c.command_timeout);
  EXPECT_FALSE(c.transfer_timeout);
  EXPECT_EQ(c.connect_timeout.value(), 0.0);
}

// target() is worked out from the current fields at each call, so a host written later through one
// pointer shows through the other and takes precedence over the serial "abc".
TEST(ADBConfig, SharedRecordSeesLaterWrites) {
  auto shared = ADBConfig::make_shared({.serial = QString("abc")});
  std::shared_ptr<ADBConfig> handler_view = shared;
  handler_view->host = QString("10.0.0.5");
  handler_view->port = 5560;
  EXPECT_EQ(shared->target(), "10.0.0.5:5560");
}

// Strings are quoted with single quotes, or double ones when they contain a single quote, and
// backslashes are doubled. The server part appears only when a server host is set, with the
// default port 5037 filled in; an unset target or path prints as None.
TEST(ADBConfig, TextForm) {
  EXPECT_EQ(ADBConfig::make({.serial = QString("10.0.0.2:5556")}).to_text(),
            "ADBConfig(target='10.0.0.2:5556', adb_path=None, scrcpy_path=None)");
  EXPECT_EQ(
      ADBConfig::make(
          {.serial = QString("it's"), .adb_server_host = QString("fe80::9"), .adb_path = QString("C:\\adb\\adb.exe")})
          .to_text(),
      "ADBConfig(target=\"it's\", adb_server=[fe80::9]:5037, adb_path='C:\\\\adb\\\\adb.exe', scrcpy_path=None)");
  EXPECT_EQ(ADBConfig::make({}).to_text(), "ADBConfig(target=None, adb_path=None, scrcpy_path=None)");
}
