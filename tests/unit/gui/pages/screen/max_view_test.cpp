// Maximize view on its own, on a bare panel in a main window with docks: the
// texts that follow the state everywhere, exactly the docks that were shown
// hidden and given back (across a suspension and a close), Esc ending it from
// inside the panel only, and the refit asked for once the layout settled.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QLineEdit>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "support/gui/event_wait.h"
#include "velmora/gui/pages/screen/max_view.h"
#include "velmora/gui/pages/screen/mirror_session.h"

namespace velmora::gui {
namespace {

using test::wait_until;

class MaxViewTest : public ::testing::Test {
 protected:
  MaxViewTest() {
    window.addDockWidget(Qt::LeftDockWidgetArea, shown);
    window.addDockWidget(Qt::BottomDockWidgetArea, closed);
    auto* layout = new QVBoxLayout(panel);
    layout->addWidget(button);
    layout->addWidget(field);
    button->setCheckable(true);
    auto* central = new QWidget;
    auto* row = new QVBoxLayout(central);
    row->addWidget(panel);
    row->addWidget(beside);
    window.setCentralWidget(central);
    window.show();
    closed->hide();
  }

  QMainWindow window;
  QDockWidget* shown = new QDockWidget(QStringLiteral("Devices"), &window);
  QDockWidget* closed = new QDockWidget(QStringLiteral("Log"), &window);
  QWidget* panel = new QWidget;
  QToolButton* button = new QToolButton(panel);
  QLineEdit* field = new QLineEdit(panel);
  QLineEdit* beside = new QLineEdit;  // outside the panel and every dock
  MaxView max{panel, button};
};

TEST_F(MaxViewTest, TheTextsFollowTheStateWhereverItIsChanged) {
  std::vector<QString> entry;
  QObject::connect(&max, &MaxView::labelled, &window,
                   [&](const QString& text, const QString&) { entry.push_back(text); });
  QSignalSpy changed(&max, &MaxView::changed);
  EXPECT_EQ(max.action()->text(), QStringLiteral("Maximize view"));
  EXPECT_TRUE(button->toolTip().startsWith(QStringLiteral("Maximize view:")));

  button->click();  // the toolbar's button sets the action
  EXPECT_TRUE(max.on());
  for (const QString& text : {max.action()->text(), button->text(), button->accessibleName()})
    EXPECT_EQ(text, QStringLiteral("Restore view"));
  EXPECT_TRUE(button->toolTip().contains(QStringLiteral("(Esc)")));
  ASSERT_FALSE(entry.empty());
  EXPECT_EQ(entry.back(), QStringLiteral("Restore view"));
  EXPECT_EQ(changed.count(), 1);

  max.action()->setChecked(false);  // the action sets the button
  EXPECT_FALSE(button->isChecked());
  EXPECT_EQ(button->text(), QStringLiteral("Maximize view"));
  EXPECT_EQ(entry.back(), QStringLiteral("Maximize view"));
  ASSERT_EQ(changed.count(), 2);
  EXPECT_FALSE(changed.at(1).at(0).toBool());

  // A sync alone says the texts again and changes nothing.
  entry.clear();
  max.sync();
  ASSERT_EQ(entry.size(), 1u);
  EXPECT_EQ(entry.front(), QStringLiteral("Maximize view"));
  EXPECT_EQ(changed.count(), 2);
}

TEST_F(MaxViewTest, ExactlyTheShownDocksAreHiddenAndGivenBack) {
  max.action()->setChecked(true);
  EXPECT_FALSE(shown->isVisible());
  max.suspend();
  EXPECT_TRUE(shown->isVisible()) << "out of view, the docks come back";
  EXPECT_FALSE(closed->isVisible());
  max.resume();
  EXPECT_FALSE(shown->isVisible());
  max.action()->setChecked(false);
  EXPECT_TRUE(shown->isVisible());
  EXPECT_FALSE(closed->isVisible()) << "a dock the user had closed stays closed";
  max.resume();
  EXPECT_TRUE(shown->isVisible()) << "resuming a view that is off hides nothing";

  // A dock shown again while on is hidden again and given back once.
  max.action()->setChecked(true);
  max.suspend();
  max.resume();
  max.action()->setChecked(false);
  EXPECT_TRUE(shown->isVisible());
}

TEST_F(MaxViewTest, ClosingGivesTheDocksBackForGoodAndSwitchesEscOff) {
  QApplication::setActiveWindow(&window);
  max.action()->setChecked(true);
  max.close();
  EXPECT_TRUE(shown->isVisible());
  field->setFocus();
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_TRUE(max.on()) << "Esc does nothing once closed";
  max.resume();
  EXPECT_FALSE(shown->isVisible()) << "still on, so resuming hides again";
  max.action()->setChecked(false);
  EXPECT_TRUE(shown->isVisible());
}

TEST_F(MaxViewTest, EscEndsItFromInsideThePanelOnly) {
  QApplication::setActiveWindow(&window);
  max.action()->setChecked(true);
  auto* outside = new QLineEdit(shown);
  shown->setWidget(outside);
  max.suspend();
  outside->setFocus();
  QTest::keyClick(outside, Qt::Key_Escape);
  EXPECT_TRUE(max.on());
  field->setFocus();
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_FALSE(max.on());
  EXPECT_TRUE(shown->isVisible());
}

TEST_F(MaxViewTest, TurningItOnTakesTheFocusIntoThePanelAndAsksForARefit) {
  QApplication::setActiveWindow(&window);
  beside->setFocus();
  ASSERT_TRUE(wait_until([&] { return beside->hasFocus(); }));
  QSignalSpy refit(&max, &MaxView::refit);
  max.action()->setChecked(true);
  EXPECT_TRUE(button->hasFocus()) << "a focus outside the panel moves to its Maximize button";
  EXPECT_EQ(refit.count(), 0) << "not before the layout settled";
  ASSERT_TRUE(wait_until([&] { return refit.count() == 1; }, screen_timings().max_refit_ms + 5000));

  field->setFocus();
  max.action()->setChecked(false);
  max.action()->setChecked(true);
  EXPECT_TRUE(field->hasFocus()) << "a focus already in the panel stays";
}

}  // namespace
}  // namespace velmora::gui
