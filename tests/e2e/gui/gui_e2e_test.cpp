// The desktop application as real processes: `velmora gui` and velmora-gui
// under a private X server, in a network namespace of their own (so that
// their adb server on port 5037 is private), each with a fresh HOME: the
// single instance, the installed layout, a start-up whose window cannot be
// built (reported on standard error, no box waiting), and an adb that hangs
// (nothing of it left once the window closed). Also: the subcommands other
// than `gui` never map Qt's GUI libraries, and a `velmora` without the
// module says so and exits 1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "support/namespace_run.h"
#include "support/test_env.h"
#include "support/x11/x_windows.h"
#include "velmora/host/desktop_launch.h"
#include "velmora/platform/process.h"
#include "velmora/platform/system.h"
#include "velmora/tools/tools.h"

namespace fs = std::filesystem;
namespace platform = velmora::platform;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using velmora::test::PrivateXServer;
using velmora::test::TopLevel;
using velmora::test::XClient;

namespace {

constexpr const char* INNER_MARK = "VELMORA_GUI_NETNS_INNER";

struct Ran {
  int code = -1;
  std::string out, err;
};

Ran run(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env = {},
        platform::Millis timeout = platform::Millis(30000)) {
  platform::ProcessOptions o;
  o.argv = argv;
  o.env_set = env;
  platform::RunOptions r;
  r.timeout = timeout;
  const auto res = platform::run(o, r);
  return {res.timed_out ? -1000 : res.exit_code, std::string(res.out.begin(), res.out.end()),
          std::string(res.err.begin(), res.err.end())};
}

// The shared objects a process loaded, as the dynamic loader reports them.
std::set<std::string> loaded_libraries(const std::string& loader_report) {
  std::set<std::string> out;
  std::size_t at = 0;
  while ((at = loader_report.find("file=", at)) != std::string::npos) {
    at += 5;
    const auto end = loader_report.find_first_of(" \t[;\n", at);
    out.insert(fs::path(loader_report.substr(at, end - at)).filename().string());
  }
  return out;
}

bool any_starts_with(const std::set<std::string>& names, const std::string& prefix) {
  for (const auto& n : names)
    if (n.rfind(prefix, 0) == 0) return true;
  return false;
}

TEST(GuiOnDemand, OtherSubcommandsNeverLoadQtsGuiLibraries) {
  for (const auto& words : {std::vector<std::string>{"-V"}, std::vector<std::string>{"targets", "list"}}) {
    std::vector<std::string> argv = {VELMORA_BIN};
    argv.insert(argv.end(), words.begin(), words.end());
    const Ran r = run(argv, {{"LD_DEBUG", "files"}});
    EXPECT_EQ(r.code, 0) << words.front() << r.err;
    const auto libs = loaded_libraries(r.err);
    // The report lists what was loaded: Qt Core is.
    EXPECT_TRUE(any_starts_with(libs, "libQt5Core.so")) << r.err;
    for (const char* gui : {"libQt5Widgets.so", "libQt5Gui.so", "libQt5Svg.so", "libvelmora_gui_entry.so"})
      EXPECT_FALSE(any_starts_with(libs, gui)) << words.front() << " loaded " << gui;
  }
}

TEST(GuiOnDemand, WithoutItsModuleGuiIsAPlainErrorWithExitOne) {
  // The program alone in a folder of its own: no module beside it, none in
  // the library folder next to it.
  const fs::path bin = fs::path(velmora::test::make_temp_dir("lone")) / "bin";
  fs::create_directories(bin);
  fs::copy_file(VELMORA_BIN, bin / "velmora");
  const Ran r = run({(bin / "velmora").string(), "gui"}, {{"DISPLAY", ""}});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("ERROR: the desktop application cannot start: no libvelmora_gui_entry.so in "));
  EXPECT_THAT(r.err, HasSubstr(bin.string()));
  EXPECT_THAT(r.err, HasSubstr("It needs Qt 5"));
}

TEST(GuiSelftest, WinrmSelftestWritesItsLineAndOpensNoWindow) {
  const std::string home = velmora::test::make_temp_dir("selftest");
  // No display at all: an application object could not even be made.
  const Ran r = run({VELMORA_GUI_EXE},
                    {{"HOME", home}, {"VELMORA_SELFTEST", "winrm"}, {"DISPLAY", ""}, {"QT_QPA_PLATFORM", "xcb"}});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "WINRM-SELFTEST: ALL OK | session-build OK\n");
  EXPECT_EQ(velmora::test::read_file(home + "/.velmora/winrm-selftest.txt"),
            "WINRM-SELFTEST: ALL OK | session-build OK\n");
}

// The tests that run inside the namespaces (registered below).
std::size_t inner_test_count();

// Runs the GuiInNamespace tests in new network, pid and mount namespaces:
// loopback only, and every process left there ends with the inner test.
TEST(GuiNetworkNamespace, DesktopApplicationRuns) {
  if (!PrivateXServer::available()) GTEST_SKIP() << "Xvfb is not installed";
  const auto run = velmora::test::run_in_namespaces("GuiInNamespace.*", INNER_MARK, std::chrono::milliseconds(150000));
  if (!run.skip.empty()) GTEST_SKIP() << run.skip;
  const std::string& out = run.out;
  EXPECT_FALSE(run.timed_out) << out;
  EXPECT_EQ(run.exit_code, 0) << out;
  EXPECT_THAT(out, HasSubstr("[  PASSED  ] " + std::to_string(inner_test_count()) + " tests")) << out;
  EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
}

// ---- inside the namespace

class GuiInNamespace : public ::testing::Test {
 public:
  using Body = void (GuiInNamespace::*)();
  explicit GuiInNamespace(Body body) : body_(body) {}
  void TestBody() override { (this->*body_)(); }

  void instances();
  void selftest_switch_is_exact();
  void installed_layout();
  void failed_start_reports_without_a_box();
  void hanging_adb_leaves_no_process();

 protected:
  void SetUp() override {
    x = std::make_unique<PrivateXServer>();
    client = std::make_unique<XClient>(x->display());
    home = velmora::test::make_temp_dir("home");
  }
  void TearDown() override {
    for (auto& p : started) platform::stop_child(*p, platform::Millis(3000));
    started.clear();
    client.reset();
    x.reset();
  }

  platform::ChildProcess& start(const std::vector<std::string>& argv,
                                std::vector<std::pair<std::string, std::string>> env = {}) {
    platform::ProcessOptions o;
    o.argv = argv;
    env.insert(env.end(),
               {{"HOME", home}, {"DISPLAY", x->display()}, {"QT_QPA_PLATFORM", "xcb"}, {"VELMORA_AUTO_FETCH", "0"}});
    o.env_set = env;
    o.env_unset = {"WAYLAND_DISPLAY", "VELMORA_SELFTEST"};
    o.stdout_mode = platform::Output::Null;
    o.stderr_mode = platform::Output::Pipe;
    started.push_back(platform::ChildProcess::start(o));
    return *started.back();
  }

  std::optional<TopLevel> main_window(std::chrono::milliseconds timeout = 30s) {
    return client->wait_for(velmora::test::titled("Velmora"), timeout);
  }

  std::unique_ptr<PrivateXServer> x;
  std::unique_ptr<XClient> client;
  std::string home;
  std::vector<std::unique_ptr<platform::ChildProcess>> started;

 private:
  Body body_;
};

const std::pair<const char*, GuiInNamespace::Body> INNER_TESTS[] = {
    {"Instances", &GuiInNamespace::instances},
    {"SelftestSwitchIsExact", &GuiInNamespace::selftest_switch_is_exact},
    {"InstalledLayout", &GuiInNamespace::installed_layout},
    {"FailedStartReportsWithoutABox", &GuiInNamespace::failed_start_reports_without_a_box},
    {"HangingAdbLeavesNoProcess", &GuiInNamespace::hanging_adb_leaves_no_process},
};

std::size_t inner_test_count() { return std::size(INNER_TESTS); }

[[maybe_unused]] const bool inner_tests_registered = [] {
  if (!std::getenv(INNER_MARK)) return false;
  for (const auto& [name, body] : INNER_TESTS) {
    ::testing::RegisterTest("GuiInNamespace", name, nullptr, nullptr, __FILE__, __LINE__,
                            [body = body]() -> GuiInNamespace* { return new GuiInNamespace(body); });
  }
  return true;
}();

void set_age(const fs::path& file, std::chrono::hours age) {
  fs::last_write_time(file, fs::file_time_type::clock::now() - age);
}

void GuiInNamespace::instances() {
  // Spill files of terminal views from earlier runs.
  const fs::path logs = fs::path(home) / ".velmora" / "logs";
  fs::create_directories(logs);
  std::ofstream(logs / "velmora-empty.log").flush();
  std::ofstream(logs / "velmora-four-days.log") << "old scrollback\n";
  std::ofstream(logs / "velmora-two-days.log") << "recent scrollback\n";
  std::ofstream(logs / "other.txt") << "not a spill file\n";
  set_age(logs / "velmora-four-days.log", 96h);
  set_age(logs / "velmora-two-days.log", 48h);
  set_age(logs / "other.txt", 96h);

  // `velmora gui` shows the main window.
  auto& first = start({VELMORA_BIN, "gui"});
  const auto window = main_window();
  ASSERT_TRUE(window) << "no window titled Velmora";
  EXPECT_EQ(velmora::test::read_file(home + "/.velmora/first-run-done"), "1");
  EXPECT_FALSE(fs::exists(logs / "velmora-empty.log"));
  EXPECT_FALSE(fs::exists(logs / "velmora-four-days.log"));
  EXPECT_TRUE(fs::exists(logs / "velmora-two-days.log"));
  EXPECT_TRUE(fs::exists(logs / "other.txt"));

  // A second instance says so and ends with 0 once its box is closed; the
  // first runs on.
  auto& second = start({VELMORA_GUI_EXE});
  const auto box = client->wait_for(velmora::test::title_starts_with("Velmora already running"), 30s);
  ASSERT_TRUE(box) << "no \"already running\" box";
  EXPECT_TRUE(second.running());
  client->close(box->id);
  EXPECT_EQ(second.wait(platform::Millis(15000)), 0);
  EXPECT_TRUE(first.running());
  EXPECT_TRUE(main_window(1s)) << "the first instance's window went away";

  // After the first is killed, the lock file it left is stale: the next
  // start takes the lock and shows its window.
  ::kill(first.pid(), SIGKILL);
  EXPECT_EQ(first.wait(platform::Millis(10000)), -SIGKILL);
  // Its window goes with its connection.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  auto shown = [&] {
    for (const auto& w : client->top_levels())
      if (w.id == window->id) return true;
    return false;
  };
  while (shown() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(shown()) << "the killed instance's window is still there";
  auto& third = start({VELMORA_GUI_EXE});
  const auto again = main_window();
  ASSERT_TRUE(again) << "the start after a killed instance shows no window";
  EXPECT_FALSE(client->wait_for(velmora::test::title_starts_with("Velmora already running"), 500ms));
  // Closing the window ends the program normally.
  client->close(again->id);
  EXPECT_EQ(third.wait(platform::Millis(20000)), 0);
}

void GuiInNamespace::selftest_switch_is_exact() {
  // "WINRM" is not the switch: the application starts.
  auto& app = start({VELMORA_GUI_EXE}, {{"VELMORA_SELFTEST", "WINRM"}});
  const auto window = main_window();
  ASSERT_TRUE(window) << "VELMORA_SELFTEST=WINRM did not start the application";
  EXPECT_FALSE(fs::exists(home + "/.velmora/winrm-selftest.txt"));
  client->close(window->id);
  EXPECT_EQ(app.wait(platform::Millis(20000)), 0);
}

}  // namespace

namespace {

void GuiInNamespace::installed_layout() {
  // The program in <prefix>/bin and the module in the installed library
  // folder, as `cmake --install` lays them out.
  const fs::path prefix = velmora::test::make_temp_dir("prefix");
  const fs::path bin = prefix / "bin";
  const fs::path module = velmora::desktop::gui_module_paths(bin.string()).at(1);
  ASSERT_EQ(module.string().rfind(prefix.string(), 0), 0u) << module;
  fs::create_directories(bin);
  fs::create_directories(module.parent_path());
  fs::copy_file(VELMORA_BIN, bin / "velmora");
  fs::copy_file(VELMORA_GUI_MODULE, module);
  auto& app = start({(bin / "velmora").string(), "gui"});
  ASSERT_TRUE(main_window()) << "the installed velmora gui shows no window";
  // SIGTERM ends the application as it ends any program: the command line's
  // own handlers (which only cancel device commands) are gone.
  app.terminate();
  EXPECT_EQ(app.wait(platform::Millis(10000)), -SIGTERM);
}

}  // namespace

namespace {

void GuiInNamespace::failed_start_reports_without_a_box() {
  // Nobody is there to press a button: the process must end by itself.
  const auto t0 = std::chrono::steady_clock::now();
  const Ran r =
      run({VELMORA_EXIT_PROBE, "broken-window"},
          {{"HOME", home}, {"DISPLAY", x->display()}, {"QT_QPA_PLATFORM", "xcb"}, {"VELMORA_AUTO_FETCH", "0"}},
          platform::Millis(20000));
  EXPECT_EQ(r.code, 1) << "-1000: still running after 20 s\n" << r.err;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  EXPECT_THAT(r.err, HasSubstr("RuntimeError: window construction broke\n"));
  EXPECT_THAT(velmora::test::read_file(home + "/.velmora/crash.log"),
              HasSubstr("RuntimeError: window construction broke\n"));
}

// The processes whose command line names something inside `dir`.
std::vector<std::string> processes_naming(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = velmora::test::read_file(entry.path().string() + "/cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(dir) != std::string::npos) out.push_back(pid + ": " + cmdline);
  }
  return out;
}

void GuiInNamespace::hanging_adb_leaves_no_process() {
  // An adb whose every command hangs: the script waits for a 60 s sleep of
  // its own (a copy of sleep in the same folder, so that it is known too).
  const fs::path tools = velmora::test::make_temp_dir("hanging-adb");
  fs::copy_file("/bin/sleep", tools / "snooze");
  {
    std::ofstream script(tools / "adb");
    script << "#!/bin/sh\n\"" << (tools / "snooze").string() << "\" 60\n";
  }
  fs::permissions(tools / "adb", fs::perms::owner_all, fs::perm_options::add);
  fs::create_directories(fs::path(home) / ".velmora");
  std::ofstream(fs::path(home) / ".velmora" / "settings.json")
      << "{\"adb_path\": \"" << (tools / "adb").string() << "\"}\n";

  // A server that an earlier test started here would answer instead.
  if (velmora::is_adb_server_alive()) {
    const auto adb = platform::find_executable("adb");
    ASSERT_TRUE(adb) << "an adb server runs and there is no adb to end it";
    run({*adb, "kill-server"});
    for (int i = 0; i < 250 && velmora::is_adb_server_alive(); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_FALSE(velmora::is_adb_server_alive());
  }

  auto& app = start({VELMORA_BIN, "gui"});
  const auto window = main_window();
  ASSERT_TRUE(window) << "no window titled Velmora";
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (processes_naming(tools.string()).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(processes_naming(tools.string()).empty()) << "the hanging adb was never started";

  const auto closed = std::chrono::steady_clock::now();
  client->close(window->id);
  EXPECT_EQ(app.wait(platform::Millis(10000)), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - closed, 1s) << "the window's close did not end the program at once";
  std::this_thread::sleep_for(2s);
  EXPECT_THAT(processes_naming(tools.string()), ::testing::IsEmpty());
}

}  // namespace
