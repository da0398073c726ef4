#include "velmora/core/exit_marker.h"

#include <mutex>

#include "velmora/platform/system.h"

namespace velmora::exit_marker {

namespace {

// What the marker line starts with; the nonce and the status follow.
constexpr char PREFIX[] = "velmora-exit-status:";

std::mutex& fixed_lock() {
  static std::mutex m;
  return m;
}
QString& fixed_nonce() {
  static QString n;
  return n;
}

}  // namespace

QString make_nonce() {
  {
    std::lock_guard lock(fixed_lock());
    if (!fixed_nonce().isEmpty()) return fixed_nonce();
  }
  return QString::fromStdString(platform::secure_random_token(24, "abcdefghijklmnopqrstuvwxyz0123456789"));
}

void set_nonce_for_tests(const QString& nonce) {
  std::lock_guard lock(fixed_lock());
  fixed_nonce() = nonce;
}

// Why no output of the command can pass for the marker:
// - the nonce is random per call (about 124 bits), so output saved from an
//   earlier call (a log, a file) cannot hold this call's marker;
// - the marker is assembled only when printed: the script holds the prefix
//   before "$velmora_n", never before the nonce itself, so a command that
//   echoes the script (ps, a trace, an error quoting its parent) prints
//   something else;
// - the variable holding the nonce is set after the subshell has ended, so
//   the command cannot expand it while it runs.
QString wrap(const QString& command, const QString& nonce) {
  return QStringLiteral("(\n") + command +
         QStringLiteral(
             "\n)\n"
             "velmora_s=$?\n"
             "velmora_n=") +
         nonce +
         QStringLiteral(
             "\n"
             "echo \"") +
         QLatin1String(PREFIX) +
         QStringLiteral(
             "$velmora_n:$velmora_s\"\n"
             "exit \"$velmora_s\"");
}

std::optional<int> take(QByteArray& output, const QString& nonce) {
  const QByteArray head = QByteArray(PREFIX) + nonce.toLatin1() + ':';
  const int at = output.lastIndexOf(head);
  if (at < 0) return std::nullopt;
  int i = at + head.size();
  const int digits_from = i;
  while (i < output.size() && i - digits_from < 4 && output[i] >= '0' && output[i] <= '9') ++i;
  if (i == digits_from) return std::nullopt;
  const int status = output.mid(digits_from, i - digits_from).toInt();
  if (i < output.size() && output[i] == '\r') ++i;
  if (i >= output.size() || output[i] != '\n') return std::nullopt;
  ++i;
  output.remove(at, i - at);
  return status;
}

}  // namespace velmora::exit_marker
