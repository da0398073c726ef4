// Linux and macOS: no other program's window can be adopted into this one's,
// so nothing is found and every call answers false; the screen opens in its
// own window there.
#include "velmora/platform/native_windows.h"

namespace velmora::platform {

bool can_adopt_windows() { return false; }
std::optional<WindowHandle> find_window(const std::string&, long long) { return std::nullopt; }
bool window_visible(WindowHandle) { return false; }
std::optional<WindowBox> window_client_box(WindowHandle) { return std::nullopt; }
std::optional<WindowBox> window_box(WindowHandle) { return std::nullopt; }
std::optional<WindowHandle> window_parent(WindowHandle) { return std::nullopt; }
std::optional<std::string> adopt_window(WindowHandle, WindowHandle, int, int) {
  return std::string("this window system cannot embed another program's window");
}
bool move_window(WindowHandle, const WindowBox&) { return false; }
bool rescue_window(WindowHandle, const WindowBox&) { return false; }
bool post_window_close(WindowHandle) { return false; }
bool restore_window(WindowHandle) { return false; }
bool foreground_window(WindowHandle) { return false; }
bool focus_foreign_window(WindowHandle) { return false; }
bool focus_adopted_child(WindowHandle, WindowHandle) { return false; }
bool release_adopted_focus(WindowHandle, WindowHandle, bool) { return false; }
bool claim_window_focus(WindowHandle) { return false; }
bool is_child_button_down(const std::string&, const void*) { return false; }

}  // namespace velmora::platform
