/*
 * Renders a named icon's SVG markup into a transparent square pixmap in the dark theme's hue, and
 * returns it still transparent when there is no markup or the renderer rejects it.
 */
#include "velmora/gui/toolkit/terminal_icon.h"

#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>

#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/theme.h"

namespace velmora::gui {

QPixmap terminal_icon_pixmap(const QString& name, int size, const QString& tone, double ratio) {
  if (ratio <= 0) ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
  // std::nearbyint rounds in the default mode: to nearest, halves to even.
  const int side = std::max(0, static_cast<int>(std::nearbyint(std::max(0, size) * ratio)));
  QPixmap pm(side, side);
  pm.setDevicePixelRatio(ratio);
  pm.fill(Qt::transparent);
  if (side == 0) return pm;
  const QString markup = svg(name, hue(tone, QStringLiteral("dark")));
  if (markup.isEmpty()) return pm;
  QSvgRenderer renderer(markup.toUtf8());
  if (!renderer.isValid()) return pm;
  QPainter painter(&pm);
  painter.setRenderHint(QPainter::Antialiasing, true);
  // Logical units, since the painter already scales by the pixmap's ratio: size 16 at ratio 1.5
  // fills 24 pixels.
  renderer.render(&painter, QRectF(0, 0, size, size));
  return pm;
}

}  // namespace velmora::gui
