/*
 * Adds a sliding underline and a short page slide to QTabWidget. A tab change reaches
 * request_indicator() and request_page(), which only note what to do and start zero-length timers;
 * move_indicator() and slide_page() then do the work from the event loop. Resize, show and layout
 * events of the tab bar take a third path through sync_indicator(), which puts the underline in
 * place without animation. The other part narrows the minimum size to the page on show.
 */
#include "velmora/gui/toolkit/animated_tab_widget.h"

#include <QEasingCurve>
#include <QEvent>
#include <QFrame>
#include <QPropertyAnimation>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QWidget>
#include <algorithm>

namespace velmora::gui {

namespace {

// A tab bar whose tabs are no wider than a limit.
class LimitedTabBar : public QTabBar {
 public:
  explicit LimitedTabBar(QWidget* parent) : QTabBar(parent) {}
  void set_limit(int characters) {
    limit_ = std::max(0, characters);
    updateGeometry();
    // QTabBar lays its tabs out again when its elide mode is set.
    setElideMode(elideMode());
  }

 protected:
  QSize tabSizeHint(int index) const override {
    QSize size = QTabBar::tabSizeHint(index);
    if (limit_ > 0) {
      // With a limit of 10 and an average width of 7, the text may take 70 pixels. A 120-pixel
      // text in a 160-pixel tab leaves 40 extra, so the tab shrinks to 110; a tab already narrower
      // keeps its size.
      const int most = limit_ * fontMetrics().averageCharWidth();
      // The icon, the close button and the margins come on top of the text.
      const int text = fontMetrics().horizontalAdvance(tabText(index));
      const int extra = std::max(0, size.width() - text);
      size.setWidth(std::min(size.width(), most + extra));
    }
    return size;
  }

 private:
  int limit_ = 0;
};

// Starting the timer again before it fires restarts it, so a burst of requests ends in one
// timeout, after the current event has been handled.
QTimer* zero_timer(QObject* owner) {
  auto* timer = new QTimer(owner);
  timer->setSingleShot(true);
  timer->setInterval(0);
  return timer;
}

}  // namespace

// limited_bar() runs inside the initialiser list because the underline is a child of the tab bar,
// and Qt wants the bar replaced before tabs are added. Members initialise in declaration order, so
// indicator_ must stay declared before indicator_anim_, which targets it.
AnimatedTabWidget::AnimatedTabWidget(QWidget* parent, int transition_ms)
    : QTabWidget(parent),
      transition_ms_(std::max(0, transition_ms)),
      indicator_(new QFrame(limited_bar())),
      indicator_anim_(new QPropertyAnimation(indicator_, "geometry", this)),
      page_anim_(new QPropertyAnimation(this)),
      sync_timer_(zero_timer(this)),
      indicator_timer_(zero_timer(this)),
      page_timer_(zero_timer(this)) {
  indicator_->setObjectName(QStringLiteral("animatedTabIndicator"));
  // The underline lies over the tabs, so clicks on it must pass through to the bar.
  indicator_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  indicator_->hide();
  indicator_anim_->setDuration(transition_ms_);
  indicator_anim_->setEasingCurve(QEasingCurve::OutCubic);
  page_anim_->setPropertyName("pos");
  page_anim_->setDuration(transition_ms_);
  page_anim_->setEasingCurve(QEasingCurve::OutCubic);

  connect(sync_timer_, &QTimer::timeout, this, &AnimatedTabWidget::sync_indicator);
  connect(indicator_timer_, &QTimer::timeout, this, &AnimatedTabWidget::move_indicator);
  connect(page_timer_, &QTimer::timeout, this, &AnimatedTabWidget::slide_page);
  // The underline first, then the page: both only schedule their work.
  connect(this, &QTabWidget::currentChanged, this, &AnimatedTabWidget::request_indicator);
  connect(this, &QTabWidget::currentChanged, this, &AnimatedTabWidget::request_page);
  tabBar()->installEventFilter(this);
}

QTabBar* AnimatedTabWidget::limited_bar() {
  setTabBar(new LimitedTabBar(this));
  return tabBar();
}

void AnimatedTabWidget::set_tab_text_limit(int characters) {
  if (auto* bar = dynamic_cast<LimitedTabBar*>(tabBar())) bar->set_limit(characters);
}

void AnimatedTabWidget::set_current_page_minimum(bool on) {
  if (current_page_minimum_ == on) return;
  current_page_minimum_ = on;
  // The connection stays when the mode is switched off; the unique flag keeps switching on again
  // from adding a second one.
  if (on) connect(this, &QTabWidget::currentChanged, this, &QWidget::updateGeometry, Qt::UniqueConnection);
  updateGeometry();
}

QSize AnimatedTabWidget::minimumSizeHint() const {
  const QSize all = QTabWidget::minimumSizeHint();
  if (!current_page_minimum_) return all;
  // The page stack's share of the whole, exchanged for the current page's.
  auto* stack = findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly);
  if (!stack) return all;
  const QSize pages = stack->minimumSizeHint();
  QSize shown(0, 0);
  if (QWidget* page = currentWidget()) {
    shown = page->minimumSizeHint().expandedTo(page->minimumSize());
    // A page that ignores its hint in one direction and has no explicit minimum there counts as 0,
    // so its hint does not hold the window open.
    if (page->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored && page->minimumWidth() == 0) shown.setWidth(0);
    if (page->sizePolicy().verticalPolicy() == QSizePolicy::Ignored && page->minimumHeight() == 0) shown.setHeight(0);
  }
  // Beside the pages the tab row and its corner widgets need their own width.
  int row = tabBar()->isVisibleTo(this) ? tabBar()->minimumSizeHint().width() : 0;
  for (Qt::Corner corner : {Qt::TopLeftCorner, Qt::TopRightCorner})
    if (QWidget* w = cornerWidget(corner); w && w->isVisibleTo(this)) row += w->minimumSizeHint().width();
  // If the whole needs 900, the stack 880 and the shown page 500, the width drops by 380 to 520; a
  // tab row of 600 then raises it to 600. The return caps the result at the original 900.
  const int width = std::max(all.width() - std::max(0, pages.width() - shown.width()), row);
  const int height = all.height() - std::max(0, pages.height() - shown.height());
  return {std::min(width, all.width()), height};
}

bool AnimatedTabWidget::hasHeightForWidth() const {
  return current_page_minimum_ ? false : QTabWidget::hasHeightForWidth();
}

std::optional<QRect> AnimatedTabWidget::indicator_rect(int index) const {
  if (index < 0 || index >= count()) return std::nullopt;
  const QRect tab = tabBar()->tabRect(index);
  if (!tab.isValid() || tab.width() < 1) return std::nullopt;
  // QRect::bottom() is the last row inside the rectangle: a tab with top 0 and height 30 has
  // bottom 29, so the underline covers rows 27 to 29. A tab lower than three rows starts it at its
  // own top.
  const int top = std::max(tab.top(), tab.bottom() - 2);
  return QRect(tab.left(), top, tab.width(), 3);
}

bool AnimatedTabWidget::eventFilter(QObject* watched, QEvent* event) {
  if (watched == tabBar()) {
    switch (event->type()) {
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::LayoutRequest:
        // The filter runs before the bar handles the event, so the tab rectangles are read later,
        // from the timer.
        sync_timer_->start();
        break;
      default:
        break;
    }
  }
  return QTabWidget::eventFilter(watched, event);
}

void AnimatedTabWidget::sync_indicator() {
  const std::optional<QRect> rect = indicator_rect(currentIndex());
  if (!rect) {
    indicator_->hide();
    return;
  }
  // A running animation would overwrite the geometry set next.
  indicator_anim_->stop();
  indicator_->setGeometry(*rect);
  indicator_->show();
  indicator_->raise();
}

void AnimatedTabWidget::request_indicator(int index) {
  pending_indicator_ = index;
  indicator_timer_->start();
}

void AnimatedTabWidget::move_indicator() {
  const std::optional<QRect> rect = indicator_rect(pending_indicator_);
  if (!rect) {
    indicator_->hide();
    return;
  }
  // A hidden underline has no meaningful place to slide from, so it appears directly under the
  // current tab.
  if (indicator_->isHidden() || transition_ms_ == 0) {
    sync_indicator();
    return;
  }
  if (indicator_->geometry() == *rect) return;
  indicator_anim_->stop();
  // Starting from the present geometry lets a change made during a slide continue from where the
  // underline is.
  indicator_anim_->setStartValue(indicator_->geometry());
  indicator_anim_->setEndValue(*rect);
  indicator_->show();
  indicator_->raise();
  indicator_anim_->start();
}

void AnimatedTabWidget::request_page(int index) {
  const int previous = previous_index_;
  previous_index_ = index;
  // The index is recorded even when nothing slides. The first page shown has no predecessor and
  // stays still; going from tab 0 to 2 gives direction 1, from 2 to 0 gives -1.
  if (previous == -1 || transition_ms_ == 0) return;
  pending_slide_ = std::make_pair(index, index > previous ? 1 : -1);
  page_timer_->start();
}

void AnimatedTabWidget::slide_page() {
  const std::optional<std::pair<int, int>> slide = std::exchange(pending_slide_, std::nullopt);
  if (!slide) return;
  QWidget* page = widget(slide->first);
  // The tab may have been removed or hidden between the request and this timeout.
  if (!page || !page->isVisible()) return;
  // A slide still running: its page goes to its place at once.
  if (page_last_ && page_target_) page_last_->move(*page_target_);
  page_anim_->stop();
  // Read only after the earlier page was put back: if it is the same page, caught 10 pixels off
  // its place, that offset would become its new resting position.
  const QPoint target = page->pos();
  // Direction 1 starts 16 pixels to the right of the target, -1 starts 16 to the left.
  const QPoint start = target + QPoint(16 * slide->second, 0);
  page_last_ = page;
  page_target_ = target;
  page->move(start);
  page_anim_->setTargetObject(page);
  page_anim_->setStartValue(start);
  page_anim_->setEndValue(target);
  page_anim_->start();
}

}  // namespace velmora::gui
