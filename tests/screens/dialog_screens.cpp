// The Connect dialog (its USB page listing the simulated head unit, its
// Remote page after scanning a server that does not answer) and the device
// target dialog in Network mode. The dialogs are opened directly; they scan
// a private adb server of their own that the head unit joins, so nothing is
// started on this computer's usual port.
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>

#include "screen_rig.h"
#include "screens.h"
#include "velmora/gui/toolkit/stylesheet.h"
#include "velmora/gui/toolkit/theme.h"
#include "velmora/gui/window/connect_dialog.h"
#include "velmora/gui/window/session_dialog.h"

namespace velmora::screens {
namespace {

using namespace velmora::gui;

// A private adb server, optionally with the simulated head unit connected;
// everything is ended when it goes away.
class Rig {
 public:
  explicit Rig(bool with_head_unit) : port_(free_port()) {
    run_adb({QStringLiteral("start-server")}, port_);
    if (!with_head_unit) return;
    device_.emplace(QStringLiteral("headunit"));
    if (!device_->serial().isEmpty()) connect_device(device_->serial(), port_);
  }
  ~Rig() { run_adb({QStringLiteral("kill-server")}, port_); }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  int port() const { return port_; }
  QString serial() const { return device_ ? device_->serial() : QString(); }

 private:
  int port_;
  std::optional<SimulatedDevice> device_;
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
