/*
 * Checks the result types for commands, transfers, streams and operations, and the remover of
 * terminal escape sequences. The result tests build values in place and compare their derived
 * properties and one-line text forms with literal strings, so a change in wording, spacing or
 * rounding fails here. The strip_ansi tests work on two levels: a table fixes what the whole
 * function returns, and the tests after it hold the quick check has_nothing_to_strip to the answer
 * of strip_ansi_patterns. Both levels matter, because a line wrongly passed by the quick check
 * would keep its control characters.
 */
#include "velmora/results.h"
#include "velmora/strip_ansi.h"

#include <gtest/gtest.h>

#include "velmora/exceptions.h"
#include "velmora/util/json.h"

using namespace velmora;

// Each unit is 1024 of the one before, and PB is the last: 1024 times a petabyte stays "1024.0PB".
// The size of a negative number picks its unit too, so -2048 becomes -2.0KB instead of staying in
// bytes.
TEST(HumanSize, Table) {
  const struct {
    double bytes;
    const char* text;
  } cases[] = {
      {0, "0.0B"},
      {512, "512.0B"},
      {1023, "1023.0B"},
      {1023.96, "1024.0B"},  // the unit is chosen before rounding
      {1024, "1.0KB"},
      {1536, "1.5KB"},
      {1048576, "1.0MB"},
      {1073741824.0, "1.0GB"},
      {1099511627776.0, "1.0TB"},
      {1125899906842624.0, "1.0PB"},
      {1024.0 * 1125899906842624.0, "1024.0PB"},
      {-2048, "-2.0KB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(human_size(c.bytes), c.text);
  }
}

TEST(CommandResult, DerivedValues) {
  // The output mixes a leading blank line, CRLF, a lone CR and a last line of spaces, so that
  // text() and lines() have to differ on it.
  CommandResult r{
      .command = "shell ls /sdcard", .exit_code = 0, .out = QString("\n  a\r\n\r\n b \rc\n   \n"), .duration = 0.134};
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(static_cast<bool>(r));
  // text() trims the two ends only: the first newline with the indent of "a" goes, as do the
  // trailing blanks, while the inner line ends and the space before "b" stay.
  EXPECT_EQ(r.text(), "a\r\n\r\n b \rc");
  // lines() works on the untrimmed output, which is why "  a" keeps its indent here. LF, CRLF and
  // a lone CR each end a line, and lines that are empty or hold only spaces are dropped.
  EXPECT_EQ(r.lines(), (QStringList{"  a", " b ", "c"}));
  EXPECT_EQ(r.to_text(), "$ shell ls /sdcard  [ok, 0.13s]");

  CommandResult failed{.command = "shell false", .exit_code = 1, .duration = 2.0};
  EXPECT_FALSE(failed.ok());
  EXPECT_FALSE(static_cast<bool>(failed));
  EXPECT_EQ(failed.to_text(), "$ shell false  [FAILED (exit 1), 2.00s]");
  // Without any output the list is empty; it does not hold one empty string.
  EXPECT_TRUE(failed.lines().isEmpty());
}

TEST(CommandResult, RawBytesAreDecodedWithReplacement) {
  // The length is passed because these are raw bytes, not text: nine of them, counting 0x89, 0xff
  // and the newline. Giving out a QByteArray instead of a QString is what makes the result raw.
  CommandResult r{.command = "exec-out screencap -p", .out = QByteArray("\x89PNG ok\xff\n", 9)};
  EXPECT_TRUE(r.is_raw());
  EXPECT_EQ(r.stdout_bytes(), QByteArray("\x89PNG ok\xff\n", 9));
  // Each of the two invalid bytes turns into one U+FFFD (ef bf bd), and the final newline is
  // trimmed as for text output.
  EXPECT_EQ(r.text(), QString::fromUtf8("\xef\xbf\xbdPNG ok\xef\xbf\xbd"));
}

TEST(CommandResult, StartedAtDefaultsToNow) {
  const double before = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  CommandResult r;
  // The window is wide on purpose: a second below for clock differences and a minute above for a
  // slow machine.
  EXPECT_GE(r.started_at, before - 1.0);
  EXPECT_LE(r.started_at, before + 60.0);
  CommandResult given{.started_at = 12.5};
  EXPECT_EQ(given.started_at, 12.5);
}

TEST(CommandResult, AsDictOrderAndValues) {
  CommandResult r{.command = "devices",
                  .exit_code = 3,
                  .out = QString("x"),
                  .err = "e",
                  .duration = 0.5,
                  .device = "emulator-5554",
                  .started_at = 100.25};
  // The comparison is on the written line, so it fixes the order of the keys as well as their
  // values.
  EXPECT_EQ(util::json_line(r.as_dict()),
            R"({"command": "devices", "exit_code": 3, "stdout": "x", "stderr": "e", "duration": 0.5, )"
            R"("device": "emulator-5554", "started_at": 100.25})");
}

TEST(TransferResult, SpeedAndTextForms) {
  TransferResult pull{.source = "/sdcard/a.txt",
                      .dest = "/tmp/a.txt",
                      .direction = TransferDirection::Pull,
                      .size_bytes = 1536,
                      .duration = 0.2};
  // 1536 bytes in 0.2 s are 7680 bytes per second, shown below as 7680 / 1024 = 7.5KB/s. The
  // comparison allows for rounding because 0.2 has no exact binary form.
  EXPECT_DOUBLE_EQ(pull.speed_bps(), 7680.0);
  // No file count was given, so the text has none; the push below sets files to 3 and gets "3
  // files, " before the size.
  EXPECT_EQ(pull.to_text(), "Pulled /sdcard/a.txt -> /tmp/a.txt  (1.5KB in 0.20s, 7.5KB/s)");
  EXPECT_EQ(pull.as_dict()["direction"], "pull");

  TransferResult push{.source = "dir",
                      .dest = "/sdcard/dir",
                      .direction = TransferDirection::Push,
                      .size_bytes = 1048576,
                      .duration = 0.0,
                      .files = 3};
  // A duration of zero gives a speed of 0.0 instead of a division by zero, and the text and JSON
  // forms below show that same value.
  EXPECT_EQ(push.speed_bps(), 0.0);
  EXPECT_EQ(push.human_speed(), "0.0B/s");
  EXPECT_EQ(push.human_size(), "1.0MB");
  EXPECT_EQ(push.to_text(), "Pushed dir -> /sdcard/dir  (3 files, 1.0MB in 0.00s, 0.0B/s)");
  EXPECT_EQ(util::json_line(push.as_dict()),
            R"({"source": "dir", "dest": "/sdcard/dir", "direction": "push", "size_bytes": 1048576, )"
            R"("duration": 0.0, "files": 3, "speed_bps": 0.0, "human_speed": "0.0B/s"})");
}

TEST(StreamResult, TruthAndTextForm) {
  // Truth follows the matches, not the lines read: four lines without a match are still false.
  StreamResult none{.lines = 4};
  EXPECT_FALSE(none.matched());
  EXPECT_FALSE(static_cast<bool>(none));
  EXPECT_EQ(none.to_text(), "<StreamResult lines=4 matches=0 saved_to=None>");
  StreamResult some{.lines = 10, .matches = {"E boom", "E again"}, .saved_to = QString("/tmp/it's.log")};
  EXPECT_TRUE(some.matched());
  // The path is quoted, with double quotes because it contains an apostrophe; a missing path above
  // is the bare word None.
  EXPECT_EQ(some.to_text(), "<StreamResult lines=10 matches=2 saved_to=\"/tmp/it's.log\">");
}

TEST(OperationResult, WrapsCommandResult) {
  CommandResult cmd{.command = "shell getprop", .exit_code = 0, .out = QString("  14\n"), .err = "warn"};
  auto r = OperationResult<CommandResult>::succeeded("get_prop", cmd);
  EXPECT_TRUE(r.ok());
  // stdout_text() passes the command's output on unchanged, whereas text() below trims it to "14".
  EXPECT_EQ(r.stdout_text(), "  14\n");
  EXPECT_EQ(r.stderr_text(), "warn");
  EXPECT_EQ(r.text(), "14");
  EXPECT_EQ(r.unwrap().command, "shell getprop");
  // The value is shown by the command result's own to_text(), with the duration left at zero.
  EXPECT_EQ(r.to_text(), "<OperationResult get_prop ok value=$ shell getprop  [ok, 0.00s]>");
}

TEST(OperationResult, FailedWithoutErrorThrowsActionFailed) {
  auto r = OperationResult<bool>::failed("reboot");
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(static_cast<bool>(r));
  // Caught by hand instead of with EXPECT_THROW, since both the message and the type of the
  // exception are examined.
  try {
    r.unwrap();
    FAIL() << "unwrap of a failed result must throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "reboot failed");
    // With no stored error the exception is not an ADBError, so a caller that catches only
    // ADBError does not catch this one.
    EXPECT_EQ(dynamic_cast<const ADBError*>(&e), nullptr);
  }
  EXPECT_EQ(r.stderr_text(), "");
  EXPECT_EQ(r.to_text(), "<OperationResult reboot error=None>");
}

TEST(OperationResult, FailedWithErrorRethrowsIt) {
  // The error travels as an exception_ptr, which keeps its concrete type: unwrap() throws
  // ADBTimeoutError itself, not a base class or a wrapper.
  auto r = OperationResult<QString>::failed("shell", std::make_exception_ptr(ADBTimeoutError("it's slow")));
  EXPECT_THROW(r.unwrap(), ADBTimeoutError);
  // There is no command result to take error output from, so the error's message stands in for it;
  // stdout has no such substitute and stays empty.
  EXPECT_EQ(r.stderr_text(), "it's slow");
  EXPECT_EQ(r.error_name(), "ADBTimeoutError");
  EXPECT_EQ(r.error_text(), "it's slow");
  EXPECT_EQ(r.stdout_text(), "");
  EXPECT_EQ(r.text(), "");
  EXPECT_EQ(r.to_text(), "<OperationResult shell error=ADBTimeoutError(\"it's slow\")>");
}

TEST(OperationResult, TextOfPlainValues) {
  EXPECT_EQ(OperationResult<QString>::succeeded("a", "hi").stdout_text(), "hi");
  EXPECT_EQ(OperationResult<QString>::succeeded("a", "hi").to_text(), "<OperationResult a ok value='hi'>");
  EXPECT_EQ(OperationResult<QString>::succeeded("a", "").text(), "");
  EXPECT_EQ(OperationResult<bool>::succeeded("a", true).text(), "True");
  // False, zero, an empty string and an empty list all read as no text, so a caller cannot tell
  // them apart by text(); true becomes "True".
  EXPECT_EQ(OperationResult<bool>::succeeded("a", false).text(), "");
  EXPECT_EQ(OperationResult<int>::succeeded("a", 0).text(), "");
  EXPECT_EQ(OperationResult<int>::succeeded("a", 42).text(), "42");
  // A number has a text() but no standard output.
  EXPECT_EQ(OperationResult<int>::succeeded("a", 42).stdout_text(), "");
  EXPECT_EQ(OperationResult<double>::succeeded("a", 2.5).text(), "2.5");
  EXPECT_EQ(OperationResult<QStringList>::succeeded("a", {}).text(), "");
  EXPECT_EQ(OperationResult<QStringList>::succeeded("a", {"x", "y"}).text(), "['x', 'y']");
  // A result without a value prints None, yet its text() is empty, not "None".
  EXPECT_EQ(OperationResult<void>::succeeded("a").to_text(), "<OperationResult a ok value=None>");
  EXPECT_EQ(OperationResult<void>::succeeded("a").text(), "");
  OperationResult<TransferResult> t = OperationResult<TransferResult>::succeeded(
      "pull", TransferResult{
                  .source = "a", .dest = "b", .direction = TransferDirection::Pull, .size_bytes = 10, .duration = 1.0});
  EXPECT_EQ(t.text(), "Pulled a -> b  (10.0B in 1.00s, 10.0B/s)");
}

// Complete sequences vanish whole, and of the single control characters only tab and line feed
// survive, so CRLF becomes LF. A sequence that never ends loses just its escape character:
// "\x1b[12" leaves "[12", so that no text after it is swallowed.
TEST(StripAnsi, Table) {
  const struct {
    const char* label;
    // QString instead of a C string, because one row contains a NUL, which would end a C string
    // early.
    QString in;
    QString out;
  } cases[] = {
      {"colour", "\x1b[31mred\x1b[0m\r\n", "red\n"},
      {"tab survives", "a\tb", "a\tb"},
      {"bold and 256 colours", "\x1b[1;38;5;196mX\x1b[m", "X"},
      {"cursor with intermediate", "\x1b[2 qY", "Y"},
      {"title with BEL", "\x1b]0;my title\x07prompt$ ", "prompt$ "},
      {"title with ST", "\x1b]2;t\x1b\\ok", "ok"},
      {"two-character escape",
       "\x1b"
       "Mup\x1b=x",
       "up=x"},
      {"lone escape at end", "text\x1b", "text"},
      {"unfinished OSC keeps text", "\x1b]0;half", "]0;half"},
      {"unfinished CSI keeps text", "\x1b[12", "[12"},
      {"carriage returns only", "a\rb\r", "ab"},
      {"other controls", QString("a\x01\x08\x0b\x0c\x0e\x1f\x7f") + QChar(0) + "b\n", "ab\n"},
      {"empty", "", ""},
      {"non-ASCII kept", QString::fromUtf8("\x1b[32m\xc3\xa9t\xc3\xa9\x1b[0m"), QString::fromUtf8("\xc3\xa9t\xc3\xa9")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(strip_ansi(c.in), c.out);
  }
}

// Lines without anything to remove skip the patterns: for every character a
// line may hold, the shortcut must agree with the patterns, both on whether
// there is anything to remove and on the result.
TEST(StripAnsi, ShortcutAgreesWithThePatternsForEveryCharacter) {
  using velmora::detail::has_nothing_to_strip;
  using velmora::detail::strip_ansi_patterns;
  int shortcut_taken = 0;
  // Visits each code point below U+3000, then samples the rest in steps of 0x101, which change the
  // low byte and the one above it together: U+3000, U+3101, U+3202 and so on.
  for (char32_t cp = 0; cp <= 0x10ffff; cp += (cp < 0x3000 ? 1 : 0x101)) {
    // Surrogates are halves of a UTF-16 pair and no characters of their own.
    if (cp >= 0xd800 && cp <= 0xdfff) continue;
    const QString c = QString::fromUcs4(&cp, 1);
    // The character stands alone, inside an ordinary log line, and doubled before "[0m", where an
    // escape character forms a sequence with the text after it.
    for (const QString& line :
         {c, QStringLiteral("I Tag: a") + c + QStringLiteral("b"), c + c + QStringLiteral("[0m")}) {
      SCOPED_TRACE(static_cast<unsigned>(cp));
      const QString cleaned = strip_ansi_patterns(line);
      // ASSERT ends the test at the first disagreement; a broken check would otherwise report
      // thousands of them.
      ASSERT_EQ(strip_ansi(line), cleaned);
      if (has_nothing_to_strip(line)) {
        ++shortcut_taken;
        ASSERT_EQ(cleaned, line) << "the shortcut kept a line the patterns change";
      } else {
        ASSERT_NE(cleaned, line) << "a line the patterns leave alone missed the shortcut";
      }
    }
  }
  EXPECT_GT(shortcut_taken, 0);
}

// The shortcut looks at several characters at once: a character to remove
// must be found in every position of a long line, next to neighbours of any
// value, and characters that only share a byte with one (U+0120, U+7F00)
// must not count.
TEST(StripAnsi, ShortcutFindsACharacterInEveryPositionOfALongLine) {
  using velmora::detail::has_nothing_to_strip;
  // The probes sit on both sides of each border: 0x1f and 0x20, 0x7e and 0x7f and 0x80, and tab
  // and line feed among the controls around them.
  const char16_t probes[] = {0x00, 0x01, 0x08, 0x09,  0x0a,  0x0b,  0x0d,  0x1b,   0x1f,   0x20,   0x21,  0x7e,
                             0x7f, 0x80, 0xff, 0x100, 0x109, 0x120, 0x17f, 0x7f00, 0x8000, 0xfffd, 0xffff};
  // None of these is removable, so the probe alone decides the answer. The values with high bits
  // set would expose a test on several characters in which one disturbs the next.
  const char16_t neighbours[] = {u'a', u' ', 0x7e, 0x80, 0x8000, 0xffff};
  for (const char16_t probe : probes) {
    // The rule is worked out here apart from the code under test: controls below 0x20 except tab
    // and line feed, plus DEL. 0x80 is outside it and stays.
    const bool removable = (probe < 0x20 && probe != u'\t' && probe != u'\n') || probe == 0x7f;
    for (const char16_t around : neighbours) {
      // Lengths just below, at and above 8, 16 and 32 put the probe both in full blocks and in
      // what is left over after them.
      for (int length : {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40}) {
        for (int at = 0; at < length; ++at) {
          QString line(length, QChar(around));
          line[at] = QChar(probe);
          SCOPED_TRACE(QStringLiteral("U+%1 at %2 of %3 beside U+%4")
                           .arg(probe, 4, 16, QChar(u'0'))
                           .arg(at)
                           .arg(length)
                           .arg(around, 4, 16, QChar(u'0'))
                           .toStdString());
          ASSERT_EQ(has_nothing_to_strip(line), !removable);
        }
      }
    }
  }
}

TEST(StripAnsi, ShortcutTable) {
  const struct {
    const char* label;
    QString in;
    bool nothing_to_strip;
  } cases[] = {
      {"plain log line", "12-15 20:31:55.100  1000  2000 I ActivityManager: Start proc 4:com.example/u0a4", true},
      {"tab and line feed", "a\tb\n", true},
      {"non-ASCII", QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"), true},
      {"C1 control stays",
       QString::fromUtf8("a\xc2\x85"
                         "b"),
       true},
      {"empty", "", true},
      {"escape", "a\x1b[0mb", false},
      {"carriage return", "a\r", false},
      {"NUL", QString("a") + QChar(0), false},
      {"DEL", "a\x7f", false},
      {"unit separator", "a\x1f", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(velmora::detail::has_nothing_to_strip(c.in), c.nothing_to_strip);
    // Whichever way strip_ansi takes for a row, its result must be the one the patterns give.
    EXPECT_EQ(strip_ansi(c.in), velmora::detail::strip_ansi_patterns(c.in));
  }
}
