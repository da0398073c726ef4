/*
 * Places the screen card and the controls card in one splitter, beside or above each other, and
 * sizes them for the largest picture. Two free functions do the arithmetic: one picks the mode,
 * the other divides the width in side mode. Resizes, signals from the screen panel and changes of
 * visibility all restart one single-shot timer, and its timeout measures the cards and applies the
 * result. Sizes the user dragged are kept until the mode changes.
 */
#include "velmora/gui/device_tab/control_view.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>

#include "velmora/gui/pages/control/controls_panel.h"
#include "velmora/gui/pages/screen/mirror_panel.h"

namespace velmora::gui {

namespace {

constexpr double WIDE_ASPECT = 16.0 / 9.0;

double usable_aspect(double aspect) { return aspect > 0 && std::isfinite(aspect) ? aspect : WIDE_ASPECT; }

int whole(double value) { return std::max(0, static_cast<int>(std::trunc(value))); }

}  // namespace

// Compares the picture widths the two modes allow; as both have the same aspect, the wider picture
// is the larger one. With 1000 x 600, aspect 16/9, side width 360 and strip 200, side gives
// min(640, 1066) = 640 and below gives min(1000, 711) = 711. Since 711 exceeds 640 * 1.08 = 691,
// "side" changes to "below".
QString choose_control_layout(double width, double height, double aspect, double side_width, double strip_height,
                              const QString& current, double margin) {
  aspect = usable_aspect(aspect);
  const double side = std::min(std::max(0.0, width - side_width), std::max(0.0, height) * aspect);
  const double below = std::min(std::max(0.0, width), std::max(0.0, height - strip_height) * aspect);
  // The mode in use is left only when the other one wins by the margin. Any value of `current`
  // other than "below" is treated as "side".
  if (current == QLatin1String("below"))
    return side > below * margin ? QStringLiteral("side") : QStringLiteral("below");
  return below > side * margin ? QStringLiteral("below") : QStringLiteral("side");
}

// Gives the screen what its picture needs and the controls the rest. For 1000 x 800, aspect 0.5,
// chrome 60, toolbar 300 and the defaults, the picture is 740 * 0.5 + 4 = 374 wide, which leaves
// 626. Of the options (1, 340, 400, 900) and (2, 500, 700, 600) both fit that width, but only the
// second fits the height, so the plan is 374, 626 and 2 columns.
SidePlan plan_side_layout(double width_in, double height_in, double aspect, double chrome, double toolbar_width,
                          std::vector<ControlCardOption> options, int frame, int screen_min) {
  aspect = usable_aspect(aspect);
  const int width = whole(width_in);
  const int height = whole(height_in);
  std::stable_sort(options.begin(), options.end(),
                   [](const ControlCardOption& a, const ControlCardOption& b) { return a.columns < b.columns; });
  if (options.empty()) options.push_back({1, 340, 400, 0});
  const ControlCardOption first = options.front();
  const int picture = static_cast<int>(std::max(0.0, height - chrome) * aspect) + frame;
  int wanted = std::max({picture, static_cast<int>(toolbar_width), screen_min});
  // The screen gives way until the option with the fewest columns fits, but not below screen_min.
  wanted = std::min(wanted, std::max(screen_min, width - first.narrowest));
  const int room = width - wanted;
  std::vector<ControlCardOption> fitting;
  for (const ControlCardOption& o : options)
    if (o.narrowest <= room) fitting.push_back(o);
  if (fitting.empty()) fitting.push_back(first);
  // When no fitting option is short enough, the one with the most columns is taken. Otherwise the
  // loop takes the first, and so the fewest columns, that needs no more than the height.
  ControlCardOption taken = fitting.back();
  for (const ControlCardOption& o : fitting) {
    if (o.height <= height) {
      taken = o;
      break;
    }
  }
  int controls = std::max(taken.narrowest, std::min(taken.widest, room));
  // The screen's share comes last and overrides the option's narrowest width: it keeps screen_min,
  // or half the width when that is less.
  controls = std::max(1, std::min(controls, width - std::min(screen_min, width / 2)));
  return {width - controls, controls, taken.columns};
}

// The card is created without a parent, so the caller has to put it in a container that takes
// ownership, as a splitter does.
QFrame* make_control_card(const QString& object_name, const QString& caption, int min_width, QWidget* page) {
  auto* card = new QFrame;
  card->setObjectName(object_name);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(0);
  if (!caption.isEmpty()) {
    auto* title = new QLabel(caption, card);
    title->setObjectName(QStringLiteral("cardTitle"));
    layout->addWidget(title);
  }
  layout->addWidget(page, 1);
  card->setMinimumWidth(min_width);
  return card;
}

ControlView::ControlView(MirrorPanel* mirror, QFrame* mirror_card, ControlsPanel* controls, QFrame* controls_card,
                         QToolButton* toggle, QWidget* parent)
    : QWidget(parent),
      mirror_(mirror),
      mirror_card_(mirror_card),
      controls_(controls),
      controls_card_(controls_card),
      toggle_(toggle) {
  split_ = new QSplitter(Qt::Horizontal, this);
  split_->setHandleWidth(6);
  split_->addWidget(mirror_card_);
  split_->addWidget(controls_card_);
  split_->setStretchFactor(0, 1);
  split_->setStretchFactor(1, 0);
  split_->setSizes({700, 360});
  split_->setChildrenCollapsible(false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->addWidget(split_);

  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  timer_->setInterval(RELAYOUT_MS);
  connect(timer_, &QTimer::timeout, this, &ControlView::apply);
  // Only a move made by the user counts; while apply() sets sizes itself, the flag keeps them from
  // being taken for the user's.
  connect(split_, &QSplitter::splitterMoved, this, [this] {
    if (!applying_) user_sized_ = true;
  });
  if (mirror_) {
    connect(mirror_, &MirrorPanel::display_shape_changed, this, &ControlView::schedule_layout);
    connect(mirror_, &MirrorPanel::toolbar_changed, this, &ControlView::schedule_layout);
    connect(mirror_, &MirrorPanel::max_view_changed, this, &ControlView::set_maximized);
    // A screen that starts or stops moves the window's sidebar (the main
    // window hides it while a screen shows), and so the page's width: the
    // relayout that follows keeps the mode and the sizes (the splitter gives
    // the width to the screen and takes it back), so that after a Stop every
    // button is where it was before the Start. Only a resize of its own
    // plans again.
    connect(mirror_, &MirrorPanel::video_active_changed, this, [this] {
      keep_mode_ = true;
      schedule_layout();
    });
  }
  if (toggle_) connect(toggle_, &QToolButton::toggled, this, &ControlView::set_controls_visible);
  sync();
}

bool ControlView::controls_visible() const { return wanted_ && !hidden_by_max_; }

void ControlView::set_controls_visible(bool visible) {
  wanted_ = visible;
  // The user's choice also ends the hiding by maximize view, so the controls can be shown again
  // while the screen is maximized.
  hidden_by_max_ = false;
  sync();
}

void ControlView::set_maximized(bool on) {
  // A repeated signal is ignored, or it would hide controls the user has shown again since. The
  // user's own choice in wanted_ is left alone, so it holds again when maximize view ends.
  if (on == maximized_) return;
  maximized_ = on;
  hidden_by_max_ = on;
  sync();
}

void ControlView::sync() {
  const bool shown = controls_visible();
  controls_card_->setVisible(shown);
  if (toggle_) {
    // Without the block, setChecked() would call set_controls_visible() through the toggle and
    // record a hiding by maximize view as the user's own choice.
    const QSignalBlocker block(toggle_);
    toggle_->setChecked(shown);
    const QString text = shown ? QStringLiteral("Hide controls") : QStringLiteral("Show controls");
    toggle_->setText(text);
    toggle_->setAccessibleName(text);
    toggle_->setToolTip(shown ? QStringLiteral("Hide the device controls panel")
                              : QStringLiteral("Show the device controls panel"));
  }
  schedule_layout();
  refit_soon();
}

void ControlView::schedule_layout() { timer_->start(); }

bool ControlView::relayout_pending() const { return timer_->isActive(); }

void ControlView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  schedule_layout();
}

void ControlView::refit_soon() {
  if (!mirror_) return;
  QPointer<MirrorPanel> m = mirror_;
  // Runs once control is back in the event loop, when the new sizes can have reached the panel;
  // the panel may be gone by then, hence the guarded pointer.
  QTimer::singleShot(0, this, [m] {
    if (m) m->fit();
  });
}

void ControlView::apply() {
  ++relayouts_;
  // Cleared before the early return below, so the mark applies to this relayout alone.
  const bool keep = std::exchange(keep_mode_, false);
  const int W = split_->width();
  const int H = split_->height();
  if (W < 200 || H < 150 || controls_card_->isHidden() || !mirror_ || !controls_) return;
  const double aspect = mirror_->display_aspect();
  int frame = CARD_FRAME;
  // The frame is measured once both widgets have real sizes: a card of 804 around a panel of 800
  // gives 4. Until then the constant stands in.
  if (mirror_card_->width() > 1 && mirror_->width() > 1 && mirror_card_->width() > mirror_->width())
    frame = mirror_card_->width() - mirror_->width();
  const int one_row = mirror_->toolbar_width();
  const int toolbar = one_row + frame;
  const int chrome = mirror_->chrome_height(one_row) + frame;
  const int handle = split_->handleWidth();
  int title = CARD_TITLE;
  if (controls_card_->height() > 1 && controls_->height() > 1 && controls_card_->height() > controls_->height())
    title = controls_card_->height() - controls_->height() - frame;
  // The strip takes at most 45 percent of the height, so with 800 it stops at 360 however tall its
  // content is.
  const int strip = std::min(controls_->content_height(W, true) + title + frame, static_cast<int>(H * STRIP_MAX));
  const QString mode =
      keep ? mode_ : choose_control_layout(W - handle, H - chrome, aspect, SIDE_WIDTH, strip + handle, mode_);

  applying_ = true;
  if (mode != mode_) {
    mode_ = mode;
    // Sizes dragged in one orientation mean nothing in the other, so a change of mode plans
    // afresh.
    user_sized_ = false;
    const bool below = mode_ == QLatin1String("below");
    split_->setOrientation(below ? Qt::Vertical : Qt::Horizontal);
    controls_->set_strip(below);
  }
  if (!user_sized_ && !keep) {
    if (mode_ == QLatin1String("below")) {
      split_->setSizes({std::max(1, H - strip - handle), strip});
    } else {
      std::vector<ControlCardOption> options;
      // The panel's options describe its content, while the plan works with whole cards, so frame
      // and title are added here.
      for (const ControlsPanel::LayoutOption& o : controls_->layout_options())
        options.push_back({o.columns, o.narrowest + frame, o.widest + frame, o.height + title + frame});
      const SidePlan plan = plan_side_layout(W - handle, H, aspect, chrome, toolbar, std::move(options), CARD_FRAME,
                                             mirror_card_->minimumWidth());
      split_->setSizes({plan.screen, plan.controls});
    }
  }
  applying_ = false;
  refit_soon();
}

}  // namespace velmora::gui
