// The remote deployment dialog as it opens in a fresh home (every field
// shows its placeholder), and after a connection test against the fake WinRM
// service listening on 127.0.0.1:5985 in this process.
#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "fake_winrm.h"
#include "screen_rig.h"
#include "screens.h"
#include "velmora/gui/toolkit/stylesheet.h"
#include "velmora/gui/toolkit/theme.h"
#include "velmora/gui/window/deploy_dialog.h"
#include "velmora/state/credentials.h"

namespace velmora::screens {
namespace {

using namespace velmora::gui;

VELMORA_SCREEN("deploy-dialog", [](const QString& file) {
  apply_to_app(*qApp, QStringLiteral("dark"));
  credentials::set_store(std::make_shared<credentials::MemoryCredentialStore>());
  DeployDialog dialog(nullptr);
  dialog.move(200, 60);
  if (!dialog.hosts_box()->toPlainText().isEmpty() || !dialog.user_field()->text().isEmpty())
    throw std::runtime_error("the dialog did not open empty");
  grab_to(&dialog, file);
  dialog.done(QDialog::Rejected);
  credentials::set_store(nullptr);
});

VELMORA_SCREEN("deploy-dialog-tested", [](const QString& file) {
  apply_to_app(*qApp, QStringLiteral("dark"));
  // The password goes to no credential service of this computer.
  credentials::set_store(std::make_shared<credentials::MemoryCredentialStore>());
  const QString password = QStringLiteral("Screens-0nly!");
  velmora::test::FakeWinRMConfig config;
  config.address = QStringLiteral("127.0.0.1");
  config.port = 5985;
  config.user = QStringLiteral("tester");
  config.password = password;
  std::unique_ptr<velmora::test::FakeWinRMServer> service;
  DeployServeFn deploy;  // the engine's, on WinRM's own port
  try {
    service = std::make_unique<velmora::test::FakeWinRMServer>(config);
  } catch (const std::exception&) {
    // Port 5985 is taken here: the same service on a free port, and the
    // deployment aimed at it.
    std::fprintf(stderr, "deploy-dialog: 127.0.0.1:5985 is busy; the fake WinRM service uses a free port\n");
    config.port = 0;
    service = std::make_unique<velmora::test::FakeWinRMServer>(config);
    const int port = service->port();
    deploy = [port](const QStringList& hosts, const QString& user, const QString& pw,
                    const remote_deploy::DeployOptions& options) {
      remote_deploy::DeployOptions o = options;
      o.winrm_port = port;
      return remote_deploy::deploy_serve(hosts, user, pw, o);
    };
  }
  velmora::test::FakeScript script;
  script.pattern = QStringLiteral("^'OK:'");
  script.std_out = "OK:LAB-PC01\r\n";
  service->add_script(script);

  DeployDialog dialog(nullptr, deploy);
  dialog.move(200, 60);
  dialog.hosts_box()->setPlainText(QStringLiteral("127.0.0.1"));
  dialog.user_field()->setText(QStringLiteral("LAB\\tester"));
  dialog.password_field()->setText(password);
  dialog.show();
  dialog.test_button()->click();
  if (!wait_for([&] { return dialog.status_box()->toPlainText().endsWith(QStringLiteral("— test finished —")); },
                30000))
    throw std::runtime_error("the connection test did not finish: " + dialog.status_box()->toPlainText().toStdString());
  grab_to(&dialog, file);
  dialog.done(QDialog::Rejected);
  credentials::set_store(nullptr);
});

}  // namespace
}  // namespace velmora::screens
