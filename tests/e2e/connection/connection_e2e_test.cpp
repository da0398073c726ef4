// The device list, connecting, pairing, discovery, the daemon commands and
// reboot, run as a user runs them: the `velmora` program against Debian's
// adb on a private server port and the simulated device, and the stand-in
// adb for what Debian's adb cannot do (pair, mdns).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "simdevice/sim_fixture.h"
#include "support/test_env.h"
#include "velmora/platform/process.h"

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using velmora::test::RunResult;
using velmora::test::SimDevice;
using velmora::test::SimDeviceTest;
using velmora::test::SimFixture;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

// Every run through this helper has VELMORA_AUTO_FETCH set to 0. A test that starts the process
// directly must set it itself, as the terminal test at the end does. `env` holds "NAME=value"
// strings and is taken by value, so the caller's list stays unchanged.
RunResult velmora_run(const std::vector<std::string>& words, std::vector<std::string> env = {},
                      double timeout_s = 60.0) {
  std::vector<std::string> argv{VELMORA_BIN};
  argv.insert(argv.end(), words.begin(), words.end());
  env.push_back("VELMORA_AUTO_FETCH=0");
  return velmora::test::run_program(argv, nullptr, timeout_s, env);
}

std::string loopback_target(int port) { return "127.0.0.1:" + std::to_string(port); }

// Counts exact matches only: "reboot:" does not count "reboot:recovery".
int count_of(const std::vector<std::string>& list, const std::string& item) {
  return static_cast<int>(std::count(list.begin(), list.end(), item));
}

// The services that adb asked the device for, in journal order, without the journal's other
// entries such as shell commands. Tests compare the whole list to show that nothing else was
// requested, for example no reboot after a refusal.
std::vector<std::string> services_of(const SimDevice& d) {
  std::vector<std::string> out;
  for (const auto& j : d.journal())
    if (j.source == "service") out.push_back(j.service);
  return out;
}

// The stand-in adb with a scenario and a journal of its calls.
class StandIn {
 public:
  // server_port: the --adb-port given to velmora (a free one by default).
  explicit StandIn(const Json& scenario, int server_port = velmora::test::free_port())
      : dir_(velmora::test::make_temp_dir("fakeadb")), port_(server_port) {
    // The temporary stream is closed at the end of this statement, so the scenario is completely
    // written before any adb can read it.
    std::ofstream(dir_ + "/scenario.json") << scenario.dump();
  }
  // Lets a test write the scenario as nested braces. The JSON library turns a list into an object
  // when every element is a pair that starts with a string, and into an array otherwise. The outer
  // braces with "rules" therefore become an object, and the list of rules an array of objects.
  StandIn(Json::initializer_list_t scenario, int server_port = velmora::test::free_port())  // NOLINT
      : StandIn(Json(scenario), server_port) {}
  RunResult velmora(std::vector<std::string> words) const {
    words.insert(words.begin(), {"--adb-path", FAKEADB_PATH, "--adb-port", std::to_string(port_)});
    return velmora_run(words, {"FAKEADB_SCENARIO=" + dir_ + "/scenario.json", "FAKEADB_JOURNAL=" + dir_ + "/journal"},
                       30.0);
  }
  // Reads the journal from the start each time, one JSON record per line, so the result covers all
  // runs so far and not just the last one. If adb has not run yet there is no file, and the list
  // is empty.
  std::vector<Json> calls() const {
    std::vector<Json> out;
    std::ifstream in(dir_ + "/journal");
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(Json::parse(line));
    return out;
  }
  std::string port() const { return std::to_string(port_); }
  std::string scenario() const { return dir_ + "/scenario.json"; }
  std::string journal() const { return dir_ + "/journal"; }

 private:
  std::string dir_;
  int port_;
};

class ConnectionE2E : public SimDeviceTest {
 protected:
  // Adds the port of the fixture's private server, so that velmora and the direct `sim().adb`
  // calls see the same devices. Further global options, such as --adb-host, may still come first
  // in `words`.
  RunResult velmora(std::vector<std::string> words, double timeout_s = 60.0) {
    words.insert(words.begin(), {"--adb-port", std::to_string(sim().server_port())});
    return velmora_run(words, {}, timeout_s);
  }
  // Runs velmora on another thread, for commands that wait for the device
  // while this thread brings it back.
  std::future<RunResult> velmora_async(std::vector<std::string> words, double timeout_s = 60.0) {
    words.insert(words.begin(), {"--adb-port", std::to_string(sim().server_port())});
    // `std::launch::async` is needed: a deferred call would start only at `get()`, after the test
    // had already tried to bring back a device that nobody had restarted. The lambda copies its
    // values because it outlives this function. The destructor of the returned future waits for
    // the run, so a test that fails early still takes until velmora ends.
    return std::async(std::launch::async, [words, timeout_s] { return velmora_run(words, {}, timeout_s); });
  }
  // After a reboot or an adbd restart: the server shows the device offline;
  // bring it back without the server's 10 s retry.
  void bring_back(const SimDevice& d) {
    // The offline state must be seen first. Reconnecting earlier could meet the old connection,
    // before the restart has happened. A failed ASSERT here leaves only this helper, not the
    // calling test, which then goes on to its own checks.
    ASSERT_TRUE(sim().wait_for_state(d.serial(), "offline", 10)) << sim().state_of(d.serial());
    ASSERT_TRUE(sim().reconnect(d));
  }
};

// ---- the device list ----

TEST_F(ConnectionE2E, DevicesAsTextAndJson) {
  RunResult none = velmora({"devices"});
  EXPECT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.out, "No devices found on USB. Plug in (enable USB debugging), or:  velmora connect HOST:PORT\n");
  // The same server named as another computer's.
  const std::string server = "127.0.0.1:" + std::to_string(sim().server_port());
  // Naming a host, even a loopback one, makes velmora treat the server as a remote one, and the
  // message changes from "on USB" to the server's address.
  RunResult remote = velmora({"--adb-host", "127.0.0.1", "devices"});
  EXPECT_EQ(remote.exit_code, 0) << remote.err;
  EXPECT_EQ(remote.out, "No devices found on the adb server at " + server +
                            ". Plug in (enable USB debugging), or:  velmora connect HOST:PORT\n");

  SimDevice& d = sim().start_device("phone");
  RunResult text = velmora({"devices"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.out, d.serial() + "  device  model=Pixel_7\n");

  RunResult json = velmora({"--json", "devices"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  const Json list = Json::parse(json.out);
  ASSERT_EQ(list.size(), 1u);
  // The ordered JSON type keeps the keys as they were printed, so this checks their order as well
  // as their names.
  std::vector<std::string> keys;
  for (const auto& [k, v] : list[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"serial", "state", "model", "product", "device", "transport_id", "extra"}));
  EXPECT_EQ(list[0]["serial"], d.serial());
  EXPECT_EQ(list[0]["state"], "device");
  EXPECT_EQ(list[0]["model"], "Pixel_7");
  EXPECT_EQ(list[0]["product"], "panther");
  EXPECT_EQ(list[0]["device"], "panther");
  // The adb server hands out this number, so its value cannot be known beforehand. Only its form
  // is checked: not empty, and digits throughout.
  const std::string tid = list[0]["transport_id"].get<std::string>();
  EXPECT_FALSE(tid.empty());
  EXPECT_EQ(tid.find_first_not_of("0123456789"), std::string::npos) << tid;
  // Every key:value of the server's line, in its order.
  EXPECT_EQ(list[0]["extra"],
            (Json{{"product", "panther"}, {"model", "Pixel_7"}, {"device", "panther"}, {"transport_id", tid}}));
  // The indented layout.
  EXPECT_EQ(json.out.substr(0, 17), "[\n  {\n    \"serial");
}

TEST(ConnectionProgram, UnreachableRemoteServerGivesGuidance) {
  // A loopback address other than the usual one, with a port where no server is expected, so the
  // connection fails on this computer without any network traffic.
  RunResult r = velmora_run({"--adb-host", "127.0.0.3", "--adb-port", "5390", "devices"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("ERROR: Could not reach the adb server at 127.0.0.3:5390. On that machine run:  adb -a "
                               "nodaemon server start  (and allow TCP 5390 through its firewall)."));
}

// ---- connecting ----

TEST_F(ConnectionE2E, ADeviceCommandConnectsTheNetworkTargetItself) {
  SimDevice& d = sim().start_device("phone");
  // The server forgets the device: velmora must run adb connect itself.
  ASSERT_EQ(sim().adb({"disconnect", d.serial()}).exit_code, 0);
  // An empty state means that the server does not list the device at all, which differs from
  // "offline".
  ASSERT_EQ(sim().state_of(d.serial()), "");

  RunResult r = velmora({"-s", d.serial(), "ip"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The Wi-Fi route wins over the cellular one.
  EXPECT_EQ(r.out, "192.168.1.23\n");
  EXPECT_THAT(r.err, HasSubstr("[INFO] velmora." + d.serial() + ": Connecting to " + d.serial() + "\u2026\n"));
  EXPECT_THAT(r.err, HasSubstr("[INFO] velmora." + d.serial() + ": Connected to " + d.serial() + " (device).\n"));
  // The connection stays in the server after the program ended.
  EXPECT_EQ(sim().state_of(d.serial()), "device");
}

TEST_F(ConnectionE2E, ConnectAndDisconnectHostCommands) {
  SimDevice& d = sim().start_device("phone");
  ASSERT_EQ(sim().adb({"disconnect", d.serial()}).exit_code, 0);

  // Standard output carries just the serial, ready to be passed to `-s`. Connecting a second time
  // succeeds with the same output, so scripts may repeat the command.
  RunResult made = velmora({"connect", d.serial()});
  EXPECT_EQ(made.exit_code, 0) << made.err;
  EXPECT_EQ(made.out, d.serial() + "\n");
  EXPECT_EQ(sim().state_of(d.serial()), "device");
  RunResult again = velmora({"connect", d.serial()});  // adb: "already connected"
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, d.serial() + "\n");

  RunResult gone = velmora({"disconnect", d.serial()});
  EXPECT_EQ(gone.exit_code, 0) << gone.err;
  EXPECT_EQ(gone.out, "disconnected " + d.serial() + "\n");
  EXPECT_EQ(sim().state_of(d.serial()), "");
  // adb exits 1 with "error: no such device": a failure with adb's text.
  RunResult unknown = velmora({"disconnect", d.serial()});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_THAT(unknown.err, HasSubstr("error: no such device '" + d.serial() + "'"));

  // An empty HOST:PORT is still an argument, so the parser accepts it and the command itself
  // refuses it: exit code 1, not the 2 of a usage error.
  RunResult empty = velmora({"connect", ""});
  EXPECT_EQ(empty.exit_code, 1);
  EXPECT_EQ(empty.err, "Error: invalid host:port ''\n");
}

TEST_F(ConnectionE2E, RefusedPortFailsAlthoughAdbExitsZero) {
  // A port that was just found free has no listener, so the connection is refused at once and does
  // not time out.
  const int port = velmora::test::free_port();
  const std::string target = loopback_target(port);
  // The premise: adb itself says it failed and exits with 0.
  RunResult plain = sim().adb({"connect", target});
  // If adb ever returned a failure code here, the rest of the test would no longer show that
  // velmora judges adb by its words.
  ASSERT_EQ(plain.exit_code, 0);
  ASSERT_THAT(plain.out, HasSubstr("failed to connect to '" + target + "': Connection refused"));

  RunResult r = velmora({"-s", target, "ip"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // The advice repeats the port of the target in its `adb tcpip` hint, so the user can copy the
  // command as it stands.
  EXPECT_THAT(r.err,
              HasSubstr("ERROR: adb connect " + target + " failed: failed to connect to '" + target +
                        "': Connection refused. Check the head unit's IP, that 'adb tcpip " + std::to_string(port) +
                        "' was run over USB first (or wireless debugging is on), and that you can reach it "
                        "on the network.\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("Connected to")));
}

TEST_F(ConnectionE2E, TwoDevicesAndNoSerialAskToChoose) {
  SimDevice& a = sim().start_device("phone");
  SimDevice& b = sim().start_device("phone");
  // The message names the online devices in the server's order.
  std::vector<std::string> order;
  std::istringstream listed(velmora({"devices"}).out);
  // The serial is what comes before the first double blank: "PHONE1  device  model=Pixel_7" gives
  // "PHONE1".
  for (std::string line; std::getline(listed, line);) order.push_back(line.substr(0, line.find("  ")));
  // Guards `order[0]` and `order[1]` below, which would be out of range if a device were missing
  // from the list.
  ASSERT_EQ(order.size(), 2u);
  ASSERT_THAT(order, Contains(a.serial()));
  ASSERT_THAT(order, Contains(b.serial()));

  RunResult r = velmora({"ip"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("ERROR: Multiple devices on USB (" + order[0] + ", " + order[1] +
                               "); set serial=... to choose one.\n"));
  // One of them named: no question.
  RunResult chosen = velmora({"-s", b.serial(), "ip"});
  EXPECT_EQ(chosen.exit_code, 0) << chosen.err;
}

// Two devices are listed but only one is online. The unauthorized one does not count as a
// candidate, so there is no question about which to take.
TEST_F(ConnectionE2E, OnlyOnlineDeviceIsTakenWithoutASerial) {
  SimDevice& d = sim().start_device("phone");
  sim().start_device("unauthorized", "unauthorized");
  RunResult r = velmora({"ip"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "192.168.1.23\n");
  EXPECT_THAT(r.err, HasSubstr("Connected to " + d.serial() + " (device)."));
}

TEST_F(ConnectionE2E, UnauthorizedDeviceIsNotReady) {
  SimDevice& d = sim().start_device("unauthorized", "unauthorized");
  // The state query never connects and never fails.
  RunResult state = velmora({"-s", d.serial(), "state"});
  EXPECT_EQ(state.exit_code, 0) << state.err;
  EXPECT_EQ(state.out, "unauthorized\n");

  // adb's wait-for-device never returns for an unauthorized device, so this
  // takes the whole connect time-out (20 s, the user's time to accept the
  // prompt); then the state and what to do about it are reported.
  RunResult r = velmora({"-s", d.serial(), "ip"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("ERROR: Device " + d.serial() +
                               " is 'unauthorized', not ready. If 'unauthorized', accept the USB-debugging / wireless "
                               "prompt on the screen; if 'offline', replug or re-run adb connect.\n"));
  // The device saw no command at all: velmora stops at the readiness check and does not try `ip`
  // on a device that cannot answer.
  EXPECT_TRUE(d.shell_commands().empty());
}

TEST_F(ConnectionE2E, StateAndSerialnoWithoutConnecting) {
  SimDevice& d = sim().start_device("phone");
  // Each row is a query that must leave the connections alone. The last one names a target the
  // server has never seen: velmora prints "unknown" and exits with 0, where adb would report an
  // error.
  struct Case {
    std::vector<std::string> words;
    std::string out;
  } cases[] = {
      {{"-s", d.serial(), "state"}, "device\n"},
      {{"-s", d.serial(), "serialno"}, d.serial() + "\n"},
      {{"-s", loopback_target(velmora::test::free_port()), "state"}, "unknown\n"},
  };
  for (const auto& c : cases) {
    RunResult r = velmora(c.words);
    EXPECT_EQ(r.exit_code, 0) << c.words.back() << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.words.back();
    // Nothing was connected first.
    EXPECT_THAT(r.err, Not(HasSubstr("Connecting to")));
  }
}

TEST_F(ConnectionE2E, RestartServerReplacesThePrivateServer) {
  // Started only so that the old server has a network device to forget.
  SimDevice& d = sim().start_device("phone");
  RunResult r = velmora({"restart-server"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // These two lines are adb's own text. The port in them shows that the new server runs on the
  // private port and not on the default one.
  EXPECT_EQ(r.out, "* daemon not running; starting now at tcp:" + std::to_string(sim().server_port()) +
                       "\n* daemon started successfully\n");
  EXPECT_THAT(r.err, HasSubstr("Restarting the adb server\u2026"));
  EXPECT_THAT(r.err, HasSubstr("ADB server restarted."));
  // A fresh server: it answers, and no longer knows the network device.
  EXPECT_EQ(sim().state_of(d.serial()), "");
  EXPECT_EQ(velmora({"devices"}).out,
            "No devices found on USB. Plug in (enable USB debugging), or:  velmora connect HOST:PORT\n");
}

TEST(ConnectionProgram, RestartServerRefusesAnotherComputersServerBeforeKillingIt) {
  const std::string dir = velmora::test::make_temp_dir("restart");
  // The rule would let both kill-server and start-server succeed, since both end in "server". If
  // velmora ran adb by mistake, the call would go through and leave a journal, so the missing file
  // at the end is real evidence.
  std::ofstream(dir + "/scenario.json") << R"({"rules": [{"command": "server$", "stdout": ""}]})";
  RunResult r =
      velmora_run({"--adb-path", FAKEADB_PATH, "--adb-host", "127.0.0.3", "--adb-port", "5390", "restart-server"},
                  {"FAKEADB_SCENARIO=" + dir + "/scenario.json", "FAKEADB_JOURNAL=" + dir + "/journal"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("ERROR: restart_server only restarts this computer's adb server; the server at "
                               "127.0.0.3:5390 runs on another computer"));
  // adb never ran: nothing was killed.
  EXPECT_FALSE(std::filesystem::exists(dir + "/journal"));
}

// ---- the daemon commands ----

TEST_F(ConnectionE2E, RootRefusedOnAProductionBuild) {
  SimDevice& d = sim().start_device("phone");
  RunResult r = velmora({"-s", d.serial(), "root"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // adb exits with 0 although adbd refused, so velmora has to recognise the refusal by its text.
  // The message keeps the misleading exit code visible.
  EXPECT_THAT(r.err, HasSubstr("ERROR: Command failed (exit=0): 'root'"));
  EXPECT_THAT(r.err, HasSubstr("adbd cannot run as root in production builds"));
  EXPECT_EQ(sim().state_of(d.serial()), "device");  // adbd did not restart
}

TEST_F(ConnectionE2E, RootRestartsAdbdAndWaitsThenReturnsAtOnceWhenAlreadyRoot) {
  SimDevice& d = sim().start_device("rooted");
  // `root` does not return until the device is back, and in this test only this thread can bring
  // it back. The command therefore runs on another thread, and its result is collected after
  // `bring_back`.
  auto first = velmora_async({"-s", d.serial(), "root"});
  bring_back(d);
  RunResult restarted = first.get();
  EXPECT_EQ(restarted.exit_code, 0) << restarted.err;
  EXPECT_EQ(restarted.out, "restarting adbd as root\n");

  const auto started = Clock::now();
  RunResult again = velmora({"-s", d.serial(), "root"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "adbd is already running as root\n");
  // No wait for a restart that does not happen (it would take 10 s).
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
  // Both runs sent the request to adbd. The second one was quick because it understood the answer,
  // not because velmora skipped the question.
  EXPECT_EQ(count_of(services_of(d), "root:"), 2);
}

TEST_F(ConnectionE2E, RemountIsJudgedByItsWords) {
  // adb 29 runs remount as a device command on devices with remount_shell.
  struct Case {
    const char* name;
    const char* output;
    int exit_code;
    bool ok;
  } cases[] = {
      {"error and success",
       "Disabling verity for /system\nerror: overlayfs setup skipped for /vendor\nremount succeeded\n", 0, true},
      {"refused with exit 0", "remount failed: permission denied\n", 0, false},
  };
  // The fault rule makes the device answer `remount` with the text of the case. Both cases exit
  // with 0, so only the words can decide: one contains "error:" and still succeeds, the other
  // reports no error code and still fails. Each case starts a device of its own, so its command
  // list begins empty, and `-s` picks it among those started before.
  for (const auto& c : cases) {
    SimDevice& d = sim().start_device(SimFixture::profile_with_faults(
        "rooted", Json::array({{{"match", "^remount$"}, {"stdout", c.output}, {"exit_code", c.exit_code}}})));
    RunResult r = velmora({"-s", d.serial(), "remount"});
    EXPECT_EQ(d.shell_commands(), std::vector<std::string>{"remount"}) << c.name;
    if (c.ok) {
      EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
      EXPECT_EQ(r.out, c.output) << c.name;
    } else {
      EXPECT_EQ(r.exit_code, 1) << c.name;
      EXPECT_EQ(r.out, "") << c.name;
      EXPECT_THAT(r.err, HasSubstr("ERROR: Command failed (exit=0): 'remount'")) << c.name;
    }
  }
}

TEST_F(ConnectionE2E, MountRwSendsThePathAsOneQuotedWord) {
  // The device answers only the command with the path as one quoted word.
  SimDevice& d = sim().start_device(SimFixture::profile_with_faults(
      "rooted", Json::array({{{"match", "^mount -o remount,rw '/my dir'$"}, {"stdout", ""}, {"exit_code", 0}}})));
  RunResult r = velmora({"-s", d.serial(), "mount-rw", "/my dir"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "ok\n");
  // The quotes reach the device's shell. Without them it would split the path at the blank into
  // "/my" and "dir".
  EXPECT_EQ(d.shell_commands(), std::vector<std::string>{"mount -o remount,rw '/my dir'"});
}

TEST_F(ConnectionE2E, TcpipRestartsAdbdOnThePort) {
  SimDevice& d = sim().start_device("phone");
  RunResult r = velmora({"-s", d.serial(), "tcpip", "15555"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "restarting in TCP mode port: 15555\n");
  EXPECT_THAT(r.err, HasSubstr("adbd now listening on tcp:15555."));
  // Checks what reached the device, since the text printed above could be right even if the port
  // had been lost on the way.
  EXPECT_THAT(services_of(d), Contains("tcpip:15555"));
}

TEST_F(ConnectionE2E, VerityRefusedOnAUserBuildAndRebootOnlyAfterItWorked) {
  SimDevice& user = sim().start_device("phone");
  // Both commands are given --reboot, so a reboot would follow if velmora took adb's exit code 0
  // for success.
  for (const char* command : {"disable-verity", "enable-verity"}) {
    RunResult r = velmora({"-s", user.serial(), command, "--reboot"});
    EXPECT_EQ(r.exit_code, 1) << command;
    EXPECT_EQ(r.out, "") << command;
    EXPECT_THAT(r.err, HasSubstr(std::string("ERROR: Command failed (exit=0): '") + command + "'")) << command;
    EXPECT_THAT(r.err, HasSubstr("verity cannot be disabled/enabled - USER build")) << command;
  }
  // Refused: no sync and no reboot.
  EXPECT_TRUE(user.shell_commands().empty());
  // One request for each command and nothing after it. A "reboot:" entry here would mean that a
  // refused change had restarted the device.
  EXPECT_EQ(services_of(user), (std::vector<std::string>{"disable-verity:", "enable-verity:"}));

  SimDevice& d = sim().start_device("rooted");
  // Changing verity needs an adbd that runs as root, so this device is rooted first. `get()` below
  // must return before the next command, or that command could meet the restarting adbd.
  auto rooting = velmora_async({"-s", d.serial(), "root"});
  bring_back(d);
  ASSERT_EQ(rooting.get().exit_code, 0);
  RunResult r = velmora({"--json", "-s", d.serial(), "disable-verity", "--reboot"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out), (Json{{"ok", true},
                                      {"result",
                                       "Verity disabled on /system\nNow reboot your device for settings to "
                                       "take effect"},
                                      {"message", "rebooting to apply it"}}));
  // `sync` writes pending data to storage before the reboot. It is a shell command, while the
  // verity change and the reboot are services, so the two kinds are checked in separate lists.
  EXPECT_EQ(d.shell_commands(), std::vector<std::string>{"sync"});
  EXPECT_EQ(services_of(d), (std::vector<std::string>{"root:", "disable-verity:", "reboot:"}));
}

// `wireless` through the stand-in, so that no adb connects to an address a
// device reports; the private server of the fixture answers the probe.
TEST_F(ConnectionE2E, WirelessSwitchesAUsbDeviceToTheNetwork) {
  // The rules match a command without its -P and -s options, while the journal keeps the full
  // argument list. The port is that of the fixture's server, because velmora checks whether a
  // server answers there.
  StandIn adb({{"rules",
                {{{"command", "^wait-for-device$"}, {"stdout", ""}},
                 {{"command", "^get-state$"}, {"stdout", "device\n"}},
                 // No usable route (cellular, loopback): the address of wlan0.
                 {{"command", "^shell ip route$"},
                  {"stdout",
                   "10.87.14.20/30 dev rmnet_data0 proto kernel scope link src 10.87.14.22\n"
                   "127.0.0.0/8 dev wlan0 proto kernel scope link src 127.0.0.1\n"}},
                 {{"command", "^shell ip -f inet addr show wlan0$"},
                  {"stdout",
                   "30: wlan0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc mq state UP group default qlen 3000\n"
                   "    inet 127.0.0.5/24 brd 127.0.0.255 scope global wlan0\n"}},
                 {{"command", "^tcpip 15555$"}, {"stdout", "restarting in TCP mode port: 15555\n"}},
                 {{"command", "^connect 127\\.0\\.0\\.5:15555$"}, {"stdout", "connected to 127.0.0.5:15555\n"}}}}},
              sim().server_port());
  RunResult r = adb.velmora({"-s", "USB1", "wireless", "15555"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "connected wirelessly as 127.0.0.5:15555 - the USB cable can be unplugged now\n");
  std::vector<std::string> commands;
  for (const auto& c : adb.calls()) {
    std::string joined;
    // Skips the first two arguments, "-P" and the port, and joins the rest with blanks: ["-P",
    // "5555", "-s", "USB1", "tcpip", "15555"] becomes "-s USB1 tcpip 15555".
    for (std::size_t i = 2; i < c["argv"].size(); ++i) joined += (i > 2 ? " " : "") + c["argv"][i].get<std::string>();
    commands.push_back(joined);
  }
  // tcpip before the connect.
  const auto tcpip = std::find(commands.begin(), commands.end(), "-s USB1 tcpip 15555");
  const auto connect = std::find(commands.begin(), commands.end(), "connect 127.0.0.5:15555");
  // Both must be found before their positions are compared. A missing connect would give the end
  // position, which lies after everything, and the order check would pass wrongly.
  ASSERT_NE(tcpip, commands.end());
  ASSERT_NE(connect, commands.end());
  EXPECT_LT(tcpip, connect);
  // A server already answers on the port, so velmora has no reason to start one.
  EXPECT_THAT(commands, Not(Contains(HasSubstr("start-server"))));
}

// ---- reboot ----

TEST_F(ConnectionE2E, RebootGoesAwayAndComesBackWithStateAndWait) {
  SimDevice& d = sim().start_device("phone");
  RunResult r = velmora({"-s", d.serial(), "reboot"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "reboot\n");
  EXPECT_EQ(services_of(d), std::vector<std::string>{"reboot:"});
  // The server notices the lost connection only after a moment. Without this wait the state query
  // below could still print "device".
  ASSERT_TRUE(sim().wait_for_state(d.serial(), "offline", 10));

  RunResult away = velmora({"-s", d.serial(), "state"});
  EXPECT_EQ(away.exit_code, 0) << away.err;
  EXPECT_EQ(away.out, "offline\n");

  // A wait that is still running when the device comes back ends then.
  auto waiting = velmora_async({"-s", d.serial(), "wait", "30"});
  // A short wait runs out while the device is away (the server retries only
  // every 10 s).
  RunResult short_wait = velmora({"-s", d.serial(), "wait", "1"});
  // The "1" from the command line is read as a floating-point number and so appears as "1.0s".
  // Comparing the whole of standard error shows that nothing else was logged.
  EXPECT_EQ(short_wait.exit_code, 1);
  EXPECT_EQ(short_wait.err, "ERROR: Timed out after 1.0s waiting for " + d.serial() + ".\n");

  // Done only after the short wait has ended, or that wait could succeed as well. The longer one
  // is still running with its 30 s limit and must now end by itself.
  ASSERT_TRUE(sim().reconnect(d));
  RunResult waited = waiting.get();
  EXPECT_EQ(waited.exit_code, 0) << waited.err;
  EXPECT_EQ(waited.out, "device online\n");
  EXPECT_EQ(velmora({"-s", d.serial(), "state"}).out, "device\n");
}

TEST_F(ConnectionE2E, RebootWaitWaitsUntilTheBootCompleted) {
  // Boot completion comes 3 s after the device is back: at least two
  // property queries are needed (they are 2 s apart).
  SimDevice& d = sim().start_device(
      SimFixture::profile_with("phone", [](nlohmann::json& p) { p["boot_completed_delay_ms"] = 3000; }));
  // The 40 s have to cover the time until `bring_back` has reconnected the device, the 3 s boot
  // delay and the pause between two queries.
  auto rebooting = velmora_async({"-s", d.serial(), "reboot", "--wait", "--wait-timeout", "40"});
  bring_back(d);
  RunResult r = rebooting.get();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "reboot \u2014 the device is back\n");
  EXPECT_THAT(r.err, HasSubstr("Waiting for the device to boot\u2026\n"));
  // The first query after the return still finds the boot unfinished, so one query alone would
  // mean that velmora stopped waiting too early.
  EXPECT_GE(count_of(d.shell_commands(), "getprop sys.boot_completed"), 2);
  EXPECT_EQ(sim().adb(d, {"shell", "getprop", "sys.boot_completed"}).out, "1\n");
}

TEST_F(ConnectionE2E, RebootToAModeDoesNotWait) {
  SimDevice& d = sim().start_device("phone");
  // A device in recovery does not reach the normal boot state that --wait looks for, so waiting
  // would only run into its time-out. velmora says so, ignores the option and still exits with 0.
  RunResult r = velmora({"-s", d.serial(), "reboot", "recovery", "--wait"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "reboot recovery\n");
  EXPECT_THAT(r.err, HasSubstr("--wait only waits for a normal boot, not recovery.\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("Waiting for the device to boot")));
  EXPECT_EQ(services_of(d), std::vector<std::string>{"reboot:recovery"});
}

// ---- pairing and discovery ----

TEST_F(ConnectionE2E, DiscoverAndPairWithDebiansAdb) {
  // Finding nothing is a normal result: exit code 0 with advice as text, and an empty list as
  // JSON, so a script can parse the output either way.
  RunResult discover = velmora({"discover"});
  EXPECT_EQ(discover.exit_code, 0) << discover.err;
  EXPECT_EQ(discover.out,
            "No Wireless-debugging devices found on the LAN.\nOn the device: Settings > Developer options > Wireless "
            "debugging (Android 11+). Pairing entries need 'velmora pair' first.\n");
  RunResult json = velmora({"--json", "discover", "--connect"});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.out, "[]\n");

  RunResult pair = velmora({"pair", "127.0.0.1:37000", "246810"});
  EXPECT_EQ(pair.exit_code, 1);
  EXPECT_EQ(pair.out, "");
  EXPECT_THAT(pair.err, HasSubstr("ERROR: Pairing failed: adb: unknown command pair"));
  // The pairing code must not show up even when the whole command fails.
  EXPECT_THAT(pair.err, Not(HasSubstr("246810")));
}

TEST(ConnectionProgram, PairThroughTheStandInKeepsTheCodeOffTheCommandLineAndTheLog) {
  StandIn adb({{"rules",
                {{{"command", "^pair 127\\.0\\.0\\.1:37000$"},
                  {"stdin", "^135790\n$"},
                  {"stdout", "Successfully paired to 127.0.0.1:37000 [guid=adb-SIM]\n"}},
                 // A failing adb that echoes what it was given.
                 {{"command", "^pair 127\\.0\\.0\\.1:37001$"},
                  {"stdout", "Failed: Wrong password (code 135790) or connection was dropped.\n"},
                  {"exit_code", 1}}}}});
  // The first rule expects the code on standard input, followed by a line break. This is how
  // velmora hands it over, because other users of the computer can read a command line.
  RunResult r = adb.velmora({"pair", "127.0.0.1:37000", "135790"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Successfully paired to 127.0.0.1:37000 [guid=adb-SIM]\n");
  EXPECT_THAT(r.err, HasSubstr("Paired with 127.0.0.1:37000."));
  EXPECT_THAT(r.err, Not(HasSubstr("135790")));

  RunResult bad = adb.velmora({"pair", "127.0.0.1:37001", "135790"});
  EXPECT_EQ(bad.exit_code, 1);
  // The expected text stops just before the code. The next check makes sure that the code, which
  // this adb repeats in its error, was removed from both streams.
  EXPECT_THAT(bad.err, HasSubstr("ERROR: Pairing failed: Failed: Wrong password (code "));
  EXPECT_THAT(bad.out + bad.err, Not(HasSubstr("135790")));

  const auto calls = adb.calls();
  // Must hold before `calls[0]` and `calls[1]` are read. It also shows that the failed pairing was
  // not tried again.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["argv"], Json::array({"-P", adb.port(), "pair", "127.0.0.1:37000"}));
  EXPECT_EQ(calls[0]["stdin"], "135790\n");
  EXPECT_EQ(calls[1]["argv"], Json::array({"-P", adb.port(), "pair", "127.0.0.1:37001"}));

  RunResult no_port = adb.velmora({"pair", "127.0.0.1", "135790"});
  EXPECT_EQ(no_port.exit_code, 1);
  EXPECT_EQ(no_port.err, "invalid host:port for pair: '127.0.0.1' (format: host:port, e.g. 192.168.1.50:41235)\n");
  EXPECT_EQ(adb.calls().size(), 2u);  // refused before adb ran
}

TEST(ConnectionProgram, DiscoverListsServicesAndConnectsTheConnectOnes) {
  StandIn adb({{"rules",
                {{{"command", "^mdns services$"},
                  {"stdout",
                   "List of discovered mdns services\n"
                   "adb-SIM1\t_adb-tls-pairing._tcp.\t127.0.0.1:37100\n"
                   "adb-SIM1\t_adb-tls-connect._tcp.\t127.0.0.1:37101\n"
                   "adb-SIM2\t_adb-tls-connect._tcp.\t127.0.0.2:37102\n"}},
                 {{"command", "^connect 127\\.0\\.0\\.1:37101$"}, {"stdout", "connected to 127.0.0.1:37101\n"}},
                 {{"command", "^connect 127\\.0\\.0\\.2:37102$"},
                  {"stdout", "failed to connect to '127.0.0.2:37102': Connection refused\n"}}}}});
  RunResult list = adb.velmora({"discover"});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  // The address is padded to 24 columns and the kind to 10. Only these rows go to standard output.
  // The count and the hint go to standard error, so a pipe receives nothing but the list.
  EXPECT_EQ(list.out,
            "127.0.0.1:37100         pairing   adb-SIM1\n"
            "127.0.0.1:37101         connect   adb-SIM1\n"
            "127.0.0.2:37102         connect   adb-SIM2\n");
  EXPECT_THAT(list.err, HasSubstr("\n[3 service(s)]  \u00b7  connect ones are ready for:  velmora connect HOST:PORT  "
                                  "(or discover --connect)\n"));
  // Discovery asks the configured server, not the default one.
  EXPECT_EQ(adb.calls().at(0)["argv"], Json::array({"-P", adb.port(), "mdns", "services"}));

  // One of the two services refuses the connection. The other is connected and reported all the
  // same, but a single failure makes the exit code 1.
  RunResult connect = adb.velmora({"discover", "--connect"});
  EXPECT_EQ(connect.exit_code, 1);
  EXPECT_THAT(connect.err, Not(HasSubstr("service(s)")));
  EXPECT_THAT(connect.err, HasSubstr("127.0.0.1:37101\n"));
  EXPECT_THAT(connect.err, HasSubstr("127.0.0.2:37102: adb connect 127.0.0.2:37102 failed: failed to connect to "
                                     "'127.0.0.2:37102': Connection refused\n"));
  std::vector<std::string> connects;
  // A connect call has exactly four arguments: "-P", the port, "connect" and the address. The size
  // is tested first, so index 2 exists when it is read.
  for (const auto& c : adb.calls())
    if (c["argv"].size() == 4 && c["argv"][2] == "connect") connects.push_back(c["argv"][3]);
  // Only the connect services, in list order; the pairing port is left alone.
  EXPECT_EQ(connects, (std::vector<std::string>{"127.0.0.1:37101", "127.0.0.2:37102"}));
}

// The names the LAN announces are outside text: on a terminal their
// control characters show as "?", through a pipe they stay exact.
TEST(ConnectionProgram, DiscoverShowsAnnouncedNamesHarmlesslyOnATerminal) {
  // Holds an escape sequence that sets a window title, one that clears the screen, and a lone
  // control byte. A terminal would act on the first two if they arrived unchanged.
  const std::string name = "adb-<\x1b]0;TITLE\x07\x1b[2J\x01>";
  StandIn adb(
      {{"rules",
        {{{"command", "^mdns services$"},
          {"stdout", "List of discovered mdns services\n" + name + "\t_adb-tls-connect._tcp.\t127.0.0.1:37101\n"}}}}});
  RunResult piped = adb.velmora({"discover"});
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(piped.out, "127.0.0.1:37101         connect   " + name + "\n");

  // The helpers above return captured output, but this case needs a terminal as standard output,
  // so the process is started directly. Standard error stays a separate pipe, which keeps log
  // lines out of `seen`.
  velmora::platform::ProcessOptions o;
  o.argv = {VELMORA_BIN, "--adb-path", FAKEADB_PATH, "--adb-port", adb.port(), "discover"};
  o.env_set = {{"FAKEADB_SCENARIO", adb.scenario()}, {"FAKEADB_JOURNAL", adb.journal()}, {"VELMORA_AUTO_FETCH", "0"}};
  o.stdout_mode = velmora::platform::Output::Pty;
  o.stderr_mode = velmora::platform::Output::Pipe;
  auto proc = velmora::platform::ChildProcess::start(o);
  std::string seen;
  for (;;) {
    velmora::platform::Bytes b;
    const auto status = proc->read(velmora::platform::Stream::Stdout, b, velmora::platform::Millis(20000));
    // Appends before looking at the status, so bytes that come together with the last status are
    // kept. Any status other than `Data`, be it the end or the time-out, ends the loop.
    seen.append(b.begin(), b.end());
    if (status != velmora::platform::ReadStatus::Data) break;
  }
  EXPECT_EQ(proc->wait(velmora::platform::Millis(10000)), 0);
  // Each of the four control bytes becomes one "?", and the printable rest of the sequences stays:
  // ESC before "]0;TITLE", BEL and ESC before "[2J", and the last byte before ">". The plain line
  // break at the end also needs a Pty that does not add the carriage return a terminal normally
  // puts there.
  EXPECT_EQ(seen, "127.0.0.1:37101         connect   adb-<?]0;TITLE??[2J?>\n");
}

}  // namespace
