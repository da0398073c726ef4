// The device list: the line parser, the socket listing, the fallbacks to
// `adb devices -l` and their failures, and Wireless-debugging discovery.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakeadbserver/fake_adb_server.h"
#include "support/fakeadb_env.h"
#include "support/test_env.h"
#include "velmora/devices.h"
#include "velmora/exceptions.h"
#include "velmora/util/json.h"

using namespace velmora;
using ::testing::HasSubstr;
using velmora::test::FakeAdb;
using velmora::test::FakeAdbServer;
namespace dd = velmora::devices_detail;

namespace {

// The named fields are copies of pairs that also stay in extra, in the order of the line: product
// first, transport_id last.
TEST(DeviceLine, FullLineGivesEveryField) {
  auto d = dd::parse_line("emulator-5554 device product:sdk model:Pixel_7 device:emu transport_id:3");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->serial, "emulator-5554");
  EXPECT_EQ(d->state, "device");
  EXPECT_EQ(d->model, "Pixel_7");
  EXPECT_EQ(d->product, "sdk");
  EXPECT_EQ(d->device, "emu");
  EXPECT_EQ(d->transport_id, "3");
  ASSERT_EQ(d->extra.size(), 4u);
  EXPECT_EQ(d->extra[0].first, "product");
  EXPECT_EQ(d->extra[3].first, "transport_id");
  EXPECT_TRUE(d->is_online());
}

// This state holds a space, so taking the second word of the line would give just "no". The pairs
// after the explanation must still be found.
TEST(DeviceLine, NoPermissionsIsOneStateAndTheExplanationIsIgnored) {
  auto d = dd::parse_line("0123ABC  no permissions (user in plugdev group; see [http://x/y]) usb:1-1 transport_id:2");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->state, "no permissions");
  EXPECT_EQ(d->transport_id, "2");
  // "[http://x/y])" holds a colon: the explanation's words must not be taken
  // for pairs unless they hold one, and then only split at the first colon.
  std::map<QString, QString> extra(d->extra.begin(), d->extra.end());
  EXPECT_EQ(extra["usb"], "1-1");
  EXPECT_FALSE(extra.count("(user"));
  EXPECT_FALSE(d->is_online());
}

// A pair is split at its first colon only. A repeated key keeps its first place in extra but takes
// the last value, so the three pairs leave two entries: model with "Last", then empty with an
// empty text. The colon in the serial is not part of this, as the serial is taken before the
// pairs.
TEST(DeviceLine, ValuesKeepLaterColonsAndRepeatedKeysKeepTheLast) {
  auto d = dd::parse_line("127.0.0.1:5601 device model:a:b model:Last empty:");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->model, "Last");
  ASSERT_EQ(d->extra.size(), 2u);
  EXPECT_EQ(d->extra[1].first, "empty");
  EXPECT_EQ(d->extra[1].second, "");
}

// adb mixes headings and daemon notices into its output, and several of them have enough words to
// look like a device. A lone word is refused too, because a device line needs a state after its
// serial.
TEST(DeviceLine, LinesThatNameNoDevice) {
  for (const char* line : {"", "   ", "List of devices attached", "* daemon not running; starting now at tcp:5037",
                           "adb server version (41) doesn't match this client (40); killing...", "lonely"}) {
    EXPECT_FALSE(dd::parse_line(QString::fromUtf8(line))) << line;
  }
}

// The name is the model, else the product, else the device field, else the plain word "device". A
// host:port serial gives [net]; the mDNS-style serial has no port and so counts as [usb]. The
// longer text adds the model only, which is why the second case shows no product there.
TEST(DeviceLabel, NetworkUsbAndFallbackNames) {
  struct Case {
    const char* line;
    const char* label;
    const char* text;
  } cases[] = {
      {"192.168.1.50:5555 device model:Pixel_7", "Pixel_7 [net]", "192.168.1.50:5555  device  model=Pixel_7"},
      {"[fe80::1]:5555 offline product:p", "p [net]", "[fe80::1]:5555  offline"},
      {"adb-ABC._adb-tls-connect._tcp device device:dv", "dv [usb]", "adb-ABC._adb-tls-connect._tcp  device"},
      {"ABC123 device", "device [usb]", "ABC123  device"},
  };
  for (const auto& c : cases) {
    auto d = dd::parse_line(c.line);
    ASSERT_TRUE(d) << c.line;
    EXPECT_EQ(d->label(), c.label) << c.line;
    EXPECT_EQ(d->to_text(), c.text) << c.line;
  }
}

// A plain nlohmann::json sorts its keys by name, so the exact dump catches a change to the
// unordered type. Missing fields stay in the object as empty texts, and extra follows the order of
// the line.
TEST(DeviceJson, KeysInTheirOrder) {
  auto d = dd::parse_line("S1 device usb:1-1 model:M");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->to_json().dump(),
            R"({"serial":"S1","state":"device","model":"M","product":"","device":"","transport_id":"",)"
            R"("extra":{"usb":"1-1","model":"M"}})");
}

// The trailing dot of the service type is dropped and the two TLS services get short names, while
// others keep their type, such as "_adb._tcp". An IPv6 host loses its brackets in "host" but keeps
// them in "address", where the port follows.
TEST(MdnsLine, ServicesAndNonServices) {
  auto c = dd::parse_mdns_line("adb-ABC\t_adb-tls-connect._tcp.\t192.168.1.5:37123");
  ASSERT_TRUE(c);
  EXPECT_EQ(
      c->dump(),
      R"({"name":"adb-ABC","service":"connect","host":"192.168.1.5","port":37123,"address":"192.168.1.5:37123"})");
  auto p = dd::parse_mdns_line("adb-ABC  _adb-tls-pairing._tcp  [fe80::2]:41000");
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)["service"], "pairing");
  EXPECT_EQ((*p)["host"], "fe80::2");
  EXPECT_EQ((*p)["address"], "[fe80::2]:41000");
  auto other = dd::parse_mdns_line("x _adb._tcp. 10.0.0.1:5555");
  ASSERT_TRUE(other);
  EXPECT_EQ((*other)["service"], "_adb._tcp");
  // The refused lines are the heading, an empty line, one with no address, one whose second word
  // is not a service type, one without a port and one without a host.
  for (const char* line : {"List of discovered mdns services", "", "a _adb-tls-connect._tcp", "a b 1.2.3.4:5",
                           "a _adb-tls-connect._tcp. 192.168.1.5", "a _adb-tls-connect._tcp. :5555"})
    EXPECT_FALSE(dd::parse_mdns_line(line)) << line;
}

// ---- listing through a server's socket ----

TEST(ListDevices, SocketListIsUsedWithoutStartingAdb) {
  FakeAdb adb({{"rules", nlohmann::json::array()}});
  FakeAdbServer server;
  server.on("host:devices-l",
            FakeAdbServer::okay(FakeAdbServer::device_line("A1", "device", "p", "Model_A", "d", 1) +
                                FakeAdbServer::device_line("127.0.0.1:6000", "offline", "q", "Model_B", "e", 2)));
  ListDevicesOptions o;
  o.adb_path = QString::fromStdString(FakeAdb::path());
  o.server_port = server.port();
  auto list = list_devices(o);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].serial, "A1");
  EXPECT_EQ(list[0].model, "Model_A");
  EXPECT_EQ(list[1].state, "offline");
  EXPECT_TRUE(adb.calls().empty());
}

TEST(ListDevices, EmptyPayloadIsAnEmptyListWithoutAdb) {
  FakeAdb adb({{"rules", nlohmann::json::array()}});
  FakeAdbServer server;
  server.on("host:devices-l", FakeAdbServer::okay(""));
  ListDevicesOptions o;
  o.adb_path = QString::fromStdString(FakeAdb::path());
  o.server_port = server.port();
  // Strict mode turns a failed listing into an exception. Getting an empty list even so shows that
  // an empty payload is taken as a real answer, which also explains why adb is not asked as a
  // second opinion.
  o.strict = true;
  EXPECT_TRUE(list_devices(o).empty());
  EXPECT_TRUE(adb.calls().empty());
}

// "Nothing" is not an empty list here: it tells the caller that the socket gave no usable answer,
// so that it can fall back to adb.
TEST(ListDevicesSocket, FailAndBadFramesGiveNothing) {
  FakeAdbServer server;
  server.on("host:devices-l", FakeAdbServer::fail("nope"));
  EXPECT_FALSE(dd::list_devices_socket("127.0.0.1", server.port(), Seconds::whole(1)));
  FakeAdbServer bad;
  // After OKAY come four hexadecimal digits with the payload's length. "zz12" is no such number,
  // so the frame has to be dropped and not read as a list.
  bad.on("host:devices-l", {{"OKAYzz12abc", std::chrono::milliseconds(0), true}});
  EXPECT_FALSE(dd::list_devices_socket("127.0.0.1", bad.port(), Seconds::whole(1)));
  EXPECT_FALSE(dd::list_devices_socket("127.0.0.1", velmora::test::free_port(), Seconds::whole(1)));
}

// ---- another computer's server ----

TEST(ListDevices, RemoteListFallsBackToAdbWithHostAndPort) {
  FakeAdb adb({{"rules",
                {{{"command", "^devices -l$"},
                  {"stdout", "List of devices attached\nR1                     device product:x model:Remote_1\n"}}}}});
  // Nobody listens on this port, so the socket listing fails and the adb command is the only way
  // left. It must name the same host and port, or it would list the local devices.
  const int port = velmora::test::free_port();
  auto list = remote_devices("127.0.0.2", port, QString::fromStdString(FakeAdb::path()));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].model, "Remote_1");
  ASSERT_EQ(adb.commands().size(), 1u);
  EXPECT_EQ(adb.commands()[0], "-H 127.0.0.2 -P " + std::to_string(port) + " devices -l");
}

// The host is the user's text: a place marker in it stays as written and
// the port fills both of the message's own.
TEST(ListDevices, TheGuidanceKeepsPlaceMarkersInTheHostName) {
  // With chained QString::arg() calls, a "%1" or "%L1" brought in by the host would itself be
  // filled by the next argument, and the user would read a host name they never typed.
  for (const char* host : {"h%1", "h%2", "h%L1", "h%%"}) {
    const QString h = QString::fromUtf8(host);
    EXPECT_EQ(dd::unreachable_text(h, 5037),
              "Could not reach the adb server at " + h +
                  ":5037. On that machine run:  adb -a nodaemon server start  (and allow TCP 5037 through its "
                  "firewall).")
        << host;
  }
}

TEST(ListDevices, UnreachableRemoteServerGivesTheGuidance) {
  const int port = velmora::test::free_port();
  const std::string guidance = "Could not reach the adb server at 127.0.0.2:" + std::to_string(port) +
                               ". On that machine run:  adb -a nodaemon server start  (and allow TCP " +
                               std::to_string(port) + " through its firewall).";
  // In the first case only the text gives the failure away, as the exit code is 0, and the
  // guidance stands alone. Otherwise adb's reason is added in brackets, with its lines joined by a
  // space: "error: no luck\nat all" becomes "error: no luck at all". With no output the exit code
  // is shown instead.
  struct Case {
    const char* name;
    nlohmann::json answer;
    std::string expected;
  } cases[] = {
      {"says so with exit 0",
       {{"stdout", ""},
        {"stderr", "* cannot connect to daemon at tcp:127.0.0.2:1: Connection refused\n"},
        {"exit_code", 0}},
       guidance},
      {"exits 1",
       {{"stdout", ""}, {"stderr", "error: no luck\nat all\n"}, {"exit_code", 1}},
       guidance + " (error: no luck at all)"},
      {"exits 1 silently", {{"exit_code", 7}}, guidance + " (exit code 7)"},
  };
  for (const auto& c : cases) {
    // The case holds only the answer, and it is const, so a copy is completed with the command
    // pattern.
    nlohmann::json rule = c.answer;
    rule["command"] = "^devices -l$";
    FakeAdb adb({{"rules", {rule}}});
    try {
      remote_devices("127.0.0.2", port, QString::fromStdString(FakeAdb::path()));
      ADD_FAILURE() << c.name << ": no error";
    } catch (const ConnectionError& e) {
      EXPECT_EQ(std::string(e.what()), c.expected) << c.name;
    }
  }
}

// ---- a local server that is not there ----

TEST(ListDevices, LocalServerThatCannotStartIsEmptyOrStrictError) {
  FakeAdb adb({{"rules", nlohmann::json::array()}});  // start-server "works" but no server comes up
  ListDevicesOptions o;
  o.adb_path = QString::fromStdString(FakeAdb::path());
  o.server_port = velmora::test::free_port();
  // Limits the wait for a server that will never come up; both calls below run into it.
  o.timeout = Seconds::decimal(0.5);
  EXPECT_TRUE(list_devices(o).empty());
  // The options are otherwise unchanged, so the same failure that gave an empty list above must
  // now be thrown.
  o.strict = true;
  try {
    list_devices(o);
    ADD_FAILURE() << "no error in strict mode";
  } catch (const ConnectionError& e) {
    EXPECT_EQ(std::string(e.what()), "ADB server could not start on port " + std::to_string(o.server_port) +
                                         ". Check that the port is not held by another ADB version, then use Device "
                                         "\u2192 Restart ADB server.");
  }
}

// ---- discovery ----

TEST(MdnsDevices, ListsServicesInOrderAndNothingWhenAdbCannot) {
  {
    // The heading line is not a service and is skipped; the two others keep adb's order, pairing
    // before connect.
    FakeAdb adb({{"rules",
                  {{{"command", "^mdns services$"},
                    {"stdout",
                     "List of discovered mdns services\nadb-A\t_adb-tls-pairing._tcp.\t192.0.2.7:41000\n"
                     "adb-A\t_adb-tls-connect._tcp.\t192.0.2.7:37001\n"}}}}});
    auto found = mdns_devices(QString::fromStdString(FakeAdb::path()));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]["service"], "pairing");
    EXPECT_EQ(found[1]["port"], 37001);
  }
  {
    FakeAdb adb({{"rules", nlohmann::json::array()}});  // "adb: unknown command mdns", exit 1
    EXPECT_TRUE(mdns_devices(QString::fromStdString(FakeAdb::path())).empty());
  }
  {
    FakeAdb adb(
        {{"rules", {{{"command", "^mdns"}, {"stdout", "x _adb-tls-connect._tcp. 192.0.2.1:1\n"}, {"hang", true}}}}});
    EXPECT_TRUE(mdns_devices(QString::fromStdString(FakeAdb::path()), Seconds::decimal(0.3)).empty());
  }
}

// An empty answer is "nothing found"; an adb that cannot look says why.
TEST(MdnsDevices, AScanTellsNothingFoundFromAnAdbThatCannotDiscover) {
  {
    FakeAdb adb({{"rules", {{{"command", "^mdns services$"}, {"stdout", "List of discovered mdns services\n"}}}}});
    const MdnsScan scan = mdns_scan(QString::fromStdString(FakeAdb::path()));
    EXPECT_TRUE(scan.services.empty());
    // An empty failure text is the sign that adb did look. Callers must test this field, not the
    // empty list, to decide between "nothing found" and "cannot discover".
    EXPECT_EQ(scan.failure, QString());
  }
  {
    FakeAdb adb({{"rules", nlohmann::json::array()}});
    EXPECT_EQ(mdns_scan(QString::fromStdString(FakeAdb::path())).failure, "adb: unknown command mdns");
  }
  {
    FakeAdb adb(
        {{"rules", {{{"command", "^mdns"}, {"stdout", "x _adb-tls-connect._tcp. 192.0.2.1:1\n"}, {"hang", true}}}}});
    // A time-out has no message from adb to pass on, so only the presence of a failure text is
    // checked, not its wording.
    EXPECT_FALSE(mdns_scan(QString::fromStdString(FakeAdb::path()), Seconds::decimal(0.3)).failure.isEmpty());
  }
  // Debian's adb has no discovery; it refuses before asking any server.
  const MdnsScan debian =
      mdns_scan(QStringLiteral("/usr/bin/adb"), Seconds::whole(10), std::nullopt, velmora::test::free_port());
  EXPECT_TRUE(debian.services.empty());
  EXPECT_EQ(debian.failure, "adb: unknown command mdns");
}

TEST(MdnsDevices, AsksTheConfiguredServerNotTheDefaultOne) {
  FakeAdb adb({{"rules", nlohmann::json::array()}});
  const QString path = QString::fromStdString(FakeAdb::path());
  mdns_devices(path, Seconds::whole(5), std::nullopt, 15123);
  mdns_devices(path, Seconds::whole(5), QStringLiteral("127.0.0.4"), 15124);
  mdns_devices(path);
  EXPECT_EQ(adb.commands(), (std::vector<std::string>{"-P 15123 mdns services", "-H 127.0.0.4 -P 15124 mdns services",
                                                      "mdns services"}));
}

}  // namespace
