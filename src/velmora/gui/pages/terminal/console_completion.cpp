// The console's completion answers and the listing's columns.
#include "velmora/gui/pages/terminal/console_completion.h"

#include <algorithm>
#include <utility>

#include "velmora/gui/pages/scrollback.h"
#include "velmora/gui/pages/terminal/console_line.h"

namespace velmora::gui {

// Both functions are replaced together, so a call without `quote` also drops the quoting set
// before.
void ConsoleCompletion::set(Fn fn, QuoteFn quote) {
  fn_ = std::move(fn);
  quote_ = std::move(quote);
}

std::optional<ConsoleCompletion::Answer> ConsoleCompletion::ask(const QString& line) const {
  if (!fn_) return std::nullopt;
  try {
    // An exception from the owner's function counts as no answer, so it does not break the key
    // press that asked.
    return fn_(line);
  } catch (...) {
    return std::nullopt;
  }
}

QString ConsoleCompletion::quoted(const QString& candidate) const { return quote_ ? quote_(candidate) : candidate; }

ConsoleCompletion::Outcome ConsoleCompletion::outcome(const QString& now, const Answer& answer) const {
  Outcome out;
  if (answer.line && *answer.line != now) out.line = answer.line;
  // A changed line in the answer wins over the single candidate. Without quoting, "cd Do" and the
  // candidate Docs/ give start 3 and "cd Docs/"; after a trailing space start is -1 and the
  // candidate is appended.
  if (answer.options.size() == 1 && !out.line) {
    // The only candidate takes the place of the word being completed.
    const qsizetype start = ConsoleLine::last_word_start(now);
    out.line = (start >= 0 ? now.left(start) : now) + quoted(answer.options.first());
  }
  out.list = answer.options.size() > 1;
  return out;
}

QString ConsoleCompletion::format_columns(const QStringList& options) {
  if (options.isEmpty()) return QString();
  static const QString quotes = QStringLiteral("\"'");
  QStringList shown;
  qint64 widest = 0;
  for (const QString& option : options) {
    // The quotes come off for the folder test alone, as a quoted folder ends in a quote and not in
    // a slash.
    QString bare = option;
    while (!bare.isEmpty() && quotes.contains(bare.front())) bare.remove(0, 1);
    while (!bare.isEmpty() && quotes.contains(bare.back())) bare.chop(1);
    QString text = (bare.endsWith(u'/') || bare.endsWith(u'\\')) ? QStringLiteral("📁 ") + option : option;
    widest = std::max(widest, code_points(text));
    shown << text;
  }
  // A widest text of 17 gives a width of 20 and 4 columns. From 77 up the width is 80, one text to
  // a row, and a text longer than that gets no padding.
  const qint64 width = std::min<qint64>(widest + 3, 80);
  const qint64 columns = std::max<qint64>(1, 80 / width);
  QStringList rows;
  QString row;
  for (qsizetype i = 0; i < shown.size(); ++i) {
    row += shown[i] + QString(static_cast<qsizetype>(std::max<qint64>(0, width - code_points(shown[i]))), u' ');
    if ((i + 1) % columns == 0 || i + 1 == shown.size()) {
      while (row.endsWith(u' ')) row.chop(1);
      rows << row;
      row.clear();
    }
  }
  return rows.join(u'\n');
}

}  // namespace velmora::gui
