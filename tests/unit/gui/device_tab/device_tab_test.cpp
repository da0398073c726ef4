// The device tab: its header and state pill without a device, then connect,
// pages, recovery, teardown, split view and header actions against the
// simulated devices through Debian's real adb (a private server; the device
// is a remote target on loopback).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <QAbstractItemView>
#include <QDockWidget>
#include <QHeaderView>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>

#include "simdevice/sim_fixture.h"
#include "support/gui/event_wait.h"
#include "support/gui/scripted_prompter.h"
#include "support/test_env.h"
#include "velmora/core/handler.h"
#include "velmora/gui/device_tab/device_tab.h"
#include "velmora/gui/device_tab/failure_view.h"
#include "velmora/gui/device_tab/header.h"
#include "velmora/gui/device_tab/page_area.h"
#include "velmora/gui/device_tab/recovery.h"
#include "velmora/gui/device_tab/split_view.h"
#include "velmora/gui/pages/camera/camera_panel.h"
#include "velmora/gui/pages/files/file_browser.h"
#include "velmora/gui/pages/files/file_table.h"
#include "velmora/gui/pages/logcat/logcat_panel.h"
#include "velmora/gui/pages/report_dialog.h"
#include "velmora/gui/pages/screen/display_wall.h"
#include "velmora/gui/pages/screen/mirror_panel.h"
#include "velmora/gui/pages/terminal/android_shell_widget.h"
#include "velmora/gui/pages/terminal/ansi_console.h"
#include "velmora/gui/pages/terminal/shell_panel.h"
#include "velmora/gui/toolkit/animated_tab_widget.h"
#include "velmora/gui/toolkit/toast.h"
#include "velmora/gui/window/main_window.h"
#include "velmora/util/json.h"

namespace velmora::gui {
namespace {

using test::wait_until;
using util::Json;
using velmora::test::running_command_lines;

// A separator becomes "-", so comparing the returned list with the expected one checks the texts,
// their order and the grouping of a menu in a single assertion.
QStringList texts_of(const QList<QAction*>& actions) {
  QStringList out;
  for (QAction* a : actions) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
  return out;
}

// Every line a tab logged.
struct Lines {
  // The connection has no context object and the lambda holds a bare this, so Qt does not drop it
  // when the Lines object goes away. A Lines must stay at its address for as long as its tab can
  // still log, which is why connected_tab() keeps the ones it creates in the fixture.
  explicit Lines(DeviceTab& tab) {
    QObject::connect(&tab, &DeviceTab::log, [this](const QString& l) { all << l; });
  }
  bool has(const QString& line) const { return all.contains(line); }
  // For lines whose tail depends on the device or on an error text, where only the level and the
  // opening words are fixed.
  bool has_prefix(const QString& prefix) const {
    for (const QString& l : all)
      if (l.startsWith(prefix)) return true;
    return false;
  }
  // Counts whole lines that are equal, not lines that contain the text, so a longer line with the
  // same beginning is not counted.
  int count(const QString& line) const { return all.count(line); }
  QString dump() const { return all.join(QLatin1Char('\n')); }
  QStringList all;
};

// ---------------------------------------------------------------- no device

TEST(StatePill, StateFollowsTheWordingAndTheTextStopsAtTheDash) {
  // One sentence given to the pill, with the text and the state expected from it. The "Error-Box
  // 2" and "lost+found" rows show that the state is drawn from the whole sentence: both display
  // plain "Connected", as the Pixel 7 row does, yet their state is "error" and not "ok". "Idle"
  // matches no wording, and its state is the empty string.
  struct Row {
    const char* sentence;
    const char* text;
    const char* state;
  } rows[] = {
      {"Connecting…", "Connecting…", "warn"},
      {"Connected — Pixel 7", "Connected", "ok"},
      {"Connected — Error-Box 2", "Connected", "error"},
      {"Connected — lost+found", "Connected", "error"},
      {"Connect failed", "Connect failed", "error"},
      {"Device didn't come back (timed out)", "Device didn't come back (timed out)", "error"},
      {"Reconnecting… waiting for the device to come back", "Reconnecting… waiting for the device to come back",
       "warn"},
      {"Rebooted to recovery — reconnect after Android is ready", "Rebooted to recovery", "warn"},
      {"ADB restart failed — try Restart ADB again", "ADB restart failed", "error"},
      {"Connected — reboot was not sent", "Connected", "ok"},
      {"Idle", "Idle", ""},
  };
  // One pill serves every row, so each step also checks that nothing of the previous sentence
  // stays behind. The last row shows it best: "Idle" has to clear the "ok" that "Connected —
  // reboot was not sent" left.
  StatePill pill;
  for (const Row& r : rows) {
    pill.set_sentence(QString::fromUtf8(r.sentence));
    EXPECT_EQ(pill.text(), QString::fromUtf8(r.text)) << r.sentence;
    EXPECT_EQ(pill.state(), QString::fromUtf8(r.state)) << r.sentence;
    EXPECT_EQ(pill.sentence(), QString::fromUtf8(r.sentence));
  }
  // Qt guesses whether a tooltip is rich text, so markup in a device name has to be escaped there,
  // while the label itself is fixed to plain text and needs no escaping.
  pill.set_sentence(QStringLiteral("Connected — <b>x</b> & y"));
  EXPECT_EQ(pill.textFormat(), Qt::PlainText);
  EXPECT_TRUE(pill.toolTip().contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt; &amp; y"))) << pill.toolTip().toStdString();
}

// Goes through from_json, so the target is read from the same keys as a stored one. The callers
// are plain tests that start no simulated device, and the serials they pass are just names to
// display.
state::SavedTarget usb_target(const char* name, const char* serial) {
  return state::SavedTarget::from_json({{"name", name}, {"type", "usb"}, {"serial", serial}});
}

// Everything here is checked before the event loop turns and without showing the tab, so the
// expectations describe what the constructor alone leaves behind.
TEST(DeviceTabHeader, ButtonsMenusAndTheirStateBeforeConnect) {
  DeviceTab tab(usb_target("Bench <car>", "NOPE-1"));
  // The buttons are collected from the layout and not by findChildren, because the layout gives
  // them in their order on screen. It also lists hidden ones, so Reconnect and Return to tabs
  // appear in the texts below although both are hidden at this point.
  QList<QToolButton*> row;
  for (int i = 0; i < tab.header().bar()->layout()->count(); ++i)
    if (auto* b = qobject_cast<QToolButton*>(tab.header().bar()->layout()->itemAt(i)->widget())) row << b;
  QStringList texts;
  for (auto* b : row) texts << b->text();
  EXPECT_EQ(texts, (QStringList{"Reconnect", "Return to tabs", "Screen ▾", "Screenshot", "Reboot ▾", "More ▾"}));
  EXPECT_EQ(tab.header().reconnect()->property("role").toString(), "ok");
  EXPECT_EQ(tab.header().screen()->property("role").toString(), "ok");
  // An invalid QVariant means that the property was never set, which differs from a role set to an
  // empty string.
  EXPECT_FALSE(tab.header().more()->property("role").isValid());
  EXPECT_EQ(tab.header().screenshot()->iconSize(), QSize(18, 18));
  EXPECT_EQ(tab.header().reconnect()->toolTip(), "Try to connect to this device again");
  EXPECT_EQ(tab.header().more()->toolTip(), "Split view, device health, build details, root and mount");
  // With InstantPopup a click opens the menu at once, so the button has no action of its own that
  // could reboot a device by a single press.
  EXPECT_EQ(tab.header().reboot()->popupMode(), QToolButton::InstantPopup);

  // isHidden() is asked, not isVisible(): the tab was never shown, so isVisible() would be false
  // for each of these widgets and prove nothing. isHidden() is true only for a widget that was
  // hidden itself.
  EXPECT_TRUE(tab.header().reconnect()->isHidden());
  EXPECT_TRUE(tab.header().restore_split()->isHidden());
  for (QToolButton* b : {tab.header().screen(), tab.header().screenshot(), tab.header().reboot(), tab.header().more()})
    EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();

  EXPECT_EQ(texts_of(tab.header().screen_menu()->actions()),
            (QStringList{"Open screen in a separate window", "Show screen in this tab", "Choose a device display…",
                         "Open screen in compatibility mode (IVI / automotive)"}));
  EXPECT_EQ(texts_of(tab.header().reboot_menu()->actions()),
            (QStringList{"System", "Recovery", "Bootloader", "Sideload"}));
  EXPECT_EQ(texts_of(tab.header().more_menu()->actions()),
            (QStringList{"Split view", "-", "Device health…", "Build details…", "-", "Root and mount",
                         "Go wireless (USB → Wi-Fi)", "Capture bugreport…"}));
  EXPECT_EQ(texts_of(tab.header().split_menu()->actions()),
            (QStringList{"Two panes — side by side…", "Two panes — top and bottom…", "Four panes — grid…",
                         "Evenly resize active panes", "-", "Return to tabs"}));
  EXPECT_EQ(texts_of(tab.header().root_menu()->actions()),
            (QStringList{"adb root", "adb unroot", "-", "adb remount (rw)", "mount -o remount,rw /", "-",
                         "adb disable-verity  (sync + reboot)", "adb enable-verity  (sync + reboot)"}));

  // The sentence is already set while the pill is still hidden, so both have to be checked on
  // their own.
  EXPECT_EQ(tab.status()->sentence(), "Connecting…");
  EXPECT_TRUE(tab.status()->isHidden());
  EXPECT_EQ(tab.title_label()->text(), "Bench <car>");
  EXPECT_EQ(tab.title_label()->textFormat(), Qt::PlainText);
  EXPECT_EQ(tab.device_tabs()->objectName(), "deviceTabs");
  // The content stack has the tab widget on show and the split workspace as its page 1. Split view
  // later switches between these two, and the other tests rely on that.
  EXPECT_EQ(tab.content_stack()->currentWidget(), tab.device_tabs());
  EXPECT_EQ(tab.content_stack()->widget(1)->objectName(), "splitWorkspace");
  EXPECT_EQ(tab.device_tabs()->count(), 0);
  // Nothing has been started yet: the worker waits for the event loop.
  ASSERT_NE(tab.connect_worker(), nullptr);
  // The worker object exists as soon as the tab does, but it is started from the event loop.
  // Closing here, before the loop has turned, ends the test without a connect being tried.
  EXPECT_FALSE(tab.connect_worker()->isRunning());
  tab.close_session();
}

TEST(DeviceTabHeader, TransportChips) {
  // A saved target and the chips the header should show for it. The rows without a port show the
  // defaults being filled in: a network target gets 5555 and a remote adb server 5037. The last
  // row has no serial, so its only chip is the server's address.
  struct Row {
    Json target;
    QStringList chips;
  } rows[] = {
      {{{"name", "a"}, {"type", "usb"}, {"serial", "R5CT12"}}, {"R5CT12"}},
      {{{"name", "b"}, {"type", "network"}, {"host", "127.0.0.9"}}, {"127.0.0.9:5555"}},
      {{{"name", "c"}, {"type", "network"}, {"host", "127.0.0.9"}, {"port", 5601}}, {"127.0.0.9:5601"}},
      {{{"name", "d"}, {"type", "remote"}, {"adb_host", "127.0.0.7"}, {"serial", "X1"}}, {"X1", "via 127.0.0.7:5037"}},
      {{{"name", "e"}, {"type", "remote"}, {"adb_host", "127.0.0.7"}, {"adb_port", 5390}}, {"via 127.0.0.7:5390"}},
  };
  for (const Row& r : rows) {
    DeviceTab tab(state::SavedTarget::from_json(r.target));
    // The chips come from the target alone here, as no device has answered. After a connect the
    // list also holds the Android version, the ABI and the kind of device, as the head unit test
    // checks.
    EXPECT_EQ(tab.chip_texts(), r.chips) << r.target.dump();
    tab.close_session();
  }
}

// The third constructor argument makes a terminal-only tab. Its action buttons are hidden rather
// than disabled, and the status sentence speaks of a terminal session.
TEST(DeviceTabHeader, TerminalOnlyHidesEveryActionButReconnect) {
  DeviceTab tab(usb_target("t", "NOPE-2"), nullptr, true);
  EXPECT_EQ(tab.status()->sentence(), "Connecting terminal session…");
  for (QToolButton* b : {tab.header().screen(), tab.header().restore_split(), tab.header().screenshot(),
                         tab.header().reboot(), tab.header().more()})
    EXPECT_TRUE(b->isHidden()) << b->text().toStdString();
  tab.close_session();
}

TEST(DeviceTabHeader, InvalidTargetThrows) {
  // Both the making of the target and the constructor run inside the macro, so the test holds
  // whichever of the two rejects the empty host.
  EXPECT_THROW(DeviceTab(state::SavedTarget::network("x", "", 5555)), std::invalid_argument);
}

// Each action is called while the tab has no handler. Only two of them have something to say, the
// split chooser and Save, and they ask through the prompter; the others must return without a log
// line, a question or a wait.
TEST(DeviceTabHeader, ActionsWithoutAHandlerDoNothing) {
  // Takes the place of the message boxes, records what was asked in order and answers from what
  // the test queued. Without it a question would open a modal box and block the test.
  test::ScriptedPrompter prompter;
  DeviceTab tab(usb_target("n", "NOPE-3"));
  Lines lines(tab);
  tab.show_subtab(QStringLiteral("shell"));
  tab.mirror();
  tab.screenshot();
  tab.show_health();
  tab.go_wireless();
  tab.capture_bugreport();
  tab.reboot(QStringLiteral("bootloader"));
  tab.split_view().configure(2);
  // Unlike configure(), which explains itself to the user, activate() is the direct request and
  // leaves without a question, so the list of questions below has one entry for split view and not
  // two.
  tab.split_view().activate({QStringLiteral("shell"), QStringLiteral("controls")});
  EXPECT_TRUE(tab.split_view().keys().isEmpty());
  EXPECT_EQ(tab.content_stack()->currentWidget(), tab.device_tabs());
  tab.save_active_output();
  // A pair of restart calls on a tab without a handler must not start a wait either, which the
  // reconnecting() check near the end covers.
  tab.prepare_for_adb_restart();
  tab.finish_adb_restart(true);
  EXPECT_TRUE(lines.all.isEmpty()) << lines.dump().toStdString();
  ASSERT_EQ(prompter.asked.size(), 2u);
  EXPECT_EQ(prompter.asked[0].title, "Split view");
  EXPECT_EQ(prompter.asked[0].text, "Connect a full device session before arranging a split view.");
  EXPECT_EQ(prompter.asked[1].title, "Save output");
  EXPECT_EQ(prompter.asked[1].text, "Connect a device first.");
  EXPECT_FALSE(tab.recovery().reconnecting());
  tab.close_session();
}

// ---------------------------------------------------------------- on a device

class DeviceTabOnDevice : public velmora::test::SimDeviceTest {
 protected:
  // A loaded machine may answer the connect's identity later than the tab
  // waits for it, and the tab then keeps the target's name: tests of the
  // name the device gives lengthen that wait, which has a test of its own
  // (SlowProbeKeepsTheTargetsName). Tests of a hanging probe keep it.
  struct LongIdentityWait {
    LongIdentityWait() { DeviceConnect::set_tab_identity_timeout_for_tests(30.0); }
    // The setting is static and would reach into later tests, so it is put back in a destructor,
    // which also runs when an ASSERT leaves the test early.
    ~LongIdentityWait() { DeviceConnect::set_tab_identity_timeout_for_tests(std::nullopt); }
  };
  // Describes the simulated device as one behind a remote adb server, with the private server's
  // port in place of the default. The serial picks the device, as one server can hold several at
  // once.
  state::SavedTarget target(const velmora::test::SimDevice& dev, const char* name = "Car") {
    return state::SavedTarget::from_json({{"name", name},
                                          {"type", "remote"},
                                          {"adb_host", "127.0.0.1"},
                                          {"adb_port", sim().server_port()},
                                          {"serial", dev.serial()}});
  }

  // Counts commands that hold the marker, not the markers themselves: a probe script with several
  // of them in one command counts once. A result of 1 therefore means that the device was probed
  // exactly one time.
  static int probe_commands(const velmora::test::SimDevice& dev) {
    int n = 0;
    for (const auto& c : dev.shell_commands())
      if (c.find("__velmora_probe_") != std::string::npos) ++n;
    return n;
  }

  // How often the device ran exactly this shell command.
  static long times_run(const velmora::test::SimDevice& dev, const std::string& command) {
    // The list is fetched once into a local, so that begin and end belong to the same list even
    // while the device goes on recording commands.
    const auto commands = dev.shell_commands();
    return static_cast<long>(std::count(commands.begin(), commands.end(), command));
  }

  // The adb services asked of the device, without its other journal entries. Tests look here for
  // "reboot:recovery", "disable-verity:" or a "tcpip:" prefix to learn what really reached the
  // device, whatever the tab logged.
  static std::vector<std::string> services_of(const velmora::test::SimDevice& d) {
    std::vector<std::string> out;
    for (const auto& j : d.journal())
      if (j.source == "service") out.push_back(j.service);
    return out;
  }

  // A tab connected to `dev` whose details have arrived.
  std::unique_ptr<DeviceTab> connected_tab(const velmora::test::SimDevice& dev, Lines*& lines,
                                           bool wait_details = true) {
    // The caller gets the tab to own and a plain pointer to its Lines, which belong to the fixture
    // and so outlive the tab in the test body. The Lines are attached before the event loop first
    // turns, so no line of the connect is missed.
    auto tab = std::make_unique<DeviceTab>(target(dev));
    lines = new Lines(*tab);
    owned_lines_.emplace_back(lines);
    tab->resize(1200, 800);
    tab->show();
    // An ASSERT cannot be used in a function that returns a value. A failed wait is recorded and
    // the tab is returned all the same, so the calling test runs on and may report further
    // failures that follow from this one.
    EXPECT_TRUE(wait_until([&] { return tab->has_handler(); }, 20000)) << lines->dump().toStdString();
    // The handler arrives first and the device's details later, on a line whose beginning depends
    // on the profile. Waiting for any of the three beginnings keeps late details from mixing with
    // the lines a test is about to check.
    if (wait_details) {
      EXPECT_TRUE(wait_until(
          [&] {
            return lines->has_prefix(QStringLiteral("[OK] Nordlicht")) ||
                   lines->has_prefix(QStringLiteral("[OK] Google")) ||
                   lines->has_prefix(QStringLiteral("[INFO] Device details"));
          },
          30000))
          << lines->dump().toStdString();
    }
    return tab;
  }

  // The disconnects the tab ran, with whether they ran on the UI thread.
  struct Disconnects {
    // Guards both lists: the disconnector runs on a worker thread while the test reads from its
    // own.
    std::mutex mutex;
    // The handler is kept as a bare address for comparison only; the entry does not keep it alive.
    // The flag is true when the disconnect ran on the UI thread.
    std::vector<std::pair<const ADBHandler*, bool>> calls;
    // The handler's text once each disconnect returned.
    std::vector<QString> after;
    // Counts the disconnects that have begun, not those that have returned, because the entry is
    // added before the handler is asked to disconnect. Use all_idle() to wait for the end.
    int count() {
      std::lock_guard lock(mutex);
      return static_cast<int>(calls.size());
    }
    // The two lists have the same length only when no disconnect is still under way. The check for
    // an empty list keeps a wait from succeeding before the first disconnect has even started.
    bool all_idle() {
      std::lock_guard lock(mutex);
      if (after.size() != calls.size() || after.empty()) return false;
      for (const QString& text : after)
        if (!text.endsWith(QStringLiteral(" idle>"))) return false;
      return true;
    }
  };
  // Puts a recording disconnector in place of the tab's own, which still performs the real
  // disconnect. It must be called on the UI thread, since the current thread is taken as the one
  // to compare with. The record is shared with the lambda because the disconnect may run after the
  // tab was closed or destroyed.
  static void watch_disconnects(DeviceTab& tab, const std::shared_ptr<Disconnects>& d) {
    QThread* ui = QThread::currentThread();
    tab.set_disconnector([d, ui](const std::shared_ptr<ADBHandler>& h) {
      {
        // The lock is let go before the handler disconnects. Otherwise count() would block the
        // test's thread for as long as adb takes, and with it the event loop that the test has to
        // keep turning.
        std::lock_guard lock(d->mutex);
        d->calls.emplace_back(h.get(), QThread::currentThread() == ui);
      }
      h->disconnect(true);
      std::lock_guard lock(d->mutex);
      d->after.push_back(h->to_text());
    });
  }
  // After the tab's final disconnect: the handler let the device go, and
  // the device stays attached to the server the target names, which is
  // another computer's server and shared with everyone using it.
  void expect_released_and_still_attached(const std::shared_ptr<Disconnects>& d, const velmora::test::SimDevice& dev) {
    // First the handler's own view, that it is idle, then the server's: "device" is adb's word for
    // an attached device that is online. Checking the state before the disconnect has returned
    // would prove nothing.
    EXPECT_TRUE(wait_until([&] { return d->all_idle(); }, 10000));
    EXPECT_EQ(sim().state_of(dev.serial()), "device");
  }

  // Fixture members are destroyed after the test body's locals, so the lines are still there while
  // a tab declared in the body is being torn down.
  std::vector<std::unique_ptr<Lines>> owned_lines_;
};

TEST_F(DeviceTabOnDevice, HeadUnitConnectsOnceWithItsPagesChipsAndDetails) {
  // Declared before the tab, so the longer wait is in force when the connect starts and is put
  // back only after the tab is gone.
  const LongIdentityWait identity_wait;
  auto& dev = sim().start_device("headunit");
  DeviceTab tab(target(dev));
  Lines lines(tab);
  QSignalSpy connected(&tab, &DeviceTab::connected);
  // Attached before the first turn of the event loop, like the lines, so that the counts further
  // down cover the tab's whole life.
  QSignalSpy titles(&tab, &DeviceTab::title_changed);
  // The window's call and the construction timer: one worker start.
  tab.start_connect();
  FunctionThread* worker = tab.connect_worker();
  tab.start_connect();
  // The second call finds a worker already there and keeps it. The timer set at construction fires
  // later and must do the same; the single "connected" line, the single signal and the single
  // probe below show that it did.
  EXPECT_EQ(tab.connect_worker(), worker);
  tab.resize(1200, 800);
  tab.show();
  const QString details = QStringLiteral(
      "[OK] Nordlicht NL-IVI-3 · Android 13 (SDK 33) · arm64-v8a · Android Automotive head unit (detected from "
      "feature android.hardware.type.automotive)");
  ASSERT_TRUE(wait_until([&] { return lines.has(details); }, 30000)) << lines.dump().toStdString();
  // The connected line comes first and the details after it, so a user sees the connection before
  // the slower facts about the device.
  EXPECT_EQ(lines.all.value(0), "[OK] Car: connected");
  EXPECT_EQ(lines.count(QStringLiteral("[OK] Car: connected")), 1);
  ASSERT_TRUE(wait_until([&] { return connected.count() == 1; }, 2000));
  // value() is used instead of indexing, so if no title was announced the check fails on an empty
  // string and does not crash the test program.
  EXPECT_EQ(titles.value(0).value(0).toString(), "Nordlicht NL-IVI-3");
  EXPECT_EQ(tab.title_label()->text(), "Nordlicht NL-IVI-3");
  EXPECT_EQ(tab.status()->sentence(), "Connected — Nordlicht NL-IVI-3");
  EXPECT_EQ(probe_commands(dev), 1);

  EXPECT_EQ(tab.page_area().labels(),
            (QStringList{"Terminal", "Logcat", "Files", "Device Control", "Apps", "Phone", "Webcam", "IVI Displays"}));
  EXPECT_EQ(tab.device_tabs()->currentWidget(), tab.page_area().page<ShellPanel>());
  // These pages have a tab and a label but no content yet; they are built when first shown.
  // Terminal, Device Control and the displays page are already there after the connect, as the
  // next checks show.
  for (const char* key : {"logcat", "files", "apps", "phone", "webcam"})
    EXPECT_EQ(tab.page_area().built_page(QString::fromLatin1(key)), nullptr) << key;
  EXPECT_NE(tab.page_area().page<ShellPanel>(), nullptr);
  EXPECT_NE(tab.page_area().page<MirrorPanel>(), nullptr);
  ASSERT_NE(tab.page_area().page<DisplayWall>(), nullptr);
  EXPECT_EQ(tab.page_area().routed(QStringLiteral("ivi")), static_cast<QWidget*>(tab.page_area().page<DisplayWall>()));
  // "mirror" and "controls" are two keys for one page, and so are "terminal" and "shell". Callers
  // may use either, and both must lead to the same widget.
  EXPECT_EQ(tab.page_area().routed(QStringLiteral("mirror")), tab.page_area().routed(QStringLiteral("controls")));
  EXPECT_EQ(tab.page_area().routed(QStringLiteral("terminal")), tab.page_area().page<ShellPanel>());
  EXPECT_TRUE(tab.automotive());
  EXPECT_EQ(tab.chip_texts(),
            (QStringList{"Android 13", "arm64-v8a", "Automotive", QString::fromStdString(dev.serial()),
                         QStringLiteral("via 127.0.0.1:%1").arg(sim().server_port())}));
  for (QToolButton* b : {tab.header().screen(), tab.header().screenshot(), tab.header().reboot(), tab.header().more()})
    EXPECT_TRUE(b->isEnabled());
  // The header's bar sits in the corner of the tab widget while the pages are shown as tabs. Split
  // view moves it elsewhere and has to bring it back.
  EXPECT_EQ(tab.device_tabs()->cornerWidget(Qt::TopRightCorner), tab.header().bar());
  EXPECT_GE(tab.header().more()->height(), 16);

  // Logcat is built the first time it shows, and only then.
  tab.show_subtab(QStringLiteral("logcat"));
  ASSERT_TRUE(wait_until([&] { return tab.page_area().built_page(QStringLiteral("logcat")) != nullptr; }, 2000));
  QWidget* logcat = tab.page_area().built_page(QStringLiteral("logcat"));
  tab.show_subtab(QStringLiteral("shell"));
  tab.show_subtab(QStringLiteral("logcat"));
  // A condition that is never true turns the event loop for the whole time given. It is used in
  // these tests where nothing should happen, as there is no event to wait for.
  wait_until([] { return false; }, 100);
  EXPECT_EQ(tab.page_area().built_page(QStringLiteral("logcat")), logcat);
  // Counts the direct children of the page's holder: a second build would leave two widgets in it,
  // even if built_page() still returned the first one.
  EXPECT_EQ(tab.page_area()
                .routed(QStringLiteral("logcat"))
                ->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)
                .size(),
            1);
  EXPECT_EQ(tab.page_area().built_page(QStringLiteral("apps")), nullptr);

  EXPECT_EQ(connected.count(), 1);

  // With nothing left running, the disconnect still runs off the UI thread.
  auto d = std::make_shared<Disconnects>();
  // Replacing the disconnector after the connect is early enough, since the tab uses it only when
  // the session closes.
  watch_disconnects(tab, d);
  tab.close_session();
  ASSERT_TRUE(wait_until([&] { return d->count() == 1; }, 10000));
  EXPECT_FALSE(d->calls[0].second) << "the disconnect ran on the UI thread";
  expect_released_and_still_attached(d, dev);
}

TEST_F(DeviceTabOnDevice, SlowProbeKeepsTheTargetsName) {
  // The fault delays the probe's answer by 3 seconds, longer than the tab waits for the device's
  // name by default. The tab then goes on with the handler it has and the name from the target.
  auto& dev = sim().start_device(velmora::test::SimFixture::profile_with_faults(
      "headunit", {{{"match", "__velmora_probe_prompt__"}, {"delay_ms", 3000}}}));
  DeviceTab tab(target(dev, "Bench car"));
  Lines lines(tab);
  QSignalSpy titles(&tab, &DeviceTab::title_changed);
  ASSERT_TRUE(wait_until([&] { return tab.has_handler(); }, 20000)) << lines.dump().toStdString();
  EXPECT_EQ(tab.title_label()->text(), "Bench car");
  EXPECT_EQ(tab.status()->sentence(), "Connected — Bench car");
  // The details still arrive and are logged once the probe has answered. The title must not change
  // under the user at that point, so the saved name stays and no title signal is sent.
  ASSERT_TRUE(wait_until([&] { return lines.has_prefix(QStringLiteral("[OK] Nordlicht NL-IVI-3 · ")); }, 30000))
      << lines.dump().toStdString();
  EXPECT_EQ(tab.title_label()->text(), "Bench car");
  EXPECT_EQ(titles.count(), 0);
  tab.close_session();
}

TEST_F(DeviceTabOnDevice, PhoneWithTwoDisplaysGetsADisplaysPage) {
  auto& dev = sim().start_device("phone-dual");
  Lines* lines = nullptr;
  auto tab = connected_tab(dev, lines);
  // The page is waited for by itself, because the details line does not promise that the displays
  // have been read by then.
  ASSERT_TRUE(wait_until([&] { return tab->page_area().page<DisplayWall>() != nullptr; }, 5000))
      << lines->dump().toStdString();
  EXPECT_FALSE(tab->automotive());
  // On a phone the page is called "Displays", on the head unit "IVI Displays". In both cases it
  // stands last in the order of the tabs.
  EXPECT_EQ(tab->page_area().labels().constLast(), "Displays");
  EXPECT_EQ(tab->page_area().page<DisplayWall>()->displays().size(), 2u);
  tab->close_session();
}

// A loopback port nothing listens on (bound, read, released).
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The port field is left at zero by the initialiser above, which makes the kernel choose a free
  // port at bind; getsockname then tells which. The address stays on loopback.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // The kernel gives the port in network byte order, so it has to be turned round before it is
  // used as a number in a target.
  return ntohs(a.sin_port);
}

TEST(DeviceTabConnect, FailureOffersReconnectWhichRunsAFreshWorker) {
  test::ScriptedPrompter prompter;
  // A remote adb server that is not there: adb refuses at once and starts
  // no server of its own for a remote host.
  const auto t = state::SavedTarget::from_json(
      {{"name", "Gone"}, {"type", "remote"}, {"adb_host", "127.0.0.1"}, {"adb_port", free_port()}, {"serial", "X-1"}});
  // A terminal-only tab is the hardest case for Reconnect: no page exists after the failure and
  // every other button is hidden, yet this one must still be in reach.
  DeviceTab tab(t, nullptr, true);
  Lines lines(tab);
  tab.resize(1200, 700);
  tab.show();
  ASSERT_TRUE(wait_until([&] { return tab.status()->sentence() == "Connect failed"; }, 30000))
      << lines.dump().toStdString();
  // Reconnect is on screen, with room to be pressed, although no page exists.
  wait_until([] { return false; }, 50);
  EXPECT_TRUE(tab.header().reconnect()->isVisible());
  EXPECT_GE(tab.header().reconnect()->height(), 16);
  // The button's centre, turned into the tab's coordinates, has to lie inside the tab. A button
  // can count as visible and still lie outside the area where a user can press it.
  EXPECT_TRUE(tab.rect().contains(tab.header().reconnect()->mapTo(&tab, tab.header().reconnect()->rect().center())));
  for (QToolButton* b : {tab.header().screen(), tab.header().restore_split(), tab.header().screenshot(),
                         tab.header().reboot(), tab.header().more()})
    EXPECT_TRUE(b->isHidden());
  ASSERT_EQ(lines.all.size(), 1);
  EXPECT_TRUE(lines.all[0].startsWith("[ERROR] Gone: ")) << lines.all[0].toStdString();
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].title, "Connect failed");
  // The dialog and the log must tell the same error: the log line is the dialog's text behind the
  // level and the target's name.
  EXPECT_EQ(QStringLiteral("[ERROR] Gone: ") + prompter.asked[0].text, lines.all[0]);

  // The old worker may be deleted once it has been replaced. The guarded pointer then becomes
  // null, so the checks below neither touch freed memory nor take a new worker at the same address
  // for the old one.
  QPointer<FunctionThread> first = tab.connect_worker();
  QTest::mouseClick(tab.header().reconnect(), Qt::LeftButton);
  // The status changes within the click itself, before any event is processed. The second try uses
  // the plain wording, also on a terminal-only tab whose first sentence spoke of a terminal
  // session.
  EXPECT_EQ(tab.status()->sentence(), "Connecting…");
  EXPECT_EQ(tab.link_state(), DevicePage::LinkState::Connecting);
  EXPECT_TRUE(tab.header().reconnect()->isHidden());
  EXPECT_NE(tab.connect_worker(), first);
  // The old connect's job is cut (or already gone): whatever it still has
  // to deliver reaches nothing.
  EXPECT_TRUE(!first || first->is_cut());
  // One line for each failure: the second attempt adds exactly one, so nothing from the first
  // worker was reported twice.
  ASSERT_TRUE(wait_until([&] { return lines.all.size() == 2; }, 30000)) << lines.dump().toStdString();
  EXPECT_EQ(tab.status()->sentence(), "Connect failed");
  EXPECT_EQ(tab.link_state(), DevicePage::LinkState::Failed);
  tab.close_session();
}

TEST(DeviceTabConnect, AFailedTabNamesTheDeviceWhatFailedAndWhatToDo) {
  test::ScriptedPrompter prompter;
  const int port = free_port();
  // A name full of markup, quotes and shell characters. It has to come out letter for letter in
  // the panel's title, which works only while the labels are set to plain text.
  const QString name = QStringLiteral("Gone <b>car</b> $(reboot); 'q' \"d\" -x");
  const auto t = state::SavedTarget::from_json({{"name", name.toStdString()},
                                                {"type", "remote"},
                                                {"adb_host", "127.0.0.1"},
                                                {"adb_port", port},
                                                {"serial", "X-1"}});
  DeviceTab tab(t);
  tab.resize(1200, 700);
  tab.show();
  EXPECT_FALSE(tab.failure_view()->isVisible());
  ASSERT_TRUE(wait_until([&] { return tab.status()->sentence() == "Connect failed"; }, 30000));
  ASSERT_TRUE(wait_until([&] { return tab.failure_view()->isVisible(); }, 2000));
  ASSERT_EQ(prompter.asked.size(), 1u);
  // The title names the device as the user saved it, and in brackets the serial and the server it
  // was sought on, which is what tells apart two targets with similar names.
  EXPECT_EQ(tab.failure_view()->title()->text(),
            QStringLiteral("Could not connect to ") + name + QStringLiteral(" (X-1, via 127.0.0.1:%1)").arg(port));
  // What failed: the connect's own error.
  EXPECT_EQ(tab.failure_view()->error()->text(), prompter.asked[0].text);
  EXPECT_FALSE(tab.failure_view()->error()->text().isEmpty());
  // The advice depends on the kind of target. For this remote one it begins with the other
  // computer's adb server and not, say, with a cable.
  EXPECT_TRUE(tab.failure_view()->hint()->text().startsWith(
      QStringLiteral("What to do: check that the other computer's adb server")))
      << tab.failure_view()->hint()->text().toStdString();
  EXPECT_TRUE(tab.failure_view()->hint()->text().endsWith(QStringLiteral("then press Reconnect.")));
  for (QLabel* label : {tab.failure_view()->title(), tab.failure_view()->error(), tab.failure_view()->hint()})
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
  // The panel and Reconnect both inside the tab.
  EXPECT_TRUE(tab.rect().contains(tab.failure_view()->geometry()));
  EXPECT_TRUE(tab.header().reconnect()->isVisible());

  // Reconnect: the tab is connecting again, and says nothing of the failure.
  QTest::mouseClick(tab.header().reconnect(), Qt::LeftButton);
  EXPECT_FALSE(tab.failure_view()->isVisible());
  // A second question in the prompter marks the second failure. The status sentence could not
  // serve for that, as it reads "Connect failed" after either attempt.
  ASSERT_TRUE(wait_until([&] { return prompter.asked.size() == 2u; }, 30000));
  EXPECT_TRUE(wait_until([&] { return tab.failure_view()->isVisible(); }, 2000));
  tab.close_session();
}

TEST_F(DeviceTabOnDevice, DroppedConnectionIsWaitedForAndTheShellReopens) {
  auto& dev = sim().start_device(velmora::test::SimFixture::profile_with_faults(
      "headunit", {{{"match", "^velmora-go-away$"}, {"away_ms", 1500}}}));
  Lines* lines = nullptr;
  auto tab = connected_tab(dev, lines);
  // The waits are shortened so that the test does not sit through the normal pauses. Fields that
  // are not named here, such as settle, keep the defaults of the type.
  RecoveryTimes fast;
  fast.went_away = {.timeout = 40, .initial_delay = 0.2, .poll_interval = 0.5};
  tab->recovery().set_times(fast);
  // The shell must be open before the device drops, because it is the loss of a running shell that
  // makes the tab notice.
  ASSERT_TRUE(wait_until([&] { return tab->page_area().page<ShellPanel>()->android_widget->shell_open(); }, 10000));
  const int shells_before = static_cast<int>(dev.shell_commands().size());

  // The result is ignored: this command makes the simulated device go away, so it may well end
  // without an answer. What matters is what the tab does next.
  tab->handler()->shell(QStringLiteral("velmora-go-away"), ShellOptions{.timeout = Timeout(Seconds::whole(5))});
  ASSERT_TRUE(wait_until(
      [&] {
        return lines->has(QStringLiteral("[WARNING] device went away (reboot/unplug) — waiting for it to come back…"));
      },
      15000))
      << lines->dump().toStdString();
  EXPECT_EQ(tab->status()->sentence(), "Reconnecting… waiting for the device to come back");
  // It still holds its handler, but it is not connected.
  EXPECT_TRUE(tab->has_handler());
  // Holding a handler and being connected are separate things. Code that may talk to the device
  // has to ask the link state, since has_handler() stays true during the whole wait.
  EXPECT_EQ(tab->link_state(), DevicePage::LinkState::Waiting);
  EXPECT_FALSE(tab->header().more()->isEnabled());
  // adb's own retry takes 10 s; bring the device back at once.
  ASSERT_TRUE(sim().wait_for_state(dev.serial(), "offline", 10));
  // Done only after the server reports the device as offline, so the reconnect repairs a loss that
  // adb has already noticed and does not race with it.
  ASSERT_TRUE(sim().reconnect(dev));
  ASSERT_TRUE(wait_until([&] { return lines->has(QStringLiteral("[OK] device back online — reconnected")); }, 30000))
      << lines->dump().toStdString();
  EXPECT_TRUE(tab->header().more()->isEnabled());
  EXPECT_EQ(tab->status()->state(), "ok");
  EXPECT_EQ(tab->link_state(), DevicePage::LinkState::Connected);
  // The Android shell runs again: a new shell stream reached the device.
  ASSERT_TRUE(wait_until([&] { return tab->page_area().page<ShellPanel>()->android_widget->shell_open(); }, 10000));
  EXPECT_GT(static_cast<int>(dev.shell_commands().size()), shells_before);
  tab->close_session();
}

TEST_F(DeviceTabOnDevice, FourthShellLossInsideTheWindowSkipsTheStateCheck) {
  auto& dev = sim().start_device("headunit");
  Lines* lines = nullptr;
  auto tab = connected_tab(dev, lines);
  double now = 1000.0;
  // The tab's recovery reads the time from this variable, so the window of 30 seconds can be
  // crossed without waiting. The test moves the clock by hand; the polling of the waiters still
  // takes real time.
  tab->recovery().set_clock([&now] { return now; });
  RecoveryTimes fast;
  fast.went_away = {.timeout = 20, .initial_delay = 0.0, .poll_interval = 0.2, .settle = 0.0};
  tab->recovery().set_times(fast);
  const QString reset = QStringLiteral("[INFO] Shell connection reset; restarting shell…");
  const QString away = QStringLiteral("[WARNING] device went away (reboot/unplug) — waiting for it to come back…");
  // The losses come at 1005, 1010 and 1015 on the test's clock. Each is answered by a state check
  // that finds the device online and restarts the shell. The loop waits for that line before the
  // next loss, so the checks do not overlap.
  for (int i = 1; i <= 3; ++i) {
    now += 5;
    Q_EMIT tab->page_area().page<ShellPanel>()->disconnected();
    ASSERT_TRUE(wait_until([&] { return lines->count(reset) == i; }, 15000)) << lines->dump().toStdString();
  }
  now += 5;  // 15 s after the first loss
  Q_EMIT tab->page_area().page<ShellPanel>()->disconnected();
  // Straight to a wait, at once: no state check ran.
  EXPECT_EQ(lines->count(away), 1);
  EXPECT_EQ(lines->count(reset), 3);
  EXPECT_TRUE(tab->recovery().reconnecting());
  ASSERT_TRUE(wait_until([&] { return lines->has(QStringLiteral("[OK] device back online — reconnected")); }, 20000));
  // The history was cleared: the next loss is checked again.
  now += 1;
  // The clock stands at 1021, still within 30 seconds of the first loss. Had the history been
  // kept, this would be the fifth loss in the window and lead to another wait; the fourth reset
  // line shows that counting began anew.
  Q_EMIT tab->page_area().page<ShellPanel>()->disconnected();
  ASSERT_TRUE(wait_until([&] { return lines->count(reset) == 4; }, 15000)) << lines->dump().toStdString();
  EXPECT_EQ(lines->count(away), 1);
  // Losses 30 s or more apart are each checked.
  now += 31;
  Q_EMIT tab->page_area().page<ShellPanel>()->disconnected();
  now += 31;
  Q_EMIT tab->page_area().page<ShellPanel>()->disconnected();
  now += 31;
  Q_EMIT tab->page_area().page<ShellPanel>()->disconnected();
  // The last three losses fall at 1052, 1083 and 1114, so no two share a window of 30 seconds.
  // They are signalled without waiting in between, and each still gets its own check: four reset
  // lines before, seven now.
  ASSERT_TRUE(wait_until([&] { return lines->count(reset) == 7; }, 15000)) << lines->dump().toStdString();
  EXPECT_EQ(lines->count(away), 1);
  tab->close_session();
}

TEST_F(DeviceTabOnDevice, RebootToRecoverySendsItAndStartsNoWait) {
  test::ScriptedPrompter prompter;
  auto& dev = sim().start_device("headunit");
  Lines* lines = nullptr;
  auto tab = connected_tab(dev, lines);
  // The answer is queued before the call, because reboot() asks and takes the reply before it
  // returns. For the same reason the question can be checked right after it.
  prompter.push_button(QMessageBox::Yes);
  tab->reboot(QStringLiteral("recovery"));
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].title, "Reboot");
  EXPECT_EQ(prompter.asked[0].text, "Reboot device to recovery?");
  EXPECT_TRUE(lines->has(QStringLiteral("[INFO] rebooting to recovery…")));
  ASSERT_TRUE(wait_until(
      [&] {
        return lines->has(QStringLiteral(
            "[INFO] recovery does not provide a normal Android shell; click Reconnect after booting Android normally."));
      },
      15000))
      << lines->dump().toStdString();
  EXPECT_TRUE(lines->has(QStringLiteral("[OK] reboot command accepted — entering recovery…")));
  const auto services = services_of(dev);
  // The log line alone would not prove that anything was sent; the device's own journal does.
  EXPECT_NE(std::find(services.begin(), services.end(), "reboot:recovery"), services.end());
  // No waiter may exist: a device in recovery gives no normal Android shell, so waiting for one
  // would run to its timeout. Reconnect is shown instead, and the user decides when to press it.
  EXPECT_EQ(tab->recovery().waiter(), nullptr);
  EXPECT_FALSE(tab->recovery().reconnecting());
  EXPECT_FALSE(tab->recovery().reboot_in_progress());
  EXPECT_FALSE(tab->header().reconnect()->isHidden());
  EXPECT_EQ(tab->status()->sentence(), "Rebooted to recovery — reconnect after Android is ready");
  tab->close_session();
}

TEST_F(DeviceTabOnDevice, RiskyRebootOnTheHeadUnitWarnsAndEnterAnswersNo) {
  auto& dev = sim().start_device("headunit");
  Lines* lines = nullptr;
  auto tab = connected_tab(dev, lines);
  ASSERT_TRUE(tab->automotive());
  QString shown;
  // The real box: Enter takes its default button.
  QTimer::singleShot(100, [&] {
    // reboot() blocks in the box's own event loop, and this timer fires inside it. The shown text
    // is kept for later, as the box is gone once the key was handled. If no box is open, the text
    // stays empty and the check on it fails.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    shown = box->text();
    QTest::keyClick(box, Qt::Key_Return);
  });
  tab->reboot(QStringLiteral("bootloader"));
  EXPECT_TRUE(shown.startsWith(QStringLiteral("⚠ AUTOMOTIVE DEVICE\n\nReboot to BOOTLOADER?\n\nOn Android Automotive")))
      << shown.toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("exposes bootloader and how to recover it.")));
  // Enter having chosen No shows in three places: no reboot is marked as running, none was logged
  // and none reached the device. Should the default button ever change, these are the checks that
  // catch it.
  EXPECT_FALSE(tab->recovery().reboot_in_progress());
  EXPECT_FALSE(lines->has_prefix(QStringLiteral("[INFO] rebooting")));
  const auto services = services_of(dev);
  EXPECT_EQ(std::find(services.begin(), services.end(), "reboot:bootloader"), services.end());
  tab->close_session();
}

TEST_F(DeviceTabOnDevice, AdbServerRestartPausesThenWaitsOrReportsTheFailure) {
  auto& dev = sim().start_device("headunit");
  Lines* lines = nullptr;
  auto tab = connected_tab(dev, lines);
  RecoveryTimes fast;
  fast.adb_restart = {.timeout = 20, .initial_delay = 0.0, .poll_interval = 0.2, .settle = 0.0};
  tab->recovery().set_times(fast);
  // Created after the tab is connected, so it counts only further announcements. A restart of the
  // adb server must not look like a new connection to whoever listens.
  QSignalSpy connected(tab.get(), &DeviceTab::connected);

  tab->prepare_for_adb_restart();
  EXPECT_EQ(tab->status()->sentence(), "Restarting local ADB server…");
  EXPECT_FALSE(tab->header().more()->isEnabled());
  EXPECT_TRUE(tab->recovery().adb_restart_in_progress());
  EXPECT_TRUE(tab->page_area().page<ShellPanel>()->android_widget->paused());
  // A lost shell meanwhile changes nothing.
  Q_EMIT tab->page_area().page<ShellPanel>()->disconnected();
  // The restart takes the shell away by itself. Were that loss treated as a device that went away,
  // a second wait would run beside the one that follows the restart.
  EXPECT_FALSE(tab->recovery().reconnecting());
  // A failed restart gives the header back to the user but leaves the shell paused, and no wait is
  // started.
  tab->finish_adb_restart(false);
  EXPECT_EQ(tab->status()->sentence(), "ADB restart failed — try Restart ADB again");
  EXPECT_EQ(tab->status()->state(), "error");
  EXPECT_TRUE(tab->header().more()->isEnabled());
  EXPECT_TRUE(tab->page_area().page<ShellPanel>()->android_widget->paused());
  // Without a preceding prepare, finishing does nothing.
  tab->finish_adb_restart(true);
  // The failure above ended the restart, so a late call that reports success has nothing to finish
  // and must not start a wait.
  EXPECT_FALSE(tab->recovery().reconnecting());

  tab->prepare_for_adb_restart();
  tab->finish_adb_restart(true);
  EXPECT_TRUE(lines->has(QStringLiteral("[INFO] ADB restarted — waiting for the USB transport to reappear…")));
  ASSERT_TRUE(wait_until([&] { return lines->has(QStringLiteral("[OK] device back online — reconnected")); }, 20000))
      << lines->dump().toStdString();
  // The shell is let go again only on the path that ends with the device back online.
  EXPECT_FALSE(tab->page_area().page<ShellPanel>()->android_widget->paused());
  // After this recovery the sentence names the device by its serial, not by the name the target or
  // the probe gave.
  EXPECT_EQ(tab->status()->sentence(), QStringLiteral("Connected — ") + QString::fromStdString(dev.serial()));
  wait_until([] { return false; }, 50);
  EXPECT_EQ(connected.count(), 0) << "connected was announced again";
  tab->close_session();
}

TEST_F(DeviceTabOnDevice, LocalTerminalRebootIsRecoveredWithoutARebootOfItsOwn) {
  auto& dev = sim().start_device("headunit");
  Lines* lines = nullptr;
  auto tab = connected_tab(dev, lines);
  // The signal is sent by the test in place of a command typed into the local terminal, so no
  // reboot takes place at all. That is what lets the end of the test prove that the tab sends none
  // of its own.
  Q_EMIT tab->page_area().page<ShellPanel>()->adb_reboot_requested(QStringLiteral("recovery"));
  EXPECT_TRUE(lines->has(QStringLiteral("[INFO] local terminal sent adb reboot recovery; preparing shell recovery…")))
      << lines->dump().toStdString();
  EXPECT_TRUE(tab->page_area().page<ShellPanel>()->android_widget->paused());
  EXPECT_EQ(tab->status()->sentence(), "Rebooted to recovery — reconnect after Android is ready");
  EXPECT_FALSE(tab->header().reconnect()->isHidden());
  EXPECT_FALSE(tab->recovery().reconnecting());

  // A plain reboot: a went-away wait, the reboot mark kept while it runs.
  Q_EMIT tab->page_area().page<ShellPanel>()->adb_reboot_requested(QString());
  EXPECT_TRUE(lines->has(QStringLiteral("[INFO] local terminal sent adb reboot; preparing shell recovery…")));
  EXPECT_TRUE(tab->recovery().reconnecting());
  EXPECT_TRUE(tab->recovery().reboot_in_progress());
  EXPECT_NE(tab->recovery().waiter(), nullptr);
  tab->close_session();
  // Gives a reboot sent by mistake some time to reach the device before its journal is read.
  wait_until([] { return false; }, 100);
  const auto services = services_of(dev);
  EXPECT_TRUE(
      std::none_of(services.begin(), services.end(), [](const std::string& s) { return s.rfind("reboot:", 0) == 0; }));
}

TEST_F(DeviceTabOnDevice, VeritySwitchLogsThenAsksAndNoLeavesTheDeviceRunning) {
  test::ScriptedPrompter prompter;
  auto& dev = sim().start_device("rooted");
  Lines* lines = nullptr;
  auto tab = connected_tab(dev, lines);
  // The verity switch needs adbd as root: restart it so and bring it back.
  auto rooted = std::async(std::launch::async, [&] { return tab->handler()->root(true); });
  // root() blocks until adbd is back, and it is this thread that brings it back, so the call runs
  // on a thread of its own. Its result may be fetched only after the reconnect; asking earlier
  // would leave both sides waiting for each other.
  ASSERT_TRUE(sim().wait_for_state(dev.serial(), "offline", 10)) << sim().state_of(dev.serial());
  ASSERT_TRUE(sim().reconnect(dev));
  ASSERT_TRUE(rooted.get().success);
  prompter.push_button(QMessageBox::No);
  // Separators count as actions, which makes this number 6: root, unroot, separator, remount,
  // mount, separator, disable-verity. A change in the menu's order moves the index, and the test
  // would then trigger another action.
  tab->header().root_menu()->actions()[6]->trigger();  // adb disable-verity  (sync + reboot)
  EXPECT_EQ(lines->all.constLast(), "[INFO] disable-verity…");
  ASSERT_TRUE(wait_until(
      [&] {
        return lines->has_prefix(QStringLiteral("[OK] disable-verity (+ sync): ")) ||
               lines->has_prefix(QStringLiteral("[ERROR] disable-verity: "));
      },
      20000))
      << lines->dump().toStdString();
  ASSERT_TRUE(lines->has_prefix(QStringLiteral("[OK] disable-verity (+ sync): "))) << lines->dump().toStdString();
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].title, "Reboot required");
  EXPECT_EQ(prompter.asked[0].text,
            "disable-verity done and filesystem synced.\n\nA reboot is required for it to take effect. Reboot now?");
  const auto services = services_of(dev);
  EXPECT_NE(std::find(services.begin(), services.end(), "disable-verity:"), services.end());
  // The verity service was called and the file system synced, but No was answered, so no service
  // whose name starts with "reboot:" may appear. rfind with position 0 is a test for the beginning
  // of the string.
  EXPECT_TRUE(
      std::none_of(services.begin(), services.end(), [](const std::string& s) { return s.rfind("reboot:", 0) == 0; }));
  bool synced = false;
  for (const auto& c : dev.shell_commands()) synced = synced || c == "sync";
  EXPECT_TRUE(synced);
  EXPECT_FALSE(tab->recovery().reboot_in_progress());
  tab->close_session();
}

TEST_F(DeviceTabOnDevice, CloseWhileTheProbeRunsReturnsAtOnceAndDisconnectsAfterwardsOffTheUiThread) {
  auto& dev = sim().start_device(velmora::test::SimFixture::profile_with_faults(
      "headunit", {{{"match", "__velmora_probe_prompt__"}, {"hang", true}}}));
  auto tab = std::make_unique<DeviceTab>(target(dev));
  auto d = std::make_shared<Disconnects>();
  // Installed before the event loop turns, so it is in place however early the session is closed.
  watch_disconnects(*tab, d);
  // The handler arrives at the identity time while the probe still hangs.
  ASSERT_TRUE(wait_until([&] { return tab->has_handler(); }, 20000));
  // Proves the setting: an adb process with the probe's end marker and this serial is still
  // running. Without it the test could pass with a probe that had long finished.
  ASSERT_FALSE(running_command_lines("__velmora_probe_end__", dev.serial()).empty()) << "no probe adb ran";
  QElapsedTimer t;
  t.start();
  tab->close_session();
  // The limit is far below what ending a hung probe and disconnecting may take, so a close that
  // waits for either of them on the UI thread fails here.
  EXPECT_LT(t.elapsed(), 200) << "close_session waited";
  EXPECT_TRUE(tab->session_closed());
  ASSERT_TRUE(wait_until([&] { return d->count() == 1; }, 10000));
  EXPECT_FALSE(d->calls[0].second) << "the disconnect ran on the UI thread";
  // The tab still holds its handler after the close, so its address can be compared with the one
  // that was disconnected.
  EXPECT_EQ(d->calls[0].first, tab->handler().get());
  // Closing must also end the hung adb process itself, not just stop listening to it. The fault
  // would otherwise keep it running.
  ASSERT_TRUE(wait_until([&] { return running_command_lines("__velmora_probe_end__", dev.serial()).empty(); }, 5000));
  expect_released_and_still_attached(d, dev);
  // A second close, then the destructor, and some turns of the event loop: each of them could
  // start another disconnect, and the count must remain at one.
  tab->close_session();
  tab.reset();
  wait_until([] { return false; }, 200);
  EXPECT_EQ(d->count(), 1);
}

TEST_F(DeviceTabOnDevice, CloseWhileAWaiterPollsReturnsAtOnceAndLeavesNoAdb) {
  // The device stays away for 60 seconds, longer than this test needs it, so the waiter is sure to
  // be still polling when the tab closes.
  auto& dev = sim().start_device(velmora::test::SimFixture::profile_with_faults(
      "headunit", {{{"match", "^velmora-go-away$"}, {"away_ms", 60000}}}));
  Lines* lines = nullptr;
  auto tab = connected_tab(dev, lines);
  auto d = std::make_shared<Disconnects>();
  watch_disconnects(*tab, d);
  RecoveryTimes fast;
  fast.went_away = {.timeout = 120, .initial_delay = 0.0, .poll_interval = 0.3};
  tab->recovery().set_times(fast);
  tab->handler()->shell(QStringLiteral("velmora-go-away"), ShellOptions{.timeout = Timeout(Seconds::whole(5))});
  ASSERT_TRUE(sim().wait_for_state(dev.serial(), "offline", 10));
  // The lost shell starts the wait.
  ASSERT_TRUE(wait_until([&] { return tab->recovery().reconnecting(); }, 15000)) << lines->dump().toStdString();
  ASSERT_NE(tab->recovery().waiter(), nullptr);
  ASSERT_TRUE(tab->recovery().waiter()->isRunning());
  // At 0.3 seconds between polls, 800 ms leave room for about two of them, so the close meets a
  // waiter that is at work and not one that has just been started.
  wait_until([] { return false; }, 800);
  QElapsedTimer t;
  t.start();
  tab->close_session();
  EXPECT_LT(t.elapsed(), 200) << "close_session waited";
  ASSERT_TRUE(wait_until([&] { return d->count() == 1; }, 30000));
  EXPECT_FALSE(d->calls[0].second) << "the disconnect ran on the UI thread";
  // The disconnect's own adb client runs on after the disconnect began: wait
  // for it to end; what still runs then was left behind.
  const std::string server = "-P " + std::to_string(sim().server_port());
  // Lists the processes that name this private server's port, without the server itself, whose
  // command line holds the word "server". What is left are adb clients.
  const auto clients = [&] {
    std::vector<std::string> left;
    for (const std::string& p : running_command_lines(server))
      if (p.find("server") == std::string::npos) left.push_back(p);
    return left;
  };
  // The result is not checked here, because the loop that follows looks again and names each
  // client that is still there, which says more than a failed wait.
  wait_until([&] { return clients().empty(); }, 10000);
  for (const std::string& p : running_command_lines(server))
    EXPECT_NE(p.find("server"), std::string::npos) << "an adb client was left: " << p;
  EXPECT_FALSE(lines->has(QStringLiteral("[OK] device back online — reconnected")));
}

// The ends of a tab's workers and its disconnect, as they happen, from any
// thread.
struct Events {
  std::mutex mutex;
  std::vector<std::string> seen;
  void add(const char* what) {
    std::lock_guard lock(mutex);
    seen.emplace_back(what);
  }
  // Hands out a copy, so the caller can compare or poll it without holding the lock against the
  // threads that add to it.
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

// Holds a worker thread until the test opens it (at the latest when it goes
// out of scope, so a failed test leaves no thread held).
struct Hold {
  std::mutex mutex;
  std::condition_variable cv;
  bool opened = false;
  void wait() {
    std::unique_lock lock(mutex);
    // The flag is tested under the lock and not just the notification awaited, so an open() that
    // comes before the wait is not lost and a wake-up without cause does not let the thread go.
    cv.wait(lock, [this] { return opened; });
  }
  void open() {
    {
      std::lock_guard lock(mutex);
      opened = true;
    }
    cv.notify_all();
  }
};

TEST_F(DeviceTabOnDevice, CloseDisconnectsOnlyAfterTheProbeAndTheWaiterEnded) {
  // The probe hangs, and the waiter's shell check takes the device 1.5 s.
  // Either the cancelled probe ends at once and the waiter last, or the
  // connect worker is held in its hand-over of the handler until the waiter
  // has ended.
  for (const bool probe_last : {false, true}) {
    SCOPED_TRACE(probe_last ? "the probe ends last" : "the waiter ends last");
    // Two faults set the pace: the probe never answers by itself, and "echo 1", the waiter's check
    // of the shell, takes 1.5 seconds. The close thus finds both threads busy in each round.
    auto& dev = sim().start_device(velmora::test::SimFixture::profile_with_faults(
        "headunit",
        {{{"match", "__velmora_probe_prompt__"}, {"hang", true}}, {{"match", "^echo 1$"}, {"delay_ms", 1500}}}));
    auto tab = std::make_unique<DeviceTab>(target(dev));
    Lines lines(*tab);
    RecoveryTimes fast;
    fast.manual = {.timeout = 60, .initial_delay = 0.0, .poll_interval = 0.2, .settle = 0.0};
    tab->recovery().set_times(fast);
    auto events = std::make_shared<Events>();
    tab->set_disconnector([events](const std::shared_ptr<ADBHandler>& h) {
      // Noted before the handler is asked to disconnect, so its place in the list tells when the
      // disconnect began, not when it was done.
      events->add("disconnect");
      h->disconnect(true);
    });
    FunctionThread* worker = tab->connect_worker();
    ASSERT_NE(worker, nullptr);
    // A direct connection runs the lambda in the thread that is ending, at that moment. With a
    // queued one the order would be that of the UI thread's event loop, and the test would not
    // measure what it claims.
    QObject::connect(
        worker, &QThread::finished, worker, [events] { events->add("probe"); }, Qt::DirectConnection);
    auto hold = std::make_shared<Hold>();
    // Opens the hold on each way out of this round. It is declared after the tab and so destroyed
    // before it, which means the connect worker is free to end when the tab is torn down.
    const struct OpenAtEnd {
      Hold& hold;
      ~OpenAtEnd() { hold.open(); }
    } open_at_end{*hold};
    if (probe_last) {
      // After the tab's own connections: the handler is on its way to the tab.
      tab->connection()->set_after_hand_over_for_tests([hold] { hold->wait(); });
    }
    ASSERT_TRUE(wait_until([&] { return tab->has_handler(); }, 20000)) << lines.dump().toStdString();
    ASSERT_FALSE(running_command_lines("__velmora_probe_end__", dev.serial()).empty()) << "no probe adb ran";
    ASSERT_TRUE(worker->isRunning());
    // A manual reconnect starts the waiter while the first connect's probe is still hanging, so
    // two threads use the same handler at the time of the close.
    tab->reconnect_device();
    FunctionThread* waiter = tab->recovery().waiter();
    ASSERT_NE(waiter, nullptr);
    QObject::connect(
        waiter, &QThread::finished, waiter, [events] { events->add("waiter"); }, Qt::DirectConnection);
    // The waiter sits in its shell check.
    ASSERT_TRUE(wait_until([&] { return times_run(dev, "echo 1") > 0; }, 10000)) << lines.dump().toStdString();
    ASSERT_TRUE(waiter->isRunning());

    tab->close_session();
    if (probe_last) {
      // With the worker held, the first event can only come from the waiter or from a disconnect
      // that was too early. Opening the hold after that event lets the worker end second.
      ASSERT_TRUE(wait_until([&] { return !events->snapshot().empty(); }, 20000));
      hold->open();
    }
    ASSERT_TRUE(wait_until([&] { return events->snapshot().size() == 3; }, 20000));
    // The two rounds turn the order of the threads round, but the disconnect has to be last in
    // both. A tab that waited for just one of the two threads would fail in one round.
    const std::vector<std::string> order = probe_last ? std::vector<std::string>{"waiter", "probe", "disconnect"}
                                                      : std::vector<std::string>{"probe", "waiter", "disconnect"};
    EXPECT_EQ(events->snapshot(), order);
    ASSERT_TRUE(tab->handler());
    // The event marked the beginning of the disconnect, so its end is awaited separately before
    // the server is asked for the device's state.
    EXPECT_TRUE(wait_until([&] { return tab->handler()->to_text().endsWith(QStringLiteral(" idle>")); }, 10000));
    EXPECT_EQ(sim().state_of(dev.serial()), "device");
  }
}

TEST_F(DeviceTabOnDevice, HandlerWhoseDeliveryWasQueuedAtCloseIsDisconnectedOnce) {
  auto& dev = sim().start_device("headunit");
  auto tab = std::make_unique<DeviceTab>(target(dev));
  auto d = std::make_shared<Disconnects>();
  watch_disconnects(*tab, d);
  std::atomic<int> offered{0};
  QSemaphore handed;
  // The hook runs on the connect worker after it has passed the handler on. The semaphore tells
  // the test's thread so without needing an event loop.
  tab->connection()->set_after_hand_over_for_tests([&offered, &handed] {
    ++offered;
    handed.release();
  });
  tab->start_connect();
  // The UI thread does not turn: the handler's delivery stays queued.
  ASSERT_TRUE(handed.tryAcquire(1, 20000));
  ASSERT_EQ(offered.load(), 1);
  tab->close_session();
  wait_until([] { return false; }, 300);
  ASSERT_TRUE(wait_until([&] { return d->count() >= 1; }, 30000));
  // The tab never takes a handler that arrives after its close, yet somebody has to let the device
  // go: it is disconnected once, off the UI thread, and the second pause shows that no other
  // disconnect follows.
  EXPECT_FALSE(tab->has_handler());
  expect_released_and_still_attached(d, dev);
  wait_until([] { return false; }, 300);
  EXPECT_EQ(d->count(), 1);
  EXPECT_FALSE(d->calls[0].second);
}

// The same when the connect's thread had already ended at the close: its
// handler and its details are both still queued for the tab.
TEST_F(DeviceTabOnDevice, HandlerOfAConnectThatEndedBeforeItsDeliveryIsDisconnectedOnce) {
  auto& dev = sim().start_device("headunit");
  auto tab = std::make_unique<DeviceTab>(target(dev));
  auto d = std::make_shared<Disconnects>();
  watch_disconnects(*tab, d);
  tab->start_connect();
  FunctionThread* worker = tab->connect_worker();
  ASSERT_NE(worker, nullptr);
  // The UI thread does not turn: nothing the connect reports arrives.
  ASSERT_TRUE(worker->wait(20000));
  ASSERT_FALSE(tab->has_handler());
  tab->close_session();
  ASSERT_TRUE(wait_until([&] { return d->count() >= 1; }, 30000));
  EXPECT_FALSE(tab->has_handler());
  expect_released_and_still_attached(d, dev);
  EXPECT_EQ(d->count(), 1);
  EXPECT_FALSE(d->calls[0].second);
}

// The handler's log lines are the tab's trace while it lives; from its close
// on, what the handler still logs (here a second connect, run by the final
// disconnect) is traced no more.
TEST_F(DeviceTabOnDevice, TheHandlersLogIsTracedUntilTheTabCloses) {
  auto& dev = sim().start_device("headunit");
  auto tab = std::make_unique<DeviceTab>(target(dev));
  QStringList traced;
  QObject::connect(tab.get(), &DevicePage::trace, [&traced](const QString& line) { traced << line; });
  std::atomic<bool> reconnected{false};
  std::atomic<bool> disconnected{false};
  // Connecting again inside the disconnector makes the handler log a second "Connected to" line
  // after the close. The result is kept and checked later, since without a successful connect
  // there would be no line to be held back.
  tab->set_disconnector([&](const std::shared_ptr<ADBHandler>& h) {
    reconnected = h->connect(true).success;
    h->disconnect(true);
    disconnected = true;
  });
  const QString connected_line = QStringLiteral("[INFO] Connected to ") + QString::fromStdString(dev.serial());
  const auto connected_lines = [&] {
    int n = 0;
    for (const QString& line : traced)
      if (line.startsWith(connected_line)) ++n;
    return n;
  };
  tab->start_connect();
  // Waits for the first such line to be traced, which shows that the trace works while the tab is
  // open. The single line at the end would otherwise prove little.
  ASSERT_TRUE(wait_until([&] { return tab->has_handler() && connected_lines() == 1; }, 20000))
      << traced.join(u'\n').toStdString();
  tab->close_session();
  ASSERT_TRUE(wait_until([&] { return disconnected.load(); }, 30000));
  EXPECT_TRUE(reconnected.load());
  // Whatever the handler posted before the disconnect returned is delivered
  // before this mark.
  bool marked = false;
  QTimer::singleShot(0, [&marked] { marked = true; });
  ASSERT_TRUE(wait_until([&] { return marked; }));
  // Still one line: the one from before the close. The second connect did happen, as checked
  // above, but its line no longer reached the trace.
  EXPECT_EQ(connected_lines(), 1) << traced.join(u'\n').toStdString();
}

TEST_F(DeviceTabOnDevice, SplitViewFourPanesAndBack) {
  test::ScriptedPrompter prompter;
  auto& dev = sim().start_device("headunit");
  Lines* lines = nullptr;
  auto tab = connected_tab(dev, lines);
  // One index into the offered options for each pane, in the order of the labels: 0 to 3 give
  // Terminal, Device Control, Files and Logcat. The same numbers are what the chooser presets for
  // four panes.
  prompter.push_picks({0, 1, 2, 3});
  tab->split_view().configure(4);
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].kind, "picks");
  EXPECT_EQ(prompter.asked[0].title, "Split view");
  EXPECT_EQ(prompter.asked[0].text, "Four-pane grid\nChoose distinct views. The panes share this one device session.");
  EXPECT_EQ(prompter.asked[0].labels, (QStringList{"Top left", "Top right", "Bottom left", "Bottom right"}));
  EXPECT_EQ(prompter.asked[0].options, (QStringList{"⌨  Terminal", "🎛  Device Control", "📁  Files", "📜  Logcat"}));
  EXPECT_EQ(prompter.asked[0].preset, (QList<int>{0, 1, 2, 3}));
  ASSERT_EQ(tab->split_view().keys(), (QStringList{"shell", "controls", "files", "logcat"}));
  // The pages on view move from the tab widget to the workspace, and so does the header's bar,
  // because the tab widget whose corner held it is no longer on show.
  EXPECT_EQ(tab->content_stack()->currentWidget(), tab->split_view().workspace());
  EXPECT_FALSE(tab->header().restore_split()->isHidden());
  EXPECT_EQ(tab->header().split_menu()->title(), "Split view (4 panes)");
  ASSERT_NE(tab->split_view().root(), nullptr);
  EXPECT_EQ(tab->split_view().root()->objectName(), "sessionSplitter");
  EXPECT_EQ(tab->split_view().root()->count(), 2);
  // The grid is an outer splitter with two rows, each a splitter of two panes. The keys fill it
  // row by row, so the first is top left and the fourth bottom right.
  auto* top = qobject_cast<QSplitter*>(tab->split_view().root()->widget(0));
  auto* bottom = qobject_cast<QSplitter*>(tab->split_view().root()->widget(1));
  ASSERT_TRUE(top && bottom);
  EXPECT_EQ(top->widget(0), tab->split_view().pane("shell"));
  EXPECT_EQ(bottom->widget(1), tab->split_view().pane("logcat"));
  EXPECT_EQ(tab->split_view().pane("files")->findChild<QLabel*>("splitPaneTitle")->text(), "  📁  Files");
  EXPECT_TRUE(tab->split_view().workspace()->isAncestorOf(tab->header().bar()));
  // Never shown Logcat is built in its pane.
  ASSERT_TRUE(wait_until([&] { return tab->page_area().built_page(QStringLiteral("logcat")) != nullptr; }, 2000));
  // A page can be in one place only, so the four in the panes have left the tab bar. Of the eight
  // labels four remain.
  EXPECT_EQ(tab->page_area().labels(), (QStringList{"Apps", "Phone", "Webcam", "IVI Displays"}));

  // Even sizes after a drag, in both rows.
  tab->resize(1400, 900);
  wait_until([] { return false; }, 200);
  // The rows are dragged apart in opposite directions, 900 to 300 above and 200 to 1000 below, so
  // evening out just one of them would be noticed. Two pixels are allowed for rounding.
  top->setSizes({900, 300});
  bottom->setSizes({200, 1000});
  tab->split_view().even_sizes();
  EXPECT_LE(std::abs(top->sizes()[0] - top->sizes()[1]), 2);
  EXPECT_LE(std::abs(bottom->sizes()[0] - bottom->sizes()[1]), 2);

  // Terminal in a pane stays; Apps leaves split view.
  tab->show_subtab(QStringLiteral("terminal"));
  // "terminal" leads to the page that is already in a pane, so there is nothing to leave split
  // view for. Apps has no pane and can be shown only as a tab.
  EXPECT_EQ(tab->split_view().keys().size(), 4);
  tab->show_subtab(QStringLiteral("apps"));
  EXPECT_TRUE(tab->split_view().keys().isEmpty());
  // All pages are back in the order they had at the start, not in the order in which the panes
  // gave them up.
  EXPECT_EQ(tab->page_area().labels(),
            (QStringList{"Terminal", "Logcat", "Files", "Device Control", "Apps", "Phone", "Webcam", "IVI Displays"}));
  EXPECT_EQ(tab->device_tabs()->currentWidget(), tab->page_area().routed("apps"));
  EXPECT_EQ(tab->content_stack()->currentWidget(), tab->device_tabs());
  EXPECT_TRUE(tab->header().restore_split()->isHidden());
  EXPECT_EQ(tab->header().split_menu()->title(), "Split view");
  EXPECT_EQ(tab->device_tabs()->cornerWidget(Qt::TopRightCorner), tab->header().bar());
  tab->close_session();
}

TEST_F(DeviceTabOnDevice, SplitViewRefusesTheSamePageTwiceAndRestoresTheCanonicalOrder) {
  test::ScriptedPrompter prompter;
  auto& dev = sim().start_device("headunit");
  Lines* lines = nullptr;
  auto tab = connected_tab(dev, lines);
  prompter.push_picks({2, 2});  // Files twice
  tab->split_view().configure(2);
  EXPECT_TRUE(tab->split_view().keys().isEmpty());
  // Two questions: the chooser, then the message that refuses the choice. The split is not built,
  // not even with one pane.
  ASSERT_EQ(prompter.asked.size(), 2u);
  EXPECT_EQ(prompter.asked[0].labels, (QStringList{"Left", "Right"}));
  EXPECT_EQ(prompter.asked[1].text,
            "Choose a different view for every pane. A page cannot be shown twice in one session.");

  tab->split_view().activate({QStringLiteral("logcat"), QStringLiteral("files")}, true);
  ASSERT_EQ(tab->split_view().keys().size(), 2);
  // The second argument asks for panes one above the other, which Qt calls a vertical splitter;
  // without it they stand side by side.
  EXPECT_EQ(tab->split_view().root()->orientation(), Qt::Vertical);
  // A new split first returns the old panes.
  tab->split_view().activate({QStringLiteral("shell"), QStringLiteral("controls")});
  // Logcat and Files have to be back in the tab bar before the new panes are taken out. Were they
  // left behind in the old splitter, they would be missing from the labels checked next.
  EXPECT_EQ(tab->split_view().keys(), (QStringList{"shell", "controls"}));
  EXPECT_EQ(tab->page_area().labels(), (QStringList{"Logcat", "Files", "Apps", "Phone", "Webcam", "IVI Displays"}));
  QTest::mouseClick(tab->header().restore_split(), Qt::LeftButton);
  EXPECT_EQ(tab->page_area().labels(),
            (QStringList{"Terminal", "Logcat", "Files", "Device Control", "Apps", "Phone", "Webcam", "IVI Displays"}));
  // A cancelled chooser changes nothing.
  tab->split_view().configure(2, true);
  // No picks are queued for this call, which the prompter answers like a cancelled dialog. The
  // labels show that the chooser did open, with the names for panes one above the other.
  EXPECT_EQ(prompter.asked.back().labels, (QStringList{"Top", "Bottom"}));
  EXPECT_TRUE(tab->split_view().keys().isEmpty());
  // Requests it cannot honour change nothing.
  tab->split_view().activate({QStringLiteral("shell"), QStringLiteral("apps")});
  tab->split_view().activate({QStringLiteral("shell"), QStringLiteral("shell")});
  // Three panes fit neither of the layouts, which take two or four. Together with the request for
  // Apps, which is not among the views offered for a pane, and the one for the same page twice, it
  // must leave the tabs as they are.
  tab->split_view().activate({QStringLiteral("shell"), QStringLiteral("files"), QStringLiteral("logcat")});
  EXPECT_TRUE(tab->split_view().keys().isEmpty());
  tab->close_session();
}

TEST_F(DeviceTabOnDevice, SplitOfAKeyWithoutAPageOnATerminalOnlyTabChangesNothing) {
  auto& dev = sim().start_device("headunit");
  DeviceTab tab(target(dev), nullptr, true);
  Lines lines(tab);
  tab.resize(1000, 700);
  tab.show();
  ASSERT_TRUE(wait_until([&] { return tab.has_handler() && tab.page_area().page<ShellPanel>(); }, 20000))
      << lines.dump().toStdString();
  // The precondition for what follows: the key is a known one for split view, but no page stands
  // behind it on this kind of tab.
  ASSERT_EQ(tab.page_area().routed(QStringLiteral("controls")), nullptr);
  const QStringList labels = tab.page_area().labels();
  ASSERT_EQ(labels, QStringList{"Terminal"});

  // Device Control is in the split table, but this tab has no such page.
  tab.split_view().activate({QStringLiteral("shell"), QStringLiteral("controls")});
  // The missing page comes second in one request and first in another. In the first case a page
  // that does exist stands before it, so it must not be moved into a pane before the gap is
  // noticed.
  tab.split_view().activate({QStringLiteral("controls"), QStringLiteral("shell")}, true);
  tab.split_view().activate(
      {QStringLiteral("shell"), QStringLiteral("controls"), QStringLiteral("files"), QStringLiteral("logcat")});
  EXPECT_TRUE(tab.split_view().keys().isEmpty());
  EXPECT_EQ(tab.split_view().root(), nullptr);
  EXPECT_EQ(tab.content_stack()->currentWidget(), tab.device_tabs());
  // Checked against the labels read before the requests: the one page must still be in the tab
  // bar, and must be the current one.
  EXPECT_EQ(tab.page_area().labels(), labels);
  EXPECT_EQ(tab.device_tabs()->currentWidget(), tab.page_area().page<ShellPanel>());
  EXPECT_TRUE(tab.header().restore_split()->isHidden());
  EXPECT_EQ(tab.header().split_menu()->title(), "Split view");
  tab.close_session();
}

TEST_F(DeviceTabOnDevice, SaveInSplitViewSavesTheFocusedTerminalElseExplains) {
  test::ScriptedPrompter prompter;
  auto& dev = sim().start_device("headunit");
  Lines* lines = nullptr;
  auto tab = connected_tab(dev, lines);
  tab->split_view().activate({QStringLiteral("shell"), QStringLiteral("files")});
  ASSERT_EQ(tab->split_view().keys().size(), 2);
  tab->activateWindow();
  // In split view several pages are on show at once, so the keyboard focus decides whose output is
  // saved. Files has no such output, and the tab explains what to do.
  tab->split_view().pane("files")->setFocus();
  tab->save_active_output();
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].text, "Switch to the Shell or Logcat tab, then Save to write its full output to a file.");
  AnsiConsole* console = tab->page_area().page<ShellPanel>()->term();
  ASSERT_NE(console, nullptr);
  console->setFocus();
  // Focus moves only in an active window and may take a few events, so the save waits until the
  // console really has it.
  ASSERT_TRUE(wait_until([&] { return QApplication::focusWidget() == console; }, 2000));
  tab->save_active_output();
  ASSERT_EQ(prompter.asked.size(), 2u);
  // The console's own save flow ran, not the tab's explanation.
  EXPECT_NE(prompter.asked[1].text, prompter.asked[0].text);
  // The parent of the question tells who asked: the console here, the tab itself when it explains.
  EXPECT_EQ(prompter.asked[1].parent, console);
  tab->close_session();
}

TEST_F(DeviceTabOnDevice, SaveActiveOutputRunsTheSaveOfThePageOnShowElseExplains) {
  test::ScriptedPrompter prompter;
  auto& dev = sim().start_device("headunit");
  Lines* lines = nullptr;
  auto tab = connected_tab(dev, lines);
  ASSERT_NE(tab->page_area().routed(QStringLiteral("ivi")), nullptr);
  const QString explain =
      QStringLiteral("Switch to the Shell or Logcat tab, then Save to write its full output to a file.");
  // The page on show (built when first shown, or not), and whose save flow
  // answers (none: the tab explains).
  struct Row {
    // The page's key, whether the page is built only when first shown, and whose save should
    // answer. A null saver means that the tab itself explains. The keys include "mirror", the
    // second name of the controls page.
    const char* key;
    bool lazy;
    const char* saver;
  } const rows[] = {
      {"shell", false, "console"}, {"logcat", true, "logcat"}, {"files", true, nullptr},  {"mirror", false, nullptr},
      {"apps", true, nullptr},     {"phone", true, nullptr},   {"webcam", true, nullptr}, {"ivi", false, nullptr},
  };
  for (const Row& row : rows) {
    const QString key = QString::fromLatin1(row.key);
    tab->show_subtab(key);
    ASSERT_EQ(tab->device_tabs()->currentWidget(), tab->page_area().routed(key)) << row.key;
    if (row.lazy) {
      // Showing a lazily built page makes its tab current at once, but the page itself comes with
      // the event loop. Saving earlier would reach an empty holder.
      ASSERT_TRUE(wait_until([&] { return tab->page_area().built_page(key) != nullptr; }, 2000)) << row.key;
    }
    const std::size_t before = prompter.asked.size();
    tab->save_active_output();
    // Exactly one more question for each page: the page's own save must not be followed by the
    // tab's explanation, and no page may stay silent.
    ASSERT_EQ(prompter.asked.size(), before + 1) << row.key;
    const test::Asked& asked = prompter.asked.back();
    const bool console = row.saver && QLatin1String(row.saver) == QLatin1String("console");
    const bool logcat = row.saver && QLatin1String(row.saver) == QLatin1String("logcat");
    // The terminal's and the Logcat page's saves ask for the file at once.
    EXPECT_EQ(asked.title, console ? "Save terminal output" : logcat ? "Save logcat" : "Save output") << row.key;
    if (!row.saver) {
      EXPECT_EQ(asked.text, explain) << row.key;
      EXPECT_EQ(asked.parent, tab.get()) << row.key;
    } else if (QLatin1String(row.saver) == QLatin1String("console")) {
      EXPECT_EQ(asked.parent, tab->page_area().page<ShellPanel>()->term()) << row.key;
    } else {
      EXPECT_EQ(asked.parent, tab->page_area().built_page(key)) << row.key;
      EXPECT_NE(asked.text, explain) << row.key;
    }
  }
  tab->close_session();
}

TEST_F(DeviceTabOnDevice, CloseSessionClosesTheBuiltPagesAndBuildsNoOther) {
  auto& dev = sim().start_device("headunit");
  Lines* lines = nullptr;
  auto tab = connected_tab(dev, lines);
  ASSERT_NE(tab->page_area().page<DisplayWall>(), nullptr);
  for (const char* key : {"logcat", "webcam"}) {
    tab->show_subtab(QString::fromLatin1(key));
    ASSERT_TRUE(wait_until([&] { return tab->page_area().built_page(QString::fromLatin1(key)) != nullptr; }, 2000))
        << key;
  }
  // The pages are kept as pointers and asked again after the close, which works because closing a
  // session ends their work but does not delete the widgets.
  auto* logcat = qobject_cast<LogcatPanel*>(tab->page_area().built_page(QStringLiteral("logcat")));
  auto* webcam = qobject_cast<CameraPanel*>(tab->page_area().built_page(QStringLiteral("webcam")));
  ASSERT_TRUE(logcat && webcam);
  EXPECT_FALSE(logcat->closed());
  EXPECT_FALSE(webcam->closed());
  EXPECT_FALSE(tab->page_area().page<MirrorPanel>()->closing());
  auto* rescan = tab->page_area().page<DisplayWall>()->findChild<QPushButton*>(QStringLiteral("displayWallRescan"));
  ASSERT_NE(rescan, nullptr);
  // The displays page is checked by its behaviour: a click on Rescan sends the signal while the
  // page is open and no longer does so once it is closed. The first click makes sure that the
  // button works at all.
  QSignalSpy rescans(tab->page_area().page<DisplayWall>(), &DisplayWall::rescan_requested);
  rescan->click();
  EXPECT_EQ(rescans.count(), 1);

  tab->close_session();
  EXPECT_TRUE(logcat->closed());
  EXPECT_TRUE(webcam->closed());
  EXPECT_TRUE(tab->page_area().page<MirrorPanel>()->closing());
  rescan->click();
  EXPECT_EQ(rescans.count(), 1) << "the displays page was not closed";
  // The holders of the pages never shown build nothing, even when shown now.
  for (const char* key : {"files", "apps", "phone"}) {
    // Showing a page is what normally has it built. After the close that must no longer happen, as
    // a new page would begin to work with a device that the tab has let go.
    tab->show_subtab(QString::fromLatin1(key));
    wait_until([] { return false; }, 50);
    EXPECT_EQ(tab->page_area().built_page(QString::fromLatin1(key)), nullptr) << key;
  }
}

TEST_F(DeviceTabOnDevice, RootOnTheRootedProfileAndRefusalOnTheHeadUnit) {
  auto& rooted = sim().start_device("rooted");
  Lines* lines = nullptr;
  auto tab = connected_tab(rooted, lines);
  tab->header().root_menu()->actions()[0]->trigger();
  // The line appears within the trigger, before adb has answered; the result follows later as a
  // line of its own.
  EXPECT_EQ(lines->all.constLast(), "[INFO] root…");
  // adbd restarts: bring the device back while adb root waits for it.
  ASSERT_TRUE(sim().wait_for_state(rooted.serial(), "offline", 10)) << sim().state_of(rooted.serial());
  // Restarting adbd cuts the device's connection, and the simulated one returns only when told to.
  // The root action waits for it meanwhile, so the order has to be offline first, then the
  // reconnect, then the result.
  ASSERT_TRUE(sim().reconnect(rooted));
  ASSERT_TRUE(wait_until(
      [&] {
        return lines->has_prefix(QStringLiteral("[OK] root: ")) || lines->has_prefix(QStringLiteral("[ERROR] root: "));
      },
      30000));
  EXPECT_TRUE(lines->has(QStringLiteral("[OK] root: restarting adbd as root"))) << lines->dump().toStdString();
  tab->close_session();

  // A device of its own on the same server, whose adbd refuses root. The refusal has to arrive as
  // an error with adbd's own words and without an OK line.
  auto& car = sim().start_device("headunit");
  Lines* car_lines = nullptr;
  auto car_tab = connected_tab(car, car_lines);
  car_tab->header().root_menu()->actions()[0]->trigger();
  ASSERT_TRUE(wait_until([&] { return car_lines->has_prefix(QStringLiteral("[ERROR] root: ")); }, 30000))
      << car_lines->dump().toStdString();
  EXPECT_TRUE(car_lines->dump().contains(QStringLiteral("adbd cannot run as root in production builds")))
      << car_lines->dump().toStdString();
  EXPECT_FALSE(car_lines->has_prefix(QStringLiteral("[OK] root")));
  car_tab->close_session();
}

TEST_F(DeviceTabOnDevice, HeldSlotsQueueAGatedActionWhileABugreportRunsAndCloseShowsNothing) {
  test::ScriptedPrompter prompter;
  auto& dev = sim().start_device("headunit");
  Lines* lines = nullptr;
  auto tab = connected_tab(dev, lines);
  // Both slots held (as by two running gated actions).
  tab->adb_gate()->acquire();
  tab->adb_gate()->acquire();
  tab->show_health();
  // Logged before the action has a slot, so the user sees that the request was taken although it
  // has to queue.
  EXPECT_EQ(lines->all.constLast(), "[INFO] Reading device health…");
  const QString zip = QString::fromStdString(velmora::test::make_temp_dir("bugreport")) + QStringLiteral("/car.zip");
  prompter.push_path(zip);
  tab->capture_bugreport();
  ASSERT_EQ(prompter.asked.back().title, "Save bugreport");
  ASSERT_TRUE(wait_until(
      [&] {
        return lines->has_prefix(QStringLiteral("[OK] bugreport saved: ")) ||
               lines->has_prefix(QStringLiteral("[ERROR] bugreport"));
      },
      60000))
      << lines->dump().toStdString();
  // The bug report gets through while both slots are held, so it does not pass the gate. If it
  // did, this long action would have to wait for the other two, and the wait above would time out.
  EXPECT_TRUE(lines->has(QStringLiteral("[OK] bugreport saved: ") + zip)) << lines->dump().toStdString();
  EXPECT_TRUE(QFile::exists(zip));
  QFile f(zip);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // A zip archive begins with the letters PK, so the file is more than an empty one or an error
  // text under the chosen name.
  EXPECT_EQ(f.read(2), QByteArray("PK"));
  // The health report still waits for a slot; closing now shows nothing.
  EXPECT_FALSE(lines->has_prefix(QStringLiteral("[ERROR] health")));
  EXPECT_EQ(times_run(dev, "dumpsys battery"), 0) << "the health report ran adb with both slots held";
  // The order matters: the tab closes while the health report is still queued, and the slots come
  // free only afterwards. The report then gets its turn in a closed session and must open no
  // viewer and log no error.
  tab->close_session();
  tab->adb_gate()->release();
  tab->adb_gate()->release();
  wait_until([] { return false; }, 500);
  // A viewer would be a window of its own and not a child found through the tab, so all top-level
  // widgets are searched.
  for (QWidget* w : QApplication::topLevelWidgets())
    EXPECT_FALSE(w->isVisible() && qobject_cast<ReportDialog*>(w)) << "a report dialog opened";
  EXPECT_FALSE(lines->has_prefix(QStringLiteral("[ERROR] health")));
}

TEST_F(DeviceTabOnDevice, GatedHeaderActionReachesTheDeviceOnlyOnceASlotIsFree) {
  auto& dev = sim().start_device("headunit");
  Lines* lines = nullptr;
  auto tab = connected_tab(dev, lines);
  const std::shared_ptr<AdbGate>& gate = tab->adb_gate();
  // The probe has given its slot back; then both slots are held, as by two
  // running gated actions.
  ASSERT_TRUE(wait_until([&] { return gate->free_slots() == DeviceTab::ADB_SLOTS; }, 10000));
  gate->acquire();
  gate->acquire();
  const QList<QThread*> parked_before = parked_threads();
  tab->show_health();
  QPointer<QThread> job;
  // The tab gives no access to the job, so it is found as the one worker thread that was not in
  // the list before show_health(). The guarded pointer copes with the thread being deleted once it
  // has ended.
  for (QThread* t : parked_threads())
    if (!parked_before.contains(t) && qobject_cast<FunctionThread*>(t)) job = t;
  ASSERT_TRUE(job) << "the health report started no job";
  ASSERT_TRUE(wait_until([&] { return thread_running(job); }, 5000));
  // The device answers meanwhile, but not to the health report.
  ASSERT_TRUE(tab->handler()->shell(QStringLiteral("echo slots-held")).success);
  // The echo was answered through the handler directly, without a slot, so the device was able to
  // reply. That makes the zero here a sign of the gate and not of a slow device.
  EXPECT_EQ(times_run(dev, "dumpsys battery"), 0) << "the health report ran adb with both slots held";
  EXPECT_TRUE(thread_running(job));

  // One slot free: the report reads the device and opens its viewer.
  QString viewer;
  QTimer closer;
  // The viewer is modal and runs an event loop of its own, so it is closed by a timer that fires
  // inside that loop. Its title is noted first, as the dialog is gone by the time of the check.
  QObject::connect(&closer, &QTimer::timeout, [&viewer] {
    if (auto* dialog = qobject_cast<ReportDialog*>(QApplication::activeModalWidget())) {
      viewer = dialog->windowTitle();
      dialog->reject();
    }
  });
  closer.start(20);
  gate->release();
  ASSERT_TRUE(wait_until([&] { return times_run(dev, "dumpsys battery") == 1; }, 20000)) << lines->dump().toStdString();
  ASSERT_TRUE(wait_until([&] { return !viewer.isEmpty(); }, 30000)) << lines->dump().toStdString();
  closer.stop();
  EXPECT_EQ(viewer, "Device health report");
  EXPECT_FALSE(lines->has_prefix(QStringLiteral("[ERROR] health")));
  ASSERT_TRUE(wait_until([&] { return !thread_running(job); }, 5000));
  // The test still holds one of the two slots, so one free slot means that the report has returned
  // its own. A leak would show as zero and would block later actions for good.
  EXPECT_EQ(gate->free_slots(), 1) << "the report kept its slot";
  gate->release();
  tab->close_session();
}

TEST_F(DeviceTabOnDevice, GoWirelessFailureIsOneErrorLine) {
  test::ScriptedPrompter prompter;
  // A head unit on no network: the switch fails before adb dials anything
  // (with an address it would dial port 5555 of a LAN address).
  auto& dev = sim().start_device(velmora::test::SimFixture::profile_with(
      "headunit", [](nlohmann::json& p) { p["interfaces"] = nlohmann::json::array(); }));
  Lines* lines = nullptr;
  auto tab = connected_tab(dev, lines);
  // The first round answers No and the second Yes to the same question, so the test sees both that
  // a refusal starts nothing and that the error later on comes from a real attempt.
  prompter.push_button(QMessageBox::No);
  tab->go_wireless();
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].title, "Go wireless");
  EXPECT_FALSE(lines->has_prefix(QStringLiteral("[INFO] Switching")));
  prompter.push_button(QMessageBox::Yes);
  tab->go_wireless();
  EXPECT_EQ(lines->all.constLast(), "[INFO] Switching the device to wireless (USB → Wi-Fi)…");
  ASSERT_TRUE(wait_until(
      [&] {
        return lines->has_prefix(QStringLiteral("[ERROR] go wireless: ")) ||
               lines->has_prefix(QStringLiteral("[OK] now reachable"));
      },
      60000))
      << lines->dump().toStdString();
  EXPECT_TRUE(lines->has(QStringLiteral(
      "[ERROR] go wireless: the device reports no Wi-Fi/LAN IP — join it to the same network first, then retry.")))
      << lines->dump().toStdString();
  const auto services = services_of(dev);
  // The switch failed while looking for an address, so adbd was never told to listen on TCP.
  // Otherwise the device would be left in another mode after a failed action.
  EXPECT_TRUE(
      std::none_of(services.begin(), services.end(), [](const std::string& s) { return s.rfind("tcpip:", 0) == 0; }));
  tab->close_session();
}

// ------------------------------------------------- a small screen's window

// The controls inside `root` a user works with, shown on screen: buttons,
// fields, boxes and lists (not the parts of one, such as a list's header).
QList<QWidget*> shown_controls(QWidget* root) {
  QList<QWidget*> out;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    // isVisibleTo() asks about the way up to the root only, so a page that is scrolled or lies in
    // a hidden window still counts its controls. Separate windows below the root, such as menus,
    // are left out.
    if (!w->isVisibleTo(root) || w->isWindow()) continue;
    if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLineEdit*>(w) && !qobject_cast<QComboBox*>(w) &&
        !qobject_cast<QAbstractItemView*>(w))
      continue;
    // Walks up to the root and drops what sits inside another control: the edit field of a combo
    // box or the header of a table would otherwise count as a control that overlaps its owner.
    bool part = false;
    for (QWidget* p = w->parentWidget(); p && p != root; p = p->parentWidget())
      if (qobject_cast<QAbstractButton*>(p) || qobject_cast<QComboBox*>(p) || qobject_cast<QAbstractItemView*>(p))
        part = true;
    if (!part) out << w;
  }
  return out;
}

// The pairs of `controls` whose rectangles (in `root`'s coordinates) meet.
QStringList overlapping(QWidget* root, const QList<QWidget*>& controls) {
  // Controls with different parents can be compared only in one coordinate system, so both corners
  // are mapped to the root first.
  const auto rect_of = [root](QWidget* w) { return QRect(w->mapTo(root, QPoint(0, 0)), w->size()); };
  const auto name = [](QWidget* w) {
    // Names a control for the failure message by what is read on screen, or by class and object
    // name if it has no text.
    if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty()) return b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) return QStringLiteral("label ") + l->text();
    return QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName();
  };
  QStringList out;
  // Each pair is looked at once, so three controls give three comparisons. Pairs where one
  // contains the other are skipped, as those always meet. Neighbours that just touch do not count:
  // a widget on pixels 0 to 9 and one on 10 to 19 share none.
  for (int i = 0; i < controls.size(); ++i)
    for (int j = i + 1; j < controls.size(); ++j)
      if (!controls[i]->isAncestorOf(controls[j]) && !controls[j]->isAncestorOf(controls[i]) &&
          rect_of(controls[i]).intersects(rect_of(controls[j])))
        out << name(controls[i]) + QStringLiteral(" / ") + name(controls[j]);
  return out;
}

TEST_F(DeviceTabOnDevice, FilesPageAt1280x720WithTheLogDockShowsFiveRowsAndEveryControl) {
  auto& dev = sim().start_device("headunit");
  // The window outlives the tab it holds.
  MainWindow w(nullptr, LocalAdbServer{QStringLiteral("127.0.0.1"), velmora::test::free_port(), false});
  Lines* lines = nullptr;
  auto tab = connected_tab(dev, lines);
  // Clears a maximised state the window may have come up with; the size set next would not hold
  // otherwise.
  w.setWindowState(Qt::WindowNoState);
  w.resize(1280, 720);
  // The tab widget becomes the tab's parent while the unique_ptr still owns it. The pointer is
  // destroyed first and takes the tab out of the window, so the window must be declared before the
  // tab or it would delete it a second time.
  w.tabs()->addTab(tab.get(), QStringLiteral("Car"));
  // The centre shows the tab area rather than the welcome page.
  if (auto* centre = qobject_cast<QStackedWidget*>(w.tabs()->parentWidget())) centre->setCurrentWidget(w.tabs());
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  auto* dock = w.findChild<QDockWidget*>(QStringLiteral("logDock"));
  ASSERT_NE(dock, nullptr);
  dock->show();
  tab->show_subtab(QStringLiteral("files"));
  FileBrowser* page = nullptr;
  ASSERT_TRUE(wait_until(
      [&] {
        // The page is fetched again on each try, because it does not exist until the event loop
        // has built it. Rows alone are not enough: a listing that is still loading could change
        // the layout during the measurements.
        page = tab->page_area().page<FileBrowser>();
        return page && page->isVisible() && page->remote_table->rowCount() > 0 &&
               !page->remote_table->file_model()->is_loading();
      },
      15000))
      << (page ? "shown " + std::to_string(page->isVisible()) + ", " + std::to_string(page->remote_table->rowCount()) +
                     " rows"
               : std::string("no page"));
  auto* scroll = tab->findChild<QScrollArea*>(QStringLiteral("deviceContentScroll"));
  ASSERT_NE(scroll, nullptr);
  // The dock's first height leaves the page all the room the dock can give:
  // down to the dock's own minimum, as this page lacks room.
  const int least = dock->minimumSizeHint().expandedTo(dock->minimumSize()).height();
  EXPECT_TRUE(wait_until([&] { return dock->isVisible() && dock->height() <= std::max(least, 720 / 4); }))
      << "the dock is " << dock->height() << " px high, its minimum " << least << " px";
  // Let the layouts and the scroll area settle at this size.
  ASSERT_TRUE(wait_until([&] { return page->height() >= page->minimumSizeHint().height(); }));
  QCoreApplication::processEvents();

  // Measured on the viewport, which leaves out the header and the scroll bars, so five whole rows
  // really fit. Both lists are checked, since the two panes share the page's height.
  for (FileTableWidget* t : {page->local_table, page->remote_table})
    EXPECT_GE(t->viewport()->height(), 5 * t->verticalHeader()->defaultSectionSize())
        << (t->is_remote() ? "device" : "PC") << " list, viewport " << t->viewport()->height() << " px";

  const QList<QWidget*> controls = shown_controls(page);
  EXPECT_EQ(overlapping(page, controls), QStringList());
  int buttons = 0;
  for (QWidget* c : controls) {
    auto* b = qobject_cast<QAbstractButton*>(c);
    // Disabled buttons and those that never take the focus are passed over; the count at the end
    // makes sure that this has not emptied the loop.
    if (!b || !b->isEnabled() || !b->focusPolicy()) continue;
    ++buttons;
    // The page may be taller than the view, so a button need not be visible at once. It must
    // become fully visible when scrolled to, without a margin; a button that is cut off even then
    // cannot be used properly.
    scroll->ensureWidgetVisible(b, 0, 0);
    QCoreApplication::processEvents();
    const QRect in_view(b->mapTo(scroll->viewport(), QPoint(0, 0)), b->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(in_view))
        << b->text().toStdString() << " at " << in_view.y() << "+" << in_view.height() << " in a view of "
        << scroll->viewport()->height() << " px";
  }
  EXPECT_GE(buttons, 2 * 9);  // each pane's Up, Refresh and seven operations at least
  tab->close_session();
}

// The Webcam page at the same size: its status badge ("No cameras found
// …") and the page's hints and controls each keep a place of their own.
TEST_F(DeviceTabOnDevice, WebcamPageAt1280x720WithTheLogDockOverlapsNothing) {
  auto& dev = sim().start_device("headunit");
  MainWindow w(nullptr, LocalAdbServer{QStringLiteral("127.0.0.1"), velmora::test::free_port(), false});
  Lines* lines = nullptr;
  auto tab = connected_tab(dev, lines);
  w.setWindowState(Qt::WindowNoState);
  w.resize(1280, 720);
  w.tabs()->addTab(tab.get(), QStringLiteral("Car"));
  if (auto* centre = qobject_cast<QStackedWidget*>(w.tabs()->parentWidget())) centre->setCurrentWidget(w.tabs());
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  auto* dock = w.findChild<QDockWidget*>(QStringLiteral("logDock"));
  ASSERT_NE(dock, nullptr);
  dock->show();
  tab->show_subtab(QStringLiteral("webcam"));
  CameraPanel* page = nullptr;
  QLabel* badge = nullptr;
  ASSERT_TRUE(wait_until(
      [&] {
        page = tab->page_area().page<CameraPanel>();
        // The badge is looked up anew together with the page, and its text is awaited, because the
        // layout is to be judged with the longer message in place and not with an earlier one.
        badge = page ? page->findChild<QLabel*>(QStringLiteral("cameraStatus")) : nullptr;
        return badge && badge->isVisible() && badge->text().startsWith(QStringLiteral("No cameras found"));
      },
      15000))
      << (badge ? badge->text().toStdString() : std::string("no badge"));
  // The user drags the dock taller: the page gets less room than it needs.
  w.resizeDocks({dock}, {320}, Qt::Vertical);
  // The request was for 320 px; the layout may settle a little lower, so 300 is enough to say that
  // the page has been squeezed.
  ASSERT_TRUE(wait_until([&] { return dock->height() >= 300; }));
  QCoreApplication::processEvents();
  QList<QWidget*> parts = shown_controls(page);
  parts << page->findChild<QWidget*>(QStringLiteral("cameraView"));
  // shown_controls() does not collect labels, but here the hints and the badge are what could
  // slide over something. Labels without text are skipped, as nobody sees them overlap.
  for (QLabel* l : page->findChildren<QLabel*>())
    if (l->isVisibleTo(page) && !l->text().isEmpty()) parts << l;
  EXPECT_EQ(overlapping(page, parts), QStringList());
  tab->close_session();
}

// A silent alert for the error toasts.
class NoAlert : public AlertSound {
 public:
  void play() override {}
};

// The toasts of the Files page's operations and of the control centre
// cover neither the control just used nor any other the page shows.
TEST_F(DeviceTabOnDevice, ToastsCoverNoControlOfTheFilesPageOrTheControlCentre) {
  auto& dev = sim().start_device("headunit");
  MainWindow w(nullptr, LocalAdbServer{QStringLiteral("127.0.0.1"), velmora::test::free_port(), false});
  Lines* lines = nullptr;
  auto tab = connected_tab(dev, lines);
  NoAlert quiet;
  // The toasts keep a pointer to this local object, so the test has to set it back to null before
  // it returns.
  set_alert_sound(&quiet);
  // As a window manager maximises it: the whole of the screen's room (the
  // toasts stay inside that room).
  w.setWindowState(Qt::WindowNoState);
  w.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
  w.tabs()->addTab(tab.get(), QStringLiteral("Car"));
  if (auto* centre = qobject_cast<QStackedWidget*>(w.tabs()->parentWidget())) centre->setCurrentWidget(w.tabs());
  w.show();
  w.activateWindow();
  QApplication::setActiveWindow(&w);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  const auto global = [](QWidget* c) { return QRect(c->mapToGlobal(QPoint(0, 0)), c->size()); };
  // Works in screen coordinates, because a toast is not laid out within the page. Controls that
  // are scrolled out of view have an empty visible region and cannot be covered. The result lists
  // the texts of the covered buttons, so a failure says which ones.
  const auto covered = [&](QWidget* toast, QWidget* root) {
    QStringList out;
    // A list fills much of the page: a toast may lie on its rows.
    for (QWidget* c : shown_controls(root))
      if (!qobject_cast<QAbstractItemView*>(c) && !c->visibleRegion().isEmpty() &&
          toast->frameGeometry().intersects(global(c)))
        out << (qobject_cast<QAbstractButton*>(c) ? qobject_cast<QAbstractButton*>(c)->text()
                                                  : QString::fromLatin1(c->metaObject()->className()));
    return out;
  };

  tab->show_subtab(QStringLiteral("files"));
  FileBrowser* page = nullptr;
  ASSERT_TRUE(wait_until(
      [&] {
        page = tab->page_area().page<FileBrowser>();
        return page && page->isVisible() && page->remote_table->rowCount() > 0;
      },
      15000));
  QPushButton* del = nullptr;
  // Searches only the widget around the device's list, so the button found belongs to the device
  // pane and not to the PC pane.
  for (auto* b : page->remote_table->parentWidget()->findChildren<QPushButton*>())
    if (b->text() == QStringLiteral("Delete")) del = b;
  ASSERT_NE(del, nullptr);
  auto* scroll = tab->findChild<QScrollArea*>(QStringLiteral("deviceContentScroll"));
  ASSERT_NE(scroll, nullptr);
  ASSERT_TRUE(wait_until([&] { return page->height() >= page->minimumSizeHint().height(); }));
  scroll->ensureWidgetVisible(del);
  QCoreApplication::processEvents();
  // The check that follows would pass for a button that is scrolled away, so it is made sure that
  // part of it can be seen.
  ASSERT_FALSE(del->visibleRegion().isEmpty());
  // Delete just clicked (it has the keys), then Pull (elsewhere), then
  // the keys in the list itself (F2).
  del->setFocus(Qt::MouseFocusReason);
  // The returned toast is kept and looked at after the later calls too, whose results are not
  // used: the window shows one activity toast, which takes the new text and moves.
  ActivityToast* toast = activity_toast(&w, QStringLiteral("[OK] delete 1 device item(s)"));
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(covered(toast, page), QStringList());
  EXPECT_FALSE(toast->frameGeometry().intersects(global(del)));
  // With the focus in the list there is no button in use to keep clear of, but the other controls
  // of the page still have to stay free.
  page->remote_table->setFocus(Qt::OtherFocusReason);
  activity_toast(&w, QStringLiteral("[OK] rename 'a.txt' → 'b.txt'"));
  EXPECT_EQ(covered(toast, page), QStringList());
  // The error toast is wide: in a window as small as this screen every
  // height it could take lies on some control, and it keeps clear of the
  // one in use (Pull, just clicked) and of the activity toast.
  QPushButton* pull = nullptr;
  for (auto* b : page->findChildren<QPushButton*>())
    if (b->text() == QStringLiteral("Pull")) pull = b;
  ASSERT_NE(pull, nullptr);
  pull->setFocus(Qt::MouseFocusReason);
  ErrorToast* error = error_toast(&w, QStringLiteral("pull /sdcard/a.txt: remote object does not exist"));
  ASSERT_NE(error, nullptr);
  // For the wide error toast only the button in use is demanded, while the activity toast beside
  // it is still held to the strict rule, and the two must not lie on each other.
  EXPECT_FALSE(error->frameGeometry().intersects(global(pull)));
  EXPECT_EQ(covered(toast, page), QStringList());
  EXPECT_FALSE(toast->frameGeometry().intersects(error->frameGeometry()));
  // Both are hidden before the next page is shown, so that the position measured there belongs to
  // the new message and is not affected by the error toast.
  error->hide();
  toast->hide();

  tab->show_subtab(QStringLiteral("controls"));
  QLineEdit* url = nullptr;
  ASSERT_TRUE(wait_until([&] {
    // The field has no name the test could use, so it is found by its placeholder. It must also be
    // visible, which it is only once the controls page is on show.
    for (auto* f : tab->findChildren<QLineEdit*>())
      if (f->placeholderText() == QStringLiteral("URL or search terms…") && f->isVisible()) url = f;
    return url != nullptr;
  }));
  // Goes through all the parents and scrolls each scroll area on the way, since the field may lie
  // in one area inside another.
  for (QWidget* p = url->parentWidget(); p; p = p->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(p)) area->ensureWidgetVisible(url);
  QCoreApplication::processEvents();
  url->setFocus(Qt::MouseFocusReason);
  activity_toast(&w, QStringLiteral("Opening https://example.org on the device…"));
  EXPECT_FALSE(toast->frameGeometry().intersects(global(url)));
  // Takes the whole tab as the root this time, so the buttons of the header count as well as those
  // of the page.
  EXPECT_EQ(covered(toast, tab.get()), QStringList());
  set_alert_sound(nullptr);
  tab->close_session();
}

}  // namespace
}  // namespace velmora::gui
