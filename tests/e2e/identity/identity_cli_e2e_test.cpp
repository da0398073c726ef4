// The built `velmora` program's identity subcommands against simulated
// devices: info, health, build-info, getprop and battery.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "simdevice/sim_fixture.h"
#include "support/test_env.h"

namespace {

using velmora::test::RunResult;

using velmora::test::read_file;

// Each test starts its own simulated devices on the fixture's adb server, runs the real program
// against them through the helper below, then checks exit code, standard output and any file
// written.
class IdentityProgram : public velmora::test::SimDeviceTest {
 protected:
  // GoogleTest builds a new fixture object for each test, so runs within one test share this
  // folder while separate tests do not.
  std::string home = velmora::test::make_temp_dir("home");
  // The port option goes ahead of the caller's words, so those words can hold both global options
  // and the subcommand. HOME points at the temporary folder, so whatever the program resolves
  // through it stays out of the real home.
  RunResult velmora(const std::vector<std::string>& words) {
    std::vector<std::string> argv = {VELMORA_BIN, "--adb-port", std::to_string(sim().server_port())};
    argv.insert(argv.end(), words.begin(), words.end());
    return velmora::test::run_program(argv, nullptr, 30.0, {"HOME=" + home});
  }
};

TEST_F(IdentityProgram, InfoGivesTheKindOfEachProfile) {
  auto& car = sim().start_device("headunit");
  const RunResult r = velmora({"-s", car.serial(), "--json", "info"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // An ordered parse keeps the keys as printed; plain json would sort them, and the order check
  // below would then fail.
  const auto info = nlohmann::ordered_json::parse(r.out);
  EXPECT_EQ(info["kind"], "automotive");
  EXPECT_EQ(info["display_size"], "1920x720");
  EXPECT_EQ(info["automotive"], true);
  EXPECT_EQ(info["serial"], car.serial());
  std::vector<std::string> keys;
  for (auto it = info.begin(); it != info.end(); ++it) keys.push_back(it.key());
  const std::vector<std::string> want = {"serial",          "model",           "brand", "name",       "device",
                                         "manufacturer",    "android_version", "sdk",   "build_id",   "abi",
                                         "characteristics", "automotive",      "kind",  "kind_label", "kind_reason",
                                         "telephony",       "display_size"};
  EXPECT_EQ(keys, want);
  // The SDK level is text in the record, so a change to a JSON number would fail here.
  EXPECT_TRUE(info["sdk"].is_string());

  // The headunit device is still attached to the same server, so the serial passed with -s decides
  // which one answers.
  auto& phone = sim().start_device("phone");
  const RunResult p = velmora({"-s", phone.serial(), "--json", "info"});
  ASSERT_EQ(p.exit_code, 0) << p.err;
  const auto pinfo = nlohmann::json::parse(p.out);
  EXPECT_EQ(pinfo["kind"], "phone");
  EXPECT_EQ(pinfo["telephony"], true);
  EXPECT_EQ(pinfo["automotive"], false);
  // Without --json: the record on one line in map form.
  const RunResult text = velmora({"-s", phone.serial(), "info"});
  // Searching backwards from position 0 can match only at the start: the result is 0 for this
  // prefix and npos otherwise.
  EXPECT_EQ(text.out.rfind("{'serial': '" + phone.serial() + "', ", 0), 0u) << text.out;
  EXPECT_NE(text.out.find("'kind': 'phone'"), std::string::npos);
  EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 1);
}

TEST_F(IdentityProgram, HealthSummaryJsonAndReport) {
  auto& dev = sim().start_device("phone");
  const RunResult r = velmora({"-s", dev.serial(), "health"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("battery   85%  (charging)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("temp      31.5 °C\n"), std::string::npos) << r.out;
  const RunResult j = velmora({"-s", dev.serial(), "--json", "health"});
  const auto h = nlohmann::json::parse(j.out);
  EXPECT_EQ(h["battery_level"], 85);
  // 31.5 has an exact binary form, so plain equality works without a tolerance.
  EXPECT_EQ(h["battery_temp_c"], 31.5);
  EXPECT_EQ(h["battery_status"], "charging");
  EXPECT_EQ(h["cpu"], "15%");
  const std::string file = velmora::test::make_temp_dir("health") + "/h.txt";
  const RunResult full = velmora({"-s", dev.serial(), "health", "--full", "-o", file});
  ASSERT_EQ(full.exit_code, 0) << full.err;
  const std::string report = read_file(file);
  // The capture time varies, so this match stops just before it and the next one resumes at the
  // following line break.
  EXPECT_EQ(report.rfind("Velmora health report\nCaptured: ", 0), 0u);
  EXPECT_NE(report.find("\nADB serial: " + dev.serial() +
                        "\n\nSummary\n-------\nBattery: 85% (charging)\n"
                        "Temperature: 31.5 °C\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("\n--- RAW DIAGNOSTICS ---\n\nRaw dumpsys battery\n-------------------\n"), std::string::npos);
  EXPECT_NE(report.find("\nRaw uptime\n----------\n"), std::string::npos);
}

TEST_F(IdentityProgram, BuildInfoFullReportListingAndJson) {
  auto& dev = sim().start_device("phone");
  const std::string file = velmora::test::make_temp_dir("build") + "/b.txt";
  const RunResult r = velmora({"-s", dev.serial(), "build-info", "--full", "-o", file});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // With -o the report goes to the file; the exact match shows that nothing else reaches standard
  // output.
  EXPECT_EQ(r.out, "Saved " + file + "\n");
  const std::string report = read_file(file);
  EXPECT_EQ(report.rfind("Velmora build report\nCaptured: ", 0), 0u) << report;
  EXPECT_NE(report.find("\n\nDevice identity\n---------------\nro.product.manufacturer"), std::string::npos);
  EXPECT_NE(report.find("\n\nAndroid build\n-------------\n"), std::string::npos);
  EXPECT_NE(report.find("\n\nBoot and radio\n--------------\n"), std::string::npos);
  EXPECT_NE(report.find("\n\nKernel\n------\nLinux "), std::string::npos) << report;
  // The rule here is 43 dashes under a 40-character title, so it can't be derived from the title's
  // length.
  EXPECT_NE(report.find("\n\n--- RAW DIAGNOSTICS ---\n\nComplete Android property dump (getprop)\n" +
                        std::string(43, '-') + "\n["),
            std::string::npos);

  const RunResult listing = velmora({"-s", dev.serial(), "build-info"});
  std::istringstream lines(listing.out);
  int count = 0;
  // Index 32 is the 33rd character, which must be a space on every row. The loop step counts the
  // rows as it goes.
  for (std::string line; std::getline(lines, line); ++count) EXPECT_EQ(line[32], ' ') << line;
  EXPECT_EQ(count, 14);
  const auto j = nlohmann::ordered_json::parse(velmora({"-s", dev.serial(), "--json", "build-info"}).out);
  EXPECT_EQ(j.size(), 14u);
  // First means first printed, which holds only because the parse is ordered.
  EXPECT_EQ(j.begin().key(), "ro.product.manufacturer");
}

TEST_F(IdentityProgram, GetpropOneAllAndBattery) {
  auto& dev = sim().start_device("phone");
  const RunResult one = velmora({"-s", dev.serial(), "getprop", "ro.build.characteristics"});
  EXPECT_EQ(one.out, "nosdcard\n");
  const auto j =
      nlohmann::json::parse(velmora({"-s", dev.serial(), "--json", "getprop", "ro.build.characteristics"}).out);
  // A list of name and value pairs builds an object, so equality also rules out extra keys.
  EXPECT_EQ(j, nlohmann::json({{"ro.build.characteristics", "nosdcard"}}));
  const RunResult all = velmora({"-s", dev.serial(), "getprop"});
  ASSERT_EQ(all.exit_code, 0);
  std::istringstream lines(all.out);
  std::string previous;
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_EQ(line.front(), '[') << line;
    // For "[ro.x]: [v]" the separator is found at 5, so four characters from index 1 give "ro.x".
    const std::string name = line.substr(1, line.find("]: [") - 1);
    // Strictly less demands sorted names without duplicates. The empty starting value sorts before
    // any real name, so the first line passes.
    EXPECT_LT(previous, name);
    previous = name;
  }
  // An empty listing would skip every check in the loop; this lower bound catches it.
  EXPECT_GT(count, 20);
  const RunResult battery = velmora({"-s", dev.serial(), "battery"});
  EXPECT_NE(battery.out.find("level: 85"), std::string::npos) << battery.out;
  const auto b = nlohmann::json::parse(velmora({"-s", dev.serial(), "--json", "battery"}).out);
  // Values are typed in JSON: the strings "85" and "false" would not compare equal here.
  EXPECT_EQ(b["level"], 85);
  EXPECT_EQ(b["AC_powered"], false);
}

}  // namespace
