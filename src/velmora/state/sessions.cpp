#include "velmora/state/sessions.h"

#include <QFile>
#include <QRegularExpression>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "velmora/config.h"
#include "velmora/state/settings.h"
#include "velmora/util/text.h"

namespace velmora::sessions {

namespace {

void warn(const QString& message) {
  const QByteArray line = message.toUtf8() + '\n';
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
  std::fflush(stderr);
}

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

// The text of any value, as identities compare them.
QString text_of(const Json& v) {
  if (v.is_null()) return QString();
  if (v.is_string()) return qstr(v);
  if (v.is_boolean()) return QString::fromLatin1(util::py_bool(v.get<bool>()));
  if (v.is_number_float()) return QString::fromStdString(util::float_repr(v.get<double>()));
  return QString::fromStdString(v.dump());
}

QString field_text(const Json& obj, const char* field) {
  const auto it = obj.find(field);
  return it == obj.end() ? QString() : text_of(*it);
}

QString identity_host(const Json& obj, const char* field) {
  QString host = field_text(obj, field).trimmed();
  while (host.startsWith(u'[') || host.startsWith(u']')) host.remove(0, 1);
  while (host.endsWith(u'[') || host.endsWith(u']')) host.chop(1);
  return host.toLower();
}

// The port's text, or the default when it is missing, empty or zero.
QString identity_port(const Json& obj, const char* field, const char* fallback) {
  const auto it = obj.find(field);
  if (it == obj.end() || it->is_null()) return QString::fromLatin1(fallback);
  const Json& v = *it;
  if ((v.is_string() && v.get<std::string>().empty()) || (v.is_number() && v.get<double>() == 0.0) ||
      (v.is_boolean() && !v.get<bool>()))
    return QString::fromLatin1(fallback);
  return text_of(v).trimmed();
}

QString name_of(const Json& target) { return qstr(target.at("name")); }

struct DiskRead {
  std::vector<Json> targets;
  std::optional<QString> error;
};

DiskRead read_targets(const QString& path) {
  DiskRead out;
  QFile file(path);
  if (!file.exists()) return out;
  if (!file.open(QIODevice::ReadOnly)) {
    out.error = file.errorString();
    return out;
  }
  const QByteArray bytes = file.readAll();
  Json raw;
  try {
    raw = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
  } catch (const std::exception& e) {
    out.error = QString::fromUtf8(e.what());
    return out;
  }
  if (!raw.is_array()) {
    out.error = QStringLiteral("sessions file must contain a list of objects");
    return out;
  }
  QStringList problems;
  int index = 0;
  for (const auto& entry : raw) {
    ++index;
    try {
      out.targets.push_back(normalize_session(entry));
    } catch (const std::invalid_argument& e) {
      problems << QStringLiteral("entry %1: %2").arg(index).arg(QString::fromUtf8(e.what()));
    }
  }
  if (!problems.isEmpty()) out.error = problems.join(QStringLiteral("; "));
  return out;
}

[[noreturn]] void refuse_unreadable(const QString& path, const QString& error) {
  refuse(QStringLiteral("%1 could not be read (%2); it was left untouched").arg(path, error));
}

Json as_array(const std::vector<Json>& targets) {
  Json arr = Json::array();
  for (const auto& t : targets) arr.push_back(t);
  return arr;
}

// "Pixel (2)" -> "Pixel": one trailing blank-bracket-number group removed.
QString without_number(const QString& name) {
  static const QRegularExpression numbered(QStringLiteral(" \\([0-9]+\\)$"));
  QString out = name;
  out.remove(numbered);
  return out;
}

}  // namespace

// Puts and removals by name, in order, on a list in its own order: a put
// replaces the first target of its name in place (or, when renaming, the
// first target of the previous name, dropping every other target of either
// name), else it is appended; a removal drops every target of its name.
void SessionStore::apply_changes(std::vector<Json>& list, const std::vector<Change>& changes) {
  const auto find = [&](const QString& name) {
    return std::find_if(list.begin(), list.end(), [&](const Json& t) { return name_of(t) == name; });
  };
  for (const Change& change : changes) {
    if (change.remove) {
      std::erase_if(list, [&](const Json& t) { return name_of(t) == change.name; });
      continue;
    }
    if (change.previous) {
      const auto it = find(*change.previous);
      if (it != list.end()) {
        const auto keep = it - list.begin();
        std::vector<Json> rest;
        for (std::size_t i = 0; i < list.size(); ++i) {
          if (static_cast<std::ptrdiff_t>(i) == keep) rest.push_back(change.target);
          else if (const QString n = name_of(list[i]); n != change.name && n != *change.previous) rest.push_back(list[i]);
        }
        list = std::move(rest);
        continue;
      }
    }
    const auto same = find(change.name);
    if (same != list.end()) *same = change.target;
    else list.push_back(change.target);
  }
}

Json normalize_session(const Json& target) {
  if (!target.is_object()) refuse(QStringLiteral("a saved target must be an object"));
  const QString name = required_text(target, "name");
  QString type = QStringLiteral("usb");
  if (target.contains("type")) type = required_text(target, "type");
  type = type.toLower();
  Json out = Json::object();
  out["name"] = name.toStdString();
  if (type == u"usb") {
    out["type"] = "usb";
    out["serial"] = optional_serial(target).toStdString();
  } else if (type == u"network") {
    out["type"] = "network";
    out["host"] = required_text(target, "host").toStdString();
    out["port"] = port_field(target, "port", 5555);
  } else if (type == u"remote") {
    out["type"] = "remote";
    out["adb_host"] = required_text(target, "adb_host").toStdString();
    out["adb_port"] = port_field(target, "adb_port", 5037);
    out["serial"] = optional_serial(target).toStdString();
  } else {
    refuse(QStringLiteral("type must be usb, network, or remote"));
  }
  return out;
}

std::optional<Identity> session_identity(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  QString kind = field_text(value, "type").trimmed().toLower();
  if (kind.isEmpty()) kind = QStringLiteral("usb");
  const QString serial = field_text(value, "serial").trimmed();
  if (kind == u"remote")
    return Identity{QStringLiteral("remote"), identity_host(value, "adb_host"), identity_port(value, "adb_port", "5037"),
                    serial};
  const QString host = identity_host(value, "host");
  if (kind == u"network" || !host.isEmpty())
    return Identity{QStringLiteral("network"), host, identity_port(value, "port", "5555")};
  return Identity{QStringLiteral("usb"), serial};
}

QString sessions_file() { return user_path(QStringLiteral("sessions.json")); }

SessionStore::SessionStore() { load(); }

void SessionStore::load() {
  const QString path = sessions_file();
  DiskRead disk = read_targets(path);
  sessions = std::move(disk.targets);
  load_error = disk.error;
  if (!disk.error) return;
  if (!sessions.empty())
    warn(QStringLiteral("Velmora ignored invalid saved target(s) in %1: %2.").arg(path, *disk.error));
  else
    warn(QStringLiteral("Velmora could not load saved targets from %1: %2. No targets were loaded.")
             .arg(path, *disk.error));
}

QStringList SessionStore::names() const {
  QStringList out;
  for (const auto& t : sessions) out << name_of(t);
  return out;
}

std::optional<Json> SessionStore::get(const QString& name) const {
  for (const auto& t : sessions)
    if (name_of(t) == name) return t;
  return std::nullopt;
}

void SessionStore::commit(const std::vector<Change>& changes, bool refuse_if_unreadable) {
  const std::vector<Json> before = sessions;
  apply_changes(sessions, changes);
  const QString path = sessions_file();
  settings::FileLock guard(path);
  // What other processes wrote since this store read the file is kept:
  // only this store's own changes are applied to the file as it is now.
  DiskRead disk = read_targets(path);
  if (refuse_if_unreadable && disk.error) {
    sessions = before;
    refuse_unreadable(path, *disk.error);
  }
  apply_changes(disk.targets, changes);
  sessions = std::move(disk.targets);
  settings::atomic_write_json(path, as_array(sessions));
}

void SessionStore::save(const Json& target, const std::optional<QString>& previous_name) {
  std::optional<QString> previous = previous_name;
  if (!previous && target.is_object() && target.contains("previous_name") && target["previous_name"].is_string())
    previous = qstr(target["previous_name"]);
  Change change;
  change.target = normalize_session(target);
  change.name = name_of(change.target);
  if (previous && *previous != change.name) change.previous = previous;
  commit({change}, true);
}

void SessionStore::remove(const QString& name) {
  Change change;
  change.remove = true;
  change.name = name;
  commit({change}, true);
}

std::optional<Json> SessionStore::find_identity(const std::optional<Identity>& identity) const {
  if (!identity) return std::nullopt;
  for (const auto& t : sessions)
    if (session_identity(t) == identity) return t;
  return std::nullopt;
}

QString SessionStore::unique_name(const QString& name) const {
  QStringList taken;
  for (const auto& n : names()) taken << n.toCaseFolded();
  if (!taken.contains(name.toCaseFolded())) return name;
  for (int n = 2;; ++n) {
    const QString candidate = QStringLiteral("%1 (%2)").arg(name).arg(n);
    if (!taken.contains(candidate.toCaseFolded())) return candidate;
  }
}

std::pair<QString, Json> SessionStore::remember(const Json& target, const std::vector<std::optional<Identity>>& also_known) {
  Json norm = normalize_session(target);
  const auto identity = session_identity(norm);
  std::vector<Identity> known;
  if (identity) known.push_back(*identity);
  for (const auto& id : also_known)
    if (id) known.push_back(*id);

  const QString path = sessions_file();
  settings::FileLock guard(path);
  DiskRead disk = read_targets(path);
  if (disk.error) refuse_unreadable(path, *disk.error);
  sessions = std::move(disk.targets);

  for (const auto& t : sessions) {
    const auto id = session_identity(t);
    if (id && std::find(known.begin(), known.end(), *id) != known.end()) return {QStringLiteral("known"), t};
  }

  if (norm["type"] == "network") {
    const QString host = (*identity)[1];
    const QString wanted = name_of(norm).toCaseFolded();
    for (auto& t : sessions) {
      if (t["type"] != "network") continue;
      const auto id = session_identity(t);
      if (!id || (*id)[1] != host) continue;
      if (without_number(name_of(t)).toCaseFolded() != wanted) continue;
      t["port"] = norm["port"];
      settings::atomic_write_json(path, as_array(sessions));
      return {QStringLiteral("updated"), t};
    }
  }

  norm["name"] = unique_name(name_of(norm)).toStdString();
  sessions.push_back(norm);
  settings::atomic_write_json(path, as_array(sessions));
  return {QStringLiteral("added"), norm};
}

std::optional<Json> SessionStore::add_if_new(const Json& target, const std::vector<std::optional<Identity>>& also_known) {
  auto [outcome, saved] = remember(target, also_known);
  if (outcome == u"known") return std::nullopt;
  return saved;
}

int SessionStore::export_to(const QString& path) const {
  settings::atomic_write_json(path, as_array(sessions));
  return static_cast<int>(sessions.size());
}

int SessionStore::import_from(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw std::system_error(std::make_error_code(std::errc::io_error),
                            (QStringLiteral("cannot read %1: %2").arg(path, file.errorString())).toStdString());
  const QByteArray bytes = file.readAll();
  const Json raw = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
  if (!raw.is_array()) refuse(QStringLiteral("not a Velmora targets file (expected a JSON list)"));
  std::vector<Json> incoming;
  int index = 0;
  for (const auto& entry : raw) {
    ++index;
    try {
      incoming.push_back(normalize_session(entry));
    } catch (const std::invalid_argument& e) {
      refuse(QStringLiteral("invalid target at entry %1: %2").arg(index).arg(QString::fromUtf8(e.what())));
    }
  }
  if (incoming.empty()) return 0;
  std::vector<Change> changes;
  for (const auto& t : incoming) {
    Change change;
    change.target = t;
    change.name = name_of(t);
    changes.push_back(std::move(change));
  }
  commit(changes, false);
  return static_cast<int>(incoming.size());
}

}  // namespace velmora::sessions
