// The live device list: the tracker against a scripted adb server, the
// launch cache, the rules for accepting lists, the rows and what they open,
// and the whole list against Debian's adb and the simulated head unit.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fakeadbserver/fake_adb_server.h"
#include "simdevice/sim_fixture.h"
#include "support/gui/event_wait.h"
#include "support/qt_print.h"
#include "support/test_env.h"
#include "velmora/config.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/window/live_devices.h"
#include "velmora/platform/system.h"
#include "velmora/tools/tools.h"
#include "velmora/util/json.h"

namespace velmora::gui {
namespace {

using test::wait_until;
using velmora::test::FakeAdbServer;
using namespace std::chrono_literals;

// Sets just the three fields most tests need. The others keep their defaults, so a test that needs
// a product, for instance, sets it on the returned value.
Device dev(const QString& serial, const QString& state, const QString& model = {}) {
  Device d;
  d.serial = serial;
  d.state = state;
  d.model = model;
  return d;
}

// Reads the text of every row from top to bottom, message rows included, so one comparison checks
// the content, the order and the number of rows together.
QStringList rows(const QListWidget& list) {
  QStringList out;
  for (int i = 0; i < list.count(); ++i) out << list.item(i)->text();
  return out;
}

// No adb anywhere the tool search looks, for as long as it lives.
struct NoAdb {
  // Member initializers run before the constructor body, so this holds the caller's PATH and not
  // the empty directory set below.
  std::optional<std::string> path = platform::getenv("PATH");
  NoAdb() {
    ::setenv("PATH", velmora::test::make_temp_dir("empty-path").c_str(), 1);
    // Changing PATH alone would not be enough: the search is also given an empty temporary
    // directory as its root and an empty list, so neither can lead to an installed adb.
    set_tool_search_overrides_for_tests(
        ToolSearchOverrides{velmora::test::make_temp_dir("root"), std::vector<std::string>{}});
    // Cleared after both changes, so that a tool found by an earlier test is not returned from the
    // cache.
    clear_tools_cache();
  }
  // Puts back what the constructor changed. A PATH that was unset before is unset again rather
  // than left empty, and the cache is cleared last so that results from the crippled search do not
  // reach later tests.
  ~NoAdb() {
    path ? ::setenv("PATH", path->c_str(), 1) : ::unsetenv("PATH");
    set_tool_search_overrides_for_tests(std::nullopt);
    clear_tools_cache();
  }
};

// A parked thread may be deleted before the test looks at it again. The QPointer turns null in
// that case, so null counts as finished and the thread is only asked while it still exists.
template <class T>
bool finished(const QPointer<T>& thread) {
  return !thread || thread->isFinished();
}

// Seconds since the epoch with milliseconds as the fraction, the unit the cache uses for saved_at.
double now_s() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

// Creates missing parent directories first. The ASSERT inside needs a void function and leaves
// only this helper, so after a failed open the calling test still runs on, already marked as
// failed.
void write_text(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(text);
}

// Writes the file at the path the list under test reads on launch. A caller makes a cache of a
// chosen age by subtracting from the clock: now_s() - 72000 gives one that is 20 hours old.
void write_cache(double saved_at, const std::vector<std::pair<std::string, std::string>>& devices) {
  util::Json data = util::Json::object();
  data["saved_at"] = saved_at;
  data["devices"] = util::Json::array();
  for (const auto& [serial, label] : devices) data["devices"].push_back({{"serial", serial}, {"label", label}});
  write_text(recent_devices_file(), QByteArray::fromStdString(data.dump()));
}

// What the window would do with the hooks, recorded.
struct Window {
  // Each hook appends to its own vector or raises its own counter, so a test can check the latest
  // value, the number of calls, or that there was no call at all.
  std::vector<QString> lines;
  std::vector<int> badge;
  std::vector<QString> adb_pill;
  std::vector<DeviceList> device_pill;
  std::vector<state::SavedTarget> opened;
  int status_updates = 0;
  int welcome_refreshes = 0;

  // The lambdas keep a pointer to this Window, so it must stay where it is and outlive the list
  // that holds the hooks. The tests declare it before the LiveDeviceList, which is therefore
  // destroyed first.
  LiveDeviceHooks hooks() {
    LiveDeviceHooks h;
    h.set_count = [this](int n) { badge.push_back(n); };
    h.set_adb_indicator = [this](const QString& s) { adb_pill.push_back(s); };
    h.set_device_indicator = [this](const DeviceList& d) { device_pill.push_back(d); };
    h.log = [this](const QString& l) { lines.push_back(l); };
    h.update_status = [this] { ++status_updates; };
    h.refresh_welcome = [this](const DeviceList&) { ++welcome_refreshes; };
    h.open_target = [this](const state::SavedTarget& t) { opened.push_back(t); };
    // Answers that no adb path is configured.
    h.adb_path = [] { return std::optional<QString>(); };
    return h;
  }
  // Counts lines that match in full, so a message with a different serial or state does not count.
  int count(const QString& line) const { return static_cast<int>(std::count(lines.begin(), lines.end(), line)); }
};

// Every worker has ended: a poll that outlived its server would start a
// real one on that port.
bool workers_settled() {
  // Waits up to 15 seconds, and returns false instead of failing so that the caller can report it
  // as an expectation and go on cleaning up.
  return wait_until([] { return parked_threads().isEmpty(); }, 15000);
}

// The scripted server is a member, so it is built before SetUp and destroyed after TearDown.
// Workers that TearDown waits for therefore still have their server while they end.
class LiveListTest : public ::testing::Test {
 protected:
  // A cache left behind by an earlier test would put its devices into the list as hints.
  void SetUp() override { QFile::remove(recent_devices_file()); }
  void TearDown() override {
    EXPECT_TRUE(workers_settled());
    QFile::remove(recent_devices_file());
  }
  FakeAdbServer server;  // this computer's adb server, as the list sees it
};

// ---------------------------------------------------------------- tracker

std::string two_devices() {
  // One online device with a network serial and full details, and one unauthorized device with no
  // details. Tests recognise this list by its size of 2 or by the order of the serials.
  return FakeAdbServer::device_line("127.0.0.2:5555", "device", "car", "IVI", "ivi", 1) +
         FakeAdbServer::device_line("R58N", "unauthorized", "", "", "", 2);
}

TEST(DeviceTracker, DeliversEachFrameAsAListInServerOrder) {
  FakeAdbServer server;
  // Scripts two frames 20 ms apart: the two devices, then an empty payload. The second must arrive
  // as an empty list and must not be skipped.
  server.on("host:track-devices-l", FakeAdbServer::track({two_devices(), ""}, 20ms));
  auto* tracker = new DeviceTracker(QStringLiteral("127.0.0.1"), server.port());
  std::vector<DeviceList> got;
  QObject::connect(tracker, &DeviceTracker::result, [&](const DeviceList& d) { got.push_back(d); });
  tracker->start();
  ASSERT_TRUE(wait_until([&] { return got.size() >= 2; }, 5000));
  ASSERT_EQ(got[0].size(), 2u);
  EXPECT_EQ(got[0][0].serial, "127.0.0.2:5555");
  EXPECT_EQ(got[0][0].model, "IVI");
  EXPECT_EQ(got[0][1].serial, "R58N");
  EXPECT_EQ(got[0][1].state, "unauthorized");
  EXPECT_TRUE(got[1].empty()) << "a frame of length 0 is an empty list";
  EXPECT_EQ(server.requests().front(), "host:track-devices-l");
  // Taken before the tracker is parked, because the raw pointer may no longer be valid after that.
  // The other tracker tests stop their threads in the same order.
  QPointer<DeviceTracker> alive(tracker);
  tracker->stop();
  park_thread(tracker);
  ASSERT_TRUE(wait_until([&] { return finished(alive); }, 3000));
}

TEST(DeviceTracker, ALengthThatIsNotHexDropsTheConnectionAndItComesBackAboutASecondLater) {
  // Every connection gets one good list, then a broken length field.
  FakeAdbServer server;
  // The last step waits for 24 hours, so the script does not come to its end during the test. What
  // makes the tracker reconnect is the length field "zzzz".
  server.on("host:track-devices-l",
            {{"OKAY" + FakeAdbServer::frame(two_devices()), 0ms, false}, {"zzzz", 20ms, false}, {"", 24h, false}});
  auto* tracker = new DeviceTracker(QStringLiteral("127.0.0.1"), server.port());
  std::vector<qint64> at;
  QElapsedTimer clock;
  clock.start();
  // Only lists with both devices are timed. Since each connection sends that list once, the second
  // entry can only come from a second connection.
  QObject::connect(tracker, &DeviceTracker::result, [&](const DeviceList& d) {
    if (d.size() == 2) at.push_back(clock.elapsed());
  });
  tracker->start();
  ASSERT_TRUE(wait_until([&] { return at.size() >= 2; }, 6000)) << "the list never came back";
  EXPECT_GE(server.connections(), 2);
  // The pause is about one second, and the bound of 900 ms leaves some slack for timing. A tracker
  // that reconnected at once would show a gap of little more than the 20 ms before the broken
  // field.
  EXPECT_GE(at[1] - at[0], 900) << "reconnected without the back-off";
  QPointer<DeviceTracker> alive(tracker);
  tracker->stop();
  park_thread(tracker);
  ASSERT_TRUE(wait_until([&] { return finished(alive); }, 3000));
}

TEST(DeviceTracker, StopEndsAReadBlockedOnASilentStream) {
  FakeAdbServer server;
  // The script has a single frame, so after the first result the tracker has nothing more to read.
  server.on("host:track-devices-l", FakeAdbServer::track({two_devices()}, 0ms));
  auto* tracker = new DeviceTracker(QStringLiteral("127.0.0.1"), server.port());
  int results = 0;
  QObject::connect(tracker, &DeviceTracker::result, [&](const DeviceList&) { ++results; });
  tracker->start();
  // The result can be seen before the tracker is back in its read. The short sleep that follows
  // gives it time to get there, so that stop() meets a blocked read.
  ASSERT_TRUE(wait_until([&] { return results == 1; }, 5000));
  // The stream is silent now: the tracker waits in its read, which only the
  // socket's shutdown can end (its waits that expire just wait again).
  QThread::msleep(50);
  QPointer<DeviceTracker> alive(tracker);
  tracker->stop();
  park_thread(tracker);
  // The limit is below one second, so a tracker that noticed the stop only when a wait of a second
  // expired could miss it.
  EXPECT_TRUE(wait_until([&] { return finished(alive); }, 900)) << "stop did not end the blocked read";
  // Stopping ends the read much as a lost connection would, so this checks that the tracker does
  // not take it for one and connect again.
  EXPECT_EQ(server.connections(), 1) << "a stopped tracker reconnected";
}

// The voluntary context switches of thread `tid` of this process so far.
long long voluntary_switches(long tid) {
  // Linux keeps these counters for each thread under /proc. A thread that has ended has no entry
  // there, and the result is then -1, as it is when the line is not found.
  QFile status(QStringLiteral("/proc/self/task/%1/status").arg(tid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  // The name before the value, colon included, is 24 characters long, hence mid(24). Matching at
  // the start of the line keeps out the nonvoluntary counter, whose name contains the same words.
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("voluntary_ctxt_switches:")) return line.mid(24).trimmed().toLongLong();
  return -1;
}

// A silent stream does not wake the tracker: across a pause of 3.5 s between
// two frames its thread sleeps in one wait, where a tracker that woke every
// second to wait again would have switched at least four times.
TEST(DeviceTracker, ASilentStreamDoesNotWakeTheTracker) {
  FakeAdbServer server;
  // The 3.5 s before the empty frame are the silence that is measured. The counter is read when
  // each of the two lists is delivered, so the difference covers that pause.
  server.on("host:track-devices-l", {{"OKAY" + FakeAdbServer::frame(two_devices()), 0ms, false},
                                     {FakeAdbServer::frame(""), 3500ms, false},
                                     {"", 24h, false}});
  auto* tracker = new DeviceTracker(QStringLiteral("127.0.0.1"), server.port());
  // Atomic because it is written on the tracker's thread and may be read on another.
  std::atomic<long> tid{0};
  std::vector<long long> switches;
  // On the tracker's thread: which thread it is.
  QObject::connect(
      tracker, &DeviceTracker::result, tracker, [&tid] { tid = static_cast<long>(::syscall(SYS_gettid)); },
      Qt::DirectConnection);
  // Connected after the slot that records the thread id, so the id is already set when the first
  // list is counted.
  QObject::connect(tracker, &DeviceTracker::result,
                   [&](const DeviceList&) { switches.push_back(voluntary_switches(tid.load())); });
  tracker->start();
  // Kept in a variable and asserted only after the tracker has ended. An assertion here would
  // leave the test while the thread still runs with slots that refer to these local variables.
  const bool both = wait_until([&] { return switches.size() >= 2; }, 10000);
  QPointer<DeviceTracker> alive(tracker);
  tracker->stop();
  park_thread(tracker);
  ASSERT_TRUE(wait_until([&] { return finished(alive); }, 3000));
  ASSERT_TRUE(both);
  ASSERT_GE(switches[0], 0);
  // Sleeping through the pause in one wait costs one switch, and the bound of 2 leaves room for
  // one more. A tracker waking each second would wake after 1, 2 and 3 seconds and again for the
  // frame, which makes 4.
  EXPECT_LE(switches[1] - switches[0], 2) << "the tracker woke while its stream was silent";
}

TEST(DeviceTracker, AServerThatRefusesIsRetried) {
  FakeAdbServer server;
  server.on("host:track-devices-l", FakeAdbServer::fail("no"));
  auto* tracker = new DeviceTracker(QStringLiteral("127.0.0.1"), server.port());
  int results = 0;
  QObject::connect(tracker, &DeviceTracker::result, [&](const DeviceList&) { ++results; });
  tracker->start();
  // A second request can only come from a retry, because the server answers each one with a
  // failure.
  EXPECT_TRUE(server.wait_for_requests(2, 5000ms));
  // A refusal must not be passed on as an empty list, which would look as if all devices had gone.
  EXPECT_EQ(results, 0);
  QPointer<DeviceTracker> alive(tracker);
  tracker->stop();
  park_thread(tracker);
  ASSERT_TRUE(wait_until([&] { return finished(alive); }, 3000));
}

// ---------------------------------------------------------------- polls

TEST(DevicesPoll, SocketOnlyReportsNothingWhenTheServerDoesNotAnswer) {
  const int port = velmora::test::free_port();  // nothing listens there
  // There is no adb path, and the flag limits the poll to asking the server's socket, so it cannot
  // fall back on running a tool.
  auto* poll = devices_poll_worker(std::nullopt, true, QStringLiteral("127.0.0.1"), port);
  int results = 0;
  int failures = 0;
  bool ended = false;
  // The job ends normally but carries no list. An empty optional means that nobody answered, while
  // a list without devices means that the server knows of none.
  poll->on_done([&](const std::optional<DeviceList>& devices) {
    ended = true;
    if (devices) ++results;
  });
  poll->on_fail([&](const JobError&) { ++failures; });
  QPointer<QThread> alive(poll);
  // Parked before it starts, and the QPointer is taken before that, so the test does not have to
  // touch the raw pointer once the worker may have ended.
  park_thread(poll);
  poll->start();
  ASSERT_TRUE(wait_until([&] { return finished(alive); }, 3000));
  // The thread may have ended while its callbacks are still queued for this thread, so they are
  // delivered before the flags are checked.
  QCoreApplication::processEvents();
  EXPECT_TRUE(ended);
  EXPECT_EQ(results, 0);
  EXPECT_EQ(failures, 0);
}

TEST(DevicesPoll, SocketOnlyDeliversEvenAnEmptyList) {
  FakeAdbServer server;
  // The server answers properly with an empty payload. The optional must then hold a list of size
  // 0, in contrast to the case above where it holds nothing.
  server.on("host:devices-l", FakeAdbServer::okay(""));
  auto* poll = devices_poll_worker(std::nullopt, true, QStringLiteral("127.0.0.1"), server.port());
  std::vector<DeviceList> got;
  poll->on_done([&](const std::optional<DeviceList>& d) {
    if (d) got.push_back(*d);
  });
  park_thread(poll);
  poll->start();
  ASSERT_TRUE(wait_until([&] { return !got.empty(); }, 3000));
  EXPECT_TRUE(got[0].empty());
}

TEST(DevicesPoll, AFullScanReportsAMissingAdbOnFailed) {
  // Both ways to a device list are closed: no tool can be found, and nothing listens on the chosen
  // port. Otherwise an adb installed on the machine could let the full scan succeed.
  NoAdb no_adb;
  const int port = velmora::test::free_port();
  auto* poll = devices_poll_worker(
      QDir(QString::fromStdString(velmora::test::temp_home())).filePath(QStringLiteral("no-such-adb")), false,
      QStringLiteral("127.0.0.1"), port);
  QStringList failures;
  poll->on_fail([&](const JobError& e) { failures << e.message(); });
  park_thread(poll);
  poll->start();
  ASSERT_TRUE(wait_until([&] { return !failures.isEmpty(); }, 8000));
  // Only the presence of a message is checked, not its wording.
  EXPECT_FALSE(failures[0].isEmpty());
}

TEST(AdbInitThread, ReportsTheServerActiveWhenItAnswers) {
  FakeAdbServer server;
  server.on("host:version", FakeAdbServer::okay("0029"));
  // No adb path is given, so it is the server's answer alone that makes the result ok.
  auto* init = adb_init_worker(std::nullopt, server.port());
  std::vector<std::pair<bool, QString>> got;
  init->on_done([&](const AdbInit& i) { got.emplace_back(i.ok, i.text); });
  park_thread(init);
  init->start();
  ASSERT_TRUE(wait_until([&] { return !got.empty(); }, 5000));
  EXPECT_TRUE(got[0].first);
  // The text names the port that was really asked, which differs from run to run here.
  EXPECT_EQ(got[0].second, QStringLiteral("ADB server active (127.0.0.1:%1)").arg(server.port()));
}

TEST(AdbInitThread, AMissingAdbIsAnInitializationNote) {
  NoAdb no_adb;
  auto* init = adb_init_worker(QStringLiteral("/nonexistent/adb"), velmora::test::free_port());
  std::vector<std::pair<bool, QString>> got;
  init->on_done([&](const AdbInit& i) { got.emplace_back(i.ok, i.text); });
  park_thread(init);
  init->start();
  ASSERT_TRUE(wait_until([&] { return !got.empty(); }, 5000));
  EXPECT_FALSE(got[0].first);
  // Only the prefix is fixed; the reason after it may vary.
  EXPECT_TRUE(got[0].second.startsWith(QStringLiteral("ADB initialization note: "))) << got[0].second.toStdString();
}

// ---------------------------------------------------------------- launch cache

struct CacheCase {
  // The name becomes part of the test's name, so it may hold only letters, digits and underscores
  // and must be unique within the suite.
  const char* name;
  // May contain the markers NOW_20H and NOW_2D, which the test replaces with times before writing
  // the file.
  const char* json;
  int hints;
};

class CacheFiles : public ::testing::TestWithParam<CacheCase> {};

TEST_P(CacheFiles, YieldHintsOnlyWhenFreshAndWellShaped) {
  const QString path =
      QDir(QString::fromStdString(velmora::test::make_temp_dir("cache"))).filePath("recent-devices.json");
  // A fixed clock is passed to the loader, so the ages are exact and do not depend on when the
  // test runs.
  const double now = 1'800'000'000.0;
  // 72000 s are 20 hours, so NOW_20H becomes 1799928000.000; 172800 s are two days. The first must
  // still count as fresh and the second must not.
  QByteArray text = QByteArray(GetParam().json).replace("NOW_20H", QByteArray::number(now - 72000, 'f', 3));
  text.replace("NOW_2D", QByteArray::number(now - 172800, 'f', 3));
  write_text(path, text);
  EXPECT_EQ(load_recent_devices(path, now).size(), static_cast<std::size_t>(GetParam().hints));
}

// A file with a wrong outer shape yields no hints at all, while a bad entry costs only itself: of
// the four entries in the case with blank serials, only "b" remains. In the numeric text case the
// marker stands inside quotes, so a time written as a string is accepted too.
INSTANTIATE_TEST_SUITE_P(
    Shapes, CacheFiles,
    ::testing::Values(
        CacheCase{"fresh", R"({"saved_at": NOW_20H, "devices": [{"serial": "a", "label": "A"}]})", 1},
        CacheCase{"two_days_old", R"({"saved_at": NOW_2D, "devices": [{"serial": "a", "label": "A"}]})", 0},
        CacheCase{"top_level_list", R"([{"serial": "a"}])", 0},
        CacheCase{"saved_at_not_a_number", R"({"saved_at": "yesterday", "devices": [{"serial": "a"}]})", 0},
        CacheCase{"saved_at_numeric_text", R"({"saved_at": "NOW_20H", "devices": [{"serial": "a"}]})", 1},
        CacheCase{"saved_at_missing", R"({"devices": [{"serial": "a"}]})", 0},
        CacheCase{"devices_not_a_list", R"({"saved_at": NOW_20H, "devices": {"serial": "a"}})", 0},
        CacheCase{"blank_and_missing_serials_skipped",
                  R"({"saved_at": NOW_20H, "devices": [{"serial": "  "}, {"label": "x"}, 7, {"serial": "b"}]})", 1},
        CacheCase{"not_json", "{oops", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LaunchCache, AMissingLabelReadsAsDeviceAndSerialsAreTrimmed) {
  const QString path =
      QDir(QString::fromStdString(velmora::test::make_temp_dir("cache"))).filePath("recent-devices.json");
  // The first entry has no label and the second an empty one. Both must read as "device", and the
  // spaces around the first serial must go.
  write_text(path, QByteArray("{\"saved_at\": ") + QByteArray::number(now_s(), 'f', 3) +
                       ", \"devices\": [{\"serial\": \" R58N \"}, {\"serial\": \"x\", \"label\": \"\"}]}");
  const auto hints = load_recent_devices(path, now_s());
  ASSERT_EQ(hints.size(), 2u);
  EXPECT_EQ(hints[0], (DeviceHint{"R58N", "device"}));
  EXPECT_EQ(hints[1], (DeviceHint{"x", "device"}));
}

TEST(LaunchCache, KeepsOnlyOnlineDevicesAndLeavesTheFileWhenNoneIs) {
  const QString path =
      QDir(QString::fromStdString(velmora::test::make_temp_dir("cache"))).filePath("recent-devices.json");
  // Of the three devices only the first is kept: the second is not online, and the third is online
  // but has no serial to recognise it by.
  save_recent_devices(path, {dev("127.0.0.2:5555", "device", "IVI"), dev("R58N", "unauthorized"), dev("", "device")},
                      1000.5);
  const util::Json written = util::json_parse(velmora::test::read_file(path.toStdString()));
  EXPECT_EQ(written["saved_at"].get<double>(), 1000.5);
  ASSERT_EQ(written["devices"].size(), 1u);
  EXPECT_EQ(written["devices"][0]["serial"], "127.0.0.2:5555");
  // The label joins the model with the kind of connection, which is [net] for a serial made of
  // host and port.
  EXPECT_EQ(written["devices"][0]["label"], "IVI [net]");

  const std::string before = velmora::test::read_file(path.toStdString());
  // Nothing here is online, so the file must stay byte for byte as it was. Even a new saved_at of
  // 2000 would show up in the comparison.
  save_recent_devices(path, {dev("R58N", "offline")}, 2000);
  EXPECT_EQ(velmora::test::read_file(path.toStdString()), before);
}

// Hints are not devices the server has confirmed. A single empty report therefore clears them,
// although a confirmed list survives the first one.
TEST_F(LiveListTest, ACacheFromTwentyHoursAgoShowsVerifyingRowsUntilTheServerAnswers) {
  write_cache(now_s() - 72000, {{"127.0.0.9:5555", "IVI [net]"}, {"R58N", "Pixel [usb]"}});
  server.on("host:version", FakeAdbServer::okay("0029"));
  // The stream is scripted without any list, so the empty answer has to come from the devices-l
  // poll.
  server.on("host:track-devices-l", FakeAdbServer::track({}, 0ms));
  server.on("host:devices-l", FakeAdbServer::okay(""));
  QListWidget list;
  Window w;
  auto live = std::make_unique<LiveDeviceList>(&list, w.hooks(), nullptr, QStringLiteral("127.0.0.1"), server.port());
  // The first value is the time between scans and the second the life of the hints. At ten minutes
  // each, neither timer fires during the test.
  live->set_intervals(600000, 600000);
  live->start();
  // No events are processed since start(), so the hint rows must be in place by the time it
  // returns.
  EXPECT_EQ(rows(list), (QStringList{"🔄  IVI [net]  ·  verifying…", "🔄  Pixel [usb]  ·  verifying…"}));
  // A device that is not yet confirmed must not be opened, so its row is disabled.
  EXPECT_FALSE(list.item(0)->flags() & Qt::ItemIsEnabled);
  // Rendering the tooltip compares the text a user reads and leaves the markup around it free to
  // change.
  QTextDocument tip;
  tip.setHtml(list.item(0)->toolTip());
  EXPECT_EQ(tip.toPlainText(),
            "IVI [net]\n127.0.0.9:5555\n\nThis device was confirmed on the previous session. "
            "Velmora is verifying the current ADB connection.");
  // The answer is an empty list: it replaces the hints, and the hint
  // expiry finds nothing to do afterwards.
  ASSERT_TRUE(wait_until([&] { return rows(list) == QStringList{"No devices connected"}; }, 5000))
      << rows(list).join('|').toStdString();
  ASSERT_TRUE(wait_until([&] { return !w.adb_pill.empty(); }, 5000));
  EXPECT_EQ(w.adb_pill.front(), "ready");
  live->expire_cached_hint();
  EXPECT_EQ(rows(list), QStringList{"No devices connected"});
  EXPECT_TRUE(live->cached_devices().empty());
  live->close();
}

TEST_F(LiveListTest, HintsStillHeldWhenTheyExpireGiveWayToTheStartMessage) {
  write_cache(now_s() - 60, {{"R58N", "Pixel [usb]"}});
  QListWidget list;
  Window w;
  LiveDeviceList live(&list, w.hooks());
  // The hints expire after 50 ms while the next scan is ten minutes away, so only the expiry can
  // change the rows.
  live.set_intervals(600000, 50);
  live.show_launch_cache();  // no workers: nothing answers
  EXPECT_EQ(rows(list), QStringList{"🔄  Pixel [usb]  ·  verifying…"});
  ASSERT_TRUE(wait_until([&] { return rows(list) == QStringList{"🔄  Starting bundled ADB…"}; }, 3000))
      << rows(list).join('|').toStdString();
  live.close();
}

TEST_F(LiveListTest, ACacheFromTwoDaysAgoShowsNoRows) {
  write_cache(now_s() - 172800, {{"R58N", "Pixel [usb]"}});
  const int port = velmora::test::free_port();
  QListWidget list;
  Window w;
  NoAdb no_adb;
  LiveDeviceList live(&list, w.hooks(), nullptr, QStringLiteral("127.0.0.1"), port);
  live.start();
  EXPECT_TRUE(live.cached_devices().empty());
  // With no usable hints the list opens with a plain message instead of rows to be verified.
  EXPECT_EQ(rows(list), QStringList{"🔄  Connecting to ADB…"});
  // No adb: the start-up reports it and the list says so.
  ASSERT_TRUE(wait_until([&] { return !w.adb_pill.empty(); }, 5000));
  EXPECT_EQ(w.adb_pill.front(), "unavailable");
  // Checked without waiting again: by the time the indicator has its value, the list must already
  // show the message.
  EXPECT_EQ(rows(list), QStringList{"⚠  ADB unavailable — see the log"});
  ASSERT_FALSE(w.lines.empty());
  EXPECT_TRUE(w.lines.back().startsWith("[WARNING] ADB initialization note: "));
  EXPECT_FALSE(live.poll_timer_active()) << "the timer starts only once ADB is confirmed";
  live.close();
}

// ---------------------------------------------------------------- accepting lists

TEST_F(LiveListTest, TheFirstEmptyReportAfterDevicesIsIgnoredAndTheSecondEmptiesTheList) {
  QListWidget list;
  Window w;
  LiveDeviceList live(&list, w.hooks());
  // Reports are handed over directly and start() is never called, so no worker can slip another
  // list in between.
  live.on_devices({dev("127.0.0.2:5555", "device", "IVI")});
  EXPECT_EQ(rows(list), QStringList{"IVI [net]  ·  device"});
  EXPECT_EQ(w.count("[OK] Device found: IVI [net] · 127.0.0.2:5555 (device)"), 1);
  EXPECT_EQ(w.badge.back(), 1);

  // One empty report can be a passing gap. It refreshes the device indicator with the list that
  // still holds, and leaves the rows, the log and the seen serials alone.
  live.on_devices({});
  EXPECT_EQ(rows(list), QStringList{"IVI [net]  ·  device"}) << "a single empty report was taken";
  EXPECT_EQ(w.device_pill.back().size(), 1u) << "the pill keeps the last accepted list";
  EXPECT_EQ(w.count("[INFO] All devices disconnected"), 0);

  live.on_devices({});
  EXPECT_EQ(rows(list), QStringList{"No devices connected"});
  EXPECT_EQ(w.count("[INFO] All devices disconnected"), 1);
  EXPECT_EQ(w.badge.back(), 0);
  // The set exists and is empty, which differs from having no set at all.
  EXPECT_TRUE(live.seen_serials().has_value() && live.seen_serials()->isEmpty());

  // Once the list has been emptied, further empty reports must not log the disconnection again or
  // update the status.
  const int status_before = w.status_updates;
  live.on_devices({});
  EXPECT_EQ(w.count("[INFO] All devices disconnected"), 1);
  EXPECT_EQ(w.status_updates, status_before) << "a further empty report changed something";
}

TEST_F(LiveListTest, AnUnchangedListOnlyRefreshesThePill) {
  QListWidget list;
  Window w;
  LiveDeviceList live(&list, w.hooks());
  const DeviceList devices = {dev("R58N", "device", "Pixel")};
  live.on_devices(devices);
  const int status = w.status_updates;
  // The indicator is called for each report, even when nothing changed, so exactly one more call
  // is expected while the status count stays the same.
  const std::size_t pills = w.device_pill.size();
  live.on_devices(devices);
  EXPECT_EQ(w.status_updates, status);
  EXPECT_EQ(w.device_pill.size(), pills + 1);
  // After a live message the same list is shown again.
  live.set_live_message("⚠  ADB unavailable — see the log");
  // The devices equal the last accepted ones, but the message has taken their place on screen.
  // Comparing the lists alone would leave the message standing.
  live.on_devices(devices);
  EXPECT_EQ(rows(list), QStringList{"Pixel [usb]  ·  device"});
}

TEST_F(LiveListTest, AStateChangeRebuildsTheRowWithoutANewAnnouncement) {
  QListWidget list;
  Window w;
  LiveDeviceList live(&list, w.hooks());
  live.on_devices({dev("R58N", "unauthorized", "Pixel")});
  // Devices are announced by serial, not by state, so the change from unauthorized to device
  // redraws the row and adds no log line. The one announcement comes from the first report.
  live.on_devices({dev("R58N", "device", "Pixel")});
  EXPECT_EQ(rows(list), QStringList{"Pixel [usb]  ·  device"});
  int found = 0;
  for (const auto& l : w.lines) found += l.startsWith("[OK] Device found:");
  EXPECT_EQ(found, 1);
}

TEST_F(LiveListTest, ALeavingDeviceIsNotLoggedAndOneThatReturnsIsAnnouncedAgain) {
  QListWidget list;
  Window w;
  LiveDeviceList live(&list, w.hooks());
  live.on_devices({dev("A", "device", "One"), dev("B", "device", "Two")});
  // A shorter list that is not empty is accepted at once, and B is forgotten with it. That is why
  // the next report announces B as new.
  live.on_devices({dev("A", "device", "One")});
  live.on_devices({dev("A", "device", "One"), dev("B", "device", "Two")});
  EXPECT_EQ(w.count("[OK] Device found: One [usb] · A (device)"), 1);
  EXPECT_EQ(w.count("[OK] Device found: Two [usb] · B (device)"), 2);
  // One line for A and two for B make three, so nothing was logged when B left.
  EXPECT_EQ(w.lines.size(), 3u);
}

TEST_F(LiveListTest, RowsCarryTheSerialAnEscapedTooltipAndTheStateColour) {
  QListWidget list;
  Window w;
  LiveDeviceList live(&list, w.hooks());
  // Both the serial and the model contain markup, as a device can report any text about itself.
  live.on_devices({dev("<i>x</i>", "offline", "<b>Bold</b>")});
  QListWidgetItem* item = list.item(0);
  EXPECT_EQ(item->data(Qt::UserRole).toString(), "<i>x</i>");
  // Qt shows a tooltip as plain text unless it looks like rich text. Without this check, escaped
  // characters could appear to the user as raw entities.
  ASSERT_TRUE(Qt::mightBeRichText(item->toolTip()));
  QTextDocument tip;
  tip.setHtml(item->toolTip());
  // The tags must survive as visible characters. If the model went in without escaping, the first
  // line would read "Bold [usb]".
  EXPECT_EQ(tip.toPlainText(), "<b>Bold</b> [usb]\n<i>x</i>\nState: offline");
  EXPECT_FALSE(item->icon().isNull());
}

TEST_F(LiveListTest, ANonEmptyListIsWrittenToTheLaunchCache) {
  QListWidget list;
  Window w;
  LiveDeviceList live(&list, w.hooks());
  live.on_devices({dev("127.0.0.2:5555", "device", "IVI")});
  // Read straight after the report, so the cache must be written before on_devices returns.
  const util::Json written = util::json_parse(velmora::test::read_file(recent_devices_file().toStdString()));
  EXPECT_EQ(written["devices"][0]["serial"], "127.0.0.2:5555");
  EXPECT_NEAR(written["saved_at"].get<double>(), now_s(), 60);
}

TEST_F(LiveListTest, AScanFailureWithNothingKnownShowsTheMessageUntilTheNextScan) {
  QListWidget list;
  Window w;
  LiveDeviceList live(&list, w.hooks());
  // An error of 500 characters is cut to 400 in the log, while the row shows only a short fixed
  // message.
  live.on_device_poll_error(QString(500, QLatin1Char('e')));
  EXPECT_EQ(rows(list), QStringList{"⚠  Device scan failed — see the log"});
  EXPECT_EQ(w.lines.back(), "[WARNING] Device scan failed: " + QString(400, QLatin1Char('e')));
  EXPECT_EQ(w.adb_pill.back(), "scan issue");
  // No device was known, so there is nothing to protect and the first empty report replaces the
  // message at once.
  live.on_devices({});
  EXPECT_EQ(rows(list), QStringList{"No devices connected"});
  EXPECT_EQ(w.count("[INFO] All devices disconnected"), 0) << "nothing had been announced";
}

TEST_F(LiveListTest, AScanFailureKeepsAKnownList) {
  QListWidget list;
  Window w;
  LiveDeviceList live(&list, w.hooks());
  live.on_devices({dev("R58N", "device", "Pixel")});
  // A failed scan says nothing about the devices themselves, so the rows stay and only the log
  // gains a line. This text is short and is logged uncut.
  live.on_device_poll_error("adb devices timed out after 3.0s");
  EXPECT_EQ(rows(list), QStringList{"Pixel [usb]  ·  device"});
  EXPECT_EQ(w.lines.back(), "[WARNING] Device scan failed: adb devices timed out after 3.0s");
}

TEST_F(LiveListTest, ActivatingARowHandsItsTargetToTheWindow) {
  QListWidget list;
  Window w;
  LiveDeviceList live(&list, w.hooks());
  // Has no model, so the saved name falls back to the product, "panther". It is also unauthorized,
  // which must not keep its row from opening.
  Device plain = dev("R58N", "unauthorized");
  plain.product = "panther";
  live.on_devices({dev("127.0.0.7:5555", "device", "IVI"), plain});
  // Emits the signal by hand, in place of a double click or the Enter key.
  Q_EMIT list.itemActivated(list.item(0));
  Q_EMIT list.itemActivated(list.item(1));
  ASSERT_EQ(w.opened.size(), 2u);
  // Whole records: no field of another type is set either.
  EXPECT_EQ(w.opened[0], state::SavedTarget::network("IVI", "127.0.0.7", 5555)) << w.opened[0].to_json().dump();
  EXPECT_EQ(w.opened[1], state::SavedTarget::usb("panther", "R58N")) << w.opened[1].to_json().dump();
  // A message row opens nothing.
  live.set_live_message("No devices connected");
  Q_EMIT list.itemActivated(list.item(0));
  EXPECT_EQ(w.opened.size(), 2u);
}

TEST_F(LiveListTest, TheListIsAsTallAsSixRowsAtMost) {
  QListWidget list;
  Window w;
  LiveDeviceList live(&list, w.hooks());
  DeviceList two, eight;
  for (int i = 0; i < 8; ++i) {
    eight.push_back(dev(QStringLiteral("S%1").arg(i), "device"));
    if (i < 2) two.push_back(eight.back());
  }
  live.on_devices(two);
  const int h2 = list.height();
  live.on_devices(eight);
  const int h8 = list.height();
  // A row counts as at least 28 pixels high, even if the style asks for less.
  const int row = std::max(list.sizeHintForRow(0), 28);
  // With rows of 28 and a frame of 1, two devices need 2 * 28 + 2 + 4 = 62 pixels. Eight devices
  // get room for six rows, 6 * 28 + 2 + 4 = 174, and the rest must be scrolled to.
  EXPECT_EQ(h2, 2 * row + 2 * list.frameWidth() + 4);
  EXPECT_EQ(h8, 6 * row + 2 * list.frameWidth() + 4);
}

// The window deletes the list before the object that fills it: the rows the
// list's model reports removed as it goes, and reports that come after, meet
// no half-deleted list (the sanitizer build reports the call on one).
TEST_F(LiveListTest, AListDeletedBeforeItsFillerIsLeftAlone) {
  // Held by a pointer so that it can be deleted while the object that fills it is still alive.
  auto list = std::make_unique<QListWidget>();
  Window w;
  LiveDeviceList live(list.get(), w.hooks());
  live.on_devices({dev("S1", "device"), dev("S2", "device")});
  ASSERT_EQ(list->count(), 2);
  list.reset();
  // Each call from here on would normally touch the widget, and all of them must do without it.
  live.on_devices({dev("S3", "device")});
  live.set_live_message("No devices connected");
  live.fit_live_list();
  // The badge goes from 2 to 1, which shows that the report was still processed and not dropped
  // along with the widget.
  EXPECT_EQ(w.badge.back(), 1);
}

TEST_F(LiveListTest, ClosingCutsTheWorkersSoNoLateResultChangesTheList) {
  server.on("host:version", FakeAdbServer::okay("0029"));
  server.on("host:track-devices-l",
            {{"OKAY", 0ms, false}, {FakeAdbServer::frame(two_devices()), 300ms, false}, {"", 24h, false}});
  // Both answers are held back for 300 ms, long enough for close() to come first. A worker that
  // was not cut off would then deliver two devices.
  server.on("host:devices-l", {{"", 300ms, false}, {"OKAY" + FakeAdbServer::frame(two_devices()), 0ms, true}});
  QListWidget list;
  Window w;
  LiveDeviceList live(&list, w.hooks(), nullptr, QStringLiteral("127.0.0.1"), server.port());
  live.start();
  live.close();
  // Every worker has ended; whatever they sent has been delivered by now.
  ASSERT_TRUE(
      wait_until([&] { return !live.tracker_running() && !live.poll_running() && !live.adb_init_running(); }, 5000));
  QCoreApplication::processEvents();
  // The message set by start() is still there, and the badge was never set, so no list was
  // accepted after closing.
  EXPECT_EQ(rows(list), QStringList{"🔄  Connecting to ADB…"});
  EXPECT_TRUE(w.badge.empty());
  EXPECT_FALSE(live.poll_timer_active());
}

// ---------------------------------------------------------------- against adb

class LiveListAdb : public velmora::test::SimDeviceTest {
 protected:
  // The cache is removed before the simulator starts, so the first rows come from the server and
  // not from an earlier test's devices.
  void SetUp() override {
    QFile::remove(recent_devices_file());
    SimDeviceTest::SetUp();
  }
  // The workers must end before the simulator is torn down, because they talk to the adb server it
  // runs.
  void TearDown() override {
    EXPECT_TRUE(workers_settled());
    SimDeviceTest::TearDown();
  }
};

TEST_F(LiveListAdb, ShowsTheHeadUnitAndFollowsTheTrackerAndTheScans) {
  auto& unit = sim().start_device("headunit");
  QListWidget list;
  Window w;
  auto live =
      std::make_unique<LiveDeviceList>(&list, w.hooks(), nullptr, QStringLiteral("127.0.0.1"), sim().server_port());
  live->set_intervals(600000, 1500);  // only the tracker and explicit scans
  live->start();
  const QString serial = QString::fromStdString(unit.serial());
  const QString row = QStringLiteral("NL_IVI_3 [net]  ·  device");
  // Waits for the whole list to equal this one row, so messages shown during start-up are passed
  // over.
  ASSERT_TRUE(wait_until([&] { return rows(list) == QStringList{row}; }, 10000)) << rows(list).join('|').toStdString();
  ASSERT_TRUE(wait_until([&] { return !w.adb_pill.empty(); }, 10000));
  EXPECT_EQ(w.adb_pill.front(), "ready");
  EXPECT_EQ(w.badge.back(), 1);
  EXPECT_EQ(w.device_pill.back().size(), 1u);
  EXPECT_EQ(w.count("[OK] Device found: NL_IVI_3 [net] · " + serial + " (device)"), 1);
  const util::Json cache = util::json_parse(velmora::test::read_file(recent_devices_file().toStdString()));
  EXPECT_EQ(cache["devices"][0]["serial"], serial.toStdString());
  EXPECT_EQ(cache["devices"][0]["label"], "NL_IVI_3 [net]");
  // Lets the start-up's own scan finish. With the next timed scan ten minutes away, what changes
  // after this comes through the tracking stream.
  ASSERT_TRUE(wait_until([&] { return !live->poll_running() && !live->adb_init_running(); }, 10000));

  // A second device reaches the list through the tracking stream.
  auto& phone = sim().start_device("phone");
  ASSERT_TRUE(wait_until([&] { return list.count() == 2; }, 5000)) << rows(list).join('|').toStdString();
  EXPECT_TRUE(live->tracker_running());

  // Two separate commands, so the stream may report a list with only the phone before it reports
  // an empty one.
  sim().adb({"disconnect", unit.serial()});
  sim().adb({"disconnect", phone.serial()});
  // Waits on the counter because the first empty report changes nothing in the rows that could be
  // waited for.
  ASSERT_TRUE(wait_until([&] { return live->empty_device_count() >= 1; }, 5000));
  EXPECT_NE(rows(list), QStringList{"No devices connected"}) << "the first empty report emptied the list";
  // The stream has no further change to report, so the second empty report has to come from a scan
  // asked for here.
  live->poll_devices();
  ASSERT_TRUE(wait_until([&] { return rows(list) == QStringList{"No devices connected"}; }, 10000));
  EXPECT_EQ(w.count("[INFO] All devices disconnected"), 1);
  live->close();
  // Waits for the workers while the list and the hooks they report to still exist.
  ASSERT_TRUE(wait_until([&] { return !live->tracker_running() && !live->poll_running(); }, 5000));
}

}  // namespace
}  // namespace velmora::gui
