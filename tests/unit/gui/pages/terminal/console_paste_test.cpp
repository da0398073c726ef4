// The console's paste queue on its own: how a paste is cut into lines and a
// tail around the edit line's caret, when it counts as multi-line, how more
// text joins it, and that text pasted behind waiting keys keeps its place.
#include <gtest/gtest.h>

#include <vector>

#include "velmora/gui/pages/terminal/console_paste.h"

namespace velmora::gui {
namespace {

TEST(ConsolePasteTest, APasteIsCutAroundTheCaretIntoLinesAndATail) {
  struct Case {
    const char* line;
    int cursor;
    const char* text;
    std::vector<const char*> lines;  // the first one included
    const char* tail;
    bool multi;
  };
  const std::vector<Case> cases{
      {"", 0, "one\n", {"one"}, "", false},
      {"", 0, "one\ntwo", {"one"}, "two", true},
      {"ec", 1, "ch\no x\n", {"ech", "o x"}, "c", true},
      {"ab", 2, "\n", {"ab"}, "", false},
      {"", 0, "$(reboot)\n'; rm -rf /\n-x", {"$(reboot)", "'; rm -rf /"}, "-x", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    ConsolePaste p;
    std::vector<QString> got{p.start(QString::fromLatin1(k.line), k.cursor, QString::fromLatin1(k.text))};
    EXPECT_TRUE(p.active());
    EXPECT_EQ(p.multi(), k.multi);
    while (p.lines_left()) got.push_back(p.take_line());
    ASSERT_EQ(got.size(), k.lines.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], QString::fromLatin1(k.lines[i]));
    bool multi = false;
    EXPECT_EQ(p.take_tail(multi), QString::fromLatin1(k.tail));
    EXPECT_EQ(multi, k.multi);
    EXPECT_FALSE(p.tail_left());
    EXPECT_FALSE(p.multi());  // spent
  }
}

TEST(ConsolePasteTest, MoreTextJoinsTheTailAndMakesThePasteMultiLine) {
  ConsolePaste p;
  EXPECT_EQ(p.start(QString(), 0, QStringLiteral("a\n")), QStringLiteral("a"));
  ASSERT_FALSE(p.multi());
  p.set_watching_block(true);
  p.add(QStringLiteral("b"));
  EXPECT_FALSE(p.lines_left());
  EXPECT_TRUE(p.watching_block());  // no line break yet: nothing changes
  p.add(QStringLiteral("c\nd"));
  EXPECT_TRUE(p.multi());
  EXPECT_FALSE(p.watching_block());
  EXPECT_EQ(p.take_line(), QStringLiteral("bc"));
  bool multi = false;
  EXPECT_EQ(p.take_tail(multi), QStringLiteral("d"));
}

TEST(ConsolePasteTest, TextPastedBehindWaitingKeysWaitsInOrder) {
  ConsolePaste p;
  p.start(QString(), 0, QStringLiteral("a\nb\n"));
  p.wait(ConsolePaste::Waiting{false, Qt::Key_X, Qt::NoModifier, QStringLiteral("x")});
  p.add(QStringLiteral("later\n"));
  EXPECT_EQ(p.take_line(), QStringLiteral("b"));
  EXPECT_FALSE(p.lines_left());  // the later paste did not join the lines
  ASSERT_TRUE(p.keys_waiting());
  EXPECT_EQ(p.take_waiting().text, QStringLiteral("x"));
  const ConsolePaste::Waiting pasted = p.take_waiting();
  EXPECT_TRUE(pasted.is_paste);
  EXPECT_EQ(pasted.text, QStringLiteral("later\n"));
  EXPECT_FALSE(p.keys_waiting());
}

TEST(ConsolePasteTest, CancelDropsEverything) {
  ConsolePaste p;
  p.start(QString(), 0, QStringLiteral("a\nb\nc"));
  p.wait(ConsolePaste::Waiting{});
  p.set_watching_block(true);
  p.set_tail_open(true);
  p.cancel();
  EXPECT_FALSE(p.active() || p.lines_left() || p.tail_left() || p.keys_waiting() || p.multi() ||
               p.watching_block() || p.tail_open());
}

}  // namespace
}  // namespace velmora::gui
