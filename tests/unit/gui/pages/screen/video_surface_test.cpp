// The screen panel's video container on its own: the idle screen and the
// background as a screen starts and stops, the video's shape, and the idle
// screen following the container's size.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QWidget>

#include "support/gui/event_wait.h"
#include "velmora/gui/pages/screen/idle_screen.h"
#include "velmora/gui/pages/screen/video_surface.h"

namespace velmora::gui {
namespace {

using test::wait_until;

TEST(VideoSurface, AStartHidesTheIdleScreenAndBlackensTheContainerAndSaysSoOncePerChange) {
  QWidget container;
  VideoSurface surface(&container, false);
  QSignalSpy changed(&surface, &VideoSurface::active_changed);
  surface.set_active(false);
  EXPECT_TRUE(surface.idle()->isVisibleTo(&container));
  EXPECT_EQ(container.styleSheet(), QString());
  ASSERT_EQ(changed.count(), 1);
  EXPECT_FALSE(changed.at(0).at(0).toBool());

  surface.set_active(true);
  surface.set_active(true);
  EXPECT_FALSE(surface.idle()->isVisibleTo(&container));
  EXPECT_EQ(container.styleSheet(), QStringLiteral("background:#000;"));
  ASSERT_EQ(changed.count(), 2);
  EXPECT_TRUE(changed.at(1).at(0).toBool());

  // The idle screen follows every call, a change or not.
  surface.idle()->setVisible(true);
  surface.set_active(true);
  EXPECT_FALSE(surface.idle()->isVisibleTo(&container));
  surface.set_active(false);
  EXPECT_TRUE(surface.idle()->isVisibleTo(&container));
  EXPECT_EQ(container.styleSheet(), QString());
  EXPECT_EQ(changed.count(), 3);
}

TEST(VideoSurface, TheShapeIsTheVideosOnceShownElseTheIdleScreensAndMovesOnlyByMoreThanAHundredth) {
  QWidget container;
  VideoSurface surface(&container, true);
  QSignalSpy shape(&surface, &VideoSurface::shape_changed);
  EXPECT_DOUBLE_EQ(surface.aspect(), surface.idle()->aspect());

  surface.note_aspect(0.5);
  EXPECT_DOUBLE_EQ(surface.aspect(), 0.5);
  EXPECT_EQ(shape.count(), 1);
  surface.note_aspect(0.505);
  EXPECT_DOUBLE_EQ(surface.aspect(), 0.5);
  EXPECT_EQ(shape.count(), 1);
  surface.note_aspect(0.52);
  EXPECT_DOUBLE_EQ(surface.aspect(), 0.52);
  EXPECT_EQ(shape.count(), 2);

  surface.forget_aspect();
  EXPECT_DOUBLE_EQ(surface.aspect(), surface.idle()->aspect());
  // After forgetting, the same shape is news again.
  surface.note_aspect(0.52);
  EXPECT_EQ(shape.count(), 3);
}

TEST(VideoSurface, TheIdleScreenFillsTheContainerAsItsSizeChanges) {
  QWidget container;
  VideoSurface surface(&container, false);
  QSignalSpy resized(&surface, &VideoSurface::resized);
  container.resize(320, 240);
  container.show();
  ASSERT_TRUE(wait_until([&] { return surface.idle()->geometry() == container.rect(); }, 5000));
  const int before = resized.count();
  EXPECT_GE(before, 1);
  container.resize(500, 300);
  ASSERT_TRUE(wait_until([&] { return surface.idle()->geometry() == QRect(0, 0, 500, 300); }, 5000));
  EXPECT_GT(resized.count(), before);
}

}  // namespace
}  // namespace velmora::gui
