// The device tab: construction, the state pill, starting the connect worker,
// connect failure, the teardown, and the operations it forwards to its
// collaborators; adopting the handler, the device's details and routing are
// in device_tab_pages.cpp. Its collaborators: the header bar (header.h), the
// page area (page_area.h), the split view (split_view.h), the recovery
// (recovery.h), the header's actions (actions.h), the chip row
// (chip_row.h) and the card of a failed connect (failure_view.h).
#include "velmora/gui/device_tab/device_tab.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "velmora/core/handler.h"
#include "velmora/gui/device_tab/actions.h"
#include "velmora/gui/device_tab/chip_row.h"
#include "velmora/gui/device_tab/device_tab_p.h"
#include "velmora/gui/device_tab/failure_view.h"
#include "velmora/gui/device_tab/header.h"
#include "velmora/gui/device_tab/page_area.h"
#include "velmora/gui/device_tab/recovery.h"
#include "velmora/gui/device_tab/split_view.h"
#include "velmora/gui/pages/device_command_dispatcher.h"
#include "velmora/gui/toolkit/animated_tab_widget.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/plain_text.h"
#include "velmora/gui/toolkit/prompter.h"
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
      released_(std::make_shared<Released>()) {
  register_connect_types();
  register_job_types();

  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);

  device_tabs_ = new AnimatedTabWidget(nullptr, 145);
  header_ = std::make_unique<Header>(*this, *layout_, *device_tabs_);
  area_ = std::make_unique<PageArea>(PageSources{.handler = handler_,
                                                 .gate = gate_,
                                                 .dispatcher = dispatcher_,
                                                 .target = session_,
                                                 .facts = facts_,
                                                 .automotive = automotive_,
                                                 .closed = session_closed_,
                                                 .terminal_only = terminal_only_},
                                     *device_tabs_, *this);
  actions_ = std::make_unique<Actions>(*this, handler_, *gate_, jobs_, session_closed_, terminal_only_,
                                       area_->abilities().screen, area_->screen_key());
  recovery_ = std::make_unique<Recovery>(*this,
                                         RecoverySources{.handler = handler_,
                                                         .gate = *gate_,
                                                         .jobs = jobs_,
                                                         .closed = session_closed_,
                                                         .automotive = automotive_,
                                                         .target_name = target_name()},
                                         area_->abilities().shell, *actions_);

  const QString name = target_name();
  title_label_ = plain_label(new QLabel(name.isEmpty() ? QStringLiteral("Device") : name, this));
  title_label_->hide();
  connect(this, &DeviceTab::title_changed, title_label_, &QLabel::setText);

  status_ = new StatePill(QStringLiteral("Connecting…"), this);
  status_->hide();

  chips_ = new ChipRow(this);
  chips_->hide();
  chips_->set_texts(ChipRow::transport(session_));

  header_->build();

  if (terminal_only_) {
    status_->set_sentence(QStringLiteral("Connecting terminal session…"));
    for (QToolButton* b :
         {header_->screen(), header_->restore_split(), header_->screenshot(), header_->reboot(), header_->more()})
      b->hide();
  }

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
  split_ = std::make_unique<SplitView>(*this, *area_, *device_tabs_, *content_stack_, *header_);
  content_stack_->addWidget(split_->workspace());
  wire_page_area();
  wire_recovery();
  wire_actions();
  wire_header();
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
  connect(device_tabs_, &QTabWidget::currentChanged, content_scroll_,
          [scroll = content_scroll_] { QCoreApplication::postEvent(scroll, new QEvent(QEvent::LayoutRequest)); });
  layout_->addWidget(content_scroll_, 1);
  failure_view_ = new FailureView(this);
  layout_->insertWidget(layout_->indexOf(content_scroll_), failure_view_);
  header_->place();

  header_->enable_actions(false);
  header_->reconnect()->hide();  // enable_actions(false) leaves Reconnect as it was: hidden at the start

  create_connect_worker();
  QTimer::singleShot(0, this, &DeviceTab::start_connect);
}

DeviceTab::~DeviceTab() { close_session(); }

void DeviceTab::wire_page_area() {
  PageArea* a = area_.get();
  connect(a, &PageArea::log, this, &DeviceTab::log);
  connect(a, &PageArea::show_page, this, &DeviceTab::show_subtab);
  connect(a, &PageArea::shell_lost, this, [this] { recovery_->on_shell_lost(); });
  connect(a, &PageArea::local_reboot, this,
          [this](const std::optional<QString>& mode) { recovery_->on_local_reboot(mode); });
  connect(a, &PageArea::reboot_asked, this, [this] { reboot(); });
  connect(a, &PageArea::screen_active, this, &DeviceTab::screen_active);
}

void DeviceTab::wire_recovery() {
  Recovery* r = recovery_.get();
  connect(r, &Recovery::log, this, &DeviceTab::log);
  connect(r, &Recovery::sentence, status_, &StatePill::set_sentence);
  connect(r, &Recovery::link_changed, this, [this](LinkState state) { set_link(state); });
  connect(r, &Recovery::actions_enabled, header_.get(), &Header::enable_actions);
  connect(r, &Recovery::reconnect_withdrawn, header_->reconnect(), &QWidget::hide);
  connect(r, &Recovery::reconnect_offered, this, &DeviceTab::offer_reconnect);
  connect(r, &Recovery::reconnected, this, [this] {
    for (const QList<QPointer<TabPage>>& built : area_->built())
      for (const QPointer<TabPage>& page : built)
        if (page) page->device_reconnected();
  });
}

void DeviceTab::wire_actions() {
  connect(actions_.get(), &Actions::log, this, &DeviceTab::log);
  connect(actions_.get(), &Actions::show_page, this, &DeviceTab::show_subtab);
  connect(actions_.get(), &Actions::reboot_accepted, this, [this] { recovery_->start_reboot(std::nullopt); });
}

void DeviceTab::wire_header() {
  Header* h = header_.get();
  connect(h, &Header::reconnect_asked, this, &DeviceTab::reconnect_device);
  connect(h, &Header::split_asked, this, [this](int panes, bool vertical) { split_->configure(panes, vertical); });
  connect(h, &Header::even_split_asked, this, [this] { split_->even_sizes(); });
  connect(h, &Header::leave_split_asked, this, [this] { split_->leave(); });
  connect(h, &Header::mirror_asked, this,
          [this](std::optional<bool> compat, std::optional<bool> embed) { mirror(std::nullopt, compat, embed); });
  connect(h, &Header::choose_display_asked, this, &DeviceTab::mirror_choose_display);
  connect(h, &Header::screenshot_asked, this, &DeviceTab::screenshot);
  connect(h, &Header::reboot_asked, this, [this](const std::optional<QString>& mode) { reboot(mode); });
  connect(h, &Header::health_asked, this, &DeviceTab::show_health);
  connect(h, &Header::build_asked, this, &DeviceTab::show_build);
  connect(h, &Header::root_asked, this, [this](bool on) {
    if (on) {
      actions_->op(QStringLiteral("root"), [](ADBHandler& a) { return a.root(true); });
    } else {
      actions_->op(QStringLiteral("unroot"), [](ADBHandler& a) { return a.unroot(true); });
    }
  });
  connect(h, &Header::remount_asked, this,
          [this] { actions_->op(QStringLiteral("remount"), [](ADBHandler& a) { return a.remount(true); }); });
  connect(h, &Header::mount_rw_asked, this, [this] {
    actions_->op(QStringLiteral("mount rw"), [](ADBHandler& a) { return a.mount_rw(QStringLiteral("/"), true); });
  });
  connect(h, &Header::verity_asked, this, [this](bool enable) { actions_->verity(enable); });
  connect(h, &Header::wireless_asked, this, &DeviceTab::go_wireless);
  connect(h, &Header::bugreport_asked, this, &DeviceTab::capture_bugreport);
}

QString DeviceTab::target_name() const { return session_.name.trimmed(); }

QStringList DeviceTab::chip_texts() const { return chips_->texts(); }

// ---------------------------------------------------------------- connect

void DeviceTab::create_connect_worker() {
  if (connect_worker_) {
    // What it still reports reaches nothing here; a handler it still hands
    // over is recorded and let go when the tab closes.
    connect_worker_->cut();
    connect_->cancel();
    detail::retire_thread(std::exchange(connect_worker_, nullptr));
  }
  connect_ = std::make_shared<DeviceConnect>(config_from_session(session_), !terminal_only_, gate_,
                                             DeviceProbe::Times{}, DeviceConnect::tab_identity_timeout());
  // Every handler the connect hands over is recorded as it is handed over,
  // on the connect's thread: one whose delivery was still queued when the
  // tab closed is then known to the final disconnect.
  connect_->on_hand_over([released = released_](const std::shared_ptr<ADBHandler>& h) { released->offer(h); });
  connect_->on_trace(this, [this](const QString& line) { Q_EMIT trace(line); });
  ConnectJob* worker = make_connect_job(connect_);
  connect_worker_ = worker;
  worker->on_progress(this, [this](ConnectIdentity identity) {
    on_connected(std::move(identity.handler), std::move(identity.payload));
  });
  worker->on_done(this, [this](std::optional<ConnectDetails> details) {
    if (details) on_probe_details(std::move(details->handler), std::move(details->result));
  });
  worker->on_fail(this, [this](const JobError& error) { on_connect_failed(error.message()); });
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

void DeviceTab::on_connect_failed(const QString& message) {
  if (session_closed_) return;
  connect_started_ = false;
  set_link(LinkState::Failed);
  header_->reconnect()->show();
  status_->set_sentence(QStringLiteral("Connect failed"));
  // The page area has nothing to show yet: it says which device could not
  // be reached, why, and what to do.
  if (device_tabs_->count() == 0)
    failure_view_->show_failure(target_name(), ChipRow::transport(session_), message, session_.type);
  // The warning box is the failure's one notice: the window's toast for the
  // line steps back, and the line stays in the log and the status bar.
  const QString line = QStringLiteral("[ERROR] ") + target_name() + QStringLiteral(": ") + message;
  Q_EMIT log(line);
  withdraw_toast(this, line);
  warn(this, QStringLiteral("Connect failed"), message);
}

void DeviceTab::reconnect_device() {
  if (session_closed_ || recovery_->reconnecting()) return;
  header_->reconnect()->hide();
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
  header_->reconnect()->show();
  if (handler_) header_->reboot()->setEnabled(true);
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

void DeviceTab::resizeEvent(QResizeEvent* event) {
  DevicePage::resizeEvent(event);
  header_->refit();
}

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
  if (ShellControl* shell = area_->abilities().shell.get()) shell->closing();

  // No page is built from here on; the built ones are closed below.
  for (LazyPage* holder : area_->lazy()) holder->release();

  split_->leave();

  auto latch = std::make_shared<detail::FinishLatch>();
  bool connect_running = false;
  if (connect_worker_) {
    connect_->cancel();
    // Nothing more reaches the tab; the recorder of handed-over handlers
    // (the connect's own hook) stays, so a handler handed over even now is
    // known to the final disconnect.
    connect_worker_->cut();
    connect_running = connect_worker_->isRunning();
    detail::FinishLatch::add(latch, connect_worker_);
    detail::retire_thread(std::exchange(connect_worker_, nullptr));
  }
  if (FunctionThread* waiter = recovery_->take_waiter()) {
    detail::FinishLatch::add(latch, waiter);
    detail::retire_thread(waiter);
  }
  for (FunctionThread* job : jobs_.jobs()) detail::FinishLatch::add(latch, job);
  close_jobs(jobs_);

  // Every page the tab built (a lazy page only when it was), in the close
  // order; then the workers they still run join the pending ones.
  const std::vector<const PageRow*> rows = close_rows();
  for (const PageRow* row : rows)
    for (const QPointer<TabPage>& page : area_->built().value(row->key))
      if (page) page->close_panel();
  for (const PageRow* row : rows)
    for (const QPointer<TabPage>& page : area_->built().value(row->key))
      if (page)
        for (QThread* t : page->shutdown_threads()) detail::FinishLatch::add(latch, t);
  if (dispatcher_) {
    dispatcher_->stop();
    detail::FinishLatch::add(latch, dispatcher_);
    detail::retire_thread(dispatcher_);
  }

  // Always off the UI thread, also when nothing is pending: a network
  // target's disconnect runs adb. A handler the connect worker offered but
  // whose delivery had not arrived yet is disconnected here too (once),
  // also when the connect's thread has ended already.
  if (handler_ || connect_running || released_->pending()) {
    detail::start_parked([latch, released = released_, h = handler_] {
      latch->wait();
      if (h) released->release(h);
      released->release_all();
    });
  }
}

}  // namespace velmora::gui
