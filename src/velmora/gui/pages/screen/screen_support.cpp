/*
 * Helpers for the screen panel that turn loosely written values into checked ones and look after
 * scrcpy's log files. The parsers answer unusable input with a fallback or an empty optional, and
 * the recording size is worked out from the parsed display size. The log helpers share one list of
 * retired paths behind a mutex: a path is built, later retired, and deleted by a purge that also
 * runs at normal process exit.
 */
#include "velmora/gui/pages/screen/screen_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtEndian>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace velmora::gui::screen {

// Takes a plain number or one with a k or m suffix in either case: "2.5M" becomes 2.5 * 1e6,
// giving "2500000". Anything unreadable gives the fallback.
QString bitrate_to_bps(const QString& value) {
  static const QString fallback = QStringLiteral("16000000");
  QString text = value.trimmed().toLower();
  double factor = 1;
  if (text.endsWith(u'm')) {
    factor = 1e6;
    text.chop(1);
  } else if (text.endsWith(u'k')) {
    factor = 1e3;
    text.chop(1);
  }
  static const QRegularExpression number(QStringLiteral("^\\d+(\\.\\d+)?$|^\\.\\d+$"));
  if (!number.match(text).hasMatch()) return fallback;
  bool ok = false;
  const double n = text.toDouble(&ok);
  if (!ok || !std::isfinite(n * factor)) return fallback;
  return QString::number(static_cast<long long>(std::trunc(n * factor)));
}

// The pattern is not anchored, so the first width and height pair inside a longer text is used.
// Numbers too large for an int fail toInt() and give no size.
std::optional<QSize> parse_display_size(const QString& size) {
  static const QRegularExpression shape(QStringLiteral("(\\d+)\\s*[x×]\\s*(\\d+)"));
  const QRegularExpressionMatch m = shape.match(size);
  if (!m.hasMatch()) return std::nullopt;
  bool ok_w = false, ok_h = false;
  const int w = m.captured(1).toInt(&ok_w);
  const int h = m.captured(2).toInt(&ok_h);
  if (!ok_w || !ok_h || w <= 0 || h <= 0) return std::nullopt;
  return QSize(w, h);
}

std::optional<QSize> parse_display_size(std::pair<long long, long long> size) {
  if (size.first <= 0 || size.second <= 0 || size.first > INT32_MAX || size.second > INT32_MAX) return std::nullopt;
  return QSize(static_cast<int>(size.first), static_cast<int>(size.second));
}

QString display_label(const DisplayInfo& display) {
  QStringList parts{QStringLiteral("Display %1").arg(display.id)};
  if (display.name && !display.name->trimmed().isEmpty()) parts << display.name->trimmed();
  if (!display.size.isEmpty()) parts << display.size;
  return parts.join(QStringLiteral("  ·  "));
}

QString rich_escape(const QString& text) { return text.toHtmlEscaped(); }

// A cut at the limit can fall inside a UTF-8 sequence, so the first character may come out as a
// replacement character.
QString read_file_tail(const QString& path, qint64 limit) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const qint64 size = file.size();
  if (size > limit && !file.seek(size - limit)) return {};
  return QString::fromUtf8(file.read(limit));
}

// Walks the top-level boxes, each starting with a 4-byte big-endian size and a 4-byte type, until
// it meets "moov". A 32-byte first box, for example, moves the offset from 0 to 32.
bool mp4_is_finalised(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const qint64 total = file.size();
  qint64 offset = 0;
  while (total - offset >= 8) {
    if (!file.seek(offset)) return false;
    const QByteArray head = file.read(16);
    if (head.size() < 8) return false;
    const auto* bytes = reinterpret_cast<const uchar*>(head.constData());
    quint64 box = qFromBigEndian<quint32>(bytes);
    if (head.mid(4, 4) == "moov") return true;
    // Size 1 means the real size follows the type as a 64-bit number, so 16 header bytes are
    // needed.
    if (box == 1) {
      if (head.size() < 16) return false;
      box = qFromBigEndian<quint64>(bytes + 8);
    }
    // Size 0 means the box runs to the end of the file, so nothing can follow it; other sizes
    // below 8 cannot even cover the header.
    if (box == 0 || box < 8) return false;
    // A box reaching past the end was cut short. This bound also keeps the cast below within
    // qint64.
    if (box > static_cast<quint64>(total - offset)) return false;
    offset += static_cast<qint64>(box);
  }
  return false;
}

// Without a display id, the first display with a readable size counts. A longer edge within
// max_edge needs no scaling and gives nullopt; 1080x2400 with max_edge 1920 scales by 0.8 to
// "864x1920". Edges are rounded down to even numbers, with 2 as the least.
std::optional<QString> record_size_for_active_view(const DisplayList& displays, std::optional<long long> display,
                                                   int max_edge) {
  for (const DisplayInfo& d : displays) {
    if (display && d.id != *display) continue;
    const std::optional<QSize> size = parse_display_size(d.size);
    if (!size) continue;
    const int longer = std::max(size->width(), size->height());
    if (longer <= max_edge) return std::nullopt;
    const double k = static_cast<double>(max_edge) / longer;
    auto even = [](double v) { return std::max(2, (static_cast<int>(v) / 2) * 2); };
    return QStringLiteral("%1x%2").arg(even(size->width() * k)).arg(even(size->height() * k));
  }
  return std::nullopt;
}

// The atomic counter makes each value distinct within this process, even across threads.
QString next_window_nonce() {
  static std::atomic<unsigned long long> counter{0};
  return QString::number(++counter, 16);
}

// Only builds the name; no file is created. The process id separates running instances, and the
// monotonic time separates launches of one panel.
QString new_scrcpy_log_path(const QString& panel_id, bool recorder) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  const QString name = QStringLiteral("velmora-scrcpy-%1%2-%3-%4.log")
                           .arg(recorder ? QStringLiteral("rec-") : QString())
                           .arg(QCoreApplication::applicationPid())
                           .arg(panel_id)
                           .arg(ns);
  return QDir(QDir::tempPath()).filePath(name);
}

namespace {
std::mutex& stale_mutex() {
  static std::mutex m;
  return m;
}
QStringList& stale_list() {
  static QStringList list;
  return list;
}
void purge_at_exit() { purge_scrcpy_logs(); }
}  // namespace

void retire_scrcpy_log(const QString& path) {
  if (path.isEmpty()) return;
  // The list and its lock exist before the purge is registered, so that
  // they are destroyed only after it ran at exit.
  static const bool registered = [] {
    (void)stale_mutex();
    (void)stale_list();
    std::atexit(purge_at_exit);
    return true;
  }();
  (void)registered;
  std::lock_guard lock(stale_mutex());
  if (!stale_list().contains(path)) stale_list() << path;
}

// Files already gone leave the list, while those that could not be removed stay on it for the next
// purge.
void purge_scrcpy_logs() {
  std::lock_guard lock(stale_mutex());
  QStringList kept;
  for (const QString& path : stale_list()) {
    if (!QFile::exists(path)) continue;
    if (!QFile::remove(path)) kept << path;
  }
  stale_list() = kept;
}

// Returns a copy taken under the lock, so the caller can read it while other threads retire paths.
QStringList stale_scrcpy_logs() {
  std::lock_guard lock(stale_mutex());
  return stale_list();
}

}  // namespace velmora::gui::screen
