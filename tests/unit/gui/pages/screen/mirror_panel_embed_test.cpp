// The screen panel adopting scrcpy's window, through a scripted window system
// that can embed: the stand-in scrcpy runs (windowless, offscreen) against
// the simulated phone and the fake holds the windows the test declares. When
// the window is adopted, that a refused adoption leaves a framed window on
// screen, that the fit moves only a window more than 1 px off, that only the
// window of the panel's own scrcpy process is touched, and that Stop closes
// the window politely by its handle.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <mutex>

#include "simdevice/sim_fixture.h"
#include "support/gui/event_wait.h"
#include "support/gui/page_rig.h"
#include "velmora/gui/pages/screen/mirror_panel.h"
#include "velmora/gui/pages/screen/window_system.h"

namespace velmora::gui {
namespace {

using test::PageParts;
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
  bool focus_child(Handle, Handle) override { return false; }
  bool release_child_focus(Handle, Handle, bool) override { return false; }
  bool claim_focus(Handle) override { return true; }

 private:
  std::mutex m_;
  Handle next_ = 0x1000;
  std::map<Handle, Window> windows_;
  std::vector<std::pair<std::string, Handle>> log_;
};

QStringList lines_of(const QSignalSpy& spy) {
  QStringList out;
  for (const QList<QVariant>& args : spy) out << args.at(0).toString();
  return out;
}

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
    return std::make_unique<PageRig<MirrorPanel>>(sim(), "phone", [](const PageParts& p) {
      return std::make_unique<MirrorPanel>(p.handler, p.target, false, true, p.dispatcher);
    });
  }
  // Starts the screen and declares its window once the process runs.
  WindowSystem::Handle start_with_window(MirrorPanel& panel, ScriptedWindows& ws) {
    panel.start();
    EXPECT_TRUE(wait_until([&] { return panel.session() != nullptr; }, 20000));
    if (!panel.session()) return 0;
    return ws.add(panel.window_title().toStdString(), panel.session()->pid());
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
  EXPECT_TRUE(panel.window_title().startsWith(QStringLiteral("velmora-embed-")));
  EXPECT_EQ(panel.status_text(), QStringLiteral("Starting mirror… embedding the scrcpy window."));

  QTest::qWait(700);
  EXPECT_FALSE(panel.embedded());  // a hidden placeholder is never adopted
  QElapsedTimer shown;
  ws.show(window, 1920, 1080);
  shown.start();
  ASSERT_TRUE(wait_until([&] { return panel.embedded(); }, 5000));
  EXPECT_GE(shown.elapsed(), 600);
  EXPECT_EQ(ws.calls("adopt", window), 1);
  EXPECT_EQ(ws.get(window).parent, std::optional<WindowSystem::Handle>(panel.video_container()->winId()));
  EXPECT_TRUE(lines_of(lines).contains(QStringLiteral(
      "[OK] scrcpy embedded — click the device screen, then type: your keys are sent to the device.")));
  EXPECT_FALSE(panel.status_shown());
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
  EXPECT_EQ(panel.status_text(), QStringLiteral("Couldn't embed scrcpy — it's running in its own window instead."));
  EXPECT_EQ(lines_of(lines).filter(QStringLiteral("[WARNING] could not embed scrcpy: the window system rejected")).size(), 1);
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
  const WindowSystem::Handle stranger = ws.add(panel.window_title().toStdString(), panel.session()->pid() + 100000);
  ws.show(stranger, 800, 600);
  ASSERT_TRUE(wait_until([&] { return panel.status_text() == QStringLiteral("Couldn't find the scrcpy window to embed."); },
                         5000))
      << panel.status_text().toStdString();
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
