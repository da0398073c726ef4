#pragma once
// The building blocks of the control centre: layout-only surfaces, a titled
// section, a small glyph, a grid of equal buttons whose column count follows
// its width, and the quick-setting tile with its On and Off segments.
// Everything painted here reads the active theme at paint time, so a theme
// switch restyles the panel without rebuilding it. UI thread only.
#include <QString>
#include <QWidget>
#include <vector>

class QAbstractButton;
class QGridLayout;
class QToolButton;

namespace velmora::gui::control {

// Layout constants (pixels).
inline constexpr int NAV_H = 44;
inline constexpr int TILE_H = 60;
inline constexpr int BTN_H = 38;
inline constexpr int INPUT_H = 36;
inline constexpr int SEG_H = 30;
inline constexpr int SEG_W = 46;
inline constexpr int SECTION_GAP = 18;
inline constexpr int HOST_MARGIN_L = 12;
inline constexpr int HOST_MARGIN_T = 6;
inline constexpr int HOST_MARGIN_R = 12;
inline constexpr int HOST_MARGIN_B = 16;

// A container that paints nothing of its own, so the card's surface shows
// through it.
class Surface : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
};

// One titled section; its layout holds the head row and its controls.
class Section : public Surface {
  Q_OBJECT
 public:
  using Surface::Surface;
};

// A small non-interactive icon painted afresh on every paint.
class Glyph : public QWidget {
  Q_OBJECT
 public:
  Glyph(const QString& name, const QString& tone = {}, int size = 16, QWidget* parent = nullptr);
  const QString& name() const { return name_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString name_, tone_;
};

// Equal-width buttons in a grid; the column count is the widest allowed
// choice whose row of buttons fits the width.
class TileGrid : public Surface {
  Q_OBJECT
 public:
  TileGrid(std::vector<QAbstractButton*> buttons, std::vector<int> choices, int spacing = 6, QWidget* parent = nullptr);

  int columns_for(int width) const;
  // The height the grid takes at that width (a prediction; placing the
  // buttons is left to the resize).
  int height_for(int width) const;
  int columns() const { return columns_; }
  const std::vector<int>& choices() const { return choices_; }
  const std::vector<QAbstractButton*>& buttons() const { return buttons_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int needed_width() const;
  void place(int columns);

  std::vector<QAbstractButton*> buttons_;
  std::vector<int> choices_;
  int columns_ = -1;
  QGridLayout* grid_ = nullptr;
};

// One quick setting: a tinted badge with its icon, its name and caption, and
// the On and Off segments at the right edge.
class QuickTile : public QWidget {
  Q_OBJECT
 public:
  static constexpr int PAD = 10;
  static constexpr int BADGE = 36;

  QuickTile(const QString& name, const QString& caption, const QString& tone, const QString& icon_name,
            QWidget* parent = nullptr);

  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

  const QString& name() const { return name_; }
  const QString& caption() const { return caption_; }
  // The room the name and caption have, left of the On segment.
  int text_width() const;

  QToolButton* btn_on = nullptr;
  QToolButton* btn_off = nullptr;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString name_, caption_, tone_, icon_name_;
};

// The height a section takes at a column width, measuring tile grids at that
// width rather than by their current placement.
int section_height(const QWidget* section, int column_width);

// The column width of `columns` section columns in a panel `width` wide.
int column_width(int width, int columns);

}  // namespace velmora::gui::control
