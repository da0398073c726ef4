#pragma once
// The text forms as printed, in one place: the quoted form, number
// formatting that never depends on the locale, truth values.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::util {

// 'text' in single quotes, or "text" in double quotes when the text holds a
// single quote and no double quote; backslash escapes for the backslash, the
// enclosing quote and control characters (\t \n \r, others as \xHH).
QString quoted(const QString& text);
std::string quoted(std::string_view utf8);

// Shortest decimal that reads back as the same double, always with a point
// or an exponent: 2.5, 60.0, 1e-05, 1e+16 (an exponent below 1e-4 and from
// 1e16 on).
std::string float_repr(double value);

// Exactly `decimals` digits after the point, rounding half to even on the
// binary value as printf does: fixed(0.134, 2) == "0.13".
std::string fixed(double value, int decimals);

// "True" / "False".
inline const char* py_bool(bool v) { return v ? "True" : "False"; }

// A duration in seconds with two decimals and the unit: "0.13s".
inline std::string duration_text(double seconds) { return fixed(seconds, 2) + "s"; }

// Qt <-> UTF-8 std::string at the platform seam.
inline QString qs(const std::string& s) { return QString::fromStdString(s); }
inline std::string ss(const QString& s) { return s.toStdString(); }

// Bytes decoded as UTF-8, undecodable sequences replaced by U+FFFD.
QString decode_utf8(const QByteArray& bytes);
QString decode_utf8(const std::string& bytes);
// What a child process wrote (the seam's byte vectors): as UTF-8, or in this
// system's locale encoding (the messages of tools that follow the locale),
// or kept as bytes.
QString decode_utf8(const std::vector<std::uint8_t>& bytes);
QString decode_local(const std::vector<std::uint8_t>& bytes);
QByteArray to_byte_array(const std::vector<std::uint8_t>& bytes);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// values past U+10FFFF).
bool valid_utf8(std::string_view bytes);
// The bytes with every byte that is not part of a well-formed sequence
// written as "\xNN": a printable form of a name that is not UTF-8.
std::string escape_invalid_utf8(std::string_view bytes);

// Splits at LF, CR LF or CR.
QStringList split_lines(const QString& text, bool keep_empty = true);

}  // namespace velmora::util
