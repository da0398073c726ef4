// The device screen panel on the simulated head unit, in a device tab at
// 1600x900: idle (the car bezel and both start buttons), its Options popover,
// the "Device displays" manager, and the tab after Start with the screen in
// scrcpy's own window. The screens run the built stand-in scrcpy when no
// VELMORA_SCRCPY is set. Each is also a tab screen (--target JSON --home DIR).
#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QMenu>
#include <QTableWidget>
#include <QToolButton>
#include <stdexcept>

#include "screen_rig.h"
#include "screens.h"
#include "velmora/gui/device_tab/device_tab.h"
#include "velmora/gui/device_tab/page_area.h"
#include "velmora/gui/pages/screen/mirror_panel.h"

namespace velmora::screens {
namespace {

using namespace velmora::gui;

void use_stand_in_scrcpy() {
#ifdef VELMORA_FAKESCRCPY
  if (qEnvironmentVariableIsEmpty("VELMORA_SCRCPY")) qputenv("VELMORA_SCRCPY", VELMORA_FAKESCRCPY);
#endif
}

MirrorPanel& panel_of(DeviceTab& tab) {
  await_details(tab);
  tab.show_subtab(QStringLiteral("controls"));
  settle(200);
  // The Device Control page's own panel: the display wall's tiles are
  // screen panels too.
  MirrorPanel* panel = tab.page_area().page<MirrorPanel>();
  if (!panel) throw std::runtime_error("the tab has no screen panel");
  return *panel;
}

void shoot_idle(DeviceTab& tab, const QString& file) {
  panel_of(tab);
  settle(300);
  grab_to(&tab, file);
}

void shoot_options(DeviceTab& tab, const QString& file) {
  MirrorPanel& panel = panel_of(tab);
  QMenu* menu = panel.options_popover()->menu();
  QToolButton* button = nullptr;
  for (QToolButton* b : panel.findChildren<QToolButton*>())
    if (b->accessibleName() == QStringLiteral("Options")) button = b;
  const QPoint at = button ? button->mapToGlobal(QPoint(0, button->height())) : panel.mapToGlobal(QPoint(40, 40));
  menu->popup(at);
  settle(300);
  grab_to(menu, file);
  menu->hide();
}

void shoot_displays(DeviceTab& tab, const QString& file) {
  MirrorPanel& panel = panel_of(tab);
  if (!wait_for([&] { return panel.displays().size() > 1; }, 15000)) panel.refresh_displays(true);
  wait_for([&] { return panel.displays().size() > 1; }, 15000);
  panel.show_display_manager();
  QDialog* manager = nullptr;
  wait_for(
      [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* d = qobject_cast<QDialog*>(w); d && d->objectName() == QStringLiteral("displayManager"))
            manager = d;
        return manager != nullptr;
      },
      5000);
  if (!manager) throw std::runtime_error("the display manager did not open");
  manager->resize(760, 360);
  settle(300);
  grab_to(manager, file);
  manager->close();
  settle(50);
}

void shoot_separate(DeviceTab& tab, const QString& file) {
  use_stand_in_scrcpy();
  MirrorPanel& panel = panel_of(tab);
  panel.start();
  if (!wait_for([&] { return panel.session() != nullptr; }, 20000))
    throw std::runtime_error("the screen did not start: " + panel.status()->text().toStdString());
  settle(400);
  grab_to(&tab, file);
  panel.stop();
  wait_for([&] { return !panel.is_active(); }, 15000);
  settle(50);
}

VELMORA_SCREEN("screen-idle",
               [](const QString& file) { on_head_unit([&](DeviceTab& tab) { shoot_idle(tab, file); }); });
VELMORA_SCREEN("screen-options",
               [](const QString& file) { on_head_unit([&](DeviceTab& tab) { shoot_options(tab, file); }); });
VELMORA_SCREEN("screen-displays",
               [](const QString& file) { on_head_unit([&](DeviceTab& tab) { shoot_displays(tab, file); }); });
VELMORA_SCREEN("screen-separate",
               [](const QString& file) { on_head_unit([&](DeviceTab& tab) { shoot_separate(tab, file); }); });

VELMORA_TAB_SCREEN("screen-idle", [](DeviceTab& tab, QMainWindow&, const QString& file) { shoot_idle(tab, file); });
VELMORA_TAB_SCREEN("screen-options",
                   [](DeviceTab& tab, QMainWindow&, const QString& file) { shoot_options(tab, file); });
VELMORA_TAB_SCREEN("screen-displays",
                   [](DeviceTab& tab, QMainWindow&, const QString& file) { shoot_displays(tab, file); });
VELMORA_TAB_SCREEN("screen-separate",
                   [](DeviceTab& tab, QMainWindow&, const QString& file) { shoot_separate(tab, file); });

}  // namespace
}  // namespace velmora::screens
