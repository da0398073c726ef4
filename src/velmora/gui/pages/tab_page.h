#pragma once
// What a device tab asks of every page it shows (Terminal, Logcat, Files, the
// screen panel and the control centre of Device Control, Apps, Phone, Webcam,
// the displays page). A page is built from the tab's PageContext. The tab
// connects each page's `log` to its own, tells its pages when the workspace
// shows or hides them, hands them the focus and the probe's later facts,
// runs the save flow of the page on show for the File menu's "Save active
// output…", and at teardown closes every page it built, then lets its
// handler go only after the workers the pages still run have ended. What
// only some pages can do they offer as small interfaces the tab finds once
// (page_ability.h); what a page asks of the tab it tells through the
// generic signals below, which the tab connects for every page it makes.
//
// It is an abstract QWidget, so that it can declare the signal. UI thread
// only.
#include <QList>
#include <QString>
#include <QWidget>
#include <optional>

#include "velmora/core/display_records.h"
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

  // The workspace shows the page (its tab is the current one, or split view
  // has its pane) while the device tab is active (default: nothing).
  virtual void shown() {}
  // The workspace no longer shows the page, or the device tab went inactive:
  // a page ends what only a page in view may hold, such as a maximised view
  // or the keyboard (default: nothing).
  virtual void hidden() {}
  // Another part of the tab took the keyboard focus: a page that holds the
  // keyboard hands it back (default: nothing).
  virtual void yield_keyboard() {}
  // Split view moved the page: a page that embeds a window checks that it
  // still does (default: nothing).
  virtual void ensure_embedded() {}
  // The tab brought the page forward: a page gives the focus to where typing
  // goes (default: nothing).
  virtual void take_focus() {}
  // The probe learnt the device's details after the page was built, and
  // whether the tab now takes the device for a car (default: nothing).
  virtual void facts_learnt(const DeviceFacts& facts, bool automotive);

 Q_SIGNALS:
  // A message line for the window's message sink.
  void log(const QString& line);

  // What a page asks of the tab (a page emits those that apply to it).
  // The Android terminal's stream ended while it was neither closing nor
  // paused.
  void shell_lost();
  // A local terminal passed `adb reboot [mode]` on: the mode in lower case,
  // nothing for a normal reboot.
  void local_reboot_asked(const std::optional<QString>& mode);
  // The tab's reboot with its question (the control centre's Reboot).
  void reboot_asked();
  // The screen's display list changed; the screen asked to see every
  // display; the displays page asked for a new scan.
  void display_list_changed(const velmora::DisplayList& displays);
  void all_displays_asked();
  void display_rescan_asked();
  // The screen's video started or stopped.
  void screen_active_changed(bool active);
};

}  // namespace velmora::gui
