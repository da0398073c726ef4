#pragma once
// scrcpy's viewer window as the screen panel holds it, over the window
// system (window_system.h): adopted as a child of the panel's video
// container, or known as a separate top-level window, or neither. It finds
// the window, adopts it and re-attaches it when the container's native window
// changed, keeps it fitted to the container, rescues it on screen as a
// framed window, and hands the keyboard to it and back.
//
// It holds the handles only; when to adopt, and what to tell the user, is the
// panel's. Threads: the UI thread.
#include <QString>
#include <optional>

#include "velmora/gui/pages/screen/window_system.h"

class QWidget;

namespace velmora::gui {

class WindowHost {
 public:
  using Handle = WindowSystem::Handle;

  // `container` is the panel's video container (native); not owned.
  explicit WindowHost(QWidget* container);

  // The container's native window, nothing without a container.
  std::optional<Handle> container_handle() const;
  // scrcpy's window by its title and process; nothing for an empty title or
  // a window system that fails.
  std::optional<Handle> find(const QString& title, long long pid) const;

  // The adopted child, nothing while none is adopted.
  std::optional<Handle> child() const { return child_; }
  bool embedded() const { return child_.has_value(); }
  std::optional<Handle> separate() const { return separate_; }
  void set_separate(std::optional<Handle> window) { separate_ = window; }

  // Adopts `window` into the container at the container's size. The window
  // system's failure text on failure (nothing adopted then), else empty.
  QString adopt(Handle window);
  // Adopts the child again when the container's native window is no longer
  // its parent; the failure text, else empty. Nothing to do without a child.
  QString reattach();
  // Sizes the child to the container's client area, unless it is within a
  // pixel of it already.
  void fit();
  // Shows `window` framed on screen, at least 720 x 520; on success it is the
  // separate window and nothing is adopted any more.
  bool rescue(Handle window);
  // Forgets every handle; the child if one was adopted, else the separate
  // window.
  std::optional<Handle> release();

  // Gives the child the keyboard; when it refuses, the container claims it.
  // Whether the child took it.
  bool focus_child();
  // Hands the keyboard back from the child to the native window `to`.
  void release_child_focus(Handle to, bool if_lost);

 private:
  QWidget* container_;
  std::optional<Handle> child_;
  std::optional<Handle> parent_;
  std::optional<Handle> separate_;
};

}  // namespace velmora::gui
