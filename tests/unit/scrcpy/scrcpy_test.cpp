// scrcpy's argument list, hosts, the child's environment, display listing
// and the session, against the stand-in scrcpy.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "support/test_env.h"
#include "velmora/core/scrcpy.h"
#include "velmora/exceptions.h"
#include "velmora/platform/process.h"
#include "velmora/platform/windows_services.h"

using namespace velmora;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

QStringList args_of(const ScrcpyOptions& o) { return o.to_args(); }

// Reads in binary so that byte offsets into a recording stay exact. A file that cannot be opened
// gives an empty string, not an error, so callers see a missing file as a failed comparison.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A stand-in adb for the stand-in scrcpy: every device is online.
std::string write_adb_script(const std::string& dir, const std::string& dumpsys = "") {
  // The dumpsys text goes into its own file, which the script prints with cat. Its double quotes,
  // as in DisplayInfo{"Main", therefore need no shell quoting.
  const std::string dump = dir + "/dumpsys.txt";
  std::ofstream(dump) << dumpsys;
  const std::string path = dir + "/adb";
  // The patterns are tried from top to bottom against all arguments joined by blanks, so whatever
  // is neither dumpsys nor "wm size" is answered with "device". The temporary stream closes at the
  // end of the statement. The script is thus fully written, and no longer open for writing, before
  // anything runs it.
  std::ofstream(path) << "#!/bin/sh\necho \"$*\" >> '" << dir << "/adb-calls'\ncase \"$*\" in\n"
                      << "  *dumpsys*) cat '" << dump << "' ;;\n  *'wm size'*) echo 'Physical size: 1080x2400' ;;\n"
                      << "  *) echo device ;;\nesac\n";
  // A file made by ofstream has no execute bit, and without one the script could not be started.
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// Signal 0 delivers nothing and only checks that the pid exists. A child that has ended but was
// not waited for still counts as existing, so a false result after stop() shows that the child was
// also reaped.
bool process_exists(int pid) { return ::kill(pid, 0) == 0; }

class FakeScrcpy : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::make_temp_dir("scrcpy");
    record_ = dir_ + "/starts.jsonl";
    ::setenv("FAKESCRCPY_LOG", record_.c_str(), 1);
    ::unsetenv("FAKESCRCPY_MODE");
  }
  void TearDown() override {
    ::unsetenv("FAKESCRCPY_LOG");
    ::unsetenv("FAKESCRCPY_MODE");
  }
  // The record holds one JSON object per line, and the last line that is not empty is the latest
  // start. The file is read anew on each call. With no start recorded yet the result is a null
  // JSON value, which a test can poll for.
  nlohmann::json last_start() const {
    std::ifstream in(record_);
    std::string line, last;
    while (std::getline(in, line))
      if (!line.empty()) last = line;
    return last.empty() ? nlohmann::json() : nlohmann::json::parse(last);
  }
  static QString exe() { return QString::fromUtf8(FAKESCRCPY_PATH); }
  // Each call writes the script again and empties dumpsys.txt. A test that needs display text
  // calls write_adb_script itself and does not use this helper afterwards.
  QString adb() { return QString::fromStdString(write_adb_script(dir_)); }
  std::string dir_, record_;
};

}  // namespace

// ---------------------------------------------------------------- the argument list

TEST(ScrcpyOptionsTest, ArgumentListFollowsTheFieldRules) {
  struct Case {
    const char* name;
    ScrcpyOptions options;
    QStringList expected;
  };
  // Leaves no_control and no_audio unset, because either would suppress other options in this
  // list. stay_awake is not set either, yet --stay-awake is expected, as it is on by default.
  ScrcpyOptions all;
  all.max_size = 1024;
  all.bit_rate = "8M";
  all.max_fps = 30;
  all.video_codec = "h265";
  all.render_driver = "opengl";
  all.crop = "1920:720:0:0";
  all.display_id = 2;
  all.video_source = "camera";
  all.camera_facing = "back";
  all.camera_size = "1280x720";
  // The blank checks that the path stays one list element, neither split nor quoted.
  all.record = "/tmp/a b.mp4";
  all.record_format = "mkv";
  all.turn_screen_off = true;
  all.show_touches = true;
  all.fullscreen = true;
  all.always_on_top = true;
  all.window_borderless = true;
  // A negative position must come through with its sign, and the zero below must not be taken for
  // "not set".
  all.window_x = -20;
  all.window_y = 0;
  all.audio_source = "mic";
  all.audio_codec = "opus";
  all.audio_bit_rate = "128K";
  // Zero is a real buffer length and is passed on, unlike a zero max_size or max_fps.
  all.audio_buffer = 0;
  all.audio_output_buffer = 40;
  all.audio_dup = true;
  all.keyboard_mode = "uhid";
  all.force_adb_forward = true;
  all.window_title = "T";
  all.no_playback = true;
  all.extra_args = QStringList{"--verbosity=debug", "x y"};

  // The two switches set here and the default --stay-awake all act on the device through the
  // control channel, so --no-control is the only argument left.
  ScrcpyOptions no_control;
  no_control.no_control = true;
  no_control.turn_screen_off = true;
  no_control.show_touches = true;
  // Zero means different things by field. Display 0 and window position 0 are real values and are
  // passed, while a zero size or frame rate sets no limit and is left out, as is an empty bit
  // rate.
  ScrcpyOptions zeros;
  zeros.max_size = 0;
  zeros.max_fps = 0;
  zeros.display_id = 0;
  zeros.window_x = 0;
  zeros.bit_rate = "";
  // Every audio setting here would contradict --no-audio and has to vanish, including the flag
  // audio_dup. --stay-awake does not concern audio and remains.
  ScrcpyOptions muted;
  muted.no_audio = true;
  muted.audio_codec = "aac";
  muted.audio_source = "output";
  muted.audio_buffer = 50;
  muted.audio_dup = true;

  // The lists are compared element by element, so both the order and the form count:
  // "--render-driver=opengl" is one element, while "--crop" and its value are two. Adding a field
  // to the options means placing its arguments at the right spot here.
  const std::vector<Case> cases = {
      {"default", ScrcpyOptions{}, {"--stay-awake"}},
      {"no control drops the device-side switches", no_control, {"--no-control"}},
      {"zero display id and window position are given, zero size and fps are not",
       zeros,
       {"--display-id", "0", "--stay-awake", "--window-x", "0"}},
      {"no audio silences every audio option", muted, {"--stay-awake", "--no-audio"}},
      {"every field, in declaration order",
       all,
       {"--max-size",
        "1024",
        "--video-bit-rate",
        "8M",
        "--max-fps",
        "30",
        "--video-codec",
        "h265",
        "--render-driver=opengl",
        "--crop",
        "1920:720:0:0",
        "--display-id",
        "2",
        "--video-source=camera",
        "--camera-facing=back",
        "--camera-size",
        "1280x720",
        "--record",
        "/tmp/a b.mp4",
        "--record-format",
        "mkv",
        "--stay-awake",
        "--turn-screen-off",
        "--show-touches",
        "--fullscreen",
        "--always-on-top",
        "--window-borderless",
        "--window-x",
        "-20",
        "--window-y",
        "0",
        "--audio-source=mic",
        "--audio-codec",
        "opus",
        "--audio-bit-rate",
        "128K",
        "--audio-buffer",
        "0",
        "--audio-output-buffer",
        "40",
        "--audio-dup",
        "--keyboard=uhid",
        "--force-adb-forward",
        "--window-title",
        "T",
        "--no-playback",
        "--verbosity=debug",
        "x y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(args_of(c.options), c.expected) << c.name;
}

// ---------------------------------------------------------------- hosts and environment

TEST(ScrcpyHostsTest, ResolveHostStripsThePortAndKeepsLiterals) {
  // An absent host stays absent and an empty one stays present but empty. The two results are not
  // interchangeable.
  EXPECT_EQ(resolve_host(std::nullopt), std::nullopt);
  EXPECT_EQ(resolve_host(QString()), QString());
  EXPECT_EQ(resolve_host(QStringLiteral("10.0.0.5:5037")), QStringLiteral("10.0.0.5"));
  // The brackets mark where an IPv6 address ends and its port begins. Without them, as in fe80::1,
  // the last group must not be cut off as though it were port 1.
  EXPECT_EQ(resolve_host(QStringLiteral("[::1]:5037")), QStringLiteral("::1"));
  EXPECT_EQ(resolve_host(QStringLiteral("fe80::1")), QStringLiteral("fe80::1"));
  // Cutting the port here would leave no host at all, so the text is returned unchanged.
  EXPECT_EQ(resolve_host(QStringLiteral(":5037")), QStringLiteral(":5037"));
  EXPECT_EQ(resolve_host(QStringLiteral("localhost")), QStringLiteral("127.0.0.1"));
  // Names under .invalid are reserved and never resolve. This covers the failed lookup: the port
  // is still removed and the name is kept as it was.
  EXPECT_EQ(resolve_host(QStringLiteral("no-such-host.invalid:5037")), QStringLiteral("no-such-host.invalid"));
}

TEST(ScrcpyHostsTest, LocalHostCoversLoopbackAndThisComputersOwnAddresses) {
  for (const char* h : {"", "localhost", "127.0.0.1", "::1", "0.0.0.0", "127.0.0.1:5037"})
    EXPECT_TRUE(is_local_host(QString::fromLatin1(h))) << h;
  EXPECT_TRUE(is_local_host(std::nullopt));
  EXPECT_FALSE(is_local_host(QStringLiteral("192.0.2.77")));
  // The addresses come from the machine running the test, so the number of checks varies from one
  // computer to another.
  for (const auto& a : platform::interface_addresses())
    EXPECT_TRUE(is_local_host(QString::fromStdString(a.address))) << a.address;
  EXPECT_FALSE(is_remote_session());
}

TEST(ScrcpyHostsTest, ServerEnvironmentNamesOnlyWhatDiffers) {
  using Env = std::vector<std::pair<QString, QString>>;
  // With no host, the usual adb port 5037 and no adb path there is nothing to override. That is
  // reported as no environment at all, not as an empty list.
  EXPECT_EQ(scrcpy_detail::server_env(std::nullopt, 5037, std::nullopt), std::nullopt);
  EXPECT_EQ(scrcpy_detail::server_env(std::nullopt, 5037, QStringLiteral("/x/adb")), (Env{{"ADB", "/x/adb"}}));
  EXPECT_EQ(scrcpy_detail::server_env(std::nullopt, 15037, std::nullopt), (Env{{"ANDROID_ADB_SERVER_PORT", "15037"}}));
  // A remote host brings in the port even when it is 5037, and the address is given under two
  // variable names. The comparison also fixes the order of the pairs.
  EXPECT_EQ(scrcpy_detail::server_env(QStringLiteral("10.1.2.3"), 5037, QStringLiteral("/x/adb")),
            (Env{{"ADB", "/x/adb"},
                 {"ANDROID_ADB_SERVER_ADDRESS", "10.1.2.3"},
                 {"ANDROID_ADB_SERVER_HOST", "10.1.2.3"},
                 {"ANDROID_ADB_SERVER_PORT", "5037"}}));
  // A loopback address does not count as a remote server, so no host is returned for it.
  EXPECT_EQ(scrcpy_detail::remote_server_host(QStringLiteral("127.0.0.1")), std::nullopt);
  EXPECT_EQ(scrcpy_detail::remote_server_host(QStringLiteral("192.0.2.9")), QStringLiteral("192.0.2.9"));
}

TEST(ScrcpyDisplaysTest, ScrcpysListIsReadInOrderWithEachIdOnce) {
  // Display 3 appears twice with different sizes, and the first one counts. "--display 7" is the
  // other spelling and has no size. The closing sentence mentions display 0 again and must not add
  // an entry. That leaves 3, 0 and 7, in the order read and not sorted.
  const QString text = QStringLiteral(
      "[server] INFO: List of displays:\n    --display-id=3    ( 1920x1080 )\n    --display-id=0    (1920x720)\n"
      "    --display-id=3    (640x480)\n  --display 7\nuse --display-id=0 to pick one\n");
  const DisplayList d = scrcpy_detail::parse_scrcpy_displays(text);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].id, 3);
  EXPECT_EQ(d[0].size, "1920x1080");
  EXPECT_EQ(d[1].id, 0);
  EXPECT_EQ(d[1].size, "1920x720");
  EXPECT_EQ(d[2].id, 7);
  EXPECT_EQ(d[2].size, "");
  EXPECT_FALSE(d[0].name.has_value());
  // A display without a name leaves the key out of its JSON instead of writing null.
  EXPECT_EQ(d[0].to_json().dump(), R"({"id":3,"size":"1920x1080"})");
}

// ---------------------------------------------------------------- the stand-in scrcpy

TEST_F(FakeScrcpy, ListingThroughScrcpyUsesTheAdbExecutableAndServerPort) {
  const std::string adb_path = write_adb_script(
      dir_,
      "DisplayInfo{\"Main\", displayId 0, real 1920 x 720, x}\nDisplayInfo{\"Cluster\", displayId 2, real 1280 x 480}\n");
  const DisplayList d = list_displays(QStringLiteral("SER1"), exe(), Seconds::whole(25), std::nullopt, 15099,
                                      QString::fromStdString(adb_path));
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[1].id, 2);
  EXPECT_EQ(d[1].size, "1280x480");
  const auto start = last_start();
  EXPECT_EQ(start["argv"], nlohmann::json({FAKESCRCPY_PATH, "--serial", "SER1", "--list-displays"}));
  EXPECT_EQ(start["env"]["ADB"], adb_path);
  EXPECT_EQ(start["env"]["ANDROID_ADB_SERVER_PORT"], "15099");
  // This check and the next need the tests to be started without these two variables set.
  EXPECT_EQ(std::getenv("ADB"), nullptr);  // this process's environment is unchanged
  EXPECT_EQ(std::getenv("ANDROID_ADB_SERVER_PORT"), nullptr);
}

TEST_F(FakeScrcpy, ListingEndsWhenItsAdbCallLeavesAServerRunning) {
  // As adb starting a server: the server puts its log on 1 and 2, keeps
  // every other descriptor it inherited, and runs on after the call.
  const std::string dump = dir_ + "/dumpsys.txt";
  std::ofstream(dump) << "DisplayInfo{\"Main\", displayId 0, real 1920 x 720, x}\n";
  const std::string servers = dir_ + "/servers";
  const std::string adb_path = dir_ + "/adb";
  // The subshell points descriptors 0, 1 and 2 at /dev/null but keeps the others open, then turns
  // into the sleep by exec. The pid written from $! is therefore that of the sleep itself, and
  // killing it leaves nothing behind.
  std::ofstream(adb_path) << "#!/bin/sh\n( exec >/dev/null 2>&1 </dev/null; exec sleep 60 ) &\necho $! >> '" << servers
                          << "'\ncase \"$*\" in\n  *dumpsys*) cat '" << dump << "' ;;\n  *) echo device ;;\nesac\n";
  fs::permissions(adb_path, fs::perms::owner_all);
  DisplayList d;
  try {
    // The 10 seconds allowed are well below the 60 seconds of the sleep. A listing that waited
    // until the server had closed its descriptors would run out of time and throw.
    d = list_displays(QStringLiteral("SER1"), exe(), Seconds::whole(10), std::nullopt, 15099,
                      QString::fromStdString(adb_path));
  } catch (const std::exception& e) {
    // Records the failure and carries on, so that the background processes below are killed even
    // when the listing throws.
    ADD_FAILURE() << e.what();
  }
  std::istringstream pids(slurp(servers));
  int started = 0;
  // Each adb call added one pid, so the loop both counts the calls and ends their servers. The
  // check for a positive pid matters because kill() treats zero and negative numbers as process
  // groups.
  for (int pid = 0; pids >> pid; ++started)
    if (pid > 0) ::kill(pid, SIGKILL);
  EXPECT_EQ(started, 2);  // get-state, then dumpsys
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].size, "1920x720");
}

TEST_F(FakeScrcpy, ListingFailuresAreScrcpyErrors) {
  ::setenv("FAKESCRCPY_MODE", "adb-unreachable", 1);
  try {
    list_displays(QStringLiteral("SER1"), exe());
    FAIL() << "no error";
  } catch (const ScrcpyError& e) {
    // rfind with position 0 can only match at the start, so a result of 0 means that the message
    // begins with this text.
    EXPECT_EQ(std::string(e.what()).rfind("scrcpy could not list displays: scrcpy 2.4", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("Could not find any ADB device"), std::string::npos);
  }
  ::setenv("FAKESCRCPY_MODE", "hang", 1);
  try {
    list_displays(QStringLiteral("SER1"), exe(), Seconds::decimal(0.3));
    FAIL() << "no error";
  } catch (const ScrcpyError& e) {
    EXPECT_STREQ(e.what(), "scrcpy --list-displays timed out");
  }
  // A missing executable has its own exception type, apart from the ScrcpyError of a scrcpy that
  // ran and failed.
  EXPECT_THROW(list_displays(std::nullopt, QString::fromStdString(dir_ + "/missing-scrcpy")), ADBNotFoundError);
}

TEST_F(FakeScrcpy, LaunchPassesTheArgumentsEnvironmentAndWritesTheLogHeader) {
  const QString log = QString::fromStdString(dir_ + "/scrcpy.log");
  ScrcpyOptions o;
  o.max_size = 1024;
  o.render_driver = "Software";
  o.no_audio = true;
  const QString adb_path = adb();
  // The host is not local, so it becomes --tunnel-host without its port, and a port range for the
  // tunnel is added. Both stand before the arguments made from the options.
  auto s = launch_scrcpy(QStringLiteral("SER1"), o, exe(), QStringLiteral("192.0.2.7:5037"), 5037, log, adb_path);
  ASSERT_TRUE(s->running());
  // scrcpy's output reaches the log some time after the launch, so the log is polled. Running out
  // of time is not an error here; the check for the Texture line further down reports it.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!s->read_log().contains("INFO: Texture: 1080x2400") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  const QString text = s->read_log();
  const QStringList expected = {exe(),
                                "--serial",
                                "SER1",
                                "--tunnel-host=192.0.2.7",
                                "--port=27184:27199",
                                "--max-size",
                                "1024",
                                "--render-driver=Software",
                                "--stay-awake",
                                "--no-audio"};
  // Only the beginning is compared, because scrcpy's own output follows the dashed line in the
  // same file.
  EXPECT_TRUE(text.startsWith("Velmora launched scrcpy as:\n  " + expected.join(' ') +
                              "\n  adb server = tcp:192.0.2.7:5037\n" + QString(60, '-') + "\n"))
      << text.toStdString();
  EXPECT_TRUE(text.contains("INFO: Texture: 1080x2400")) << text.toStdString();
  const auto start = last_start();
  EXPECT_EQ(start["argv"].size(), static_cast<std::size_t>(expected.size()));
  EXPECT_EQ(start["env"]["ADB"], adb_path.toStdString());
  EXPECT_EQ(start["env"]["ANDROID_ADB_SERVER_ADDRESS"], "192.0.2.7");
  EXPECT_EQ(start["env"]["ANDROID_ADB_SERVER_HOST"], "192.0.2.7");
  // The argument keeps the spelling "Software" as given, while the variable for SDL gets it in
  // lower case.
  EXPECT_EQ(start["env"]["SDL_RENDER_DRIVER"], "software");
  EXPECT_EQ(start["env"]["SDL_FRAMEBUFFER_ACCELERATION"], "0");
  EXPECT_EQ(start["env"]["SDL_RENDER_SCALE_QUALITY"], "1");
  EXPECT_EQ(std::getenv("ADB"), nullptr);
  EXPECT_EQ(std::getenv("SDL_RENDER_DRIVER"), nullptr);
  const int pid = s->pid();
  EXPECT_EQ(s->to_text(), QStringLiteral("<ScrcpySession serial='SER1' pid=%1 running>").arg(pid));
  s->stop();
  // The pid was read before stop() so that it can be looked up here once the process is gone. The
  // session still shows the same pid in its text.
  EXPECT_FALSE(process_exists(pid));
  EXPECT_EQ(s->to_text(), QStringLiteral("<ScrcpySession serial='SER1' pid=%1 stopped>").arg(pid));
  s->stop();  // harmless
}

TEST_F(FakeScrcpy, LocalServerRunsWithoutTunnel) {
  auto s = launch_scrcpy(std::nullopt, {}, exe(), QStringLiteral("127.0.0.1"), 5037, std::nullopt, adb());
  const auto start_deadline = std::chrono::steady_clock::now() + 5s;
  while (last_start().is_null() && std::chrono::steady_clock::now() < start_deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(last_start()["argv"], nlohmann::json({FAKESCRCPY_PATH, "--stay-awake"}));
  EXPECT_FALSE(last_start()["env"].contains("ANDROID_ADB_SERVER_ADDRESS"));
  // The first 29 characters end inside the word "pid", before the number that differs on each run.
  EXPECT_EQ(s->to_text().left(29), QStringLiteral("<ScrcpySession serial=None pi"));
}

TEST_F(FakeScrcpy, RecordingIsCompleteAfterACleanStop) {
  const std::string video = dir_ + "/mirror.mp4";
  ScrcpyOptions o;
  o.record = QString::fromStdString(video);
  o.no_playback = true;
  const QString log = QString::fromStdString(dir_ + "/rec.log");
  {
    auto s = launch_scrcpy(QStringLiteral("SER1"), o, exe(), std::nullopt, 5037, log, adb());
    const auto until = std::chrono::steady_clock::now() + 10s;
    // Recording must be under way before the block is left, or the stop could come before there is
    // a file to finish.
    while (!s->read_log().contains("Recording started") && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(20ms);
    // leaving the block stops scrcpy
  }
  const std::string bytes = slurp(video);
  // An MP4 file opens with a box of four length bytes followed by its type "ftyp" and the brand
  // "isom", hence eight characters from offset 4.
  EXPECT_EQ(bytes.substr(4, 8), "ftypisom");
  // Guards the subtraction below, which would wrap around on a shorter file. The last box is 28
  // bytes long: in a file of 100 bytes its length stands at 72 and its type at 76, which is 100 -
  // 24.
  ASSERT_GE(bytes.size(), 28u);
  EXPECT_EQ(bytes.substr(bytes.size() - 24, 4), "moov");  // the index box comes last
  EXPECT_TRUE(slurp(dir_ + "/rec.log").find("Recording complete") != std::string::npos);
}

TEST_F(FakeScrcpy, StopEndsAScrcpyThatIgnoresTerminate) {
  ::setenv("FAKESCRCPY_MODE", "ignore-term", 1);
  auto s = launch_scrcpy(QStringLiteral("SER1"), {}, exe(), std::nullopt, 5037, QString::fromStdString(dir_ + "/l.log"),
                         adb());
  const int pid = s->pid();
  const auto until = std::chrono::steady_clock::now() + 10s;
  // Waits until scrcpy is up. A terminate signal that arrived before the process had begun to
  // ignore it would end it in the ordinary way, and the forced stop would go untested.
  while (!s->read_log().contains("Texture") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  // The 0.2 seconds are the time allowed for a voluntary end. As this process ignores the request,
  // stop() has to end it by force before returning.
  s->stop(Seconds::decimal(0.2));
  EXPECT_FALSE(s->running());
  EXPECT_FALSE(process_exists(pid));
}

TEST_F(FakeScrcpy, WaitGivesTheExitCodeOrTimesOut) {
  ::setenv("FAKESCRCPY_MODE", "exit-now", 1);
  const QString log = QString::fromStdString(dir_ + "/x.log");
  auto s = launch_scrcpy(QStringLiteral("SER1"), {}, exe(), std::nullopt, 5037, log, adb());
  EXPECT_EQ(s->wait(Seconds::whole(10)), 1);
  EXPECT_TRUE(s->read_log().contains("ERROR: Server connection failed"));
  ::setenv("FAKESCRCPY_MODE", "hang", 1);
  // The mode set just above affects only this new child, since a process gets its copy of the
  // environment when it starts.
  auto h = launch_scrcpy(QStringLiteral("SER1"), {}, exe(), std::nullopt, 5037, std::nullopt, adb());
  // A wait that times out leaves scrcpy running, so the session still has to be stopped
  // afterwards.
  EXPECT_THROW(h->wait(Seconds::decimal(0.2)), ADBTimeoutError);
  h->stop();
  EXPECT_FALSE(h->running());
}

// The end of scrcpy is told without anyone asking, and wait() still gives
// its exit code afterwards; a watch cancelled before the end says nothing.
TEST_F(FakeScrcpy, TheEndOfScrcpyIsToldAndItsExitCodeStaysForWait) {
  ::setenv("FAKESCRCPY_MODE", "exit-later", 1);
  const QString log = QString::fromStdString(dir_ + "/w.log");
  auto s = launch_scrcpy(QStringLiteral("SER1"), {}, exe(), std::nullopt, 5037, log, adb());
  // Guards the three variables below, which the exit callbacks may change from another thread. The
  // watches are declared after all of these and are therefore destroyed before the variables they
  // refer to.
  std::mutex m;
  std::condition_variable cv;
  bool told = false;
  // Starts as true so that the check below passes only if the callback really saw the session as
  // ended.
  bool running_when_told = true;
  int cancelled_calls = 0;
  auto cancelled = s->watch_exit([&] {
    std::lock_guard lock(m);
    ++cancelled_calls;
  });
  auto watch = s->watch_exit([&] {
    // Asks the session before taking the test's own lock, so that no call into the session is made
    // while m is held.
    const bool running = s->running();
    std::lock_guard lock(m);
    told = true;
    running_when_told = running;
    cv.notify_all();
  });
  cancelled->cancel();
  {
    std::unique_lock lock(m);
    // The condition on told also covers a callback that ran before this wait began, whose
    // notification would otherwise be missed.
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return told; })) << "the end was not told";
  }
  EXPECT_FALSE(running_when_told);
  EXPECT_EQ(s->wait(Seconds::whole(1)), 1);
  EXPECT_TRUE(s->read_log().contains("ERROR: Demuxer 'video': stream ended unexpectedly"));
  // Ends the session before the count is read, so that a call made while it is being taken down
  // would be counted too.
  s.reset();
  std::lock_guard lock(m);
  EXPECT_EQ(cancelled_calls, 0);
}

TEST_F(FakeScrcpy, LaunchFailuresAreNamed) {
  EXPECT_THROW(launch_scrcpy(std::nullopt, {}, QString::fromStdString(dir_ + "/nothing-here")), ADBNotFoundError);
  const std::string not_runnable = dir_ + "/scrcpy";
  // The file exists and is executable, but the system cannot run it because its interpreter is
  // missing. That must be reported as a failed launch and not as a missing scrcpy.
  std::ofstream(not_runnable) << "#!/nonexistent/interpreter\n";
  fs::permissions(not_runnable, fs::perms::owner_all);
  try {
    launch_scrcpy(std::nullopt, {}, QString::fromStdString(not_runnable));
    FAIL() << "started";
  } catch (const ScrcpyError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Failed to launch scrcpy: ", 0), 0u) << e.what();
  }
}

// ---------------------------------------------------------------- the log file

TEST_F(FakeScrcpy, UserNamedLogIsTruncatedButNeverWrittenThroughALink) {
  const std::string victim = dir_ + "/victim.txt";
  std::ofstream(victim) << "keep me";
  const std::string link = dir_ + "/link.log";
  // The log name is a link to a file with known content, so anything written through the link
  // would show up in victim.txt.
  fs::create_symlink(victim, link);
  ::setenv("FAKESCRCPY_MODE", "exit-now", 1);
  auto s = launch_scrcpy(QStringLiteral("SER1"), {}, exe(), std::nullopt, 5037, QString::fromStdString(link), adb());
  s->wait(Seconds::whole(10));
  s->stop();
  EXPECT_EQ(slurp(victim), "keep me");  // the start went on without a log
  // The session reports the name it was given even though nothing was logged there.
  EXPECT_EQ(s->log_path(), QString::fromStdString(link));

  const std::string old = dir_ + "/old.log";
  // Long enough that overwriting from the start without emptying the file first would leave a run
  // of x behind the new text, which the search for "xxxx" would find.
  std::ofstream(old) << std::string(5000, 'x');
  auto t = launch_scrcpy(QStringLiteral("SER1"), {}, exe(), std::nullopt, 5037, QString::fromStdString(old), adb());
  t->wait(Seconds::whole(10));
  t->stop();
  const std::string text = slurp(old);
  EXPECT_EQ(text.rfind("Velmora launched scrcpy as:\n", 0), 0u);
  EXPECT_EQ(text.find("xxxx"), std::string::npos);
}

TEST_F(FakeScrcpy, GeneratedLogIsCreatedExclusivelyForTheOwnerOnly) {
  ::setenv("FAKESCRCPY_MODE", "exit-now", 1);
  const std::string fresh = dir_ + "/gen.log";
  auto s = launch_scrcpy(QStringLiteral("SER1"), {}, exe(), std::nullopt, 5037, QString::fromStdString(fresh), adb(),
                         LogFileMode::Generated);
  s->wait(Seconds::whole(10));
  s->stop();
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions, here read and write for the
  // owner and nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(slurp(fresh).find("ERROR: Server connection failed"), std::string::npos);

  // A name that already exists (planted by someone else) is not used.
  const std::string planted = dir_ + "/planted.log";
  std::ofstream(planted) << "planted";
  // In this mode the file must be newly created, so an existing name is left untouched, where a
  // name chosen by the user would be emptied. The launch still succeeds and gives a session that
  // can be waited for.
  auto t = launch_scrcpy(QStringLiteral("SER1"), {}, exe(), std::nullopt, 5037, QString::fromStdString(planted), adb(),
                         LogFileMode::Generated);
  t->wait(Seconds::whole(10));
  t->stop();
  EXPECT_EQ(slurp(planted), "planted");
}
