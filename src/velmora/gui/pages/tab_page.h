#pragma once
// What a device tab asks of every page it shows (Terminal, Logcat, Files, the
// screen panel and the control centre of Device Control, Apps, Phone, Webcam,
// the displays page). The tab connects each page's `log` to its own, runs the
// save flow of the page on show for the File menu's "Save active output…",
// and at teardown closes every page it built, then lets its handler go only
// after the workers the pages still run have ended.
//
// It is an abstract QWidget, so that it can declare the signal. UI thread
// only.
#include <QList>
#include <QString>
#include <QWidget>

#include "velmora/gui/pages/page_context.h"

class QThread;

namespace velmora::gui {

class TabPage : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;

  // Ends the page's work without waiting: its workers are detached and
  // parked. Idempotent; the page stays on screen, inert.
  virtual void close_panel() noexcept = 0;
  // The page's "Save active output…" flow. False when the page has no output
  // to save (the default): the tab then explains which pages have.
  virtual bool save_output();
  // The page's workers that still run and must end before the handler is
  // disconnected (default: none).
  virtual QList<QThread*> shutdown_threads() const noexcept;
  // The tab's device is back after it went away (a reboot, an unplug, an
  // adb server restart): a page may resume what ended with it (default:
  // nothing).
  virtual void device_reconnected() {}

 Q_SIGNALS:
  // A message line for the window's message sink.
  void log(const QString& line);
};

}  // namespace velmora::gui
