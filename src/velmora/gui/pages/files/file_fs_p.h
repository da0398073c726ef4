/*
 * Carries paths between Qt text and the standard library as UTF-8 bytes, so non-ASCII names don't
 * depend on the system's narrow encoding. from_fs builds on utf8, which also serves calls that
 * take std::string.
 */
#pragma once
// Paths between Qt's text and std::filesystem, always as UTF-8.
#include <QByteArray>
#include <QString>
#include <filesystem>
#include <string>

namespace velmora::gui::fsx {

inline std::filesystem::path to_fs(const QString& p) {
  const QByteArray u = p.toUtf8();
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(u.constData()), static_cast<size_t>(u.size())));
}
inline std::string utf8(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}
inline QString from_fs(const std::filesystem::path& p) { return QString::fromStdString(utf8(p)); }

}  // namespace velmora::gui::fsx
