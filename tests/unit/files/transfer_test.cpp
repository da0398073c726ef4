// Push and pull watched as a child: progress from adb's redrawn lines, the
// end of the transfer, failures, the deadline, cancel and the local path
// checks, against the stand-in adb; and the reading of adb's real progress
// output as recorded from a terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <time.h>

#include <QDir>
#include <QFile>
#include <filesystem>
#include <fstream>

#include "support/fakeadb_env.h"
#include "support/test_env.h"
#include "velmora/core/exit_marker.h"
#include "velmora/core/handler.h"
#include "velmora/core/transfer_output.h"
#include "velmora/exceptions.h"
#include "velmora/util/json.h"

using namespace velmora;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using velmora::test::FakeAdb;
using Json = nlohmann::json;

namespace {

std::shared_ptr<ADBHandler> handler() {
  ADBConfig::Fields f;
  f.adb_server_port = 15998;
  return velmora::test::fakeadb_handler(QStringLiteral("SER1"), {}, f);
}

using velmora::test::read_file;

QString temp_file(const std::string& bytes) {
  const std::string dir = velmora::test::make_temp_dir("src");
  std::ofstream(dir + "/data.bin", std::ios::binary) << bytes;
  return QString::fromStdString(dir + "/data.bin");
}

// ---- the output reader ----

TEST(TransferOutput, LinesEndAtCarriageReturnsLineFeedsOrBothWhateverTheChunks) {
  const QByteArray text = "[  5%] /sdcard/x\r[ 50%] /sdcard/x\r\nsummary\n\xc3\xa9t\xc3\xa9\rtail";
  const QStringList expected = {QStringLiteral("[  5%] /sdcard/x"), QStringLiteral("[ 50%] /sdcard/x"),
                                QStringLiteral("summary"), QString::fromUtf8("\xc3\xa9t\xc3\xa9"),
                                QStringLiteral("tail")};
  for (int size : {1, 2, 3, 7, 1000}) {
    transfer::LineSplitter splitter;
    QStringList got;
    for (int i = 0; i < text.size(); i += size) got << splitter.feed(text.mid(i, size));
    got << splitter.finish();
    EXPECT_EQ(got, expected) << "chunks of " << size;
  }
}

TEST(TransferOutput, ThePercentageIsFoundAnywhereInALine) {
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"[ 42%] /sdcard/x", 42},
      {"[100%] /sdcard/x", 100},
      {"/sdcard/x: [  7%] again", 7},
      {"[%] x", std::nullopt},
      {"x: 1 file pushed, 0 skipped. 70.6 MB/s (30000000 bytes in 0.405s)", std::nullopt},
      {"[ 9 %]", std::nullopt}};
  for (const auto& [line, pct] : cases) EXPECT_EQ(transfer::progress_percent(QString::fromUtf8(line)), pct) << line;
}

// What the watch is handed of adb's redraws: every line that can change the
// last line it names on failure, adb's error line or the percentage; never a
// second copy of a line or a redraw of a percentage already passed on.
TEST(TransferOutput, OnlyRedrawsThatCanChangeWhatIsShownArePassedOn) {
  const struct {
    std::vector<const char*> lines;
    std::vector<const char*> kept;
  } cases[] = {
      {{"[ 10%] /sdcard/x\x1b[K", "[ 10%] /sdcard/x\x1b[K", "[ 11%] /sdcard/x\x1b[K"},
       {"[ 10%] /sdcard/x\x1b[K", "[ 11%] /sdcard/x\x1b[K"}},
      // a folder: the same percentage with another file's name
      {{"[ 10%] /sdcard/d/a", "[ 10%] /sdcard/d/b", "[ 12%] /sdcard/d/b"},
       {"[ 10%] /sdcard/d/a", "[ 12%] /sdcard/d/b"}},
      // messages between redraws stay; a redraw after them only with a new percentage
      {{"[  5%] /sdcard/x", "adb: warning: slow", "[  5%] /sdcard/x", "[  6%] /sdcard/x"},
       {"[  5%] /sdcard/x", "adb: warning: slow", "[  6%] /sdcard/x"}},
      {{"[  5%] /sdcard/x", "adb: warning: slow", "adb: warning: slow", "[  5%] /sdcard/y"},
       {"[  5%] /sdcard/x", "adb: warning: slow"}},
      // an error written over a redraw of the same percentage
      {{"[ 99%] /sdcard/x", "[ 99%] /sdcard/xadb: error: failed to copy", "[ 99%] /sdcard/x"},
       {"[ 99%] /sdcard/x", "[ 99%] /sdcard/xadb: error: failed to copy"}},
      {{"", "", "summary: 1 file pushed", ""}, {"", "summary: 1 file pushed", ""}},
  };
  for (const auto& c : cases) {
    transfer::RedrawFilter filter;
    std::vector<std::string> kept;
    for (const char* l : c.lines)
      if (filter.keep(QString::fromUtf8(l))) kept.emplace_back(l);
    EXPECT_EQ(kept, std::vector<std::string>(c.kept.begin(), c.kept.end())) << c.lines.front();
  }
}

// Debian's adb 1.0.41 pushing 20 MiB to the simulated device, standard
// output on a pseudo-terminal, recorded byte for byte.
TEST(TransferOutput, RecordedTerminalProgressOfARealPush) {
  const std::string recorded = read_file(std::string(VELMORA_TESTDATA) + "/push_progress.pty");
  ASSERT_FALSE(recorded.empty());
  transfer::LineSplitter splitter;
  QStringList lines;
  for (std::size_t i = 0; i < recorded.size(); i += 5)
    lines << splitter.feed(QByteArray::fromStdString(recorded.substr(i, 5)));
  lines << splitter.finish();
  std::vector<int> percents;
  for (const QString& l : lines)
    if (auto p = transfer::progress_percent(l)) percents.push_back(*p);
  ASSERT_GT(percents.size(), 10u);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(percents.front(), 0);
  EXPECT_EQ(percents.back(), 100);
  EXPECT_THAT(lines.last().toStdString(), HasSubstr("1 file pushed, 0 skipped."));
  EXPECT_THAT(lines.last().toStdString(), HasSubstr("(20971520 bytes in"));
}

// ---- push and pull with the stand-in ----

TEST(Transfer, ProgressIsReportedOncePerChangeThenOneHundred) {
  FakeAdb adb({{"rules",
                {{{"command", "^push "},
                  {"stream",
                   {{{"stdout", "[ 10%] /sdcard/x\r"}},
                    {{"stdout", "[ 10%] /sdcard/x\r"}},
                    {{"stdout", "[ 55%] /sdcard/x\r"}},
                    {{"stdout", "x: 1 file pushed, 0 skipped. 7.1 MB/s (5 bytes in 0.001s)\n"}}}}}}}});
  std::vector<int> seen;
  const QString src = temp_file("12345");
  const TransferResult r =
      handler()
          ->push(src, QStringLiteral("/sdcard/x"), TransferOptions{.on_progress = [&](int p) { seen.push_back(p); }})
          .unwrap();
  EXPECT_THAT(seen, ElementsAre(10, 55, 100));
  EXPECT_EQ(r.source, src);
  EXPECT_EQ(r.dest, QStringLiteral("/sdcard/x"));
  EXPECT_EQ(r.direction, TransferDirection::Push);
  EXPECT_EQ(r.size_bytes, 5);
  EXPECT_EQ(r.files, 1);
  EXPECT_THAT(adb.commands(), ElementsAre("-P 15998 -s SER1 push " + src.toStdString() + " /sdcard/x"));
}

// adb redraws its line for every block; the watch loop is not woken for a
// redraw that changes nothing, yet no line is lost: each percentage is
// reported once, in order, and the failure names adb's error line, or with
// redraws only how far it got (never a redraw itself).
TEST(Transfer, AFloodOfRedrawsKeepsEveryPercentageAndTheLastLine) {
  std::string flood;
  for (int i = 0; i < 5000; ++i) flood += "[ 10%] /sdcard/big\r";
  for (int i = 0; i < 3000; ++i) flood += "[ 99%] /sdcard/big\r";
  const struct {
    std::string tail;
    std::string expected_error;
  } cases[] = {
      {"adb: error: failed to copy\n", "adb pull failed (exit 1): adb: error: failed to copy"},
      {"", "adb pull failed (exit 1): stopped at 99% without an error message from adb"},
      {"adb: error: failed to copy\n\rbig: 0 files pulled, 0 skipped.\n",
       "adb pull failed (exit 1): adb: error: failed to copy"},
  };
  for (const auto& c : cases) {
    FakeAdb adb({{"rules", {{{"command", "^pull "}, {"stdout", flood + c.tail}, {"exit_code", 1}}}}});
    const std::string dir = velmora::test::make_temp_dir("dst");
    std::vector<int> seen;
    try {
      handler()->pull(QStringLiteral("/sdcard/big"), QString::fromStdString(dir + "/big"),
                      TransferOptions{.on_progress = [&](int p) { seen.push_back(p); }});
      ADD_FAILURE() << "a failed pull reported success";
    } catch (const ADBTransferError& e) {
      EXPECT_EQ(std::string(e.what()), c.expected_error);
    }
    EXPECT_THAT(seen, ElementsAre(10, 99)) << c.expected_error;
  }
}

// adb redraws a line for every block, hundreds of times a second: the
// reader lets them gather and takes many with one read, instead of waking
// for each one (a voluntary context switch per wake-up).
TEST(Transfer, RedrawsArrivingOneByOneAreReadInBatches) {
  nlohmann::json stream = nlohmann::json::array();
  const int redraws = 600;
  for (int i = 0; i < redraws; ++i)
    stream.push_back({{"stdout", "[ " + std::to_string(10 + i / 100) + "%] /sdcard/x\x1b[K\r"}, {"delay_ms", 1}});
  stream.push_back({{"stdout", "x: 1 file pushed, 0 skipped.\n"}});
  FakeAdb adb({{"rules", {{{"command", "^push "}, {"stream", stream}}}}});
  const auto switches = [] {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw;
  };
  std::vector<int> seen;
  const QString src = temp_file("1");
  const long before = switches();
  handler()
      ->push(src, QStringLiteral("/sdcard/x"), TransferOptions{.on_progress = [&](int p) { seen.push_back(p); }})
      .unwrap();
  const long woken = switches() - before;
  EXPECT_THAT(seen, ElementsAre(10, 11, 12, 13, 14, 15, 100));
  EXPECT_LT(woken, redraws / 3) << "the reader woke for every redraw";
}

// adb draws progress only on a terminal (the stand-in, like it, answers by
// what its standard output is): live progress gives it one, without it adb
// writes into a pipe and only the end's 100 is reported.
TEST(Transfer, LiveProgressGivesAdbATerminalAndWithoutItAPipe) {
  Json rules = Json::array();
  for (const bool terminal : {true, false}) {
    const std::string out = terminal ? "[ 20%] x\r[ 70%] x\rx: 1 file\n" : "x: 1 file\n";
    rules.push_back({{"command", "^push "}, {"terminal", terminal}, {"stdout", out}});
    rules.push_back({{"command", "^pull /sdcard/x (.*)$"},
                     {"terminal", terminal},
                     {"stdout", out},
                     {"write_file", {{"path", "{1}"}, {"content", "x"}}}});
  }
  FakeAdb adb({{"rules", rules}});
  const QString src = temp_file("12345");
  const std::string dst = velmora::test::make_temp_dir("dst") + "/x";
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live ? "live" : "not live");
    std::vector<int> pushed, pulled;
    handler()
        ->push(src, QStringLiteral("/sdcard/x"),
               TransferOptions{.on_progress = [&](int p) { pushed.push_back(p); }, .live_progress = live})
        .unwrap();
    handler()
        ->pull(QStringLiteral("/sdcard/x"), QString::fromStdString(dst),
               TransferOptions{.on_progress = [&](int p) { pulled.push_back(p); }, .live_progress = live})
        .unwrap();
    const std::vector<int> expected = live ? std::vector<int>{20, 70, 100} : std::vector<int>{100};
    EXPECT_EQ(pushed, expected);
    EXPECT_EQ(pulled, expected);
  }
}

TEST(Transfer, AFailingCallbackNeverStopsTheTransfer) {
  FakeAdb adb({{"rules", {{{"command", "^push "}, {"stdout", "[ 50%] /sdcard/x\rdone\n"}}}}});
  const auto r = handler()->push(temp_file("1"), QStringLiteral("/sdcard/x"),
                                 TransferOptions{.on_progress = [](int) { throw std::runtime_error("display gone"); }});
  EXPECT_TRUE(r.ok());
}

TEST(Transfer, ANonZeroExitIsATransferErrorWithTheLastLine) {
  FakeAdb adb({{"rules",
                {{{"command", "^pull "}, {"stdout", "[ 37%] /sdcard/big\r"}, {"exit_code", 1}},
                 {{"command", "^push "}, {"exit_code", 1}}}}});
  const std::string dir = velmora::test::make_temp_dir("dst");
  try {
    handler()->pull(QStringLiteral("/sdcard/big"), QString::fromStdString(dir + "/big"));
    FAIL() << "a failed pull reported success";
  } catch (const ADBTransferError& e) {
    EXPECT_EQ(std::string(e.what()), "adb pull failed (exit 1): stopped at 37% without an error message from adb");
  }
  try {
    handler()->push(temp_file("x"), QStringLiteral("/sdcard/x"));
    FAIL() << "a failed push reported success";
  } catch (const ADBTransferError& e) {
    EXPECT_EQ(std::string(e.what()), "adb push failed (exit 1): (no output)");
  }
  const auto safe = handler()->push(temp_file("x"), QStringLiteral("/sdcard/x"), {}, true);
  EXPECT_FALSE(safe.ok());
  EXPECT_EQ(safe.error_name(), QStringLiteral("ADBTransferError"));
}

TEST(Transfer, AMissingLocalSourceFailsBeforeAdbStarts) {
  FakeAdb adb({{"rules", {{{"match", ".*"}}}}});
  try {
    handler()->push(QStringLiteral("~/no/such/file"), QStringLiteral("/sdcard/x"));
    FAIL();
  } catch (const ADBTransferError& e) {
    EXPECT_EQ(std::string(e.what()), "Local path does not exist: ~/no/such/file");
  }
  EXPECT_TRUE(adb.commands().empty());
}

TEST(Transfer, ALocalPathLikeAnOptionReachesAdbAsAPath) {
  FakeAdb adb({{"rules",
                {{{"command", "^pull /sdcard/x (.*)$"}, {"write_file", {{"path", "{1}"}, {"content", "x"}}}},
                 {{"match", ".*"}}}}});
  const std::string dir = velmora::test::make_temp_dir("cwd");
  const QString saved = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir)));
  std::ofstream(dir + "/-rf") << "x";
  handler()->push(QStringLiteral("-rf"), QStringLiteral("sdcard//x/"));
  handler()->pull(QStringLiteral("/sdcard/x"), QStringLiteral("--help"));
  QDir::setCurrent(saved);
  // The device path is normalised; its trailing "/" (a folder) stays. A pull
  // is received beside its destination, under a name that is no option.
  // (The pull first asks the device for links inside the path: a shell
  // command, left out here.)
  std::vector<std::string> transfers;
  for (const std::string& c : adb.commands())
    if (c.find(" shell ") == std::string::npos) transfers.push_back(c);
  EXPECT_THAT(transfers, ElementsAre("-P 15998 -s SER1 push ./-rf /sdcard/x/",
                                     MatchesRegex("-P 15998 -s SER1 pull /sdcard/x /.*/\\.velmora-pull-[^/]+/--help")));
  EXPECT_EQ(velmora::test::read_file(dir + "/--help"), "x");
}

TEST(Transfer, APullIntoAnExistingFolderMeasuresTheNewEntry) {
  const std::string dir = velmora::test::make_temp_dir("dst");
  FakeAdb adb({{"rules",
                {{{"command", "^pull /sdcard/d (.*)$"}, {"write_file", {{"path", "{1}"}, {"content", "1234567"}}}},
                 {{"command", "^pull /sdcard/f (.*)$"}, {"write_file", {{"path", "{1}"}, {"content", "123"}}}}}}});
  const auto into = handler()->pull(QStringLiteral("/sdcard/d/"), QString::fromStdString(dir)).unwrap();
  EXPECT_EQ(into.size_bytes, 7);
  EXPECT_EQ(into.source, QStringLiteral("/sdcard/d/"));
  const auto fresh = handler()->pull(QStringLiteral("/sdcard/f"), QString::fromStdString(dir + "/new")).unwrap();
  EXPECT_EQ(fresh.size_bytes, 3);
  EXPECT_EQ(fresh.files, 1);
}

TEST(Transfer, WaitingForAdbToExitAfterItsOutputEndedCostsNoProcessorTime) {
  // adb closes its output a little before it exits; here the gap is long.
  FakeAdb adb({{"rules", {{{"command", "^push "}, {"stdout", "x: 1 file pushed.\n"}, {"linger_ms", 1500}}}}});
  const auto cpu_seconds = [] {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  };
  const QString src = temp_file("1");
  const auto started = std::chrono::steady_clock::now();
  const double cpu_before = cpu_seconds();
  const auto r = handler()->push(src, QStringLiteral("/sdcard/x"));
  const double cpu_used = cpu_seconds() - cpu_before;
  ASSERT_TRUE(r.ok());
  ASSERT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1400)) << "the exit was not awaited";
  EXPECT_LT(cpu_used, 0.3) << "the wait for the exit spun";
}

TEST(Transfer, ADeadlineStopsAHungTransfer) {
  FakeAdb adb({{"rules", {{{"command", "^pull "}, {"stdout", "[  1%] /sdcard/x\r"}, {"hang", true}}}}});
  const std::string dir = velmora::test::make_temp_dir("dst");
  const auto started = std::chrono::steady_clock::now();
  try {
    handler()->pull(QStringLiteral("/sdcard/x"), QString::fromStdString(dir + "/x"),
                    TransferOptions{.timeout = Timeout(Seconds::whole(1))});
    FAIL();
  } catch (const ADBTimeoutError& e) {
    EXPECT_EQ(std::string(e.what()), "adb pull timed out after 1s");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(Transfer, ACancelSetBeforehandStopsAdbAtOnce) {
  FakeAdb adb({{"rules", {{{"command", "^push "}, {"hang", true}}}}});
  StopEvent cancel{true};
  const auto started = std::chrono::steady_clock::now();
  try {
    handler()->push(temp_file("x"), QStringLiteral("/sdcard/x"), TransferOptions{.cancel_event = &cancel});
    FAIL();
  } catch (const ADBTransferError& e) {
    EXPECT_EQ(std::string(e.what()), "adb push cancelled");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(Files, AModeThatIsNotOctalIsRefusedBeforeAnythingRuns) {
  // The stand-in answers for the device: it reports the status the way the
  // script sent around every file command would.
  exit_marker::set_nonce_for_tests(QStringLiteral("t0"));
  FakeAdb adb(
      {{"rules",
        {{{"command", "chmod 0755 -- /sdcard/x"}, {"stdout", "velmora-exit-status:t0:0\n"}}, {{"match", ".*"}}}}});
  for (const char* mode : {"9x", "12345", "64", "", "0o644"})
    EXPECT_THROW(handler()->chmod(QStringLiteral("/sdcard/x"), QString::fromLatin1(mode)), std::invalid_argument)
        << mode;
  EXPECT_TRUE(adb.commands().empty());
  EXPECT_TRUE(handler()->chmod(QStringLiteral("/sdcard/x"), QStringLiteral("0755")).unwrap());
  exit_marker::set_nonce_for_tests({});
  EXPECT_THAT(adb.commands(),
              ElementsAre(AllOf(StartsWith("-P 15998 -s SER1 shell "), HasSubstr("\nchmod 0755 -- /sdcard/x\n"))));
}

}  // namespace
