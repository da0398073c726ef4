#pragma once
// The ADB screencap renderer as the screen panel hosts it: at most one
// ScreencapView in the panel's video container, at the container's size and
// at a frame-rate cap that a running capture restarts at. A stopped view is
// closed, hidden and deleted later; the threads it still runs are kept until
// they end, so that the panel's shutdown can wait for them.
//
// The view's signals are passed on as the host's own; what they mean to the
// user is the panel's. Threads: the UI thread.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <functional>
#include <memory>

#include "velmora/core/display_records.h"
#include "velmora/gui/pages/screen/key_batcher.h"

class QWidget;

namespace velmora {
class ADBHandler;
}

namespace velmora::gui {

class DeviceCommandDispatcher;
class ScreencapView;

class ScreencapHost : public QObject {
  Q_OBJECT
 public:
  static constexpr int DEFAULT_FPS = 5;

  // `container` is the panel's video container; not owned.
  ScreencapHost(std::shared_ptr<ADBHandler> handler, DeviceCommandDispatcher* dispatcher, QWidget* container,
                KeySend send, std::function<void(int)> release, QObject* parent = nullptr);

  // The shown view, null while none runs.
  ScreencapView* view() const;
  // Stops the shown view and starts one for `display`, shown over the
  // container (and given the focus when the container has it).
  ScreencapView* start(const DisplayInfo& display);
  // Stops the shown view; false when none ran.
  bool stop();
  // Sizes the shown view to the container.
  void fit();
  int fps() const { return fps_; }
  // A new cap; the shown view restarts at it when `restart`. Below 1, or
  // unchanged: nothing.
  void set_fps(int fps, bool restart);
  // The threads of stopped views that still run, and the shown view's.
  QList<QPointer<QThread>> running_threads() const;

 Q_SIGNALS:
  void log(const QString& line);
  void first_frame();
  void frame_shape_changed();
  void ended(const QString& message, bool failed);
  void stats_changed();

 private:
  std::shared_ptr<ADBHandler> handler_;
  DeviceCommandDispatcher* dispatcher_;
  QWidget* container_;
  KeySend send_;
  std::function<void(int)> release_;
  int fps_ = DEFAULT_FPS;
  QPointer<ScreencapView> view_;
  QList<QPointer<QThread>> stopped_threads_;
};

}  // namespace velmora::gui
