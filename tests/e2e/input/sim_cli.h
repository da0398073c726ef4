#pragma once
// Running the built `velmora` program against a simulated device, and
// reading what the device's tools were asked.
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "simdevice/sim_fixture.h"
#include "support/test_env.h"

namespace velmora::test {

class SimCliTest : public SimDeviceTest {
 protected:
  std::string home_ = make_temp_dir("home");

  // velmora -s SERIAL --adb-path /usr/bin/adb --adb-port PORT WORDS...
  RunResult velmora(const SimDevice& dev, const std::vector<std::string>& words) {
    std::vector<std::string> argv = {VELMORA_BIN, "-s", dev.serial(), "--adb-path", "/usr/bin/adb", "--adb-port",
                                     std::to_string(sim().server_port())};
    argv.insert(argv.end(), words.begin(), words.end());
    return run_program(argv, nullptr, 60.0, {"HOME=" + home_, "VELMORA_AUTO_FETCH=0"});
  }

  // The calls of one tool, each as its words joined by blanks (the tool's
  // name first), in order.
  static std::vector<std::string> calls(const SimDevice& dev, const std::string& tool) {
    std::vector<std::string> out;
    for (const auto& line : dev.journal()) {
      if (line.source != "tool" || line.argv.empty() || line.argv[0] != tool) continue;
      std::string joined;
      for (std::size_t i = 0; i < line.argv.size(); ++i) joined += (i ? " " : "") + line.argv[i];
      out.push_back(joined);
    }
    return out;
  }
  // The argument vectors of one tool's calls.
  static std::vector<std::vector<std::string>> argvs(const SimDevice& dev, const std::string& tool) {
    std::vector<std::vector<std::string>> out;
    for (const auto& line : dev.journal())
      if (line.source == "tool" && !line.argv.empty() && line.argv[0] == tool) out.push_back(line.argv);
    return out;
  }

  // A profile of the named one with changes, written to a fresh file.
  std::string profile_with(const std::string& base, const std::function<void(nlohmann::json&)>& change) {
    std::ifstream in(SimFixture::resolve_profile(base));
    nlohmann::json p = nlohmann::json::parse(in);
    change(p);
    const std::string path = make_temp_dir("profile") + "/" + base + ".json";
    std::ofstream(path) << p.dump(2);
    return path;
  }
};

}  // namespace velmora::test
