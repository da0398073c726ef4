// Connecting, the state queries, the adb server restart, the network
// switch, pairing and the daemon commands, against the stand-in adb (and a
// fake adb server where a local server must answer). No test lets adb reach
// an address a device reports: the stand-in answers `adb connect` itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "fakeadbserver/fake_adb_server.h"
#include "support/fakeadb_env.h"
#include "support/test_env.h"
#include "velmora/core/handler.h"
#include "velmora/exceptions.h"
#include "velmora/platform/system.h"
#include "velmora/tools/tools.h"
#include "velmora/util/json.h"

using namespace velmora;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using velmora::test::FakeAdb;
using velmora::test::FakeAdbServer;
using Json = nlohmann::json;

namespace {

// A local adb server that answers the probe (and, when given, the device list).
struct LocalServer {
  FakeAdbServer server;
  // With the default empty payload the server is up and reports zero devices. That is a different
  // situation from a port where nobody answers, and the connect tests rely on the difference.
  explicit LocalServer(const std::string& devices_payload = "") {
    server.on("host:version", FakeAdbServer::okay("0029"));
    server.on("host:devices-l", FakeAdbServer::okay(devices_payload));
  }
  int port() const { return server.port(); }
};

// Collects log lines behind a mutex, so a callback that arrives from another thread cannot race
// with a test reading them. The callback keeps a pointer to this object, so declare the Logged
// before the handler that uses it; it is then destroyed after the handler.
struct Logged {
  std::mutex mu;
  std::vector<QString> lines;
  LogCallback callback() {
    return [this](const QString& l) {
      std::lock_guard lock(mu);
      lines.push_back(l);
    };
  }
  // Joins a copy taken under the lock, giving one text in which HasSubstr can look for a line
  // wherever it was logged.
  QString all() {
    std::lock_guard lock(mu);
    QStringList l(lines.begin(), lines.end());
    return l.join(u'\n');
  }
};

std::shared_ptr<ADBHandler> handler_for(std::optional<QString> serial, int server_port, Logged* log = nullptr,
                                        std::optional<QString> server_host = std::nullopt, bool auto_wait = true) {
  ADBConfig::Fields f;
  f.adb_server_port = server_port;
  f.adb_server_host = server_host;
  f.auto_wait = auto_wait;
  // Bounds the time a test can spend waiting in connect; tests about the time-out itself build
  // their own configuration with a shorter value.
  f.connect_timeout = Seconds::decimal(3.0);
  HandlerOptions o;
  if (log) o.log_callback = log->callback();
  return velmora::test::fakeadb_handler(serial, o, f);
}

using velmora::test::rule;

// The same over every argument, the global options included.
Json match_rule(const std::string& pattern, const std::string& out) { return {{"match", pattern}, {"stdout", out}}; }

// Turns the outcome of a call into text that can be compared. A call that throws nothing yields
// "(no error)", so a missing exception fails the comparison visibly. Only types derived from
// std::exception are caught; others pass through to the test framework.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// ---- connect ----

TEST(Connect, NetworkTargetConnectsAndOnlyAnOwnedTargetIsDisconnected) {
  // Answers the version probe, so the handler finds a running server and has no reason to run
  // start-server; the first recorded command can then be the connect itself.
  LocalServer local;
  struct Case {
    const char* answer;
    bool owned;
  } cases[] = {{"connected to 127.0.0.9:5555\n", true}, {"already connected to 127.0.0.9:5555\n", false}};
  for (const auto& c : cases) {
    // A rule's pattern is matched without the global options: "^connect" fits a command recorded
    // as "-P <port> connect ...". The journal read through commands() does keep those options, so
    // the expectations below spell them out.
    FakeAdb adb({{"rules",
                  {rule("^connect 127\\.0\\.0\\.9:5555$", c.answer), rule("^wait-for-device$", ""),
                   rule("^get-state$", "device\n"), rule("^disconnect", "disconnected\n")}}});
    Logged log;
    auto h = handler_for(QStringLiteral("127.0.0.9:5555"), local.port(), &log);
    {
      // The scope's constructor connects and its destructor disconnects. The inner block ends
      // before the journal is read, so the commands of both ends are in it.
      ScopedConnection scope(*h);
      EXPECT_EQ(h->to_text(), "<ADBHandler target='127.0.0.9:5555' connected>");
    }
    EXPECT_EQ(h->to_text(), "<ADBHandler target='127.0.0.9:5555' idle>");
    const auto cmds = adb.commands();
    const std::string port = "-P " + std::to_string(local.port());
    // The connect names its target as an argument and carries no -s, because the address is not
    // yet a device the server knows. The later wait-for-device does carry -s.
    EXPECT_EQ(cmds.front(), port + " connect 127.0.0.9:5555") << c.answer;
    EXPECT_THAT(cmds, Contains(port + " -s 127.0.0.9:5555 wait-for-device"));
    // "connected to" means this handler made the connection, so leaving the scope drops it: one
    // disconnect. "already connected to" means the connection was there before, so it is left in
    // place: zero disconnects.
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), port + " disconnect 127.0.0.9:5555"), c.owned ? 1 : 0) << c.answer;
    EXPECT_THAT(log.all().toStdString(), HasSubstr("[INFO] Connecting to 127.0.0.9:5555\u2026"));
    EXPECT_THAT(log.all().toStdString(), HasSubstr("[INFO] Connected to 127.0.0.9:5555 (device)."));
  }
}

TEST(Connect, ConnectRefusedWithExitZeroIsAFailureWithTheHint) {
  LocalServer local;
  FakeAdb adb({{"rules", {rule("^connect", "failed to connect to '127.0.0.9:5601': Connection refused\n")}}});
  auto h = handler_for(QStringLiteral("127.0.0.9:5601"), local.port());
  // The port of the target, 5601, has to turn up again in the hint's 'adb tcpip 5601'; a fixed
  // 5555 there would send the user to the wrong port.
  EXPECT_EQ(error_of([&] { h->connect(); }),
            "adb connect 127.0.0.9:5601 failed: failed to connect to '127.0.0.9:5601': Connection refused. Check the "
            "head unit's IP, that 'adb tcpip 5601' was run over USB first (or wireless debugging is on), and that you "
            "can reach it on the network.");
  // A failed connect must leave the handler idle, not half connected.
  EXPECT_EQ(h->to_text(), "<ADBHandler target='127.0.0.9:5601' idle>");
}

TEST(Connect, NoSerialPicksTheOnlyOnlineDeviceOrRefusesSeveral) {
  {
    // Two devices are listed but only one is in state "device". The offline one is no candidate,
    // so the choice is unambiguous.
    LocalServer local(FakeAdbServer::device_line("ONLY1", "device", "p", "M", "d", 1) +
                      FakeAdbServer::device_line("OFF1", "offline", "p", "M", "d", 2));
    FakeAdb adb({{"rules", {rule("get-state$", "device\n"), rule("wait-for-device$", "")}}});
    auto h = handler_for(std::nullopt, local.port());
    h->connect();
    // The chosen serial is stored in the handler, and the following commands address it with -s,
    // so a second device plugged in later does not make them ambiguous.
    EXPECT_EQ(h->serial(), QStringLiteral("ONLY1"));
    EXPECT_THAT(adb.commands(), Contains("-P " + std::to_string(local.port()) + " -s ONLY1 get-state"));
  }
  {
    // With two online devices the handler must not guess. The message names both serials in the
    // order of the server's list, which lets the user copy one into the configuration.
    LocalServer local(FakeAdbServer::device_line("A", "device", "p", "M", "d", 1) +
                      FakeAdbServer::device_line("B", "device", "p", "M", "d", 2));
    FakeAdb adb({{"rules", Json::array()}});
    auto h = handler_for(std::nullopt, local.port());
    EXPECT_EQ(error_of([&] { h->connect(); }), "Multiple devices on USB (A, B); set serial=... to choose one.");
  }
}

TEST(Connect, NoOnlineDeviceLocallyWithoutWaitFailsAtTheStateCheckAsAny) {
  LocalServer local;
  FakeAdb adb({{"rules", {rule("get-state$", "", 1, "error: no devices/emulators found\n")}}});
  // Without waiting, an empty list is not an error by itself. The handler goes on to get-state,
  // whose "no devices" error maps to the state 'unknown', and the message says "(any)" because no
  // serial was set.
  auto h = handler_for(std::nullopt, local.port(), nullptr, std::nullopt, /*auto_wait=*/false);
  EXPECT_THAT(error_of([&] { h->connect(); }), HasSubstr("Device (any) is 'unknown', not ready."));
}

TEST(Connect, WaitTimeOutNamesTheTimeAsConfigured) {
  LocalServer local;
  // The hanging rule never lets wait-for-device return, so only connect_timeout can end the call.
  FakeAdb adb({{"rules", {{{"command", "wait-for-device$"}, {"hang", true}}}}});
  ADBConfig::Fields f;
  f.adb_path = QString::fromStdString(FakeAdb::path());
  f.adb_server_port = local.port();
  // A fraction is used on purpose: the message has to show "0.5s" as configured, not a rounded
  // number of seconds.
  f.connect_timeout = Seconds::decimal(0.5);
  ADBHandler h(ADBConfig::make_shared(f));
  EXPECT_EQ(error_of([&] { h.connect(); }), "Timed out after 0.5s waiting for a device.");
}

TEST(Connect, WaitTimeOutOnAListedButUnreadyDeviceNamesItsState) {
  // adb's wait-for-device never returns for an unauthorized or offline
  // device: the time-out then reports the state and what to do about it.
  LocalServer local;
  struct Case {
    const char* get_state_error;
    const char* state;
  } cases[] = {{"error: device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set\n", "unauthorized"},
               {"error: device offline\n", "offline"}};
  for (const auto& c : cases) {
    // After the hanging wait is cut off, the state comes from a second command: get-state fails
    // with exit 1 and its error text names the state. For "error: device offline" the final
    // message therefore says "is 'offline'" in place of the plain time-out text.
    FakeAdb adb(
        {{"rules", {{{"command", "wait-for-device$"}, {"hang", true}}, rule("get-state$", "", 1, c.get_state_error)}}});
    ADBConfig::Fields f;
    f.serial = QStringLiteral("USB7");
    f.adb_path = QString::fromStdString(FakeAdb::path());
    f.adb_server_port = local.port();
    f.connect_timeout = Seconds::decimal(0.5);
    ADBHandler h(ADBConfig::make_shared(f));
    EXPECT_EQ(error_of([&] { h.connect(); }),
              std::string("Device USB7 is '") + c.state +
                  "', not ready. If 'unauthorized', accept the USB-debugging / wireless prompt on the screen; if "
                  "'offline', replug or re-run adb connect.");
  }
}

TEST(Connect, RemoteServerNeverConnectsOrStartsALocalServerAndNamesTheServer) {
  FakeAdbServer remote;  // stands for another computer's server
  // The empty payload is a proper answer, so the error must speak of no online devices on that
  // server and not of a server that cannot be reached.
  remote.on("host:devices-l", FakeAdbServer::okay(""));
  FakeAdb adb({{"rules", Json::array()}});
  auto h = handler_for(std::nullopt, remote.port(), nullptr, QStringLiteral("127.0.0.1"));
  // 127.0.0.1 given as the adb host counts as a remote server configuration.
  EXPECT_EQ(error_of([&] { h->connect(); }),
            "No online devices on the adb server at 127.0.0.1:" + std::to_string(remote.port()) +
                ". Plug a device into that machine and check 'adb devices' there.");
  // Starting a server would act on this computer, which cannot help when the devices hang on
  // another one.
  for (const auto& c : adb.commands()) EXPECT_THAT(c, Not(HasSubstr("start-server"))) << c;
  // The version probe belongs to the check for a local server. For a remote one the handler asks
  // for the device list directly, so the probe must not show up among the requests.
  for (const auto& r : remote.requests()) EXPECT_NE(r, "host:version");
}

TEST(Connect, StartsTheServerWithTheAdbTheHandlerUses) {
  // The configuration names no adb: the handler finds the stand-in through
  // VELMORA_ADB, and the server must be started with that one. The fake
  // server answers the probe only once start-server has run.
  FakeAdbServer server;
  // Only the device list is registered at first. The version request gets its answer later from
  // the helper thread, which makes the handler see a server that is not up yet.
  server.on("host:devices-l", FakeAdbServer::okay(FakeAdbServer::device_line("ONLY1", "device", "p", "M", "d", 1)));
  FakeAdb adb({{"rules", {rule("start-server$", ""), rule("^wait-for-device$", ""), rule("^get-state$", "device\n")}}});
  ::setenv("VELMORA_ADB", FakeAdb::path().c_str(), 1);
  clear_tools_cache();
  std::atomic<bool> done{false};
  std::thread answer([&] {
    while (!done) {
      const std::string journal = adb.journal_text();
      if (journal.find("start-server") != std::string::npos) {
        server.on("host:version", FakeAdbServer::okay("0029"));
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  ADBConfig::Fields f;
  f.adb_server_port = server.port();
  ADBHandler h(ADBConfig::make_shared(f));
  // error_of catches the failure so that the lines after it run in both outcomes. An exception
  // leaving the test here would destroy a joinable std::thread, which terminates the whole test
  // program.
  const std::string outcome = error_of([&] { h.connect(); });
  // Must be set before the join: if start-server was never run, this flag is the only thing that
  // ends the polling loop.
  done = true;
  answer.join();
  ::unsetenv("VELMORA_ADB");
  clear_tools_cache();
  EXPECT_EQ(outcome, "(no error)");
  EXPECT_EQ(h.serial(), QStringLiteral("ONLY1"));
  EXPECT_THAT(adb.commands(), Contains("-P " + std::to_string(server.port()) + " start-server"));
}

// ---- state, wait, disconnect ----

TEST(GetState, StateWordsFromOutputAndErrors) {
  // On success the state is the first word of the output, split at a space or a tab:
  // "sideload\tnow" gives "sideload". On failure it is read from known phrases in the error text,
  // and errors without such a phrase, a missing device among them, become "unknown".
  struct Case {
    Json answer;
    const char* state;
  } cases[] = {
      {rule("get-state$", "device\n"), "device"},
      {rule("get-state$", "recovery extra\n"), "recovery"},
      {rule("get-state$", "sideload\tnow\n"), "sideload"},
      {rule("get-state$", "", 1, "error: device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set\n"),
       "unauthorized"},
      {rule("get-state$", "", 1, "error: device offline\n"), "offline"},
      {rule("get-state$", "", 1, "error: insufficient permissions for device: no permissions (x)\n"), "no permissions"},
      {rule("get-state$", "", 1, "error: device 'X' not found\n"), "unknown"},
      {rule("get-state$", "", 1, "error: disconnected\n"), "unknown"},
  };
  for (const auto& c : cases) {
    FakeAdb adb({{"rules", {c.answer}}});
    auto h = handler_for(QStringLiteral("S1"), 5037);
    EXPECT_EQ(h->get_state(), c.state) << c.answer.dump();
    // Only "device" counts as connected. Recovery and sideload are states adb reports
    // successfully, yet ordinary commands cannot be expected to work there.
    EXPECT_EQ(h->is_connected(), std::string(c.state) == "device");
  }
  // adb missing everywhere: a configured path that leads nowhere would
  // otherwise fall back to the system's adb (and start a server on 5037).
  const auto old_path = platform::getenv("PATH");
  ::setenv("PATH", velmora::test::make_temp_dir("empty-path").c_str(), 1);
  // An empty root and an empty list leave the tool search nothing to find beyond PATH, which
  // already points to an empty directory.
  set_tool_search_overrides_for_tests(
      ToolSearchOverrides{velmora::test::make_temp_dir("root"), std::vector<std::string>{}});
  clear_tools_cache();
  // Puts back PATH, the search overrides and the cache in a destructor, so this also happens when
  // the test is left by an exception. PATH is removed again if it was not set before, since an
  // empty PATH is not the same as none.
  struct Restore {
    std::optional<std::string> path;
    ~Restore() {
      path ? ::setenv("PATH", path->c_str(), 1) : ::unsetenv("PATH");
      set_tool_search_overrides_for_tests(std::nullopt);
      clear_tools_cache();
    }
  } restore{old_path};
  ADBConfig::Fields f;
  f.serial = QStringLiteral("S1");
  f.adb_path = QString::fromStdString(velmora::test::make_temp_dir() + "/missing-adb");
  f.adb_server_port = velmora::test::free_port();
  ADBHandler missing(ADBConfig::make_shared(f));
  // An adb that cannot be run is reported as a state, not thrown, so callers may poll get_state()
  // and is_connected() without a try block.
  EXPECT_EQ(missing.get_state(), "unknown");
  EXPECT_FALSE(missing.is_connected());
}

TEST(WaitForDevice, NotConnectedAndOtherFailures) {
  {
    // "not found" in adb's error is what makes this the more specific ADBNotConnectedError, whose
    // message tells the caller to connect first.
    FakeAdb adb({{"rules", {rule("wait-for-device$", "", 1, "error: device '127.0.0.9:5555' not found\n")}}});
    auto h = handler_for(QStringLiteral("127.0.0.9:5555"), 5037);
    try {
      h->wait_for_device(Seconds::whole(2));
      ADD_FAILURE() << "no error";
    } catch (const ADBNotConnectedError& e) {
      EXPECT_EQ(std::string(e.what()),
                "127.0.0.9:5555 is not connected: error: device '127.0.0.9:5555' not found. Call connect() (or 'adb "
                "connect host:port') first.");
    }
  }
  {
    // An exit code of 3 with no output leaves no text to quote, so the message falls back to "exit
    // 3", and "a device" stands in for the serial that was not set.
    FakeAdb adb({{"rules", {rule("wait-for-device$", "", 3)}}});
    auto h = handler_for(std::nullopt, 5037);
    try {
      h->wait_for_device();
      ADD_FAILURE() << "no error";
    } catch (const ADBNotConnectedError&) {
      ADD_FAILURE() << "not a not-connected failure";
    } catch (const ADBConnectionError& e) {
      EXPECT_EQ(std::string(e.what()), "wait-for-device failed for a device: exit 3");
    }
  }
  {
    FakeAdb adb({{"rules", {rule("wait-for-device$", "")}}});
    auto h = handler_for(QStringLiteral("S1"), 5037);
    // value_or(false) turns a result without a value into a failed expectation, where value()
    // would throw out of the test.
    EXPECT_TRUE(h->wait_for_device(std::nullopt, true).value.value_or(false));
  }
}

TEST(Disconnect, OnlyNetworkSerialsRunAdbDisconnect) {
  FakeAdb adb({{"rules", {rule("disconnect", "disconnected\n")}}});
  // Neither an emulator serial nor a USB serial is a host and port, so there is no network
  // connection to drop and adb is not run at all.
  handler_for(QStringLiteral("emulator-5554"), 5037)->disconnect();
  handler_for(QStringLiteral("USB123"), 5037)->disconnect();
  EXPECT_TRUE(adb.commands().empty());
  // This handler never connected, yet an explicit disconnect() on a local server still runs.
  // Ownership decides only at the end of a ScopedConnection and on a remote server.
  auto h = handler_for(QStringLiteral("127.0.0.9:5555"), 5037);
  EXPECT_TRUE(h->disconnect().value.value());
  EXPECT_THAT(adb.commands(), ElementsAre("disconnect 127.0.0.9:5555"));
  EXPECT_EQ(h->serial(), QStringLiteral("127.0.0.9:5555"));  // kept for a reconnect
}

// Another computer's server is shared by everyone using it: a network
// serial there is dropped only when this handler connected it itself.
TEST(Disconnect, OnARemoteServerOnlyATargetThisHandlerConnectedIsDisconnected) {
  // A configured host puts both -H and -P into the command, even for port 5037, which is left out
  // when no host is set.
  const std::string server = "-H 10.0.0.2 -P 5037 ";
  struct Case {
    const char* connect_answer;  // nullptr: the handler never runs adb connect
    bool disconnects;
  } cases[] = {
      {nullptr, false}, {"already connected to 127.0.0.9:5555\n", false}, {"connected to 127.0.0.9:5555\n", true}};
  for (const auto& c : cases) {
    FakeAdb adb({{"rules",
                  {rule("connect 127\\.0\\.0\\.9:5555$", c.connect_answer ? c.connect_answer : ""),
                   rule("disconnect", "disconnected\n")}}});
    auto h = handler_for(QStringLiteral("127.0.0.9:5555"), 5037, nullptr, QStringLiteral("10.0.0.2"));
    if (c.connect_answer) {
      // Both answers count as success and return the same serial; the difference between them is
      // kept inside the handler and shows only at the disconnect.
      EXPECT_EQ(h->connect_tcp(QStringLiteral("127.0.0.9"), 5555).value.value(), "127.0.0.9:5555");
    }
    // Succeeds also when no command is run: leaving a shared connection alone is the intended
    // result, not a failure.
    EXPECT_TRUE(h->disconnect().value.value());
    const auto cmds = adb.commands();
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), server + "disconnect 127.0.0.9:5555"), c.disconnects ? 1 : 0)
        << (c.connect_answer ? c.connect_answer : "(no connect)");
    EXPECT_EQ(h->to_text(), "<ADBHandler target='127.0.0.9:5555' idle>");
    // Once disconnected the target is no longer this handler's.
    EXPECT_TRUE(h->disconnect().value.value());
    // The journal keeps growing, so this counts both disconnect() calls together. For the owned
    // target it must stay at 1; a 2 would mean the handler still thought the target was its own.
    const auto again = adb.commands();
    EXPECT_EQ(std::count(again.begin(), again.end(), server + "disconnect 127.0.0.9:5555"), c.disconnects ? 1 : 0);
  }
}

TEST(GetSerialno, TrimmedOutputWhateverTheExitCode) {
  // The exit code 1 is deliberate: the answer is the trimmed output alone, so "  unknown \n"
  // becomes "unknown" and nothing is thrown.
  FakeAdb adb({{"rules", {rule("get-serialno$", "  unknown \n", 1)}}});
  EXPECT_EQ(handler_for(QStringLiteral("S1"), 5037)->get_serialno().value.value(), "unknown");
}

// ---- the adb server ----

TEST(RestartServer, KillsThenStartsAndWarnsWhenTheKillFailed) {
  // A failing kill-server is normal when no server was running, so it must only be logged as a
  // warning and must not keep start-server from running.
  FakeAdb adb({{"rules", {rule("kill-server$", "", 1, "cannot connect to daemon\n"), rule("start-server$", "")}}});
  Logged log;
  const int port = velmora::test::free_port();
  auto h = handler_for(QStringLiteral("S1"), port, &log);
  const CommandResult r = h->restart_server().value.value();
  // The returned result is that of start-server: it is 0 here although kill-server exited with 1.
  EXPECT_EQ(r.exit_code, 0);
  const std::string p = "-P " + std::to_string(port);
  EXPECT_THAT(adb.commands(), ElementsAre(p + " kill-server", p + " start-server"));
  EXPECT_THAT(log.all().toStdString(), HasSubstr("[WARNING] adb kill-server reported an error"));
  EXPECT_THAT(log.all().toStdString(), HasSubstr("[INFO] ADB server restarted."));
}

TEST(RestartServer, FailedStartIsACommandError) {
  FakeAdb adb({{"rules", {rule("kill-server$", ""), rule("start-server$", "", 1, "could not bind\n")}}});
  auto h = handler_for(std::nullopt, velmora::test::free_port());
  EXPECT_THROW(h->restart_server(), ADBCommandError);
}

TEST(RestartServer, AnotherComputersServerIsRefusedBeforeAnythingRuns) {
  // The rule would answer whatever command came, so the refusal cannot be a side effect of adb
  // failing. The empty journal then shows that kill-server was not even tried.
  FakeAdb adb({{"rules", {rule(".*", "")}}});
  auto h = handler_for(std::nullopt, 5390, nullptr, QStringLiteral("127.0.0.3"));
  EXPECT_THAT(error_of([&] { h->restart_server(); }),
              HasSubstr("the server at 127.0.0.3:5390 runs on another computer"));
  EXPECT_TRUE(adb.commands().empty());
}

// ---- network mode ----

TEST(Tcpip, ErrorTextWithExitZeroIsRefusedAndPortsAreChecked) {
  // The first answer is an error delivered with exit code 0, so tcpip has to look at the text to
  // refuse it.
  FakeAdb adb({{"rules",
                {rule("tcpip 5555$", "error: no devices/emulators found\n"),
                 rule("tcpip 5601$", "restarting in TCP mode port: 5601\n")}}});
  auto h = handler_for(QStringLiteral("S1"), 5037);
  EXPECT_THROW(h->tcpip(5555), ADBCommandError);
  EXPECT_EQ(h->tcpip(5601).value.value(), "restarting in TCP mode port: 5601");
  EXPECT_THROW(h->tcpip(70000), std::invalid_argument);
  // The two commands are those for 5555 and 5601. Port 70000 is above 65535 and is refused before
  // adb runs.
  EXPECT_EQ(adb.commands().size(), 2u);
}

TEST(DeviceIp, RoutesRankedAndFallbacks) {
  struct Case {
    const char* name;
    std::string routes;
    std::string wlan0;
    std::string expected;
  } cases[] = {
      {"cellular before wi-fi",
       "10.0.0.0/8 dev rmnet0 proto kernel scope link src 10.0.0.5\n"
       "192.168.1.0/24 dev wlan0 proto kernel scope link src 192.168.1.23\n",
       "", "192.168.1.23"},
      {"ethernet before wi-fi",
       "192.168.2.0/24 dev eth0 proto kernel scope link src 192.168.2.9\n"
       "192.168.1.0/24 dev wlan0 proto kernel scope link src 192.168.1.23\n",
       "", "192.168.1.23"},
      {"unnamed interface still counts", "default via 192.168.7.1 src 192.168.7.4\n", "", "192.168.7.4"},
      {"equal ranks: the earliest", "a dev eth0 src 192.168.3.1\nb dev eth1 src 192.168.3.2\n", "", "192.168.3.1"},
      {"only loopback and lo, then wlan0's listing",
       "127.0.0.0/8 dev lo src 127.0.0.1\n10.1.0.0/16 dev lo0 src 10.1.0.1\nx dev tun0 src 10.8.0.2\n",
       "3: wlan0: <UP>\n    inet 192.168.50.2/24 brd 192.168.50.255 scope global wlan0\n", "192.168.50.2"},
      {"nothing anywhere", "", "Device \"wlan0\" does not exist.\n", ""},
  };
  for (const auto& c : cases) {
    // The eth0 listing fails in all these cases, so the last one, with no routes and no wlan0,
    // ends in an empty text. device_ip() reports that as an empty value, not as an error.
    FakeAdb adb({{"rules",
                  {rule("shell ip route$", c.routes), rule("shell ip -f inet addr show wlan0$", c.wlan0),
                   rule("shell ip -f inet addr show eth0$", "", 1)}}});
    auto h = handler_for(QStringLiteral("S1"), 5037);
    EXPECT_EQ(h->device_ip().value.value().toStdString(), c.expected) << c.name;
  }
}

TEST(GoWireless, RetriesAFailingConnectUntilItWorks) {
  // Rules are tried in order. The refusing connect rule is limited to two uses, after which the
  // same command falls through to the succeeding rule. That makes two failures and one success,
  // the three connects counted below.
  FakeAdb adb({{"rules",
                {rule("shell ip route$", "192.0.2.0/24 dev wlan0 src 192.0.2.44\n"),
                 rule("tcpip 5601$", "restarting in TCP mode port: 5601\n"),
                 {{"command", "^connect 192\\.0\\.2\\.44:5601$"},
                  {"stdout", "failed to connect to '192.0.2.44:5601': Connection refused\n"},
                  {"times", 2}},
                 rule("^connect 192\\.0\\.2\\.44:5601$", "connected to 192.0.2.44:5601\n")}}});
  auto h = handler_for(QStringLiteral("USB1"), 5037);
  EXPECT_EQ(h->go_wireless(5601).value.value(), "192.0.2.44:5601");
  // From here on the handler addresses the network target in place of the USB serial, and its
  // configuration's host follows.
  EXPECT_EQ(h->serial(), QStringLiteral("192.0.2.44:5601"));
  EXPECT_EQ(h->config_snapshot().host, QStringLiteral("192.0.2.44"));
  const auto cmds = adb.commands();
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "connect 192.0.2.44:5601"), 3);
  // Index 0 is the route query, so tcpip comes second. It must still go to USB1, because the
  // device listens on the network only after this command.
  EXPECT_EQ(cmds[1], "-s USB1 tcpip 5601");
}

TEST(GoWireless, NoAddressIsAConnectionErrorBeforeTcpip) {
  // Fails the route query and both address listings, so no address is left. The check must come
  // before tcpip, or the device would be switched to network mode with no known address to reach
  // it at.
  FakeAdb adb({{"rules", {rule("shell ip", "", 1)}}});
  auto h = handler_for(QStringLiteral("USB1"), 5037);
  EXPECT_EQ(error_of([&] { h->go_wireless(); }),
            "the device reports no Wi-Fi/LAN IP \u2014 join it to the same network first, then retry.");
  for (const auto& c : adb.commands()) EXPECT_THAT(c, Not(HasSubstr("tcpip")));
}

TEST(ConnectTcp, BracketsIpv6AndRefusesEmptyHosts) {
  // The answer names "x" on purpose: the returned serial is built from the host and port passed
  // in, not taken from adb's text.
  FakeAdb adb({{"rules", {rule("^connect", "connected to x\n")}}});
  auto h = handler_for(std::nullopt, 5037);
  // Without the brackets "::1" and port 5602 would run together as "::1:5602", where the port
  // cannot be told from the address.
  EXPECT_EQ(h->connect_tcp(QStringLiteral("::1"), 5602).value.value(), "[::1]:5602");
  EXPECT_THROW(h->connect_tcp(QStringLiteral(""), 5555), std::invalid_argument);
  EXPECT_THAT(adb.commands(), ElementsAre("connect [::1]:5602"));
}

// ---- pairing ----

TEST(Pair, CodeGoesOnStandardInputOnlyAndSuccessIsJudgedByText) {
  // The first rule fits only if the code and a newline arrive on standard input, and it pairs a
  // success text with exit code 1. The second does the reverse, a failure text with exit code 0.
  // Judging by the exit code would get both wrong.
  FakeAdb adb({{"rules",
                {{{"command", "^pair 127\\.0\\.0\\.1:37000$"},
                  {"stdin", "^482913\n$"},
                  {"stdout", "Successfully paired to 127.0.0.1:37000 [guid=adb-X]\n"},
                  {"exit_code", 1}},
                 rule("^pair", "Failed: Wrong password or connection was dropped.\n")}}});
  Logged log;
  auto h = handler_for(std::nullopt, 5037, &log);
  EXPECT_EQ(h->pair(QStringLiteral("127.0.0.1"), 37000, QStringLiteral("482913")).value.value(),
            "Successfully paired to 127.0.0.1:37000 [guid=adb-X]");
  EXPECT_EQ(error_of([&] { h->pair(QStringLiteral("127.0.0.1"), 37001, QStringLiteral("111111")); }),
            "Pairing failed: Failed: Wrong password or connection was dropped.");
  const auto calls = adb.calls();
  ASSERT_EQ(calls.size(), 2u);
  // Arguments can be seen by other processes in the process list, so the whole argument list is
  // compared to show that the code is not in it.
  EXPECT_EQ(calls[0]["argv"], Json::array({"pair", "127.0.0.1:37000"}));
  EXPECT_EQ(calls[0]["stdin"], "482913\n");
  EXPECT_THAT(log.all().toStdString(), HasSubstr("Paired with 127.0.0.1:37000."));
  EXPECT_THAT(log.all().toStdString(), Not(HasSubstr("482913")));
  EXPECT_THAT(log.all().toStdString(), Not(HasSubstr("111111")));
}

TEST(Pair, SafeModeFailureLogsNoCode) {
  // Here adb itself repeats the code in its error text. The log has to keep that message, since it
  // explains the failure, but with the code taken out.
  FakeAdb adb({{"rules", {rule("^pair", "", 1, "adb: unknown command pair 555123\n")}}});
  Logged log;
  auto h = handler_for(std::nullopt, 5037, &log);
  // The last argument makes the failure come back in the result, so the test can go on to look at
  // what was logged.
  auto r = h->pair(QStringLiteral("127.0.0.1"), 37000, QStringLiteral("555123"), true);
  EXPECT_FALSE(r.ok());
  EXPECT_THAT(log.all().toStdString(), HasSubstr("pair failed: Pairing failed: adb: unknown command pair"));
  EXPECT_THAT(log.all().toStdString(), Not(HasSubstr("555123")));
}

// ---- reboot and the daemon commands ----

TEST(Reboot, ModeIsOneWordAndTheResultIsTheExitCode) {
  // The second pattern ends at "reboot", so it does not fit "reboot recovery". A non-zero exit
  // gives false here, not an exception.
  FakeAdb adb({{"rules", {rule("reboot recovery$", ""), rule("reboot$", "", 1)}}});
  auto h = handler_for(QStringLiteral("S1"), 5037);
  EXPECT_TRUE(h->reboot(QStringLiteral("recovery")).value.value());
  EXPECT_FALSE(h->reboot().value.value());
}

TEST(Root, RefusalAlreadyDoneAndRestart) {
  // These patterns need the -s option to tell the three devices apart, and rule() does not see
  // global options, hence match_rule.
  FakeAdb adb({{"rules",
                {match_rule("-s PROD root$", "adbd cannot run as root in production builds\n"),
                 match_rule("-s DONE root$", "adbd is already running as root\n"),
                 match_rule("-s FRESH root$", "restarting adbd as root\n"),
                 match_rule("-s FRESH unroot$", "adbd not running as root\n"), rule("wait-for-device$", "")}}});
  // The refusal comes with exit code 0, so it is recognised by its text.
  EXPECT_THROW(handler_for(QStringLiteral("PROD"), 5037)->root(), ADBCommandError);
  EXPECT_EQ(handler_for(QStringLiteral("DONE"), 5037)->root().value.value(), "adbd is already running as root");
  EXPECT_EQ(handler_for(QStringLiteral("FRESH"), 5037)->root().value.value(), "restarting adbd as root");
  EXPECT_EQ(handler_for(QStringLiteral("FRESH"), 5037)->unroot().value.value(), "adbd not running as root");
  // wait-for-device follows only the root call that restarted the daemon, since the device drops
  // off for a moment then. When the daemon was already root, or unroot had nothing to undo, there
  // is no restart to wait for.
  EXPECT_THAT(adb.commands(), ElementsAre("-s PROD root", "-s DONE root", "-s FRESH root", "-s FRESH wait-for-device",
                                          "-s FRESH unroot"));
}

TEST(Remount, SuccessWordOverridesRefusals) {
  // The word of success is looked for before the signs of refusal, so the leading "error:" of the
  // first case does no harm. Silence counts as success too, because some commands print nothing
  // when all went well.
  struct Case {
    const char* out;
    bool ok;
  } cases[] = {
      {"error: overlayfs already set up\nremount succeeded\n", true},
      {"", true},
      {"Not running as root. Try \"adb root\" first.\n", false},
      {"remount failed\n", false},
  };
  for (const auto& c : cases) {
    FakeAdb adb({{"rules", {rule("remount$", c.out)}}});
    auto r = handler_for(QStringLiteral("S1"), 5037)->remount(true);
    EXPECT_EQ(r.ok(), c.ok) << c.out;
    if (c.ok) {
      // Holds for the empty output as well: the handler supplies a text of its own, so callers
      // always have something to show after a success.
      EXPECT_FALSE(r.value->isEmpty());
    }
  }
}

TEST(Verity, RefusalWords) {
  FakeAdb adb(
      {{"rules",
        {rule("disable-verity$", "verity cannot be disabled/enabled - USER build\n"),
         rule("enable-verity$", "Verity enabled on /system\nNow reboot your device for settings to take effect\n")}}});
  auto h = handler_for(QStringLiteral("S1"), 5037);
  // The refusal arrives with exit code 0. The error has to name the command as well as adb's
  // reason, so both parts are checked.
  try {
    h->disable_verity();
    ADD_FAILURE() << "no error";
  } catch (const ADBCommandError& e) {
    EXPECT_THAT(std::string(e.what()), HasSubstr("'disable-verity'"));
    EXPECT_THAT(std::string(e.what()), HasSubstr("cannot be disabled"));
  }
  EXPECT_THAT(h->enable_verity().value.value().toStdString(), HasSubstr("Verity enabled"));
}

TEST(MountRw, PathIsOneQuotedWordAndRefusalsCount) {
  // The specific rule stands first. If the path were quoted differently, the command would fall to
  // the general rule, whose refusal text would make the first expectation fail.
  FakeAdb adb(
      {{"rules",
        {rule("shell mount -o remount,rw '/my dir'$", ""), rule("shell mount", "mount: '/x' not in /proc/mounts\n")}}});
  auto h = handler_for(QStringLiteral("S1"), 5037);
  // mount prints nothing on success, so the handler returns "ok" in place of an empty text.
  EXPECT_EQ(h->mount_rw(QStringLiteral("/my dir")).value.value(), "ok");
  EXPECT_THROW(h->mount_rw(QStringLiteral("/x")), ADBCommandError);
  ASSERT_FALSE(adb.calls().empty());
  // adb shell joins its arguments with spaces and the device's shell splits them again. The single
  // quotes must therefore be part of the argument, or "/my dir" would reach mount as two words.
  EXPECT_EQ(adb.calls()[0]["argv"], Json::array({"-s", "S1", "shell", "mount", "-o", "remount,rw", "'/my dir'"}));
}

}  // namespace
