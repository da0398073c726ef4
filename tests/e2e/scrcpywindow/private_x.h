#pragma once
// A private X server (Debian's Xvfb) for window tests, and what the tests ask
// the server about top-level windows. Only this file and private_x.cpp see Xlib.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::test {

// What the X server knows of one top-level window.
struct XWindowInfo {
  unsigned long id = 0;
  std::string wm_name;      // WM_NAME decoded to UTF-8 (STRING is Latin-1)
  std::string net_wm_name;  // _NET_WM_NAME (UTF8_STRING)
  std::optional<long> pid;  // _NET_WM_PID
  bool viewable = false;    // mapped and every ancestor mapped
  int x = 0, y = 0, width = 0, height = 0;
  std::optional<std::vector<long>> motif_hints;  // _MOTIF_WM_HINTS
  std::vector<std::string> states;               // _NET_WM_STATE atom names
  std::vector<std::string> protocols;            // WM_PROTOCOLS atom names
};

class PrivateXServer {
 public:
  // Starts Xvfb on a free display number (-displayfd) with one
  // screen of width x height x 24 and connects to it. Returns null and says
  // why when Xvfb is not installed or does not come up.
  static std::unique_ptr<PrivateXServer> start(int width, int height, std::string& why_not);
  ~PrivateXServer();  // disconnects, then ends Xvfb (SIGTERM, SIGKILL after 5 s) and reaps it
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  // ":N", the value for DISPLAY.
  const std::string& display() const { return display_; }

  // The top-level windows: the root's children (no window manager runs here).
  std::vector<XWindowInfo> top_windows();
  // The first top-level window whose WM_NAME or _NET_WM_NAME is title.
  std::optional<XWindowInfo> find_titled(const std::string& title);
  // Waits for a viewable window titled so.
  std::optional<XWindowInfo> await_titled(const std::string& title, std::chrono::milliseconds within);
  // Sends WM_DELETE_WINDOW as a window manager does when the user closes it.
  void send_delete(unsigned long window);
  // Distinct pixel values at the window's centre and four corners.
  std::vector<unsigned long> sample_pixels(unsigned long window);
  // The pixel value the screen shows at x, y (the root window's contents).
  unsigned long screen_pixel(int x, int y);

 private:
  PrivateXServer() = default;
  int pid_ = -1;
  std::string display_;
  void* dpy_ = nullptr;  // Display*
};

}  // namespace velmora::test
