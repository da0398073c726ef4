#include "velmora/state/session_store.h"

#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "velmora/config.h"
#include "velmora/state/settings.h"
#include "velmora/util/json.h"

namespace velmora::sessions {

using state::Identity;
using state::SavedTarget;
using state::TargetType;

namespace {

void warn(const QString& message) {
  const QByteArray line = message.toUtf8() + '\n';
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
  std::fflush(stderr);
}

[[noreturn]] void refuse(const QString& message) { throw std::invalid_argument(message.toStdString()); }

// What the store keeps of a target: checked, without the rename marker.
SavedTarget stored(const SavedTarget& target) {
  SavedTarget out = target.checked();
  out.previous_name.reset();
  return out;
}

struct DiskRead {
  std::vector<SavedTarget> targets;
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
      out.targets.push_back(SavedTarget::from_json(entry));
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

Json as_array(const std::vector<SavedTarget>& targets) {
  Json arr = Json::array();
  for (const auto& t : targets) arr.push_back(t.to_json());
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
void SessionStore::apply_changes(std::vector<SavedTarget>& list, const std::vector<Change>& changes) {
  const auto find = [&](const QString& name) {
    return std::find_if(list.begin(), list.end(), [&](const SavedTarget& t) { return t.name == name; });
  };
  for (const Change& change : changes) {
    if (change.remove) {
      std::erase_if(list, [&](const SavedTarget& t) { return t.name == change.name; });
      continue;
    }
    if (change.previous) {
      const auto it = find(*change.previous);
      if (it != list.end()) {
        const auto keep = it - list.begin();
        std::vector<SavedTarget> rest;
        for (std::size_t i = 0; i < list.size(); ++i) {
          if (static_cast<std::ptrdiff_t>(i) == keep)
            rest.push_back(change.target);
          else if (const QString n = list[i].name; n != change.name && n != *change.previous)
            rest.push_back(list[i]);
        }
        list = std::move(rest);
        continue;
      }
    }
    const auto same = find(change.name);
    if (same != list.end())
      *same = change.target;
    else
      list.push_back(change.target);
  }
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
  for (const auto& t : sessions) out << t.name;
  return out;
}

std::optional<SavedTarget> SessionStore::get(const QString& name) const {
  for (const auto& t : sessions)
    if (t.name == name) return t;
  return std::nullopt;
}

void SessionStore::commit(const std::vector<Change>& changes, bool refuse_if_unreadable, bool* found) {
  const std::vector<SavedTarget> before = sessions;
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
  if (found) {
    *found = std::any_of(changes.begin(), changes.end(), [&](const Change& change) {
      return change.remove && std::any_of(disk.targets.begin(), disk.targets.end(),
                                          [&](const SavedTarget& t) { return t.name == change.name; });
    });
    if (!*found) {
      sessions = std::move(disk.targets);
      return;
    }
  }
  apply_changes(disk.targets, changes);
  sessions = std::move(disk.targets);
  settings::atomic_write_json(path, as_array(sessions));
}

void SessionStore::save(const SavedTarget& target, const std::optional<QString>& previous_name) {
  const std::optional<QString> previous = previous_name ? previous_name : target.previous_name;
  Change change;
  change.target = stored(target);
  change.name = change.target.name;
  if (previous && *previous != change.name) change.previous = previous;
  commit({change}, true);
}

bool SessionStore::remove(const QString& name) {
  Change change;
  change.remove = true;
  change.name = name;
  bool found = false;
  commit({change}, true, &found);
  return found;
}

std::optional<SavedTarget> SessionStore::find_identity(const std::optional<Identity>& identity) const {
  if (!identity) return std::nullopt;
  for (const auto& t : sessions)
    if (t.identity() == *identity) return t;
  return std::nullopt;
}

QString SessionStore::unique_name(const QString& name) const {
  QStringList taken;
  for (const auto& n : names()) taken << n.toCaseFolded();
  if (!taken.contains(name.toCaseFolded())) return name;
  for (int n = 2;; ++n) {
    const QString candidate = QStringLiteral("%1 (%2)").arg(name, QString::number(n));
    if (!taken.contains(candidate.toCaseFolded())) return candidate;
  }
}

std::pair<QString, SavedTarget> SessionStore::remember(const SavedTarget& target,
                                                       const std::vector<std::optional<Identity>>& also_known) {
  SavedTarget norm = stored(target);
  const Identity identity = norm.identity();
  std::vector<Identity> known{identity};
  for (const auto& id : also_known)
    if (id) known.push_back(*id);

  const QString path = sessions_file();
  settings::FileLock guard(path);
  DiskRead disk = read_targets(path);
  if (disk.error) refuse_unreadable(path, *disk.error);
  sessions = std::move(disk.targets);

  for (const auto& t : sessions) {
    if (std::find(known.begin(), known.end(), t.identity()) != known.end()) return {QStringLiteral("known"), t};
  }

  if (norm.type == TargetType::Network) {
    const QString wanted = norm.name.toCaseFolded();
    for (auto& t : sessions) {
      if (t.type != TargetType::Network || t.identity().host != identity.host) continue;
      if (without_number(t.name).toCaseFolded() != wanted) continue;
      t.port = norm.port;
      settings::atomic_write_json(path, as_array(sessions));
      return {QStringLiteral("updated"), t};
    }
  }

  norm.name = unique_name(norm.name);
  sessions.push_back(norm);
  settings::atomic_write_json(path, as_array(sessions));
  return {QStringLiteral("added"), norm};
}

std::optional<SavedTarget> SessionStore::add_if_new(const SavedTarget& target,
                                                    const std::vector<std::optional<Identity>>& also_known) {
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
  std::vector<SavedTarget> incoming;
  int index = 0;
  for (const auto& entry : raw) {
    ++index;
    try {
      incoming.push_back(SavedTarget::from_json(entry));
    } catch (const std::invalid_argument& e) {
      refuse(QStringLiteral("invalid target at entry %1: %2").arg(index).arg(QString::fromUtf8(e.what())));
    }
  }
  if (incoming.empty()) return 0;
  std::vector<Change> changes;
  for (const auto& t : incoming) {
    Change change;
    change.target = t;
    change.name = t.name;
    changes.push_back(std::move(change));
  }
  commit(changes, false);
  return static_cast<int>(incoming.size());
}

}  // namespace velmora::sessions
