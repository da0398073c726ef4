// Shell commands, batches, streams and sessions against a simulated device
// through Debian's real adb.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>
#include <QFile>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "simdevice/sim_fixture.h"
#include "support/core_test_util.h"
#include "support/sim_handler.h"
#include "support/test_env.h"
#include "velmora/core/handler.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// The adb processes whose parent is this test (running or not yet reaped).
int adb_children() {
  // Walks /proc and counts the entries that are named adb and have this process as their parent.
  // It returns -1 when /proc can't be opened, so a check for 0 children fails instead of passing
  // without having looked.
  int count = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The command name stands in parentheses and may itself hold blanks or parentheses, so its end
    // is the last ')'. For "412 (adb) S 77 ..." open is 4 and close is 8, which gives comm "adb",
    // and the rest from index 10 starts with state S and parent 77.
    const auto close = stat.rfind(')');
    const auto open = stat.find('(');
    // A process that ends between readdir and the read leaves an empty line, which is skipped
    // here.
    if (close == std::string::npos || open == std::string::npos) continue;
    const std::string comm = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == static_cast<long>(getpid()) && comm == "adb") ++count;
  }
  closedir(proc);
  return count;
}

// An unreadable file gives an empty string, so a missing save file fails any comparison with
// expected lines.
std::string read_all(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll().toStdString();
}

class ShellOnDevice : public test::SimDeviceTest {
 protected:
  std::unique_ptr<ADBHandler> handler_for(const test::SimDevice& dev) { return test::sim_handler(sim(), dev); }
};

TEST_F(ShellOnDevice, CommandLineReachesTheShellUnchanged) {
  auto& dev = sim().start_device("phone");
  auto h = handler_for(dev);
  // The two blanks test the quoting: 'a  b' is 4 characters plus echo's line feed, so wc prints 5.
  // Had the blanks been squeezed to one it would print 4.
  const CommandResult r = h->shell(QStringLiteral("echo 'a  b' | wc -c; echo done >&2; exit 3")).unwrap();
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.stdout_text().trimmed(), QStringLiteral("5"));
  EXPECT_TRUE(r.err.contains(QStringLiteral("done")));
}

TEST_F(ShellOnDevice, BatchStopsAtTheFirstFailureUnlessToldToKeepGoing) {
  auto& dev = sim().start_device("phone");
  auto h = handler_for(dev);
  const QStringList cmds{QStringLiteral("echo one"), QStringLiteral("false"), QStringLiteral("echo three")};
  // The failing command's own result is kept, so stopping at "false" gives 2 results, not 1.
  EXPECT_EQ(h->shell_many(cmds).unwrap().size(), 2u);
  const auto all = h->shell_many(cmds, ShellManyOptions{.stop_on_error = false}).unwrap();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].stdout_text().trimmed(), QStringLiteral("three"));
}

TEST_F(ShellOnDevice, StreamStopsOnMatchAndSavesEveryLineConsumed) {
  auto& dev = sim().start_device("phone");
  auto h = handler_for(dev);
  const QString saved = QString::fromStdString(test::make_temp_dir()) + QStringLiteral("/out/lines.txt");
  // The loop never ends by itself, so only the match or the 20 s limit can finish the call. The
  // anchors in ^line3$ keep the pattern from matching a longer line such as line30.
  const StreamResult r =
      h->stream(Words{Word("shell"), Word("i=0; while true; do i=$((i+1)); echo line$i; sleep 0.05; done")},
                StreamOptions{.match = PatternArg(QStringLiteral("^line3$")),
                              .stop_on_match = true,
                              .save_to = saved,
                              .timeout = Timeout(Seconds::whole(20))})
          .unwrap();
  // The matching line counts as consumed: it is in the total of 3 and in the saved file.
  EXPECT_EQ(r.lines, 3);
  EXPECT_EQ(r.matches, QStringList{QStringLiteral("line3")});
  QFile f(saved);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("line1\nline2\nline3\n"));
}

TEST_F(ShellOnDevice, SessionSendsAndReadsAndClosesFromAnotherThread) {
  auto& dev = sim().start_device("phone");
  auto h = handler_for(dev);
  auto session = h->open_shell(false).unwrap();
  // The shell has to work out $((40+2)), so hello-42 can't be a mere echo of the typed line.
  ASSERT_TRUE(session->send_line(QStringLiteral("echo hello-$((40+2))")));
  QByteArray got;
  // Output may arrive in pieces, so reads are added up until the text appears. The deadline is
  // checked only between reads.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!got.contains("hello-42") && std::chrono::steady_clock::now() < until) got += session->read();
  EXPECT_TRUE(got.contains("hello-42"));
  std::thread closer([&] { session->close(); });
  // A read blocked on the idle shell returns once the other thread closes it.
  while (!session->at_eof()) session->read();
  closer.join();
  EXPECT_FALSE(session->running());
}

// However a stream ends, its adb child is gone when it returns, and the save
// file holds exactly the lines that were consumed.
TEST_F(ShellOnDevice, StreamLeavesNoChildAndSavesEveryConsumedLine) {
  auto& dev = sim().start_device("phone");
  auto h = handler_for(dev);
  const QString dir = QString::fromStdString(test::make_temp_dir("streams"));
  const Words ticking{Word("shell"), Word("i=0; while true; do i=$((i+1)); echo tick$i; sleep 0.05; done")};
  ASSERT_EQ(adb_children(), 0);

  // One way for a stream to end. The loop below adds save_to and on_line to the options, so the
  // table holds only what differs.
  struct Case {
    const char* name;
    Words args;
    StreamOptions options;
    bool stop_from_other_thread;
  };
  // Shared by pointer between the two stop cases, so it must outlive the streams and be cleared
  // before each run.
  StopEvent stop{false};
  std::vector<Case> cases;
  cases.push_back({"end_of_output", Words{Word("shell"), Word("echo one; echo two; printf three")}, {}, false});
  // At one line per 50 ms, 0.6 s leaves room for about a dozen ticks, well above the more than 2
  // checked below.
  cases.push_back({"time_out", ticking, StreamOptions{.timeout = Timeout(Seconds::decimal(0.6))}, false});
  cases.push_back(
      {"match", ticking, StreamOptions{.match = PatternArg(QStringLiteral("tick4$")), .stop_on_match = true}, false});
  cases.push_back({"stop_request", ticking, StreamOptions{.stop_event = &stop}, true});
  cases.push_back(
      {"silent_child_stopped", Words{Word("shell"), Word("sleep 30")}, StreamOptions{.stop_event = &stop}, true});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier stop case leaves this true, which would end the next one at once.
    stop = false;
    const QString saved = dir + u'/' + QString::fromLatin1(c.name) + QStringLiteral(".txt");
    c.options.save_to = saved;
    QStringList seen;
    c.options.on_line = [&](const QString& line) { seen << line; };
    std::thread stopper;
    if (c.stop_from_other_thread)
      stopper = std::thread([&] {
        // The delay lets the ticking case print several lines before the stop arrives.
        std::this_thread::sleep_for(700ms);
        stop = true;
      });
    const auto started = std::chrono::steady_clock::now();
    const StreamResult r = h->stream(c.args, c.options).unwrap();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Joined before the next round, so that a late write can't set the shared stop flag for
    // another case.
    if (stopper.joinable()) stopper.join();
    // Well below the 30 s sleep of the silent child, so the stop must take effect while no line
    // arrives.
    EXPECT_LT(took, 8.0);
    EXPECT_EQ(adb_children(), 0);
    EXPECT_EQ(r.lines, seen.size());
    // The callback's lines are the reference for the file. Each gets a line feed, even "three",
    // which printf wrote without one.
    std::string want;
    for (const QString& l : seen) want += l.toStdString() + "\n";
    EXPECT_EQ(read_all(saved), want);
    const std::string name = c.name;
    if (name == "end_of_output") {
      EXPECT_EQ(seen, (QStringList{"one", "two", "three"}));
    } else if (name == "match") {
      EXPECT_EQ(seen.last(), QStringLiteral("tick4"));
    } else if (name == "time_out" || name == "stop_request") {
      EXPECT_GT(seen.size(), 2);
    }
  }

  // A callback that throws ends the stream too, child included.
  EXPECT_THROW(
      h->stream(ticking, StreamOptions{.on_line = [](const QString&) { throw std::runtime_error("boom"); }}).unwrap(),
      std::runtime_error);
  // The exception passes through stream and unwrap, and the child must already be gone when it is
  // caught.
  EXPECT_EQ(adb_children(), 0);
}

TEST_F(ShellOnDevice, SessionWhoseShellExited) {
  auto& dev = sim().start_device("phone");
  auto h = handler_for(dev);
  auto session = h->open_shell(false).unwrap();
  ASSERT_TRUE(session->send_line(QStringLiteral("echo bye; exit 0")));
  QByteArray got;
  // One 10 s deadline covers both loops: reading to the end and waiting for the process to exit.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!session->at_eof() && std::chrono::steady_clock::now() < until) got += session->read();
  EXPECT_TRUE(got.contains("bye"));
  EXPECT_TRUE(session->at_eof());
  // After the end of output a read gives nothing and returns, rather than waiting for more.
  EXPECT_TRUE(session->read().isEmpty());
  while (session->running() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(session->running());
  // Sending to a shell that has exited is reported as false, not thrown.
  EXPECT_FALSE(session->send(QStringLiteral("echo again\n")));
  // Closing twice, here after the shell has already exited, must do no harm and leave no child.
  session->close();
  session->close();
  EXPECT_EQ(adb_children(), 0);
}

TEST_F(ShellOnDevice, BootWaitGivesUpAtItsLimit) {
  // The simulated device answers normally but keeps sys.boot_completed at "0", so the wait can end
  // only at its limit.
  auto& dev = sim().start_device(
      test::SimFixture::profile_with("phone", [](nlohmann::json& p) { p["properties"]["sys.boot_completed"] = "0"; }));
  auto h = handler_for(dev);
  const auto started = std::chrono::steady_clock::now();
  try {
    h->wait_for_boot(Seconds::decimal(2.5)).unwrap();
    FAIL() << "a device that never finishes booting was reported booted";
  } catch (const ADBTimeoutError& e) {
    EXPECT_EQ(std::string(e.what()), dev.serial() + " did not finish booting within 2.5 s");
  }
  // Guards against giving up early, which the message alone would not show.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2500ms);
  // With true as the second argument the failure is read from the result, without a throw. The
  // limit is printed without a trailing zero: 1.0 becomes "1 s".
  auto safe = h->wait_for_boot(Seconds::decimal(1.0), true);
  EXPECT_FALSE(safe.ok());
  EXPECT_EQ(safe.error_text(), QString::fromStdString(dev.serial() + " did not finish booting within 1 s"));
}

}  // namespace
}  // namespace velmora
