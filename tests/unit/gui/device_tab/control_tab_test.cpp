// The Device Control page as the device tab builds it on the simulated head
// unit: the screen card and the controls card in the page's splitter, the
// toggle on the screen's toolbar, the control centre on the tab's one
// dispatcher with the screen panel's display for its input.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFrame>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <QHBoxLayout>
#include <QPropertyAnimation>
#include "simdevice/sim_fixture.h"
#include "support/gui/event_wait.h"
#include "support/gui/screen_panel_rig.h"
#include "support/qt_print.h"
#include "velmora/core/handler.h"
#include "velmora/gui/device_tab/control_view.h"
#include "velmora/gui/device_tab/device_tab.h"
#include "velmora/gui/device_tab/page_area.h"
#include "velmora/gui/pages/control/controls_panel.h"
#include "velmora/gui/pages/screen/display_picker.h"
#include "velmora/gui/pages/screen/mirror_panel.h"
#include "velmora/gui/toolkit/animated_tab_widget.h"
#include "velmora/state/saved_target.h"
#include "velmora/util/json.h"

namespace velmora::gui {
namespace {

using test::wait_until;

class ControlTabOnDevice : public velmora::test::SimDeviceTest {};

TEST_F(ControlTabOnDevice, TheTabBuildsThePageAndControlsFollowThePickedDisplay) {
  auto& dev = sim().start_device("headunit");
  DeviceTab tab(state::SavedTarget::from_json({{"name", "Bench car"},
                                               {"type", "remote"},
                                               {"adb_host", "127.0.0.1"},
                                               {"adb_port", sim().server_port()},
                                               {"serial", dev.serial()}}));
  QStringList lines;
  QObject::connect(&tab, &DeviceTab::log, [&lines](const QString& l) { lines << l; });
  tab.resize(1600, 900);
  tab.show();
  ASSERT_TRUE(wait_until(
      [&] { return tab.has_handler() && tab.page_area().page<ControlsPanel>() && tab.page_area().page<MirrorPanel>(); },
      30000))
      << lines.join('\n').toStdString();

  auto* view = qobject_cast<ControlView*>(tab.page_area().routed(QStringLiteral("controls")));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->controls(), tab.page_area().page<ControlsPanel>());
  EXPECT_EQ(view->mirror(), tab.page_area().page<MirrorPanel>());
  EXPECT_EQ(tab.page_area().page<ControlsPanel>()->dispatcher(), tab.dispatcher());
  EXPECT_EQ(view->controls_card()->objectName(), QStringLiteral("sidePanel"));
  ASSERT_NE(view->toggle(), nullptr);
  EXPECT_TRUE(tab.page_area().page<MirrorPanel>()->isAncestorOf(view->toggle()));
  EXPECT_EQ(view->toggle()->text(), QStringLiteral("Hide controls"));
  EXPECT_EQ(view->splitter()->widget(0)->objectName(), QStringLiteral("mirrorView"));
  EXPECT_EQ(tab.page_area().routed(QStringLiteral("controls")), tab.page_area().routed(QStringLiteral("controls")));
  EXPECT_EQ(tab.page_area().routed(QStringLiteral("mirror")), tab.page_area().routed(QStringLiteral("controls")));

  // The head unit's displays reach the picker; pick display 2.
  QComboBox* picker = tab.page_area().page<MirrorPanel>()->toolbar()->picker();
  ASSERT_TRUE(wait_until([&] { return picker->findData(2LL) >= 0 || picker->findData(2) >= 0; }, 30000))
      << lines.join('\n').toStdString();
  int index = picker->findData(2LL);
  if (index < 0) index = picker->findData(2);
  picker->setCurrentIndex(index);
  ASSERT_EQ(tab.page_area().page<MirrorPanel>()->input_display_id(), std::optional<long long>(2));

  tab.show_subtab(QStringLiteral("controls"));
  const int before = static_cast<int>(lines.size());
  // The dispatcher is held busy while the keys are pressed and the screen
  // is then switched to the default display: the keys still go to display
  // 2, the one shown at the press, so the display is read at the press and
  // not when the dispatcher gets to the command.
  auto release = std::make_shared<std::promise<void>>();
  auto holding = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(tab.dispatcher()->submit([released = release->get_future().share(), holding]() -> QVariant {
    holding->store(true);
    released.wait();
    return true;
  }));
  ASSERT_TRUE(wait_until([&] { return holding->load(); }, 10000));
  tab.page_area().page<ControlsPanel>()->button(QStringLiteral("Back"))->click();
  tab.page_area().page<ControlsPanel>()->button(QStringLiteral("Play / pause"))->click();
  picker->setCurrentIndex(0);
  ASSERT_EQ(tab.page_area().page<MirrorPanel>()->input_display_id(), std::nullopt);
  release->set_value();
  ASSERT_TRUE(wait_until([&] { return static_cast<int>(lines.size()) >= before + 2; }, 20000));
  EXPECT_TRUE(lines.contains(QStringLiteral("[OK] Back"))) << lines.join('\n').toStdString();
  bool back_on_two = false, media_with_display = false;
  for (const auto& j : dev.journal()) {
    if (j.source != "tool" || j.argv.empty() || j.argv[0] != "input") continue;
    const auto d = std::find(j.argv.begin(), j.argv.end(), "-d");
    const bool has_two = d != j.argv.end() && d + 1 != j.argv.end() && *(d + 1) == "2";
    if (std::find(j.argv.begin(), j.argv.end(), "4") != j.argv.end() && has_two) back_on_two = true;
    if (std::find(j.argv.begin(), j.argv.end(), "85") != j.argv.end() && d != j.argv.end()) media_with_display = true;
  }
  EXPECT_TRUE(back_on_two);
  EXPECT_FALSE(media_with_display);

  tab.close_session();
  // The tab lets its handler go; the target's server (another computer's,
  // shared with others) keeps the device attached.
  ASSERT_TRUE(wait_until([&] { return tab.handler()->to_text().endsWith(QStringLiteral(" idle>")); }, 15000));
  EXPECT_EQ(sim().state_of(dev.serial()), "device");
}

class ControlTabScreen : public test::StandInScrcpyTest {};

// Start and Stop leave the page's layout alone. The window hides its
// sidebar while a screen shows, which widens the page (a window of 1240 px,
// a car's landscape display): the controls stay where they were, and after
// each Stop every button of the screen is back under the pointer.
TEST_F(ControlTabScreen, StartAndStopLeaveTheLayoutAndTheButtonsWhereTheyAre) {
  auto& dev = sim().start_device("headunit");
  QWidget host;
  auto* row = new QHBoxLayout(&host);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* sidebar = new QWidget;
  sidebar->setFixedWidth(264);  // the main window's sidebar dock
  row->addWidget(sidebar);
  auto* tab = new DeviceTab(state::SavedTarget::from_json({{"name", "Bench car"},
                                                           {"type", "remote"},
                                                           {"adb_host", "127.0.0.1"},
                                                           {"adb_port", sim().server_port()},
                                                           {"serial", dev.serial()}}));
  row->addWidget(tab, 1);
  QObject::connect(tab, &DeviceTab::screen_active, sidebar, [sidebar](bool on) { sidebar->setVisible(!on); });
  QStringList lines;
  QObject::connect(tab, &DeviceTab::log, [&lines](const QString& l) { lines << l; });
  host.resize(1240, 640);
  host.show();
  ASSERT_TRUE(wait_until(
      [&] {
        return tab->has_handler() && tab->page_area().page<ControlsPanel>() && tab->page_area().page<MirrorPanel>();
      },
      30000))
      << lines.join('\n').toStdString();
  tab->show_subtab(QStringLiteral("controls"));
  auto* view = qobject_cast<ControlView*>(tab->page_area().routed(QStringLiteral("controls")));
  ASSERT_NE(view, nullptr);
  MirrorPanel* panel = tab->page_area().page<MirrorPanel>();
  ASSERT_TRUE(wait_until([&] { return !panel->displays().empty(); }, 30000)) << lines.join('\n').toStdString();
  // No relayout waiting, and the page's slide-in over.
  auto settled = [&] {
    return wait_until(
        [&] {
          return !view->relayout_pending() &&
                 tab->device_tabs()->page_animation()->state() == QAbstractAnimation::Stopped;
        },
        5000);
  };
  ASSERT_TRUE(settled());
  // The buttons of the screen's toolbar, where the pointer finds them.
  auto places = [&] {
    QStringList out;
    for (QToolButton* b : panel->findChildren<QToolButton*>())
      if (b->isVisible()) {
        const QRect r(b->mapTo(&host, QPoint(0, 0)), b->size());
        out << QStringLiteral("%1 %2,%3 %4x%5")
                   .arg(b->toolTip().left(20))
                   .arg(r.x())
                   .arg(r.y())
                   .arg(r.width())
                   .arg(r.height());
      }
    return out;
  };
  const QString mode = view->mode();
  const QStringList before = places();
  ASSERT_FALSE(before.isEmpty());
  // Without its sidebar the page would choose the other way: the fixture
  // holds what a Start used to flip.
  const int wide = view->splitter()->width() + sidebar->width();
  ASSERT_NE(choose_control_layout(wide - 6, view->splitter()->height() - panel->chrome_height(panel->toolbar_width()),
                                  panel->display_aspect(), ControlView::SIDE_WIDTH, 250, mode),
            mode);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    QSignalSpy ready(panel, &MirrorPanel::screen_ready);
    panel->start();
    ASSERT_TRUE(wait_until([&] { return ready.count() == 1 && sidebar->isHidden(); }, 20000))
        << lines.join('\n').toStdString();
    ASSERT_TRUE(settled());
    EXPECT_EQ(view->mode(), mode);
    panel->stop();
    ASSERT_TRUE(wait_until([&] { return !panel->is_active() && sidebar->isVisible(); }, 20000));
    ASSERT_TRUE(settled());
    EXPECT_EQ(view->mode(), mode);
    EXPECT_EQ(places(), before);
  }
  // A resize of its own still chooses.
  sidebar->hide();
  ASSERT_TRUE(wait_until([&] { return view->mode() != mode; }, 5000));
  tab->close_session();
}

}  // namespace
}  // namespace velmora::gui
