// The display wall: the grid's column count, the shared video budget, and
// the wall on the simulated head unit with the ADB screencap renderer (tiles
// per display in id order, started one after another, rescans that keep,
// add and retire tiles, Maximize and Esc, Stop all), and a scrcpy tile
// (the stand-in scrcpy) that outlives its removal until its screen stopped.
#include <gtest/gtest.h>

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <memory>

#include "support/gui/event_wait.h"
#include "support/gui/page_rig.h"
#include "support/gui/screen_checks.h"
#include "support/gui/screen_panel_rig.h"
#include "velmora/core/handler.h"
#include "velmora/gui/pages/screen/display_controls.h"
#include "velmora/gui/pages/screen/display_wall.h"
#include "velmora/gui/pages/screen/mirror_panel.h"
#include "velmora/gui/pages/screen/screencap_view.h"
#include "velmora/gui/toolkit/plain_text.h"
#include "velmora/state/settings.h"
#include "velmora/util/json.h"

namespace velmora::gui {
namespace {

using test::beside_centre;
using test::PageRig;
using test::wait_until;

TEST(DisplayWallColumns, BestColumnsPrefersTheLargerScreensAndFewerColumnsOnATie) {
  struct Case {
    int count;
    double w, h;
    std::optional<double> aspect;
    double header;
    int expected;
  };
  const double wide = 16.0 / 9.0;
  for (const Case& c : {
           Case{2, 2000, 500, wide, 0, 2},   // wide and short: side by side
           Case{2, 500, 2000, wide, 0, 1},   // tall and narrow: one above the other
           Case{2, 1000, 1125, wide, 0, 1},  // both ways 500 px wide: the tie keeps one column
           Case{2, 2000, 500, std::nullopt, 0, 2},
           Case{2, 2000, 500, -1.0, 0, 2},
           Case{0, 800, 600, wide, 0, 1},
           Case{4, 1600, 900, wide, 0, 2},
           // A header taller than a row leaves a cell of 1 px: that count scores low.
           Case{2, 600, 900, wide, 500, 2},
       }) {
    EXPECT_EQ(best_columns(c.count, c.w, c.h, c.aspect, c.header), c.expected)
        << c.count << " in " << c.w << "x" << c.h << " header " << c.header;
  }
}

TEST(DisplayWallBudget, TheWallSharesSixteenMegabitsAtLeastFourEach) {
  DisplayWall wall(PageContext{.automotive = true});
  QStringList rates;
  for (int n = 1; n <= 5; ++n) rates << wall.tile_bit_rate(n);
  EXPECT_EQ(rates, (QStringList{"16M", "8M", "5M", "4M", "4M"}));
  EXPECT_EQ(wall.tile_bit_rate(), QStringLiteral("16M"));
}

TEST(DisplayWallList, TilesFollowTheListInIdOrderAndANameIsPlainText) {
  DisplayWall wall(PageContext{.automotive = true});
  EXPECT_EQ(wall.summary(), QStringLiteral("Looking for displays…"));
  EXPECT_FALSE(wall.start_button()->isEnabled());
  DisplayInfo a, b, c;
  a.id = 2;
  a.size = QStringLiteral("1280x480");
  a.name = QStringLiteral("<b>Cluster</b>");
  b.id = 0;
  b.size = QStringLiteral("1920x720");
  c.id = 1;
  wall.set_displays({a, b, c});
  ASSERT_EQ(wall.display_tiles().size(), 3);
  QList<long long> ids;
  for (DisplayTile* t : wall.display_tiles()) ids << t->display_id();
  EXPECT_EQ(ids, (QList<long long>{0, 1, 2}));
  EXPECT_EQ(wall.summary(), QStringLiteral("3 displays"));
  QLabel* title = wall.display_tiles()[2]->title;
  EXPECT_EQ(title->text(), QStringLiteral("Display 2  ·  <b>Cluster</b>  ·  1280x480"));
  EXPECT_EQ(title->textFormat(), Qt::PlainText);
  EXPECT_EQ(title->toolTip(), plain_tooltip({title->text()}));
  EXPECT_FALSE(title->toolTip().contains(QStringLiteral("<b>Cluster")));
  // An empty scan keeps the tiles, with a warning.
  QSignalSpy log(&wall, &DisplayWall::log);
  wall.set_displays({});
  EXPECT_EQ(wall.display_tiles().size(), 3);
  EXPECT_EQ(wall.summary(), QStringLiteral("3 displays — the last scan found none"));
  ASSERT_EQ(log.count(), 1);
  EXPECT_EQ(log[0][0].toString(),
            QStringLiteral("[WARNING] displays: that scan found none; keeping the displays already shown"));
  wall.close_panel();
}

TEST(DisplayWallList, MaximizeShowsOneTileAndEscRestoresTheGrid) {
  DisplayWall wall(PageContext{.automotive = true});
  wall.resize(1200, 800);
  DisplayInfo a, b;
  a.id = 0;
  b.id = 3;
  wall.set_displays({a, b});
  wall.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&wall));
  DisplayTile* first = wall.display_tiles()[0];
  DisplayTile* second = wall.display_tiles()[1];
  EXPECT_EQ(first->btn_focus->text(), QStringLiteral("Maximize"));
  QTest::mouseClick(second->btn_focus, Qt::LeftButton);
  EXPECT_EQ(wall.maximized(), second);
  EXPECT_FALSE(first->isVisible());
  EXPECT_EQ(second->btn_focus->text(), QStringLiteral("Restore"));
  EXPECT_TRUE(second->btn_focus->isChecked());
  wall.activateWindow();
  second->btn_focus->setFocus();
  QTest::keyClick(second->btn_focus, Qt::Key_Escape);
  EXPECT_EQ(wall.maximized(), nullptr);
  EXPECT_TRUE(first->isVisible());
  EXPECT_FALSE(second->btn_focus->isChecked());
  wall.close_panel();
}

class WallOnHeadUnit : public velmora::test::SimDeviceTest {
 protected:
  void SetUp() override {
    SimDeviceTest::SetUp();
    settings::set(QStringLiteral("screen_backend"), "screencap");
  }
  void TearDown() override {
    settings::set(QStringLiteral("screen_backend"), "scrcpy");
    SimDeviceTest::TearDown();
  }
};

TEST_F(WallOnHeadUnit, EveryDisplayStartsAfterThePreviousOneWasReadyAndShowsItsPicture) {
  PageRig<DisplayWall> rig(sim(), "headunit", [](const PageContext& p) {
    auto wall = std::make_unique<DisplayWall>(test::as_car(p));
    return wall;
  });
  DisplayWall& wall = rig.page();
  const auto listed = rig.context().handler->list_displays(QStringLiteral("adb"), true);
  ASSERT_TRUE(listed.ok());
  // Each panel's start and readiness, in the order they happened.
  QStringList events;
  wall.set_displays(*listed.value);
  ASSERT_EQ(wall.display_tiles().size(), 3);
  for (DisplayTile* t : wall.display_tiles()) {
    const QString id = QString::number(t->display_id());
    QObject::connect(t->panel, &MirrorPanel::video_active_changed, &wall, [&events, id](bool on) {
      if (on) events << QStringLiteral("start ") + id;
    });
    QObject::connect(t->panel, &MirrorPanel::screen_ready, &wall,
                     [&events, id] { events << QStringLiteral("ready ") + id; });
  }
  EXPECT_EQ(wall.summary(), QStringLiteral("3 displays"));
  EXPECT_EQ(wall.display_tiles()[0]->title->text(), QStringLiteral("Display 0  ·  Built-in Screen  ·  1920x720"));
  EXPECT_EQ(wall.display_tiles()[1]->title->text(), QStringLiteral("Display 2  ·  Instrument Cluster  ·  1280x480"));
  EXPECT_EQ(wall.display_tiles()[2]->title->text(), QStringLiteral("Display 3  ·  Passenger Display  ·  1920x1080"));
  // The wall is shown, so the chain starts by itself.
  ASSERT_TRUE(wait_until([&] { return events.filter(QStringLiteral("ready ")).size() == 3; }, 60000))
      << events.join(u',').toStdString();
  EXPECT_EQ(events, (QStringList{"start 0", "ready 0", "start 2", "ready 2", "start 3", "ready 3"}));
  const QList<QRgb> colours{qRgb(30, 90, 160), qRgb(170, 170, 100), qRgb(40, 210, 70)};
  for (int i = 0; i < 3; ++i) {
    ScreencapView* view = wall.display_tiles()[i]->panel->screencap_view();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(wait_until([&] { return view->has_image(); }, 10000));
    EXPECT_EQ(beside_centre(*view), colours[i]) << i;
  }
  EXPECT_FALSE(wall.start_button()->isEnabled());
  EXPECT_TRUE(wall.stop_button()->isEnabled());

  // A rescan without display 3 takes its tile out of the grid at once; the
  // tile goes once its screen has stopped.
  DisplayTile* gone = wall.display_tiles()[2];
  QPointer<DisplayTile> watch(gone);
  DisplayList fewer(listed.value->begin(), listed.value->end());
  fewer.erase(std::remove_if(fewer.begin(), fewer.end(), [](const DisplayInfo& d) { return d.id == 3; }), fewer.end());
  ScreencapView* kept = wall.display_tiles()[0]->panel->screencap_view();
  wall.set_displays(fewer);
  EXPECT_EQ(wall.display_tiles().size(), 2);
  EXPECT_EQ(wall.summary(), QStringLiteral("2 displays"));
  EXPECT_EQ(wall.findChild<QGridLayout*>()->indexOf(gone), -1);
  EXPECT_TRUE(wait_until([&] { return watch.isNull(); }, 5000));
  EXPECT_EQ(wall.display_tiles()[0]->panel->screencap_view(), kept);

  // Stop all: later lists start nothing until Start all.
  wall.stop_all();
  EXPECT_TRUE(wall.start_button()->isEnabled());
  EXPECT_FALSE(wall.stop_button()->isEnabled());
  wall.set_displays(*listed.value);
  EXPECT_EQ(wall.display_tiles().size(), 3);
  for (DisplayTile* t : wall.display_tiles()) EXPECT_FALSE(t->panel->is_active());
  QTest::mouseClick(wall.start_button(), Qt::LeftButton);
  EXPECT_TRUE(wall.display_tiles()[0]->panel->is_active());
  EXPECT_FALSE(wall.display_tiles()[1]->panel->is_active());
  EXPECT_EQ(wall.waiting(), wall.display_tiles()[0]);
}

TEST_F(WallOnHeadUnit, AFailedTileLetsTheChainMoveOn) {
  const std::string profile =
      velmora::test::SimFixture::profile_with("headunit", [](nlohmann::json& p) { p["displays"][0]["secure"] = true; });
  PageRig<DisplayWall> rig(sim(), profile,
                           [](const PageContext& p) { return std::make_unique<DisplayWall>(test::as_car(p)); });
  DisplayWall& wall = rig.page();
  const auto listed = rig.context().handler->list_displays(QStringLiteral("adb"), true);
  ASSERT_TRUE(listed.ok());
  wall.set_displays(*listed.value);
  ASSERT_TRUE(wait_until([&] { return wall.display_tiles()[1]->panel->is_active(); }, 30000));
  EXPECT_FALSE(wall.display_tiles()[0]->panel->is_active());
  EXPECT_TRUE(wall.display_tiles()[0]->panel->status()->text().contains(QStringLiteral("Retry")));
}

// A tile whose display sends only broken PNG captures (its raw ones are
// unreadable too, so the capture falls back to PNG) stops at once with the
// decoder's reason, not after the stall time with "no screen capture
// arrived".
TEST_F(WallOnHeadUnit, ATileWhoseCapturesArriveBrokenSaysWhyAtOnce) {
  const QString stopped = QStringLiteral(
      "Screen capture stopped: the screen captures could not be read: a PNG capture could not be decoded (");
  for (const auto& [damage, reason] : {
           std::pair<std::string, QString>{"flipped bit", QStringLiteral("its signature is damaged)")},
           {"CR LF to LF",
            QStringLiteral("its signature's CR LF became a line feed, as a text-mode transfer makes it)")},
           {"LF to CR LF",
            QStringLiteral("its signature's line feeds became CR LF, as a text-mode transfer makes them)")},
           {"no IEND", QStringLiteral("it has no IEND chunk: the next capture starts where its next chunk should)")},
           {"cut short", QStringLiteral("it is cut short: the next capture starts ")},
       }) {
    SCOPED_TRACE(damage);
    const std::string profile = velmora::test::SimFixture::profile_with("headunit", [&](nlohmann::json& p) {
      p["displays"][0]["screencap"] = "bad raw";
      p["displays"][0]["png_damage"] = damage;
    });
    PageRig<DisplayWall> rig(sim(), profile,
                             [](const PageContext& p) { return std::make_unique<DisplayWall>(test::as_car(p)); });
    DisplayWall& wall = rig.page();
    const auto listed = rig.context().handler->list_displays(QStringLiteral("adb"), true);
    ASSERT_TRUE(listed.ok());
    ASSERT_FALSE(listed.value->empty());
    ASSERT_EQ(listed.value->front().id, 0);
    wall.set_displays({listed.value->front()});
    ASSERT_EQ(wall.display_tiles().size(), 1);
    MirrorPanel* panel = wall.display_tiles()[0]->panel;
    QSignalSpy failed(panel, &MirrorPanel::screen_failed);
    // Well inside the 30 s after which the stall watchdog would speak.
    ASSERT_TRUE(wait_until([&] { return failed.count() == 1; }, 20000)) << panel->status()->text().toStdString();
    const QString text = panel->status()->text();
    EXPECT_TRUE(text.startsWith(stopped + reason)) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral(". Retry"))) << text.toStdString();
    EXPECT_FALSE(panel->is_active());
  }
}

// With the scrcpy renderer a removed tile's session takes its time to end
// (this stand-in ignores SIGTERM, so the panel's stop has to wait and kill
// it): the tile leaves the grid at once but is deleted only after its panel
// reported screen_stopped, when its scrcpy is gone.
class WallWithScrcpy : public test::StandInScrcpyTest {};

TEST_F(WallWithScrcpy, ARemovedTileIsDeletedOnlyAfterItsScreenStopped) {
  modes({QStringLiteral("ok"), QStringLiteral("ok"), QStringLiteral("ignore-term")});
  PageRig<DisplayWall> rig(sim(), "headunit",
                           [](const PageContext& p) { return std::make_unique<DisplayWall>(test::as_car(p)); });
  DisplayWall& wall = rig.page();
  const auto listed = rig.context().handler->list_displays(QStringLiteral("adb"), true);
  ASSERT_TRUE(listed.ok());
  wall.set_displays(*listed.value);
  ASSERT_EQ(wall.display_tiles().size(), 3);
  DisplayTile* gone = wall.display_tiles()[2];
  ASSERT_EQ(gone->display_id(), 3);
  QSignalSpy ready(gone->panel, &MirrorPanel::screen_ready);
  ASSERT_TRUE(wait_until([&] { return ready.count() == 1; }, 60000));
  ASSERT_NE(gone->panel->session(), nullptr);
  EXPECT_EQ(gone->panel->screencap_view(), nullptr);
  const int pid = gone->panel->session()->pid();
  ASSERT_TRUE(test::alive(pid));
  ASSERT_EQ(launches().all().size(), 3u);
  // Each tile's scrcpy window names its display, not only a panel token.
  QStringList titles;
  for (std::size_t i = 0; i < 3; ++i) {
    const QStringList argv = launches().argv(i);
    const QString title = argv.value(argv.indexOf(QStringLiteral("--window-title")) + 1);
    titles << title.section(QStringLiteral(" ["), 0, 0);
  }
  titles.sort();
  const QString serial = *rig.context().handler->serial();
  EXPECT_EQ(titles,
            (QStringList{QStringLiteral("Velmora — headunit — %1 — Display 0 · Built-in Screen").arg(serial),
                         QStringLiteral("Velmora — headunit — %1 — Display 2 · Instrument Cluster").arg(serial),
                         QStringLiteral("Velmora — headunit — %1 — Display 3 · Passenger Display").arg(serial)}))
      << titles.join(u'\n').toStdString();

  // What was true at the moment the tile was deleted.
  bool stopped_before = false;
  bool process_alive_at_deletion = true;
  QSignalSpy stopped(gone->panel, &MirrorPanel::screen_stopped);
  QObject::connect(gone, &QObject::destroyed, [&] {
    stopped_before = stopped.count() >= 1;
    process_alive_at_deletion = test::alive(pid);
  });
  QPointer<DisplayTile> watch(gone);
  DisplayList fewer(listed.value->begin(), listed.value->end());
  fewer.erase(std::remove_if(fewer.begin(), fewer.end(), [](const DisplayInfo& d) { return d.id == 3; }), fewer.end());
  wall.set_displays(fewer);
  EXPECT_EQ(wall.display_tiles().size(), 2);
  EXPECT_EQ(wall.findChild<QGridLayout*>()->indexOf(gone), -1);
  EXPECT_EQ(wall.summary(), QStringLiteral("2 displays"));
  // Still there while its scrcpy runs on: hidden, out of the grid.
  QTest::qWait(300);
  ASSERT_FALSE(watch.isNull());
  EXPECT_TRUE(watch->isHidden());
  EXPECT_TRUE(test::alive(pid));
  ASSERT_TRUE(wait_until([&] { return watch.isNull(); }, 30000));
  EXPECT_TRUE(stopped_before);
  EXPECT_FALSE(process_alive_at_deletion);
  // The other tiles' screens were left alone.
  for (DisplayTile* t : wall.display_tiles()) EXPECT_TRUE(t->panel->is_active()) << t->display_id();
}

}  // namespace
}  // namespace velmora::gui
