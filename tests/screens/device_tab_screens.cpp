// The device tab on its own at 1600x900: connected to the simulated head
// unit (its Terminal page, its displays page, a four-pane split view) and
// after a failed connect. Each screen brings a private adb server of its own
// that the simulated device joins, so nothing is started on this computer's
// usual port; the tab reaches the device as a remote target on loopback.
// The connected pictures are also tab screens: with --target they are taken
// of the tab the main window opened.
#include <QApplication>
#include <QCoreApplication>
#include <QMainWindow>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

#include "screen_rig.h"
#include "screens.h"
#include "velmora/gui/device_tab/device_tab.h"
#include "velmora/gui/device_tab/split_view.h"
#include "velmora/gui/toolkit/animated_tab_widget.h"
#include "velmora/gui/toolkit/prompter.h"
#include "velmora/gui/toolkit/stylesheet.h"
#include "velmora/gui/toolkit/theme.h"
#include "velmora/util/json.h"

namespace velmora::screens {
namespace {

using namespace velmora::gui;

void shoot_split(DeviceTab& tab, const QString& file) {
  await_details(tab);
  tab.split_view().activate(
      {QStringLiteral("shell"), QStringLiteral("controls"), QStringLiteral("files"), QStringLiteral("logcat")});
  settle(400);
  grab_to(&tab, file);
  tab.split_view().leave();
}

VELMORA_SCREEN("device-tab", [](const QString& file) {
  on_head_unit([&](DeviceTab& tab) { shoot_page(tab, QStringLiteral("shell"), file); });
});
VELMORA_SCREEN("device-tab-displays", [](const QString& file) {
  on_head_unit([&](DeviceTab& tab) { shoot_page(tab, QStringLiteral("ivi"), file); });
});
VELMORA_SCREEN("device-tab-split",
               [](const QString& file) { on_head_unit([&](DeviceTab& tab) { shoot_split(tab, file); }); });

VELMORA_TAB_SCREEN("device-tab", [](DeviceTab& tab, QMainWindow&, const QString& file) {
  shoot_page(tab, QStringLiteral("shell"), file);
});
VELMORA_TAB_SCREEN("device-tab-displays", [](DeviceTab& tab, QMainWindow&, const QString& file) {
  shoot_page(tab, QStringLiteral("ivi"), file);
});
VELMORA_TAB_SCREEN("device-tab-split",
                   [](DeviceTab& tab, QMainWindow&, const QString& file) { shoot_split(tab, file); });

VELMORA_SCREEN("device-tab-failed", [](const QString& file) {
  dark_theme();
  QuietPrompter quiet;
  // A remote adb server that is not there: adb refuses at once.
  auto tab = std::make_unique<DeviceTab>(state::SavedTarget::from_json({{"name", "Cockpit bench"},
                                                                        {"type", "remote"},
                                                                        {"adb_host", "127.0.0.1"},
                                                                        {"adb_port", free_port()},
                                                                        {"serial", "127.0.0.1:15555"}}));
  tab->resize(1600, 900);
  tab->show();
  if (!wait_for([&] { return tab->status()->sentence() == QStringLiteral("Connect failed"); }, 30000))
    throw std::runtime_error("the connect did not fail: " + tab->status()->sentence().toStdString());
  settle(200);
  grab_to(tab.get(), file);
  close_tab(tab);
});

}  // namespace
}  // namespace velmora::screens
