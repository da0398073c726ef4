/*
 * Runs one capture view at a time and keeps track of threads that outlive it. Each start goes
 * through stop first, then builds a view and relays its signals. Stopping moves the threads still
 * at work into a list, which running_threads joins with those of the current view. The frame rate
 * is held here and so carries over to the next view.
 */
#include "velmora/gui/pages/screen/screencap_host.h"

#include <QWidget>

#include "velmora/gui/pages/screen/screencap_view.h"
#include "velmora/gui/toolkit/job.h"

namespace velmora::gui {

ScreencapHost::ScreencapHost(std::shared_ptr<ADBHandler> handler, DeviceCommandDispatcher* dispatcher,
                             QWidget* container, KeySend send, std::function<void(int)> release, QObject* parent)
    : QObject(parent),
      handler_(std::move(handler)),
      dispatcher_(dispatcher),
      container_(container),
      send_(std::move(send)),
      release_(std::move(release)) {}

ScreencapView* ScreencapHost::view() const { return view_.data(); }

ScreencapView* ScreencapHost::start(const DisplayInfo& display) {
  stop();
  auto* view =
      new ScreencapView(handler_, display, dispatcher_, fps_, QStringLiteral("auto"), send_, release_, container_);
  view->setGeometry(container_->rect());
  connect(view, &ScreencapView::log, this, &ScreencapHost::log);
  connect(view, &ScreencapView::first_frame, this, &ScreencapHost::first_frame);
  connect(view, &ScreencapView::frame_shape_changed, this, &ScreencapHost::frame_shape_changed);
  connect(view, &ScreencapView::ended, this, &ScreencapHost::ended);
  connect(view, &ScreencapView::stats_changed, this, &ScreencapHost::stats_changed);
  view_ = view;
  return view;
}

bool ScreencapHost::stop() {
  ScreencapView* view = view_.data();
  view_ = nullptr;
  if (!view) return false;
  // Cut off before closing, so signals emitted while the view closes are not relayed as if they
  // came from a live one.
  disconnect(view, nullptr, this, nullptr);
  view->close_view();
  QList<QPointer<QThread>> still;
  // Ended threads are dropped only here, so running_threads may still list some that finished
  // since the last stop.
  for (const QPointer<QThread>& t : stopped_threads_)
    if (thread_running(t)) still.append(t);
  for (QThread* t : view->running_threads()) still.append(QPointer<QThread>(t));
  stopped_threads_ = still;
  view->hide();
  view->setParent(nullptr);
  // Deferred, since stop may be reached from one of the view's own signals.
  view->deleteLater();
  return true;
}

void ScreencapHost::fit() {
  if (view_) view_->setGeometry(container_->rect());
}

void ScreencapHost::set_fps(int fps, bool restart) {
  if (fps < 1 || fps == fps_) return;
  // Kept even without a view or a restart; the next start uses it.
  fps_ = fps;
  if (!restart || !view_) return;
  view_->max_fps = fps;
  view_->start();
}

QList<QPointer<QThread>> ScreencapHost::running_threads() const {
  QList<QPointer<QThread>> out = stopped_threads_;
  if (view_)
    for (QThread* t : view_->running_threads()) out.append(QPointer<QThread>(t));
  return out;
}

}  // namespace velmora::gui
