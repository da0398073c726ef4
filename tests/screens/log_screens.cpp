// The log dock under "Verbose (adb commands)": one line per level and the
// raw adb trace, each with its four-character badge in the level's colours.
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>

#include "screens.h"
#include "velmora/gui/toolkit/stylesheet.h"
#include "velmora/gui/window/log_panel.h"

namespace velmora::screens {
namespace {

using namespace velmora::gui;

// Paints the log dock from fixed strings in a bare window, so neither adb nor a device has to run.
VELMORA_SCREEN("log-dock", [](const QString& file) {
  apply_to_app(*qApp, QStringLiteral("dark"));
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Velmora"));
  auto* centre = new QLabel(QStringLiteral("Device workspace"));
  centre->setAlignment(Qt::AlignCenter);
  window.setCentralWidget(centre);

  // The window ends up owning the label, dock and panel through Qt's parent links, so all go with
  // it when the screen returns.
  auto* dock = new QDockWidget(QStringLiteral("Log"), &window);
  dock->setObjectName(QStringLiteral("logDock"));
  auto* panel = new LogPanel(QUrl(QStringLiteral("https://velmora.invalid/docs")), dock);
  dock->setWidget(panel);
  window.addDockWidget(Qt::BottomDockWidgetArea, dock);

  // On a non-editable combo box this changes nothing unless an entry has exactly this text.
  panel->level_box()->setCurrentText(QStringLiteral("Verbose (adb commands)"));
  // Each call passes just a string, so its leading tag, "$" or "->" is what tells the kinds apart.
  panel->append(QStringLiteral("[OK] Velmora ready"));
  panel->append(QStringLiteral("$ adb -s 127.0.0.1:5601 shell getprop ro.product.model"));
  panel->append(QStringLiteral("-> adb -s 127.0.0.1:5601 shell getprop ro.build.version.release"));
  panel->append(QStringLiteral("[DEBUG] probe finished in 412 ms"));
  panel->append(QStringLiteral("[INFO] Connecting to 127.0.0.1:5601\u2026"));
  panel->append(QStringLiteral("[OK] Connected to 127.0.0.1:5601 (Automotive head unit)"));
  panel->append(QStringLiteral("[WARNING] Storage almost full: 212 MB free on /data"));
  panel->append(QStringLiteral("[ERROR] Could not pull /sdcard/Download/report.zip: device offline"));
  panel->append(QStringLiteral("[CANCELLED] Install of app-release.apk"));

  window.resize(1000, 520);
  // Asks for 300 of the window's 520 px, leaving the centre label about 220; Qt still respects
  // minimum sizes.
  window.resizeDocks({dock}, {300}, Qt::Vertical);
  // The window is first shown here; a failed save throws.
  grab_to(&window, file);
});

}  // namespace
}  // namespace velmora::screens
