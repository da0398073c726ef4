#include "velmora/util/json.h"

namespace velmora::util {

namespace {

void write_line(const Json& v, std::string& out) {
  if (v.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ", ";
      first = false;
      out += Json(it.key()).dump(-1, ' ', true);
      out += ": ";
      write_line(it.value(), out);
    }
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& item : v) {
      if (!first) out += ", ";
      first = false;
      write_line(item, out);
    }
    out += ']';
  } else {
    out += v.dump(-1, ' ', true);
  }
}

}  // namespace

std::string json_pretty(const Json& value) { return value.dump(2, ' ', true); }

std::string json_line(const Json& value) {
  std::string out;
  write_line(value, out);
  return out;
}

Json json_parse(const std::string& text) { return Json::parse(text); }

Json to_json(const QStringList& list) {
  Json arr = Json::array();
  for (const auto& s : list) arr.push_back(s.toStdString());
  return arr;
}

}  // namespace velmora::util
