// The logcat argument vector and the batch's option check, without a device.
#include <gtest/gtest.h>

#include "velmora/core/handler.h"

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

}  // namespace
}  // namespace velmora
