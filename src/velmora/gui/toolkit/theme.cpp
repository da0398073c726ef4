// The theme table, the colour arithmetic and the saved / active theme.
#include "velmora/gui/toolkit/theme.h"

#include <QSet>
#include <algorithm>
#include <array>
#include <cmath>
#include <exception>

#include "velmora/state/settings.h"
#include "velmora/util/json.h"

namespace velmora::gui {
namespace {

using Token = QString Palette::*;

// Token names and members, in palette order.
const std::array<std::pair<const char*, Token>, 26>& token_members() {
  // The position of a row is its index in every colour list given to make(): row 16 is accent, so
  // "dark" gets #6ea4e7 there. A token inserted or moved here needs the same change in every list,
  // or the colours after it land on the wrong members.
  static const std::array<std::pair<const char*, Token>, 26> table = {{
      {"chrome", &Palette::chrome},
      {"win", &Palette::win},
      {"panel", &Palette::panel},
      {"raised", &Palette::raised},
      {"button", &Palette::button},
      {"button_hover", &Palette::button_hover},
      {"input", &Palette::input},
      {"ribbon", &Palette::ribbon},
      {"border", &Palette::border},
      {"frame", &Palette::frame},
      {"line", &Palette::line},
      {"text", &Palette::text},
      {"dim", &Palette::dim},
      {"placeholder", &Palette::placeholder},
      {"sel", &Palette::sel},
      {"sel_text", &Palette::sel_text},
      {"accent", &Palette::accent},
      {"accent_hover", &Palette::accent_hover},
      {"accent_text", &Palette::accent_text},
      {"on_accent", &Palette::on_accent},
      {"section_text", &Palette::section_text},
      {"danger", &Palette::danger},
      {"danger_text", &Palette::danger_text},
      {"on_danger", &Palette::on_danger},
      {"warn_text", &Palette::warn_text},
      {"ok_text", &Palette::ok_text},
  }};
  return table;
}

// Colours are matched to members by position alone. A list that is one colour short still
// compiles; its last entry is then a null pointer and ok_text becomes a null string.
Palette make(const std::array<const char*, 26>& colours) {
  Palette p;
  for (std::size_t i = 0; i < colours.size(); ++i) p.*(token_members()[i].second) = QString::fromLatin1(colours[i]);
  return p;
}

// One row feeds the labels, the descriptions and the pairs. The colours are kept apart in THEMES()
// under the same key, so a theme has to be added in both places.
struct ThemeRow {
  const char* key;
  const char* label;
  const char* description;
  const char* pair;
};

// Pairs are mutual: if A names B, B names A, and one of the two is light. counterpart() relies on
// this to lead back to the start when it is applied twice.
constexpr std::array<ThemeRow, 10> kThemeRows = {{
    {"dark", "Graphite", "Layered graphite, the default dark.", "light"},
    {"light", "Porcelain", "Soft neutral grey, the default light.", "dark"},
    {"mono-dark", "Black", "Soft near-black with calm grey text.", "mono-light"},
    {"mono-light", "White", "Paper white with soft dark text.", "mono-dark"},
    {"slate-dark", "Slate", "Cool blue-grey with a frost accent.", "slate-light"},
    {"slate-light", "Mist", "Pale blue-grey with a steel accent.", "slate-dark"},
    {"night-dark", "Night", "Warm charcoal, soft amber accent.", "night-light"},
    {"night-light", "Paper", "Sepia cream paper for easy reading.", "night-dark"},
    {"mocha-dark", "Mocha", "Espresso dark with a caramel accent.", "mocha-light"},
    {"mocha-light", "Latte", "Warm tan light with a toffee accent.", "mocha-dark"},
}};

// Built on first use, like the other tables here, so that code running during static
// initialisation elsewhere can call it whatever the order.
const KeyedTable<QString>& pairs() {
  static const KeyedTable<QString> table = [] {
    std::vector<KeyedTable<QString>::Item> items;
    for (const ThemeRow& row : kThemeRows)
      items.emplace_back(QString::fromLatin1(row.key), QString::fromLatin1(row.pair));
    return KeyedTable<QString>(std::move(items));
  }();
  return table;
}

// The active theme key: empty until the first theme is applied.
QString& active_key() {
  // The one piece of changing state behind the lookups: set_active_name() writes it, and
  // theme_of() and active_name() read it.
  static QString key;
  return key;
}

// Saved theme key read from the settings, resolved without fallback; "" when
// it is missing, unreadable or unknown.
QString setting_theme(const QString& key, const QString& fallback) {
  // A value that is not a string, or a key that is not known, ends as the given fallback; a
  // retired key ends as its successor.
  return resolve_name(settings::get(key), fallback);
}

// The name as given, else the active theme, else the saved one; resolved.
QString theme_of(const QString& name) {
  // Only an empty name moves on to the active and then the saved theme. A name that is given but
  // unknown gets resolve_name()'s default instead, even while another theme is active.
  if (!name.isEmpty()) return resolve_name(name);
  if (!active_key().isEmpty()) return resolve_name(active_key());
  return current_name();
}

// Lightness is read from the window colour, not from the key. The threshold lies far from every
// theme in the table: the darkest light window (mocha-light) has about 0.59, the lightest dark one
// (slate-dark) about 0.03.
bool palette_is_light(const Palette& p) { return detail::luminance(p.win) > 0.4; }

// Reads two hex digits after the "#": index 1 of "#26272b" is "27", so 39. Text that is too short
// or not hexadecimal counts as 0 rather than failing.
int channel(const QString& colour, int index) {
  bool ok = false;
  int v = colour.mid(1 + 2 * index, 2).toInt(&ok, 16);
  return ok ? v : 0;
}

// Expects values from 0 to 255. The zero padding (7 becomes "07") keeps each channel at the fixed
// offset channel() reads; a larger value would take three digits and shift the rest.
QString hex(int r, int g, int b) {
  return QStringLiteral("#%1%2%3")
      .arg(r, 2, 16, QLatin1Char('0'))
      .arg(g, 2, 16, QLatin1Char('0'))
      .arg(b, 2, 16, QLatin1Char('0'));
}

}  // namespace

// An unknown token gives a null string, which would end up as a missing colour in a style rule.
QString Palette::value(const QString& token) const {
  for (const auto& [name, member] : token_members())
    if (token == QLatin1String(name)) return this->*member;
  return {};
}

// Derived from the member table, so names and order cannot drift from the ones make() uses.
const QStringList& PALETTE_TOKENS() {
  static const QStringList names = [] {
    QStringList out;
    for (const auto& entry : token_members()) out << QString::fromLatin1(entry.first);
    return out;
  }();
  return names;
}

// Each list follows the order of token_members(). A light theme needs a window colour with a
// luminance above 0.4, because is_light(), hue() and the toggle judge by that colour and ignore
// the "-light" in the key. The table lives until the program ends, so references to its palettes
// stay valid.
const KeyedTable<Palette>& THEMES() {
  static const KeyedTable<Palette> table = {
      {QStringLiteral("dark"),
       make({"#1b1c1f", "#202124", "#26272b", "#2d2e33", "#35373c", "#3e4046", "#1c1d20", "#1b1c1f", "#3b3d44",
             "#6a6d75", "#6e7179", "#e3e4e8", "#a7a9b0", "#83858d", "#2c3e57", "#f1f3f6", "#6ea4e7", "#89b6ee",
             "#8cb8ef", "#10131a", "#c9cbd1", "#b8454c", "#f28b90", "#fff6f6", "#e2b35e", "#8fc77c"})},
      {QStringLiteral("light"),
       make({"#cdcfd3", "#d4d6d9", "#dbdcdd", "#dfe0e1", "#cacdd1", "#c2c5ca", "#e2e2e3", "#cdcfd3", "#b5b9c1",
             "#61656c", "#656a70", "#1d2026", "#4d535b", "#666c74", "#bfcbdc", "#121d2a", "#295b99", "#214d84",
             "#25548f", "#f7f9fc", "#30353d", "#a53028", "#a53028", "#fff8f7", "#704b00", "#2b6230"})},
      {QStringLiteral("mono-dark"),
       make({"#0b0b0c", "#0f0f10", "#161617", "#1d1d1f", "#252527", "#2e2e31", "#0a0a0b", "#0b0b0c", "#2b2b2e",
             "#68686c", "#6c6c70", "#cbcbce", "#949498", "#7a7a7e", "#2f343c", "#ececee", "#3b424d", "#474f5c",
             "#b1bac6", "#eef0f3", "#b4b4b8", "#a3403b", "#e98c86", "#fff4f3", "#d6ab62", "#8dbd7c"})},
      {QStringLiteral("mono-light"),
       make({"#e9e9e6", "#f5f5f3", "#efefec", "#f9f9f7", "#e3e3e0", "#d9d9d6", "#fbfbf9", "#e9e9e6", "#d9d9d6",
             "#858588", "#7f7f82", "#2e2e30", "#5f5f62", "#707073", "#dadbde", "#1b1b1d", "#41464e", "#353940",
             "#3a3e45", "#f7f7f5", "#3c3c3f", "#a8352e", "#a8352e", "#fff8f7", "#6e4a00", "#2d6532"})},
      {QStringLiteral("slate-dark"),
       make({"#232831", "#292f39", "#2f3642", "#363e4b", "#3d4655", "#465062", "#242933", "#232831", "#3f4858",
             "#7a8597", "#7e899b", "#e1e6ee", "#aab4c2", "#838ea0", "#3a4c64", "#eef2f7", "#466782", "#51728f",
             "#8fbad2", "#f1f5f9", "#b9c5d5", "#a54f58", "#e6979e", "#fdf4f5", "#e0bf84", "#a6c48d"})},
      {QStringLiteral("slate-light"),
       make({"#cdd4dd", "#d6dce4", "#dde2e9", "#e2e6ec", "#c9d1db", "#bfc8d4", "#e6eaef", "#cdd4dd", "#b4bfcc",
             "#5d6979", "#606c7c", "#212833", "#495465", "#616d7e", "#b7c7da", "#141e2b", "#3b6183", "#325371",
             "#325677", "#f5f8fb", "#2e3b4d", "#a03a3a", "#a03a3a", "#fff7f7", "#694900", "#2c6033"})},
      {QStringLiteral("night-dark"),
       make({"#1a1917", "#1f1e1c", "#262422", "#2d2b28", "#35322e", "#3e3b36", "#1b1a18", "#1a1917", "#38352f",
             "#7b756b", "#80796f", "#ddd5c7", "#a99f90", "#8b8375", "#473c2c", "#f5eee2", "#7a5b2c", "#876633",
             "#d8b06d", "#fcf6eb", "#cdbfa8", "#a34a3f", "#e99585", "#fff6f0", "#dfb566", "#a4c184"})},
      {QStringLiteral("night-light"),
       make({"#dfd7c7", "#e8e1d3", "#ede7dc", "#f1ece3", "#dcd3c1", "#d3c8b3", "#f4f0e8", "#dfd7c7", "#cec4b1",
             "#74685a", "#716559", "#34291e", "#5d4f40", "#796b5b", "#d8c6a6", "#291e14", "#7a5a2b", "#6b4e25",
             "#6c4e24", "#fdf8ef", "#4e3c29", "#9b392c", "#9b392c", "#fff8f2", "#694700", "#395e27"})},
      {QStringLiteral("mocha-dark"),
       make({"#221c18", "#1c1714", "#241e1a", "#2d2520", "#3a302a", "#463a32", "#17120f", "#221c18", "#3b322c",
             "#8a786a", "#8a786a", "#e4dacd", "#bfae9c", "#9a8a7b", "#4a3a2e", "#fff5ea", "#d9a066", "#e5b27f",
             "#e8b884", "#1c1714", "#e6cdb0", "#b84a3e", "#f08a7c", "#fff5ea", "#e3b25a", "#9cc27a"})},
      {QStringLiteral("mocha-light"),
       make({"#c9bcaa", "#d4c9ba", "#cabdab", "#d7cfc2", "#c3b49e", "#b8a68c", "#dcd6cc", "#c9bcaa", "#b7a68e",
             "#6d5d4c", "#695949", "#261a11", "#534337", "#736251", "#c6af94", "#271a11", "#7a461b", "#683a16",
             "#6f3e18", "#fff8ef", "#4e3523", "#963227", "#963227", "#fff8ef", "#6b4600", "#345c25"})},
  };
  return table;
}

// Needs an entry for each key of THEMES(), since theme_label() looks up the resolved key without
// testing for a miss.
const KeyedTable<QString>& THEME_LABELS() {
  static const KeyedTable<QString> table = [] {
    std::vector<KeyedTable<QString>::Item> items;
    for (const ThemeRow& row : kThemeRows)
      items.emplace_back(QString::fromLatin1(row.key), QString::fromLatin1(row.label));
    return KeyedTable<QString>(std::move(items));
  }();
  return table;
}

// A key without an entry is allowed for here: theme_description() tests the result of its lookup.
const KeyedTable<QString>& THEME_DESCRIPTIONS() {
  static const KeyedTable<QString> table = [] {
    std::vector<KeyedTable<QString>::Item> items;
    for (const ThemeRow& row : kThemeRows)
      items.emplace_back(QString::fromLatin1(row.key), QString::fromLatin1(row.description));
    return KeyedTable<QString>(std::move(items));
  }();
  return table;
}

// Each successor has to be a live key of THEMES(): resolve_name() returns it without a second
// lookup, so a chain of retired names would not be followed.
const KeyedTable<QString>& RETIRED_THEMES() {
  static const KeyedTable<QString> table = {
      {QStringLiteral("forest-dark"), QStringLiteral("dark")},
      {QStringLiteral("plum-dark"), QStringLiteral("dark")},
      {QStringLiteral("teal-dark"), QStringLiteral("dark")},
      {QStringLiteral("forest-light"), QStringLiteral("light")},
      {QStringLiteral("plum-light"), QStringLiteral("light")},
      {QStringLiteral("teal-light"), QStringLiteral("light")},
  };
  return table;
}

// hue() searches these names before the roles, so a role with the same name as a tone would be
// hidden. tone_rules() writes one group of rules for each entry.
const std::vector<Tone>& TONES() {
  static const std::vector<Tone> tones = {
      {QStringLiteral("blue"), QStringLiteral("#7ab0f0"), QStringLiteral("#2a62a8")},
      {QStringLiteral("green"), QStringLiteral("#7fcf8e"), QStringLiteral("#297539")},
      {QStringLiteral("amber"), QStringLiteral("#e9b862"), QStringLiteral("#875800")},
      {QStringLiteral("red"), QStringLiteral("#f08c8c"), QStringLiteral("#b3342c")},
      {QStringLiteral("purple"), QStringLiteral("#b9a2f3"), QStringLiteral("#6b46ba")},
      {QStringLiteral("teal"), QStringLiteral("#62cfc5"), QStringLiteral("#1c736c")},
      {QStringLiteral("orange"), QStringLiteral("#f2a46e"), QStringLiteral("#a0501a")},
      {QStringLiteral("pink"), QStringLiteral("#ef93c3"), QStringLiteral("#a8386f")},
  };
  return tones;
}

// The values are token names and must match token_members() exactly; a misspelt one makes hue()
// return a null string instead of falling back to dim.
const KeyedTable<QString>& ROLE_TONES() {
  static const KeyedTable<QString> table = {
      {QStringLiteral("dim"), QStringLiteral("dim")},
      {QStringLiteral("text"), QStringLiteral("text")},
      {QStringLiteral("accent"), QStringLiteral("accent_text")},
      {QStringLiteral("ok"), QStringLiteral("ok_text")},
      {QStringLiteral("warn"), QStringLiteral("warn_text")},
      {QStringLiteral("danger"), QStringLiteral("danger_text")},
      {QStringLiteral("on-accent"), QStringLiteral("on_accent")},
      {QStringLiteral("on-danger"), QStringLiteral("on_danger")},
  };
  return table;
}

// These colours do not depend on the theme. LOG_COLORS() takes its tag colours from here and needs
// the four levels it names to be present.
const KeyedTable<LevelStyle>& LOG_LEVEL_STYLE() {
  static const KeyedTable<LevelStyle> table = {
      {QStringLiteral("DEBUG"), {QStringLiteral("#8b9099"), QStringLiteral("#9ba0a8")}},
      {QStringLiteral("INFO"), {QStringLiteral("#8fb3d9"), QStringLiteral("#c3cfdd")}},
      {QStringLiteral("OK"), {QStringLiteral("#8fbf73"), QStringLiteral("#b7d3a6")}},
      {QStringLiteral("WARNING"), {QStringLiteral("#d7a65f"), QStringLiteral("#e2c797")}},
      {QStringLiteral("ERROR"), {QStringLiteral("#e06c75"), QStringLiteral("#e8a3a8")}},
  };
  return table;
}

// Also the source of the single-letter entries in LOG_COLORS(), so a change here shows there too.
const KeyedTable<QString>& LOGCAT_LEVELS() {
  static const KeyedTable<QString> table = {
      {QStringLiteral("E"), QStringLiteral("#e06c75")}, {QStringLiteral("F"), QStringLiteral("#d292e6")},
      {QStringLiteral("W"), QStringLiteral("#d7a65f")}, {QStringLiteral("I"), QStringLiteral("#8fbf73")},
      {QStringLiteral("D"), QStringLiteral("#8fb3d9")}, {QStringLiteral("V"), QStringLiteral("#8b9099")},
  };
  return table;
}

// Keyed by the terminal's own SGR codes, 30 to 37 for the normal foreground colours and 90 to 97
// for the bright ones, so a parsed code can be looked up without conversion.
const std::map<int, QString>& ANSI_FG() {
  static const std::map<int, QString> table = {
      {30, QStringLiteral("#5c6370")}, {31, QStringLiteral("#e06c75")}, {32, QStringLiteral("#98c379")},
      {33, QStringLiteral("#d19a66")}, {34, QStringLiteral("#61afef")}, {35, QStringLiteral("#c678dd")},
      {36, QStringLiteral("#56b6c2")}, {37, QStringLiteral("#abb2bf")}, {90, QStringLiteral("#7f848e")},
      {91, QStringLiteral("#ef7a82")}, {92, QStringLiteral("#a9d18e")}, {93, QStringLiteral("#e5c07b")},
      {94, QStringLiteral("#7ab8f0")}, {95, QStringLiteral("#d292e6")}, {96, QStringLiteral("#6cc4cf")},
      {97, QStringLiteral("#d6d8dc")},
  };
  return table;
}

// The background codes are the foreground codes plus 10: 31 pairs with 41, and 91 with 101.
const std::map<int, QString>& ANSI_BG() {
  static const std::map<int, QString> table = {
      {40, QStringLiteral("#2b2d30")},  {41, QStringLiteral("#9e3b43")},  {42, QStringLiteral("#4f7a3a")},
      {43, QStringLiteral("#8a6a2f")},  {44, QStringLiteral("#2f5f8f")},  {45, QStringLiteral("#7a4a8f")},
      {46, QStringLiteral("#2f7a82")},  {47, QStringLiteral("#9aa0a8")},  {100, QStringLiteral("#4a4d52")},
      {101, QStringLiteral("#b8505a")}, {102, QStringLiteral("#62934a")}, {103, QStringLiteral("#a8843d")},
      {104, QStringLiteral("#3f76ad")}, {105, QStringLiteral("#935cab")}, {106, QStringLiteral("#3d939c")},
      {107, QStringLiteral("#c8cbd0")},
  };
  return table;
}

// Merges markers of three kinds into one table: level names, "stderr" and logcat letters. DEBUG
// has a level style but gets no entry here.
const KeyedTable<QString>& LOG_COLORS() {
  static const KeyedTable<QString> table = [] {
    std::vector<KeyedTable<QString>::Item> items;
    for (const char* level : {"ERROR", "WARNING", "OK", "INFO"})
      items.emplace_back(QString::fromLatin1(level), LOG_LEVEL_STYLE().at(QString::fromLatin1(level)).tag);
    items.emplace_back(QStringLiteral("stderr"), QStringLiteral("#d7875f"));
    // The letter is wrapped in spaces, so the key " E " does not occur inside a word such as
    // "ERROR".
    for (const auto& [letter, colour] : LOGCAT_LEVELS())
      items.emplace_back(QLatin1Char(' ') + letter + QLatin1Char(' '), colour);
    return KeyedTable<QString>(std::move(items));
  }();
  return table;
}

QStringList theme_names() { return THEMES().keys(); }

// A live key wins, then the successor of a retired one: "plum-dark" gives "dark". The fallback is
// returned unchecked, which lets callers pass an empty string to find out whether a name is known
// at all.
QString resolve_name(const QString& name, const QString& fallback) {
  if (THEMES().contains(name)) return name;
  if (const QString* becomes = RETIRED_THEMES().find(name)) return *becomes;
  return fallback;
}

// The type is tested first because a settings value can be of any JSON type, and only a string can
// be read as one.
QString resolve_name(const util::Json& value, const QString& fallback) {
  if (!value.is_string()) return fallback;
  return resolve_name(QString::fromStdString(value.get<std::string>()), fallback);
}

// Resolves first, so a retired or unknown name still gets a label: "teal-dark" is shown as
// "Graphite".
QString theme_label(const QString& name) { return THEME_LABELS().at(resolve_name(name)); }

// Unlike theme_label(), this does not resolve the name: a retired or unknown one gives an empty
// description.
QString theme_description(const QString& name) {
  const QString* d = THEME_DESCRIPTIONS().find(name);
  return d ? *d : QString();
}

// Asks the settings on each call and keeps no copy here, so a newly stored choice is not masked by
// an older one.
QString current_name() { return setting_theme(THEME_KEY, QStringLiteral("dark")); }

QString active_name() { return active_key(); }

// An unknown name clears the active theme instead of choosing a default; lookups with an empty
// name then use the saved theme.
void set_active_name(const QString& key) { active_key() = resolve_name(key, QString()); }

// The reference points into the static table. It stays valid after a theme switch but goes on
// showing the old theme, so fetch it again after one.
const Palette& palette(const QString& name) { return THEMES().at(theme_of(name)); }

bool is_light(const QString& name) { return palette_is_light(palette(name)); }

// Tries the tones, then the roles, and ends at the dim text colour, so a misspelt tone still gives
// a usable colour. For example, "warn" in "dark" leads to the token warn_text and so to #e2b35e.
QString hue(const QString& tone, const QString& name) {
  const Palette& p = palette(name);
  for (const Tone& t : TONES())
    if (t.name == tone) return palette_is_light(p) ? t.light : t.dark;
  if (const QString* token = ROLE_TONES().find(tone)) return p.value(*token);
  return p.dim;
}

QString tint(const QString& tone, const QString& name, double extra) {
  // The key is fixed once, so that the panel colour and the hue laid over it come from the same
  // theme.
  const QString key = theme_of(name);
  const Palette& p = THEMES().at(key);
  // Dark panels take a stronger share of the hue than light ones; extra is added on top for edges,
  // hover and pressed states.
  const double amount = (palette_is_light(p) ? 0.13 : 0.17) + extra;
  return detail::mix(p.panel, hue(tone, key), amount);
}

QString counterpart(const QString& name) {
  // An empty name means the saved theme here, not the active one as in palette().
  if (name.isEmpty()) return pairs().at(current_name());
  const QString key = resolve_name(name, QString());
  // A retired name is paired through its successor: "plum-light" becomes "light", whose pair is
  // "dark".
  return key.isEmpty() ? QStringLiteral("dark") : pairs().at(key);
}

// Chooses the settings key by the lightness of the resolved theme, so "night-light" is remembered
// under LAST_LIGHT_KEY.
QString last_theme_key(const QString& name) { return is_light(resolve_name(name)) ? LAST_LIGHT_KEY : LAST_DARK_KEY; }

// Only builds the set of changes; storing them is left to the caller.
util::Json theme_choice(const QString& name, const QString& previous) {
  util::Json changes = util::Json::object();
  // The theme being left is recorded before the chosen one. From "dark" to "light" both last-used
  // keys are set; from "dark" to "slate-dark" both go to LAST_DARK_KEY, and the later entry, the
  // chosen theme, has to win.
  const QString left = resolve_name(previous, QString());
  if (!left.isEmpty()) changes[last_theme_key(left).toStdString()] = left.toStdString();
  const QString chosen = resolve_name(name, QString());
  if (!chosen.isEmpty()) changes[last_theme_key(chosen).toStdString()] = chosen.toStdString();
  // The main key is written even for an unknown name, then with the default; the last-used keys
  // take known names only.
  changes[THEME_KEY.toStdString()] = resolve_name(name).toStdString();
  return changes;
}

QString toggle_target(const QString& name) {
  // Resolving with an empty fallback tells an unknown name from a known one, so that an empty or
  // unknown name starts from the saved theme.
  QString from = resolve_name(name, QString());
  if (from.isEmpty()) from = current_name();
  const bool to_light = !is_light(from);
  const QString key = to_light ? LAST_LIGHT_KEY : LAST_DARK_KEY;
  const QString fallback = to_light ? QStringLiteral("light") : QStringLiteral("dark");
  const QString target = setting_theme(key, fallback);
  // The remembered key may hold a theme of the wrong lightness. If LAST_LIGHT_KEY holds
  // "slate-dark", the result is "light", so the toggle still changes sides.
  return is_light(target) == to_light ? target : fallback;
}

// Each entry is a text colour with its fill. The fills of "ok" and "warn" are the same in every
// theme; "ok" borrows on_danger for its text because that token is near white in every palette.
KeyedTable<StatusColors> status_colors(const QString& name) {
  const Palette& p = palette(name);
  return {
      {QStringLiteral("idle"), {p.dim, QStringLiteral("transparent")}},
      {QStringLiteral("info"), {p.on_accent, p.accent}},
      {QStringLiteral("ok"), {p.on_danger, QStringLiteral("#3f6b35")}},
      {QStringLiteral("rec"), {p.on_danger, p.danger}},
      {QStringLiteral("warn"), {QStringLiteral("#1e1f22"), QStringLiteral("#c9a14f")}},
      {QStringLiteral("error"), {p.on_danger, p.danger}},
  };
}

// The surfaces swap roles with lightness. Light themes go from input, their lightest surface, down
// through raised to panel; dark ones go from win up through panel to raised. In both, the header
// stands furthest from the background.
KeyedTable<QString> report_palette(const QString& name) {
  const Palette& p = palette(name);
  const bool light = palette_is_light(p);
  return {
      {QStringLiteral("background"), light ? p.input : p.win},
      {QStringLiteral("surface"), light ? p.raised : p.panel},
      {QStringLiteral("header"), light ? p.panel : p.raised},
      {QStringLiteral("foreground"), p.text},
      {QStringLiteral("muted"), p.dim},
      {QStringLiteral("border"), p.border},
      {QStringLiteral("accent"), p.accent_text},
  };
}

// Resolves the name directly, here and in section_text(), so an empty name gives the default theme
// and not the active one that palette() would use.
QString accent_text(const QString& name) { return THEMES().at(resolve_name(name)).accent_text; }
QString section_text(const QString& name) { return THEMES().at(resolve_name(name)).section_text; }

namespace detail {

// Moves each channel from base towards over: 0 gives base, 1 gives over. With #26272b, #7ab0f0 and
// 0.17, red is 38 + 84 * 0.17 = 52.28, so 52, and the result is #343e4c.
QString mix(const QString& base, const QString& over, double amount) {
  int out[3];
  for (int i = 0; i < 3; ++i) {
    const double b = channel(base, i);
    const double o = channel(over, i);
    // The default rounding mode rounds exact halves to the even integer.
    const double v = std::nearbyint(b + (o - b) * amount);
    // An amount outside 0 to 1 can push a channel out of range; clamping keeps hex() at two digits
    // for each channel.
    out[i] = static_cast<int>(std::clamp(v, 0.0, 255.0));
  }
  return hex(out[0], out[1], out[2]);
}

// Relative luminance as WCAG defines it, from 0 for black to 1 for white. Channels are made linear
// before weighting, because sRGB values are not proportional to light.
double luminance(const QString& colour) {
  auto linear = [](int c) {
    const double v = c / 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(channel(colour, 0)) + 0.7152 * linear(channel(colour, 1)) +
         0.0722 * linear(channel(colour, 2));
}

// The order of the arguments does not matter. The result runs from 1 for equal luminance to 21 for
// black on white (1.05 / 0.05), and the added 0.05 keeps the divisor above zero.
double contrast(const QString& a, const QString& b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Walks from the full fill towards the track in steps of 5 percent and returns the first colour
// that reaches the ratio, which is the strongest passing one. Step 0 tests the track itself; if
// that fails too, the track is returned, so the ratio is not guaranteed.
QString readable_fill(const QString& track, const QString& fill, const QString& text, double min_ratio) {
  for (int step = 20; step >= 0; --step) {
    const QString candidate = mix(track, fill, step / 20.0);
    if (contrast(text, candidate) >= min_ratio) return candidate;
  }
  return track;
}

QString tone_rules(const QString& name) {
  // Resolved once and passed to each tint() and hue() call below. It also keeps an empty name from
  // reaching them, where it would mean the active theme.
  const QString key = resolve_name(name);
  const Palette& p = THEMES().at(key);
  QString css;
  for (const Tone& t : TONES()) {
    // The pseudo-state goes on both selectors through %2; on only one, the rule would apply to the
    // other widget type in every state.
    const QString sel = QStringLiteral("QPushButton[tone=\"%1\"]%2, QToolButton[tone=\"%1\"]%2");
    const QString base = tint(t.name, key);
    // The extras come on top of the base share of 0.17 in dark and 0.13 in light themes: hover is
    // 0.26 or 0.22, the edge 0.29 or 0.25, pressed 0.35 or 0.31.
    const QString edge = tint(t.name, key, 0.12);
    const QString hover = tint(t.name, key, 0.09);
    const QString pressed = tint(t.name, key, 0.18);
    const QString colour = hue(t.name, key);
    css += sel.arg(t.name, QString()) +
           QStringLiteral(" { background: %1; color: %2; border: 1px solid %3; }\n").arg(base, p.text, edge);
    css += sel.arg(t.name, QStringLiteral(":hover")) + QStringLiteral(" { background: %1; }\n").arg(hover);
    // Has to follow the hover rule: both are equally specific, so the later one wins, and a button
    // pressed under the pointer would otherwise keep its hover fill.
    css += sel.arg(t.name, QStringLiteral(":pressed")) + QStringLiteral(", ") +
           sel.arg(t.name, QStringLiteral(":checked")) +
           QStringLiteral(" { background: %1; border-color: %2; }\n").arg(pressed, colour);
    css += QStringLiteral("QLabel[tone=\"%1\"] { color: %2; }\n").arg(t.name, colour);
  }
  // Comes after all tone rules for the same reason: a disabled button that is also checked must
  // lose its tone colours. The selector names no tone value, so one rule covers them all.
  css += QStringLiteral(
             "QPushButton[tone]:disabled, QToolButton[tone]:disabled { background: %1; color: %2; "
             "border-color: transparent; }\n")
             .arg(p.button, p.placeholder);
  return css;
}

void forget_retired_themes() {
  // Remembers file paths rather than a single flag, so a different settings file gets its own
  // pass. There is no lock; calls belong on the UI thread.
  static QSet<QString> handled;
  try {
    const QString file = settings::settings_file();
    if (handled.contains(file)) return;
    // Marked before the work starts, so that a failure below still counts as handled.
    handled.insert(file);
    util::Json changes = util::Json::object();
    for (const QString& key : {THEME_KEY, LAST_DARK_KEY, LAST_LIGHT_KEY}) {
      const util::Json value = settings::get(key);
      if (!value.is_string()) continue;
      // Only retired keys are replaced, "plum-dark" by "dark" for example. Live and unknown values
      // stay as they are.
      if (const QString* becomes = RETIRED_THEMES().find(QString::fromStdString(value.get<std::string>())))
        changes[key.toStdString()] = becomes->toStdString();
    }
    // All replacements go into one update, and nothing is written when no key was retired.
    if (!changes.empty()) settings::update(changes);
  } catch (const std::exception&) {
    // A settings file that cannot be written keeps its retired keys; they
    // still resolve, and the write is not tried again in this process.
  }
}

}  // namespace detail

}  // namespace velmora::gui
