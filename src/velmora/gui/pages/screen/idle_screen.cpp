/*
 * Lays out and paints the placeholder for a stopped screen. Changes of mode, device, size or
 * visibility all end in place_content, which picks the parts that fit, centres the content holder
 * in the outline and asks for a repaint; paintEvent then draws the same outline behind it. Both
 * get it from frame_rect, worked out afresh from the widget and content sizes, so no stored
 * rectangle can go stale. The content size depends on which parts are hidden, so the parts are
 * settled before anything is positioned.
 */
#include "velmora/gui/pages/screen/idle_screen.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QVariant>
#include <algorithm>

#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/theme.h"

namespace velmora::gui {

namespace {
constexpr int GLYPH_GAP = 16;
constexpr int HINT_GAP = 6;
}  // namespace

IdleGlyph::IdleGlyph(QWidget* parent, int size) : QWidget(parent) {
  setFixedSize(size, size);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void IdleGlyph::set_icon(const QString& name) {
  if (name == name_) return;
  name_ = name;
  update();
}

void IdleGlyph::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(tint(QStringLiteral("accent"))));
  p.drawEllipse(rect());
  // A quarter of the width stays free on each side: at the default 76 px the inset is 19 and the
  // icon gets 38 x 38.
  const int inset = width() / 4;
  const QRect inner = rect().adjusted(inset, inset, -inset, -inset);
  icon(name_, QStringLiteral("accent")).paint(&p, inner);
}

IdleScreen::IdleScreen(QWidget* parent, bool automotive, std::optional<QSize> size)
    : QWidget(parent), automotive_(automotive), size_(size) {
  setObjectName(QStringLiteral("idleScreen"));
  content_ = new QWidget(this);
  content_->setObjectName(QStringLiteral("idleContent"));
  content_layout_ = new QVBoxLayout(content_);
  content_layout_->setContentsMargins(0, 0, 0, 0);
  content_layout_->setSpacing(0);
  glyph_ = new IdleGlyph(content_);
  content_layout_->addWidget(glyph_, 0, Qt::AlignHCenter);
  // Kept as a member because hiding the glyph does not remove the gap below it; show_parts has to
  // collapse it.
  glyph_gap_ = new QSpacerItem(0, GLYPH_GAP, QSizePolicy::Minimum, QSizePolicy::Fixed);
  content_layout_->addItem(glyph_gap_);
  title_ = new QLabel(QStringLiteral("Screen is off"), content_);
  title_->setObjectName(QStringLiteral("pageTitle"));
  title_->setAlignment(Qt::AlignCenter);
  content_layout_->addWidget(title_);
  hint_gap_ = new QSpacerItem(0, HINT_GAP, QSizePolicy::Minimum, QSizePolicy::Fixed);
  content_layout_->addItem(hint_gap_);
  hint_ = new QLabel(content_);
  hint_->setObjectName(QStringLiteral("mutedHint"));
  hint_->setTextFormat(Qt::PlainText);
  hint_->setAlignment(Qt::AlignCenter);
  // Wrapping makes the hint's height depend on its width, which is why content_size asks the
  // layout for a height at a given width.
  hint_->setWordWrap(true);
  content_layout_->addWidget(hint_);
  content_layout_->addSpacing(20);
  btn_start = new QPushButton(icon(QStringLiteral("play"), QStringLiteral("on-accent")), QStringLiteral("Start screen"),
                              content_);
  btn_start->setProperty("role", QVariant(QStringLiteral("ok")));
  btn_start->setToolTip(QStringLiteral("Show the device screen (the same as the toolbar's Start)"));
  content_layout_->addWidget(btn_start);
  content_layout_->addSpacing(8);
  btn_window = new QPushButton(icon(QStringLiteral("external"), QStringLiteral("accent")),
                               QStringLiteral("Open in separate window"), content_);
  btn_window->setToolTip(QStringLiteral("Show the device screen in a dedicated native scrcpy window"));
  content_layout_->addWidget(btn_window);
  for (QPushButton* b : {btn_start, btn_window}) {
    b->setIconSize(QSize(16, 16));
    b->setMinimumHeight(36);
    b->setCursor(Qt::PointingHandCursor);
  }
  // Has to come last: it measures both buttons and touches the labels and spacers, so all of them
  // must exist.
  reshape();
}

void IdleScreen::set_mode(bool in_tab) {
  in_tab_ = in_tab;
  hint_->setText(hint_text());
  place_content();
}

// An empty outer optional keeps the known size, while a given but empty inner one resets it to
// unknown.
void IdleScreen::set_device(std::optional<bool> automotive, std::optional<std::optional<QSize>> size) {
  if (automotive) automotive_ = *automotive;
  if (size) size_ = *size;
  reshape();
}

void IdleScreen::reshape() {
  // A square display counts as wide; an unknown size does not, so without the car flag it gets the
  // phone outline.
  const bool wide = size_ && size_->width() >= size_->height();
  bezel_ = automotive_ || wide;
  double ratio;
  if (bezel_) {
    ratio = size_ ? static_cast<double>(size_->width()) / size_->height() : DISPLAY_ASPECT;
    // A portrait head unit of 1080 x 1920 has a ratio of 0.5625, which is raised to 1.0, so its
    // bezel becomes square.
    aspect_ = std::clamp(ratio, DISPLAY_ASPECT_MIN, DISPLAY_ASPECT_MAX);
  } else {
    ratio = size_ ? static_cast<double>(size_->width()) / size_->height() : PHONE_ASPECT;
    // A 1080 x 2400 phone keeps its 0.45; a longer 1000 x 2500 one (0.4) is raised to 9/22, about
    // 0.41.
    aspect_ = std::clamp(ratio, PHONE_ASPECT_MIN, PHONE_ASPECT_MAX);
  }
  glyph_->set_icon(glyph_icon());
  hint_->setText(hint_text());
  place_content();
}

QString IdleScreen::glyph_icon() const {
  if (!bezel_) return QStringLiteral("smartphone");
  return automotive_ ? QStringLiteral("car") : QStringLiteral("monitor");
}

QString IdleScreen::hint_text() const {
  const QString target = automotive_ ? QStringLiteral("the head unit display") : QStringLiteral("the device");
  const QString own = automotive_ ? QStringLiteral("The head unit display") : QStringLiteral("The device screen");
  if (in_tab_) return QStringLiteral("Mirror %1 here and control it with your mouse and keyboard.").arg(target);
  return QStringLiteral("%1 opens in its own scrcpy window.").arg(own);
}

// Hidden widgets take no room in the layout, so the result changes with show_parts and must be
// asked for again after it.
QSize IdleScreen::content_size() const {
  const int w = std::max({230, btn_start->sizeHint().width(), btn_window->sizeHint().width()});
  const int h = content_layout_->hasHeightForWidth() ? content_layout_->heightForWidth(w)
                                                     : content_layout_->totalSizeHint().height();
  return {w, h};
}

// Fits the aspect into the area, then grows the outline around the content, then caps it to the
// area. With a bezel at 16:9 in 1000 x 600, the margins leave 952 x 552, the width stops at 760
// and the height is 427.5, centred at (120, 86.25) if the content needs no more.
QRectF IdleScreen::frame_rect_for(QSizeF area, QSizeF content, bool bezel, double aspect) {
  const double aw = std::max(0.0, area.width() - 2 * MARGIN);
  const double ah = std::max(0.0, area.height() - 2 * MARGIN);
  double w, h;
  if (bezel) {
    w = std::min({aw, 760.0, 640.0 * aspect});
    h = w / aspect;
    if (h > ah) {
      h = ah;
      w = std::min(aw, h * aspect);
    }
    // Holding the content matters more than the aspect, so from here on the proportions may be
    // lost.
    w = std::max(w, content.width() + 96);
    h = std::max(h, content.height() + 64);
  } else {
    h = std::min(ah, 640.0);
    w = h * aspect;
    if (w > aw) {
      w = aw;
      h = w / aspect;
    }
    w = std::max(w, content.width() + 44);
    h = std::max(h, content.height() + 96);
  }
  // The last word goes to the area: 4 px stay free on each side, which also leaves room for the
  // phone's side keys.
  w = std::min(w, std::max(0.0, area.width() - 8));
  h = std::min(h, std::max(0.0, area.height() - 8));
  return {(area.width() - w) / 2.0, (area.height() - h) / 2.0, w, h};
}

QRectF IdleScreen::frame_rect() const { return frame_rect_for(size(), content_size(), bezel_, aspect_); }

// isHidden reports the part's own flag; isVisible would be false for every part until the whole
// page is shown.
bool IdleScreen::glyph_shown() const { return !glyph_->isHidden(); }

bool IdleScreen::hint_shown() const { return !hint_->isHidden(); }

void IdleScreen::show_parts(bool glyph, bool hint) {
  if (glyph_shown() == glyph && hint_shown() == hint) return;
  glyph_->setVisible(glyph);
  glyph_gap_->changeSize(0, glyph ? GLYPH_GAP : 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
  hint_->setVisible(hint);
  hint_gap_->changeSize(0, hint ? HINT_GAP : 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
  // The layout caches its size, and a spacer's changeSize does not reset that by itself.
  content_layout_->invalidate();
}

void IdleScreen::place_content() {
  // The whole content when the outline holds it, else without the glyph,
  // else without the hint as well: the title and the buttons stay whole.
  const auto fits = [this] { return content_size().height() <= frame_rect().height() - 16; };
  // Starts from the full content each time, so that parts dropped on a low outline come back when
  // it grows.
  show_parts(true, true);
  if (!fits()) {
    show_parts(false, true);
    if (!fits()) show_parts(false, false);
  }
  const QRectF frame = frame_rect();
  const QSize c = content_size();
  const int w = static_cast<int>(std::min<double>(c.width(), std::max(0.0, frame.width() - 16)));
  const int h = static_cast<int>(std::min<double>(c.height(), std::max(0.0, frame.height() - 16)));
  const QPointF centre = frame.center();
  content_->setGeometry(static_cast<int>(centre.x() - w / 2.0), static_cast<int>(centre.y() - h / 2.0), w, h);
  update();
}

void IdleScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place_content();
}

void IdleScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Styling applied by the time of showing can change the size hints, so the content is measured
  // again.
  place_content();
}

void IdleScreen::paintEvent(QPaintEvent*) {
  const QRectF frame = frame_rect();
  if (frame.width() < 48 || frame.height() < 48) return;
  const Palette& pal = gui::palette();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double radius = bezel_ ? 16 : 34;
  const double bezel_w = bezel_ ? 10 : 9;
  if (!bezel_) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(pal.line));
    // The side keys overlap the body by 1 px and stick out 2.5 px; they are drawn first so that
    // the body covers the overlap.
    const double x = frame.right() - 1;
    const double top = frame.top() + frame.height() * 0.18;
    p.drawRoundedRect(QRectF(x, top, 3.5, 54), 1.5, 1.5);
    p.drawRoundedRect(QRectF(x, top + 66, 3.5, 34), 1.5, 1.5);
  }
  p.setPen(QPen(QColor(pal.line), 1.5));
  p.setBrush(QColor(pal.chrome));
  p.drawRoundedRect(frame, radius, radius);
  const QRectF screen = frame.adjusted(bezel_w, bezel_w, -bezel_w, -bezel_w);
  // Taking the bezel off the outer radius keeps both corners concentric: 34 - 9 = 25 for a phone,
  // 16 - 10 = 6 for a display.
  const double inner = std::max(4.0, radius - bezel_w);
  p.setPen(QPen(QColor(pal.border), 1));
  p.setBrush(QColor(pal.win));
  p.drawRoundedRect(screen, inner, inner);
  if (!bezel_) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(pal.border));
    p.drawEllipse(QPointF(screen.center().x(), screen.top() + 16), 4, 4);
    const double bar = std::min(96.0, screen.width() * 0.34);
    p.drawRoundedRect(QRectF(screen.center().x() - bar / 2, screen.bottom() - 14, bar, 4), 2, 2);
  }
}

}  // namespace velmora::gui
