#pragma once
// A private X server (Xvfb) and a small X client that sees the top-level
// windows of other programs and closes them as a window manager's close
// button would (WM_DELETE_WINDOW). Used by the end-to-end tests of the
// desktop application and by the start benchmark.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/platform/process.h"

namespace velmora::test {

// Xvfb on a free display, 1600x1000x24, no TCP; stopped when destroyed.
class PrivateXServer {
 public:
  // Throws std::runtime_error when Xvfb is missing or does not start.
  PrivateXServer();
  ~PrivateXServer();
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;
  const std::string& display() const { return display_; }  // ":N"
  static bool available();

 private:
  std::unique_ptr<platform::ChildProcess> server_;
  std::string display_;
};

struct TopLevel {
  std::uint32_t id = 0;
  std::string title;  // _NET_WM_NAME (UTF-8), else WM_NAME
};

class XClient {
 public:
  explicit XClient(const std::string& display);  // throws when it cannot connect
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  // The mapped (viewable) children of the root window.
  std::vector<TopLevel> top_levels();
  // Waits until a viewable top-level window satisfies `match`; woken by the
  // server's map and property notifications.
  std::optional<TopLevel> wait_for(const std::function<bool(const TopLevel&)>& match,
                                   std::chrono::milliseconds timeout);
  // Asks the window's program to close it (WM_PROTOCOLS / WM_DELETE_WINDOW).
  void close(std::uint32_t window);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Matchers: the exact title, or a title that starts with `prefix`.
std::function<bool(const TopLevel&)> titled(const std::string& title);
std::function<bool(const TopLevel&)> title_starts_with(const std::string& prefix);

}  // namespace velmora::test
