// The main window holding a device tab opened through its opening routine
// (velmora-screens --target JSON --home DIR).
#include <QMainWindow>

#include "screens.h"
#include "velmora/gui/device_tab/device_tab.h"

namespace velmora::screens {
namespace {

VELMORA_TAB_SCREEN("main-window-device",
                   [](gui::DeviceTab&, QMainWindow& window, const QString& file) { grab_window_to(window, file); });

}  // namespace
}  // namespace velmora::screens
