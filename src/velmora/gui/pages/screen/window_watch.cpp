// scrcpy's window on its way into the screen panel's video container.
#include "velmora/gui/pages/screen/window_watch.h"

#include <QTimer>
#include <QWidget>

#include "velmora/gui/pages/screen/mirror_session.h"
#include "velmora/gui/pages/screen/window_host.h"

namespace velmora::gui {

WindowWatch::WindowWatch(WindowHost* host, QWidget* container, Viewer viewer, QObject* parent)
    : QObject(parent), host_(host), container_(container), viewer_(std::move(viewer)) {}

// Resets the tick count and the settle clock, so an earlier launch does not shorten this one. An
// existing timer is reused and restarted. closed_ is not cleared: after close(), the first tick
// only stops the timer again.
void WindowWatch::start() {
  tries_ = 0;
  first_seen_.invalidate();
  if (!embed_timer_) {
    embed_timer_ = new QTimer(this);
    connect(embed_timer_, &QTimer::timeout, this, &WindowWatch::tick);
  }
  embed_timer_->start(screen_timings().embed_tick_ms);
}

void WindowWatch::stop() {
  if (embed_timer_) {
    embed_timer_->stop();
    // tick() calls stop() from inside this timer's own timeout signal, so the deletion is left to
    // the event loop. Clearing the pointer lets start() create a new timer.
    embed_timer_->deleteLater();
    embed_timer_ = nullptr;
  }
  if (fit_timer_) {
    fit_timer_->stop();
    fit_timer_->deleteLater();
    fit_timer_ = nullptr;
  }
}

void WindowWatch::close() {
  closed_ = true;
  stop();
}

void WindowWatch::set_fit_interval(int ms) {
  if (fit_timer_ && fit_timer_->isActive()) fit_timer_->setInterval(ms);
}

void WindowWatch::fit() { host_->fit(); }

void WindowWatch::tick() {
  if (closed_) {
    stop();
    return;
  }
  // Counted before the checks below, so ticks spent waiting for a large enough container also use
  // up the limit.
  ++tries_;
  if (!viewer_.running()) {
    stop();
    Q_EMIT exited();
    return;
  }
  if (container_->width() < 80 || container_->height() < 80) return;
  WindowSystem& ws = window_system();
  const std::optional<Handle> window = viewer_.find();
  if (window) {
    if (!ws.visible(*window)) return;
    // The first tick that sees the window visible only starts the clock; adoption waits for a
    // later tick, when the settle time has passed.
    if (!first_seen_.isValid()) {
      first_seen_.start();
      return;
    }
    if (first_seen_.elapsed() < screen_timings().embed_settle_ms) return;
    stop();
    // Measured before the adoption, which resizes the window. The cast avoids integer division:
    // 1080 x 2400 gives 0.45 instead of 0.
    if (std::optional<NativeRect> client = ws.client_rect(*window);
        client && client->width >= 64 && client->height >= 64)
      Q_EMIT shape(static_cast<double>(client->width) / client->height);
    const QString error = host_->adopt(*window);
    if (!error.isEmpty()) {
      const bool rescued = rescue(window);
      // A successful rescue has already recorded the window as separate; this also covers a failed
      // one, so the host still knows the handle.
      host_->set_separate(window);
      Q_EMIT refused(error, rescued);
      return;
    }
    Q_EMIT adopted();
    fit_timer_ = new QTimer(this);
    connect(fit_timer_, &QTimer::timeout, this, &WindowWatch::fit);
    fit_timer_->start(viewer_.fit_interval());
    fit();
    return;
  }
  // With a limit of 100, the search ends on tick 101, and only if that tick found no window.
  if (tries_ > screen_timings().embed_give_up_ticks) {
    stop();
    Q_EMIT not_found(rescue());
  }
}

bool WindowWatch::rescue(std::optional<Handle> handle) {
  WindowSystem& ws = window_system();
  if (!ws.can_embed()) return false;
  std::optional<Handle> window = handle ? handle : host_->child();
  if (!window) window = viewer_.find();
  if (!window) return false;
  if (!host_->rescue(*window)) return false;
  // Emitted after the host has dropped its child, so a directly connected slot already sees
  // embedded() as false.
  Q_EMIT separated();
  return true;
}

}  // namespace velmora::gui
