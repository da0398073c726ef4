#include "velmora/gui/device_tab/page_table.h"

#include <QObject>
#include <algorithm>
#include <optional>

#include "velmora/gui/device_tab/device_tab.h"
#include "velmora/gui/pages/apps/apps_panel.h"
#include "velmora/gui/pages/camera/camera_widget.h"
#include "velmora/gui/pages/control/controls_panel.h"
#include "velmora/gui/pages/files/file_browser.h"
#include "velmora/gui/pages/logcat/logcat_view.h"
#include "velmora/gui/pages/phone/phone_panel.h"
#include "velmora/gui/pages/screen/display_wall.h"
#include "velmora/gui/pages/screen/mirror_panel.h"
#include "velmora/gui/pages/terminal/android_shell.h"
#include "velmora/gui/pages/terminal/console.h"
#include "velmora/gui/pages/terminal/local_terminal.h"
#include "velmora/gui/pages/terminal/shell_panel.h"
#include "velmora/util/json.h"

namespace velmora::gui {

// The factories of the rows. They reach into the tab for what only the tab
// has (its gate, its dispatcher, its recovery slots), hence a friend.
struct PageFactories {
  static MadePage terminal(DeviceTab& tab, const PageSeed& seed) {
    auto* shell = new ShellPanel(tab.page_context(), seed.device_name);
    tab.shell = shell;
    QObject::connect(shell, &ShellPanel::disconnected, &tab, &DeviceTab::on_shell_lost);
    QObject::connect(shell, &ShellPanel::adb_reboot_requested, &tab, [t = &tab](const QString& mode) {
      t->on_local_reboot(mode.isEmpty() ? std::nullopt : std::optional<QString>(mode.toLower()));
    });
    // A console taking the focus takes the keyboard from the device screen.
    for (QWidget* console : {static_cast<QWidget*>(shell->android_widget ? shell->android_widget->term : nullptr),
                             static_cast<QWidget*>(shell->ps_widget ? shell->ps_widget->term : nullptr),
                             static_cast<QWidget*>(shell->cmd_widget ? shell->cmd_widget->term : nullptr)})
      if (console) console->installEventFilter(&tab);
    return {shell, {shell}};
  }

  static MadePage logcat(DeviceTab& tab, const PageSeed&) { return one(new LogcatPanel(tab.page_context())); }

  static MadePage files(DeviceTab& tab, const PageSeed&) {
    return one(new FileBrowser(tab.page_context(), QStringLiteral("/sdcard")));
  }

  static MadePage device_control(DeviceTab& tab, const PageSeed&) {
    tab.build_control_view();
    MadePage made{tab.combo_view, {}};
    if (tab.controls) made.pages << tab.controls;
    if (tab.mirror_tab) made.pages << tab.mirror_tab;
    return made;
  }

  static MadePage apps(DeviceTab& tab, const PageSeed&) {
    auto* page = new AppsPanel(tab.page_context());
    tab.apps_ = page;
    return one(page);
  }

  static MadePage phone(DeviceTab& tab, const PageSeed&) { return one(new PhonePanel(tab.page_context())); }

  static MadePage webcam(DeviceTab& tab, const PageSeed&) { return one(new CameraPanel(tab.page_context())); }

  static MadePage displays(DeviceTab& tab, const PageSeed&) {
    auto* wall = new DisplayWall(tab.page_context());
    tab.display_wall = wall;
    QObject::connect(wall, &DisplayWall::rescan_requested, &tab, [t = &tab] {
      if (t->mirror_tab) t->mirror_tab->refresh_displays(false);
    });
    return one(wall);
  }

 private:
  static MadePage one(TabPage* page) { return {page, {page}}; }
};

QStringList PageRow::routing_keys() const { return QStringList{key} + aliases; }

QString PageRow::label_for(bool automotive) const { return automotive && !car_label.isEmpty() ? car_label : label; }

const std::vector<PageRow>& page_table() {
  using B = PageBuild;
  static const std::vector<PageRow> rows = {
      {.key = QStringLiteral("shell"), .aliases = {QStringLiteral("terminal")}, .label = QStringLiteral("Terminal"),
       .icon = QStringLiteral("terminal"), .tone = QStringLiteral("teal"), .build = B::AtConnect, .terminal_only = true,
       .split_rank = 0, .emoji = QStringLiteral("⌨"), .close_rank = 0, .make = &PageFactories::terminal},
      {.key = QStringLiteral("logcat"), .label = QStringLiteral("Logcat"), .icon = QStringLiteral("logcat"),
       .tone = QStringLiteral("amber"), .build = B::FirstShow, .split_rank = 3, .emoji = QStringLiteral("📜"),
       .close_rank = 1, .make = &PageFactories::logcat},
      {.key = QStringLiteral("files"), .label = QStringLiteral("Files"), .icon = QStringLiteral("folder"),
       .tone = QStringLiteral("blue"), .build = B::FirstShow, .split_rank = 2, .emoji = QStringLiteral("📁"),
       .close_rank = 2, .make = &PageFactories::files},
      {.key = QStringLiteral("controls"), .aliases = {QStringLiteral("mirror")},
       .label = QStringLiteral("Device Control"), .icon = QStringLiteral("screen-control"),
       .tone = QStringLiteral("purple"), .build = B::AtConnect, .split_rank = 1, .emoji = QStringLiteral("🎛"),
       .close_rank = 4, .make = &PageFactories::device_control},
      {.key = QStringLiteral("apps"), .label = QStringLiteral("Apps"), .icon = QStringLiteral("apps"),
       .tone = QStringLiteral("orange"), .build = B::FirstShow, .close_rank = 3, .make = &PageFactories::apps},
      {.key = QStringLiteral("phone"), .label = QStringLiteral("Phone"), .icon = QStringLiteral("phone"),
       .tone = QStringLiteral("green"), .build = B::FirstShow, .close_rank = 7, .make = &PageFactories::phone},
      {.key = QStringLiteral("webcam"), .label = QStringLiteral("Webcam"), .icon = QStringLiteral("video"),
       .tone = QStringLiteral("red"), .build = B::FirstShow, .close_rank = 6, .make = &PageFactories::webcam},
      {.key = QStringLiteral("ivi"), .label = QStringLiteral("Displays"), .icon = QStringLiteral("screen-control"),
       .tone = QStringLiteral("pink"), .car_label = QStringLiteral("IVI Displays"), .car_icon = QStringLiteral("car"),
       .build = B::WhenNeeded, .close_rank = 5, .make = &PageFactories::displays},
  };
  return rows;
}

const PageRow* page_row(const QString& routing_key) {
  for (const PageRow& row : page_table())
    if (row.key == routing_key || row.aliases.contains(routing_key)) return &row;
  return nullptr;
}

namespace {

std::vector<const PageRow*> rows_by(int PageRow::*rank, bool splittable_only) {
  std::vector<const PageRow*> out;
  for (const PageRow& row : page_table())
    if (!splittable_only || row.split_rank >= 0) out.push_back(&row);
  std::stable_sort(out.begin(), out.end(), [rank](const PageRow* a, const PageRow* b) { return a->*rank < b->*rank; });
  return out;
}

}  // namespace

std::vector<const PageRow*> split_rows() { return rows_by(&PageRow::split_rank, true); }

std::vector<const PageRow*> close_rows() { return rows_by(&PageRow::close_rank, false); }

std::pair<QString, QString> page_icon(const QString& label) {
  for (const PageRow& row : page_table()) {
    if (label == row.label) return {row.icon, row.tone};
    if (!row.car_label.isEmpty() && label == row.car_label) return {row.car_icon, row.tone};
  }
  return {QStringLiteral("apps"), QString()};
}

}  // namespace velmora::gui
