/*
 * Decides which WindowSystem the callers get and forwards the native one to the platform layer.
 * window_system() returns the installed form if there is one, otherwise one of two built-in forms,
 * depending on whether the platform can adopt windows. The native form adds little of its own: it
 * converts rectangles both ways and turns an adoption's error text into an exception.
 */
#include "velmora/gui/pages/screen/window_system.h"

#include <atomic>

#include "velmora/platform/native_windows.h"

namespace velmora::gui {

namespace {
// Atomic, so that a thread looking up the form while another installs one reads either the old or
// the new pointer. The object is not owned and must outlive its use.
std::atomic<WindowSystem*> g_installed{nullptr};

NativeRect to_rect(const platform::WindowBox& b) { return NativeRect{b.x, b.y, b.width, b.height}; }
platform::WindowBox to_box(const NativeRect& r) { return platform::WindowBox{r.x, r.y, r.width, r.height}; }
// Keeps "no box" apart from a box of zero size, so a caller such as WindowHost::fit() can tell a
// failed query from an empty window.
std::optional<NativeRect> to_rect(const std::optional<platform::WindowBox>& b) {
  if (!b) return std::nullopt;
  return to_rect(*b);
}

// The system's own windows, where another program's window can be adopted.
class SystemWindowSystem : public WindowSystem {
 public:
  bool can_embed() const override { return true; }
  std::optional<Handle> find(const std::string& title, long long pid) override {
    return platform::find_window(title, pid);
  }
  bool visible(Handle window) override { return platform::window_visible(window); }
  std::optional<NativeRect> client_rect(Handle window) override { return to_rect(platform::window_client_box(window)); }
  void adopt(Handle child, Handle parent, int width, int height) override {
    // Here a value means failure: the optional holds the error text, and an empty one means
    // success. WindowHost::adopt() catches the exception and returns its text.
    if (std::optional<std::string> error = platform::adopt_window(child, parent, width, height))
      throw std::runtime_error(*error);
  }
  std::optional<Handle> parent(Handle window) override { return platform::window_parent(window); }
  std::optional<NativeRect> rect(Handle window) override { return to_rect(platform::window_box(window)); }
  bool move(Handle window, const NativeRect& to) override { return platform::move_window(window, to_box(to)); }
  bool rescue(Handle window, const NativeRect& to) override { return platform::rescue_window(window, to_box(to)); }
  bool post_close(Handle window) override { return platform::post_window_close(window); }
  bool restore(Handle window) override { return platform::restore_window(window); }
  bool foreground(Handle window) override { return platform::foreground_window(window); }
  bool focus_child(Handle child, Handle container) override {
    // Without a container the window is a separate top-level one.
    return container ? platform::focus_adopted_child(child, container) : platform::focus_foreign_window(child);
  }
  bool release_child_focus(Handle child, Handle to, bool if_lost) override {
    return platform::release_adopted_focus(child, to, if_lost);
  }
  bool claim_focus(Handle window) override { return platform::claim_window_focus(window); }
  bool child_button_down(const std::string& event_type, const void* message) override {
    return platform::is_child_button_down(event_type, message);
  }
};

// Both forms are built on the first call and live until the program ends, so the returned
// reference stays valid. The platform is asked on every call; the answer is not cached.
WindowSystem& platform_form() {
  static NoEmbedWindowSystem none;
  static SystemWindowSystem system;
  if (platform::can_adopt_windows()) return system;
  return none;
}
}  // namespace

// A caller that keeps the reference stays with the form it got, even if another is installed
// meanwhile; a new call picks up the change.
WindowSystem& window_system() {
  WindowSystem* ws = g_installed.load();
  return ws ? *ws : platform_form();
}

void set_window_system(WindowSystem* ws) { g_installed.store(ws); }

}  // namespace velmora::gui
