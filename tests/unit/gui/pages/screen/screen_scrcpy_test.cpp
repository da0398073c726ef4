// The screen panel's side of its scrcpy session (screen_scrcpy.h), with the
// stand-in scrcpy on Debian's adb and the simulated phone: the log dialog
// after the last retry gives the hint its setup and output call for; a wall
// tile offers the log as a link instead, and the link opens it with that
// output;
// a start while the screen is still stopping waits for the stop and then
// runs; and the separate-window button on a screen already in its own window
// restarts nothing. On its own, from its parts and without a panel: a
// separate-window screen titled with a hostile device name starts, is
// ready, and stops.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <memory>

#include "support/gui/event_wait.h"
#include "support/gui/page_rig.h"
#include "support/gui/screen_panel_rig.h"
#include "velmora/core/handler.h"
#include "velmora/gui/pages/screen/display_selection.h"
#include "velmora/gui/pages/screen/mirror_panel.h"
#include "velmora/gui/pages/screen/options_popover.h"
#include "velmora/gui/pages/screen/screen_captures.h"
#include "velmora/gui/pages/screen/screen_options.h"
#include "velmora/gui/pages/screen/screen_recorder.h"
#include "velmora/gui/pages/screen/screen_renderer.h"
#include "velmora/gui/pages/screen/screen_scrcpy.h"
#include "velmora/gui/pages/screen/screen_status.h"
#include "velmora/gui/pages/screen/screen_toolbar.h"
#include "velmora/gui/pages/screen/screencap_host.h"
#include "velmora/gui/pages/screen/video_surface.h"
#include "velmora/gui/pages/screen/window_watch.h"
#include "velmora/gui/toolkit/job.h"

namespace velmora::gui {
namespace {

using test::alive;
using test::lines_of;
using test::PageRig;
using test::wait_until;

QList<QDialog*> log_dialogs() {
  QList<QDialog*> out;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* d = qobject_cast<QDialog*>(w);
    if (d && d->objectName() == QStringLiteral("scrcpyLogDialog") && d->isVisible()) out << d;
  }
  return out;
}

// The dialog's hint: its one plain label.
QString hint_of(QDialog* dialog) {
  const QList<QLabel*> labels = dialog->findChildren<QLabel*>();
  return labels.isEmpty() ? QString() : labels.first()->text();
}

QString log_of(QDialog* dialog) {
  auto* view = dialog->findChild<QPlainTextEdit*>(QStringLiteral("scrcpyLogText"));
  return view ? view->toPlainText() : QString();
}

// ---------------------------------------------------------------- on its own

// scrcpy's side with only the parts it is given: a session, options, the
// popover, a recorder, a selection, a surface, captures and a renderer (with
// their toolbar and screencap host). No panel and no status line: what the
// line would say is kept as said, one entry per signal.
class ScrcpyParts : public QWidget {
 public:
  explicit ScrcpyParts(const PageContext& context)
      : target_(context.target),
        options_(false, false, false),
        session_(new MirrorSession(context.handler, this)),
        toolbar_(new ScreenToolbar(this, &options_)),
        selection_(toolbar_->picker()),
        recorder_(new ScreenRecorder(
            context.handler, session_, &selection_, &options_, QStringLiteral("parts"),
            [] { return std::optional<long long>(); }, this)),
        popover_(new OptionsPopover(
            &options_, toolbar_->options_button(), [] { return 5; }, this)),
        surface_(new QWidget(this), false),
        screencap_(new ScreencapHost(
            context.handler, context.dispatcher, surface_.container(), [](const DeviceKey&, bool) {}, [](int) {},
            this)),
        renderer_(options_, *session_, *recorder_, selection_, *toolbar_, *popover_, surface_, *screencap_, closing_),
        captures_(
            context.handler, *session_, *recorder_, selection_, *toolbar_, closing_,
            [] { return std::optional<long long>(); }, [this] { return release(); }, *this),
        scrcpy_(
            context.handler, target_, *session_, options_, *popover_, *recorder_, selection_, surface_, captures_,
            renderer_, automotive_, closing_, QStringLiteral("parts"), [] { return std::optional<long long>(); },
            [this] { return release(); }, *this) {
    const auto shown = [](bool show) { return show ? QStringLiteral("shown ") : QString(); };
    connect(&scrcpy_, &ScreenScrcpy::notice, this, [this, shown](const QString& text, bool show) {
      said_ << shown(show) + QStringLiteral("notice: ") + text;
    });
    connect(&scrcpy_, &ScreenScrcpy::rich_notice, this,
            [this, shown](const QString& rich, bool show) { said_ << shown(show) + QStringLiteral("rich: ") + rich; });
    connect(&scrcpy_, &ScreenScrcpy::record_notice, this,
            [this](const QString& rich) { said_ << QStringLiteral("record: ") + rich; });
    connect(&scrcpy_, &ScreenScrcpy::notice_kept_as_record, this,
            [this] { said_ << QStringLiteral("kept as record"); });
    connect(&scrcpy_, &ScreenScrcpy::notice_shown, this, [this] { said_ << QStringLiteral("line shown"); });
    connect(&scrcpy_, &ScreenScrcpy::notice_cleared, this, [this] { said_ << QStringLiteral("cleared"); });
  }
  void close_panel() {
    closing_ = true;
    session_->close();
    recorder_->close();
    scrcpy_.window_watch()->close();
    session_->stop_watch();
    const std::optional<WindowSystem::Handle> handle = release();
    if (std::shared_ptr<ScrcpySession> session = session_->take()) scrcpy_.stop_async(session, handle);
    for (const QPointer<QThread>& t : session_->running_threads())
      if (thread_running(t)) park_thread(t.data());
    session_->retire_log();
  }

  ScreenScrcpy& scrcpy() { return scrcpy_; }
  MirrorSession& session() { return *session_; }
  // What the status line was told, in order.
  const QStringList& said() const { return said_; }

 private:
  std::optional<WindowSystem::Handle> release() {
    scrcpy_.window_watch()->stop();
    session_->stop_watch();
    return surface_.host()->release();
  }

  bool automotive_ = false;
  bool closing_ = false;
  state::SavedTarget target_;
  ScreenOptions options_;
  MirrorSession* session_;
  ScreenToolbar* toolbar_;
  DisplaySelection selection_;
  ScreenRecorder* recorder_;
  OptionsPopover* popover_;
  VideoSurface surface_;
  ScreencapHost* screencap_;
  ScreenRenderer renderer_;
  ScreenCaptures captures_;
  ScreenScrcpy scrcpy_;
  QStringList said_;
};

class ScrcpyPartsOnDevice : public test::StandInScrcpyTest {};

// The device's name reaches scrcpy's window title whole, as one argument,
// whatever it holds; the screen in its own window is ready and says so,
// and a stop ends it and says that.
TEST_F(ScrcpyPartsOnDevice, AScreenInItsOwnWindowStartsTitledWithTheDevicesNameAndStops) {
  const QString name = QStringLiteral("-car; $(touch gone) 'q\" `x` <b>y</b>\nz");
  PageRig<ScrcpyParts> rig(sim(), "phone", [&](const PageContext& c) {
    PageContext named = c;
    named.target.name = name;
    return std::make_unique<ScrcpyParts>(named);
  });
  ScrcpyParts& parts = rig.page();
  QSignalSpy lines(&parts.scrcpy(), &ScreenScrcpy::log);
  QSignalSpy ready(&parts.scrcpy(), &ScreenScrcpy::screen_ready);
  QSignalSpy stopped(&parts.scrcpy(), &ScreenScrcpy::screen_stopped);
  ScreenStartRequest request;
  request.embed = false;
  parts.scrcpy().request(request);
  EXPECT_EQ(parts.said(), QStringList{QStringLiteral("notice: Launching scrcpy…")});
  ASSERT_TRUE(wait_until([&] { return ready.count() == 1; }, 20000)) << lines_of(lines).join('\n').toStdString();
  ASSERT_EQ(parts.said().size(), 2) << parts.said().join('\n').toStdString();
  EXPECT_EQ(parts.said()[1], QStringLiteral("shown notice: Mirroring in a separate window — click it and type / use "
                                            "the mouse directly (native scrcpy)."));
  ASSERT_EQ(launches().all().size(), 1u);
  const QStringList argv = launches().argv(0);
  const QString serial = *rig.context().handler->serial();
  const QString title = QStringLiteral("Velmora — %1 — %2 — Screen [parts]").arg(name.trimmed(), serial);
  const bool whole = argv.contains(QStringLiteral("--window-title=") + title) ||
                     (argv.indexOf(QStringLiteral("--window-title")) >= 0 &&
                      argv.value(argv.indexOf(QStringLiteral("--window-title")) + 1) == title);
  EXPECT_TRUE(whole) << argv.join(' ').toStdString();
  EXPECT_FALSE(QFile::exists(QStringLiteral("gone")));

  parts.scrcpy().stop();
  EXPECT_EQ(parts.said().mid(2), (QStringList{QStringLiteral("line shown"),
                                              QStringLiteral("notice: Stopped. Choose Start screen or a viewing mode "
                                                             "to continue.")}))
      << parts.said().join('\n').toStdString();
  ASSERT_TRUE(wait_until([&] { return stopped.count() == 1; }, 15000)) << lines_of(lines).join('\n').toStdString();
  EXPECT_EQ(parts.session().process(), nullptr);
  rig.close();
}

// ---------------------------------------------------------------- in the panel

class ScrcpyOnDevice : public test::StandInScrcpyTest {};

// The hint over the log: a remote adb server first (scrcpy's video then
// crosses the network, whatever its output says), else an adb server that
// could not be reached.
TEST_F(ScrcpyOnDevice, TheLogAfterTheLastRetryGivesTheHintItsSetupAndOutputCallFor) {
  struct Case {
    const char* name;
    std::optional<QString> server_host;
    QString hint;
  };
  for (const Case& c :
       {Case{"no adb server", std::nullopt,
             QStringLiteral("scrcpy couldn't reach the adb server. Try the Devices ▾ menu → “Restart ADB server”, "
                            "then mirror again.")},
        Case{"a named adb server", QStringLiteral("127.0.0.1"),
             QStringLiteral("Mirroring a device on a REMOTE adb server is the hard case")}}) {
    SCOPED_TRACE(c.name);
    qputenv("FAKESCRCPY_MODE", "exit-now");
    auto r = rig();
    MirrorPanel& panel = r->page();
    r->context().handler->config()->adb_server_host = c.server_host;
    QSignalSpy lines(&panel, &MirrorPanel::log);
    QSignalSpy failed(&panel, &MirrorPanel::screen_failed);
    panel.start();
    ASSERT_TRUE(wait_until([&] { return failed.count() == 1 && log_dialogs().size() == 1; }, 30000))
        << lines_of(lines).join('\n').toStdString();
    QDialog* dialog = log_dialogs().first();
    EXPECT_TRUE(hint_of(dialog).startsWith(c.hint)) << hint_of(dialog).toStdString();
    if (c.server_host) {
      EXPECT_TRUE(hint_of(dialog).contains(QStringLiteral("on the REMOTE PC (127.0.0.1)")))
          << hint_of(dialog).toStdString();
    }
    EXPECT_TRUE(log_of(dialog).contains(QStringLiteral("ERROR: Server connection failed")))
        << log_of(dialog).toStdString();
    dialog->close();
    r->close();
  }
}

// A wall tile shows many screens: its failure is a line with a link, and
// the link opens the log of that failure.
TEST_F(ScrcpyOnDevice, OnAWallTileTheLogIsALinkThatOpensTheLastFailuresOutput) {
  qputenv("FAKESCRCPY_MODE", "exit-now");
  auto r = rig();
  MirrorPanel& panel = r->page();
  DisplayInfo main;
  main.id = 0;
  main.size = QStringLiteral("1080x2400");
  panel.set_fixed_display(main);
  QSignalSpy lines(&panel, &MirrorPanel::log);
  QSignalSpy failed(&panel, &MirrorPanel::screen_failed);
  panel.start();
  ASSERT_TRUE(wait_until([&] { return failed.count() == 1; }, 30000)) << lines_of(lines).join('\n').toStdString();
  // The panel's log dialog opens from a zero-delay timer queued with the
  // failure: run what the event loop holds, then look.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_TRUE(log_dialogs().isEmpty());
  EXPECT_EQ(panel.status()->text(), QStringLiteral("This display's screen couldn't start. Show log"));
  QLabel* line = nullptr;
  for (QLabel* l : panel.findChildren<QLabel*>())
    if (l->text().contains(QStringLiteral("#scrcpy-log"))) line = l;
  ASSERT_NE(line, nullptr);
  Q_EMIT line->linkActivated(QStringLiteral("#scrcpy-log"));
  ASSERT_TRUE(wait_until([&] { return log_dialogs().size() == 1; }, 5000));
  EXPECT_TRUE(log_of(log_dialogs().first()).contains(QStringLiteral("ERROR: Server connection failed")))
      << log_of(log_dialogs().first()).toStdString();
}

// Stopping a scrcpy that ignores the polite signal takes a while; a start
// meanwhile waits for it, so two never run at once.
TEST_F(ScrcpyOnDevice, AStartWhileTheScreenIsStoppingRunsOnceTheStopIsDone) {
  modes({QStringLiteral("ignore-term"), QStringLiteral("ok")});
  auto r = rig();
  MirrorPanel& panel = r->page();
  QSignalSpy lines(&panel, &MirrorPanel::log);
  QSignalSpy ready(&panel, &MirrorPanel::screen_ready);
  panel.start();
  ASSERT_TRUE(wait_until([&] { return ready.count() == 1; }, 20000)) << lines_of(lines).join('\n').toStdString();
  const int first = panel.session()->pid();
  panel.stop();
  ASSERT_TRUE(panel.mirror_session()->stopping());
  panel.start();
  EXPECT_EQ(panel.status()->text(), QStringLiteral("Stopping the current display before restarting…"));
  EXPECT_EQ(launches().all().size(), 1u);
  ASSERT_TRUE(wait_until([&] { return ready.count() == 2; }, 30000)) << lines_of(lines).join('\n').toStdString();
  ASSERT_EQ(launches().all().size(), 2u);
  EXPECT_FALSE(alive(first));
  EXPECT_NE(panel.session()->pid(), first);
}

// Without a window system that can embed (offscreen), the screen is always
// in its own window: the separate-window button says so and restarts
// nothing.
TEST_F(ScrcpyOnDevice, TheSeparateWindowButtonOnAScreenInItsOwnWindowRestartsNothing) {
  auto r = rig();
  MirrorPanel& panel = r->page();
  QSignalSpy lines(&panel, &MirrorPanel::log);
  QSignalSpy ready(&panel, &MirrorPanel::screen_ready);
  panel.start();
  ASSERT_TRUE(wait_until([&] { return ready.count() == 1; }, 20000)) << lines_of(lines).join('\n').toStdString();
  const int viewer = panel.session()->pid();
  panel.toolbar()->popout_button()->click();
  EXPECT_EQ(panel.status()->text(), QStringLiteral("The separate scrcpy window is already running."));
  // A restart stops the screen or queues a launch at once.
  EXPECT_FALSE(panel.mirror_session()->launch_pending());
  EXPECT_EQ(launches().all().size(), 1u);
  ASSERT_NE(panel.session(), nullptr);
  EXPECT_EQ(panel.session()->pid(), viewer);
  EXPECT_FALSE(panel.mirror_session()->stopping());
}

}  // namespace
}  // namespace velmora::gui
