// The Logcat page on the simulated head unit, in the page rig: it shows its
// notice, closes, and leaves no adb process of this test for the device.
#include <gtest/gtest.h>

#include <QLabel>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "simdevice/sim_fixture.h"
#include "support/gui/page_rig.h"
#include "velmora/core/handler.h"
#include "velmora/gui/pages/logcat/logcat_view.h"
#include "velmora/platform/process.h"

namespace velmora::gui {
namespace {

using test::PageParts;
using test::PageRig;

std::unique_ptr<LogcatPanel> make_logcat(const PageParts& parts) { return std::make_unique<LogcatPanel>(parts.handler); }

class LogcatPageOnDevice : public velmora::test::SimDeviceTest {};

TEST_F(LogcatPageOnDevice, ShowsItsNoticeAndClosesWithoutLeavingAnAdbProcess) {
  PageRig<LogcatPanel> rig(sim(), "headunit", make_logcat);
  const auto* notice = rig.page().findChild<QLabel*>(QStringLiteral("unbuiltNotice"));
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->text(), QStringLiteral("Logcat capture is not in this build."));
  EXPECT_FALSE(rig.page().closed());

  rig.close();
  EXPECT_TRUE(rig.page().closed());
  EXPECT_EQ(rig.adb_children(), std::vector<std::string>{});
  // The handler let the device go, as a closed tab does.
  EXPECT_EQ(sim().state_of(rig.device().serial()), "");
}

// What the page tests above rely on: an adb process the test started for
// the device is seen while it runs, and only then.
TEST_F(LogcatPageOnDevice, TheRigSeesAnAdbProcessOfTheTestUntilItEnds) {
  PageRig<LogcatPanel> rig(sim(), "headunit", make_logcat);
  EXPECT_EQ(rig.adb_children(), std::vector<std::string>{});
  auto child = rig.parts().handler->popen({"shell", "sleep 30"});
  const auto running = rig.adb_children();
  ASSERT_EQ(running.size(), 1u);
  EXPECT_NE(running.front().find(" shell "), std::string::npos) << running.front();
  child->kill();
  EXPECT_TRUE(child->wait(std::chrono::milliseconds(10000)).has_value());
  EXPECT_EQ(rig.adb_children(), std::vector<std::string>{});
}

}  // namespace
}  // namespace velmora::gui
