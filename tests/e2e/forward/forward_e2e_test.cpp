// Forward and reverse rules made, listed and removed through the `velmora`
// program, with Debian's adb server and simulated devices.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "support/velmora_run.h"

using namespace velmora;
using namespace velmora::test;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Runs the `velmora` program as a user would and checks its exit code and exact text, in several
// tests against adb's own rule list too. velmora_run is used where the program ends by itself,
// LiveVelmora where it holds a rule until SIGINT. Where a rule is asked for on tcp:0, the port
// that was chosen must first be read from the output before the rule can be looked up or removed.
class ForwardProgram : public SimDeviceTest {};

TEST_F(ForwardProgram, AChosenPortIsReportedAndItsRuleRemovedByIt) {
  auto& dev = sim().start_device("phone");
  const RunResult add = velmora_run(sim(), dev, {"forward", "tcp:0", "tcp:7000", "--no-wait"});
  ASSERT_EQ(add.exit_code, 0) << add.err;
  std::smatch m;
  // The port appears in the handle and again in the removal hint; each has its own group so that
  // the two can be compared below.
  static const std::regex form(
      "<ForwardHandle forward tcp:([0-9]+) -> tcp:7000> \u2014 stays active; remove it with: velmora forward "
      "--remove tcp:([0-9]+)\n");
  // regex_match must cover the whole output, so an extra line on standard output fails here too.
  ASSERT_TRUE(std::regex_match(add.out, m, form)) << add.out;
  const std::string port = m[1];
  EXPECT_EQ(m[2], port);
  EXPECT_NE(port, "0");

  // A listed rule reads serial, host spec, device spec: with port 40001 the line ends in "
  // tcp:40001 tcp:7000".
  const std::string line = dev.serial() + " tcp:" + port + " tcp:7000";
  EXPECT_THAT(sim().adb({"forward", "--list"}).out, HasSubstr(line));
  const RunResult list = velmora_run(sim(), dev, {"forward", "--list"});
  EXPECT_EQ(list.out, line + "\n");

  const RunResult rm = velmora_run(sim(), dev, {"forward", "--remove", "tcp:" + port});
  EXPECT_EQ(rm.exit_code, 0) << rm.err;
  EXPECT_EQ(rm.out, "removed forward tcp:" + port + "\n");
  EXPECT_THAT(sim().adb({"forward", "--list"}).out, Not(HasSubstr("tcp:" + port)));
  const RunResult none = velmora_run(sim(), dev, {"forward", "--list"});
  EXPECT_EQ(none.exit_code, 0);
  // An empty list leaves standard output empty, and the notice goes to standard error, so a script
  // reading the list sees no false entry.
  EXPECT_EQ(none.out, "");
  EXPECT_THAT(none.err, EndsWith("\nNo forward rules.\n"));
}

TEST_F(ForwardProgram, ARuleHeldUntilCtrlCIsRemovedThen) {
  auto& dev = sim().start_device("phone");
  LiveVelmora run(sim(), dev, {"forward", "tcp:0", "tcp:7001"});
  // The port is read only after this line has appeared; the handle is expected in the output by
  // then.
  ASSERT_TRUE(run.wait_for(platform::Stream::Stdout, "Forward active. Ctrl+C to remove it.\n")) << run.err();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(run.out(), m, std::regex("forward tcp:([0-9]+) -> tcp:7001>")));
  const std::string spec = "tcp:" + std::string(m[1]);
  EXPECT_THAT(sim().adb({"forward", "--list"}).out, HasSubstr(spec));
  ::kill(run.proc().pid(), SIGINT);
  // The interrupt counts as a normal end, so the exit code is 0 and not a death by signal.
  EXPECT_EQ(run.finish(), 0) << run.err();
  EXPECT_THAT(run.out(), HasSubstr("\nforward removed.\n"));
  EXPECT_THAT(sim().adb({"forward", "--list"}).out, Not(HasSubstr(spec)));
}

TEST_F(ForwardProgram, OnlyThisDevicesForwardsAreRemovedAll) {
  auto& one = sim().start_device("phone");
  auto& two = sim().start_device("phone");
  // Both rules are made by adb directly, so the removal must also cover rules that the program did
  // not create.
  ASSERT_EQ(sim().adb(one, {"forward", "tcp:0", "tcp:81"}).exit_code, 0);
  ASSERT_EQ(sim().adb(two, {"forward", "tcp:0", "tcp:82"}).exit_code, 0);
  const RunResult all = velmora_run(sim(), one, {"forward", "--remove-all"});
  EXPECT_EQ(all.exit_code, 0) << all.err;
  EXPECT_EQ(all.out, "removed every forward rule\n");
  const std::string left = sim().adb({"forward", "--list"}).out;
  EXPECT_THAT(left, Not(HasSubstr(one.serial())));
  EXPECT_THAT(left, HasSubstr(two.serial() + " tcp:"));
}

TEST_F(ForwardProgram, ReverseRulesAreListedAndRemovedByTheDeviceSpec) {
  auto& dev = sim().start_device("phone");
  const RunResult add = velmora_run(sim(), dev, {"reverse", "tcp:7100", "tcp:7200", "--no-wait"});
  ASSERT_EQ(add.exit_code, 0) << add.err;
  // The arguments are device spec, then host spec, but the handle shows the host first: 7100 7200
  // becomes "tcp:7200 <- tcp:7100". The removal hint names the device side.
  EXPECT_EQ(add.out,
            "<ForwardHandle reverse tcp:7200 <- tcp:7100> \u2014 stays active; remove it with: velmora reverse "
            "--remove tcp:7100\n");
  const RunResult list = velmora_run(sim(), dev, {"--json", "reverse", "--list"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  const auto lines = nlohmann::json::parse(list.out);
  // Stops the test before lines[0] is read from an empty array.
  ASSERT_EQ(lines.size(), 1u) << list.out;
  EXPECT_THAT(lines[0].get<std::string>(), HasSubstr("tcp:7100 tcp:7200"));
  const RunResult rm = velmora_run(sim(), dev, {"--json", "reverse", "--remove", "tcp:7100"});
  // The whole text is compared, so the spacing of the JSON is fixed as well.
  EXPECT_EQ(rm.out, "{\"ok\": true, \"message\": \"removed reverse tcp:7100\"}\n");
  EXPECT_THAT(velmora_run(sim(), dev, {"reverse", "--list"}).err, EndsWith("\nNo reverse rules.\n"));
}

// As on a real device, "tcp:0" on the device side binds a free port there;
// the rule is known by that port, and Ctrl+C removes exactly it.
TEST_F(ForwardProgram, AReverseRuleOnAChosenDevicePortIsShownAndRemovedByIt) {
  auto& dev = sim().start_device("phone");
  LiveVelmora run(sim(), dev, {"reverse", "tcp:0", "tcp:7300"});
  ASSERT_TRUE(run.wait_for(platform::Stream::Stdout, "Reverse active. Ctrl+C to remove it.\n")) << run.err();
  std::smatch m;
  // The match results point into the searched string, so this copy has to live as long as m is
  // used.
  const std::string shown = run.out();
  ASSERT_TRUE(std::regex_search(shown, m, std::regex("<ForwardHandle reverse tcp:7300 <- tcp:([0-9]+)>\n"))) << shown;
  const std::string spec = "tcp:" + std::string(m[1]);
  EXPECT_NE(spec, "tcp:0");
  EXPECT_THAT(sim().adb(dev, {"reverse", "--list"}).out, HasSubstr(spec + " tcp:7300"));
  ::kill(run.proc().pid(), SIGINT);
  EXPECT_EQ(run.finish(), 0) << run.err();
  EXPECT_THAT(run.out(), HasSubstr("\nreverse removed.\n"));
  EXPECT_THAT(sim().adb(dev, {"reverse", "--list"}).out, Not(HasSubstr("tcp:7300")));
}

TEST_F(ForwardProgram, MisuseEndsWithTwoAndAnOptionLikeSpecNeverReachesAdb) {
  auto& dev = sim().start_device("phone");
  const RunResult one = velmora_run(sim(), dev, {"forward", "tcp:8080"});
  // Wrong usage gives 2, while the refused spec further down gives 1.
  EXPECT_EQ(one.exit_code, 2);
  EXPECT_THAT(one.err,
              EndsWith("\nforward needs two specs, e.g. tcp:8080 tcp:8080 (or --list, --remove, --remove-all)\n"));
  // This rule is the one that would vanish if the option-like spec got through to adb; the last
  // check looks for it.
  ASSERT_EQ(sim().adb(dev, {"forward", "tcp:0", "tcp:83"}).exit_code, 0);
  // "--remove-all" as the spec of --remove would drop every device's rules.
  const RunResult sneaky = velmora_run(sim(), dev, {"forward", "--remove=--remove-all"});
  EXPECT_EQ(sneaky.exit_code, 1);
  EXPECT_THAT(sneaky.err, HasSubstr("must not start with '-'"));
  EXPECT_THAT(sim().adb({"forward", "--list"}).out, HasSubstr("tcp:83"));
}

}  // namespace
