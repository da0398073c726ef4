#pragma once
// The arguments of the input and quick-control operations (core/input.cpp):
// keys, display ids, the key-name table, and the pure steps behind them.
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <utility>
#include <variant>

namespace velmora {

// A key for `keyevent`: a keycode, or text. A KEYS name becomes its code;
// any other text reaches the device's `input` unchanged.
struct KeyArg {
  KeyArg(long long code) : value(code) {}                       // NOLINT(google-explicit-constructor)
  KeyArg(int code) : value(static_cast<long long>(code)) {}     // NOLINT(google-explicit-constructor)
  KeyArg(const QString& text) : value(text) {}                  // NOLINT(google-explicit-constructor)
  KeyArg(const char* text) : value(QString::fromUtf8(text)) {}  // NOLINT(google-explicit-constructor)
  std::variant<long long, QString> value;
};

// A display id: nothing (the default display), a whole number, or text that
// must hold one (anything else is refused before a command runs).
struct DisplayArg {
  DisplayArg() = default;
  DisplayArg(std::nullopt_t) {}                             // NOLINT(google-explicit-constructor)
  DisplayArg(long long id) : value(QString::number(id)) {}  // NOLINT(google-explicit-constructor)
  DisplayArg(int id) : value(QString::number(id)) {}        // NOLINT(google-explicit-constructor)
  DisplayArg(const std::optional<long long>& id)            // NOLINT(google-explicit-constructor)
      : value(id ? std::optional<QString>(QString::number(*id)) : std::nullopt) {}
  DisplayArg(const QString& text) : value(text) {}  // NOLINT(google-explicit-constructor)
  std::optional<QString> value;
};

struct KeyCode {
  const char* name;
  int code;
};
// The key names accepted wherever a device key is asked for (exact match).
inline constexpr KeyCode KEYS[] = {
    {"home", 3},
    {"back", 4},
    {"call", 5},
    {"menu", 82},
    {"search", 84},
    {"recents", 187},
    {"power", 26},
    {"sleep", 223},
    {"wake", 224},
    {"vol_up", 24},
    {"vol_down", 25},
    {"vol_mute", 164},
    {"play_pause", 85},
    {"stop", 86},
    {"next", 87},
    {"prev", 88},
    {"rewind", 89},
    {"fast_forward", 90},
    {"media_play", 126},
    {"media_pause", 127},
    {"up", 19},
    {"down", 20},
    {"left", 21},
    {"right", 22},
    {"center", 23},
    {"enter", 66},
    {"del", 67},
    {"tab", 61},
    {"space", 62},
    {"esc", 111},
    {"brightness_up", 221},
    {"brightness_down", 220},
    {"notifications", 83},
};

namespace input {

// The `input text` chunks of a text (a blank is "%s" for `input`).
QStringList input_text_chunks(const QString& text);
// The keycode word sent for a key.
QString key_word(const KeyArg& key);
// "cur=WxH" of the display's piece of `dumpsys window displays`.
std::optional<std::pair<int, int>> size_from_window_dump(const QString& dump, long long display_id);
// "Override size: WxH", else the first WxH of `wm size` output.
std::optional<std::pair<int, int>> size_from_wm(const QString& output);
// The swipe of a scroll: x1, y1, x2, y2.
std::array<int, 4> scroll_points(const QString& direction, int width, int height);
// "vm-" and 8 lowercase hexadecimal digits from the secure random source.
QString hotspot_password();

}  // namespace input
}  // namespace velmora
