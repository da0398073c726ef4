// The screen panel's renderer: the choice between scrcpy and the ADB
// screencap view, the switch of a running screen, and the hosted view's
// start, outcomes, stop and frame-rate chip.
#include "velmora/gui/pages/screen/screen_renderer.h"

#include "velmora/gui/pages/screen/idle_screen.h"
#include "velmora/gui/pages/screen/screen_support.h"
#include "velmora/gui/pages/screen/screencap_view.h"

namespace velmora::gui {

bool MirrorPanel::Renderer::uses_screencap(std::optional<bool> embed, bool camera, bool record) const {
  if (camera || record || (embed && !*embed)) return false;
  return p_.opt_.backend() == QLatin1String("screencap");
}

std::optional<QString> MirrorPanel::Renderer::running() const {
  if (p_.screencap_view()) return QStringLiteral("screencap");
  if (p_.session_->process() || p_.session_->launch_pending() || p_.session_->ladder().pending())
    return QStringLiteral("scrcpy");
  return std::nullopt;
}

void MirrorPanel::Renderer::set_backend(const std::optional<QString>& backend) {
  p_.opt_.set_backend_override(backend);
  p_.popover_->show_renderer();
  sync_start_mode();
  p_.refresh_buttons();
  restart();
}

void MirrorPanel::Renderer::default_changed(const QString& previous) {
  if (p_.closing_) return;
  sync_start_mode();
  p_.refresh_buttons();
  if (p_.opt_.backend_override()) return;
  const QString old = ScreenOptions::backends().contains(previous) ? previous : QStringLiteral("scrcpy");
  if (old != p_.opt_.backend()) restart();
}

void MirrorPanel::Renderer::restart() {
  if (p_.closing_ || p_.session_->stopping() || !running()) return;
  if (p_.recorder_->integrated()) return;
  const ScreenStartRequest& spec = p_.session_->spec();
  const bool wanted_screencap = uses_screencap(spec.embed, spec.camera.has_value(), spec.record.has_value());
  const QString wanted = wanted_screencap ? QStringLiteral("screencap") : QStringLiteral("scrcpy");
  if (wanted == *running()) return;
  Q_EMIT p_.log(QStringLiteral("[INFO] screen renderer: switching this screen to ") + wanted);
  p_.start(spec.display_id ? spec.display_id : p_.input_display_id(), std::nullopt, spec.embed);
}

void MirrorPanel::Renderer::sync_start_mode(std::optional<bool> embed) {
  start_mode_ = p_.opt_.backend();
  p_.surface_->idle()->set_mode(p_.toolbar_->show_start_mode(embed.value_or(p_.opt_.embed)));
  p_.toolbar_->note_width();
}

void MirrorPanel::Renderer::sync_controls() {
  const ScreenRecorder& recorder = *p_.recorder_;
  p_.toolbar_->show_record_choice(recorder.starting(), recorder.finalizing(), recorder.recording());
  p_.popover_->enable_rate_choice(p_.opt_.backend() == QLatin1String("screencap"));
}

bool MirrorPanel::Renderer::start_screencap(std::optional<long long> display, const StartRequest& request) {
  stop_screencap();
  ScreencapView* view = p_.screencap_->start(p_.selection_->entry_or_bare(display));
  p_.session_->note_other_start(request);
  p_.status_->set_plain(QStringLiteral("Starting ADB screencap…"), true);
  p_.refresh_buttons();
  view->show();
  view->raise();
  view->start();
  if (p_.video_container()->hasFocus()) view->setFocus(Qt::OtherFocusReason);
  Q_EMIT p_.log(QStringLiteral("[INFO] screen renderer: ADB screencap for display %1 (up to %2 fps; slower than "
                               "scrcpy, needs only adb)")
                    .arg(view->display_id())
                    .arg(p_.screencap_->fps()));
  return true;
}

void MirrorPanel::Renderer::screencap_ready() {
  if (p_.closing_ || !p_.screencap_view()) return;
  p_.session_->mark_ready();
  p_.status_->clear();
  Q_EMIT p_.screen_ready();
}

void MirrorPanel::Renderer::screencap_shape() {
  if (!p_.screencap_view()) return;
  const std::optional<double> aspect = p_.screencap_view()->aspect();
  if (!aspect) return;
  p_.surface_->note_aspect(*aspect);
}

void MirrorPanel::Renderer::screencap_ended(const QString& message, bool failed) {
  if (p_.closing_) return;
  stop_screencap();
  p_.refresh_buttons();
  p_.status_->show();
  const QString retry = QStringLiteral("<a href='#screencap-retry'>Retry</a>");
  if (failed) {
    Q_EMIT p_.log(QStringLiteral("[ERROR] screencap: ") + message);
    p_.status_->set(QStringLiteral("Screen capture stopped: %1. %2").arg(screen::rich_escape(message), retry), true);
    Q_EMIT p_.screen_failed(message);
  } else {
    p_.status_->set(QStringLiteral("Screen capture ended. ") + retry, true);
  }
}

bool MirrorPanel::Renderer::stop_screencap() {
  if (!p_.screencap_view()) return false;
  p_.toolbar_->hide_rate();
  return p_.screencap_->stop();
}

void MirrorPanel::Renderer::sync_chip() {
  if (p_.closing_) return;
  p_.toolbar_->show_rate(p_.screencap_view() ? p_.screencap_view()->renderer_text() : QString());
}

}  // namespace velmora::gui
