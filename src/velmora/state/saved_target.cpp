#include "velmora/state/saved_target.h"
#include "velmora/util/json.h"

#include <QRegularExpression>
#include <cmath>
#include <stdexcept>
#include <string>

namespace velmora::state {

namespace {

using util::Json;

[[noreturn]] void refuse(const QString& message) { throw std::invalid_argument(message.toStdString()); }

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

int port_field(const Json& obj, const char* field, int fallback) {
  const QString name = QString::fromLatin1(field);
  const auto it = obj.find(field);
  if (it == obj.end() || it->is_null() || (it->is_string() && it->get<std::string>().empty())) return fallback;
  const Json& v = *it;
  long long port = 0;
  if (v.is_boolean()) {
    refuse(name + QStringLiteral(" must be a port number"));
  } else if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<unsigned long long>() > 65535ULL) port = 65536;
    else port = v.get<long long>();
  } else if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d)) refuse(name + QStringLiteral(" must be a port number"));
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
  QString host = text.trimmed();
  while (host.startsWith(u'[') || host.startsWith(u']')) host.remove(0, 1);
  while (host.endsWith(u'[') || host.endsWith(u']')) host.chop(1);
  return host.toLower();
}

}  // namespace

QString type_name(TargetType type) {
  switch (type) {
    case TargetType::Network: return QStringLiteral("network");
    case TargetType::Remote: return QStringLiteral("remote");
    case TargetType::Usb: break;
  }
  return QStringLiteral("usb");
}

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
  SavedTarget out = from_json(to_json());
  out.previous_name = previous_name;
  return out;
}

Identity SavedTarget::identity() const {
  switch (type) {
    case TargetType::Network: return Identity::network(identity_host(host), port);
    case TargetType::Remote: return Identity::remote(identity_host(adb_host), adb_port, serial.trimmed());
    case TargetType::Usb: break;
  }
  return Identity::usb(serial.trimmed());
}

}  // namespace velmora::state
