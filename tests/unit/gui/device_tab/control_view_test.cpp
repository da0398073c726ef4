// The Device Control page: where the controls go (beside the screen or as a
// strip below it, with a margin against flipping back and forth), how the
// width is divided beside the screen, and the page itself: one relayout per
// burst of resizes, the user's splitter sizes kept until the mode flips,
// one rebuild of the sections per flip, and the controls hidden by Maximize
// view and by the toggle.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QMouseEvent>
#include <QSplitter>
#include <QSplitterHandle>
#include <QTest>
#include <QToolButton>
#include <memory>

#include "support/gui/event_wait.h"
#include "velmora/core/handler.h"
#include "velmora/gui/device_tab/control_view.h"
#include "velmora/gui/pages/control/controls_panel.h"
#include "velmora/gui/pages/screen/mirror_panel.h"
#include "velmora/util/json.h"

namespace velmora::gui {
namespace {

using test::wait_until;

constexpr double WIDE = 16.0 / 9.0;

TEST(ChooseControlLayout, TheLargerPictureWinsOnlyByMoreThanTheMargin) {
  struct Case {
    double width, height, aspect, side, strip;
    const char* current;
    const char* mode;
  };
  const Case cases[] = {
      {1000, 1000, WIDE, 360, 300, "side", "below"},  // side picture 640, below 1000
      {1000, 1000, WIDE, 360, 300, "below", "below"},
      {1200, 700, WIDE, 360, 250, "side", "side"},  // 840 against 800: within 8 %
      {1200, 700, WIDE, 360, 250, "below", "below"},
      {1600, 900, WIDE, 360, 300, "below", "side"},
      {1000, 1000, 0, 360, 300, "side", "below"},  // aspect 0 is 16/9
      {1000, 1000, -2, 360, 300, "side", "below"},
      {100, 100, WIDE, 360, 300, "side", "side"},  // both pictures empty
  };
  for (const Case& c : cases)
    EXPECT_EQ(choose_control_layout(c.width, c.height, c.aspect, c.side, c.strip, QString::fromUtf8(c.current)),
              QString::fromUtf8(c.mode))
        << c.width << "x" << c.height << " from " << c.current;
  // Equal pictures keep the current mode whichever it is.
  EXPECT_EQ(choose_control_layout(1000, 1000, 1.0, 0, 0, QStringLiteral("below")), QStringLiteral("below"));
  EXPECT_EQ(choose_control_layout(1000, 1000, 1.0, 0, 0, QStringLiteral("side")), QStringLiteral("side"));
}

TEST(PlanSideLayout, TheScreenTakesItsPictureAndTheControlsTheFewestColumnsThatDoNotScroll) {
  const std::vector<ControlCardOption> options = {{1, 344, 404, 1200}, {2, 644, 784, 700}, {3, 964, 1164, 500}};
  struct Case {
    double width, height, aspect;
    std::vector<ControlCardOption> options;
    SidePlan plan;
  };
  const Case cases[] = {
      {1600, 900, WIDE, options, {1256, 344, 1}},
      {1600, 900, 9 / 19.5, options, {816, 784, 2}},
      {300, 900, WIDE, options, {150, 150, 1}},
      // Unsorted options are sorted first.
      {1600, 900, 9 / 19.5, {options[2], options[0], options[1]}, {816, 784, 2}},
      // No options: one column of 340 to 400.
      {1600, 900, WIDE, {}, {1260, 340, 1}},
      // Aspect 0 counts as 16/9.
      {1600, 900, 0, options, {1256, 344, 1}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plan_side_layout(c.width, c.height, c.aspect, 40, 500, c.options, 4, 340), c.plan)
        << c.width << " aspect " << c.aspect << " options " << c.options.size();
  // A short window with room for three columns takes the last that fits.
  const SidePlan wide = plan_side_layout(2400, 300, 9 / 19.5, 40, 200, options, 4, 340);
  EXPECT_EQ(wide.columns, 3);
  EXPECT_EQ(wide.controls, 1164);
}

// The page as the device tab builds it, on a handler that never connects.
struct Page {
  Page() {
    handler = std::make_shared<ADBHandler>();
    mirror = new MirrorPanel(PageContext{.handler = handler}, true);
    // A landscape screen: a phone's idle bezel would be portrait and keep
    // the controls beside it at every size these tests use.
    mirror->set_default_display_size(QStringLiteral("1920x1080"));
    controls = new ControlsPanel(PageContext{.handler = handler}, true);
    QFrame* screen_card = make_control_card(QStringLiteral("mirrorView"), QString(), 340, mirror);
    QFrame* controls_card =
        make_control_card(QStringLiteral("sidePanel"), QStringLiteral("Device controls"), 280, controls);
    toggle = new QToolButton;
    toggle->setCheckable(true);
    toggle->setChecked(true);
    mirror->add_toolbar_widget(toggle);
    view = std::make_unique<ControlView>(mirror, screen_card, controls, controls_card, toggle);
  }
  ~Page() {
    controls->close_panel();
    mirror->close_panel();
  }
  // Resizes the page and waits for the relayout that follows.
  void resize(int w, int h) {
    if (view->size() == QSize(w, h)) return;
    const int before = view->relayouts();
    view->resize(w, h);
    ASSERT_TRUE(wait_until([&] { return view->relayouts() > before; }));
    QTest::qWait(10);  // the deferred strip pass and the refit
  }
  std::shared_ptr<ADBHandler> handler;
  MirrorPanel* mirror = nullptr;
  ControlsPanel* controls = nullptr;
  QToolButton* toggle = nullptr;
  std::unique_ptr<ControlView> view;
};

TEST(ControlViewPage, ResizingFlipsBetweenSideAndBelowWithAMargin) {
  Page page;
  page.view->show();
  page.resize(1600, 900);
  EXPECT_EQ(page.view->mode(), QStringLiteral("side"));
  EXPECT_EQ(page.view->splitter()->orientation(), Qt::Horizontal);
  EXPECT_FALSE(page.controls->strip());
  page.resize(900, 1400);
  EXPECT_EQ(page.view->mode(), QStringLiteral("below"));
  EXPECT_EQ(page.view->splitter()->orientation(), Qt::Vertical);
  EXPECT_TRUE(page.controls->strip());

  // Narrowing and widening again flip at different widths.
  int down = -1, up = -1;
  page.resize(1600, 900);
  for (int w = 1600; w >= 700 && down < 0; w -= 20) {
    page.resize(w, 900);
    if (page.view->mode() == QLatin1String("below")) down = w;
  }
  ASSERT_GT(down, 0) << "never went below";
  for (int w = down; w <= 1800 && up < 0; w += 20) {
    page.resize(w, 900);
    if (page.view->mode() == QLatin1String("side")) up = w;
  }
  ASSERT_GT(up, 0) << "never went beside";
  EXPECT_GT(up, down + 20) << "no margin between the two flips";
}

TEST(ControlViewPage, ABurstOfResizesGivesOneRelayout) {
  Page page;
  page.view->show();
  page.resize(1600, 900);
  const int before = page.view->relayouts();
  for (int w = 1500; w >= 1300; w -= 50) {
    page.view->resize(w, 900);
    QApplication::processEvents();
  }
  QTest::qWait(150);
  EXPECT_EQ(page.view->relayouts(), before + 1);
}

TEST(ControlViewPage, DraggedSizesLastUntilTheModeFlips) {
  Page page;
  page.view->show();
  page.resize(1600, 900);
  QSplitter* split = page.view->splitter();
  const int planned = split->sizes().at(1);
  // Drag the handle 200 px to the left.
  QSplitterHandle* handle = split->handle(1);
  const QPoint start = handle->rect().center();
  QMouseEvent press(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(handle, &press);
  QMouseEvent move(QEvent::MouseMove, start - QPoint(200, 0), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(handle, &move);
  QMouseEvent release(QEvent::MouseButtonRelease, start - QPoint(200, 0), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(handle, &release);
  ASSERT_TRUE(page.view->user_sized());
  const int dragged = split->sizes().at(1);
  ASSERT_GT(dragged, planned + 100);

  page.resize(1500, 900);
  EXPECT_EQ(page.view->mode(), QStringLiteral("side"));
  // Not planned again: the controls stay about as wide as the user left them.
  EXPECT_GT(split->sizes().at(1), planned + 100);
  EXPECT_GE(split->sizes().at(1), dragged - 100);
  page.resize(900, 1400);
  EXPECT_EQ(page.view->mode(), QStringLiteral("below"));
  EXPECT_FALSE(page.view->user_sized());
  page.resize(1600, 900);
  EXPECT_EQ(split->sizes().at(1), planned);
}

TEST(ControlViewPage, AFlipRebuildsTheSectionsOnce) {
  Page page;
  page.view->show();
  page.resize(1600, 900);
  const int columns = page.controls->columns();
  const int before = page.controls->rebuilds();
  page.resize(900, 1400);
  ASSERT_EQ(page.view->mode(), QStringLiteral("below"));
  QTest::qWait(100);
  ASSERT_NE(page.controls->columns(), columns);
  EXPECT_EQ(page.controls->rebuilds(), before + 1);
}

TEST(ControlViewPage, MaximizeViewHidesTheControlsUntilTheUserShowsThem) {
  Page page;
  page.view->show();
  page.resize(1600, 900);
  EXPECT_TRUE(page.view->controls_card()->isVisible());
  EXPECT_EQ(page.toggle->text(), QStringLiteral("Hide controls"));
  EXPECT_EQ(page.toggle->toolTip(), QStringLiteral("Hide the device controls panel"));

  page.mirror->act_max->setChecked(true);
  EXPECT_FALSE(page.view->controls_visible());
  EXPECT_FALSE(page.view->controls_card()->isVisible());
  EXPECT_FALSE(page.toggle->isChecked());
  EXPECT_EQ(page.toggle->text(), QStringLiteral("Show controls"));
  EXPECT_EQ(page.toggle->accessibleName(), QStringLiteral("Show controls"));
  EXPECT_EQ(page.toggle->toolTip(), QStringLiteral("Show the device controls panel"));

  page.toggle->click();  // shown while the screen stays maximised
  EXPECT_TRUE(page.view->controls_card()->isVisible());
  EXPECT_TRUE(page.mirror->act_max->isChecked());
  page.mirror->act_max->setChecked(false);
  EXPECT_TRUE(page.view->controls_card()->isVisible());
  EXPECT_EQ(page.toggle->text(), QStringLiteral("Hide controls"));

  // The user's Hide outlasts Maximize view on and off.
  page.toggle->click();
  EXPECT_FALSE(page.view->controls_card()->isVisible());
  page.mirror->act_max->setChecked(true);
  page.mirror->act_max->setChecked(false);
  EXPECT_FALSE(page.view->controls_card()->isVisible());
}

}  // namespace
}  // namespace velmora::gui
