#pragma once
// What the e2e tests of `velmora scrcpy` share: a simulated device on a
// private adb server, `velmora` pointed at the stand-in scrcpy, and the
// stand-in's start records. The including target defines VELMORA_BIN and
// FAKESCRCPY_PATH.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "simdevice/sim_fixture.h"
#include "support/test_env.h"

namespace velmora::test {

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// True once no process has the id (reaped or never there) within the time.
inline bool gone(int pid, std::chrono::seconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    if (::kill(pid, 0) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class ScrcpyE2E : public SimDeviceTest {
 protected:
  void SetUp() override {
    SimDeviceTest::SetUp();
    home_ = make_temp_dir("home");
    dir_ = make_temp_dir("scrcpy");
    starts_ = dir_ + "/starts.jsonl";
  }
  // `velmora` for the device, with the private server and the stand-in.
  std::vector<std::string> head(const SimDevice& dev) {
    return {VELMORA_BIN,     "-s",           dev.serial(), "--adb-port", std::to_string(sim().server_port()),
            "--scrcpy-path", FAKESCRCPY_PATH};
  }
  std::vector<std::string> env(const std::string& mode = "") {
    std::vector<std::string> e = {"HOME=" + home_, "VELMORA_AUTO_FETCH=0", "FAKESCRCPY_LOG=" + starts_};
    if (!mode.empty()) e.push_back("FAKESCRCPY_MODE=" + mode);
    return e;
  }
  // The stand-in's last start record, or null.
  nlohmann::json last_start() {
    std::ifstream in(starts_);
    std::string line, last;
    while (std::getline(in, line))
      if (!line.empty()) last = line;
    return last.empty() ? nlohmann::json() : nlohmann::json::parse(last);
  }
  std::string home_, dir_, starts_;
};

}  // namespace velmora::test
