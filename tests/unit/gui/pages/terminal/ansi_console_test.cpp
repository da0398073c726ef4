// The terminal console driven like a user and a shell would: output through
// feed (rendering, colours, erase sequences, the drop notice, echo
// suppression), keys through Qt Test events (line editing, history,
// completion, Ctrl+C), the emulated prompt and working-folder tracking, and
// the multi-line paste. Time is the platform's injectable steady clock;
// timers are stepped by hand.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <algorithm>
#include <string>
#include <vector>

#include "support/test_env.h"
#include "velmora/gui/pages/scrollback.h"
#include "velmora/gui/pages/terminal/ansi_console.h"
#include "velmora/gui/pages/terminal/terminal.h"
#include "velmora/gui/toolkit/theme.h"
#include "velmora/platform/system.h"
#include "velmora/terminal/local_completion.h"

namespace velmora::gui {
namespace {

class StepClock final : public platform::Clock {
 public:
  std::chrono::steady_clock::time_point steady_now() override { return now; }
  std::chrono::system_clock::time_point wall_now() override { return std::chrono::system_clock::now(); }
  void advance(double seconds) {
    now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  }
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
};

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::set_clock_for_tests(&clock); }
  void TearDown() override { platform::set_clock_for_tests(nullptr); }

  // A console whose sends are recorded.
  std::unique_ptr<AnsiConsole> make(bool emulate = true) {
    auto c = std::make_unique<AnsiConsole>([this](const QByteArray& b) { sent.push_back(b); });
    c->set_emulate_prompt(emulate);
    c->resize(900, 500);
    return c;
  }
  // Draws everything queued, as the drain timer would, then the idle prompt.
  static void settle(AnsiConsole& c) {
    while (c.queued_chars() > 0) c.drain_tick();
    c.drain_tick();
    c.idle_tick();
  }
  static QString saved(AnsiConsole& c) {
    const QString path = QString::fromStdString(velmora::test::make_temp_dir("con")) + QStringLiteral("/out.log");
    c.scrollback().save_job()(path);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QString::fromUtf8(f.readAll());
  }
  static QString last_line(const AnsiConsole& c) { return c.document()->lastBlock().text(); }
  // The foreground at the first occurrence of `needle`.
  static QColor colour_of(const AnsiConsole& c, const QString& needle) {
    const int at = static_cast<int>(c.toPlainText().indexOf(needle));
    EXPECT_GE(at, 0) << needle.toStdString();
    return c.format_at(at).foreground().color();
  }

  StepClock clock;
  std::vector<QByteArray> sent;
};

// ---- output ----

struct RenderCase {
  const char* name;
  std::vector<QString> chunks;
  QString screen;
  QString history;
};

// A console that shows only a few lines (the Terminal at 1280x720 with the
// log dock open) keeps its newest line, the prompt, in view: after the
// connection banner and when the view shrinks below it.
TEST_F(ConsoleTest, APromptAfterTheBannerAndAfterAShrinkStaysInView) {
  auto c = make();
  c->resize(700, 110);
  c->show();
  QCoreApplication::processEvents();
  c->set_prompt(QStringLiteral("shell@car"));
  QStringList lines;
  for (int i = 0; i < 6; ++i) lines << QStringLiteral("banner line %1").arg(i);
  c->banner(boxed_banner(lines));
  c->show_prompt();
  QCoreApplication::processEvents();
  const auto prompt_in_view = [&] {
    const QRect caret = c->cursorRect();
    return c->viewport()->rect().contains(caret.center());
  };
  ASSERT_GT(c->verticalScrollBar()->maximum(), 0) << "the banner must be taller than the view";
  EXPECT_EQ(c->verticalScrollBar()->value(), c->verticalScrollBar()->maximum());
  EXPECT_TRUE(prompt_in_view());
  EXPECT_TRUE(c->document()->lastBlock().text().endsWith(QStringLiteral(" $ ")));
  c->resize(700, 60);
  QCoreApplication::processEvents();
  EXPECT_EQ(c->verticalScrollBar()->value(), c->verticalScrollBar()->maximum());
  EXPECT_TRUE(prompt_in_view());
  // A view scrolled up to read stays where the user put it.
  c->verticalScrollBar()->setValue(0);
  c->resize(700, 50);
  QCoreApplication::processEvents();
  EXPECT_EQ(c->verticalScrollBar()->value(), 0);
}

TEST_F(ConsoleTest, RendersCarriageReturnBackspaceAndEraseSequencesLikeATerminal) {
  const std::vector<RenderCase> cases{
      {"CR overwrites", {QStringLiteral("abc\rxy\n")}, QStringLiteral("xyc\n"), QStringLiteral("abcxy\n")},
      {"BS overwrites", {QStringLiteral("abc\b\bX")}, QStringLiteral("aXc"), QStringLiteral("abcX")},
      {"TAB is four blanks", {QStringLiteral("a\tb")}, QStringLiteral("a    b"), QStringLiteral("a\tb")},
      {"K erases to the end",
       {QStringLiteral("hello\r\x1b[K"
                       "bye")},
       QStringLiteral("bye"),
       QStringLiteral("hellobye")},
      {"2K empties the line", {QStringLiteral("hello\x1b[2Kx")}, QStringLiteral("x"), QStringLiteral("hellox")},
      {"J2 clears the view, not the history",
       {QStringLiteral("old\n"), QStringLiteral("\x1b[2Jnew")},
       QStringLiteral("new"),
       QStringLiteral("old\nnew")},
      {"ESC split across chunks leaves no trace",
       {QStringLiteral("a\x1b"), QStringLiteral("[31mred")},
       QStringLiteral("ared"),
       QStringLiteral("ared")},
      {"OSC titles vanish", {QStringLiteral("\x1b]0;title\x07ok")}, QStringLiteral("ok"), QStringLiteral("ok")},
      {"invalid bytes become U+FFFD",
       {QString::fromUtf8("x\xff"
                          "y")},
       QStringLiteral("x\uFFFDy"),
       QStringLiteral("x\uFFFDy")},
  };
  for (const RenderCase& rc : cases) {
    SCOPED_TRACE(rc.name);
    auto c = make(false);
    for (const QString& chunk : rc.chunks) c->feed(chunk);
    settle(*c);
    EXPECT_EQ(c->toPlainText(), rc.screen);
    EXPECT_EQ(saved(*c), rc.history);
  }
}

TEST_F(ConsoleTest, InvalidUtf8BytesAndASplitCharacterDecodeAcrossChunks) {
  auto c = make(false);
  c->feed(QByteArray("caf\xc3", 4));
  c->feed(QByteArray("\xa9 \xff\n", 4));
  settle(*c);
  EXPECT_EQ(c->toPlainText(), QStringLiteral("café \uFFFD\n"));
  EXPECT_EQ(saved(*c), QStringLiteral("café \uFFFD\n"));
}

TEST_F(ConsoleTest, AnEscapeSplitAcrossChunksColoursTheFollowingTextRed) {
  auto c = make(false);
  c->feed(QStringLiteral("plain \x1b"));
  c->feed(QStringLiteral("[31mred"));
  settle(*c);
  EXPECT_EQ(colour_of(*c, QStringLiteral("red")), QColor(ANSI_FG().at(31)));
  EXPECT_EQ(colour_of(*c, QStringLiteral("plain")), QColor(TERM_FG));
}

TEST_F(ConsoleTest, SelectGraphicRenditionForms) {
  struct Case {
    const char* params;
    QColor fg;
    bool bold;
  };
  const QColor none = QColor(TERM_FG);
  const std::vector<Case> cases{
      {"38;5;196", QColor(255, 0, 0), false},
      {"38:2::10:20:30", QColor(10, 20, 30), false},
      {"38:2:10:20:30", QColor(10, 20, 30), false},
      {"38;2;300;0;0", QColor(255, 0, 0), false},
      {"38;2;1;2", none, true},
      {"38;5", none, false},
      {"4", none, false},
      {"1;92", QColor(ANSI_FG().at(92)), true},
      {"38;5;3", QColor(ANSI_FG().at(33)), false},
      {"38;5;9", QColor(ANSI_FG().at(91)), false},
      {"38;5;244", QColor(128, 128, 128), false},
      {"38;5;21", QColor(0, 0, 255), false},
      {"38;5;999", none, false},
      {"31;0", none, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.params);
    auto c = make(false);
    c->feed(QStringLiteral("\x1b[%1mX").arg(QLatin1String(k.params)));
    settle(*c);
    const QTextCharFormat f = c->format_at(0);
    EXPECT_EQ(f.foreground().color(), k.fg);
    EXPECT_EQ(f.fontWeight() == QFont::Bold, k.bold);
  }
}

TEST_F(ConsoleTest, AnEndlessControlSequenceIsCutAtItsParameterLimit) {
  auto c = make(false);
  c->feed(QStringLiteral("\x1b[") + QString(100'000, u'1') + QStringLiteral("mafter\n"));
  settle(*c);
  EXPECT_EQ(c->toPlainText(), QStringLiteral("after\n"));
  EXPECT_EQ(c->format_at(0).foreground().color(), QColor(TERM_FG));
}

// Output that stops inside a control sequence (an over-long one cut at the
// parameter limit, or a short one) keeps the parser in that sequence; the
// console's own prompt and banner are still drawn whole, none of the open
// sequence shows, and the sequence ends where the shell's output ends it.
TEST_F(ConsoleTest, TheConsolesOwnTextIsDrawnWholeWhileTheOutputIsInsideASequence) {
  struct Case {
    const char* name;
    QString open;
  };
  const std::vector<Case> cases{
      {"cut at the parameter limit", QStringLiteral("\x1b[") + QString(ConsoleRenderer::CSI_PARAMS_MAX + 900, u'1')},
      {"short", QStringLiteral("\x1b[3")},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = make();
    c->feed(QStringLiteral("before\n") + k.open);
    settle(*c);
    EXPECT_EQ(c->toPlainText(), QStringLiteral("before\nshell@android:/ $ "));
    EXPECT_EQ(colour_of(*c, QStringLiteral("shell@")), QColor(ANSI_FG().at(95)));
    c->banner(QStringLiteral("\x1b[1;92m● Connected\x1b[0m\n"));
    settle(*c);
    EXPECT_EQ(c->toPlainText(), QStringLiteral("before\n● Connected\nshell@android:/ $ "));
    c->feed(QStringLiteral(";1;31mafter\n"));
    settle(*c);
    EXPECT_EQ(c->toPlainText(), QStringLiteral("before\n● Connected\nafter\nshell@android:/ $ "));
  }
}

TEST_F(ConsoleTest, AnOverfullQueueDropsOldChunksFromTheScreenOnlyAndSaysSo) {
  auto c = make(false);
  QString input;
  const QString line = QString(99, u'x') + u'\n';
  QString chunk;
  for (int i = 0; i < 10'000; ++i) chunk += line;  // 1,000,000 characters
  for (int i = 0; i < 9; ++i) {
    QString numbered = QStringLiteral("#%1").arg(i) + chunk.mid(2);
    input += numbered;
    c->feed(numbered);
  }
  EXPECT_EQ(c->queued_chars(), 8'000'000);
  c->drain_tick();
  EXPECT_EQ(c->document()->firstBlock().text(),
            QStringLiteral("… (1000000 characters skipped on screen — saved log has all)"));
  EXPECT_TRUE(c->document()->firstBlock().next().text().startsWith(QLatin1String("#1")));
  settle(*c);
  EXPECT_EQ(saved(*c), input);
}

// A backlog is drawn tick by tick by the real drain timer, and a timer that
// fell due while a tick drew (in the application: an animation, the caret,
// another console) fires before the next tick: two drawing ticks never
// follow each other with nothing in between, so other timers never wait for
// more than one tick's budget. (D: a tick that left output queued, d: one
// that found the queue empty, o: the other timer.)
TEST_F(ConsoleTest, EveryDrawingTickLetsTheEventLoopRunBeforeTheNext) {
  auto c = make(false);
  c->show();
  QTimer* drain = c->findChild<QTimer*>(QStringLiteral("consoleDrain"));
  ASSERT_NE(drain, nullptr);
  QString chunk;
  for (int i = 0; i < 2'000; ++i)
    chunk += QStringLiteral("%1 ").arg(i, 7, 10, QLatin1Char('0')) + QString(71, u'x') + u'\n';
  for (int i = 0; i < 36; ++i) c->feed(chunk);  // 72,000 lines (below the line cap): many ticks' work
  std::string order;
  QObject::connect(drain, &QTimer::timeout, c.get(), [&] { order += c->queued_chars() > 0 ? 'D' : 'd'; });
  QTimer other;
  other.setInterval(10);
  QObject::connect(&other, &QTimer::timeout, [&] { order += 'o'; });
  other.start();
  QElapsedTimer waited;
  waited.start();
  while (c->queued_chars() > 0 && waited.elapsed() < 120'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  other.stop();
  ASSERT_EQ(c->queued_chars(), 0);
  ASSERT_GE(std::count(order.begin(), order.end(), 'D'), 3) << order;
  EXPECT_EQ(order.find("DD"), std::string::npos) << order;
  EXPECT_EQ(c->document()->blockCount(), 72'001);
}

// A drain tick draws its slices as one edit of the document (its layout
// works out the size and the scroll range once per tick, not per slice),
// and what it draws is the output in order.
TEST_F(ConsoleTest, ADrainTickIsOneEditOfTheDocumentWhateverItsSlices) {
  auto c = make(false);
  c->resize(600, 400);
  c->show();
  QString text;
  for (int i = 0; i < 1'000; ++i)
    text += QStringLiteral("%1 ").arg(i, 7, 10, QLatin1Char('0')) + QString(72, u'x') + u'\n';
  ASSERT_GT(text.size(), 4 * ConsoleOutputQueue::SUB);
  c->feed(text);
  int changes = 0;
  QObject::connect(c->document(), &QTextDocument::contentsChange, [&](int, int, int) { ++changes; });
  // Five slices: ticks until the queue is empty, counting the edits of each.
  int ticks = 0;
  while (c->queued_chars() > 0) {
    const int before = changes;
    c->drain_tick();
    ++ticks;
    EXPECT_EQ(changes - before, 1) << "tick " << ticks;
  }
  EXPECT_LT(ticks, 8);
  EXPECT_EQ(c->toPlainText(), text);
  EXPECT_EQ(saved(*c), text);
}

// Past its line cap the console drops its oldest lines in batches: it never
// holds more than the cap after any tick, what it shows is the newest run of
// lines without a gap, and Save still has every line.
TEST_F(ConsoleTest, PastTheLineCapTheOldestLinesGoInBatchesAndSaveKeepsAll) {
  auto c = make(false);
  const int total = ConsoleOutputQueue::DISPLAY_CAP + 3 * ConsoleOutputQueue::DISPLAY_TRIM + 123;
  QString all;
  QString chunk;
  for (int i = 1; i <= total; ++i) {
    chunk += QString::number(i) + u'\n';
    if (chunk.size() >= 50'000 || i == total) {
      c->feed(chunk);
      all += chunk;
      chunk.clear();
    }
  }
  // The first line shown after every tick: it moves on only by whole
  // batches of old lines (within a tick the line count itself changes by
  // the difference of what it drew and removed).
  std::vector<int> firsts{1};
  while (c->queued_chars() > 0) {
    c->drain_tick();
    ASSERT_LE(c->document()->blockCount(), ConsoleOutputQueue::DISPLAY_CAP);
    firsts.push_back(c->document()->firstBlock().text().toInt());
  }
  int drops = 0;
  for (std::size_t i = 1; i < firsts.size(); ++i) {
    if (firsts[i] == firsts[i - 1]) continue;
    ++drops;
    EXPECT_GE(firsts[i] - firsts[i - 1], ConsoleOutputQueue::DISPLAY_TRIM) << "tick " << i;
  }
  EXPECT_GE(drops, 1);
  const QStringList shown = c->toPlainText().split(u'\n');
  ASSERT_GE(shown.size(), 3);
  EXPECT_EQ(shown.last(), QString());
  EXPECT_EQ(shown[shown.size() - 2], QString::number(total));
  const int first = shown.first().toInt();
  ASSERT_GT(first, 1);
  for (qsizetype i = 0; i + 1 < shown.size(); ++i)
    ASSERT_EQ(shown[i], QString::number(first + static_cast<int>(i))) << "line " << i;
  EXPECT_EQ(saved(*c), all);
}

// At the line cap the document reports, as changed, the lines the ticks
// drew and the ones they removed, and no more: its layout visits what
// changed, and a change that spanned from the removed lines at the top to
// the drawn ones at the end would have it visit every line kept between
// them at every batch.
TEST_F(ConsoleTest, AtTheLineCapTheDocumentReportsOnlyTheLinesDrawnAndRemoved) {
  auto c = make(false);
  const int total = ConsoleOutputQueue::DISPLAY_CAP + 3 * ConsoleOutputQueue::DISPLAY_TRIM;
  qint64 fed = 0;
  QString chunk;
  for (int i = 1; i <= total; ++i) {
    chunk += QString::number(i) + u'\n';
    if (chunk.size() >= 50'000 || i == total) {
      c->feed(chunk);
      fed += chunk.size();
      chunk.clear();
    }
  }
  long long reported = 0;
  int removals = 0;
  QObject::connect(c->document(), &QTextDocument::contentsChange, [&](int, int removed, int added) {
    reported += removed + added;
    removals += removed > 0;
  });
  int ticks = 0;
  while (c->queued_chars() > 0) {
    c->drain_tick();
    ++ticks;
  }
  ASSERT_GE(removals, 3);
  ASSERT_LE(c->document()->blockCount(), ConsoleOutputQueue::DISPLAY_CAP);
  // Every character fed is drawn once and removed at most once.
  EXPECT_LE(reported, 2 * fed + 16 * ticks);
}

// The tick that draws the last of the output starts the idle prompt's
// wait itself, and the drain stops: the prompt comes its delay after the
// last output was drawn, not a drain period later.
TEST_F(ConsoleTest, TheTickThatEmptiesTheQueueStartsTheIdlePromptsWait) {
  auto c = make();
  c->show_prompt();
  QTest::keyClicks(c.get(), QStringLiteral("ls"));
  QTest::keyClick(c.get(), Qt::Key_Return);
  c->feed(QStringLiteral("a\nb\n"));
  QTimer* idle = c->findChild<QTimer*>(QStringLiteral("consoleIdlePrompt"));
  ASSERT_NE(idle, nullptr);
  EXPECT_FALSE(idle->isActive());
  c->drain_tick();
  ASSERT_EQ(c->queued_chars(), 0);
  EXPECT_TRUE(idle->isActive());
  EXPECT_EQ(idle->interval(), ConsolePrompt::IDLE_AFTER_OUTPUT_MS);
  EXPECT_FALSE(c->drain_timer_active());
  c->idle_tick();
  EXPECT_EQ(last_line(*c), QStringLiteral("shell@android:/ $ "));
}

// What a tick drew is painted before the tick returns, not after the
// events that queued up meanwhile (the reader's next batches).
TEST_F(ConsoleTest, ADrainTickPaintsWhatItDrewBeforeItReturns) {
  auto c = make(false);
  c->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(c.get()));
  QCoreApplication::processEvents();
  struct Paints : QObject {
    int n = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      n += e->type() == QEvent::Paint;
      return false;
    }
  } paints;
  c->viewport()->installEventFilter(&paints);
  for (int tick = 0; tick < 3; ++tick) {
    SCOPED_TRACE(tick);
    c->feed(QStringLiteral("output %1\n").arg(tick));
    const int before = paints.n;
    c->drain_tick();
    EXPECT_GT(paints.n, before);
  }
  EXPECT_TRUE(c->toPlainText().startsWith(QStringLiteral("output 0\noutput 1\noutput 2\n")));
}

TEST_F(ConsoleTest, AnEchoExpectationHidesTheShellsEchoInPiecesUntilItExpires) {
  auto c = make(false);
  QTest::keyClicks(c.get(), QStringLiteral("ls"));
  QTest::keyClick(c.get(), Qt::Key_Return);
  ASSERT_EQ(sent.back(), QByteArray("ls\r\n"));
  for (const char* piece : {"l", "s\r", "\n", "out\n"}) c->feed(QString::fromLatin1(piece));
  settle(*c);
  EXPECT_EQ(c->toPlainText(), QStringLiteral("ls\nout\n"));
  EXPECT_EQ(saved(*c), QStringLiteral("ls\nout\n"));

  // An echo arriving after the lifetime shows.
  QTest::keyClicks(c.get(), QStringLiteral("pwd"));
  QTest::keyClick(c.get(), Qt::Key_Return);
  clock.advance(2.1);
  c->feed(QStringLiteral("pwd\r\n"));
  settle(*c);
  EXPECT_EQ(c->toPlainText(), QStringLiteral("ls\nout\npwd\npwd\n"));
}

// ---- input ----

TEST_F(ConsoleTest, LineEditingKeys) {
  auto c = make();
  QTest::keyClicks(c.get(), QStringLiteral("ls"));
  QTest::keyClick(c.get(), Qt::Key_Left);
  QTest::keyClicks(c.get(), QStringLiteral("X"));
  EXPECT_EQ(c->line().text(), QStringLiteral("lXs"));
  EXPECT_EQ(c->line().cursor(), 2);
  EXPECT_TRUE(c->toPlainText().endsWith(QLatin1String("$ lXs")));

  QTest::keyClick(c.get(), Qt::Key_Escape);
  QTest::keyClicks(c.get(), QStringLiteral("ls /sdcard/Do"));
  QTest::keyClick(c.get(), Qt::Key_W, Qt::ControlModifier);
  EXPECT_EQ(c->line().text(), QStringLiteral("ls "));
  QTest::keyClick(c.get(), Qt::Key_Home);
  QTest::keyClick(c.get(), Qt::Key_Delete);
  EXPECT_EQ(c->line().text(), QStringLiteral("s "));
  QTest::keyClick(c.get(), Qt::Key_End);
  QTest::keyClick(c.get(), Qt::Key_Backspace);
  EXPECT_EQ(c->line().text(), QStringLiteral("s"));
  EXPECT_TRUE(c->toPlainText().endsWith(QLatin1String("$ s")));
}

TEST_F(ConsoleTest, HistoryKeepsDuplicatesSkipsBlanksAndRecallsNewestFirst) {
  auto c = make();
  for (const char* line : {"one", "two", "two", "   "}) {
    QTest::keyClicks(c.get(), QString::fromLatin1(line));
    QTest::keyClick(c.get(), Qt::Key_Return);
  }
  EXPECT_EQ(c->line().history(), (QStringList{"one", "two", "two"}));
  QTest::keyClick(c.get(), Qt::Key_Up);
  EXPECT_EQ(c->line().text(), QStringLiteral("two"));
  QTest::keyClick(c.get(), Qt::Key_Up);
  QTest::keyClick(c.get(), Qt::Key_Up);
  EXPECT_EQ(c->line().text(), QStringLiteral("one"));
  QTest::keyClick(c.get(), Qt::Key_Up);
  EXPECT_EQ(c->line().text(), QStringLiteral("one"));
  for (int i = 0; i < 3; ++i) QTest::keyClick(c.get(), Qt::Key_Down);
  EXPECT_EQ(c->line().text(), QString());
}

TEST_F(ConsoleTest, EnterArchivesPromptAndLineAndSendsTheLsRewrite) {
  auto c = make();
  c->set_prompt(QStringLiteral("shell@emulator64"));
  c->set_cwd(QStringLiteral("/sdcard"));
  c->show_prompt();
  QTest::keyClicks(c.get(), QStringLiteral("ls"));
  QTest::keyClick(c.get(), Qt::Key_Return);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), QByteArray("ls -C\n"));
  EXPECT_EQ(saved(*c), QStringLiteral("shell@emulator64:/sdcard $ ls\n"));
  EXPECT_EQ(c->line().history().last(), QStringLiteral("ls"));
}

TEST_F(ConsoleTest, TheLsRewrite) {
  const std::vector<std::pair<QString, QString>> cases{
      {"ls", "ls -C"},  {"  ls /sdcard ", "ls -C /sdcard"}, {"ls -l", "ls -l"}, {"ls | grep a", "ls | grep a"},
      {"lsof", "lsof"}, {"ls $HOME", "ls $HOME"},
  };
  for (const auto& [line, sent_line] : cases)
    EXPECT_EQ(ConsolePrompt::columnize(line), sent_line) << line.toStdString();
}

TEST_F(ConsoleTest, TabListsCandidatesInColumnsThenCyclesThem) {
  auto c = make();
  c->set_prompt(QStringLiteral("shell@generic"));
  int calls = 0;
  c->set_completion_fn([&](const QString&) {
    ++calls;
    return AnsiConsole::Completion{std::nullopt, {"alpha/", "beta", "gamma"}};
  });
  c->show_prompt();
  QTest::keyClicks(c.get(), QStringLiteral("ls "));
  QTest::keyClick(c.get(), Qt::Key_Tab);
  const QStringList lines = c->toPlainText().split(u'\n');
  ASSERT_GE(lines.size(), 3);
  EXPECT_EQ(lines[lines.size() - 2], QStringLiteral("📁 alpha/   beta       gamma"));
  EXPECT_EQ(lines.last(), QStringLiteral("shell@generic:/ $ ls "));
  for (const char* expected : {"ls alpha/", "ls beta", "ls gamma", "ls alpha/"}) {
    QTest::keyClick(c.get(), Qt::Key_Tab);
    EXPECT_EQ(c->line().text(), QString::fromUtf8(expected));
  }
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(c->toPlainText().endsWith(QLatin1String("$ ls alpha/")));
}

TEST_F(ConsoleTest, ShiftTabRightAfterAListingTakesTheSecondToLastCandidate) {
  auto c = make();
  c->set_completion_fn([](const QString&) {
    return AnsiConsole::Completion{std::nullopt, {"alpha/", "beta", "gamma"}};
  });
  QTest::keyClicks(c.get(), QStringLiteral("ls "));
  QTest::keyClick(c.get(), Qt::Key_Tab);
  QTest::keyClick(c.get(), Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(c->line().text(), QStringLiteral("ls beta"));
}

TEST_F(ConsoleTest, CompletionAnswers) {
  struct Case {
    const char* name;
    QString line;
    AnsiConsole::Completion answer;
    QString result;
  };
  const std::vector<Case> cases{
      {"one candidate replaces the last word", "cat /sd", {std::nullopt, {"/sdcard/"}}, "cat /sdcard/"},
      {"one candidate after a blank is appended", "cat ", {std::nullopt, {"x"}}, "cat x"},
      {"a replacement line wins", "pin", {QStringLiteral("ping "), {}}, "ping "},
      {"nothing leaves the line", "zz", {std::nullopt, {}}, "zz"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = make();
    c->set_completion_fn([&](const QString&) { return k.answer; });
    QTest::keyClicks(c.get(), k.line);
    QTest::keyClick(c.get(), Qt::Key_Tab);
    EXPECT_EQ(c->line().text(), k.result);
  }
}

TEST_F(ConsoleTest, AStaleAsynchronousAnswerIsDropped) {
  auto c = make();
  QTest::keyClicks(c.get(), QStringLiteral("ls /sdcard/Do"));
  const QString asked = c->line().text();
  QTest::keyClicks(c.get(), QStringLiteral("x"));
  EXPECT_FALSE(c->apply_completion_result(asked, QStringLiteral("ls /sdcard/Download/"), {}));
  EXPECT_EQ(c->line().text(), QStringLiteral("ls /sdcard/Dox"));
  EXPECT_TRUE(c->apply_completion_result(c->line().text(), QStringLiteral("ls /sdcard/Doxy"), {}));
  EXPECT_EQ(c->line().text(), QStringLiteral("ls /sdcard/Doxy"));
}

TEST_F(ConsoleTest, CtrlCCopiesASelectionEvenWhenNotAliveAndOtherwiseInterrupts) {
  auto c = make();
  int interrupts = 0;
  c->set_interrupt_fn([&] { ++interrupts; });
  c->feed(QStringLiteral("selected words\n"));
  settle(*c);
  c->set_alive(false);
  QTextCursor sel(c->document());
  sel.setPosition(0);
  sel.setPosition(8, QTextCursor::KeepAnchor);
  c->setTextCursor(sel);
  QApplication::clipboard()->clear();
  QTest::keyClick(c.get(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("selected"));
  EXPECT_EQ(interrupts, 0);

  c->set_alive(true);
  QTest::keyClicks(c.get(), QStringLiteral("sleep 100"));
  QTest::keyClick(c.get(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(interrupts, 1);
  EXPECT_EQ(c->line().text(), QString());
}

TEST_F(ConsoleTest, CutRemovesOnlyFromTheEditLine) {
  auto c = make();
  c->feed(QStringLiteral("output\n"));
  settle(*c);
  QTest::keyClicks(c.get(), QStringLiteral("abcdef"));
  const int end = c->document()->characterCount() - 1;
  QTextCursor sel(c->document());
  sel.setPosition(end - 4);
  sel.setPosition(end - 2, QTextCursor::KeepAnchor);
  c->setTextCursor(sel);
  QTest::keyClick(c.get(), Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("cd"));
  EXPECT_EQ(c->line().text(), QStringLiteral("abef"));
  sel.setPosition(0);
  sel.setPosition(3, QTextCursor::KeepAnchor);
  c->setTextCursor(sel);
  QTest::keyClick(c.get(), Qt::Key_X, Qt::ControlModifier);
  EXPECT_TRUE(c->toPlainText().startsWith(QLatin1String("output")));
  EXPECT_EQ(c->line().text(), QStringLiteral("abef"));
}

TEST_F(ConsoleTest, ASaveAfterClearHoldsOnlyWhatCameLater) {
  auto c = make(false);
  c->feed(QStringLiteral("before\n"));
  settle(*c);
  c->clear();
  c->feed(QStringLiteral("after\n"));
  settle(*c);
  EXPECT_EQ(saved(*c), QStringLiteral("after\n"));
}

// ---- prompt and shell state ----

TEST_F(ConsoleTest, PromptTexts) {
  struct Case {
    QString identity;
    bool root;
    QString cwd;
    QString text;
  };
  const std::vector<Case> cases{
      {"shell@emulator64", false, "/sdcard", "shell@emulator64:/sdcard $ "},
      {"generic", true, "/sdcard", "root@generic:/sdcard # "},
      {"", false, "/", "shell@android:/ $ "},
      {"u0_a1@", false, "", "u0_a1@android:/ $ "},
  };
  for (const Case& k : cases) {
    auto c = make();
    c->set_prompt(k.identity, k.root);
    c->set_cwd(k.cwd);
    EXPECT_EQ(c->plain_prompt(), k.text) << k.identity.toStdString();
  }
}

TEST_F(ConsoleTest, ThePromptIsDrawnInItsColours) {
  auto c = make();
  c->set_prompt(QStringLiteral("shell@head"));
  c->set_cwd(QStringLiteral("/sdcard"));
  c->show_prompt();
  EXPECT_EQ(colour_of(*c, QStringLiteral("shell")), QColor("#d292e6"));
  EXPECT_EQ(colour_of(*c, QStringLiteral("head")), QColor("#6cc4cf"));
  EXPECT_EQ(colour_of(*c, QStringLiteral("/sdcard")), QColor("#e5c07b"));
  EXPECT_EQ(colour_of(*c, QStringLiteral("$")), QColor("#a9d18e"));
}

// An identity that arrives after the prompt was drawn shows at once: the
// prompt still at the end is drawn again (with the line being edited after
// it), while prompts above, already used by a command, stay as they were.
TEST_F(ConsoleTest, AnIdentityArrivingLateRedrawsOnlyThePromptStillShown) {
  struct Case {
    const char* name;
    QString typed;  // typed after the prompt, before the identity comes
    int lefts;      // caret moves to the left afterwards
    QString identity;
    bool root;
    QString last;  // the last line then
  };
  const std::vector<Case> cases{
      {"empty line", "", 0, "u0_a1@nlivi3", false, "u0_a1@nlivi3:/sdcard $ "},
      {"root", "", 0, "nlivi3", true, "root@nlivi3:/sdcard # "},
      {"line being edited", "cat Do", 2, "shell@nlivi3", false, "shell@nlivi3:/sdcard $ cat Do"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    sent.clear();
    auto c = make();
    c->set_cwd(QStringLiteral("/sdcard"));
    QTest::keyClicks(c.get(), QStringLiteral("pwd"));
    QTest::keyClick(c.get(), Qt::Key_Return);
    c->feed(QStringLiteral("/sdcard\n"));
    settle(*c);
    ASSERT_EQ(last_line(*c), QStringLiteral("shell@android:/sdcard $ "));
    QTest::keyClicks(c.get(), k.typed);
    for (int i = 0; i < k.lefts; ++i) QTest::keyClick(c.get(), Qt::Key_Left);

    c->set_prompt(k.identity, k.root);
    EXPECT_EQ(last_line(*c), k.last);
    EXPECT_EQ(c->shown_prompt(), c->plain_prompt());
    // The command above keeps the prompt it ran under, and there is one
    // prompt at the end, not two.
    const QString text = c->toPlainText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("shell@android:/sdcard $ pwd\n/sdcard\n"))) << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral(":/sdcard ")), 2) << text.toStdString();
    const QString user = k.last.left(k.last.indexOf(u'@'));
    const int at = static_cast<int>(text.lastIndexOf(user + u'@'));
    EXPECT_EQ(c->format_at(at).foreground().color(), QColor("#d292e6"));
    EXPECT_EQ(c->format_at(static_cast<int>(text.lastIndexOf(QStringLiteral("nlivi3")))).foreground().color(),
              QColor("#6cc4cf"));
    // Editing goes on where the caret was: "w" lands before the last two.
    QTest::keyClick(c.get(), Qt::Key_W);
    QTest::keyClick(c.get(), Qt::Key_Return);
    ASSERT_FALSE(sent.empty());
    const QString expected_line = k.typed.isEmpty() ? QStringLiteral("w") : QStringLiteral("cat wDo");
    EXPECT_EQ(sent.back(), (expected_line + u'\n').toUtf8());
    // The history holds the new prompt with the line, once.
    const QString history = saved(*c);
    EXPECT_TRUE(history.endsWith(c->plain_prompt() + expected_line + u'\n')) << history.toStdString();
  }
}

TEST_F(ConsoleTest, AnIdentityArrivingAfterThePromptWasUsedWaitsForTheNextPrompt) {
  auto c = make();
  c->show_prompt();
  QTest::keyClicks(c.get(), QStringLiteral("sleep 5"));
  QTest::keyClick(c.get(), Qt::Key_Return);
  c->set_prompt(QStringLiteral("shell@nlivi3"));
  // The running command's line keeps its prompt; the next prompt is new.
  EXPECT_EQ(last_line(*c), QString());
  EXPECT_TRUE(c->toPlainText().startsWith(QStringLiteral("shell@android:/ $ sleep 5\n")));
  c->idle_tick();
  EXPECT_EQ(last_line(*c), QStringLiteral("shell@nlivi3:/ $ "));
}

TEST_F(ConsoleTest, CdTracking) {
  struct Case {
    QString start;
    QStringList lines;
    QString cwd;
  };
  const std::vector<Case> cases{
      {"/sdcard", {"cd"}, "/"},
      {"/sdcard", {"cd ~"}, "/"},
      {"/sdcard", {"cd -P"}, "/"},
      {"/", {"cd /sdcard", "cd /data", "cd -"}, "/sdcard"},
      {"/sdcard", {"cd \"My Dir\""}, "/sdcard/My Dir"},
      {"/sdcard", {"cd ../.."}, "/"},
      {"/sdcard", {"cd foo && ls"}, "/sdcard/foo"},
      {"/", {"cd ~/Music"}, "/Music"},
      {"/", {"cd -- -x"}, "/-x"},
      {"/", {"cd 'unbalanced"}, "/'unbalanced"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.lines.join(" ; ").toStdString());
    auto c = make();
    c->set_cwd(k.start);
    for (const QString& line : k.lines) {
      QTest::keyClicks(c.get(), line);
      QTest::keyClick(c.get(), Qt::Key_Return);
    }
    EXPECT_EQ(c->cwd(), k.cwd);
  }
}

TEST_F(ConsoleTest, ARejectedCdIsTakenBackOnlyWithinFiveSeconds) {
  for (double delay : {1.0, 5.5}) {
    SCOPED_TRACE(delay);
    auto c = make();
    c->set_cwd(QStringLiteral("/sdcard"));
    QTest::keyClicks(c.get(), QStringLiteral("cd nosuch"));
    QTest::keyClick(c.get(), Qt::Key_Return);
    EXPECT_EQ(c->cwd(), QStringLiteral("/sdcard/nosuch"));
    clock.advance(delay);
    c->feed(QStringLiteral("/system/bin/sh: cd: /sdcard/nosuch: No such file or directory\n"));
    settle(*c);
    EXPECT_EQ(c->cwd(), delay < 5 ? QStringLiteral("/sdcard") : QStringLiteral("/sdcard/nosuch"));
    EXPECT_TRUE(last_line(*c).contains(c->cwd() + QStringLiteral(" $")));
  }
}

TEST_F(ConsoleTest, LateOutputTakesThePromptsPlaceAndThePromptReturnsBelow) {
  auto c = make();
  c->show_prompt();
  QTest::keyClicks(c.get(), QStringLiteral("sleep 1 &"));
  QTest::keyClick(c.get(), Qt::Key_Return);
  c->idle_tick();
  EXPECT_EQ(last_line(*c), QStringLiteral("shell@android:/ $ "));
  c->feed(QStringLiteral("done\n"));
  settle(*c);
  const QStringList lines = c->toPlainText().split(u'\n');
  EXPECT_EQ(lines.last(), QStringLiteral("shell@android:/ $ "));
  EXPECT_EQ(lines[lines.size() - 2], QStringLiteral("done"));
  EXPECT_EQ(c->toPlainText().count(QStringLiteral("$ ")), 2);
}

// Output that pauses inside a line gets the idle prompt on a line of its
// own; when the output goes on, the prompt and that line break both go, so
// the interrupted line reads whole.
TEST_F(ConsoleTest, OutputPausedInsideALineReadsWholeWhenItGoesOn) {
  auto c = make();
  c->show_prompt();
  QTest::keyClicks(c.get(), QStringLiteral("yes | head"));
  QTest::keyClick(c.get(), Qt::Key_Return);
  c->feed(QStringLiteral("first line\nsecond ha"));
  settle(*c);
  QStringList lines = c->toPlainText().split(u'\n');
  ASSERT_EQ(lines.last(), QStringLiteral("shell@android:/ $ "));
  ASSERT_EQ(lines[lines.size() - 2], QStringLiteral("second ha"));
  c->feed(QStringLiteral("lf\nthird\n"));
  settle(*c);
  lines = c->toPlainText().split(u'\n');
  ASSERT_GE(lines.size(), 4);
  EXPECT_EQ(lines.last(), QStringLiteral("shell@android:/ $ "));
  EXPECT_EQ(lines[lines.size() - 2], QStringLiteral("third"));
  EXPECT_EQ(lines[lines.size() - 3], QStringLiteral("second half"));
  EXPECT_EQ(lines[lines.size() - 4], QStringLiteral("first line"));
  EXPECT_EQ(c->toPlainText().count(QStringLiteral("$ ")), 2) << c->toPlainText().toStdString();
}

TEST_F(ConsoleTest, TheDisconnectNoticeShowsOnceAndNotWhenSwitchedOff) {
  auto c = make();
  c->set_alive(false);
  c->set_alive(false);
  EXPECT_EQ(c->toPlainText().count(QStringLiteral("[shell disconnected]")), 1);
  auto quiet = make();
  quiet->set_alive(false, false);
  EXPECT_FALSE(quiet->toPlainText().contains(QStringLiteral("[shell disconnected]")));
  EXPECT_FALSE(quiet->is_alive());
}

TEST_F(ConsoleTest, ASwallowedEchoIsNeitherArchivedNorCounted) {
  auto c = make(false);
  QTest::keyClicks(c.get(), QStringLiteral("dir"));
  QTest::keyClick(c.get(), Qt::Key_Return);
  c->feed(QStringLiteral("dir"));
  c->feed(QStringLiteral("\r\n"));
  EXPECT_EQ(c->queued_chars(), 0);
  EXPECT_FALSE(c->drain_timer_active());
  EXPECT_EQ(saved(*c), QStringLiteral("dir\n"));
}

TEST_F(ConsoleTest, LocalPromptsAreColouredOnlyAtALineStart) {
  auto c = make(false);
  c->feed(QStringLiteral("PS C:\\Users\\me> "));
  settle(*c);
  EXPECT_EQ(colour_of(*c, QStringLiteral("PS")), QColor(ANSI_FG().at(96)));
  EXPECT_EQ(colour_of(*c, QStringLiteral("C:")), QColor(ANSI_FG().at(93)));
  EXPECT_EQ(saved(*c), QStringLiteral("PS C:\\Users\\me> "));

  auto split = make(false);
  split->feed(QStringLiteral("out\nPS C:\\"));
  split->feed(QStringLiteral("x> "));
  settle(*split);
  EXPECT_EQ(colour_of(*split, QStringLiteral("PS")), QColor(TERM_FG));
}

// ---- paste ----

TEST_F(ConsoleTest, PastedLinesRunOneByOneAfterEachHadItsTurnAndTheTailWaits) {
  auto c = make();
  QApplication::clipboard()->setText(QStringLiteral("echo 1\necho 2\necho 3"));
  QTest::keyClick(c.get(), Qt::Key_V, Qt::ControlModifier);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], QByteArray("echo 1\n"));
  EXPECT_TRUE(c->paste_timer_active());
  // Typed meanwhile: waits as type-ahead.
  QTest::keyClicks(c.get(), QStringLiteral("Z"));
  c->paste_tick();
  EXPECT_EQ(sent.size(), 1u);  // not quiet yet
  c->feed(QStringLiteral("1\n"));
  settle(*c);
  clock.advance(0.3);
  c->paste_tick();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], QByteArray("echo 2\n"));
  clock.advance(0.3);
  c->paste_tick();
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(c->line().text(), QStringLiteral("echo 3Z"));
  EXPECT_FALSE(c->pasting());
  EXPECT_FALSE(c->paste_timer_active());
  QTest::keyClick(c.get(), Qt::Key_Return);
  EXPECT_EQ(sent.back(), QByteArray("echo 3Z\n"));
  EXPECT_EQ(c->line().history(), (QStringList{"echo 1", "echo 2", "echo 3Z"}));
}

TEST_F(ConsoleTest, PastingWithoutALineBreakOnlyEditsAndOneLineWithABreakRunsAtOnce) {
  auto c = make();
  QApplication::clipboard()->setText(QStringLiteral("abc"));
  c->paste_clipboard();
  EXPECT_EQ(c->line().text(), QStringLiteral("abc"));
  EXPECT_TRUE(sent.empty());
  QApplication::clipboard()->setText(QStringLiteral("def\r\n"));
  c->paste_clipboard();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], QByteArray("abcdef\n"));
  EXPECT_FALSE(c->paste_timer_active());
  EXPECT_FALSE(c->pasting());
}

TEST_F(ConsoleTest, EscDuringAPasteDropsTheRest) {
  auto c = make();
  QApplication::clipboard()->setText(QStringLiteral("a\nb\nc\n"));
  c->paste_clipboard();
  QTest::keyClick(c.get(), Qt::Key_Escape);
  clock.advance(3);
  c->paste_tick();
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_FALSE(c->pasting());
}

// Hostile names in the shell's folder, completed by the local shells'
// completer and cycled by Tab: every line the cycle makes is quoted for its
// shell and replaces the whole word it completes, quotes and blanks
// included; the listing shows the candidates.
class ConsoleCycleOnAFolder : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    ASSERT_TRUE(root_.isValid());
    QDir d(root_.path());
    for (const QString& folder : {QStringLiteral("My Docs"), QStringLiteral("My Downloads"), QStringLiteral("empty"),
                                  QStringLiteral("it\u2019s dir"), QStringLiteral("it\u2019s old")})
      ASSERT_TRUE(d.mkpath(folder));
    for (const QString& file : {QStringLiteral("a&calc.bat"), QStringLiteral("a;x"), QStringLiteral("$(calc).ps1"),
                                QStringLiteral("$(calc)x.ps1")}) {
      QFile f(d.filePath(file));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
  }
  AnsiConsole::CompletionFn completer(const char* shell) const {
    CompletionContext context;
    context.shell_type = QString::fromLatin1(shell);
    context.cwd = root_.path();
    context.env = EnvBlock{{"PATH", QDir(root_.path()).filePath("empty")}, {"PATHEXT", ".BAT"}};
    context.windows = context.shell_type != QLatin1String("sh");
    return [context](const QString& line) {
      const velmora::Completion got = local_complete(line, context);
      return AnsiConsole::Completion{got.first, got.second};
    };
  }
  QTemporaryDir root_;
};

TEST_F(ConsoleCycleOnAFolder, EveryLineOfTheCycleIsQuotedAndReplacesTheWholeWord) {
  struct Case {
    const char* name;
    const char* shell;
    QString typed;
    QStringList listed;  // the listing's row
    QStringList lines;   // the edit line after each Tab
  };
  const QString q = QStringLiteral("\u2019");
  const std::vector<Case> cases{
      {"PowerShell: a quoted prefix with a blank, then the cycle",
       "powershell",
       "ls My",
       {"'My Docs'", "'My Downloads'"},
       {"ls 'My Do'", "ls 'My Docs'", "ls 'My Downloads'", "ls 'My Docs'"}},
      {"Command Prompt: a quoted prefix with a blank, then the cycle",
       "cmd",
       "dir My",
       {"\"My Docs\"", "\"My Downloads\""},
       {"dir \"My Do\"", "dir \"My Docs\"", "dir \"My Downloads\""}},
      {"Command Prompt: a&calc.bat as a command name",
       "cmd",
       "a",
       {"adb", "\"a&calc\""},
       {"a", "adb", "\"a&calc\"", "adb"}},
      {"system shell: executables a;x and a&calc.bat",
       "sh",
       "a",
       {"adb", "'./a;x'", "'./a&calc.bat'"},
       {"a", "adb", "'./a;x'", "'./a&calc.bat'"}},
      {"PowerShell: scripts named $( )",
       "powershell",
       "$(",
       {"& '.\\$(calc).ps1'", "& '.\\$(calc)x.ps1'"},
       {"& '.\\$(calc)'", "& '.\\$(calc).ps1'", "& '.\\$(calc)x.ps1'"}},
      {"PowerShell: U+2019 in folder names",
       "powershell",
       "cd it",
       {"'it" + q + q + "s dir'", "'it" + q + q + "s old'"},
       {"cd 'it" + q + q + "s '", "cd 'it" + q + q + "s dir'", "cd 'it" + q + q + "s old'"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = make(false);
    c->set_completion_fn(completer(k.shell));
    QTest::keyClicks(c.get(), k.typed);
    for (qsizetype i = 0; i < k.lines.size(); ++i) {
      QTest::keyClick(c.get(), Qt::Key_Tab);
      EXPECT_EQ(c->line().text(), k.lines[i]) << "Tab " << i + 1;
      if (i == 0) {
        const QStringList shown = c->toPlainText().split(u'\n');
        ASSERT_GE(shown.size(), 2);
        EXPECT_EQ(shown[shown.size() - 2], ConsoleCompletion::format_columns(k.listed));
      }
    }
  }
}

// A cycle of a console whose owner quotes candidates: the listing shows them
// as given, every line of the cycle holds them quoted.
TEST_F(ConsoleTest, TheCycleInsertsCandidatesInTheOwnersQuotedForm) {
  auto c = make();
  c->set_completion_fn(
      [](const QString&) {
        return AnsiConsole::Completion{std::nullopt, {"/sdcard/a1", "/sdcard/a;touch PWNED"}};
      },
      [](const QString& candidate) { return candidate.contains(u';') ? u'\'' + candidate + u'\'' : candidate; });
  QTest::keyClicks(c.get(), QStringLiteral("cat /sdcard/a"));
  QTest::keyClick(c.get(), Qt::Key_Tab);
  EXPECT_TRUE(
      c->toPlainText().contains(ConsoleCompletion::format_columns({"/sdcard/a1", "/sdcard/a;touch PWNED"}) + u'\n'))
      << c->toPlainText().toStdString();
  for (const char* expected : {"cat /sdcard/a1", "cat '/sdcard/a;touch PWNED'", "cat /sdcard/a1"}) {
    QTest::keyClick(c.get(), Qt::Key_Tab);
    EXPECT_EQ(c->line().text(), QString::fromUtf8(expected));
  }
  QTest::keyClick(c.get(), Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(c->line().text(), QStringLiteral("cat '/sdcard/a;touch PWNED'"));
}

TEST_F(ConsoleTest, ColumnsOfCandidates) {
  EXPECT_EQ(ConsoleCompletion::format_columns({}), QString());
  EXPECT_EQ(ConsoleCompletion::format_columns({"alpha/", "beta", "gamma"}),
            QStringLiteral("📁 alpha/   beta       gamma"));
  const QString wide(40, u'w');
  EXPECT_EQ(ConsoleCompletion::format_columns({wide, "b", "c"}), wide + u'\n' + QStringLiteral("b") + u'\n' + u'c');
}

TEST_F(ConsoleTest, FontZoomReachesEveryConsoleAndStopsAtTheBounds) {
  auto a = make();
  auto b = make();
  a->set_font_size(39);
  b->set_font_size(39);
  a->bump_font(1);
  EXPECT_EQ(a->font_size(), 40);
  EXPECT_EQ(b->font_size(), 40);
  a->bump_font(1);
  EXPECT_EQ(b->font_size(), 40);
  QTest::keyClick(a.get(), Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_EQ(b->font_size(), 39);
}

}  // namespace
}  // namespace velmora::gui
