#pragma once
// What the main window asks of the pages it shows as tabs, and of the widgets
// inside them that follow theme switches.
//
// - SessionPage: every tab's page. The window calls close_session() when the
//   tab closes and when the window closes; it may throw, the window reports
//   the failure and closes the tab all the same.
// - DevicePage: the page of one device (a full or terminal-only device tab).
//   It is an abstract QWidget, so that it can declare the signals the window
//   connects (log, trace, title_changed, screen_active); the window finds
//   device pages among its tabs with qobject_cast.
// - ThemeFollower: a widget that repaints its own colours after a theme
//   switch (terminal consoles, screen panels). The window reaches every such
//   descendant with dynamic_cast after each switch.
//
// A page that is not a device page (the host webcam) is a QWidget that
// implements SessionPage alone. UI thread only.
#include <QString>
#include <QWidget>

namespace velmora::gui {

class SessionPage {
 public:
  virtual ~SessionPage() = default;
  // Ends the page's work without waiting for it: workers are detached and
  // parked, the device connection is dropped in the background.
  virtual void close_session() = 0;
};

class ThemeFollower {
 public:
  virtual ~ThemeFollower() = default;
  virtual void refresh_theme() = 0;
};

class DevicePage : public QWidget, public SessionPage {
  Q_OBJECT
 public:
  using QWidget::QWidget;

  // Where the page's device connection stands: connecting (the first
  // connect runs), connected, waiting for the device to come back, or
  // failed (the connect failed, or the device did not come back).
  enum class LinkState { Connecting, Connected, Waiting, Failed };

  // Whether the page holds a device handler (it connected at least once).
  virtual bool has_handler() const = 0;
  // Its connection state; link_state_changed tells of each change.
  virtual LinkState link_state() const = 0;
  // The tab became (true) or stopped being (false) the window's current tab.
  virtual void set_workspace_active(bool active) = 0;
  // The File menu's "Save active output…" for this device.
  virtual void save_active_output() = 0;
  // The local adb server is about to restart, and has restarted (`ok`
  // telling whether that worked).
  virtual void prepare_for_adb_restart() = 0;
  virtual void finish_adb_restart(bool ok) = 0;

 Q_SIGNALS:
  // A message line for the window's message sink.
  void log(const QString& line);
  // An engine diagnostic for the log dock only.
  void trace(const QString& line);
  // The page's new tab title.
  void title_changed(const QString& title);
  // A device screen of this page started (true) or stopped (false) showing.
  void screen_active(bool active);
  // link_state() changed.
  void link_state_changed();
};

}  // namespace velmora::gui
