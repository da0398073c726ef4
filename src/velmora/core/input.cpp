// Input and quick controls: keys, typed text, taps, swipes and scrolls, and
// the quick settings (Wi-Fi, Bluetooth, mobile data, airplane mode, hotspot,
// media, the notification shade, brightness).
//
// Quick settings differ across Android versions, makers and car builds, and
// several of their commands exit 0 while refusing. Each toggle therefore
// tries a fixed ladder of commands, judges every attempt by its output and
// stops at the first that visibly worked; when none did it says so instead of
// claiming success.
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <limits>

#include "velmora/core/handler_p.h"
#include "velmora/platform/system.h"
#include "velmora/util/text.h"

namespace velmora {

namespace {

// Every text becomes exactly one Word, so an argument stays whole even if it holds a blank.
Words words_of(std::initializer_list<QString> texts) {
  Words w;
  for (const auto& t : texts) w.emplace_back(t);
  return w;
}

// Spelling for the commands that take "enable" or "disable". Others want "enabled", "1" or "true"
// for the same state, and those are spelled out where they are called.
QString state_word(bool on) { return on ? QStringLiteral("enable") : QStringLiteral("disable"); }

struct MediaKey {
  const char* action;
  int code;
};
// Keycodes media() falls back to. The names are the action words of `cmd media_session dispatch`,
// which differ from those in KEYS ("play-pause" and "previous" here, "play_pause" and "prev"
// there), so the two tables can't stand in for each other.
constexpr MediaKey MEDIA_KEYEVENTS[] = {
    {"play", 126}, {"pause", 127},       {"play-pause", 85}, {"next", 87},  {"previous", 88},
    {"stop", 86},  {"fast-forward", 90}, {"rewind", 89},     {"mute", 164},
};

// Callers pass captured digits, so the conversion can fail only when a number doesn't fit an int.
// 99999999999 then yields nothing, where ignoring the flag would yield a width of 0.
std::optional<std::pair<int, int>> size_in(const QString& w, const QString& h) {
  bool ok_w = false, ok_h = false;
  const int width = w.toInt(&ok_w), height = h.toInt(&ok_h);
  if (!ok_w || !ok_h) return std::nullopt;
  return std::make_pair(width, height);
}

}  // namespace

// ---------------------------------------------------------------- pure steps

QString input::key_word(const KeyArg& key) {
  // A number is sent as it is, whether or not KEYS lists it.
  if (const auto* code = std::get_if<long long>(&key.value)) return QString::number(*code);
  const QString& text = std::get<QString>(key.value);
  // The match is exact and case-sensitive: "home" becomes "3", while "Home" or "KEYCODE_HOME"
  // falls through and is left for the device's `input` to resolve.
  for (const auto& k : KEYS)
    if (text == QLatin1String(k.name)) return QString::number(k.code);
  return text;
}

// For "a b%sc" the split gives "a b" and "c", and the chunks are "a%sb%" and "sc". Typed one after
// the other they produce the original text again. The chunks must therefore be sent in order and
// with nothing typed between them.
QStringList input::input_text_chunks(const QString& text) {
  // `input text` turns every "%s" into a blank, so a literal "%s" must never
  // reach one call whole: its "%" ends one chunk and its "s" starts the next.
  const QStringList parts = text.split(QStringLiteral("%s"));
  QStringList chunks;
  for (int i = 0; i < parts.size(); ++i) {
    QString piece;
    if (i > 0) piece += u's';
    piece += parts[i];
    if (i + 1 < parts.size()) piece += u'%';
    // Only an empty text gets here with an empty piece: as soon as there are two parts, each piece
    // has at least its "%" or its "s". An empty text thus gives no chunks at all.
    if (piece.isEmpty()) continue;
    // Blanks are encoded last, once the literal "%s" sequences are split. Done before the split,
    // an encoded blank would look like a literal "%s" and be torn apart too.
    piece.replace(u' ', QStringLiteral("%s"));
    chunks << piece;
  }
  return chunks;
}

// Cuts the dump into one piece per display and reads the size from the piece whose id matches, so
// that the size of another display is never returned for the wanted one.
std::optional<std::pair<int, int>> input::size_from_window_dump(const QString& dump, long long display_id) {
  static const QRegularExpression head(QStringLiteral("^[ \\t]*Display: mDisplayId="),
                                       QRegularExpression::MultilineOption);
  // The split removes "Display: mDisplayId=" itself, so each display's piece begins with the
  // digits of its id.
  static const QRegularExpression lead(QStringLiteral("^(\\d+)"));
  static const QRegularExpression cur(QStringLiteral("\\bcur=(\\d+)x(\\d+)\\b"));
  const QStringList pieces = dump.split(head);
  // Piece 0 is whatever precedes the first display header and belongs to no display.
  for (int i = 1; i < pieces.size(); ++i) {
    const auto id = lead.match(pieces[i]);
    // The whole number is compared, so asking for display 1 does not match the piece of display
    // 10.
    if (!id.hasMatch() || id.captured(1).toLongLong() != display_id) continue;
    const auto m = cur.match(pieces[i]);
    if (!m.hasMatch()) return std::nullopt;  // the wanted display has none: no other piece is asked
    return size_in(m.captured(1), m.captured(2));
  }
  return std::nullopt;
}

// With "Physical size: 1080x1920" followed by "Override size: 720x1280" the answer is 720x1280.
// The override has to be looked for first, because the general pattern takes the first pair in the
// text, which here is the physical size.
std::optional<std::pair<int, int>> input::size_from_wm(const QString& output) {
  static const QRegularExpression override_re(QStringLiteral("Override size:\\s*(\\d+)x(\\d+)"));
  static const QRegularExpression any(QStringLiteral("(\\d+)x(\\d+)"));
  if (const auto m = override_re.match(output); m.hasMatch()) return size_in(m.captured(1), m.captured(2));
  if (const auto m = any.match(output); m.hasMatch()) return size_in(m.captured(1), m.captured(2));
  return std::nullopt;
}

// The direction is the way the finger moves, through the middle of the display and over 40 % of
// its length. On 1080x1920, "up" runs from 540,1344 to 540,576 and "down" goes back the same way.
// Starting at 30 % or 70 % keeps the gesture away from the display's edges.
std::array<int, 4> input::scroll_points(const QString& direction, int width, int height) {
  const int cx = width / 2, cy = height / 2;
  // Multiplies in 64 bits, since an int times 70 can overflow an int, and rounds down.
  const auto pct = [](int total, int percent) {
    return static_cast<int>((static_cast<long long>(total) * percent) / 100);
  };
  const QString d = direction.toLower();
  if (d == QLatin1String("up")) return {cx, pct(height, 70), cx, pct(height, 30)};
  if (d == QLatin1String("down")) return {cx, pct(height, 30), cx, pct(height, 70)};
  if (d == QLatin1String("left")) return {pct(width, 70), cy, pct(width, 30), cy};
  // Serves "right" and also every word not matched above, the empty one included: an unknown
  // direction is not an error here.
  return {pct(width, 30), cy, pct(width, 70), cy};
}

// Four random bytes give 11 characters in all, such as "vm-0a1b2c3d", which meets WPA2's minimum
// of 8. Letters, digits and the hyphen need no quoting in a shell.
QString input::hotspot_password() {
  unsigned char bytes[4];
  platform::secure_random_bytes(bytes, sizeof bytes);
  QString out = QStringLiteral("vm-");
  // The zero padding keeps two digits per byte: 10 becomes "0a". Without it the length would vary
  // with the bytes drawn.
  for (unsigned char b : bytes) out += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0'));
  return out;
}

// ---------------------------------------------------------------- input

OperationResult<bool> ADBHandler::keyevent(const KeyArg& key, bool longpress, const DisplayArg& display_id, Safe safe) {
  return guard(QStringLiteral("keyevent"), safe, [&] {
    // `input` reads its display option before the subcommand, so the flag goes between the two.
    // With no display given the flag is empty and the command is plain `input keyevent`.
    Words w = Words{Word("input")} + display_flag(display_id.value) + Words{Word("keyevent")};
    // An option of `keyevent` itself, so it has to follow that word and precede the code.
    if (longpress) w.emplace_back("--longpress");
    const QString code = input::key_word(key);
    w.emplace_back(code);
    // The trace keeps the key as the caller gave it: "key home" for a name, "keyevent 3" for a
    // number.
    const QString label = std::holds_alternative<QString>(key.value)
                              ? QStringLiteral("key ") + std::get<QString>(key.value)
                              : QStringLiteral("keyevent ") + code;
    return run({.words = shell_args(w), .timeout = limit(15), .trace = label}).exit_code == 0;
  });
}

OperationResult<bool> ADBHandler::keyevents(const std::vector<KeyArg>& keys, const DisplayArg& display_id, Safe safe) {
  return guard(QStringLiteral("keyevents"), safe, [&] {
    // Built before the check for an empty list, so a bad display id is refused even when there are
    // no keys to send.
    Words w = Words{Word("input")} + display_flag(display_id.value) + Words{Word("keyevent")};
    // Nothing to press counts as success; `input keyevent` without a code would be a usage error.
    if (keys.empty()) return true;
    QStringList codes;
    for (const auto& k : keys) codes << input::key_word(k);
    for (const auto& c : codes) w.emplace_back(c);
    // All codes go in one command, which saves a round trip per key. There is a single exit code
    // for the lot, so a failure does not tell which key caused it.
    return run({.words = shell_args(w), .timeout = limit(15), .trace = QStringLiteral("keyevents ") + codes.join(u' ')})
               .exit_code == 0;
  });
}

OperationResult<bool> ADBHandler::input_text(const QString& text, const DisplayArg& display_id, Safe safe) {
  return guard(QStringLiteral("input_text"), safe, [&] {
    // Built once, ahead of the loop, so a bad display id is refused before the first chunk is
    // typed, and even for an empty text, which runs no command and returns true.
    const Words head = Words{Word("input")} + display_flag(display_id.value) + Words{Word("text")};
    const QString label = QStringLiteral("type ") + util::quoted(text);
    for (const auto& chunk : input::input_text_chunks(text)) {
      // Stops at the first chunk that fails, since typing the rest would leave a gap. Chunks
      // already sent stay on the device, so false can mean that part of the text was typed.
      if (run({.words = shell_args(head + Words{Word(chunk)}), .timeout = limit(15), .trace = label}).exit_code != 0)
        return false;
    }
    return true;
  });
}

OperationResult<bool> ADBHandler::tap(long long x, long long y, const DisplayArg& display_id, Safe safe) {
  return guard(QStringLiteral("tap"), safe, [&] {
    const Words w = Words{Word("input")} + display_flag(display_id.value) + Words{Word("tap"), Word(x), Word(y)};
    return run({.words = shell_args(w), .timeout = limit(15)}).exit_code == 0;
  });
}

OperationResult<bool> ADBHandler::swipe(long long x1, long long y1, long long x2, long long y2, long long ms,
                                        const DisplayArg& display_id, Safe safe) {
  return guard(QStringLiteral("swipe"), safe, [&] {
    // The duration comes last, in milliseconds. A longer one makes a slower drag over the same
    // path.
    const Words w = Words{Word("input")} + display_flag(display_id.value) +
                    Words{Word("swipe"), Word(x1), Word(y1), Word(x2), Word(y2), Word(ms)};
    return run({.words = shell_args(w), .timeout = limit(15)}).exit_code == 0;
  });
}

// Asks two sources in turn and throws when neither has a size, so scroll() and tap_center() never
// have to handle a missing or guessed one.
std::pair<int, int> ADBHandler::display_size(const DisplayArg& display_id) {
  const Words flag = display_flag(display_id.value);  // refuses a bad id before anything runs
  // An empty flag stands for the default display, whose id is 0. Otherwise the flag is two words,
  // the option and then the id.
  const long long id = flag.empty() ? 0 : flag[1].text().toLongLong();
  try {
    const CommandResult r = run({.words = shell_args(words_of({QStringLiteral("dumpsys"), QStringLiteral("window"),
                                                               QStringLiteral("displays")})),
                                 .timeout = limit(10)});
    // The exit code is not consulted: only a size that parses for this very display ends the
    // search, and any other output leads on to `wm size`.
    if (const auto size = input::size_from_window_dump(r.stdout_text(), id)) return *size;
  } catch (const ADBError&) {
    // the next source may still answer
  }
  try {
    // `wm` takes the display option after its subcommand, unlike `input`, where it comes before.
    const CommandResult r = run({.words = shell_args(Words{Word("wm"), Word("size")} + flag), .timeout = limit(10)});
    if (const auto size = input::size_from_wm(r.stdout_text())) return *size;
  } catch (const ADBError&) {
  }
  throw ADBError(
      QStringLiteral("could not read the display size (neither 'dumpsys window displays' nor 'wm size' reported one "
                     "for display %1) \u2014 a gesture aimed at a guessed size would land in the wrong place")
          .arg(id));
}

OperationResult<bool> ADBHandler::scroll(const QString& direction, const DisplayArg& display_id, Safe safe) {
  return guard(QStringLiteral("scroll"), safe, [&] {
    // The size is read anew for every scroll, so a rotation or a resolution change between two
    // scrolls is taken into account, at the cost of one or two extra commands.
    const auto [width, height] = display_size(display_id);
    const auto p = input::scroll_points(direction, width, height);
    // The swipe lasts a fixed 200 ms.
    const Words w = Words{Word("input")} + display_flag(display_id.value) +
                    Words{Word("swipe"), Word(p[0]), Word(p[1]), Word(p[2]), Word(p[3]), Word(200)};
    return run({.words = shell_args(w), .timeout = limit(12), .trace = QStringLiteral("scroll ") + direction})
               .exit_code == 0;
  });
}

OperationResult<bool> ADBHandler::tap_center(const DisplayArg& display_id, Safe safe) {
  return guard(QStringLiteral("tap_center"), safe, [&] {
    const auto [width, height] = display_size(display_id);
    // Halves round down: 1080x1920 is tapped at 540,960, and a width of 1081 also gives 540.
    const Words w =
        Words{Word("input")} + display_flag(display_id.value) + Words{Word("tap"), Word(width / 2), Word(height / 2)};
    return run({.words = shell_args(w), .timeout = limit(10), .trace = QStringLiteral("tap center")}).exit_code == 0;
  });
}

OperationResult<bool> ADBHandler::screen_on(Safe safe) {
  // "wake" (224) rather than "power" (26): the power key toggles, and would turn off a screen that
  // is already on.
  return keyevent(KeyArg(QStringLiteral("wake")), false, {}, safe);
}
OperationResult<bool> ADBHandler::screen_off(Safe safe) {
  // "sleep" (223) leaves a dark screen dark, where "power" would light it.
  return keyevent(KeyArg(QStringLiteral("sleep")), false, {}, safe);
}

// ---------------------------------------------------------------- toggles

QString ADBHandler::try_toggles(const QString& label, const std::vector<ToggleAttempt>& attempts,
                                const QString& refused, long long seconds) {
  // The order of the attempts is the order of preference. The answer is the text of the first one
  // whose output shows no failure, so it also tells which way worked. A full refusal is returned
  // as text too, not thrown, so callers have to read the answer to know the outcome.
  for (const auto& a : attempts) {
    Command c{.words = shell_args(a.words), .timeout = limit(seconds), .trace = label};
    if (!a.script.isEmpty()) {
      // A script replaces the attempt's words, which may be empty then. It travels as a single
      // word so that the device's shell, and not this side, interprets its `&&`, quotes and
      // variables.
      c.words = Words{Word("shell"), Word(a.script)};
      // One line; the script reads it with `read`, so it needs no end of
      // input (which adb cannot pass on without the shell protocol).
      c.input = (a.secret_input + u'\n').toUtf8();
      c.secrets = QStringList{a.secret_input};
    }
    // Run without `.check`, because a failing command is an expected step towards the next
    // attempt. An exception from run() is not caught here and ends the ladder.
    const CommandResult r = run(c);
    if (!output_failed(r)) return a.text;
  }
  return refused;
}

OperationResult<QString> ADBHandler::set_wifi(bool on, Safe safe) {
  return guard(QStringLiteral("set_wifi"), safe, [&] {
    // The two commands spell the state differently: `svc wifi` takes "enable", `cmd wifi
    // set-wifi-enabled` takes "enabled".
    return try_toggles(
        QStringLiteral("wifi ") + state_word(on),
        {{words_of({QStringLiteral("svc"), QStringLiteral("wifi"), state_word(on)}), QStringLiteral("ok")},
         {words_of({QStringLiteral("cmd"), QStringLiteral("wifi"), QStringLiteral("set-wifi-enabled"),
                    on ? QStringLiteral("enabled") : QStringLiteral("disabled")}),
          QStringLiteral("ok (cmd wifi)")}},
        QStringLiteral(
            "wifi can't be toggled via adb on this device (the shell user is permission-denied \u2014 common "
            "on automotive builds)"));
  });
}

OperationResult<QString> ADBHandler::set_bluetooth(bool on, Safe safe) {
  return guard(QStringLiteral("set_bluetooth"), safe, [&] {
    return try_toggles(
        QStringLiteral("bluetooth ") + state_word(on),
        {{words_of({QStringLiteral("svc"), QStringLiteral("bluetooth"), state_word(on)}), QStringLiteral("ok")},
         {words_of({QStringLiteral("cmd"), QStringLiteral("bluetooth_manager"), state_word(on)}),
          QStringLiteral("ok (cmd bluetooth_manager)")}},
        QStringLiteral(
            "bluetooth can't be toggled via adb on this device (svc bluetooth was removed in Android 12+ and "
            "cmd bluetooth_manager is permission-blocked here)"));
  });
}

OperationResult<QString> ADBHandler::set_mobile_data(bool on, Safe safe) {
  return guard(QStringLiteral("set_mobile_data"), safe, [&] {
    // Writing the setting has to stay the last attempt. It changes a stored value only, yet its
    // output looks like success, so placed earlier it would end the ladder before a command that
    // really switches the data connection was tried.
    return try_toggles(
        QStringLiteral("data ") + state_word(on),
        {{words_of({QStringLiteral("svc"), QStringLiteral("data"), state_word(on)}), QStringLiteral("ok")},
         {words_of({QStringLiteral("cmd"), QStringLiteral("telephony"), QStringLiteral("data"), state_word(on)}),
          QStringLiteral("ok (telephony)")},
         {words_of({QStringLiteral("settings"), QStringLiteral("put"), QStringLiteral("global"),
                    QStringLiteral("mobile_data"), on ? QStringLiteral("1") : QStringLiteral("0")}),
          QStringLiteral(
              "mobile_data setting written (only the setting changed \u2014 the modem may ignore it until the "
              "radio restarts)")}},
        QStringLiteral("mobile data can't be toggled via adb on this device"));
  });
}

OperationResult<QString> ADBHandler::set_airplane(bool on, Safe safe) {
  // Not a try_toggles() ladder, because the fallback is a pair of steps that belong together:
  // write the setting, then announce the change. Each can be refused separately, and the answer
  // says how far it got.
  return guard(QStringLiteral("set_airplane"), safe, [&]() -> QString {
    const QString label = QStringLiteral("airplane ") + state_word(on);
    const CommandResult direct =
        run({.words = shell_args(words_of({QStringLiteral("cmd"), QStringLiteral("connectivity"),
                                           QStringLiteral("airplane-mode"), state_word(on)})),
             .timeout = limit(15),
             .trace = label});
    if (!output_failed(direct)) return QStringLiteral("ok");
    // The setting is written before the broadcast, so that whoever reacts to the announcement
    // finds the new value already stored.
    const CommandResult setting =
        run({.words = shell_args(
                 words_of({QStringLiteral("settings"), QStringLiteral("put"), QStringLiteral("global"),
                           QStringLiteral("airplane_mode_on"), on ? QStringLiteral("1") : QStringLiteral("0")})),
             .timeout = limit(15),
             .trace = label + QStringLiteral(" (settings)")});
    // Without the stored value there is no change to announce, so the broadcast is not sent.
    if (output_failed(setting))
      return QStringLiteral("airplane mode can't be toggled via adb on this device (permission-denied)");
    // The "state" extra must agree with the value just written: true goes with 1, false with 0.
    const CommandResult broadcast =
        run({.words =
                 shell_args(words_of({QStringLiteral("am"), QStringLiteral("broadcast"), QStringLiteral("-a"),
                                      QStringLiteral("android.intent.action.AIRPLANE_MODE"), QStringLiteral("--ez"),
                                      QStringLiteral("state"), on ? QStringLiteral("true") : QStringLiteral("false")})),
             .timeout = limit(15),
             .trace = label + QStringLiteral(" (broadcast)")});
    // The setting is not rolled back here, so the answer reports a half-done change rather than a
    // plain failure.
    if (output_failed(broadcast))
      return QStringLiteral(
          "airplane_mode_on setting written, but the change broadcast was refused \u2014 the radios may "
          "not switch until the next reboot");
    return QStringLiteral("ok (settings fallback)");
  });
}

bool ADBHandler::open_tether_settings() {
  // Ordered from the exact screen to the general one: tethering screens first, then the car
  // variants, then the wireless page and finally the main settings. Each line is read by the
  // device's shell, hence the `\$` before the nested class names; a bare `$TetherSettingsActivity`
  // would expand as an unset variable and leave only ".Settings".
  static const char* const lines[] = {
      "am start -a android.settings.TETHER_SETTINGS",
      "am start -n com.android.settings/.TetherSettings",
      "am start -n com.android.settings/.Settings\\$TetherSettingsActivity",
      "am start -n com.android.settings/.Settings\\$WifiTetherSettingsActivity",
      "am start -n com.android.car.settings/.wifi.WifiTetherActivity",
      "am start -n com.android.car.settings/.wifi.WifiSettingsActivity",
      "am start -a android.settings.WIRELESS_SETTINGS",
      "am start -a android.settings.SETTINGS",
  };
  // Judged by output as well, and stopped at the first screen that opens, so that no second one
  // covers it.
  for (const char* line : lines)
    if (!output_failed(run({.words = Words{Word("shell"), Word(line)}, .timeout = limit(15)}))) return true;
  return false;
}

OperationResult<QString> ADBHandler::set_hotspot(bool on, Safe safe) {
  return guard(QStringLiteral("set_hotspot"), safe, [&] {
    std::vector<ToggleAttempt> attempts;
    if (on) {
      // Drawn anew each time the hotspot is switched on. The attempt's success text carries it
      // back, and that is how the caller learns it.
      const QString password = input::hotspot_password();
      // The protected network comes first and the open one only if that is refused. The last two
      // commands name no network, so their text can't either. In the script, `IFS=` and `-r` keep
      // the line exactly as sent, `&&` starts the hotspot only if a line was read, and the quotes
      // keep the password one argument.
      attempts = {
          {Words{}, QStringLiteral("ok \u2014 SSID 'Velmora', password: ") + password,
           // The password comes on standard input, never as an argument.
           QStringLiteral("IFS= read -r velmora_pw && cmd wifi start-softap Velmora wpa2 \"$velmora_pw\""), password},
          {words_of({QStringLiteral("cmd"), QStringLiteral("wifi"), QStringLiteral("start-softap"),
                     QStringLiteral("Velmora"), QStringLiteral("open")}),
           QStringLiteral("ok \u2014 SSID 'Velmora' (open network)")},
          {words_of({QStringLiteral("cmd"), QStringLiteral("connectivity"), QStringLiteral("start-tethering"),
                     QStringLiteral("wifi")}),
           QStringLiteral("ok")},
          {words_of(
               {QStringLiteral("cmd"), QStringLiteral("tethering"), QStringLiteral("start"), QStringLiteral("wifi")}),
           QStringLiteral("ok")},
      };
    } else {
      // Counterpart of the list above: one `stop-softap` answers both `start-softap` forms,
      // followed by a stop for each of the two tethering commands.
      attempts = {
          {words_of({QStringLiteral("cmd"), QStringLiteral("wifi"), QStringLiteral("stop-softap")}),
           QStringLiteral("ok")},
          {words_of({QStringLiteral("cmd"), QStringLiteral("connectivity"), QStringLiteral("stop-tethering"),
                     QStringLiteral("wifi")}),
           QStringLiteral("ok")},
          {words_of(
               {QStringLiteral("cmd"), QStringLiteral("tethering"), QStringLiteral("stop"), QStringLiteral("wifi")}),
           QStringLiteral("ok")},
      };
    }
    // No attempt's text is empty, so an empty answer means none worked.
    const QString outcome = try_toggles(
        QStringLiteral("hotspot ") + (on ? QStringLiteral("on") : QStringLiteral("off")), attempts, QString(), 20);
    if (!outcome.isEmpty()) return outcome;
    // The settings screen is only a help for the user, opened whether the hotspot was to go on or
    // off. The answer therefore still says that the switch itself did not happen.
    if (open_tether_settings())
      return QStringLiteral(
          "the hotspot can't be switched via adb on this device (the shell user is permission-denied) - "
          "opened the Hotspot/Tethering settings so you can toggle it there");
    return QStringLiteral("hotspot can't be controlled via adb on this device");
  });
}

// ---------------------------------------------------------------- media, shade, brightness

OperationResult<bool> ADBHandler::media(const QString& action, Safe safe) {
  return guard(QStringLiteral("media"), safe, [&] {
    const CommandResult r =
        run({.words = shell_args(Words{Word("cmd"), Word("media_session"), Word("dispatch"), Word(action)}),
             .timeout = limit(15),
             .trace = QStringLiteral("media ") + action});
    // `cmd` reports "can't find service" where the device has no media_session service to ask.
    // Counting that as a failure is what leads such devices to the key fallback below.
    if (!output_failed(r, {QStringLiteral("can't find service")})) return true;
    // "previous", for example, is sent as key 88. An action missing from the table has no fallback
    // and gives false. The inner keyevent() gets false for `safe` and is unwrapped, so that its
    // error reaches this guard and the caller's own `safe` applies.
    for (const auto& m : MEDIA_KEYEVENTS)
      if (action == QLatin1String(m.action)) return keyevent(KeyArg(m.code), false, {}, false).unwrap();
    return false;
  });
}

OperationResult<bool> ADBHandler::expand_notifications(Safe safe) {
  return guard(QStringLiteral("expand_notifications"), safe, [&] {
    if (run({.words = shell_args(words_of(
                 {QStringLiteral("cmd"), QStringLiteral("statusbar"), QStringLiteral("expand-notifications")})),
             .timeout = limit(15)})
            .exit_code == 0)
      return true;
    // 83 is the code KEYS lists as "notifications", sent when the status bar command fails.
    return keyevent(KeyArg(83), false, {}, false).unwrap();
  });
}

OperationResult<bool> ADBHandler::collapse_notifications(Safe safe) {
  return guard(QStringLiteral("collapse_notifications"), safe, [&] {
    return run({.words = shell_args(
                    words_of({QStringLiteral("cmd"), QStringLiteral("statusbar"), QStringLiteral("collapse")})),
                .timeout = limit(15)})
               .exit_code == 0;
  });
}

OperationResult<int> ADBHandler::get_brightness(Safe safe) {
  return guard(QStringLiteral("get_brightness"), safe, [&] {
    const CommandResult r =
        run({.words = shell_args(words_of({QStringLiteral("settings"), QStringLiteral("get"), QStringLiteral("system"),
                                           QStringLiteral("screen_brightness")})),
             .timeout = limit(15)});
    // The whole answer has to be a number. `settings get` prints "null" for a setting that was
    // never written, and that must end as an error, not as brightness 0.
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    const QString text = r.text();
    bool ok = false;
    // `ok` stays false both when the text is no number and when the number overflows an int, so
    // one check covers the two cases.
    const int value = whole.match(text).hasMatch() ? text.toInt(&ok) : 0;
    if (!ok) {
      QString detail = combined_output(r);
      // Keeps the error message from ending in nothing when the command was silent.
      if (detail.isEmpty()) detail = QStringLiteral("exit %1, no output").arg(r.exit_code);
      throw ADBError(QStringLiteral("could not read screen brightness: ") + detail);
    }
    // Returned as the device stores it, without limiting it to 0..255.
    return value;
  });
}

OperationResult<int> ADBHandler::set_brightness(long long value, Safe safe) {
  return guard(QStringLiteral("set_brightness"), safe, [&] {
    // Clamped while still 64 bits wide: 300 becomes 255 and -5 becomes 0. Narrowing to int first
    // could turn a huge value into an arbitrary one inside the range.
    const int v = static_cast<int>(std::clamp<long long>(value, 0, 255));
    // Mode 0 is manual brightness. In automatic mode the device would go on adjusting the level by
    // itself, so this comes before the value. The result is not looked at: the value is written
    // even if the mode could not be changed.
    run({.words = shell_args(words_of({QStringLiteral("settings"), QStringLiteral("put"), QStringLiteral("system"),
                                       QStringLiteral("screen_brightness_mode"), QStringLiteral("0")})),
         .timeout = limit(15)});
    // This is the write that counts, so `.check` makes its failure an error. The number returned
    // is the one sent, after clamping, and is not read back from the device.
    run({.words = shell_args(Words{Word("settings"), Word("put"), Word("system"), Word("screen_brightness"), Word(v)}),
         .timeout = limit(15),
         .check = true});
    return v;
  });
}

OperationResult<int> ADBHandler::adjust_brightness(long long delta, Safe safe) {
  return guard(QStringLiteral("adjust_brightness"), safe, [&] {
    const long long current = get_brightness(false).unwrap();
    // Saturate: a huge step must clamp to its own end, not wrap around.
    constexpr long long most = std::numeric_limits<long long>::max(), least = std::numeric_limits<long long>::min();
    // Overflow is tested before adding, as signed overflow is undefined. The sign of delta is
    // checked first, which keeps the subtraction in the test within range. From 100, a delta of 50
    // gives 150, while the largest possible delta gives `most`, which set_brightness() then clamps
    // to 255.
    const long long target = (delta > 0 && current > most - delta)    ? most
                             : (delta < 0 && current < least - delta) ? least
                                                                      : current + delta;
    return set_brightness(target, false).unwrap();
  });
}

OperationResult<bool> ADBHandler::display_brightness(double fraction, Safe safe) {
  return guard(QStringLiteral("display_brightness"), safe, [&] {
    // NaN needs its own case, since std::clamp compares and would hand it back unchanged.
    // Infinities clamp to 0 or 1 like any other value out of range.
    const double f = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    const QString text = QString::fromStdString(util::fixed(f, 3));
    // The percentage of the value sent, so that 0.29 is 29 % and not 28 %.
    const int percent = static_cast<int>(std::llround(f * 1000.0) / 10);
    // Takes a fraction from 0 to 1, not the 0..255 scale of set_brightness(), and leaves the
    // brightness mode alone.
    return run({.words = shell_args(Words{Word("cmd"), Word("display"), Word("set-brightness"), Word(text)}),
                .timeout = limit(12),
                .trace = QStringLiteral("brightness %1%").arg(percent)})
               .exit_code == 0;
  });
}

}  // namespace velmora
