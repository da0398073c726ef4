/*
 * Holds the fixed list of the device tab's pages and the factories that make them. A factory
 * returns the widget to place in the tab row together with the pages inside it, which are the same
 * object except for Device Control. Lookups by key, alias or label and the orderings for split
 * view and closing all read the one static list, and hand out pointers or references into it.
 * Those stay valid because the list is built on first use and not changed afterwards.
 */
#include "velmora/gui/device_tab/page_table.h"

#include <algorithm>
#include <optional>

#include <QFrame>
#include <QPointer>
#include <QToolButton>

#include "velmora/gui/device_tab/control_view.h"
#include "velmora/gui/pages/apps/apps_panel.h"
#include "velmora/gui/pages/camera/camera_panel.h"
#include "velmora/gui/pages/control/controls_panel.h"
#include "velmora/gui/pages/files/file_browser.h"
#include "velmora/gui/pages/logcat/logcat_panel.h"
#include "velmora/gui/pages/phone/phone_panel.h"
#include "velmora/gui/pages/screen/display_wall.h"
#include "velmora/gui/pages/screen/mirror_panel.h"
#include "velmora/gui/pages/terminal/android_shell_widget.h"
#include "velmora/gui/pages/terminal/ansi_console.h"
#include "velmora/gui/pages/terminal/local_shell_widget.h"
#include "velmora/gui/pages/terminal/shell_panel.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/util/json.h"

namespace velmora::gui {

namespace {

// The factories of the rows.

MadePage single_page(TabPage* page) { return {page, {page}}; }

MadePage terminal_page(const PageContext& context, const PageExtras& extras) {
  auto* shell = new ShellPanel(context, extras.device_name);
  shell->watch_focus(extras.focus_watcher);
  return single_page(shell);
}

MadePage logcat_page(const PageContext& context, const PageExtras&) { return single_page(new LogcatPanel(context)); }

MadePage files_page(const PageContext& context, const PageExtras&) {
  return single_page(new FileBrowser(context, QStringLiteral("/sdcard")));
}

// Device Control: the screen panel and the control centre side by side.
MadePage device_control_page(const PageContext& context, const PageExtras&) {
  auto* screen = new MirrorPanel(context, true);
  // Control-centre input goes to the display the screen shows, read at
  // every press; its Reboot asks the tab.
  const QPointer<MirrorPanel> m = screen;
  // The guarded pointer lets the callback outlive the screen panel: once the panel is destroyed,
  // the callback gives no display id instead of touching a dead object.
  auto* controls = new ControlsPanel(
      context, true, true, [m]() -> std::optional<long long> { return m ? m->input_display_id() : std::nullopt; });
  QFrame* screen_card = make_control_card(QStringLiteral("mirrorView"), QString(), 340, screen);
  QFrame* controls_card =
      make_control_card(QStringLiteral("sidePanel"), QStringLiteral("Device controls"), 280, controls);
  auto* toggle = new QToolButton;
  toggle->setObjectName(QStringLiteral("iconButton"));
  toggle->setIcon(icon(QStringLiteral("sliders"), QStringLiteral("purple")));
  toggle->setIconSize(QSize(18, 18));
  toggle->setToolButtonStyle(Qt::ToolButtonIconOnly);
  toggle->setCheckable(true);
  toggle->setChecked(true);
  screen->add_toolbar_widget(toggle);
  // The view gets the very button that was just put into the screen's toolbar, along with both
  // cards, so the button has to exist and be checked before this point.
  auto* view = new ControlView(screen, screen_card, controls, controls_card, toggle);
  view->setObjectName(QStringLiteral("deviceControlView"));

  // The placed widget is the view, which is not in the page list itself. The two panels are listed
  // so that the page area connects their signals and tells each whether it shows, the controls
  // before the screen.
  return {view, {controls, screen}};
}

MadePage apps_page(const PageContext& context, const PageExtras&) { return single_page(new AppsPanel(context)); }

MadePage phone_page(const PageContext& context, const PageExtras&) { return single_page(new PhonePanel(context)); }

MadePage webcam_page(const PageContext& context, const PageExtras&) { return single_page(new CameraPanel(context)); }

MadePage displays_page(const PageContext& context, const PageExtras&) { return single_page(new DisplayWall(context)); }

}  // namespace

// The main key comes first and the aliases follow, so the shell row gives "shell", "terminal" and
// both lead to one page.
QStringList PageRow::routing_keys() const { return QStringList{key} + aliases; }

// A row without a car label keeps its usual one in a car: Logcat stays "Logcat", while "Displays"
// becomes "IVI Displays".
QString PageRow::label_for(bool automotive) const { return automotive && !car_label.isEmpty() ? car_label : label; }

const std::vector<PageRow>& page_table() {
  using B = PageBuild;
  // The order of the rows is the order of the tabs made at connect; split view and closing use
  // their own ranks instead. Designated initialisers must follow the order in which PageRow
  // declares its members, so a new entry has to keep the sequence used here. A new row also needs
  // a label that no other row has, because page_icon() finds its row by label.
  static const std::vector<PageRow> rows = {
      {.key = QStringLiteral("shell"),
       .aliases = {QStringLiteral("terminal")},
       .label = QStringLiteral("Terminal"),
       .icon = QStringLiteral("terminal"),
       .tone = QStringLiteral("teal"),
       .build = B::AtConnect,
       .terminal_only = true,
       .split_rank = 0,
       .emoji = QStringLiteral("⌨"),
       .close_rank = 0,
       .make = &terminal_page},
      {.key = QStringLiteral("logcat"),
       .label = QStringLiteral("Logcat"),
       .icon = QStringLiteral("logcat"),
       .tone = QStringLiteral("amber"),
       .build = B::FirstShow,
       .split_rank = 3,
       .emoji = QStringLiteral("📜"),
       .close_rank = 1,
       .make = &logcat_page},
      {.key = QStringLiteral("files"),
       .label = QStringLiteral("Files"),
       .icon = QStringLiteral("folder"),
       .tone = QStringLiteral("blue"),
       .build = B::FirstShow,
       .split_rank = 2,
       .emoji = QStringLiteral("📁"),
       .close_rank = 2,
       .make = &files_page},
      {.key = QStringLiteral("controls"),
       .aliases = {QStringLiteral("mirror")},
       .label = QStringLiteral("Device Control"),
       .icon = QStringLiteral("screen-control"),
       .tone = QStringLiteral("purple"),
       .build = B::AtConnect,
       .split_rank = 1,
       .emoji = QStringLiteral("🎛"),
       .close_rank = 4,
       .make = &device_control_page},
      {.key = QStringLiteral("apps"),
       .label = QStringLiteral("Apps"),
       .icon = QStringLiteral("apps"),
       .tone = QStringLiteral("orange"),
       .build = B::FirstShow,
       .close_rank = 3,
       .make = &apps_page},
      {.key = QStringLiteral("phone"),
       .label = QStringLiteral("Phone"),
       .icon = QStringLiteral("phone"),
       .tone = QStringLiteral("green"),
       .build = B::FirstShow,
       .close_rank = 7,
       .make = &phone_page},
      {.key = QStringLiteral("webcam"),
       .label = QStringLiteral("Webcam"),
       .icon = QStringLiteral("video"),
       .tone = QStringLiteral("red"),
       .build = B::FirstShow,
       .close_rank = 6,
       .make = &webcam_page},
      {.key = QStringLiteral("ivi"),
       .label = QStringLiteral("Displays"),
       .icon = QStringLiteral("screen-control"),
       .tone = QStringLiteral("pink"),
       .car_label = QStringLiteral("IVI Displays"),
       .car_icon = QStringLiteral("car"),
       .build = B::WhenNeeded,
       .close_rank = 5,
       .make = &displays_page},
  };
  return rows;
}

const PageRow& displays_row() {
  // The row is looked up once and kept. The key here must match a row of the table, as the result
  // is dereferenced directly.
  static const PageRow& row = *page_row(QStringLiteral("ivi"));
  return row;
}

// Accepts a main key or an alias, so "mirror" finds the "controls" row. An unknown key gives null,
// which callers must allow for.
const PageRow* page_row(const QString& routing_key) {
  for (const PageRow& row : page_table())
    if (row.key == routing_key || row.aliases.contains(routing_key)) return &row;
  return nullptr;
}

namespace {

// The member pointer picks the rank to sort by, so one function serves both orders. A negative
// split_rank marks a row that cannot be split and is dropped only when splittable_only is set. The
// stable sort keeps table order between rows of equal rank.
std::vector<const PageRow*> rows_by(int PageRow::*rank, bool splittable_only) {
  std::vector<const PageRow*> out;
  for (const PageRow& row : page_table())
    if (!splittable_only || row.split_rank >= 0) out.push_back(&row);
  std::stable_sort(out.begin(), out.end(), [rank](const PageRow* a, const PageRow* b) { return a->*rank < b->*rank; });
  return out;
}

}  // namespace

// The ranks written in the table put shell (0) first, then controls (1), files (2) and logcat (3),
// which differs from the tab order.
std::vector<const PageRow*> split_rows() { return rows_by(&PageRow::split_rank, true); }

// Every row takes part here, whatever its split rank: shell, logcat, files, apps, controls, ivi,
// webcam, phone, for ranks 0 to 7.
std::vector<const PageRow*> close_rows() { return rows_by(&PageRow::close_rank, false); }

// Works back from the shown label, since the caller has no key at hand. "Displays" gives the
// screen-control icon and "IVI Displays" the car icon, both in pink. A label that no row has falls
// back to the apps icon with an empty tone.
std::pair<QString, QString> page_icon(const QString& label) {
  for (const PageRow& row : page_table()) {
    if (label == row.label) return {row.icon, row.tone};
    if (!row.car_label.isEmpty() && label == row.car_label) return {row.car_icon, row.tone};
  }
  return {QStringLiteral("apps"), QString()};
}

}  // namespace velmora::gui
