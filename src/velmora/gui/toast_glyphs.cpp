/*
 * Draws the toast glyphs as vector strokes at the moment they are painted. toast_glyph() wraps a
 * GlyphEngine in a QIcon, and each paint() asks toast_tone_colour() for the theme's present hue,
 * so no colour is stored. pixmap() goes through the same paint(), which keeps both ways of
 * rendering alike.
 */
#include "velmora/gui/toast_glyphs.h"

#include "velmora/gui/theme.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace velmora::gui::detail {
namespace {

class GlyphEngine : public QIconEngine {
 public:
  GlyphEngine(QString name, QString tone) : name_(std::move(name)), tone_(std::move(tone)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    QColor colour = toast_tone_colour(tone_);
    if (mode == QIcon::Disabled) colour.setAlphaF(0.45);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->translate(rect.topLeft());
    // The shapes below use a 24 by 24 grid. In a 48 by 48 rectangle the scale is 2, so the 1.9 pen
    // comes out 3.8 wide.
    painter->scale(rect.width() / 24.0, rect.height() / 24.0);
    QPen pen(colour, 1.9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    if (name_ == QLatin1String("check")) {
      QPainterPath path;
      path.moveTo(5, 12.5);
      path.lineTo(10, 17.5);
      path.lineTo(19, 7);
      painter->drawPath(path);
    } else if (name_ == QLatin1String("alert")) {
      QPainterPath path;
      path.moveTo(12, 3.5);
      path.lineTo(21.5, 20);
      path.lineTo(2.5, 20);
      path.closeSubpath();
      painter->drawPath(path);
      painter->drawLine(QPointF(12, 9.5), QPointF(12, 13.5));
      // With a round-capped pen a single point becomes a dot as wide as the stroke.
      painter->drawPoint(QPointF(12, 16.8));
    } else if (name_ == QLatin1String("x")) {
      painter->drawLine(QPointF(6.5, 6.5), QPointF(17.5, 17.5));
      painter->drawLine(QPointF(17.5, 6.5), QPointF(6.5, 17.5));
    } else {  // "info"
      painter->drawEllipse(QPointF(12, 12), 9, 9);
      painter->drawLine(QPointF(12, 11), QPointF(12, 16.5));
      painter->drawPoint(QPointF(12, 7.8));
    }
    painter->restore();
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap pm(size);
    // A new QPixmap has undefined contents, so without this fill noise would show around the
    // strokes.
    pm.fill(Qt::transparent);
    QPainter painter(&pm);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return pm;
  }

  QIconEngine* clone() const override { return new GlyphEngine(name_, tone_); }

 private:
  QString name_;
  QString tone_;
};

}  // namespace

// The QIcon takes ownership of the engine.
QIcon toast_glyph(const QString& name, const QString& tone) { return QIcon(new GlyphEngine(name, tone)); }

QColor toast_tone_colour(const QString& tone) { return QColor(hue(tone)); }

}  // namespace velmora::gui::detail
