// App and address subcommands of the built `velmora` program against
// simulated devices through Debian's adb, judged by the device's journal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/velmora_run.h"

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using velmora::test::RunResult;

namespace {

// Runs each subcommand as a user would and judges it twice: by exit code and printed text, and by
// the command words the simulated device recorded. viewed() reduces the recorded am calls to the
// addresses of VIEW intents, and apk() writes the small text files that stand for packages. Every
// test starts its own device, but the steps inside a test share it. Recorded calls therefore pile
// up and an installed package stays until it is removed, so the order of steps matters.
class AppsProgram : public velmora::test::SimCliTest {
 protected:
  // The -d word of every VIEW intent the device was asked to start.
  static std::vector<std::string> viewed(const velmora::test::SimDevice& dev) {
    std::vector<std::string> out;
    // A VIEW call counts only with exactly six words, the command itself included. An address that
    // a shell had split at a space would make seven or more and drop out of the list, so comparing
    // the list also proves the address arrived whole.
    for (const auto& a : argvs(dev, "am"))
      if (a.size() == 6 && a[1] == "start" && a[3] == "android.intent.action.VIEW" && a[4] == "-d") out.push_back(a[5]);
    return out;
  }
  std::string apk(const std::string& text) {
    const std::string path = velmora::test::make_temp_dir("apk") + "/app.apk";
    std::ofstream(path) << text;
    return path;
  }
};

TEST_F(AppsProgram, AddressesAndSearchesSendTheirIntents) {
  auto& dev = sim().start_device("phone");
  // The phone's dialler takes tel: for DIAL only, so that VIEW opens nothing.
  const struct {
    const char* url;
    int exit_code;
  } cases[] = {{"  YouTube ", 0}, {"localhost:8080/x", 0}, {"tel:123", 1}};
  for (const auto& c : cases) {
    const RunResult r = velmora(dev, {"open", c.url});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.url << ": " << r.err;
  }
  // The space must become + and the ampersand %26; a bare & would end the q parameter after "a b".
  const RunResult s = velmora(dev, {"search", "a b&c"});
  ASSERT_EQ(s.exit_code, 0) << s.err;
  EXPECT_EQ(s.out, "searched 'a b&c'\n");
  EXPECT_THAT(viewed(dev), ElementsAre("https://www.youtube.com/", "https://localhost:8080/x", "tel:123",
                                       "https://www.google.com/search?q=a+b%26c"));
}

TEST_F(AppsProgram, RefusedViewStartsTheInstalledVideoApp) {
  // No browser: nothing takes an https address.
  auto& dev = sim().start_device(profile_with("phone", [](nlohmann::json& p) {
    auto& pkgs = p["packages"];
    // erase() returns the element after the removed one, so the iterator steps forward only when
    // nothing was erased; otherwise a package would be skipped.
    for (auto it = pkgs.begin(); it != pkgs.end();)
      it = (*it)["name"] == "com.android.chrome" ? pkgs.erase(it) : it + 1;
  }));
  const RunResult r = velmora(dev, {"open", "youtube"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "opened youtube\n");
  // The $ in the component must reach the device as it is. A shell would expand $HomeActivity to
  // nothing and leave a class name that does not exist.
  EXPECT_THAT(calls(dev, "am"), Contains("am start -n com.google.android.youtube/.app.honeycomb.Shell$HomeActivity"));
  EXPECT_EQ(velmora(dev, {"activity"}).out, "com.google.android.youtube/.app.honeycomb.Shell$HomeActivity\n");

  // This address has no installed app to fall back on, so the refusal itself becomes the error.
  const RunResult none = velmora(dev, {"open", "example.com"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_THAT(none.err, EndsWith("\ncould not open example.com\n"));
}

TEST_F(AppsProgram, InstallListStartStopUninstall) {
  auto& dev = sim().start_device("phone");
  RunResult r = velmora(dev, {"install", apk("package=com.velmora.demo\nlauncher=.Main\nversionCode=3\n")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Success"));

  r = velmora(dev, {"packages", "--third-party"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  EXPECT_THAT(lines, Contains("com.velmora.demo"));
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
  for (const auto& l : lines) EXPECT_EQ(l.find("package:"), std::string::npos) << l;
  // The count goes to stderr, which leaves stdout as bare package names that can be piped on.
  EXPECT_THAT(r.err, EndsWith(").\n\n[" + std::to_string(lines.size()) + " packages]\n"));

  EXPECT_EQ(velmora(dev, {"start", "com.velmora.demo"}).out, "launched\n");
  EXPECT_EQ(velmora(dev, {"activity"}).out, "com.velmora.demo/.Main\n");
  EXPECT_EQ(velmora(dev, {"stop", "com.velmora.demo"}).out, "stopped\n");
  EXPECT_NE(velmora(dev, {"activity"}).out, "com.velmora.demo/.Main\n");
  r = velmora(dev, {"close-apps"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The expected number comes from the earlier listing. It still holds because nothing was
  // installed or removed since, and the demo package counts although it was already stopped.
  EXPECT_EQ(r.out, "closed " + std::to_string(lines.size()) + " apps\n");
  r = velmora(dev, {"uninstall", "com.velmora.demo"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Success\n");
  EXPECT_THAT(velmora(dev, {"packages", "--third-party"}).out, ::testing::Not(HasSubstr("com.velmora.demo")));
}

TEST_F(AppsProgram, RefusedInstallAndMissingActivityAreErrors) {
  auto& dev = sim().start_device("phone");
  // The fail line makes the simulated installer refuse with that code, which has to show up in the
  // program's own error.
  RunResult r = velmora(dev, {"install", apk("package=com.velmora.bad\nfail=INSTALL_FAILED_OLDER_SDK\n")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("ERROR: Install failed: "));
  EXPECT_THAT(r.err, HasSubstr("INSTALL_FAILED_OLDER_SDK"));

  r = velmora(dev, {"start-activity", "com.example.notes/.Missing"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("does not exist"));
  r = velmora(
      dev, {"start-activity", "com.example.notes/.MainActivity", "--es", "title", "two words", "--ez", "pin", "true"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // back() is the latest am call, so this must follow the run directly. "two words" has to remain
  // one argument.
  EXPECT_THAT(argvs(dev, "am").back(), ElementsAre("am", "start", "-n", "com.example.notes/.MainActivity", "--es",
                                                   "title", "two words", "--ez", "pin", "true"));
}

TEST_F(AppsProgram, MetacharactersInAddressesAndPackagesStayLiteralWords) {
  auto& dev = sim().start_device("phone");
  const std::string url = "https://a.test/?q=1;touch /data/local/tmp/pwned1&x=$(id)`id`'\"";
  RunResult r = velmora(dev, {"open", url});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(viewed(dev), ElementsAre(url));

  const std::string package = "com.x;touch /data/local/tmp/pwned2;$(id)";
  r = velmora(dev, {"start", package});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, EndsWith("\ncould not launch " + package + "\n"));
  const auto monkey = argvs(dev, "monkey");
  // Asserted first because the next line indexes the only recorded call. Its third word must be
  // the entire package text, semicolon and $(id) included.
  ASSERT_EQ(monkey.size(), 1u);
  EXPECT_EQ(monkey[0][2], package);

  // The single quote in this name would close a single-quoted shell word, so it checks that quotes
  // are escaped as well.
  r = velmora(dev, {"clear", "com.y'; touch /data/local/tmp/pwned3; '"});
  EXPECT_EQ(r.exit_code, 1);
  // The sandbox directory holds the device's file system, so a touch that really ran would leave
  // its file here.
  for (const char* f : {"pwned1", "pwned2", "pwned3"})
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dev.sandbox()) / "data/local/tmp" / f)) << f;
}

}  // namespace
