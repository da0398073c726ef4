// The Connect dialog (its USB page listing the simulated head unit, its
// Remote page after scanning a server that does not answer) and the device
// target dialog in Network mode. The dialogs are opened directly; they scan
// a private adb server of their own that the head unit joins, so nothing is
// started on this computer's usual port.
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QSpinBox>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

#include "screens.h"
#include "velmora/gui/connect_dialog.h"
#include "velmora/gui/session_dialog.h"
#include "velmora/gui/stylesheet.h"
#include "velmora/gui/theme.h"
#include "velmora/platform/tcp.h"

namespace velmora::screens {
namespace {

using namespace velmora::gui;

// A loopback port nothing listens on (the system's pick is far above the
// ports the adb server probes for emulators).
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

QByteArray run_adb(int server_port, const QStringList& args, int timeout_ms = 15000) {
  QProcess adb;
  adb.setProcessChannelMode(QProcess::MergedChannels);
  adb.start(QStringLiteral("adb"), QStringList{QStringLiteral("-P"), QString::number(server_port)} + args);
  if (!adb.waitForFinished(timeout_ms)) {
    adb.kill();
    adb.waitForFinished(1000);
  }
  return adb.readAll();
}

// A private adb server, optionally with the simulated head unit connected;
// everything is ended when it goes away.
class Rig {
 public:
  explicit Rig(bool with_head_unit) : port_(free_port()) {
    run_adb(port_, {QStringLiteral("start-server")});
    if (!with_head_unit) return;
#ifdef VELMORA_SIMDEVICE_PROGRAM
    device_.start(QStringLiteral(VELMORA_SIMDEVICE_PROGRAM),
                  {QStringLiteral("--profile"), QStringLiteral(VELMORA_PROFILES_DIR "/headunit.json"),
                   QStringLiteral("--port"), QStringLiteral("0")});
    if (!device_.waitForStarted(5000) || !wait_for([&] { return device_.canReadLine(); }, 15000)) return;
    const QString device_port = QString::fromUtf8(device_.readLine()).trimmed();
    serial_ = QStringLiteral("127.0.0.1:") + device_port;
    run_adb(port_, {QStringLiteral("connect"), serial_});
    wait_for([&] { return run_adb(port_, {QStringLiteral("devices")}).contains((serial_ + "\tdevice").toUtf8()); },
             15000);
#endif
  }
  ~Rig() {
    run_adb(port_, {QStringLiteral("kill-server")});
    if (device_.state() != QProcess::NotRunning) {
      device_.terminate();
      if (!device_.waitForFinished(5000)) {
        device_.kill();
        device_.waitForFinished(1000);
      }
    }
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  int port() const { return port_; }
  QString serial() const { return serial_; }

 private:
  int port_;
  QString serial_;
  QProcess device_;
};

void dark_theme() { apply_to_app(*qApp, QStringLiteral("dark")); }

VELMORA_SCREEN("connect-usb", [](const QString& file) {
  dark_theme();
  Rig rig(/*with_head_unit=*/true);
  auto dialog = std::make_unique<ConnectDialog>(nullptr, rig.port());
  dialog->move(200, 60);
  dialog->show();
  // With a device the list fills; without one (no simulated device here)
  // the picture shows the empty scan.
  wait_for([&] { return dialog->usb_status()->text().endsWith(QStringLiteral("device(s)")); }, 15000);
  if (dialog->usb_list()->count() == 0) {
    std::fprintf(stderr, "connect-usb: no simulated device could be started; the picture shows an empty list\n");
  }
  grab_to(dialog.get(), file);
  dialog->done(QDialog::Rejected);
  wait_for([&] { return !dialog->scan_running(); }, 5000);
});

VELMORA_SCREEN("connect-remote", [](const QString& file) {
  dark_theme();
  Rig rig(/*with_head_unit=*/false);
  auto dialog = std::make_unique<ConnectDialog>(nullptr, rig.port());
  dialog->move(200, 60);
  dialog->show();
  wait_for([&] { return !dialog->scan_running(); }, 10000);
  dialog->remote_host()->setEditText(QStringLiteral("127.0.0.1:5999"));
  dialog->mode_box()->setCurrentIndex(ConnectDialog::Remote);
  if (!wait_for([&] { return dialog->remote_status()->text().startsWith(QStringLiteral("Could not reach")); }, 15000))
    throw std::runtime_error("the remote scan did not report the unreachable server: " +
                             dialog->remote_status()->text().toStdString());
  grab_to(dialog.get(), file);
  dialog->done(QDialog::Rejected);
});

VELMORA_SCREEN("target-dialog", [](const QString& file) {
  dark_theme();
  SessionDialog dialog;
  dialog.move(200, 60);
  dialog.name()->setText(QStringLiteral("Bench head unit"));
  dialog.mode()->setCurrentIndex(SessionDialog::Network);
  dialog.host()->setText(QStringLiteral("127.0.0.5"));
  dialog.port()->setValue(5555);
  grab_to(&dialog, file);
});

}  // namespace
}  // namespace velmora::screens
