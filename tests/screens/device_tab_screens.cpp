// The device tab on its own at 1600x900: connected to the simulated head
// unit (its Terminal page, its displays page, a four-pane split view) and
// after a failed connect. Each screen brings a private adb server of its own
// that the simulated device joins, so nothing is started on this computer's
// usual port; the tab reaches the device as a remote target on loopback.
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

#include "screens.h"
#include "velmora/gui/device_tab.h"
#include "velmora/gui/flowlayout.h"
#include "velmora/gui/prompt.h"
#include "velmora/gui/stylesheet.h"
#include "velmora/gui/theme.h"
#include "velmora/platform/tcp.h"

namespace velmora::screens {
namespace {

using namespace velmora::gui;

int free_port() {
  platform::TcpTestServer probe([](platform::TcpTestServer::Connection&) {});
  const int port = probe.port();
  probe.stop();
  return port;
}

bool wait_for(const std::function<bool()>& condition, int timeout_ms) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

QByteArray adb(int server_port, const QStringList& args, int timeout_ms = 15000) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral("adb"), QStringList{QStringLiteral("-P"), QString::number(server_port)} + args);
  if (!p.waitForFinished(timeout_ms)) {
    p.kill();
    p.waitForFinished(1000);
  }
  return p.readAll();
}

// A private adb server with one simulated device of the given profile;
// both end with it.
class DeviceRig {
 public:
  explicit DeviceRig(const QString& profile) : port_(free_port()) {
    adb(port_, {QStringLiteral("start-server")});
#ifdef VELMORA_SIMDEVICE_PROGRAM
    device_.start(QStringLiteral(VELMORA_SIMDEVICE_PROGRAM),
                  {QStringLiteral("--profile"), QStringLiteral(VELMORA_PROFILES_DIR "/") + profile + ".json",
                   QStringLiteral("--port"), QStringLiteral("0")});
    if (!device_.waitForStarted(5000) || !wait_for([&] { return device_.canReadLine(); }, 15000))
      throw std::runtime_error("the simulated device did not start");
    serial_ = QStringLiteral("127.0.0.1:") + QString::fromUtf8(device_.readLine()).trimmed();
    adb(port_, {QStringLiteral("connect"), serial_});
    if (!wait_for([&] { return adb(port_, {QStringLiteral("devices")}).contains((serial_ + "\tdevice").toUtf8()); },
                  15000))
      throw std::runtime_error("adb did not list the simulated device");
#else
    (void)profile;
    throw std::runtime_error("built without the simulated device");
#endif
  }
  ~DeviceRig() {
    adb(port_, {QStringLiteral("kill-server")});
    if (device_.state() != QProcess::NotRunning) {
      device_.terminate();
      if (!device_.waitForFinished(5000)) {
        device_.kill();
        device_.waitForFinished(1000);
      }
    }
  }
  DeviceRig(const DeviceRig&) = delete;
  DeviceRig& operator=(const DeviceRig&) = delete;

  util::Json target(const char* name) const {
    return {{"name", name}, {"type", "remote"}, {"adb_host", "127.0.0.1"}, {"adb_port", port_},
            {"serial", serial_.toStdString()}};
  }

 private:
  int port_;
  QString serial_;
  QProcess device_;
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
  int choice(QWidget*, QMessageBox::Icon, const QString&, const QString&, const QStringList&, int) override {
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

VELMORA_SCREEN("device-tab", [](const QString& file) {
  dark_theme();
  DeviceRig rig(QStringLiteral("headunit"));
  auto tab = connected_tab(rig, "Cockpit bench");
  tab->show_subtab(QStringLiteral("shell"));
  settle(400);
  grab_to(tab.get(), file);
  close_tab(tab);
});

VELMORA_SCREEN("device-tab-displays", [](const QString& file) {
  dark_theme();
  DeviceRig rig(QStringLiteral("headunit"));
  auto tab = connected_tab(rig, "Cockpit bench");
  tab->show_subtab(QStringLiteral("ivi"));
  settle(400);
  grab_to(tab.get(), file);
  close_tab(tab);
});

VELMORA_SCREEN("device-tab-split", [](const QString& file) {
  dark_theme();
  DeviceRig rig(QStringLiteral("headunit"));
  auto tab = connected_tab(rig, "Cockpit bench");
  tab->activate_split({QStringLiteral("shell"), QStringLiteral("controls"), QStringLiteral("files"),
                       QStringLiteral("logcat")});
  settle(400);
  grab_to(tab.get(), file);
  close_tab(tab);
});

VELMORA_SCREEN("device-tab-failed", [](const QString& file) {
  dark_theme();
  QuietPrompter quiet;
  // A remote adb server that is not there: adb refuses at once.
  auto tab = std::make_unique<DeviceTab>(util::Json{{"name", "Cockpit bench"},
                                                    {"type", "remote"},
                                                    {"adb_host", "127.0.0.1"},
                                                    {"adb_port", free_port()},
                                                    {"serial", "127.0.0.1:15555"}});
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
