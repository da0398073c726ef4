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

const QStringList& ScreenOptions::backends() {
  static const QStringList list =
      settings::SCREEN_BACKENDS.isEmpty() ? QStringList{QStringLiteral("scrcpy"), QStringLiteral("screencap")}
                                          : settings::SCREEN_BACKENDS;
  return list;
}

QVariant ScreenOptions::value(const QString& key) const {
  if (key == QLatin1String("audio")) return audio;
  if (key == QLatin1String("audio_source")) return audio_source;
  if (key == QLatin1String("compat")) return compat;
  if (key == QLatin1String("soft")) return soft;
  if (key == QLatin1String("embed")) return embed;
  if (key == QLatin1String("kb_uhid")) return kb_uhid;
  if (key == QLatin1String("cam_front")) return cam_front;
  return {};
}

bool ScreenOptions::set_value(const QString& key, const QVariant& value) {
  if (key == QLatin1String("audio"))
    audio = value.toBool();
  else if (key == QLatin1String("audio_source"))
    audio_source = value.toString();
  else if (key == QLatin1String("compat"))
    compat = value.toBool();
  else if (key == QLatin1String("soft"))
    soft = value.toBool();
  else if (key == QLatin1String("embed"))
    embed = value.toBool();
  else if (key == QLatin1String("kb_uhid"))
    kb_uhid = value.toBool();
  else if (key == QLatin1String("cam_front"))
    cam_front = value.toBool();
  else
    return false;
  return true;
}

void ScreenOptions::save_audio() const {
  try {
    util::Json changes = util::Json::object();
    changes["scrcpy_audio"] = audio;
    changes["scrcpy_audio_source"] = (audio_source.isEmpty() ? QStringLiteral("output") : audio_source).toStdString();
    settings::update(changes);
  } catch (...) {
  }
}

void ScreenOptions::apply_audio(ScrcpyOptions& o, bool allow_audio) const {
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

void ScreenOptions::set_backend_override(const std::optional<QString>& backend) {
  backend_override_ = backend ? screen_backend_from_text(*backend) : std::nullopt;
}

}  // namespace velmora::gui
