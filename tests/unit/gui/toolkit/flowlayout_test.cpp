// Wrapping layouts and the animated tab widget, driven through real widgets
// on the offscreen platform.
#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QApplication>
#include <QFrame>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QWidget>
#include <memory>
#include <vector>

#include "velmora/gui/toolkit/animated_tab_widget.h"
#include "velmora/gui/toolkit/flowlayout.h"

namespace velmora::gui {
namespace {

// Checks where the two wrapping layouts put their widgets, what height they report for a width,
// and how the tab widget moves its underline and its pages. The layout tests add widgets of known
// size, call setGeometry with a chosen rectangle and compare the result at once. The tab tests
// build a Tabs, which counts how often each animation starts, and call turns() after a change,
// because the widget does part of its work only when events run. Long transition times keep an
// animation running while it is looked at.
QWidget* fixed(QWidget* parent, int w, int h = 20) {
  auto* widget = new QWidget(parent);
  widget->setFixedSize(w, h);
  return widget;
}

// Lets zero-delay timers run (each turn may start further ones).
void turns(int n = 3) {
  for (int i = 0; i < n; ++i) QCoreApplication::processEvents();
}

// ------------------------------------------------------------ FlowLayout

TEST(FlowLayout, MinimumWidthIsTheWidestItemPlusMargins) {
  QWidget host;
  auto* layout = new FlowLayout(&host, 5);
  for (int w : {80, 120, 60}) {
    auto* button = new QPushButton(QStringLiteral("x"), &host);
    button->setMinimumWidth(w);
    layout->addWidget(button);
  }
  // The widest button asks for 120 and the margin of 5 counts on both sides: 5 + 120 + 5 = 130.
  // The hint is just as narrow; it does not ask for room for all buttons side by side.
  EXPECT_EQ(layout->minimumSize().width(), 130);
  EXPECT_EQ(layout->sizeHint().width(), 130);
  EXPECT_FALSE(layout->expandingDirections() & Qt::Horizontal);
}

// One width to lay out at, and whether the second item has to move to a new row there.
struct RowCase {
  int width;
  bool wraps;
};

class FlowLayoutRows : public ::testing::TestWithParam<RowCase> {};

// 40 + 6 + 54 = 100: an item ending exactly at the right edge still moves on.
TEST_P(FlowLayoutRows, AnItemEndingAtTheRightEdgeStartsANewRow) {
  QWidget host;
  auto* layout = new FlowLayout(&host, 0, 6, 6);
  QWidget* a = fixed(&host, 40, 20);
  QWidget* b = fixed(&host, 54, 30);
  layout->addWidget(a);
  layout->addWidget(b);
  const int width = GetParam().width;
  layout->setGeometry(QRect(0, 0, width, 200));
  EXPECT_EQ(a->geometry(), QRect(0, 0, 40, 20));
  if (GetParam().wraps) {
    // The new row starts below a's 20 pixels and the vertical gap of 6, so y is 26, and the height
    // counts both rows.
    EXPECT_EQ(b->geometry(), QRect(0, 26, 54, 30));
    EXPECT_EQ(layout->heightForWidth(width), 20 + 6 + 30);
  } else {
    // With one pixel to spare b stays at x = 40 + 6, and the row is as high as its taller item.
    EXPECT_EQ(b->geometry(), QRect(46, 0, 54, 30));
    EXPECT_EQ(layout->heightForWidth(width), 30);
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, FlowLayoutRows, ::testing::Values(RowCase{100, true}, RowCase{101, false}));

// A hidden widget counts with a width of 0 but keeps its gap, so c comes 12 pixels after a instead
// of 6. ToolbarFlowLayout does otherwise and drops the gap as well.
TEST(FlowLayout, HiddenItemsStillTakeAGapAndMarginsCount) {
  QWidget host;
  auto* layout = new FlowLayout(&host, 4, 6, 6);
  QWidget* a = fixed(&host, 30);
  QWidget* hidden = fixed(&host, 50);
  QWidget* c = fixed(&host, 30);
  hidden->setHidden(true);
  layout->addWidget(a);
  layout->addWidget(hidden);
  layout->addWidget(c);
  // The margin of 4 lies inside this rectangle, so the first item starts at 10 + 4 = 14 on both
  // axes.
  layout->setGeometry(QRect(10, 10, 200, 100));
  EXPECT_EQ(a->pos(), QPoint(14, 14));
  // 30 + gap, then the hidden item's 0 + gap.
  EXPECT_EQ(c->pos(), QPoint(14 + 30 + 6 + 0 + 6, 14));
  EXPECT_EQ(layout->heightForWidth(200), 4 + 20 + 4);
}

TEST(FlowLayout, TakeAtOutOfRangeGivesNothingAndTheWidgetHeightFollowsWrapping) {
  QWidget host;
  auto* layout = new FlowLayout(&host);
  for (int i = 0; i < 4; ++i) layout->addWidget(fixed(&host, 50, 10));
  EXPECT_EQ(layout->takeAt(4), nullptr);
  EXPECT_EQ(layout->takeAt(-1), nullptr);
  EXPECT_TRUE(host.hasHeightForWidth());
  EXPECT_EQ(host.heightForWidth(1000), 10);
  // 50 + 6 + 50 = 106 fits in 120, while a third item would end at 162; four items therefore make
  // two rows.
  EXPECT_EQ(host.heightForWidth(120), 10 + 6 + 10);  // two per row
  // takeAt hands the item over to the caller, who has to delete it. Deleting the item does not
  // delete its widget, which stays a child of host.
  delete layout->takeAt(0);
  EXPECT_EQ(layout->count(), 3);
}

// ---------------------------------------------------------- ToolbarFlowLayout

struct Toolbar {
  // Must be declared before layout, whose initialiser takes its address.
  QWidget host;
  ToolbarFlowLayout* layout = new ToolbarFlowLayout(&host, 8, 6);
  // The widgets in the order of add(). The indices differ from those of the layout once something
  // is taken out, because nothing is removed here.
  std::vector<QWidget*> w;
  QWidget* add(int width, int height = 20, int stretch = 0) {
    // A weighted item must be free to grow: its hint is only its minimum.
    QWidget* widget = stretch ? new QWidget(&host) : fixed(&host, width, height);
    if (stretch) {
      // Minimum and maximum height are the same, so that a weight can change only the width.
      widget->setMinimumSize(width, height);
      widget->setMaximumHeight(height);
    }
    layout->addWidget(widget, stretch);
    w.push_back(widget);
    return widget;
  }
};

// Items 50, 60 | stretch | 70: 50 + 8 + 60 + 8 + 70 = 196.
TEST(ToolbarFlowLayout, ExactFitStaysOnOneRowWithTheRightGroupAtTheEdge) {
  Toolbar t;
  t.add(50);
  t.add(60, 24);
  t.layout->addStretch(1);
  t.add(70);
  // An item may end exactly at the right edge here, whereas FlowLayout would wrap it.
  t.layout->setGeometry(QRect(0, 0, 196, 100));
  EXPECT_EQ(t.w[0]->geometry(), QRect(0, 2, 50, 20));  // centred in the 24 px row
  EXPECT_EQ(t.w[1]->geometry(), QRect(58, 0, 60, 24));
  EXPECT_EQ(t.w[2]->geometry(), QRect(126, 2, 70, 20));
  EXPECT_EQ(t.layout->heightForWidth(196), 24);

  // Wider: the right group stays at the right edge.
  t.layout->setGeometry(QRect(0, 0, 400, 100));
  // QRect::right() is x + width - 1, so the last pixel column of a 400 pixel row is 399.
  EXPECT_EQ(t.w[2]->geometry().right(), 399);
  EXPECT_EQ(t.w[1]->geometry().x(), 58);
}

TEST(ToolbarFlowLayout, OnePixelNarrowerWrapsGreedilyAndDropsTheRightAlignment) {
  Toolbar t;
  t.add(50);
  t.add(60, 24);
  t.layout->addStretch(1);
  t.add(70);
  t.layout->setGeometry(QRect(0, 0, 195, 100));
  EXPECT_EQ(t.w[0]->geometry(), QRect(0, 2, 50, 20));
  EXPECT_EQ(t.w[1]->geometry(), QRect(58, 0, 60, 24));
  // The first row is 24 high, so the second begins at 24 + 6 = 30. Right alignment would have
  // given x = 195 - 70 = 125.
  EXPECT_EQ(t.w[2]->geometry(), QRect(0, 30, 70, 20));  // left on the second row
  EXPECT_EQ(t.layout->heightForWidth(195), 24 + 6 + 20);
}

TEST(ToolbarFlowLayout, StretchWeightsShareTheSpareWidthRoundedDown) {
  Toolbar t;
  t.add(100, 20, 1);
  t.add(50, 20, 2);
  t.layout->setGeometry(QRect(0, 0, 400, 40));
  // Spare 400 - 158 = 242: 80 and 161 (one pixel stays free).
  EXPECT_EQ(t.w[0]->geometry(), QRect(0, 0, 180, 20));
  // The width is 50 + 161 = 211, and x follows the grown first item: 180 + 8 = 188.
  EXPECT_EQ(t.w[1]->geometry(), QRect(188, 0, 211, 20));
}

TEST(ToolbarFlowLayout, ASpacerNeverBeginsARowAndIsDroppedAtABreak) {
  Toolbar t;
  t.add(60);
  t.layout->addSpacing(30);
  t.add(60);
  t.layout->addSpacing(30);
  t.add(60);
  // 60 + 8 + 30 + 8 + 60 = 166 fits; the next spacer does not (166 + 8 + 30):
  // the row breaks before it and it is dropped, so the third item starts row 2.
  t.layout->setGeometry(QRect(0, 0, 180, 100));
  // The spacer has a gap on either side: 60 + 8 + 30 + 8 = 106.
  EXPECT_EQ(t.w[1]->pos(), QPoint(106, 0));
  EXPECT_EQ(t.w[2]->pos(), QPoint(0, 26));

  // Narrow: each item on its own row; a spacer at the start of a row is skipped.
  t.layout->setGeometry(QRect(0, 0, 70, 200));
  EXPECT_EQ(t.w[0]->pos(), QPoint(0, 0));
  EXPECT_EQ(t.w[1]->pos(), QPoint(0, 26));
  EXPECT_EQ(t.w[2]->pos(), QPoint(0, 52));
  // Three rows and two gaps: a row made for a spacer alone would show up as extra height.
  EXPECT_EQ(t.layout->heightForWidth(70), 3 * 20 + 2 * 6);
}

TEST(ToolbarFlowLayout, RemovingAnItemBeforeTheSplitKeepsTheSameItemsRight) {
  Toolbar t;
  t.add(40);
  t.add(40);
  t.layout->addStretch();
  t.add(40);
  t.add(40);
  // The split is the number of items left of the stretch, so it has to drop by one when one of
  // those is taken out.
  ASSERT_EQ(t.layout->split_index(), 2);
  QLayoutItem* item = t.layout->takeAt(0);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->widget(), t.w[0]);
  delete item;
  // The widget outlives its deleted item and is still a child of the host.
  t.w[0]->hide();
  EXPECT_EQ(t.layout->split_index(), 1);
  t.layout->setGeometry(QRect(0, 0, 300, 40));
  EXPECT_EQ(t.w[1]->pos().x(), 0);
  EXPECT_EQ(t.w[3]->geometry().right(), 299);
  EXPECT_EQ(t.w[2]->geometry().right(), 299 - 40 - 8);
  // Removing after the split leaves it alone.
  delete t.layout->takeAt(2);
  EXPECT_EQ(t.layout->split_index(), 1);
}

TEST(ToolbarFlowLayout, HiddenWidgetsTakeNoRoomAndAllHiddenLeavesTheMargins) {
  Toolbar t;
  t.layout->setContentsMargins(12, 8, 12, 5);
  t.add(50);
  QWidget* hidden = t.add(500);
  t.add(50);
  hidden->setHidden(true);
  t.layout->setGeometry(QRect(0, 0, 140, 100));
  // The margins leave 140 - 24 = 116, and 50 + 8 + 50 = 108 fits on one row only if the hidden
  // widget takes neither its 500 pixels nor a gap.
  EXPECT_EQ(t.w[2]->pos(), QPoint(12 + 50 + 8, 8));
  EXPECT_EQ(t.layout->heightForWidth(140), 8 + 20 + 5);
  for (QWidget* w : t.w) w->setHidden(true);
  EXPECT_EQ(t.layout->heightForWidth(140), 8 + 5);
}

TEST(ToolbarFlowLayout, SetSpacingChangesOnlyTheHorizontalGap) {
  Toolbar t;
  t.layout->setSpacing(3);
  EXPECT_EQ(t.layout->hspace(), 3);
  EXPECT_EQ(t.layout->vspace(), 6);
  t.add(100);
  t.add(100);
  // 100 + 3 + 100 = 203 does not fit in 150, and the second row still starts after the old
  // vertical gap, at 20 + 6. At exactly 203 both items fit, with the new gap of 3 between them.
  t.layout->setGeometry(QRect(0, 0, 150, 100));
  EXPECT_EQ(t.w[1]->pos(), QPoint(0, 26));
  t.layout->setGeometry(QRect(0, 0, 203, 100));
  EXPECT_EQ(t.w[1]->pos(), QPoint(103, 0));
}

TEST(ToolbarFlowLayout, ANestedLayoutIsOneItemWithItsWeight) {
  Toolbar t;
  auto* inner = new QHBoxLayout;
  inner->setContentsMargins(0, 0, 0, 0);
  // Created without a parent; addLayout has to give it to the host, which the last check of this
  // test confirms.
  QWidget* child = new QWidget;
  child->setFixedSize(30, 20);
  inner->addWidget(child);
  t.layout->addLayout(inner, 1);
  t.add(30);
  EXPECT_EQ(t.layout->count(), 2);
  t.layout->setGeometry(QRect(0, 0, 200, 40));
  // The items need 30 + 8 + 30 = 68, and the spare 132 goes to the nested layout, the only item
  // with a weight: 162 + 8 = 170.
  EXPECT_EQ(t.w[0]->pos().x(), 200 - 30);  // the nested row took the spare width
  EXPECT_EQ(child->parentWidget(), &t.host);
}

TEST(PageToolbar, IsANamedStyledRowWithTheToolbarGapsAndMargins) {
  auto [bar, layout] = page_toolbar();
  // The bar comes without an owner, so the test deletes it, and its layout goes with it.
  std::unique_ptr<QWidget> owner(bar);
  EXPECT_EQ(bar->objectName(), "pageToolbar");
  EXPECT_TRUE(bar->testAttribute(Qt::WA_StyledBackground));
  EXPECT_EQ(bar->layout(), layout);
  EXPECT_EQ(layout->hspace(), 8);
  EXPECT_EQ(layout->vspace(), 6);
  EXPECT_EQ(layout->contentsMargins(), QMargins(12, 8, 12, 8));
}

// -------------------------------------------------------- AnimatedTabWidget

struct Tabs {
  explicit Tabs(int transition_ms, int n = 3) : tabs(nullptr, transition_ms) {
    for (int i = 0; i < n; ++i) tabs.addTab(new QWidget, QStringLiteral("Tab number %1").arg(i));
    tabs.resize(600, 300);
    // Connected before show(), so that an animation started by the first showing is counted too.
    // The lambda adds 1 on entering Running and 0 for other states; it holds `this`, so a Tabs
    // must not be copied or moved.
    QObject::connect(tabs.indicator_animation(), &QAbstractAnimation::stateChanged,
                     [this](QAbstractAnimation::State s) { indicator_runs += s == QAbstractAnimation::Running; });
    QObject::connect(tabs.page_animation(), &QAbstractAnimation::stateChanged,
                     [this](QAbstractAnimation::State s) { page_runs += s == QAbstractAnimation::Running; });
  }
  void show() {
    tabs.show();
    turns();
  }
  AnimatedTabWidget tabs;
  int indicator_runs = 0;
  int page_runs = 0;
};

TEST(AnimatedTabWidget, TheFirstPageDoesNotSlideAndTheUnderlineSitsUnderTheTab) {
  Tabs t(10000);
  t.show();
  EXPECT_EQ(t.tabs.indicator()->objectName(), "animatedTabIndicator");
  EXPECT_EQ(t.tabs.indicator()->parentWidget(), t.tabs.tabBar());
  // The underline lies on top of the tab bar, and this attribute lets clicks through to the tabs.
  EXPECT_TRUE(t.tabs.indicator()->testAttribute(Qt::WA_TransparentForMouseEvents));
  ASSERT_TRUE(t.tabs.indicator()->isVisible());
  const QRect tab = t.tabs.tabBar()->tabRect(0);
  // bottom() is the last pixel row inside the tab, so a top of bottom() - 2 and a height of 3
  // cover its last three rows.
  EXPECT_EQ(t.tabs.indicator()->geometry(), QRect(tab.left(), tab.bottom() - 2, tab.width(), 3));
  EXPECT_EQ(t.page_runs, 0);
  EXPECT_EQ(t.indicator_runs, 0);
}

TEST(AnimatedTabWidget, TwoChangesInOneTurnMakeOneUnderlineMoveToTheLastTab) {
  Tabs t(10000);
  t.show();
  t.tabs.setCurrentIndex(1);
  t.tabs.setCurrentIndex(2);
  turns();
  // No events run between the two changes, so the move is started once, for the final index. Its
  // start value below is still the place under tab 0, without a stop at tab 1.
  EXPECT_EQ(t.indicator_runs, 1);
  EXPECT_EQ(t.tabs.indicator_animation()->state(), QAbstractAnimation::Running);
  EXPECT_EQ(t.tabs.indicator_animation()->endValue().toRect(), *t.tabs.indicator_rect(2));
  EXPECT_EQ(t.tabs.indicator_animation()->startValue().toRect(), *t.tabs.indicator_rect(0));
}

TEST(AnimatedTabWidget, ResizingTheTabBarDuringAMovePutsTheUnderlineInPlaceAtOnce) {
  Tabs t(10000);
  t.show();
  t.tabs.setCurrentIndex(2);
  turns();
  ASSERT_EQ(t.tabs.indicator_animation()->state(), QAbstractAnimation::Running);
  // A longer first title pushes the later tabs to the right, so the end value of the running move
  // is out of date.
  t.tabs.setTabText(0, QStringLiteral("A much longer first tab title"));  // the bar lays out again
  t.tabs.resize(700, 300);
  turns();
  EXPECT_EQ(t.tabs.indicator_animation()->state(), QAbstractAnimation::Stopped);
  EXPECT_EQ(t.tabs.indicator()->geometry(), *t.tabs.indicator_rect(2));
}

TEST(AnimatedTabWidget, APageSlidesInFromTheSideOfItsDirection) {
  Tabs t(10000);
  t.show();
  QWidget* page = t.tabs.widget(2);
  t.tabs.setCurrentIndex(2);
  turns();
  ASSERT_EQ(t.page_runs, 1);
  const QPoint target = t.tabs.page_animation()->endValue().toPoint();
  EXPECT_EQ(t.tabs.page_animation()->targetObject(), page);
  // The page starts 16 pixels to the right of its place because the new index is higher than the
  // old one.
  EXPECT_EQ(t.tabs.page_animation()->startValue().toPoint(), target + QPoint(16, 0));
  // Back to the left: it comes in from the left.
  t.tabs.setCurrentIndex(0);
  turns();
  EXPECT_EQ(t.tabs.page_animation()->startValue().toPoint(),
            t.tabs.page_animation()->endValue().toPoint() - QPoint(16, 0));
}

TEST(AnimatedTabWidget, ChoosingAnotherTabDuringASlidePutsThatPageInPlaceFirst) {
  Tabs t(10000);
  t.show();
  QWidget* first = t.tabs.widget(1);
  t.tabs.setCurrentIndex(1);
  turns();
  ASSERT_EQ(t.tabs.page_animation()->state(), QAbstractAnimation::Running);
  const QPoint home = t.tabs.page_animation()->endValue().toPoint();
  ASSERT_NE(first->pos(), home);  // still on its way
  t.tabs.setCurrentIndex(2);
  turns();
  // The interrupted page must sit at the end value of its slide, not where the slide happened to
  // stop.
  EXPECT_EQ(first->pos(), home);
  EXPECT_EQ(t.page_runs, 2);
  EXPECT_EQ(t.tabs.page_animation()->targetObject(), t.tabs.widget(2));
}

TEST(AnimatedTabWidget, WithoutTransitionTheUnderlineJumpsAndNoPageSlides) {
  // A negative time is stored as 0, and 0 turns both animations off.
  for (int ms : {0, -50}) {
    Tabs t(ms);
    EXPECT_EQ(t.tabs.transition_ms(), 0);
    t.show();
    t.tabs.setCurrentIndex(2);
    turns();
    EXPECT_EQ(t.tabs.indicator()->geometry(), *t.tabs.indicator_rect(2)) << ms;
    EXPECT_EQ(t.indicator_runs, 0) << ms;
    EXPECT_EQ(t.page_runs, 0) << ms;
  }
}

TEST(AnimatedTabWidget, WithNoTabsTheUnderlineIsHidden) {
  Tabs t(145, 0);
  t.show();
  EXPECT_FALSE(t.tabs.indicator()->isVisible());
  // There is no rectangle for an index without a tab, so the other tests may dereference the
  // result only for tabs that exist.
  EXPECT_FALSE(t.tabs.indicator_rect(0).has_value());
  t.tabs.addTab(new QWidget, QStringLiteral("Only"));
  turns();
  EXPECT_TRUE(t.tabs.indicator()->isVisible());
  t.tabs.removeTab(0);
  turns();
  EXPECT_FALSE(t.tabs.indicator()->isVisible());
}

}  // namespace
}  // namespace velmora::gui
