// The main window as it opens: maximised, with two saved targets, in the
// default dark theme and in the default light theme.
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include "screens.h"
#include "velmora/gui/main_window.h"
#include "velmora/gui/stylesheet.h"
#include "velmora/gui/theme.h"
#include "velmora/state/sessions.h"
#include "velmora/state/settings.h"

namespace velmora::screens {
namespace {

using namespace velmora::gui;

// Two saved targets, unless the HOME already holds some.
void ensure_targets() {
  sessions::SessionStore store;
  if (store.sessions.size() >= 2) return;
  util::Json car = util::Json::object();
  car["name"] = "Head unit (bench)";
  car["type"] = "network";
  car["host"] = "192.168.1.40";
  car["port"] = 5555;
  store.save(car);
  util::Json phone = util::Json::object();
  phone["name"] = "Pixel 7";
  phone["type"] = "usb";
  phone["serial"] = "28151FDH2000AB";
  store.save(phone);
}

void main_window(const QString& theme, const QString& file) {
  ensure_targets();
  settings::set(THEME_KEY, util::to_json(theme));
  apply_to_app(*qApp, theme);
  QCursor::setPos(0, 0);
  MainWindow window;
  // Without a window manager a maximised window keeps its normal size: give
  // it the screen's working area, as maximising does.
  if (QScreen* screen = QGuiApplication::primaryScreen()) window.setGeometry(screen->availableGeometry());
  window.showMaximized();
  settle(300);
  grab_to(&window, file);
  window.close();
}

VELMORA_SCREEN("main-window", [](const QString& file) { main_window(QStringLiteral("dark"), file); });
VELMORA_SCREEN("main-window-porcelain", [](const QString& file) { main_window(QStringLiteral("light"), file); });

}  // namespace
}  // namespace velmora::screens
