#pragma once
// The webcam page's video well and the orientation of its frames.
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QString>

namespace velmora::gui::webcam {

// Rotated (clockwise on screen) first, then mirrored left to right.
QImage apply_orientation(const QImage& image, int degrees, bool flip);

// The video well: the frames, or an icon above its hint while there is none.
class VideoView : public QLabel {
  Q_OBJECT
 public:
  static constexpr int ICON_SIZE = 44;
  static constexpr int GAP = 14;
  VideoView(const QString& hint, QWidget* parent = nullptr);
  bool idle() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap icon_;
  qreal icon_ratio_ = 0;
};

}  // namespace velmora::gui::webcam
