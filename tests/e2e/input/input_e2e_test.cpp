// Input and quick-control subcommands of the built `velmora` program against
// simulated devices through Debian's adb: what the device's tools were
// asked, read from the device's journal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/velmora_run.h"

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using velmora::test::RunResult;

namespace {

// Runs the built program with one subcommand at a time and compares its output and exit code with
// the tool calls in the simulated device's journal. Calls add up over a test, so one list at the
// end covers several runs and also proves that refused commands sent nothing. Where word
// boundaries matter, the raw argument vectors are compared instead of the joined text.
class InputProgram : public velmora::test::SimCliTest {};

TEST_F(InputProgram, TextKeysAndLongpressBecomeTheInputCalls) {
  auto& dev = sim().start_device("headunit");
  RunResult r = velmora(dev, {"text", "a b%sc"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "typed\n");
  r = velmora(dev, {"key", "home"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "sent home\n");
  r = velmora(dev, {"key", "--display", "2", "--longpress", "187"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = velmora(dev, {"key", "home", "back"});
  EXPECT_EQ(r.out, "sent home back\n");
  // A blank is sent as %s, which the input tool turns back into a blank. A literal %s in the text
  // would suffer the same, so it is split between two calls: "a b%sc" goes out as a%sb% and then
  // sc. Names become key codes (home is 3, back is 4), while 187 passes through as a number.
  EXPECT_THAT(calls(dev, "input"), ElementsAre("input text a%sb%", "input text sc", "input keyevent 3",
                                               "input -d 2 keyevent --longpress 187", "input keyevent 3 4"));

  r = velmora(dev, {"key", "--longpress", "home", "back"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_THAT(r.err, EndsWith("\n--longpress takes a single key\n"));
  // Still the two text and three key calls from above: the refusal comes before anything reaches
  // the device.
  EXPECT_EQ(calls(dev, "input").size(), 5u);
}

TEST_F(InputProgram, ScrollUsesTheDisplaysCurrentSize) {
  auto& dev = sim().start_device("headunit");
  RunResult r = velmora(dev, {"scroll", "up"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "scrolled up\n");
  r = velmora(dev, {"tap"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "tapped\n");
  r = velmora(dev, {"tap", "5"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_THAT(r.err, EndsWith("\ntap takes X Y, or nothing for the centre of the screen\n"));
  // On the 1920x720 screen the swipe stays at the middle, x = 960, and runs from 70% of the height
  // (504) to 30% (216) in 200 ms. A bare tap hits the centre, 960 360. The tap with one coordinate
  // adds no call.
  EXPECT_THAT(calls(dev, "input"), ElementsAre("input swipe 960 504 960 216 200", "input tap 960 360"));
}

TEST_F(InputProgram, ScrollWithoutAnySizeFailsAndSendsNoInput) {
  // Takes away both sources of the size: the window dump keeps only its heading, and wm size is
  // refused with exit code 255.
  auto& dev = sim().start_device(profile_with("headunit", [](nlohmann::json& p) {
    p["dumpsys"]["window displays"] = "WINDOW MANAGER DISPLAY CONTENTS (dumpsys window displays)\n";
    p["tool_refusals"].push_back({{"argv", "wm size"},
                                  {"stdout", ""},
                                  {"stderr", "java.lang.SecurityException: Permission denial\n"},
                                  {"exit_code", 255}});
  }));
  const RunResult r = velmora(dev, {"scroll", "down"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("ERROR: could not read the display size (neither 'dumpsys window displays' nor 'wm "
                               "size' reported one for display 0)"));
  EXPECT_THAT(calls(dev, "wm"), ElementsAre("wm size"));
  // With no size there is nothing to compute a swipe from, and no guessed coordinates are sent
  // instead.
  EXPECT_TRUE(calls(dev, "input").empty());
}

TEST_F(InputProgram, WifiRefusedBySvcWithExitZeroGoesThroughCmdWifi) {
  // The head unit's svc wifi prints a permission denial and exits 0.
  auto& dev = sim().start_device("headunit");
  const RunResult r = velmora(dev, {"wifi", "on"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "ok (cmd wifi)\n");
  // Both calls are expected: svc is tried first, and its exit code 0 is not taken as success
  // because of the denial it printed. The result names the route that worked.
  EXPECT_THAT(calls(dev, "svc"), ElementsAre("svc wifi enable"));
  EXPECT_THAT(calls(dev, "cmd"), ElementsAre("cmd wifi set-wifi-enabled enabled"));
}

TEST_F(InputProgram, HotspotShowsThePasswordOnlyInTheResult) {
  auto& dev = sim().start_device("phone");
  const RunResult r = velmora(dev, {"hotspot", "on"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::smatch m;
  // The whole output has to match, so the password stands there once and nothing follows it. The
  // match refers into r.out, which therefore has to outlive m.
  ASSERT_TRUE(std::regex_match(r.out, m, std::regex("ok \u2014 SSID 'Velmora', password: (vm-[0-9a-f]{8})\n")))
      << r.out;
  const std::string password = m[1];
  EXPECT_THAT(calls(dev, "cmd"), ElementsAre("cmd wifi start-softap Velmora wpa2 " + password));
  // Stderr carries the program's messages, which must not repeat the password.
  EXPECT_THAT(r.err, Not(HasSubstr(password)));
}

TEST_F(InputProgram, QuickSettingsAndShadeOnThePhone) {
  auto& dev = sim().start_device("phone");
  EXPECT_EQ(velmora(dev, {"bluetooth", "off"}).out, "ok\n");
  EXPECT_EQ(velmora(dev, {"notifications", "expand"}).out, "notifications expanded\n");
  // 300 is cut to the top of the range, 255. Automatic brightness is switched off before the level
  // is written, as the settings calls below show in that order.
  EXPECT_EQ(velmora(dev, {"brightness", "--level", "300"}).out, "255\n");
  EXPECT_EQ(velmora(dev, {"brightness", "--get", "--level", "3"}).out, "255\n");  // --get only reads
  const RunResult none = velmora(dev, {"brightness"});
  EXPECT_EQ(none.exit_code, 2);
  // A fraction goes through cmd display with three decimals, 0.250, and leaves the settings table
  // alone.
  EXPECT_EQ(velmora(dev, {"brightness", "0.25"}).out, "brightness 0.25\n");
  EXPECT_THAT(calls(dev, "cmd"), ElementsAre("cmd statusbar expand-notifications", "cmd display set-brightness 0.250"));
  EXPECT_THAT(calls(dev, "settings"),
              ElementsAre("settings put system screen_brightness_mode 0", "settings put system screen_brightness 255",
                          "settings get system screen_brightness"));
}

TEST_F(InputProgram, TypedShellMetacharactersReachInputAsOneLiteralWord) {
  auto& dev = sim().start_device("phone");
  const std::string text = "x;touch${IFS}/data/local/tmp/pwned;$(id)`id`'\"&|<>";
  const RunResult r = velmora(dev, {"text", text});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Joined text would look the same if the value had been split into several words, so the vector
  // itself is compared.
  const auto typed = argvs(dev, "input");
  ASSERT_EQ(typed.size(), 1u);
  EXPECT_EQ(typed[0], (std::vector<std::string>{"input", "text", text}));
  // The file would exist if a shell had run the touch in the text, with ${IFS} standing in for the
  // blank. The right-hand path has no leading slash, since an absolute one would replace the
  // sandbox path.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dev.sandbox()) / "data/local/tmp/pwned"));
}

}  // namespace
