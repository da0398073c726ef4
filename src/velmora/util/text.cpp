/*
 * Turns text, bytes and numbers into the forms the program prints, and decodes bytes into Qt
 * strings. Bytes to be quoted are first decoded and encoded back: if that returns the same bytes
 * they are quoted by code point, otherwise byte by byte with those from 0x80 up kept. Numbers are
 * laid out from std::to_chars, which ignores the locale. The UTF-8 check and the escaping of
 * malformed bytes step through their input with the same sequence scanner.
 */
#include "velmora/util/text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <QRegularExpression>

namespace velmora::util {

namespace {

// quoted_bytes() passes only bytes below 0x80, so a numeric escape such as \x1b has two digits and
// fits buf.
template <typename Out, typename Char>
void append_escaped(Out& out, Char c, char quote) {
  const auto code = static_cast<unsigned>(c);
  if (c == '\\' || code == static_cast<unsigned char>(quote)) {
    out += '\\';
    out += c;
  } else if (c == '\t') {
    out += "\\t";
  } else if (c == '\n') {
    out += "\\n";
  } else if (c == '\r') {
    out += "\\r";
  } else if (code < 0x20 || code == 0x7f) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", code);
    out += buf;
  } else {
    out += c;
  }
}

}  // namespace

namespace {

std::string quoted_bytes(std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  // Double quotes are chosen only where they save escapes: it's becomes "it's", while a text
  // holding both kinds gets single quotes and \' inside.
  const char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out;
  out.reserve(text.size() + 2);
  out += quote;
  for (char c : text) {
    const auto code = static_cast<unsigned char>(c);
    if (code >= 0x80) {
      out += c;  // bytes of text that is not UTF-8 pass unchanged
    } else {
      append_escaped(out, c, quote);
    }
  }
  out += quote;
  return out;
}

// Control, format, surrogate, private-use and unassigned characters, and
// every separator but the blank.
bool printable(char32_t c) {
  // The blank is a Separator_Space too, so it must be let through before the switch, which refuses
  // the no-break space.
  if (c == U' ') return true;
  switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
      return false;
    default:
      return true;
  }
}

}  // namespace

QString quoted(const QString& text) {
  const bool has_single = text.contains(u'\'');
  const bool has_double = text.contains(u'"');
  const QChar quote = (has_single && !has_double) ? u'"' : u'\'';
  QString out;
  out.reserve(text.size() + 2);
  out += quote;
  // Whole code points rather than UTF-16 units, so a character beyond U+FFFF is judged once and
  // not as two surrogates, which printable() refuses.
  const QVector<uint> codes = text.toUcs4();
  for (const uint code : codes) {
    const auto c = static_cast<char32_t>(code);
    if (c == U'\\' || c == quote.unicode()) {
      out += u'\\';
      out += QChar(static_cast<char16_t>(c));
    } else if (c == U'\t') {
      out += QLatin1String("\\t");
    } else if (c == U'\n') {
      out += QLatin1String("\\n");
    } else if (c == U'\r') {
      out += QLatin1String("\\r");
    } else if (!printable(c)) {
      if (c <= 0xff)
        out += QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0'));
      else if (c <= 0xffff)
        out += QStringLiteral("\\u%1").arg(code, 4, 16, QLatin1Char('0'));
      else
        out += QStringLiteral("\\U%1").arg(code, 8, 16, QLatin1Char('0'));
    } else {
      out += QString::fromUcs4(&c, 1);
    }
  }
  out += quote;
  return out;
}

std::string quoted(std::string_view text) {
  const QByteArray bytes(text.data(), static_cast<int>(text.size()));
  const QString decoded = QString::fromUtf8(bytes);
  // A malformed sequence decodes to U+FFFD, which encodes back to different bytes, so the
  // comparison fails and the raw bytes are kept.
  if (decoded.toUtf8() != bytes) return quoted_bytes(text);
  return quoted(decoded).toStdString();
}

std::string float_repr(double value) {
  // NaN and the infinities must leave first: their text has no exponent, and std::stoi below would
  // throw on it.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
  // Shortest round-trip digits in scientific form, then laid out as repr does.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  const bool negative = sci[0] == '-';
  if (negative) sci.erase(0, 1);
  const auto epos = sci.find('e');
  std::string mantissa = sci.substr(0, epos);
  const int exponent = std::stoi(sci.substr(epos + 1));
  // The digits without their point, together with the exponent, decide the layout. 1234.5 arrives
  // as 1.2345e+03: digits 12345, exponent 3, so four digits stand before the point. 60 arrives as
  // 6e+01 and is padded with one zero before ".0". 0.00025 arrives as 2.5e-04, so three zeros go
  // between "0." and 25.
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  std::string out;
  if (exponent < -4 || exponent >= 16) {
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char ebuf[16];
    std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += ebuf;
  } else if (exponent < 0) {
    out = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  } else {
    const auto int_len = static_cast<size_t>(exponent + 1);
    if (digits.size() <= int_len) {
      out = digits + std::string(int_len - digits.size(), '0') + ".0";
    } else {
      out = digits.substr(0, int_len) + "." + digits.substr(int_len);
    }
  }
  return negative ? "-" + out : out;
}

// The largest double has 309 digits before the point, which leaves about 200 of the 512 bytes for
// decimals.
std::string fixed(double value, int decimals) {
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (res.ec != std::errc()) return std::to_string(value);
  return std::string(buf, res.ptr);
}

QString decode_utf8(const QByteArray& bytes) {
  // QString::fromUtf8 replaces invalid sequences with U+FFFD. Qt 5's
  // QByteArray overload stops at the first NUL byte; the whole array counts.
  return QString::fromUtf8(bytes.constData(), bytes.size());
}

QString decode_utf8(const std::string& bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
}

QString decode_utf8(const std::vector<std::uint8_t>& bytes) {
  return QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

QString decode_local(const std::vector<std::uint8_t>& bytes) {
  return QString::fromLocal8Bit(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

QByteArray to_byte_array(const std::vector<std::uint8_t>& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

namespace {

// The length of the well-formed UTF-8 sequence at `i`, or 0.
std::size_t utf8_sequence(std::string_view b, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(b[k]); };
  const unsigned char c = at(i);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF)
    n = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0)
      lo = 0xA0;  // overlong
    else if (c == 0xED)
      hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0)
      lo = 0x90;  // overlong
    else if (c == 0xF4)
      hi = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut off by the end of the input counts as malformed; this test also keeps the reads
  // below inside the view.
  if (i + n > b.size()) return 0;
  if (at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  return n;
}

}  // namespace

// Empty input is well-formed.
bool valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8_sequence(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string escape_invalid_utf8(std::string_view bytes) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8_sequence(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
      continue;
    }
    // Only one byte is consumed, so the scan can pick up a good sequence right after it. The
    // letter a followed by the bytes E2 82 gives a\xe2\x82. A backslash already in the input is
    // copied unchanged.
    const auto c = static_cast<unsigned char>(bytes[i++]);
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

QStringList split_lines(const QString& text, bool keep_empty) {
  // CR LF stands first so that the pair counts as one break and not two.
  static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
  QStringList parts = text.split(breaks);
  // Only the piece after a final break goes: "a\n\n" gives "a" and one empty line, and an empty
  // text gives no lines.
  if (!parts.isEmpty() && parts.last().isEmpty()) parts.removeLast();
  if (!keep_empty) parts.removeAll(QString());
  return parts;
}

}  // namespace velmora::util
