// The main window as the real start-up leaves it, maximised: the saved theme
// (Graphite in a fresh HOME), the two saved targets scripts/screens made, the
// live list as the private adb server reports it; then in Porcelain, reached
// by the window's theme toggle; then after Settings and Cancel, which applies
// the theme again and must leave the ribbon as it was.
#include <QApplication>
#include <QDialogButtonBox>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <stdexcept>
#include <string>

#include "screens.h"
#include "velmora/gui/window/main_window.h"
#include "velmora/gui/window/settings_dialog.h"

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

VELMORA_SCREEN("main-window-after-settings", [](const QString& file) {
  with_main_window([&](QMainWindow& window) {
    auto* main = qobject_cast<velmora::gui::MainWindow*>(&window);
    auto* ribbon = window.findChild<QToolBar*>(QStringLiteral("ribbon"));
    if (!main || !ribbon) throw std::runtime_error("not the application's main window");
    velmora::screens::settle(1500);
    const int before = ribbon->height();
    bool cancelled = false;
    QTimer::singleShot(0, main, [&] {
      velmora::screens::settle(300);
      auto* dialog = qobject_cast<velmora::gui::SettingsDialog*>(QApplication::activeModalWidget());
      auto* buttons = dialog ? dialog->findChild<QDialogButtonBox*>() : nullptr;
      if (QPushButton* cancel = buttons ? buttons->button(QDialogButtonBox::Cancel) : nullptr) {
        cancel->click();
        cancelled = true;
      } else if (dialog) {
        dialog->reject();
      }
    });
    main->show_settings();
    if (!cancelled) throw std::runtime_error("the settings dialog did not open");
    velmora::screens::settle(1500);
    grab_window_to(window, file);
    if (ribbon->height() != before)
      throw std::runtime_error("the ribbon is " + std::to_string(ribbon->height()) +
                               " px high after Settings → Cancel, " + std::to_string(before) + " px before");
  });
});
