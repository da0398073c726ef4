#pragma once
// The colour model of the desktop application: ten themes in five dark/light
// pairs, each a palette of the same 26 colour tokens; the retired theme keys
// that old settings files may still hold; the saved and the active theme; the
// colour arithmetic every derived shade comes from; tones, status pills,
// report colours; and the fixed dark terminal palette that terminal-like
// surfaces keep in every theme.
//
// Colours are "#rrggbb" texts in lower case. Nothing is cached: every lookup
// computes from the constant tables, so painters may ask on every paint and a
// theme switch needs no invalidation. UI thread only; nothing here throws.
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <map>
#include <utility>
#include <vector>

#include "velmora/util/json_fwd.h"

namespace velmora::gui {

// The 26 colour tokens of one theme (what each colours: see the style sheet).
struct Palette {
  QString chrome, win, panel, raised, button, button_hover, input, ribbon, border, frame, line, text, dim, placeholder,
      sel, sel_text, accent, accent_hover, accent_text, on_accent, section_text, danger, danger_text, on_danger,
      warn_text, ok_text;

  // The colour of a token by its name ("button_hover"); "" for an unknown one.
  QString value(const QString& token) const;
};

// The token names in palette order.
const QStringList& PALETTE_TOKENS();

// A read-only map that keeps the order it was written in.
template <class V>
class KeyedTable {
 public:
  using Item = std::pair<QString, V>;
  KeyedTable() = default;
  KeyedTable(std::initializer_list<Item> items) : items_(items) {}
  explicit KeyedTable(std::vector<Item> items) : items_(std::move(items)) {}

  // nullptr when the key is missing.
  const V* find(const QString& key) const {
    for (const Item& item : items_)
      if (item.first == key) return &item.second;
    return nullptr;
  }
  bool contains(const QString& key) const { return find(key) != nullptr; }
  // The value of a key that must be present (a missing key is a programming
  // error: it returns a default value).
  const V& at(const QString& key) const {
    static const V missing{};
    const V* v = find(key);
    return v ? *v : missing;
  }
  QStringList keys() const {
    QStringList out;
    for (const Item& item : items_) out << item.first;
    return out;
  }
  std::size_t size() const { return items_.size(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<Item> items_;
};

// ---- the theme table (in presentation order) ----
const KeyedTable<Palette>& THEMES();
const KeyedTable<QString>& THEME_LABELS();
const KeyedTable<QString>& THEME_DESCRIPTIONS();
// Retired key -> the default key of its kind.
const KeyedTable<QString>& RETIRED_THEMES();

// ---- settings keys ----
inline const QString THEME_KEY = QStringLiteral("theme");
inline const QString LAST_DARK_KEY = QStringLiteral("theme_last_dark");
inline const QString LAST_LIGHT_KEY = QStringLiteral("theme_last_light");

// ---- tones ----
struct Tone {
  QString name, dark, light;
};
// The eight hues, in order.
const std::vector<Tone>& TONES();
// The role tones: tone name -> palette token.
const KeyedTable<QString>& ROLE_TONES();

// ---- the fixed terminal palette (the same in every theme) ----
inline const QString TERM_BG = QStringLiteral("#0e0e10");
inline const QString TERM_FG = QStringLiteral("#d4d6da");
inline const QString TERM_PROMPT = QStringLiteral("#7aa7db");
inline const QString TERM_SELECTION = QStringLiteral("#34465c");
inline const QString TERM_SELECTION_TEXT = QStringLiteral("#eceef1");
inline const QString ECHO_ERROR = QStringLiteral("#e06c75");
inline const QString ECHO_WARN = QStringLiteral("#d7a65f");
inline const QString LOG_TIMESTAMP = QStringLiteral("#7c8189");
inline const QString LOG_TEXT = QStringLiteral("#c3c7cd");
inline const QString LOGCAT_DEFAULT = LOG_TEXT;
inline const QString HIGHLIGHT_BG = QStringLiteral("#d7b35a");
inline const QString HIGHLIGHT_FG = QStringLiteral("#1a1a1a");

// Log-dock level -> tag colour and message colour.
struct LevelStyle {
  QString tag, message;
};
const KeyedTable<LevelStyle>& LOG_LEVEL_STYLE();
// Logcat priority letter -> line colour ("E", "F", "W", "I", "D", "V").
const KeyedTable<QString>& LOGCAT_LEVELS();
// SGR colour code -> colour.
const std::map<int, QString>& ANSI_FG();
const std::map<int, QString>& ANSI_BG();

// The tint of destructive glyph icons in the main window's menu and ribbon.
inline const QString DANGER = QStringLiteral("#c75c62");
// Fixed aliases kept for compatibility; nothing in the application reads them.
inline const QString ACCENT = QStringLiteral("#6ea4e7");
inline const QString ACCENT_2 = QStringLiteral("#89b6ee");
inline const QString ACCENT_DARK = QStringLiteral("#295b99");
inline const QString WARN = ECHO_WARN;
inline const QString TERM_BORDER = QStringLiteral("#2e3034");
// "ERROR", "WARNING", "OK", "INFO" (tag colours), "stderr", and each logcat
// letter with one blank on each side (" E ").
const KeyedTable<QString>& LOG_COLORS();

// ---- names and the saved / active theme ----
// The ten keys in presentation order.
QStringList theme_names();
// A current key as it is; a retired key as the default of its kind; anything
// else as `fallback` (pass "" for no fallback: the result is then "").
QString resolve_name(const QString& name, const QString& fallback = QStringLiteral("dark"));
// The same for any JSON value (a settings value): a value that is not text
// gives the fallback.
QString resolve_name(const util::Json& value, const QString& fallback = QStringLiteral("dark"));
inline QString resolve_name(const char* name, const QString& fallback = QStringLiteral("dark")) {
  return resolve_name(QString::fromUtf8(name), fallback);
}
QString theme_label(const QString& name);
// "" for anything but a current key (retired keys included).
QString theme_description(const QString& name);
// The saved setting "theme", resolved ("dark" when unknown or unreadable).
QString current_name();
// The key last applied to the application ("" before the first apply).
QString active_name();
// Records the active theme (a key that does not resolve clears it); the
// style-sheet module's apply_to_app calls it.
void set_active_name(const QString& key);

// ---- colours of a theme ----
// An empty name means the active theme, else the saved one.
const Palette& palette(const QString& name = {});
bool is_light(const QString& name = {});
// The tone's colour: a hue's dark or light value, or a role tone's token;
// anything else (an empty tone included) gives `dim`.
QString hue(const QString& tone = {}, const QString& name = {});
// The theme's `panel` washed toward the tone's hue (0.13 light, 0.17 dark,
// plus `extra`).
QString tint(const QString& tone, const QString& name = {}, double extra = 0);
// The pair key; an empty name means the saved theme, an unknown one gives
// "dark". Nothing in the application calls it (the toggle uses
// toggle_target).
QString counterpart(const QString& name = {});
// "theme_last_light" for a light theme, else "theme_last_dark".
QString last_theme_key(const QString& name);
// The settings changes for choosing `name` while leaving `previous` (up to
// three keys, ready for settings::update).
util::Json theme_choice(const QString& name, const QString& previous = {});
// The theme the light/dark toggle switches to: the last chosen theme of the
// other kind. An empty name means the saved theme.
QString toggle_target(const QString& name = {});

struct StatusColors {
  QString fg, bg;
};
// "idle", "info", "ok", "rec", "warn", "error" -> (foreground, background).
KeyedTable<StatusColors> status_colors(const QString& name = {});
// "background", "surface", "header", "foreground", "muted", "border",
// "accent": the explicit colours of exported reports.
KeyedTable<QString> report_palette(const QString& name = {});
// Those tokens of a theme ("dark" by default, not the active theme).
QString accent_text(const QString& name = QStringLiteral("dark"));
QString section_text(const QString& name = QStringLiteral("dark"));

// ---- colour arithmetic, shared with the style sheet ----
namespace detail {
// `over` blended onto `base` by `amount` (0..1), each channel rounded to the
// nearest integer, exact halves to even.
QString mix(const QString& base, const QString& over, double amount);
// WCAG 2 relative luminance, 0..1.
double luminance(const QString& colour);
// WCAG 2 contrast ratio, 1..21, in either order.
double contrast(const QString& a, const QString& b);
// The first of track->fill blends (from the fill itself back to the track, in
// twentieths) on which `text` reaches `min_ratio`; the track when none does.
QString readable_fill(const QString& track, const QString& fill, const QString& text, double min_ratio = 4.6);
// The style-sheet section for buttons and labels with a `tone` property.
QString tone_rules(const QString& name);
// Rewrites retired keys in the settings file, once per file and process;
// every failure is ignored.
void forget_retired_themes();
}  // namespace detail

}  // namespace velmora::gui
