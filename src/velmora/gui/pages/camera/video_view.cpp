// The webcam page's video well.
#include "velmora/gui/pages/camera/video_view.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTextOption>
#include <QTransform>
#include <algorithm>

#include "velmora/gui/toolkit/terminal_icon.h"
#include "velmora/gui/toolkit/theme.h"

namespace velmora::gui::webcam {

// ---- orientation ----

QImage apply_orientation(const QImage& image, int degrees, bool flip) {
  if (image.isNull()) return image;
  QImage out = image;
  // A whole turn such as 0 or 720 needs no transform; 90 or 270 swaps width and height.
  if (degrees % 360 != 0) out = out.transformed(QTransform().rotate(degrees));
  if (flip) out = out.mirrored(true, false);
  return out;
}

// ---- the video well ----

VideoView::VideoView(const QString& hint, QWidget* parent) : QLabel(hint, parent) {
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignCenter);
  setWordWrap(true);
}

// QLabel drops its text when it is given a pixmap, so hint text with no pixmap means no frame is
// showing. With neither, paintEvent leaves the drawing to QLabel.
bool VideoView::idle() const { return pixmap(Qt::ReturnByValue).isNull() && !text().isEmpty(); }

void VideoView::paintEvent(QPaintEvent* event) {
  if (!idle()) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal ratio = devicePixelRatioF();
  // The rendered icon is kept until the pixel ratio changes, as when the window moves to a screen
  // with another scale.
  if (icon_.isNull() || icon_ratio_ != ratio) {
    icon_ = gui::terminal_icon_pixmap(QStringLiteral("video"), ICON_SIZE, QStringLiteral("red"), ratio);
    icon_ratio_ = ratio;
  }
  QRect area = contentsRect().adjusted(16, 16, -16, -16);
  QTextOption option(Qt::AlignHCenter | Qt::AlignTop);
  option.setWrapMode(QTextOption::WordWrap);
  // The height is practically unbounded, so the result is what the wrapped hint really needs at
  // this width.
  QRectF measured = painter.boundingRect(QRectF(0, 0, std::max(1, area.width()), 100000), text(), option);
  int block = ICON_SIZE + GAP + static_cast<int>(measured.height());
  // With an area 200 high and a hint 22 high, the block is 44 + 14 + 22 = 80 and starts 60 down; a
  // block taller than the area starts at its top.
  int top = area.top() + std::max(0, (area.height() - block) / 2);
  painter.drawPixmap(area.left() + (area.width() - ICON_SIZE) / 2, top, icon_);
  painter.setPen(QColor(gui::LOG_TIMESTAMP));
  painter.setFont(font());
  painter.drawText(QRectF(area.left(), top + ICON_SIZE + GAP, std::max(1, area.width()), measured.height() + 2), text(),
                   option);
}

}  // namespace velmora::gui::webcam
