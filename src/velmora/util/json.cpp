#include "velmora/util/json.h"

#include <cmath>

#include "velmora/util/text.h"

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

std::string string_literal(const std::string& s) { return keep_delete(Json(s).dump(-1, ' ', true)); }

// Scalars: strings escaped to ASCII, floats in their shortest form laid out
// as float_repr does (nlohmann switches to an exponent from 1e15 on, where
// the formats still write 1000000000000000.0), non-finite values as NaN and
// Infinity.
void write_scalar(const Json& v, std::string& out) {
  if (v.is_string()) {
    out += string_literal(v.get_ref<const std::string&>());
  } else if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isnan(d))
      out += "NaN";
    else if (std::isinf(d))
      out += d > 0 ? "Infinity" : "-Infinity";
    else
      out += float_repr(d);
  } else {
    out += v.dump(-1, ' ', true);
  }
}

void write_line(const Json& v, std::string& out) {
  if (v.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ", ";
      first = false;
      out += string_literal(it.key());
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
    write_scalar(v, out);
  }
}

void write_pretty(const Json& v, std::string& out, int depth) {
  const bool object = v.is_object();
  if ((object || v.is_array()) && v.empty()) {
    out += object ? "{}" : "[]";
    return;
  }
  if (!object && !v.is_array()) {
    write_scalar(v, out);
    return;
  }
  const std::string inner(static_cast<std::size_t>(2 * (depth + 1)), ' ');
  out += object ? '{' : '[';
  bool first = true;
  for (auto it = v.begin(); it != v.end(); ++it) {
    out += first ? "\n" : ",\n";
    first = false;
    out += inner;
    if (object) {
      out += string_literal(it.key());
      out += ": ";
    }
    write_pretty(it.value(), out, depth + 1);
  }
  out += '\n';
  out += std::string(static_cast<std::size_t>(2 * depth), ' ');
  out += object ? '}' : ']';
}

}  // namespace

std::string json_pretty(const Json& value) {
  std::string out;
  write_pretty(value, out, 0);
  return out;
}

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

std::optional<QString> json_string(const Json& record, const char* key) {
  if (!record.is_object()) return std::nullopt;
  const auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  return json_qstring(*it);
}

QString json_string_or_integer(const Json& record, const char* key) {
  if (!record.is_object()) return {};
  const auto it = record.find(key);
  if (it == record.end()) return {};
  if (it->is_string()) return json_qstring(*it);
  if (it->is_number_integer()) return QString::number(it->get<long long>());
  return {};
}

}  // namespace velmora::util
