// The colour model: the theme table, name resolution, the saved and active
// theme, the colour arithmetic and the settings changes of a theme choice.
#include <gtest/gtest.h>

#include <ostream>

#include <QFile>
#include <QRegularExpression>

#include "support/qt_print.h"
#include "velmora/gui/toolkit/theme.h"
#include "velmora/state/settings.h"
#include "velmora/util/json.h"

// Readable failure messages for QString values.

namespace velmora::gui {
namespace {

using util::Json;

// Every test starts with no settings file and no active theme.
class Theme : public ::testing::Test {
 protected:
  // Both sources of a theme are cleared, the file and the active name, because either one left
  // over from an earlier test would change what current_name() and palette() return.
  void SetUp() override {
    QFile::remove(settings::settings_file());
    set_active_name({});
  }
  // Cleared again afterwards, so that other suites in the same process do not inherit a theme or a
  // settings file from here.
  void TearDown() override {
    QFile::remove(settings::settings_file());
    set_active_name({});
  }
  static void store(const Json& changes) { settings::update(changes); }
};

TEST_F(Theme, TableHoldsTenThemesInPresentationOrderWithLabelsAndPairs) {
  // The order is part of the contract: dark and light alternate, and the label checks below
  // compare position by position.
  EXPECT_EQ(theme_names(), (QStringList{"dark", "light", "mono-dark", "mono-light", "slate-dark", "slate-light",
                                        "night-dark", "night-light", "mocha-dark", "mocha-light"}));
  // keys() is compared as a list, so the label and description tables must keep their insertion
  // order; a map sorted by key would put mocha-dark before mono-dark and fail.
  EXPECT_EQ(THEME_LABELS().keys(), theme_names());
  EXPECT_EQ(THEME_DESCRIPTIONS().keys(), theme_names());
  QStringList labels;
  for (const QString& key : theme_names()) labels << theme_label(key);
  EXPECT_EQ(labels, (QStringList{"Graphite", "Porcelain", "Black", "White", "Slate", "Mist", "Night", "Paper", "Mocha",
                                 "Latte"}));
  EXPECT_EQ(theme_description("night-light"), "Sepia cream paper for easy reading.");
  // Pairs are mutual and join one dark with one light theme.
  for (const QString& key : theme_names()) {
    // Going to the partner and back must end at the start. A theme paired with itself would pass
    // this too, which is why the next check demands that the two differ in kind.
    EXPECT_EQ(counterpart(counterpart(key)), key) << key.toStdString();
    EXPECT_NE(is_light(key), is_light(counterpart(key))) << key.toStdString();
  }
}

TEST_F(Theme, EveryPaletteHoldsTwentySixLowerCaseColoursAndRibbonIsChrome) {
  // Lower case matters because colours are compared as plain strings throughout these tests, for
  // example against the result of detail::mix.
  const QRegularExpression colour(QStringLiteral("^#[0-9a-f]{6}$"));
  ASSERT_EQ(PALETTE_TOKENS().size(), 26);
  // The name from the token list is looked up through value(), so this loop also ties the list to
  // the palette's fields: a listed token that value() did not know would give an empty string and
  // fail the pattern.
  for (const auto& [key, p] : THEMES()) {
    for (const QString& token : PALETTE_TOKENS())
      EXPECT_TRUE(colour.match(p.value(token)).hasMatch()) << key.toStdString() << " " << token.toStdString();
    EXPECT_EQ(p.ribbon, p.chrome) << key.toStdString();
  }
  // Spot checks across the table: first and last columns, first and last rows.
  EXPECT_EQ(THEMES().at("dark").chrome, "#1b1c1f");
  EXPECT_EQ(THEMES().at("mocha-light").ok_text, "#345c25");
  EXPECT_EQ(THEMES().at("slate-light").accent_text, "#325677");
  EXPECT_EQ(THEMES().at("night-light").win, "#e8e1d3");
  EXPECT_EQ(THEMES().at("dark").value("button_hover"), "#3e4046");
  // An unknown token gives an empty string instead of failing, so a misspelt one shows up as a
  // missing colour.
  EXPECT_EQ(THEMES().at("dark").value("no_such_token"), "");
}

TEST_F(Theme, MixRoundsExactHalvesToEven) {
  struct Case {
    const char* base;
    const char* over;
    double amount;
    const char* expected;
  };
  // Halfway from 0 to 1, 3 and 5 is 0.5, 1.5 and 2.5, which go to the even neighbours 0, 2 and 2;
  // 255 gives 127.5 -> 128, hex 80. Rounding up would turn the first row into #010101 and the
  // third into #030303. Amounts 0 and 1 must return the base and the overlay unchanged.
  const Case cases[] = {
      {"#000000", "#010101", 0.5, "#000000"}, {"#000000", "#030303", 0.5, "#020202"},
      {"#000000", "#050505", 0.5, "#020202"}, {"#000000", "#ffffff", 0.5, "#808080"},
      {"#123456", "#abcdef", 0.0, "#123456"}, {"#123456", "#abcdef", 1.0, "#abcdef"},
      {"#000000", "#010305", 0.5, "#000202"},  // channels round on their own
  };
  for (const Case& c : cases)
    EXPECT_EQ(detail::mix(c.base, c.over, c.amount), c.expected) << c.base << " " << c.over << " " << c.amount;
}

TEST_F(Theme, ContrastOfWhiteAndBlackIsTwentyOneEitherWay) {
  // The ratio is (lighter + 0.05) / (darker + 0.05), here 1.05 / 0.05 = 21, the largest there is.
  // Swapping the arguments must not turn it into 1/21, and a colour against itself gives 1.
  EXPECT_DOUBLE_EQ(detail::contrast("#ffffff", "#000000"), 21.0);
  EXPECT_DOUBLE_EQ(detail::contrast("#000000", "#ffffff"), 21.0);
  EXPECT_DOUBLE_EQ(detail::contrast("#6ea4e7", "#6ea4e7"), 1.0);
  EXPECT_DOUBLE_EQ(detail::luminance("#000000"), 0.0);
  EXPECT_DOUBLE_EQ(detail::luminance("#ffffff"), 1.0);
  // The linear segment: 10/255 is below the knee.
  EXPECT_NEAR(detail::luminance("#0a0a0a"), 10.0 / 255.0 / 12.92, 1e-12);
}

TEST_F(Theme, LightTestSplitsEveryPairDarkFirst) {
  // Together the two lists name all ten keys of the table, so a theme of the wrong kind is caught
  // here by name.
  for (const char* key : {"dark", "mono-dark", "slate-dark", "night-dark", "mocha-dark"})
    EXPECT_FALSE(is_light(key)) << key;
  for (const char* key : {"light", "mono-light", "slate-light", "night-light", "mocha-light"})
    EXPECT_TRUE(is_light(key)) << key;
}

TEST_F(Theme, ReadableFillBlendsTheChunkUntilTheTextReadsOnIt) {
  // The button colour is the track, the accent is the chunk drawn over it and the text has to stay
  // readable on the result; the contrast minimum is left at its default.
  auto chunk = [](const QString& key) {
    const Palette& p = THEMES().at(key);
    return detail::readable_fill(p.button, p.accent, p.text);
  };
  // In this theme the plain accent is too close to the text, so the fill is moved back toward the
  // track. The next line gives the same colour as a blend: 8 of 20 steps, 0.4 of the accent over
  // the button colour.
  EXPECT_EQ(chunk("dark"), "#4c6380");
  EXPECT_EQ(chunk("dark"), detail::mix(THEMES().at("dark").button, THEMES().at("dark").accent, 8 / 20.0));
  // Here the accent already reads well enough under the text, so it comes back unblended.
  EXPECT_EQ(chunk("mono-dark"), THEMES().at("mono-dark").accent);
  EXPECT_EQ(chunk("slate-dark"), THEMES().at("slate-dark").accent);
  // Nothing readable at all: the track itself.
  EXPECT_EQ(detail::readable_fill("#808080", "#7f7f7f", "#808080"), "#808080");
  // A stricter minimum moves further toward the track.
  EXPECT_EQ(detail::readable_fill("#000000", "#ffffff", "#ffffff", 21.0), "#000000");
}

TEST_F(Theme, TintWashesPanelTowardTheToneByKind) {
  // This literal is also the button background expected from the tone rules further down, so a
  // change to the wash moves both tests.
  EXPECT_EQ(tint("blue", "dark"), "#343e4c");
  EXPECT_EQ(tint("blue", "light"), "#c4ccd6");
  const Palette& dark = THEMES().at("dark");
  // The third argument is added to the theme's base wash: 0.17 + 0.12 = 0.29 for the dark theme.
  // The check below shows the bare 0.17, and that the accent role is mixed from accent_text, not
  // from accent.
  EXPECT_EQ(tint("blue", "dark", 0.12), detail::mix(dark.panel, "#7ab0f0", 0.29));
  // Role tones tint too.
  EXPECT_EQ(tint("accent", "dark"), detail::mix(dark.panel, dark.accent_text, 0.17));
}

TEST_F(Theme, HueOfHuesRolesAndUnknownTones) {
  const Palette& dark = THEMES().at("dark");
  const Palette& latte = THEMES().at("mocha-light");
  // The empty tone, a palette token that is no role and a made-up word all end at the dim colour,
  // so a wrong tone gives muted text instead of an empty colour.
  EXPECT_EQ(hue("", "dark"), dark.dim);
  EXPECT_EQ(hue("sel", "dark"), dark.dim);  // a token name, not a role
  EXPECT_EQ(hue("bogus", "dark"), dark.dim);
  EXPECT_EQ(hue("accent", "dark"), dark.accent_text);
  // Named hues come in a dark and a light set: slate-dark and dark share one blue, as light and
  // mocha-light share the other. Roles instead come from the theme's own palette.
  EXPECT_EQ(hue("blue", "dark"), "#7ab0f0");
  EXPECT_EQ(hue("blue", "mocha-light"), "#2a62a8");
  EXPECT_EQ(hue("pink", "slate-dark"), "#ef93c3");
  // The role names differ from the fields behind them: accent, ok, warn and danger lead to the
  // *_text colours, those meant for writing, and not to the fills of similar name.
  const std::pair<const char*, QString> roles[] = {
      {"dim", latte.dim},
      {"text", latte.text},
      {"accent", latte.accent_text},
      {"ok", latte.ok_text},
      {"warn", latte.warn_text},
      {"danger", latte.danger_text},
      {"on-accent", latte.on_accent},
      {"on-danger", latte.on_danger},
  };
  for (const auto& [tone, expected] : roles) EXPECT_EQ(hue(tone, "mocha-light"), expected) << tone;
}

TEST_F(Theme, ResolveName) {
  // The value comes from a settings file and may be of a type other than string; a number or null
  // then takes the fallback, which is dark unless the caller names another.
  EXPECT_EQ(resolve_name(Json(7)), "dark");
  EXPECT_EQ(resolve_name(Json()), "dark");
  EXPECT_EQ(resolve_name(Json(7), "light"), "light");
  EXPECT_EQ(resolve_name(Json("slate-light")), "slate-light");
  // Retired names lead to the plain theme of their own kind, so a user of a dropped light theme
  // does not land in a dark one.
  EXPECT_EQ(resolve_name("teal-light"), "light");
  EXPECT_EQ(resolve_name("forest-dark"), "dark");
  EXPECT_EQ(resolve_name("night-dark"), "night-dark");
  EXPECT_EQ(resolve_name("Night-Dark"), "dark");  // keys are exact
  // An empty fallback lets a caller tell an unknown name from a valid one, since no theme has an
  // empty key.
  EXPECT_EQ(resolve_name("unknown", QString()), "");
  EXPECT_EQ(resolve_name("unknown", "mono-light"), "mono-light");
  // Labels resolve retired and unknown names first and so find a text for them. Descriptions do
  // not: below, the same names give an empty string.
  EXPECT_EQ(theme_label("forest-dark"), "Graphite");
  EXPECT_EQ(theme_label("plum-light"), "Porcelain");
  EXPECT_EQ(theme_label("whatever"), "Graphite");
  EXPECT_EQ(theme_description("forest-dark"), "");
  EXPECT_EQ(theme_description("whatever"), "");
}

TEST_F(Theme, PalettePrefersGivenNameThenActiveThenSaved) {
  // With neither a saved nor an active theme the answer is dark. The addresses are compared, not
  // the colours: palette() must hand out the table's own entry and not a copy.
  EXPECT_EQ(current_name(), "dark");
  EXPECT_EQ(&palette(), &THEMES().at("dark"));
  store({{"theme", "night-light"}});
  // The saved name is read anew after each store, with no active theme set that could hide it.
  EXPECT_EQ(current_name(), "night-light");
  EXPECT_EQ(&palette(), &THEMES().at("night-light"));
  set_active_name("slate-dark");
  // From here on slate-dark is active while night-light is still saved, and the palette follows
  // the active one.
  EXPECT_EQ(active_name(), "slate-dark");
  EXPECT_EQ(&palette(), &THEMES().at("slate-dark"));
  EXPECT_EQ(hue("blue"), "#7ab0f0");
  EXPECT_EQ(&palette("mono-light"), &THEMES().at("mono-light"));
  // A given name is resolved like a saved one: retired goes to its kind's plain theme. Nonsense
  // goes to dark below, and not to the active slate-dark.
  EXPECT_EQ(&palette("teal-light"), &THEMES().at("light"));
  EXPECT_EQ(&palette("nonsense"), &THEMES().at("dark"));
  // The explicitly named accessors ignore the active theme.
  EXPECT_EQ(accent_text(), THEMES().at("dark").accent_text);
  EXPECT_EQ(section_text("night-light"), THEMES().at("night-light").section_text);
}

TEST_F(Theme, SavedThemeThatIsRetiredOrUnknownResolves) {
  // The file keeps the old name; it is translated on reading, so a settings file from before a
  // theme was dropped still works.
  store({{"theme", "plum-light"}});
  EXPECT_EQ(current_name(), "light");
  store({{"theme", "no-such-theme"}});
  EXPECT_EQ(current_name(), "dark");
}

TEST_F(Theme, CounterpartAndLastThemeKey) {
  EXPECT_EQ(counterpart("mocha-light"), "mocha-dark");
  // The retired name is resolved to light first and then paired, giving dark. The unknown name
  // below also gives dark, so it is not taken for dark and paired, which would give light.
  EXPECT_EQ(counterpart("plum-light"), "dark");
  EXPECT_EQ(counterpart("no-such-theme"), "dark");
  store({{"theme", "slate-dark"}});
  // Without an argument the pair of the current theme is meant, here the saved slate-dark.
  EXPECT_EQ(counterpart(), "slate-light");
  EXPECT_EQ(last_theme_key("night-light"), "theme_last_light");
  EXPECT_EQ(last_theme_key("night-dark"), "theme_last_dark");
  // An unknown name counts as dark, in line with the fallback of resolve_name.
  EXPECT_EQ(last_theme_key("whatever"), "theme_last_dark");
}

TEST_F(Theme, ThemeChoiceRecordsTheLeftAndTheChosenTheme) {
  // The first argument is the chosen theme, the second the one being left. Both are filed under
  // the key of their own kind, so a later toggle can return to the one left.
  EXPECT_EQ(theme_choice("slate-light", "mocha-dark"),
            (Json{{"theme_last_dark", "mocha-dark"}, {"theme_last_light", "slate-light"}, {"theme", "slate-light"}}));
  // With no theme left behind and an unknown choice, the fallback is saved as the theme but is not
  // recorded as the last dark one: the user never picked it.
  EXPECT_EQ(theme_choice("unknown"), (Json{{"theme", "dark"}}));
  // Both of one kind: the chosen one wins the kind's key.
  EXPECT_EQ(theme_choice("night-dark", "mono-dark"),
            (Json{{"theme_last_dark", "night-dark"}, {"theme", "night-dark"}}));
  // Retired names are recorded as their current key.
  EXPECT_EQ(theme_choice("plum-light", "teal-dark"),
            (Json{{"theme_last_dark", "dark"}, {"theme_last_light", "light"}, {"theme", "light"}}));
}

TEST_F(Theme, ToggleTargetLandsOnTheLastThemeOfTheOtherKind) {
  struct Case {
    const char* last_light;
    const char* expected;
  };
  // The remembered name is used only if it is a current theme of the wanted kind. A dark name
  // under the light key must not be followed, or the toggle would go from one dark theme to
  // another.
  const Case cases[] = {
      {"mocha-dark", "light"},  // wrong kind
      {"plum-light", "light"},  // retired
      {"night-light", "night-light"},
      {"bogus", "light"},
  };
  for (const Case& c : cases) {
    // Both keys are written in each round, so no case depends on the one before it.
    store({{"theme", "slate-dark"}, {"theme_last_light", c.last_light}});
    EXPECT_EQ(toggle_target(), c.expected) << c.last_light;
  }
  // A named theme overrides the saved one.
  store({{"theme_last_dark", "mocha-dark"}});
  // night-light is light, so the dark key is consulted although the saved theme, slate-dark, would
  // have asked for the light one.
  EXPECT_EQ(toggle_target("night-light"), "mocha-dark");
}

TEST_F(Theme, ToggleFollowsMenuChoicesAndAlternatesOnAFreshFile) {
  // Nothing is saved yet: the current theme falls back to dark, and with no last light theme the
  // target is the plain light one.
  EXPECT_EQ(toggle_target(), "light");
  store({{"theme", "light"}});
  EXPECT_EQ(toggle_target(), "dark");

  // Night, then Paper, chosen from the menu as the main window does.
  store(theme_choice("night-dark", current_name()));
  // current_name() already reads night-dark from the line before, so this store files night-dark
  // as the last dark theme and night-light as the last light one. That makes the next toggle
  // target night-dark and not the plain dark.
  store(theme_choice("night-light", current_name()));
  EXPECT_EQ(toggle_target(), "night-dark");
  // A toggle is saved through theme_choice as well; that is what keeps both last-theme keys up to
  // date and lets the toggle go back and forth between the same pair.
  store(theme_choice(toggle_target(), current_name()));
  EXPECT_EQ(current_name(), "night-dark");
  EXPECT_EQ(toggle_target(), "night-light");
}

TEST_F(Theme, StatusColoursAndReportPalette) {
  const Palette& dark = THEMES().at("dark");
  const auto status = status_colors("dark");
  // The order of the states is checked too, since keys() is compared as a list.
  EXPECT_EQ(status.keys(), (QStringList{"idle", "info", "ok", "rec", "warn", "error"}));
  EXPECT_EQ(status.at("idle").fg, dark.dim);
  // The idle state has no fill of its own, so its text, the dim colour, must read on whatever lies
  // behind it.
  EXPECT_EQ(status.at("idle").bg, "transparent");
  EXPECT_EQ(status.at("info").bg, dark.accent);
  // The text on the ok fill is taken from on_danger, and the ok fill and the warn text are fixed
  // colours. A change to on_danger in the palette therefore also reaches the ok state.
  EXPECT_EQ(status.at("ok").fg, dark.on_danger);
  EXPECT_EQ(status.at("ok").bg, "#3f6b35");
  EXPECT_EQ(status.at("warn").fg, "#1e1f22");
  EXPECT_EQ(status.at("error").bg, dark.danger);

  const Palette& paper = THEMES().at("night-light");
  const auto light = report_palette("night-light");
  EXPECT_EQ(light.keys(), (QStringList{"background", "surface", "header", "foreground", "muted", "border", "accent"}));
  // The roles depend on the kind of theme. A light report uses input as background, raised as
  // surface and panel as header; a dark one, below, uses win, and panel and raised change places.
  EXPECT_EQ(light.at("background"), paper.input);
  EXPECT_EQ(light.at("surface"), paper.raised);
  EXPECT_EQ(light.at("header"), paper.panel);
  EXPECT_EQ(light.at("accent"), paper.accent_text);
  const auto darkr = report_palette("dark");
  EXPECT_EQ(darkr.at("background"), dark.win);
  EXPECT_EQ(darkr.at("surface"), dark.panel);
  EXPECT_EQ(darkr.at("header"), dark.raised);
}

TEST_F(Theme, FixedColours) {
  EXPECT_EQ(LOGCAT_DEFAULT, LOG_TEXT);
  EXPECT_EQ(WARN, ECHO_WARN);
  EXPECT_EQ(ACCENT, THEMES().at("dark").accent);
  EXPECT_EQ(ACCENT_2, THEMES().at("dark").accent_hover);
  // Despite its name, ACCENT_DARK equals the accent of the light theme. ACCENT and ACCENT_2 come
  // from the dark one.
  EXPECT_EQ(ACCENT_DARK, THEMES().at("light").accent);
  EXPECT_EQ(LOG_LEVEL_STYLE().keys(), (QStringList{"DEBUG", "INFO", "OK", "WARNING", "ERROR"}));
  EXPECT_EQ(LOG_LEVEL_STYLE().at("ERROR").message, "#e8a3a8");
  EXPECT_EQ(LOGCAT_LEVELS().keys(), (QStringList{"E", "F", "W", "I", "D", "V"}));
  EXPECT_EQ(LOG_COLORS().keys(),
            (QStringList{"ERROR", "WARNING", "OK", "INFO", "stderr", " E ", " F ", " W ", " I ", " D ", " V "}));
  // The two tables must agree, so that a warning has the same colour whichever of them a view
  // uses.
  EXPECT_EQ(LOG_COLORS().at("WARNING"), LOG_LEVEL_STYLE().at("WARNING").tag);
  EXPECT_EQ(LOG_COLORS().at(" F "), "#d292e6");
  // The tables are keyed by the terminal's colour codes and not by 0 to 15: text uses 30-37 and
  // 90-97, backgrounds 40-47 and 100-107, sixteen in each.
  ASSERT_EQ(ANSI_FG().size(), 16u);
  ASSERT_EQ(ANSI_BG().size(), 16u);
  EXPECT_EQ(ANSI_FG().at(97), "#d6d8dc");
  EXPECT_EQ(ANSI_BG().at(41), "#9e3b43");
  EXPECT_EQ(ROLE_TONES().keys(),
            (QStringList{"dim", "text", "accent", "ok", "warn", "danger", "on-accent", "on-danger"}));
  QStringList tones;
  for (const Tone& t : TONES()) tones << t.name;
  EXPECT_EQ(tones, (QStringList{"blue", "green", "amber", "red", "purple", "teal", "orange", "pink"}));
}

TEST_F(Theme, ToneRulesTintEveryHueAndEndWithTheDisabledLook) {
  const QString css = detail::tone_rules("dark");
  const Palette& dark = THEMES().at("dark");
  // The rule combines three strengths of one hue: the base wash as fill, 0.12 more for the border
  // and, below, 0.18 more when pressed or checked, where the border takes the full hue.
  EXPECT_TRUE(css.contains(QStringLiteral("QPushButton[tone=\"blue\"], QToolButton[tone=\"blue\"] { background: "
                                          "#343e4c; color: %1; border: 1px solid %2; }")
                               .arg(dark.text, tint("blue", "dark", 0.12))))
      << css.toStdString();
  EXPECT_TRUE(css.contains(QStringLiteral("QPushButton[tone=\"pink\"]:pressed, QToolButton[tone=\"pink\"]:pressed, "
                                          "QPushButton[tone=\"pink\"]:checked, QToolButton[tone=\"pink\"]:checked "
                                          "{ background: %1; border-color: #ef93c3; }")
                               .arg(tint("pink", "dark", 0.18))));
  EXPECT_TRUE(css.contains("QLabel[tone=\"teal\"] { color: #62cfc5; }"));
  // Hues in order, four rules each, then the one disabled rule.
  int last = -1;
  for (const Tone& t : TONES()) {
    // indexOf finds a hue's first mention; as each must lie beyond the one before, the hues appear
    // in table order. A hue without rules gives -1 and fails on the first round as well.
    const int at = css.indexOf(QStringLiteral("[tone=\"%1\"]").arg(t.name));
    EXPECT_GT(at, last) << t.name.toStdString();
    last = at;
    EXPECT_EQ(css.count(QStringLiteral("QLabel[tone=\"%1\"]").arg(t.name)), 1);
  }
  // Order matters: a disabled rule and a checked rule are equally specific, and the later of two
  // such rules wins. Placed earlier, it would leave a disabled but checked button in its hue.
  EXPECT_TRUE(css.trimmed().endsWith(
      QStringLiteral("QPushButton[tone]:disabled, QToolButton[tone]:disabled { background: %1; color: %2; "
                     "border-color: transparent; }")
          .arg(dark.button, dark.placeholder)));
  // Light themes use the light hues.
  EXPECT_TRUE(detail::tone_rules("light").contains("QLabel[tone=\"blue\"] { color: #2a62a8; }"));
}

// The rewrite happens once per settings file and process, so this is the
// only test here that runs it.
TEST_F(Theme, RetiredKeysAreRewrittenOncePerSettingsFile) {
  // Two retired names and one current one, so that the rewrite is seen both to replace and to
  // leave alone.
  store({{"theme", "plum-light"}, {"theme_last_dark", "forest-dark"}, {"theme_last_light", "mocha-light"}});
  detail::forget_retired_themes();
  EXPECT_EQ(settings::get("theme"), Json("light"));
  EXPECT_EQ(settings::get("theme_last_dark"), Json("dark"));
  EXPECT_EQ(settings::get("theme_last_light"), Json("mocha-light"));
  // A retired name is put back after the rewrite has run. The second call must not touch it, which
  // shows that the work is done once and not at each call.
  store({{"theme", "plum-light"}});
  detail::forget_retired_themes();
  EXPECT_EQ(settings::get("theme"), Json("plum-light"));
}

}  // namespace
}  // namespace velmora::gui
