/*
 * Turns JSON or hand-filled fields into saved targets, and judges separately whether a host can
 * serve as one address. from_json does the checking: its field helpers trim text and report the
 * first bad value through refuse. checked sends a target through to_json and back, so both routes
 * obey the same rules. from_json accepts any non-blank host; bad host syntax shows up only when a
 * caller asks host_problem or address_problem.
 */
#include "velmora/state/saved_target.h"
#include "velmora/util/json.h"

#include <QRegularExpression>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

namespace velmora::state {

namespace {

using util::Json;

// Callers carry on as if their test had held, for instance reading *it right after refusing a
// missing field, so this must always throw.
[[noreturn]] void refuse(const QString& message) { throw std::invalid_argument(message.toStdString()); }

// Callers check is_string first; for another type, get throws the JSON library's own exception
// instead of std::invalid_argument.
QString qstr(const Json& v) { return QString::fromStdString(v.get<std::string>()); }

// A required text field: present, text, not blank; returned trimmed.
QString required_text(const Json& obj, const char* field) {
  const auto it = obj.find(field);
  if (it == obj.end() || !it->is_string()) refuse(QString::fromLatin1(field) + QStringLiteral(" must be text"));
  const QString value = qstr(*it).trimmed();
  if (value.isEmpty()) refuse(QString::fromLatin1(field) + QStringLiteral(" is required"));
  return value;
}

// An optional serial: missing or null gives "", otherwise it must be text.
QString optional_serial(const Json& obj) {
  const auto it = obj.find("serial");
  if (it == obj.end() || it->is_null()) return QString();
  if (!it->is_string()) refuse(QStringLiteral("serial must be text"));
  return qstr(*it).trimmed();
}

// Missing, null and "" give the fallback. A fraction is cut toward zero (5555.9 gives 5555) and
// text may have blanks around its digits, but text of blanks alone is refused, as it holds no
// digit.
int port_field(const Json& obj, const char* field, int fallback) {
  const QString name = QString::fromLatin1(field);
  const auto it = obj.find(field);
  if (it == obj.end() || it->is_null() || (it->is_string() && it->get<std::string>().empty())) return fallback;
  const Json& v = *it;
  long long port = 0;
  if (v.is_boolean()) {
    refuse(name + QStringLiteral(" must be a port number"));
  } else if (v.is_number_integer()) {
    // 65536 stands for any port that is too large: one past the limit, so the range check at the
    // end refuses it. Without this, a huge unsigned value could turn negative when read as long
    // long.
    if (v.is_number_unsigned() && v.get<unsigned long long>() > 65535ULL)
      port = 65536;
    else
      port = v.get<long long>();
  } else if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d)) refuse(name + QStringLiteral(" must be a port number"));
    // Converting a double that long long cannot hold is undefined, so large magnitudes are
    // replaced before the cast. -2e9 becomes 65536 too, which is refused all the same.
    port = std::fabs(d) > 1e9 ? 65536 : static_cast<long long>(std::trunc(d));
  } else if (v.is_string()) {
    static const QRegularExpression whole(QStringLiteral("^\\s*[+-]?[0-9]+\\s*$"));
    const QString text = qstr(v);
    if (!whole.match(text).hasMatch()) refuse(name + QStringLiteral(" must be a port number"));
    bool ok = false;
    port = text.trimmed().toLongLong(&ok);
    if (!ok) port = 65536;  // too many digits: out of range
  } else {
    refuse(name + QStringLiteral(" must be a port number"));
  }
  if (port < 1 || port > 65535) refuse(name + QStringLiteral(" must be between 1 and 65535"));
  return static_cast<int>(port);
}

// A host as identities compare it: trimmed, without square brackets at
// either end, lower-cased.
QString identity_host(const QString& text) {
  // "[FE80::1]" and "fe80::1" come out equal. Different spellings of one address, such as "::1"
  // and "0:0:0:0:0:0:0:1", stay different.
  QString host = text.trimmed();
  while (host.startsWith(u'[') || host.startsWith(u']')) host.remove(0, 1);
  while (host.endsWith(u'[') || host.endsWith(u']')) host.chop(1);
  return host.toLower();
}

// An IPv6 address: eight groups of one to four hex digits, "::" once for
// a run of zero groups, the last two groups optionally as an IPv4 address.
bool ipv6_literal(const QString& text) {
  static const QRegularExpression group(QStringLiteral("^[0-9A-Fa-f]{1,4}$"));
  static const QRegularExpression ipv4(
      QStringLiteral("^(25[0-5]|2[0-4][0-9]|1?[0-9]?[0-9])(\\.(25[0-5]|2[0-4][0-9]|1?[0-9]?[0-9])){3}$"));
  if (text.count(QStringLiteral("::")) > 1 || text.contains(QStringLiteral(":::"))) return false;
  const bool gap = text.contains(QStringLiteral("::"));
  QStringList groups;
  // Each side of the gap is split alone, and an empty side adds no groups: "::1" yields one. split
  // keeps empty parts, so the stray colon in "1:" leaves an empty group that fails the hex test
  // below.
  if (gap) {
    const qsizetype at = text.indexOf(QStringLiteral("::"));
    const QString left = text.left(at);
    const QString right = text.mid(at + 2);
    if (!left.isEmpty()) groups += left.split(u':');
    if (!right.isEmpty()) groups += right.split(u':');
  } else {
    groups = text.split(u':');
  }
  int count = 0;
  for (qsizetype i = 0; i < groups.size(); ++i) {
    if (i == groups.size() - 1 && ipv4.match(groups[i]).hasMatch()) {
      count += 2;
      continue;
    }
    if (!group.match(groups[i]).hasMatch()) return false;
    ++count;
  }
  // With a gap, at most seven groups may be written, so "::" stands for at least one zero group.
  return gap ? count <= 7 : count == 8;
}

}  // namespace

std::optional<QString> host_problem(const QString& text, const QString& field) {
  const QString host = text.trimmed();
  if (host.isEmpty()) return field + QStringLiteral(" is required");
  for (const QChar c : host) {
    // Outer blanks are already trimmed, so this finds inner ones. It comes before the control
    // test, so an inner tab is reported as a blank.
    if (c.isSpace()) return field + QStringLiteral(" must not contain blanks");
    if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
      return field + QStringLiteral(" must not contain control characters");
  }
  if (host.startsWith(u'-')) return field + QStringLiteral(" must not start with '-'");
  QString bare = host;
  const bool bracketed = host.startsWith(u'[') && host.endsWith(u']');
  if (bracketed) bare = host.mid(1, host.size() - 2);
  if (bare.contains(u':')) {
    // An IPv6 address, with its zone ("fe80::1%eth0"); anything else with a
    // colon is a host with a port, or with more than one.
    const qsizetype percent = bare.indexOf(u'%');
    // "fe80::1%eth0" splits into "fe80::1" and "eth0"; an empty zone, as in "fe80::1%", fails the
    // pattern. "pc:5555" has two groups instead of eight and gets the message about a port.
    const QString address = percent < 0 ? bare : bare.left(percent);
    static const QRegularExpression zone(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    if (ipv6_literal(address) && (percent < 0 || zone.match(bare.mid(percent + 1)).hasMatch())) return std::nullopt;
    return field + QStringLiteral(" must be one host name or IP address, without a port");
  }
  // Letters and digits of any script pass. An unmatched bracket, as in "[pc", is still part of
  // bare and is refused here.
  for (const QChar c : bare) {
    const bool plain = c.isLetterOrNumber() || c == u'.' || c == u'-' || c == u'_';
    if (!plain) return field + QStringLiteral(" must not contain '%1'").arg(c);
  }
  if (bracketed) return field + QStringLiteral(" must not put a host name in square brackets");
  return std::nullopt;
}

std::optional<QString> address_problem(const SavedTarget& target) {
  switch (target.type) {
    case TargetType::Network:
      return host_problem(target.host, QStringLiteral("host"));
    case TargetType::Remote:
      return host_problem(target.adb_host, QStringLiteral("adb_host"));
    case TargetType::Usb:
      break;
  }
  return std::nullopt;
}

QString type_name(TargetType type) {
  switch (type) {
    case TargetType::Network:
      return QStringLiteral("network");
    case TargetType::Remote:
      return QStringLiteral("remote");
    case TargetType::Usb:
      break;
  }
  // Standing after the switch, this also covers a value outside the three enumerators.
  return QStringLiteral("usb");
}

// The factories store their arguments as given. SavedTarget::identity normalizes host and serial
// first; code that builds an Identity directly must do the same for the two to compare equal.
Identity Identity::usb(const QString& serial) { return {TargetType::Usb, QString(), 0, serial}; }

Identity Identity::network(const QString& host, long long port) { return {TargetType::Network, host, port, QString()}; }

Identity Identity::remote(const QString& host, long long port, const QString& serial) {
  return {TargetType::Remote, host, port, serial};
}

SavedTarget SavedTarget::usb(const QString& name, const QString& serial) {
  SavedTarget t;
  t.name = name;
  t.serial = serial;
  return t;
}

SavedTarget SavedTarget::network(const QString& name, const QString& host, long long port) {
  SavedTarget t;
  t.name = name;
  t.type = TargetType::Network;
  t.host = host;
  t.port = port;
  return t;
}

SavedTarget SavedTarget::remote(const QString& name, const QString& adb_host, long long adb_port,
                                const QString& serial) {
  SavedTarget t;
  t.name = name;
  t.type = TargetType::Remote;
  t.adb_host = adb_host;
  t.adb_port = adb_port;
  t.serial = serial;
  return t;
}

SavedTarget SavedTarget::from_json(const Json& value) {
  if (!value.is_object()) refuse(QStringLiteral("a saved target must be an object"));
  SavedTarget out;
  out.name = required_text(value, "name");
  QString type = QStringLiteral("usb");
  // A type that is present must be text: null is refused here, although a null serial or port
  // counts as missing.
  if (value.contains("type")) type = required_text(value, "type");
  type = type.toLower();
  if (type == u"usb") {
    out.type = TargetType::Usb;
    out.serial = optional_serial(value);
  } else if (type == u"network") {
    out.type = TargetType::Network;
    out.host = required_text(value, "host");
    out.port = port_field(value, "port", 5555);
  } else if (type == u"remote") {
    out.type = TargetType::Remote;
    out.adb_host = required_text(value, "adb_host");
    out.adb_port = port_field(value, "adb_port", 5037);
    out.serial = optional_serial(value);
  } else {
    refuse(QStringLiteral("type must be usb, network, or remote"));
  }
  return out;
}

Json SavedTarget::to_json() const {
  Json out = Json::object();
  out["name"] = name.toStdString();
  out["type"] = type_name(type).toStdString();
  switch (type) {
    case TargetType::Usb:
      out["serial"] = serial.toStdString();
      break;
    case TargetType::Network:
      out["host"] = host.toStdString();
      out["port"] = port;
      break;
    case TargetType::Remote:
      out["adb_host"] = adb_host.toStdString();
      out["adb_port"] = adb_port;
      out["serial"] = serial.toStdString();
      break;
  }
  return out;
}

SavedTarget SavedTarget::checked() const {
  // The round trip resets fields the type does not use, such as a host left over in a usb target.
  // A port of 70000 is written out unchanged and refused on the way back in.
  SavedTarget out = from_json(to_json());
  // to_json leaves this field out, so it has to be carried over by hand.
  out.previous_name = previous_name;
  return out;
}

// The name plays no part: two targets for "TV" and "tv" on port 5555 share one identity. Ports are
// copied without a range check, which is left to checked or from_json.
Identity SavedTarget::identity() const {
  switch (type) {
    case TargetType::Network:
      return Identity::network(identity_host(host), port);
    case TargetType::Remote:
      return Identity::remote(identity_host(adb_host), adb_port, serial.trimmed());
    case TargetType::Usb:
      break;
  }
  return Identity::usb(serial.trimmed());
}

}  // namespace velmora::state
