// The screen panel's scrcpy session on its own: the texts a failed start
// and an ended screen are reported with, and, with the stand-in scrcpy on
// the simulated phone, readiness (by the window, else by scrcpy's log only),
// a start that hangs, an embedded screen that ends within its grace,
// and retries that were cancelled; a screen that is up is no longer polled,
// and its end still reaches the panel as it did (status, log lines, the
// ladder of an embedded screen that ended within its grace).
#include <gtest/gtest.h>

#include <signal.h>
#include <QSignalSpy>
#include <QTimer>
#include <memory>

#include "support/gui/event_wait.h"
#include "support/gui/page_rig.h"
#include "support/gui/screen_panel_rig.h"
#include "support/sim_handler.h"
#include "velmora/core/handler.h"
#include "velmora/gui/pages/screen/mirror_panel.h"
#include "velmora/gui/pages/screen/mirror_session.h"
#include "velmora/gui/pages/screen/window_system.h"
#include "velmora/gui/toolkit/object_ref.h"

namespace velmora::gui {
namespace {

using test::alive;
using test::count_of;
using test::lines_of;
using test::PageRig;
using test::wait_until;

// The timers of `owner` that are running.
int running_timers(const QObject& owner) {
  int n = 0;
  for (const QTimer* t : owner.findChildren<QTimer*>())
    if (t->isActive()) ++n;
  return n;
}

// ---------------------------------------------------------------- the texts

struct EndCase {
  const char* output;
  std::optional<int> exit_code;
  const char* reason;
};

TEST(MirrorSessionTexts, AnEndsReasonIsTheLastErrorLineElseTheLastLineElseTheExitStatus) {
  const EndCase cases[] = {
      {"INFO: Renderer: opengl\nERROR: Demuxer 'video': stream ended unexpectedly\nINFO: bye\n", 1,
       "ERROR: Demuxer 'video': stream ended unexpectedly"},
      {"ERROR: first\n  ERROR: second  \n\n", 1, "ERROR: second"},
      {"INFO: one\n  INFO: two  \n", 2, "INFO: two"},
      {"\n  \n", 3, "scrcpy exited with status 3"},
      {"", 255, "scrcpy exited with status 255"},
  };
  for (const EndCase& c : cases) {
    ScreenEnd end;
    end.output = QString::fromUtf8(c.output);
    end.exit_code = c.exit_code;
    EXPECT_EQ(end.reason(), QString::fromUtf8(c.reason)) << c.output;
  }
  ScreenEnd long_line;
  long_line.output = QStringLiteral("ERROR: ") + QString(400, u'x');
  long_line.exit_code = 1;
  EXPECT_EQ(long_line.reason().size(), 300);
}

TEST(MirrorSessionTexts, OnlyAScreenThatWasUpAndExitedWithAnErrorFailed) {
  ScreenEnd end;
  end.exit_code = 1;
  EXPECT_FALSE(end.failed());  // never up: a failed start, for the ladder
  end.proper = true;
  EXPECT_TRUE(end.failed());
  end.exit_code = 0;
  EXPECT_FALSE(end.failed());
  end.exit_code.reset();
  EXPECT_FALSE(end.failed());
}

TEST(MirrorSessionTexts, AFailedStartsTailIsItsLastTwoLinesOrSaysThereWasNone) {
  EXPECT_EQ(MirrorSession::tail_of(QStringLiteral("scrcpy 2.4\n\nERROR: Could not find any ADB device\n"
                                                  "  ERROR: Server connection failed  \n\n")),
            QStringLiteral("ERROR: Could not find any ADB device ERROR: Server connection failed"));
  EXPECT_EQ(MirrorSession::tail_of(QStringLiteral("only line")), QStringLiteral("only line"));
  EXPECT_EQ(MirrorSession::tail_of(QStringLiteral("\n \n")), QStringLiteral("no output from scrcpy"));
  EXPECT_EQ(MirrorSession::tail_of(QString(150, u'a') + u'\n' + QString(150, u'b')).size(), 200);
}

// ---------------------------------------------------------------- the ladder

// Waits until a timer started now at five retry delays has fired: a retry
// scheduled before it would have run by then.
bool past_retry_delay() {
  bool later = false;
  QTimer::singleShot(screen_timings().retry_ms * 5, [&later] { later = true; });
  return wait_until([&] { return later; }, 10000);
}

TEST(MirrorSessionLadder, ACancelledRetryNeverRunsAndALaterOneDoes) {
  ScreenTimings saved = screen_timings();
  screen_timings().retry_ms = 20;
  MirrorSession session(nullptr);
  QSignalSpy changed(&session.ladder(), &RetryLadder::changed);
  int first = 0;
  int second = 0;
  session.ladder().schedule([&] { ++first; });
  EXPECT_TRUE(session.ladder().pending());
  session.ladder().cancel();
  EXPECT_FALSE(session.ladder().pending());
  ASSERT_TRUE(past_retry_delay());
  EXPECT_EQ(first, 0);
  EXPECT_EQ(changed.count(), 1);  // scheduled; no delay ran out

  session.ladder().schedule([&] { ++second; });
  ASSERT_TRUE(wait_until([&] { return second == 1; }, 10000));
  EXPECT_FALSE(session.ladder().pending());
  EXPECT_EQ(changed.count(), 3);  // scheduled, delay over

  // Closing cancels a scheduled retry too.
  session.ladder().schedule([&] { ++second; });
  session.close();
  ASSERT_TRUE(past_retry_delay());
  EXPECT_EQ(second, 1);
  EXPECT_EQ(first, 0);
  screen_timings() = saved;
}

TEST(MirrorSessionLadder, TheLadderClimbsAgainThenCompatThenGivesUpAndStartsAtItsFootAgain) {
  MirrorSession session(nullptr);
  using R = RetryLadder::Rung;
  EXPECT_EQ(session.ladder().climb(QStringLiteral("ERROR: x")), R::Again);
  EXPECT_EQ(session.ladder().climb(QStringLiteral("ERROR: x")), R::Compat);
  EXPECT_EQ(session.ladder().climb(QStringLiteral("ERROR: x")), R::GiveUp);
  EXPECT_EQ(session.ladder().climb(QStringLiteral("ERROR: x")), R::Again);
  session.ladder().reset();
  EXPECT_EQ(session.ladder().climb(QStringLiteral("ERROR: x")), R::Again);
}

// ---------------------------------------------------------------- on the phone

class MirrorSessionOnDevice : public test::StandInScrcpyTest {
 protected:
  void SetUp() override {
    test::StandInScrcpyTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    device_ = &sim().start_device("phone");
    handler_ = std::shared_ptr<ADBHandler>(velmora::test::sim_handler(sim(), *device_, {.safe = true}));
    handler_->connect(false);
  }
  void TearDown() override {
    finish();
    if (handler_) (void)handler_->disconnect(true);
    handler_.reset();
    test::StandInScrcpyTest::TearDown();
  }

  // Closes the session and waits for its workers, which end before the
  // handler and the adb server go.
  void finish() {
    if (!session_) return;
    session_->close();
    if (std::shared_ptr<ScrcpySession> process = session_->take()) session_->stop_async(process, std::nullopt);
    EXPECT_TRUE(wait_until([&] { return session_->running_threads().isEmpty(); }, 30000));
    // As the panel does at its close: the log goes with the process at exit.
    session_->retire_log();
    session_.reset();
  }

  // A new session whose launch ran in `mode` and was adopted; its watch
  // runs.
  MirrorSession& launched(const QString& mode, bool embed = false, std::function<bool()> window = {}) {
    finish();
    qputenv("FAKESCRCPY_MODE", mode.toUtf8());
    session_ = std::make_unique<MirrorSession>(handler_);
    if (window) session_->set_window_check(std::move(window));
    std::shared_ptr<ScrcpySession> process;
    QObject::connect(session_.get(), &MirrorSession::launched,
                     [&process](const std::shared_ptr<ScrcpySession>& p) { process = p; });
    QString failure;
    QObject::connect(session_.get(), &MirrorSession::launch_failed, [&failure](const QString& e) { failure = e; });
    ScrcpyOptions options;
    options.window_title = QStringLiteral("session test");
    session_->launch(options, QStringLiteral("session test"), false, embed, ScreenStartRequest{},
                     QStringLiteral("test"));
    EXPECT_TRUE(session_->launch_pending());
    EXPECT_TRUE(wait_until([&] { return process || !failure.isEmpty(); }, 20000));
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    EXPECT_FALSE(session_->launch_pending());
    if (process) session_->adopt(process);
    return *session_;
  }

  velmora::test::SimDevice* device_ = nullptr;
  std::shared_ptr<ADBHandler> handler_;
  std::unique_ptr<MirrorSession> session_;
};

// scrcpy's log saying the renderer is up makes the screen ready, once; a
// scrcpy that runs without saying so is not, however often it is asked,
// until the window check finds its window.
TEST_F(MirrorSessionOnDevice, AScreenIsReadyByItsWindowOrByScrcpysLogAndNotBefore) {
  {
    MirrorSession& session = launched(QStringLiteral("ok"));
    QSignalSpy ready(&session, &MirrorSession::ready_now);
    ASSERT_TRUE(wait_until([&] { return ready.count() == 1; }, 20000));
    EXPECT_TRUE(session.ready());
    session.watch();
    EXPECT_EQ(ready.count(), 1);
    EXPECT_TRUE(session.process()->running());
  }
  {
    bool window = false;
    MirrorSession& session = launched(QStringLiteral("no-marker"), false, [&window] { return window; });
    QSignalSpy ready(&session, &MirrorSession::ready_now);
    // Everything no-marker says is written once the server was pushed.
    ASSERT_TRUE(
        wait_until([&] { return session.process()->read_log().contains(QStringLiteral("1 file pushed")); }, 20000));
    for (int i = 0; i < 3; ++i) session.watch();
    EXPECT_EQ(ready.count(), 0);
    EXPECT_FALSE(session.ready());
    ASSERT_TRUE(session.process());
    window = true;
    session.watch();
    EXPECT_EQ(ready.count(), 1);
    EXPECT_TRUE(session.ready());
  }
}

// A start that shows nothing within the start-up time-out is handed over
// still running, with what scrcpy wrote; stopping it ends the process.
TEST_F(MirrorSessionOnDevice, AStartThatShowsNothingInTimeIsHandedOverRunningAndStopsInTheBackground) {
  screen_timings().startup_timeout_ms = 1500;
  MirrorSession& session = launched(QStringLiteral("hang"));
  std::shared_ptr<ScrcpySession> hung;
  QString output;
  QObject::connect(&session, &MirrorSession::hung, [&](const std::shared_ptr<ScrcpySession>& p, const QString& o) {
    hung = p;
    output = o;
  });
  QSignalSpy ended(&session, &MirrorSession::ended);
  ASSERT_TRUE(wait_until([&] { return hung != nullptr; }, 20000));
  EXPECT_EQ(session.process(), nullptr);
  EXPECT_FALSE(session.ready());
  EXPECT_TRUE(hung->running());
  EXPECT_TRUE(output.contains(QStringLiteral("scrcpy 2.4"))) << output.toStdString();
  EXPECT_EQ(ended.count(), 0);
  const int pid = hung->pid();
  QSignalSpy stopped(&session, &MirrorSession::stopped);
  session.stop_async(hung, std::nullopt);
  EXPECT_TRUE(session.stopping());
  ASSERT_TRUE(wait_until([&] { return stopped.count() == 1; }, 20000));
  EXPECT_TRUE(stopped[0][0].toBool());
  EXPECT_FALSE(session.stopping());
  EXPECT_FALSE(alive(pid));
}

// An embedded screen that was up but ended within the start-up grace was
// not a proper screen (the ladder retries it); past the grace, the same end
// is a failure with scrcpy's last error line.
TEST_F(MirrorSessionOnDevice, AnEmbeddedScreenEndingWithinItsGraceWasNotUp) {
  struct Case {
    int grace_ms;
    bool proper;
  };
  for (const Case c : {Case{60000, false}, Case{0, true}}) {
    screen_timings().startup_grace_ms = c.grace_ms;
    MirrorSession& session = launched(QStringLiteral("exit-later"), true);
    std::optional<ScreenEnd> end;
    bool was_ready = false;
    QObject::connect(&session, &MirrorSession::ended, [&](const ScreenEnd& e) {
      end = e;
      was_ready = session.ready();
    });
    ASSERT_TRUE(wait_until([&] { return end.has_value(); }, 20000)) << c.grace_ms;
    EXPECT_TRUE(was_ready);
    EXPECT_EQ(end->proper, c.proper) << c.grace_ms;
    EXPECT_EQ(end->failed(), c.proper) << c.grace_ms;
    EXPECT_EQ(end->exit_code, std::optional<int>(1));
    EXPECT_EQ(end->reason(), QStringLiteral("ERROR: Demuxer 'video': stream ended unexpectedly"));
    EXPECT_EQ(session.process(), nullptr);
  }
}

// Once the screen is up only the process's end is left to notice: nothing
// polls for it (not even at the slower pace of a hidden panel), and the end
// still arrives as the same verdict.
TEST_F(MirrorSessionOnDevice, AScreenThatIsUpIsNoLongerPolledAndItsEndStillArrives) {
  MirrorSession& session = launched(QStringLiteral("ok"));
  EXPECT_EQ(running_timers(session), 1) << "the poll runs until the screen is up";
  QSignalSpy ready(&session, &MirrorSession::ready_now);
  ASSERT_TRUE(wait_until([&] { return ready.count() == 1; }, 20000));
  EXPECT_EQ(running_timers(session), 0);
  session.set_poll_interval(screen_timings().idle_poll_ms);
  EXPECT_EQ(running_timers(session), 0);
  std::optional<ScreenEnd> end;
  QObject::connect(&session, &MirrorSession::ended, [&](const ScreenEnd& e) { end = e; });
  ASSERT_TRUE(session.process());
  ASSERT_EQ(::kill(session.process()->pid(), SIGTERM), 0);
  ASSERT_TRUE(wait_until([&] { return end.has_value(); }, 20000));
  EXPECT_TRUE(end->proper);
  EXPECT_FALSE(end->failed());
  EXPECT_EQ(end->exit_code, std::optional<int>(0));
  EXPECT_EQ(session.process(), nullptr);
  EXPECT_EQ(running_timers(session), 0);
}

// A window system that can embed, where scrcpy's window never shows: the
// screen is up by scrcpy's log alone.
class WindowsThatNeverShow final : public NoEmbedWindowSystem {
 public:
  WindowsThatNeverShow() { set_window_system(this); }
  ~WindowsThatNeverShow() override { set_window_system(nullptr); }
  bool can_embed() const override { return true; }
};

class MirrorSessionInPanel : public test::StandInScrcpyTest {
 protected:
  static MirrorSession& session_of(MirrorPanel& panel) {
    MirrorSession* session = panel.findChild<MirrorSession*>();
    EXPECT_NE(session, nullptr);
    return *session;
  }
};

// A screen in its own window that is up and then closed by the user ends
// normally, as it always did, with nothing polling for its end meanwhile.
TEST_F(MirrorSessionInPanel, AScreenUpInItsOwnWindowEndsNormallyWithoutBeingPolled) {
  auto r = rig();
  MirrorPanel& panel = r->page();
  QSignalSpy lines(&panel, &MirrorPanel::log);
  QSignalSpy ready(&panel, &MirrorPanel::screen_ready);
  QSignalSpy stopped(&panel, &MirrorPanel::screen_stopped);
  panel.start();
  ASSERT_TRUE(wait_until([&] { return ready.count() == 1; }, 20000)) << lines_of(lines).join('\n').toStdString();
  EXPECT_EQ(running_timers(session_of(panel)), 0);
  ASSERT_TRUE(panel.session());
  ASSERT_EQ(::kill(panel.session()->pid(), SIGTERM), 0);
  ASSERT_TRUE(wait_until([&] { return !panel.is_active(); }, 20000)) << lines_of(lines).join('\n').toStdString();
  const QStringList got = lines_of(lines);
  EXPECT_EQ(count_of(got, QStringLiteral("[OK] mirror ended")), 1) << got.join('\n').toStdString();
  EXPECT_EQ(count_of(got, QStringLiteral("[WARNING]")), 0) << got.join('\n').toStdString();
  EXPECT_EQ(panel.status()->text(), QStringLiteral("Screen ended. Click “▶ Start” to view it again."));
  EXPECT_EQ(stopped.count(), 1);
  EXPECT_EQ(launches().all().size(), 1u);
}

// An embedded screen that was up but ended within the start-up grace did
// not start properly: the ladder tries the same start again.
TEST_F(MirrorSessionInPanel, AnEmbeddedScreenEndingWithinItsGraceIsRetriedWithoutBeingPolled) {
  WindowsThatNeverShow windows;
  auto r = rig();
  MirrorPanel& panel = r->page();
  QSignalSpy lines(&panel, &MirrorPanel::log);
  QSignalSpy ready(&panel, &MirrorPanel::screen_ready);
  QSignalSpy stopped(&panel, &MirrorPanel::screen_stopped);
  // The status the ladder leaves, read once the line that announces it has
  // been handled.
  QStringList statuses;
  QObject::connect(&panel, &MirrorPanel::log, &panel, [&](const QString& line) {
    if (line.startsWith(QStringLiteral("[WARNING] scrcpy didn't start (")))
      QMetaObject::invokeMethod(
          &panel, [&] { statuses << panel.status()->text(); }, Qt::QueuedConnection);
  });
  panel.start();
  ASSERT_TRUE(wait_until([&] { return ready.count() == 1; }, 20000)) << lines_of(lines).join('\n').toStdString();
  EXPECT_EQ(running_timers(session_of(panel)), 0);
  ASSERT_TRUE(panel.session());
  EXPECT_TRUE(launches().argv(0).contains(QStringLiteral("--window-borderless")));
  ASSERT_EQ(::kill(panel.session()->pid(), SIGTERM), 0);
  ASSERT_TRUE(wait_until([&] { return ready.count() == 2; }, 20000)) << lines_of(lines).join('\n').toStdString();
  const QStringList got = lines_of(lines);
  EXPECT_EQ(count_of(got, QStringLiteral("[WARNING] scrcpy didn't start (")), 1) << got.join('\n').toStdString();
  EXPECT_EQ(count_of(got, QStringLiteral("[OK] mirror ended")), 0) << got.join('\n').toStdString();
  EXPECT_EQ(statuses, QStringList{QStringLiteral("scrcpy is waiting for ADB — retrying…")});
  EXPECT_EQ(stopped.count(), 0);
  ASSERT_EQ(launches().all().size(), 2u);
  EXPECT_TRUE(launches().argv(1).contains(QStringLiteral("--window-borderless"))) << "the same embedded start";
  EXPECT_EQ(running_timers(session_of(panel)), 0);
  panel.stop();
  ASSERT_TRUE(wait_until([&] { return !panel.is_active(); }, 20000));
}

}  // namespace
}  // namespace velmora::gui
