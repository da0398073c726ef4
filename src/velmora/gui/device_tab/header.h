#pragma once
// The device tab's header bar: its buttons (Reconnect, Return to tabs,
// Screen, Screenshot, Reboot, More) and their menus, each entry telling its
// wish through a signal, and where the bar stands: in the page row's corner
// while the row and the bar fit the tab's width (with icons only when only
// that fits), on a row of its own above the pages otherwise, above the split
// panes in split view, and above the empty page area before the first page.
// It works with what it is given: the tab's widget (the bar's parent, whose
// width is the room), the tab's layout and the inner page row; the split
// view tells it where the panes' layout is while it shows.
//
// Threads: UI thread only.
#include <QObject>
#include <QString>
#include <optional>

class QHBoxLayout;
class QMenu;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace velmora::gui {

class AnimatedTabWidget;

class Header : public QObject {
  Q_OBJECT
 public:
  // Makes the bar (deviceActions), empty, as a child of `host` (the tab).
  Header(QWidget& host, QVBoxLayout& tab_layout, AnimatedTabWidget& row);
  // Makes the buttons and menus.
  void build();

  QWidget* bar() const { return bar_; }
  QToolButton* reconnect() const { return reconnect_; }
  QToolButton* restore_split() const { return restore_split_; }
  QToolButton* screen() const { return screen_; }
  QToolButton* screenshot() const { return screenshot_; }
  QToolButton* reboot() const { return reboot_; }
  QToolButton* more() const { return more_; }
  QMenu* screen_menu() const { return screen_menu_; }
  QMenu* reboot_menu() const { return reboot_menu_; }
  QMenu* more_menu() const { return more_menu_; }
  QMenu* split_menu() const { return split_menu_; }
  QMenu* root_menu() const { return root_menu_; }

  // Enables or disables the device actions; enabled, Reconnect goes.
  void enable_actions(bool on);
  // Puts the bar where it can be seen (see above).
  void place();
  // Moves the bar when its fit beside the page row changed.
  void refit();
  // The split view shows `panes` panes laid out in `layout`: the bar goes
  // above them with Return to tabs; show_tabs() brings it back.
  void show_split(QVBoxLayout& layout, int panes);
  void show_tabs();

 Q_SIGNALS:
  void reconnect_asked();
  // The split view's entries: two or four panes (two stacked when
  // `vertical`), even sizes, back to the tabs.
  void split_asked(int panes, bool vertical);
  void even_split_asked();
  void leave_split_asked();
  // The screen: unset values follow the screen panel's own defaults.
  void mirror_asked(std::optional<bool> compat, std::optional<bool> embed);
  void choose_display_asked();
  void screenshot_asked();
  // No mode: a normal reboot.
  void reboot_asked(std::optional<QString> mode);
  void health_asked();
  void build_asked();
  // adb root (`on`) or unroot; adb remount; mount -o remount,rw /.
  void root_asked(bool on);
  void remount_asked();
  void mount_rw_asked();
  void verity_asked(bool enable);
  void wireless_asked();
  void bugreport_asked();

 private:
  // Where the bar fits: beside the page row, beside it with its buttons
  // showing icons only, or on a row of its own.
  enum class Fit { Beside, Compact, OwnRow };
  Fit fit() const;
  void compact(bool on);
  QToolButton* button(const QString& text, const QString& tip, const QString& role, const QString& icon,
                      const QString& tone);

  QWidget& host_;
  QVBoxLayout& tab_layout_;
  AnimatedTabWidget& row_;
  // The split panes' layout while the split view shows, else nothing.
  QVBoxLayout* split_layout_ = nullptr;
  QWidget* bar_ = nullptr;
  QHBoxLayout* layout_ = nullptr;
  QToolButton* reconnect_ = nullptr;
  QToolButton* restore_split_ = nullptr;
  QToolButton* screen_ = nullptr;
  QToolButton* screenshot_ = nullptr;
  QToolButton* reboot_ = nullptr;
  QToolButton* more_ = nullptr;
  QMenu* screen_menu_ = nullptr;
  QMenu* reboot_menu_ = nullptr;
  QMenu* more_menu_ = nullptr;
  QMenu* split_menu_ = nullptr;
  QMenu* root_menu_ = nullptr;
  bool compact_ = false;
};

}  // namespace velmora::gui
