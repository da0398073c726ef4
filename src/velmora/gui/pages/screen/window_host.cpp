/*
 * Tracks one foreign window through three optional handles: the adopted child, the container
 * window it was last adopted into, and a window standing on its own. Native work goes through
 * window_system(), looked up afresh by each method, and a failure there comes back as a text, an
 * empty optional or false. A successful adoption sets the child and its parent together, which
 * reattach() later compares with the container's current window. A rescue moves the handle from
 * child to separate, and release() empties all three.
 */
#include "velmora/gui/pages/screen/window_host.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

namespace velmora::gui {

WindowHost::WindowHost(QWidget* container) : container_(container) {}

std::optional<WindowHost::Handle> WindowHost::container_handle() const {
  if (!container_) return std::nullopt;
  return static_cast<Handle>(container_->winId());
}

std::optional<WindowHost::Handle> WindowHost::find(const QString& title, long long pid) const {
  if (title.isEmpty()) return std::nullopt;
  try {
    return window_system().find(title.toStdString(), pid);
  } catch (...) {
    return std::nullopt;
  }
}

QString WindowHost::adopt(Handle window) {
  const std::optional<Handle> parent = container_handle();
  try {
    if (!parent) throw std::runtime_error("the video container has no native window");
    window_system().adopt(window, *parent, container_->width(), container_->height());
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
  // Reached only once the adoption succeeded, so a failure leaves the previously held handles as
  // they were.
  child_ = window;
  parent_ = parent;
  return {};
}

QString WindowHost::reattach() {
  if (!child_) return {};
  WindowSystem& ws = window_system();
  const std::optional<Handle> current = container_handle();
  try {
    // Two ways to lose the link are checked: the container has a new native window, or the child's
    // real parent is no longer the container. If both still match, nothing is adopted again.
    if (current != parent_ || ws.parent(*child_) != current) {
      if (!current) throw std::runtime_error("the video container has no native window");
      ws.adopt(*child_, *current, container_->width(), container_->height());
      parent_ = current;
    }
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
  return {};
}

void WindowHost::fit() {
  if (!child_) return;
  WindowSystem& ws = window_system();
  try {
    int w = 0, h = 0;
    std::optional<NativeRect> client;
    if (std::optional<Handle> c = container_handle()) client = ws.client_rect(*c);
    if (client) {
      w = client->width;
      h = client->height;
    } else {
      // Without a native client size, Qt's logical size is scaled to device pixels: a width of 801
      // at ratio 1.25 gives 1001.25, rounded to 1001.
      const qreal ratio = container_->devicePixelRatioF();
      w = static_cast<int>(std::lround(container_->width() * ratio));
      h = static_cast<int>(std::lround(container_->height() * ratio));
    }
    w = std::max(1, w);
    h = std::max(1, h);
    const std::optional<NativeRect> now = ws.rect(*child_);
    // The one pixel tolerance keeps a repeated fit from moving the window each time. For a 1280 x
    // 720 area, 1279 x 719 is left alone and 1278 x 720 is resized.
    if (now && std::abs(now->width - w) <= 1 && std::abs(now->height - h) <= 1) return;
    ws.move(*child_, NativeRect{0, 0, w, h});
  } catch (...) {
  }
}

bool WindowHost::rescue(Handle window) {
  // Each side is raised separately: a 640 x 600 container gives a 720 x 600 window.
  const NativeRect to{120, 90, std::max(720, container_->width()), std::max(520, container_->height())};
  try {
    if (!window_system().rescue(window, to)) return false;
  } catch (...) {
    return false;
  }
  child_.reset();
  parent_.reset();
  separate_ = window;
  return true;
}

std::optional<WindowHost::Handle> WindowHost::release() {
  // The child takes precedence over the separate window, and the choice is copied out before the
  // resets below clear both.
  std::optional<Handle> out = child_ ? child_ : separate_;
  child_.reset();
  separate_.reset();
  parent_.reset();
  return out;
}

bool WindowHost::focus_child() {
  if (!child_) return false;
  bool native = false;
  try {
    if (std::optional<Handle> c = container_handle()) native = window_system().focus_child(*child_, *c);
    // The container's claim is only a fallback, and its result is ignored: the method still
    // returns false, since the child did not take the keyboard.
    if (!native)
      if (std::optional<Handle> c = container_handle()) window_system().claim_focus(*c);
  } catch (...) {
    native = false;
  }
  return native;
}

void WindowHost::release_child_focus(Handle to, bool if_lost) {
  if (!child_) return;
  try {
    window_system().release_child_focus(*child_, to, if_lost);
  } catch (...) {
  }
}

}  // namespace velmora::gui
