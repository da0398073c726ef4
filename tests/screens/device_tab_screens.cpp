// The device tab on its own at 1600x900: connected to the simulated head
// unit (its Terminal page, its displays page, a four-pane split view) and
// after a failed connect. Each screen brings a private adb server of its own
// that the simulated device joins, so nothing is started on this computer's
// usual port; the tab reaches the device as a remote target on loopback.
// The connected pictures are also tab screens: with --target they are taken
// of the tab the main window opened.
#include <QApplication>
#include <QCoreApplication>
#include <QMainWindow>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

#include "screen_rig.h"
#include "screens.h"
#include "velmora/gui/device_tab/device_tab.h"
#include "velmora/gui/toolkit/flowlayout.h"
#include "velmora/gui/toolkit/prompt.h"
#include "velmora/gui/toolkit/stylesheet.h"
#include "velmora/gui/toolkit/theme.h"

namespace velmora::screens {
namespace {

using namespace velmora::gui;

// A private adb server with one simulated device of the given profile;
// both end with it.
class DeviceRig {
 public:
  explicit DeviceRig(const QString& profile) : port_(free_port()), device_(profile) {
    if (!SimulatedDevice::built()) throw std::runtime_error("built without the simulated device");
    if (device_.serial().isEmpty()) throw std::runtime_error("the simulated device did not start");
    run_adb({QStringLiteral("start-server")}, port_);
    if (!connect_device(device_.serial(), port_)) throw std::runtime_error("adb did not list the simulated device");
  }
  ~DeviceRig() { run_adb({QStringLiteral("kill-server")}, port_); }
  DeviceRig(const DeviceRig&) = delete;
  DeviceRig& operator=(const DeviceRig&) = delete;

  state::SavedTarget target(const char* name) const {
    return state::SavedTarget::from_json({{"name", name}, {"type", "remote"}, {"adb_host", "127.0.0.1"},
                                          {"adb_port", port_}, {"serial", device_.serial().toStdString()}});
  }

 private:
  int port_;
  SimulatedDevice device_;
};

// Answers every box with its cancel: a screen never blocks on one.
class QuietPrompter final : public Prompter {
 public:
  QuietPrompter() { set_prompter(this); }
  ~QuietPrompter() override { set_prompter(nullptr); }
  QuietPrompter(const QuietPrompter&) = delete;
  QuietPrompter& operator=(const QuietPrompter&) = delete;
  QMessageBox::StandardButton message(QWidget*, QMessageBox::Icon, const QString&, const QString&,
                                      QMessageBox::StandardButtons, QMessageBox::StandardButton, bool) override {
    return QMessageBox::NoButton;
  }
  int choice(QWidget*, QMessageBox::Icon, const QString&, const QString&, const QStringList&, int, bool,
             const QString&) override {
    return -1;
  }
  QString save_file(QWidget*, const QString&, const QString&, const QString&, QString*) override { return {}; }
  QString open_file(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
  QStringList open_files(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
  QString existing_dir(QWidget*, const QString&, const QString&) override { return {}; }
  QString text(QWidget*, const QString&, const QString&, const QString&, bool, bool* ok) override {
    if (ok) *ok = false;
    return {};
  }
  QString item(QWidget*, const QString&, const QString&, const QStringList&, int, bool* ok) override {
    if (ok) *ok = false;
    return {};
  }
  bool picks(QWidget*, const QString&, const QString&, const QStringList&, const QStringList&,
             QList<int>&) override {
    return false;
  }
};

void dark_theme() { apply_to_app(*qApp, QStringLiteral("dark")); }

// A tab on the rig's device, shown at 1600x900, once its details are in.
std::unique_ptr<DeviceTab> connected_tab(const DeviceRig& rig, const char* name) {
  auto tab = std::make_unique<DeviceTab>(rig.target(name));
  bool details = false;
  QObject::connect(tab.get(), &DeviceTab::log, [&details](const QString& line) {
    if (line.startsWith(QStringLiteral("[OK] ")) && line.contains(QStringLiteral(" · Android ")))
      details = true;
    if (line.startsWith(QStringLiteral("[INFO] Device details"))) details = true;
  });
  tab->resize(1600, 900);
  tab->show();
  if (!wait_for([&] { return tab->has_handler() && details; }, 30000))
    throw std::runtime_error("the tab did not connect: " + tab->status->sentence().toStdString());
  settle(300);
  return tab;
}

void close_tab(std::unique_ptr<DeviceTab>& tab) {
  tab->close_session();
  tab.reset();
  // The final disconnect runs on a worker; let it finish before the rig ends.
  settle(500);
}

// Waits for the device details (the chips then name the Android version).
void await_details(DeviceTab& tab) {
  wait_for([&] {
    for (const QString& chip : tab.chip_texts())
      if (chip.startsWith(QStringLiteral("Android "))) return true;
    return false;
  }, 30000);
}

void shoot_page(DeviceTab& tab, const QString& key, const QString& file) {
  await_details(tab);
  tab.show_subtab(key);
  settle(400);
  grab_to(&tab, file);
}

void shoot_split(DeviceTab& tab, const QString& file) {
  await_details(tab);
  tab.activate_split({QStringLiteral("shell"), QStringLiteral("controls"), QStringLiteral("files"),
                      QStringLiteral("logcat")});
  settle(400);
  grab_to(&tab, file);
  tab.leave_split();
}

void on_head_unit(const std::function<void(DeviceTab&)>& shoot) {
  dark_theme();
  DeviceRig rig(QStringLiteral("headunit"));
  auto tab = connected_tab(rig, "Cockpit bench");
  shoot(*tab);
  close_tab(tab);
}

VELMORA_SCREEN("device-tab", [](const QString& file) {
  on_head_unit([&](DeviceTab& tab) { shoot_page(tab, QStringLiteral("shell"), file); });
});
VELMORA_SCREEN("device-tab-displays", [](const QString& file) {
  on_head_unit([&](DeviceTab& tab) { shoot_page(tab, QStringLiteral("ivi"), file); });
});
VELMORA_SCREEN("device-tab-split", [](const QString& file) {
  on_head_unit([&](DeviceTab& tab) { shoot_split(tab, file); });
});

VELMORA_TAB_SCREEN("device-tab", [](DeviceTab& tab, QMainWindow&, const QString& file) {
  shoot_page(tab, QStringLiteral("shell"), file);
});
VELMORA_TAB_SCREEN("device-tab-displays", [](DeviceTab& tab, QMainWindow&, const QString& file) {
  shoot_page(tab, QStringLiteral("ivi"), file);
});
VELMORA_TAB_SCREEN("device-tab-split", [](DeviceTab& tab, QMainWindow&, const QString& file) {
  shoot_split(tab, file);
});

VELMORA_SCREEN("device-tab-failed", [](const QString& file) {
  dark_theme();
  QuietPrompter quiet;
  // A remote adb server that is not there: adb refuses at once.
  auto tab = std::make_unique<DeviceTab>(state::SavedTarget::from_json({{"name", "Cockpit bench"},
                                                                        {"type", "remote"},
                                                                        {"adb_host", "127.0.0.1"},
                                                                        {"adb_port", free_port()},
                                                                        {"serial", "127.0.0.1:15555"}}));
  tab->resize(1600, 900);
  tab->show();
  if (!wait_for([&] { return tab->status->sentence() == QStringLiteral("Connect failed"); }, 30000))
    throw std::runtime_error("the connect did not fail: " + tab->status->sentence().toStdString());
  settle(200);
  grab_to(tab.get(), file);
  close_tab(tab);
});

}  // namespace
}  // namespace velmora::screens
