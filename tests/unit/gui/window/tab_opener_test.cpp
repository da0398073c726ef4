// Opening targets as device tabs: device identities on loopback addresses
// and the live list, the duplicate-device policy ("terminal", "ask", and an
// unknown value that focuses), invalid targets, the record a connected
// device is saved as, the saved-target actions and their triggers, and the
// simulated head unit opened as a remote target without a serial: saved
// once under its model's name, and opened again beside the first tab
// without saving anything more.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "simdevice/sim_fixture.h"
#include "support/gui/event_wait.h"
#include "support/gui/main_window_probe.h"
#include "support/gui/scripted_prompter.h"
#include "support/gui/window_fixture.h"
#include "support/qt_print.h"
#include "support/test_env.h"
#include "velmora/gui/device_tab/device_connect.h"
#include "velmora/gui/device_tab/device_tab.h"
#include "velmora/gui/device_tab/header.h"
#include "velmora/gui/device_tab/page_area.h"
#include "velmora/gui/pages/screen/display_wall.h"
#include "velmora/gui/pages/screen/mirror_panel.h"
#include "velmora/gui/toolkit/animated_tab_widget.h"
#include "velmora/gui/toolkit/plain_text.h"
#include "velmora/gui/toolkit/toast.h"
#include "velmora/gui/window/app.h"
#include "velmora/gui/window/connect_dialog.h"
#include "velmora/gui/window/live_devices.h"
#include "velmora/gui/window/log_panel.h"
#include "velmora/gui/window/main_window.h"
#include "velmora/gui/window/session_dialog.h"
#include "velmora/state/session_store.h"
#include "velmora/state/settings.h"

namespace velmora::gui {

namespace {

using state::SavedTarget;
using state::TargetType;
using test::log_lines;
using test::remove_state;
using test::ScriptedPrompter;
using test::wait_until;
using util::Json;

Device live(const char* serial, const char* state = "device") {
  Device d;
  d.serial = serial;
  d.state = state;
  return d;
}

SavedTarget usb(const char* name, const char* serial) { return SavedTarget::usb(name, serial); }
SavedTarget network(const char* name, const char* host, int port) { return SavedTarget::network(name, host, port); }
SavedTarget remote(const char* name, const char* server, int port, const char* serial = "") {
  return SavedTarget::remote(name, server, port, serial);
}

QStringList tab_texts(MainWindow& w) {
  QStringList out;
  for (int i = 0; i < w.tabs()->count(); ++i) out << w.tabs()->tabText(i);
  return out;
}

QList<DeviceTab*> device_tabs(MainWindow& w) {
  QList<DeviceTab*> out;
  for (int i = 0; i < w.tabs()->count(); ++i)
    if (auto* t = qobject_cast<DeviceTab*>(w.tabs()->widget(i))) out << t;
  return out;
}

// The window watches no adb server of this computer (its live list is fed
// by the tests).
LocalAdbServer quiet_server() { return LocalAdbServer{QStringLiteral("127.0.0.1"), velmora::test::free_port(), false}; }

// An "adb" that refuses every command.
QString failing_adb() {
  static const QString path = [] {
    const QString file = QString::fromStdString(velmora::test::make_temp_dir("adb")) + QStringLiteral("/adb");
    QFile f(file);
    if (f.open(QIODevice::WriteOnly)) f.write("#!/bin/sh\necho 'error: no devices/emulators found' >&2\nexit 1\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return file;
  }();
  return path;
}

class OpeningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    remove_state();
    settings::set(QStringLiteral("theme"), util::to_json(QStringLiteral("dark")));
    // No adb runs in these tests: the tabs' adb is a program that fails at
    // once, so a tab's connect fails and no adb server starts.
    settings::set(QStringLiteral("adb_path"), util::to_json(failing_adb()));
    settings::set(QStringLiteral("duplicate_device_action"), util::to_json(QStringLiteral("terminal")));
  }
  void TearDown() override {
    if (window) {
      window->close();
      window.reset();
    }
    EXPECT_TRUE(wait_until([] { return parked_threads().isEmpty(); }, 10000));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    remove_state();
  }
  MainWindow& make() {
    window = std::make_unique<MainWindow>(nullptr, quiet_server());
    window->enable_opening();
    return *window;
  }
  ScriptedPrompter prompter;
  std::unique_ptr<MainWindow> window;
};

// ---------------------------------------------------------------------------
// Identities and the duplicate-device policy.

struct IdentityCase {
  const char* name;
  std::vector<Device> live;
  std::vector<SavedTarget> open;  // opened in turn
  QStringList tabs;               // the tab texts afterwards
};

class OpeningIdentity : public OpeningTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(OpeningIdentity, MatchesOpenTabsByDeviceIdentity) {
  MainWindow& w = make();
  MainWindowProbe::set_live(w, GetParam().live);
  for (const SavedTarget& t : GetParam().open) w.open_session(t, t.name);
  EXPECT_EQ(tab_texts(w), GetParam().tabs);
  EXPECT_TRUE(prompter.asked.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, OpeningIdentity,
                         ::testing::Values(
                             // The only online device stands for an "only device" USB target.
                             IdentityCase{"OnlyDeviceIsTheOneOnlineDevice",
                                          {live("R58M1"), live("127.0.0.1:5601", "offline")},
                                          {usb("Pixel", "R58M1"), usb("Any", "")},
                                          {"Pixel", "Any · Terminal"}},
                             // With two online devices it matches only another "only device" tab.
                             IdentityCase{"TwoOnlineDevicesMatchOnlyAnotherOnlyDeviceTab",
                                          {live("R58M1"), live("R58M2")},
                                          {usb("Pixel", "R58M1"), usb("Any", ""), usb("Again", "")},
                                          {"Pixel", "Any", "Again · Terminal"}},
                             // A network serial that is the only online device resolves nothing.
                             IdentityCase{
                                 "ANetworkDeviceDoesNotResolveAnOnlyDeviceTarget",
                                 {live("127.0.0.1:5601")},
                                 {usb("Wifi", "127.0.0.1:5601"), network("Net", "127.0.0.1", 5601), usb("Any", "")},
                                 {"Wifi", "Net", "Any"}},
                             // A USB target with a host:port serial is no network target.
                             IdentityCase{"AUsbSerialThatLooksLikeAnAddressIsNoNetworkTarget",
                                          {},
                                          {usb("Serial", "127.0.0.1:5601"), network("Net", "127.0.0.1", 5601)},
                                          {"Serial", "Net"}},
                             // Hosts compare without case; names never count.
                             IdentityCase{"HostsCompareWithoutCaseAndNamesNeverCount",
                                          {},
                                          {network("One", "LocalHost", 5601), network("Two", "localhost", 5601),
                                           network("Three", "localhost", 5602)},
                                          {"One", "Two · Terminal", "Three"}},
                             IdentityCase{"RemoteTargetsCompareServerAndSerial",
                                          {},
                                          {remote("R1", "127.0.0.2", 15037, "X"), remote("R2", "127.0.0.2", 15037, "X"),
                                           remote("R3", "127.0.0.2", 15038, "X")},
                                          {"R1", "R2 · Terminal", "R3"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpeningTest, TerminalPolicyAddsOneTerminalTabPerRequestAndTerminalTabsNeverCount) {
  MainWindow& w = make();
  w.open_session(network("Car", "127.0.0.1", 5601), "Car");
  w.open_session(network("Car", "127.0.0.1", 5601), "Car");
  w.open_session(network("Car", "127.0.0.1", 5601), "Car");
  EXPECT_EQ(tab_texts(w), (QStringList{"Car", "Car · Terminal", "Car · Terminal"}));
  const QList<DeviceTab*> tabs = device_tabs(w);
  ASSERT_EQ(tabs.size(), 3);
  EXPECT_FALSE(tabs[0]->terminal_only());
  EXPECT_TRUE(tabs[1]->terminal_only());
  EXPECT_TRUE(tabs[2]->terminal_only());
  EXPECT_EQ(w.tabs()->currentIndex(), 2);
  EXPECT_TRUE(log_lines(w).contains(QStringLiteral("INFO Opening terminal session for 'Car'…")));

  // With only terminal tabs left, the device opens a full tab without asking.
  MainWindowProbe::close_tab(w, 0);
  w.open_session(network("Car", "127.0.0.1", 5601), "Car");
  EXPECT_EQ(tab_texts(w), (QStringList{"Car · Terminal", "Car · Terminal", "Car"}));
  EXPECT_FALSE(device_tabs(w)[2]->terminal_only());
}

TEST_F(OpeningTest, AnUnknownPolicyFocusesTheOpenTab) {
  settings::set(QStringLiteral("duplicate_device_action"), util::to_json(QStringLiteral("xyz")));
  MainWindow& w = make();
  w.open_session(network("Car", "127.0.0.1", 5601), "Car");
  w.open_session(network("Other", "127.0.0.1", 5602), "Other");
  ASSERT_EQ(w.tabs()->currentIndex(), 1);
  w.open_session(network("Car again", "127.0.0.1", 5601), "Car again");
  EXPECT_EQ(tab_texts(w), (QStringList{"Car", "Other"}));
  EXPECT_EQ(w.tabs()->currentIndex(), 0);
  EXPECT_EQ(MainWindowProbe::center(w)->currentWidget(), w.tabs());
  EXPECT_EQ(
      log_lines(w).last(),
      QStringLiteral("INFO '%1' is already open; focused its Device Control tab.").arg(QStringLiteral("Car again")));
  EXPECT_TRUE(prompter.asked.empty());
}

TEST_F(OpeningTest, AskPolicyAsksAndYesAddsATerminalTabWhileNoFocuses) {
  settings::set(QStringLiteral("duplicate_device_action"), util::to_json(QStringLiteral("")));  // counts as "ask"
  MainWindow& w = make();
  w.open_session(network("Car", "127.0.0.1", 5601), "Car");
  prompter.push_button(QMessageBox::Yes);
  w.open_session(network("Car", "127.0.0.1", 5601), "Car");
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].title, QStringLiteral("Device already open"));
  EXPECT_EQ(prompter.asked[0].text,
            QStringLiteral("'Car' already has a full Device Control tab.\n\nOpen an additional terminal session with "
                           "Android Shell, PowerShell and Command Prompt?\n\nYou can remember this choice in Settings "
                           "→ Startup."));
  EXPECT_EQ(tab_texts(w), (QStringList{"Car", "Car · Terminal"}));

  prompter.push_button(QMessageBox::No);
  w.open_session(network("Car", "127.0.0.1", 5601), "Car");
  EXPECT_EQ(tab_texts(w), (QStringList{"Car", "Car · Terminal"}));
  EXPECT_EQ(w.tabs()->currentIndex(), 0);
}

TEST_F(OpeningTest, AnInvalidTargetShowsWhyAndOpensNothing) {
  MainWindow& w = make();
  w.open_session(network("Bad", "", 5555), "Bad");
  w.open_session(std::nullopt, "Gone");
  ASSERT_EQ(prompter.asked.size(), 2u);
  EXPECT_EQ(prompter.asked[0].title, QStringLiteral("Invalid target"));
  EXPECT_EQ(prompter.asked[1].text, QStringLiteral("a saved target must be an object"));
  EXPECT_EQ(w.tabs()->count(), 0);
  const QStringList lines = log_lines(w);
  EXPECT_TRUE(lines.contains(QStringLiteral("ERROR cannot open 'Gone': a saved target must be an object")));
  EXPECT_TRUE(lines.contains(QStringLiteral("ERROR cannot open 'Bad': ") + prompter.asked[0].text));
}

// A failed connect's one notice is its "Connect failed" box: the window's
// error toast for the same line steps back, while the log and the status
// bar keep the line. A toast that also tells of another error stays.
TEST_F(OpeningTest, AFailedConnectsOneNoticeIsItsBox) {
  MainWindow& w = make();
  w.resize(1200, 800);
  w.show();
  const QString name = QStringLiteral("Car <b>1</b> $(x) 'q'");
  w.open_session(network(name.toUtf8().constData(), "127.0.0.1", 5555), name);
  ASSERT_TRUE(wait_until([&] { return !prompter.asked.empty(); }, 30000)) << log_lines(w).join('\n').toStdString();
  ASSERT_EQ(prompter.asked[0].title, QStringLiteral("Connect failed"));
  const QString message = prompter.asked[0].text;
  const QList<ErrorToast*> toasts = w.findChildren<ErrorToast*>();
  ASSERT_EQ(toasts.size(), 1) << "the failure reached the window's error toast";
  EXPECT_TRUE(toasts[0]->isHidden()) << toasts[0]->message.toStdString();
  EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("Error: ") + name + QStringLiteral(": ") + message);
  EXPECT_TRUE(log_lines(w).contains(QStringLiteral("ERROR ") + name + QStringLiteral(": ") + message))
      << log_lines(w).join('\n').toStdString();

  // Another error shown meanwhile: the toast counts both and stays.
  prompter.asked.clear();
  error_toast(&w, QStringLiteral("another error"));
  auto* tab = qobject_cast<DeviceTab*>(w.tabs()->currentWidget());
  ASSERT_NE(tab, nullptr);
  QTest::mouseClick(tab->header().reconnect(), Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return !prompter.asked.empty(); }, 30000));
  EXPECT_FALSE(toasts[0]->isHidden());
  EXPECT_EQ(toasts[0]->count(), 2);
}

TEST_F(OpeningTest, ANamelessTargetTakesTheGivenNameOrDevice) {
  MainWindow& w = make();
  w.open_session(network("", "127.0.0.1", 5601), "Label");
  w.open_session(network("", "127.0.0.1", 5602), "");
  const QList<DeviceTab*> tabs = device_tabs(w);
  ASSERT_EQ(tabs.size(), 2);
  EXPECT_EQ(tabs[0]->session().name, "Label");
  EXPECT_EQ(tabs[1]->session().name, "device");
  EXPECT_TRUE(log_lines(w).contains(QStringLiteral("INFO Opening 'Label'…")));
}

TEST_F(OpeningTest, TabTitlesFollowTheTabAndKeepTheTerminalMark) {
  MainWindow& w = make();
  w.open_session(network("Car", "127.0.0.1", 5601), "Car");
  w.open_session(network("Car", "127.0.0.1", 5601), "Car");
  const QList<DeviceTab*> tabs = device_tabs(w);
  ASSERT_EQ(tabs.size(), 2);
  Q_EMIT tabs[0]->title_changed(QStringLiteral("Nordlicht NL-IVI-3"));
  Q_EMIT tabs[1]->title_changed(QStringLiteral("Nordlicht NL-IVI-3"));
  EXPECT_EQ(tab_texts(w), (QStringList{"Nordlicht NL-IVI-3", "Nordlicht NL-IVI-3 · Terminal"}));
  // The whole title is the tab's tooltip too (the tab may draw it short).
  EXPECT_EQ(w.tabs()->tabToolTip(0), plain_tooltip({QStringLiteral("Nordlicht NL-IVI-3")}));
  EXPECT_EQ(w.tabs()->tabToolTip(1), plain_tooltip({QStringLiteral("Nordlicht NL-IVI-3 · Terminal")}));
  const QString hostile = QStringLiteral("<b>Car</b> \"$(reboot)\"; -x 'y'\nz");
  Q_EMIT tabs[0]->title_changed(hostile);
  EXPECT_EQ(w.tabs()->tabText(0), hostile);
  EXPECT_EQ(w.tabs()->tabToolTip(0), plain_tooltip({hostile}));  // markup shown as written
  EXPECT_FALSE(w.tabs()->tabToolTip(0).contains(QStringLiteral("<b>Car")));
}

// ---------------------------------------------------------------------------
// The record a connected device is saved as.

struct SavedCase {
  const char* name;
  SavedTarget session;
  std::optional<QString> live_serial;
  const char* shown;
  std::optional<Json> expected;
};

class ConnectedTarget : public ::testing::TestWithParam<SavedCase> {};

TEST_P(ConnectedTarget, FollowsTheTargetsKindAndGivesVagueNamesTheAddress) {
  const SavedCase& c = GetParam();
  const std::optional<SavedTarget> got = detail::connected_target(c.session, c.live_serial, QString::fromUtf8(c.shown));
  ASSERT_EQ(got.has_value(), c.expected.has_value()) << (got ? got->to_json().dump() : "nothing");
  if (got) {
    EXPECT_EQ(got->to_json().dump(), c.expected->dump());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectedTarget,
    ::testing::Values(
        SavedCase{"RemoteWithoutSerialTakesTheHandlersSerial", remote("car", "127.0.0.1", 15037),
                  QStringLiteral("127.0.0.1:40001"), "Nordlicht NL-IVI-3",
                  Json{{"name", "Nordlicht NL-IVI-3"},
                       {"type", "remote"},
                       {"adb_host", "127.0.0.1"},
                       {"adb_port", 15037},
                       {"serial", "127.0.0.1:40001"}}},
        SavedCase{"RemoteShowingItsServerIsSavedUnderTheServer", remote("", "127.0.0.1", 5037), std::nullopt,
                  "127.0.0.1",
                  Json{{"name", "127.0.0.1:5037"},
                       {"type", "remote"},
                       {"adb_host", "127.0.0.1"},
                       {"adb_port", 5037},
                       {"serial", ""}}},
        SavedCase{"PlaceholderNamesInAnyCaseGiveTheAddress", usb("", "R58M1"), std::nullopt, "AnDroid",
                  Json{{"name", "R58M1"}, {"type", "usb"}, {"serial", "R58M1"}}},
        SavedCase{"ANetworkDeviceShowingItsBareHost", network("", "127.0.0.1", 5555), std::nullopt, "127.0.0.1",
                  Json{{"name", "127.0.0.1:5555"}, {"type", "network"}, {"host", "127.0.0.1"}, {"port", 5555}}},
        SavedCase{"AnIpv6HostLosesItsBrackets", network("", "[::1]", 5601), std::nullopt, "[::1]",
                  Json{{"name", "[::1]:5601"}, {"type", "network"}, {"host", "::1"}, {"port", 5601}}},
        SavedCase{"AUsbSerialWithAnAddressIsSavedAsNetwork", usb("", ""), QStringLiteral("127.0.0.1:5601"), "Pixel 7",
                  Json{{"name", "Pixel 7"}, {"type", "network"}, {"host", "127.0.0.1"}, {"port", 5601}}},
        SavedCase{"AUsbTargetWithoutAnySerialGivesNothing", usb("", ""), std::nullopt, "Pixel 7", std::nullopt},
        SavedCase{"AHostOfOnlyBracketsGivesNothing", network("", "[]", 5555), std::nullopt, "x", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Saved-target actions and their triggers.

TEST_F(OpeningTest, EveryTriggerOfTheOpeningOperationsIsEnabled) {
  MainWindow& w = make();
  for (const char* op : {"new_session", "open_selected", "open_connect", "mirror_current", "shot_current"}) {
    const QList<QObject*> triggers = MainWindowProbe::triggers(w, op);
    EXPECT_FALSE(triggers.isEmpty()) << op;
    for (QObject* t : triggers)
      EXPECT_TRUE(t->property("enabled").toBool()) << op << " " << t->metaObject()->className();
  }
  // Ctrl+T, the two + buttons, the File and ribbon entries, the welcome tile.
  EXPECT_EQ(MainWindowProbe::triggers(w, "new_session").size(), 6);
}

TEST_F(OpeningTest, OpenSelectedWithoutARowSaysSoAndADoubleClickOpensTheRow) {
  {
    sessions::SessionStore store;
    store.save(network("Car", "127.0.0.1", 5601));
  }
  MainWindow& w = make();
  w.session_list()->setCurrentRow(-1);
  w.open_selected();
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].title, QStringLiteral("Connect"));
  EXPECT_EQ(prompter.asked[0].text, QStringLiteral("Select a target first."));

  QListWidgetItem* row = w.session_list()->item(0);
  w.session_list()->setCurrentItem(row);
  Q_EMIT w.session_list()->itemDoubleClicked(row);
  EXPECT_EQ(tab_texts(w), QStringList{"Car"});
}

TEST_F(OpeningTest, QuickEnterOpensTheFirstVisibleRowElseOffersANetworkTarget) {
  {
    sessions::SessionStore store;
    store.save(network("Car", "127.0.0.1", 5601));
    store.save(network("Phone", "127.0.0.1", 5602));
  }
  MainWindow& w = make();
  w.quick()->setText(QStringLiteral("phone"));
  QTest::keyClick(w.quick(), Qt::Key_Return);
  EXPECT_EQ(tab_texts(w), QStringList{"Phone"});

  // No row matches: the target dialog opens in Network mode, prefilled.
  w.quick()->setText(QStringLiteral("127.0.0.9:5606"));
  QString mode, host;
  int port = 0;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<SessionDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    mode = dialog->mode()->currentText();
    host = dialog->host()->text();
    port = dialog->port()->value();
    dialog->reject();
  });
  QTest::keyClick(w.quick(), Qt::Key_Return);
  EXPECT_EQ(host, QStringLiteral("127.0.0.9"));
  EXPECT_EQ(port, 5606);
  EXPECT_TRUE(mode.contains(QStringLiteral("Network"), Qt::CaseInsensitive)) << mode.toStdString();
  EXPECT_EQ(w.tabs()->count(), 1);
}

// Once the target dialog shows: the network target "Bench" at 127.0.0.3, accepted.
void fill_target_dialog_soon() {
  QTimer::singleShot(0, [] {
    auto* dialog = qobject_cast<SessionDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    dialog->name()->setText(QStringLiteral("Bench"));
    dialog->mode()->setCurrentIndex(SessionDialog::Network);
    dialog->host()->setText(QStringLiteral("127.0.0.3"));
    dialog->accept();
  });
}

TEST_F(OpeningTest, ANewTargetFromTheDialogIsSavedAndLogged) {
  MainWindow& w = make();
  fill_target_dialog_soon();
  w.new_session();
  EXPECT_TRUE(w.store().get(QStringLiteral("Bench")).has_value());
  EXPECT_EQ(w.session_list()->count(), 1);
  EXPECT_TRUE(log_lines(w).contains(QStringLiteral("OK Saved target 'Bench'")));
}

TEST_F(OpeningTest, AStoreThatRefusesToSaveFromTheDialogReachesTheErrorReporter) {
  {
    QFile damaged(sessions::sessions_file());
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("[{ this is not JSON");
  }
  MainWindow& w = make();
  fill_target_dialog_soon();
  QAction* entry = nullptr;
  for (QObject* t : MainWindowProbe::triggers(w, "new_session"))
    if (auto* a = qobject_cast<QAction*>(t); a && !entry) entry = a;
  ASSERT_NE(entry, nullptr);
  entry->trigger();  // the error leaves the slot for the reporter, not the test
  ASSERT_TRUE(wait_until([] { return error_box() != nullptr; }, 5000));
  EXPECT_TRUE(error_box()->text().contains(QStringLiteral("could not be read"))) << error_box()->text().toStdString();
  error_box()->close();
  EXPECT_FALSE(log_lines(w).contains(QStringLiteral("OK Saved target 'Bench'")));
  // The damaged file was left as it was.
  QFile kept(sessions::sessions_file());
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), QByteArray("[{ this is not JSON"));
}

TEST_F(OpeningTest, TheTargetMenuOffersItsEntriesAndDuplicateReplacesAnEarlierCopy) {
  {
    sessions::SessionStore store;
    store.save(network("Car", "127.0.0.1", 5601));
    store.save(network("Car (copy)", "127.0.0.1", 5699));
  }
  MainWindow& w = make();
  w.show();
  QMenu* empty = MainWindowProbe::session_menu(w, QPoint(-50, -50));
  QStringList entries;
  for (QAction* a : empty->actions()) entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
  EXPECT_EQ(entries, QStringList{"New target…"});
  delete empty;

  const QRect first = w.session_list()->visualItemRect(w.session_list()->item(0));
  QMenu* menu = MainWindowProbe::session_menu(w, first.center());
  entries.clear();
  for (QAction* a : menu->actions()) entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
  EXPECT_EQ(entries, (QStringList{"New target…", "-", "Open / Connect", "Edit…", "Duplicate", "-", "Delete"}));
  EXPECT_EQ(w.session_list()->currentRow(), 0);
  for (QAction* a : menu->actions())
    if (a->text() == QStringLiteral("Duplicate")) a->trigger();
  delete menu;

  const std::optional<SavedTarget> copy = w.store().get(QStringLiteral("Car (copy)"));
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->port, 5601);
  EXPECT_EQ(w.store().sessions.size(), 2u);
  EXPECT_TRUE(log_lines(w).contains(QStringLiteral("OK Duplicated 'Car'")));
}

TEST_F(OpeningTest, DeleteAsksFirst) {
  {
    sessions::SessionStore store;
    store.save(network("Car", "127.0.0.1", 5601));
  }
  MainWindow& w = make();
  w.session_list()->setCurrentRow(0);
  prompter.push_button(QMessageBox::No);
  w.delete_session();
  EXPECT_EQ(w.store().sessions.size(), 1u);
  prompter.push_button(QMessageBox::Yes);
  w.delete_session();
  ASSERT_EQ(prompter.asked.size(), 2u);
  EXPECT_EQ(prompter.asked[1].text, QStringLiteral("Delete 'Car'?"));
  EXPECT_TRUE(w.store().sessions.empty());
  EXPECT_EQ(w.session_list()->count(), 0);
}

TEST_F(OpeningTest, CurrentTabActionsWithoutADeviceTabSaySo) {
  MainWindow& w = make();
  for (QObject* t : MainWindowProbe::triggers(w, "mirror_current"))
    if (auto* a = qobject_cast<QAction*>(t)) a->trigger();
  for (QObject* t : MainWindowProbe::triggers(w, "shot_current"))
    if (auto* a = qobject_cast<QAction*>(t)) a->trigger();
  ASSERT_GE(prompter.asked.size(), 2u);
  EXPECT_EQ(prompter.asked.front().title, QStringLiteral("Scrcpy"));
  EXPECT_EQ(prompter.asked.front().text, QStringLiteral("Open a device first."));
  EXPECT_EQ(prompter.asked.back().title, QStringLiteral("Screenshot"));
}

// ---------------------------------------------------------------------------
// The simulated head unit as a remote target without a serial.

// `velmora ARGS...` in this test's HOME: exit code and output.
int run_cli(const QStringList& args, QString* out) {
  QProcess p;
  p.setProcessChannelMode(QProcess::SeparateChannels);
  p.start(QString::fromUtf8(VELMORA_BIN), args);
  if (!p.waitForFinished(20000)) return -1;
  *out = QString::fromUtf8(p.readAllStandardOutput());
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

nlohmann::json saved_targets() {
  QString out;
  EXPECT_EQ(run_cli({QStringLiteral("targets"), QStringLiteral("list"), QStringLiteral("--json")}, &out), 0)
      << out.toStdString();
  try {
    return nlohmann::json::parse(out.toStdString());
  } catch (const std::exception&) {
    ADD_FAILURE() << "not JSON: " << out.toStdString();
    return nlohmann::json::array();
  }
}

class OpeningOnDevice : public velmora::test::SimDeviceTest {
 protected:
  void SetUp() override {
    velmora::test::SimDeviceTest::SetUp();
    if (IsSkipped()) return;
    remove_state();
    settings::set(QStringLiteral("adb_path"), util::to_json(QStringLiteral("/usr/bin/adb")));
    settings::set(QStringLiteral("duplicate_device_action"), util::to_json(QStringLiteral("terminal")));
    dev_ = &sim().start_device("headunit");
    // A loaded machine may answer a tab's identity later than the tab
    // waits for it (the tab then keeps the target's name; tested with the
    // device tab).
    DeviceConnect::set_tab_identity_timeout_for_tests(30.0);
  }
  void TearDown() override {
    DeviceConnect::set_tab_identity_timeout_for_tests(std::nullopt);
    if (window) {
      window->close();
      window.reset();
    }
    wait_until([] { return parked_threads().isEmpty(); }, 20000);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    remove_state();
    velmora::test::SimDeviceTest::TearDown();
  }
  SavedTarget car() { return remote("car", "127.0.0.1", sim().server_port()); }
  // The connect dialog as a user fills it: another computer's server (the
  // fixture's), Scan, the first device found picked, then FILL (a name to
  // save it under, say), Connect. False when the dialog never showed; a
  // dialog still open after 30 s is cancelled.
  bool connect_through_dialog(MainWindow& w, const std::function<void(ConnectDialog&)>& fill = {}) {
    bool scanned = false;
    QTimer driver;
    driver.setInterval(50);
    QObject::connect(&driver, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<ConnectDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      if (!scanned) {
        scanned = true;
        dialog->mode_box()->setCurrentIndex(ConnectDialog::Remote);
        dialog->remote_host()->setEditText(QStringLiteral("127.0.0.1"));
        dialog->remote_port()->setValue(sim().server_port());
        QTest::mouseClick(dialog->scan_button(), Qt::LeftButton);
        return;
      }
      if (dialog->remote_list()->count() == 0) return;
      dialog->remote_list()->setCurrentRow(0);
      if (fill) fill(*dialog);
      driver.stop();
      QTest::mouseClick(dialog->connect_button(), Qt::LeftButton);
    });
    driver.start();
    QTimer give_up;
    give_up.setSingleShot(true);
    QObject::connect(&give_up, &QTimer::timeout, [] {
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
    give_up.start(30000);
    w.open_connect();
    return scanned;
  }
  ScriptedPrompter prompter;
  std::unique_ptr<MainWindow> window;
  velmora::test::SimDevice* dev_ = nullptr;
};

TEST_F(OpeningOnDevice, ARemoteTargetWithoutSerialIsSavedOnceAndOpensASecondTabWithoutSavingMore) {
  window = std::make_unique<MainWindow>(nullptr, quiet_server());
  window->enable_opening();
  MainWindow& w = *window;
  w.open_session(car(), QStringLiteral("car"));
  QList<DeviceTab*> tabs = device_tabs(w);
  ASSERT_EQ(tabs.size(), 1);
  QSignalSpy first(tabs[0], &DeviceTab::connected);
  ASSERT_TRUE(wait_until([&] { return first.count() == 1; }, 30000)) << log_lines(w).join('\n').toStdString();
  ASSERT_TRUE(wait_until([&] { return w.store().sessions.size() == 1; }, 5000))
      << log_lines(w).join('\n').toStdString();

  nlohmann::json saved = saved_targets();
  ASSERT_EQ(saved.size(), 1u) << saved.dump();
  EXPECT_EQ(saved[0].value("name", ""), "Nordlicht NL-IVI-3");
  EXPECT_EQ(saved[0].value("type", ""), "remote");
  EXPECT_EQ(saved[0].value("serial", ""), dev_->serial());
  EXPECT_TRUE(log_lines(w).contains(QStringLiteral("OK Saved target 'Nordlicht NL-IVI-3'")));
  EXPECT_EQ(tab_texts(w), QStringList{"Nordlicht NL-IVI-3"});

  // The same target again, while the first tab is open.
  const int lines_before = static_cast<int>(log_lines(w).size());
  w.open_session(car(), QStringLiteral("car"));
  tabs = device_tabs(w);
  ASSERT_EQ(tabs.size(), 2);
  EXPECT_TRUE(tabs[1]->terminal_only());
  QSignalSpy second(tabs[1], &DeviceTab::connected);
  ASSERT_TRUE(wait_until([&] { return second.count() == 1; }, 30000)) << log_lines(w).join('\n').toStdString();
  EXPECT_TRUE(tabs[1]->has_handler());
  QCoreApplication::processEvents();

  EXPECT_EQ(saved_targets().size(), 1u);
  for (const QString& line : log_lines(w).mid(lines_before))
    EXPECT_FALSE(line.contains(QStringLiteral("Saved target"))) << line.toStdString();
}

TEST_F(OpeningOnDevice, ADeviceChosenInTheConnectDialogIsSavedUnderItsNameAndOpensATab) {
  // The dialog's USB page lists this computer's devices, starting adb's
  // server on the window's private port; it is stopped at the end.
  const LocalAdbServer local = quiet_server();
  window = std::make_unique<MainWindow>(nullptr, local);
  window->enable_opening();
  MainWindow& w = *window;
  // The dialog as a user fills it: another computer's server (the
  // fixture's), Scan, the device picked, a name to save it under, Connect.
  ASSERT_TRUE(connect_through_dialog(w, [](ConnectDialog& dialog) {
    dialog.save_box()->setChecked(true);
    dialog.name_field()->setText(QStringLiteral("Bench car"));
  })) << "the connect dialog never showed";

  nlohmann::json saved = saved_targets();
  ASSERT_EQ(saved.size(), 1u) << saved.dump();
  EXPECT_EQ(saved[0].value("name", ""), "Bench car");
  EXPECT_EQ(saved[0].value("type", ""), "remote");
  EXPECT_EQ(saved[0].value("adb_host", ""), "127.0.0.1");
  EXPECT_EQ(saved[0].value("adb_port", 0), sim().server_port());
  EXPECT_EQ(saved[0].value("serial", ""), dev_->serial());
  const QList<DeviceTab*> tabs = device_tabs(w);
  ASSERT_EQ(tabs.size(), 1);
  QSignalSpy connected(tabs[0], &DeviceTab::connected);
  ASSERT_TRUE(wait_until([&] { return connected.count() == 1; }, 30000)) << log_lines(w).join('\n').toStdString();
  // Named by the user: the automatic save adds nothing.
  QCoreApplication::processEvents();
  EXPECT_EQ(saved_targets().size(), 1u);

  window->close();
  window.reset();
  wait_until([] { return parked_threads().isEmpty(); }, 20000);
  test::stop_server_on(local.port);
}

// The device of an open tab (a saved target that names no serial), chosen
// again in the connect dialog with its serial: the question a saved target
// reopened asks comes, and No focuses the tab already open.
TEST_F(OpeningOnDevice, TheConnectDialogAsksBeforeOpeningADeviceThatAlreadyHasATab) {
  settings::set(QStringLiteral("duplicate_device_action"), util::to_json(QStringLiteral("ask")));
  const LocalAdbServer local = quiet_server();
  // The dialog's USB page starts adb's server on the private port: stopped
  // however the test ends.
  struct StopServer {
    int port;
    ~StopServer() { test::stop_server_on(port); }
  } stop_server{local.port};
  window = std::make_unique<MainWindow>(nullptr, local);
  window->enable_opening();
  MainWindow& w = *window;
  w.open_session(car(), QStringLiteral("car"));
  ASSERT_EQ(device_tabs(w).size(), 1);
  QSignalSpy connected(device_tabs(w)[0], &DeviceTab::connected);
  ASSERT_TRUE(wait_until([&] { return connected.count() == 1; }, 30000)) << log_lines(w).join('\n').toStdString();

  prompter.push_button(QMessageBox::No);
  ASSERT_TRUE(connect_through_dialog(w)) << "the connect dialog never showed";

  ASSERT_EQ(prompter.asked.size(), 1u) << log_lines(w).join('\n').toStdString();
  EXPECT_EQ(prompter.asked[0].title, QStringLiteral("Device already open"));
  EXPECT_EQ(device_tabs(w).size(), 1);
  EXPECT_TRUE(log_lines(w).join('\n').contains(QStringLiteral("is already open; focused its Device Control tab.")));

  window->close();
  window.reset();
  wait_until([] { return parked_threads().isEmpty(); }, 20000);
}

// Every page of a device tab built: shown once each, the displays page too
// (a head unit has it at once, a phone once asked for all displays).
void build_every_page(DeviceTab& tab) {
  // What the screen's "all displays" button asks for.
  if (tab.page_area().page<MirrorPanel>()) Q_EMIT tab.page_area().page<MirrorPanel>()->all_displays_requested();
  for (const auto& key : {"logcat", "files", "apps", "phone", "webcam", "controls", "ivi", "shell"}) {
    tab.show_subtab(QString::fromLatin1(key));
    QCoreApplication::processEvents();
  }
}

// What holds the window's minimum up, for a failure message: the tallest
// and the widest minimum inside the tab.
std::string minimum_report(MainWindow& w, DeviceTab& tab) {
  const auto size = [](QWidget* widget) {
    if (!widget) return std::string("-");
    const QSize m = widget->minimumSizeHint();
    return std::to_string(m.width()) + "x" + std::to_string(m.height());
  };
  std::string out = "window " + size(&w) + "; sidebar " + size(MainWindowProbe::sidebar(w)) + "; log " +
                    size(MainWindowProbe::log_dock(w)) + "; centre " + size(w.centralWidget()) + "; tabs " +
                    size(w.tabs()) + "; device tab " + size(&tab) + "; content " + size(tab.content_stack()) +
                    "; split " + size(tab.content_stack()->widget(1)) + "; its pages " + size(tab.device_tabs()) +
                    "; menu " + size(w.menuWidget()) + "; ribbon " + size(MainWindowProbe::ribbon(w)) + "; status " +
                    size(w.statusBar());
  for (int i = 0; i < tab.device_tabs()->count(); ++i) {
    const QSize m = tab.device_tabs()->widget(i)->minimumSizeHint();
    out += "; " + tab.device_tabs()->tabText(i).toStdString() + " " + std::to_string(m.width()) + "x" +
           std::to_string(m.height());
  }
  return out;
}

// A laptop screen of 1366x768 holds the window with the log dock shown,
// whatever device tab is open and however many of its pages were built.
TEST_F(OpeningOnDevice, TheWindowsMinimumFitsALaptopScreenWithEveryPageOfACarAndAPhoneTab) {
  window = std::make_unique<MainWindow>(nullptr, quiet_server());
  window->enable_opening();
  MainWindow& w = *window;
  w.show();
  MainWindowProbe::log_dock(w)->show();
  velmora::test::SimDevice& phone = sim().start_device("phone");
  const SavedTarget targets[] = {remote("car", "127.0.0.1", sim().server_port(), dev_->serial().c_str()),
                                 remote("phone", "127.0.0.1", sim().server_port(), phone.serial().c_str())};
  for (const SavedTarget& target : targets) {
    w.open_session(target, target.name);
    const QList<DeviceTab*> tabs = device_tabs(w);
    ASSERT_FALSE(tabs.isEmpty());
    DeviceTab& tab = *tabs.last();
    SCOPED_TRACE(target.name.toStdString());
    QSignalSpy connected(&tab, &DeviceTab::connected);
    ASSERT_TRUE(wait_until([&] { return connected.count() == 1; }, 30000)) << log_lines(w).join('\n').toStdString();
    build_every_page(tab);
    ASSERT_TRUE(wait_until([&] { return tab.page_area().page<DisplayWall>() != nullptr; }, 10000));
    build_every_page(tab);
    for (const auto& key : {"logcat", "files", "apps", "phone", "webcam"})
      EXPECT_NE(tab.page_area().built_page(QString::fromLatin1(key)), nullptr) << key;
    QCoreApplication::processEvents();
    const QSize minimum = w.minimumSizeHint();
    EXPECT_LE(minimum.width(), 1280) << minimum_report(w, tab);
    EXPECT_LE(minimum.height(), 720) << minimum_report(w, tab);
  }
}

// Where a page label of `tab` falls short of its whole text or outside what
// shows, scroll arrows on its page row, and header buttons outside the
// window; nothing when every label reads whole.
QStringList page_row_faults(QMainWindow& w, DeviceTab& tab) {
  QCoreApplication::processEvents();
  QTabBar* row = tab.device_tabs()->tabBar();
  QWidget* viewport = tab.content_scroll()->viewport();
  QStringList out;
  for (QToolButton* arrow : row->findChildren<QToolButton*>())
    if (arrow->isVisible()) out << QStringLiteral("scroll arrows on the page row");
  const QRect shown(viewport->mapToGlobal(QPoint(0, 0)), viewport->size());
  for (int i = 0; i < row->count(); ++i) {
    const QRect rect(row->mapToGlobal(row->tabRect(i).topLeft()), row->tabRect(i).size());
    const int text = row->fontMetrics().horizontalAdvance(row->tabText(i));
    if (!shown.contains(rect) || rect.width() < text || row->tabRect(i).right() >= row->width())
      out << row->tabText(i) + QStringLiteral(" at ") + QString::number(rect.x()) + QStringLiteral("+") +
                 QString::number(rect.width()) + QStringLiteral(" for a text of ") + QString::number(text);
  }
  for (QToolButton* b : {tab.header().screen(), tab.header().more()})
    if (!QRect(w.mapToGlobal(QPoint(0, 0)), w.size()).contains(QRect(b->mapToGlobal(QPoint(0, 0)), b->size())))
      out << b->text() + QStringLiteral(" outside the window");
  return out;
}

// Each page label of a car tab, within the window at 1366x768 with the
// sidebar shown: whole on its tab, inside the page area, with no scroll
// arrows on the page row; the header's buttons stay on screen too.
TEST_F(OpeningOnDevice, EveryPageLabelOfACarTabIsReadableAt1366WithTheSidebarShown) {
  window = std::make_unique<MainWindow>(nullptr, quiet_server());
  window->enable_opening();
  MainWindow& w = *window;
  w.show();
  MainWindowProbe::sidebar(w)->show();
  w.open_session(remote("car", "127.0.0.1", sim().server_port(), dev_->serial().c_str()), QStringLiteral("car"));
  const QList<DeviceTab*> tabs = device_tabs(w);
  ASSERT_EQ(tabs.size(), 1);
  DeviceTab& tab = *tabs[0];
  QSignalSpy connected(&tab, &DeviceTab::connected);
  ASSERT_TRUE(wait_until([&] { return connected.count() == 1; }, 30000)) << log_lines(w).join('\n').toStdString();
  build_every_page(tab);
  ASSERT_TRUE(wait_until([&] { return tab.page_area().page<DisplayWall>() != nullptr; }, 10000));
  build_every_page(tab);
  w.resize(1366, 768);
  ASSERT_TRUE(MainWindowProbe::sidebar(w)->isVisible());
  const auto faults = [&] { return page_row_faults(w, tab); };
  EXPECT_TRUE(wait_until([&] { return faults().isEmpty(); }, 5000))
      << "window " << w.width() << "x" << w.height() << ": " << faults().join(QStringLiteral("; ")).toStdString();
  EXPECT_EQ(w.size(), QSize(1366, 768));
  EXPECT_GE(tab.device_tabs()->tabBar()->count(), 8);
}

// ---- the window on a laptop screen, under a private X server

constexpr const char* LAPTOP_INNER = "VELMORA_LAPTOP_SCREEN_INNER";

// Inside a child of this program on Xvfb's 1366x768 screen, with no window
// manager: the window, a car tab with every page built and the log dock.
void window_maps_inside_a_laptop_screen() {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  const QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  ASSERT_EQ(screen->geometry(), QRect(0, 0, 1366, 768));
  velmora::test::SimFixture sim;
  velmora::test::SimDevice& dev = sim.start_device("headunit");
  remove_state();
  settings::set(QStringLiteral("adb_path"), util::to_json(QStringLiteral("/usr/bin/adb")));
  {
    ScriptedPrompter prompter;
    MainWindow w(nullptr, quiet_server());
    w.enable_opening();
    // As the start-up shows it: maximised, with no window manager to do it.
    show_maximised(w);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 10000));
    MainWindowProbe::log_dock(w)->show();
    QCoreApplication::processEvents();
    w.open_session(remote("car", "127.0.0.1", sim.server_port(), dev.serial().c_str()), QStringLiteral("car"));
    const QList<DeviceTab*> tabs = device_tabs(w);
    ASSERT_EQ(tabs.size(), 1);
    QSignalSpy connected(tabs[0], &DeviceTab::connected);
    ASSERT_TRUE(wait_until([&] { return connected.count() == 1; }, 30000)) << log_lines(w).join('\n').toStdString();
    build_every_page(*tabs[0]);
    ASSERT_TRUE(wait_until([&] { return tabs[0]->page_area().page<DisplayWall>() != nullptr; }, 10000));
    build_every_page(*tabs[0]);
    // The window's geometry as the X server has it, once its layout settled.
    const QRect room = screen->geometry();
    const auto inside = [&] {
      QCoreApplication::processEvents();
      const QRect bar(w.statusBar()->mapToGlobal(QPoint(0, 0)), w.statusBar()->size());
      return room.contains(w.frameGeometry()) && room.contains(bar) && w.statusBar()->isVisible();
    };
    EXPECT_TRUE(wait_until(inside, 5000))
        << "window " << w.frameGeometry().width() << "x" << w.frameGeometry().height() << " at "
        << w.frameGeometry().x() << "," << w.frameGeometry().y() << ", minimum " << minimum_report(w, *tabs[0]);
    // The window takes the screen's whole width, and with the sidebar shown
    // every page label of the car tab reads whole.
    EXPECT_TRUE(wait_until([&] { return w.width() == room.width(); }, 5000)) << "window " << w.width() << " px wide";
    ASSERT_TRUE(MainWindowProbe::sidebar(w)->isVisible());
    EXPECT_TRUE(wait_until([&] { return page_row_faults(w, *tabs[0]).isEmpty(); }, 5000))
        << "window " << w.width() << "x" << w.height() << ": "
        << page_row_faults(w, *tabs[0]).join(QStringLiteral("; ")).toStdString();
    // A page that fits gets the room it has, not the tallest page's: the
    // Terminal page does not scroll, so its prompt line is on screen.
    tabs[0]->show_subtab(QStringLiteral("shell"));
    QScrollArea* scroll = tabs[0]->content_scroll();
    const auto fits = [&] {
      QCoreApplication::processEvents();
      return scroll->verticalScrollBar()->maximum() == 0 && scroll->horizontalScrollBar()->maximum() == 0;
    };
    EXPECT_TRUE(wait_until(fits, 5000)) << "the Terminal page scrolls by " << scroll->verticalScrollBar()->maximum()
                                        << " px; " << minimum_report(w, *tabs[0]);
    w.close();
  }
  wait_until([] { return parked_threads().isEmpty(); }, 20000);
  remove_state();
}

[[maybe_unused]] const bool laptop_inner_registered = [] {
  if (!std::getenv(LAPTOP_INNER)) return false;
  ::testing::RegisterTest("WindowOnALaptopScreenInner", "MapsInsideTheScreen", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> ::testing::Test* {
                            struct Inner : ::testing::Test {
                              void TestBody() override { window_maps_inside_a_laptop_screen(); }
                            };
                            return new Inner;
                          });
  return true;
}();

// Xvfb with a 1366x768 screen, and the part above run in a child of this
// program on it.
TEST(WindowOnALaptopScreen, MapsAt1366x768WithItsStatusBarInsideTheScreen) {
  if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) GTEST_SKIP() << "Xvfb is not installed";
  if (!velmora::test::SimFixture::sandbox_support().empty())
    GTEST_SKIP() << velmora::test::SimFixture::sandbox_support();
  QProcess x;
  x.setProcessChannelMode(QProcess::SeparateChannels);
  x.setStandardErrorFile(QProcess::nullDevice());
  x.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                   QStringLiteral("0"), QStringLiteral("1366x768x24"), QStringLiteral("-nolisten"),
                                   QStringLiteral("tcp"), QStringLiteral("-noreset")});
  ASSERT_TRUE(x.waitForStarted(10000));
  QByteArray number;
  ASSERT_TRUE(wait_until(
      [&] {
        number += x.readAllStandardOutput();
        return number.contains('\n') || x.state() != QProcess::Running;
      },
      20000));
  ASSERT_TRUE(number.contains('\n')) << "Xvfb did not report its display";
  const QString display = QStringLiteral(":") + QString::fromLatin1(number.left(number.indexOf('\n')).trimmed());

  QProcess inner;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(LAPTOP_INNER), QStringLiteral("1"));
  env.insert(QStringLiteral("VELMORA_TEST_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.insert(QStringLiteral("VELMORA_TEST_DISPLAY"), display);
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  inner.setProcessEnvironment(env);
  inner.setProcessChannelMode(QProcess::MergedChannels);
  inner.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=WindowOnALaptopScreenInner.*")});
  ASSERT_TRUE(inner.waitForStarted(10000));
  QByteArray out;
  const bool ended = wait_until(
      [&] {
        out += inner.readAll();
        return inner.state() == QProcess::NotRunning;
      },
      150000);
  if (!ended) {
    inner.kill();
    inner.waitForFinished(5000);
  }
  out += inner.readAll();
  x.terminate();
  if (!x.waitForFinished(5000)) {
    x.kill();
    x.waitForFinished(5000);
  }
  ASSERT_TRUE(ended) << out.toStdString();
  EXPECT_EQ(inner.exitCode(), 0) << out.toStdString();
  EXPECT_TRUE(out.contains("[  PASSED  ] 1 test.")) << out.toStdString();
}

// The fixture's adb server is another server than the window's own: to the
// target it is another computer's server, on another port of 127.0.0.1,
// where the device was attached before (`adb -P PORT connect`). Quitting
// leaves it attached there for everyone else using that server.
TEST_F(OpeningOnDevice, QuittingLeavesARemoteServersDeviceAttachedAndTheTargetOpensAgain) {
  const std::string serial = dev_->serial();
  const SavedTarget target = remote("bench", "127.0.0.1", sim().server_port(), serial.c_str());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first opening" : "opened again");
    window = std::make_unique<MainWindow>(nullptr, quiet_server());
    window->enable_opening();
    MainWindow& w = *window;
    w.open_session(target, QStringLiteral("bench"));
    const QList<DeviceTab*> tabs = device_tabs(w);
    ASSERT_EQ(tabs.size(), 1);
    QSignalSpy connected(tabs[0], &DeviceTab::connected);
    ASSERT_TRUE(wait_until([&] { return connected.count() == 1; }, 30000)) << log_lines(w).join('\n').toStdString();
    ASSERT_TRUE(tabs[0]->has_handler());

    // Quit: the window closes its tabs and lets their handlers go.
    window->close();
    window.reset();
    ASSERT_TRUE(wait_until([] { return parked_threads().isEmpty(); }, 20000));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(sim().state_of(serial), "device");
  }
}

TEST_F(OpeningOnDevice, ASavedTargetsFileThatCannotBeReadTurnsTheAutomaticSaveIntoAWarningLine) {
  window = std::make_unique<MainWindow>(nullptr, quiet_server());
  window->enable_opening();
  MainWindow& w = *window;
  {
    QFile damaged(sessions::sessions_file());
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("[{ this is not JSON");
  }
  w.open_session(car(), QStringLiteral("car"));
  QList<DeviceTab*> tabs = device_tabs(w);
  ASSERT_EQ(tabs.size(), 1);
  QSignalSpy connected(tabs[0], &DeviceTab::connected);
  ASSERT_TRUE(wait_until([&] { return connected.count() == 1; }, 30000)) << log_lines(w).join('\n').toStdString();
  QCoreApplication::processEvents();
  bool warned = false;
  for (const QString& line : log_lines(w))
    if (line.startsWith(QStringLiteral("WARNING Could not add 'Nordlicht NL-IVI-3' to Saved targets: "))) warned = true;
  EXPECT_TRUE(warned) << log_lines(w).join('\n').toStdString();
  EXPECT_EQ(error_box(), nullptr);
  for (const auto& asked : prompter.asked) ADD_FAILURE() << "a box was shown: " << asked.title.toStdString();
}

}  // namespace
}  // namespace velmora::gui
