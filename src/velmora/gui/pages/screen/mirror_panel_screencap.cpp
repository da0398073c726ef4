// The screen panel's ADB screencap renderer: one ScreencapView hosted in the
// video container while the renderer is "screencap", with the frame-rate chip
// in the toolbar.
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <cmath>

#include "velmora/gui/pages/screen/mirror_panel.h"
#include "velmora/gui/pages/screen/screen_support.h"
#include "velmora/gui/pages/screen/screencap_view.h"
#include "velmora/gui/toolkit/qtutil.h"

namespace velmora::gui {

// Drives the renderer that needs only adb: screencap_ supplies a view, the view is started, and
// its reports of being ready, changing shape or ending become status text, signals and button
// states here. A null screencap_view() means this renderer is not running; the ready and shape
// handlers test it, so a report that comes after a stop changes nothing. A start stops the
// previous capture first.
ScreencapView* MirrorPanel::screencap_view() const { return screencap_ ? screencap_->view() : nullptr; }

int MirrorPanel::screencap_fps() const { return screencap_ ? screencap_->fps() : SCREENCAP_FPS; }

bool MirrorPanel::start_screencap(std::optional<long long> display, const StartRequest& request) {
  stop_screencap();
  ScreencapView* view = screencap_->start(selection_->entry_or_bare(display));
  session_->note_other_start(request);
  set_status_plain(QStringLiteral("Starting ADB screencap…"), true);
  refresh_buttons();
  view->show();
  view->raise();
  view->start();
  // The view takes the focus only if the container had it, so typing elsewhere in the window is
  // not interrupted.
  if (container_->hasFocus()) view->setFocus(Qt::OtherFocusReason);
  Q_EMIT log(QStringLiteral("[INFO] screen renderer: ADB screencap for display %1 (up to %2 fps; slower than scrcpy, "
                            "needs only adb)")
                 .arg(view->display_id())
                 .arg(screencap_->fps()));
  return true;
}

void MirrorPanel::on_screencap_ready() {
  if (closing_ || !screencap_view()) return;
  session_->mark_ready();
  hide_status();
  Q_EMIT screen_ready();
}

void MirrorPanel::on_screencap_shape() {
  if (!screencap_view()) return;
  const std::optional<double> aspect = screencap_view()->aspect();
  if (!aspect) return;
  // The first aspect is always taken; later ones must differ by more than 0.01. From 1920x1080
  // (1.778), a change to 1920x1084 (1.771) is ignored, while 1080x1920 (0.563) is signalled.
  if (!video_aspect_ || std::abs(*video_aspect_ - *aspect) > 0.01) {
    video_aspect_ = aspect;
    Q_EMIT display_shape_changed();
  }
}

void MirrorPanel::on_screencap_ended(const QString& message, bool failed) {
  if (closing_) return;
  stop_screencap();
  refresh_buttons();
  status_->setVisible(true);
  const QString retry = QStringLiteral("<a href='#screencap-retry'>Retry</a>");
  if (failed) {
    Q_EMIT log(QStringLiteral("[ERROR] screencap: ") + message);
    // The status line is rich text, so the message is escaped and only the Retry link remains
    // markup.
    set_status(QStringLiteral("Screen capture stopped: %1. %2").arg(screen::rich_escape(message), retry), true);
    Q_EMIT screen_failed(message);
  } else {
    set_status(QStringLiteral("Screen capture ended. ") + retry, true);
  }
}

bool MirrorPanel::stop_screencap() {
  if (!screencap_view()) return false;
  if (lbl_renderer_) lbl_renderer_->setVisible(false);
  return screencap_->stop();
}

void MirrorPanel::set_screencap_fps(int fps) { screencap_->set_fps(fps, !closing_); }

void MirrorPanel::sync_renderer_chip() {
  if (closing_ || !lbl_renderer_) return;
  const QString text = screencap_view() ? screencap_view()->renderer_text() : QString();
  lbl_renderer_->setText(text);
  lbl_renderer_->setMinimumWidth(renderer_chip_width());
  lbl_renderer_->setVisible(!text.isEmpty());
  note_toolbar_width();
}

int MirrorPanel::renderer_chip_width() {
  if (!chip_sample_) {
    // The hidden sample is made once and owned by the panel. It sets the chip's minimum width, so
    // shorter texts do not shift the toolbar.
    chip_sample_ = new QLabel(QString::fromUtf8(RENDERER_CHIP_SAMPLE), this);
    chip_sample_->setObjectName(QStringLiteral("deviceChip"));
    chip_sample_->hide();
  }
  // A label that was never shown may not have its style yet, and the size hint depends on it.
  chip_sample_->ensurePolished();
  return chip_sample_->sizeHint().width();
}

}  // namespace velmora::gui
