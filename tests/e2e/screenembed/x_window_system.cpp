#include "x_window_system.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <stdexcept>

namespace velmora::test {

namespace {

struct Connection {
  explicit Connection(const std::string& name) : dpy(XOpenDisplay(name.c_str())) {}
  ~Connection() {
    if (dpy) XCloseDisplay(dpy);
  }
  Display* dpy;
};

int ignore_errors(Display*, XErrorEvent*) { return 0; }

std::string folded(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::optional<long> pid_of(Display* dpy, Window w) {
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom prop = XInternAtom(dpy, "_NET_WM_PID", False);
  if (XGetWindowProperty(dpy, w, prop, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) != Success ||
      !data || n == 0) {
    if (data) XFree(data);
    return std::nullopt;
  }
  const long pid = *reinterpret_cast<long*>(data);
  XFree(data);
  return pid;
}

std::string title_of(Display* dpy, Window w) {
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom prop = XInternAtom(dpy, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  if (XGetWindowProperty(dpy, w, prop, 0, 4096, False, utf8, &type, &format, &n, &after, &data) == Success && data &&
      n > 0) {
    std::string s(reinterpret_cast<char*>(data), n);
    XFree(data);
    return s;
  }
  if (data) XFree(data);
  char* name = nullptr;
  if (XFetchName(dpy, w, &name) && name) {
    std::string s(name);
    XFree(name);
    return s;
  }
  return {};
}

}  // namespace

std::optional<gui::WindowSystem::Handle> XWindowSystem::find(const std::string& title, long long pid) {
  if (title.empty()) return std::nullopt;
  Connection c(display_);
  if (!c.dpy) return std::nullopt;
  XSetErrorHandler(ignore_errors);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(c.dpy, DefaultRootWindow(c.dpy), &root, &parent, &children, &n)) return std::nullopt;
  std::optional<Handle> exact, similar;
  const std::string want = folded(title);
  for (unsigned int i = 0; i < n && !exact; ++i) {
    if (pid_of(c.dpy, children[i]) != std::optional<long>(static_cast<long>(pid))) continue;
    const std::string got = folded(title_of(c.dpy, children[i]));
    if (got.empty()) continue;
    if (got == want)
      exact = children[i];
    else if (!similar && got.find(want) != std::string::npos)
      similar = children[i];
  }
  if (children) XFree(children);
  return exact ? exact : similar;
}

bool XWindowSystem::visible(Handle window) {
  Connection c(display_);
  if (!c.dpy) return false;
  XSetErrorHandler(ignore_errors);
  XWindowAttributes a{};
  return XGetWindowAttributes(c.dpy, window, &a) && a.map_state == IsViewable;
}

std::optional<gui::NativeRect> XWindowSystem::client_rect(Handle window) {
  Connection c(display_);
  if (!c.dpy) return std::nullopt;
  XSetErrorHandler(ignore_errors);
  XWindowAttributes a{};
  if (!XGetWindowAttributes(c.dpy, window, &a)) return std::nullopt;
  return gui::NativeRect{0, 0, a.width, a.height};
}

std::optional<gui::NativeRect> XWindowSystem::rect(Handle window) {
  Connection c(display_);
  if (!c.dpy) return std::nullopt;
  XSetErrorHandler(ignore_errors);
  XWindowAttributes a{};
  if (!XGetWindowAttributes(c.dpy, window, &a)) return std::nullopt;
  return gui::NativeRect{a.x, a.y, a.width, a.height};
}

std::optional<gui::WindowSystem::Handle> XWindowSystem::parent(Handle window) {
  Connection c(display_);
  if (!c.dpy) return std::nullopt;
  XSetErrorHandler(ignore_errors);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(c.dpy, window, &root, &parent, &children, &n)) return std::nullopt;
  if (children) XFree(children);
  if (parent == root || parent == 0) return std::nullopt;
  return parent;
}

void XWindowSystem::adopt(Handle child, Handle parent_window, int width, int height) {
  {
    Connection c(display_);
    if (!c.dpy) throw std::runtime_error("the X server could not be reached");
    XSetErrorHandler(ignore_errors);
    XReparentWindow(c.dpy, child, parent_window, 0, 0);
    XResizeWindow(c.dpy, child, static_cast<unsigned>(std::max(1, width)), static_cast<unsigned>(std::max(1, height)));
    XMapWindow(c.dpy, child);
    XSync(c.dpy, False);
  }
  if (parent(child) != std::optional<Handle>(parent_window))
    throw std::runtime_error("the X server rejected the scrcpy child-window attachment");
}

bool XWindowSystem::move(Handle window, const gui::NativeRect& to) {
  Connection c(display_);
  if (!c.dpy) return false;
  XSetErrorHandler(ignore_errors);
  XMoveResizeWindow(c.dpy, window, to.x, to.y, static_cast<unsigned>(std::max(1, to.width)),
                    static_cast<unsigned>(std::max(1, to.height)));
  XSync(c.dpy, False);
  return true;
}

bool XWindowSystem::rescue(Handle window, const gui::NativeRect& to) {
  Connection c(display_);
  if (!c.dpy) return false;
  XSetErrorHandler(ignore_errors);
  XReparentWindow(c.dpy, window, DefaultRootWindow(c.dpy), to.x, to.y);
  XMoveResizeWindow(c.dpy, window, to.x, to.y, static_cast<unsigned>(to.width), static_cast<unsigned>(to.height));
  XMapRaised(c.dpy, window);
  XSync(c.dpy, False);
  return true;
}

bool XWindowSystem::post_close(Handle window) {
  Connection c(display_);
  if (!c.dpy) return false;
  XSetErrorHandler(ignore_errors);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(c.dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(c.dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(c.dpy, window, False, NoEventMask, &ev) != 0;
  XSync(c.dpy, False);
  return sent;
}

}  // namespace velmora::test
