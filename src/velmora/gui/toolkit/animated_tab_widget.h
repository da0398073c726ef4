#pragma once
// The tab widget with the sliding underline.
//
// AnimatedTabWidget marks the current tab with a 3-pixel underline that
// slides to a newly chosen tab while the new page slides 16 pixels into
// place. Only real widgets move (one frame, one page): pages are never drawn
// into images, so native children keep painting.
// UI thread only.
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QTabWidget>
#include <optional>
#include <utility>

class QFrame;
class QPropertyAnimation;
class QTabBar;
class QTimer;

namespace velmora::gui {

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
