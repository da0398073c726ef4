// The screen panel's option values without a panel: what a new panel starts
// with (the saved audio choices, the head unit's compatibility, software
// rendering in a remote session), the audio saved and read back, scrcpy's
// audio options for each case that refuses audio, and which renderer wins.
#include <gtest/gtest.h>

#include "velmora/gui/pages/screen/screen_options.h"
#include "velmora/state/settings.h"
#include "velmora/util/json.h"

namespace velmora::gui {
namespace {

// Runs each test against the real settings store: gtest builds a new fixture per test, so the
// settings are loaded before the body and written back after it, even when an assertion fails. A
// test that changes settings must use this fixture, or its values leak into the tests that follow.
class ScreenOptionsTest : public ::testing::Test {
 protected:
  ScreenOptionsTest() : saved_(settings::load()) {}
  ~ScreenOptionsTest() override { settings::save(saved_); }

  // Passes on an object holding just this key, so earlier puts stay in force: the tests set the
  // audio switch and its source one after the other and expect both.
  static void put(const char* key, const util::Json& value) {
    util::Json changes = util::Json::object();
    changes[key] = value;
    settings::update(changes);
  }

 private:
  util::Json saved_;
};

TEST_F(ScreenOptionsTest, ANewPanelStartsFromTheSavedAudioAndItsDevice) {
  put("scrcpy_audio", false);
  put("scrcpy_audio_source", "");
  // The saved audio is read at construction, so the puts have to come first. The arguments here
  // are the reverse of the phone's below in all three places, which shows compat, soft and embed
  // both on and off.
  const ScreenOptions car(true, false, true);
  EXPECT_FALSE(car.audio);
  EXPECT_EQ(car.audio_source, QStringLiteral("output")) << "no saved source: the device's output";
  EXPECT_TRUE(car.compat);
  EXPECT_TRUE(car.soft);
  EXPECT_FALSE(car.embed);

  put("scrcpy_audio", true);
  put("scrcpy_audio_source", "mic");
  const ScreenOptions phone(false, true, false);
  EXPECT_TRUE(phone.audio);
  EXPECT_EQ(phone.audio_source, QStringLiteral("mic"));
  EXPECT_FALSE(phone.compat);
  EXPECT_FALSE(phone.soft);
  EXPECT_TRUE(phone.embed);
  EXPECT_EQ(phone.kb_mode(), std::nullopt);
}

TEST_F(ScreenOptionsTest, OnlyAudioIsSavedAndAnEmptySourceIsSavedAsOutput) {
  ScreenOptions options(false, true, false);
  options.audio = false;
  // A null string is saved as "output", so the next reader gets a usable source instead of an
  // empty one.
  options.audio_source = QString();
  options.compat = true;
  options.save_audio();
  // The fallback is true, so a false result can only be the saved value.
  EXPECT_FALSE(settings::get_bool(QStringLiteral("scrcpy_audio"), true));
  EXPECT_EQ(settings::get_text(QStringLiteral("scrcpy_audio_source")), QStringLiteral("output"));
  const ScreenOptions next(false, true, false);
  EXPECT_FALSE(next.audio);
  EXPECT_FALSE(next.compat) << "compatibility is never saved";
}

TEST_F(ScreenOptionsTest, AudioReachesScrcpyOnlyWhenAllowedOnAndNotInCompatibilityMode) {
  put("scrcpy_audio_dup", true);
  struct Case {
    const char* what;
    bool allow, audio, compat, refused;
  };
  // Each of the first three rows has a single reason to refuse audio. In the last one nothing but
  // the incoming no_audio refuses it, so apply_audio must keep that flag and not clear it.
  for (const Case& c : {Case{"not allowed (a wall tile, the camera)", false, true, false, false},
                        Case{"audio off", true, false, false, false}, Case{"compatibility", true, true, true, false},
                        Case{"already refused", true, true, false, true}}) {
    SCOPED_TRACE(c.what);
    ScreenOptions options(false, true, false);
    options.audio = c.audio;
    options.compat = c.compat;
    ScrcpyOptions o;
    o.no_audio = c.refused;
    options.apply_audio(o, c.allow);
    EXPECT_TRUE(o.no_audio);
    EXPECT_EQ(o.audio_source, std::nullopt);
  }

  ScreenOptions options(false, true, false);
  options.audio = true;
  options.audio_source = QStringLiteral("output");
  ScrcpyOptions o;
  options.apply_audio(o, true);
  EXPECT_FALSE(o.no_audio);
  EXPECT_EQ(o.audio_source, std::optional<QString>(QStringLiteral("output")));
  EXPECT_EQ(o.audio_codec, std::optional<QString>(QStringLiteral("opus")));
  EXPECT_EQ(o.audio_bit_rate, std::optional<QString>(QStringLiteral("128K")));
  EXPECT_EQ(o.audio_buffer, std::optional<long long>(50));
  // The duplication setting has been on since the top of the test, so it is the "output" source
  // that keeps audio_dup off.
  EXPECT_FALSE(o.audio_dup) << "duplication is for the playback source only";

  options.audio_source = QStringLiteral("playback");
  // A fresh ScrcpyOptions, so that nothing from the "output" call can carry over into this result.
  ScrcpyOptions playback;
  options.apply_audio(playback, true);
  EXPECT_TRUE(playback.audio_dup);
}

TEST_F(ScreenOptionsTest, ThePanelsRendererWinsOverTheSettingAndUnknownNamesCountForNothing) {
  ScreenOptions options(false, true, false);
  // Saved after the options were built: backend() looks the setting up at each call, unlike the
  // audio values.
  put("screen_backend", "screencap");
  EXPECT_EQ(options.backend(), ScreenBackend::Screencap);
  put("screen_backend", "vnc; $(reboot)");
  EXPECT_EQ(options.backend(), ScreenBackend::Scrcpy) << "an unknown setting: scrcpy";

  // The setting still holds the unknown name, which alone gives Scrcpy, so Screencap here comes
  // from the override.
  options.set_backend_override(screen_backend_from_text(QStringLiteral("screencap")));
  EXPECT_EQ(options.backend(), ScreenBackend::Screencap);
  EXPECT_EQ(options.backend_override(), std::optional<ScreenBackend>(ScreenBackend::Screencap));
  options.set_backend_override(screen_backend_from_text(QStringLiteral("-screencap")));
  EXPECT_EQ(options.backend_override(), std::nullopt) << "a name that is no renderer clears the choice";
  EXPECT_EQ(options.backend(), ScreenBackend::Scrcpy);
}

// The renderer's name is what the settings and the popover's choice hold:
// each renderer reads back from its name, and no other text names one.
TEST(ScreenBackendText, EachNameReadsBackAndNoOtherTextIsARenderer) {
  for (const ScreenBackend b : {ScreenBackend::Scrcpy, ScreenBackend::Screencap})
    EXPECT_EQ(screen_backend_from_text(screen_backend_text(b)), b);
  // The names are spelled out because the round trip above would still pass if a name changed in
  // both directions, while settings already saved under the old name would stop matching.
  EXPECT_EQ(screen_backend_text(ScreenBackend::Scrcpy), QStringLiteral("scrcpy"));
  EXPECT_EQ(screen_backend_text(ScreenBackend::Screencap), QStringLiteral("screencap"));
  // Matching is exact: "scrcpy\n" and " screencap" show that nothing is trimmed, "Screencap" that
  // case counts.
  for (const char* text : {"", ";", "\n", "scrcpy\n", "-scrcpy", " screencap", "Screencap", "screencap;reboot",
                           "$(screencap)", "'scrcpy'", "\"scrcpy\"", "<b>scrcpy</b>", "vnc"})
    EXPECT_EQ(screen_backend_from_text(QString::fromLatin1(text)), std::nullopt) << text;
}

// Each option reads back from its key, and no other text is a key.
TEST(ScreenOptionKey, EachKeyReadsBackAndNoOtherTextIsOne) {
  // Kept by hand: an option added to the enum goes unchecked until it gets a row here.
  const std::vector<std::pair<const char*, ScreenOption>> keys = {
      {"audio", ScreenOption::Audio},       {"audio_source", ScreenOption::AudioSource},
      {"compat", ScreenOption::Compat},     {"soft", ScreenOption::Soft},
      {"embed", ScreenOption::Embed},       {"kb_uhid", ScreenOption::KbUhid},
      {"cam_front", ScreenOption::CamFront}};
  for (const auto& [key, option] : keys) {
    EXPECT_EQ(screen_option_text(option), QString::fromLatin1(key));
    EXPECT_EQ(screen_option_from_text(QString::fromLatin1(key)), option) << key;
  }
  for (const char* text : {"", ";", "\n", "audio\n", "-audio", " soft", "Embed", "compat;soft", "$(audio)", "'soft'",
                           "\"embed\"", "<b>audio</b>", "audio source", "rdp"})
    EXPECT_EQ(screen_option_from_text(QString::fromLatin1(text)), std::nullopt) << text;
}

TEST_F(ScreenOptionsTest, EveryOptionHasAKeyAndNoOtherKeyIsOne) {
  ScreenOptions options(false, true, false);
  // Each switch is flipped from its current value, because audio starts from whatever is saved.
  // audio_source holds text and is tried separately below.
  for (const char* key : {"audio", "compat", "soft", "embed", "kb_uhid", "cam_front"}) {
    SCOPED_TRACE(key);
    const bool before = options.value(QString::fromLatin1(key)).toBool();
    EXPECT_TRUE(options.set_value(QString::fromLatin1(key), !before));
    EXPECT_EQ(options.value(QString::fromLatin1(key)).toBool(), !before);
  }
  EXPECT_TRUE(options.set_value(QStringLiteral("audio_source"), QStringLiteral("playback")));
  EXPECT_EQ(options.value(QStringLiteral("audio_source")).toString(), QStringLiteral("playback"));
  // Follows from the loop: kb_uhid starts off, where kb_mode() is empty, and the flip turned it
  // on.
  EXPECT_EQ(options.kb_mode(), std::optional<QString>(QStringLiteral("uhid")));
  EXPECT_FALSE(options.set_value(QStringLiteral("rdp"), true));
  // Checks isValid() because an invalid QVariant also converts to false, which would look like an
  // option that is off.
  EXPECT_FALSE(options.value(QStringLiteral("rdp")).isValid());
}

}  // namespace
}  // namespace velmora::gui
