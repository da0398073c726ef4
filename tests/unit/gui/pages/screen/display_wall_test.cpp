// The displays page as this build has it: one plain-text entry per display,
// kept across rescans while the display stays, and Rescan asking for a scan.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include "velmora/gui/pages/screen/display_wall.h"

namespace velmora::gui {
namespace {

DisplayInfo display(long long id, const QString& size, std::optional<QString> name = std::nullopt) {
  DisplayInfo d;
  d.id = id;
  d.size = size;
  d.name = std::move(name);
  return d;
}

QStringList texts(const DisplayWall& wall) {
  QStringList out;
  for (QWidget* tile : wall.tiles()) out << qobject_cast<QLabel*>(tile)->text();
  return out;
}

TEST(DisplayWall, EntriesFollowTheListAndStayForDisplaysStillPresent) {
  DisplayWall wall(nullptr, util::Json::object(), true);
  EXPECT_TRUE(wall.tiles().isEmpty());
  wall.set_displays({display(2, QStringLiteral("1920x720"), QStringLiteral("Cluster")),
                     display(0, QStringLiteral("1080x1920"))});
  ASSERT_EQ(wall.tiles().size(), 2);
  EXPECT_EQ(texts(wall), (QStringList{QStringLiteral("Display 0 — 1080x1920"),
                                      QStringLiteral("Display 2 — 1920x720 — Cluster")}));
  QWidget* kept = wall.tiles()[1];

  wall.set_displays({display(2, QStringLiteral("1920x720"), QStringLiteral("Cluster")),
                     display(4, QStringLiteral("800x480"))});
  ASSERT_EQ(wall.tiles().size(), 2);
  EXPECT_EQ(wall.tiles()[0], kept);
  EXPECT_EQ(texts(wall)[1], QStringLiteral("Display 4 — 800x480"));
}

TEST(DisplayWall, DisplayNamesAreShownAsPlainText) {
  DisplayWall wall(nullptr, util::Json::object());
  wall.set_displays({display(1, QString(), QStringLiteral("<b>HUD</b>"))});
  auto* label = qobject_cast<QLabel*>(wall.tiles().value(0));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_EQ(label->text(), QStringLiteral("Display 1 — <b>HUD</b>"));
}

TEST(DisplayWall, RescanAsksForAScanUntilThePageIsClosed) {
  DisplayWall wall(nullptr, util::Json::object());
  QSignalSpy rescan(&wall, &DisplayWall::rescan_requested);
  QPushButton* button = nullptr;
  for (QPushButton* b : wall.findChildren<QPushButton*>())
    if (b->text() == QStringLiteral("Rescan")) button = b;
  ASSERT_NE(button, nullptr);
  button->click();
  EXPECT_EQ(rescan.count(), 1);
  wall.close_panel();
  button->click();
  wall.set_displays({display(0, QStringLiteral("1x1"))});
  EXPECT_EQ(rescan.count(), 1);
  EXPECT_TRUE(wall.tiles().isEmpty());
}

}  // namespace
}  // namespace velmora::gui
