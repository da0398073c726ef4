#pragma once
// What the screen panel's Options popover chooses, as values: audio and its
// source (the only choices saved in the settings), IVI compatibility,
// software rendering, embedding, the keyboard mode and the camera facing; and
// the renderer, a choice for one panel over the renderer setting. The panel
// keeps the popover's controls in step with these values.
//
// A plain value read from the settings when made. Threads: the UI thread
// (the settings store is read and written here).
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

#include "velmora/core/scrcpy.h"

namespace velmora::gui {

// A screen renderer: scrcpy's video, or adb screencap's frames.
enum class ScreenBackend { Scrcpy, Screencap };

// "scrcpy" or "screencap": the renderer's name in the settings and in the
// Options popover's choice.
QString screen_backend_text(ScreenBackend backend);
// The renderer a name stands for; nothing for any other text.
std::optional<ScreenBackend> screen_backend_from_text(const QString& name);

// One of the popover's values, each with its key: "audio", "audio_source",
// "compat", "soft", "embed", "kb_uhid", "cam_front".
enum class ScreenOption { Audio, AudioSource, Compat, Soft, Embed, KbUhid, CamFront };

QString screen_option_text(ScreenOption option);
// The option a key names; nothing for any other text.
std::optional<ScreenOption> screen_option_from_text(const QString& key);

struct ScreenOptions {
  // Audio and its source from the settings (no source: "output");
  // compatibility on for a head unit, software rendering in a remote
  // session, embedding where the panel prefers it.
  ScreenOptions(bool automotive, bool prefer_embed, bool remote_session);

  bool audio = true;
  QString audio_source = QStringLiteral("output");
  bool compat = false;
  bool soft = false;
  bool embed = true;
  bool kb_uhid = false;
  bool cam_front = false;

  // The renderers a choice may name.
  static const QStringList& backends();

  QVariant value(ScreenOption option) const;
  void set_value(ScreenOption option, const QVariant& value);
  // The same by key; invalid, or false and nothing set, for a key that names
  // no option.
  QVariant value(const QString& key) const;
  bool set_value(const QString& key, const QVariant& value);

  // Saves audio and its source (no source: "output") to the settings.
  void save_audio() const;
  // Fills scrcpy's audio options: none unless audio is allowed, on, not in
  // compatibility mode and not already refused; else the source and the
  // codec, bit rate and buffers from the settings (duplication only for
  // "playback").
  void apply_audio(ScrcpyOptions& options, bool allow_audio) const;
  // "uhid" for the physical-keyboard mode, nothing for the default.
  std::optional<QString> kb_mode() const;

  // The renderer in use: this panel's choice when it has one, else the
  // setting's when it names a renderer, else scrcpy.
  ScreenBackend backend() const;
  std::optional<ScreenBackend> backend_override() const { return backend_override_; }
  // No renderer clears the panel's choice.
  void set_backend_override(std::optional<ScreenBackend> backend) { backend_override_ = backend; }

 private:
  std::optional<ScreenBackend> backend_override_;
};

}  // namespace velmora::gui
