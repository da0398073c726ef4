#pragma once
// The device tab's header bar: its buttons (Reconnect, Return to tabs,
// Screen, Screenshot, Reboot, More) and their menus, each entry wired to the
// tab's action, and where the bar stands: in the page row's corner while the
// row and the bar fit the tab's width (with icons only when only that fits),
// on a row of its own above the pages otherwise, above the split panes in
// split view, and above the empty page area before the first page.
//
// Threads: UI thread only.
#include <QString>

#include "velmora/gui/device_tab/device_tab.h"

class QHBoxLayout;
class QMenu;
class QToolButton;
class QWidget;

namespace velmora::gui {

class DeviceTab::Header {
 public:
  // Makes the bar (deviceActions), empty.
  explicit Header(DeviceTab& tab);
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

 private:
  // Where the bar fits: beside the page row, beside it with its buttons
  // showing icons only, or on a row of its own.
  enum class Fit { Beside, Compact, OwnRow };
  Fit fit() const;
  void compact(bool on);
  QToolButton* button(const QString& text, const QString& tip, const QString& role, const QString& icon,
                      const QString& tone);

  DeviceTab& tab_;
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
