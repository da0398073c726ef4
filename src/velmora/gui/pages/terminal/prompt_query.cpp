#include "velmora/gui/pages/terminal/prompt_query.h"

#include <QRegularExpression>
#include <QStringList>

#include "velmora/core/handler.h"

namespace velmora::gui {

const QString PromptThread::COMMAND =
    QStringLiteral("echo \"$(id -u)|$(id -un 2>/dev/null)|${HOSTNAME:-$(getprop ro.product.device)}\"");

PromptThread::PromptThread(std::shared_ptr<ADBHandler> handler, QObject* parent)
    : QThread(parent), handler_(std::move(handler)) {}

PromptAnswer PromptThread::parse(const QString& text) {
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

void PromptThread::run() {
  PromptAnswer answer;
  try {
    const auto r = handler_->shell(COMMAND, ShellOptions{.timeout = Timeout(Seconds::decimal(3.0))}, true);
    if (r.success && r.value && r.value->exit_code == 0) answer = parse(r.value->stdout_text());
  } catch (...) {
    // Whatever stopped the query (a lost device, a handler gone, an error
    // the shell raised), the prompt is then unknown; ready still goes out,
    // since the terminal waits for it.
    answer = {};
  }
  Q_EMIT ready(answer.is_root, answer.identity);
}

}  // namespace velmora::gui
