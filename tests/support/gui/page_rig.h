#pragma once
// One page of a device tab on a real handler: Debian's adb on the simulated
// device fixture's private server, the handler in safe mode and connected
// (as the tab's connect worker hands it over), the tab's adb gate and device
// command dispatcher. A factory builds the page from those parts; the rig
// shows it and, on close, tears it down as the tab does: the gate closed, the
// page's close_panel(), the dispatcher retired, the parked workers awaited,
// then the handler disconnected. Link velmora_page_rig.
//
//   class LogcatOnDevice : public velmora::test::SimDeviceTest {};
//   TEST_F(LogcatOnDevice, ...) {
//     PageRig<LogcatPanel> rig(sim(), "headunit",
//                              [](const PageParts& p) { return std::make_unique<LogcatPanel>(p.handler); });
//     ...
//     rig.close();
//     EXPECT_EQ(rig.adb_children(), std::vector<std::string>{});
//   }
//
// The rig lives inside the test body (the fixture outlives it). UI thread only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "simdevice/sim_fixture.h"
#include "velmora/util/json.h"

class QWidget;

namespace velmora {
class ADBHandler;
}

namespace velmora::gui {
class AdbGate;
class DeviceCommandDispatcher;
}  // namespace velmora::gui

namespace velmora::gui::test {

// What a page gets from its tab.
struct PageParts {
  std::shared_ptr<ADBHandler> handler;
  std::shared_ptr<AdbGate> gate;
  // Running; null once the rig has closed.
  DeviceCommandDispatcher* dispatcher = nullptr;
  // The device as a saved target: its serial on the fixture's adb server.
  util::Json target;
};

class PageRigBase {
 public:
  PageRigBase(const PageRigBase&) = delete;
  PageRigBase& operator=(const PageRigBase&) = delete;

  const PageParts& parts() const { return parts_; }
  velmora::test::SimDevice& device() const { return device_; }

  // The command lines (arguments joined by blanks) of the adb processes this
  // test process started, directly or through its children, that name the
  // device's serial; the adb server is not one of them.
  std::vector<std::string> adb_children() const;

 protected:
  // Starts a device of `profile` and connects a handler to it; throws when
  // it cannot connect.
  PageRigBase(velmora::test::SimFixture& sim, const std::string& profile);
  ~PageRigBase();

  // Shows the page at a tab's size and waits until it is exposed.
  static void show(QWidget& page);
  // The tab's teardown around `close_page`, once (later calls do nothing); a
  // failure in any step is a test failure, and the later steps still run.
  // The destructor runs it without a page when no page got that far.
  void tear_down(const std::function<void()>& close_page);

 private:
  velmora::test::SimDevice& device_;
  PageParts parts_;
  bool torn_down_ = false;
};

template <typename Page>
class PageRig : public PageRigBase {
 public:
  using Factory = std::function<std::unique_ptr<Page>(const PageParts&)>;

  PageRig(velmora::test::SimFixture& sim, const std::string& profile, const Factory& make)
      : PageRigBase(sim, profile), page_(make(parts())) {
    show(*page_);
  }
  ~PageRig() { close(); }

  Page& page() const { return *page_; }

  // Idempotent. The page itself stays until the rig goes, for the test to
  // look at.
  void close() { tear_down([this] { page_->close_panel(); }); }

 private:
  std::unique_ptr<Page> page_;
};

}  // namespace velmora::gui::test
