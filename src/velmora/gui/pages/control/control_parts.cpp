/*
 * Draws and measures the control centre's parts. A tile grid picks its column count from its width
 * on each resize, and can predict its height for a width it does not have yet. section_height
 * relies on that prediction to size a whole section before it is placed, and column_width supplies
 * the width to ask about. The quick tile paints its frame, badge and texts itself, while its two
 * segments are real buttons whose laid-out position bounds the text.
 */
#include "velmora/gui/pages/control/control_parts.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVariant>
#include <algorithm>

#include "velmora/gui/pages/control/controls_panel.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/theme.h"

namespace velmora::gui::control {

// ---------------------------------------------------------------- Glyph

Glyph::Glyph(const QString& name, const QString& tone, int size, QWidget* parent)
    : QWidget(parent), name_(name), tone_(tone) {
  setFixedSize(size, size);
  // Clicks pass through to the widget underneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Glyph::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The icon looks its colour up now, so it follows the live theme.
  icon(name_, tone_).paint(&painter, rect());
}

// ---------------------------------------------------------------- TileGrid

TileGrid::TileGrid(std::vector<QAbstractButton*> buttons, std::vector<int> choices, int spacing, QWidget* parent)
    : Surface(parent), buttons_(std::move(buttons)) {
  std::sort(choices.begin(), choices.end(), std::greater<int>());
  choices.erase(std::unique(choices.begin(), choices.end()), choices.end());
  // Choices end up descending, unique and at least 1, so {1, 3, 3, 0} becomes {3, 1}. columns_for
  // and place rely on the order and on the list not being empty.
  choices.erase(std::remove_if(choices.begin(), choices.end(), [](int n) { return n < 1; }), choices.end());
  if (choices.empty()) choices.push_back(1);
  choices_ = std::move(choices);
  grid_ = new QGridLayout(this);
  grid_->setContentsMargins(0, 0, 0, 0);
  grid_->setHorizontalSpacing(spacing);
  grid_->setVerticalSpacing(spacing);
  for (QAbstractButton* b : buttons_) {
    b->setParent(this);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // An explicit minimum overrides the button's own hint. Without it the widest placement would
    // hold the grid too wide to ever drop to fewer columns.
    b->setMinimumWidth(1);
  }
  place(choices_.front());
}

int TileGrid::needed_width() const {
  int needed = 1;
  for (const QAbstractButton* b : buttons_) {
    int w = b->sizeHint().width();
    const auto* tool = qobject_cast<const QToolButton*>(b);
    // QToolButton pads its text by two spaces in its size hint; that padding is given up here, so
    // a row counts as fitting a little sooner.
    if (tool && !tool->text().isEmpty() && tool->toolButtonStyle() != Qt::ToolButtonIconOnly)
      w -= 2 * QFontMetrics(tool->font()).horizontalAdvance(QLatin1Char(' '));
    needed = std::max(needed, w);
  }
  return needed;
}

int TileGrid::columns_for(int width) const {
  const int needed = needed_width();
  const int gap = grid_->horizontalSpacing();
  // With a needed width of 80, a gap of 6 and choices {6, 3, 2}, the rows take 510, 252 and 166,
  // so a width of 300 gives 3 columns. If nothing fits, the smallest choice is used.
  for (int n : choices_)
    if (n * needed + (n - 1) * gap <= width) return n;
  return choices_.back();
}

int TileGrid::height_for(int width) const {
  if (buttons_.empty()) return 0;
  const int n = columns_for(width);
  // Rounds up: 8 buttons in 3 columns take (8 + 2) / 3 = 3 rows.
  const int rows = (static_cast<int>(buttons_.size()) + n - 1) / n;
  int row_h = 0;
  // A fixed height shows up in the minimum height and not in the size hint, so both are
  // considered.
  for (const QAbstractButton* b : buttons_) row_h = std::max({row_h, b->sizeHint().height(), b->minimumHeight()});
  return rows * row_h + (rows - 1) * grid_->verticalSpacing();
}

void TileGrid::place(int columns) {
  // columns_ starts at -1, so the constructor's call does place the buttons.
  if (columns == columns_) return;
  columns_ = columns;
  for (QAbstractButton* b : buttons_) grid_->removeWidget(b);
  // Columns left over from a wider placement would keep their stretch and take up room while
  // empty. No placement exceeds the first choice, the largest.
  for (int c = 0; c <= choices_.front(); ++c) grid_->setColumnStretch(c, 0);
  for (std::size_t i = 0; i < buttons_.size(); ++i)
    grid_->addWidget(buttons_[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
  for (int c = 0; c < columns; ++c) grid_->setColumnStretch(c, 1);
}

void TileGrid::resizeEvent(QResizeEvent* event) {
  Surface::resizeEvent(event);
  place(columns_for(width()));
}

// ---------------------------------------------------------------- QuickTile

QuickTile::QuickTile(const QString& name, const QString& caption, const QString& tone, const QString& icon_name,
                     QWidget* parent)
    : QWidget(parent), name_(name), caption_(caption), tone_(tone), icon_name_(icon_name) {
  setFixedHeight(TILE_H);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAccessibleName(name);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(PAD, 0, PAD, 0);
  row->setSpacing(4);
  row->addStretch(1);
  auto segment = [this, &name](const QString& text, const QString& word) {
    auto* b = new QToolButton(this);
    b->setObjectName(QStringLiteral("ctlSeg"));
    b->setText(text);
    const QString tip = QStringLiteral("Turn ") + name + QLatin1Char(' ') + word;
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setFixedSize(SEG_W, SEG_H);
    b->setCursor(Qt::PointingHandCursor);
    return b;
  };
  btn_on = segment(QStringLiteral("On"), QStringLiteral("on"));
  btn_on->setProperty("tone", QVariant(tone));
  btn_off = segment(QStringLiteral("Off"), QStringLiteral("off"));
  row->addWidget(btn_on);
  row->addWidget(btn_off);
}

// The least width is 20 + 36 + 10 + 64 + 4 + 92 = 226, of which 64 is held for the text.
QSize QuickTile::minimumSizeHint() const { return {2 * PAD + BADGE + 10 + 64 + 4 + 2 * SEG_W, TILE_H}; }

QSize QuickTile::sizeHint() const { return {std::max(minimumSizeHint().width(), 280), TILE_H}; }

int QuickTile::text_width() const {
  const int x = PAD + BADGE + 10;
  // The result depends on the layout having placed the On segment. In a tile 280 wide it starts at
  // 174, which leaves 174 - 8 - 56 = 110.
  return std::max(0, btn_on->geometry().left() - 8 - x);
}

void QuickTile::paintEvent(QPaintEvent*) {
  const Palette& p = gui::palette();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath frame;
  // The half-pixel inset centres the 1 pixel pen on whole pixels and keeps the border inside the
  // widget.
  frame.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  painter.setPen(QPen(QColor(p.border), 1));
  painter.setBrush(QColor(p.raised));
  painter.drawPath(frame);

  const QRect badge(PAD, (height() - BADGE) / 2, BADGE, BADGE);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(tint(tone_)));
  painter.drawRoundedRect(badge, 10, 10);
  icon(icon_name_, tone_).paint(&painter, badge.adjusted(8, 8, -8, -8));

  const int x = PAD + BADGE + 10;
  const int avail = text_width();
  QFont name_font = font();
  name_font.setWeight(QFont::DemiBold);
  QFont caption_font = font();
  // A font sized in pixels reports a point size of -1 and keeps its size.
  if (caption_font.pointSizeF() > 0) caption_font.setPointSizeF(caption_font.pointSizeF() - 0.5);
  const QFontMetrics nm(name_font), cm(caption_font);
  const int top = (height() - (nm.height() + cm.height())) / 2;
  painter.setFont(name_font);
  painter.setPen(QColor(p.text));
  painter.drawText(QRect(x, top, avail, nm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   nm.elidedText(name_, Qt::ElideRight, avail));
  painter.setFont(caption_font);
  painter.setPen(QColor(p.dim));
  painter.drawText(QRect(x, top + nm.height(), avail, cm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   cm.elidedText(caption_, Qt::ElideRight, avail));
}

// ---------------------------------------------------------------- measuring

int section_height(const QWidget* section, int column_width) {
  const QLayout* layout = section->layout();
  if (!layout) return std::max(1, section->sizeHint().height());
  int total = 0;
  int measured = 0;
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    // Spacers and hidden widgets count as empty; they add neither height nor a gap.
    if (!item || item->isEmpty()) continue;
    // A grid's own size hint reflects its present columns, which may differ from those it will
    // have at column_width.
    const auto* grid = item->widget() ? qobject_cast<const TileGrid*>(item->widget()) : nullptr;
    total += grid ? grid->height_for(column_width) : item->sizeHint().height();
    ++measured;
  }
  // Gaps lie between items only: heights of 20, 60 and 40 with a spacing of 8 make 120 + 16 = 136.
  if (measured > 1) total += std::max(0, layout->spacing()) * (measured - 1);
  const QMargins m = layout->contentsMargins();
  return std::max(1, total + m.top() + m.bottom());
}

int column_width(int width, int columns) {
  columns = std::max(1, columns);
  // A single column in a panel 324 wide gets 324 - 24 = 300, before the limit of COL_MAX.
  const int w = (width - HOST_MARGIN_L - HOST_MARGIN_R - (columns - 1) * ControlsPanel::COL_GAP) / columns;
  return std::clamp(w, 1, ControlsPanel::COL_MAX);
}

}  // namespace velmora::gui::control
