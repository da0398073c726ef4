/*
 * Matches shell output against expected_, which holds what is still missing of the echo: filter
 * shortens it as pieces arrive, swaps it for the line end once the text is complete, and clears it
 * on the line end, a mismatch or expiry.
 */
#include "velmora/gui/pages/terminal/console_echo.h"

namespace velmora::gui {

void ConsoleEcho::expect(const QString& text, TimePoint at) {
  expected_ = text;
  at_ = at;
}

QString ConsoleEcho::filter(const QString& input, TimePoint now, bool& swallowed) {
  swallowed = false;
  if (!expected_) return input;
  if (std::chrono::duration<double>(now - at_).count() > TTL_S) {
    expected_.reset();
    return input;
  }
  QString chunk = input;
  const QString expected = *expected_;
  auto strip_line_end = [](QString& s) {
    if (s.startsWith(QLatin1String("\r\n")))
      s.remove(0, 2);
    else if (s.startsWith(u'\n'))
      s.remove(0, 1);
  };
  if (expected == QLatin1String("\r\n") || expected == QLatin1String("\n")) {
    if (chunk == QLatin1String("\r") && expected == QLatin1String("\r\n")) {
      swallowed = true;
      expected_ = QStringLiteral("\n");
      return QString();
    }
    strip_line_end(chunk);
    expected_.reset();
    if (chunk.isEmpty()) swallowed = true;
    return chunk;
  }
  if (chunk.startsWith(expected)) {
    QString rest = chunk.mid(expected.size());
    // The text is complete but its line end is not: after "ls" the whole "\r\n" is still due,
    // after "ls\r" just the "\n".
    if (rest.isEmpty() || rest == QLatin1String("\r")) {
      swallowed = true;
      expected_ = rest.isEmpty() ? QStringLiteral("\r\n") : QStringLiteral("\n");
      return QString();
    }
    strip_line_end(rest);
    expected_.reset();
    if (rest.isEmpty()) swallowed = true;
    return rest;
  }
  // A first piece of the echo: of "echo hi" the chunk "ec" leaves "ho hi" to expect.
  if (expected.startsWith(chunk)) {
    swallowed = true;
    expected_ = expected.mid(chunk.size());
    return QString();
  }
  expected_.reset();
  return chunk;
}

}  // namespace velmora::gui
