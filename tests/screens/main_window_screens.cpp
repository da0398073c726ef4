// The main window as the real start-up leaves it, maximised: the saved theme
// (Graphite in a fresh HOME), the two saved targets scripts/screens made, the
// live list as the private adb server reports it; then in Porcelain, reached
// by the window's theme toggle.
#include <QMainWindow>

#include "screens.h"
#include "velmora/gui/window/main_window.h"

namespace {

using velmora::screens::grab_window_to;
using velmora::screens::with_main_window;

}  // namespace

VELMORA_SCREEN("main-window", [](const QString& file) {
  with_main_window([&](QMainWindow& window) {
    velmora::screens::settle(1500);
    grab_window_to(window, file);
  });
});

VELMORA_SCREEN("main-window-porcelain", [](const QString& file) {
  with_main_window([&](QMainWindow& window) {
    auto* main = qobject_cast<velmora::gui::MainWindow*>(&window);
    if (!main) throw std::runtime_error("not the application's main window");
    main->toggle_theme();
    velmora::screens::settle(1500);
    grab_window_to(window, file);
    // The toggle is saved: put the theme back for the pictures after this one.
    main->toggle_theme();
  });
});
