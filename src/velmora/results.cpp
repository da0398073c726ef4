/*
 * Turns the result records of commands, transfers and streams into text, JSON and bytes, and
 * strips terminal control sequences from device output. The record methods build their result from
 * the fields on each call and change nothing, so they can be called in any order. Sizes and speeds
 * in the transfer texts go through one size formatter. The cleaning has two stages: a fast scan
 * that hands back text holding nothing removable as it is, and a slower regular-expression pass
 * for the rest. Both stages must agree on which characters are removable.
 */
#include "velmora/results.h"

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <QRegularExpression>
#include <cmath>

#include "velmora/strip_ansi.h"
#include "velmora/util/json.h"

namespace velmora {

QString human_size(double bytes) {
  static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
  double value = bytes;
  std::size_t unit = 0;
  // The bound on unit stops the loop at TB, so the index stays inside the table; fabs lets
  // negative sizes scale too. 1536 is divided once and prints as "1.5KB".
  while (std::fabs(value) >= 1024.0 && unit + 1 < std::size(units)) {
    value /= 1024.0;
    ++unit;
  }
  QString name = QString::fromLatin1(units[unit]);
  // PB is the last step and is taken once, so anything larger stays in PB with a number of 1024 or
  // more.
  if (std::fabs(value) >= 1024.0) {
    value /= 1024.0;
    name = QStringLiteral("PB");
  }
  // The unit is chosen before rounding: 1023.96 prints as 1024.0B.
  return QString::fromStdString(util::fixed(value, 1)) + name;
}

QString CommandResult::stdout_text() const {
  if (const auto* bytes = std::get_if<QByteArray>(&out)) return util::decode_utf8(*bytes);
  return std::get<QString>(out);
}

QByteArray CommandResult::stdout_bytes() const {
  // Raw output is returned untouched instead of going through stdout_text(), whose decoding
  // replaces invalid UTF-8 and would damage an image.
  if (const auto* bytes = std::get_if<QByteArray>(&out)) return *bytes;
  return std::get<QString>(out).toUtf8();
}

QString CommandResult::text() const { return stdout_text().trimmed(); }

QStringList CommandResult::lines() const {
  QStringList result;
  for (const auto& line : util::split_lines(stdout_text()))
    if (!line.trimmed().isEmpty()) result << line;
  return result;
}

util::Json CommandResult::as_dict() const {
  util::Json j = util::Json::object();
  j["command"] = command.toStdString();
  j["exit_code"] = exit_code;
  // Raw output is decoded here as well, so bytes that are not valid UTF-8 can't be recovered from
  // the JSON.
  j["stdout"] = stdout_text().toStdString();
  j["stderr"] = err.toStdString();
  j["duration"] = duration;
  j["device"] = device.toStdString();
  j["started_at"] = started_at;
  return j;
}

QString CommandResult::to_text() const {
  const QString status = ok() ? QStringLiteral("ok") : QStringLiteral("FAILED (exit %1)").arg(exit_code);
  return QStringLiteral("$ ") + command + QStringLiteral("  [") + status + QStringLiteral(", ") +
         QString::fromStdString(util::duration_text(duration)) + u']';
}

QString transfer_direction_text(TransferDirection direction) {
  return direction == TransferDirection::Push ? QStringLiteral("push") : QStringLiteral("pull");
}

util::Json TransferResult::as_dict() const {
  util::Json j = util::Json::object();
  j["source"] = source.toStdString();
  j["dest"] = dest.toStdString();
  j["direction"] = transfer_direction_text(direction).toStdString();
  j["size_bytes"] = size_bytes;
  j["duration"] = duration;
  j["files"] = files;
  j["speed_bps"] = speed_bps();
  j["human_speed"] = human_speed().toStdString();
  return j;
}

QString TransferResult::to_text() const {
  QString out = direction == TransferDirection::Push ? QStringLiteral("Pushed ") : QStringLiteral("Pulled ");
  out += source + QStringLiteral(" -> ") + dest + QStringLiteral("  (");
  // The count is left out only for exactly one file; zero prints as "0 files, ".
  if (files != 1) out += QString::number(files) + QStringLiteral(" files, ");
  out += human_size() + QStringLiteral(" in ") + QString::fromStdString(util::duration_text(duration)) +
         QStringLiteral(", ") + human_speed() + u')';
  return out;
}

QString StreamResult::to_text() const {
  return QStringLiteral("<StreamResult lines=%1 matches=%2 saved_to=%3>")
      .arg(lines)
      .arg(matches.size())
      .arg(saved_to ? util::quoted(*saved_to) : QStringLiteral("None"));
}

namespace detail {

namespace {

bool units_clean(const char16_t* units, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const char16_t u = units[i];
    // Carriage return counts as unclean because strip_ansi() removes it. ESC (0x1b) falls below
    // 0x20 too, so this test alone finds the start of every escape sequence.
    if ((u < 0x20 && u != u'\t' && u != u'\n') || u == 0x7f) return false;
  }
  return true;
}

}  // namespace

bool has_nothing_to_strip(const QString& text) {
  const auto* units = reinterpret_cast<const char16_t*>(text.constData());
  const auto size = static_cast<std::size_t>(text.size());
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen characters at a time: a group with a character below 0x20 or a
  // DEL is looked at one by one (tab and line feed are allowed there).
  const __m128i below_space = _mm_set1_epi16(0x1f);
  const __m128i del = _mm_set1_epi16(0x7f);
  const __m128i zero = _mm_setzero_si128();
  auto suspect = [&](__m128i v) {
    // u - 0x1f saturates to 0 exactly for u < 0x20.
    return _mm_or_si128(_mm_cmpeq_epi16(_mm_subs_epu16(v, below_space), zero), _mm_cmpeq_epi16(v, del));
  };
  auto group_clean = [&](std::size_t at) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + at + 8));
    return _mm_movemask_epi8(_mm_or_si128(suspect(a), suspect(b))) == 0 || units_clean(units + at, 16);
  };
  if (size >= 16) {
    for (; i + 16 <= size; i += 16) {
      if (!group_clean(i)) return false;
    }
    // The rest as the last sixteen characters, overlapping the group before.
    return i == size || group_clean(size - 16);
  }
#else
  // Eight characters at a time, as two words of four: a group with a
  // character below 0x20 or a DEL is looked at one by one (the test can flag
  // a clean group, never miss one that is not).
  constexpr std::uint64_t ones = 0x0001000100010001ULL;
  constexpr std::uint64_t highs = 0x8000800080008000ULL;
  const auto suspect = [](std::uint64_t group) {
    const std::uint64_t del = group ^ (ones * 0x7f);
    // A tab shows the first half: 0x0009 - 0x0020 wraps to 0xffe9, whose top bit is set. The
    // borrow can also flag a blank in the next lane, hence the recheck by units_clean(). The
    // second half finds DEL, which the XOR has turned into zero.
    return (((group - ones * 0x20) & ~group) | ((del - ones) & ~del)) & highs;
  };
  for (; i + 8 <= size; i += 8) {
    std::uint64_t groups[2];
    std::memcpy(groups, units + i, sizeof groups);
    if ((suspect(groups[0]) | suspect(groups[1])) && !units_clean(units + i, 8)) return false;
  }
#endif
  return units_clean(units + i, size - i);
}

QString strip_ansi_patterns(const QString& text) {
  if (text.isEmpty()) return text;
  static const QRegularExpression sequences(
      QStringLiteral("\\x1b\\][^\\x07\\x1b]*(?:\\x07|\\x1b\\\\)"           // operating-system command
                     "|\\x1b\\[[\\x30-\\x3f]*[\\x20-\\x2f]*[\\x40-\\x7e]"  // control sequence
                     "|\\x1b[\\x40-\\x5a\\x5c\\x5e\\x5f]"));               // two-character escape
  static const QRegularExpression controls(QStringLiteral("[\\x00-\\x08\\x0b\\x0c\\x0e-\\x1f\\x7f]"));
  QString out = text;
  // Sequences must go while their ESC is still there: with the controls removed first,
  // "\x1b[31mred" would leave "[31mred". The last pass then takes the ESC of unfinished sequences.
  out.remove(sequences);
  out.remove(u'\r');
  out.remove(controls);
  return out;
}

}  // namespace detail

QString strip_ansi(const QString& text) {
  return detail::has_nothing_to_strip(text) ? text : detail::strip_ansi_patterns(text);
}

}  // namespace velmora
