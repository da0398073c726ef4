#pragma once
// The screen panel's video container and what shows in it: the host of the
// scrcpy window adopted into it (window_host.h), the idle screen while no
// screen runs, the container's black background while one does, and the
// shape of the video last shown. The panel builds the container and reads
// the surface's shape; the surface keeps the idle screen sized to it.
//
// Threads: the UI thread.
#include <QObject>
#include <memory>
#include <optional>

#include "velmora/gui/pages/screen/window_host.h"

class QWidget;

namespace velmora::gui {

class IdleScreen;

class VideoSurface : public QObject {
  Q_OBJECT
 public:
  // Over `container`, whose idle screen is for a car when `automotive`.
  VideoSurface(QWidget* container, bool automotive);
  ~VideoSurface() override;

  QWidget* container() const { return container_; }
  WindowHost* host() const { return host_.get(); }
  IdleScreen* idle() const { return idle_; }
  bool embedded() const { return host_->embedded(); }

  // A screen runs, or none does: the idle screen hides or shows always,
  // the background and `active_changed` follow a change only.
  void set_active(bool active);
  // The video's width over its height as last shown; `shape_changed` when
  // it moved by more than a hundredth.
  void note_aspect(double aspect);
  // A display was picked: its video's shape is not known yet.
  void forget_aspect() { aspect_.reset(); }
  // The video's shape, else the idle screen's.
  double aspect() const;

 Q_SIGNALS:
  void active_changed(bool active);
  void shape_changed();
  // The container changed size; the idle screen already follows it.
  void resized();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* container_;
  std::unique_ptr<WindowHost> host_;
  IdleScreen* idle_;
  std::optional<double> aspect_;
  std::optional<bool> active_;
};

}  // namespace velmora::gui
