#pragma once
// One page of a device tab on a real handler: Debian's adb on the simulated
// device fixture's private server, the handler in safe mode and connected
// (as the tab's connect worker hands it over), the tab's adb gate and device
// command dispatcher, the device as a saved target; no facts learnt, not a
// car. A factory builds the page from that context, as the tab does; the rig
// shows it and, on close, tears it down as the tab does: the gate closed, the
// page's close_panel(), the dispatcher retired, the parked workers awaited,
// then the handler disconnected. Link velmora_page_rig.
//
//   class LogcatOnDevice : public velmora::test::SimDeviceTest {};
//   TEST_F(LogcatOnDevice, ...) {
//     PageRig<LogcatPanel> rig(sim(), "headunit",
//                              [](const PageContext& c) { return std::make_unique<LogcatPanel>(c); });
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
#include "velmora/gui/pages/page_context.h"

class QWidget;

namespace velmora::gui::test {

// The same context with the car flag set, as a tab gives it once the probe
// found a car.
inline PageContext as_car(PageContext context) {
  context.automotive = true;
  return context;
}

class PageRigBase {
 public:
  PageRigBase(const PageRigBase&) = delete;
  PageRigBase& operator=(const PageRigBase&) = delete;

  // The page's context. Its dispatcher is null once the rig has closed.
  const PageContext& context() const { return context_; }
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
  PageContext context_;
  bool torn_down_ = false;
};

template <typename Page>
class PageRig : public PageRigBase {
 public:
  using Factory = std::function<std::unique_ptr<Page>(const PageContext&)>;

  PageRig(velmora::test::SimFixture& sim, const std::string& profile, const Factory& make)
      : PageRigBase(sim, profile), page_(make(context())) {
    show(*page_);
  }
  ~PageRig() { close(); }

  Page& page() const { return *page_; }

  // Idempotent. The page itself stays until the rig goes, for the test to
  // look at.
  void close() {
    tear_down([this] { page_->close_panel(); });
  }

 private:
  std::unique_ptr<Page> page_;
};

}  // namespace velmora::gui::test
