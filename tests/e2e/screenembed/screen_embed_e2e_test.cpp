// The screen panel adopting the stand-in scrcpy's real window on a private X
// server, through the X11 form of the panel's window system: adoption no
// earlier than 0.6 s after the window first showed, the window a child of the
// video container, a fit that moves it only when more than 1 px off, a window
// of the same title owned by another process never touched, and Stop closing
// the window with WM_DELETE_WINDOW so that an integrated recording keeps its
// index. The application runs on the xcb platform of that server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <memory>

#include "e2e/scrcpywindow/private_x.h"
#include "simdevice/sim_fixture.h"
#include "support/gui/event_wait.h"
#include "support/gui/page_rig.h"
#include "support/gui/scripted_prompter.h"
#include "velmora/gui/pages/screen/mirror_panel.h"
#include "velmora/gui/pages/screen/screen_support.h"
#include "x_window_system.h"

namespace velmora::gui {
namespace {

using test::PageRig;
using test::wait_until;

// One X server and one application for the whole program.
class XApplication : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string why;
    x_ = velmora::test::PrivateXServer::start(1600, 1000, why);
    if (!x_) {
      why_ = why;
      return;
    }
    setenv("DISPLAY", x_->display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "screen_embed_e2e_tests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override {
    app_.reset();
    x_.reset();
  }
  static velmora::test::PrivateXServer* x() { return x_.get(); }
  static const std::string& why() { return why_; }

 private:
  static inline std::unique_ptr<velmora::test::PrivateXServer> x_;
  static inline std::unique_ptr<QApplication> app_;
  static inline std::string why_;
};
const auto* const x_environment = ::testing::AddGlobalTestEnvironment(new XApplication);

QStringList lines_of(const QSignalSpy& spy) {
  QStringList out;
  for (const QList<QVariant>& args : spy) out << args.at(0).toString();
  return out;
}

class ScreenEmbedE2E : public velmora::test::SimDeviceTest {
 protected:
  void SetUp() override {
    if (!XApplication::x()) GTEST_SKIP() << "no private X server: " << XApplication::why();
    velmora::test::SimDeviceTest::SetUp();
    if (IsSkipped()) return;
    qputenv("VELMORA_SCRCPY", FAKESCRCPY_PATH);
    qunsetenv("FAKESCRCPY_MODE");
    qunsetenv("FAKESCRCPY_MODE_FILE");
    qputenv("FAKESCRCPY_FIRST_FRAME_MS", "400");
    ws_ = std::make_unique<velmora::test::XWindowSystem>(XApplication::x()->display());
    set_window_system(ws_.get());
  }
  void TearDown() override {
    set_window_system(nullptr);
    if (stranger_.state() != QProcess::NotRunning) {
      stranger_.terminate();
      stranger_.waitForFinished(5000);
    }
    velmora::test::SimDeviceTest::TearDown();
  }
  std::unique_ptr<PageRig<MirrorPanel>> rig() {
    auto r = std::make_unique<PageRig<MirrorPanel>>(
        sim(), "headunit", [](const PageContext& p) { return std::make_unique<MirrorPanel>(p, true); });
    r->page().resize(1000, 700);
    return r;
  }

  std::unique_ptr<velmora::test::XWindowSystem> ws_;
  QProcess stranger_;
  QTemporaryDir dir_;
};

TEST_F(ScreenEmbedE2E, TheWindowIsAdoptedIntoTheContainerAfterItSettledAndKeptFitted) {
  auto r = rig();
  MirrorPanel& panel = r->page();
  QSignalSpy lines(&panel, &MirrorPanel::log);
  panel.start();
  ASSERT_TRUE(wait_until([&] { return panel.session() != nullptr; }, 20000))
      << lines_of(lines).join('\n').toStdString();
  const std::string title = panel.mirror_session()->title().toStdString();
  std::optional<velmora::test::XWindowInfo> seen;
  ASSERT_TRUE(wait_until(
      [&] {
        seen = XApplication::x()->find_titled(title);
        return seen && seen->viewable;
      },
      10000));
  QElapsedTimer shown;
  shown.start();
  ASSERT_TRUE(wait_until([&] { return panel.embedded(); }, 10000)) << lines_of(lines).join('\n').toStdString();
  EXPECT_GE(shown.elapsed(), 580);
  EXPECT_EQ(ws_->parent(seen->id), std::optional<WindowSystem::Handle>(panel.video_container()->winId()));
  EXPECT_FALSE(XApplication::x()->find_titled(title).has_value());  // no longer a top-level window
  EXPECT_TRUE(lines_of(lines).contains(
      QStringLiteral("[OK] scrcpy embedded — click the device screen, then type: your keys are sent to the device.")));

  // Adoption hides the status line, so the container grows once the layout
  // runs; the fit timer follows it. The 1 px rule is checked on the settled
  // size, the container's own client area.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QCoreApplication::processEvents();
  std::optional<NativeRect> fitted;
  ASSERT_TRUE(wait_until(
      [&] {
        fitted = ws_->rect(seen->id);
        const auto container = ws_->client_rect(panel.video_container()->winId());
        return fitted && container && fitted->width == container->width && fitted->height == container->height;
      },
      5000));
  ws_->move(seen->id, {0, 0, fitted->width + 1, fitted->height});
  panel.fit();
  EXPECT_EQ(ws_->rect(seen->id)->width, fitted->width + 1);
  ws_->move(seen->id, {0, 0, fitted->width + 2, fitted->height});
  panel.fit();
  EXPECT_EQ(ws_->rect(seen->id)->width, fitted->width);

  const int pid = panel.session()->pid();
  panel.stop();
  ASSERT_TRUE(wait_until([&] { return !panel.is_active(); }, 15000));
  EXPECT_TRUE(lines_of(lines).filter(QStringLiteral("did not stop cleanly")).isEmpty());
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(ScreenEmbedE2E, AWindowOfTheSameTitleFromAnotherProcessIsNeverAdopted) {
  qputenv("FAKESCRCPY_FIRST_FRAME_MS", "2500");
  auto r = rig();
  MirrorPanel& panel = r->page();
  panel.start();
  ASSERT_TRUE(wait_until([&] { return panel.session() != nullptr; }, 20000));
  const QString title = panel.mirror_session()->title();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("FAKESCRCPY_FIRST_FRAME_MS"), QStringLiteral("0"));
  env.insert(QStringLiteral("ANDROID_ADB_SERVER_PORT"), QString::number(sim().server_port()));
  stranger_.setProcessEnvironment(env);
  stranger_.start(QString::fromUtf8(FAKESCRCPY_PATH),
                  {QStringLiteral("--serial"), QString::fromStdString(r->device().serial()),
                   QStringLiteral("--window-title"), title});
  ASSERT_TRUE(stranger_.waitForStarted(5000));
  std::optional<velmora::test::XWindowInfo> other;
  ASSERT_TRUE(wait_until(
      [&] {
        for (const auto& w : XApplication::x()->top_windows())
          if (w.wm_name == title.toStdString() && w.pid == std::optional<long>(stranger_.processId()) && w.viewable)
            other = w;
        return other.has_value();
      },
      10000));
  QTest::qWait(1200);
  EXPECT_FALSE(panel.embedded());
  EXPECT_FALSE(ws_->parent(other->id).has_value());                  // still top-level, untouched
  ASSERT_TRUE(wait_until([&] { return panel.embedded(); }, 15000));  // the panel's own window, later
  EXPECT_FALSE(ws_->parent(other->id).has_value());
  panel.stop();
  ASSERT_TRUE(wait_until([&] { return !panel.is_active(); }, 15000));
  EXPECT_EQ(stranger_.state(), QProcess::Running);  // its window was never closed
}

TEST_F(ScreenEmbedE2E, StopClosesAnIntegratedRecordingPolitelyAndItKeepsItsIndex) {
  auto r = rig();
  MirrorPanel& panel = r->page();
  test::ScriptedPrompter prompts;
  QSignalSpy lines(&panel, &MirrorPanel::log);
  panel.start();
  ASSERT_TRUE(panel.mirror_session()->launch_pending());
  const QString path = dir_.path() + "/int.mp4";
  prompts.push_path(path);
  panel.toggle_record();
  EXPECT_EQ(panel.recorder()->mode(), RecordingMode::Integrated);
  ASSERT_TRUE(wait_until([&] { return panel.embedded(); }, 20000)) << lines_of(lines).join('\n').toStdString();
  QTest::qWait(500);
  panel.stop();
  ASSERT_TRUE(
      wait_until([&] { return lines_of(lines).contains(QStringLiteral("[OK] recording saved → ") + path); }, 20000))
      << lines_of(lines).join('\n').toStdString();
  EXPECT_TRUE(screen::mp4_is_finalised(path));
  EXPECT_TRUE(lines_of(lines).filter(QStringLiteral("unclean")).isEmpty());
}

}  // namespace
}  // namespace velmora::gui
