// The echo suppression on its own: the echo of a sent line is removed once
// and only once, also in pieces and with each form of line end; output that
// differs ends the expectation and shows unchanged, as does an expectation
// past its lifetime; hostile text in the line or the output stays literal.
#include <gtest/gtest.h>

#include <vector>

#include "velmora/gui/pages/terminal/console_echo.h"

namespace velmora::gui {
namespace {

using TimePoint = ConsoleEcho::TimePoint;
const TimePoint T0 = std::chrono::steady_clock::now();

TimePoint after(double seconds) {
  return T0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

// What shows of `chunks` when `line` was sent, all arriving at `at`.
QString shown(const QString& line, const std::vector<QString>& chunks, TimePoint at = T0) {
  ConsoleEcho echo;
  echo.expect(line, T0);
  QString out;
  for (const QString& chunk : chunks) {
    bool swallowed = false;
    const QString rest = echo.filter(chunk, at, swallowed);
    EXPECT_EQ(swallowed, rest.isEmpty()) << chunk.toStdString();
    out += rest;
  }
  return out;
}

TEST(ConsoleEchoTest, TheEchoOfASentLineGoesWhateverPiecesItComesIn) {
  struct Case {
    const char* line;
    std::vector<QString> chunks;
    const char* shown;
  };
  const std::vector<Case> cases{
      {"ls", {"ls\r\n", "out\n"}, "out\n"},
      {"ls", {"ls\r\nout\n"}, "out\n"},
      {"ls", {"l", "s\r", "\n", "out\n"}, "out\n"},
      {"ls", {"ls", "\r\n", "out\n"}, "out\n"},
      {"ls", {"ls\nout\n"}, "out\n"},
      {"\r\n", {"\r", "\n", "$ "}, "$ "},
      {"\r\n", {"\r\n$ "}, "$ "},
      {"\r\n", {"\r\n", "\r\n"}, "\r\n"},  // a second empty line shows
      {"ls", {"ls\r", "\n", "\n"}, "\n"},
      {"ls", {"lx\n", "ls\r\n"}, "lx\nls\r\n"},  // differs: shown, and nothing is eaten later
      {"ls", {"out\n"}, "out\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    EXPECT_EQ(shown(QString::fromLatin1(k.line), k.chunks), QString::fromLatin1(k.shown));
  }
}

TEST(ConsoleEchoTest, TheEchoIsSuppressedOnceAndOnlyOnce) {
  ConsoleEcho echo;
  echo.expect(QStringLiteral("pwd"), T0);
  bool swallowed = false;
  EXPECT_EQ(echo.filter(QStringLiteral("pwd\r\n"), T0, swallowed), QString());
  EXPECT_TRUE(swallowed);
  EXPECT_FALSE(echo.pending());
  // The command's own output repeats the line: it shows.
  EXPECT_EQ(echo.filter(QStringLiteral("pwd\r\n"), T0, swallowed), QStringLiteral("pwd\r\n"));
  EXPECT_FALSE(swallowed);
  // A new expectation replaces the old one.
  echo.expect(QStringLiteral("a"), T0);
  echo.expect(QStringLiteral("b"), T0);
  EXPECT_EQ(echo.filter(QStringLiteral("a\r\n"), T0, swallowed), QStringLiteral("a\r\n"));
  echo.expect(QStringLiteral("c"), T0);
  echo.forget();
  EXPECT_EQ(echo.filter(QStringLiteral("c\r\n"), T0, swallowed), QStringLiteral("c\r\n"));
}

TEST(ConsoleEchoTest, AnExpectationPastItsLifetimeLetsTheEchoShow) {
  EXPECT_EQ(shown(QStringLiteral("ls"), {"ls\r\n"}, after(ConsoleEcho::TTL_S - 0.1)), QString());
  EXPECT_EQ(shown(QStringLiteral("ls"), {"ls\r\n"}, after(ConsoleEcho::TTL_S + 0.1)), QStringLiteral("ls\r\n"));
  ConsoleEcho echo;
  echo.expect(QStringLiteral("ls"), T0);
  bool swallowed = false;
  echo.filter(QStringLiteral("l"), after(1.0), swallowed);
  ASSERT_TRUE(swallowed);
  // The rest of a piecewise echo comes too late: shown as it is.
  EXPECT_EQ(echo.filter(QStringLiteral("s\r\n"), after(2.5), swallowed), QStringLiteral("s\r\n"));
  EXPECT_FALSE(echo.pending());
}

TEST(ConsoleEchoTest, HostileTextStaysLiteral) {
  const QString line = QStringLiteral("echo '$(reboot)'; `id` \"<b>x</b>\" -rf");
  EXPECT_EQ(shown(line, {line + QStringLiteral("\r\n"), QStringLiteral("$(reboot) <b>x</b>\n")}),
            QStringLiteral("$(reboot) <b>x</b>\n"));
  // Output that only looks like the line (markup, an escape) is not eaten.
  const QString other = QStringLiteral("echo '$(reboot)'; `id` \"<i>x</i>\" -rf\r\n");
  EXPECT_EQ(shown(line, {other}), other);
  EXPECT_EQ(shown(QStringLiteral("-x"), {QStringLiteral("\x1b[1m-x\x1b[0m\r\n")}),
            QStringLiteral("\x1b[1m-x\x1b[0m\r\n"));
}

}  // namespace
}  // namespace velmora::gui
