#pragma once
// The main window's menu bar (File, View, Themes, Device, Tools, Help) and
// its ribbon (the Connect, ADB server and Tools drop-downs, the theme toggle,
// the log, settings and help actions). Every entry is a trigger of an
// operation known by name (operations.h); the themes' entries are the theme
// switcher's.
//
// UI thread only.
#include <QObject>
#include <QString>

class QAction;
class QMainWindow;
class QMenu;
class QToolBar;
class QToolButton;

namespace velmora::gui {

class Operations;
class ThemeSwitcher;

class MainMenus : public QObject {
  Q_OBJECT
 public:
  // Builds the menu bar and the ribbon into `window`.
  MainMenus(QMainWindow* window, Operations& ops, ThemeSwitcher& themes);

  QToolBar* ribbon() const { return ribbon_; }
  // The ribbon's log toggle and its "Tools ▾" button.
  QAction* logs_action() const { return act_logs_; }
  QToolButton* tools_button() const { return btn_tools_; }

 private:
  void build_menus();
  void build_ribbon();
  QAction* menu_entry(QMenu* menu, const QString& text, const QString& glyph, const QString& operation,
                      const QString& shortcut = {});

  QMainWindow* window_;
  Operations& ops_;
  ThemeSwitcher& themes_;
  QToolBar* ribbon_ = nullptr;
  QToolButton* btn_connect_ = nullptr;
  QToolButton* btn_server_ = nullptr;
  QToolButton* btn_tools_ = nullptr;
  QAction* act_logs_ = nullptr;
};

}  // namespace velmora::gui
