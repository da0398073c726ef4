// The console's paste queue on its own: how a paste is cut into lines and a
// tail around the edit line's caret, when it counts as multi-line, how more
// text joins it, that text pasted behind waiting keys keeps its place, and
// when a submitted line has had its turn.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "velmora/gui/pages/terminal/console_paste.h"

namespace velmora::gui {
namespace {

// The paste goes in at the caret: text left of it starts the first line, text right of it ends the
// tail. For "ec" with the caret at 1 and "ch\no x\n", "e" + "ch" gives "ech", "o x" is the second
// line, and the tail is "" + "c" = "c". A paste is multi-line when a second line or pasted tail
// text follows the first line, so "one\n" is not but "one\ntwo" is.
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
    // start() hands back the first line itself, so it seeds the list; take_line() then yields only
    // the lines after it.
    std::vector<QString> got{p.start(QString::fromLatin1(k.line), k.cursor, QString::fromLatin1(k.text))};
    EXPECT_TRUE(p.active());
    EXPECT_EQ(p.multi(), k.multi);
    while (p.lines_left()) got.push_back(p.take_line());
    // A fatal check, because the loop below indexes k.lines with got's size.
    ASSERT_EQ(got.size(), k.lines.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], QString::fromLatin1(k.lines[i]));
    // Taking the tail ends the paste and resets multi(), so the flag's last value comes back
    // through this argument.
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
  // The watch is switched on by hand to show which add() ends it: text without a line break leaves
  // it on, text with one turns it off.
  p.set_watching_block(true);
  p.add(QStringLiteral("b"));
  EXPECT_FALSE(p.lines_left());
  EXPECT_TRUE(p.watching_block());  // no line break yet: nothing changes
  // The break closes the waiting tail: "b" + "c" becomes the line "bc", and "d" is the new tail.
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
  // Once a key waits, add() no longer extends the lines or the tail. The text joins the waiting
  // queue as an entry with is_paste set, so it comes out after the "x" typed before it.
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
  // This paste leaves a line ("b") and a tail ("c") and is multi-line; together with the calls
  // below, each state checked after cancel() has been set first.
  p.start(QString(), 0, QStringLiteral("a\nb\nc"));
  p.wait(ConsolePaste::Waiting{});
  p.set_watching_block(true);
  p.set_tail_open(true);
  p.cancel();
  EXPECT_FALSE(p.active() || p.lines_left() || p.tail_left() || p.keys_waiting() || p.multi() || p.watching_block() ||
               p.tail_open());
}

// Seconds after a fixed start, as the turn check's clock.
ConsolePaste::TimePoint at(double seconds) {
  // The hour keeps these times well away from a default TimePoint{}. The cast is needed because a
  // duration in fractional seconds does not convert implicitly to the clock's integer ticks.
  return ConsolePaste::TimePoint{} + std::chrono::hours(1) +
         std::chrono::duration_cast<ConsolePaste::TimePoint::duration>(std::chrono::duration<double>(seconds));
}

// Quiet counts from the later of the submit and the last output. Android is done at 10.26 - 10.0 =
// 0.26 s but not at 0.24 s, nor at 10.4 - 10.2 = 0.2 s. A local shell needs less, 10.09 - 10.02 =
// 0.07 s but not 0.05 s, and also a chunk newer than the submit, a prompt on the last line and no
// echo due. At 12.5 s, 2.5 s after the submit, the turn ends regardless and reports a timeout.
TEST(ConsolePasteTest, ALinesTurnComesWithQuietOutputAndOnALocalShellWithItsPrompt) {
  struct Case {
    const char* name;
    ConsolePaste::Shown shown;
    bool done;
    bool timed_out;
  };
  // The line was submitted at 10 s, when 5 chunks had come.
  auto android = [](double now, double last_output) {
    ConsolePaste::Shown s;
    s.now = at(now);
    s.last_output = at(last_output);
    s.chunks_seen = 5;
    return s;
  };
  auto local = [](double now, long long chunks, const char* last_line) {
    ConsolePaste::Shown s;
    s.now = at(now);
    s.last_output = at(10.02);
    s.chunks_seen = chunks;
    s.emulating = false;
    s.last_line = QString::fromUtf8(last_line);
    return s;
  };
  auto queued = [](ConsolePaste::Shown s) {
    s.output_queued = true;
    return s;
  };
  auto echo_due = [](ConsolePaste::Shown s) {
    s.echo_pending = true;
    return s;
  };
  const std::vector<Case> cases{
      {"android, quiet since the submit", android(10.26, 9.0), true, false},
      {"android, not quiet long enough", android(10.24, 9.0), false, false},
      {"android, quiet counted from the last output", android(10.4, 10.2), false, false},
      {"android, output still to draw", queued(android(11.0, 9.0)), false, false},
      {"android, the longest wait", queued(android(12.5, 12.4)), true, true},
      {"local, answered at its prompt", local(10.09, 6, "PS C:\\> "), true, false},
      {"local, no output since the submit", local(10.5, 5, "PS C:\\> "), false, false},
      {"local, quiet too short", local(10.07, 6, "PS C:\\> "), false, false},
      {"local, output paused mid-line", local(11.0, 6, "Downloading..."), false, false},
      {"local, its echo still due", echo_due(local(11.0, 6, "C:\\>")), false, false},
      {"local, the longest wait", local(12.5, 5, "Downloading..."), true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ConsolePaste p;
    p.submitted(at(10.0), 5);
    // Starting from the opposite of the expected value proves that turn_done() writes the flag in
    // both outcomes.
    bool timed_out = !k.timed_out;
    EXPECT_EQ(p.turn_done(k.shown, timed_out), k.done);
    EXPECT_EQ(timed_out, k.timed_out);
  }
}

// The edit line is cut from the end of the last line and the rest must look like a prompt: "PS
// C:\\> dir" less "dir" leaves "PS C:\\> ". If the edit line is not the ending, as with "-y" after
// "-x", the line is no prompt. "More?" counts only as the whole line.
TEST(ConsolePasteTest, PromptsAreKnownOnceTheEditLineIsCutOff) {
  struct Case {
    const char* last_line;
    const char* edit_line;
    bool prompt;
  };
  const std::vector<Case> cases{
      {"PS C:\\Users\\me> ", "", true},
      {"C:\\Windows>", "", true},
      {">> ", "", true},
      {"shell@android:/sdcard $ ", "", true},
      {"root# ", "", true},
      {"More? ", "", true},
      {"More?", "", true},
      {"Is there More? ", "", false},
      {"50% done", "", false},
      {"", "", false},
      {"PS C:\\> dir", "dir", true},
      {"PS C:\\> dir", "", false},
      {"PS C:\\> $(rm -rf /); echo '\"x\"'", "$(rm -rf /); echo '\"x\"'", true},
      {"PS C:\\> -x", "-y", false},
      {"<b>a</b>> ", "", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.last_line);
    EXPECT_EQ(ConsolePaste::looks_like_prompt(QString::fromUtf8(k.last_line), QString::fromUtf8(k.edit_line)),
              k.prompt);
  }
}

}  // namespace
}  // namespace velmora::gui
