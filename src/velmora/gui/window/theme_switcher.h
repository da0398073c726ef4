#pragma once
// The main window's theme switching: the Themes menu's choices, the ribbon's
// toggle (its own click flips between the last light and the last dark
// theme, its arrow lists every theme), one check per list on the current
// theme, and applying a theme to the application and to every widget of the
// window that follows the theme by itself.
//
// UI thread only.
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>

class QAction;
class QMenu;
class QToolBar;
class QWidget;

namespace velmora::gui {

struct ThemeSwitcherHooks {
  // The saved-target rows (their icons follow the theme).
  std::function<void()> refresh_sessions;
  // The message sink.
  std::function<void(const QString&)> log;
};

class ThemeSwitcher : public QObject {
  Q_OBJECT
 public:
  // `window` holds the theme followers; the switcher is its child.
  ThemeSwitcher(QWidget* window, ThemeSwitcherHooks hooks);

  // Fills `menu` with the dark and the light themes (the Themes menu).
  void fill_menu(QMenu* menu);
  // Adds the toggle with its own list of themes to `ribbon`.
  void add_toggle(QToolBar* ribbon);

  // Applies a theme (a key or a name): stored as the choice when `persist`,
  // announced in the log when `announce`.
  void apply(const QString& key, bool persist = true, bool announce = true);
  // Switches between the last light and the last dark theme.
  void toggle();

  QAction* toggle_action() const { return toggle_; }
  // The Themes menu's and the toggle's entries by theme key.
  const QHash<QString, QAction*>& menu_entries() const { return menu_entries_; }
  const QHash<QString, QAction*>& toggle_entries() const { return toggle_entries_; }

 private:
  QHash<QString, QAction*> add_choices(QMenu* menu);
  void sync_toggle();
  void sync_checks();
  void refresh_followers();

  QWidget* window_;
  ThemeSwitcherHooks hooks_;
  QAction* toggle_ = nullptr;
  QHash<QString, QAction*> menu_entries_;
  QHash<QString, QAction*> toggle_entries_;
};

}  // namespace velmora::gui
