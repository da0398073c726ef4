/*
 * Holds one panel's screen choices as plain values and turns them into scrcpy's audio options, a
 * keyboard mode and a renderer. The constructor seeds the values from the settings and the
 * caller's flags; the popover's text keys are mapped to an enum, through which values are read and
 * written. Changes stay in memory until save_audio() writes the two audio choices. The codec, bit
 * rate, buffers and renderer setting are read when asked for, so a later change of those settings
 * counts at the next call.
 */
#include "velmora/gui/pages/screen/screen_options.h"

#include "velmora/state/settings.h"
#include "velmora/util/json.h"

namespace velmora::gui {

ScreenOptions::ScreenOptions(bool automotive, bool prefer_embed, bool remote_session) {
  audio = settings::get_bool(QStringLiteral("scrcpy_audio"), true);
  audio_source = settings::get_text(QStringLiteral("scrcpy_audio_source"));
  if (audio_source.isEmpty()) audio_source = QStringLiteral("output");
  compat = automotive;
  soft = remote_session;
  embed = prefer_embed;
}

// The list is built on the first call and kept for the life of the process. The two built-in names
// stand in only when the settings list is empty.
const QStringList& ScreenOptions::backends() {
  static const QStringList list = settings::SCREEN_BACKENDS.isEmpty()
                                      ? QStringList{QStringLiteral("scrcpy"), QStringLiteral("screencap")}
                                      : settings::SCREEN_BACKENDS;
  return list;
}

namespace {
// The key lookup walks this table, so a new option must be added here as well as to the switches,
// or its key is not found.
constexpr ScreenOption ALL_OPTIONS[] = {ScreenOption::Audio,   ScreenOption::AudioSource, ScreenOption::Compat,
                                        ScreenOption::Soft,    ScreenOption::Embed,       ScreenOption::KbUhid,
                                        ScreenOption::CamFront};
}  // namespace

QString screen_option_text(ScreenOption option) {
  switch (option) {
    case ScreenOption::Audio:
      return QStringLiteral("audio");
    case ScreenOption::AudioSource:
      return QStringLiteral("audio_source");
    case ScreenOption::Compat:
      return QStringLiteral("compat");
    case ScreenOption::Soft:
      return QStringLiteral("soft");
    case ScreenOption::Embed:
      return QStringLiteral("embed");
    case ScreenOption::KbUhid:
      return QStringLiteral("kb_uhid");
    case ScreenOption::CamFront:
      return QStringLiteral("cam_front");
  }
  return {};
}

std::optional<ScreenOption> screen_option_from_text(const QString& key) {
  // Comparing with the forward mapping keeps each key spelled in one place.
  for (const ScreenOption o : ALL_OPTIONS)
    if (key == screen_option_text(o)) return o;
  return std::nullopt;
}

QVariant ScreenOptions::value(ScreenOption option) const {
  switch (option) {
    case ScreenOption::Audio:
      return audio;
    case ScreenOption::AudioSource:
      return audio_source;
    case ScreenOption::Compat:
      return compat;
    case ScreenOption::Soft:
      return soft;
    case ScreenOption::Embed:
      return embed;
    case ScreenOption::KbUhid:
      return kb_uhid;
    case ScreenOption::CamFront:
      return cam_front;
  }
  return {};
}

// QVariant does the conversion: an invalid value turns a flag off and empties the audio source,
// which saving and applying read as "output".
void ScreenOptions::set_value(ScreenOption option, const QVariant& value) {
  switch (option) {
    case ScreenOption::Audio:
      audio = value.toBool();
      break;
    case ScreenOption::AudioSource:
      audio_source = value.toString();
      break;
    case ScreenOption::Compat:
      compat = value.toBool();
      break;
    case ScreenOption::Soft:
      soft = value.toBool();
      break;
    case ScreenOption::Embed:
      embed = value.toBool();
      break;
    case ScreenOption::KbUhid:
      kb_uhid = value.toBool();
      break;
    case ScreenOption::CamFront:
      cam_front = value.toBool();
      break;
  }
}

QVariant ScreenOptions::value(const QString& key) const {
  const auto option = screen_option_from_text(key);
  return option ? value(*option) : QVariant();
}

bool ScreenOptions::set_value(const QString& key, const QVariant& value) {
  const auto option = screen_option_from_text(key);
  if (option) set_value(*option, value);
  // Tells whether the key named an option, not whether the value changed.
  return option.has_value();
}

void ScreenOptions::save_audio() const {
  // An exception while building or storing the change is dropped: the caller is not told, and the
  // values in memory stay in use.
  try {
    util::Json changes = util::Json::object();
    changes["scrcpy_audio"] = audio;
    changes["scrcpy_audio_source"] = (audio_source.isEmpty() ? QStringLiteral("output") : audio_source).toStdString();
    settings::update(changes);
  } catch (...) {
  }
}

void ScreenOptions::apply_audio(ScrcpyOptions& o, bool allow_audio) const {
  // A refusal already in the options is kept, and the other audio fields are left untouched on
  // this path.
  if (!allow_audio || !audio || compat || o.no_audio) {
    o.no_audio = true;
    return;
  }
  const QString source = audio_source.isEmpty() ? QStringLiteral("output") : audio_source;
  o.audio_source = source;
  o.audio_codec = settings::get_text(QStringLiteral("scrcpy_audio_codec"), QStringLiteral("opus"));
  o.audio_bit_rate = settings::get_text(QStringLiteral("scrcpy_audio_bit_rate"), QStringLiteral("128K"));
  o.audio_buffer = settings::get_int(QStringLiteral("scrcpy_audio_buffer"), 50);
  o.audio_output_buffer = settings::get_int(QStringLiteral("scrcpy_audio_output_buffer"), 10);
  // With "playback" the setting decides; with "output" the result is false and the setting is not
  // read.
  o.audio_dup = source == QLatin1String("playback") && settings::get_bool(QStringLiteral("scrcpy_audio_dup"), false);
}

std::optional<QString> ScreenOptions::kb_mode() const {
  if (kb_uhid) return QStringLiteral("uhid");
  return std::nullopt;
}

QString screen_backend_text(ScreenBackend backend) {
  return backend == ScreenBackend::Screencap ? QStringLiteral("screencap") : QStringLiteral("scrcpy");
}

std::optional<ScreenBackend> screen_backend_from_text(const QString& name) {
  // A name must be both in the permitted list and known to the enum, so an extra name in the
  // settings list still gives nothing.
  if (!ScreenOptions::backends().contains(name)) return std::nullopt;
  for (const ScreenBackend b : {ScreenBackend::Scrcpy, ScreenBackend::Screencap})
    if (name == screen_backend_text(b)) return b;
  return std::nullopt;
}

ScreenBackend ScreenOptions::backend() const {
  if (backend_override_) return *backend_override_;
  return screen_backend_from_text(settings::get_text(QStringLiteral("screen_backend"), QStringLiteral("scrcpy")))
      .value_or(ScreenBackend::Scrcpy);
}

}  // namespace velmora::gui
