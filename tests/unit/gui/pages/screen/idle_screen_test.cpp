// The idle screen's outline: its shape for the device kind and display size,
// its hint, and what stays whole on an area too low for all of it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <condition_variable>
#include <mutex>

#include "support/gui/event_wait.h"
#include "velmora/gui/pages/device_command_dispatcher.h"
#include "velmora/gui/pages/screen/idle_screen.h"
#include "velmora/gui/pages/screen/key_batcher.h"
#include "velmora/gui/pages/screen/scrcpy_workers.h"
#include "velmora/gui/pages/screen/screen_support.h"

namespace velmora::gui {
namespace {

using test::wait_until;
using namespace screen;

TEST(IdleScreenShape, TheOutlineFollowsTheDeviceKindAndDisplaySize) {
  struct Case {
    bool automotive;
    std::optional<QSize> size;
    bool bezel;
    double aspect;
    const char* icon;
  };
  const std::vector<Case> cases = {
      {false, std::nullopt, false, 6.0 / 13.0, "smartphone"},
      {true, std::nullopt, true, 16.0 / 9.0, "car"},
      {false, QSize(1920, 1080), true, 16.0 / 9.0, "monitor"},
      {false, QSize(720, 720), true, 1.0, "monitor"},
      {true, QSize(1080, 1920), true, 1.0, "car"},
      {true, QSize(3840, 720), true, 32.0 / 9.0, "car"},
      {false, QSize(600, 2000), false, 9.0 / 22.0, "smartphone"},
  };
  for (const Case& c : cases) {
    IdleScreen idle(nullptr, c.automotive, c.size);
    EXPECT_EQ(idle.bezel(), c.bezel);
    EXPECT_DOUBLE_EQ(idle.aspect(), c.aspect);
    EXPECT_EQ(idle.glyph_icon(), QString::fromLatin1(c.icon));
  }
}

TEST(IdleScreenShape, TheHintSaysWhereTheScreenOpens) {
  IdleScreen phone(nullptr, false);
  EXPECT_EQ(phone.hint_text(), QStringLiteral("Mirror the device here and control it with your mouse and keyboard."));
  phone.set_mode(false);
  EXPECT_EQ(phone.hint_text(), QStringLiteral("The device screen opens in its own scrcpy window."));
  IdleScreen car(nullptr, true);
  car.set_mode(false);
  EXPECT_EQ(car.hint_text(), QStringLiteral("The head unit display opens in its own scrcpy window."));
}

void expect_rect(const QRectF& got, const QRectF& want) {
  EXPECT_NEAR(got.x(), want.x(), 0.01);
  EXPECT_NEAR(got.y(), want.y(), 0.01);
  EXPECT_NEAR(got.width(), want.width(), 0.01);
  EXPECT_NEAR(got.height(), want.height(), 0.01);
}

TEST(IdleScreenShape, OutlineRectanglesForAreasAndContent) {
  const QSizeF content(230, 250);
  expect_rect(IdleScreen::frame_rect_for({800, 600}, content, false, 6.0 / 13.0), {263, 24, 274, 552});
  expect_rect(IdleScreen::frame_rect_for({1200, 800}, content, true, 16.0 / 9.0), {220, 186.25, 760, 427.5});
  expect_rect(IdleScreen::frame_rect_for({1200, 400}, content, true, 16.0 / 9.0), {287.11, 24, 625.78, 352});
  expect_rect(IdleScreen::frame_rect_for({400, 300}, content, true, 16.0 / 9.0), {24, 4, 352, 292});
}

// On an outline too low for the whole content (a display-wall tile) the
// glyph gives way first, then the hint: what stays is whole, inside the
// outline's screen, and no part lies over another.
TEST(IdleScreenShape, TheContentStaysInsideTheOutlineWhenTheAreaIsLow) {
  struct Case {
    QSize area;
    bool glyph, hint;
  };
  const Case cases[] = {
      {{800, 600}, true, true},
      {{520, 250}, false, true},
      {{520, 200}, false, false},  // a tile of the wall at 1366x768: the container's least height
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.area.width() << "x" << c.area.height());
    IdleScreen idle(nullptr, true, QSize(1280, 480));
    idle.resize(c.area);
    idle.show();
    QApplication::processEvents();
    EXPECT_EQ(idle.glyph_shown(), c.glyph);
    EXPECT_EQ(idle.hint_shown(), c.hint);
    const QRectF screen = idle.frame_rect().adjusted(8, 8, -8, -8);
    const QRect content = idle.content()->geometry();
    EXPECT_TRUE(screen.contains(QRectF(content))) << content.y() << " " << content.height();
    QList<QRect> parts;
    for (QWidget* w : idle.content()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (w->isHidden()) continue;
      EXPECT_TRUE(QRect(QPoint(), content.size()).contains(w->geometry())) << w->metaObject()->className();
      for (const QRect& other : parts) EXPECT_FALSE(other.intersects(w->geometry())) << w->metaObject()->className();
      parts << w->geometry();
    }
    EXPECT_EQ(parts.size(), 3 + int(c.glyph) + int(c.hint));  // the title and the two buttons stay
    EXPECT_GE(idle.btn_window->height(), 36);
  }
  // Room again: everything returns.
  IdleScreen idle(nullptr, true, QSize(1280, 480));
  idle.resize(520, 200);
  idle.show();
  QApplication::processEvents();
  ASSERT_FALSE(idle.glyph_shown());
  idle.resize(800, 600);
  QApplication::processEvents();
  EXPECT_TRUE(idle.glyph_shown());
  EXPECT_TRUE(idle.hint_shown());
}

}  // namespace
}  // namespace velmora::gui
