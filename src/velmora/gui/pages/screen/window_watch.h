#pragma once
// scrcpy's window on its way into the screen panel's video container. From
// the launch of an embedded screen it looks for the window at every tick;
// once the window is visible and has settled it is adopted (WindowHost) and
// kept fitted to the container at the screen's poll interval. A refused
// adoption, or a window that has not shown after the last tick, ends with
// the window rescued on screen as a framed window of its own where the
// window system can do that. Each outcome is a signal; what it tells the
// user is the panel's.
//
// Threads: the UI thread.
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "velmora/gui/pages/screen/window_system.h"

class QTimer;
class QWidget;

namespace velmora::gui {

class WindowHost;

class WindowWatch : public QObject {
  Q_OBJECT
 public:
  using Handle = WindowSystem::Handle;

  // What the watch asks of the screen's scrcpy: its window (found by its
  // title and process), whether the process still runs, and the interval
  // the adopted window is fitted at.
  struct Viewer {
    std::function<std::optional<Handle>()> find;
    std::function<bool()> running;
    std::function<int()> fit_interval;
  };

  // `host` holds scrcpy's window and `container` is the panel's video
  // container; neither is owned.
  WindowWatch(WindowHost* host, QWidget* container, Viewer viewer, QObject* parent = nullptr);

  // Watches from the first tick on, as for a new launch.
  void start();
  // No more ticks, no more fitting.
  void stop();
  // The panel closes: stopped for good.
  void close();
  // The fit's interval from now on, while the adopted window is fitted.
  void set_fit_interval(int ms);
  // Shows scrcpy's window (`window`, else the adopted one, else the one
  // found) framed on screen; true when it now stands on its own.
  bool rescue(std::optional<Handle> window = std::nullopt);

 Q_SIGNALS:
  // The process ended before its window could be adopted.
  void exited();
  // The settled window's client area, width over height.
  void shape(double aspect);
  // A rescued window stands on its own: the screen is no longer embedded.
  void separated();
  void adopted();
  // The adoption failed with `error`; the window was rescued or not.
  void refused(const QString& error, bool rescued);
  // No window showed in time; one was rescued or not.
  void not_found(bool rescued);

 private:
  void tick();
  void fit();

  WindowHost* host_;
  QWidget* container_;
  Viewer viewer_;
  bool closed_ = false;
  QTimer* embed_timer_ = nullptr;
  QTimer* fit_timer_ = nullptr;
  int tries_ = 0;
  QElapsedTimer first_seen_;
};

}  // namespace velmora::gui
