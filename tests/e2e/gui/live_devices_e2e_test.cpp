// The desktop application as a real process following the devices of its
// adb server: velmora-gui under a private X server, in network, pid and
// mount namespaces of its own (so that its server on port 5037 is private),
// with Debian's adb and simulated head units joined by `adb connect`.
//
// From outside the process only its files can be read: the launch cache
// (~/.velmora/recent-devices.json) names every device the window accepted
// online, within seconds of the first and within 2 s of the second (the
// tracker, not the 15 s poll). The rows, the badge, the pills and the lines
// of the log dock are checked in-process against the same adb and head
// units (tests/unit/gui/main_window_live_test.cpp). A network device whose
// tab is open when the window closes is disconnected from the server by the
// time the program has ended.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/namespace_run.h"
#include "support/test_env.h"
#include "support/x11/x_windows.h"
#include "velmora/platform/process.h"
#include "velmora/platform/system.h"

namespace fs = std::filesystem;
namespace platform = velmora::platform;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using velmora::test::PrivateXServer;
using velmora::test::XClient;

namespace {

constexpr const char* INNER_MARK = "VELMORA_GUI_LIVE_NETNS_INNER";

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

int adb(const std::vector<std::string>& args, std::string* out = nullptr) {
  platform::ProcessOptions o;
  o.argv = {"adb"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.stderr_mode = platform::Output::Merge;
  platform::RunOptions r;
  r.timeout = platform::Millis(20000);
  const auto res = platform::run(o, r);
  if (out) *out = std::string(res.out.begin(), res.out.end());
  return res.timed_out ? -1000 : res.exit_code;
}

// The serials the launch cache names, in its order; none while it is
// missing or half-written.
std::vector<std::string> cached_serials(const std::string& home) {
  std::vector<std::string> out;
  try {
    const auto data = nlohmann::json::parse(velmora::test::read_file(home + "/.velmora/recent-devices.json"));
    for (const auto& d : data.at("devices")) out.push_back(d.at("serial").get<std::string>());
  } catch (const std::exception&) {
    return {};
  }
  return out;
}

bool names(const std::vector<std::string>& serials, const std::string& serial) {
  return std::find(serials.begin(), serials.end(), serial) != serials.end();
}

TEST(GuiLiveNetworkNamespace, TheWindowFollowsHeadUnitsOnItsOwnServer) {
  if (!PrivateXServer::available()) GTEST_SKIP() << "Xvfb is not installed";
  if (!platform::find_executable("adb")) GTEST_SKIP() << "adb is not installed";
  const auto run = velmora::test::run_in_namespaces(
      "GuiLiveInNamespace.HeadUnitsComeAndGo:GuiLiveInNamespace.ANetworkTabOpenAtQuitIsDisconnected", INNER_MARK,
      std::chrono::milliseconds(150000));
  if (!run.skip.empty()) GTEST_SKIP() << run.skip;
  const std::string& out = run.out;
  EXPECT_FALSE(run.timed_out) << out;
  EXPECT_EQ(run.exit_code, 0) << out;
  EXPECT_THAT(out, HasSubstr("[       OK ] GuiLiveInNamespace.HeadUnitsComeAndGo")) << out;
  EXPECT_THAT(out, HasSubstr("[       OK ] GuiLiveInNamespace.ANetworkTabOpenAtQuitIsDisconnected")) << out;
  EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
}

// SIGTERM ends the application as closing its window does: with a push and
// a pull running, 2 s later no adb child of theirs runs, no staging folder
// of the pull is left and the pull's destination holds its older copy.
TEST(GuiLiveNetworkNamespace, SigtermStopsRunningTransfersAndLeavesNoStagingFolder) {
  if (!platform::find_executable("adb")) GTEST_SKIP() << "adb is not installed";
  const auto run = velmora::test::run_in_namespaces("GuiLiveInNamespace.SigtermStopsTransfers", INNER_MARK,
                                                    std::chrono::milliseconds(150000));
  if (!run.skip.empty()) GTEST_SKIP() << run.skip;
  EXPECT_FALSE(run.timed_out) << run.out;
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("[       OK ] GuiLiveInNamespace.SigtermStopsTransfers")) << run.out;
  EXPECT_EQ(run.out.find("SKIPPED"), std::string::npos) << run.out;
}

// ---- inside the namespace

// The pids of the running adb processes whose command line holds each word.
std::vector<int> adb_processes_with(const std::vector<std::string>& words) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = velmora::test::read_file((e.path() / "cmdline").string());
    std::string stat = velmora::test::read_file((e.path() / "stat").string());
    const auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') continue;
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.rfind("adb ", 0) != 0 && cmdline.find("/adb ") == std::string::npos) continue;
    bool all = true;
    for (const auto& w : words) all = all && cmdline.find(w) != std::string::npos;
    if (all) out.push_back(std::stoi(name));
  }
  return out;
}

std::vector<std::string> staging_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().rfind(".velmora-pull-", 0) == 0) out.push_back(e.path().filename().string());
  return out;
}

class GuiLiveInNamespace : public ::testing::Test {
 public:
  using Body = void (GuiLiveInNamespace::*)();
  explicit GuiLiveInNamespace(Body body) : body_(body) {}
  void TestBody() override { (this->*body_)(); }

  void head_units_come_and_go();
  void network_tab_open_at_quit();
  void sigterm_stops_transfers();

 protected:
  void TearDown() override {
    for (auto& p : started) platform::stop_child(*p, platform::Millis(3000));
    started.clear();
  }

  platform::ChildProcess& start(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> env,
                                platform::Output err = platform::Output::Null) {
    platform::ProcessOptions o;
    o.argv = std::move(argv);
    o.env_set = std::move(env);
    o.env_unset = {"WAYLAND_DISPLAY", "VELMORA_SELFTEST"};
    o.stdout_mode = platform::Output::Null;
    o.stderr_mode = err;
    started.push_back(platform::ChildProcess::start(o));
    return *started.back();
  }

  // A head unit listening on a loopback port (by default the shipped
  // profile); its serial. With `sandbox`, the device's file system is built
  // there (a missing folder) and kept.
  std::string head_unit(const std::string& profile = std::string(VELMORA_PROFILES_DIR) + "/headunit.json",
                        const std::string& sandbox = {}) {
    const std::string port_file = velmora::test::make_temp_dir("unit") + "/port";
    std::vector<std::string> argv = {
        VELMORA_SIMDEVICE_PROGRAM, "--profile", profile, "--port", "0", "--port-file", port_file};
    if (!sandbox.empty()) argv.insert(argv.end(), {"--sandbox", sandbox});
    start(argv, {});
    std::string port;
    EXPECT_TRUE(wait_until([&] { return !(port = velmora::test::read_file(port_file)).empty(); }, 15s));
    while (!port.empty() && (port.back() == '\n' || port.back() == '\r')) port.pop_back();
    return "127.0.0.1:" + port;
  }

  std::vector<std::unique_ptr<platform::ChildProcess>> started;

 private:
  Body body_;
};

[[maybe_unused]] const bool inner_registered = [] {
  if (!std::getenv(INNER_MARK)) return false;
  for (const auto& [name, body] :
       {std::pair<const char*, GuiLiveInNamespace::Body>{"HeadUnitsComeAndGo",
                                                         &GuiLiveInNamespace::head_units_come_and_go},
        {"ANetworkTabOpenAtQuitIsDisconnected", &GuiLiveInNamespace::network_tab_open_at_quit},
        {"SigtermStopsTransfers", &GuiLiveInNamespace::sigterm_stops_transfers}}) {
    ::testing::RegisterTest("GuiLiveInNamespace", name, nullptr, nullptr, __FILE__, __LINE__,
                            [body = body]() -> GuiLiveInNamespace* { return new GuiLiveInNamespace(body); });
  }
  return true;
}();

void GuiLiveInNamespace::head_units_come_and_go() {
  PrivateXServer x;
  XClient client(x.display());
  const std::string home = velmora::test::make_temp_dir("home");
  auto& app =
      start({VELMORA_GUI_EXE},
            {{"HOME", home}, {"DISPLAY", x.display()}, {"QT_QPA_PLATFORM", "xcb"}, {"VELMORA_AUTO_FETCH", "0"}});
  const auto window = client.wait_for(velmora::test::titled("Velmora"), 30s);
  ASSERT_TRUE(window) << "no window titled Velmora";

  // The first head unit joins the window's server; the window names it
  // within seconds.
  const std::string first = head_unit();
  std::string said;
  ASSERT_EQ(adb({"connect", first}, &said), 0) << said;
  ASSERT_TRUE(wait_until([&] { return names(cached_serials(home), first); }, 20s))
      << velmora::test::read_file(home + "/.velmora/recent-devices.json");

  // A second one shows within 2 s: the tracking stream, not the 15 s poll.
  const std::string second = head_unit();
  ASSERT_EQ(adb({"connect", second}, &said), 0) << said;
  const auto joined = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_until([&] { return names(cached_serials(home), second); }, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - joined, 2s);
  EXPECT_EQ(cached_serials(home).size(), 2u);
  EXPECT_TRUE(names(cached_serials(home), first));

  // Both leave; the window keeps running, and the cache keeps the devices
  // last seen online.
  ASSERT_EQ(adb({"disconnect"}, &said), 0) << said;
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(app.running());
  const auto kept = cached_serials(home);
  EXPECT_EQ(kept.size(), 2u);
  EXPECT_TRUE(names(kept, first) && names(kept, second));

  // Closing the window ends the program at once: the tracker's blocked
  // read and every worker are let go without waiting.
  client.close(window->id);
  EXPECT_EQ(app.wait(platform::Millis(10000)), 0);
}

// A closed tab disconnects its network device in the background, once the
// tab's jobs have ended; the application's exit lets that finish, so the
// server forgets the device. The tab is reading the health report of a head
// unit that answers its first query slowly when the window closes.
void GuiLiveInNamespace::network_tab_open_at_quit() {
  PrivateXServer x;
  XClient client(x.display());
  const std::string home = velmora::test::make_temp_dir("home");
  auto profile = nlohmann::json::parse(velmora::test::read_file(std::string(VELMORA_PROFILES_DIR) + "/headunit.json"));
  profile["faults"] = {{{"match", "dumpsys battery"}, {"delay_ms", 1500}}};
  const std::string slow = velmora::test::make_temp_dir("profile") + "/headunit.json";
  std::ofstream(slow) << profile.dump(2);
  const std::string unit = head_unit(slow);
  const std::string port = unit.substr(unit.rfind(':') + 1);
  const std::string marker = velmora::test::make_temp_dir("probe") + "/connected";
  auto& app =
      start({VELMORA_EXIT_PROBE, "open",
             R"({"name": "car", "type": "network", "host": "127.0.0.1", "port": )" + port + "}", marker},
            {{"HOME", home}, {"DISPLAY", x.display()}, {"QT_QPA_PLATFORM", "xcb"}, {"VELMORA_AUTO_FETCH", "0"}});
  const auto window = client.wait_for(velmora::test::titled("Velmora"), 30s);
  ASSERT_TRUE(window) << "no window titled Velmora";
  ASSERT_TRUE(wait_until([&] { return fs::exists(marker); }, 60s)) << "the tab did not connect";
  std::string listed;
  ASSERT_EQ(adb({"devices"}, &listed), 0) << listed;
  ASSERT_THAT(listed, HasSubstr(unit + "\tdevice"));

  client.close(window->id);
  EXPECT_EQ(app.wait(platform::Millis(15000)), 0);
  ASSERT_EQ(adb({"devices"}, &listed), 0) << listed;
  EXPECT_THAT(listed, ::testing::Not(HasSubstr(unit))) << "the device stayed attached to the server";
}

// The application's start-up and exit as velmora-gui runs them (the exit
// probe), offscreen, with two slow head units: one tab pushes, the other
// pulls over an older copy.
void GuiLiveInNamespace::sigterm_stops_transfers() {
  const std::string home = velmora::test::make_temp_dir("home");
  const fs::path folder = velmora::test::make_temp_dir("pc");
  auto profile = nlohmann::json::parse(velmora::test::read_file(std::string(VELMORA_PROFILES_DIR) + "/headunit.json"));
  // A small message size (the banner and shell commands still fit one), so
  // that the files take seconds to move.
  profile["maxdata"] = 2048;
  const std::string slow = velmora::test::make_temp_dir("profile") + "/headunit.json";
  std::ofstream(slow) << profile.dump(2);
  const std::string pusher = head_unit(slow);
  const fs::path sandbox = fs::path(velmora::test::make_temp_dir("device")) / "root";
  const std::string puller = head_unit(slow, sandbox.string());
  { std::ofstream(sandbox / "storage/emulated/0/down.bin", std::ios::binary) << std::string(96 * 1024 * 1024, 'd'); }
  { std::ofstream(folder / "up.bin", std::ios::binary) << std::string(96 * 1024 * 1024, 'u'); }
  { std::ofstream(folder / "down.bin", std::ios::binary) << "the older copy"; }
  const auto target = [](const std::string& serial, const char* name) {
    return std::string(R"({"name": ")") + name + R"(", "type": "network", "host": "127.0.0.1", "port": )" +
           serial.substr(serial.rfind(':') + 1) + "}";
  };
  const std::string marker = velmora::test::make_temp_dir("probe") + "/running";
  auto& app = start(
      {VELMORA_EXIT_PROBE, "transfers", target(pusher, "pusher"), target(puller, "puller"), folder.string(), marker},
      {{"HOME", home}, {"QT_QPA_PLATFORM", "offscreen"}, {"VELMORA_AUTO_FETCH", "0"}}, platform::Output::Pipe);
  // What the application wrote to its standard error so far.
  std::string said_by_app;
  const auto app_said = [&] {
    for (;;) {
      platform::Bytes b;
      const auto status = app.read(platform::Stream::Stderr, b, platform::Millis(0));
      said_by_app.append(b.begin(), b.end());
      if (status != platform::ReadStatus::Data || b.empty()) break;
    }
    return said_by_app;
  };
  ASSERT_TRUE(wait_until([&] { return fs::exists(marker); }, 40s))
      << "the transfers did not start; the application said:\n"
      << app_said();
  const std::vector<std::string> push_words = {"push", (folder / "up.bin").string()};
  const std::vector<std::string> pull_words = {"pull", "/sdcard/down.bin"};
  ASSERT_FALSE(adb_processes_with(push_words).empty()) << "no adb push runs";
  ASSERT_FALSE(adb_processes_with(pull_words).empty()) << "no adb pull runs";
  ASSERT_FALSE(staging_in(folder).empty()) << "the pull stages nothing";

  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  const auto sent = std::chrono::steady_clock::now();
  const auto settled = [&] {
    return adb_processes_with(push_words).empty() && adb_processes_with(pull_words).empty() &&
           staging_in(folder).empty();
  };
  EXPECT_TRUE(wait_until(settled, 2s)) << "after 2 s: " << adb_processes_with(push_words).size() << " push, "
                                       << adb_processes_with(pull_words).size() << " pull, "
                                       << staging_in(folder).size() << " staging folder(s)";
  EXPECT_LE(std::chrono::steady_clock::now() - sent, 2s);
  EXPECT_EQ(velmora::test::read_file((folder / "down.bin").string()), "the older copy");
  EXPECT_TRUE(app.wait(platform::Millis(10000)).has_value()) << "the application did not end";
}

}  // namespace
