#pragma once
// The main window's centre: the tab area (closable, movable tabs; the corner
// + runs "new_session"; the tab bar's menu closes a tab, the others, those
// to its left or right, or all) in a stack with the welcome page, which
// shows while no tab is open. Of the device pages, only the current one is
// active in its workspace: a change of tab first deactivates the others.
//
// UI thread only.
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>
#include <exception>
#include <functional>

class QMenu;
class QStackedWidget;
class QTimer;
class QWidget;

namespace velmora::gui {

class AnimatedTabWidget;
class DevicePage;
class Operations;

// A device tab's text is drawn no wider than about this many characters.
inline constexpr int TAB_TEXT_LIMIT = 40;

struct TabAreaHooks {
  // A tab's teardown failed (what could not be done, and why).
  std::function<void(const QString&, std::exception_ptr)> warn_teardown;
  // A tab left the area (before it is deleted).
  std::function<void(QWidget*)> tab_closed;
  // The standing text.
  std::function<void()> update_status;
};

class TabArea : public QObject {
  Q_OBJECT
 public:
  // Makes the tab area and the centre's stack as children of `window`; the
  // corner + registers with `ops`.
  TabArea(QWidget* window, Operations& ops, TabAreaHooks hooks);

  // Puts the welcome page before the tab area in the stack.
  void set_welcome(QWidget* welcome);
  AnimatedTabWidget* tabs() const { return tabs_; }
  QStackedWidget* center() const { return center_; }

  // Every device page, in tab order, and the current tab when it is one.
  QList<DevicePage*> device_tabs() const;
  DevicePage* current_tab() const;

  // The welcome page while no tab is open, else the tab area.
  void update_center();
  // Closes a tab (its session first; a failing teardown is a warning and the
  // tab goes all the same), the current one, or several. Once a closed tab
  // has been deleted, the memory it freed goes back to the system.
  void close_tab(int index);
  void close_current();
  void close_tabs(QList<int> indexes);
  // Ends every tab's session, as the window closes.
  void close_sessions();
  // The tab bar's menu for tab `index`.
  QMenu* build_menu(int index);

 private:
  void on_current_changed(int index);
  void context_menu(const QPoint& pos);

  QWidget* window_;
  TabAreaHooks hooks_;
  AnimatedTabWidget* tabs_ = nullptr;
  QStackedWidget* center_ = nullptr;
  QWidget* welcome_ = nullptr;
  // Hands freed memory back once closed tabs are gone (zero, single shot).
  QTimer* release_ = nullptr;
};

}  // namespace velmora::gui
