// The main window's remote deployment, tools and self-update flows: their
// operations (menu entries, ribbon entries, the welcome page's tools tile),
// their worker slots, and the start-up's tools check, shortcut repair and
// quiet update check.
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include "velmora/gui/toolkit/error_hooks.h"
#include "velmora/gui/window/deploy_dialog.h"
#include "velmora/gui/window/log_panel.h"
#include "velmora/gui/window/main_window.h"
#include "velmora/gui/window/operations.h"
#include "velmora/gui/window/tools_flows.h"
#include "velmora/state/settings.h"

namespace velmora::gui {

void MainWindow::install_tools_flows() {
  const auto sink = [this](const QString& line) { log(line); };
  const auto dock = [this](const QString& line) {
    if (log_panel_) log_panel_->append(line);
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
