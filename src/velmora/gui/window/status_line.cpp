/*
 * Draws the bar at the window's foot and composes its standing text. update() asks the hooks for
 * the device tabs and the current one, picks a sentence by connection state and hands it to
 * showMessage(); the bar then paints it, shortened to the room beside the pills. The constructor
 * installs the bar and add_pills() comes after it; until then the indicator setters do nothing.
 * When a passing message clears, the bar reports an empty message, and that queues update() again.
 */
#include "velmora/gui/window/status_line.h"

#include <QLabel>
#include <QMainWindow>
#include <QPaintEvent>
#include <QPainter>
#include <QSizeGrip>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "velmora/gui/device_page.h"
#include "velmora/gui/toolkit/error_hooks.h"
#include "velmora/gui/window/main_window.h"

namespace velmora::gui {

// Collects the direct children that take up room in the bar at this moment. The size grip, hidden
// children and child windows must not narrow the message.
QList<QWidget*> ElidingStatusBar::items() const {
  QList<QWidget*> out;
  for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (!qobject_cast<QSizeGrip*>(w) && !w->isWindow() && w->isVisible()) out << w;
  return out;
}

// Qt's own place for the message: from 6 px to 2 px before the first pill.
QRect ElidingStatusBar::message_rect() const {
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  int left = 6;
  int right = width() - 12;
  // The pill nearest the message sets the limit. In a bar 800 px wide whose first pill starts at x
  // = 600, the text runs from 6 to 598, so it has 592 px; without pills it would end at 788. Right
  // to left, the pills limit the left edge instead.
  for (QWidget* w : items()) {
    if (rtl)
      left = std::max(left, w->x() + w->width() + 2);
    else
      right = std::min(right, w->x() - 2);
  }
  // Pills that fill the whole bar would make the difference negative; the width then stays 0.
  return QRect(left, 0, std::max(0, right - left), height());
}

QString ElidingStatusBar::shown_message() const {
  return fontMetrics().elidedText(currentMessage(), Qt::ElideRight, message_rect().width());
}

void ElidingStatusBar::paintEvent(QPaintEvent* event) {
  if (currentMessage().isEmpty()) {
    QStatusBar::paintEvent(event);
    return;
  }
  // What Qt's bar paints with a message shown (the panel and the pills'
  // frames), with the message shortened to its room.
  QPainter p(this);
  QStyleOption opt;
  opt.initFrom(this);
  style()->drawPrimitive(QStyle::PE_PanelStatusBar, &opt, &p, this);
  for (QWidget* w : items()) {
    // The frame lies just outside the pill, 2 px at the sides and 1 px above and below, so the
    // test against the repainted region uses this larger rectangle.
    const QRect ir = w->geometry().adjusted(-2, -1, 2, 1);
    if (!event->rect().intersects(ir)) continue;
    QStyleOption item(0);
    item.rect = ir;
    item.palette = palette();
    item.state = QStyle::State_None;
    style()->drawPrimitive(QStyle::PE_FrameStatusBarItem, &item, &p, w);
  }
  p.setPen(palette().windowText().color());
  p.drawText(message_rect(), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine, shown_message());
}

StatusLine::StatusLine(QMainWindow* window, StatusLineHooks hooks)
    : QObject(window), window_(window), hooks_(std::move(hooks)) {
  window_->setStatusBar(new ElidingStatusBar(window_));
  connect(window_->statusBar(), &QStatusBar::messageChanged, this, [this](const QString& message) {
    // Waits for the next turn so that showMessage() does not run inside the bar's own signal. The
    // text update() shows is never empty, so it cannot set this off again.
    if (message.isEmpty()) QTimer::singleShot(0, this, guard_slot([this] { update(); }));
  });
}

void StatusLine::add_pills() {
  window_->statusBar()->setSizeGripEnabled(false);
  const auto pill = [this](const QString& text) {
    auto* label = new QLabel(text, window_);
    label->setObjectName(QStringLiteral("statusPill"));
    window_->statusBar()->addPermanentWidget(label);
    return label;
  };
  adb_ = pill(QStringLiteral("ADB: starting…"));
  devices_ = pill(QStringLiteral("Devices: 0"));
  version_ = pill(detail::version_pill_text(hooks_.version));
}

void StatusLine::set_adb_indicator(const QString& state) {
  if (adb_) adb_->setText(QStringLiteral("ADB: ") + state);
}

void StatusLine::set_device_indicator(const std::vector<Device>& devices) {
  if (devices_) devices_->setText(detail::device_indicator_text(devices));
}

void StatusLine::update() {
  // A tab counts by its own connection state: a tab whose device went away
  // still holds its handler but is not connected.
  using Link = DevicePage::LinkState;
  int connected = 0;
  try {
    for (DevicePage* page : hooks_.device_tabs())
      if (page->link_state() == Link::Connected) ++connected;
  } catch (...) {
    // link_state() is each tab's own; a tab that cannot answer must not
    // break the status text, and counts as not connected.
    connected = 0;
  }
  DevicePage* current = hooks_.current_tab();
  // Only a placeholder: the branches below look at it together with `current`. A current tab that
  // is still connecting matches none of the first three state tests and gets a text by the counts.
  Link current_link = Link::Connecting;
  try {
    if (current) current_link = current->link_state();
  } catch (...) {
    // As above: the current tab's state is then not shown.
    current = nullptr;
  }
  const QString current_name = current ? hooks_.tab_text(current).trimmed() : QString();
  QString text;
  // Trouble in the current tab comes before the counts, so connected tabs elsewhere do not hide
  // it. With two others connected, a waiting tab still reads "Waiting for the device", followed by
  // "2 devices open".
  if (current && current_link == Link::Waiting) {
    text = QStringLiteral("● Waiting for the device — ") + current_name;
  } else if (current && current_link == Link::Failed) {
    text = QStringLiteral("● Not connected — ") + current_name + QStringLiteral(" (use Reconnect in its tab)");
  } else if (connected == 0) {
    const auto n = hooks_.live_count();
    if (n > 0)
      text = QStringLiteral("Velmora %1 — %2 device(s) attached; double-click one in the sidebar to open it")
                 .arg(hooks_.version)
                 .arg(n);
    else
      text = QStringLiteral("Velmora %1 — no device connected; click Connect to add one").arg(hooks_.version);
  } else {
    if (current && current_link == Link::Connected)
      text = QStringLiteral("● Connected — ") + current_name;
    else
      text = QStringLiteral("● %1 device(s) connected").arg(connected);
  }
  if (connected > 1) text += QStringLiteral("    ·    %1 devices open").arg(connected);
  // Shown without a timeout, so it stays until another message replaces it.
  window_->statusBar()->showMessage(text);
}

}  // namespace velmora::gui
