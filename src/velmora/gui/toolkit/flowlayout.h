#pragma once
// Wrapping row layouts.
//
// FlowLayout places items left to right and starts a new row when the width
// runs out; its minimum width is that of its widest item, so a long button
// row never forces a window to stay wider than the screen.
// ToolbarFlowLayout is the page toolbar's variant: hidden widgets take no
// room, spacers never begin a row, stretch weights share the spare width, and
// the items after the first addStretch() sit at the right edge while the
// whole toolbar fits on one row.
// UI thread only.
#include <QHash>
#include <QLayout>
#include <QList>
#include <QRect>
#include <optional>
#include <utility>

namespace velmora::gui {

class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent = nullptr, int margin = 0, int hspacing = 6, int vspacing = 6);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  void setGeometry(const QRect& rect) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;

  int hspace() const { return hspace_; }
  int vspace() const { return vspace_; }

 protected:
  // One pass both measures (`measure_only`) and places; returns the height
  // the items need inside `rect`.
  virtual int layout_pass(const QRect& rect, bool measure_only) const;

  QList<QLayoutItem*> items_;
  int hspace_;
  int vspace_;
};

class ToolbarFlowLayout : public FlowLayout {
 public:
  explicit ToolbarFlowLayout(QWidget* parent = nullptr, int hspacing = 8, int vspacing = 6);

  // Sets the horizontal gap only.
  void setSpacing(int spacing);
  // `alignment` is accepted for call compatibility and ignored.
  void addWidget(QWidget* widget, int stretch = 0, Qt::Alignment alignment = {});
  void addLayout(QLayout* layout, int stretch = 0);
  // A fixed-width gap of `pixels` (height 0).
  void addSpacing(int pixels);
  // Adds no item: the first call makes every item added afterwards go to the
  // right edge while the toolbar fits on one row. Later calls and the weight
  // are ignored.
  void addStretch(int stretch = 0);
  QLayoutItem* takeAt(int index) override;

  // Where the right-aligned group starts (nothing before addStretch()).
  std::optional<int> split_index() const { return split_; }

 protected:
  int layout_pass(const QRect& rect, bool measure_only) const override;

 private:
  std::optional<int> split_;
  QHash<QLayoutItem*, int> weights_;
};

// Keeps `widget`'s minimum height at what its layout needs at the widget's
// present width, wrapped rows included (a box layout's own minimum counts a
// wrapping row as one row, so a narrow widget squeezed to that minimum lays
// the second row of buttons over what comes below). A scroll area around it
// then scrolls instead. Does nothing for a widget without a height-for-width
// layout.
void keep_wrapped_minimum(QWidget* widget);

// A page's toolbar row: a widget named "pageToolbar" with a styled
// background and its ToolbarFlowLayout (gaps 8 and 6, margins 12, 8, 12, 8).
std::pair<QWidget*, ToolbarFlowLayout*> page_toolbar(QWidget* parent = nullptr);

}  // namespace velmora::gui
