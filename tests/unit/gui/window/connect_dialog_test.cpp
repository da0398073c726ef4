// The Connect dialog against scripted adb servers: the pages' scans and
// their serialisation, the automatic name, the target each mode builds, the
// unreachable-server text and what closing the dialog cuts off.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "fakeadbserver/fake_adb_server.h"
#include "support/gui/event_wait.h"
#include "support/gui/scripted_prompter.h"
#include "support/qt_print.h"
#include "support/serve_fakes.h"
#include "support/test_env.h"
#include "velmora/devices.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/window/connect_dialog.h"
#include "velmora/state/settings.h"
#include "velmora/tools/tools.h"
#include "velmora/util/json.h"

namespace velmora::gui {
namespace {

using test::ScriptedPrompter;
using test::wait_until;
using util::json_parse;
using velmora::test::FakeAdbServer;
using namespace std::chrono_literals;

// The dialog's target as the saved-target file would hold it.
std::optional<util::Json> written(const std::optional<state::SavedTarget>& target) {
  // No target stays nullopt, so comparing it with an expected object fails the check instead of
  // crashing. Comparing whole JSON objects also catches a key that does not belong to the target's
  // type.
  if (!target) return std::nullopt;
  return target->to_json();
}

// The serial has the form of a network address, which the dialog marks with [net] in the list.
std::string unit_line() {
  return FakeAdbServer::device_line("127.0.0.3:5555", "device", "ivi", "NL-IVI-3", "nlivi3", 1);
}
// An unauthorized device without the descriptive fields; the dialog still lists it and lets it be
// chosen.
std::string phone_line() { return FakeAdbServer::device_line("R58N", "unauthorized", "", "", "", 2); }

// Each comparison adds 0 or 1, so only listings count and other requests to the same server are
// ignored.
int devices_requests(const FakeAdbServer& server) {
  int n = 0;
  for (const auto& r : server.requests()) n += r == "host:devices-l";
  return n;
}

class ConnectDialogTest : public ::testing::Test {
 protected:
  // Removed before and after each test, so hosts remembered by one dialog do not show up in the
  // next.
  void SetUp() override { QFile::remove(settings::settings_file()); }
  void TearDown() override {
    // This computer's server must outlive every scan of it: a listing that
    // finds it gone starts a real one on its port.
    EXPECT_TRUE(wait_until([] { return parked_threads().isEmpty(); }, 15000));
    QFile::remove(settings::settings_file());
  }
  FakeAdbServer local;        // this computer's adb server, as the dialog sees it
  ScriptedPrompter prompter;  // the dialog never asks; anything it did would show here
};

TEST_F(ConnectDialogTest, OpensOnTheUsbPageAndListsThisComputersDevices) {
  // The answer is scripted before the dialog exists, because the constructor already starts the
  // first scan.
  local.on("host:devices-l", FakeAdbServer::okay(unit_line() + phone_line()));
  ConnectDialog dialog(nullptr, local.port());
  EXPECT_EQ(dialog.windowTitle(), "Connect to a device");
  // Read before wait_until lets events run, so the result of the scan cannot have replaced this
  // text yet.
  EXPECT_EQ(dialog.usb_status()->text(), "scanning…");
  ASSERT_TRUE(wait_until([&] { return dialog.usb_list()->count() == 2; }, 5000));
  EXPECT_EQ(dialog.usb_status()->text(), "2 device(s)");
  EXPECT_EQ(dialog.usb_list()->item(0)->text(), "127.0.0.3:5555    NL-IVI-3 [net] · device");
  // The label is made for reading; the bare serial is kept in the item's user data.
  EXPECT_EQ(dialog.usb_list()->item(1)->data(Qt::UserRole).toString(), "R58N");
  EXPECT_EQ(dialog.usb_list()->currentRow(), 0);
  EXPECT_EQ(dialog.name_field()->text(), "127.0.0.3:5555") << "the automatic name";
  EXPECT_EQ(written(dialog.session()),
            json_parse(R"({"name":"127.0.0.3:5555","type":"usb","serial":"127.0.0.3:5555"})"));
  // The name was not typed by a user, so it follows the selection to the second device.
  dialog.usb_list()->setCurrentRow(1);
  EXPECT_EQ(dialog.name_field()->text(), "R58N");
  EXPECT_TRUE(prompter.asked.empty());
}

TEST_F(ConnectDialogTest, AnEmptyUsbListGivesATargetWithoutSerial) {
  local.on("host:devices-l", FakeAdbServer::okay(""));
  ConnectDialog dialog(nullptr, local.port());
  ASSERT_TRUE(wait_until([&] { return dialog.usb_status()->text() == "0 device(s)"; }, 5000));
  // Without saving, the typed name is left out: "whatever" ends up as an empty name. The empty
  // list still gives a target, with an empty serial, and not none.
  dialog.save_box()->setChecked(false);
  dialog.name_field()->setText("whatever");
  EXPECT_EQ(written(dialog.session()), json_parse(R"({"name":"","type":"usb","serial":""})"));
}

TEST_F(ConnectDialogTest, APortTypedInTheRemoteHostMovesToThePortField) {
  FakeAdbServer remote;
  local.on("host:devices-l", FakeAdbServer::okay(""));
  remote.on("host:devices-l", FakeAdbServer::okay(unit_line()));
  ConnectDialog dialog(nullptr, local.port());
  // Scans run one at a time, so the opening scan is waited for before the remote one is asked for.
  ASSERT_TRUE(wait_until([&] { return !dialog.scan_running(); }, 5000));
  dialog.mode_box()->setCurrentIndex(ConnectDialog::Remote);
  // 5037 is adb's usual server port and the field's starting value, so the change seen below comes
  // from the typed host.
  EXPECT_EQ(dialog.remote_port()->value(), 5037);
  dialog.remote_host()->setEditText(QStringLiteral("127.0.0.1:%1").arg(remote.port()));
  dialog.remote_scan();
  // The split happens inside remote_scan itself, before the scan has answered, so both fields can
  // be checked without waiting.
  EXPECT_EQ(dialog.remote_port()->value(), remote.port());
  EXPECT_EQ(dialog.remote_host()->currentText(), "127.0.0.1");
  ASSERT_TRUE(wait_until([&] { return dialog.remote_list()->count() == 1; }, 5000));
  EXPECT_EQ(dialog.remote_status()->text(), "1 device(s)");
  // On the remote page the automatic name is the serial, an @ and the host, here without the port.
  EXPECT_EQ(dialog.name_field()->text(), "127.0.0.3:5555 @ 127.0.0.1");
  const auto target = dialog.session();
  ASSERT_TRUE(target);
  EXPECT_EQ(target->to_json(),
            json_parse(QStringLiteral(R"({"name":"127.0.0.3:5555 @ 127.0.0.1","type":"remote",)"
                                      R"("adb_host":"127.0.0.1","adb_port":%1,"serial":"127.0.0.3:5555"})")
                           .arg(remote.port())
                           .toStdString()));
}

TEST_F(ConnectDialogTest, AnUnreachableServerShowsTheGuidanceInTheStatus) {
  local.on("host:devices-l", FakeAdbServer::okay(""));
  // A port on which nothing listens, so the connection fails.
  const int port = velmora::test::free_port();
  ConnectDialog dialog(nullptr, local.port());
  dialog.mode_box()->setCurrentIndex(ConnectDialog::Remote);
  dialog.remote_host()->setEditText("127.0.0.2");
  dialog.remote_port()->setValue(port);
  dialog.remote_scan();
  const QString guidance = devices_detail::unreachable_text("127.0.0.2", port);
  // Only the start is compared, as the status may carry more text after the guidance. The wait is
  // longer than elsewhere because the failure has to come back from the worker first.
  ASSERT_TRUE(wait_until([&] { return dialog.remote_status()->text().startsWith(guidance); }, 15000))
      << dialog.remote_status()->text().toStdString();
  EXPECT_EQ(dialog.remote_list()->count(), 0);
  EXPECT_TRUE(prompter.asked.empty()) << "a scan failure became a box";
}

TEST_F(ConnectDialogTest, ALoopbackRemoteServerThatDoesNotAnswerIsNotStartedHere) {
  local.on("host:devices-l", FakeAdbServer::okay(""));
  const int port = velmora::test::free_port();
  ConnectDialog dialog(nullptr, local.port());
  // The host is filled in before the page is switched, and remote_scan is not called: the switch
  // alone starts the scan when a host is present.
  dialog.remote_host()->setEditText(QStringLiteral("127.0.0.1:%1").arg(port));
  dialog.mode_box()->setCurrentIndex(ConnectDialog::Remote);
  const QString guidance = devices_detail::unreachable_text("127.0.0.1", port);
  ASSERT_TRUE(wait_until([&] { return dialog.remote_status()->text().startsWith(guidance); }, 15000))
      << dialog.remote_status()->text().toStdString();
  EXPECT_FALSE(is_adb_server_alive("127.0.0.1", port)) << "the scan started an adb server on the typed port";
}

TEST_F(ConnectDialogTest, ARemoteScanWithoutHostAsksForIt) {
  local.on("host:devices-l", FakeAdbServer::okay(""));
  ConnectDialog dialog(nullptr, local.port());
  dialog.mode_box()->setCurrentIndex(ConnectDialog::Remote);
  // With a blank host the press ends in a hint at once and no scan is started.
  dialog.remote_scan();
  EXPECT_EQ(dialog.remote_status()->text(), "enter the PC's IP first");
  // Connecting without a chosen remote device shows its own hint and leaves the dialog open, so
  // the result is not Accepted.
  dialog.connect_step();
  EXPECT_EQ(dialog.remote_status()->text(), "enter the IP and Scan, then pick a device");
  EXPECT_NE(dialog.result(), QDialog::Accepted);
}

TEST_F(ConnectDialogTest, TwoRefreshesThenRemoteRunOnlyTheRemoteScanAfterTheRunningOne) {
  FakeAdbServer remote;
  // Slow enough that both presses come while the first scan runs, and
  // inside the listing's socket wait.
  local.on("host:devices-l", {{"", 120ms, false}, {"OKAY" + FakeAdbServer::frame(unit_line()), 0ms, true}});
  remote.on("host:devices-l", FakeAdbServer::okay(phone_line()));
  ConnectDialog dialog(nullptr, local.port());
  // The opening scan is still running, so a refresh can only wait its turn. The switch to the
  // remote page takes the place of the waiting request, which leaves one listing for each server:
  // the opening one here and the remote one after it.
  dialog.refresh_button()->click();
  dialog.refresh_button()->click();
  dialog.remote_host()->setEditText(QStringLiteral("127.0.0.1:%1").arg(remote.port()));
  dialog.mode_box()->setCurrentIndex(ConnectDialog::Remote);
  ASSERT_TRUE(wait_until([&] { return dialog.remote_list()->count() == 1; }, 5000));
  ASSERT_TRUE(wait_until([&] { return !dialog.scan_running(); }, 5000));
  // Gives a scan that was wrongly kept waiting the chance to start before the requests are
  // counted.
  QCoreApplication::processEvents();
  EXPECT_EQ(devices_requests(local), 1) << "a dropped Refresh ran";
  EXPECT_EQ(devices_requests(remote), 1);
  EXPECT_EQ(dialog.usb_list()->count(), 1) << "the running scan still filled its list";
}

TEST_F(ConnectDialogTest, NetworkTargetsSplitHostAndPort) {
  local.on("host:devices-l", FakeAdbServer::okay(""));
  ConnectDialog dialog(nullptr, local.port());
  dialog.mode_box()->setCurrentIndex(ConnectDialog::Network);
  // Brackets separate an IPv6 address from its port. The bare fe80::1 has colons but no port, so
  // it takes 5555 from the port field, and blanks around the text are dropped.
  struct Case {
    const char* typed;
    const char* host;
    int port;
  } cases[] = {
      {"[fe80::1]:5556", "fe80::1", 5556}, {"fe80::1", "fe80::1", 5555}, {" 127.0.0.5:5557 ", "127.0.0.5", 5557}};
  for (const auto& c : cases) {
    dialog.network_host()->setEditText(c.typed);
    const auto target = dialog.session();
    ASSERT_TRUE(target) << c.typed;
    EXPECT_EQ(target->type, state::TargetType::Network);
    EXPECT_EQ(target->host, c.host) << c.typed;
    EXPECT_EQ(target->port, c.port) << c.typed;
    // Unlike the remote page, a port typed with the host goes into the target only, and the field
    // keeps its value for the next case.
    EXPECT_EQ(dialog.network_port()->value(), 5555) << "the port field changed";
  }
}

TEST_F(ConnectDialogTest, ConnectWithABlankNetworkHostFocusesTheField) {
  local.on("host:devices-l", FakeAdbServer::okay(""));
  ConnectDialog dialog(nullptr, local.port());
  dialog.show();
  // A widget has the focus only in the active window, so the dialog is shown and activated first.
  // The focus then starts on the save box to make the move visible.
  QApplication::setActiveWindow(&dialog);
  dialog.mode_box()->setCurrentIndex(ConnectDialog::Network);
  dialog.save_box()->setFocus();
  dialog.connect_step();
  EXPECT_FALSE(dialog.session().has_value());
  EXPECT_TRUE(dialog.isVisible());
  // An editable combo box holds an inner line edit, and either of the two may report the focus.
  EXPECT_TRUE(dialog.network_host()->hasFocus() || dialog.network_host()->lineEdit()->hasFocus());
}

TEST_F(ConnectDialogTest, ConnectKeepsTheTargetAndRemembersTheHost) {
  local.on("host:devices-l", FakeAdbServer::okay(""));
  // Without a parent the dialog is not deleted when it is accepted, so the test can read it
  // afterwards and has to delete it itself.
  auto* dialog = new ConnectDialog(nullptr, local.port());
  dialog->show();
  dialog->mode_box()->setCurrentIndex(ConnectDialog::Network);
  dialog->network_port()->setValue(5560);
  dialog->network_host()->setEditText("127.0.0.5");
  dialog->connect_button()->click();
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  // Later changes to the form do not change the accepted target.
  dialog->network_host()->setEditText("127.0.0.9");
  EXPECT_EQ(written(dialog->session()),
            json_parse(R"({"name":"127.0.0.5:5560","type":"network","host":"127.0.0.5","port":5560})"));
  // value(0) gives an empty value if the list is empty, so a host that was not remembered fails
  // the check and does not crash the test.
  EXPECT_EQ(settings::get_list("recent_network_hosts").value(0), "127.0.0.5");
  delete dialog;
}

// A network host that is no host name or address is refused with its
// reason, and neither remembered nor handed back; a real one connects.
TEST_F(ConnectDialogTest, AHostThatIsNoAddressIsRefusedAndNotRemembered) {
  local.on("host:devices-l", FakeAdbServer::okay(""));
  // The cases are extra text after the port, a shell substitution, a leading dash that reads like
  // an option, two colons that form neither an IPv6 address nor a host and port, and a quote.
  for (const char* host : {"10.0.0.1:5555;touch x", "$(id)", "-oX", "a:1:2", "car'x"}) {
    SCOPED_TRACE(host);
    // Cleared for each host, so the count of one box below belongs to this case.
    prompter.asked.clear();
    ConnectDialog dialog(nullptr, local.port());
    dialog.show();
    dialog.mode_box()->setCurrentIndex(ConnectDialog::Network);
    dialog.network_host()->setEditText(QString::fromUtf8(host));
    dialog.connect_step();
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_TRUE(prompter.asked[0].text.startsWith(QStringLiteral("Please fix the target: host must")))
        << prompter.asked[0].text.toStdString();
    // session may still build a target from the form, so what is ruled out is a target together
    // with an accepted dialog.
    EXPECT_FALSE(dialog.session() && dialog.result() == QDialog::Accepted);
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(settings::get_list("recent_network_hosts").isEmpty());
  }
  prompter.asked.clear();
  ConnectDialog dialog(nullptr, local.port());
  dialog.show();
  dialog.mode_box()->setCurrentIndex(ConnectDialog::Network);
  // An IPv6 address with a port is accepted; the brackets only mark where the address ends and are
  // not part of the host.
  dialog.network_host()->setEditText(QStringLiteral("[::1]:5556"));
  dialog.connect_step();
  EXPECT_TRUE(prompter.asked.empty());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.session()->host, QStringLiteral("::1"));
  EXPECT_EQ(dialog.session()->port, 5556);
}

TEST_F(ConnectDialogTest, ANameTypedByTheUserStaysPut) {
  local.on("host:devices-l", FakeAdbServer::okay(unit_line() + phone_line()));
  ConnectDialog dialog(nullptr, local.port());
  ASSERT_TRUE(wait_until([&] { return dialog.usb_list()->count() == 2; }, 5000));
  // Key events make QLineEdit emit textEdited, which setText does not, so this stands for a user's
  // own edit. One letter is enough to lock the name.
  QTest::keyClicks(dialog.name_field(), "x");
  EXPECT_TRUE(dialog.name_locked());
  dialog.name_field()->setText("My car");
  // The change of row, the change of page and the new host would each renew an automatic name; a
  // locked one has to survive all three.
  dialog.usb_list()->setCurrentRow(1);
  dialog.mode_box()->setCurrentIndex(ConnectDialog::Network);
  dialog.network_host()->setEditText("127.0.0.5");
  EXPECT_EQ(dialog.name_field()->text(), "My car");
}

TEST_F(ConnectDialogTest, ADoubleClickedDeviceConnects) {
  local.on("host:devices-l", FakeAdbServer::okay(unit_line() + phone_line()));
  auto* dialog = new ConnectDialog(nullptr, local.port());
  dialog->show();
  ASSERT_TRUE(wait_until([&] { return dialog->usb_list()->count() == 2; }, 5000));
  // The row is selected first because emitting the signal directly moves no selection, as a real
  // double click would.
  dialog->usb_list()->setCurrentRow(1);
  Q_EMIT dialog->usb_list()->itemDoubleClicked(dialog->usb_list()->item(1));
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(written(dialog->session()), json_parse(R"({"name":"R58N","type":"usb","serial":"R58N"})"));
  delete dialog;
}

TEST_F(ConnectDialogTest, AClosedDialogHearsNothingFromItsScan) {
  // The answer is held back for 120 ms, so the dialog is closed while its scan is still under way.
  local.on("host:devices-l", {{"", 120ms, false}, {"OKAY" + FakeAdbServer::frame(unit_line()), 0ms, true}});
  auto* dialog = new ConnectDialog(nullptr, local.port());
  dialog->show();
  dialog->reject();
  // The request has reached the server, so the list stays empty because the result was dropped and
  // not because no scan ran.
  ASSERT_TRUE(local.wait_for_requests(1, 3000ms));
  ASSERT_TRUE(wait_until([&] { return !dialog->scan_running(); }, 5000));
  QCoreApplication::processEvents();
  // The scan has ended and its events are processed, yet the list and the status are as they were
  // when the dialog closed.
  EXPECT_EQ(dialog->usb_list()->count(), 0);
  EXPECT_EQ(dialog->usb_status()->text(), "scanning…");
  delete dialog;
}

TEST_F(ConnectDialogTest, ADialogWithAParentDeletesItselfAfterItsRun) {
  local.on("host:devices-l", FakeAdbServer::okay(""));
  QWidget parent;
  QPointer<ConnectDialog> dialog = new ConnectDialog(&parent, local.port());
  // The deletion is left to the event loop, so code that ran the dialog can still read its target
  // right after done returns. The QPointer turns null once the object is gone.
  dialog->done(QDialog::Rejected);
  ASSERT_TRUE(dialog) << "deleted before the caller could read it";
  EXPECT_TRUE(wait_until([&] { return dialog.isNull(); }, 3000));
}

// ---------------------------------------------------------------- sharing

// The shared-server start with its children recorded and a stand-in server
// that comes up on the shared port when the shared server is launched.
class ConnectSharingTest : public serve_test::SharedServerTest {
 protected:
  void SetUp() override {
    SharedServerTest::SetUp();
    posix();
    shared_port = velmora::test::free_port();
    on_start = [this] { shared = std::make_unique<serve_test::AdbStub>(shared_port, unit_line()); };
  }
  void TearDown() override {
    // The hooks stay in place until the worker that uses them has ended.
    EXPECT_TRUE(wait_until([] { return parked_threads().isEmpty(); }, 15000));
    // The base class comes last here and first in SetUp, since this fixture builds on its hooks.
    SharedServerTest::TearDown();
  }
  int shared_port = 0;
  std::unique_ptr<serve_test::AdbStub> shared;
  FakeAdbServer local;
  ScriptedPrompter prompter;
};

TEST_F(ConnectSharingTest, SharingWithABlankHostShowsTheStatusAndScansThisComputer) {
  local.on("host:devices-l", FakeAdbServer::okay(""));
  ConnectDialog dialog(nullptr, local.port());
  dialog.mode_box()->setCurrentIndex(ConnectDialog::Remote);
  dialog.remote_port()->setValue(shared_port);
  dialog.start_shared_server();
  EXPECT_FALSE(dialog.serve_button()->isEnabled());
  EXPECT_EQ(dialog.remote_status()->text(), "starting shared adb server here…");
  dialog.start_shared_server();  // a second press while it runs does nothing
  ASSERT_TRUE(wait_until([&] { return dialog.remote_list()->count() == 1; }, 15000))
      << dialog.remote_status()->text().toStdString();
  EXPECT_TRUE(dialog.serve_button()->isEnabled());
  EXPECT_EQ(dialog.remote_host()->currentText(), "127.0.0.1");
  EXPECT_EQ(dialog.remote_status()->text(),
            QStringLiteral("Restarting the local ADB server; active sessions may reconnect briefly.  ·  shared adb "
                           "server is listening on 0.0.0.0:%1 (1 device(s) attached here)  ·  firewall: not Windows, "
                           "skipped")
                .arg(shared_port));
  // One launch was recorded for two presses, so the second one was ignored while the first was
  // running.
  EXPECT_EQ(started.size(), 1u);
  EXPECT_EQ(dialog.name_field()->text(), "127.0.0.3:5555 @ 127.0.0.1");
}

TEST_F(ConnectSharingTest, AtLoginOffWindowsReportsWhyTheServerCouldNotStart) {
  local.on("host:devices-l", FakeAdbServer::okay(""));
  ConnectDialog dialog(nullptr, local.port());
  dialog.mode_box()->setCurrentIndex(ConnectDialog::Remote);
  dialog.remote_port()->setValue(shared_port);
  // Asks for the start at login as well, which is refused off Windows. The refusal is shown as the
  // reason the server could not start, and no scan follows.
  dialog.at_login()->setChecked(true);
  dialog.start_shared_server();
  // The button is enabled again after a failure too, which makes it the sign to wait for: the list
  // stays empty in this case.
  ASSERT_TRUE(wait_until([&] { return dialog.serve_button()->isEnabled(); }, 15000));
  EXPECT_EQ(dialog.remote_status()->text(), "couldn't start server: Startup install is only supported on Windows.");
  EXPECT_EQ(dialog.remote_list()->count(), 0);
}

}  // namespace
}  // namespace velmora::gui
