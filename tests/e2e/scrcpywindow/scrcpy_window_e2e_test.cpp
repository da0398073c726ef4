// The stand-in scrcpy's mirror window, checked through a private X server:
// its title, position, size and hints, closing it as a clean stop, signals
// while it is open, and no window without a usable display; started directly
// and through `velmora scrcpy`.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "private_x.h"
#include "support/scrcpy_e2e.h"
#include "velmora/platform/process.h"
#include "velmora/platform/system.h"

using namespace velmora;
using namespace std::chrono_literals;
using velmora::test::slurp;
using velmora::test::XWindowInfo;

namespace {

constexpr int kScreenW = 1280, kScreenH = 800;  // the private server's screen
// The head unit's screen is 1920x720.

std::size_t count_of(const std::string& hay, const std::string& needle) {
  // The search resumes one character after each match, so overlapping matches count too: "aa"
  // occurs twice in "aaa".
  std::size_t n = 0;
  for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// A recording whose index came last, after at least one piece of video.
// A recording the stand-in closed cleanly: the boxes "ftyp", "mdat" (its
// size set, holding the video) and "moov", last and once, filling the file.
::testing::AssertionResult complete_recording(const std::string& path) {
  // Walks the file box by box. Each box starts with a 4-byte big-endian size, which includes the
  // 8-byte header, and a 4-character type; the payload follows.
  const std::string data = slurp(path);
  std::vector<std::string> types;
  std::size_t offset = 0;
  bool video = false;
  // The subtraction cannot wrap, because the size check below keeps offset within the data.
  while (data.size() - offset >= 8) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[offset + i]); };
    // Bytes 00 00 00 18 give 24: 8 of header and 16 of payload, with the next box 24 bytes further
    // on.
    const std::size_t size =
        (std::size_t(byte(0)) << 24) | (std::size_t(byte(1)) << 16) | (std::size_t(byte(2)) << 8) | byte(3);
    const std::string type = data.substr(offset + 4, 4);
    // A size below 8 cannot even hold the header, and a size of 0 would keep the loop on the same
    // box forever.
    if (size < 8 || size > data.size() - offset)
      return ::testing::AssertionFailure() << path << ": box '" << type << "' of size " << size << " at " << offset;
    if (type == "mdat") video = data.substr(offset + 8, size - 8).find("mdat-chunk") != std::string::npos;
    types.push_back(type);
    offset += size;
  }
  // The loop also stops when 1 to 7 bytes are left, too few for a header; those count as damage
  // here.
  if (offset != data.size()) return ::testing::AssertionFailure() << path << ": trailing bytes after the boxes";
  // Comparing the whole list rejects a missing index, a second one, an extra box and a wrong order
  // alike.
  if (types != std::vector<std::string>{"ftyp", "mdat", "moov"})
    return ::testing::AssertionFailure() << path << " does not end with its one index: " << types.size() << " boxes";
  if (!video) return ::testing::AssertionFailure() << path << " holds no video";
  return ::testing::AssertionSuccess();
}

// Gives each test its own X server and simulated device. Tests start programs through children_,
// follow their windows through x_, and leave the ending of whatever still runs to TearDown().
class ScrcpyWindowE2E : public velmora::test::ScrcpyE2E {
 protected:
  void SetUp() override {
    ScrcpyE2E::SetUp();
    // A skip in the base SetUp() only returns from that function, so it has to be checked before
    // going on.
    if (IsSkipped()) return;
    std::string why;
    x_ = test::PrivateXServer::start(kScreenW, kScreenH, why);
    if (!x_) GTEST_SKIP() << "no private X server: " << why;
    dev_ = &sim().start_device("headunit");
  }
  void TearDown() override {
    // A failed test leaves none running: neither our children nor a stand-in velmora started.
    for (auto& c : children_) c->close();
    children_.clear();
    std::ifstream starts(starts_);
    for (std::string line; std::getline(starts, line);)
      if (!line.empty()) {
        const int pid = nlohmann::json::parse(line)["pid"];
        // Signal 0 only asks whether the process still exists.
        if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
      }
    // The server goes after its clients have been ended, and the base fixture is torn down last.
    x_.reset();
    ScrcpyE2E::TearDown();
  }

  // Which DISPLAY the child gets: the private server's, none at all (an inherited one is removed),
  // or a name without a server behind it.
  enum class Display { Private, Unset, Unopenable };

  // The stand-in started directly for the device, its output in out_path.
  platform::ChildProcess& start_direct(const std::vector<std::string>& args, const std::string& out_path,
                                       Display display = Display::Private) {
    platform::ProcessOptions po;
    po.argv = {FAKESCRCPY_PATH, "--serial", dev_->serial()};
    po.argv.insert(po.argv.end(), args.begin(), args.end());
    po.env_set = {{"ADB", *platform::find_executable("adb")},
                  {"ANDROID_ADB_SERVER_PORT", std::to_string(sim().server_port())},
                  {"FAKESCRCPY_LOG", starts_}};
    if (display == Display::Private) po.env_set.emplace_back("DISPLAY", x_->display());
    if (display == Display::Unopenable) po.env_set.emplace_back("DISPLAY", unused_display());
    if (display == Display::Unset) po.env_unset = {"DISPLAY"};
    // Both output streams share this file, so a test finds messages and errors in one text.
    // O_TRUNC drops what an earlier run left under the same path.
    const int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0) << out_path;
    po.stdout_mode = platform::Output::File;
    po.stderr_mode = platform::Output::File;
    po.output_file = fd;
    children_.push_back(platform::ChildProcess::start(po));
    ::close(fd);
    // The vector holds pointers, so this reference stays valid when more children are added, until
    // TearDown() clears them.
    return *children_.back();
  }

  // A display name no server answers on.
  static std::string unused_display() {
    // A number counts as free only when both the socket and the lock file are missing; the first
    // free one, such as :9000, is returned.
    for (int n = 9000;; ++n) {
      struct stat st;
      const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n), lock = "/tmp/.X" + std::to_string(n) + "-lock";
      if (::stat(sock.c_str(), &st) != 0 && ::stat(lock.c_str(), &st) != 0) return ":" + std::to_string(n);
    }
  }

  // An empty optional never equals 0, so comparing the result with 0 also fails when no exit code
  // was obtained.
  static std::optional<int> exit_code(platform::ChildProcess& c, std::chrono::milliseconds within = 10s) {
    return c.wait(within);
  }

  // Polls for up to 3 s, since the server drops a client's windows when it notices the closed
  // connection, which can be shortly after the process has exited.
  bool window_gone(const std::string& title) {
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (x_->find_titled(title)) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // Waits until the stand-in's recording holds n pieces of video.
  static bool recorded(const std::string& path, std::size_t n) {
    // The whole file is read again on each round and its markers counted, so true means at least n
    // pieces are in the file already, not merely that recording has begun.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (count_of(slurp(path), "mdat-chunk") < n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  std::unique_ptr<test::PrivateXServer> x_;
  // Points to the device the simulator started; not owned here.
  const test::SimDevice* dev_ = nullptr;
  std::vector<std::unique_ptr<platform::ChildProcess>> children_;
};

struct WindowCase {
  const char* name;
  std::vector<std::string> args;
  std::string title;
  int x, y, width, height;
  bool borderless;
  std::vector<std::string> states;
};

}  // namespace

TEST_F(ScrcpyWindowE2E, WindowFollowsTheWindowOptions) {
  // Expected sizes keep the shape of the 1920x720 device: a limit of 800 gives 800x300 (720 * 800
  // / 1920), 960 gives 960x360, and without a limit the 1280 wide screen gives 1280x480.
  // Fullscreen covers the whole screen despite its limit of 640.
  const std::vector<WindowCase> cases = {
      {"title beyond Latin-1, position, max size",
       {"--window-title", "Velmora \u2013 R\u00fccksitz \U0001F4F1", "--window-x", "40", "--window-y", "30",
        "--max-size", "800"},
       "Velmora \u2013 R\u00fccksitz \U0001F4F1",
       40,
       30,
       800,
       300,
       false,
       {}},
      {"Latin-1 title, borderless, fitted to the screen",
       {"--window-title", "R\u00fccksitz", "--window-borderless", "--window-x", "0", "--window-y", "-20"},
       "R\u00fccksitz",
       0,
       -20,
       kScreenW,
       480,
       true,
       {}},
      {"fullscreen and always on top",
       {"--window-title", "Vollbild", "--fullscreen", "--always-on-top", "--max-size", "640"},
       "Vollbild",
       0,
       0,
       kScreenW,
       kScreenH,
       false,
       {"_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_ABOVE"}},
      {"no title: the device's model", {"--max-size", "960"}, "NL-IVI-3", 0, 0, 960, 360, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir_ + "/" + c.title + ".txt";
    auto& child = start_direct(c.args, out);
    const auto w = x_->await_titled(c.title, 20s);
    ASSERT_TRUE(w.has_value()) << slurp(out);
    EXPECT_TRUE(w->viewable);
    // Holds for either encoding of WM_NAME, because top_windows() decodes STRING to UTF-8. The
    // first title has characters outside Latin-1, so a plain STRING could not carry it.
    EXPECT_EQ(w->wm_name, c.title);
    EXPECT_EQ(w->net_wm_name, c.title);
    EXPECT_EQ(w->pid, child.pid());
    EXPECT_EQ(std::vector<int>({w->x, w->y, w->width, w->height}), std::vector<int>({c.x, c.y, c.width, c.height}));
    if (c.borderless) {
      ASSERT_TRUE(w->motif_hints.has_value());
      // Index 2 is read below, so fewer than three values must stop the test here.
      ASSERT_GE(w->motif_hints->size(), 3u);
      EXPECT_TRUE((*w->motif_hints)[0] & 2) << "the decorations field must be marked as given";
      EXPECT_EQ((*w->motif_hints)[2], 0) << "no decorations";
    } else {
      // An ordinary window must carry no hints at all, not hints that ask for decorations.
      EXPECT_FALSE(w->motif_hints.has_value());
    }
    // The order of the state atoms carries no meaning, so both lists are sorted before comparing.
    auto states = w->states;
    std::sort(states.begin(), states.end());
    auto want = c.states;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(states, want);
    EXPECT_NE(std::find(w->protocols.begin(), w->protocols.end(), "WM_DELETE_WINDOW"), w->protocols.end());
    // Each run is ended before the next begins, so a later case never meets an earlier window.
    child.terminate();
    EXPECT_EQ(exit_code(child), 0) << slurp(out);
    EXPECT_TRUE(window_gone(c.title));
  }
}

TEST_F(ScrcpyWindowE2E, ClosingTheWindowIsACleanStop) {
  const std::string out = dir_ + "/out.txt", rec = dir_ + "/mirror.mp4", title = "Mirror of the head unit";
  auto& child = start_direct({"--window-title", title, "--no-audio", "--record", rec}, out);
  const auto w = x_->await_titled(title, 20s);
  ASSERT_TRUE(w.has_value()) << slurp(out);
  // One plain fill that stands out from the empty screen beside it (the window is 1280x480 at 0,0).
  const auto fill = x_->sample_pixels(w->id);
  // A single distinct value means that all the sampled points have the same colour.
  ASSERT_EQ(fill.size(), 1u);
  // The pixel at (1279, 799) lies below the window's 480 rows, so it shows the bare root window.
  EXPECT_NE(fill[0], x_->screen_pixel(kScreenW - 1, kScreenH - 1));
  // Makes sure the recording is under way, so that the missing index checked next says something.
  ASSERT_TRUE(recorded(rec, 2));
  EXPECT_EQ(count_of(slurp(rec), "moov"), 0u) << "the index comes only with the stop";
  EXPECT_TRUE(child.running());

  x_->send_delete(w->id);
  // The exit is awaited before the recording and the output are judged, as both are complete only
  // once the process has ended.
  EXPECT_EQ(exit_code(child), 0) << slurp(out);
  EXPECT_TRUE(complete_recording(rec));
  EXPECT_NE(slurp(out).find("INFO: Recording complete to mp4 file: " + rec + "\n"), std::string::npos) << slurp(out);
  EXPECT_TRUE(window_gone(title));
}

TEST_F(ScrcpyWindowE2E, SignalsStillStopCleanlyWhileTheWindowIsOpen) {
  // Both rounds use the same title, so the check at the end of the first also keeps the second
  // from finding the old window.
  for (const bool interrupt : {true, false}) {
    SCOPED_TRACE(interrupt ? "SIGINT" : "SIGTERM");
    const std::string name = interrupt ? "int" : "term";
    const std::string out = dir_ + "/" + name + ".txt", rec = dir_ + "/" + name + ".mp4", title = "Signal test";
    auto& child = start_direct({"--window-title", title, "--record", rec}, out);
    ASSERT_TRUE(x_->await_titled(title, 20s).has_value()) << slurp(out);
    ASSERT_TRUE(recorded(rec, 2));
    if (interrupt)
      child.interrupt();
    else
      child.terminate();
    // Allows 3 s, less than the usual 10, for the stop after a signal.
    EXPECT_EQ(exit_code(child, 3s), 0) << slurp(out);
    EXPECT_TRUE(complete_recording(rec));
    EXPECT_NE(slurp(out).find("INFO: Recording complete to mp4 file: "), std::string::npos) << slurp(out);
    EXPECT_TRUE(window_gone(title));
  }
}

TEST_F(ScrcpyWindowE2E, NoWindowWithoutAUsableDisplayAndOtherwiseTheSameRun) {
  struct Case {
    const char* name;
    Display display;
    std::vector<std::string> extra;
  };
  // The first two cases have no display to open; the last two have a working one but are told not
  // to use it. Everything else about the runs must match.
  const std::vector<Case> cases = {
      {"DISPLAY unset", Display::Unset, {}},
      {"a display nobody serves", Display::Unopenable, {}},
      {"--no-window on a display", Display::Private, {"--no-window"}},
      {"--no-playback on a display", Display::Private, {"--no-playback"}},
  };
  const std::string title = "Should not appear";
  std::optional<std::string> first;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each run has its own directory but the same file names, so the outputs can differ only in
    // the directory part of the paths.
    const std::string run_dir = dir_ + "/" + std::to_string(++n);
    ASSERT_EQ(::mkdir(run_dir.c_str(), 0700), 0);
    const std::string out = run_dir + "/out.txt", rec = run_dir + "/nowin.mp4";
    std::vector<std::string> args = {"--window-title", title, "--record", rec};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto& child = start_direct(args, out, c.display);
    // A window would exist before the first piece of video is recorded.
    ASSERT_TRUE(recorded(rec, 2)) << slurp(out);
    EXPECT_FALSE(x_->find_titled(title).has_value());
    // Stricter than the title search: it also catches a window that came up under another name.
    EXPECT_TRUE(x_->top_windows().empty());
    child.terminate();
    EXPECT_EQ(exit_code(child), 0) << slurp(out);
    EXPECT_TRUE(complete_recording(rec));
    std::string text = slurp(out);
    // Replaces the run's directory, so ".../1/nowin.mp4" reads "DIR/nowin.mp4" in each text.
    // Searching again from the start comes to an end, since "DIR" cannot contain the longer path.
    for (auto at = text.find(run_dir); at != std::string::npos; at = text.find(run_dir))
      text.replace(at, run_dir.size(), "DIR");
    // The video size is still reported when no window opens.
    EXPECT_NE(text.find("INFO: Texture: 1920x720\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
    EXPECT_EQ(text.find("WARN"), std::string::npos) << text;
    // Nothing about the display in what it prints: every run says the same.
    if (!first)
      first = text;
    else
      EXPECT_EQ(text, *first);
  }
}

TEST_F(ScrcpyWindowE2E, VelmoraScrcpyOpensTheTitledWindowAndItsCloseEndsTheWait) {
  const std::string log = dir_ + "/scrcpy.log", rec = dir_ + "/product.mp4", title = "Velmora \u2013 NL-IVI-3";
  platform::ProcessOptions po;
  po.argv = head(*dev_);
  po.argv.insert(po.argv.end(), {"scrcpy", "--window-title", title, "--window-borderless", "--no-audio", "--record",
                                 rec, "--log", log, "--wait"});
  po.env_set = {{"HOME", home_}, {"VELMORA_AUTO_FETCH", "0"}, {"FAKESCRCPY_LOG", starts_}, {"DISPLAY", x_->display()}};
  // The messages the test needs are in the file given with --log, so velmora's own output is
  // dropped.
  po.stdout_mode = platform::Output::Null;
  po.stderr_mode = platform::Output::Null;
  children_.push_back(platform::ChildProcess::start(po));
  // The variable shares its name with the namespace. A name in front of :: is looked up without
  // regard to variables, so velmora::test::gone below still means the namespace.
  auto& velmora = *children_.back();

  const auto w = x_->await_titled(title, 20s);
  ASSERT_TRUE(w.has_value()) << slurp(log);
  const auto start = last_start();
  ASSERT_FALSE(start.is_null());
  const int pid = start["pid"];
  EXPECT_EQ(w->pid, pid) << "the window belongs to the scrcpy that velmora started";
  EXPECT_EQ(w->wm_name, title);
  ASSERT_TRUE(w->motif_hints.has_value());
  EXPECT_EQ(w->motif_hints->at(2), 0);
  EXPECT_EQ(std::vector<int>({w->width, w->height}), std::vector<int>({kScreenW, 480}));
  ASSERT_TRUE(recorded(rec, 2));
  EXPECT_TRUE(velmora.running()) << "--wait waits for the window";

  x_->send_delete(w->id);
  // velmora runs with --wait, so its exit shows that it noticed the end of the scrcpy whose window
  // was closed.
  EXPECT_EQ(velmora.wait(15s), 0) << slurp(log);
  EXPECT_TRUE(velmora::test::gone(pid, 5s));
  EXPECT_TRUE(complete_recording(rec));
  EXPECT_NE(slurp(log).find("INFO: Recording complete to mp4 file: " + rec), std::string::npos) << slurp(log);
  EXPECT_TRUE(window_gone(title));
}
