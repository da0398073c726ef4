// The archive form of shell output on its own: which escape forms vanish,
// which characters are dropped, and what an escape left open at the end of
// a chunk does to the next one, up to the carry's limit.
#include <gtest/gtest.h>

#include <vector>

#include "velmora/gui/pages/terminal/console_archive.h"

namespace velmora::gui {
namespace {

TEST(ConsoleArchiveText, EscapeFormsAndControlCharacters) {
  struct Case {
    const char* name;
    QString chunk;
    QString archived;
  };
  const std::vector<Case> cases{
      {"CSI with parameters and intermediates", QStringLiteral("a\x1b[1;31 qb"), QStringLiteral("ab")},
      {"OSC ended by ST", QStringLiteral("a\x1b]2;t\x1b\\b"), QStringLiteral("ab")},
      {"DCS, SOS, PM and APC end only with ST",
       QStringLiteral("\x1bPq\x07x\x1b\\a\x1bXs\x1b\\\x1b^p\x1b\\\x1b_z\x1b\\b"), QStringLiteral("ab")},
      {"two-character escapes",
       QStringLiteral("a\x1b"
                      "7b\x1b=c"),
       QStringLiteral("abc")},
      {"charset designation", QStringLiteral("a\x1b(Bb"), QStringLiteral("ab")},
      {"CSI cut by a control: the ESC goes", QStringLiteral("a\x1b[1\x01z"), QStringLiteral("a[1z")},
      {"lone ESC before a control",
       QStringLiteral("a\x1b\x01"
                      "b"),
       QStringLiteral("ab")},
      {"controls dropped, tab and line feed kept", QStringLiteral("a\x07\x08\x0b\x0c\x0e\x1f\x7f\r\tb\n"),
       QStringLiteral("a\tb\n")},
      {"hostile text stays text", QStringLiteral("$(rm -rf /); '\"<b>\n-x"), QStringLiteral("$(rm -rf /); '\"<b>\n-x")},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    QString carry;
    EXPECT_EQ(ConsoleArchive::archive_text(k.chunk, carry), k.archived);
    EXPECT_TRUE(carry.isEmpty());
  }
}

// Every character the archive drops or acts on, at every place in groups of
// four units and in the tail after them, among plain text and characters
// at and above U+0080 (the bulk path looks at four units at a time): the
// archive is the text without it, and plain text comes back unchanged.
TEST(ConsoleArchiveText, EachDroppedCharacterGoesWhereverItStands) {
  const QString base = QStringLiteral("ab\u00e9\u8000c\uffffd~ \u2028ef\u0080\u009fg");  // 15 units
  QString carry;
  EXPECT_EQ(ConsoleArchive::archive_text(base, carry), base);
  EXPECT_EQ(ConsoleArchive::archive_text(base + u'\n' + base + u'\t', carry), base + u'\n' + base + u'\t');
  std::vector<QChar> dropped{QChar(0x00), QChar(0x01),  QChar(0x07), QChar(0x08), QChar(0x0b),
                             QChar(0x0c), QChar(u'\r'), QChar(0x0e), QChar(0x1f), QChar(0x7f)};
  for (QChar c : dropped) {
    for (qsizetype at = 0; at <= base.size(); ++at) {
      SCOPED_TRACE(testing::Message() << "U+" << std::hex << c.unicode() << " at " << std::dec << at);
      QString chunk = base;
      chunk.insert(at, c);
      EXPECT_EQ(ConsoleArchive::archive_text(chunk, carry), base);
      EXPECT_TRUE(carry.isEmpty());
    }
  }
  // An escape anywhere is taken out whole.
  for (qsizetype at = 0; at <= base.size(); ++at) {
    SCOPED_TRACE(at);
    QString chunk = base;
    chunk.insert(at, QStringLiteral("\x1b[1;31m"));
    EXPECT_EQ(ConsoleArchive::archive_text(chunk, carry), base);
  }
}

TEST(ConsoleArchiveText, AnOpenEscapeWaitsForTheNextChunk) {
  const std::vector<std::pair<QString, QString>> splits{
      {QStringLiteral("a\x1b"), QStringLiteral("[31mb")},
      {QStringLiteral("a\x1b[3"), QStringLiteral("1mb")},
      {QStringLiteral("a\x1b]0;tit"), QStringLiteral("le\x07"
                                                     "b")},
      {QStringLiteral("a\x1b]0;t\x1b"), QStringLiteral("\\b")},
      {QStringLiteral("a\x1b("), QStringLiteral("Bb")},
  };
  for (const auto& [first, second] : splits) {
    SCOPED_TRACE(first.toStdString());
    QString carry;
    EXPECT_EQ(ConsoleArchive::archive_text(first, carry), QStringLiteral("a"));
    EXPECT_FALSE(carry.isEmpty());
    EXPECT_EQ(ConsoleArchive::archive_text(second, carry), QStringLiteral("b"));
    EXPECT_TRUE(carry.isEmpty());
  }
}

TEST(ConsoleArchiveText, AnOpenEscapeLongerThanTheCarryIsArchivedAsText) {
  const QString body(ConsoleArchive::ESC_CARRY_MAX, u'x');
  QString carry;
  // At the limit it is held back ...
  EXPECT_EQ(ConsoleArchive::archive_text(QStringLiteral("\x1b]") + body.left(body.size() - 2), carry), QString());
  EXPECT_EQ(carry.size(), ConsoleArchive::ESC_CARRY_MAX);
  // ... one more character and it goes over as text, its controls dropped.
  carry.clear();
  EXPECT_EQ(ConsoleArchive::archive_text(QStringLiteral("\x1b]") + body + QStringLiteral("\r\x01y"), carry),
            u']' + body + u'y');
  EXPECT_TRUE(carry.isEmpty());
}

}  // namespace
}  // namespace velmora::gui
