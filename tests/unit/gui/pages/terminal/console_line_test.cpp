// The console's edit line on its own: caret moves over surrogate pairs and
// words, the erasing keys at the line's ends, history browsing past either
// end, and which part of the line the candidate cycle replaces.
#include <gtest/gtest.h>

#include <vector>

#include "velmora/gui/pages/terminal/console_line.h"

namespace velmora::gui {
namespace {

// U+1F600, one character of two UTF-16 units.
const QString FACE = QString::fromUtf8("\xF0\x9F\x98\x80");

TEST(ConsoleLineTest, ASurrogatePairIsOneCharacterForEveryKey) {
  ConsoleLine l;
  l.set(u'a' + FACE + u'b');
  l.left();
  EXPECT_EQ(l.cursor(), 3);
  l.left();
  EXPECT_EQ(l.cursor(), 1);  // over both halves
  l.right();
  EXPECT_EQ(l.cursor(), 3);
  EXPECT_TRUE(l.backspace());
  EXPECT_EQ(l.text(), QStringLiteral("ab"));
  EXPECT_EQ(l.cursor(), 1);
  l.insert(FACE);
  l.home();
  l.right();
  EXPECT_TRUE(l.erase_forward());
  EXPECT_EQ(l.text(), QStringLiteral("ab"));
}

TEST(ConsoleLineTest, WordMovesAndCtrlWStopAtBlanks) {
  struct Case {
    const char* line;
    int caret;
    int word_left;
    int word_right;
    const char* after_ctrl_w;
  };
  const std::vector<Case> cases{
      {"ls  /sdcard/Do", 14, 4, 14, "ls  "},
      {"ls  /sdcard/Do", 4, 0, 14, "/sdcard/Do"},
      {"cd a   ", 7, 3, 7, "cd "},
      {"  x", 0, 0, 2, "  x"},
      {"", 0, 0, 0, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    ConsoleLine l;
    l.set(QString::fromLatin1(k.line));
    l.home();
    for (int i = 0; i < k.caret; ++i) l.right();
    ConsoleLine left = l, right = l, erase = l;
    left.word_left();
    right.word_right();
    erase.erase_word();
    EXPECT_EQ(left.cursor(), k.word_left);
    EXPECT_EQ(right.cursor(), k.word_right);
    EXPECT_EQ(erase.text(), QString::fromLatin1(k.after_ctrl_w));
  }
}

TEST(ConsoleLineTest, ErasingKeysAtTheEndsChangeNothing) {
  ConsoleLine l;
  l.set(QStringLiteral("ab"));
  EXPECT_FALSE(l.erase_forward());
  l.home();
  EXPECT_FALSE(l.backspace());
  EXPECT_EQ(l.text(), QStringLiteral("ab"));
}

TEST(ConsoleLineTest, HistoryBrowsingStopsAtTheOldestAndEndsOnAnEmptyLine) {
  ConsoleLine l;
  EXPECT_FALSE(l.older());
  EXPECT_FALSE(l.newer());
  for (const char* line : {"one", "", "two"}) l.remember(QString::fromLatin1(line));
  EXPECT_EQ(l.older(), QStringLiteral("two"));
  EXPECT_EQ(l.older(), QStringLiteral("one"));
  EXPECT_FALSE(l.older());
  EXPECT_EQ(l.newer(), QStringLiteral("two"));
  EXPECT_EQ(l.newer(), QString());
  EXPECT_EQ(l.newer(), QString());
  // A new line starts browsing below it again.
  l.older();
  l.remember(QStringLiteral("three"));
  EXPECT_EQ(l.older(), QStringLiteral("three"));
}

TEST(ConsoleLineTest, TheCycleReplacesTheAskedWordOrFromWhereTheAnswerParted) {
  struct Case {
    const char* asked;
    const char* shown;   // the line after the listing's answer
    const char* before;  // what stays before each candidate
  };
  const std::vector<Case> cases{
      {"ls /sd", "ls /sd", "ls "},
      {"ls /sdcard/My", "ls '/sdcard/My ", "ls "},
      {"   ls a", "ls a", ""},
      {"ls ", "ls ", "ls "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.asked);
    ConsoleLine l;
    l.set(QString::fromLatin1(k.shown));
    l.start_cycle({QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")}, QString::fromLatin1(k.asked));
    ASSERT_TRUE(l.cycling());
    QString candidate;
    EXPECT_EQ(l.step_cycle(false, candidate), QString::fromLatin1(k.before));
    EXPECT_EQ(candidate, QStringLiteral("x"));
    l.step_cycle(false, candidate);
    l.step_cycle(false, candidate);
    l.step_cycle(false, candidate);
    EXPECT_EQ(candidate, QStringLiteral("x"));  // round again
    l.step_cycle(true, candidate);
    EXPECT_EQ(candidate, QStringLiteral("z"));
  }
  ConsoleLine fresh;
  fresh.start_cycle({QStringLiteral("a"), QStringLiteral("b")}, QString());
  fresh.forget_cycle();
  EXPECT_FALSE(fresh.cycling());
}

}  // namespace
}  // namespace velmora::gui
