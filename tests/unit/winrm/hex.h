#pragma once
// Hex dumps as the protocol documents print them ("0c 86 8a ...").
#include <QByteArray>
#include <QString>
#include <string>

namespace velmora::test {

inline QByteArray hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }
inline std::string to_hex(const QByteArray& bytes) { return bytes.toHex(' ').toStdString(); }

}  // namespace velmora::test
