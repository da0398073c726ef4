// The logcat argument vector and the batch's option check, without a device;
// a stream's lines as the stand-in adb prints them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string_view>

#include "support/fakeadb_env.h"
#include "velmora/core/clean_lines.h"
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
        WordsCase{
            "dump_tail_tag_priority",
            {.tag = QStringLiteral("ActivityManager"), .priority = QStringLiteral("I"), .dump = true, .tail = 100},
            {"logcat", "-d", "-t", "100", "-v", "threadtime", "ActivityManager:I", "*:S"}},
        WordsCase{"live_tail_uses_capital_T", {.fmt = QString(), .tail = 1}, {"logcat", "-T", "1"}},
        WordsCase{"zero_tail_is_no_tail", {.tail = 0}, {"logcat", "-v", "threadtime"}},
        WordsCase{"tag_alone_is_verbose", {.tag = QStringLiteral("X")}, {"logcat", "-v", "threadtime", "X:V", "*:S"}},
        WordsCase{"filterspecs_win_over_tag",
                  {.tag = QStringLiteral("X"),
                   .priority = QStringLiteral("E"),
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
    h->shell_many(
        {QStringLiteral("true")},
        {{QStringLiteral("retries"), 3.0}, {QStringLiteral("check"), true}, {QStringLiteral("Attempts"), true}});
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
  for (const char* odd : {"a\r", "b\r\r", "\r", "c\rd", "\xff\xfe broken \xe2\x82", "0123456789abcdef\r",
                          "0123456789abcdef0\xf0\x9f\x98\x80", "\tlog\ttabs"}) {
    raw.emplace_back(odd);
  }
  raw.emplace_back("nul\0inside", 11);
  // Enough lines that the pipe's reads end inside lines.
  for (int i = 0; i < 3000; ++i)
    raw.push_back("12-15 20:31:55.100  1000  2000 I ActivityManager: Start proc " + std::to_string(i));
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
    const StreamResult r =
        h->stream({Word("logcat"), Word("-d")},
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

// ---------------------------------------------------------------- runs of clean lines

// What a run is, one byte at a time: the whole lines before the first byte
// that is not printable ASCII, a tab or a line feed.
detail::CleanRun reference_run(std::string_view data) {
  detail::CleanRun run;
  std::size_t lines = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto byte = static_cast<unsigned char>(data[i]);
    if (byte == '\n') {
      ++lines;
      run = {i + 1, lines};
    } else if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) {
      break;
    }
  }
  return run;
}

TEST(CleanRun, TableOfLines) {
  struct Case {
    std::string data;
    std::size_t bytes, lines;
  };
  const std::vector<Case> cases = {
      {"", 0, 0},
      {"\n", 1, 1},
      {"\n\n\n", 3, 3},
      {"abc", 0, 0},                           // no line feed: no whole line
      {"abc\nde", 4, 1},                       // the cut-off line stays out
      {"a\tb\n", 4, 1},                        // tabs are kept by cleaning
      {"ok\n\x1b[31mred\x1b[0m\nok\n", 3, 1},  // ESC
      {"ok\r\nok\n", 0, 0},                    // CR LF: the CR goes
      {"ok\nlone\rcr\n", 3, 1},                // lone CR
      {std::string("ok\nnul\0x\n", 9), 3, 1},  // NUL
      {"ok\ndel\x7f\n", 3, 1},                 // DEL
      {"ok\ncaf\xc3\xa9\n", 3, 1},             // non-ASCII, valid UTF-8
      {"ok\n\xff\xfe\n", 3, 1},                // broken UTF-8
      {"~ !\n", 4, 1},                         // the ends of the printable range
      {"\x1f\n", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.data));
    const detail::CleanRun run = detail::clean_run(c.data.data(), c.data.size());
    EXPECT_EQ(run.bytes, c.bytes);
    EXPECT_EQ(run.lines, c.lines);
  }
}

// Sixteen bytes are looked at together: wherever the first byte that ends
// a run lies in a group, and however long the lines are, the run is the one
// found byte by byte.
TEST(CleanRun, EveryPlaceOfTheFirstOtherByte) {
  for (int length : {0, 1, 7, 15, 16, 17, 31, 32, 33, 100}) {
    std::string clean;
    for (int n = 0; clean.size() < 700; ++n) {
      for (int i = 0; i < length + n % 3; ++i) clean += static_cast<char>(' ' + (i * 7 + n) % 95);
      clean += '\n';
    }
    for (std::size_t at = 0; at <= clean.size(); ++at) {
      for (const char other : {'\x1b', '\r', '\0', '\x7f', '\x80', '\xc3', '\xff'}) {
        std::string data = clean;
        if (at < data.size()) data[at] = other;
        const detail::CleanRun want = reference_run(data);
        const detail::CleanRun got = detail::clean_run(data.data(), data.size());
        ASSERT_EQ(got.bytes, want.bytes) << "length " << length << ", other byte at " << at;
        ASSERT_EQ(got.lines, want.lines) << "length " << length << ", other byte at " << at;
      }
    }
  }
  // More line feeds than one byte lane can count.
  const std::string feeds(100000, '\n');
  EXPECT_EQ(detail::clean_run(feeds.data(), feeds.size()).lines, feeds.size());
}

// The text a stream's lines become on their way out: each line as UTF-8
// and a line feed, line by line or in runs, as the command line prints them.
struct Printed {
  std::string text;
  std::size_t in_runs = 0;  // bytes that came in runs
  std::size_t lines_alone = 0;
  StreamOptions options() {
    StreamOptions o;
    o.on_line = [this](const QString& line) {
      text += line.toUtf8().toStdString() + "\n";
      ++lines_alone;
    };
    o.on_lines = [this](std::string_view lines) {
      ASSERT_FALSE(lines.empty());
      ASSERT_EQ(lines.back(), '\n');
      text += lines;
      in_runs += lines.size();
    };
    return o;
  }
};

// Output that holds every kind of line cleaning changes, or decoding
// could: whatever the stand-in prints, and wherever the reads cut it, the
// text handed on in runs and line by line is the text of the lines one by
// one (decoded, carriage returns off the end, cleaned, encoded again).
TEST(Stream, RunsOfLinesGiveTheBytesTheLinesGiveOneByOne) {
  const std::vector<std::string> table = {
      "12-15 20:31:55.100  1000  2000 I ActivityManager: Start proc 1:com.example.app/u0a1",
      "",
      "\x1b[31mE/red\x1b[0m and \x1b]0;title\x07 and \x1b"
      "Dtwo-char",
      "\x1b[1mbold\x1b[0m only escape sequences",
      "\x1b"
      "Dtwo-char escape",
      "crlf\r",
      "lone\rcr",
      "crs\r\r",
      "\r",
      "broken \xff\xfe utf-8 \xe2\x82",
      std::string("nul\0inside", 10),
      "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80",
      "\tindented\twith tabs",
      "del\x7f and bell\x07",
      "\xef\xbb\xbf"
      "bom",
      "\xed\xa0\x80 surrogate half",
      "\xc0\xaf overlong",
      "\xef\xbf\xbe noncharacter",
      std::string(5000, 'L'),
  };
  // The table many times over, each copy shifted by a few bytes, so that the
  // pipe's reads end inside every kind of line.
  std::vector<std::string> lines;
  for (int copy = 0; copy < 300; ++copy) {
    lines.push_back(std::string(static_cast<std::size_t>(copy % 37), 'p') + " plain");
    for (const std::string& line : table) lines.push_back(line);
  }
  lines.emplace_back("last line without a line feed");
  std::string bytes;
  for (std::size_t i = 0; i < lines.size(); ++i) bytes += lines[i] + (i + 1 < lines.size() ? "\n" : "");
  const std::string dir = test::make_temp_dir("stream-runs");
  std::ofstream(dir + "/out.txt", std::ios::binary) << bytes;
  // Then reads cut on purpose: inside a clean line, inside an escape
  // sequence, between the CR and the LF, and a run that ends the output.
  const std::vector<std::string> steps = {"plain start of a li",
                                          "ne\nsecond \x1b[3",
                                          "2mgreen\x1b[0m\r",
                                          "\nclean\nclean too\n",
                                          "cut\r",
                                          "\n\n",
                                          "tail\n"};
  nlohmann::json stream = nlohmann::json::array();
  std::string all = bytes;
  for (const std::string& step : steps) {
    stream.push_back({{"stdout", step}, {"delay_ms", 30}});
    all += step;
  }
  // The lines one by one, split at line feeds; the last step ends with one.
  std::string want;
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t nl = all.find('\n', at);
    const std::string line = all.substr(at, nl - at);
    QString text = QString::fromUtf8(line.data(), static_cast<int>(line.size()));
    while (text.endsWith(u'\r')) text.chop(1);
    want += strip_ansi(text).toUtf8().toStdString() + "\n";
    at = nl + 1;
  }
  test::FakeAdb fake{{"rules", {{{"match", "logcat"}, {"stdout_file", dir + "/out.txt"}, {"stream", stream}}}}};
  auto h = test::fakeadb_handler(QStringLiteral("emulator-5554"));
  const std::size_t line_count = static_cast<std::size_t>(std::count(want.begin(), want.end(), '\n'));

  Printed fast;
  const StreamResult r = h->stream({Word("logcat"), Word("-d")}, fast.options()).unwrap();
  EXPECT_EQ(fast.text, want);
  EXPECT_EQ(static_cast<std::size_t>(r.lines), line_count);
  // Most of it did come in runs, and every line that needs work came alone.
  EXPECT_GT(fast.in_runs, want.size() / 2);
  EXPECT_GE(fast.lines_alone, 300u * 15);

  // Anything else that looks at the lines takes every one of them alone,
  // with the same text.
  const std::string saved = dir + "/saved.txt";
  struct Other {
    const char* name;
    std::function<void(StreamOptions&)> set;
  };
  const std::vector<Other> others = {
      {"keep", [](StreamOptions& o) { o.keep = [](const QString&) { return true; }; }},
      {"match", [](StreamOptions& o) { o.match = PatternArg(QStringLiteral("never there")); }},
      {"save_to", [&](StreamOptions& o) { o.save_to = QString::fromStdString(saved); }},
  };
  for (const Other& other : others) {
    SCOPED_TRACE(other.name);
    Printed alone;
    StreamOptions o = alone.options();
    other.set(o);
    const StreamResult ra = h->stream({Word("logcat"), Word("-d")}, o).unwrap();
    EXPECT_EQ(alone.text, want);
    EXPECT_EQ(alone.in_runs, 0u);
    EXPECT_EQ(static_cast<std::size_t>(ra.lines), line_count);
  }
  std::ifstream in(saved, std::ios::binary);
  const std::string saved_text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(saved_text, want);
}

}  // namespace
}  // namespace velmora
