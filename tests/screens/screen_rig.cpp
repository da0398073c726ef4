/*
 * Brings up a simulated device and a device tab connected to it, so that pictures can be taken of
 * live pages. on_head_unit runs the whole path: theme, rig, connected tab, the caller's shoot,
 * then the close. Conditions are polled through wait_for, which keeps Qt events flowing, whereas
 * run_adb blocks its thread until the process ends. The rig has to outlive the tab, whose session
 * uses the rig's adb server and device.
 */
#include "screen_rig.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>

#include "screens.h"
#include "velmora/gui/toolkit/stylesheet.h"
#include "velmora/platform/tcp_test_server.h"

namespace velmora::screens {

int free_port() {
  platform::TcpTestServer probe([](platform::TcpTestServer::Connection&) {});
  const int port = probe.port();
  probe.stop();
  return port;
}

bool wait_for(const std::function<bool()>& condition, int timeout_ms) {
  QElapsedTimer timer;
  timer.start();
  // The condition is tested before the clock, so one that already holds returns true without
  // running any events, even with a timeout of 0.
  while (!condition()) {
    if (timer.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

QByteArray run_adb(const QStringList& args, int server_port, int timeout_ms) {
  QProcess adb;
  adb.setProcessChannelMode(QProcess::MergedChannels);
  QStringList words;
  if (server_port > 0) words << QStringLiteral("-P") << QString::number(server_port);
  adb.start(QStringLiteral("adb"), words + args);
  // A run that overstays its limit is killed, and what it printed until then is still returned, so
  // callers judge by the output.
  if (!adb.waitForFinished(timeout_ms)) {
    adb.kill();
    adb.waitForFinished(1000);
  }
  return adb.readAll();
}

bool connect_device(const QString& serial, int server_port) {
  run_adb({QStringLiteral("connect"), serial}, server_port);
  // The tab and state belong to the match: a serial listed as offline or unauthorized does not
  // count as ready.
  const QByteArray ready = (serial + QStringLiteral("\tdevice")).toUtf8();
  return wait_for([&] { return run_adb({QStringLiteral("devices")}, server_port).contains(ready); }, 15000);
}

bool SimulatedDevice::built() {
#ifdef VELMORA_SIMDEVICE_PROGRAM
  return true;
#else
  return false;
#endif
}

SimulatedDevice::SimulatedDevice(const QString& profile) {
#ifdef VELMORA_SIMDEVICE_PROGRAM
  // A profile is named by its fixture, or given as the path of a file.
  const QString file = profile.contains(QLatin1Char('/'))
                           ? profile
                           : QString::fromUtf8(VELMORA_PROFILES_DIR) + QLatin1Char('/') + profile + ".json";
  process_.start(QString::fromUtf8(VELMORA_SIMDEVICE_PROGRAM),
                 {QStringLiteral("--profile"), file, QStringLiteral("--port"), QStringLiteral("0")});
  // The first line printed is taken as the port, so "40123" gives a serial ending in ":40123". If
  // either wait fails, serial_ stays empty, which DeviceRig turns into an exception.
  if (!process_.waitForStarted(5000) || !wait_for([&] { return process_.canReadLine(); }, 15000)) return;
  serial_ = QStringLiteral("127.0.0.1:") + QString::fromUtf8(process_.readLine()).trimmed();
#else
  (void)profile;
#endif
}

SimulatedDevice::~SimulatedDevice() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  if (!process_.waitForFinished(5000)) {
    process_.kill();
    process_.waitForFinished(1000);
  }
}

void dark_theme() { gui::apply_to_app(*qApp, QStringLiteral("dark")); }

// A tab on the rig's device, shown at 1600x900, once its details are in.
std::unique_ptr<gui::DeviceTab> connected_tab(const DeviceRig& rig, const char* name) {
  auto tab = std::make_unique<gui::DeviceTab>(rig.target(name));
  bool details = false;
  QObject::connect(tab.get(), &gui::DeviceTab::log, [&details](const QString& line) {
    if (line.startsWith(QStringLiteral("[OK] ")) && line.contains(QStringLiteral(" · Android "))) details = true;
    if (line.startsWith(QStringLiteral("[INFO] Device details"))) details = true;
  });
  tab->resize(1600, 900);
  tab->show();
  if (!wait_for([&] { return tab->has_handler() && details; }, 30000))
    throw std::runtime_error("the tab did not connect: " + tab->status()->sentence().toStdString());
  settle(300);
  return tab;
}

void close_tab(std::unique_ptr<gui::DeviceTab>& tab) {
  tab->close_session();
  tab.reset();
  // The final disconnect runs on a worker; let it finish before the rig ends.
  settle(500);
}

// Waits for the device details (the chips then name the Android version).
void await_details(gui::DeviceTab& tab) {
  // The result is dropped: after 30 s without such a chip the caller goes on with the tab as it
  // stands.
  wait_for(
      [&] {
        for (const QString& chip : tab.chip_texts())
          if (chip.startsWith(QStringLiteral("Android "))) return true;
        return false;
      },
      30000);
}

void shoot_page(gui::DeviceTab& tab, const QString& key, const QString& file) {
  await_details(tab);
  tab.show_subtab(key);
  settle(400);
  grab_to(&tab, file);
}

void on_head_unit(const std::function<void(gui::DeviceTab&)>& shoot) {
  dark_theme();
  DeviceRig rig(QStringLiteral("headunit"));
  auto tab = connected_tab(rig, "Cockpit bench");
  shoot(*tab);
  // Ends the tab while the rig is still alive. If shoot throws, reverse destruction order keeps
  // that sequence.
  close_tab(tab);
}

}  // namespace velmora::screens
