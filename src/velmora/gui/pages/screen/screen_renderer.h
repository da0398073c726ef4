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
// Threads: UI thread only; the view's captures report back through queued
// signals of the host.
#include <QString>
#include <optional>

#include "velmora/gui/pages/screen/mirror_panel.h"

namespace velmora::gui {

class MirrorPanel::Renderer {
 public:
  explicit Renderer(MirrorPanel& panel) : p_(panel) {}

  // The renderer the Start button's text was last made for.
  QString start_mode() const { return start_mode_; }
  void set_backend(const std::optional<QString>& backend);
  // The application's default changed from `previous`.
  void default_changed(const QString& previous);
  bool uses_screencap(std::optional<bool> embed, bool camera, bool record) const;
  // `embed`, when given, is the embedding about to be chosen.
  void sync_start_mode(std::optional<bool> embed = std::nullopt);
  void sync_controls();
  bool start_screencap(std::optional<long long> display, const StartRequest& request);
  // Whether a hosted view was removed.
  bool stop_screencap();
  void screencap_ready();
  void screencap_shape();
  void screencap_ended(const QString& message, bool failed);
  void sync_chip();

 private:
  // The renderer of the running screen, if any.
  std::optional<QString> running() const;
  void restart();

  MirrorPanel& p_;
  QString start_mode_;
};

}  // namespace velmora::gui
