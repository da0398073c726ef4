// terminal_icon_pixmap: the pixel size and ratio (halves to even), the dark
// theme's colour whatever theme is active, and the transparent result for a
// name the icon set lacks.
#include <gtest/gtest.h>

#include <QColor>
#include <QGuiApplication>
#include <QImage>

#include "velmora/gui/toolkit/terminal_icon.h"
#include "velmora/gui/toolkit/theme.h"

namespace velmora::gui {
namespace {

// Whether any pixel of the image has a non-zero alpha.
bool has_ink(const QImage& image) {
  // Alpha alone decides, since a fully transparent pixel may still carry colour bits. The scan
  // stops at the first hit, and an empty image falls through to false.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) != 0) return true;
  return false;
}

// The colour of the most opaque pixel (the stroke's own colour).
QColor strongest(const QImage& image) {
  // Starts at alpha 0, so transparent pixels never replace it and a blank image comes out black;
  // callers check has_ink first. The strict comparison keeps the first of equally opaque pixels,
  // and antialiased edges lose to the full stroke.
  QRgb best = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) > qAlpha(best)) best = image.pixel(x, y);
  return QColor::fromRgb(qRed(best), qGreen(best), qBlue(best));
}

struct SizeCase {
  int size;
  double ratio;
  int pixels;
};

class TerminalIconSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(TerminalIconSize, IsTheSizeTimesTheRatioRoundedHalvesToEven) {
  const SizeCase c = GetParam();
  const QPixmap pm = terminal_icon_pixmap(QStringLiteral("logcat"), c.size, QStringLiteral("amber"), c.ratio);
  EXPECT_EQ(pm.width(), c.pixels);
  EXPECT_EQ(pm.height(), c.pixels);
  EXPECT_DOUBLE_EQ(pm.devicePixelRatio(), c.ratio);
}

// A further half is 11 * 1.5 = 16.5 -> 16. Rounding halves up would give 17 there and 13 for 12.5,
// so these rows tell the two rules apart.
INSTANTIATE_TEST_SUITE_P(Ratios, TerminalIconSize,
                         ::testing::Values(SizeCase{40, 2.0, 80}, SizeCase{40, 1.0, 40},
                                           // 5 * 2.5 = 12.5 -> 12; 7 * 1.5 = 10.5 -> 10; 3 * 1.5 = 4.5 -> 4
                                           SizeCase{5, 2.5, 12}, SizeCase{7, 1.5, 10}, SizeCase{3, 1.5, 4},
                                           SizeCase{11, 1.5, 16}));

TEST(TerminalIcon, ARatioOfZeroTakesTheApplicationsRatio) {
  const QPixmap pm = terminal_icon_pixmap(QStringLiteral("logcat"), 40, QStringLiteral("amber"));
  EXPECT_DOUBLE_EQ(pm.devicePixelRatio(), qGuiApp->devicePixelRatio());
  // qRound takes halves away from zero, but 40 times a usual ratio is whole (1.25 gives 50), so
  // both rules agree here.
  EXPECT_EQ(pm.width(), qRound(40 * qGuiApp->devicePixelRatio()));
}

TEST(TerminalIcon, PaintsInTheDarkThemesHueWhateverThemeIsActive) {
  const QString before = active_name();
  set_active_name(QStringLiteral("light"));
  ASSERT_TRUE(is_light(active_name())) << active_name().toStdString();
  // ARGB32 stores colour not multiplied by alpha, so the channels can be compared with the hue.
  const QImage image = terminal_icon_pixmap(QStringLiteral("logcat"), 40, QStringLiteral("amber"), 2)
                           .toImage()
                           .convertToFormat(QImage::Format_ARGB32);
  // The active theme is shared by the process; it is put back before the checks below, where a
  // failed ASSERT would leave the test early.
  set_active_name(before);
  ASSERT_TRUE(has_ink(image));
  EXPECT_EQ(strongest(image).name(), hue(QStringLiteral("amber"), QStringLiteral("dark")));
  // If the two hues were equal, the check above would pass in either theme and prove nothing.
  EXPECT_NE(hue(QStringLiteral("amber"), QStringLiteral("dark")),
            hue(QStringLiteral("amber"), QStringLiteral("light")));
}

TEST(TerminalIcon, AnUnknownNameGivesATransparentPixmapOfTheSameSize) {
  const QPixmap pm = terminal_icon_pixmap(QStringLiteral("no-such-icon"), 40, QStringLiteral("amber"), 2);
  EXPECT_EQ(pm.width(), 80);
  EXPECT_FALSE(has_ink(pm.toImage().convertToFormat(QImage::Format_ARGB32)));
}

}  // namespace
}  // namespace velmora::gui
