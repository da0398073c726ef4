// The screen panel on a real handler: Debian's adb with the simulated
// devices, the stand-in scrcpy as VELMORA_SCRCPY (windowless: these tests run
// offscreen). The scrcpy session (launch, readiness, the retry ladder, stop
// and teardown), the display listing and picker, the display manager, keys
// typed into the video container, recording and screenshots; plus the
// toolbar's own rules on a panel without a device.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <zlib.h>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "simdevice/sim_fixture.h"
#include "support/gui/event_wait.h"
#include "support/gui/page_rig.h"
#include "support/gui/screen_panel_rig.h"
#include "support/gui/scripted_prompter.h"
#include "support/sim_handler.h"
#include "velmora/gui/pages/device_command_dispatcher.h"
#include "velmora/gui/pages/screen/display_picker.h"
#include "velmora/gui/pages/screen/max_view.h"
#include "velmora/gui/pages/screen/mirror_panel.h"
#include "velmora/gui/pages/screen/screen_support.h"
#include "velmora/gui/pages/screen/screencap_view.h"
#include "velmora/gui/toolkit/fileutil.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/toolkit/toast.h"
#include "velmora/gui/window/log_panel.h"
#include "velmora/state/settings.h"

namespace velmora::gui {
namespace {

using test::alive;
using test::count_of;
using test::lines_of;
using test::PageRig;
using test::ScrcpyLaunches;
using test::wait_until;

// Fills in only the id and the size. Without a name the picker's label leaves that part out, as in
// "Display 7  ·  1920x720", and an empty size stands for a display of unknown shape.
DisplayInfo display(long long id, const QString& size) {
  DisplayInfo d;
  d.id = id;
  d.size = size;
  return d;
}

// The steady clock in nanoseconds, as the scrcpy logs' names carry it.
long long steady_ns() {
  // The steady clock never runs backwards, so a log made after the test began cannot carry a
  // smaller stamp, even if the wall clock is set meanwhile.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The scrcpy logs this process made since `since` (steady_ns()). Process
// numbers come round again, so an earlier process of the same number may
// have left logs of its own in the temporary folder: those are not counted.
QStringList our_logs(long long since) {
  // The process number in the pattern keeps out the logs of other tests that run at the same time
  // and share the temporary folder.
  const QString pattern = QStringLiteral("velmora-scrcpy-%1-*.log").arg(QCoreApplication::applicationPid());
  QStringList out;
  for (const QString& name : QDir(QDir::tempPath()).entryList({pattern}, QDir::Files)) {
    // Takes the last part after a dash and cuts it at the first dot:
    // "velmora-scrcpy-4711-98765.log" gives "98765".
    const QString stamp = name.section(u'-', -1).section(u'.', 0, 0);
    bool ok = false;
    // A stamp that cannot be read as a number is counted as ours: a doubtful leftover should fail
    // the test rather than pass unnoticed.
    if (const long long made = stamp.toLongLong(&ok); !ok || made >= since) out << name;
  }
  return out;
}

// Base of the tests that need a device. Each test makes its own rig, and since_ is taken when the
// fixture is constructed, before the test can launch anything, so it works as a lower bound for
// our_logs().
class MirrorPanelOnDevice : public test::StandInScrcpyTest {
 protected:
  // When the test began: the logs it may have made are the later ones.
  const long long since_ = steady_ns();
  // `name`, when given, is the saved target's name instead of the profile's.
  std::unique_ptr<PageRig<MirrorPanel>> rig(const std::string& profile, const std::optional<QString>& name = {}) {
    // The name is captured by value and put into a copy of the context, so the context the rig
    // hands over stays as it was.
    auto rig = std::make_unique<PageRig<MirrorPanel>>(sim(), profile, [name](const PageContext& p) {
      PageContext context = p;
      if (name) context.target.name = *name;
      return std::make_unique<MirrorPanel>(context, true);
    });
    // Setting MIRROR_TRACE prints each log line with the milliseconds since the rig was made,
    // which helps to find where a wait is stuck. The connected lambda reads the clock for as long
    // as the panel logs, so the clock is not tied to this function's scope.
    if (qEnvironmentVariableIsSet("MIRROR_TRACE")) {
      auto* clock = new QElapsedTimer;
      clock->start();
      QObject::connect(&rig->page(), &MirrorPanel::log, [clock](const QString& l) {
        fprintf(stderr, "%6lld %s\n", static_cast<long long>(clock->elapsed()), l.toUtf8().constData());
      });
    }
    return rig;
  }
  // Looks through the application's top-level widgets, as these dialogs are windows of their own.
  // A closed dialog that Qt has not deleted yet no longer counts, because only visible ones are
  // taken.
  static QList<QDialog*> dialogs(const QString& name) {
    QList<QDialog*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w); d && d->objectName() == name && d->isVisible()) out << d;
    return out;
  }

  // The "Saved" boxes asked so far: "Saved {what}." and whether the box
  // links the path.
  static QStringList saved(const test::ScriptedPrompter& prompts, const QString& path) {
    QStringList out;
    // The box's informative text is markup, so the path is looked for in its escaped form: a name
    // with "&" appears there as "&amp;". Without the escaping such a path would never be found and
    // the link would seem absent.
    for (const auto& a : prompts.asked)
      if (a.title == QStringLiteral("Saved"))
        out << a.text + (a.informative.contains(path.toHtmlEscaped()) ? QStringLiteral(" (linked)") : QString());
    return out;
  }
};

// ---------------------------------------------------------------- the session

TEST_F(MirrorPanelOnDevice, StartRunsScrcpyInItsOwnWindowAndStopLeavesNoProcessNorLog) {
  // Follows one scrcpy session from launch to teardown. screen_ready is the point from which the
  // log line, the status and the launch arguments may be checked.
  auto r = rig("phone");
  MirrorPanel& panel = r->page();
  QSignalSpy lines(&panel, &MirrorPanel::log);
  QSignalSpy ready(&panel, &MirrorPanel::screen_ready);
  QSignalSpy active(&panel, &MirrorPanel::video_active_changed);
  panel.start();
  ASSERT_TRUE(wait_until([&] { return ready.count() == 1; }, 20000)) << lines_of(lines).join('\n').toStdString();

  EXPECT_EQ(count_of(lines_of(lines), QStringLiteral("[OK] scrcpy launched in a separate window — keyboard and mouse "
                                                     "work DIRECTLY in that window, exactly like plain scrcpy")),
            1);
  EXPECT_TRUE(panel.status()->text().startsWith(QStringLiteral("Mirroring in a separate window — ")))
      << panel.status()->text().toStdString();
  // The launch record holds scrcpy's arguments as a list, so the value of an option is the entry
  // after its flag.
  const QStringList argv = launches().argv(0);
  const int title = argv.indexOf(QStringLiteral("--window-title"));
  ASSERT_GE(title, 0) << argv.join(' ').toStdString();
  EXPECT_TRUE(argv.value(title + 1).startsWith(QStringLiteral("Velmora — ")));
  EXPECT_TRUE(argv.value(title + 1).contains(QStringLiteral(" — Screen [")));
  EXPECT_EQ(argv.value(argv.indexOf(QStringLiteral("--video-bit-rate")) + 1), QStringLiteral("16M"));
  EXPECT_TRUE(argv.contains(QStringLiteral("--render-driver=opengl")));
  EXPECT_FALSE(argv.contains(QStringLiteral("--raw-key-events")));  // nothing to embed here

  // The generated log is the panel's own: created owner-only.
  ASSERT_FALSE(panel.mirror_session()->log_path().isEmpty());
  struct stat st {};
  // stat() takes the path as bytes in the local encoding, not as a QString.
  ASSERT_EQ(::stat(panel.mirror_session()->log_path().toLocal8Bit().constData(), &st), 0);
  // The mask leaves only the permission bits; 0600 means that the owner may read and write and
  // nobody else may do anything.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The number is needed after the stop, when the session can no longer be asked for it.
  const int pid = panel.session()->pid();
  EXPECT_TRUE(alive(pid));
  // The count is tested first, because last() must not be called on an empty list.
  EXPECT_TRUE(active.count() >= 1 && active.last().at(0).toBool());

  panel.stop();
  ASSERT_TRUE(wait_until([&] { return !panel.is_active(); }, 15000));
  EXPECT_FALSE(active.last().at(0).toBool());
  // The process and its log are checked only after the rig is closed, since an inactive panel may
  // still have a teardown to finish.
  r->close();
  ASSERT_TRUE(wait_until([&] { return !alive(pid); }, 10000));
  EXPECT_TRUE(our_logs(since_).isEmpty()) << our_logs(since_).join(' ').toStdString();
}

// The saved target's name is outside text: it reaches scrcpy's window title
// as one argument, trimmed and otherwise as written.
TEST_F(MirrorPanelOnDevice, AHostileTargetNameReachesTheWindowTitleAsOneArgumentAsWritten) {
  // Holds what would go wrong at a careless step: outer blanks, a leading dash that could read as
  // an option, a command substitution, both kinds of quotes, markup and a line break. Only the
  // outer blanks may disappear; the line break inside stays.
  const QString hostile = QStringLiteral("  -x; $(touch /tmp/pwned) 'it\"s' <b>bold</b>\nnext  ");
  auto r = rig("phone", hostile);
  MirrorPanel& panel = r->page();
  QSignalSpy lines(&panel, &MirrorPanel::log);
  QSignalSpy ready(&panel, &MirrorPanel::screen_ready);
  panel.start();
  ASSERT_TRUE(wait_until([&] { return ready.count() == 1; }, 20000)) << lines_of(lines).join('\n').toStdString();

  const QStringList argv = launches().argv(0);
  const int title = argv.indexOf(QStringLiteral("--window-title"));
  ASSERT_GE(title, 0) << argv.join(' ').toStdString();
  EXPECT_TRUE(
      argv.value(title + 1).startsWith(QStringLiteral("Velmora — ") + hostile.trimmed() + QStringLiteral(" — ")))
      << argv.value(title + 1).toStdString();
  // The session must keep the very title that scrcpy was given, or the two would no longer name
  // the same window.
  EXPECT_EQ(panel.mirror_session()->title(), argv.value(title + 1));
  panel.stop();
  ASSERT_TRUE(wait_until([&] { return !panel.is_active(); }, 15000));
}

TEST_F(MirrorPanelOnDevice, AScrcpyThatExitsAtOnceClimbsTheLadderAndReportsOnce) {
  // The child process inherits this variable and takes its behaviour from it, so it must be set
  // before the start.
  qputenv("FAKESCRCPY_MODE", "exit-now");
  auto r = rig("phone");
  MirrorPanel& panel = r->page();
  QSignalSpy lines(&panel, &MirrorPanel::log);
  QSignalSpy failed(&panel, &MirrorPanel::screen_failed);
  panel.start();
  // Waits for the signal and the dialog together, since either may come first.
  ASSERT_TRUE(wait_until([&] { return failed.count() == 1 && !dialogs("scrcpyLogDialog").isEmpty(); }, 30000))
      << lines_of(lines).join('\n').toStdString();
  QTest::qWait(300);  // nothing more may follow

  const QStringList got = lines_of(lines);
  // Three launches give three messages: one warning after the first, another after the second, and
  // a single error after the third. One count above 1 would mean that an attempt was reported
  // twice.
  EXPECT_EQ(count_of(got, QStringLiteral("[WARNING] scrcpy didn't start (")), 1) << got.join('\n').toStdString();
  EXPECT_EQ(count_of(got, QStringLiteral("[WARNING] scrcpy still didn't start; retrying with IVI-compatible video…")),
            1);
  EXPECT_EQ(count_of(got, QStringLiteral("[ERROR] scrcpy could not start after 3 attempts. Last output: ")), 1);
  EXPECT_TRUE(got.filter(QStringLiteral("[ERROR] scrcpy could not start"))
                  .value(0)
                  .contains(QStringLiteral("ERROR: Server connection failed")));
  EXPECT_EQ(failed.count(), 1);
  EXPECT_EQ(dialogs("scrcpyLogDialog").size(), 1);
  EXPECT_EQ(dialogs("scrcpyLogDialog").value(0)->windowTitle(), QStringLiteral("scrcpy couldn't start"));
  ASSERT_EQ(launches().all().size(), 3u);
  // The arguments are joined with blanks so that a flag and its value can be searched as one text.
  // The first alternative expects the three video options side by side, the second accepts them in
  // any order.
  const QString third = launches().argv(2).join(' ');
  EXPECT_TRUE(third.contains(QStringLiteral("--video-codec h264 --max-size 1280 --max-fps 30")) ||
              (third.contains(QStringLiteral("--video-codec h264")) &&
               third.contains(QStringLiteral("--max-size 1280")) && third.contains(QStringLiteral("--max-fps 30"))))
      << third.toStdString();
  EXPECT_TRUE(third.contains(QStringLiteral("--no-audio")));
  EXPECT_TRUE(third.contains(QStringLiteral("--force-adb-forward")));
  // The forward option belongs to the retries; the first attempt runs without it.
  EXPECT_FALSE(launches().argv(0).join(' ').contains(QStringLiteral("--force-adb-forward")));
  EXPECT_FALSE(panel.is_active());
  EXPECT_EQ(panel.status()->text(), QStringLiteral("Mirror couldn't start — see the log below."));
}

// scrcpy that was up and then exits with an error (the video stream broke)
// failed: its last error line is shown, nothing reads as a normal end.
TEST_F(MirrorPanelOnDevice, AScreenThatEndsWithAnErrorIsAFailureWithScrcpysLastErrorLine) {
  // In this mode scrcpy first reports that it is up and exits later, which is what separates this
  // test from the retry ladder.
  qputenv("FAKESCRCPY_MODE", "exit-later");
  auto r = rig("phone");
  MirrorPanel& panel = r->page();
  QSignalSpy lines(&panel, &MirrorPanel::log);
  QSignalSpy ready(&panel, &MirrorPanel::screen_ready);
  QSignalSpy failed(&panel, &MirrorPanel::screen_failed);
  QSignalSpy stopped(&panel, &MirrorPanel::screen_stopped);
  panel.start();
  ASSERT_TRUE(wait_until([&] { return ready.count() == 1; }, 20000)) << lines_of(lines).join('\n').toStdString();
  // Only the end is awaited here; the readiness before it makes the exit an error of a running
  // screen rather than a failed start.
  ASSERT_TRUE(wait_until([&] { return !panel.is_active(); }, 20000)) << lines_of(lines).join('\n').toStdString();
  const QString reason = QStringLiteral("ERROR: Demuxer 'video': stream ended unexpectedly");
  const QStringList got = lines_of(lines);
  EXPECT_EQ(count_of(got, QStringLiteral("[OK] mirror ended")), 0) << got.join('\n').toStdString();
  // The same reason has to turn up in the log, the signal and the status line, each with its own
  // words around it.
  EXPECT_EQ(count_of(got, QStringLiteral("[ERROR] scrcpy ended with an error: ") + reason), 1)
      << got.join('\n').toStdString();
  ASSERT_EQ(failed.count(), 1);
  // The signal carries the bare reason, without the log's "[ERROR]" and introduction.
  EXPECT_EQ(failed[0][0].toString(), reason);
  // A failure also sends screen_stopped, so a listener that only follows whether a screen runs
  // need not know about failures.
  EXPECT_EQ(stopped.count(), 1);
  EXPECT_EQ(panel.status()->text(), QStringLiteral("The screen ended with an error: ") + reason);
  EXPECT_EQ(launches().all().size(), 1u);  // no retry of a screen that was up
}

// A separate window is announced as launched only once scrcpy is up.
TEST_F(MirrorPanelOnDevice, LaunchedIsSaidOnlyOnceTheScreenIsUp) {
  // scrcpy keeps running in this mode but never prints the line that shows it is up, so the panel
  // stays between launched and ready.
  qputenv("FAKESCRCPY_MODE", "no-marker");
  auto r = rig("phone");
  MirrorPanel& panel = r->page();
  QSignalSpy lines(&panel, &MirrorPanel::log);
  QSignalSpy ready(&panel, &MirrorPanel::screen_ready);
  const QString launched = QStringLiteral("[OK] scrcpy launched in a separate window");
  panel.start();
  // scrcpy runs and says nothing that shows it is up.
  ASSERT_TRUE(wait_until([&] { return panel.session() && launches().all().size() == 1; }, 20000));
  EXPECT_EQ(ready.count(), 0);
  EXPECT_EQ(count_of(lines_of(lines), launched), 0) << lines_of(lines).join('\n').toStdString();
  EXPECT_FALSE(panel.status()->text().startsWith(QStringLiteral("Mirroring in a separate window")))
      << panel.status()->text().toStdString();
  // A screen that never became ready can still be stopped, and stopping it must not bring the
  // launch message after all.
  panel.stop();
  ASSERT_TRUE(wait_until([&] { return !panel.is_active(); }, 15000));
  EXPECT_EQ(count_of(lines_of(lines), launched), 0);
}

TEST_F(MirrorPanelOnDevice, OutputNamingOpenGLMakesTheNextStartLeaveTheRendererToScrcpy) {
  // Each launch takes the next mode from this list: the first attempt fails with output that names
  // OpenGL, the second one works.
  modes({QStringLiteral("opengl-fails"), QStringLiteral("ok")});
  auto r = rig("phone");
  MirrorPanel& panel = r->page();
  QSignalSpy lines(&panel, &MirrorPanel::log);
  QSignalSpy ready(&panel, &MirrorPanel::screen_ready);
  panel.start();
  ASSERT_TRUE(wait_until([&] { return ready.count() == 1; }, 30000)) << lines_of(lines).join('\n').toStdString();
  ASSERT_EQ(launches().all().size(), 2u);
  EXPECT_TRUE(launches().argv(0).contains(QStringLiteral("--render-driver=opengl")));
  // The joined text is searched for the bare option name, so a render driver of another name would
  // be found as well. The choice is left to scrcpy only when the option is absent altogether.
  EXPECT_FALSE(launches().argv(1).join(' ').contains(QStringLiteral("--render-driver")))
      << launches().argv(1).join(' ').toStdString();
  // A single warning shows that the second attempt was the last one needed.
  EXPECT_EQ(count_of(lines_of(lines), QStringLiteral("[WARNING] scrcpy didn't start (")), 1);
  panel.stop();
}

TEST_F(MirrorPanelOnDevice, StartPressedTwiceQueuesTheSecondBehindTheClosedFirstLaunch) {
  auto r = rig("phone");
  MirrorPanel& panel = r->page();
  QSignalSpy ready(&panel, &MirrorPanel::screen_ready);
  QSignalSpy stopped(&panel, &MirrorPanel::screen_stopped);
  // No events are processed between the two calls, so the second one always meets a first launch
  // that is still under way.
  panel.start();
  panel.start();
  EXPECT_EQ(panel.status()->text(), QStringLiteral("Switching screen mode…"));
  ASSERT_TRUE(wait_until([&] { return ready.count() == 1; }, 30000));
  EXPECT_GE(stopped.count(), 1);  // the first process was closed before the second ran
  // The first process may be ended before it wrote its own launch record.
  const int viewer = panel.session()->pid();
  // Counts the recorded launches whose process still lives. The launch records themselves may
  // number one or two, so their count alone would prove nothing.
  int running = 0;
  for (const auto& launch : launches().all()) running += alive(launch["pid"].get<int>()) ? 1 : 0;
  EXPECT_EQ(running, 1);
  // The session has to point at the last process launched, not at the one that was closed.
  EXPECT_EQ(launches().all().back()["pid"].get<int>(), viewer);
  r->close();
  EXPECT_TRUE(wait_until([&] { return !alive(viewer); }, 10000));
}

// Closes the panel while scrcpy is still being launched. The launch may complete after the panel
// has closed, and then its process and its log must still be cleaned up.
TEST_F(MirrorPanelOnDevice, ALaunchThatCompletesAfterCloseLeavesNoScrcpyBehind) {
  auto r = rig("phone");
  MirrorPanel& panel = r->page();
  panel.start();
  // Makes sure the test really closes during the launch; with the launch already done it would
  // check an ordinary close.
  ASSERT_TRUE(panel.mirror_session()->launch_pending());
  // The second call must do nothing, as a tab may be closed by hand and again with its window.
  panel.close_panel();
  panel.close_panel();
  r->close();
  // The parked threads are kept in a list outside the panel, so they can be waited for after the
  // rig has closed.
  const bool ended = wait_until([] { return parked_threads().isEmpty(); }, 15000);
  QStringList names;
  // Collected only to name, in the failure message, the threads that did not end.
  for (QThread* t : parked_threads()) names << QString::fromLatin1(t->metaObject()->className());
  ASSERT_TRUE(ended) << names.join(' ').toStdString();
  // A launch cancelled before scrcpy ran left no record, so this loop may have nothing to check.
  for (const auto& launch : launches().all()) EXPECT_FALSE(alive(launch["pid"].get<int>()));
  EXPECT_TRUE(our_logs(since_).isEmpty()) << our_logs(since_).join(' ').toStdString();
}

// ---------------------------------------------------------------- displays

TEST_F(MirrorPanelOnDevice, TheHeadUnitsDisplaysFillThePickerAndTheManagersScreenshotUsesThePhysicalId) {
  auto r = rig("headunit");
  MirrorPanel& panel = r->page();
  test::ScriptedPrompter prompts;
  QSignalSpy lines(&panel, &MirrorPanel::log);
  QSignalSpy changed(&panel, &MirrorPanel::displays_changed);
  // With false the scan is a loud one, which reports its result in the log.
  panel.refresh_displays(false);
  ASSERT_TRUE(wait_until([&] { return changed.count() == 1; }, 20000)) << lines_of(lines).join('\n').toStdString();
  EXPECT_TRUE(lines_of(lines).contains(QStringLiteral("[OK] 3 display(s) found")));
  QComboBox* picker = panel.toolbar()->picker();
  ASSERT_EQ(picker->count(), 3);
  EXPECT_EQ(picker->itemText(0), QStringLiteral("Display 0  ·  Built-in Screen  ·  1920x720"));
  EXPECT_EQ(picker->itemText(1), QStringLiteral("Display 2  ·  Instrument Cluster  ·  1280x480"));
  EXPECT_EQ(picker->itemText(2), QStringLiteral("Display 3  ·  Passenger Display  ·  1920x1080"));
  EXPECT_FALSE(picker->itemData(0).isValid());  // display 0 is the default display
  ASSERT_EQ(panel.displays().size(), 3u);
  // The physical id is far beyond 2 to the power 53, so it must stay an integer; a detour over a
  // double would round it to another display's number.
  EXPECT_EQ(panel.displays()[1].physical_id, std::optional<std::uint64_t>(4630946650788219010ULL));

  // The manager is filled from the list that the scan delivered, so the scan has to come first.
  panel.show_display_manager();
  ASSERT_EQ(dialogs("displayManager").size(), 1);
  QDialog* manager = dialogs("displayManager").first();
  auto* table = manager->findChild<QTableWidget*>(QStringLiteral("displayTable"));
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->rowCount(), 3);
  EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("Display 0 (Primary)"));
  EXPECT_EQ(table->item(0, 2)->text(), QStringLiteral("Active"));
  EXPECT_EQ(table->item(1, 2)->text(), QStringLiteral("Available"));
  QStringList buttons;
  // The last column holds a widget with buttons rather than a table item, so its buttons have to
  // be searched for inside that widget.
  for (QPushButton* b : table->cellWidget(1, 3)->findChildren<QPushButton*>()) buttons << b->text();
  EXPECT_EQ(buttons, (QStringList{QStringLiteral("▶ Start"), QStringLiteral("Record"), QStringLiteral("Screenshot")}));

  // The path is given without an ending; the file checked below has ".png", which the panel adds
  // itself.
  const QString shot = dir_.path() + "/cluster";
  // The answer must be queued before the click, because the click leads to the file dialog.
  prompts.push_path(shot);
  for (QPushButton* b : table->cellWidget(1, 3)->findChildren<QPushButton*>())
    if (b->text() == QStringLiteral("Screenshot")) b->click();
  ASSERT_TRUE(wait_until([&] { return lines_of(lines).filter(QStringLiteral("screenshot saved")).size() == 1; }, 20000))
      << lines_of(lines).join('\n').toStdString();
  EXPECT_TRUE(dialogs("displayManager").isEmpty());
  ASSERT_FALSE(prompts.asked.empty());
  EXPECT_EQ(prompts.asked.front().title, QStringLiteral("Save a screenshot to…"));
  // The proposed file name carries the display's id, so screenshots of several displays can be
  // told apart.
  EXPECT_TRUE(prompts.asked.front().options.join(' ').contains(QStringLiteral("screenshot-disp2-")))
      << prompts.asked.front().options.join(' ').toStdString();
  // 1280x480 is the cluster's size; a capture of the default display would be 1920x720.
  const QImage image(shot + ".png");
  EXPECT_EQ(image.size(), QSize(1280, 480));
  bool physical = false;
  std::string seen;
  // These are the command lines before the device's shell has parsed them, so the arguments still
  // have their quotes. "seen" only feeds the failure message.
  for (const std::string& c : r->device().shell_commands()) {
    if (c.find("screencap") != std::string::npos) seen += c + "\n";
    if (c.find("screencap '-d' '4630946650788219010'") != std::string::npos) physical = true;
  }
  EXPECT_TRUE(physical) << seen;
  EXPECT_EQ(saved(prompts, shot + ".png"), QStringList{QStringLiteral("Saved screenshot. (linked)")});
}

TEST_F(MirrorPanelOnDevice, ALoudScanWhileOneRunsSaysSoAndAQuietOneIsSilent) {
  auto r = rig("phone-dual");
  MirrorPanel& panel = r->page();
  QSignalSpy lines(&panel, &MirrorPanel::log);
  QSignalSpy changed(&panel, &MirrorPanel::displays_changed);
  // The first scan is quiet and still runs when the next two calls arrive. The second, also quiet,
  // is dropped without a word; the third, a loud one, is dropped with a message.
  panel.refresh_displays(true);
  panel.refresh_displays(true);
  panel.refresh_displays(false);
  ASSERT_TRUE(wait_until([&] { return changed.count() == 1 && !panel.scanning(); }, 20000));
  // Leaves time for a second result, which would show that one of the dropped calls had been
  // queued after all.
  QTest::qWait(100);
  EXPECT_EQ(changed.count(), 1);
  // The whole log is compared, so an extra line fails too. The scan itself was quiet, yet it
  // reports its count because it found more than one display.
  EXPECT_EQ(lines_of(lines), (QStringList{QStringLiteral("[INFO] Display scan is already running."),
                                          QStringLiteral("[OK] 2 display(s) found")}));
}

TEST_F(MirrorPanelOnDevice, AScanStillRunningAtCloseIsListedAndDeliversNothing) {
  auto r = rig("phone-dual");
  MirrorPanel& panel = r->page();
  QSignalSpy changed(&panel, &MirrorPanel::displays_changed);
  // The thread is still busy with adb when the panel closes, so it must stay listed for the owner
  // to wait for.
  panel.refresh_displays(false);
  panel.close_panel();
  EXPECT_FALSE(panel.shutdown_threads().isEmpty());
  r->close();
  // Gives a result that was already queued the chance to arrive; a closed panel must ignore it.
  QCoreApplication::processEvents();
  EXPECT_EQ(changed.count(), 0);
  EXPECT_TRUE(panel.displays().empty());
}

// ---------------------------------------------------------------- keys

TEST_F(MirrorPanelOnDevice, KeysTypedIntoTheContainerReachTheChosenDisplayInFewCommands) {
  // Each input command takes 700 ms here, so keys typed meanwhile pile up and have to be sent
  // together. With an instant answer, each key might go out alone and the batching would not be
  // seen.
  const std::string profile = velmora::test::SimFixture::profile_with_faults(
      "headunit", nlohmann::json::array({{{"match", "^input "}, {"delay_ms", 700}}}));
  auto r = rig(profile);
  MirrorPanel& panel = r->page();
  QSignalSpy lines(&panel, &MirrorPanel::log);
  QSignalSpy changed(&panel, &MirrorPanel::displays_changed);
  panel.refresh_displays(true);
  ASSERT_TRUE(wait_until([&] { return changed.count() == 1; }, 20000));
  // The entry's data is a 64-bit number, so the value searched for has the same type. Choosing the
  // entry is enough to direct the keys to display 2; no screen needs to run.
  panel.toolbar()->picker()->setCurrentIndex(panel.toolbar()->picker()->findData(QVariant::fromValue<qlonglong>(2)));
  ASSERT_EQ(panel.input_display_id(), 2);

  QWidget* container = panel.video_container();
  container->setFocus();
  // Six keys must become three commands: the letters as one text, the two Backspaces as one
  // keyevent with two codes, and Return as another. Letters and special keys are not mixed in a
  // command, and their order is kept.
  QTest::keyClicks(container, QStringLiteral("abc"));
  QTest::keyClick(container, Qt::Key_Backspace);
  QTest::keyClick(container, Qt::Key_Backspace);
  QTest::keyClick(container, Qt::Key_Return);
  ASSERT_NE(panel.key_batcher(), nullptr);
  // Waits until no command is on its way, so the text typed next starts a batch of its own.
  ASSERT_TRUE(wait_until([&] { return panel.key_batcher()->live().empty(); }, 20000));
  // The quote and the substitution would break the command or run it if the device's shell saw
  // them unquoted.
  const std::string typed = "it's; $(touch /data/local/tmp/pwned)";
  QTest::keyClicks(container, QString::fromStdString(typed));
  // Both conditions are needed: text may still wait to be sent while no command runs, and a
  // command may still run when no text waits.
  ASSERT_TRUE(wait_until(
      [&] { return panel.key_batcher()->pending_text().isEmpty() && panel.key_batcher()->live().empty(); }, 20000));

  std::vector<std::string> calls;
  std::vector<std::vector<std::string>> argvs;
  // The "tool" entries list what the input program received after the shell had taken the quotes
  // off, so they show the text as the device gets it.
  for (const auto& line : r->device().journal())
    if (line.source == "tool" && !line.argv.empty() && line.argv[0] == "input") {
      std::string joined;
      for (std::size_t i = 0; i < line.argv.size(); ++i) joined += (i ? " " : "") + line.argv[i];
      calls.push_back(joined);
      argvs.push_back(line.argv);
    }
  // Three calls for the keys and at least one for the text. How many the text needs depends on how
  // fast it was typed, so only the lower limit is fixed.
  ASSERT_GE(calls.size(), 4u) << lines_of(lines).join('\n').toStdString();
  EXPECT_EQ(calls[0], "input -d 2 text abc");
  EXPECT_EQ(calls[1], "input -d 2 keyevent 67 67");
  EXPECT_EQ(calls[2], "input -d 2 keyevent 66");
  std::string rest;
  // Each of these calls is "input -d 2 text" and a piece of the text, five arguments in all. The
  // pieces are joined again, so the check does not depend on where the text was split.
  for (std::size_t i = 3; i < argvs.size(); ++i) {
    ASSERT_EQ(argvs[i].size(), 5u);
    rest += argvs[i][4];
  }
  // Blanks travel as "%s"; everything else exactly as typed.
  std::string expected = typed;
  // The search goes on two characters further, behind the "%s" just put in. For example, "it's;
  // $(touch" becomes "it's;%s$(touch".
  for (std::size_t p = expected.find(' '); p != std::string::npos; p = expected.find(' ', p + 2))
    expected.replace(p, 1, "%s");
  EXPECT_EQ(rest, expected);
  // The touch command would have made this file in the simulated device's folder.
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(r->device().sandbox()) + "/data/local/tmp/pwned"));
  EXPECT_TRUE(lines_of(lines).filter(QStringLiteral("device keyboard")).isEmpty());
}

TEST_F(MirrorPanelOnDevice, SelectAllAndTabCloseShortcutsSendNothingAndStayInTheContainer) {
  auto r = rig("phone");
  MirrorPanel& panel = r->page();
  QWidget* container = panel.video_container();
  bool closed_tab = false;
  auto* close = new QAction(&panel);
  // Stands for the window's close shortcut. With the application-wide context it fires wherever
  // the focus is, unless the container claims the key for itself.
  close->setShortcut(QKeySequence(QStringLiteral("Ctrl+W")));
  close->setShortcutContext(Qt::ApplicationShortcut);
  panel.addAction(close);
  QObject::connect(close, &QAction::triggered, [&] { closed_tab = true; });
  container->setFocus();
  // Focus is given through the event loop, so it may arrive some time after setFocus() has
  // returned.
  ASSERT_TRUE(wait_until([&] { return container->hasFocus(); }, 2000));
  // Of the three keys only Tab leads to a command. Ctrl+W and Ctrl+A must neither reach the device
  // nor do their usual work in the window.
  QTest::keyClick(container, Qt::Key_W, Qt::ControlModifier);
  QTest::keyClick(container, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(container, Qt::Key_Tab);
  EXPECT_FALSE(closed_tab);
  EXPECT_TRUE(container->hasFocus());  // Tab went to the device, not to the next widget
  ASSERT_NE(panel.key_batcher(), nullptr);
  ASSERT_TRUE(wait_until([&] { return panel.key_batcher()->live().empty(); }, 20000));
  std::vector<std::string> calls;
  for (const auto& line : r->device().journal())
    if (line.source == "tool" && !line.argv.empty() && line.argv[0] == "input") {
      std::string joined;
      for (std::size_t i = 0; i < line.argv.size(); ++i) joined += (i ? " " : "") + line.argv[i];
      calls.push_back(joined);
    }
  // 61 is Android's key code for Tab. The command has no "-d", because no display was chosen in
  // the picker.
  EXPECT_EQ(calls, std::vector<std::string>{"input keyevent 61"});
}

// ---------------------------------------------------------------- options on the device

// The arguments of the stand-in's last launch, and the value after `flag`.
QString value_after(const QStringList& argv, const QString& flag) {
  // Without the test for a negative index, an absent flag would give -1 + 1 = 0 and so return the
  // first argument as its value.
  const int i = argv.indexOf(flag);
  return i < 0 ? QString() : argv.value(i + 1);
}

// One panel runs all cases in turn, so each round also shows that the budget of the round before
// no longer counts.
TEST_F(MirrorPanelOnDevice, TheVideoBudgetOnlyLowersTheRatesAndAppliesFromTheNextStart) {
  struct Case {
    const char* name;
    bool soft;
    std::optional<QString> bit_rate;
    std::optional<long long> max_fps;
    QString want_rate;
    QString want_fps;  // empty: no --max-fps at all
  };
  // Without a budget the rate is 16M, and the software option adds a limit of 30 frames. The lower
  // value wins: 900K beats 16M because 900,000 bits are fewer than 16,000,000, although 900 is the
  // larger number, and a cap of 60 frames leaves the 30 in place.
  const std::vector<Case> cases = {
      {"both caps lower", false, QStringLiteral("4M"), 20, QStringLiteral("4M"), QStringLiteral("20")},
      {"a higher rate is no cap", false, QStringLiteral("32M"), std::nullopt, QStringLiteral("16M"), QString()},
      {"empty caps are none", false, QStringLiteral("  "), 0, QStringLiteral("16M"), QString()},
      {"unreadable rate is no cap", false, QStringLiteral("fast"), std::nullopt, QStringLiteral("16M"), QString()},
      {"kilobits compare as bits", false, QStringLiteral("900K"), std::nullopt, QStringLiteral("900K"), QString()},
      {"software caps stay when lower", true, QStringLiteral("4M"), 60, QStringLiteral("4M"), QStringLiteral("30")},
  };
  auto r = rig("phone");
  MirrorPanel& panel = r->page();
  QSignalSpy ready(&panel, &MirrorPanel::screen_ready);
  std::size_t launched = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    panel.options_popover()->set_option(QStringLiteral("soft"), c.soft);
    // Must come before the start. It also replaces the 1M and 5 frames set at the end of the round
    // before; an empty optional removes that cap.
    panel.set_video_budget(c.bit_rate, c.max_fps);
    // The spy counts over all rounds, so each one waits for one signal more than it found.
    const int before = ready.count();
    panel.start();
    ASSERT_TRUE(wait_until([&] { return ready.count() == before + 1; }, 20000));
    ASSERT_EQ(launches().all().size(), ++launched);
    const QStringList argv = launches().argv(launched - 1);
    EXPECT_EQ(value_after(argv, QStringLiteral("--video-bit-rate")), c.want_rate) << argv.join(' ').toStdString();
    EXPECT_EQ(value_after(argv, QStringLiteral("--max-fps")), c.want_fps) << argv.join(' ').toStdString();
    // A budget set while a screen runs leaves that screen alone.
    panel.set_video_budget(QStringLiteral("1M"), 5);
    // A restart would not happen at once, so the test waits a little before it counts the
    // launches.
    QTest::qWait(100);
    EXPECT_EQ(launches().all().size(), launched);
    panel.stop();
    ASSERT_TRUE(wait_until([&] { return !panel.is_active(); }, 15000));
  }
}

TEST_F(MirrorPanelOnDevice, ARendererChangeSwitchesTheRunningScreenUnlessItIsAnExplicitSeparateWindow) {
  auto r = rig("headunit");
  MirrorPanel& panel = r->page();
  QSignalSpy lines(&panel, &MirrorPanel::log);
  QSignalSpy ready(&panel, &MirrorPanel::screen_ready);
  const QString to_screencap = QStringLiteral("[INFO] screen renderer: switching this screen to screencap");
  const QString to_scrcpy = QStringLiteral("[INFO] screen renderer: switching this screen to scrcpy");

  // Nothing runs: choosing a renderer starts nothing.
  panel.set_screen_backend(ScreenBackend::Screencap);
  panel.set_screen_backend(ScreenBackend::Scrcpy);
  EXPECT_FALSE(panel.is_active());
  // QStringList::count() compares whole lines, so the expected text has to be complete, not just a
  // beginning.
  EXPECT_EQ(lines_of(lines).count(to_screencap), 0);

  panel.start();
  ASSERT_TRUE(wait_until([&] { return ready.count() == 1; }, 20000)) << lines_of(lines).join('\n').toStdString();
  // The old process is checked after the switch, when the session no longer belongs to it.
  const int first = panel.session()->pid();
  panel.set_screen_backend(ScreenBackend::Screencap);
  EXPECT_EQ(lines_of(lines).count(to_screencap), 1);
  // Waits for both, since the view may be hosted only when the scrcpy session has been let go.
  ASSERT_TRUE(wait_until([&] { return panel.screencap_view() != nullptr && panel.session() == nullptr; }, 20000));
  ASSERT_TRUE(wait_until([&] { return !alive(first); }, 15000));  // the scrcpy screen was stopped
  EXPECT_EQ(launches().all().size(), 1u);

  // The same call works from the view back to scrcpy, and again it is logged before it returns.
  panel.set_screen_backend(ScreenBackend::Scrcpy);
  EXPECT_EQ(lines_of(lines).count(to_scrcpy), 1);
  ASSERT_TRUE(wait_until([&] { return ready.count() == 2 && panel.session() != nullptr; }, 20000))
      << lines_of(lines).join('\n').toStdString();
  EXPECT_EQ(panel.screencap_view(), nullptr);
  EXPECT_EQ(launches().all().size(), 2u);
  panel.stop();
  ASSERT_TRUE(wait_until([&] { return !panel.is_active(); }, 15000));

  // A screen asked for in a separate window stays with scrcpy.
  panel.start(std::nullopt, std::nullopt, false);
  ASSERT_TRUE(wait_until([&] { return ready.count() == 3; }, 20000));
  // The process number is compared at the end: the same number means the separate window was
  // neither closed nor relaunched.
  const int separate = panel.session()->pid();
  panel.set_screen_backend(ScreenBackend::Screencap);
  // Gives an unwanted switch time to show; the counts below must then still be the old ones.
  QTest::qWait(300);
  EXPECT_EQ(lines_of(lines).count(to_screencap), 1);
  EXPECT_EQ(panel.screencap_view(), nullptr);
  ASSERT_NE(panel.session(), nullptr);
  EXPECT_EQ(panel.session()->pid(), separate);
  EXPECT_EQ(launches().all().size(), 3u);
  // An empty choice makes the panel follow the setting again.
  panel.set_screen_backend(std::nullopt);
  panel.stop();
  ASSERT_TRUE(wait_until([&] { return !panel.is_active(); }, 15000));
}

TEST_F(MirrorPanelOnDevice, TheAudioChoicesAreSavedAndShapeTheNextStart) {
  // Puts the two saved choices back in its destructor, which also runs when a failed ASSERT leaves
  // the test early. Otherwise later tests would start with audio off or another source.
  struct Restore {
    ~Restore() {
      settings::set(QStringLiteral("scrcpy_audio"), true);
      settings::set(QStringLiteral("scrcpy_audio_source"), "output");
    }
  } restore;
  auto r = rig("phone");
  MirrorPanel& panel = r->page();
  QSignalSpy lines(&panel, &MirrorPanel::log);
  QSignalSpy ready(&panel, &MirrorPanel::screen_ready);
  QToolButton* audio = nullptr;
  // The button is looked up by its accessible name while audio is on, and the pointer is kept,
  // since its caption changes with the click.
  for (QToolButton* b : panel.findChildren<QToolButton*>())
    if (b->accessibleName() == QStringLiteral("Audio on")) audio = b;
  ASSERT_NE(audio, nullptr);

  // The source chosen in the popover is saved at once and used by the start.
  auto* source = qobject_cast<QComboBox*>(panel.options_popover()->control(QStringLiteral("cmb_audio_source")));
  ASSERT_NE(source, nullptr);
  // The entry is chosen by its stored value, so the test does not depend on the wording shown to
  // the user.
  source->setCurrentIndex(source->findData(QStringLiteral("playback")));
  EXPECT_EQ(settings::get_text(QStringLiteral("scrcpy_audio_source")), QStringLiteral("playback"));
  EXPECT_TRUE(settings::get_bool(QStringLiteral("scrcpy_audio"), false));
  panel.start();
  ASSERT_TRUE(wait_until([&] { return ready.count() == 1; }, 20000));
  QStringList argv = launches().argv(0);
  EXPECT_TRUE(argv.contains(QStringLiteral("--audio-source=playback"))) << argv.join(' ').toStdString();
  EXPECT_EQ(value_after(argv, QStringLiteral("--audio-codec")), QStringLiteral("opus"));
  EXPECT_FALSE(argv.contains(QStringLiteral("--no-audio")));

  // Turned off while the screen runs: saved, said, and the screen is left alone.
  audio->click();
  EXPECT_EQ(audio->text(), QStringLiteral("Audio off"));
  EXPECT_FALSE(settings::get_bool(QStringLiteral("scrcpy_audio"), true));
  EXPECT_EQ(settings::get_text(QStringLiteral("scrcpy_audio_source")), QStringLiteral("playback"));
  // The line appears exactly once although the toolbar button and the popover both show the
  // option; keeping the two in step must not save or report the change twice.
  EXPECT_EQ(lines_of(lines).count(QStringLiteral("[INFO] audio setting saved — restart the display to apply it")), 1);
  // The popover's box has to follow the toolbar button, as both stand for the same option.
  auto* box = qobject_cast<QAbstractButton*>(panel.options_popover()->control(QStringLiteral("act_audio")));
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->isChecked());
  EXPECT_EQ(launches().all().size(), 1u);
  panel.stop();
  ASSERT_TRUE(wait_until([&] { return !panel.is_active(); }, 15000));
  panel.start();
  ASSERT_TRUE(wait_until([&] { return ready.count() == 2; }, 20000));
  argv = launches().argv(1);
  EXPECT_TRUE(argv.contains(QStringLiteral("--no-audio"))) << argv.join(' ').toStdString();
  // The source stays saved while audio is off, but it is not passed on: the launch has only
  // --no-audio.
  EXPECT_FALSE(argv.join(' ').contains(QStringLiteral("--audio-source")));
  panel.stop();
  ASSERT_TRUE(wait_until([&] { return !panel.is_active(); }, 15000));

  // A panel made later starts from the saved choices.
  MirrorPanel later(PageContext{});
  // The new panel has no device; it takes its options from the settings alone.
  EXPECT_FALSE(later.options_popover()->option(QStringLiteral("audio")).toBool());
  EXPECT_EQ(later.options_popover()->option(QStringLiteral("audio_source")).toString(), QStringLiteral("playback"));
  bool off_shown = false;
  for (QToolButton* b : later.findChildren<QToolButton*>())
    off_shown = off_shown || b->text() == QStringLiteral("Audio off");
  EXPECT_TRUE(off_shown);
}

TEST_F(MirrorPanelOnDevice, TypedTextReachesTheFocusedDisplayAsTypedInChunksThatKeepPercentS) {
  auto r = rig("headunit");
  MirrorPanel& panel = r->page();
  test::ScriptedPrompter prompts;
  QSignalSpy lines(&panel, &MirrorPanel::log);
  // Keeps each call as its list of arguments, so the test can tell where the text was split, which
  // a joined string would hide.
  auto typed_calls = [&] {
    std::vector<std::vector<std::string>> out;
    for (const auto& line : r->device().journal())
      if (line.source == "tool" && !line.argv.empty() && line.argv[0] == "input") out.push_back(line.argv);
    return out;
  };

  // Cancelled and empty answers send nothing.
  prompts.push_text(QStringLiteral("ignored"), false);
  panel.type_text();
  prompts.push_text(QString());
  panel.type_text();
  // Gives a wrongly started send time to appear in the log before its absence is checked.
  QTest::qWait(200);
  EXPECT_TRUE(lines_of(lines).filter(QStringLiteral("Sending")).isEmpty());

  // Ends in a literal "%s", the one sequence that Android's input command would turn into a blank.
  const QString text = QStringLiteral("it's; $(touch /data/local/tmp/pwned) 100%s");
  prompts.push_text(text);
  panel.type_text();
  // The two earlier questions count as well: cancelled, empty, and this one.
  ASSERT_EQ(prompts.asked.size(), 3u);
  EXPECT_EQ(prompts.asked.back().title, QStringLiteral("Type into the device"));
  EXPECT_EQ(prompts.asked.back().text, QStringLiteral("Text to send to the focused field on the device\n(tap the field "
                                                      "in the mirror FIRST so it has the cursor):"));
  // The count is that of the text as typed, 42 characters here, before blanks are turned into
  // "%s".
  EXPECT_TRUE(lines_of(lines).contains(QStringLiteral("[INFO] Sending %1 characters to the device…").arg(text.size())));
  ASSERT_TRUE(wait_until([&] { return lines_of(lines).contains(QStringLiteral("[OK] text sent")); }, 20000))
      << lines_of(lines).join('\n').toStdString();
  // No display flag: the device's focused display gets it. A literal "%s" is
  // split so that it never reads as a blank.
  const std::vector<std::vector<std::string>> want = {{"input", "text", "it's;%s$(touch%s/data/local/tmp/pwned)%s100%"},
                                                      {"input", "text", "s"}};
  EXPECT_EQ(typed_calls(), want);
  // The substitution must arrive as text; had a shell run it, this file would exist.
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(r->device().sandbox()) + "/data/local/tmp/pwned"));

  prompts.push_text(QStringLiteral("x"));
  panel.type_text();
  EXPECT_TRUE(lines_of(lines).contains(QStringLiteral("[INFO] Sending 1 character to the device…")));
  // The first "[OK] text sent" is still in the log, so the second one is awaited by count.
  ASSERT_TRUE(wait_until([&] { return lines_of(lines).count(QStringLiteral("[OK] text sent")) == 2; }, 20000));
}

TEST_F(MirrorPanelOnDevice, TextTheDeviceRejectsIsReportedAsAWarning) {
  // Makes the device refuse the text: commands that begin with "input text" end with code 1 and an
  // error message.
  const std::string profile = velmora::test::SimFixture::profile_with_faults(
      "phone", nlohmann::json::array({{{"match", "^input text"}, {"exit_code", 1}, {"stderr", "no focus"}}}));
  auto r = rig(profile);
  MirrorPanel& panel = r->page();
  test::ScriptedPrompter prompts;
  QSignalSpy lines(&panel, &MirrorPanel::log);
  prompts.push_text(QStringLiteral("hello"));
  panel.type_text();
  // The warning tells the user what to do next and does not repeat the device's own "no focus".
  const QString warning = QStringLiteral(
      "[WARNING] the device didn't accept injected text — make sure a text field is focused (tap it in the mirror "
      "first)");
  ASSERT_TRUE(wait_until([&] { return lines_of(lines).contains(warning); }, 20000))
      << lines_of(lines).join('\n').toStdString();
  EXPECT_FALSE(lines_of(lines).contains(QStringLiteral("[OK] text sent")));
}

TEST_F(MirrorPanelOnDevice, AnotherPageShownTakesTheKeyboardFromAHostedScreencapView) {
  // Its destructor puts the renderer setting back even if an ASSERT ends the test early.
  struct Restore {
    ~Restore() { settings::set(QStringLiteral("screen_backend"), "scrcpy"); }
  } restore;
  settings::set(QStringLiteral("screen_backend"), "screencap");
  auto r = rig("headunit");
  MirrorPanel& panel = r->page();
  panel.start();
  ASSERT_TRUE(wait_until([&] { return panel.screencap_view() != nullptr; }, 20000));
  QWidget* view = panel.screencap_view();
  // Gives the view the keyboard as a click on the picture would.
  view->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(wait_until([&] { return view->hasFocus(); }, 2000));
  // The focus must not just move from the view to the container, since keys typed for the other
  // page would still go to the device from there.
  panel.yield_keyboard();
  EXPECT_FALSE(view->hasFocus());
  EXPECT_FALSE(panel.video_container()->hasFocus());
  panel.stop();
  ASSERT_TRUE(wait_until([&] { return !panel.is_active(); }, 15000));
}

// ---------------------------------------------------------------- recording

// Record pressed while the screen's scrcpy runs but is not up yet: one scrcpy
// shows and records (no second, windowless one), and "● Recording" comes
// only once it is up.
TEST_F(MirrorPanelOnDevice, RecordWhileTheScreenIsNotUpYetMakesOneScrcpyShowAndRecord) {
  // The first launch never reports that it is up; the second, which shows and records, works
  // normally.
  modes({QStringLiteral("no-marker"), QStringLiteral("ok")});
  auto r = rig("phone");
  MirrorPanel& panel = r->page();
  test::ScriptedPrompter prompts;
  QSignalSpy lines(&panel, &MirrorPanel::log);
  QSignalSpy ready(&panel, &MirrorPanel::screen_ready);
  panel.start();
  // modes_left() is part of the condition because the first process has to take its own mode
  // before the second is launched. Otherwise the second could take "no-marker" and never become
  // ready.
  ASSERT_TRUE(wait_until([&] { return panel.session() && launches().all().size() == 1 && modes_left() == 1; }, 20000));
  ASSERT_EQ(ready.count(), 0);
  const QString path = dir_.path() + "/one.mp4";
  prompts.push_path(path);
  // As the first scrcpy is not up, it is replaced by one that also records. Compare the test with
  // a ready screen, where a second scrcpy records beside it.
  panel.toggle_record();
  // The mode is decided at once, whereas the status line waits until the new scrcpy is up.
  EXPECT_EQ(panel.recorder()->mode(), RecordingMode::Integrated);
  EXPECT_FALSE(panel.status()->text().startsWith(QStringLiteral("● Recording")))
      << panel.status()->text().toStdString();
  ASSERT_TRUE(wait_until([&] { return ready.count() == 1; }, 20000))
      << lines_of(lines).join('\n').toStdString() << "\nstatus: " << panel.status()->text().toStdString()
      << "\nlaunches: " << launches().all().size() << " pending " << panel.mirror_session()->launch_pending()
      << " stopping " << panel.mirror_session()->stopping() << " retry " << panel.mirror_session()->ladder().pending();
  EXPECT_EQ(panel.status()->text(), QStringLiteral("● Recording → ") + path);
  ASSERT_EQ(launches().all().size(), 2u);
  const QStringList second = launches().argv(1);
  EXPECT_TRUE(second.contains(QStringLiteral("--record")) && second.contains(path)) << second.join(' ').toStdString();
  // A windowless scrcpy here would mean that the screen and the recording were run apart.
  EXPECT_FALSE(second.contains(QStringLiteral("--no-window")));
  // The second call ends the recording.
  panel.toggle_record();
  ASSERT_TRUE(
      wait_until([&] { return !lines_of(lines).filter(QStringLiteral("[OK] recording saved")).isEmpty(); }, 30000))
      << lines_of(lines).join('\n').toStdString();
  // An MP4 file gets its index when it is closed, so this also shows that scrcpy was allowed to
  // finish writing.
  EXPECT_TRUE(screen::mp4_is_finalised(path));
  // The screen comes back once the recording is saved (started just after
  // the line); a Stop before that would find nothing to stop.
  ASSERT_TRUE(wait_until([&] { return launches().all().size() == 3 && panel.session(); }, 20000))
      << lines_of(lines).join('\n').toStdString();
  // There are three launches by now: the screen, the screen with recording, and the screen again.
  // None of them may be windowless.
  for (std::size_t i = 0; i < launches().all().size(); ++i)
    EXPECT_FALSE(launches().argv(i).contains(QStringLiteral("--no-window"))) << i;
  panel.stop();
  ASSERT_TRUE(wait_until([&] { return !panel.is_active(); }, 15000))
      << lines_of(lines).join('\n').toStdString() << "\nstatus: " << panel.status()->text().toStdString()
      << "\nlaunches: " << launches().all().size() << " pending " << panel.mirror_session()->launch_pending()
      << " stopping " << panel.mirror_session()->stopping() << " retry " << panel.mirror_session()->ladder().pending();
}

// A recording whose scrcpy never came up leaves no file when the tab closes.
TEST_F(MirrorPanelOnDevice, ARecordingThatNeverStartedLeavesNoFile) {
  // Neither launch ever reports that it is up, so the recording is asked for but never begins.
  modes({QStringLiteral("no-marker"), QStringLiteral("no-marker")});
  auto r = rig("phone");
  MirrorPanel& panel = r->page();
  test::ScriptedPrompter prompts;
  QSignalSpy lines(&panel, &MirrorPanel::log);
  panel.start();
  ASSERT_TRUE(wait_until([&] { return panel.session() && launches().all().size() == 1; }, 20000));
  const QString path = dir_.path() + "/never.mp4";
  prompts.push_path(path);
  panel.toggle_record();
  // Waits until the second scrcpy has created its file; only then does the close have something to
  // remove.
  ASSERT_TRUE(
      wait_until([&] { return panel.session() && launches().all().size() == 2 && QFileInfo::exists(path); }, 20000))
      << lines_of(lines).join('\n').toStdString();
  EXPECT_FALSE(panel.status()->text().startsWith(QStringLiteral("● Recording")))
      << panel.status()->text().toStdString();
  r->close();
  // The file is removed and the error logged while the recording winds down, so the threads have
  // to end before either is checked.
  ASSERT_TRUE(wait_until([&] { return panel.shutdown_threads().isEmpty(); }, 20000));
  EXPECT_FALSE(QFileInfo::exists(path)) << QFileInfo(path).size();
  EXPECT_TRUE(lines_of(lines).contains(
      QStringLiteral("[ERROR] recording: the recording was stopped before it started; nothing was saved")))
      << lines_of(lines).join('\n').toStdString();
}

// The device recording's line names the display it records, or says "the
// device screen" when it records the default one.
TEST_F(MirrorPanelOnDevice, TheDeviceRecordingLineNamesTheDisplayOrTheDeviceScreen) {
  auto r = rig("headunit");
  MirrorPanel& panel = r->page();
  test::ScriptedPrompter prompts;
  QSignalSpy lines(&panel, &MirrorPanel::log);
  int outcomes = 0;
  // Counts the recordings that have ended, whether saved, failed or empty, because this test is
  // only about the status line. "[OK] recording started" does not match the pattern.
  auto outcome_lines = [&] {
    return lines_of(lines)
        .filter(QRegularExpression(QStringLiteral("^\\[(OK|ERROR)\\] recording( saved|: | file is empty)")))
        .size();
  };
  // An empty optional means the default display. Both rounds use the same panel, so the second
  // also shows that no display name is left over from the first.
  for (const std::optional<long long> display : {std::optional<long long>(), std::optional<long long>(2)}) {
    SCOPED_TRACE(display ? "display 2" : "default display");
    const QString path = dir_.path() + (display ? "/two.mp4" : "/default.mp4");
    prompts.push_path(path);
    // No screen runs in this panel, so the device itself records and the mode is Device.
    panel.begin_record(display, false);
    ASSERT_EQ(panel.recorder()->mode(), RecordingMode::Device);
    EXPECT_EQ(panel.status()->text(), display ? QStringLiteral("● Recording Display 2 → ") + path
                                              : QStringLiteral("● Recording the device screen → ") + path);
    // Stops almost at once, so an empty recording is a possible outcome and is accepted.
    panel.toggle_record();
    ++outcomes;
    // The next round must not begin while the recorder is still busy with this one.
    ASSERT_TRUE(wait_until([&] { return outcome_lines() == outcomes; }, 30000))
        << lines_of(lines).join('\n').toStdString();
  }
}

// A device recording the device refuses: the box gives the device's reason,
// never adb's command line with its script; the log line has both.
TEST_F(MirrorPanelOnDevice, ARefusedDeviceRecordingShowsTheReasonAndLogsTheCommand) {
  // Only the first display refuses to be recorded, and that is the default one asked for below.
  const std::string profile = velmora::test::SimFixture::profile_with(
      "headunit", [](nlohmann::json& p) { p["displays"][0]["record"] = "refused"; });
  auto r = rig(profile);
  MirrorPanel& panel = r->page();
  test::ScriptedPrompter prompts;
  QSignalSpy lines(&panel, &MirrorPanel::log);
  prompts.push_path(dir_.path() + "/refused.mp4");
  panel.begin_record(std::nullopt, false);
  ASSERT_TRUE(
      wait_until([&] { return !lines_of(lines).filter(QStringLiteral("[ERROR] recording: ")).isEmpty(); }, 30000))
      << lines_of(lines).join('\n').toStdString();
  QStringList boxes;
  // The file dialog is among the recorded questions too and is left out, so that only message
  // boxes are counted.
  for (const auto& a : prompts.asked)
    if (a.kind != QLatin1String("save_file")) boxes << a.text;
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("Recording failed:\n"))) << boxes[0].toStdString();
  // Parts of adb's command line and of the error's internal wording, which mean nothing to the
  // user.
  for (const char* internal : {"Command failed", "screenrecord '", "exec-out", "shell ", "ADBCommandError"})
    EXPECT_FALSE(boxes[0].contains(QLatin1String(internal))) << internal << ": " << boxes[0].toStdString();
  const QString line = lines_of(lines).filter(QStringLiteral("[ERROR] recording: ")).first();
  EXPECT_TRUE(line.contains(QStringLiteral(" (command: adb "))) << line.toStdString();
  // "Recording failed:" and its line break are 18 characters, so mid(18) is the bare reason. The
  // log line must begin with the same reason and may then add the command.
  EXPECT_TRUE(line.startsWith(QStringLiteral("[ERROR] recording: ") + boxes[0].mid(18))) << line.toStdString();
}

TEST_F(MirrorPanelOnDevice, ADeviceRecordingPastTheClipCapIsSavedInParts) {
  // Lowers the length of a clip to one second so that the test reaches the cap quickly. The
  // messages keep their wording of three minutes.
  screen_timings().screenrecord_cap_s = 1;
  auto r = rig("headunit");
  MirrorPanel& panel = r->page();
  test::ScriptedPrompter prompts;
  QSignalSpy lines(&panel, &MirrorPanel::log);
  // Given without an ending: the first part becomes r.mp4 and the second r-part02.mp4.
  const QString path = dir_.path() + "/r";
  prompts.push_path(path);
  panel.toggle_record();
  ASSERT_EQ(panel.recorder()->mode(), RecordingMode::Device);
  // Stopping before this line would leave a single clip, and nothing would have to be split.
  ASSERT_TRUE(wait_until(
      [&] { return lines_of(lines).contains(QStringLiteral("[INFO] 3-min cap reached — continuing in part 2")); },
      30000))
      << lines_of(lines).join('\n').toStdString();
  panel.toggle_record();
  // Both are needed, because the recorder may be idle just before or after the line is written.
  const bool saved_parts = wait_until(
      [&] {
        return !panel.recorder()->recording() &&
               !lines_of(lines).filter(QStringLiteral("[OK] long recording saved")).isEmpty();
      },
      30000);
  ASSERT_TRUE(saved_parts) << lines_of(lines).join(QStringLiteral("\n")).toStdString();
  EXPECT_TRUE(lines_of(lines).contains(
      QStringLiteral("[OK] long recording saved in 2 parts (Android's 3-min cap): r.mp4, r-part02.mp4")))
      << lines_of(lines).join('\n').toStdString();
  EXPECT_GT(QFileInfo(path + ".mp4").size(), 0);
  EXPECT_GT(QFileInfo(path + "-part02.mp4").size(), 0);
  // The parts share one box, which links the first of them.
  EXPECT_EQ(saved(prompts, path + ".mp4"), QStringList{QStringLiteral("Saved recording (2 parts). (linked)")});
}

TEST_F(MirrorPanelOnDevice, APathInTheStatusLineReadsAsTypedNotAsMarkup) {
  auto r = rig("phone");
  MirrorPanel& panel = r->page();
  test::ScriptedPrompter prompts;
  // The name contains a tag and an ampersand. If the status line read it as markup, the tags would
  // vanish and the text would no longer end with the path.
  const QString path = dir_.path() + "/<i>clip</i> & more.mp4";
  prompts.push_path(path);
  panel.toggle_record();
  ASSERT_EQ(panel.recorder()->mode(), RecordingMode::Device);
  EXPECT_TRUE(panel.status()->text().endsWith(QStringLiteral("→ ") + path)) << panel.status()->text().toStdString();
  panel.toggle_record();
  // Waits only for the recorder to come to rest. What became of the file is left to the other
  // recording tests.
  ASSERT_TRUE(wait_until(
      [&] { return !panel.recorder()->recording() && panel.recorder()->mode() == RecordingMode::None; }, 20000));
}

TEST_F(MirrorPanelOnDevice, AVirtualDisplayIsRefusedForADeviceRecording) {
  auto r = rig("phone");
  MirrorPanel& panel = r->page();
  test::ScriptedPrompter prompts;
  QSignalSpy lines(&panel, &MirrorPanel::log);
  // The unique id that begins with "virtual:" is what marks this display as a virtual one.
  DisplayInfo v = display(5, QStringLiteral("1280x720"));
  v.unique_id = QStringLiteral("virtual:com.example:1");
  // The list is handed over directly, so no scan is needed, and the simulated phone need not have
  // such a display.
  panel.set_displays({display(0, QStringLiteral("1080x2400")), v});
  // Two answers are queued, one for the file dialog and one for the box that explains the refusal.
  prompts.push_path(dir_.path() + "/v.mp4");
  prompts.push_button(QMessageBox::Ok);
  panel.begin_record(5, false);
  // The refusal comes before anything is started, so it can be checked without waiting.
  EXPECT_FALSE(panel.recorder()->recording());
  EXPECT_EQ(count_of(lines_of(lines), QStringLiteral("[ERROR] recording: Display 5 is a virtual display")), 1)
      << lines_of(lines).join('\n').toStdString();
  EXPECT_FALSE(QFileInfo::exists(dir_.path() + "/v.mp4"));
}

TEST_F(MirrorPanelOnDevice, RecordingBesideARunningScreenUsesASecondScrcpyAndKeepsTheScreen) {
  auto r = rig("headunit");
  MirrorPanel& panel = r->page();
  test::ScriptedPrompter prompts;
  QSignalSpy lines(&panel, &MirrorPanel::log);
  QSignalSpy ready(&panel, &MirrorPanel::screen_ready);
  panel.start();
  ASSERT_TRUE(wait_until([&] { return ready.count() == 1; }, 20000));
  // The number is compared at the end to show that the live screen was never relaunched.
  const int viewer = panel.session()->pid();
  const QString path = dir_.path() + "/p.mp4";
  prompts.push_path(path);
  panel.toggle_record();
  // The screen is already up, so it is left alone and a second scrcpy does the recording.
  EXPECT_EQ(panel.recorder()->mode(), RecordingMode::Parallel);
  ASSERT_TRUE(wait_until(
      [&] {
        return lines_of(lines).contains(QStringLiteral("[OK] recording started; the live screen was not restarted"));
      },
      20000))
      << lines_of(lines).join('\n').toStdString();
  EXPECT_EQ(launches().all().size(), 2u);
  // The second scrcpy neither opens a window nor plays anything; it only writes the file.
  EXPECT_TRUE(launches().argv(1).contains(QStringLiteral("--no-window")));
  EXPECT_TRUE(launches().argv(1).contains(QStringLiteral("--no-playback")));
  panel.toggle_record();
  ASSERT_TRUE(wait_until([&] { return !saved(prompts, path).isEmpty(); }, 30000))
      << lines_of(lines).join('\n').toStdString();
  EXPECT_TRUE(screen::mp4_is_finalised(path));
  // A session that is gone gives -1, so the comparison fails with a readable value instead of
  // following a null pointer.
  EXPECT_EQ(panel.session() ? panel.session()->pid() : -1, viewer);  // the live screen kept running
  panel.stop();
}

TEST_F(MirrorPanelOnDevice, AParallelRecorderThatWritesNothingFallsBackToTheDevice) {
  // Shortens the wait for the first video data to 1.5 seconds, so that the fallback comes soon.
  screen_timings().parallel_data_timeout_ms = 1500;
  screen_timings().screenrecord_cap_s = 1;
  // The screen gets a working scrcpy; the recorder's scrcpy runs but delivers no video.
  modes({QStringLiteral("ok"), QStringLiteral("record-empty")});
  auto r = rig("headunit");
  MirrorPanel& panel = r->page();
  test::ScriptedPrompter prompts;
  QSignalSpy lines(&panel, &MirrorPanel::log);
  QSignalSpy ready(&panel, &MirrorPanel::screen_ready);
  panel.start();
  ASSERT_TRUE(wait_until([&] { return ready.count() == 1; }, 20000));
  const QString path = dir_.path() + "/f.mp4";
  prompts.push_path(path);
  panel.toggle_record();
  // The mode changes from Parallel to Device without another question to the user; the path chosen
  // at the start is used again.
  ASSERT_TRUE(wait_until([&] { return panel.recorder()->mode() == RecordingMode::Device; }, 20000))
      << lines_of(lines).join('\n').toStdString();
  const QStringList got = lines_of(lines);
  ASSERT_EQ(got.filter(QStringLiteral("[WARNING] parallel scrcpy recording failed (no video data after ")).size(), 1)
      << got.join('\n').toStdString();
  // The device has then recorded at least one full clip, so the file under the chosen path must
  // have content.
  ASSERT_TRUE(wait_until(
      [&] { return lines_of(lines).contains(QStringLiteral("[INFO] 3-min cap reached — continuing in part 2")); },
      20000));
  panel.toggle_record();
  ASSERT_TRUE(wait_until([&] { return !saved(prompts, path).isEmpty(); }, 20000))
      << lines_of(lines).join(QStringLiteral("\n")).toStdString();
  // The device's file is the one kept: the recorder's stub was removed
  // before the device recorder wrote the same path.
  EXPECT_GT(QFileInfo(path).size(), 0);
  // A file of at most 16 bytes that still reads as complete would be the stub left by the scrcpy
  // recorder.
  EXPECT_FALSE(screen::mp4_is_finalised(path) && QFileInfo(path).size() <= 16);
  panel.stop();
}

// ---------------------------------------------------------------- on the stand-in adb

// A capture that cannot be shown (a PNG whose header, checksum right,
// claims 100000x100000 pixels; or no PNG past its signature) is no saved
// screenshot: the box says it could not be decoded and why, and no file
// stays under the chosen name.
TEST(MirrorPanelScreenshot, ACaptureThatCannotBeDecodedIsNotSaved) {
  // Builds a PNG that is correct in form but has no picture data: signature, header chunk and end
  // chunk. A chunk consists of its length, its type, its data and a checksum.
  auto png_claiming = [](std::uint32_t w, std::uint32_t h) {
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    // Type and data are collected together because the checksum covers both, but not the length in
    // front of them.
    QByteArray ihdr("IHDR");
    // Writes each number with its highest byte first, as PNG requires: 100000 is 0x000186A0 and
    // gives 00 01 86 A0.
    for (std::uint32_t v : {w, h})
      for (int k = 3; k >= 0; --k) ihdr.append(static_cast<char>((v >> (8 * k)) & 0xff));
    // The length is passed explicitly because the bytes include zeros, at which a plain C string
    // would end.
    ihdr.append("\x08\x02\x00\x00\x00", 5);
    auto be32 = [](QByteArray& to, std::uint32_t v) {
      for (int k = 3; k >= 0; --k) to.append(static_cast<char>((v >> (8 * k)) & 0xff));
    };
    // The length counts only the data: four bytes for the width, four for the height and the five
    // just added. The four letters of the type are not included.
    be32(out, 13);
    out += ihdr;
    be32(out, static_cast<std::uint32_t>(
                  crc32(0, reinterpret_cast<const Bytef*>(ihdr.constData()), static_cast<uInt>(ihdr.size()))));
    // The end chunk has no data, so its length is 0 and its checksum covers only the type.
    be32(out, 0);
    out += "IEND";
    be32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>("IEND"), 4)));
    return out;
  };
  struct Case {
    const char* name;
    QByteArray capture;
    QString why;
  };
  // The first capture passes each check of its form and must be refused for its claimed size. The
  // second has the signature only, so a check that stopped there would accept it.
  for (const Case& c :
       {Case{"a header claiming 100000x100000", png_claiming(100000, 100000),
             QStringLiteral("it claims 100000x100000 pixels, more than any screen has")},
        Case{"a signature and nothing a reader can use", QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(40, 'x'),
             QStringLiteral("it is not a PNG image")}}) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString capture = dir.filePath(QStringLiteral("capture.png"));
    {
      // The inner block closes the file, so its bytes are on disk before adb is asked for them.
      QFile f(capture);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(c.capture);
    }
    const QString scenario = dir.filePath(QStringLiteral("scenario.json"));
    // The stream is a temporary that ends with this statement, which writes out and closes the
    // scenario before it is used.
    std::ofstream(scenario.toStdString())
        << nlohmann::json({{"rules", nlohmann::json::array({{{"command", "^exec-out screencap"},
                                                             {"stdout_file", capture.toStdString()},
                                                             {"exit_code", 0}}})}})
               .dump();
    // adb inherits the variable when it is launched, so it has to be set before the screenshot is
    // taken.
    qputenv("FAKEADB_SCENARIO", scenario.toUtf8());
    ADBConfig::Fields f;
    f.serial = QStringLiteral("emulator-5560");
    f.adb_path = QString::fromUtf8(FAKEADB_PATH);
    auto handler = std::make_shared<ADBHandler>(ADBConfig::make_shared(f), HandlerOptions{.safe = true});
    test::ScriptedPrompter prompts;
    const QString shot = dir.filePath(QStringLiteral("shot.png"));
    prompts.push_path(shot);
    {
      // The panel ends with this block, before the variable is unset and the folder with the
      // capture is removed.
      MirrorPanel panel(PageContext{.handler = handler});
      QSignalSpy lines(&panel, &MirrorPanel::log);
      panel.take_screenshot();
      // Waits for the line that tells the outcome. The second filter is needed because "Capturing
      // screenshot…" contains the word too, but is only an [INFO] line.
      ASSERT_TRUE(wait_until(
          [&] {
            return !lines_of(lines)
                        .filter(QStringLiteral("screenshot"))
                        .filter(QRegularExpression(QStringLiteral("^\\[(OK|ERROR)\\]")))
                        .isEmpty();
          },
          20000))
          << lines_of(lines).join('\n').toStdString();
      const QString message =
          QStringLiteral("the device's capture could not be decoded (%1), so nothing was saved").arg(c.why);
      // The complete list is compared, so neither a success line nor a second error can slip in.
      EXPECT_EQ(lines_of(lines).filter(QStringLiteral("screenshot")),
                (QStringList{QStringLiteral("[INFO] Capturing screenshot…"),
                             QStringLiteral("[ERROR] screenshot: ") + message}))
          << lines_of(lines).join('\n').toStdString();
      QStringList boxes;
      for (const auto& a : prompts.asked)
        if (a.kind != QLatin1String("save_file")) boxes << a.title + ": " + a.text;
      EXPECT_EQ(boxes, QStringList{QStringLiteral("Screenshot: Couldn't capture a screenshot.\n\n") + message});
      EXPECT_FALSE(QFileInfo::exists(shot));
      panel.close_panel();
      // The threads must have finished before the panel goes at the end of the block.
      for (QThread* t : panel.shutdown_threads()) ASSERT_TRUE(wait_until([t] { return t->isFinished(); }, 10000));
    }
    // The scenario lies in a folder that is about to vanish, so later adb calls must not look for
    // it.
    qunsetenv("FAKEADB_SCENARIO");
  }
}

// A screenshot against the stand-in adb, whose capture answers by `rule`,
// in a window with the application's message sink.
struct ScreenshotNoticeRig {
  // Declared first because the path below is made from it. Members are destroyed in reverse order,
  // so the folder outlives the window and the panel in it.
  QTemporaryDir dir;
  const QString shot = dir.filePath(QStringLiteral("shot.png"));
  test::ScriptedPrompter prompts;
  QMainWindow window;
  // Owned by the window, whose central widget it becomes; the destructor of the rig only closes
  // it.
  MirrorPanel* panel = nullptr;
  LogPanel log_panel{QUrl()};
  QStringList status;
  // Declared after the log panel, the window and the status list it writes to, so it is destroyed
  // before them.
  std::unique_ptr<MessageSink> sink;

  // The path is queued here, so a test only has to call take_screenshot(). The panel's log runs
  // through the sink as in the application, which is how one line reaches the log, the status bar
  // and the toasts.
  explicit ScreenshotNoticeRig(nlohmann::json rule) {
    auto handler = test::screencap_stand_in(dir, std::move(rule), FAKEADB_PATH);
    prompts.push_path(shot);
    panel = new MirrorPanel(PageContext{.handler = handler});
    window.setCentralWidget(panel);
    window.resize(1000, 700);
    window.show();
    // The callback keeps each status text in the list, so a test can look at the last one without
    // a real status bar.
    sink = std::make_unique<MessageSink>(
        MessageSinkTargets{&log_panel, nullptr, [this](const QString& text, int) { status << text; }, &window, {}});
    QObject::connect(panel, &MirrorPanel::log, &window, [this](const QString& line) { sink->log(line); });
  }
  // The panel's threads are waited for here, because the window deletes the panel as soon as this
  // destructor is done.
  ~ScreenshotNoticeRig() {
    panel->close_panel();
    for (QThread* t : panel->shutdown_threads()) wait_until([t] { return t->isFinished(); }, 10000);
    qunsetenv("FAKEADB_SCENARIO");
  }
  // The boxes shown, but the file dialog.
  QStringList boxes() const {
    QStringList out;
    for (const auto& a : prompts.asked)
      if (a.kind != QLatin1String("save_file")) out << a.title + ": " + a.text;
    return out;
  }
  // Every toast of the window that still shows or waits to.
  QStringList toasts_left() {
    QStringList out;
    // A toast can show one message and hold another back, so both are listed; otherwise a second
    // notice could be waiting unseen.
    for (ActivityToast* toast : window.findChildren<ActivityToast*>()) {
      if (!toast->isHidden()) out << toast->message;
      if (toast->pending_message()) out << *toast->pending_message();
    }
    for (ErrorToast* toast : window.findChildren<ErrorToast*>())
      if (!toast->isHidden()) out << toast->message;
    return out;
  }
};

// A screenshot gives one notice, its box ("Saved", or the failure's
// warning): the window's toast for the same line steps back, while the line
// stays in the log and the status bar.
TEST(MirrorPanelScreenshot, ASavedScreenshotsOneNoticeIsItsSavedBox) {
  // The rule makes the capture succeed with a picture, whose size is checked at the end.
  ScreenshotNoticeRig rig({{"stdout_file", "capture"}, {"exit_code", 0}});
  rig.panel->take_screenshot();
  ASSERT_TRUE(wait_until([&] { return !rig.boxes().isEmpty(); }, 20000)) << rig.status.join('\n').toStdString();
  EXPECT_EQ(rig.boxes(), QStringList{QStringLiteral("Saved: Saved screenshot.")});
  const QString saved = QStringLiteral("screenshot saved \u2192 ") + rig.shot;
  // For an empty list the index is -1 and value() gives an empty string, so the comparison fails
  // instead of reading out of range.
  EXPECT_EQ(rig.status.value(rig.status.size() - 1), saved);
  EXPECT_TRUE(rig.log_panel.view()->toPlainText().contains(saved)) << rig.log_panel.view()->toPlainText().toStdString();
  // An empty list means that the toast for this line is neither shown nor held back for later.
  EXPECT_EQ(rig.toasts_left(), QStringList());
  // 64x32 is the size of the picture that adb delivers here, so the saved file is that capture and
  // not an empty one.
  EXPECT_EQ(QImage(rig.shot).size(), QSize(64, 32));
}

TEST(MirrorPanelScreenshot, AFailedScreenshotsOneNoticeIsItsWarningBox) {
  // The device's own words contain markup, a substitution and quotes, so the refusal passes
  // through the box, the log and the status bar with text that could be misread.
  const std::string refusal = "<b>denied</b> $(x) 'q'";
  ScreenshotNoticeRig rig({{"stderr", refusal}, {"exit_code", 1}});
  rig.panel->take_screenshot();
  ASSERT_TRUE(wait_until([&] { return !rig.boxes().isEmpty(); }, 20000)) << rig.status.join('\n').toStdString();
  ASSERT_EQ(rig.boxes().size(), 1);
  EXPECT_TRUE(rig.boxes()[0].startsWith(QStringLiteral("Screenshot: Couldn't capture a screenshot.")))
      << rig.boxes()[0].toStdString();
  ASSERT_FALSE(rig.status.isEmpty());
  // The status bar shows the level as a word, "Error: ", where the log line has "[ERROR]".
  EXPECT_TRUE(rig.status.last().startsWith(QStringLiteral("Error: screenshot: "))) << rig.status.last().toStdString();
  EXPECT_TRUE(rig.log_panel.view()->toPlainText().contains(QStringLiteral("screenshot: ")));
  EXPECT_EQ(rig.toasts_left(), QStringList());
  EXPECT_FALSE(QFileInfo::exists(rig.shot));
}

// ---------------------------------------------------------------- without a device

TEST(MirrorPanelDisplays, SetDisplaysSortsFillsThePickerAndKeepsTheChoice) {
  MirrorPanel panel(PageContext{});
  QSignalSpy changed(&panel, &MirrorPanel::displays_changed);
  // Given in the wrong order on purpose; the panel must sort by id, so display 0 comes first and
  // is the choice.
  panel.set_displays({display(7, QStringLiteral("1920x720")), display(0, QStringLiteral("1080x1920"))});
  ASSERT_EQ(changed.count(), 1);
  ASSERT_EQ(panel.displays().size(), 2u);
  EXPECT_EQ(panel.displays()[0].id, 0);
  EXPECT_EQ(panel.toolbar()->picker()->itemText(1), QStringLiteral("Display 7  ·  1920x720"));
  // The aspect is width divided by height of the chosen display: 1080 / 1920 = 0.5625 for display
  // 0.
  EXPECT_DOUBLE_EQ(panel.display_aspect(), 1080.0 / 1920.0);
  panel.toolbar()->picker()->setCurrentIndex(1);
  EXPECT_EQ(panel.input_display_id(), 7);
  EXPECT_DOUBLE_EQ(panel.display_aspect(), 1920.0 / 720.0);
  // Display 7 moves from the second to the third row. The choice must follow its id, as keeping
  // the row would now select display 3.
  panel.set_displays(
      {display(0, QStringLiteral("1080x1920")), display(3, QString()), display(7, QStringLiteral("1920x720"))});
  EXPECT_EQ(panel.input_display_id(), 7);
  panel.toolbar()->picker()->setCurrentIndex(1);
  EXPECT_EQ(panel.input_display_id(), 3);
  EXPECT_DOUBLE_EQ(panel.display_aspect(), 6.0 / 13.0);  // unknown shape: a phone outline
}

TEST(MirrorPanelDisplays, AListWithoutDisplayZeroStartsWithTheDefaultEntry) {
  MirrorPanel panel(PageContext{});
  // Neither entry is display 0, so an entry for the default display is put in front of the two,
  // which makes three rows in the picker.
  panel.set_displays({display(4, QString()), display(2, QStringLiteral("800x480"))});
  QComboBox* picker = panel.toolbar()->picker();
  ASSERT_EQ(picker->count(), 3);
  EXPECT_EQ(picker->itemText(0), QStringLiteral("default display"));
  EXPECT_EQ(picker->itemText(1), QStringLiteral("Display 2  ·  800x480"));
  // The default entry stands for no particular id, so the input commands are sent without a
  // display.
  EXPECT_EQ(panel.input_display_id(), std::nullopt);
  // A quiet list of one display says nothing; of two it says how many.
  QSignalSpy lines(&panel, &MirrorPanel::log);
  panel.set_displays({display(0, QString())});
  panel.set_displays({display(0, QString()), display(1, QString())});
  EXPECT_EQ(lines_of(lines), QStringList{QStringLiteral("[OK] 2 display(s) found")});
}

TEST(MirrorPanelDisplays, ALockedPanelIgnoresListsAndHidesItsPickerAudioOptionsAndMaximize) {
  MirrorPanel panel(PageContext{});
  QSignalSpy changed(&panel, &MirrorPanel::displays_changed);
  DisplayInfo cluster = display(2, QStringLiteral("1280x480"));
  cluster.name = QStringLiteral("<b>Cluster</b>");
  // Locks the panel to this one display; lists that arrive later must change neither the choice
  // nor the entries.
  panel.set_fixed_display(cluster);
  panel.set_displays({display(0, QString()), display(1, QString())});
  EXPECT_EQ(changed.count(), 0);
  ASSERT_EQ(panel.displays().size(), 1u);
  EXPECT_EQ(panel.input_display_id(), 2);
  EXPECT_TRUE(panel.toolbar()->picker()->isHidden());
  // The entry shows the name unescaped because a combo box draws its entries as plain text. A
  // tooltip may be read as markup, so the name is escaped there.
  EXPECT_EQ(panel.toolbar()->picker()->itemText(0), QStringLiteral("Display 2  ·  <b>Cluster</b>  ·  1280x480"));
  // The picker's tooltip shows the device's name as text, never as markup.
  EXPECT_TRUE(panel.toolbar()->picker()->toolTip().contains(QStringLiteral("&lt;b&gt;Cluster&lt;/b&gt;")))
      << panel.toolbar()->picker()->toolTip().toStdString();
}

TEST(MirrorPanelDisplays, TheDefaultDisplaySizeShapesDisplayZero) {
  MirrorPanel panel(PageContext{});
  QSignalSpy shape(&panel, &MirrorPanel::display_shape_changed);
  // As long as no size is known, the outline of a phone is used, 6 to 13.
  EXPECT_DOUBLE_EQ(panel.display_aspect(), 6.0 / 13.0);
  // Sets the shape of the default display without a list of displays: 1080 / 2400 = 0.45.
  panel.set_default_display_size(QStringLiteral("1080x2400"));
  EXPECT_GE(shape.count(), 1);
  EXPECT_DOUBLE_EQ(panel.display_aspect(), 1080.0 / 2400.0);
  panel.set_default_display_size(QStringLiteral("2400x1080"));
  EXPECT_DOUBLE_EQ(panel.display_aspect(), 2400.0 / 1080.0);
  // A text that is no size brings back the phone outline; the size set before is not kept.
  panel.set_default_display_size(QStringLiteral("not a size"));
  EXPECT_DOUBLE_EQ(panel.display_aspect(), 6.0 / 13.0);
}

TEST(MirrorPanelToolbar, ARefreshInTheSameStateEmitsNothingAndStartSaysWhereTheScreenWillOpen) {
  // The holder owns the panel, so deleting it at the end deletes both.
  auto* holder = new QWidget;
  auto* panel = new MirrorPanel(PageContext{.automotive = true}, true, holder);
  auto* spy = new QSignalSpy(panel, &MirrorPanel::video_active_changed);
  // Draws the toolbar again for an unchanged state. The signal must stay silent, because its
  // listeners would take it for a screen that started or stopped.
  panel->refresh_theme();
  EXPECT_EQ(spy->count(), 0);
  QToolButton* start = panel->findChild<QToolButton*>(QStringLiteral("startButton"));
  ASSERT_NE(start, nullptr);
  // Nothing can be embedded here: the screen opens in its own window whatever
  // the embed option says.
  EXPECT_EQ(start->text(), QStringLiteral("Start separate window"));
  EXPECT_TRUE(panel->options_popover()->option(QStringLiteral("embed")).toBool());
  EXPECT_EQ(panel->start_mode(), ScreenBackend::Scrcpy);
  // The spy goes first, while the panel it watches still exists.
  delete spy;
  delete holder;
}

TEST(MirrorPanelToolbar, TheToolbarWidthIsTheSameForStartStopAndRecordingStates) {
  MirrorPanel panel(PageContext{});
  panel.resize(900, 600);
  // The width is measured while nothing runs and has to hold for the longer captions as well, or
  // the layout would jump whenever a recording starts or ends.
  const int idle = panel.toolbar_width();
  const QList<QToolButton*> record = panel.findChildren<QToolButton*>();
  QToolButton* rec = nullptr;
  // Found by its accessible name, because the caption changes with the state of the recording.
  for (QToolButton* b : record)
    if (b->accessibleName() == QStringLiteral("Record…")) rec = b;
  ASSERT_NE(rec, nullptr);
  rec->setText(QStringLiteral("Saving recording…"));
  rec->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  EXPECT_EQ(panel.toolbar_width(), idle);
  QSignalSpy toolbar(&panel, &MirrorPanel::toolbar_changed);
  auto* extra = new QToolButton();
  extra->setText(QStringLiteral("Hide controls"));
  // Unlike a change of caption, an added button really makes the toolbar wider, and the panel
  // announces it once.
  panel.add_toolbar_widget(extra);
  EXPECT_EQ(toolbar.count(), 1);
  // Only a lower limit is checked, as the toolbar may add spacing around the new button.
  EXPECT_GE(panel.toolbar_width(), idle + extra->sizeHint().width());
  // At 60 pixels the buttons do not fit side by side and need more height than at a width with 40
  // pixels to spare.
  EXPECT_GT(panel.chrome_height(60), panel.chrome_height(panel.toolbar_width() + 40));
}

TEST(MirrorPanelToolbar, MaximizeViewHidesTheVisibleDocksAndGivesBackExactlyThose) {
  QMainWindow window;
  auto* shown = new QDockWidget(QStringLiteral("Devices"), &window);
  auto* hidden = new QDockWidget(QStringLiteral("Log"), &window);
  window.addDockWidget(Qt::LeftDockWidgetArea, shown);
  window.addDockWidget(Qt::BottomDockWidgetArea, hidden);
  auto* panel = new MirrorPanel(PageContext{});
  window.setCentralWidget(panel);
  window.show();
  // Hidden before Maximize is switched on, so it must stay hidden when the docks come back.
  // Showing all docks again would open one that the user had closed.
  hidden->hide();
  QSignalSpy max(panel, &MirrorPanel::max_view_changed);
  panel->act_max->setChecked(true);
  EXPECT_EQ(panel->act_max->text(), QStringLiteral("Restore view"));
  EXPECT_FALSE(shown->isVisible());
  EXPECT_EQ(max.count(), 1);
  // suspend() gives the docks back while Maximize stays on, and resume() hides them again; the
  // action itself is not touched.
  panel->max_view()->suspend();
  EXPECT_TRUE(shown->isVisible());
  panel->max_view()->resume();
  EXPECT_FALSE(shown->isVisible());
  panel->act_max->setChecked(false);
  EXPECT_TRUE(shown->isVisible());
  // The visible dock has returned and the other one has not, so only the docks that Maximize hid
  // are shown again.
  EXPECT_FALSE(hidden->isVisible());
  EXPECT_EQ(panel->act_max->text(), QStringLiteral("Maximize view"));
  // Closing with Maximize on gives the docks back for good.
  panel->act_max->setChecked(true);
  panel->close_panel();
  EXPECT_TRUE(shown->isVisible());
}

TEST(MirrorPanelToolbar, TheOptionsPopoverIsBuiltOnceWithItsSixSections) {
  MirrorPanel panel(PageContext{});
  panel.options_popover()->set_option(QStringLiteral("compat"), true);  // syncing never builds it
  EXPECT_FALSE(panel.options_popover()->built());
  // Asking for a control builds the popover, so this call is the first moment at which its widgets
  // exist.
  QWidget* options = panel.options_popover()->control(QStringLiteral("_opts_panel"));
  ASSERT_NE(options, nullptr);
  EXPECT_TRUE(panel.options_popover()->built());
  QStringList sections;
  // The sections are compared in order, so a section that moves fails the test as well as one that
  // is renamed.
  for (QLabel* l : options->findChildren<QLabel*>(QStringLiteral("screenOptionsSection"))) sections << l->text();
  EXPECT_EQ(sections, (QStringList{"RENDERER", "AUDIO", "VIDEO", "KEYBOARD", "CAMERA SOURCE", "SCREEN TOOLS"}));
  auto* compat = qobject_cast<QAbstractButton*>(panel.options_popover()->control(QStringLiteral("act_compat")));
  ASSERT_NE(compat, nullptr);
  // The option was set before the box existed, so the build has to take over the stored value.
  EXPECT_TRUE(compat->isChecked());
  // Checks the other direction: a change in the box has to reach the stored option.
  compat->setChecked(false);
  EXPECT_FALSE(panel.options_popover()->option(QStringLiteral("compat")).toBool());
  // The same pointer as before shows that later requests reuse the popover instead of building
  // another.
  EXPECT_EQ(panel.options_popover()->control(QStringLiteral("_opts_panel")), options);
}

TEST(MirrorPanelToolbar, AllDisplaysIsOfferedOnceTheDeviceIsACar) {
  MirrorPanel panel(PageContext{});
  QSignalSpy all(&panel, &MirrorPanel::all_displays_requested);
  auto* button = qobject_cast<QPushButton*>(panel.options_popover()->control(QStringLiteral("btn_ivi")));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), QStringLiteral("All displays"));
  // The button is built in any case and only hidden, so it can appear later without a new popover.
  EXPECT_TRUE(button->isHidden());
  // Switched after the popover was built, as the kind of device may become known only then.
  panel.set_automotive_default(true);
  EXPECT_FALSE(button->isHidden());
  button->click();
  EXPECT_EQ(all.count(), 1);
}

TEST(MirrorPanelThreads, ClosingTwiceIsHarmlessAndAnIdleOwnDispatcherLeavesNothingToWaitFor) {
  MirrorPanel panel(PageContext{});
  // Without a device nothing has been sent, so the panel has no thread at work even before it is
  // closed.
  EXPECT_TRUE(panel.shutdown_threads().isEmpty());
  panel.close_panel();
  panel.close_panel();
  EXPECT_TRUE(panel.closing());
  EXPECT_TRUE(panel.shutdown_threads().isEmpty());
  panel.start();  // ignored once closing
  EXPECT_FALSE(panel.is_active());
}

}  // namespace
}  // namespace velmora::gui
