#pragma once
// The JSON layouts this program writes. Key order is part of the formats, so
// everything goes through nlohmann::ordered_json.
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <string>

namespace velmora::util {

using Json = nlohmann::ordered_json;

// Indent 2, ", " never at line ends, ": " after keys, non-ASCII escaped as
// \uXXXX (surrogate pairs beyond the BMP), no final newline.
std::string json_pretty(const Json& value);

// One line with ", " between items and ": " after keys, non-ASCII escaped.
std::string json_line(const Json& value);

// Parses text; throws nlohmann::json::parse_error on bad input.
Json json_parse(const std::string& text);

// Qt conveniences.
inline Json to_json(const QString& s) { return Json(s.toStdString()); }
Json to_json(const QStringList& list);
inline QString json_qstring(const Json& v) { return QString::fromStdString(v.get<std::string>()); }

}  // namespace velmora::util
