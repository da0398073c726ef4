// `velmora scrcpy` and `velmora displays --method scrcpy` with the stand-in
// scrcpy, Debian's adb on a private server and a simulated head unit.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/scrcpy_e2e.h"
#include "velmora/platform/process.h"
#include "velmora/platform/system.h"

using namespace velmora;
using velmora::test::gone;
using velmora::test::RunResult;
using velmora::test::ScrcpyE2E;
using velmora::test::slurp;
using namespace std::chrono_literals;

TEST_F(ScrcpyE2E, LaunchPassesTheOptionsAndTheAdbExecutable) {
  auto& dev = sim().start_device("headunit");
  const std::string log = dir_ + "/scrcpy.log";
  auto argv = head(dev);
  for (const char* w :
       {"scrcpy", "--max-size", "1024", "--video-codec", "h265", "--window-title", "T", "--no-audio", "--log"})
    argv.push_back(w);
  argv.push_back(log);
  const RunResult r = velmora::test::run_program(argv, nullptr, 30, env());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(r.out.rfind("scrcpy launched (pid ", 0), 0u) << r.out;
  // The opening text "scrcpy launched (pid " is 21 characters long, so the number starts there;
  // stoi stops at the closing bracket.
  const int pid = std::stoi(r.out.substr(21));
  EXPECT_EQ(r.out, "scrcpy launched (pid " + std::to_string(pid) + "). Close its window to end.\n");
  // Signal 0 delivers nothing and only tests whether the process exists.
  EXPECT_EQ(::kill(pid, 0), 0) << "scrcpy should run on after the command";

  // The command returns without waiting for scrcpy, so the start record may not be written yet.
  const auto started = std::chrono::steady_clock::now() + 10s;
  while (last_start().is_null() && std::chrono::steady_clock::now() < started) std::this_thread::sleep_for(20ms);
  const auto start = last_start();
  ASSERT_FALSE(start.is_null());
  EXPECT_EQ(start["pid"], pid);
  // The order is the program's own, not that of the command line. --stay-awake is added without
  // being asked for, and --log is missing because it is not passed on to scrcpy.
  EXPECT_EQ(start["argv"],
            nlohmann::json({FAKESCRCPY_PATH, "--serial", dev.serial(), "--max-size", "1024", "--video-codec", "h265",
                            "--stay-awake", "--no-audio", "--window-title", "T"}));
  EXPECT_EQ(start["env"]["ADB"], *platform::find_executable("adb"));
  EXPECT_EQ(start["env"]["ANDROID_ADB_SERVER_PORT"], std::to_string(sim().server_port()));
  // The stand-in reached the device through that adb and server.
  const auto until = std::chrono::steady_clock::now() + 15s;
  while (slurp(log).find("INFO: Texture: ") == std::string::npos && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  // 1920x720 is the size of the head unit's main display, so this line needs a working connection
  // to the device.
  EXPECT_NE(slurp(log).find("INFO: Texture: 1920x720"), std::string::npos) << slurp(log);
  ::kill(pid, SIGTERM);
  EXPECT_TRUE(gone(pid, 10s));
}

TEST_F(ScrcpyE2E, WaitEndsWithScrcpysExitCodeAndCtrlCLeavesNoProcess) {
  auto& dev = sim().start_device("headunit");
  auto argv = head(dev);
  argv.insert(argv.end(), {"scrcpy", "--wait"});
  RunResult failed = velmora::test::run_program(argv, nullptr, 30, env("exit-later"));
  EXPECT_EQ(failed.exit_code, 1) << failed.err;

  const std::string log = dir_ + "/w.log";
  // Started as a child instead of through run_program, which returns only after the program has
  // ended, too late to interrupt it.
  platform::ProcessOptions po;
  po.argv = head(dev);
  po.argv.insert(po.argv.end(), {"scrcpy", "--compat", "--log", log, "--wait"});
  po.env_set = {
      {"HOME", home_}, {"VELMORA_AUTO_FETCH", "0"}, {"FAKESCRCPY_LOG", starts_}, {"FAKESCRCPY_MODE", "compat-only"}};
  auto child = platform::ChildProcess::start(po);
  const auto until = std::chrono::steady_clock::now() + 15s;
  while (slurp(log).find("INFO: Texture: ") == std::string::npos && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  // Interrupting before the picture is up would test the start-up instead of a running session.
  ASSERT_NE(slurp(log).find("INFO: Texture: "), std::string::npos) << slurp(log);
  const auto start = last_start();
  const int pid = start["pid"];
  // --compat alone stands for this set: at most 1280 pixels and 30 frames per second, h264, no
  // sound and a forced adb forward.
  EXPECT_EQ(start["argv"],
            nlohmann::json({FAKESCRCPY_PATH, "--serial", dev.serial(), "--max-size", "1280", "--max-fps", "30",
                            "--video-codec", "h264", "--stay-awake", "--no-audio", "--force-adb-forward"}));
  child->interrupt();
  const auto code = child->wait(platform::Millis(15000));
  ASSERT_TRUE(code.has_value());
  // 130 is the usual code for an end by Ctrl+C: 128 plus 2, the number of SIGINT.
  EXPECT_EQ(*code, 130);
  EXPECT_TRUE(gone(pid, 5s));
}

TEST_F(ScrcpyE2E, DisplaysThroughScrcpy) {
  auto& dev = sim().start_device("headunit");
  auto argv = head(dev);
  argv.insert(argv.end(), {"displays", "--method", "scrcpy", "--json"});
  const RunResult r = velmora::test::run_program(argv, nullptr, 30, env());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Comparing parsed values ignores spacing and key order. The ids 0, 2 and 3 have a gap, so
  // numbering the displays by position would fail.
  EXPECT_EQ(
      nlohmann::json::parse(r.out),
      nlohmann::json::parse(R"([{"id":0,"size":"1920x720"},{"id":2,"size":"1280x480"},{"id":3,"size":"1920x1080"}])"));
  argv = head(dev);
  argv.insert(argv.end(), {"displays", "--method", "scrcpy"});
  // In this mode the list cannot be read, which has to end in an error and exit code 1, not in an
  // empty list.
  const RunResult failed = velmora::test::run_program(argv, nullptr, 30, env("adb-unreachable"));
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_NE(failed.err.find("ERROR: scrcpy could not list displays: "), std::string::npos) << failed.err;
}
