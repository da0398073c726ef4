// The screen panel's toolbar and display listing: the adb listing of the
// simulated two-display phone through Debian's adb, one scan at a time, the
// quiet scan's silence, the picker and the display input goes to, the size
// queries, Maximize view and the docks, and the lines of what is not in
// this build.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QSignalSpy>
#include <QPushButton>
#include <QToolButton>
#include <memory>

#include "simdevice/sim_fixture.h"
#include "support/sim_handler.h"
#include "support/gui/event_wait.h"
#include "velmora/gui/pages/screen/mirror_panel.h"
#include "velmora/gui/toolkit/qtutil.h"

namespace velmora::gui {
namespace {

using test::wait_until;

QStringList lines_of(const QSignalSpy& spy) {
  QStringList out;
  for (const QList<QVariant>& args : spy) out << args.at(0).toString();
  return out;
}

DisplayInfo display(long long id, const QString& size) {
  DisplayInfo d;
  d.id = id;
  d.size = size;
  return d;
}

class MirrorPanelOnDevice : public velmora::test::SimDeviceTest {
 protected:
  std::shared_ptr<ADBHandler> handler_for(const std::string& profile) {
    dev_ = &sim().start_device(profile);
    return std::shared_ptr<ADBHandler>(velmora::test::sim_handler(sim(), *dev_));
  }
  velmora::test::SimDevice* dev_ = nullptr;
};

TEST_F(MirrorPanelOnDevice, ALoudScanListsBothDisplaysOfTheDualPhoneIntoThePicker) {
  MirrorPanel panel(handler_for("phone-dual"), util::Json::object());
  QSignalSpy lines(&panel, &MirrorPanel::log);
  QSignalSpy changed(&panel, &MirrorPanel::displays_changed);
  panel.refresh_displays(false);
  EXPECT_TRUE(panel.scanning());
  ASSERT_TRUE(wait_until([&] { return changed.count() == 1; }, 15000)) << lines_of(lines).join('\n').toStdString();

  ASSERT_EQ(panel.displays().size(), 2u);
  EXPECT_EQ(panel.displays()[0].id, 0);
  EXPECT_GT(panel.displays()[1].id, 0);
  EXPECT_EQ(changed.at(0).at(0).value<DisplayList>(), panel.displays());
  EXPECT_EQ(lines_of(lines).value(0), QStringLiteral("[INFO] Listing displays…"));

  QComboBox* picker = panel.display_picker();
  ASSERT_EQ(picker->count(), 2);
  EXPECT_EQ(panel.input_display_id(), std::nullopt);  // display 0
  picker->setCurrentIndex(1);
  EXPECT_EQ(panel.input_display_id(), panel.displays()[1].id);
  const QStringList wh = panel.displays()[1].size.split(u'x');
  ASSERT_EQ(wh.size(), 2) << panel.displays()[1].size.toStdString();
  EXPECT_DOUBLE_EQ(panel.display_aspect(), wh[0].toDouble() / wh[1].toDouble());
}

TEST_F(MirrorPanelOnDevice, AQuietScanOfOneDisplayLogsNothing) {
  MirrorPanel panel(handler_for("phone"), util::Json::object());
  QSignalSpy lines(&panel, &MirrorPanel::log);
  QSignalSpy changed(&panel, &MirrorPanel::displays_changed);
  panel.refresh_displays(true);
  ASSERT_TRUE(wait_until([&] { return changed.count() == 1; }, 15000));
  EXPECT_EQ(panel.displays().size(), 1u);
  EXPECT_TRUE(lines_of(lines).isEmpty()) << lines_of(lines).join('\n').toStdString();
}

TEST_F(MirrorPanelOnDevice, AQuietScanOfSeveralDisplaysSaysHowMany) {
  MirrorPanel panel(handler_for("phone-dual"), util::Json::object());
  QSignalSpy lines(&panel, &MirrorPanel::log);
  QSignalSpy changed(&panel, &MirrorPanel::displays_changed);
  panel.refresh_displays(true);
  ASSERT_TRUE(wait_until([&] { return changed.count() == 1; }, 15000));
  EXPECT_EQ(lines_of(lines), QStringList{QStringLiteral("[OK] 2 display(s) found")});
}

TEST_F(MirrorPanelOnDevice, ASecondScanWhileOneRunsStartsNone) {
  MirrorPanel panel(handler_for("phone-dual"), util::Json::object());
  QSignalSpy changed(&panel, &MirrorPanel::displays_changed);
  panel.refresh_displays(true);
  panel.refresh_displays(true);
  panel.refresh_displays(false);
  ASSERT_TRUE(wait_until([&] { return changed.count() >= 1 && !panel.scanning(); }, 15000));
  ASSERT_TRUE(wait_until([] { return parked_threads().isEmpty(); }, 10000));
  QCoreApplication::processEvents();
  EXPECT_EQ(changed.count(), 1);
}

TEST_F(MirrorPanelOnDevice, AScanStillRunningAtCloseIsListedAndDeliversNothing) {
  MirrorPanel panel(handler_for("phone-dual"), util::Json::object());
  QSignalSpy changed(&panel, &MirrorPanel::displays_changed);
  panel.refresh_displays(false);
  panel.close_panel();
  const QList<QThread*> threads = panel.shutdown_threads();
  ASSERT_FALSE(threads.isEmpty());
  ASSERT_TRUE(wait_until([&] { return panel.shutdown_threads().isEmpty(); }, 15000));
  QCoreApplication::processEvents();
  EXPECT_EQ(changed.count(), 0);
  EXPECT_TRUE(panel.displays().empty());
}

TEST(MirrorPanelDisplays, SetDisplaysSortsFillsThePickerAndKeepsTheChoice) {
  MirrorPanel panel(nullptr, util::Json::object());
  QSignalSpy changed(&panel, &MirrorPanel::displays_changed);
  panel.set_displays({display(7, QStringLiteral("1920x720")), display(0, QStringLiteral("1080x1920"))});
  ASSERT_EQ(changed.count(), 1);
  ASSERT_EQ(panel.displays().size(), 2u);
  EXPECT_EQ(panel.displays()[0].id, 0);
  EXPECT_EQ(panel.display_picker()->itemText(1), QStringLiteral("Display 7  ·  1920x720"));
  EXPECT_DOUBLE_EQ(panel.display_aspect(), 1080.0 / 1920.0);

  panel.display_picker()->setCurrentIndex(1);
  EXPECT_EQ(panel.input_display_id(), 7);
  EXPECT_DOUBLE_EQ(panel.display_aspect(), 1920.0 / 720.0);
  // A new list that still holds display 7 keeps it chosen.
  panel.set_displays({display(0, QStringLiteral("1080x1920")), display(3, QString()), display(7, QStringLiteral("1920x720"))});
  EXPECT_EQ(panel.input_display_id(), 7);
  // A display without a known shape on an ordinary device is drawn as a phone.
  panel.display_picker()->setCurrentIndex(1);
  EXPECT_EQ(panel.input_display_id(), 3);
  EXPECT_DOUBLE_EQ(panel.display_aspect(), 6.0 / 13.0);
}

TEST(MirrorPanelDisplays, TheDefaultDisplaySizeShapesDisplayZeroUntilAListSaysOtherwise) {
  MirrorPanel panel(nullptr, util::Json::object());
  QSignalSpy shape(&panel, &MirrorPanel::display_shape_changed);
  EXPECT_DOUBLE_EQ(panel.display_aspect(), 6.0 / 13.0);
  panel.set_default_display_size(QStringLiteral("1080x2400"));
  EXPECT_GE(shape.count(), 1);
  EXPECT_DOUBLE_EQ(panel.display_aspect(), 1080.0 / 2400.0);
  panel.set_default_display_size(QStringLiteral("2400x1080"));
  EXPECT_DOUBLE_EQ(panel.display_aspect(), 2400.0 / 1080.0);
  panel.set_default_display_size(QStringLiteral("not a size"));
  EXPECT_DOUBLE_EQ(panel.display_aspect(), 6.0 / 13.0);
}

TEST(MirrorPanelToolbar, SizeQueriesFollowTheToolbarsWidgets) {
  MirrorPanel panel(nullptr, util::Json::object());
  QSignalSpy toolbar(&panel, &MirrorPanel::toolbar_changed);
  const int before = panel.toolbar_width();
  auto* extra = new QToolButton();
  extra->setText(QStringLiteral("Hide controls"));
  panel.add_toolbar_widget(extra);
  EXPECT_EQ(toolbar.count(), 1);
  EXPECT_EQ(extra->parentWidget()->parentWidget(), &panel);
  EXPECT_GE(panel.toolbar_width(), before + extra->sizeHint().width());
  // A narrow panel wraps its toolbar: more height above the picture.
  EXPECT_GT(panel.chrome_height(60), panel.chrome_height(panel.toolbar_width() + 40));
  EXPECT_GT(panel.chrome_height(panel.toolbar_width() + 40), 0);
}

TEST(MirrorPanelToolbar, MaximizeViewHidesTheVisibleDocksAndGivesBackExactlyThose) {
  QMainWindow window;
  auto* shown = new QDockWidget(QStringLiteral("Devices"), &window);
  auto* hidden = new QDockWidget(QStringLiteral("Log"), &window);
  window.addDockWidget(Qt::LeftDockWidgetArea, shown);
  window.addDockWidget(Qt::BottomDockWidgetArea, hidden);
  auto* panel = new MirrorPanel(nullptr, util::Json::object());
  window.setCentralWidget(panel);
  window.show();
  hidden->hide();
  QSignalSpy max(panel, &MirrorPanel::max_view_changed);

  ASSERT_NE(panel->act_max, nullptr);
  EXPECT_EQ(panel->act_max->text(), QStringLiteral("Maximize view"));
  panel->act_max->setChecked(true);
  EXPECT_FALSE(shown->isVisible());
  EXPECT_FALSE(hidden->isVisible());
  EXPECT_EQ(max.count(), 1);
  EXPECT_TRUE(max.at(0).at(0).toBool());

  panel->suspend_max();
  EXPECT_TRUE(shown->isVisible());
  EXPECT_FALSE(hidden->isVisible());
  panel->resume_max();
  EXPECT_FALSE(shown->isVisible());

  panel->act_max->setChecked(false);
  EXPECT_TRUE(shown->isVisible());
  EXPECT_FALSE(hidden->isVisible());
  EXPECT_FALSE(max.at(1).at(0).toBool());
  // Off, suspending and resuming leave the docks alone.
  panel->resume_max();
  EXPECT_TRUE(shown->isVisible());
}

TEST(MirrorPanelToolbar, AllDisplaysIsOfferedOnceTheDeviceIsACar) {
  MirrorPanel panel(nullptr, util::Json::object());
  QSignalSpy all(&panel, &MirrorPanel::all_displays_requested);
  auto* button = qobject_cast<QPushButton*>(panel.option_control(QStringLiteral("btn_ivi")));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), QStringLiteral("All displays"));
  EXPECT_TRUE(button->isHidden());
  panel.set_automotive_default(true);
  EXPECT_FALSE(button->isHidden());
  button->click();
  EXPECT_EQ(all.count(), 1);
}

TEST(MirrorPanelThreads, ClosingTwiceIsHarmlessAndAnIdleOwnDispatcherLeavesNothingToWaitFor) {
  MirrorPanel panel(nullptr, util::Json::object());
  EXPECT_TRUE(panel.shutdown_threads().isEmpty());  // not started before its first command
  panel.close_panel();
  panel.close_panel();  // idempotent
  EXPECT_TRUE(panel.closing());
  EXPECT_TRUE(panel.shutdown_threads().isEmpty());
}

}  // namespace
}  // namespace velmora::gui
