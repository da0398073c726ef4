// The console's ANSI parser on a bare document: the erase forms a console
// test does not reach (erase to the line's start, below and above the
// cursor, a whole-screen clear inside a slice), the overwrite of a line
// after a carriage return, the drop notice and the removal of old lines.
#include <gtest/gtest.h>

#include <QPlainTextDocumentLayout>

#include <QTextBlock>
#include <QTextDocument>
#include <vector>

#include "velmora/gui/pages/terminal/console_renderer.h"

namespace velmora::gui {
namespace {

TEST(ConsoleRendererTest, EraseForms) {
  struct Case {
    const char* name;
    QString input;
    QString screen;
  };
  const std::vector<Case> cases{
      {"1K blanks up to and with the cursor", QStringLiteral("hello\r\x1b[1K"), QStringLiteral(" ello")},
      {"1K from the line start", QStringLiteral("hello\rab\x1b[1Kz"), QStringLiteral("  zlo")},
      {"J erases below", QStringLiteral("one\ntwo\rt\x1b[J"), QStringLiteral("one\nt")},
      {"1J erases above", QStringLiteral("one\ntwo\x1b[1Jx"), QStringLiteral("x")},
      {"3J clears like 2J", QStringLiteral("one\n\x1b[3Jtwo"), QStringLiteral("two")},
      {"an unknown final is dropped", QStringLiteral("a\x1b[5Xb\x1b[?25hc"), QStringLiteral("abc")},
      {"CR then a shorter run overwrites only its width", QStringLiteral("abcdef\rXY"), QStringLiteral("XYcdef")},
      {"CR then a longer run extends the line", QStringLiteral("ab\rWXYZ\nn"), QStringLiteral("WXYZ\nn")},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    QTextDocument doc;
    int clears = 0;
    ConsoleRenderer r(&doc, [&] {
      ++clears;
      doc.clear();
    });
    r.set_default_colour(QStringLiteral("#cccccc"));
    r.slice(k.input);
    EXPECT_EQ(doc.toPlainText(), k.screen);
    EXPECT_EQ(clears, k.input.contains(QStringLiteral("J")) && k.screen == QStringLiteral("two") ? 1 : 0);
  }
}

TEST(ConsoleRendererTest, AClearInsideASliceLeavesTheSliceDrawingAtTheNewEnd) {
  QTextDocument doc;
  ConsoleRenderer r(&doc, [&] { doc.clear(); });
  r.slice(QStringLiteral("old\n\x1b[2J\x1b[31mnew\n"));
  r.slice(QStringLiteral("more"));
  EXPECT_EQ(doc.toPlainText(), QStringLiteral("new\nmore"));
  QTextCursor at(&doc);
  at.setPosition(1);
  EXPECT_EQ(at.charFormat().foreground().color(), r.format().foreground().color());
  EXPECT_TRUE(r.cursor().atEnd());
}

// The slices of one drain tick are one edit of the document: its layout
// hears of the change once, when the drain ends, also when a clear came in
// between; after it the document takes edits as before.
TEST(ConsoleRendererTest, TheSlicesOfADrainAreOneEditAndAClearInsideKeepsItWhole) {
  QTextDocument doc;
  doc.setDocumentLayout(new QPlainTextDocumentLayout(&doc));  // as in the console: a layout hears of every edit
  ConsoleRenderer r(&doc, [&] { doc.clear(); });
  int changes = 0;
  QObject::connect(&doc, &QTextDocument::contentsChange, [&](int, int, int) { ++changes; });
  r.begin_drain();
  r.slice(QStringLiteral("one\ntwo\n"));
  r.slice(QStringLiteral("three\n"));
  EXPECT_EQ(changes, 0);
  r.slice(QStringLiteral("old\x1b[2Jfour\n"));
  const int after_clear = changes;  // the clear itself is an edit of its own
  r.slice(QStringLiteral("five"));
  EXPECT_EQ(changes, after_clear);
  r.end_drain();
  EXPECT_EQ(changes, after_clear + 1);
  EXPECT_EQ(doc.toPlainText(), QStringLiteral("four\nfive"));
  EXPECT_TRUE(r.cursor().atEnd());
  // Nothing is left open: a slice after the drain is an edit at once.
  r.slice(QStringLiteral("\nsix"));
  EXPECT_EQ(changes, after_clear + 2);
  EXPECT_EQ(doc.toPlainText(), QStringLiteral("four\nfive\nsix"));
}

TEST(ConsoleRendererTest, TheOwnTextKeepsASequenceOfTheOutputOpenAroundIt) {
  QTextDocument doc;
  ConsoleRenderer r(&doc, {});
  r.process(QStringLiteral("a\x1b[3"));
  r.process_own(QStringLiteral("[own]"));
  r.process(QStringLiteral("1mb"));
  EXPECT_EQ(doc.toPlainText(), QStringLiteral("a[own]b"));
  r.reset_parser();
  r.process(QStringLiteral("2mc"));
  EXPECT_EQ(doc.toPlainText(), QStringLiteral("a[own]b2mc"));
}

TEST(ConsoleRendererTest, TheDropNoticeStandsOnALineOfItsOwnAndEndsAnOpenSequence) {
  for (const QString& before : {QString(), QStringLiteral("done\n"), QStringLiteral("half a line\x1b[3")}) {
    SCOPED_TRACE(before.toStdString());
    QTextDocument doc;
    ConsoleRenderer r(&doc, {});
    r.slice(before);
    r.drop_notice(1234);
    r.slice(QStringLiteral("1mnext"));
    const QString notice = QStringLiteral("… (1234 characters skipped on screen — saved log has all)");
    const QString kept = before.startsWith(u'h') ? QStringLiteral("half a line\n") : before;
    EXPECT_EQ(doc.toPlainText(), kept + notice + QStringLiteral("\n1mnext"));
  }
}

TEST(ConsoleRendererTest, TheOldestLinesGoAndTheRestStays) {
  struct Case {
    int lines;
    const char* screen;
  };
  for (const Case& k : std::vector<Case>{{0, "1\n2\n3\n4"}, {-2, "1\n2\n3\n4"}, {1, "2\n3\n4"}, {3, "4"}}) {
    SCOPED_TRACE(k.lines);
    QTextDocument doc;
    ConsoleRenderer r(&doc, {});
    r.slice(QStringLiteral("1\n2\n3\n4"));
    r.remove_oldest(k.lines);
    EXPECT_EQ(doc.toPlainText(), QString::fromUtf8(k.screen));
    r.slice(QStringLiteral("5"));
    EXPECT_TRUE(doc.toPlainText().endsWith(QStringLiteral("45")));
  }
}

// Lines removed at the top while a drain draws at the end: the document
// reports (and its layout visits) only what changed, the removed lines and
// the drawn ones, never the lines kept between them; and the text is
// exactly the kept lines and the new ones.
TEST(ConsoleRendererTest, RemovingOldLinesDuringADrainChangesOnlyTheTopAndTheEnd) {
  struct Case {
    const char* name;
    bool in_drain;
  };
  for (const Case& k : std::vector<Case>{{"inside the drain's edit", true}, {"outside any edit", false}}) {
    SCOPED_TRACE(k.name);
    QTextDocument doc;
    doc.setUndoRedoEnabled(false);
    doc.setDocumentLayout(new QPlainTextDocumentLayout(&doc));
    ConsoleRenderer r(&doc, {});
    QString kept;
    for (int i = 0; i < 5'000; ++i) kept += QStringLiteral("line %1\n").arg(i);
    r.slice(kept);
    long long reported = 0;
    QObject::connect(&doc, &QTextDocument::contentsChange,
                     [&](int, int removed, int added) { reported += removed + added; });
    const QString more = QStringLiteral("next 1\nnext 2\n");
    if (k.in_drain) r.begin_drain();
    r.slice(more);
    r.remove_oldest(1'000);
    r.slice(more);
    if (k.in_drain) r.end_drain();
    QString expected;
    for (int i = 1'000; i < 5'000; ++i) expected += QStringLiteral("line %1\n").arg(i);
    EXPECT_EQ(doc.toPlainText(), expected + more + more);
    const qsizetype removed = kept.size() - (expected.size());
    // The removed text, both slices, and one line's worth of slack.
    EXPECT_LE(reported, removed + 2 * more.size() + 16);
  }
}

}  // namespace
}  // namespace velmora::gui
