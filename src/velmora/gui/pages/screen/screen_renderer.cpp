// The screen panel's renderer: the choice between scrcpy and the ADB
// screencap view, the switch of a running screen, and the hosted view's
// start, outcomes, stop and frame-rate chip.
#include "velmora/gui/pages/screen/screen_renderer.h"

#include <QWidget>

#include "velmora/gui/pages/screen/display_selection.h"
#include "velmora/gui/pages/screen/idle_screen.h"
#include "velmora/gui/pages/screen/options_popover.h"
#include "velmora/gui/pages/screen/screen_options.h"
#include "velmora/gui/pages/screen/screen_recorder.h"
#include "velmora/gui/pages/screen/screen_support.h"
#include "velmora/gui/pages/screen/screen_toolbar.h"
#include "velmora/gui/pages/screen/screencap_host.h"
#include "velmora/gui/pages/screen/screencap_view.h"
#include "velmora/gui/pages/screen/video_surface.h"

namespace velmora::gui {

// Chooses the ADB view or scrcpy for a start and takes the hosted view from its start to its end.
// A changed choice stores the override, refreshes the controls and ends in restart(), which
// compares the renderer now running with the one the session's spec would get and only asks for
// the switch by signal. start_screencap() replaces any hosted view and hands the request to the
// session, and the ready, shape and ended handlers follow it. Everything is held by reference, so
// it must outlive this object, and closing_ is read live from the owner.
ScreenRenderer::ScreenRenderer(ScreenOptions& options, MirrorSession& session, const ScreenRecorder& recorder,
                               const DisplaySelection& selection, ScreenToolbar& toolbar, OptionsPopover& popover,
                               VideoSurface& surface, ScreencapHost& screencap, const bool& closing)
    : options_(options),
      session_(session),
      recorder_(recorder),
      selection_(selection),
      toolbar_(toolbar),
      popover_(popover),
      surface_(surface),
      host_(screencap),
      closing_(closing) {}

bool ScreenRenderer::uses_screencap(std::optional<bool> embed, bool camera, bool record) const {
  // These three need scrcpy whatever the setting says. An unset embed rules nothing out and leaves
  // the choice to the backend.
  if (camera || record || (embed && !*embed)) return false;
  return options_.backend() == ScreenBackend::Screencap;
}

std::optional<ScreenBackend> ScreenRenderer::running() const {
  if (host_.view()) return ScreenBackend::Screencap;
  // A pending launch or a waiting retry counts as running too, so a changed choice still reaches a
  // screen that has not appeared yet.
  if (session_.process() || session_.launch_pending() || session_.ladder().pending()) return ScreenBackend::Scrcpy;
  return std::nullopt;
}

void ScreenRenderer::set_backend(std::optional<ScreenBackend> backend) {
  options_.set_backend_override(backend);
  popover_.show_renderer();
  sync_start_mode();
  Q_EMIT buttons_changed();
  restart();
}

void ScreenRenderer::default_changed(ScreenBackend previous) {
  if (closing_) return;
  sync_start_mode();
  Q_EMIT buttons_changed();
  // An override hides the default, so the running screen already has the right renderer.
  if (options_.backend_override()) return;
  if (previous != options_.backend()) restart();
}

void ScreenRenderer::restart() {
  if (closing_ || session_.stopping() || !running()) return;
  // The same scrcpy shows the screen and writes the file; switching would end the recording.
  if (recorder_.integrated()) return;
  const ScreenStartRequest& spec = session_.spec();
  // The running spec is judged again, not the setting alone: with a camera open and Screencap
  // chosen, the answer is still scrcpy, wanted equals running, and nothing restarts.
  const bool wanted_screencap = uses_screencap(spec.embed, spec.camera.has_value(), spec.record.has_value());
  const ScreenBackend wanted = wanted_screencap ? ScreenBackend::Screencap : ScreenBackend::Scrcpy;
  if (wanted == *running()) return;
  Q_EMIT log(QStringLiteral("[INFO] screen renderer: switching this screen to ") + screen_backend_text(wanted));
  Q_EMIT switch_asked(spec.display_id, spec.embed);
}

void ScreenRenderer::sync_start_mode(std::optional<bool> embed) {
  start_mode_ = options_.backend();
  surface_.idle()->set_mode(toolbar_.show_start_mode(embed.value_or(options_.embed)));
  toolbar_.note_width();
}

void ScreenRenderer::sync_controls() {
  toolbar_.show_record_choice(recorder_.starting(), recorder_.finalizing(), recorder_.recording());
  popover_.enable_rate_choice(options_.backend() == ScreenBackend::Screencap);
}

bool ScreenRenderer::start_screencap(std::optional<long long> display, const ScreenStartRequest& request) {
  stop_screencap();
  ScreencapView* view = host_.start(selection_.entry_or_bare(display));
  session_.note_other_start(request);
  Q_EMIT notice(QStringLiteral("Starting ADB screencap…"));
  Q_EMIT buttons_changed();
  view->show();
  view->raise();
  view->start();
  // The view takes the keyboard only where the container already had it, so a start does not pull
  // focus from elsewhere.
  if (surface_.container()->hasFocus()) view->setFocus(Qt::OtherFocusReason);
  Q_EMIT log(QStringLiteral("[INFO] screen renderer: ADB screencap for display %1 (up to %2 fps; slower than "
                            "scrcpy, needs only adb)")
                 .arg(view->display_id())
                 .arg(host_.fps()));
  // Tells ScreenScrcpy::request() that the start is done and no scrcpy launch should follow.
  return true;
}

void ScreenRenderer::screencap_ready() {
  // The report can arrive after the view was stopped, and must not mark a later start as ready.
  if (closing_ || !host_.view()) return;
  session_.mark_ready();
  Q_EMIT notice_cleared();
  Q_EMIT screen_ready();
}

void ScreenRenderer::screencap_shape() {
  if (!host_.view()) return;
  const std::optional<double> aspect = host_.view()->aspect();
  if (!aspect) return;
  surface_.note_aspect(*aspect);
}

void ScreenRenderer::screencap_ended(const QString& message, bool failed) {
  if (closing_) return;
  stop_screencap();
  Q_EMIT buttons_changed();
  const QString retry = QStringLiteral("<a href='#screencap-retry'>Retry</a>");
  if (failed) {
    Q_EMIT log(QStringLiteral("[ERROR] screencap: ") + message);
    // The message goes into rich text here and so is escaped; the log line above takes it as it
    // is.
    Q_EMIT rich_notice(QStringLiteral("Screen capture stopped: %1. %2").arg(screen::rich_escape(message), retry));
    Q_EMIT screen_failed(message);
  } else {
    Q_EMIT rich_notice(QStringLiteral("Screen capture ended. ") + retry);
  }
}

bool ScreenRenderer::stop_screencap() {
  // Lets callers stop without checking first; false tells them that no view was there.
  if (!host_.view()) return false;
  toolbar_.hide_rate();
  return host_.stop();
}

void ScreenRenderer::sync_chip() {
  if (closing_) return;
  toolbar_.show_rate(host_.view() ? host_.view()->renderer_text() : QString());
}

}  // namespace velmora::gui
