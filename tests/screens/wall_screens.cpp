// The ADB screencap renderer on the simulated head unit, at 1600x900: the
// Device Control page with display 0's picture in the screen container and
// the frame-rate chip ("screencap"), and the displays page with a live tile
// per display ("wall"). Each picture is taken once every screen shown has
// its first frame and its chip a measured rate. Both are also tab screens.
#include <QLabel>
#include <QMainWindow>
#include <stdexcept>

#include "screen_rig.h"
#include "screens.h"
#include "velmora/gui/device_tab/device_tab.h"
#include "velmora/gui/device_tab/page_area.h"
#include "velmora/gui/pages/screen/display_wall.h"
#include "velmora/gui/pages/screen/mirror_panel.h"
#include "velmora/gui/pages/screen/screencap_view.h"
#include "velmora/state/settings.h"

namespace velmora::screens {
namespace {

using namespace velmora::gui;

// The renderer setting for the duration of one picture.
class ScreencapRenderer {
 public:
  ScreencapRenderer() { settings::set(QStringLiteral("screen_backend"), "screencap"); }
  ~ScreencapRenderer() {
    try {
      settings::set(QStringLiteral("screen_backend"), "scrcpy");
    } catch (...) {
      // a settings file that cannot be written keeps the renderer; the next picture sets it again
    }
  }
};

bool live(MirrorPanel* panel) {
  ScreencapView* view = panel ? panel->screencap_view() : nullptr;
  return view && view->has_image() && !panel->toolbar()->renderer_chip()->isHidden();
}

void shoot_screencap(DeviceTab& tab, const QString& file) {
  await_details(tab);
  tab.show_subtab(QStringLiteral("controls"));
  settle(300);
  MirrorPanel* panel = tab.page_area().page<MirrorPanel>();
  if (!panel) throw std::runtime_error("the Device Control page has no screen panel");
  panel->set_screen_backend(ScreenBackend::Screencap);
  panel->start(0);
  if (!wait_for([&] { return live(panel); }, 40000))
    throw std::runtime_error("the screencap screen did not go live: " + panel->status()->text().toStdString());
  settle(300);
  grab_to(&tab, file);
  panel->stop();
}

void shoot_wall(DeviceTab& tab, const QString& file) {
  await_details(tab);
  tab.show_subtab(QStringLiteral("ivi"));
  if (!wait_for(
          [&] {
            return tab.page_area().page<DisplayWall>() &&
                   tab.page_area().page<DisplayWall>()->display_tiles().size() == 3;
          },
          30000))
    throw std::runtime_error("the displays page did not list three displays");
  DisplayWall* wall = tab.page_area().page<DisplayWall>();
  if (!wait_for(
          [&] {
            for (DisplayTile* t : wall->display_tiles())
              if (!live(t->panel)) return false;
            return true;
          },
          90000))
    throw std::runtime_error("not every display went live");
  settle(400);
  grab_to(&tab, file);
  wall->stop_all();
}

VELMORA_SCREEN("screencap", [](const QString& file) {
  ScreencapRenderer renderer;
  on_head_unit([&](DeviceTab& tab) { shoot_screencap(tab, file); });
});
VELMORA_SCREEN("wall", [](const QString& file) {
  ScreencapRenderer renderer;
  on_head_unit([&](DeviceTab& tab) { shoot_wall(tab, file); });
});
VELMORA_TAB_SCREEN("screencap", [](DeviceTab& tab, QMainWindow&, const QString& file) {
  ScreencapRenderer renderer;
  shoot_screencap(tab, file);
});
VELMORA_TAB_SCREEN("wall", [](DeviceTab& tab, QMainWindow&, const QString& file) {
  ScreencapRenderer renderer;
  shoot_wall(tab, file);
});

}  // namespace
}  // namespace velmora::screens
