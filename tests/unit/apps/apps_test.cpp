// App launching and package management: address forms, the search address,
// the output parsers, and the ladders and install rules against the
// stand-in adb.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/core_test_util.h"
#include "support/fakeadb_env.h"
#include "support/handler_peer.h"
#include "velmora/core/handler.h"
#include "velmora/exceptions.h"
#include "velmora/util/text.h"

#include <functional>

using namespace velmora;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using velmora::test::FakeAdb;

namespace {

std::shared_ptr<ADBHandler> handler(test::Lines* lines = nullptr) {
  ADBConfig::Fields f;
  f.serial = QStringLiteral("SIM1");
  f.adb_path = QString::fromStdString(FakeAdb::path());
  HandlerOptions o;
  if (lines) o.log_callback = lines->callback();
  return std::make_shared<ADBHandler>(ADBConfig::make_shared(f), o);
}

using velmora::test::rule;

// Cuts the 14 characters of "-s SIM1 shell " from shell commands and the 8 of "-s SIM1 " from the
// others, so "-s SIM1 shell pm clear com.x" becomes "pm clear com.x" and "-s SIM1 install /a.apk"
// becomes "install /a.apk". It relies on each command carrying the serial.
std::vector<std::string> device_commands(const FakeAdb& adb) {
  std::vector<std::string> out;
  for (const auto& c : adb.commands()) out.push_back(c.rfind("-s SIM1 shell ", 0) == 0 ? c.substr(14) : c.substr(8));
  return out;
}

// The first line reads like a normal start; only the Error line shows that no app took the intent.
const char* kUnresolved =
    "Starting: Intent { act=android.intent.action.VIEW }\nError: Activity not started, unable to resolve Intent\n";

}  // namespace

// ---------------------------------------------------------------- pure steps

TEST(Urls, AddressFormsAreNormalised) {
  // The hard cases are words with a colon. "localhost:8080" and "localhost:8080/x" have a port
  // after the colon and get https, while "market:details" and "custom+x:thing" have a scheme
  // before it and pass unchanged. The short names are matched after trimming and without regard to
  // case, and a full address keeps its own scheme, so http is not raised to https.
  const struct {
    const char* given;
    const char* sent;
  } cases[] = {
      {"  YouTube ", "https://www.youtube.com/"},
      {"PLAY-STORE", "https://play.google.com/store/apps"},
      {"example.com", "https://example.com"},
      {" www.example.org/path?q=1 ", "https://www.example.org/path?q=1"},
      {"localhost:8080", "https://localhost:8080"},
      {"localhost:8080/x", "https://localhost:8080/x"},
      {"intranet.example.com:8443/app#top", "https://intranet.example.com:8443/app#top"},
      {"192.168.1.5:8080/x", "https://192.168.1.5:8080/x"},
      {"tel:123", "tel:123"},
      {"tel:5550100", "tel:5550100"},  // looks like a port, but tel is never a host
      {"market://details?id=com.x", "market://details?id=com.x"},
      {"market:details", "market:details"},
      {"geo:0,0?q=cafe", "geo:0,0?q=cafe"},
      {"http://a.test/", "http://a.test/"},
      {"custom+x:thing", "custom+x:thing"},
  };
  for (const auto& c : cases) EXPECT_EQ(velmora::apps::url_for(QString::fromUtf8(c.given)), c.sent) << c.given;
}

TEST(Urls, SearchQueryIsFormEncoded) {
  // A blank becomes "+", so a real plus sign has to become %2B to stay distinct, and "&" becomes
  // %26 so that it does not end the parameter. The accented letter is encoded as its two UTF-8
  // bytes, C3 and A9, while "~", "_", "." and "-" stay as they are.
  EXPECT_EQ(velmora::apps::web_search_url(QStringLiteral("a b&c")), "https://www.google.com/search?q=a+b%26c");
  EXPECT_EQ(velmora::apps::web_search_url(QStringLiteral("caf\u00e9 ~_.-+/'")),
            "https://www.google.com/search?q=caf%C3%A9+~_.-%2B%2F%27");
}

TEST(Parsers, ComponentsOfThePackageOnly) {
  const QString out = QStringLiteral(
      "priority=0 preferredOrder=0 match=0x108000\n  com.x/.Main\ncom.x.other/.Main\ncom.x/.Second\r\ncom.x/.With blank\n");
  // Four lines must drop out or be cleaned: the priority line is no component, com.x.other shares
  // only the beginning of the name, ".Second" loses its carriage return, and ".With blank" is
  // refused for its blank.
  EXPECT_EQ(velmora::apps::components_of(out, QStringLiteral("com.x")), (QStringList{"com.x/.Main", "com.x/.Second"}));
}

TEST(Parsers, ResumedActivityIsTheLastComponentWordInTheFirstBraces) {
  // The mFocusedApp line is passed over although it has braces, and so is the ResumedActivity line
  // that says null. The third line wins over the later one, and of its words "8c1f2a7 u0
  // com.android.car.carlauncher/.CarLauncher t7" only the one with a slash is a component.
  EXPECT_EQ(velmora::apps::resumed_component(QStringLiteral(
                "  mFocusedApp=ActivityRecord{1 u0 a/.B t1}\n"
                "  ResumedActivity: null\n"
                "    ResumedActivity: ActivityRecord{8c1f2a7 u0 com.android.car.carlauncher/.CarLauncher t7}\n"
                "  ResumedActivity: ActivityRecord{9 u0 other/.Later t8}\n")),
            "com.android.car.carlauncher/.CarLauncher");
  // No resumed activity gives an empty string, not an error.
  EXPECT_EQ(velmora::apps::resumed_component(QStringLiteral("ACTIVITY MANAGER ACTIVITIES\n  mFocusedApp=null\n")), "");
}

// ---------------------------------------------------------------- launching

TEST(Launch, StartsTheLastResolvedComponent) {
  // The resolver prints a priority line and two components, and only .Last has a start rule. The
  // patterns end in "$", so a command with extra words behind the package would not match.
  FakeAdb adb({{"rules",
                {rule("resolve-activity --brief -c android.intent.category.LAUNCHER com.x$",
                      "priority=0 preferredOrder=0\ncom.x/.First\ncom.x/.Last\n"),
                 rule("am start -n com.x/.Last$", "Starting: Intent { cmp=com.x/.Last }\n")}}});
  EXPECT_TRUE(handler()->start_app(QStringLiteral("com.x")).unwrap());
  EXPECT_EQ(device_commands(adb).back(), "am start -n com.x/.Last");
}

TEST(Launch, MonkeyPrintingNoActivitiesIsAFailureAndTheLadderGoesOn) {
  // Each rung fails in its own way: the lookup finds nothing, monkey aborts, and the implicit
  // start prints an Error line. Only the component from query-activities can be started, so
  // success proves that none of the earlier texts was taken for a start.
  FakeAdb adb(
      {{"rules",
        {rule("resolve-activity", "No activity found\n"),
         rule("^shell monkey", "** No activities found to run, monkey aborted.\n"),
         rule("am start -a android.intent.action.MAIN -c android.intent.category.LAUNCHER com.x$",
              "Starting: Intent { act=android.intent.action.MAIN }\nError: Activity not started, unable to resolve\n"),
         rule("query-activities", "com.x/.Hidden\n"),
         rule("am start -n com.x/.Hidden$", "Starting: Intent { cmp=com.x/.Hidden }\n")}}});
  EXPECT_TRUE(handler()->start_app(QStringLiteral("com.x")).unwrap());
  const auto cmds = device_commands(adb);
  // Monkey runs third, the activity query fifth and the start of the found component last. The
  // exact count shows that no rung is run twice or added unnoticed, and it guards the indexes
  // below.
  ASSERT_EQ(cmds.size(), 6u);
  EXPECT_EQ(cmds[2], "monkey -p com.x -c android.intent.category.LAUNCHER 1");
  EXPECT_EQ(
      cmds[4],
      "cmd package query-activities --brief -a android.intent.action.MAIN 2>/dev/null | grep -F com.x/ | head -n 3");
  EXPECT_EQ(cmds[5], "am start -n com.x/.Hidden");
}

TEST(Launch, NothingStartableLeavesTheWarning) {
  // This default answers every command, so each rung of the ladder fails.
  FakeAdb adb({{"default", {{"exit_code", 1}, {"stdout", "Error: nothing\n"}}}});
  test::Lines lines;
  // Failing to launch is an ordinary false result and does not raise; the log tells the user why.
  // The warning must appear once for the whole ladder, not once for each rung.
  EXPECT_FALSE(handler(&lines)->start_app(QStringLiteral("com.x")).unwrap());
  EXPECT_EQ(lines
                .starting(QStringLiteral("[WARNING] could not launch com.x (no startable activity, or launching it is "
                                         "blocked on this device)"))
                .size(),
            1);
  EXPECT_EQ(lines.starting(QStringLiteral("[INFO] launching com.x\u2026")).size(), 1);
}

TEST(OpenUrl, RefusedViewStartsAnInstalledAppForTheAddress) {
  // The view intent is refused, so the host youtube.com leads to the package list. The installed
  // app carries a longer name ending in ".tv" and is then resolved and started like any other app;
  // the store package in the list must not be chosen.
  FakeAdb adb({{"rules",
                {rule("am start -a android.intent.action.VIEW", kUnresolved),
                 rule("pm list packages$", "package:com.android.vending\npackage:com.google.android.youtube.tv\n"),
                 rule("resolve-activity --brief -c android.intent.category.LAUNCHER com.google.android.youtube.tv$",
                      "com.google.android.youtube.tv/.Tv\n"),
                 rule("am start -n com.google.android.youtube.tv/.Tv$", "Starting: Intent { }\n")}}});
  EXPECT_TRUE(handler()->open_url(QStringLiteral("youtube.com/watch?v=1")).unwrap());
  const auto cmds = device_commands(adb);
  // The address is quoted because the device's shell would otherwise read "?" as a wildcard.
  EXPECT_EQ(cmds.front(), "am start -a android.intent.action.VIEW -d 'https://youtube.com/watch?v=1'");
  EXPECT_EQ(cmds.back(), "am start -n com.google.android.youtube.tv/.Tv");
}

TEST(OpenUrl, RefusedViewWithoutAMatchingAppIsFalse) {
  FakeAdb adb({{"rules", {rule("am start", kUnresolved), rule("pm list packages$", "package:com.android.vending\n")}}});
  EXPECT_FALSE(handler()->open_url(QStringLiteral("example.com")).unwrap());
  EXPECT_EQ(device_commands(adb).size(), 1u);  // no hint matched: the packages are not even read
}

TEST(OpenApp, MakersOwnCameraIsFoundByName) {
  // The camera intent is refused, so the package list decides. com.cameraworks.viewer is listed
  // first and also contains "camera", but not in its last part, so plain list order would try the
  // wrong app. Commands without a rule fail through the default.
  FakeAdb adb({{"rules",
                {rule("am start -a android.media.action.STILL_IMAGE_CAMERA$", kUnresolved),
                 rule("pm list packages$",
                      "package:com.cameraworks.viewer\npackage:com.acme.camera\npackage:com.android.settings\n"),
                 rule("resolve-activity --brief -c android.intent.category.LAUNCHER com.acme.camera$",
                      "com.acme.camera/.Shoot\n"),
                 rule("am start -n com.acme.camera/.Shoot$", "Starting: Intent { }\n")}},
               {"default", {{"exit_code", 1}}}});
  EXPECT_TRUE(handler()->open_camera().unwrap());
  // The package whose last name part holds "camera" is tried before the other one.
  const auto cmds = device_commands(adb);
  EXPECT_EQ(cmds.back(), "am start -n com.acme.camera/.Shoot");
  // Once com.acme.camera has started, the search ends, so the other package is not even resolved.
  for (const auto& c : cmds) EXPECT_THAT(c, ::testing::Not(HasSubstr("cameraworks")));
}

TEST(OpenApp, NoMatchingAppWarnsWithTheCount) {
  // The package list has two entries and neither fits, which is where the 2 in the warning comes
  // from.
  FakeAdb adb({{"rules", {rule("am start", kUnresolved), rule("pm list packages$", "package:a.b\npackage:c.d\n")}}});
  test::Lines lines;
  EXPECT_FALSE(handler(&lines)->open_calculator().unwrap());
  EXPECT_EQ(lines
                .starting(QStringLiteral("[WARNING] no calculator app is installed on this device (checked 2 packages) "
                                         "\u2014 nothing to open"))
                .size(),
            1);
}

// ---------------------------------------------------------------- packages

TEST(Install, SuccessIsJudgedByTheOutputAlone) {
  // The blocks below each make their own FakeAdb, so rules and recorded commands do not carry over
  // from one case to the next.
  const std::string apk = test::make_temp_dir() + "/a.apk";
  {
    // Exit code 0 without the word Success is still a failure, and the printed text becomes the
    // reason.
    FakeAdb adb({{"rules", {rule("^install", "Performing Streamed Install\n", 0)}}});
    try {
      handler()->install(QString::fromStdString(apk));
      FAIL() << "no error";
    } catch (const ADBInstallError& e) {
      EXPECT_EQ(std::string(e.what()), "Install failed: Performing Streamed Install");
    }
    EXPECT_EQ(adb.commands().front(), "-s SIM1 install -r " + apk);
  }
  {
    // The word is given as the rule's last argument here while its main output is empty, and the
    // install still counts as done.
    FakeAdb adb({{"rules", {rule("^install", "", 0, "Success\n")}}});
    EXPECT_EQ(handler()->install(QString::fromStdString(apk)).unwrap(), "Success");
  }
  {
    FakeAdb adb({{"rules", {rule("^install", "", 1)}}});
    // With no output at all the exit code has to serve as the reason. The inner try checks the
    // message and rethrows, so that EXPECT_THROW can check the type as well.
    EXPECT_THROW(
        {
          try {
            handler()->install(QString::fromStdString(apk));
          } catch (const ADBInstallError& e) {
            EXPECT_STREQ(e.what(), "Install failed: exit 1");
            throw;
          }
        },
        ADBInstallError);
  }
}

TEST(Install, FlagsInOrderAndTheHomeExpanded) {
  // One answer serves all three calls, since the test is about the words sent.
  FakeAdb adb({{"default", {{"stdout", "Success\n"}}}});
  auto h = handler();
  InstallOptions o;
  // replace is left at its default, which accounts for the leading -r. The switches follow in a
  // fixed order, then the extra arguments, and the path comes last.
  o.downgrade = o.grant_perms = o.allow_test = true;
  o.extra_args = QStringList{QStringLiteral("--user"), QStringLiteral("10")};
  h->install(QStringLiteral("~/x.apk"), o);
  InstallMultipleOptions m;
  // With replace off, -r must be missing from install-multiple.
  m.replace = false;
  m.grant_perms = true;
  h->install_multiple({QStringLiteral("/a.apk"), QStringLiteral("/b.apk")}, m);
  h->uninstall(QStringLiteral("com.x"), true);
  // The "~" has to be expanded before adb is called; the expected path lies in the test's own home
  // folder.
  EXPECT_THAT(adb.commands(), ElementsAre("-s SIM1 install -r -d -g -t --user 10 " + test::temp_home() + "/x.apk",
                                          "-s SIM1 install-multiple -g /a.apk /b.apk", "-s SIM1 uninstall -k com.x"));
}

TEST(Packages, SortedWithoutThePrefixAndAFailedListRaises) {
  {
    // The pattern fixes the order of the switches and the filter word. The answer arrives unsorted
    // and with a line lacking the "package:" prefix, which is dropped; with the path included, the
    // sort goes by the whole remaining text.
    FakeAdb adb({{"rules",
                  {rule("pm list packages -f -3 note$",
                        "package:/data/app/z.apk=com.z.note\npackage:/data/app/a.apk=com.a.note\nnoise\n")}}});
    ListPackagesOptions o;
    o.third_party = o.include_path = true;
    o.filter_text = QStringLiteral("note");
    EXPECT_EQ(handler()->list_packages(o).unwrap(),
              (QStringList{"/data/app/a.apk=com.a.note", "/data/app/z.apk=com.z.note"}));
  }
  {
    // A failed listing must not pass for a device without packages, so it raises instead of
    // returning an empty list.
    FakeAdb adb({{"rules", {rule("pm list packages", "", 1, "Error: could not access the Package Manager")}}});
    EXPECT_THROW(handler()->list_packages(), ADBCommandError);
  }
}

TEST(Packages, RefusalsPrintedWithExitZeroRaiseWithTheDevicesWords) {
  // None of these rules reports a failing exit code, so the refusal has to be found in the text:
  // the word Failed, an Error line below a normal looking Starting line, and an exception name.
  FakeAdb adb(
      {{"rules",
        {rule("pm clear com.x$", "Failed\n"),
         rule("am start -n com.x/.Nope$",
              "Starting: Intent { cmp=com.x/.Nope }\nError type 3\nError: Activity class {com.x/com.x.Nope} does "
              "not exist.\n"),
         rule("am force-stop com.x$", "", 0, "java.lang.SecurityException: Permission Denial")}}});
  auto h = handler();
  try {
    h->clear_app(QStringLiteral("com.x"));
    FAIL() << "no error";
  } catch (const ADBCommandError& e) {
    // The command in the error leaves out the serial but keeps the "shell" word.
    EXPECT_EQ(e.command(), "shell pm clear com.x");
    EXPECT_THAT(std::string(e.what()), HasSubstr("Failed"));
  }
  try {
    h->start_activity(QStringLiteral("com.x/.Nope"));
    FAIL() << "no error";
  } catch (const ADBCommandError& e) {
    EXPECT_EQ(e.command(), "shell am start -n com.x/.Nope");
    EXPECT_THAT(std::string(e.what()), HasSubstr("does not exist"));
  }
  EXPECT_THROW(h->stop_app(QStringLiteral("com.x")), ADBCommandError);
}

TEST(Packages, StartActivityWordsInOrder) {
  FakeAdb adb({{"default", {{"stdout", "Starting: Intent { cmp=com.x/.A }\n"}}}});
  // The returned text has lost its final line feed.
  EXPECT_EQ(handler()
                ->start_activity(QStringLiteral("com.x/.A"), QStringLiteral("android.intent.action.VIEW"),
                                 QStringLiteral("https://a.test/?x=1&y=2"),
                                 {QStringLiteral("--es"), QStringLiteral("k"), QStringLiteral("two words")})
                .unwrap(),
            "Starting: Intent { cmp=com.x/.A }");
  // Extras follow the action and the data. Only the words that need it are quoted: an unquoted "&"
  // would end the command in the device's shell, and "two words" would arrive as two arguments.
  EXPECT_EQ(device_commands(adb).front(),
            "am start -n com.x/.A -a android.intent.action.VIEW -d 'https://a.test/?x=1&y=2' --es k 'two words'");
}

TEST(Permissions, RefusalPrintedWithExitZeroRaises) {
  // Devices without the shell protocol always report exit 0; the package
  // manager's exception is then the only sign that nothing was granted.
  const std::string refusal =
      "Exception occurred while executing 'grant':\njava.lang.IllegalArgumentException: Unknown package: no.such\n";
  // The same answer serves both calls, as the test looks only for the command that was run and the
  // unknown package.
  for (const bool granting : {true, false}) {
    FakeAdb adb({{"default", {{"exit_code", 0}, {"stdout", refusal}}}});
    auto h = handler();
    try {
      if (granting)
        h->grant(QStringLiteral("no.such"), QStringLiteral("android.permission.CAMERA"));
      else
        h->revoke(QStringLiteral("no.such"), QStringLiteral("android.permission.CAMERA"));
      FAIL() << "no error for " << (granting ? "grant" : "revoke");
    } catch (const ADBCommandError& e) {
      EXPECT_THAT(e.what(), HasSubstr(granting ? "shell pm grant no.such android.permission.CAMERA"
                                               : "shell pm revoke no.such android.permission.CAMERA"));
      EXPECT_THAT(e.what(), HasSubstr("Unknown package: no.such"));
    }
  }
  // A silent exit 0 is the package manager's success.
  FakeAdb adb({{"default", {{"exit_code", 0}}}});
  EXPECT_TRUE(handler()->grant(QStringLiteral("com.x"), QStringLiteral("android.permission.CAMERA")).unwrap());
  EXPECT_TRUE(handler()->revoke(QStringLiteral("com.x"), QStringLiteral("android.permission.CAMERA")).unwrap());
}

// A package name that starts with "-" would reach adb, pm, am or monkey as
// one of their options ("-k" is uninstall's keep-data switch): every package
// operation refuses it before any command runs.
TEST(Packages, ANameThatLooksLikeAnOptionIsRefusedBeforeAnyCommand) {
  // The calls are wrapped to one signature so that a single loop can try each name on each
  // operation. The name used in the failure text tells which pair went wrong.
  const struct {
    const char* name;
    std::function<void(ADBHandler&, const QString&)> call;
  } ops[] = {
      {"uninstall", [](ADBHandler& h, const QString& p) { h.uninstall(p, false); }},
      {"uninstall keeping data", [](ADBHandler& h, const QString& p) { h.uninstall(p, true); }},
      {"clear_app", [](ADBHandler& h, const QString& p) { h.clear_app(p); }},
      {"stop_app", [](ADBHandler& h, const QString& p) { h.stop_app(p); }},
      {"start_app", [](ADBHandler& h, const QString& p) { h.start_app(p); }},
      {"grant", [](ADBHandler& h, const QString& p) { h.grant(p, QStringLiteral("android.permission.CAMERA")); }},
      {"revoke", [](ADBHandler& h, const QString& p) { h.revoke(p, QStringLiteral("android.permission.CAMERA")); }},
      {"list_packages",
       [](ADBHandler& h, const QString& p) {
         ListPackagesOptions o;
         // The filter is no package name but reaches pm as a word of its own; "-3" would there be
         // the third-party switch.
         o.filter_text = p;
         h.list_packages(o);
       }},
  };
  for (const QString& hostile : {QStringLiteral("-k"), QStringLiteral("--user 0"), QStringLiteral("-3")}) {
    for (const auto& op : ops) {
      FakeAdb adb({{"default", {{"stdout", "Success\n"}}}});
      try {
        op.call(*handler(), hostile);
        // ADD_FAILURE records the failure and goes on, where FAIL would return and leave the
        // remaining pairs untried.
        ADD_FAILURE() << op.name << " ran " << hostile.toStdString();
      } catch (const std::invalid_argument& e) {
        // The refusal is an invalid argument, not one of the adb errors, and quotes the name as it
        // was given.
        EXPECT_THAT(e.what(), HasSubstr("cannot start with '-'")) << op.name;
        EXPECT_THAT(e.what(), HasSubstr(util::quoted(hostile.toStdString()))) << op.name;
      }
      EXPECT_TRUE(adb.commands().empty()) << op.name << " " << hostile.toStdString();
    }
  }
  // In safe mode the refusal is a failed result, still without a command.
  FakeAdb adb({{"default", {{"stdout", "Success\n"}}}});
  // The last argument selects safe mode, which turns the exception into a result that is not ok.
  EXPECT_FALSE(handler()->uninstall(QStringLiteral("-k"), false, true).ok());
  EXPECT_TRUE(adb.commands().empty());
  // A name that only holds a dash further on is an ordinary word.
  EXPECT_EQ(handler()->uninstall(QStringLiteral("com.x-y"), false).unwrap(), "Success");
}

// A local APK whose path starts with "-" reaches adb as a path, not as one
// of install's switches.
TEST(Install, AnApkPathThatLooksLikeAnOptionStaysAPath) {
  FakeAdb adb({{"default", {{"stdout", "Success\n"}}}});
  auto h = handler();
  InstallOptions o;
  // Without replace there is no real -r in the command, so the only "-r" left belongs to the file
  // name.
  o.replace = false;
  h->install(QStringLiteral("-r.apk"), o);
  InstallMultipleOptions m;
  m.replace = false;
  h->install_multiple({QStringLiteral("-d.apk"), QStringLiteral("/b.apk")}, m);
  // "-r.apk" becomes "./-r.apk", which names the same file but no longer starts with a dash;
  // "/b.apk" needs no change.
  EXPECT_THAT(adb.commands(), ElementsAre("-s SIM1 install ./-r.apk", "-s SIM1 install-multiple ./-d.apk /b.apk"));
}
