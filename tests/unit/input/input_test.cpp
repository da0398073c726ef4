// Input and quick controls: the pure steps (text chunks, key words, display
// sizes, scroll points, the hotspot password) and the ladders against the
// stand-in adb, which answers each device command as a scenario says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <limits>

#include "support/core_test_util.h"
#include "support/fakeadb_env.h"
#include "support/handler_peer.h"
#include "velmora/core/handler.h"
#include "velmora/exceptions.h"

using namespace velmora;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using velmora::test::FakeAdb;

namespace {

// Checks how input, toggle, hotspot, media and brightness calls turn into device commands, and
// what they report when a command is refused. The pure steps are called directly with literal
// values. The device tests first build a FakeAdb with its scripted answers, then make a handler
// for the serial SIM1, call it, and compare the result with the commands FakeAdb recorded.
// Failures are thrown unless the handler is made with the safe option, in which case they come
// back in the result. Log lines are collected only when a test passes a Lines object.
std::shared_ptr<ADBHandler> handler(test::Lines* lines = nullptr, bool safe = false) {
  HandlerOptions o;
  if (lines) o.log_callback = lines->callback();
  o.safe = safe;
  return test::fakeadb_handler(QStringLiteral("SIM1"), o);
}

using velmora::test::rule;

// The device commands sent (after "-s SIM1 shell").
std::vector<std::string> device_commands(const FakeAdb& adb) {
  std::vector<std::string> out;
  // The prefix is 14 characters long, so both numbers must change if the serial does. A command
  // without it is kept whole, so an unexpected adb call still shows up in the comparisons.
  for (const auto& c : adb.commands()) out.push_back(c.rfind("-s SIM1 shell ", 0) == 0 ? c.substr(14) : c);
  return out;
}

using Size = std::optional<std::pair<int, int>>;

}  // namespace

// ---------------------------------------------------------------- pure steps

TEST(InputText, ChunksTypeTheTextExactly) {
  // Android's input text command types %s as a space, so blanks are sent as %s. A literal %s in
  // the text must not reach it in one piece, so the text is cut between the two characters: "a
  // b%sc" becomes "a%sb%" and "sc". In "100% sure" the percent sign stands before a blank, not
  // before an s, so no cut is needed. Empty text gives no chunks.
  const struct {
    const char* text;
    QStringList chunks;
  } cases[] = {
      {"hello world", {"hello%sworld"}},
      {"50%s", {"50%", "s"}},
      {"", {}},
      {"a b%sc", {"a%sb%", "sc"}},
      {"%s", {"%", "s"}},
      {"%s%s", {"%", "s%", "s"}},
      {" ", {"%s"}},
      {"100% sure", {"100%%ssure"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(velmora::input::input_text_chunks(QString::fromUtf8(c.text)), c.chunks) << c.text;
}

TEST(Keys, NamesBecomeCodesAndOtherTextIsSentUnchanged) {
  // Pins the size of the key table; adding or removing a name means changing this number too.
  EXPECT_EQ(std::size(KEYS), 33u);
  EXPECT_EQ(velmora::input::key_word(KeyArg("home")), "3");
  EXPECT_EQ(velmora::input::key_word(KeyArg("notifications")), "83");
  EXPECT_EQ(velmora::input::key_word(KeyArg(187)), "187");
  // Text that is not in the table is passed on as it is, which lets callers use Android's own
  // KEYCODE_ names.
  EXPECT_EQ(velmora::input::key_word(KeyArg("KEYCODE_HOME")), "KEYCODE_HOME");
  EXPECT_EQ(velmora::input::key_word(KeyArg("Home")), "Home");  // names match exactly, case included
}

TEST(DisplaySize, WindowDumpPieceOfTheWantedDisplay) {
  // Each display has its own piece of the dump, and the size is read from cur= inside it. Display
  // 3 has different init= and cur= sizes, and display 2 has a misleading mcur=, so a looser search
  // would return wrong numbers.
  const QString dump = QStringLiteral(
      "WINDOW MANAGER DISPLAY CONTENTS (dumpsys window displays)\n"
      "  Display: mDisplayId=0 rootTasks=1\n    init=1920x720 160dpi cur=1920x720 app=1920x720\n"
      "  Display: mDisplayId=2 rootTasks=1\n    init=1280x480 160dpi mcur=9x9 base=1280x480\n"
      "  Display: mDisplayId=3 rootTasks=1\n    init=1920x1080 160dpi cur=1080x1920 app=1080x1920\n");
  EXPECT_EQ(velmora::input::size_from_window_dump(dump, 0), Size(std::make_pair(1920, 720)));
  // The rotated size is the current one.
  EXPECT_EQ(velmora::input::size_from_window_dump(dump, 3), Size(std::make_pair(1080, 1920)));
  // Display 2's piece has no whole-word cur=: no other piece is taken.
  EXPECT_EQ(velmora::input::size_from_window_dump(dump, 2), Size());
  // An id that the dump does not list gives no value instead of another display's size, which
  // leaves room for the wm size fallback.
  EXPECT_EQ(velmora::input::size_from_window_dump(dump, 7), Size());
}

TEST(DisplaySize, WmSizePrefersTheOverride) {
  EXPECT_EQ(velmora::input::size_from_wm(QStringLiteral("Physical size: 1080x2400\nOverride size: 720x1600\n")),
            Size(std::make_pair(720, 1600)));
  EXPECT_EQ(velmora::input::size_from_wm(QStringLiteral("Physical size: 1080x2400\n")),
            Size(std::make_pair(1080, 2400)));
  // Error text holds no size line, so the result is empty rather than a zero size.
  EXPECT_EQ(velmora::input::size_from_wm(QStringLiteral("Error: no display\n")), Size());
}

TEST(Scroll, PointsAreSeventyAndThirtyPercentAroundTheCentre) {
  using P = std::array<int, 4>;
  // The four numbers are start x, start y, end x, end y. For up on 1920x720 the finger stays at x
  // = 960 and moves from 70 % of the height, 504, to 30 %, 216.
  EXPECT_EQ(velmora::input::scroll_points(QStringLiteral("up"), 1920, 720), (P{960, 504, 960, 216}));
  EXPECT_EQ(velmora::input::scroll_points(QStringLiteral("DOWN"), 1920, 720), (P{960, 216, 960, 504}));
  // Odd sizes are cut down to whole pixels: 70 % of 1081 is 756.7 and gives 756, and half of 2401
  // is 1200.5 and gives 1200.
  EXPECT_EQ(velmora::input::scroll_points(QStringLiteral("left"), 1081, 2401), (P{756, 1200, 324, 1200}));
  // A word that is none of the known directions is not refused: it swipes to the right, from 30 %
  // to 70 % of the width.
  EXPECT_EQ(velmora::input::scroll_points(QStringLiteral("sideways"), 1080, 2400), (P{324, 1200, 756, 1200}));
}

TEST(Hotspot, PasswordIsFreshLowercaseHex) {
  static const QRegularExpression form(QStringLiteral("^vm-[0-9a-f]{8}$"));
  // Two calls are needed to show that the password is not a constant. Eight hex digits allow about
  // 4.3 billion values, so two evenly drawn ones are very unlikely to be equal.
  const QString a = velmora::input::hotspot_password(), b = velmora::input::hotspot_password();
  EXPECT_TRUE(form.match(a).hasMatch()) << a.toStdString();
  EXPECT_TRUE(form.match(b).hasMatch()) << b.toStdString();
  EXPECT_NE(a, b);
}

// ---------------------------------------------------------------- input against the stand-in

TEST(InputText, StopsAtTheFirstFailedChunk) {
  FakeAdb adb(
      {{"rules", {rule("input text a%sb%$", "", 1, "Error: injection failed")}}, {"default", {{"exit_code", 0}}}});
  // The text splits into "a%sb%" and "sc". The rule fails the first chunk, while the default
  // answer would accept the second, so a missing stop would show as an extra command. The refusal
  // comes back as false, not as an exception.
  EXPECT_FALSE(handler()->input_text(QStringLiteral("a b%sc")).unwrap());
  EXPECT_THAT(device_commands(adb), ElementsAre("input text a%sb%"));
}

TEST(Input, KeyeventsSendOneCallAndNothingForNoKeys) {
  FakeAdb adb({{"default", {{"exit_code", 0}}}});
  auto h = handler();
  // An empty key list counts as success without adb being started at all.
  EXPECT_TRUE(h->keyevents({}).unwrap());
  EXPECT_TRUE(adb.commands().empty());
  // Both keys travel in one command, home as 3 and back as 4, with the display id placed before
  // the keyevent word.
  EXPECT_TRUE(h->keyevents({KeyArg("home"), KeyArg("back")}, 2).unwrap());
  EXPECT_THAT(device_commands(adb), ElementsAre("input -d 2 keyevent 3 4"));
}

TEST(Input, BadDisplayIdIsRefusedBeforeAnyCommand) {
  FakeAdb adb({{"default", {{"exit_code", 0}}}});
  // The id becomes part of a shell command line, where the semicolon would start a second command.
  // The check therefore has to run before anything is sent, and the empty command list proves that
  // order.
  EXPECT_THROW(handler()->tap(1, 2, QStringLiteral("2; reboot")), std::invalid_argument);
  EXPECT_TRUE(adb.commands().empty());
}

TEST(Scroll, NoSizeAnywhereRaisesAndSendsNoSwipe) {
  // Both sources of a size fail here: the dump lists display 0 but has no numbers after cur=, and
  // wm size exits with 255.
  FakeAdb adb({{"rules",
                {rule("dumpsys window displays$", "  Display: mDisplayId=0 rootTasks=1\n    init=? cur=?\n"),
                 rule("wm size$", "", 255, "Exception: permission denied")}},
               {"default", {{"exit_code", 0}}}});
  // A plain EXPECT_THROW could not check the message. FAIL records the failure and leaves the
  // test, so a call that does not throw cannot pass unnoticed.
  try {
    handler()->scroll(QStringLiteral("up"));
    FAIL() << "no error";
  } catch (const ADBError& e) {
    EXPECT_EQ(std::string(e.what()),
              "could not read the display size (neither 'dumpsys window displays' nor 'wm size' reported one for "
              "display 0) \u2014 a gesture aimed at a guessed size would land in the wrong place");
  }
  // The two size queries may appear in the list; what must be absent is a gesture.
  for (const auto& c : device_commands(adb)) EXPECT_THAT(c, Not(HasSubstr("input")));
}

TEST(Scroll, FallsBackToWmSizeOfTheSameDisplay) {
  FakeAdb adb({{"rules", {rule("dumpsys window displays$", ""), rule("wm size -d 2$", "Physical size: 1280x480\n")}},
               {"default", {{"exit_code", 0}}}});
  EXPECT_TRUE(handler()->scroll(QStringLiteral("left"), 2).unwrap());
  // The fallback asks wm size for display 2, and the swipe goes to that same display. With
  // 1280x480, 70 % and 30 % of the width are 896 and 384, and half the height is 240. The last
  // number is the swipe duration in milliseconds.
  EXPECT_EQ(device_commands(adb).back(), "input -d 2 swipe 896 240 384 240 200");
}

// ---------------------------------------------------------------- toggles

TEST(Toggles, RefusalPrintedWithExitZeroFallsThrough) {
  // The first command exits with 0 but prints a SecurityException, so the exit code alone does not
  // prove success. The handler has to read the output too and move on to the next command.
  FakeAdb adb({{"rules",
                {rule("svc wifi enable$", "", 0, "java.lang.SecurityException: Permission denial: shell uid 2000"),
                 rule("cmd wifi set-wifi-enabled enabled$", "")}}});
  EXPECT_EQ(handler()->set_wifi(true).unwrap(), "ok (cmd wifi)");
  EXPECT_THAT(device_commands(adb), ElementsAre("svc wifi enable", "cmd wifi set-wifi-enabled enabled"));
}

TEST(Toggles, LaddersEndInTheirOwnTexts) {
  const std::string denied = "java.lang.SecurityException: Permission denial";
  {
    // Commands without a rule get exit code 0 with a denial on standard error. Both direct
    // commands are thus refused, and the settings write, last in the order, is the one that works.
    FakeAdb adb({{"rules", {rule("settings put global mobile_data 0$", "")}},
                 {"default", {{"exit_code", 0}, {"stderr", denied}}}});
    EXPECT_EQ(handler()->set_mobile_data(false).unwrap(),
              "mobile_data setting written (only the setting changed \u2014 the modem may ignore it until the radio "
              "restarts)");
    EXPECT_THAT(device_commands(adb),
                ElementsAre("svc data disable", "cmd telephony data disable", "settings put global mobile_data 0"));
  }
  {
    // When every attempt fails, the outcome is still a text to show to the user, not an exception.
    FakeAdb adb({{"default", {{"exit_code", 1}, {"stderr", "Unknown command"}}}});
    const QString text = handler()->set_bluetooth(true).unwrap();
    EXPECT_TRUE(text.contains(QLatin1String("can't be"))) << text.toStdString();
  }
  {
    // The broadcast refused after the setting was written.
    FakeAdb adb({{"rules",
                  {rule("cmd connectivity airplane-mode enable$", "", 255, denied),
                   rule("settings put global airplane_mode_on 1$", ""),
                   rule("am broadcast", "Broadcasting: Intent { act=android.intent.action.AIRPLANE_MODE }\n", 255,
                        "Permission Denial: not allowed to send broadcast")}}});
    const QString text = handler()->set_airplane(true).unwrap();
    EXPECT_EQ(text,
              "airplane_mode_on setting written, but the change broadcast was refused \u2014 the radios may not switch "
              "until the next reboot");
    // The setting was changed, so the wording for a complete refusal would be wrong here.
    EXPECT_FALSE(text.contains(QLatin1String("can't be")) || text.contains(QLatin1String("permission-denied")));
    EXPECT_THAT(device_commands(adb).back(),
                HasSubstr("am broadcast -a android.intent.action.AIRPLANE_MODE --ez state true"));
  }
}

TEST(Hotspot, OnNamesThePasswordOnlyInTheResult) {
  // The first attempt is refused; the key reached the device on standard
  // input only, and no line names it.
  FakeAdb adb(
      {{"rules",
        {{{"match", "start-softap Velmora wpa2"}, {"stderr", "Exception: passphrase rejected"}, {"exit_code", 255}},
         rule("cmd wifi start-softap Velmora open$", "")}}});
  test::Lines lines;
  const QString text = handler(&lines)->set_hotspot(true).unwrap();
  EXPECT_EQ(text, "ok \u2014 SSID 'Velmora' (open network)");
  const auto calls = adb.commands();
  // front() below needs at least one recorded command.
  ASSERT_GE(calls.size(), 1u);
  static const QRegularExpression key(QStringLiteral("vm-[0-9a-f]{8}"));
  EXPECT_FALSE(key.match(QString::fromStdString(calls.front())).hasMatch()) << calls.front();
  // The journal also records standard input, which is how the test learns the random key that was
  // sent and can search the log for it.
  const auto sent = key.match(QString::fromStdString(adb.journal_text()));
  // Without a match the captured text would be empty, and an empty string is contained in every
  // line, so the loop below would mean nothing.
  ASSERT_TRUE(sent.hasMatch());  // the device got the real key
  for (const auto& l : lines.all()) EXPECT_FALSE(l.contains(sent.captured(0))) << l.toStdString();
  // Leaving the key out must not cost the diagnosis: the log still names the refused command and
  // the device's reason.
  EXPECT_THAT(lines.all().join(u'\n').toStdString(), HasSubstr("start-softap Velmora wpa2"));
  EXPECT_THAT(lines.all().join(u'\n').toStdString(), HasSubstr("passphrase rejected"));
}

TEST(Hotspot, SecuredNetworkResultCarriesTheKeySentToTheDevice) {
  FakeAdb adb({{"rules", {rule("start-softap Velmora wpa2", "")}}});
  test::Lines lines;
  const QString text = handler(&lines)->set_hotspot(true).unwrap();
  ASSERT_TRUE(text.startsWith(QStringLiteral("ok \u2014 SSID 'Velmora', password: vm-"))) << text.toStdString();
  // The password is the last word of the result, so it is taken from after the last blank.
  const QString password = text.mid(text.lastIndexOf(u' ') + 1);
  EXPECT_THAT(adb.commands().front(), HasSubstr("start-softap Velmora wpa2"));
  EXPECT_THAT(adb.commands().front(), Not(HasSubstr(password.toStdString())));
  EXPECT_THAT(adb.journal_text(), HasSubstr(password.toStdString()));  // on standard input
  for (const auto& l : lines.all()) EXPECT_FALSE(l.contains(password)) << l.toStdString();
}

TEST(Hotspot, TimedOutFirstAttemptShowsTheKeyNowhere) {
  // The attempt's limit is fixed at 20 s, so this test waits that long.
  FakeAdb adb({{"rules", {{{"command", "start-softap Velmora wpa2"}, {"hang", true}}}}});
  test::Lines lines;
  // With the safe option the timeout comes back in the result, so its error text can be searched
  // for the key.
  auto h = handler(&lines, true);
  const auto r = h->set_hotspot(true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_name(), "ADBTimeoutError");
  static const QRegularExpression key(QStringLiteral("vm-[0-9a-f]{8}"));
  const auto sent = key.match(QString::fromStdString(adb.journal_text()));
  ASSERT_TRUE(sent.hasMatch());
  EXPECT_FALSE(r.error_text().contains(sent.captured(0))) << r.error_text().toStdString();
  // The command refers to the password through a shell variable, so quoting the whole command in
  // the error does not reveal the value.
  EXPECT_THAT(r.error_text().toStdString(), HasSubstr("wpa2 \"$velmora_pw\""));  // the command as sent, keyless
  const QStringList errors = lines.starting(QStringLiteral("[ERROR] set_hotspot failed: "));
  ASSERT_EQ(errors.size(), 1);
  for (const auto& l : lines.all()) EXPECT_FALSE(l.contains(sent.captured(0))) << l.toStdString();
}

TEST(Hotspot, OffWithEveryAttemptRefusedOpensTheTetheringSettings) {
  FakeAdb adb(
      {{"rules", {rule("am start -n com.android.car.settings/.wifi.WifiTetherActivity$", "Starting: Intent { }\n")}},
       {"default", {{"exit_code", 0}, {"stdout", "Error: Activity class does not exist.\n"}}}});
  // The default answer reports a missing activity on standard output with exit code 0, so an
  // activity start counts as done only when its output shows no error.
  EXPECT_EQ(handler()->set_hotspot(false).unwrap(),
            "the hotspot can't be switched via adb on this device (the shell user is permission-denied) - opened the "
            "Hotspot/Tethering settings so you can toggle it there");
  // Three ways to stop the hotspot come first, then the general settings intent, then named
  // activities, with the car settings last. The backslash before the dollar sign keeps the device
  // shell from expanding the rest of the class name as a variable.
  EXPECT_THAT(
      device_commands(adb),
      ElementsAre("cmd wifi stop-softap", "cmd connectivity stop-tethering wifi", "cmd tethering stop wifi",
                  "am start -a android.settings.TETHER_SETTINGS", "am start -n com.android.settings/.TetherSettings",
                  "am start -n com.android.settings/.Settings\\$TetherSettingsActivity",
                  "am start -n com.android.settings/.Settings\\$WifiTetherSettingsActivity",
                  "am start -n com.android.car.settings/.wifi.WifiTetherActivity"));
}

// ---------------------------------------------------------------- media, shade, brightness

TEST(Media, RefusedSessionFallsBackToTheKeyOnlyForKnownActions) {
  {
    FakeAdb adb({{"rules", {rule("cmd media_session", "", 20, "cmd: Can't find service: media_session")}},
                 {"default", {{"exit_code", 0}}}});
    // The play action has a media key of its own, 126, so the refused session command is followed
    // by a key press.
    EXPECT_TRUE(handler()->media(QStringLiteral("play")).unwrap());
    EXPECT_EQ(device_commands(adb).back(), "input keyevent 126");
  }
  {
    FakeAdb adb({{"rules", {rule("cmd media_session", "can't find service media_session\n")}},
                 {"default", {{"exit_code", 0}}}});
    // There is no key to fall back to for shuffle. The default answer would accept a key press, so
    // the single recorded command shows that none was tried.
    EXPECT_FALSE(handler()->media(QStringLiteral("shuffle")).unwrap());
    EXPECT_THAT(device_commands(adb), ElementsAre("cmd media_session dispatch shuffle"));
  }
}

TEST(Brightness, ReadsOrRaisesAndWritesClamped) {
  {
    // The settings command prints null for a value that was never set. That must raise an error,
    // not be taken as brightness 0.
    FakeAdb adb({{"rules", {rule("settings get system screen_brightness$", "null\n")}}});
    try {
      handler()->get_brightness();
      FAIL() << "no error";
    } catch (const ADBError& e) {
      EXPECT_STREQ(e.what(), "could not read screen brightness: null");
    }
  }
  {
    FakeAdb adb({{"rules", {rule("settings get system screen_brightness$", "40\n")}}, {"default", {{"exit_code", 0}}}});
    auto h = handler();
    EXPECT_EQ(h->set_brightness(300).unwrap(), 255);
    // The scripted read still answers 40 after the write of 255, so the sum is 40 - 500 = -460,
    // which is clamped to 0.
    EXPECT_EQ(h->adjust_brightness(-500).unwrap(), 0);
    // Mode 0 turns automatic brightness off; it is sent before each value so that the automatic
    // mode does not override it.
    EXPECT_THAT(device_commands(adb),
                ElementsAre("settings put system screen_brightness_mode 0", "settings put system screen_brightness 255",
                            "settings get system screen_brightness", "settings put system screen_brightness_mode 0",
                            "settings put system screen_brightness 0"));
  }
  {
    // A failing mode switch is ignored; a failing write raises.
    FakeAdb adb({{"rules", {rule("screen_brightness_mode", "", 1), rule("screen_brightness 10$", "", 255, "denied")}}});
    EXPECT_THROW(handler()->set_brightness(10), ADBCommandError);
  }
}

TEST(Brightness, HugeStepsSaturateInsteadOfWrappingAround) {
  // The current value plus a step near the limits of a whole number must
  // still clamp to the end the step points to.
  const struct {
    long long step;
    const char* written;
  } cases[] = {{std::numeric_limits<long long>::max(), "255"}, {std::numeric_limits<long long>::min(), "0"}};
  for (const auto& c : cases) {
    FakeAdb adb(
        {{"rules", {rule("settings get system screen_brightness$", "100\n")}}, {"default", {{"exit_code", 0}}}});
    // 100 plus the largest long long does not fit the type, and signed overflow is undefined in
    // C++, so the clamp has to work without forming that sum. The smallest step does fit and ends
    // at 0.
    EXPECT_EQ(handler()->adjust_brightness(c.step).unwrap(), std::stoi(c.written)) << c.step;
    EXPECT_EQ(device_commands(adb).back(), std::string("settings put system screen_brightness ") + c.written);
  }
}

TEST(Brightness, DisplayFractionHasThreeDecimalsAndAPercentLabel) {
  FakeAdb adb({{"default", {{"exit_code", 0}}}});
  test::Lines lines;
  auto h = handler(&lines);
  EXPECT_TRUE(h->display_brightness(0.5).unwrap());
  // Values above 1 are clamped, so 7.0 is sent as 1.000 and labelled 100%.
  EXPECT_TRUE(h->display_brightness(7.0).unwrap());
  EXPECT_TRUE(h->display_brightness(0.29).unwrap());
  EXPECT_THAT(device_commands(adb), ElementsAre("cmd display set-brightness 0.500", "cmd display set-brightness 1.000",
                                                "cmd display set-brightness 0.290"));
  EXPECT_EQ(lines.starting(QStringLiteral("[DEBUG]   -> brightness 50%: ok")).size(), 1);
  EXPECT_EQ(lines.starting(QStringLiteral("[DEBUG]   -> brightness 100%: ok")).size(), 1);
  // The label follows the value sent: not 28 % from 0.29 * 100 = 28.999...
  EXPECT_EQ(lines.starting(QStringLiteral("[DEBUG]   -> brightness 29%: ok")).size(), 1);
}

TEST(Shade, ExpandFallsBackToTheNotificationsKey) {
  FakeAdb adb({{"rules", {rule("cmd statusbar expand-notifications$", "", 1)}}, {"default", {{"exit_code", 0}}}});
  // The fallback key is the same 83 that the name notifications stands for, and its success makes
  // the whole call succeed.
  EXPECT_TRUE(handler()->expand_notifications().unwrap());
  EXPECT_THAT(device_commands(adb), ElementsAre("cmd statusbar expand-notifications", "input keyevent 83"));
}
