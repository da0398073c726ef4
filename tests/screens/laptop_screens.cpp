// The main window as a laptop shows it: 1366x768, the sidebar shown, one
// device tab opened through the window's opening routine on a simulated
// head unit or phone (each with a private adb server), every page of it in
// turn; and a tab whose connect failed. Named laptop-PAGE for the head
// unit, laptop-phone-PAGE for the phone, laptop-failed. The same pages of
// the head unit on a small screen, 1280x720 with the log dock shown at its
// first height (small-PAGE); and at 1366x768 a head unit whose model name
// is 120 characters long (long-model).
#include <QComboBox>
#include <QCoreApplication>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QTabWidget>
#include <QTemporaryDir>
#include <stdexcept>

#include "screen_rig.h"
#include "screens.h"
#include "velmora/gui/device_tab/device_tab.h"
#include "velmora/gui/device_tab/page_area.h"
#include "velmora/gui/pages/logcat/logcat_panel.h"
#include "velmora/gui/pages/screen/mirror_panel.h"
#include "velmora/gui/toolkit/animated_tab_widget.h"
#include "velmora/gui/window/main_window.h"
#include "velmora/state/saved_target.h"

namespace velmora::screens {
namespace {

using gui::DeviceTab;

// The window at 1366x768 with its sidebar shown.
void laptop_size(QMainWindow& window) {
  if (window.isMaximized() || window.isFullScreen()) window.showNormal();
  settle(100);
  if (auto* sidebar = window.findChild<QDockWidget*>(QStringLiteral("sidebarDock"))) sidebar->show();
  window.resize(1366, 768);
  settle(400);
}

// Opens `target` in the window and waits for its tab: connected when
// `connects`, else its connect failed.
QPointer<DeviceTab> open_tab(QMainWindow& window, const state::SavedTarget& target, bool connects) {
  auto* main = qobject_cast<gui::MainWindow*>(&window);
  if (!main) throw std::runtime_error("the main window is no MainWindow");
  main->open_session(target, target.name);
  QPointer<DeviceTab> tab = qobject_cast<DeviceTab*>(main->tabs()->currentWidget());
  if (!tab) throw std::runtime_error("the target did not open a device tab");
  bool connected = false;
  QObject::connect(tab, &DeviceTab::connected, tab, [&connected] { connected = true; });
  const auto done = [&] {
    if (!tab) return true;
    return connects ? connected : tab->status()->sentence() == QStringLiteral("Connect failed");
  };
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  if (!tab || !done()) throw std::runtime_error("the device tab did not get as far as expected within 60 s");
  return tab;
}

// The window at 1280x720 with its sidebar and the log dock shown, the dock
// at the height it first takes.
void small_size(QMainWindow& window) {
  if (window.isMaximized() || window.isFullScreen()) window.showNormal();
  settle(100);
  if (auto* sidebar = window.findChild<QDockWidget*>(QStringLiteral("sidebarDock"))) sidebar->show();
  if (auto* log = window.findChild<QDockWidget*>(QStringLiteral("logDock"))) log->show();
  window.resize(1280, 720);
  settle(400);
}

void laptop_page(const char* profile, const char* name, const QString& key, const QString& file,
                 void (*size)(QMainWindow&) = &laptop_size) {
  DeviceRig rig(QString::fromLatin1(profile));
  with_main_window([&](QMainWindow& window) {
    // The window has its size before the tab opens, as on such a screen.
    size(window);
    QPointer<DeviceTab> tab = open_tab(window, rig.target(name), true);
    await_details(*tab);
    // A phone lists its displays once asked for all of them.
    if (tab->page_area().page<MirrorPanel>() && key == QStringLiteral("ivi"))
      Q_EMIT tab->page_area().page<MirrorPanel>()->all_displays_requested();
    tab->show_subtab(key);
    settle(600);
    grab_window_to(window, file);
  });
}

struct LaptopPage {
  const char* picture;
  const char* key;
};

constexpr LaptopPage kLaptopPages[] = {{"terminal", "shell"},    {"logcat", "logcat"}, {"files", "files"},
                                       {"controls", "controls"}, {"apps", "apps"},     {"phone", "phone"},
                                       {"webcam", "webcam"},     {"displays", "ivi"}};

const bool laptop_registered = [] {
  for (const LaptopPage& page : kLaptopPages) {
    const QString key = QString::fromLatin1(page.key);
    register_screen(QStringLiteral("laptop-") + QString::fromLatin1(page.picture),
                    [key](const QString& file) { laptop_page("headunit", "Cockpit bench", key, file); });
    register_screen(QStringLiteral("laptop-phone-") + QString::fromLatin1(page.picture),
                    [key](const QString& file) { laptop_page("phone", "Pixel bench", key, file); });
    register_screen(QStringLiteral("small-") + QString::fromLatin1(page.picture),
                    [key](const QString& file) { laptop_page("headunit", "Cockpit bench", key, file, &small_size); });
  }
  return true;
}();

VELMORA_SCREEN("laptop-failed", [](const QString& file) {
  // The connect's warning box would wait for an answer nobody gives.
  QuietPrompter quiet;
  with_main_window([&](QMainWindow& window) {
    // A remote adb server that is not there: adb refuses at once.
    const state::SavedTarget target = state::SavedTarget::from_json({{"name", "Cockpit bench"},
                                                                     {"type", "remote"},
                                                                     {"adb_host", "127.0.0.1"},
                                                                     {"adb_port", free_port()},
                                                                     {"serial", "127.0.0.1:15555"}});
    open_tab(window, target, false);
    laptop_size(window);
    grab_window_to(window, file);
  });
});

// The Logcat page in dump mode at 1366x768, a tag typed and the field left
// (laptop-logcat-dump).
VELMORA_SCREEN("laptop-logcat-dump", [](const QString& file) {
  DeviceRig rig(QStringLiteral("headunit"));
  with_main_window([&](QMainWindow& window) {
    QPointer<DeviceTab> tab = open_tab(window, rig.target("Cockpit bench"), true);
    await_details(*tab);
    laptop_size(window);
    tab->show_subtab(QStringLiteral("logcat"));
    settle(300);
    auto* page = tab->page_area().page<LogcatPanel>();
    if (!page) throw std::runtime_error("the Logcat page was not built");
    page->mode_box()->setCurrentIndex(page->mode_box()->findText(QStringLiteral("Dump buffer once")));
    page->tag_edit()->setFocus();
    page->tag_edit()->setText(QStringLiteral("ActivityManagerService"));
    Q_EMIT page->tag_edit()->editingFinished();
    page->filter_edit()->setFocus();
    settle(600);
    grab_window_to(window, file);
  });
});

// The head unit's profile with a model name of 120 characters, written into
// `dir`; the path of the file.
QString long_model_profile(const QTemporaryDir& dir) {
  QFile in(QString::fromUtf8(VELMORA_PROFILES_DIR) + QStringLiteral("/headunit.json"));
  if (!in.open(QIODevice::ReadOnly)) throw std::runtime_error("could not read the head unit's profile");
  QJsonObject profile = QJsonDocument::fromJson(in.readAll()).object();
  QString model = QStringLiteral("Nordlicht Infotainment Head Unit NL-IVI-3 Premium Navigation Edition");
  while (model.size() < 120) model += QStringLiteral(" Rev B");
  model.truncate(120);
  QJsonObject banner = profile.value(QStringLiteral("banner")).toObject();
  banner[QStringLiteral("model")] = model;
  profile[QStringLiteral("banner")] = banner;
  QJsonObject properties = profile.value(QStringLiteral("properties")).toObject();
  properties[QStringLiteral("ro.product.model")] = model;
  profile[QStringLiteral("properties")] = properties;
  const QString path = dir.filePath(QStringLiteral("long-model.json"));
  QFile out(path);
  if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(profile).toJson()) < 0)
    throw std::runtime_error("could not write the long model's profile");
  return path;
}

VELMORA_SCREEN("long-model", [](const QString& file) {
  const QTemporaryDir dir;
  if (!dir.isValid()) throw std::runtime_error("no temporary folder");
  DeviceRig rig(long_model_profile(dir));
  with_main_window([&](QMainWindow& window) {
    // The window has the laptop's size before the tab opens, as on a
    // laptop: the terminal's banner is fitted to the console it is drawn in.
    laptop_size(window);
    QPointer<DeviceTab> tab = open_tab(window, rig.target("Cockpit bench"), true);
    await_details(*tab);
    settle(600);
    grab_window_to(window, file);
  });
});

}  // namespace
}  // namespace velmora::screens
