// The main window's host and tools entries: the live device list's hooks
// into the window (badge, pills, sink, status text, welcome page, worker
// slots) and the start-up of its workers, the host-level adb actions, and
// the remote deployment, tools and self-update flows with their start-up
// checks (the tools check, shortcut repair and quiet update check).
#include "velmora/gui/window/main_window.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include "velmora/gui/toolkit/error_hooks.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/window/deploy_dialog.h"
#include "velmora/gui/window/host_actions.h"
#include "velmora/gui/window/log_dock.h"
#include "velmora/gui/window/operations.h"
#include "velmora/gui/window/tools_flows.h"
#include "velmora/gui/window/welcome_screen.h"
#include "velmora/state/settings.h"

namespace velmora::gui {

void MainWindow::start_live_devices() {
  LiveDeviceHooks hooks;
  hooks.set_count = [this](int n) { sidebar_->count_badge()->setText(QString::number(n)); };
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
    if (log_) log_->append(line);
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

void MainWindow::install_tools_flows() {
  const auto sink = [this](const QString& line) { log(line); };
  const auto dock = [this](const QString& line) {
    if (log_) log_->append(line);
  };

  DeployParts deploy;
  deploy.window = this;
  deploy.log = sink;
  deploy.append = dock;
  deploy.workers = &workers_;
  // One device scan, once the live device list provides it.
  deploy.poll_devices = [this] { ops_->run(QStringLiteral("poll_devices")); };
  deploy_flow_ = new DeployFlow(std::move(deploy), this);

  ToolsParts tools;
  tools.window = this;
  tools.log = sink;
  tools.append = dock;
  tools.workers = &workers_;
  tools.stop_poll_timer = [this] { timer_->stop(); };
  tools.start_poll_timer = [this] {
    if (!closing_) timer_->start();
  };
  // The local adb server's start-up, once the live device list provides it.
  tools.begin_adb_startup = [this] { ops_->run(QStringLiteral("begin_adb_startup")); };
  tools.closing = [this] { return closing_; };
  tools.close_window = [this] { close(); };
  tools.quit = [] { QCoreApplication::quit(); };
  tools.version = version_;
  tools_flows_ = new ToolsFlows(std::move(tools), this);

  ops_->provide(QStringLiteral("deploy_serve_remote"), [this] { deploy_flow_->deploy_serve_remote(); });
  ops_->provide(QStringLiteral("upgrade_tools_gui"), [this] { tools_flows_->upgrade_tools_gui(); });
  ops_->provide(QStringLiteral("run_tools_fetch"), [this] {
    tools_flows_->run_tools(QStringLiteral("fetch"),
                            QStringLiteral("Downloading latest official ADB + Scrcpy from Google & GitHub…"), true);
  });

  ops_->provide(QStringLiteral("check_tools"), [this] { tools_flows_->check_tools(); });
  ops_->provide(QStringLiteral("ensure_shortcuts"), [this] { tools_flows_->ensure_shortcuts(); });
  ops_->provide(QStringLiteral("quiet_update_check"), [this] { tools_flows_->quiet_update_check(); });

  // The start-up's checks, each once, by name (tests replace them).
  const auto later = [this](int ms, const QString& operation) {
    QTimer::singleShot(ms, this, guard_slot([this, operation] {
                         if (!closing_) ops_->run(operation);
                       }));
  };
  later(500, QStringLiteral("check_tools"));
  later(1000, QStringLiteral("ensure_shortcuts"));
  if (settings::get_bool(QStringLiteral("auto_update"), true)) later(2500, QStringLiteral("quiet_update_check"));
}

}  // namespace velmora::gui
