// Windows: another program's windows through user32. scrcpy's window is found
// by its per-launch title among the top-level windows of the process the
// panel started, adopted as a real child window (child style set, popup and
// frame cleared before SetParent, which Windows requires of a top-level
// window it attaches), kept sized with MoveWindow and closed with WM_CLOSE,
// which scrcpy handles like Ctrl+C (a recording gets its index).
#include "velmora/platform/native_windows.h"

#include <algorithm>
#include <string>

#include "velmora/platform/win/win_util.h"

namespace velmora::platform {
namespace {

// The pointer-sized style words; the message numbers a parent notification
// may carry for a button press (pointer-down included, which older headers
// may lack).
constexpr int kStyle = GWL_STYLE;
constexpr int kExStyle = GWL_EXSTYLE;
constexpr UINT kParentNotify = 0x0210;
constexpr UINT kButtonDowns[] = {0x0201, 0x0204, 0x0207, 0x020B, 0x0246};

HWND hwnd_of(WindowHandle h) { return reinterpret_cast<HWND>(h); }

bool alive(HWND w) { return w && ::IsWindow(w); }

LONG_PTR style_of(HWND w, int which) { return ::GetWindowLongPtrW(w, which); }

void set_style(HWND w, int which, LONG_PTR value) {
  ::SetLastError(0);
  ::SetWindowLongPtrW(w, which, value);
}

DWORD owner_pid(HWND w) {
  DWORD pid = 0;
  ::GetWindowThreadProcessId(w, &pid);
  return pid;
}

std::wstring folded(std::wstring s) {
  if (!s.empty()) ::CharLowerBuffW(s.data(), static_cast<DWORD>(s.size()));
  return s;
}

std::wstring title_of(HWND w) {
  const int n = ::GetWindowTextLengthW(w);
  if (n <= 0) return {};
  std::wstring s(static_cast<std::size_t>(n) + 1, L'\0');
  const int got = ::GetWindowTextW(w, s.data(), n + 1);
  s.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return s;
}

struct Search {
  std::wstring want;
  DWORD pid = 0;
  HWND exact = nullptr;
  HWND similar = nullptr;
};

BOOL CALLBACK visit(HWND w, LPARAM data) {
  auto* s = reinterpret_cast<Search*>(data);
  if (owner_pid(w) != s->pid) return TRUE;
  const std::wstring title = folded(title_of(w));
  if (title.empty()) return TRUE;
  if (title == s->want) {
    s->exact = w;
    return FALSE;
  }
  if (!s->similar && title.find(s->want) != std::wstring::npos) s->similar = w;
  return TRUE;
}

// The window's real parent: nothing for a top-level window.
HWND parent_of(HWND w) {
  HWND p = ::GetAncestor(w, GA_PARENT);
  return p == ::GetDesktopWindow() ? nullptr : p;
}

// Runs `step` with this thread's input joined to `window`'s thread, so that
// the focus calls see and move the other thread's focus; always detached
// again.
template <typename Step>
bool with_input_of(HWND window, Step step) {
  const DWORD theirs = window ? ::GetWindowThreadProcessId(window, nullptr) : 0;
  const DWORD mine = ::GetCurrentThreadId();
  const bool attached = theirs && theirs != mine && ::AttachThreadInput(mine, theirs, TRUE);
  const bool result = step();
  if (attached) ::AttachThreadInput(mine, theirs, FALSE);
  return result;
}

}  // namespace

bool can_adopt_windows() { return true; }

std::optional<WindowHandle> find_window(const std::string& title, long long pid) {
  if (title.empty() || pid <= 0 || pid > 0xFFFFFFFFLL) return std::nullopt;
  const std::wstring wide = win::widen(title);
  const DWORD owner = static_cast<DWORD>(pid);
  if (HWND w = ::FindWindowW(nullptr, wide.c_str()); w && owner_pid(w) == owner)
    return reinterpret_cast<WindowHandle>(w);
  Search search;
  search.want = folded(wide);
  search.pid = owner;
  ::EnumWindows(visit, reinterpret_cast<LPARAM>(&search));
  if (HWND w = search.exact ? search.exact : search.similar) return reinterpret_cast<WindowHandle>(w);
  return std::nullopt;
}

bool window_visible(WindowHandle window) {
  HWND w = hwnd_of(window);
  return alive(w) && ::IsWindowVisible(w);
}

std::optional<WindowBox> window_client_box(WindowHandle window) {
  HWND w = hwnd_of(window);
  RECT r{};
  if (!alive(w) || !::GetClientRect(w, &r)) return std::nullopt;
  return WindowBox{0, 0, static_cast<int>(r.right - r.left), static_cast<int>(r.bottom - r.top)};
}

std::optional<WindowBox> window_box(WindowHandle window) {
  HWND w = hwnd_of(window);
  RECT r{};
  if (!alive(w) || !::GetWindowRect(w, &r)) return std::nullopt;
  const int width = static_cast<int>(r.right - r.left), height = static_cast<int>(r.bottom - r.top);
  if (HWND p = parent_of(w)) {
    POINT corner{r.left, r.top};
    if (::ScreenToClient(p, &corner))
      return WindowBox{static_cast<int>(corner.x), static_cast<int>(corner.y), width, height};
  }
  return WindowBox{static_cast<int>(r.left), static_cast<int>(r.top), width, height};
}

std::optional<WindowHandle> window_parent(WindowHandle window) {
  HWND w = hwnd_of(window);
  if (!alive(w)) return std::nullopt;
  if (HWND p = parent_of(w)) return reinterpret_cast<WindowHandle>(p);
  return std::nullopt;
}

std::optional<std::string> adopt_window(WindowHandle child, WindowHandle parent, int width, int height) {
  HWND c = hwnd_of(child), p = hwnd_of(parent);
  if (!alive(c)) return std::string("the scrcpy window is gone");
  if (!alive(p)) return std::string("the video container has no native window");
  LONG_PTR style = style_of(c, kStyle);
  style = (style | WS_CHILD) & ~static_cast<LONG_PTR>(WS_POPUP | WS_CAPTION | WS_THICKFRAME);
  set_style(c, kStyle, style);
  ::SetParent(c, p);
  // A popup's GetParent names its owner, so the attachment is checked on
  // the ancestor chain.
  if (::GetAncestor(c, GA_PARENT) != p) return std::string("Windows rejected the scrcpy child-window attachment");
  if (!(style_of(c, kStyle) & WS_CHILD)) return std::string("Windows did not apply the embedded-window style");
  // Clicks into the child must notify the container (it hands the keyboard
  // to scrcpy on them).
  if (const LONG_PTR ex = style_of(c, kExStyle); ex & WS_EX_NOPARENTNOTIFY)
    set_style(c, kExStyle, ex & ~static_cast<LONG_PTR>(WS_EX_NOPARENTNOTIFY));
  if (!::SetWindowPos(c, nullptr, 0, 0, std::max(1, width), std::max(1, height), SWP_NOZORDER | SWP_FRAMECHANGED))
    return std::string("Windows could not size the embedded scrcpy window");
  ::ShowWindow(c, SW_SHOW);
  return std::nullopt;
}

bool move_window(WindowHandle window, const WindowBox& to) {
  HWND w = hwnd_of(window);
  return alive(w) && ::MoveWindow(w, to.x, to.y, std::max(1, to.width), std::max(1, to.height), TRUE);
}

bool rescue_window(WindowHandle window, const WindowBox& to) {
  HWND w = hwnd_of(window);
  if (!alive(w)) return false;
  ::SetParent(w, nullptr);
  if (parent_of(w)) return false;
  LONG_PTR style = style_of(w, kStyle);
  style = (style | WS_POPUP | WS_CAPTION | WS_THICKFRAME) & ~static_cast<LONG_PTR>(WS_CHILD);
  set_style(w, kStyle, style);
  if (!::SetWindowPos(w, nullptr, to.x, to.y, std::max(1, to.width), std::max(1, to.height),
                      SWP_NOZORDER | SWP_FRAMECHANGED))
    return false;
  ::ShowWindow(w, SW_SHOW);
  ::SetForegroundWindow(w);  // refused when another program is in front; the window is shown anyway
  return true;
}

bool post_window_close(WindowHandle window) {
  HWND w = hwnd_of(window);
  if (!alive(w)) return false;
  if (const LONG_PTR style = style_of(w, kStyle); style & WS_CHILD) {
    // Detached off screen first: the window closes as a top-level window and
    // never shows on screen while it does.
    ::SetWindowPos(w, nullptr, -32000, -32000, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ::SetParent(w, nullptr);
    set_style(w, kStyle, (style & ~static_cast<LONG_PTR>(WS_CHILD)) | WS_POPUP);
  }
  return ::PostMessageW(w, WM_CLOSE, 0, 0) != 0;
}

bool restore_window(WindowHandle window) {
  HWND w = hwnd_of(window);
  if (!alive(w)) return false;
  ::ShowWindow(w, SW_RESTORE);
  return true;
}

bool foreground_window(WindowHandle window) {
  HWND w = hwnd_of(window);
  return alive(w) && ::SetForegroundWindow(w);
}

bool focus_foreign_window(WindowHandle window) {
  HWND w = hwnd_of(window);
  if (!alive(w)) return false;
  HWND root = ::GetAncestor(w, GA_ROOT);
  ::SetForegroundWindow(root ? root : w);
  // No synthetic Alt press: the toolkit would take it for a menu key.
  return with_input_of(w, [&] {
    ::SetFocus(w);
    return ::GetFocus() == w;
  });
}

bool focus_adopted_child(WindowHandle child, WindowHandle container) {
  HWND c = hwnd_of(child), p = hwnd_of(container);
  if (!alive(c) || !alive(p) || !::IsChild(p, c)) return false;
  if (::GetFocus() == c) return true;
  if (::GetWindowThreadProcessId(c, nullptr) == 0) return false;
  // Focus moving straight from the container to a foreign child reads to
  // the toolkit as the whole application losing activation; it goes by the
  // top-level window first.
  if (::GetFocus() == p)
    if (HWND root = ::GetAncestor(p, GA_ROOT); root && root != p) ::SetFocus(root);
  bool held = false;
  with_input_of(c, [&] {
    ::SetFocus(c);
    held = ::GetFocus() == c;
    return held;
  });
  return held && ::GetFocus() == c;
}

bool release_adopted_focus(WindowHandle child, WindowHandle to, bool if_lost) {
  HWND c = hwnd_of(child), t = hwnd_of(to);
  if (!alive(t)) return false;
  return with_input_of(alive(c) ? c : nullptr, [&] {
    HWND now = ::GetFocus();
    // Never takes the keyboard from another window; a destroyed child leaves
    // no focus at all, and keys typed then would open menus.
    if (!(c && now == c) && !(if_lost && now == nullptr)) return false;
    ::SetFocus(t);
    return ::GetFocus() == t;
  });
}

bool claim_window_focus(WindowHandle window) {
  HWND w = hwnd_of(window);
  if (!alive(w)) return false;
  if (::GetFocus() != w) ::SetFocus(w);
  return ::GetFocus() == w;
}

bool is_child_button_down(const std::string& event_type, const void* message) {
  if (event_type != "windows_generic_MSG" || !message) return false;
  const MSG* msg = static_cast<const MSG*>(message);
  if (msg->message != kParentNotify) return false;
  const UINT what = LOWORD(msg->wParam);
  return std::find(std::begin(kButtonDowns), std::end(kButtonDowns), what) != std::end(kButtonDowns);
}

}  // namespace velmora::platform
