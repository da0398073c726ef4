// The device target dialog: loading a target, the mode's fields, the
// scans into the serial fields (against a scripted adb server and an
// unreachable one), validation, the replace question and the record it
// hands back.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>

#include "fakeadbserver/fake_adb_server.h"
#include "support/gui/event_wait.h"
#include "support/gui/scripted_prompter.h"
#include "support/qt_print.h"
#include "support/test_env.h"
#include "velmora/devices.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/window/session_dialog.h"
#include "velmora/state/session_store.h"
#include "velmora/util/json.h"

namespace velmora::gui {
namespace {

using state::SavedTarget;
using test::Asked;
using test::ScriptedPrompter;
using test::wait_until;
using util::json_parse;
using velmora::test::FakeAdbServer;
using namespace std::chrono_literals;

// The tests drive a SessionDialog through its field accessors and read the outcome from result(),
// result_session() and the questions recorded by the fixture's prompter. Validation and the
// replace question are answered inside accept(), so their checks follow at once; scans started by
// detect() or list_remote() finish later, so those checks sit behind wait_until. The fixture
// clears the sessions file around each test and waits for leftover threads while its scripted
// server still exists. Targets to edit and many expected records are written as JSON text, which
// keeps the exact set of keys visible.
SavedTarget parsed(const char* json) { return SavedTarget::from_json(json_parse(json)); }

class SessionDialogTest : public ::testing::Test {
 protected:
  // Each test starts with no saved targets, so a name clash exists only where the test saves one
  // itself.
  void SetUp() override { QFile::remove(sessions::sessions_file()); }
  // Runs after the dialogs local to the test body are destroyed, but before the fixture's members
  // are. The server therefore still answers during the wait.
  void TearDown() override {
    // The scripted server must outlive every scan of it: a local listing
    // that finds it gone starts a real server on its port.
    EXPECT_TRUE(wait_until([] { return parked_threads().isEmpty(); }, 15000));
    QFile::remove(sessions::sessions_file());
  }

  // The dialog is handed no store, so a target that should clash has to be saved here first,
  // before accept() looks for its name.
  static void save(const char* json) {
    sessions::SessionStore store;
    store.save(parsed(json));
  }

  // Tests of the USB scan pass this server's port as the third constructor argument; tests of the
  // remote scan type it into the server fields. Declared first, it is destroyed after the
  // prompter.
  FakeAdbServer server;
  ScriptedPrompter prompter;
};

// The enum values double as the combo's indexes, so the loop can select a mode and compare against
// the same number.
TEST_F(SessionDialogTest, OnlyTheChosenModesGroupIsEnabled) {
  SessionDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), "Device target");
  for (int m : {SessionDialog::Usb, SessionDialog::Network, SessionDialog::Remote}) {
    dialog.mode()->setCurrentIndex(m);
    EXPECT_EQ(dialog.usb_group()->isEnabled(), m == SessionDialog::Usb);
    EXPECT_EQ(dialog.network_group()->isEnabled(), m == SessionDialog::Network);
    EXPECT_EQ(dialog.remote_group()->isEnabled(), m == SessionDialog::Remote);
  }
  // The dialog is not shown in this test, so isVisible() would be false whatever the dialog does;
  // isHidden() is true only for a widget that was hidden or not yet shown on its own account.
  EXPECT_FALSE(dialog.remote_group()->isHidden());
  EXPECT_EQ(dialog.port()->value(), 5555);
  EXPECT_EQ(dialog.srv_port()->value(), 5037);
}

// One stored serial goes into the remote and the USB field alike, so it is already there after a
// switch of mode.
TEST_F(SessionDialogTest, EditingARemoteTargetFillsBothSerialFields) {
  SessionDialog dialog(
      nullptr, parsed(R"({"name":"Bench","type":"remote","adb_host":"127.0.0.4","adb_port":5038,"serial":"R1"})"));
  EXPECT_EQ(dialog.mode()->currentIndex(), SessionDialog::Remote);
  EXPECT_EQ(dialog.name()->text(), "Bench");
  EXPECT_EQ(dialog.rserial()->currentText(), "R1");
  EXPECT_EQ(dialog.serial()->currentText(), "R1");
  EXPECT_EQ(dialog.srv_host()->text(), "127.0.0.4");
  EXPECT_EQ(dialog.srv_port()->value(), 5038);
  // The record has no "port" key. Its adb_port of 5038 belongs to the server field alone, and the
  // device port stays at its default.
  EXPECT_EQ(dialog.port()->value(), 5555);
  EXPECT_TRUE(dialog.remote_group()->isEnabled());
  EXPECT_FALSE(dialog.usb_group()->isEnabled());
}

// Each case leaves one required value blank. A name of two spaces counts as blank, and for the USB
// case the name is the reason given although the serial was not filled in either.
TEST_F(SessionDialogTest, AnIncompleteTargetKeepsTheDialogOpenWithTheReason) {
  struct Case {
    int mode;
    const char* name;
    const char* expected;
  } cases[] = {
      {SessionDialog::Network, "Car", "Please fix the target: host is required."},
      {SessionDialog::Remote, "Car", "Please fix the target: adb_host is required."},
      {SessionDialog::Usb, "  ", "Please fix the target: name is required."},
  };
  for (const auto& c : cases) {
    // The prompter lives as long as the fixture, so without this the second case would count the
    // first one's warning as well.
    prompter.asked.clear();
    SessionDialog dialog;
    // The dialog has to be on screen first, or the isVisible() check below could not tell an open
    // dialog from a closed one.
    dialog.show();
    dialog.mode()->setCurrentIndex(c.mode);
    dialog.name()->setText(c.name);
    dialog.accept();
    ASSERT_EQ(prompter.asked.size(), 1u) << c.expected;
    EXPECT_EQ(prompter.asked[0].title, "Device target");
    EXPECT_EQ(prompter.asked[0].text, c.expected);
    EXPECT_EQ(prompter.asked[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(dialog.isVisible()) << c.expected;
    EXPECT_NE(dialog.result(), QDialog::Accepted);
  }
}

// A host reaches adb as one address: the quick field's text (and a host
// typed into either host field) that is no host name or address is refused
// with its reason before anything is saved; real hosts pass.
TEST_F(SessionDialogTest, AHostThatIsNoAddressIsRefusedBeforeItIsSaved) {
  struct Case {
    const char* quick;           // the quick field's text
    const char* refusal;         // nothing: accepted
    const char* host = nullptr;  // the host the accepted target keeps
    int port = 5555;
  } cases[] = {
      {"10.0.0.1:5555;touch x", "host must not contain blanks"},
      {"10.0.0.1:5555;x", "host must be one host name or IP address, without a port"},
      {"host;reboot", "host must not contain ';'"},
      {"$(id)", "host must not contain '$'"},
      {"a$(id)b", "host must not contain '$'"},
      {"`id`", "host must not contain '`'"},
      {"bench unit", "host must not contain blanks"},
      {"bench\nunit", "host must not contain blanks"},
      {"bench\x01unit", "host must not contain control characters"},
      {"-oProxyCommand=x", "host must not start with '-'"},
      {"a:1:2", "host must be one host name or IP address, without a port"},
      {"10.0.0.1:5555:6666", "host must be one host name or IP address, without a port"},
      {"'car'", "host must not contain '''"},
      {"\"car\"", "host must not contain '\"'"},
      {"<b>car</b>", "host must not contain '<'"},
      {"car|x", "host must not contain '|'"},
      {"[car]", nullptr, "car", 5555},
      {"10.0.0.1", nullptr, "10.0.0.1", 5555},
      {"10.0.0.1:5556", nullptr, "10.0.0.1", 5556},
      {"head-unit.local", nullptr, "head-unit.local", 5555},
      {"car_2:5557", nullptr, "car_2", 5557},
      {"[::1]:5555", nullptr, "::1", 5555},
      {"fe80::1%eth0", nullptr, "fe80::1%eth0", 5555},
      {"::ffff:10.0.0.1", nullptr, "::ffff:10.0.0.1", 5555},
  };
  for (const Case& c : cases) {
    prompter.asked.clear();
    SessionDialog dialog;
    dialog.show();
    // This also selects the network mode: no index is set here, and a dialog left in its initial
    // mode is accepted without a host. The name is set afterwards so that "Car" stands whatever
    // the prefill put there.
    dialog.prefill_network(QString::fromUtf8(c.quick));
    dialog.name()->setText("Car");
    dialog.accept();
    if (c.refusal) {
      ASSERT_EQ(prompter.asked.size(), 1u) << c.quick;
      EXPECT_EQ(prompter.asked[0].text, QStringLiteral("Please fix the target: %1.").arg(QString::fromUtf8(c.refusal)))
          << c.quick;
      EXPECT_TRUE(dialog.isVisible()) << c.quick;
      EXPECT_NE(dialog.result(), QDialog::Accepted) << c.quick;
    } else {
      EXPECT_TRUE(prompter.asked.empty())
          << c.quick << ": " << (prompter.asked.empty() ? std::string() : prompter.asked[0].text.toStdString());
      EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.quick;
      EXPECT_EQ(dialog.result_session().host, QString::fromUtf8(c.host)) << c.quick;
      EXPECT_EQ(dialog.result_session().port, c.port) << c.quick;
    }
  }
  // The remote server's host is checked the same way, under its own name.
  SessionDialog dialog;
  dialog.show();
  dialog.mode()->setCurrentIndex(SessionDialog::Remote);
  dialog.name()->setText("Bench");
  // This text holds both a ';' and blanks; the blanks are reported, in the same order as for the
  // network host.
  dialog.srv_host()->setText("pc;rm -rf x");
  prompter.asked.clear();
  dialog.accept();
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].text, "Please fix the target: adb_host must not contain blanks.");
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  // The accepted cases of the loop count here too. The dialog only hands back a record and leaves
  // saving to its caller, which is also why the repeated name "Car" raised no replace question.
  sessions::SessionStore store;
  EXPECT_TRUE(store.names().isEmpty());
}

// The dialog edits "Bench" and takes the name of another stored target, so one dialog goes through
// both answers: No must leave it open for the second accept(), which asks again.
TEST_F(SessionDialogTest, RenamingOntoAnotherSavedTargetAsksAndCarriesThePreviousName) {
  save(R"({"name":"Bench","type":"usb","serial":"R1"})");
  save(R"({"name":"Car","type":"network","host":"127.0.0.5","port":5555})");
  SessionDialog dialog(nullptr, parsed(R"({"name":"Bench","type":"usb","serial":"R1"})"));
  dialog.show();
  dialog.name()->setText("Car");

  prompter.push_button(QMessageBox::No);
  dialog.accept();
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].title, "Device target");
  EXPECT_EQ(prompter.asked[0].text, "A saved target named 'Car' already exists. Replace it?");
  EXPECT_TRUE(dialog.isVisible()) << "No closed the dialog";

  prompter.push_button(QMessageBox::Yes);
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // The record keeps the USB type and serial of the edited target and takes nothing from the
  // network target called "Car". The previous name is not part of the JSON, so it is checked
  // apart.
  EXPECT_EQ(dialog.result_session().to_json(), json_parse(R"({"name":"Car","type":"usb","serial":"R1"})"));
  EXPECT_EQ(dialog.result_session().previous_name, QStringLiteral("Bench"));
}

// The name is in the store, but it is the edited target's own, so it is no clash. As nothing was
// renamed, previous_name stays empty.
TEST_F(SessionDialogTest, KeepingTheNameNeverAsks) {
  save(R"({"name":"Bench","type":"usb","serial":"R1"})");
  SessionDialog dialog(nullptr, parsed(R"({"name":"Bench","type":"usb","serial":"R1"})"));
  dialog.show();
  dialog.serial()->setEditText("R2");
  dialog.accept();
  EXPECT_TRUE(prompter.asked.empty());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.result_session().to_json(), json_parse(R"({"name":"Bench","type":"usb","serial":"R2"})"));
  EXPECT_EQ(dialog.result_session().previous_name, std::nullopt);
}

TEST_F(SessionDialogTest, ANewTargetWithASavedNameAsksToo) {
  save(R"({"name":"Car","type":"usb","serial":"R1"})");
  SessionDialog dialog;
  dialog.show();
  dialog.name()->setText("car");  // another name: the check is case-sensitive
  dialog.accept();
  EXPECT_TRUE(prompter.asked.empty());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);

  SessionDialog second;
  second.show();
  second.name()->setText("Car");
  // No button was queued for this question, and the dialog must not take that as a Yes.
  second.accept();
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_TRUE(second.isVisible());
}

// result_session() is read without accept(), so it reflects the fields as they stand. After the
// switch to remote, the host and port typed for the network mode must not leak into the record,
// and the untouched server port gives 5037. Blanks around the name, host and serial are dropped.
TEST_F(SessionDialogTest, TheRecordHasTheKeysOfItsType) {
  SessionDialog dialog;
  dialog.name()->setText(" Car ");
  dialog.mode()->setCurrentIndex(SessionDialog::Network);
  dialog.host()->setText(" 127.0.0.5 ");
  dialog.port()->setValue(5556);
  EXPECT_EQ(dialog.result_session().to_json(),
            json_parse(R"({"name":"Car","type":"network","host":"127.0.0.5","port":5556})"));
  dialog.mode()->setCurrentIndex(SessionDialog::Remote);
  dialog.srv_host()->setText("127.0.0.6");
  dialog.rserial()->setEditText(" R9 ");
  EXPECT_EQ(dialog.result_session().to_json(),
            json_parse(R"({"name":"Car","type":"remote","adb_host":"127.0.0.6","adb_port":5037,"serial":"R9"})"));
}

// ---------------------------------------------------------------- scans

std::string three_devices() {
  // The listing mixes a ready device, an unauthorized one and one whose serial is an address with
  // a port. All three have to show up in the field.
  return FakeAdbServer::device_line("R1", "device", "p", "One", "d", 1) +
         FakeAdbServer::device_line("R2", "unauthorized", "", "", "", 2) +
         FakeAdbServer::device_line("127.0.0.3:5555", "device", "", "Net", "", 3);
}

TEST_F(SessionDialogTest, DetectListsEverySerialAndShowsTheFirst) {
  // The empty first step holds the answer back for 80 ms, so the scan is still running when the
  // placeholder is checked and detect() is called again.
  server.on("host:devices-l", {{"", 80ms, false}, {"OKAY" + FakeAdbServer::frame(three_devices()), 0ms, true}});
  SessionDialog dialog(nullptr, std::nullopt, server.port());
  dialog.serial()->setEditText("OLD");
  dialog.detect();
  EXPECT_EQ(dialog.serial()->currentText(), "scanning…");
  dialog.detect();  // a second press while scanning does nothing
  ASSERT_TRUE(wait_until([&] { return dialog.serial()->count() == 3; }, 5000));
  EXPECT_EQ(dialog.serial()->currentText(), "R1");
  EXPECT_EQ(dialog.serial()->itemText(2), "127.0.0.3:5555");
  ASSERT_TRUE(wait_until([&] { return !dialog.scan_running(); }, 5000));
  // Exactly one request proves that the second detect() sent nothing; the wait above makes sure
  // that the scan is over before counting.
  EXPECT_EQ(server.requests(), std::vector<std::string>{"host:devices-l"});
  EXPECT_TRUE(prompter.asked.empty());
}

// The field held "  OLD  " and gets back "OLD": the text is remembered trimmed. An empty listing
// adds no entries.
TEST_F(SessionDialogTest, DetectFindingNothingPutsBackWhatTheFieldHeld) {
  server.on("host:devices-l", FakeAdbServer::okay(""));
  SessionDialog dialog(nullptr, std::nullopt, server.port());
  dialog.serial()->setEditText("  OLD  ");
  dialog.detect();
  ASSERT_TRUE(wait_until([&] { return dialog.serial()->currentText() != "scanning…"; }, 5000));
  EXPECT_EQ(dialog.serial()->currentText(), "OLD");
  EXPECT_EQ(dialog.serial()->count(), 0);
}

TEST_F(SessionDialogTest, OkDuringAScanRecordsTheTextFromBeforeIt) {
  server.on("host:devices-l", {{"", 150ms, false}, {"OKAY" + FakeAdbServer::frame(three_devices()), 0ms, true}});
  // Without a parent the dialog has to survive its own accept(), since the test goes on reading it
  // and deletes it by hand.
  auto* dialog = new SessionDialog(nullptr, std::nullopt, server.port());
  QPointer<SessionDialog> alive(dialog);
  dialog->show();
  dialog->name()->setText("Car");
  dialog->serial()->setEditText("OLD");
  dialog->detect();
  dialog->accept();
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  // At this moment the field itself shows the placeholder, so the serial must come from the text
  // remembered when the scan began.
  EXPECT_EQ(dialog->result_session().serial, "OLD");
  // The released scan never writes into the closed dialog.
  ASSERT_TRUE(server.wait_for_requests(1, 3000ms));
  ASSERT_TRUE(wait_until([&] { return !dialog->scan_running(); }, 5000));
  // Delivers whatever the finished scan may still have queued. A late write would then show in the
  // next line, where the placeholder has to be left as it was.
  QCoreApplication::processEvents();
  EXPECT_EQ(dialog->serial()->currentText(), "scanning…");
  EXPECT_EQ(dialog->result_session().serial, "OLD");
  delete dialog;
}

// Three spaces count as no host. The call must return before it starts a scan, which is why
// scan_running() is checked at once and without a wait.
TEST_F(SessionDialogTest, ListWithABlankServerHostDoesNothing) {
  SessionDialog dialog;
  dialog.mode()->setCurrentIndex(SessionDialog::Remote);
  dialog.srv_host()->setText("   ");
  dialog.rserial()->setEditText("KEEP");
  dialog.list_remote();
  EXPECT_FALSE(dialog.scan_running());
  EXPECT_EQ(dialog.rserial()->currentText(), "KEEP");
}

TEST_F(SessionDialogTest, ListAgainstAnUnreachableServerWarnsAndRestoresTheField) {
  const int port = velmora::test::free_port();
  SessionDialog dialog;
  dialog.mode()->setCurrentIndex(SessionDialog::Remote);
  dialog.srv_host()->setText("127.0.0.2");
  dialog.srv_port()->setValue(port);
  dialog.rserial()->setEditText("KEEP");
  dialog.list_remote();
  ASSERT_TRUE(wait_until([&] { return !prompter.asked.empty(); }, 15000));
  EXPECT_EQ(prompter.asked[0].title, "Remote ADB server");
  // Only the start is compared, so the warning may go on with further detail after the fixed text.
  EXPECT_TRUE(prompter.asked[0].text.startsWith(devices_detail::unreachable_text("127.0.0.2", port)))
      << prompter.asked[0].text.toStdString();
  EXPECT_EQ(dialog.rserial()->currentText(), "KEEP");
}

// The dialog gets no port at construction here, so the listing can reach the scripted server only
// through the host and port fields. The results belong to the remote serial field and must leave
// the USB one empty.
TEST_F(SessionDialogTest, ListFillsTheRemoteSerialsFromThatServer) {
  server.on("host:devices-l", FakeAdbServer::okay(three_devices()));
  SessionDialog dialog;
  dialog.mode()->setCurrentIndex(SessionDialog::Remote);
  dialog.srv_host()->setText("127.0.0.1");
  dialog.srv_port()->setValue(server.port());
  dialog.list_remote();
  ASSERT_TRUE(wait_until([&] { return dialog.rserial()->count() == 3; }, 5000));
  EXPECT_EQ(dialog.rserial()->currentText(), "R1");
  EXPECT_EQ(dialog.serial()->count(), 0) << "the USB field was touched";
}

}  // namespace
}  // namespace velmora::gui
