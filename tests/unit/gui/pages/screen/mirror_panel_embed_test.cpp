// The screen panel adopting scrcpy's window, through a scripted window system
// that can embed: the stand-in scrcpy runs (windowless, offscreen) against
// the simulated phone and the fake holds the windows the test declares. When
// the window is adopted, that a refused adoption leaves a framed window on
// screen, that the fit moves only a window more than 1 px off, that only the
// window of the panel's own scrcpy process is touched, and that Stop closes
// the window politely by its handle.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <mutex>

#include "simdevice/sim_fixture.h"
#include "support/gui/event_wait.h"
#include "support/gui/page_rig.h"
#include "support/gui/spy_lines.h"
#include "velmora/gui/pages/screen/mirror_panel.h"
#include "velmora/gui/pages/screen/screen_keyboard.h"
#include "velmora/gui/pages/screen/window_system.h"

namespace velmora::gui {
namespace {

using test::lines_of;
using test::PageRig;
using test::wait_until;

// Windows the test declares; every call is recorded.
class ScriptedWindows final : public WindowSystem {
 public:
  struct Window {
    std::string title;
    long long pid = 0;
    bool visible = false;
    NativeRect rect{-32000, -32000, 32, 32};
    std::optional<Handle> parent;
    bool closed = false;
  };
  ScriptedWindows() { set_window_system(this); }
  ~ScriptedWindows() override { set_window_system(nullptr); }

  Handle add(const std::string& title, long long pid) {
    std::lock_guard l(m_);
    const Handle h = next_++;
    Window w;
    w.title = title;
    w.pid = pid;
    windows_[h] = w;
    return h;
  }
  void show(Handle h, int w, int hgt) {
    std::lock_guard l(m_);
    windows_[h].visible = true;
    windows_[h].rect = {-32000, -32000, w, hgt};
  }
  void set_rect(Handle h, NativeRect r) {
    std::lock_guard l(m_);
    windows_[h].rect = r;
  }
  Window get(Handle h) {
    std::lock_guard l(m_);
    return windows_[h];
  }
  int calls(const std::string& what, Handle h) {
    std::lock_guard l(m_);
    int n = 0;
    for (const auto& [w, handle] : log_)
      if (w == what && handle == h) ++n;
    return n;
  }
  bool refuse_adoption = false;
  std::optional<NativeRect> container_client;

  bool can_embed() const override { return true; }
  std::optional<Handle> find(const std::string& title, long long pid) override {
    std::lock_guard l(m_);
    if (title.empty()) return std::nullopt;
    std::optional<Handle> similar;
    for (const auto& [h, w] : windows_) {
      if (w.pid != pid || w.closed) continue;
      if (w.title == title) return h;
      if (!similar && w.title.find(title) != std::string::npos) similar = h;
    }
    return similar;
  }
  bool visible(Handle h) override {
    std::lock_guard l(m_);
    return windows_.count(h) && windows_[h].visible;
  }
  std::optional<NativeRect> client_rect(Handle h) override {
    std::lock_guard l(m_);
    if (!windows_.count(h)) return container_client;
    return NativeRect{0, 0, windows_[h].rect.width, windows_[h].rect.height};
  }
  void adopt(Handle child, Handle parent, int width, int height) override {
    std::lock_guard l(m_);
    log_.emplace_back("adopt", child);
    if (refuse_adoption) throw std::runtime_error("the window system rejected the scrcpy child-window attachment");
    windows_[child].parent = parent;
    windows_[child].rect = {0, 0, std::max(1, width), std::max(1, height)};
  }
  std::optional<Handle> parent(Handle h) override {
    std::lock_guard l(m_);
    return windows_.count(h) ? windows_[h].parent : std::nullopt;
  }
  std::optional<NativeRect> rect(Handle h) override {
    std::lock_guard l(m_);
    if (!windows_.count(h)) return std::nullopt;
    return windows_[h].rect;
  }
  bool move(Handle h, const NativeRect& to) override {
    std::lock_guard l(m_);
    log_.emplace_back("move", h);
    windows_[h].rect = to;
    return true;
  }
  bool rescue(Handle h, const NativeRect& to) override {
    std::lock_guard l(m_);
    log_.emplace_back("rescue", h);
    windows_[h].parent.reset();
    windows_[h].rect = to;
    return true;
  }
  bool post_close(Handle h) override {
    std::lock_guard l(m_);
    log_.emplace_back("close", h);
    windows_[h].closed = true;
    return true;
  }
  bool restore(Handle) override { return true; }
  bool foreground(Handle) override { return true; }
  bool focus_child(Handle child, Handle) override {
    std::lock_guard l(m_);
    log_.emplace_back("focus", child);
    return focus_answer;
  }
  bool release_child_focus(Handle child, Handle to, bool if_lost) override {
    std::lock_guard l(m_);
    log_.emplace_back("release", child);
    releases_.push_back({to, if_lost});
    return true;
  }
  bool claim_focus(Handle window) override {
    std::lock_guard l(m_);
    log_.emplace_back("claim", window);
    return true;
  }
  struct Release {
    Handle to = 0;
    bool if_lost = false;
  };
  std::vector<Release> releases() {
    std::lock_guard l(m_);
    return releases_;
  }
  // What a hand-over of the keyboard to the adopted window answers.
  bool focus_answer = false;

 private:
  std::mutex m_;
  Handle next_ = 0x1000;
  std::map<Handle, Window> windows_;
  std::vector<std::pair<std::string, Handle>> log_;
  std::vector<Release> releases_;
};

class EmbeddedScreen : public velmora::test::SimDeviceTest {
 protected:
  void SetUp() override {
    velmora::test::SimDeviceTest::SetUp();
    if (IsSkipped()) return;
    qputenv("VELMORA_SCRCPY", FAKESCRCPY_PATH);
    qunsetenv("FAKESCRCPY_MODE");
    qunsetenv("FAKESCRCPY_MODE_FILE");
    saved_ = screen_timings();
    // The fake's close cannot end the stand-in: its session's stop does.
    screen_timings().close_timeout_ms = 300;
  }
  void TearDown() override {
    screen_timings() = saved_;
    velmora::test::SimDeviceTest::TearDown();
  }
  std::unique_ptr<PageRig<MirrorPanel>> rig() {
    return std::make_unique<PageRig<MirrorPanel>>(
        sim(), "phone", [](const PageContext& p) { return std::make_unique<MirrorPanel>(p, true); });
  }
  // Starts the screen and declares its window once the process runs.
  WindowSystem::Handle start_with_window(MirrorPanel& panel, ScriptedWindows& ws) {
    panel.start();
    EXPECT_TRUE(wait_until([&] { return panel.session() != nullptr; }, 20000));
    if (!panel.session()) return 0;
    return ws.add(panel.mirror_session()->title().toStdString(), panel.session()->pid());
  }

  ScreenTimings saved_;
};

TEST_F(EmbeddedScreen, TheWindowIsAdoptedOnlyAfterItSettledAndIsThenKeptFitted) {
  ScriptedWindows ws;
  auto r = rig();
  MirrorPanel& panel = r->page();
  QSignalSpy lines(&panel, &MirrorPanel::log);
  const WindowSystem::Handle window = start_with_window(panel, ws);
  ASSERT_NE(window, 0u);
  EXPECT_TRUE(panel.mirror_session()->title().startsWith(QStringLiteral("velmora-embed-")));
  EXPECT_EQ(panel.status()->text(), QStringLiteral("Starting mirror… embedding the scrcpy window."));

  QTest::qWait(700);
  EXPECT_FALSE(panel.embedded());  // a hidden placeholder is never adopted
  QElapsedTimer shown;
  ws.show(window, 1920, 1080);
  shown.start();
  ASSERT_TRUE(wait_until([&] { return panel.embedded(); }, 5000));
  EXPECT_GE(shown.elapsed(), 600);
  EXPECT_EQ(ws.calls("adopt", window), 1);
  EXPECT_EQ(ws.get(window).parent, std::optional<WindowSystem::Handle>(panel.video_container()->winId()));
  EXPECT_TRUE(lines_of(lines).contains(
      QStringLiteral("[OK] scrcpy embedded — click the device screen, then type: your keys are sent to the device.")));
  EXPECT_FALSE(panel.status()->shown());
  EXPECT_DOUBLE_EQ(panel.display_aspect(), 1920.0 / 1080.0);
  const QStringList argv = panel.session()->argv();
  EXPECT_TRUE(argv.contains(QStringLiteral("--window-borderless"))) << argv.join(' ').toStdString();
  EXPECT_EQ(argv.value(argv.indexOf(QStringLiteral("--window-x")) + 1), QStringLiteral("-32000"));
  EXPECT_TRUE(argv.contains(QStringLiteral("--raw-key-events")));

  // The fit: the container's client area is the target; within 1 px nothing moves.
  const QSize c = panel.video_container()->size();
  const int moves = ws.calls("move", window);
  ws.set_rect(window, {0, 0, c.width() + 1, c.height() - 1});
  panel.fit();
  EXPECT_EQ(ws.calls("move", window), moves);
  ws.set_rect(window, {0, 0, c.width() + 2, c.height()});
  panel.fit();
  EXPECT_EQ(ws.calls("move", window), moves + 1);
  EXPECT_EQ(ws.get(window).rect.width, c.width());

  // Stop asks the window itself to close, by its handle.
  panel.stop();
  ASSERT_TRUE(wait_until([&] { return !panel.is_active(); }, 15000));
  EXPECT_EQ(ws.calls("close", window), 1);
}

TEST_F(EmbeddedScreen, ARefusedAdoptionLeavesAFramedWindowOnScreen) {
  ScriptedWindows ws;
  ws.refuse_adoption = true;
  screen_timings().embed_settle_ms = 100;
  auto r = rig();
  MirrorPanel& panel = r->page();
  QSignalSpy lines(&panel, &MirrorPanel::log);
  const WindowSystem::Handle window = start_with_window(panel, ws);
  ASSERT_NE(window, 0u);
  ws.show(window, 1920, 1080);
  ASSERT_TRUE(wait_until([&] { return ws.calls("rescue", window) == 1; }, 5000));
  const NativeRect at = ws.get(window).rect;
  EXPECT_EQ(at.x, 120);
  EXPECT_EQ(at.y, 90);
  EXPECT_GE(at.width, 720);
  EXPECT_GE(at.height, 520);
  EXPECT_FALSE(panel.embedded());
  EXPECT_EQ(panel.status()->text(), QStringLiteral("Couldn't embed scrcpy — it's running in its own window instead."));
  EXPECT_EQ(
      lines_of(lines).filter(QStringLiteral("[WARNING] could not embed scrcpy: the window system rejected")).size(), 1);
  EXPECT_TRUE(panel.session() && panel.session()->running());  // the process keeps running
  panel.stop();
  ASSERT_TRUE(wait_until([&] { return !panel.is_active(); }, 15000));
}

TEST_F(EmbeddedScreen, AWindowOfTheSameTitleOwnedByAnotherProcessIsNeverTouched) {
  ScriptedWindows ws;
  screen_timings().embed_tick_ms = 20;
  screen_timings().embed_give_up_ticks = 15;
  auto r = rig();
  MirrorPanel& panel = r->page();
  panel.start();
  ASSERT_TRUE(wait_until([&] { return panel.session() != nullptr; }, 20000));
  const WindowSystem::Handle stranger =
      ws.add(panel.mirror_session()->title().toStdString(), panel.session()->pid() + 100000);
  ws.show(stranger, 800, 600);
  ASSERT_TRUE(wait_until(
      [&] { return panel.status()->text() == QStringLiteral("Couldn't find the scrcpy window to embed."); }, 5000))
      << panel.status()->text().toStdString();
  EXPECT_EQ(ws.calls("adopt", stranger), 0);
  EXPECT_EQ(ws.calls("rescue", stranger), 0);
  EXPECT_TRUE(panel.session()->running());
  panel.stop();
  ASSERT_TRUE(wait_until([&] { return !panel.is_active(); }, 15000));
  EXPECT_EQ(ws.calls("close", stranger), 0);
  EXPECT_FALSE(ws.get(stranger).closed);
}

}  // namespace
}  // namespace velmora::gui

// ---------------------------------------------------------------- keyboard hand-over

namespace velmora::gui {
namespace {

const QString kNativeRoute =
    QStringLiteral("[INFO] keyboard: keys go straight to scrcpy's window (fast, with normal key repeat).");
const QString kAdbRoute = QStringLiteral(
    "[INFO] keyboard: Windows did not let scrcpy's window take the keyboard; keys are sent over adb instead "
    "(slower).");

class KeyboardHandoff : public EmbeddedScreen {
 protected:
  // The screen embedded in an active window, nobody having clicked it yet.
  WindowSystem::Handle embed(MirrorPanel& panel, ScriptedWindows& ws) {
    screen_timings().embed_settle_ms = 50;
    const WindowSystem::Handle window = start_with_window(panel, ws);
    if (!window) return 0;
    ws.show(window, 1280, 720);
    EXPECT_TRUE(wait_until([&] { return panel.embedded(); }, 5000));
    panel.window()->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(panel.window()));
    return window;
  }
  void click_screen(MirrorPanel& panel) {
    QTest::mouseClick(panel.video_container(), Qt::LeftButton, {}, QPoint(20, 20));
  }
  void finish(MirrorPanel& panel) {
    panel.stop();
    ASSERT_TRUE(wait_until([&] { return !panel.is_active(); }, 15000));
  }
};

TEST_F(KeyboardHandoff, AClickHandsScrcpyTheKeyboardTwiceAndAnotherWidgetTakesItBack) {
  ScriptedWindows ws;
  ws.focus_answer = true;
  auto r = rig();
  MirrorPanel& panel = r->page();
  auto* other = new QLineEdit(&panel);
  other->show();
  QSignalSpy lines(&panel, &MirrorPanel::log);
  const WindowSystem::Handle window = embed(panel, ws);
  ASSERT_NE(window, 0u);
  // Showing the screen gives the device no keyboard until it is clicked.
  QTest::qWait(100);
  EXPECT_EQ(ws.calls("focus", window), 0);
  EXPECT_TRUE(panel.keyboard()->route().isEmpty());

  click_screen(panel);
  ASSERT_TRUE(wait_until([&] { return ws.calls("focus", window) >= 1; }, 2000));
  EXPECT_TRUE(panel.keyboard()->native());
  EXPECT_EQ(panel.keyboard()->route(), QStringLiteral("native"));
  // The second, later attempt follows while the container keeps the focus.
  ASSERT_TRUE(wait_until([&] { return ws.calls("focus", window) == 2; }, 2000));
  QTest::qWait(400);
  EXPECT_EQ(ws.calls("focus", window), 2);
  click_screen(panel);
  ASSERT_TRUE(wait_until([&] { return ws.calls("focus", window) == 4; }, 2000));
  EXPECT_EQ(lines_of(lines).count(kNativeRoute), 1);  // the route is logged when it changes, not per click

  // Choosing another widget of the application returns the keyboard to it.
  other->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(other->hasFocus());
  const auto releases = ws.releases();
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(releases[0].to, static_cast<WindowSystem::Handle>(other->effectiveWinId()));
  EXPECT_FALSE(releases[0].if_lost);
  EXPECT_FALSE(panel.keyboard()->native());
  // Without the native route the application's activation changes nothing.
  Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
  QTest::qWait(100);
  EXPECT_EQ(ws.calls("focus", window), 4);
  finish(panel);
}

TEST_F(KeyboardHandoff, ComingBackToTheApplicationReassertsAndARefusalSwitchesToAdbOnce) {
  ScriptedWindows ws;
  ws.focus_answer = true;
  auto r = rig();
  MirrorPanel& panel = r->page();
  QSignalSpy lines(&panel, &MirrorPanel::log);
  const WindowSystem::Handle window = embed(panel, ws);
  ASSERT_NE(window, 0u);
  click_screen(panel);
  ASSERT_TRUE(wait_until([&] { return ws.calls("focus", window) == 2; }, 2000));

  // Another window in front: the application loses the focus, scrcpy keeps
  // the keyboard (nothing is released).
  QWidget elsewhere;
  elsewhere.setFocusPolicy(Qt::NoFocus);
  elsewhere.resize(200, 100);
  elsewhere.show();
  elsewhere.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
  EXPECT_EQ(QApplication::focusWidget(), nullptr);
  EXPECT_TRUE(ws.releases().empty());
  EXPECT_TRUE(panel.keyboard()->native());

  // Back with the screen still chosen: the keyboard is handed over again.
  panel.window()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(panel.window()));
  ASSERT_TRUE(panel.video_container()->hasFocus());
  ASSERT_TRUE(wait_until([&] { return ws.calls("focus", window) == 3; }, 2000));
  EXPECT_EQ(panel.keyboard()->route(), QStringLiteral("native"));

  // The application activated again, and this time Windows refuses: the
  // container keeps the keys (adb route), said once.
  ws.focus_answer = false;
  const int claims = ws.calls("claim", panel.video_container()->winId());
  Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
  ASSERT_TRUE(wait_until([&] { return ws.calls("focus", window) == 4; }, 2000));
  EXPECT_EQ(ws.calls("claim", panel.video_container()->winId()), claims + 1);
  EXPECT_FALSE(panel.keyboard()->native());
  EXPECT_EQ(panel.keyboard()->route(), QStringLiteral("adb"));
  Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
  QTest::qWait(100);
  EXPECT_EQ(ws.calls("focus", window), 4);  // no native route to reassert
  EXPECT_EQ(lines_of(lines).count(kNativeRoute), 1);
  EXPECT_EQ(lines_of(lines).count(kAdbRoute), 1);
  finish(panel);
}

TEST_F(KeyboardHandoff, ReassertingWaitsUntilThePanelsWindowIsActive) {
  ScriptedWindows ws;
  ws.focus_answer = true;
  auto r = rig();
  MirrorPanel& panel = r->page();
  const WindowSystem::Handle window = embed(panel, ws);
  ASSERT_NE(window, 0u);
  click_screen(panel);
  ASSERT_TRUE(wait_until([&] { return ws.calls("focus", window) == 2; }, 2000));
  QWidget elsewhere;
  elsewhere.setFocusPolicy(Qt::NoFocus);
  elsewhere.show();
  elsewhere.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
  // An activation signal while another window is in front hands nothing over.
  Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
  QTest::qWait(150);
  EXPECT_EQ(ws.calls("focus", window), 2);
  EXPECT_TRUE(panel.keyboard()->native());
  finish(panel);
}

TEST_F(KeyboardHandoff, YieldingAndStoppingGiveTheKeyboardBackToTheApplicationWindow) {
  ScriptedWindows ws;
  ws.focus_answer = true;
  auto r = rig();
  MirrorPanel& panel = r->page();
  const WindowSystem::Handle window = embed(panel, ws);
  ASSERT_NE(window, 0u);
  const auto top = static_cast<WindowSystem::Handle>(panel.window()->winId());

  // Another page shown: the container lets go, and so does scrcpy's window.
  click_screen(panel);
  ASSERT_TRUE(wait_until([&] { return ws.calls("focus", window) == 2; }, 2000));
  panel.yield_keyboard();
  EXPECT_FALSE(panel.video_container()->hasFocus());
  EXPECT_FALSE(panel.keyboard()->native());
  ASSERT_EQ(ws.releases().size(), 1u);
  EXPECT_EQ(ws.releases()[0].to, top);
  EXPECT_FALSE(ws.releases()[0].if_lost);

  // The screen stopped while scrcpy holds the keyboard: taken back even if no
  // window holds the focus any more.
  click_screen(panel);
  ASSERT_TRUE(wait_until([&] { return panel.keyboard()->native(); }, 2000));
  panel.stop();
  ASSERT_TRUE(wait_until([&] { return !panel.is_active(); }, 15000));
  ASSERT_EQ(ws.releases().size(), 2u);
  EXPECT_EQ(ws.releases()[1].to, top);
  EXPECT_TRUE(ws.releases()[1].if_lost);
  EXPECT_TRUE(panel.keyboard()->route().isEmpty());
}

}  // namespace
}  // namespace velmora::gui
