// The phone's pure readers: the foreground user's answer, the support
// script's sections and the car's phone link from the telecom and Bluetooth
// dumps.
#include <gtest/gtest.h>

#include <optional>

#include "support/core_test_util.h"
#include "velmora/core/phone_records.h"

using namespace velmora;

namespace {

// Checks three text parsers by feeding them literal text and comparing the returned values, with
// no device or process involved. Many cases sit in tables whose rows pair an input with its
// expected answer, and a failing row prints its name or text while the loop goes on. Two builders,
// one for the sectioned support text and one for a Bluetooth dump, wrap a row's fragment in fixed
// surroundings, so a parser that reads into a neighbouring section is caught. An empty optional
// means that the text gave no answer, which is kept apart from an empty string or false.
QString q(const char* s) { return QString::fromUtf8(s); }

TEST(ParseCurrentUser, OneWholeNumberOrNothing) {
  struct Case {
    const char* text;
    // Zero is a valid user, so absence needs nullopt: a 0 for failure would merge the "0" row with
    // the error rows.
    std::optional<int> user;
  };
  const Case cases[] = {
      {"10", 10},
      {" 10 \n", 10},
      {"10\r\n", 10},
      {"0", 0},
      {"", std::nullopt},
      {"Error: unknown command 'get-current-user'", std::nullopt},
      {"usage: am [start|broadcast]\n", std::nullopt},
      {"10\n11\n", std::nullopt},
      {"user 10", std::nullopt},
      {"99999999999", std::nullopt},  // not an int: no user rather than a wrapped one
  };
  for (const auto& c : cases) EXPECT_EQ(velmora::phone::parse_current_user(q(c.text)), c.user) << c.text;
}

// ---- the support script's output -------------------------------------------------------

QString support_text(const char* dial, const char* apps = "",
                     const char* features = "feature:android.hardware.wifi\n") {
  // Each fragment must be empty or end with a newline, or the marker after it would no longer
  // start a line. The call section always names a handler and the sms section always reports none,
  // which gives the tests fixed answers beside the varying ones.
  return q("stray/line.before\n@@features\n") + q(features) + q("@@dial\n") + q(dial) +
         q("@@call\ncom.android.server.telecom/.components.UserCallActivity\n@@sms\nNo activity found\n@@apps\n") +
         q(apps) + q("@@kind\n__velmora_ch__\nautomotive\n__velmora_wm__\nPhysical size: 1920x720\n");
}

TEST(ParsePhoneSupport, HandlersFromTheirSections) {
  struct Case {
    const char* name;
    const char* dial;
    // A component, an empty string when the device said that no app handles the action, or nullopt
    // when it gave no usable answer. Qt compares null and empty strings as equal, so these rows
    // don't tell those two apart.
    std::optional<QString> dialer;
  };
  const Case cases[] = {
      {"the last component line wins",
       "priority=0 preferredOrder=0 match=0x208000 specificIndex=-1 isDefault=true\n"
       "com.google.android.dialer/.extensions.GoogleDialtactsActivity\n",
       q("com.google.android.dialer/.extensions.GoogleDialtactsActivity")},
      {"no app handles it, any case", "NO ACTIVITY FOUND\n", QString()},
      {"empty section", "", std::nullopt},
      {"an old device without the command", "Unknown command: resolve-activity\n", std::nullopt},
      {"blank lines only", "   \n\n", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto s = velmora::phone::parse_phone_support(support_text(c.dial));
    EXPECT_EQ(s.dialer, c.dialer) << c.name;
    // The call and sms sections are the same in each row, so these two answers must hold whatever
    // the dial section contains.
    EXPECT_EQ(s.caller, q("com.android.server.telecom/.components.UserCallActivity")) << c.name;
    EXPECT_EQ(s.messages, QString()) << c.name;
  }
  // A section that is not there at all.
  const auto none = velmora::phone::parse_phone_support(q("@@features\nfeature:android.hardware.telephony\n"));
  // A missing section reads like an empty one: nullopt, not the empty string that stands for no
  // handler.
  EXPECT_EQ(none.dialer, std::nullopt);
  EXPECT_EQ(none.caller, std::nullopt);
  EXPECT_EQ(none.messages, std::nullopt);
  EXPECT_TRUE(none.phone_apps.isEmpty());
}

TEST(ParsePhoneSupport, TelephonyOnlyWhenFeaturesWereListed) {
  // The listed name goes on past "telephony" with ".gsm", so matching only the bare feature name
  // would fail here.
  EXPECT_EQ(
      velmora::phone::parse_phone_support(support_text("", "", "feature:android.hardware.telephony.gsm\n")).telephony,
      std::optional<bool>(true));
  // One unrelated feature line proves that the list was printed, which turns the absence of
  // telephony into a real false.
  EXPECT_EQ(velmora::phone::parse_phone_support(support_text("", "", "feature:android.hardware.wifi\n")).telephony,
            std::optional<bool>(false));
  // No "feature:" line (pm failed or printed nothing): the device did not say.
  EXPECT_EQ(velmora::phone::parse_phone_support(support_text("", "", "")).telephony, std::nullopt);
  // Without its "feature:" prefix the line counts neither as telephony nor as a sign that features
  // were listed.
  EXPECT_EQ(velmora::phone::parse_phone_support(support_text("", "", "android.hardware.telephony\n")).telephony,
            std::nullopt);
  // A feature line outside the feature section does not count.
  EXPECT_EQ(velmora::phone::parse_phone_support(q("feature:android.hardware.telephony\n@@dial\n")).telephony,
            std::nullopt);
}

TEST(ParsePhoneSupport, PhoneAppsByTheirNames) {
  const char* apps =
      "com.maker.carphone/.MainActivity\n"         // a part ending in "phone"
      "com.phonepe.app/.Main\n"                    // begins with "phone": a payment app
      "com.android.contacts/.PhonebookActivity\n"  // a phonebook
      "com.maker.bt/.HandsFreeActivity\n"          // hands-free, "activity" stripped
      "com.android.car.dialer/.ui.TelecomActivity\n"
      "com.android.incallui/.InCallScreen\n"
      "com.maker.carphone/.SettingsActivity\n"  // the same package again
      "com.android.settings/.Settings\n"
      "com.vendor.hfp_service/.Entry\n"         // split at "_"
      "com.x/.Main$OnCall\n"                    // split at "$"
      "priority=0 com.android.dialer/.Main\n";  // a line with a blank is no component
  const auto s = velmora::phone::parse_phone_support(support_text("", apps));
  // List equality includes order: packages come in the order first seen, and com.maker.carphone
  // stays single despite its two lines.
  EXPECT_EQ(s.phone_apps, (QStringList{q("com.maker.carphone"), q("com.maker.bt"), q("com.android.car.dialer"),
                                       q("com.android.incallui"), q("com.vendor.hfp_service"), q("com.x")}));
  // Lines before the first section belong to none.
  EXPECT_FALSE(s.phone_apps.contains(q("stray")));
}

// ---- the car's phone link --------------------------------------------------------------

const char* HFP_ENABLED =
    "    mPhoneAccounts:\n"
    "      [[X] PhoneAccount: ComponentInfo{com.android.bluetooth/com.android.bluetooth.hfpclient."
    "HfpClientConnectionService}, 5C:17:CF:0A:42:91, UserHandle{10} Capabilities: CallProvider\n";
// The blank between the inner brackets marks the account as off; in the rows below, a letter there
// or no brackets at all counts as on.
const char* HFP_DISABLED =
    "      [[ ] PhoneAccount: ComponentInfo{com.android.bluetooth/com.android.bluetooth.hfpclient."
    "HfpClientConnectionService}, 5C:17:CF:0A:42:91, UserHandle{10}\n";
// Enabled, but owned by the telephony service, so it must not count as a hands-free link.
const char* SIM_ONLY =
    "      [[X] PhoneAccount: ComponentInfo{com.android.phone/com.android.services.telephony."
    "TelephonyConnectionService}, 8949, UserHandle{0}\n";

QString bt_with(const char* hfp_section) {
  // The A2DP profile that follows is connected. A reader running past its "Profile:" line would
  // turn rows that expect false into true.
  return q("Bluetooth Status\n  enabled: true\n\nProfile: HeadsetClientService\n") + q(hfp_section) +
         q("Profile: A2dpSinkService\n  A2dpSinkService:\n    state=Connected\n");
}

TEST(ParsePhoneConnection, AccountsThenTheHandsFreeProfile) {
  struct Case {
    const char* name;
    QString telecom;
    QString bluetooth;
    std::optional<bool> linked;
  };
  // A hands-free section without an accepted state gives false, not nullopt: "curState=connected"
  // fails on case, yet the section was there. A disabled account alone also gives false, but a
  // connected profile overrides it.
  const Case cases[] = {
      {"an enabled hands-free account", q(HFP_ENABLED), QString(), true},
      {"an account marked with another letter",
       q("[[E] PhoneAccount: ComponentInfo{com.android.bluetooth/x.HFPCLIENT.Service}\n"), QString(), true},
      {"an account without any mark", q("PhoneAccount: ComponentInfo{com.android.bluetooth/x.hfpclient.S}\n"),
       QString(), true},
      {"disabled account, profile disconnected", q(HFP_DISABLED),
       bt_with("  HeadsetClientService:\n  HeadsetClientStateMachine:\n    curState=Disconnected\n"), false},
      {"disabled account, no Bluetooth dump", q(HFP_DISABLED), QString(), false},
      {"disabled account, profile connected", q(HFP_DISABLED),
       bt_with("  HeadsetClientStateMachine:\n    curState=Connected\n"), true},
      {"no account, audio on", q(SIM_ONLY), bt_with("    state=AudioOn\n"), true},
      {"the next profile's state is not the hands-free one", QString(), bt_with("    curState=Disconnected\n"), false},
      {"a state glued to a longer name does not count", QString(), bt_with("    mHfpstate=Connected\n"), false},
      {"states compare with case", QString(), bt_with("    curState=connected\n"), false},
      {"an unindented line ends the section", QString(),
       q("Profile: HeadsetClientService\n  curState=Disconnected\nAdapter:\n  state=Connected\n"), false},
      {"HeadsetClient and curState lines stay in it", QString(),
       q("Profile: HeadsetClientService\nHeadsetClientStateMachine:\ncurState=Connected\n"), true},
      {"nothing readable", QString(), QString(), std::nullopt},
      {"only other accounts and a stack without the profile", q(SIM_ONLY), q("Bluetooth Status\n  enabled: false\n"),
       std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(velmora::phone::parse_phone_connection(c.telecom, c.bluetooth), c.linked) << c.name;
}

}  // namespace
