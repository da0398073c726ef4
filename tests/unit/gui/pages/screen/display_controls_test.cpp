// The display wall's key row on the simulated head unit: each key aimed at
// its display (or the whole device), at most 16 presses waiting per row with
// one warning per congestion, and refused presses reported.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <atomic>

#include "support/gui/event_wait.h"
#include "support/gui/page_rig.h"
#include "support/gui/screen_checks.h"
#include "support/gui/spy_lines.h"
#include "velmora/gui/pages/device_command_dispatcher.h"
#include "velmora/gui/pages/screen/display_controls.h"
#include "velmora/gui/pages/tab_page.h"

namespace velmora::gui {
namespace {

using test::journal_has;
using test::lines_of;
using test::PageRig;
using test::wait_until;

// Two key rows, for displays 0 and 2, as two wall tiles have them.
class Rows : public TabPage {
 public:
  // Both rows share the page's one dispatcher, so a blocked command holds up both queues while
  // each row keeps its own count. The row for display 0 gets an empty callback; the one for
  // display 2 counts its screenshot clicks in shots.
  explicit Rows(const PageContext& parts) : dispatcher(parts.dispatcher) {
    auto* layout = new QVBoxLayout(this);
    main = new DisplayControls(parts.handler, 0, parts.dispatcher, {}, this);
    cluster = new DisplayControls(
        parts.handler, 2, parts.dispatcher, [this] { ++shots; }, this);
    layout->addWidget(main);
    layout->addWidget(cluster);
  }
  void close_panel() noexcept override {}
  DeviceCommandDispatcher* dispatcher;
  DisplayControls* main = nullptr;
  DisplayControls* cluster = nullptr;
  int shots = 0;
};

// Adds nothing to SimDeviceTest, which supplies sim(); the class only gives these tests their own
// suite name.
class DisplayKeysOnHeadUnit : public velmora::test::SimDeviceTest {};

TEST_F(DisplayKeysOnHeadUnit, KeysGoToTheirDisplayOrTheWholeDevice) {
  PageRig<Rows> rig(sim(), "headunit", [](const PageContext& p) { return std::make_unique<Rows>(p); });
  Rows& rows = rig.page();
  // The row's buttons, in order, with their tool tips.
  ASSERT_EQ(rows.cluster->buttons.size(), 8);
  // The row built with an empty callback has one button fewer than the row that was given one.
  EXPECT_EQ(rows.main->buttons.size(), 7);
  EXPECT_EQ(rows.cluster->buttons[QStringLiteral("back")]->toolTip(), QStringLiteral("Back on display 2"));
  EXPECT_EQ(rows.cluster->buttons[QStringLiteral("vol_up")]->toolTip(), QStringLiteral("Volume up on this device"));
  // A click must not take the keyboard focus away from the widget that had it.
  EXPECT_EQ(rows.cluster->buttons[QStringLiteral("back")]->focusPolicy(), Qt::NoFocus);

  QTest::mouseClick(rows.cluster->buttons[QStringLiteral("back")], Qt::LeftButton);
  // The click only queues the command and the dispatcher runs it later, so the test polls the
  // device's journal instead of checking at once.
  ASSERT_TRUE(wait_until([&] { return journal_has(rig.device(), "input -d 2 keyevent 4"); }, 10000));
  QTest::mouseClick(rows.main->buttons[QStringLiteral("back")], Qt::LeftButton);
  // For display 0 the command carries no -d option. The earlier "input -d 2 keyevent 4" does not
  // contain this text, so it cannot satisfy the check by itself.
  ASSERT_TRUE(wait_until([&] { return journal_has(rig.device(), "input keyevent 4"); }, 10000));
  // Calling send_key directly shows its result: true means the press was accepted. The volume key
  // still carries the row's -d 2, although its tool tip speaks of the whole device.
  EXPECT_TRUE(rows.cluster->send_key(QStringLiteral("vol_up"), QStringLiteral("Volume up")));
  ASSERT_TRUE(wait_until([&] { return journal_has(rig.device(), "input -d 2 keyevent 24"); }, 10000));
  ASSERT_TRUE(wait_until([&] { return rows.cluster->pending() == 0 && rows.main->pending() == 0; }));
  QTest::mouseClick(rows.cluster->buttons[QStringLiteral("screenshot")], Qt::LeftButton);
  // The callback runs within the click itself, so the count is read without waiting.
  EXPECT_EQ(rows.shots, 1);
}

TEST_F(DisplayKeysOnHeadUnit, TheSeventeenthWaitingPressIsDroppedWithOneWarning) {
  PageRig<Rows> rig(sim(), "headunit", [](const PageContext& p) { return std::make_unique<Rows>(p); });
  Rows& rows = rig.page();
  QSignalSpy log(rows.cluster, &DisplayControls::log);
  // The dispatcher is busy with something else until released.
  auto release = std::make_shared<std::atomic<bool>>(false);
  // The lambda holds its own shared_ptr to the flag, so the flag lives as long as the queued
  // command does, whatever happens to the test's local variable.
  rows.dispatcher->submit([release] {
    while (!release->load()) QThread::msleep(5);
  });
  // The blocking command was submitted past the row and does not use up a place, so all 16 presses
  // fit.
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(rows.cluster->send_key(QStringLiteral("back"))) << i;
  EXPECT_FALSE(rows.cluster->send_key(QStringLiteral("back")));
  // The limit counts the row's presses together, not per key: a different key is refused as well,
  // and this second refusal adds no second log line.
  EXPECT_FALSE(rows.cluster->send_key(QStringLiteral("home")));
  EXPECT_EQ(lines_of(log),
            QStringList{QStringLiteral(
                "[WARNING] display 2: the device is not keeping up, so some button presses were dropped")});
  // Another row is not held up by this one's queue.
  EXPECT_TRUE(rows.main->send_key(QStringLiteral("home")));
  // Once the blocker returns, the 16 queued presses run on the simulated device one by one, hence
  // the long wait. The count has to reach 0 before the second half, as that is what lets the row
  // warn again.
  release->store(true);
  ASSERT_TRUE(wait_until([&] { return rows.cluster->pending() == 0; }, 30000));
  // Every press settled: the next congestion warns again.
  auto again = std::make_shared<std::atomic<bool>>(false);
  rows.dispatcher->submit([again] {
    while (!again->load()) QThread::msleep(5);
  });
  for (int i = 0; i < 16; ++i) rows.cluster->send_key(QStringLiteral("back"));
  EXPECT_FALSE(rows.cluster->send_key(QStringLiteral("back")));
  // The spy still holds the first congestion's line, so 2 means exactly one new warning.
  EXPECT_EQ(log.count(), 2);
  // Lets the queued presses finish before the page and its rows are torn down.
  again->store(true);
  ASSERT_TRUE(wait_until([&] { return rows.cluster->pending() == 0; }, 30000));
}

TEST_F(DisplayKeysOnHeadUnit, ARefusedPressIsReportedAndSettles) {
  PageRig<Rows> rig(sim(), "headunit", [](const PageContext& p) { return std::make_unique<Rows>(p); });
  Rows& rows = rig.page();
  QSignalSpy log(rows.cluster, &DisplayControls::log);
  // After stop() the dispatcher refuses new commands, so send_key fails at once with the row's
  // queue empty, a different path from the limit of 16.
  rows.dispatcher->stop();
  EXPECT_FALSE(rows.cluster->send_key(QStringLiteral("back"), QStringLiteral("Back")));
  // A refused press must not stay in the count, or it would use up one of the row's 16 places for
  // good.
  EXPECT_EQ(rows.cluster->pending(), 0);
  // The line joins the display, the label given as send_key's second argument and the dispatcher's
  // own reason.
  EXPECT_EQ(lines_of(log),
            QStringList{QStringLiteral("[WARNING] display 2 Back: ") + DeviceCommandDispatcher::CLOSING});
}

}  // namespace
}  // namespace velmora::gui
