// scrcpy's window on its way into the container, through a small scripted
// window system that can embed: adopted only once it is visible and has
// settled in a container big enough, its shape said, fitted afterwards; a
// refused adoption ends with the window rescued where the window system
// can, and a window that never shows up is given up; an ended process
// stops the watch, and so does closing.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QWidget>
#include <map>
#include <string>
#include <vector>

#include "support/gui/event_wait.h"
#include "velmora/gui/pages/screen/mirror_session.h"
#include "velmora/gui/pages/screen/window_host.h"
#include "velmora/gui/pages/screen/window_watch.h"

namespace velmora::gui {
namespace {

using test::wait_until;

// A window system steered by its fields: a test decides which windows are visible, what client
// area they have and whether adoption or rescue fails, then reads the calls made. It is the
// current window system from construction to destruction.
class ScriptedWindows final : public NoEmbedWindowSystem {
 public:
  ScriptedWindows() { set_window_system(this); }
  ~ScriptedWindows() override { set_window_system(nullptr); }

  bool can_embed() const override { return true; }
  // Being in the map is what makes a window visible; the value stored is not looked at.
  bool visible(Handle window) override { return shown.count(window) > 0; }
  // A window without an entry has no client area to report. It can still be adopted, as the tests
  // that leave clients empty show.
  std::optional<NativeRect> client_rect(Handle window) override {
    const auto it = clients.find(window);
    if (it == clients.end()) return std::nullopt;
    return it->second;
  }
  void adopt(Handle child, Handle parent, int width, int height) override {
    calls.push_back("adopt " + std::to_string(child) + " " + std::to_string(width) + "x" + std::to_string(height));
    if (refuse_adoption) throw std::runtime_error("adoption refused");
    parents[child] = parent;
  }
  std::optional<Handle> parent(Handle window) override {
    const auto it = parents.find(window);
    if (it == parents.end()) return std::nullopt;
    return it->second;
  }
  // A fixed answer that never matches the 400 by 300 container and that move() does not change.
  // The window thus looks out of place at each fit, and the moves keep coming for a test to count.
  std::optional<NativeRect> rect(Handle) override { return NativeRect{5, 5, 10, 10}; }
  bool move(Handle window, const NativeRect&) override {
    calls.push_back("move " + std::to_string(window));
    return true;
  }
  bool rescue(Handle window, const NativeRect&) override {
    calls.push_back("rescue " + std::to_string(window));
    parents.erase(window);
    return !refuse_rescue;
  }

  std::map<Handle, int> shown;
  std::map<Handle, NativeRect> clients;
  std::map<Handle, Handle> parents;
  bool refuse_adoption = false;
  bool refuse_rescue = false;
  std::vector<std::string> calls;
};

class WindowWatchTest : public ::testing::Test {
 protected:
  // The timings are shared by the whole process, so a copy is taken before the lines below change
  // them and is put back by the destructor.
  WindowWatchTest() : saved_(screen_timings()) {
    screen_timings().embed_tick_ms = 10;
    // Fifteen ticks of 10 ms, longer than the 8 ticks allowed for finding a window.
    screen_timings().embed_settle_ms = 150;
    screen_timings().embed_give_up_ticks = 8;
    container.setAttribute(Qt::WA_NativeWindow);
    container.resize(400, 300);
    QObject::connect(&watch, &WindowWatch::shape, &container, [this](double aspect) { shapes.push_back(aspect); });
    // The suffix records whether the rescue worked, so one string carries both arguments.
    QObject::connect(&watch, &WindowWatch::refused, &container, [this](const QString& error, bool rescued) {
      refusals.push_back(error.toStdString() + (rescued ? " (rescued)" : ""));
    });
    QObject::connect(&watch, &WindowWatch::not_found, &container,
                     [this](bool rescued) { not_found.push_back(rescued); });
  }
  ~WindowWatchTest() override { screen_timings() = saved_; }

  // Waits until `n` intervals of the watch's tick have passed, by a timer
  // of that interval: time enough for a watch still running to tick.
  static void ticks_pass(int n) {
    QTimer sentinel;
    int fired = 0;
    QObject::connect(&sentinel, &QTimer::timeout, [&] { ++fired; });
    sentinel.start(screen_timings().embed_tick_ms);
    // A failed assertion here returns only from this helper; the test that called it goes on.
    ASSERT_TRUE(wait_until([&] { return fired >= n; }));
  }

  int calls(const std::string& prefix) const {
    int n = 0;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // "adopt" counts "adopt 7 400x300".
    for (const std::string& c : ws.calls) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

 private:
  ScreenTimings saved_;

 protected:
  ScriptedWindows ws;
  QWidget container;
  WindowHost host{&container};
  std::optional<WindowSystem::Handle> window;  // what finding scrcpy's window gives
  bool running = true;
  int finds = 0;
  // Declared after window, running and finds, which its callbacks use. finds counts the lookups,
  // which lets a test tell a watch that is not looking from one that looks and finds nothing.
  WindowWatch watch{&host, &container,
                    WindowWatch::Viewer{[this] {
                                          ++finds;
                                          return window;
                                        },
                                        [this] { return running; }, [] { return 20; }}};
  std::vector<double> shapes;
  std::vector<std::string> refusals;
  std::vector<bool> not_found;
};

TEST_F(WindowWatchTest, TheWindowIsAdoptedOnlyOnceVisibleAndSettledAndIsFittedAfterwards) {
  QSignalSpy adopted(&watch, &WindowWatch::adopted);
  window = 7;
  ws.clients[7] = {0, 0, 1280, 720};
  watch.start();
  // Five lookups show that the watch keeps ticking over the hidden window, so the missing adoption
  // is a choice and not a lack of time.
  ASSERT_TRUE(wait_until([&] { return finds >= 5; }));
  EXPECT_EQ(calls("adopt"), 0) << "an invisible window waits";

  QElapsedTimer since_shown;
  since_shown.start();
  ws.shown[7] = 1;
  ASSERT_TRUE(wait_until([&] { return adopted.count() == 1; }));
  // The clock started before the window was shown, so the time measured cannot be shorter than the
  // real settling time of 150 ms.
  EXPECT_GE(since_shown.elapsed(), 150) << "a window that just showed settles first";
  EXPECT_EQ(ws.calls.front(), "adopt 7 400x300");
  EXPECT_TRUE(host.embedded());
  ASSERT_EQ(shapes.size(), 1u);
  // The shape comes from the window's client area, about 1.78, and not from the container, whose
  // 400 by 300 would give about 1.33.
  EXPECT_DOUBLE_EQ(shapes.front(), 1280.0 / 720.0);

  // No more looking once adopted; the fit keeps it at the container's size.
  const int found = finds;
  ASSERT_TRUE(wait_until([&] { return calls("move") >= 3; }));
  // Three moves have happened since the count was taken, so the watch was ticking and still did
  // not look again.
  EXPECT_EQ(finds, found);
  EXPECT_EQ(adopted.count(), 1);
  watch.stop();
  const int moves = calls("move");
  ticks_pass(5);
  EXPECT_EQ(calls("move"), moves) << "a stopped watch fits no more";
}

TEST_F(WindowWatchTest, ASmallContainerOrASmallClientAreaWaitsOrSaysNoShape) {
  window = 7;
  ws.shown[7] = 1;
  ws.clients[7] = {0, 0, 40, 40};
  // The width alone is too small here; the height of 300 does not make up for it.
  container.resize(60, 300);
  QSignalSpy adopted(&watch, &WindowWatch::adopted);
  watch.start();
  // Well past the 8 ticks after which a missing window is given up, so time spent without room
  // does not count towards that limit.
  ticks_pass(20);
  EXPECT_EQ(adopted.count(), 0) << "no room to adopt into yet";
  EXPECT_EQ(finds, 0) << "it does not even look";
  EXPECT_TRUE(not_found.empty()) << "nor give up while there is no room";

  container.resize(400, 300);
  watch.start();
  ASSERT_TRUE(wait_until([&] { return adopted.count() == 1; }));
  // The client area is 40 by 40. The window is adopted as usual, only its shape is withheld.
  EXPECT_TRUE(shapes.empty()) << "a client area under 64 px says nothing of the shape";
}

TEST_F(WindowWatchTest, ARefusedAdoptionEndsWithTheWindowRescuedOnItsOwn) {
  QSignalSpy separated(&watch, &WindowWatch::separated);
  window = 7;
  ws.shown[7] = 1;
  ws.refuse_adoption = true;
  watch.start();
  ASSERT_TRUE(wait_until([&] { return !refusals.empty(); }));
  EXPECT_EQ(refusals, std::vector<std::string>{"adoption refused (rescued)"});
  EXPECT_EQ(separated.count(), 1);
  EXPECT_EQ(host.separate(), std::optional<WindowSystem::Handle>(7));
  EXPECT_FALSE(host.embedded());

  // The rescue can fail too: the window is the separate one all the same.
  refusals.clear();
  // A new handle, so that the separate window changing from 7 to 8 can be seen.
  window = 8;
  ws.shown[8] = 1;
  ws.refuse_rescue = true;
  watch.start();
  ASSERT_TRUE(wait_until([&] { return !refusals.empty(); }));
  EXPECT_EQ(refusals, std::vector<std::string>{"adoption refused"});
  // Still the one from the first half: a failed rescue does not send separated, although the host
  // records the window as separate.
  EXPECT_EQ(separated.count(), 1);
  EXPECT_EQ(host.separate(), std::optional<WindowSystem::Handle>(8));
}

TEST_F(WindowWatchTest, AWindowThatNeverShowsUpIsGivenUpButAHiddenOneIsWaitedFor) {
  watch.start();
  ASSERT_TRUE(wait_until([&] { return !not_found.empty(); }));
  EXPECT_EQ(not_found, std::vector<bool>{false}) << "nothing found, nothing rescued";
  // With a limit of 8, the ninth lookup is the one past it, and the tenth is the last search for
  // something to rescue: 8 + 1 + 1 = 10.
  EXPECT_EQ(finds, 10) << "it looks at every tick past the last allowed one, then once more for a window to rescue";
  ticks_pass(5);
  EXPECT_EQ(finds, 10) << "given up: no more ticks";

  // A window that is there but hidden is still starting: no giving up.
  window = 9;
  watch.start();
  // Thirty ticks against a limit of 8: a window that is found but hidden does not use up the
  // limit. The single not_found entry is from the first half.
  ticks_pass(30);
  EXPECT_EQ(not_found.size(), 1u);
  EXPECT_EQ(calls("adopt"), 0);
  ws.shown[9] = 1;
  QSignalSpy adopted(&watch, &WindowWatch::adopted);
  ASSERT_TRUE(wait_until([&] { return adopted.count() == 1; }));
}

TEST_F(WindowWatchTest, AnEndedProcessOrAClosedWatchStopsIt) {
  QSignalSpy exited(&watch, &WindowWatch::exited);
  // The window is ready to be adopted, so only the ended process can hold the watch back. That
  // finds stays 0 shows the process is checked before the window is looked for.
  running = false;
  window = 7;
  ws.shown[7] = 1;
  watch.start();
  ASSERT_TRUE(wait_until([&] { return exited.count() == 1; }));
  ticks_pass(5);
  // Five more ticks bring no second signal: the end is reported once and the ticking stops.
  EXPECT_EQ(exited.count(), 1);
  EXPECT_EQ(finds, 0);

  // The process counts as running again, which leaves the close as the only thing that can prevent
  // an adoption.
  running = true;
  watch.close();
  // Closing is final, unlike giving up, after which a new start works.
  watch.start();
  // Twenty ticks of 10 ms outlast the 150 ms of settling, so a watch that was still working would
  // have adopted by now.
  ticks_pass(20);
  EXPECT_EQ(calls("adopt"), 0) << "a closed watch adopts nothing";
  EXPECT_EQ(finds, 0);
}

}  // namespace
}  // namespace velmora::gui
