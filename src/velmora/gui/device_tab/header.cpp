#include "velmora/gui/device_tab/header.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QStyle>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "velmora/core/handler.h"
#include "velmora/gui/device_tab/actions.h"
#include "velmora/gui/device_tab/split_view.h"
#include "velmora/gui/toolkit/flowlayout.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/qtutil.h"

namespace velmora::gui {

DeviceTab::Header::Header(DeviceTab& tab) : tab_(tab) {
  bar_ = new QWidget(&tab);
  bar_->setObjectName(QStringLiteral("deviceActions"));
  layout_ = new QHBoxLayout(bar_);
  layout_->setContentsMargins(0, 2, 8, 2);
  layout_->setSpacing(6);
}

void DeviceTab::Header::enable_actions(bool on) {
  for (QToolButton* b : {screen_, screenshot_, reboot_, more_}) b->setEnabled(on);
  if (on) reconnect_->hide();
}

QToolButton* DeviceTab::Header::button(const QString& text, const QString& tip, const QString& role,
                                       const QString& icon_name, const QString& tone) {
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

void DeviceTab::Header::build() {
  reconnect_ = button(QStringLiteral("Reconnect"), QStringLiteral("Try to connect to this device again"),
                                QStringLiteral("ok"), QStringLiteral("plug"), QStringLiteral("on-accent"));
  QObject::connect(reconnect_, &QToolButton::clicked, &tab_, &DeviceTab::reconnect_device);

  restore_split_ =
      button(QStringLiteral("Return to tabs"), QStringLiteral("Leave split view and return to the normal tabs"),
                    {}, QStringLiteral("columns"), QStringLiteral("purple"));
  QObject::connect(restore_split_, &QToolButton::clicked, &tab_, [this] { tab_.split_->leave(); });

  screen_ = button(QStringLiteral("Screen ▾"), QStringLiteral("Show the device screen"), QStringLiteral("ok"),
                             QStringLiteral("monitor"), QStringLiteral("on-accent"));
  screen_menu_ = new QMenu(screen_);
  screen_menu_->addAction(QStringLiteral("Open screen in a separate window"), &tab_,
                         [this] { tab_.mirror(std::nullopt, std::nullopt, false); });
  screen_menu_->addAction(QStringLiteral("Show screen in this tab"), &tab_,
                         [this] { tab_.mirror(std::nullopt, std::nullopt, true); });
  screen_menu_->addAction(QStringLiteral("Choose a device display…"), &tab_, [this] { tab_.mirror_choose_display(); });
  screen_menu_->addAction(QStringLiteral("Open screen in compatibility mode (IVI / automotive)"), &tab_,
                         [this] { tab_.mirror(std::nullopt, true, false); });
  screen_->setMenu(screen_menu_);
  screen_->setPopupMode(QToolButton::InstantPopup);

  screenshot_ = button(QStringLiteral("Screenshot"), QStringLiteral("Save a screenshot of the device screen"),
                                 {}, QStringLiteral("camera"), QStringLiteral("blue"));
  QObject::connect(screenshot_, &QToolButton::clicked, &tab_, [this] { tab_.screenshot(); });

  reboot_ = button(QStringLiteral("Reboot ▾"), QStringLiteral("Reboot the device"), {},
                             QStringLiteral("refresh"), QStringLiteral("amber"));
  reboot_menu_ = new QMenu(reboot_);
  reboot_menu_->addAction(QStringLiteral("System"), &tab_, [this] { tab_.reboot(std::nullopt); });
  for (const char* mode : {"recovery", "bootloader", "sideload"}) {
    const QString m = QString::fromLatin1(mode);
    QString label = m;
    label[0] = label[0].toUpper();
    reboot_menu_->addAction(label, &tab_, [this, m] { tab_.reboot(m); });
  }
  reboot_->setMenu(reboot_menu_);
  reboot_->setPopupMode(QToolButton::InstantPopup);

  more_ = button(QStringLiteral("More ▾"), QStringLiteral("Split view, device health, build details, root and mount"),
                           {}, QStringLiteral("more"), {});
  more_menu_ = new QMenu(more_);
  split_menu_ = more_menu_->addMenu(icon(QStringLiteral("columns"), QStringLiteral("purple")), QStringLiteral("Split view"));
  split_menu_->menuAction()->setToolTip(
      QStringLiteral("Show the same session in two or four panes without opening duplicate tools"));
  split_menu_->setToolTipsVisible(true);
  more_menu_->setToolTipsVisible(true);
  split_menu_->addAction(QStringLiteral("Two panes — side by side…"), &tab_,
                         [this] { tab_.split_->configure(2, false); });
  split_menu_->addAction(QStringLiteral("Two panes — top and bottom…"), &tab_,
                         [this] { tab_.split_->configure(2, true); });
  split_menu_->addAction(QStringLiteral("Four panes — grid…"), &tab_, [this] { tab_.split_->configure(4); });
  split_menu_->addAction(QStringLiteral("Evenly resize active panes"), &tab_, [this] { tab_.split_->even_sizes(); });
  split_menu_->addSeparator();
  split_menu_->addAction(QStringLiteral("Return to tabs"), &tab_, [this] { tab_.split_->leave(); });
  more_menu_->addSeparator();
  QAction* health = more_menu_->addAction(icon(QStringLiteral("heart"), QStringLiteral("red")),
                                         QStringLiteral("Device health…"), &tab_, [this] { tab_.show_health(); });
  health->setToolTip(QStringLiteral("Battery, temperature, memory, CPU and uptime in one snapshot."));
  QAction* build = more_menu_->addAction(icon(QStringLiteral("chip"), QStringLiteral("blue")),
                                        QStringLiteral("Build details…"), &tab_, [this] { tab_.show_build(); });
  build->setToolTip(QStringLiteral("Build identity, software version, kernel, and Android properties"));
  more_menu_->addSeparator();
  root_menu_ = more_menu_->addMenu(icon(QStringLiteral("shield"), QStringLiteral("amber")), QStringLiteral("Root and mount"));
  root_menu_->addAction(QStringLiteral("adb root"), &tab_,
                       [this] { tab_.actions_->op(QStringLiteral("root"), [](ADBHandler& h) { return h.root(true); }); });
  root_menu_->addAction(QStringLiteral("adb unroot"), &tab_,
                       [this] { tab_.actions_->op(QStringLiteral("unroot"), [](ADBHandler& h) { return h.unroot(true); }); });
  root_menu_->addSeparator();
  root_menu_->addAction(QStringLiteral("adb remount (rw)"), &tab_,
                       [this] { tab_.actions_->op(QStringLiteral("remount"), [](ADBHandler& h) { return h.remount(true); }); });
  root_menu_->addAction(QStringLiteral("mount -o remount,rw /"), &tab_, [this] {
    tab_.actions_->op(QStringLiteral("mount rw"), [](ADBHandler& h) { return h.mount_rw(QStringLiteral("/"), true); });
  });
  root_menu_->addSeparator();
  root_menu_->addAction(QStringLiteral("adb disable-verity  (sync + reboot)"), &tab_, [this] { tab_.actions_->verity(false); });
  root_menu_->addAction(QStringLiteral("adb enable-verity  (sync + reboot)"), &tab_, [this] { tab_.actions_->verity(true); });
  more_menu_->addAction(icon(QStringLiteral("wifi"), QStringLiteral("teal")), QStringLiteral("Go wireless (USB → Wi-Fi)"),
                       &tab_, [this] { tab_.go_wireless(); });
  more_menu_->addAction(icon(QStringLiteral("bug"), QStringLiteral("orange")), QStringLiteral("Capture bugreport…"), &tab_,
                       [this] { tab_.capture_bugreport(); });
  more_->setMenu(more_menu_);
  more_->setPopupMode(QToolButton::InstantPopup);

  for (QToolButton* b : {reconnect_, restore_split_, screen_, screenshot_, reboot_, more_})
    layout_->addWidget(b, 0, Qt::AlignVCenter);
  reconnect_->hide();
  restore_split_->hide();
}

void DeviceTab::Header::place() {
  QVBoxLayout* split_layout = tab_.split_->layout();
  if (tab_.split_->active()) {
    if (tab_.device_tabs_->cornerWidget(Qt::TopRightCorner) == bar_)
      tab_.device_tabs_->setCornerWidget(nullptr, Qt::TopRightCorner);
    tab_.layout_->removeWidget(bar_);
    if (split_layout->indexOf(bar_) < 0) split_layout->insertWidget(0, bar_, 0, Qt::AlignRight);
  } else if (tab_.device_tabs_->count() == 0) {
    // A tab row without tabs gives its corner no height: until the first
    // page is there the header stands above the empty page area, so that
    // Reconnect can be reached after a failed connect.
    split_layout->removeWidget(bar_);
    if (tab_.layout_->indexOf(bar_) < 0) tab_.layout_->insertWidget(0, bar_, 0, Qt::AlignRight);
  } else if (const Fit where = fit(); where != Fit::OwnRow) {
    compact(where == Fit::Compact);
    split_layout->removeWidget(bar_);
    tab_.layout_->removeWidget(bar_);
    if (tab_.device_tabs_->cornerWidget(Qt::TopRightCorner) != bar_)
      tab_.device_tabs_->setCornerWidget(bar_, Qt::TopRightCorner);
  } else {
    // The page row would scroll with the header beside it: every page's
    // label stays readable and the header stands on its own row above.
    compact(false);
    if (tab_.device_tabs_->cornerWidget(Qt::TopRightCorner) == bar_)
      tab_.device_tabs_->setCornerWidget(nullptr, Qt::TopRightCorner);
    split_layout->removeWidget(bar_);
    if (tab_.layout_->indexOf(bar_) < 0) tab_.layout_->insertWidget(0, bar_, 0, Qt::AlignRight);
  }
  bar_->show();
}

void DeviceTab::Header::compact(bool on) {
  if (compact_ == on) return;
  compact_ = on;
  // Icons only: each button keeps its text as its accessible name and its
  // tooltip, and a menu button its arrow.
  for (QToolButton* b : bar_->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly))
    if (!b->icon().isNull()) b->setToolButtonStyle(on ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
}

DeviceTab::Header::Fit DeviceTab::Header::fit() const {
  // A tab not on screen has no width of its own yet: the corner until shown.
  if (!tab_.isVisible()) return compact_ ? Fit::Compact : Fit::Beside;
  // The tab's own width, less room for the page area's scroll bar, does not
  // depend on where the header is, so the choice cannot flip back and forth.
  const int room = tab_.width() - tab_.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &tab_);
  const int row = tab_.device_tabs_->tabBar()->sizeHint().width();
  // The header's width with its texts and without them.
  int texts = 0;
  for (QToolButton* b : bar_->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly))
    if (!b->isHidden() && !b->icon().isNull()) texts += b->fontMetrics().horizontalAdvance(b->text()) + 4;
  const int header = bar_->sizeHint().width();
  const int full = compact_ ? header + texts : header;
  const int icons_only = compact_ ? header : header - texts;
  if (row + full <= room) return Fit::Beside;
  if (row + icons_only <= room) return Fit::Compact;
  return Fit::OwnRow;
}

void DeviceTab::Header::refit() {
  if (tab_.split_->active() || tab_.device_tabs_->count() == 0) return;
  const bool beside = tab_.device_tabs_->cornerWidget(Qt::TopRightCorner) == bar_;
  const Fit wanted = fit();
  const Fit now = !beside ? Fit::OwnRow : compact_ ? Fit::Compact : Fit::Beside;
  if (wanted != now) place();
}

}  // namespace velmora::gui
