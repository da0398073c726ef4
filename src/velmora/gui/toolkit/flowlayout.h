#pragma once
// Wrapping row layouts and the tab widget with the sliding underline.
//
// FlowLayout places items left to right and starts a new row when the width
// runs out; its minimum width is that of its widest item, so a long button
// row never forces a window to stay wider than the screen.
// ToolbarFlowLayout is the page toolbar's variant: hidden widgets take no
// room, spacers never begin a row, stretch weights share the spare width, and
// the items after the first addStretch() sit at the right edge while the
// whole toolbar fits on one row.
// AnimatedTabWidget marks the current tab with a 3-pixel underline that
// slides to a newly chosen tab while the new page slides 16 pixels into
// place. Only real widgets move (one frame, one page): pages are never drawn
// into images, so native children keep painting.
// UI thread only.
#include <QHash>
#include <QLayout>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QTabWidget>
#include <optional>
#include <utility>

class QFrame;
class QPropertyAnimation;
class QTimer;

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

class AnimatedTabWidget : public QTabWidget {
  Q_OBJECT
 public:
  // A negative `transition_ms` counts as 0; 0 switches both animations off.
  explicit AnimatedTabWidget(QWidget* parent = nullptr, int transition_ms = 145);

  int transition_ms() const { return transition_ms_; }
  // No tab wider than about `characters` average characters of the tab
  // bar's font (0: no limit, the start); a longer text is drawn shortened
  // by the elide mode, so that the tab's close button stays beside it.
  void set_tab_text_limit(int characters);
  // The underline (a child of the tab bar, named "animatedTabIndicator").
  QFrame* indicator() const { return indicator_; }
  QPropertyAnimation* indicator_animation() const { return indicator_anim_; }
  QPropertyAnimation* page_animation() const { return page_anim_; }
  // The underline's place under tab `index`: its bottom three pixel rows, or
  // nothing for a tab that does not exist or has no width.
  std::optional<QRect> indicator_rect(int index) const;

  // With `on`, the widget's minimum size asks room for the page on show
  // only, not for the largest minimum of all its pages (a stack's rule), so
  // one tall page does not make every page, and the window around them,
  // tall. The owner then lets a page bigger than its room scroll.
  void set_current_page_minimum(bool on);
  bool current_page_minimum() const { return current_page_minimum_; }
  QSize minimumSizeHint() const override;
  // Height for width is a stack's rule too (the largest of all pages): in
  // that mode the widget offers none, so a scroll area around it measures
  // the page on show by its minimum.
  bool hasHeightForWidth() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void request_indicator(int index);
  void request_page(int index);
  void sync_indicator();
  void move_indicator();
  void slide_page();

  // Installs the tab bar whose width limit set_tab_text_limit sets.
  QTabBar* limited_bar();

  int transition_ms_;
  bool current_page_minimum_ = false;
  QFrame* indicator_;
  QPropertyAnimation* indicator_anim_;
  QPropertyAnimation* page_anim_;
  QPointer<QWidget> page_last_;
  std::optional<QPoint> page_target_;
  int previous_index_ = -1;
  int pending_indicator_ = -1;
  std::optional<std::pair<int, int>> pending_slide_;  // index, direction
  QTimer* sync_timer_;
  QTimer* indicator_timer_;
  QTimer* page_timer_;
};

}  // namespace velmora::gui
