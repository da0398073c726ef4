// The logcat argument vector and the batch's option check, without a device;
// a stream's lines as the stand-in adb prints them.
#include <gtest/gtest.h>

#include <fstream>

#include "support/fakeadb_env.h"
#include "velmora/core/handler.h"
#include "velmora/results.h"

namespace velmora {
namespace {

std::vector<std::string> texts(const Words& words) {
  std::vector<std::string> out;
  for (const auto& w : words) out.push_back(w.text().toStdString());
  return out;
}

struct WordsCase {
  const char* name;
  LogcatOptions options;
  std::vector<std::string> want;
};

void PrintTo(const WordsCase& c, std::ostream* os) { *os << c.name; }

class LogcatWords : public ::testing::TestWithParam<WordsCase> {};

TEST_P(LogcatWords, Built) { EXPECT_EQ(texts(ADBHandler::logcat_words(GetParam().options)), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    Options, LogcatWords,
    ::testing::Values(
        WordsCase{"defaults", {}, {"logcat", "-v", "threadtime"}},
        WordsCase{"crash_preset",
                  {.crashes = true},
                  {"logcat", "-v", "threadtime", "-b", "crash", "-b", "main", "-b", "system", "*:E"}},
        WordsCase{"crash_preset_keeps_given_buffers_and_priority",
                  {.buffers = {QStringLiteral("events")}, .priority = QStringLiteral("W"), .crashes = true},
                  {"logcat", "-v", "threadtime", "-b", "events", "*:W"}},
        WordsCase{"dump_tail_tag_priority",
                  {.tag = QStringLiteral("ActivityManager"), .priority = QStringLiteral("I"), .dump = true, .tail = 100},
                  {"logcat", "-d", "-t", "100", "-v", "threadtime", "ActivityManager:I", "*:S"}},
        WordsCase{"live_tail_uses_capital_T", {.fmt = QString(), .tail = 1}, {"logcat", "-T", "1"}},
        WordsCase{"zero_tail_is_no_tail", {.tail = 0}, {"logcat", "-v", "threadtime"}},
        WordsCase{"tag_alone_is_verbose", {.tag = QStringLiteral("X")}, {"logcat", "-v", "threadtime", "X:V", "*:S"}},
        WordsCase{"filterspecs_win_over_tag",
                  {.tag = QStringLiteral("X"), .priority = QStringLiteral("E"),
                   .filterspecs = {QStringLiteral("A:I"), QStringLiteral("B:W")}},
                  {"logcat", "-v", "threadtime", "A:I", "B:W"}}),
    [](const ::testing::TestParamInfo<WordsCase>& info) { return std::string(info.param.name); });

std::unique_ptr<ADBHandler> unreachable_handler() {
  ADBConfig::Fields f;
  f.adb_path = QStringLiteral("/nonexistent/adb");
  f.serial = QStringLiteral("SER");
  return std::make_unique<ADBHandler>(ADBConfig::make_shared(f));
}

TEST(ShellMany, UnknownOptionsRefusedBeforeAnythingRuns) {
  auto h = unreachable_handler();
  try {
    h->shell_many({QStringLiteral("true")}, {{QStringLiteral("retries"), 3.0},
                                             {QStringLiteral("check"), true},
                                             {QStringLiteral("Attempts"), true}});
    FAIL() << "accepted unknown options";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "shell_many() got unexpected keyword argument(s): Attempts, retries");
  }
  EXPECT_THROW(h->shell_many({QStringLiteral("true")}, {{QStringLiteral("su"), 1.0}}), std::invalid_argument);
}

TEST(Stream, BadPatternAndUnwritableSaveFileFailBeforeStarting) {
  auto h = unreachable_handler();
  EXPECT_THROW(h->stream({Word("logcat")}, StreamOptions{.match = PatternArg(QStringLiteral("a[b"))}).unwrap(),
               std::invalid_argument);
  auto safe = h->logcat(LogcatOptions{.grep = PatternArg(QStringLiteral("(x"))}, true);
  EXPECT_FALSE(safe.ok());
  EXPECT_THROW(h->stream({Word("logcat")}, StreamOptions{.save_to = QStringLiteral("/proc/velmora-no/x.txt")}).unwrap(),
               std::exception);
}

// Every line of a stream reaches the consumer as QString::fromUtf8 reads it,
// without the carriage returns at its end, however long it is, wherever its
// first non-ASCII byte lies, and however the reads cut the output; a copy
// the consumer keeps is never changed by the lines after it.
TEST(Stream, EveryLineArrivesDecodedAndTheCopiesKeptStayIntact) {
  std::vector<std::string> raw;
  for (int length = 0; length <= 40; ++length) {
    std::string line;
    for (int i = 0; i < length; ++i) line += static_cast<char>('a' + (i + length) % 26);
    raw.push_back(line);
    for (int at : {0, length / 2, length - 1}) {
      if (length == 0) break;
      std::string accented = line;
      accented.replace(static_cast<std::size_t>(at), 1, "\xc3\xa9");  // é
      raw.push_back(accented);
    }
  }
  for (const char* odd : {"a\r", "b\r\r", "\r", "c\rd", "\xff\xfe broken \xe2\x82",
                          "0123456789abcdef\r", "0123456789abcdef0\xf0\x9f\x98\x80", "\tlog\ttabs"}) {
    raw.emplace_back(odd);
  }
  raw.emplace_back("nul\0inside", 11);
  // Enough lines that the pipe's reads end inside lines.
  for (int i = 0; i < 3000; ++i) raw.push_back("12-15 20:31:55.100  1000  2000 I ActivityManager: Start proc " + std::to_string(i));
  const std::string dir = test::make_temp_dir("stream-lines");
  std::string bytes;
  for (const std::string& line : raw) bytes += line + "\n";
  bytes += "last line without a line feed";
  raw.emplace_back("last line without a line feed");
  std::ofstream(dir + "/out.txt", std::ios::binary) << bytes;
  test::FakeAdb fake{{"rules", {{{"match", "logcat"}, {"stdout_file", dir + "/out.txt"}}}}};
  auto h = test::fakeadb_handler(QStringLiteral("emulator-5554"));
  for (const bool clean : {false, true}) {
    SCOPED_TRACE(clean ? "cleaned" : "as printed");
    QStringList seen;
    const StreamResult r = h->stream({Word("logcat"), Word("-d")},
                                     StreamOptions{.on_line = [&](const QString& line) { seen << line; }, .clean = clean})
                               .unwrap();
    ASSERT_EQ(seen.size(), static_cast<qsizetype>(raw.size()));
    EXPECT_EQ(r.lines, seen.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
      QString want = QString::fromUtf8(raw[i].data(), static_cast<int>(raw[i].size()));
      while (want.endsWith(u'\r')) want.chop(1);
      if (clean) want = strip_ansi(want);
      ASSERT_EQ(seen[static_cast<qsizetype>(i)], want) << "line " << i;
    }
  }
}

}  // namespace
}  // namespace velmora
