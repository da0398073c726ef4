// The device tab: construction, the header bar and state pill, the chip row,
// starting the connect worker, connect failure and the teardown. Pages are in
// device_tab_pages.cpp; the split view (split_view.h), the recovery
// (recovery.h) and the header's actions (tab_actions.h) are collaborators.
#include "velmora/gui/device_tab/device_tab.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QHBoxLayout>
#include <QMenu>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "velmora/core/handler.h"
#include "velmora/gui/device_tab/device_tab_p.h"
#include "velmora/gui/device_tab/recovery.h"
#include "velmora/gui/device_tab/split_view.h"
#include "velmora/gui/device_tab/tab_actions.h"
#include "velmora/gui/toolkit/flowlayout.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/plain_text.h"
#include "velmora/gui/toolkit/prompt.h"
#include "velmora/gui/toolkit/toast.h"
#include "velmora/util/json.h"

namespace velmora::gui {

using util::Json;

namespace {

const QString DASH_SEP = QStringLiteral(" — ");

bool contains_any(const QString& text, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (text.contains(QLatin1String(w))) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------- StatePill

StatePill::StatePill(const QString& sentence, QWidget* parent) : QLabel(parent) {
  setObjectName(QStringLiteral("statePill"));
  plain_label(this);
  set_sentence(sentence);
}

QString StatePill::state_of(const QString& sentence) {
  const QString lower = sentence.toLower();
  if (contains_any(lower, {"fail", "timed out", "didn't come back", "lost", "error"})) return QStringLiteral("error");
  if (contains_any(lower, {"connecting", "reconnecting", "rebooting", "rebooted", "restarting", "waiting"}))
    return QStringLiteral("warn");
  if (lower.startsWith(QLatin1String("connected"))) return QStringLiteral("ok");
  return {};
}

QString StatePill::state() const { return property("state").toString(); }

void StatePill::set_sentence(const QString& sentence) {
  sentence_ = sentence;
  const QString state = state_of(sentence);
  const int cut = sentence.indexOf(DASH_SEP);
  setText(cut < 0 ? sentence : sentence.left(cut));
  setToolTip(plain_tooltip({sentence}));
  if (property("state").toString() != state || !property("state").isValid()) {
    setProperty("state", state);
    style()->unpolish(this);
    style()->polish(this);
  }
}

// ---------------------------------------------------------------- DeviceTab

DeviceTab::DeviceTab(const state::SavedTarget& target, QWidget* parent, bool terminal_only)
    : DevicePage(parent),
      session_(target.checked()),
      terminal_only_(terminal_only),
      gate_(AdbGate::create(ADB_SLOTS)),
      released_(std::make_shared<Released>()),
      recovery_(std::make_unique<Recovery>(*this)),
      actions_(std::make_unique<Actions>(*this)) {
  register_connect_types();
  register_job_types();

  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);

  device_actions_ = new QWidget(this);
  device_actions_->setObjectName(QStringLiteral("deviceActions"));
  actions_layout_ = new QHBoxLayout(device_actions_);
  actions_layout_->setContentsMargins(0, 2, 8, 2);
  actions_layout_->setSpacing(6);

  const QString name = target_name();
  title_label_ = plain_label(new QLabel(name.isEmpty() ? QStringLiteral("Device") : name, this));
  title_label_->hide();
  connect(this, &DeviceTab::title_changed, title_label_, &QLabel::setText);

  status_ = new StatePill(QStringLiteral("Connecting…"), this);
  status_->hide();

  chip_row_ = new QWidget(this);
  chip_layout_ = new QHBoxLayout(chip_row_);
  chip_layout_->setContentsMargins(0, 0, 0, 0);
  chip_layout_->addStretch(1);
  chip_row_->hide();
  replace_chips(transport_chips());

  build_header();

  if (terminal_only_) {
    status_->set_sentence(QStringLiteral("Connecting terminal session…"));
    for (QToolButton* b : {btn_screen_, btn_restore_split_, btn_screenshot_, btn_reboot_, btn_more_}) b->hide();
  }

  device_tabs_ = new AnimatedTabWidget(nullptr, 145);
  device_tabs_->setObjectName(QStringLiteral("deviceTabs"));
  device_tabs_->setDocumentMode(true);
  device_tabs_->setElideMode(Qt::ElideNone);
  device_tabs_->setUsesScrollButtons(true);
  device_tabs_->tabBar()->setExpanding(false);
  device_tabs_->tabBar()->setDrawBase(false);
  connect(device_tabs_, &QTabWidget::currentChanged, this, &DeviceTab::on_subtab_changed);
  // A page added, removed or renamed changes the row's width.
  device_tabs_->installEventFilter(this);

  content_stack_ = new QStackedWidget(this);
  content_stack_->addWidget(device_tabs_);
  split_ = std::make_unique<SplitView>(*this);
  content_stack_->addWidget(split_->workspace());
  // The page row asks room for the page on show only; a page (or a split
  // view) that cannot shrink to the room the window has scrolls here, so
  // that the tab never holds the window taller or wider than the screen.
  device_tabs_->set_current_page_minimum(true);
  content_scroll_ = new QScrollArea(this);
  content_scroll_->setObjectName(QStringLiteral("deviceContentScroll"));
  content_scroll_->setFrameShape(QFrame::NoFrame);
  content_scroll_->setWidgetResizable(true);
  content_scroll_->setWidget(content_stack_);
  // A new page on show changes the room the area needs; the scroll area
  // measures again after the page row has (its request comes later).
  connect(device_tabs_, &QTabWidget::currentChanged, content_scroll_, [scroll = content_scroll_] {
    QCoreApplication::postEvent(scroll, new QEvent(QEvent::LayoutRequest));
  });
  layout_->addWidget(content_scroll_, 1);
  build_failure_view();
  place_header();

  enable_actions(false);
  btn_reconnect_->hide();  // enable_actions(false) leaves Reconnect as it was: hidden at the start

  create_connect_worker();
  QTimer::singleShot(0, this, &DeviceTab::start_connect);
}

DeviceTab::~DeviceTab() { close_session(); }

QString DeviceTab::target_name() const { return session_.name.trimmed(); }

QToolButton* DeviceTab::header_button(const QString& text, const QString& tip, const QString& role,
                                      const QString& icon_name, const QString& tone) {
  auto* b = new QToolButton(device_actions_);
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

void DeviceTab::build_header() {
  btn_reconnect_ = header_button(QStringLiteral("Reconnect"), QStringLiteral("Try to connect to this device again"),
                                QStringLiteral("ok"), QStringLiteral("plug"), QStringLiteral("on-accent"));
  connect(btn_reconnect_, &QToolButton::clicked, this, &DeviceTab::reconnect_device);

  btn_restore_split_ =
      header_button(QStringLiteral("Return to tabs"), QStringLiteral("Leave split view and return to the normal tabs"),
                    {}, QStringLiteral("columns"), QStringLiteral("purple"));
  connect(btn_restore_split_, &QToolButton::clicked, this, [this] { leave_split(); });

  btn_screen_ = header_button(QStringLiteral("Screen ▾"), QStringLiteral("Show the device screen"), QStringLiteral("ok"),
                             QStringLiteral("monitor"), QStringLiteral("on-accent"));
  screen_menu_ = new QMenu(btn_screen_);
  screen_menu_->addAction(QStringLiteral("Open screen in a separate window"), this,
                         [this] { mirror(std::nullopt, std::nullopt, false); });
  screen_menu_->addAction(QStringLiteral("Show screen in this tab"), this,
                         [this] { mirror(std::nullopt, std::nullopt, true); });
  screen_menu_->addAction(QStringLiteral("Choose a device display…"), this, [this] { mirror_choose_display(); });
  screen_menu_->addAction(QStringLiteral("Open screen in compatibility mode (IVI / automotive)"), this,
                         [this] { mirror(std::nullopt, true, false); });
  btn_screen_->setMenu(screen_menu_);
  btn_screen_->setPopupMode(QToolButton::InstantPopup);

  btn_screenshot_ = header_button(QStringLiteral("Screenshot"), QStringLiteral("Save a screenshot of the device screen"),
                                 {}, QStringLiteral("camera"), QStringLiteral("blue"));
  connect(btn_screenshot_, &QToolButton::clicked, this, [this] { screenshot(); });

  btn_reboot_ = header_button(QStringLiteral("Reboot ▾"), QStringLiteral("Reboot the device"), {},
                             QStringLiteral("refresh"), QStringLiteral("amber"));
  reboot_menu_ = new QMenu(btn_reboot_);
  reboot_menu_->addAction(QStringLiteral("System"), this, [this] { reboot(std::nullopt); });
  for (const char* mode : {"recovery", "bootloader", "sideload"}) {
    const QString m = QString::fromLatin1(mode);
    QString label = m;
    label[0] = label[0].toUpper();
    reboot_menu_->addAction(label, this, [this, m] { reboot(m); });
  }
  btn_reboot_->setMenu(reboot_menu_);
  btn_reboot_->setPopupMode(QToolButton::InstantPopup);

  btn_more_ = header_button(QStringLiteral("More ▾"), QStringLiteral("Split view, device health, build details, root and mount"),
                           {}, QStringLiteral("more"), {});
  more_menu_ = new QMenu(btn_more_);
  split_menu_ = more_menu_->addMenu(icon(QStringLiteral("columns"), QStringLiteral("purple")), QStringLiteral("Split view"));
  split_menu_->menuAction()->setToolTip(
      QStringLiteral("Show the same session in two or four panes without opening duplicate tools"));
  split_menu_->setToolTipsVisible(true);
  more_menu_->setToolTipsVisible(true);
  split_menu_->addAction(QStringLiteral("Two panes — side by side…"), this, [this] { configure_split(2, false); });
  split_menu_->addAction(QStringLiteral("Two panes — top and bottom…"), this, [this] { configure_split(2, true); });
  split_menu_->addAction(QStringLiteral("Four panes — grid…"), this, [this] { configure_split(4); });
  split_menu_->addAction(QStringLiteral("Evenly resize active panes"), this, [this] { even_split_sizes(); });
  split_menu_->addSeparator();
  split_menu_->addAction(QStringLiteral("Return to tabs"), this, [this] { leave_split(); });
  more_menu_->addSeparator();
  QAction* health = more_menu_->addAction(icon(QStringLiteral("heart"), QStringLiteral("red")),
                                         QStringLiteral("Device health…"), this, [this] { show_health(); });
  health->setToolTip(QStringLiteral("Battery, temperature, memory, CPU and uptime in one snapshot."));
  QAction* build = more_menu_->addAction(icon(QStringLiteral("chip"), QStringLiteral("blue")),
                                        QStringLiteral("Build details…"), this, [this] { show_build(); });
  build->setToolTip(QStringLiteral("Build identity, software version, kernel, and Android properties"));
  more_menu_->addSeparator();
  root_menu_ = more_menu_->addMenu(icon(QStringLiteral("shield"), QStringLiteral("amber")), QStringLiteral("Root and mount"));
  root_menu_->addAction(QStringLiteral("adb root"), this,
                       [this] { actions_->op(QStringLiteral("root"), [](ADBHandler& h) { return h.root(true); }); });
  root_menu_->addAction(QStringLiteral("adb unroot"), this,
                       [this] { actions_->op(QStringLiteral("unroot"), [](ADBHandler& h) { return h.unroot(true); }); });
  root_menu_->addSeparator();
  root_menu_->addAction(QStringLiteral("adb remount (rw)"), this,
                       [this] { actions_->op(QStringLiteral("remount"), [](ADBHandler& h) { return h.remount(true); }); });
  root_menu_->addAction(QStringLiteral("mount -o remount,rw /"), this, [this] {
    actions_->op(QStringLiteral("mount rw"), [](ADBHandler& h) { return h.mount_rw(QStringLiteral("/"), true); });
  });
  root_menu_->addSeparator();
  root_menu_->addAction(QStringLiteral("adb disable-verity  (sync + reboot)"), this, [this] { actions_->verity(false); });
  root_menu_->addAction(QStringLiteral("adb enable-verity  (sync + reboot)"), this, [this] { actions_->verity(true); });
  more_menu_->addAction(icon(QStringLiteral("wifi"), QStringLiteral("teal")), QStringLiteral("Go wireless (USB → Wi-Fi)"),
                       this, [this] { go_wireless(); });
  more_menu_->addAction(icon(QStringLiteral("bug"), QStringLiteral("orange")), QStringLiteral("Capture bugreport…"), this,
                       [this] { capture_bugreport(); });
  btn_more_->setMenu(more_menu_);
  btn_more_->setPopupMode(QToolButton::InstantPopup);

  for (QToolButton* b : {btn_reconnect_, btn_restore_split_, btn_screen_, btn_screenshot_, btn_reboot_, btn_more_})
    actions_layout_->addWidget(b, 0, Qt::AlignVCenter);
  btn_reconnect_->hide();
  btn_restore_split_->hide();
}

// ---------------------------------------------------------------- chips

QStringList DeviceTab::transport_chips() const {
  // A checked target holds only its type's fields, trimmed.
  QStringList chips;
  if (!session_.serial.isEmpty()) {
    chips << session_.serial;
  } else if (!session_.host.isEmpty()) {
    chips << session_.host + QLatin1Char(':') + QString::number(session_.port);
  }
  if (!session_.adb_host.isEmpty())
    chips << QStringLiteral("via ") + session_.adb_host + QLatin1Char(':') + QString::number(session_.adb_port);
  return chips;
}

void DeviceTab::replace_chips(const QStringList& texts) {
  while (chip_layout_->count() > 1) {
    QLayoutItem* item = chip_layout_->takeAt(0);
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  chips_.clear();
  int at = 0;
  for (const QString& t : texts) {
    if (t.isEmpty()) continue;
    auto* chip = plain_label(new QLabel(t, chip_row_));
    chip->setObjectName(QStringLiteral("deviceChip"));
    chip_layout_->insertWidget(at++, chip);
    chips_.append(chip);
  }
}

QStringList DeviceTab::chip_texts() const {
  QStringList out;
  for (const QLabel* chip : chips_) out << chip->text();
  return out;
}

// ---------------------------------------------------------------- connect

void DeviceTab::create_connect_worker() {
  if (connect_worker_) {
    // Its late signals reach nothing here; a handler it still offers is
    // recorded and let go when the tab closes.
    QObject::disconnect(connect_worker_, nullptr, this, nullptr);
    connect_worker_->cancel();
    detail::retire_thread(connect_worker_);
    connect_worker_ = nullptr;
  }
  auto* worker = new ConnectThread(config_from_session(session_), !terminal_only_, gate_, {},
                                   ConnectThread::tab_identity_timeout());
  connect_worker_ = worker;
  // Every handler the worker offers is recorded as it is emitted, on the
  // worker's thread: one whose delivery was still queued when the tab closed
  // is then known to the final disconnect.
  connect(
      worker, &ConnectThread::ok, worker,
      [released = released_](std::shared_ptr<ADBHandler> h, std::optional<IdentityPayload>) { released->offer(h); },
      Qt::DirectConnection);
  connect(worker, &ConnectThread::ok, this, &DeviceTab::on_connected, Qt::QueuedConnection);
  connect(worker, &ConnectThread::details, this, &DeviceTab::on_probe_details, Qt::QueuedConnection);
  connect(worker, &ConnectThread::fail, this, &DeviceTab::on_connect_failed, Qt::QueuedConnection);
  connect(worker, &ConnectThread::trace, this, &DeviceTab::trace, Qt::QueuedConnection);
  connect_started_ = false;
}

void DeviceTab::start_connect() {
  if (session_closed_ || !connect_worker_ || connect_worker_->isRunning() || connect_started_) return;
  connect_started_ = true;
  connect_worker_->start();
}

void DeviceTab::set_link(LinkState state) {
  if (link_ == state) return;
  link_ = state;
  Q_EMIT link_state_changed();
}

void DeviceTab::build_failure_view() {
  failure_view_ = new QFrame(this);
  failure_view_->setObjectName(QStringLiteral("card"));
  auto* box = new QVBoxLayout(failure_view_);
  box->setContentsMargins(20, 16, 20, 16);
  box->setSpacing(8);
  failure_title_ = plain_label(new QLabel(failure_view_));
  failure_title_->setObjectName(QStringLiteral("cardTitle"));
  failure_title_->setWordWrap(true);
  failure_error_ = plain_label(new QLabel(failure_view_));
  failure_error_->setWordWrap(true);
  failure_error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  failure_hint_ = plain_label(new QLabel(failure_view_));
  failure_hint_->setObjectName(QStringLiteral("mutedHint"));
  failure_hint_->setWordWrap(true);
  for (QLabel* label : {failure_title_, failure_error_, failure_hint_}) box->addWidget(label);
  failure_view_->hide();
  layout_->insertWidget(layout_->indexOf(content_scroll_), failure_view_);
}

QString DeviceTab::failure_advice() const {
  switch (session_.type) {
    case state::TargetType::Network:
      return QStringLiteral(
          "What to do: check that the device is on and reachable at that address, that adb over the network is on "
          "(adb tcpip once over USB, or wireless debugging), and accept any debugging prompt on its screen; then "
          "press Reconnect.");
    case state::TargetType::Remote:
      return QStringLiteral(
          "What to do: check that the other computer's adb server is running and shared at that address, and that "
          "the device is attached there (adb devices on that computer); then press Reconnect.");
    case state::TargetType::Usb: break;
  }
  return QStringLiteral(
      "What to do: check that the device is plugged in with USB debugging on, and accept the debugging prompt on "
      "its screen (adb devices lists it as \"device\"); then press Reconnect.");
}

void DeviceTab::on_connect_failed(const QString& message) {
  if (session_closed_) return;
  connect_started_ = false;
  set_link(LinkState::Failed);
  btn_reconnect_->show();
  status_->set_sentence(QStringLiteral("Connect failed"));
  // The page area has nothing to show yet: it says which device could not
  // be reached, why, and what to do.
  if (device_tabs_->count() == 0) {
    const QString name = target_name().isEmpty() ? QStringLiteral("the device") : target_name();
    const QStringList where = transport_chips();
    failure_title_->setText(QStringLiteral("Could not connect to ") + name +
                           (where.isEmpty() ? QString() : QStringLiteral(" (") + where.join(QStringLiteral(", ")) + u')'));
    failure_error_->setText(message);
    failure_hint_->setText(failure_advice());
    failure_view_->show();
  }
  // The warning box is the failure's one notice: the window's toast for the
  // line steps back, and the line stays in the log and the status bar.
  const QString line = QStringLiteral("[ERROR] ") + target_name() + QStringLiteral(": ") + message;
  Q_EMIT log(line);
  withdraw_toast(this, line);
  warn(this, QStringLiteral("Connect failed"), message);
}

void DeviceTab::reconnect_device() {
  if (session_closed_ || recovery_->reconnecting()) return;
  btn_reconnect_->hide();
  failure_view_->hide();
  if (!handler_) {
    set_link(LinkState::Connecting);
    status_->set_sentence(QStringLiteral("Connecting…"));
    create_connect_worker();
    start_connect();
    return;
  }
  recovery_->reconnect();
}

void DeviceTab::offer_reconnect() {
  btn_reconnect_->show();
  if (handler_) btn_reboot_->setEnabled(true);
}

void DeviceTab::enable_actions(bool on) {
  for (QToolButton* b : {btn_screen_, btn_screenshot_, btn_reboot_, btn_more_}) b->setEnabled(on);
  if (on) btn_reconnect_->hide();
}

void DeviceTab::release_handler(const std::shared_ptr<ADBHandler>& h) {
  if (!h) return;
  detail::start_parked([released = released_, h] { released->release(h); });
}

void DeviceTab::announce_connected() {
  if (session_closed_ || !handler_ || announced_) return;
  announced_ = true;
  Q_EMIT connected();
}

void DeviceTab::place_header() {
  QVBoxLayout* split_layout = split_->layout();
  if (split_->active()) {
    if (device_tabs_->cornerWidget(Qt::TopRightCorner) == device_actions_)
      device_tabs_->setCornerWidget(nullptr, Qt::TopRightCorner);
    layout_->removeWidget(device_actions_);
    if (split_layout->indexOf(device_actions_) < 0) split_layout->insertWidget(0, device_actions_, 0, Qt::AlignRight);
  } else if (device_tabs_->count() == 0) {
    // A tab row without tabs gives its corner no height: until the first
    // page is there the header stands above the empty page area, so that
    // Reconnect can be reached after a failed connect.
    split_layout->removeWidget(device_actions_);
    if (layout_->indexOf(device_actions_) < 0) layout_->insertWidget(0, device_actions_, 0, Qt::AlignRight);
  } else if (const HeaderFit fit = header_fit(); fit != HeaderFit::OwnRow) {
    compact_header(fit == HeaderFit::Compact);
    split_layout->removeWidget(device_actions_);
    layout_->removeWidget(device_actions_);
    if (device_tabs_->cornerWidget(Qt::TopRightCorner) != device_actions_)
      device_tabs_->setCornerWidget(device_actions_, Qt::TopRightCorner);
  } else {
    // The page row would scroll with the header beside it: every page's
    // label stays readable and the header stands on its own row above.
    compact_header(false);
    if (device_tabs_->cornerWidget(Qt::TopRightCorner) == device_actions_)
      device_tabs_->setCornerWidget(nullptr, Qt::TopRightCorner);
    split_layout->removeWidget(device_actions_);
    if (layout_->indexOf(device_actions_) < 0) layout_->insertWidget(0, device_actions_, 0, Qt::AlignRight);
  }
  device_actions_->show();
}

void DeviceTab::compact_header(bool on) {
  if (header_compact_ == on) return;
  header_compact_ = on;
  // Icons only: each button keeps its text as its accessible name and its
  // tooltip, and a menu button its arrow.
  for (QToolButton* b : device_actions_->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly))
    if (!b->icon().isNull()) b->setToolButtonStyle(on ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
}

DeviceTab::HeaderFit DeviceTab::header_fit() const {
  // A tab not on screen has no width of its own yet: the corner until shown.
  if (!isVisible()) return header_compact_ ? HeaderFit::Compact : HeaderFit::Beside;
  // The tab's own width, less room for the page area's scroll bar, does not
  // depend on where the header is, so the choice cannot flip back and forth.
  const int room = width() - style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  const int row = device_tabs_->tabBar()->sizeHint().width();
  // The header's width with its texts and without them.
  int texts = 0;
  for (QToolButton* b : device_actions_->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly))
    if (!b->isHidden() && !b->icon().isNull()) texts += b->fontMetrics().horizontalAdvance(b->text()) + 4;
  const int header = device_actions_->sizeHint().width();
  const int full = header_compact_ ? header + texts : header;
  const int compact = header_compact_ ? header : header - texts;
  if (row + full <= room) return HeaderFit::Beside;
  if (row + compact <= room) return HeaderFit::Compact;
  return HeaderFit::OwnRow;
}

void DeviceTab::refit_header() {
  if (split_->active() || device_tabs_->count() == 0) return;
  const bool beside = device_tabs_->cornerWidget(Qt::TopRightCorner) == device_actions_;
  const HeaderFit fit = header_fit();
  const HeaderFit now = !beside ? HeaderFit::OwnRow : header_compact_ ? HeaderFit::Compact : HeaderFit::Beside;
  if (fit != now) place_header();
}

void DeviceTab::resizeEvent(QResizeEvent* event) {
  DevicePage::resizeEvent(event);
  refit_header();
}

// ---------------------------------------------------------------- split view

const QStringList& DeviceTab::split_keys() const { return split_->keys(); }
QFrame* DeviceTab::split_pane(const QString& key) const { return split_->pane(key); }
QSplitter* DeviceTab::split_root() const { return split_->root(); }
QWidget* DeviceTab::split_workspace() const { return split_->workspace(); }
void DeviceTab::configure_split(int panes, bool vertical) { split_->configure(panes, vertical); }
void DeviceTab::activate_split(const QStringList& keys, bool vertical) { split_->activate(keys, vertical); }
void DeviceTab::even_split_sizes() { split_->even_sizes(); }
void DeviceTab::leave_split(const QString& show) { split_->leave(show); }

// ---------------------------------------------------------------- header actions

void DeviceTab::mirror(std::optional<int> display, std::optional<bool> compat, std::optional<bool> embed) {
  actions_->mirror(display, compat, embed);
}
void DeviceTab::mirror_choose_display() { actions_->mirror_choose_display(); }
void DeviceTab::screenshot() { actions_->screenshot(); }
void DeviceTab::show_health() { actions_->show_health(); }
void DeviceTab::show_build() { actions_->show_build(); }
void DeviceTab::go_wireless() { actions_->go_wireless(); }
void DeviceTab::capture_bugreport() { actions_->capture_bugreport(); }

// ---------------------------------------------------------------- recovery

void DeviceTab::prepare_for_adb_restart() { recovery_->prepare_for_adb_restart(); }
void DeviceTab::finish_adb_restart(bool ok) { recovery_->finish_adb_restart(ok); }
void DeviceTab::reboot(const std::optional<QString>& mode) { recovery_->reboot(mode); }
void DeviceTab::set_clock(std::function<double()> clock) { recovery_->set_clock(std::move(clock)); }
void DeviceTab::set_recovery_times(const RecoveryTimes& times) { recovery_->set_times(times); }
ReconnectThread* DeviceTab::reconnect_waiter() const { return recovery_->waiter(); }
bool DeviceTab::reconnecting() const { return recovery_->reconnecting(); }
bool DeviceTab::reboot_in_progress() const { return recovery_->reboot_in_progress(); }
bool DeviceTab::adb_restart_in_progress() const { return recovery_->adb_restart_in_progress(); }

void DeviceTab::set_disconnector(Disconnector d) { released_->set_disconnector(std::move(d)); }

void DeviceTab::closeEvent(QCloseEvent* event) {
  close_session();
  QWidget::closeEvent(event);
}

// ---------------------------------------------------------------- teardown

void DeviceTab::close_session() {
  if (session_closed_) return;
  session_closed_ = true;
  gate_->close();
  if (offers_.closing) offers_.closing();

  // No page is built from here on; the built ones are closed below.
  for (LazyPage* holder : lazy_pages_) holder->release();

  leave_split();

  auto latch = std::make_shared<detail::FinishLatch>();
  bool connect_running = false;
  if (connect_worker_) {
    connect_worker_->cancel();
    // Every connection to the tab goes; the recorder of offered handlers
    // (its context is the worker) stays, so a handler emitted even now is
    // known to the final disconnect.
    QObject::disconnect(connect_worker_, nullptr, this, nullptr);
    connect_running = connect_worker_->isRunning();
    detail::FinishLatch::add(latch, connect_worker_);
    detail::retire_thread(connect_worker_);
    connect_worker_ = nullptr;
  }
  if (ReconnectThread* waiter = recovery_->take_waiter()) {
    detail::FinishLatch::add(latch, waiter);
    detail::retire_thread(waiter);
  }
  for (FunctionThread* job : jobs_.jobs()) detail::FinishLatch::add(latch, job);
  close_jobs(jobs_);

  // Every page the tab built (a lazy page only when it was), in the close
  // order; then the workers they still run join the pending ones.
  const std::vector<const PageRow*> rows = close_rows();
  for (const PageRow* row : rows)
    for (const QPointer<TabPage>& page : pages_.value(row->key))
      if (page) page->close_panel();
  for (const PageRow* row : rows)
    for (const QPointer<TabPage>& page : pages_.value(row->key))
      if (page)
        for (QThread* t : page->shutdown_threads()) detail::FinishLatch::add(latch, t);
  if (dispatcher_) {
    dispatcher_->stop();
    detail::FinishLatch::add(latch, dispatcher_);
    detail::retire_thread(dispatcher_);
  }

  // Always off the UI thread, also when nothing is pending: a network
  // target's disconnect runs adb. A handler the connect worker offered but
  // whose delivery had not arrived yet is disconnected here too (once).
  if (handler_ || connect_running) {
    detail::start_parked([latch, released = released_, h = handler_] {
      latch->wait();
      if (h) released->release(h);
      released->release_all();
    });
  }
}

}  // namespace velmora::gui
