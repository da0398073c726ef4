// The screen panel's hold on scrcpy's window, through a small recording
// window system: re-attaching an adopted window whose parent changed (and
// only then), a failed adoption that leaves nothing adopted, the rescue's
// smallest frame, and which handle a release gives back.
#include <gtest/gtest.h>

#include <QWidget>
#include <map>
#include <string>
#include <vector>

#include "velmora/gui/pages/screen/window_host.h"

namespace velmora::gui {
namespace {

// Keeps each window's parent in a map and writes down adoptions and rescues as text, so a test can
// check both the state and the exact calls. It installs itself as the current window system for as
// long as it lives.
class RecordingWindows final : public NoEmbedWindowSystem {
 public:
  RecordingWindows() { set_window_system(this); }
  ~RecordingWindows() override { set_window_system(nullptr); }

  bool can_embed() const override { return true; }
  void adopt(Handle child, Handle parent, int width, int height) override {
    // Recorded before the refusal, so a refused attempt still appears in calls while parents stays
    // as it was.
    calls.push_back("adopt " + std::to_string(child) + " " + std::to_string(width) + "x" + std::to_string(height));
    if (refuse) throw std::runtime_error("adoption refused");
    parents[child] = parent;
  }
  // A window that was never adopted, or was erased from the map, has no known parent.
  std::optional<Handle> parent(Handle window) override {
    const auto it = parents.find(window);
    if (it == parents.end()) return std::nullopt;
    return it->second;
  }
  bool rescue(Handle window, const NativeRect& to) override {
    calls.push_back("rescue " + std::to_string(window) + " " + std::to_string(to.width) + "x" +
                    std::to_string(to.height));
    // The parent is forgotten even when the rescue then reports failure.
    parents.erase(window);
    return !refuse;
  }

  bool refuse = false;
  std::map<Handle, Handle> parents;
  std::vector<std::string> calls;
};

class WindowHostTest : public ::testing::Test {
 protected:
  WindowHostTest() {
    // Gives the container a native window of its own, whose handle is the parent that adopt()
    // receives.
    container.setAttribute(Qt::WA_NativeWindow);
    // This size appears in the expected "adopt 7 400x300", and it is below the rescue's smallest
    // frame in both directions.
    container.resize(400, 300);
  }
  WindowSystem::Handle container_id() { return static_cast<WindowSystem::Handle>(container.winId()); }

  // Declared before host, so it is installed before the host is built and removed only after the
  // host is gone.
  RecordingWindows ws;
  QWidget container;
  WindowHost host{&container};
};

TEST_F(WindowHostTest, AnAdoptedWindowIsAdoptedAgainOnlyOnceSomethingElseOwnsIt) {
  ASSERT_EQ(host.adopt(7), QString());
  ASSERT_TRUE(host.embedded());
  EXPECT_EQ(ws.parents.at(7), container_id());
  ws.calls.clear();

  EXPECT_EQ(host.reattach(), QString());
  EXPECT_TRUE(ws.calls.empty()) << "a window still in the container is left alone";

  ws.parents[7] = 99;  // the window was taken away from the container
  EXPECT_EQ(host.reattach(), QString());
  EXPECT_EQ(ws.calls, (std::vector<std::string>{"adopt 7 400x300"}));
  EXPECT_EQ(ws.parents.at(7), container_id());
}

TEST_F(WindowHostTest, AFailedAdoptionSaysWhyAndAdoptsNothing) {
  ws.refuse = true;
  EXPECT_EQ(host.adopt(7), QStringLiteral("adoption refused"));
  EXPECT_FALSE(host.embedded());
  EXPECT_EQ(host.reattach(), QString()) << "nothing adopted, nothing to re-attach";
  // Only the refused attempt is listed: reattach() made no call of its own.
  EXPECT_EQ(ws.calls, (std::vector<std::string>{"adopt 7 400x300"}));

  ws.refuse = false;
  ASSERT_EQ(host.adopt(7), QString());
  // A window with no known parent counts as taken away too, so reattach() tries again and passes
  // on the refusal.
  ws.parents.erase(7);
  ws.refuse = true;
  EXPECT_EQ(host.reattach(), QStringLiteral("adoption refused"));
}

TEST_F(WindowHostTest, ARescuedWindowIsFramedAtLeast720By520AndBecomesTheSeparateWindow) {
  ASSERT_EQ(host.adopt(7), QString());
  ASSERT_TRUE(host.rescue(7));
  // Each side is raised on its own to the minimum: 400 becomes 720 and 300 becomes 520.
  EXPECT_EQ(ws.calls.back(), "rescue 7 720x520");
  EXPECT_FALSE(host.embedded());
  EXPECT_EQ(host.separate(), std::optional<WindowSystem::Handle>(7));

  container.resize(1000, 800);
  // Window 8 was never adopted, and it is rescued all the same. At 1000 by 800 both sides exceed
  // the minimum and are used unchanged.
  EXPECT_TRUE(host.rescue(8));
  EXPECT_EQ(ws.calls.back(), "rescue 8 1000x800");

  ws.refuse = true;
  ASSERT_EQ(host.adopt(9), QStringLiteral("adoption refused"));
  EXPECT_FALSE(host.rescue(9));
  EXPECT_EQ(host.separate(), std::optional<WindowSystem::Handle>(8)) << "a failed rescue changes nothing";
}

TEST_F(WindowHostTest, AReleaseGivesTheAdoptedWindowBeforeTheSeparateOneAndForgetsBoth) {
  host.set_separate(5);
  ASSERT_EQ(host.adopt(7), QString());
  // The separate window 5 is not given back here or by the next release: one release clears both
  // handles.
  EXPECT_EQ(host.release(), std::optional<WindowSystem::Handle>(7));
  EXPECT_FALSE(host.embedded());
  EXPECT_EQ(host.separate(), std::nullopt);
  EXPECT_EQ(host.release(), std::nullopt);

  host.set_separate(5);
  EXPECT_EQ(host.release(), std::optional<WindowSystem::Handle>(5));
}

}  // namespace
}  // namespace velmora::gui
