// The screen panel's video container: its window host, idle screen, look
// and video shape.
#include "velmora/gui/pages/screen/video_surface.h"

#include <QEvent>
#include <QWidget>
#include <cmath>

#include "velmora/gui/pages/screen/idle_screen.h"

namespace velmora::gui {

// Watches the container's events through a filter, so a resize reaches the idle screen without
// subclassing the container, while callers report activity and video shape and listeners hear of
// changes by signal.
VideoSurface::VideoSurface(QWidget* container, bool automotive)
    : container_(container),
      host_(std::make_unique<WindowHost>(container)),
      idle_(new IdleScreen(container, automotive)) {
  container_->installEventFilter(this);
}

VideoSurface::~VideoSurface() = default;

void VideoSurface::set_active(bool active) {
  idle_->setVisible(!active);
  // The state starts empty, so the first call gets past this check even with false.
  if (active_ && *active_ == active) return;
  active_ = active;
  container_->setStyleSheet(active ? QStringLiteral("background:#000;") : QString());
  Q_EMIT active_changed(active);
}

void VideoSurface::note_aspect(double aspect) {
  // A skipped value is not stored, so small drifts add up: from 1.770, 1.775 is ignored, then
  // 1.785 differs by 0.015 and signals.
  if (!aspect_ || std::abs(aspect - *aspect_) > 0.01) {
    aspect_ = aspect;
    Q_EMIT shape_changed();
  }
}

double VideoSurface::aspect() const { return aspect_ ? *aspect_ : idle_->aspect(); }

bool VideoSurface::eventFilter(QObject* watched, QEvent* event) {
  if (watched == container_ && event->type() == QEvent::Resize) {
    idle_->setGeometry(container_->rect());
    Q_EMIT resized();
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace velmora::gui
