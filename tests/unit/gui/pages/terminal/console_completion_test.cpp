// The console's completion on its own: what an answer does to the edit line
// (a new line, the only candidate in place of the last word, quoted for the
// shell, or a listing), and a completion function that fails or is absent.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "velmora/gui/pages/terminal/console_completion.h"

namespace velmora::gui {
namespace {

// POSIX single quotes, as the Android terminal quotes a candidate.
QString single_quoted(const QString& s) {
  QString q = s;
  // Nothing can be escaped inside single quotes, so each quote closes the string, adds an escaped
  // quote and opens a new string: it's becomes 'it'\''s'.
  q.replace(u'\'', QLatin1String("'\\''"));
  return u'\'' + q + u'\'';
}

TEST(ConsoleCompletionTest, AnAnswerGivesANewLineTheOnlyCandidateOrAListing) {
  struct Case {
    const char* name;
    const char* now;
    // The line the answer proposes; nullopt means it proposes none.
    std::optional<QString> line;
    QStringList options;
    // nullopt means the edit line is left alone, which is also expected when the proposed line
    // equals the present one.
    std::optional<QString> want_line;
    bool list;
  };
  // The last word begins after the last blank, so "cat /sdcard/no" keeps "cat " and the quoted
  // candidate follows. After "cat " that word is empty and the candidate is simply appended. A
  // proposed line wins over a single candidate and goes in unquoted, and two candidates ask for a
  // listing whether or not the line changes.
  const std::vector<Case> cases{
      {"nothing", "ls /sd", std::nullopt, {}, std::nullopt, false},
      {"a new line", "ls /sd", QStringLiteral("ls /sdcard/"), {}, QStringLiteral("ls /sdcard/"), false},
      {"the same line", "ls /sd", QStringLiteral("ls /sd"), {}, std::nullopt, false},
      {"one candidate for the last word",
       "cat /sdcard/no",
       std::nullopt,
       {"/sdcard/notes; rm -rf $(x)"},
       QStringLiteral("cat '/sdcard/notes; rm -rf $(x)'"),
       false},
      {"one candidate with a line feed and markup",
       "cat x",
       std::nullopt,
       {"x\n<b>y</b>"},
       QStringLiteral("cat 'x\n<b>y</b>'"),
       false},
      {"one candidate with a quote", "cat it", std::nullopt, {"it's"}, QStringLiteral("cat 'it'\\''s'"), false},
      {"one candidate, the line ends with a blank",
       "cat ",
       std::nullopt,
       {"-x \"y\""},
       QStringLiteral("cat '-x \"y\"'"),
       false},
      {"one candidate and a new line",
       "cat /sdcard/no",
       QStringLiteral("cat /sdcard/notes"),
       {"notes"},
       QStringLiteral("cat /sdcard/notes"),
       false},
      {"candidates listed", "ls /sdcard/D", std::nullopt, {"DCIM/", "Download/"}, std::nullopt, true},
      {"candidates listed after a new line",
       "ls /sdcard/D",
       QStringLiteral("ls /sdcard/D"),
       {"DCIM/", "Download/"},
       std::nullopt,
       true},
      {"candidates listed with their common part",
       "ls /s",
       QStringLiteral("ls /sdcard/"),
       {"a", "b"},
       QStringLiteral("ls /sdcard/"),
       true},
  };
  ConsoleCompletion completion;
  // The answers below are handed straight to outcome(), so this function's empty answer plays no
  // part; the quote given with it shapes the single-candidate rows.
  completion.set([](const QString&) { return ConsoleCompletion::Answer{}; }, single_quoted);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // One object serves all rows, so an outcome must not depend on the answer before it.
    const auto got = completion.outcome(QString::fromUtf8(k.now), ConsoleCompletion::Answer{k.line, k.options});
    EXPECT_EQ(got.line, k.want_line);
    EXPECT_EQ(got.list, k.list);
  }
}

TEST(ConsoleCompletionTest, WithoutAQuoteTheCandidateGoesInAsGiven) {
  ConsoleCompletion completion;
  EXPECT_FALSE(completion.enabled());
  // With no function set, ask() reports no answer instead of failing.
  EXPECT_FALSE(completion.ask(QStringLiteral("ls")).has_value());
  // The quote argument is left out here, so quoted() has to hand its text back unchanged.
  completion.set([](const QString& line) { return ConsoleCompletion::Answer{line + u'x', {}}; });
  EXPECT_TRUE(completion.enabled());
  EXPECT_EQ(completion.quoted(QStringLiteral("a b'c")), QStringLiteral("a b'c"));
  // Only the last word "C:\Pro" is replaced; the blank inside the candidate stays bare because no
  // quote was set.
  EXPECT_EQ(completion.outcome(QStringLiteral("dir C:\\Pro"), {std::nullopt, {"C:\\Program Files\\"}}).line,
            QStringLiteral("dir C:\\Program Files\\"));
  EXPECT_EQ(completion.ask(QStringLiteral("ls"))->line, QStringLiteral("lsx"));
}

TEST(ConsoleCompletionTest, ThePromptAfterAListingComesFromItsProvider) {
  ConsoleCompletion completion;
  // Without a provider the prompt is an empty string, not an error.
  EXPECT_EQ(completion.prompt_after_listing(), QString());
  completion.set_prompt_provider([] { return QStringLiteral("PS C:\\> "); });
  EXPECT_EQ(completion.prompt_after_listing(), QStringLiteral("PS C:\\> "));
}

TEST(ConsoleCompletionTest, AFailingCompletionGivesNoAnswer) {
  ConsoleCompletion completion;
  // The return type is spelled out because a body that only throws would be deduced as void, which
  // does not fit a function returning an Answer.
  completion.set([](const QString&) -> ConsoleCompletion::Answer { throw std::runtime_error("device gone"); });
  // The exception has to end inside ask(); the caller sees the same nullopt as when no function is
  // set.
  EXPECT_FALSE(completion.ask(QStringLiteral("ls /sd")).has_value());
}

}  // namespace
}  // namespace velmora::gui
