// The main window's live device list and its host-level adb actions: the
// list's hooks into the window (badge, pills, sink, status text, welcome
// page, worker slots), the start-up of its workers, and the actions
// provided to the menus and the ribbon.
#include <QLabel>

#include "velmora/gui/window/host_actions.h"
#include "velmora/gui/window/log_panel.h"
#include "velmora/gui/window/main_window.h"
#include "velmora/gui/window/operations.h"
#include "velmora/gui/toolkit/qtutil.h"
#include "velmora/gui/window/welcome_screen.h"

namespace velmora::gui {

void MainWindow::start_live_devices() {
  LiveDeviceHooks hooks;
  hooks.set_count = [this](int n) {
    sidebar_->count_badge()->setText(QString::number(n));
  };
  hooks.set_adb_indicator = [this](const QString& state) { set_adb_indicator(state); };
  hooks.set_device_indicator = [this](const DeviceList& devices) { set_device_indicator(devices); };
  hooks.log = [this](const QString& line) { log(line); };
  hooks.update_status = [this] { update_status(); };
  hooks.refresh_welcome = [this](const DeviceList& devices) {
    set_live_devices(devices);
    if (welcome_) welcome_->refresh_status(devices);
  };
  // A live row opens through the opening routine once there is one; until
  // then activating it does nothing.
  hooks.open_target = [this](const state::SavedTarget& target) {
    if (const auto& open = ops_->open_session()) open(target, target.name);
  };
  hooks.closing = [this] { return closing_; };
  hooks.server_task_running = [this] { return server_task_running(); };
  hooks.workers = &workers_;

  live_ = new LiveDeviceList(sidebar_->live_list(), std::move(hooks), this, server_.host, server_.port);
  timer_ = live_->poll_timer();
  // What the tools flows and remote deployment ask of the list.
  ops_->provide(QStringLiteral("begin_adb_startup"), [this] { live_->begin_adb_startup(); });
  ops_->provide(QStringLiteral("poll_devices"), [this] { live_->poll_devices(); });
  if (!server_.watch) {
    live_->show_launch_cache();
    return;
  }
  live_->start();
}

bool MainWindow::server_task_running() const {
  if (host_ && host_->server_task_running()) return true;
  return workers_.running(Worker::ToolsDownload);
}

void MainWindow::provide_host_actions() {
  HostActionHooks hooks;
  hooks.window = this;
  hooks.log = [this](const QString& line) { log(line); };
  hooks.log_only = [this](const QString& line) {
    if (log_panel_) log_panel_->append(line);
  };
  hooks.set_adb_indicator = [this](const QString& state) { set_adb_indicator(state); };
  hooks.workers = &workers_;
  hooks.device_tabs = [this] { return device_tabs(); };
  hooks.warn_teardown = [this](const QString& what, std::exception_ptr error) { warn_teardown(what, error); };
  hooks.store = [this]() -> sessions::SessionStore& { return store_; };
  hooks.refresh_sessions = [this] { refresh_sessions(); };
  hooks.open_session = [this] { return ops_->open_session(); };
  host_ = new HostActions(std::move(hooks), live_, server_, this);

  ops_->provide(QStringLiteral("restart_adb_server"), [this] { host_->restart_adb_server(); });
  ops_->provide(QStringLiteral("discover_wireless"), [this] { host_->discover_wireless(); });
  ops_->provide(QStringLiteral("pair_device"), [this] { host_->pair_device(); });
  ops_->provide(QStringLiteral("broadcast_command"), [this] { host_->broadcast_command(); });
  ops_->provide(QStringLiteral("share_devices"), [this] { host_->share_devices(); });
  ops_->provide(QStringLiteral("stop_sharing"), [this] { host_->stop_sharing(); });
}

void MainWindow::restart_adb_server() {
  if (host_) host_->restart_adb_server();
}

}  // namespace velmora::gui
