#pragma once
// The screen panel's window system on X11, for the tests under a private X
// server: windows are found by _NET_WM_PID and title, adopted with
// XReparentWindow, closed with WM_DELETE_WINDOW. There is no window manager,
// so the focus calls answer false and the keyboard stays on the adb route.
// Each call opens its own connection, so the close workers may call
// post_close from their threads.
#include <string>

#include "velmora/gui/pages/screen/window_system.h"

namespace velmora::test {

class XWindowSystem final : public gui::WindowSystem {
 public:
  explicit XWindowSystem(std::string display) : display_(std::move(display)) {}
  bool can_embed() const override { return true; }
  std::optional<Handle> find(const std::string& title, long long pid) override;
  bool visible(Handle window) override;
  std::optional<gui::NativeRect> client_rect(Handle window) override;
  void adopt(Handle child, Handle parent, int width, int height) override;
  std::optional<Handle> parent(Handle window) override;
  std::optional<gui::NativeRect> rect(Handle window) override;
  bool move(Handle window, const gui::NativeRect& to) override;
  bool rescue(Handle window, const gui::NativeRect& to) override;
  bool post_close(Handle window) override;
  bool restore(Handle) override { return false; }
  bool foreground(Handle) override { return false; }
  bool focus_child(Handle, Handle) override { return false; }
  bool release_child_focus(Handle, Handle, bool) override { return false; }
  bool claim_focus(Handle) override { return false; }

 private:
  std::string display_;
};

}  // namespace velmora::test
