#include "velmora/gui/pages/screen/window_system.h"

#include <atomic>

namespace velmora::gui {

namespace {
std::atomic<WindowSystem*> g_installed{nullptr};

WindowSystem& platform_form() {
  static NoEmbedWindowSystem none;
  return none;
}
}  // namespace

WindowSystem& window_system() {
  WindowSystem* ws = g_installed.load();
  return ws ? *ws : platform_form();
}

void set_window_system(WindowSystem* ws) { g_installed.store(ws); }

}  // namespace velmora::gui
