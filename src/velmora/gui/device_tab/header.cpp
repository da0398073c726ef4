/*
 * Makes the device tab's bar of action buttons and menus and moves it to where it fits. Clicks
 * only emit signals; the work behind them is done by whoever is connected. One bar widget moves
 * between the corner of the tab row, a row of its own above the tabs and the layout of a split
 * view. place() chooses among them, using fit() to measure the room, and refit() repeats the
 * choice when the result would differ. build() must run before the buttons are enabled or the bar
 * is placed.
 */
#include "velmora/gui/device_tab/header.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QStyle>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "velmora/gui/toolkit/animated_tab_widget.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/job.h"

namespace velmora::gui {

// Creates the empty bar only; build() adds the buttons. The host, layout and tab row are kept by
// reference and must outlive the header.
Header::Header(QWidget& host, QVBoxLayout& tab_layout, AnimatedTabWidget& row)
    : host_(host), tab_layout_(tab_layout), row_(row) {
  bar_ = new QWidget(&host_);
  bar_->setObjectName(QStringLiteral("deviceActions"));
  layout_ = new QHBoxLayout(bar_);
  layout_->setContentsMargins(0, 2, 8, 2);
  layout_->setSpacing(6);
}

// Enabling also hides Reconnect, as a working device has no use for it. Disabling does not show
// it; that is a separate decision of the caller.
void Header::enable_actions(bool on) {
  for (QToolButton* b : {screen_, screenshot_, reboot_, more_}) b->setEnabled(on);
  if (on) reconnect_->hide();
}

// Makes a button on the bar but does not add it to the layout. The role is a property that style
// rules can match. A button without an icon keeps its plain form, and compact() leaves it alone
// because its text is all it has.
QToolButton* Header::button(const QString& text, const QString& tip, const QString& role, const QString& icon_name,
                            const QString& tone) {
  auto* b = new QToolButton(bar_);
  b->setText(text);
  b->setToolTip(tip);
  b->setAutoRaise(false);
  if (!role.isEmpty()) b->setProperty("role", role);
  if (!icon_name.isEmpty()) {
    b->setIcon(icon(icon_name, tone));
    b->setIconSize(QSize(18, 18));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  }
  return b;
}

void Header::build() {
  reconnect_ = button(QStringLiteral("Reconnect"), QStringLiteral("Try to connect to this device again"),
                      QStringLiteral("ok"), QStringLiteral("plug"), QStringLiteral("on-accent"));
  QObject::connect(reconnect_, &QToolButton::clicked, this, &Header::reconnect_asked);

  restore_split_ =
      button(QStringLiteral("Return to tabs"), QStringLiteral("Leave split view and return to the normal tabs"), {},
             QStringLiteral("columns"), QStringLiteral("purple"));
  QObject::connect(restore_split_, &QToolButton::clicked, this, &Header::leave_split_asked);

  screen_ = button(QStringLiteral("Screen ▾"), QStringLiteral("Show the device screen"), QStringLiteral("ok"),
                   QStringLiteral("monitor"), QStringLiteral("on-accent"));
  screen_menu_ = new QMenu(screen_);
  // The first argument is left open by the ordinary entries and is true only for compatibility
  // mode; the second is true when the screen is to appear in this tab.
  screen_menu_->addAction(QStringLiteral("Open screen in a separate window"), this,
                          [this] { Q_EMIT mirror_asked(std::nullopt, false); });
  screen_menu_->addAction(QStringLiteral("Show screen in this tab"), this,
                          [this] { Q_EMIT mirror_asked(std::nullopt, true); });
  screen_menu_->addAction(QStringLiteral("Choose a device display…"), this, &Header::choose_display_asked);
  screen_menu_->addAction(QStringLiteral("Open screen in compatibility mode (IVI / automotive)"), this,
                          [this] { Q_EMIT mirror_asked(true, false); });
  screen_->setMenu(screen_menu_);
  screen_->setPopupMode(QToolButton::InstantPopup);

  screenshot_ = button(QStringLiteral("Screenshot"), QStringLiteral("Save a screenshot of the device screen"), {},
                       QStringLiteral("camera"), QStringLiteral("blue"));
  QObject::connect(screenshot_, &QToolButton::clicked, this, &Header::screenshot_asked);

  reboot_ = button(QStringLiteral("Reboot ▾"), QStringLiteral("Reboot the device"), {}, QStringLiteral("refresh"),
                   QStringLiteral("amber"));
  reboot_menu_ = new QMenu(reboot_);
  reboot_menu_->addAction(QStringLiteral("System"), this, [this] { Q_EMIT reboot_asked(std::nullopt); });
  for (const char* mode : {"recovery", "bootloader", "sideload"}) {
    // The mode is emitted as written and only its label is capitalised: "recovery" is shown as
    // "Recovery". The lambda copies the string because it ends with this turn of the loop.
    const QString m = QString::fromLatin1(mode);
    QString label = m;
    label[0] = label[0].toUpper();
    reboot_menu_->addAction(label, this, [this, m] { Q_EMIT reboot_asked(m); });
  }
  reboot_->setMenu(reboot_menu_);
  reboot_->setPopupMode(QToolButton::InstantPopup);

  more_ = button(QStringLiteral("More ▾"), QStringLiteral("Split view, device health, build details, root and mount"),
                 {}, QStringLiteral("more"), {});
  more_menu_ = new QMenu(more_);
  // Kept as a member because show_split() and show_tabs() change its title.
  split_menu_ =
      more_menu_->addMenu(icon(QStringLiteral("columns"), QStringLiteral("purple")), QStringLiteral("Split view"));
  split_menu_->menuAction()->setToolTip(
      QStringLiteral("Show the same session in two or four panes without opening duplicate tools"));
  split_menu_->setToolTipsVisible(true);
  more_menu_->setToolTipsVisible(true);
  split_menu_->addAction(QStringLiteral("Two panes — side by side…"), this, [this] { Q_EMIT split_asked(2, false); });
  split_menu_->addAction(QStringLiteral("Two panes — top and bottom…"), this, [this] { Q_EMIT split_asked(2, true); });
  split_menu_->addAction(QStringLiteral("Four panes — grid…"), this, [this] { Q_EMIT split_asked(4, false); });
  split_menu_->addAction(QStringLiteral("Evenly resize active panes"), this, &Header::even_split_asked);
  split_menu_->addSeparator();
  split_menu_->addAction(QStringLiteral("Return to tabs"), this, &Header::leave_split_asked);
  more_menu_->addSeparator();
  QAction* health = more_menu_->addAction(icon(QStringLiteral("heart"), QStringLiteral("red")),
                                          QStringLiteral("Device health…"), this, &Header::health_asked);
  health->setToolTip(QStringLiteral("Battery, temperature, memory, CPU and uptime in one snapshot."));
  QAction* build = more_menu_->addAction(icon(QStringLiteral("chip"), QStringLiteral("blue")),
                                         QStringLiteral("Build details…"), this, &Header::build_asked);
  build->setToolTip(QStringLiteral("Build identity, software version, kernel, and Android properties"));
  more_menu_->addSeparator();
  root_menu_ =
      more_menu_->addMenu(icon(QStringLiteral("shield"), QStringLiteral("amber")), QStringLiteral("Root and mount"));
  root_menu_->addAction(QStringLiteral("adb root"), this, [this] { Q_EMIT root_asked(true); });
  root_menu_->addAction(QStringLiteral("adb unroot"), this, [this] { Q_EMIT root_asked(false); });
  root_menu_->addSeparator();
  root_menu_->addAction(QStringLiteral("adb remount (rw)"), this, &Header::remount_asked);
  root_menu_->addAction(QStringLiteral("mount -o remount,rw /"), this, &Header::mount_rw_asked);
  root_menu_->addSeparator();
  root_menu_->addAction(QStringLiteral("adb disable-verity  (sync + reboot)"), this,
                        [this] { Q_EMIT verity_asked(false); });
  root_menu_->addAction(QStringLiteral("adb enable-verity  (sync + reboot)"), this,
                        [this] { Q_EMIT verity_asked(true); });
  more_menu_->addAction(icon(QStringLiteral("wifi"), QStringLiteral("teal")),
                        QStringLiteral("Go wireless (USB → Wi-Fi)"), this, &Header::wireless_asked);
  more_menu_->addAction(icon(QStringLiteral("bug"), QStringLiteral("orange")), QStringLiteral("Capture bugreport…"),
                        this, &Header::bugreport_asked);
  more_->setMenu(more_menu_);
  more_->setPopupMode(QToolButton::InstantPopup);

  for (QToolButton* b : {reconnect_, restore_split_, screen_, screenshot_, reboot_, more_})
    layout_->addWidget(b, 0, Qt::AlignVCenter);
  // These two depend on the state: Reconnect appears after a failure and Return to tabs during a
  // split.
  reconnect_->hide();
  restore_split_->hide();
}

// Puts the bar in its place and can be called repeatedly: each branch takes it out of the other
// places and inserts it only if it is not there yet. A split comes first, then an empty tab row,
// then the measured fit. The first two keep the bar in whichever form, full or compact, it had.
void Header::place() {
  if (split_layout_) {
    if (row_.cornerWidget(Qt::TopRightCorner) == bar_) row_.setCornerWidget(nullptr, Qt::TopRightCorner);
    tab_layout_.removeWidget(bar_);
    if (split_layout_->indexOf(bar_) < 0) split_layout_->insertWidget(0, bar_, 0, Qt::AlignRight);
  } else if (row_.count() == 0) {
    // A tab row without tabs gives its corner no height: until the first
    // page is there the header stands above the empty page area, so that
    // Reconnect can be reached after a failed connect.
    if (tab_layout_.indexOf(bar_) < 0) tab_layout_.insertWidget(0, bar_, 0, Qt::AlignRight);
  } else if (const Fit where = fit(); where != Fit::OwnRow) {
    // The form is set before the bar enters the corner, so the tab row lays itself out with the
    // right width.
    compact(where == Fit::Compact);
    tab_layout_.removeWidget(bar_);
    if (row_.cornerWidget(Qt::TopRightCorner) != bar_) row_.setCornerWidget(bar_, Qt::TopRightCorner);
  } else {
    // The page row would scroll with the header beside it: every page's
    // label stays readable and the header stands on its own row above.
    compact(false);
    if (row_.cornerWidget(Qt::TopRightCorner) == bar_) row_.setCornerWidget(nullptr, Qt::TopRightCorner);
    if (tab_layout_.indexOf(bar_) < 0) tab_layout_.insertWidget(0, bar_, 0, Qt::AlignRight);
  }
  // Needed after each move, because QTabWidget hides a widget that is taken out of its corner.
  bar_->show();
}

void Header::show_split(QVBoxLayout& layout, int panes) {
  // This pointer is what tells place() and refit() that a split is on. The layout must stay valid
  // until show_tabs() has cleared it.
  split_layout_ = &layout;
  split_menu_->setTitle(QStringLiteral("Split view (%1 panes)").arg(panes));
  restore_split_->show();
  place();
}

void Header::show_tabs() {
  // Out of the panes' layout first: the bar never stands in two layouts.
  if (split_layout_) split_layout_->removeWidget(bar_);
  split_layout_ = nullptr;
  split_menu_->setTitle(QStringLiteral("Split view"));
  restore_split_->hide();
  place();
}

void Header::compact(bool on) {
  if (compact_ == on) return;
  // fit() reads this mark to interpret the bar's width, so it must agree with the style of the
  // buttons. Hidden buttons are switched too and have the right form when they appear.
  compact_ = on;
  // Icons only: each button keeps its text as its accessible name and its
  // tooltip, and a menu button its arrow.
  for (QToolButton* b : bar_->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly))
    if (!b->icon().isNull()) b->setToolButtonStyle(on ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
}

Header::Fit Header::fit() const {
  // A tab not on screen has no width of its own yet: the corner until shown.
  if (!host_.isVisible()) return compact_ ? Fit::Compact : Fit::Beside;
  // The tab's own width, less room for the page area's scroll bar, does not
  // depend on where the header is, so the choice cannot flip back and forth.
  const int room = host_.width() - host_.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &host_);
  const int row = row_.tabBar()->sizeHint().width();
  // The header's width with its texts and without them.
  int texts = 0;
  // Sums what the labels add to the bar, 4 pixels on top of each text. Hidden buttons take no room
  // and those without an icon never lose their text, so neither counts.
  for (QToolButton* b : bar_->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly))
    if (!b->isHidden() && !b->icon().isNull()) texts += b->fontMetrics().horizontalAdvance(b->text()) + 4;
  const int header = bar_->sizeHint().width();
  // The bar can be measured only in its present form, so the other width is worked out. With texts
  // of 180, a full bar of 380 gives 200 for icons only, and a compact bar of 200 gives 380 in
  // full: the same pair either way.
  const int full = compact_ ? header + texts : header;
  const int icons_only = compact_ ? header : header - texts;
  // The widest form that fits wins. With tabs of 600 and a bar of 380 or 200, a room of 1000 gives
  // Beside, 900 gives Compact (800 fits, 980 does not) and 780 gives OwnRow.
  if (row + full <= room) return Fit::Beside;
  if (row + icons_only <= room) return Fit::Compact;
  return Fit::OwnRow;
}

void Header::refit() {
  // In a split or above an empty tab row the place does not depend on the width, so there is
  // nothing to measure.
  if (split_layout_ || row_.count() == 0) return;
  const bool beside = row_.cornerWidget(Qt::TopRightCorner) == bar_;
  const Fit wanted = fit();
  // The present state is read from the corner and the compact mark. place() runs only when the
  // wanted one differs, so calls at an unchanged fit cause no new layout.
  const Fit now = !beside ? Fit::OwnRow : compact_ ? Fit::Compact : Fit::Beside;
  if (wanted != now) place();
}

}  // namespace velmora::gui
