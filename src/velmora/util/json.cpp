#include "velmora/util/json.h"

namespace velmora::util {

namespace {

// nlohmann's ensure_ascii escapes DEL (0x7f) as well, but DEL is ASCII and the
// file formats keep it as it is. Every backslash in serialised JSON starts an
// escape, so a left-to-right scan tells escapes from literal text.
std::string keep_delete(std::string text) {
  if (text.find("\\u007f") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      out += text[i++];
    } else if (text.compare(i, 6, "\\u007f") == 0) {
      out += '\x7f';
      i += 6;
    } else {
      out.append(text, i, 2);
      i += 2;
    }
  }
  return out;
}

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

std::string json_pretty(const Json& value) { return keep_delete(value.dump(2, ' ', true)); }

std::string json_line(const Json& value) {
  std::string out;
  write_line(value, out);
  return keep_delete(std::move(out));
}

Json json_parse(const std::string& text) { return Json::parse(text); }

Json to_json(const QStringList& list) {
  Json arr = Json::array();
  for (const auto& s : list) arr.push_back(s.toStdString());
  return arr;
}

}  // namespace velmora::util
