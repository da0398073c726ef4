#pragma once
// What the screen panel's video container shows while no screen runs: a
// device-shaped outline (a portrait phone for an ordinary device of portrait
// or unknown shape, else a rounded display bezel at the display's real
// aspect), a large icon, "Screen is off", a one-line hint and the two start
// buttons. Painted from the theme's tokens at paint time. UI thread only.
#include <QRectF>
#include <QSize>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;
class QPushButton;
class QSpacerItem;
class QVBoxLayout;

namespace velmora::gui {

class IdleGlyph : public QWidget {
  Q_OBJECT
 public:
  explicit IdleGlyph(QWidget* parent = nullptr, int size = 76);
  void set_icon(const QString& name);
  QString icon_name() const { return name_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString name_ = QStringLiteral("smartphone");
};

class IdleScreen : public QWidget {
  Q_OBJECT
 public:
  static constexpr int MARGIN = 24;
  static constexpr double PHONE_ASPECT = 6.0 / 13.0;
  static constexpr double PHONE_ASPECT_MIN = 9.0 / 22.0;
  static constexpr double PHONE_ASPECT_MAX = 0.75;
  static constexpr double DISPLAY_ASPECT = 16.0 / 9.0;
  static constexpr double DISPLAY_ASPECT_MIN = 1.0;
  static constexpr double DISPLAY_ASPECT_MAX = 32.0 / 9.0;

  explicit IdleScreen(QWidget* parent = nullptr, bool automotive = false, std::optional<QSize> size = std::nullopt);

  // Start shows the screen in the tab (true) or in its own window.
  void set_mode(bool in_tab);
  // Updates what is given and works the shape out again.
  void set_device(std::optional<bool> automotive, std::optional<std::optional<QSize>> size);
  double aspect() const { return aspect_; }
  bool bezel() const { return bezel_; }
  QString hint_text() const;
  QString glyph_icon() const;
  QRectF frame_rect() const;
  // The content holder, and which of its explaining parts show: on an
  // outline too low for the whole content the glyph gives way first, then
  // the hint, so that what stays is whole and inside the outline.
  QWidget* content() const { return content_; }
  bool glyph_shown() const;
  bool hint_shown() const;

  // The outline for an area and a content size (pure).
  static QRectF frame_rect_for(QSizeF area, QSizeF content, bool bezel, double aspect);

  QPushButton* btn_start = nullptr;
  QPushButton* btn_window = nullptr;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void reshape();
  QSize content_size() const;
  void place_content();
  void show_parts(bool glyph, bool hint);

  bool automotive_ = false;
  std::optional<QSize> size_;
  bool bezel_ = false;
  double aspect_ = PHONE_ASPECT;
  bool in_tab_ = true;
  QWidget* content_ = nullptr;
  QVBoxLayout* content_layout_ = nullptr;
  IdleGlyph* glyph_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* hint_ = nullptr;
  QSpacerItem* glyph_gap_ = nullptr;
  QSpacerItem* hint_gap_ = nullptr;
};

}  // namespace velmora::gui
