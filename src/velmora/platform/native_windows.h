#pragma once
// Another program's top-level windows, as the screen panel needs them for
// scrcpy's own window: find one by title and owning process, tell whether it
// is shown, read its sizes, adopt it as a child of one of this program's
// windows, move it, rescue it on screen as a framed window, close it
// politely, bring it forward and hand the keyboard between it and this
// program. Standard C++ only, so the Windows form compiles with the mingw-w64
// cross compiler.
//
// Windows: the user32 window functions. Elsewhere no foreign window can be
// adopted: `can_adopt_windows()` is false, nothing is found and every call
// answers false (the screen then opens in its own window).
//
// Handles are the system's window handles as integers. No call throws;
// `adopt_window` answers the failure as a text. Any thread, except the focus
// calls, which belong to the thread that owns this program's windows.
#include <cstdint>
#include <optional>
#include <string>

namespace velmora::platform {

using WindowHandle = std::uintptr_t;

struct WindowBox {
  int x = 0, y = 0, width = 0, height = 0;
};

bool can_adopt_windows();

// The top-level window owned by process `pid` whose title equals `title`
// (case-folded), else the first one whose title contains it, in the system's
// enumeration order. Nothing for an empty title.
std::optional<WindowHandle> find_window(const std::string& title, long long pid);
bool window_visible(WindowHandle window);
// The client area (x and y 0).
std::optional<WindowBox> window_client_box(WindowHandle window);
// The outer rectangle, relative to the parent's client area for a child.
std::optional<WindowBox> window_box(WindowHandle window);
// The parent window; nothing for a top-level window or a failure.
std::optional<WindowHandle> window_parent(WindowHandle window);

// Makes `child` a real child window of `parent` (child style, no frame),
// sized to at least 1 x 1 of the given size at (0, 0), and shows it. The
// failure's text, or nothing when it was adopted.
std::optional<std::string> adopt_window(WindowHandle child, WindowHandle parent, int width, int height);
bool move_window(WindowHandle window, const WindowBox& to);
// Detaches the window, gives it a frame, places it at `to`, shows it and
// brings it forward.
bool rescue_window(WindowHandle window, const WindowBox& to);
// Asks the window to close as its close button would; an adopted window is
// first moved off screen and detached. Whether the request was posted.
bool post_window_close(WindowHandle window);
// Restores a minimised window.
bool restore_window(WindowHandle window);
bool foreground_window(WindowHandle window);

// The keyboard: give another process's top-level window the keyboard focus;
// give an adopted child of `container` the focus; move the focus from the
// child to `to` (only while the child holds it, or with `if_lost` also when
// no window holds it); claim it for one of this thread's windows.
bool focus_foreign_window(WindowHandle window);
bool focus_adopted_child(WindowHandle child, WindowHandle container);
bool release_adopted_focus(WindowHandle child, WindowHandle to, bool if_lost);
bool claim_window_focus(WindowHandle window);

// Whether a native message the GUI toolkit passed on (`event_type` its name
// for the message kind, `message` the address of the system's message record)
// tells a parent that a mouse button was pressed over one of its children.
bool is_child_button_down(const std::string& event_type, const void* message);

}  // namespace velmora::platform
