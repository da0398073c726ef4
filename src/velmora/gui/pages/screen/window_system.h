#pragma once
// The native window system as the screen panel needs it for scrcpy's own
// window: find it (by title and by the process that owns it), tell whether it
// is shown, read its client size, adopt it as a child of the panel's video
// container, keep it fitted, rescue it on screen as a framed window, close it
// politely, bring it forward and hand it the keyboard.
//
// The panel asks `can_embed()` and never looks at the platform itself. The
// form in use answers for this build's platform; where no window can be
// embedded, nothing is found and every call answers false, so the screen
// opens in its own window. Tests install their own form.
//
// Handles are plain integers (the platform's window ids). Threads: the UI
// thread, except `post_close`, which the panel's close workers call.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace velmora::gui {

struct NativeRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const NativeRect&) const = default;
};

class WindowSystem {
 public:
  using Handle = std::uintptr_t;
  virtual ~WindowSystem() = default;

  // Whether a foreign window can be adopted as a child here.
  virtual bool can_embed() const = 0;
  // The top-level window owned by process `pid` whose title is `title`
  // (case-folded); an exact title wins over one that merely contains it
  // (the first such in stacking order). Nothing for an empty title.
  virtual std::optional<Handle> find(const std::string& title, long long pid) = 0;
  virtual bool visible(Handle window) = 0;
  // The client area's width and height.
  virtual std::optional<NativeRect> client_rect(Handle window) = 0;
  // Makes `child` a child window of `parent`, sized to at least 1 x 1 of
  // the given size, and shows it. std::runtime_error with a text on failure.
  virtual void adopt(Handle child, Handle parent, int width, int height) = 0;
  // The window's parent, nothing for a top-level window or a failure.
  virtual std::optional<Handle> parent(Handle window) = 0;
  // The window's outer rectangle (relative to its parent for a child).
  virtual std::optional<NativeRect> rect(Handle window) = 0;
  virtual bool move(Handle window, const NativeRect& to) = 0;
  // Detaches the window and shows it framed at `to`, brought forward.
  virtual bool rescue(Handle window, const NativeRect& to) = 0;
  // Asks the window to close as its close button would (an adopted window is
  // detached off screen first). Any thread.
  virtual bool post_close(Handle window) = 0;
  virtual bool restore(Handle window) = 0;
  virtual bool foreground(Handle window) = 0;
  // Keyboard hand-over: give an adopted child the keyboard focus, take it
  // back to `to`, or claim it for the container.
  virtual bool focus_child(Handle child, Handle container) = 0;
  virtual bool release_child_focus(Handle child, Handle to, bool if_lost) = 0;
  virtual bool claim_focus(Handle window) = 0;
  // Whether a native message the container received (`event_type` Qt's name
  // for its kind, `message` its address) reports a mouse button pressed over
  // an adopted child: such a click goes to the child and never reaches Qt.
  virtual bool child_button_down(const std::string& event_type, const void* message) {
    (void)event_type;
    (void)message;
    return false;
  }
};

// The form for this platform where none can embed: nothing is ever found.
class NoEmbedWindowSystem : public WindowSystem {
 public:
  bool can_embed() const override { return false; }
  std::optional<Handle> find(const std::string&, long long) override { return std::nullopt; }
  bool visible(Handle) override { return false; }
  std::optional<NativeRect> client_rect(Handle) override { return std::nullopt; }
  void adopt(Handle, Handle, int, int) override {
    throw std::runtime_error("this window system cannot embed another program's window");
  }
  std::optional<Handle> parent(Handle) override { return std::nullopt; }
  std::optional<NativeRect> rect(Handle) override { return std::nullopt; }
  bool move(Handle, const NativeRect&) override { return false; }
  bool rescue(Handle, const NativeRect&) override { return false; }
  bool post_close(Handle) override { return false; }
  bool restore(Handle) override { return false; }
  bool foreground(Handle) override { return false; }
  bool focus_child(Handle, Handle) override { return false; }
  bool release_child_focus(Handle, Handle, bool) override { return false; }
  bool claim_focus(Handle) override { return false; }
};

// The form in use (this platform's unless a test installed another).
WindowSystem& window_system();
// Installs `ws` (not owned); nullptr restores the platform's form.
void set_window_system(WindowSystem* ws);

}  // namespace velmora::gui
