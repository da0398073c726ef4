#pragma once
// The JSON layouts this program writes. Key order is part of the formats, so
// everything goes through nlohmann::ordered_json.
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "velmora/util/json_fwd.h"

namespace velmora::util {

// Parses text; throws nlohmann::json::parse_error on bad input.
Json json_parse(const std::string& text);

// Qt conveniences.
inline Json to_json(const QString& s) { return Json(s.toStdString()); }
Json to_json(const QStringList& list);
inline QString json_qstring(const Json& v) { return QString::fromStdString(v.get<std::string>()); }

// Members of records read by key. Neither throws: a value that is not an
// object has no members.
// The member's text when it is a string; nothing when it is missing or of
// another type.
std::optional<QString> json_string(const Json& record, const char* key);
// A string member as it is, a whole-number member in decimal; empty for
// anything else (missing, null, a fraction, a truth value, a list).
QString json_string_or_integer(const Json& record, const char* key);

}  // namespace velmora::util
