#pragma once
// The screen panel's renderer: which of scrcpy and the ADB screencap view a
// start uses (a camera, a recording and a separate window are always
// scrcpy's), the switch of a running screen when the choice or the
// application's default changes (never during a recording one scrcpy makes),
// the Start button's text and the idle screen's hint for the renderer, the
// frame-rate choice offered for screencap only, and the hosted screencap
// view: its start, first frame, shape, end with a Retry link, stop and the
// toolbar's frame-rate chip. The view itself is the panel's ScreencapHost
// (screencap_host.h).
//
// It works only with what its owner hands it: the options, the session, the
// recorder and the selection it reads, the toolbar, the Options popover,
// the video surface and the screencap host it shows in, and the owner's
// closing flag. It tells the rest through its signals: the status line's
// notices, the buttons to refresh, a switch of the running screen, and the
// screen's readiness or failure.
//
// Threads: UI thread only; the view's captures report back through queued
// signals of the host.
#include <QObject>
#include <QString>
#include <optional>

#include "velmora/gui/pages/screen/mirror_session.h"
#include "velmora/gui/pages/screen/screen_options.h"

namespace velmora::gui {

class DisplaySelection;
class OptionsPopover;
class ScreenOptions;
class ScreenRecorder;
class ScreenToolbar;
class ScreencapHost;
class VideoSurface;

class ScreenRenderer : public QObject {
  Q_OBJECT
 public:
  // `closing` is the owner's.
  ScreenRenderer(ScreenOptions& options, MirrorSession& session, const ScreenRecorder& recorder,
                 const DisplaySelection& selection, ScreenToolbar& toolbar, OptionsPopover& popover,
                 VideoSurface& surface, ScreencapHost& screencap, const bool& closing);

  // The renderer the Start button's text was last made for.
  ScreenBackend start_mode() const { return start_mode_; }
  // No renderer: the setting's.
  void set_backend(std::optional<ScreenBackend> backend);
  // The application's default changed from `previous`.
  void default_changed(ScreenBackend previous);
  bool uses_screencap(std::optional<bool> embed, bool camera, bool record) const;
  // `embed`, when given, is the embedding about to be chosen.
  void sync_start_mode(std::optional<bool> embed = std::nullopt);
  void sync_controls();
  bool start_screencap(std::optional<long long> display, const ScreenStartRequest& request);
  // Whether a hosted view was removed.
  bool stop_screencap();
  void screencap_ready();
  void screencap_shape();
  void screencap_ended(const QString& message, bool failed);
  void sync_chip();

 Q_SIGNALS:
  void log(const QString& line);
  // The status line says `text` (plain), says `rich` (rich text, the line
  // shown first), or is cleared.
  void notice(const QString& text);
  void rich_notice(const QString& rich);
  void notice_cleared();
  void buttons_changed();
  // The running screen restarts on `display` (none: the one input goes to)
  // with the renderer now chosen.
  void switch_asked(std::optional<long long> display, std::optional<bool> embed);
  void screen_ready();
  void screen_failed(const QString& tail);

 private:
  // The renderer of the running screen, if any.
  std::optional<ScreenBackend> running() const;
  void restart();

  ScreenOptions& options_;
  MirrorSession& session_;
  const ScreenRecorder& recorder_;
  const DisplaySelection& selection_;
  ScreenToolbar& toolbar_;
  OptionsPopover& popover_;
  VideoSurface& surface_;
  ScreencapHost& host_;
  const bool& closing_;
  ScreenBackend start_mode_ = ScreenBackend::Scrcpy;
};

}  // namespace velmora::gui
