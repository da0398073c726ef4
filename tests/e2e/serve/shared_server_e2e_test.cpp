// The shared adb server with Debian's real adb.
//
// On loopback the LAN address is injected: 127.0.0.2 reaches a server that
// listens on every interface and not one bound to 127.0.0.1 only. Inside a
// network namespace of this test's own (loopback plus one end of a veth pair
// holding 10.201.7.1/24, a pid namespace so that nothing outlives it) the
// real address source is used: there the host name maps to a loopback
// address, so only the interface list knows the LAN address. No packet
// leaves the namespace or loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "support/namespace_run.h"
#include "support/test_env.h"
#include "velmora/host/shared_server.h"
#include "velmora/platform/process.h"
#include "velmora/platform/system.h"
#include "velmora/platform/tcp.h"
#include "velmora/platform/windows_services.h"
#include "velmora/tools/tools.h"

namespace velmora {
namespace {

constexpr const char* INNER_MARK = "VELMORA_SERVE_NETNS_INNER";
constexpr const char* LAN_ADDRESS = "10.201.7.1";

std::optional<std::string> debian_adb() { return platform::find_executable("adb"); }

bool connects(const std::string& host, int port) {
  try {
    platform::TcpClient::connect(host, port, std::chrono::milliseconds(1000))->shutdown();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A private port and the promise that its server is killed at the end.
class RealAdb : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto found = debian_adb();
    if (!found) GTEST_SKIP() << "Debian's adb is not installed";
    adb = *found;
    port = test::free_port();
  }
  void TearDown() override {
    set_shared_server_hooks_for_tests(std::nullopt);
    if (port) {
      platform::ProcessOptions o;
      o.argv = {adb, "-P", std::to_string(port), "kill-server"};
      platform::RunOptions r;
      r.timeout = std::chrono::milliseconds(15000);
      platform::run(o, r);
      for (int i = 0; i < 50 && is_adb_server_alive("127.0.0.1", port, Seconds::decimal(0.1)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_FALSE(is_adb_server_alive("127.0.0.1", port, Seconds::decimal(0.1))) << "adb server left running";
    }
  }
  QString qadb() const { return QString::fromStdString(adb); }
  std::string p() const { return std::to_string(port); }

  // The whole round: shared, judged shared, back to local-only, judged not
  // shared, refused without restart, shared again.
  void share_round(const std::string& lan_address) {
    EXPECT_EQ(start_shared_server(port, qadb()).toStdString(),
              "shared adb server is listening on 0.0.0.0:" + p() + " (0 device(s) attached here)");
    EXPECT_TRUE(connects(lan_address, port));
    EXPECT_TRUE(server_is_shared(port));

    EXPECT_EQ(stop_shared_server(port, qadb()).toStdString(),
              "shared adb server stopped \u2014 back to local-only (localhost)");
    EXPECT_TRUE(is_adb_server_alive("127.0.0.1", port));
    EXPECT_FALSE(connects(lan_address, port));
    EXPECT_FALSE(server_is_shared(port));

    try {
      start_shared_server(port, qadb(), false);
      ADD_FAILURE() << "a localhost-only server was taken for a shared one";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "a localhost-only adb server is already running on port " + p() +
                                           "; restart it (restart=True) so the shared server can bind all interfaces");
    }

    EXPECT_EQ(start_shared_server(port, qadb()).toStdString(),
              "shared adb server is listening on 0.0.0.0:" + p() + " (0 device(s) attached here)");
    EXPECT_EQ(start_shared_server(port, qadb(), false).toStdString(),
              "shared adb server is already listening on 0.0.0.0:" + p());
    EXPECT_TRUE(server_is_shared(port));
  }

  std::string adb;
  int port = 0;
};

TEST_F(RealAdb, SharingOnLoopbackWithAnInjectedLanAddress) {
  SharedServerHooks h;
  h.lan_addresses = [] { return std::vector<QString>{QStringLiteral("127.0.0.2")}; };
  set_shared_server_hooks_for_tests(h);
  share_round("127.0.0.2");
}

TEST_F(RealAdb, StopWhenNothingRanSaysSo) {
  EXPECT_EQ(stop_shared_server(port, qadb()).toStdString(),
            "shared adb server stopped \u2014 back to local-only (localhost) (it was not running)");
  EXPECT_TRUE(is_adb_server_alive("127.0.0.1", port));
}

// ---- inside a network namespace of the test's own

TEST(ServeNetworkNamespace, SharesOnTheNamespacesLanAddress) {
  if (!debian_adb()) GTEST_SKIP() << "Debian's adb is not installed";
  // A veth pair gives the namespace a LAN address besides loopback.
  const std::string setup = "ip link add vlan0 type veth peer name vlan1; ip addr add " + std::string(LAN_ADDRESS) +
                            "/24 dev vlan0; ip link set vlan0 up; ip link set vlan1 up; ";
  const auto run =
      velmora::test::run_in_namespaces("ServeInNamespace.*", INNER_MARK, std::chrono::milliseconds(60000), setup);
  if (!run.skip.empty()) GTEST_SKIP() << run.skip;
  const std::string& out = run.out;
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 2 tests"), std::string::npos) << out;
  EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
}

// The tests the one above runs inside its namespace. They exist only there
// (the process carries the mark): elsewhere they could only be skipped, so a
// plain run does not list them at all.
class ServeInNamespace : public RealAdb {
 public:
  using Body = void (ServeInNamespace::*)();
  explicit ServeInNamespace(Body body) : body_(body) {}
  void TestBody() override { (this->*body_)(); }

  void round();
  void command();

 protected:
  void SetUp() override {
    // Never send anything to the stand-in LAN address outside the namespace.
    const auto all = platform::interface_addresses();
    const bool inside = std::any_of(all.begin(), all.end(), [](const auto& a) { return a.address == LAN_ADDRESS; });
    if (!inside) GTEST_FAIL() << LAN_ADDRESS << " is not an address of this machine: not inside the test's namespace";
    RealAdb::SetUp();
  }

 private:
  Body body_;
};

[[maybe_unused]] const bool inner_tests_registered = [] {
  if (!std::getenv(INNER_MARK)) return false;
  for (const auto& [name, body] : {std::pair<const char*, ServeInNamespace::Body>{"Round", &ServeInNamespace::round},
                                   {"Command", &ServeInNamespace::command}}) {
    ::testing::RegisterTest("ServeInNamespace", name, nullptr, nullptr, __FILE__, __LINE__,
                            [body = body]() -> ServeInNamespace* { return new ServeInNamespace(body); });
  }
  return true;
}();

void ServeInNamespace::round() {
  // The host name maps to a loopback address here; the interface list gives
  // the LAN address.
  EXPECT_EQ(lan_addresses(), std::vector<QString>{QString::fromLatin1(LAN_ADDRESS)});
  share_round(LAN_ADDRESS);
}

struct Ran {
  int code;
  std::string out, err;
};

Ran velmora(const std::vector<std::string>& words) {
#ifdef VELMORA_BIN
  platform::ProcessOptions o;
  o.argv = {VELMORA_BIN};
  o.argv.insert(o.argv.end(), words.begin(), words.end());
  platform::RunOptions r;
  r.timeout = std::chrono::milliseconds(30000);
  const auto res = platform::run(o, r);
  return {res.timed_out ? -1 : res.exit_code, std::string(res.out.begin(), res.out.end()),
          std::string(res.err.begin(), res.err.end())};
#else
  (void)words;
  return {-1, "", "the velmora command is not built"};
#endif
}

void ServeInNamespace::command() {
  const Ran share = velmora({"--adb-path", adb, "serve", "--port", p()});
  EXPECT_EQ(share.code, 0) << share.err;
  EXPECT_EQ(share.out, "shared adb server is listening on 0.0.0.0:" + p() +
                           " (0 device(s) attached here)\n"
                           "firewall: not Windows, skipped\n"
                           "Other machines can now connect with Velmora -> Remote, using this PC's IP/hostname.\n"
                           "Tip: add  --startup-task  so it runs headless at every startup (best for remote/RDP "
                           "hosts).\n");
  EXPECT_TRUE(connects(LAN_ADDRESS, port));

  const Ran shared = velmora({"serve", "--port", p(), "--status"});
  EXPECT_EQ(shared.code, 0) << shared.err;
  EXPECT_EQ(shared.out, "adb server on port " + p() + ": shared on the network\n");

  const Ran stop = velmora({"--adb-path", adb, "serve", "--port", p(), "--stop"});
  EXPECT_EQ(stop.code, 0) << stop.err;
  EXPECT_EQ(stop.out, "shared adb server stopped \u2014 back to local-only (localhost)\n");
  EXPECT_TRUE(is_adb_server_alive("127.0.0.1", port));
  EXPECT_FALSE(connects(LAN_ADDRESS, port));

  const Ran local = velmora({"--json", "serve", "--port", p(), "--status"});
  EXPECT_EQ(local.code, 0) << local.err;
  EXPECT_EQ(local.out, "{\"port\": " + p() + ", \"shared\": false}\n");
}

}  // namespace
}  // namespace velmora
