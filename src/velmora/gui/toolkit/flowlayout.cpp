/*
 * Places items in rows that wrap at the available width. One virtual pass serves both questions:
 * heightForWidth runs it to measure and setGeometry runs it to place, so the reported height and
 * the placed rows follow the same break rules. The toolbar variant overrides that pass to plan its
 * rows first and place them afterwards, using stretch weights and a split index that must stay in
 * step with the item list. An event filter turns the wrapped height into a widget's minimum
 * height.
 */
#include "velmora/gui/toolkit/flowlayout.h"

#include <QEvent>
#include <QWidget>
#include <algorithm>
#include <vector>

namespace velmora::gui {

// ---------------------------------------------------------------- FlowLayout

FlowLayout::FlowLayout(QWidget* parent, int margin, int hspacing, int vspacing)
    : QLayout(parent), hspace_(hspacing), vspace_(vspacing) {
  setContentsMargins(margin, margin, margin, margin);
}

// The qualified call skips the toolbar override, whose weights are already destroyed here; null
// from the empty list ends the loop.
FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = FlowLayout::takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
  items_.append(item);
  invalidate();
}

int FlowLayout::count() const { return static_cast<int>(items_.size()); }

QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= items_.size()) return nullptr;
  QLayoutItem* item = items_.takeAt(index);
  invalidate();
  return item;
}

Qt::Orientations FlowLayout::expandingDirections() const { return {}; }

bool FlowLayout::hasHeightForWidth() const { return true; }

int FlowLayout::heightForWidth(int width) const { return layout_pass(QRect(0, 0, width, 0), true); }

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  layout_pass(rect, false);
}

QSize FlowLayout::sizeHint() const { return minimumSize(); }

// Largest width and largest height are taken separately: items of 80x20 and 50x30 give 80x30 plus
// margins. Extra rows count only through heightForWidth.
QSize FlowLayout::minimumSize() const {
  QSize size;
  for (QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

int FlowLayout::layout_pass(const QRect& rect, bool measure_only) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  int x = area.x();
  int y = area.y();
  // Zero also means the row is still empty, so an item wider than the area stays where it is
  // instead of leaving a blank row above it.
  int row_height = 0;
  for (QLayoutItem* item : items_) {
    const QSize hint = item->sizeHint();
    // An item that would end exactly at the right edge also moves on.
    if (x + hint.width() >= area.x() + area.width() && row_height > 0) {
      // With width 100 and gap 6, items 60 and 34 wide would end at exactly 100, so the second one
      // wraps.
      x = area.x();
      y += row_height + vspace_;
      row_height = 0;
    }
    if (!measure_only) item->setGeometry(QRect(QPoint(x, y), hint));
    x += hint.width() + hspace_;
    row_height = std::max(row_height, hint.height());
  }
  return y + row_height - rect.y() + contentsMargins().bottom();
}

// --------------------------------------------------------- ToolbarFlowLayout

ToolbarFlowLayout::ToolbarFlowLayout(QWidget* parent, int hspacing, int vspacing)
    : FlowLayout(parent, 0, hspacing, vspacing) {}

void ToolbarFlowLayout::setSpacing(int spacing) {
  hspace_ = spacing;
  invalidate();
}

void ToolbarFlowLayout::addWidget(QWidget* widget, int stretch, Qt::Alignment /*alignment*/) {
  QLayout::addWidget(widget);
  // QLayout::addWidget hands the new item to addItem, so the last entry is this widget's. Zero
  // weights are not stored, since lookups default to 0.
  if (stretch != 0 && !items_.isEmpty()) weights_.insert(items_.last(), stretch);
}

void ToolbarFlowLayout::addLayout(QLayout* layout, int stretch) {
  addChildLayout(layout);
  addItem(layout);
  if (stretch != 0) weights_.insert(layout, stretch);
}

void ToolbarFlowLayout::addSpacing(int pixels) {
  addItem(new QSpacerItem(pixels, 0, QSizePolicy::Fixed, QSizePolicy::Minimum));
}

void ToolbarFlowLayout::addStretch(int /*stretch*/) {
  if (!split_) {
    split_ = count();
    invalidate();
  }
}

QLayoutItem* ToolbarFlowLayout::takeAt(int index) {
  QLayoutItem* item = FlowLayout::takeAt(index);
  if (!item) return nullptr;
  // A stale weight could pass to a later item allocated at the same address.
  weights_.remove(item);
  // With the split at 3, taking item 1 moves it to 2; taking item 3 leaves it at 3.
  if (split_ && index < *split_) --*split_;
  return item;
}

int ToolbarFlowLayout::layout_pass(const QRect& rect, bool measure_only) const {
  const QMargins margins = contentsMargins();
  const QRect area = rect.marginsRemoved(margins);
  const int width = std::max(0, area.width());
  const int split = split_.value_or(count());

  struct Entry {
    // Position in items_, hidden items included, because the split index counts them too.
    int index;
    QLayoutItem* item;
    QSize hint;
    bool spacer;
  };
  std::vector<Entry> entries;
  for (int i = 0; i < items_.size(); ++i) {
    QLayoutItem* item = items_.at(i);
    const bool spacer = item->spacerItem() != nullptr;
    if (item->isEmpty() && !spacer) continue;  // a hidden widget takes no room
    entries.push_back({i, item, item->sizeHint(), spacer});
  }
  // Must come before the gap sum: size() - 1 is unsigned and would wrap around on an empty list.
  if (entries.empty()) return margins.top() + margins.bottom();

  long long total = 0;
  for (const Entry& e : entries) total += e.hint.width();
  total += static_cast<long long>(hspace_) * static_cast<long long>(entries.size() - 1);
  const bool single = total <= width;

  // Rows point into `entries`, which must not grow from here on.
  std::vector<std::vector<const Entry*>> rows;
  if (single) {
    rows.emplace_back();
    for (const Entry& e : entries) rows.back().push_back(&e);
  } else {
    std::vector<const Entry*> row;
    int used = 0;
    for (const Entry& e : entries) {
      if (row.empty()) {
        if (e.spacer) continue;  // a spacer never starts a row
        row.push_back(&e);
        used = e.hint.width();
        continue;
      }
      // An exact fit stays on the row, unlike in the base pass. With width 200 and gap 8, items of
      // 100, 60 and 40 reach 100, 168 and 216, so the third wraps.
      if (used + hspace_ + e.hint.width() > width) {
        rows.push_back(std::move(row));
        row.clear();
        used = 0;
        if (e.spacer) continue;  // dropped where the row breaks before it
        row.push_back(&e);
        used = e.hint.width();
        continue;
      }
      row.push_back(&e);
      used += hspace_ + e.hint.width();
    }
    if (!row.empty()) rows.push_back(std::move(row));
  }

  int y = area.y();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto& row = rows[r];
    int row_height = 0;
    for (const Entry* e : row) row_height = std::max(row_height, e->hint.height());
    if (!measure_only) {
      std::vector<int> widths;
      int used = 0;
      int weight_sum = 0;
      for (const Entry* e : row) {
        widths.push_back(e->hint.width());
        used += e->hint.width();
        weight_sum += weights_.value(e->item, 0);
      }
      used += hspace_ * static_cast<int>(row.size() - 1);
      const int spare = std::max(0, width - used);
      if (weight_sum > 0 && spare > 0) {
        for (std::size_t i = 0; i < row.size(); ++i) {
          const int w = weights_.value(row[i]->item, 0);
          // Spare 100 with weights 1 and 2 adds 33 and 66; the pixel lost to rounding stays
          // unused.
          if (w != 0) widths[i] += static_cast<int>(static_cast<long long>(spare) * w / weight_sum);
        }
      }
      auto put = [&](std::size_t i, int x) {
        const Entry* e = row[i];
        // Centres the item vertically: 20 high in a row of 30 starts 5 down.
        const int top = y + (row_height - e->hint.height()) / 2;
        e->item->setGeometry(QRect(x, top, widths[i], e->hint.height()));
      };
      int x = area.x();
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (single && row[i]->index >= split) continue;
        put(i, x);
        x += widths[i] + hspace_;
      }
      if (single) {
        // The right group is placed backwards to keep its order. With the edge at 300 and gap 8,
        // items 50 and 40 wide start at 202 and 260.
        int right = area.x() + width;
        for (std::size_t i = row.size(); i-- > 0;) {
          if (row[i]->index < split) continue;
          right -= widths[i];
          put(i, right);
          right -= hspace_;
        }
      }
    }
    y += row_height;
    if (r + 1 < rows.size()) y += vspace_;
  }
  return y - rect.y() + margins.bottom();
}

namespace {

// A child of the widget it watches, so it is destroyed along with it and needs no other owner.
class WrappedMinimum : public QObject {
 public:
  explicit WrappedMinimum(QWidget* widget) : QObject(widget), widget_(widget) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget_ &&
        (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show))
      update();
    return false;
  }

  void update() const {
    QLayout* layout = widget_->layout();
    if (!layout || !layout->hasHeightForWidth() || widget_->width() <= 0) return;
    const QMargins m = widget_->contentsMargins();
    // The layout sees the width inside the widget's margins, so the vertical margins are added
    // back to its answer.
    const int h = layout->minimumHeightForWidth(widget_->width() - m.left() - m.right()) + m.top() + m.bottom();
    // Setting the minimum can cause another resize event; the comparison ends that cycle once the
    // height settles.
    if (h > 0 && h != widget_->minimumHeight()) widget_->setMinimumHeight(h);
  }

 private:
  QWidget* widget_;
};

}  // namespace

void keep_wrapped_minimum(QWidget* widget) {
  if (!widget) return;
  auto* filter = new WrappedMinimum(widget);
  widget->installEventFilter(filter);
  // Events cover later changes only, so the present width is handled at once.
  filter->update();
}

std::pair<QWidget*, ToolbarFlowLayout*> page_toolbar(QWidget* parent) {
  auto* bar = new QWidget(parent);
  bar->setObjectName(QStringLiteral("pageToolbar"));
  bar->setAttribute(Qt::WA_StyledBackground, true);
  auto* layout = new ToolbarFlowLayout(bar, 8, 6);
  layout->setContentsMargins(12, 8, 12, 8);
  return {bar, layout};
}

}  // namespace velmora::gui
