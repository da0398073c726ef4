// velmora_gui_exit_probe: the desktop application's start-up and exit as
// velmora-gui runs them, with one thing changed, for the end-to-end tests.
//
//   velmora_gui_exit_probe broken-window
//     a window builder that throws: the failure report and
//     the exit code follow as after any failed start.
//   velmora_gui_exit_probe open TARGET-JSON MARKER
//     the application's own window; the saved-target record TARGET-JSON is
//     opened through the window's opening routine. Once its device tab has
//     connected, the tab starts reading the device's health report (a job of
//     the tab, still running when the device answers slowly) and MARKER is
//     written. The window is closed from outside, as a user closes it; the
//     application's exit follows.
//
// Exits 2 on a usage error.
#include <QFile>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "velmora/gui/device_tab/device_tab.h"
#include "velmora/gui/toolkit/flowlayout.h"
#include "velmora/gui/window/app.h"
#include "velmora/gui/window/main_window.h"
#include "velmora/state/engine_hooks.h"
#include "velmora/state/saved_target.h"
#include "velmora/util/json.h"

namespace gui = velmora::gui;

namespace {

gui::StartupParts broken_window() {
  gui::StartupParts parts;
  parts.prewarm_server = nullptr;
  parts.build_window = []() -> std::pair<QWidget*, std::function<void(const QString&)>> {
    throw std::runtime_error("window construction broke");
  };
  return parts;
}

gui::StartupParts open_target(velmora::state::SavedTarget target, QString marker) {
  gui::StartupParts parts = gui::main_window_parts();
  auto build = parts.build_window;
  parts.build_window = [build, target = std::move(target), marker = std::move(marker)] {
    auto built = build();
    QPointer<gui::MainWindow> window = qobject_cast<gui::MainWindow*>(built.first);
    if (!window) throw std::runtime_error("the main window is no MainWindow");
    QTimer::singleShot(0, window, [window, target, marker] {
      window->open_session(target, QStringLiteral("probe"));
      auto* tab = qobject_cast<gui::DeviceTab*>(window->tabs()->currentWidget());
      if (!tab) throw std::runtime_error("the target did not open as a device tab");
      QObject::connect(tab, &gui::DeviceTab::connected, tab, [tab, marker] {
        tab->show_health();
        QFile f(marker);
        if (f.open(QIODevice::WriteOnly)) f.write("connected\n");
      });
    });
    return built;
  };
  return parts;
}

}  // namespace

int main(int argc, char** argv) {
  velmora::settings::install_engine_hooks();
  const std::string mode = argc > 1 ? argv[1] : "";
  gui::StartupParts parts;
  if (mode == "broken-window" && argc == 2) {
    parts = broken_window();
  } else if (mode == "open" && argc == 4) {
    parts = open_target(velmora::state::SavedTarget::from_json(velmora::util::json_parse(argv[2])),
                        QString::fromLocal8Bit(argv[3]));
  } else {
    return 2;
  }
  // Qt is given the program's name alone.
  int qt_argc = 1;
  const int code = gui::run(qt_argc, argv, parts);
  gui::exit_application(code, gui::start_scheduled_restart);
}
