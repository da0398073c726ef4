// The main window's host-level adb actions, driven through the window's own
// entries: restarting a private adb server (pill, poll timer, device tabs,
// the adb-path offer), running one command on every online device of
// Debian's adb with simulated head units, pairing with Debian's adb and
// with the stand-in adb (the code kept out of every line and file),
// Wireless-debugging discovery, stopping sharing, and each kind refusing
// only a second request of its own kind.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "simdevice/sim_fixture.h"
#include "support/gui/event_wait.h"
#include "support/gui/main_window_probe.h"
#include "support/gui/scripted_prompter.h"
#include "support/gui/window_fixture.h"
#include "support/qt_print.h"
#include "support/test_env.h"
#include "velmora/gui/device_page.h"
#include "velmora/gui/toolkit/animated_tab_widget.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/window/host_actions.h"
#include "velmora/gui/window/live_devices.h"
#include "velmora/gui/window/log_panel.h"
#include "velmora/gui/window/main_window.h"
#include "velmora/state/session_store.h"
#include "velmora/state/settings.h"
#include "velmora/tools/tools.h"

namespace velmora::gui {

namespace {

using test::Blocker;
using test::log_lines;
using test::ScriptedPrompter;
using test::wait_until;
using util::Json;
using velmora::test::SimFixture;

// A device tab that records the restart bracket; `fail` makes both calls throw.
class RestartPage : public DevicePage {
 public:
  // The list is borrowed, not owned: both restart callbacks write through this pointer, so it must
  // outlive every restart the page takes part in. Pages sharing one list also record their order
  // relative to each other.
  RestartPage(QStringList* journal, QString name, bool fail = false)
      : journal_(journal), name_(std::move(name)), fail_(fail) {}
  void close_session() override {}
  bool has_handler() const override { return true; }
  LinkState link_state() const override { return LinkState::Connected; }
  void set_workspace_active(bool) override {}
  void save_active_output() override {}
  // The entry is written before the throw, so a failing page still shows that it was called and at
  // which position.
  void prepare_for_adb_restart() override {
    *journal_ << name_ + QStringLiteral(" pause");
    if (fail_) throw std::runtime_error("shell already gone");
  }
  // The journal keeps the outcome the page was told, "A resume ok" or "A resume failed", so a test
  // can check the flag as well as the call. As with the pause, the entry comes before the throw.
  void finish_adb_restart(bool ok) override {
    *journal_ << name_ + (ok ? QStringLiteral(" resume ok") : QStringLiteral(" resume failed"));
    if (fail_) throw std::runtime_error("shell still gone");
  }

 private:
  QStringList* journal_;
  QString name_;
  bool fail_;
};

// A line as the sink was given it ("[OK] …", or untagged) in that form.
QString shown(const QString& line) {
  // The pattern is anchored and takes in the space after the bracket, so "[OK] done" becomes "OK
  // done", while an untagged "done" becomes "INFO done". A tag in the middle of a line is left
  // alone.
  static const QRegularExpression tag(QStringLiteral("^\\[(OK|INFO|WARNING|ERROR)\\] "));
  const QRegularExpressionMatch m = tag.match(line);
  if (!m.hasMatch()) return QStringLiteral("INFO ") + line;
  return m.captured(1) + QLatin1Char(' ') + line.mid(m.capturedLength());
}

// Compares whole lines, so a longer line holding this text does not count. Tests that know only
// part of a line search the joined log instead.
bool has_line(MainWindow& w, const QString& line) { return log_lines(w).contains(shown(line)); }

// "device" is adb's own word for a device that is connected and ready for commands. Other states,
// such as "unauthorized", make it listed but not usable.
Device online(const std::string& serial) {
  Device d;
  d.serial = QString::fromStdString(serial);
  d.state = QStringLiteral("device");
  return d;
}

// Stores the adb binary in the settings. The tests that use it do so before they make the window.
void set_adb(const QString& path) { settings::set(QStringLiteral("adb_path"), util::to_json(path)); }

// Every regular file below a folder that holds `needle`.
QStringList files_holding(const QString& root, const QByteArray& needle) {
  QStringList out;
  // Hidden files are included because settings and state often live in dot files, and a search
  // that passed them by could miss a leaked code.
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile f(path);
    // The search works on raw bytes, so it also finds the text inside binary files. A file that
    // cannot be opened is passed over, so an empty result speaks for the readable files.
    if (f.open(QIODevice::ReadOnly) && f.readAll().contains(needle)) out << path;
  }
  return out;
}

// The loopback addresses a TCP port listens on, from the kernel's table.
QStringList listening_addresses(int port) {
  QStringList out;
  // Both tables are read because a socket bound to an IPv6 address, the wildcard included, is
  // listed in tcp6 and would be missed in tcp alone. A table that cannot be opened is skipped, for
  // instance where the kernel has no IPv6.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    QFile f(QString::fromLatin1(table));
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QList<QByteArray> rows = f.readAll().split('\n');
    // Row 0 holds the column titles, so the scan starts at 1.
    for (int i = 1; i < rows.size(); ++i) {
      // The rows are padded with runs of spaces; collapsing them first keeps the column indexes
      // fixed: 1 is the local address, 3 the socket state. The empty piece after the last newline
      // gives too few columns and is dropped below.
      const QList<QByteArray> cols = rows[i].simplified().split(' ');
      if (cols.size() < 4 || cols[3] != "0A") continue;  // LISTEN
      const QList<QByteArray> local = cols[1].split(':');
      if (local.size() != 2 || local[1].toInt(nullptr, 16) != port) continue;
      out << QString::fromLatin1(local[0]);
    }
  }
  return out;
}

class HostActionsTest : public test::WindowTest {
 protected:
  // Triggers the first action registered for an operation, as a click on the menu would. The fatal
  // assertions leave this helper but not the calling test, so a test goes on to its own checks
  // after a failure here. Answers to a question must be queued before the call.
  void run(const QString& operation) {
    const QList<QObject*> triggers = MainWindowProbe::triggers(*window, operation);
    ASSERT_FALSE(triggers.isEmpty()) << operation.toStdString();
    auto* action = qobject_cast<QAction*>(triggers.front());
    ASSERT_NE(action, nullptr);
    ASSERT_TRUE(action->isEnabled()) << operation.toStdString();
    action->trigger();
  }
  // Waits up to 40 seconds for the worker's thread to end and returns false on timeout. The end of
  // the thread does not mean that its report has reached the log, so tests wait for the line or
  // pill separately.
  bool idle(Worker kind) {
    return wait_until([&] { return !thread_running(MainWindowProbe::worker(*window, kind)); }, 40000);
  }
  // Holds the queued answers and records each question in `asked`. Answers are used in the order
  // they were pushed, and `asked` grows over the test unless it is cleared.
  ScriptedPrompter prompter;
};

// ---------------------------------------------------------------------------
// Entries.

TEST_F(HostActionsTest, EveryEntryOfTheHostActionsIsEnabled) {
  MainWindow& w = make(velmora::test::free_port());
  for (const char* op : {"restart_adb_server", "discover_wireless", "pair_device", "broadcast_command", "share_devices",
                         "stop_sharing"}) {
    const QList<QObject*> triggers = MainWindowProbe::triggers(w, QString::fromLatin1(op));
    // Checked separately because the loop below would pass without testing anything if the
    // operation had no trigger.
    EXPECT_FALSE(triggers.isEmpty()) << op;
    for (QObject* t : triggers) EXPECT_TRUE(qobject_cast<QAction*>(t)->isEnabled()) << op;
  }
}

// ---------------------------------------------------------------------------
// Restart.

TEST_F(HostActionsTest, RestartShowsRestartingThenReadyAndBracketsEveryTab) {
  SimFixture sim;
  set_adb(QStringLiteral("/usr/bin/adb"));
  MainWindow& w = make(sim.server_port());
  QStringList journal;
  MainWindowProbe::add_tab(w, new RestartPage(&journal, "A"), "A");
  // The throwing page sits between two working ones, so the journal shows whether a failure in one
  // tab keeps the next from being called.
  MainWindowProbe::add_tab(w, new RestartPage(&journal, "B", /*fail=*/true), "B");
  MainWindowProbe::add_tab(w, new RestartPage(&journal, "C"), "C");
  LiveDeviceList* live = MainWindowProbe::live(w);
  // The restart puts the timer back as it found it, so it has to be running beforehand for the
  // later check to mean anything.
  live->start_poll_timer();

  run("restart_adb_server");
  // Read straight after the trigger, without waiting: the pill, the stopped timer and the paused
  // tabs must be in place before the action returns.
  EXPECT_EQ(MainWindowProbe::adb_pill(w)->text(), QStringLiteral("ADB: restarting…"));
  EXPECT_FALSE(live->poll_timer_active());
  EXPECT_EQ(journal, (QStringList{"A pause", "B pause", "C pause"}));
  EXPECT_TRUE(has_line(w, "[WARNING] could not pause a device shell for the ADB restart: shell already gone"));
  EXPECT_TRUE(has_line(w, QStringLiteral("Restarting ADB server… (fixes 'device not visible' from adb version "
                                         "mismatches)")));
  // A second request while it runs is refused.
  run("restart_adb_server");
  EXPECT_TRUE(has_line(w, "[INFO] ADB restart is already in progress."));

  // Waits for the pill to leave the restarting text rather than for "ready", so a failed restart
  // shows up at once in the next check instead of as a timeout.
  ASSERT_TRUE(
      wait_until([&] { return MainWindowProbe::adb_pill(w)->text() != QStringLiteral("ADB: restarting…"); }, 40000));
  EXPECT_EQ(MainWindowProbe::adb_pill(w)->text(), "ADB: ready");
  EXPECT_TRUE(has_line(w, "[OK] ADB server restarted"));
  EXPECT_TRUE(is_adb_server_alive("127.0.0.1", sim.server_port()));
  EXPECT_TRUE(live->poll_timer_active());
  // Success starts the tracker (none ran before: this window watches
  // nothing by itself).
  EXPECT_TRUE(live->tracker_running());
  // Skipping the first three entries leaves exactly the resumes. The refused second request
  // therefore paused no tab, as a further "pause" entry would break the equality.
  EXPECT_EQ(journal.mid(3), (QStringList{"A resume ok", "B resume ok", "C resume ok"}));
  EXPECT_TRUE(has_line(w, "[WARNING] could not resume a device shell after the ADB restart: shell still gone"));
  // The timer was started for this test and is running again after the restart, so it is stopped
  // here before the simulated server goes away.
  live->stop_poll_timer();
}

TEST_F(HostActionsTest, RestartBegunWithThePollTimerStoppedLeavesItStopped) {
  SimFixture sim;
  set_adb(QStringLiteral("/usr/bin/adb"));
  MainWindow& w = make(sim.server_port());
  LiveDeviceList* live = MainWindowProbe::live(w);
  // The case depends on a timer that is not running, so this is a precondition and ends the test
  // if it fails.
  ASSERT_FALSE(live->poll_timer_active());
  run("restart_adb_server");
  ASSERT_TRUE(idle(Worker::AdbRestart));
  ASSERT_TRUE(wait_until([&] { return has_line(w, "[OK] ADB server restarted"); }));
  EXPECT_EQ(MainWindowProbe::adb_pill(w)->text(), "ADB: ready");
  EXPECT_FALSE(live->poll_timer_active());
  // The state remembered at the start of the restart explains the result: it was false, so
  // finishing had nothing to start again.
  EXPECT_FALSE(MainWindowProbe::host(w)->poll_timer_was_active());
}

TEST_F(HostActionsTest, AFailedRestartReportsTheReasonAndResumesTabsWithFailure) {
  QTemporaryDir outside(QStringLiteral("/tmp/velmora-fakeadb-XXXXXX"));
  ASSERT_TRUE(outside.isValid());
  const QString scenario = outside.filePath(QStringLiteral("scenario.json"));
  std::ofstream(scenario.toStdString())
      << nlohmann::json{{"rules",
                         {{{"command", "kill-server"}, {"exit_code", 0}},
                          {{"command", "start-server"}, {"exit_code", 1}, {"stderr", "cannot bind\nport is busy\n"}}}}}
             .dump();
  qputenv("FAKEADB_SCENARIO", scenario.toUtf8());
  qputenv("FAKEADB_JOURNAL", outside.filePath(QStringLiteral("journal")).toUtf8());
  set_adb(QString::fromUtf8(FAKEADB_PATH));
  MainWindow& w = make(velmora::test::free_port());
  QStringList journal;
  MainWindowProbe::add_tab(w, new RestartPage(&journal, "A"), "A");
  run("restart_adb_server");
  ASSERT_TRUE(idle(Worker::AdbRestart));
  ASSERT_TRUE(wait_until([&] { return MainWindowProbe::adb_pill(w)->text() == "ADB: restart failed"; }));
  const QStringList lines = log_lines(w);
  // value(0) gives an empty string when no line matches, so a missing line fails the checks below
  // instead of reading past the end of the list.
  const QString last = lines.filter(QStringLiteral("did not restart")).value(0);
  EXPECT_TRUE(last.startsWith("ERROR ADB server did not restart: ")) << last.toStdString();
  // "cannot bind\nport is busy\n" has to arrive as "cannot bind port is busy": the line breaks
  // become spaces, and the log entry stays on one line.
  EXPECT_TRUE(last.contains("cannot bind port is busy")) << last.toStdString();
  EXPECT_FALSE(last.contains('\n'));
  EXPECT_EQ(journal, (QStringList{"A pause", "A resume failed"}));
  qunsetenv("FAKEADB_SCENARIO");
  qunsetenv("FAKEADB_JOURNAL");
}

TEST_F(HostActionsTest, YesToTheAdbPathOfferRunsTheRestart) {
  SimFixture sim;
  set_adb(QStringLiteral("/usr/bin/adb"));
  MainWindow& w = make(sim.server_port());
  // The offer asks its question during the call, so the answer has to be waiting in the queue
  // first.
  prompter.push_button(QMessageBox::Yes);
  MainWindowProbe::offer_adb_restart(w);
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].title, "Restart ADB server");
  EXPECT_EQ(MainWindowProbe::adb_pill(w)->text(), QStringLiteral("ADB: restarting…"));
  ASSERT_TRUE(wait_until([&] { return has_line(w, "[OK] ADB server restarted"); }, 40000));
  EXPECT_FALSE(log_lines(w).join('\n').contains("still uses the previous binary"));
}

TEST_F(HostActionsTest, TheRestartLineNamesAServerThatNeverAnswers) {
  // A stand-in adb whose kill-server and start-server both succeed, while
  // nothing listens on the port.
  QTemporaryDir outside(QStringLiteral("/tmp/velmora-fakeadb-XXXXXX"));
  const QString scenario = outside.filePath(QStringLiteral("scenario.json"));
  std::ofstream(scenario.toStdString()) << nlohmann::json{{"rules",
                                                           {{{"command", "kill-server"}, {"exit_code", 0}},
                                                            {{"command", "start-server"}, {"exit_code", 0}}}}}
                                               .dump();
  qputenv("FAKEADB_SCENARIO", scenario.toUtf8());
  const int port = velmora::test::free_port();
  // Calls the function behind the restart directly, with no window or worker, so its returned line
  // can be compared exactly. Both adb commands report success here, which leaves the check of the
  // port as the one source of the error.
  EXPECT_EQ(detail::adb_restart_line(QString::fromUtf8(FAKEADB_PATH), QStringLiteral("127.0.0.1"), port),
            QStringLiteral("[ERROR] ADB server did not restart: nothing answers on port %1").arg(port));
  qunsetenv("FAKEADB_SCENARIO");
}

// ---------------------------------------------------------------------------
// Broadcast.

TEST(BroadcastLine, HeadsAndTags) {
  // The outcome's values are, in order: whether the command could be run, its exit code, its
  // standard output, its standard error, and the reason when it could not be run.
  struct Case {
    detail::ShellOutcome outcome;
    QString want;
  };
  const QString long_line(250, QLatin1Char('x'));
  // The detail is the first line of trimmed standard output: " 14\n" gives "14", and
  // "first\nsecond" gives "first" although an error text is present. Blank output falls back to
  // the error text, so "  \n" with "boom\nmore\n" gives "boom". With neither, it says "(no
  // output)". A line of 250 characters is cut to 200, and an outcome that did not run shows its
  // reason under an ERROR tag.
  const std::vector<Case> cases = {
      {{true, 0, " 14\n", "", ""}, QStringLiteral("[OK] S: OK · 14")},
      {{true, 0, "", "", ""}, QStringLiteral("[OK] S: OK · (no output)")},
      {{true, 1, "  \n", "boom\nmore\n", ""}, QStringLiteral("[WARNING] S: exit 1 · boom")},
      {{true, 2, "first\nsecond", "err", ""}, QStringLiteral("[WARNING] S: exit 2 · first")},
      {{true, 0, long_line, "", ""}, QStringLiteral("[OK] S: OK · ") + QString(200, QLatin1Char('x'))},
      {{false, 0, "", "", "device 'S' not found"}, QStringLiteral("[ERROR] S: device 'S' not found")},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::broadcast_line("S", c.outcome), c.want);
}

// Adds nothing to the fixture; it gives the broadcast tests a suite name of their own.
class BroadcastTest : public HostActionsTest {};

TEST_F(BroadcastTest, ThreeDevicesOneFineOneExitingOneOneGone) {
  // Held by pointer so that it can be built inside the try block and still live to the end of the
  // test; the two device pointers refer to devices that belong to it.
  std::unique_ptr<SimFixture> sim;
  velmora::test::SimDevice* fine = nullptr;
  velmora::test::SimDevice* failing = nullptr;
  try {
    // Where the sandbox for simulated devices cannot be set up, the test is skipped with the
    // reason rather than reported as failed.
    sim = std::make_unique<SimFixture>();
    fine = &sim->start_device("headunit");
    failing = &sim->start_device("headunit");
  } catch (const velmora::test::SandboxUnavailable& e) {
    GTEST_SKIP() << e.what();
  }
  // The command prints a file that only the first device has.
  { std::ofstream(fine->sandbox() + "/data/local/tmp/flag") << "hello from the car\nsecond line\n"; }
  set_adb(QStringLiteral("/usr/bin/adb"));
  MainWindow& w = make(sim->server_port());
  const std::string gone = "127.0.0.1:1";  // left the server after the list was taken
  // The device list is handed to the window directly instead of being polled, which is how a
  // serial the server does not know can stand among the online ones.
  MainWindowProbe::live(w)->on_devices({online(fine->serial()), online(failing->serial()), online(gone)});

  prompter.push_text(QStringLiteral("cat /data/local/tmp/flag"));
  run("broadcast_command");
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].title, "Run on all devices");
  EXPECT_EQ(prompter.asked[0].text, "adb shell command to run on all 3 connected device(s):");
  EXPECT_EQ(prompter.asked[0].options, QStringList{"getprop ro.build.version.release"});
  // The closing summary is the last line of a broadcast, so the per-device lines are complete once
  // it has appeared.
  ASSERT_TRUE(wait_until([&] { return log_lines(w).join('\n').contains("Broadcast finished"); }, 60000));

  const QString s1 = QString::fromStdString(fine->serial());
  const QString s2 = QString::fromStdString(failing->serial());
  const QStringList lines = log_lines(w);
  const int from =
      static_cast<int>(lines.indexOf(shown(QStringLiteral("Running on 3 device(s):  cat /data/local/tmp/flag"))));
  // indexOf gives -1 for a missing line, and the slice below would then start at the top of the
  // log, so the test has to end here in that case.
  ASSERT_GE(from, 0) << lines.join('\n').toStdString();
  const QStringList after = lines.mid(from + 1);
  // One line for each of the three devices plus the summary. The checks below rely on the lines
  // following the order of the device list.
  ASSERT_EQ(after.size(), 4) << after.join('\n').toStdString();
  EXPECT_EQ(after[0], shown("[OK] " + s1 + QStringLiteral(": OK · hello from the car")));
  // cat wrote nothing to standard output on this device, so the line takes its detail from
  // standard error.
  EXPECT_EQ(after[1], shown("[WARNING] " + s2 +
                            QStringLiteral(": exit 1 · cat: /data/local/tmp/flag: No such file or directory")));
  // adb itself answers for the device that left: its exit code and reason.
  EXPECT_EQ(after[2], shown(QStringLiteral("[WARNING] 127.0.0.1:1: exit 1 · error: device '127.0.0.1:1' not found")));
  EXPECT_EQ(after[3],
            shown(QStringLiteral("[WARNING] Broadcast finished: 2 of 3 device(s) reported a failure — see the log")));
  // The count is 2 because a non-zero exit on a reachable device and a device that has gone both
  // count as failures.
  EXPECT_EQ(MainWindowProbe::host(w)->broadcast_failures(), 2);
  // The fine device's line stays in the dock; the failures went through the
  // sink (the status bar shows the last of them).
  EXPECT_FALSE(w.statusBar()->currentMessage().contains(s1 + ": OK"));
  EXPECT_TRUE(w.statusBar()->currentMessage().contains("Broadcast finished: 2 of 3"));
}

TEST_F(BroadcastTest, NoOnlineDeviceAsksNothingAndABlankCommandRunsNothing) {
  MainWindow& w = make(velmora::test::free_port());
  // A device that is listed but not authorised must not count as online, so the window behaves as
  // if none were connected.
  Device unauthorised;
  unauthorised.serial = "R58";
  unauthorised.state = "unauthorized";
  MainWindowProbe::live(w)->on_devices({unauthorised});
  run("broadcast_command");
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].kind, "message");
  EXPECT_EQ(prompter.asked[0].title, "Run on all devices");
  EXPECT_EQ(prompter.asked[0].text, "No connected devices. Plug in / connect some first.");

  MainWindowProbe::live(w)->on_devices({online("127.0.0.1:1")});
  prompter.push_text(QStringLiteral("   "));
  run("broadcast_command");
  // A null slot shows that no worker was created at all, which is stronger than finding one that
  // has already ended.
  EXPECT_EQ(MainWindowProbe::worker(w, Worker::Broadcast), nullptr);
  EXPECT_FALSE(log_lines(w).join('\n').contains("Running on"));
}

// ---------------------------------------------------------------------------
// Pairing.

class PairTest : public HostActionsTest {
 protected:
  // The stand-in adb, its scenario and journal in a folder outside HOME.
  void stand_in(const nlohmann::json& scenario) {
    outside = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/velmora-pair-XXXXXX"));
    ASSERT_TRUE(outside->isValid());
    // The journal records what adb receives on its input, the pairing code included. Under HOME it
    // would be found by the search for leaked codes and make that check fail.
    ASSERT_FALSE(outside->path().startsWith(QDir::homePath()));
    const QString file = outside->filePath(QStringLiteral("scenario.json"));
    std::ofstream(file.toStdString()) << scenario.dump();
    qputenv("FAKEADB_SCENARIO", file.toUtf8());
    qputenv("FAKEADB_JOURNAL", outside->filePath(QStringLiteral("journal")).toUtf8());
    set_adb(QString::fromUtf8(FAKEADB_PATH));
  }
  // Runs even when a test stops at a fatal assertion, so the variables do not reach the next test.
  // Removing them is harmless for tests that never set them.
  void TearDown() override {
    qunsetenv("FAKEADB_SCENARIO");
    qunsetenv("FAKEADB_JOURNAL");
    HostActionsTest::TearDown();
  }
  // Needs stand_in() to have been called, as there is no folder before that. If the journal cannot
  // be opened the result is empty, so a check that it contains something fails.
  QString journal() const {
    QFile f(outside->filePath(QStringLiteral("journal")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  // The action asks for the address first and the code second, so the answers are queued in that
  // order. When the action ends early, unused answers stay in the queue.
  void pair(const QString& address, const QString& code) {
    prompter.push_text(address);
    prompter.push_text(code);
    run("pair_device");
  }
  std::unique_ptr<QTemporaryDir> outside;
};

TEST_F(PairTest, DebiansAdbHasNoPairAndTheFailureIsReported) {
  set_adb(QStringLiteral("/usr/bin/adb"));
  MainWindow& w = make(velmora::test::free_port());
  // The spaces around the code imitate pasted text. The checks below look for the bare digits, so
  // they would find the code whether or not it was trimmed.
  pair(QStringLiteral("127.0.0.1:37001"), QStringLiteral(" 739251 "));
  ASSERT_EQ(prompter.asked.size(), 2u);
  EXPECT_EQ(prompter.asked[0].title, "Pair device (Android 11+)");
  EXPECT_EQ(prompter.asked[0].text, "Pairing address shown on the device (host:pairing_port):");
  EXPECT_EQ(prompter.asked[1].text, "6-digit pairing code shown on the device:");
  EXPECT_TRUE(has_line(w, QStringLiteral("[INFO] Pairing with 127.0.0.1:37001…")));
  // Matches just the start of the error, because the rest is adb's own wording.
  ASSERT_TRUE(wait_until([&] { return log_lines(w).join('\n').contains("ERROR pair: "); }, 40000));
  const QString all = log_lines(w).join('\n');
  EXPECT_FALSE(all.contains("739251"));
  EXPECT_FALSE(w.statusBar()->currentMessage().contains("739251"));
  EXPECT_TRUE(files_holding(QDir::homePath(), "739251").isEmpty());
}

TEST_F(PairTest, TheStandInPairsWithTheCodeOnItsInputOnly) {
  // The command pattern is anchored at both ends, so a code passed as an argument would not match,
  // and the input must be exactly the code and a newline. Other calls fall to the default and
  // fail, so the success line proves both conditions.
  stand_in({{"rules",
             {{{"command", "^pair 127\\.0\\.0\\.1:37001$"},
               {"stdin", "^739251\\n$"},
               {"stdout", "Successfully paired to 127.0.0.1:37001 [guid=adb-R58-abc]\n"}}}},
            {"default", {{"stderr", "unexpected\n"}, {"exit_code", 1}}}});
  MainWindow& w = make(velmora::test::free_port());
  pair(QStringLiteral("127.0.0.1:37001"), QStringLiteral("739251"));
  ASSERT_TRUE(
      wait_until([&] { return has_line(w, "[OK] Successfully paired to 127.0.0.1:37001 [guid=adb-R58-abc]"); }, 40000))
      << log_lines(w).join('\n').toStdString();
  // The code reached adb on its standard input, and nowhere below HOME.
  EXPECT_TRUE(journal().contains("739251"));
  EXPECT_FALSE(log_lines(w).join('\n').contains("739251"));
  EXPECT_TRUE(files_holding(QDir::homePath(), "739251").isEmpty());
  // Pairing polls the devices once: a scan of the (silent) server follows.
  EXPECT_TRUE(wait_until([&] { return log_lines(w).join('\n').contains("Device scan failed"); }, 20000));
}

TEST_F(PairTest, BracketedIpv6PairsWithHostAndPortAndABareOneIsRefused) {
  // With no rules nothing is answered as a successful pairing; the test is interested in what was
  // passed to adb, which the journal shows.
  stand_in({{"rules", nlohmann::json::array()}});
  MainWindow& w = make(velmora::test::free_port());
  pair(QStringLiteral("[fe80::1]:37000"), QStringLiteral("111222"));
  EXPECT_TRUE(has_line(w, QStringLiteral("[INFO] Pairing with fe80::1:37000…")));
  ASSERT_TRUE(idle(Worker::Pair));
  ASSERT_TRUE(wait_until([&] { return log_lines(w).join('\n').contains("ERROR pair: "); }));
  // The log shows the address without brackets, but adb must get them back: without them the colon
  // before 37000 looks like part of the IPv6 address.
  EXPECT_TRUE(journal().contains("\"pair\",\"[fe80::1]:37000\"")) << journal().toStdString();

  // Remembering the log's length lets the next check look at the new lines alone and require
  // exactly one.
  const auto before = log_lines(w).size();
  pair(QStringLiteral("fe80::1"), QStringLiteral("111222"));
  EXPECT_EQ(log_lines(w).mid(before),
            QStringList{"ERROR pairing address must be host:port (an IPv6 address in brackets: [fe80::1]:37000)"});
  // The slot may still hold the finished worker of the first pairing, so either no worker or one
  // that has ended counts as not started.
  EXPECT_TRUE(MainWindowProbe::worker(w, Worker::Pair) == nullptr ||
              !thread_running(MainWindowProbe::worker(w, Worker::Pair)));
}

TEST_F(PairTest, CancelOrBlankAtEitherQuestionEndsTheAction) {
  MainWindow& w = make(velmora::test::free_port());
  const auto before = log_lines(w).size();
  // The text is a valid address on purpose: a cancelled question must end the action even though
  // it returns usable text.
  prompter.push_text(QStringLiteral("127.0.0.1:37001"), /*ok=*/false);
  run("pair_device");
  prompter.push_text(QStringLiteral("127.0.0.1:37001"));
  prompter.push_text(QStringLiteral("  "));
  run("pair_device");
  // Three questions in total: the cancelled address, then an address and a blank code. A fourth
  // would mean that cancelling did not stop the first run.
  EXPECT_EQ(prompter.asked.size(), 3u);
  EXPECT_EQ(log_lines(w).size(), before);
  EXPECT_EQ(MainWindowProbe::worker(w, Worker::Pair), nullptr);
}

// ---------------------------------------------------------------------------
// Discovery.

class DiscoverTest : public PairTest {
 protected:
  // Builds a scenario with a single rule, which answers "mdns services" with the given text.
  static nlohmann::json mdns(const std::string& output) {
    return {{"rules", {{{"command", "mdns services"}, {"stdout", output}}}}};
  }
  // Each entry has a name, a service type and an address, separated by tabs. One device appears
  // both as connect and as pairing, so three entries give two addresses that can be connected to.
  static constexpr const char* BOTH =
      "List of discovered mdns services\n"
      "adb-R58-abc\t_adb-tls-connect._tcp.\t127.0.0.5:41001\n"
      "adb-R58-abc\t_adb-tls-pairing._tcp.\t127.0.0.5:37001\n"
      "adb-CAR-1\t_adb-tls-connect._tcp.\t127.0.0.6:42002\n";
};

TEST_F(DiscoverTest, TwiceSavesOneTargetPerAddressAndAsksNothingWithoutAnOpeningRoutine) {
  stand_in(mdns(BOTH));
  MainWindow& w = make(velmora::test::free_port());
  // The second round finds the same addresses again and must leave the saved list unchanged.
  for (int round = 0; round < 2; ++round) {
    run("discover_wireless");
    ASSERT_TRUE(idle(Worker::Discovery));
    ASSERT_TRUE(wait_until([&] {
      // The log keeps the line of the first round, so the count must reach 1 and then 2; merely
      // looking for the line would succeed too early in the second round.
      return log_lines(w).filter("OK Found 2 Wireless-debugging device(s); saved to Saved targets").size() == round + 1;
    }));
  }
  EXPECT_TRUE(has_line(w, "[OK] found connect: 127.0.0.5:41001 (adb-R58-abc)"));
  EXPECT_TRUE(has_line(w, "[OK] found pairing: 127.0.0.5:37001 (adb-R58-abc)"));
  EXPECT_FALSE(log_lines(w).join('\n').contains("only PAIRING"));
  QStringList saved;
  for (const state::SavedTarget& t : w.store().sessions) saved << QString::fromStdString(t.to_json().dump());
  EXPECT_EQ(saved, (QStringList{R"({"name":"127.0.0.5:41001","type":"network","host":"127.0.0.5","port":41001})",
                                R"({"name":"127.0.0.6:42002","type":"network","host":"127.0.0.6","port":42002})"}));
  EXPECT_EQ(w.session_list()->count(), 2);
  EXPECT_TRUE(prompter.asked.empty());
}

TEST_F(DiscoverTest, WithTheOpeningRoutineYesOpensTheFirstAddress) {
  stand_in(mdns(BOTH));
  MainWindow& w = make(velmora::test::free_port());
  QStringList opened;
  // The routine only notes the target and its label, so the test sees what would be opened without
  // opening a session.
  MainWindowProbe::provide_open_session(w, [&opened](const state::SavedTarget& t, const QString& label) {
    opened << QString::fromStdString(t.to_json().dump()) + " as " + label;
  });
  prompter.push_button(QMessageBox::Yes);
  run("discover_wireless");
  ASSERT_TRUE(wait_until([&] { return !opened.isEmpty(); }));
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].title, "Discover Wi-Fi devices");
  EXPECT_EQ(prompter.asked[0].text,
            "Found 2 connectable device(s). Connect to 127.0.0.5:41001 now?\n\n(All were saved to the sidebar.)");
  // The first connect entry in adb's list is the one offered and opened; its address serves as the
  // label too.
  EXPECT_EQ(opened, QStringList{R"({"name":"127.0.0.5:41001","type":"network","host":"127.0.0.5","port":41001} as )"
                                "127.0.0.5:41001"});
}

TEST_F(DiscoverTest, OnlyPairingEntriesGiveTheHintAndSaveNothing) {
  stand_in(mdns("adb-R58-abc\t_adb-tls-pairing._tcp.\t127.0.0.5:37001\n"));
  MainWindow& w = make(velmora::test::free_port());
  // An opening routine is provided so that the missing question can be put down to the lack of
  // connect entries and not to the lack of a routine.
  MainWindowProbe::provide_open_session(w,
                                        [](const state::SavedTarget&, const QString&) { FAIL() << "nothing to open"; });
  run("discover_wireless");
  ASSERT_TRUE(wait_until([&] { return log_lines(w).join('\n').contains("only PAIRING"); }));
  EXPECT_TRUE(has_line(w, "[INFO] found only PAIRING entries — use Pair device to enter the code shown on-screen."));
  EXPECT_TRUE(w.store().sessions.empty());
  EXPECT_TRUE(prompter.asked.empty());
  EXPECT_FALSE(log_lines(w).join('\n').contains("OK Found"));
}

// Debian's adb has no mdns command: that is said, not "nothing found".
TEST_F(DiscoverTest, DebiansAdbSaysItCannotDiscoverInsteadOfFindingNothing) {
  set_adb(QStringLiteral("/usr/bin/adb"));
  MainWindow& w = make(velmora::test::free_port());
  run("discover_wireless");
  // A second request while the first runs is ignored without a line.
  run("discover_wireless");
  ASSERT_TRUE(wait_until([&] { return !prompter.asked.empty(); }, 30000));
  EXPECT_EQ(log_lines(w).filter("Scanning the LAN").size(), 1);
  EXPECT_TRUE(has_line(w, QStringLiteral("[WARNING] This adb cannot discover Wireless-debugging devices: adb: unknown "
                                         "command mdns")))
      << log_lines(w).join('\n').toStdString();
  EXPECT_FALSE(log_lines(w).join('\n').contains("no Wireless-debugging devices found"));
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].title, "Discover Wi-Fi devices");
  // The icon separates the two outcomes: a warning when adb cannot search, information when it
  // searched and found nothing.
  EXPECT_EQ(prompter.asked[0].icon, QMessageBox::Warning);
  EXPECT_TRUE(
      prompter.asked[0].text.startsWith("This adb cannot discover Wireless-debugging devices on the LAN (it "
                                        "answered: adb: unknown command mdns)."))
      << prompter.asked[0].text.toStdString();
  EXPECT_TRUE(w.store().sessions.empty());
}

// An adb that looked and found nothing gives the "nothing found" box.
TEST_F(DiscoverTest, AnEmptyListShowsTheNothingFoundBox) {
  // The reply consists of the heading alone, so it also shows that the heading is not taken for a
  // device.
  stand_in(mdns("List of discovered mdns services\n"));
  MainWindow& w = make(velmora::test::free_port());
  run("discover_wireless");
  ASSERT_TRUE(wait_until([&] { return !prompter.asked.empty(); }, 30000));
  EXPECT_TRUE(has_line(w, QStringLiteral("[INFO] no Wireless-debugging devices found. On the device: Settings → "
                                         "Developer options → Wireless debugging (same Wi-Fi as this PC).")));
  EXPECT_FALSE(log_lines(w).join('\n').contains("cannot discover"));
  EXPECT_EQ(prompter.asked[0].title, "Discover Wi-Fi devices");
  EXPECT_EQ(prompter.asked[0].icon, QMessageBox::Information);
  EXPECT_TRUE(
      prompter.asked[0].text.startsWith("No Android 11+ Wireless-debugging devices were found on the LAN.\n\n"));
  EXPECT_TRUE(w.store().sessions.empty());
}

// ---------------------------------------------------------------------------
// Sharing.

TEST_F(HostActionsTest, StopSharingWithNothingInstalledLeavesALocalOnlyServer) {
  SimFixture sim;
  set_adb(QStringLiteral("/usr/bin/adb"));
  MainWindow& w = make(sim.server_port());
  prompter.push_button(QMessageBox::Yes);
  run("stop_sharing");
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].title, "Stop sharing & remove auto-start");
  // The window starts with this timer stopped, and this test does not start it, so finding it
  // active at the end shows that stopping the sharing starts it regardless.
  EXPECT_FALSE(MainWindowProbe::live(w)->poll_timer_active());
  ASSERT_TRUE(idle(Worker::Unshare));
  ASSERT_TRUE(wait_until([&] { return log_lines(w).join('\n').contains("no longer shares"); }, 30000))
      << log_lines(w).join('\n').toStdString();
  const QStringList lines = log_lines(w);
  const int from =
      static_cast<int>(lines.indexOf(shown(QStringLiteral("Stopping device sharing and removing auto-start…"))));
  ASSERT_GE(from, 0);
  // The opening line and three results, with nothing after them; this also makes the indexes below
  // valid.
  ASSERT_EQ(lines.size(), from + 4) << lines.join('\n').toStdString();
  EXPECT_EQ(lines[from + 1], "OK removed auto-start: none was installed");
  EXPECT_TRUE(lines[from + 2].startsWith("OK ")) << lines[from + 2].toStdString();
  EXPECT_EQ(lines[from + 3],
            "OK This PC no longer shares its devices and will not start the shared server automatically.");
  // The server answers on loopback, and listens there only.
  EXPECT_TRUE(is_adb_server_alive("127.0.0.1", sim.server_port()));
  // Comparing the whole list rules out a second socket: listening on every interface would show
  // "00000000", and an IPv6 socket would add a longer entry.
  EXPECT_EQ(listening_addresses(sim.server_port()), QStringList{"0100007F"});
  // The poll timer runs again.
  EXPECT_TRUE(wait_until([&] { return MainWindowProbe::live(w)->poll_timer_active(); }));
  MainWindowProbe::live(w)->stop_poll_timer();
}

TEST_F(HostActionsTest, SharingQuestionCancelledStartsNothing) {
  MainWindow& w = make(velmora::test::free_port());
  // The number is an index into the options checked below, so 2 stands for "Cancel".
  prompter.push_choice(2);
  run("share_devices");
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].kind, "choice");
  EXPECT_EQ(prompter.asked[0].icon, QMessageBox::Question);
  EXPECT_EQ(prompter.asked[0].options, (QStringList{"Start + run at login", "Start once", "Cancel"}));
  EXPECT_TRUE(prompter.asked[0].text.contains("(5037 + 27184-27199)"));
  EXPECT_EQ(MainWindowProbe::worker(w, Worker::Share), nullptr);
  prompter.push_button(QMessageBox::No);
  run("stop_sharing");
  EXPECT_EQ(MainWindowProbe::worker(w, Worker::Unshare), nullptr);
  EXPECT_FALSE(log_lines(w).join('\n').contains("Stopping device sharing"));
}

// ---------------------------------------------------------------------------
// Each kind refuses only a second request of its own kind.

TEST_F(PairTest, AFailingSharingStepEndsTheStepsAndThePollTimerRunsAgain) {
  // The stand-in cannot run a server: the shared one ends at once.
  stand_in({{"rules", {{{"command", "kill-server"}, {"exit_code", 0}}}},
            {"default", {{"exit_code", 1}, {"stderr", "no server here\n"}}}});
  const int port = velmora::test::free_port();
  MainWindow& w = make(port);
  LiveDeviceList* live = MainWindowProbe::live(w);
  live->start_poll_timer();
  prompter.push_choice(1);  // "Start once"
  run("share_devices");
  // The timer is off while the sharing steps run, so a scheduled poll cannot contact the server
  // while it is being replaced.
  EXPECT_FALSE(live->poll_timer_active());
  ASSERT_TRUE(idle(Worker::Share));
  ASSERT_TRUE(wait_until([&] { return log_lines(w).join('\n').contains("ERROR share devices: "); }));
  const QStringList lines = log_lines(w);
  const int from =
      static_cast<int>(lines.indexOf(shown(QStringLiteral("Starting shared adb server (network device sharing)…"))));
  ASSERT_GE(from, 0) << lines.join('\n').toStdString();
  // Guards the indexes from + 1 and from + 2 used below.
  ASSERT_GE(lines.size(), from + 3);
  EXPECT_EQ(lines[from + 1], shown(QStringLiteral("[INFO] Restarting the local ADB server to expose it on the LAN; "
                                                  "active device sessions may reconnect briefly.")));
  EXPECT_TRUE(lines[from + 2].startsWith("ERROR share devices: adb server exited with code "))
      << lines[from + 2].toStdString();
  EXPECT_TRUE(lines[from + 2].contains(QStringLiteral("before listening on port %1").arg(port)));
  // The first error ends the steps: no firewall, no closing line.
  EXPECT_FALSE(lines.join('\n').contains("firewall"));
  EXPECT_FALSE(lines.join('\n').contains("Other machines can now connect"));
  // When the worker has ended, the timer runs again and one device poll
  // follows (it finds no server the stand-in could start).
  EXPECT_TRUE(wait_until([&] { return live->poll_timer_active(); }));
  EXPECT_TRUE(wait_until([&] { return log_lines(w).join('\n').contains("WARNING Device scan failed: "); }, 15000));
  live->stop_poll_timer();
}

TEST_F(PairTest, EachKindRefusesOnlyASecondRequestOfItsOwnKind) {
  struct Case {
    Worker kind;
    const char* operation;
    QString refusal;  // empty: ignored without a line
  };
  // One row for each kind of action. Every kind is held busy in turn and all six are requested
  // against it: 36 combinations, of which 6 must be refused and 30 must get through.
  const std::vector<Case> cases = {
      {Worker::AdbRestart, "restart_adb_server", QStringLiteral("[INFO] ADB restart is already in progress.")},
      {Worker::Discovery, "discover_wireless", QString()},
      {Worker::Pair, "pair_device", QStringLiteral("[INFO] Pairing is already in progress.")},
      {Worker::Broadcast, "broadcast_command", QStringLiteral("[WARNING] a broadcast is already running.")},
      {Worker::Share, "share_devices", QStringLiteral("[WARNING] Share is already starting…")},
      {Worker::Unshare, "stop_sharing", QStringLiteral("[WARNING] Stop-sharing is already running…")},
  };
  // The stand-in answers every call at once, so an action that is not
  // refused runs its worker to the end quickly and starts no server.
  stand_in(
      {{"rules", {{{"command", "kill-server"}, {"exit_code", 0}}, {{"command", "start-server"}, {"exit_code", 0}}}}});
  MainWindow& w = make(velmora::test::free_port());
  // Without an online device the broadcast would stop at its message box and never start a worker.
  // This one cannot be reached, which is enough for a quick run.
  MainWindowProbe::live(w)->on_devices({online("127.0.0.1:1")});
  for (const Case& busy : cases) {
    Blocker blocker;
    blocker.start();
    // Puts the blocking thread into the worker slot of this kind, so the window takes the kind for
    // busy until the slot is cleared.
    MainWindowProbe::workers(w).hold(busy.kind, &blocker);
    for (const Case& c : cases) {
      SCOPED_TRACE("slot " + std::to_string(static_cast<int>(busy.kind)) + " busy, " + c.operation);
      const bool same = c.kind == busy.kind;
      // A refused request leaves its answers unused: a refused pairing would pass its address and
      // code on to the next action's question. Both lists are therefore emptied for each case.
      prompter.asked.clear();
      prompter.answers.clear();
      const Worker kind = c.kind;
      if (kind == Worker::Pair) {
        prompter.push_text(QStringLiteral("127.0.0.1:37001"));
        prompter.push_text(QStringLiteral("111222"));
      } else if (kind == Worker::Broadcast) {
        prompter.push_text(QStringLiteral("true"));
      } else if (kind == Worker::Share) {
        prompter.push_choice(2);  // Cancel: the question was reached
      } else if (kind == Worker::Unshare) {
        prompter.push_button(QMessageBox::No);
      }
      const auto before = log_lines(w).size();
      run(QString::fromLatin1(c.operation));
      const QStringList said = log_lines(w).mid(before);
      if (same) {
        if (c.refusal.isEmpty())
          EXPECT_TRUE(said.isEmpty()) << said.join('\n').toStdString();
        else
          EXPECT_EQ(said, QStringList{shown(c.refusal)});
        // The slot must still hold the blocker; a refusal that replaced the worker would lose
        // track of the running one.
        EXPECT_EQ(MainWindowProbe::worker(w, kind), &blocker);
        // The refusal must come before the question, so the user is not asked about something that
        // cannot start.
        if (kind == Worker::Share || kind == Worker::Unshare) {
          EXPECT_TRUE(prompter.asked.empty());
        }
        continue;
      }
      // Discovery has no refusal text, so there is nothing to look for in its case.
      if (!c.refusal.isEmpty()) {
        EXPECT_FALSE(said.contains(shown(c.refusal))) << said.join('\n').toStdString();
      }
      // These two were answered with Cancel and No, so no worker is expected; having been asked
      // shows that the request was not refused.
      if (kind == Worker::Share || kind == Worker::Unshare) {
        EXPECT_EQ(prompter.asked.size(), 1u);
      } else {
        EXPECT_NE(MainWindowProbe::worker(w, kind), nullptr);
        EXPECT_TRUE(idle(kind));
        // Let its report arrive before the next case reads the log.
        wait_until([] { return false; }, 50);
      }
    }
    // The order matters. The slot is emptied first so that the window no longer refers to the
    // blocker, then the thread is let go, then joined: it is a local object, and destroying a
    // QThread that is still running aborts the program.
    MainWindowProbe::workers(w).clear(busy.kind);
    blocker.release();
    blocker.wait();
  }
  // Results of the unrefused runs that pop up boxes (discovery found
  // nothing) were answered by the empty queue.
}

}  // namespace
}  // namespace velmora::gui
