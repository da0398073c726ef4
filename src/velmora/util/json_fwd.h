#pragma once
// The JSON type by name, for headers that only pass it by reference or name
// it in declarations; code that builds, reads or copies values includes
// velmora/util/json.h. (Reading nlohmann/json.hpp costs every compile that
// includes it more than a second.)
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace velmora::util {

using Json = nlohmann::ordered_json;

// Indent 2, ", " never at line ends, ": " after keys, non-ASCII escaped as
// \uXXXX (surrogate pairs beyond the BMP), no final newline.
std::string json_pretty(const Json& value);

// One line with ", " between items and ": " after keys, non-ASCII escaped.
std::string json_line(const Json& value);

}  // namespace velmora::util
