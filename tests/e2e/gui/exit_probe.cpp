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
//   velmora_gui_exit_probe transfers PUSH-TARGET PULL-TARGET FOLDER MARKER
//     the application's own window with two device tabs; once both have
//     connected, the Files page of the first pushes FOLDER/up.bin to /sdcard
//     and that of the second pulls /sdcard/down.bin into FOLDER (answering
//     Yes to replacing the older copy there). MARKER is written once both
//     transfers run. The application is then ended from outside.
//
// Exits 2 on a usage error.
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/gui/scripted_prompter.h"
#include "velmora/gui/device_tab/device_tab.h"
#include "velmora/gui/device_tab/page_area.h"
#include "velmora/gui/pages/files/file_browser.h"
#include "velmora/gui/toolkit/animated_tab_widget.h"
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

// Opens `target` and, once its tab has connected, hands its Files page to
// `start`.
void open_files_page(gui::MainWindow* window, const velmora::state::SavedTarget& target, const QString& name,
                     std::function<void(gui::FileBrowser*)> start) {
  window->open_session(target, name);
  auto* tab = qobject_cast<gui::DeviceTab*>(window->tabs()->currentWidget());
  if (!tab) throw std::runtime_error("the target did not open as a device tab");
  QObject::connect(tab, &gui::DeviceTab::connected, tab, [tab, start] {
    tab->show_subtab(QStringLiteral("files"));
    auto* page = qobject_cast<gui::FileBrowser*>(tab->page_area().built_page(QStringLiteral("files")));
    if (!page) throw std::runtime_error("the tab has no Files page");
    // The page's lines on standard error, for a test that fails to see why.
    QObject::connect(page, &gui::TabPage::log, page,
                     [](const QString& line) { std::fprintf(stderr, "files: %s\n", line.toUtf8().constData()); });
    start(page);
  });
}

gui::StartupParts two_transfers(velmora::state::SavedTarget push_target, velmora::state::SavedTarget pull_target,
                                QString folder, QString marker) {
  // The overwrite question of the pull, answered Yes; any other question
  // gets the scripted prompter's cancel.
  static gui::test::ScriptedPrompter prompts;
  for (int i = 0; i < 50; ++i) prompts.push_button(QMessageBox::Yes);
  gui::StartupParts parts = gui::main_window_parts();
  auto build = parts.build_window;
  parts.build_window = [build, push_target = std::move(push_target), pull_target = std::move(pull_target),
                        folder = std::move(folder), marker = std::move(marker)] {
    auto built = build();
    QPointer<gui::MainWindow> window = qobject_cast<gui::MainWindow*>(built.first);
    if (!window) throw std::runtime_error("the main window is no MainWindow");
    QTimer::singleShot(0, window, [window, push_target, pull_target, folder, marker] {
      // [0] pushes, [1] pulls; each is started again while it does not run
      // (a transfer that failed at once, as when the adb server was still
      // starting, is tried once more a second later).
      auto pages = std::make_shared<std::vector<QPointer<gui::FileBrowser>>>(2);
      const auto begin = [folder](gui::FileBrowser* page, bool push) {
        if (push)
          page->start_push({QDir(folder).filePath(QStringLiteral("up.bin"))}, QStringLiteral("/sdcard"));
        else
          page->start_pull({QStringLiteral("/sdcard/down.bin")}, folder);
      };
      // One tab after the other: the second connects once the first has.
      open_files_page(
          window, push_target, QStringLiteral("pusher"), [window, pull_target, pages, begin](gui::FileBrowser* page) {
            (*pages)[0] = page;
            begin(page, true);
            open_files_page(window, pull_target, QStringLiteral("puller"), [pages, begin](gui::FileBrowser* puller) {
              (*pages)[1] = puller;
              begin(puller, false);
            });
          });
      auto* watch = new QTimer(window);
      auto idle = std::make_shared<std::array<int, 2>>(std::array<int, 2>{0, 0});
      QObject::connect(watch, &QTimer::timeout, watch, [watch, pages, marker, begin, idle] {
        bool running = true;
        for (int i = 0; i < 2; ++i) {
          gui::FileBrowser* p = (*pages)[i];
          if (p && p->transfer_running()) {
            (*idle)[i] = 0;
            if (p->progress_bar()->value() <= 0) running = false;
            continue;
          }
          running = false;
          if (p && ++(*idle)[i] >= 20) {
            (*idle)[i] = 0;
            begin(p, i == 0);
          }
        }
        if (!running) return;
        watch->stop();
        QFile f(marker);
        if (f.open(QIODevice::WriteOnly)) f.write("running\n");
      });
      watch->start(50);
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
  } else if (mode == "transfers" && argc == 6) {
    parts = two_transfers(velmora::state::SavedTarget::from_json(velmora::util::json_parse(argv[2])),
                          velmora::state::SavedTarget::from_json(velmora::util::json_parse(argv[3])),
                          QString::fromLocal8Bit(argv[4]), QString::fromLocal8Bit(argv[5]));
  } else {
    return 2;
  }
  // Qt is given the program's name alone.
  int qt_argc = 1;
  const int code = gui::run(qt_argc, argv, parts);
  gui::exit_application(code, gui::start_scheduled_restart);
}
