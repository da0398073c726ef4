#include "velmora/gui/pages/terminal/prompt_query.h"

#include <cstring>

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <utility>

#include "velmora/core/handler.h"

namespace velmora::gui {

const QString PromptQuery::COMMAND =
    QStringLiteral("echo \"$(id -u)|$(id -un 2>/dev/null)|${HOSTNAME:-$(getprop ro.product.device)}\"");

PromptAnswer PromptQuery::parse(const QString& text) {
  const QStringList lines = text.trimmed().split(u'\n');
  const QStringList parts = lines.last().split(u'|');
  if (parts.size() != 3) return {};
  const QString uid = parts[0].trimmed(), user = parts[1].trimmed(), host = parts[2].trimmed();
  static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
  if (!digits.match(uid).hasMatch()) return {};
  const bool root = uid == QLatin1String("0");
  if (host.isEmpty()) return {root, QString()};
  const QString who = !user.isEmpty() ? user : (root ? QStringLiteral("root") : QStringLiteral("shell"));
  return {root, who + u'@' + host};
}

Job<PromptAnswer>* PromptQuery::job(std::shared_ptr<ADBHandler> handler) {
  return make_job([handler = std::move(handler)] {
    PromptAnswer answer;
    try {
      const auto r = handler->shell(COMMAND, ShellOptions{.timeout = Timeout(Seconds::decimal(3.0))}, true);
      if (r.success && r.value && r.value->exit_code == 0) answer = parse(r.value->stdout_text());
    } catch (...) {
      // Whatever stopped the query (a lost device, a handler gone, an error
      // the shell raised), the prompt is then unknown; the answer still
      // goes out, since the terminal waits for it.
      answer = {};
    }
    return answer;
  });
}

namespace {

// An answer: RS "velmora-cwd:" folder RS LF. RS never starts a character of
// UTF-8 text, and the console would not show it anyway.
const QByteArray ANSWER_START = QByteArrayLiteral("\x1evelmora-cwd:");
const QByteArray ANSWER_END = QByteArrayLiteral("\x1e\n");
// A marked line longer than this is no answer: it is shown as it came.
constexpr int ANSWER_MAX = 16 * 1024;

}  // namespace

// eval gets the status of the line before as a number ($? outside the single
// quotes), prints the folder (printf turns \036 into RS) and gives that
// status back.
const QByteArray FolderQuery::COMMAND =
    QByteArrayLiteral("eval 'printf \"\\036velmora-cwd:%s\\036\\n\" \"$PWD\"; (exit '$?')'\n");

bool FolderQuery::may_change_folder(const QByteArray& line) {
  static const QRegularExpression word(QStringLiteral("(?<![\\w./-])(cd|pushd|popd)(?![\\w./-])"));
  return line.endsWith('\n') && word.match(QString::fromUtf8(line)).hasMatch();
}

QByteArray FolderQuery::take(const QByteArray& chunk, QStringList& folders) {
  // Output without the answer's first byte holds no answer and no start of
  // one: it goes on as it is, without a copy (a bulk batch is 1 MiB).
  if (held_.isEmpty() && !std::memchr(chunk.constData(), ANSWER_START.at(0), static_cast<std::size_t>(chunk.size())))
    return chunk;
  QByteArray data = held_ + chunk;
  held_.clear();
  QByteArray shown;
  for (;;) {
    const int start = data.indexOf(ANSWER_START);
    if (start < 0) {
      // The end may be the start of an answer cut off: hold it.
      int keep = 0;
      for (int n = std::min<int>(data.size(), ANSWER_START.size() - 1); n > 0; --n)
        if (ANSWER_START.startsWith(data.right(n))) {
          keep = n;
          break;
        }
      shown += data.left(data.size() - keep);
      held_ = data.right(keep);
      return shown;
    }
    const int end = data.indexOf(ANSWER_END, start + ANSWER_START.size());
    if (end < 0) {
      shown += data.left(start);
      data = data.mid(start);
      if (data.size() > ANSWER_MAX) {
        shown += data;
      } else {
        held_ = data;
      }
      return shown;
    }
    shown += data.left(start);
    folders << QString::fromUtf8(data.mid(start + ANSWER_START.size(), end - start - ANSWER_START.size()));
    data = data.mid(end + ANSWER_END.size());
  }
}

QByteArray FolderQuery::flush() { return std::exchange(held_, QByteArray()); }

}  // namespace velmora::gui
