#pragma once
// Saved targets: named ways of reaching one device (USB serial, network host
// and port, or another computer's adb server), kept in ~/.velmora/sessions.json
// and shared by every process of the program. Writes that merge or decide run
// under the lock file "sessions.json.lock" and merge with what is on disk.
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

#include "velmora/state/saved_target.h"
#include "velmora/util/json_fwd.h"

namespace velmora::sessions {

using util::Json;

QString sessions_file();

// One store per owner (the main window, a command, a dialog); used from one
// thread at a time.
class SessionStore {
 public:
  // Reads the file at once.
  SessionStore();

  // The targets in file order.
  std::vector<state::SavedTarget> sessions;
  // Why the last read skipped targets or the whole file, or nothing.
  std::optional<QString> load_error;

  // Re-reads the file; never throws (problems go to load_error and a
  // warning on standard error).
  void load();
  QStringList names() const;
  // A copy of the first target of exactly that name.
  std::optional<state::SavedTarget> get(const QString& name) const;
  // Creates, replaces or renames (previous_name, or the target's own
  // previous_name); the target is checked first and stored without its
  // previous_name. Refuses to write while the file cannot be read whole:
  // std::invalid_argument "<path> could not be read (<error>); it was left
  // untouched", the list as before the call.
  void save(const state::SavedTarget& target, const std::optional<QString>& previous_name = std::nullopt);
  // Drops every target of that name (the same refusal as save). Whether the
  // file held one, read under the lock: when it held none, nothing is
  // written.
  bool remove(const QString& name);
  std::optional<state::SavedTarget> find_identity(const std::optional<state::Identity>& identity) const;
  // The name, or "name (2)", "name (3)" ... so that it differs from every
  // saved name ignoring case.
  QString unique_name(const QString& name) const;
  // ("known", existing), ("updated", the saved network target with the new
  // port) or ("added", the new target under a unique name).
  std::pair<QString, state::SavedTarget> remember(const state::SavedTarget& target,
                                                  const std::vector<std::optional<state::Identity>>& also_known = {});
  // remember's target, or nothing when it was already known.
  std::optional<state::SavedTarget> add_if_new(const state::SavedTarget& target,
                                               const std::vector<std::optional<state::Identity>>& also_known = {});
  // Writes the list to `path` (no lock, no merge); the number written.
  int export_to(const QString& path) const;
  // Imports every target of a targets file (all or nothing on invalid
  // entries); the number imported. Also the way to replace a damaged file.
  int import_from(const QString& path);

 private:
  // One change this store makes: put a target (replacing the first of its
  // name, or the target named `previous` when renaming), or drop every
  // target of a name.
  struct Change {
    bool remove = false;
    state::SavedTarget target;
    QString name;
    std::optional<QString> previous;
  };
  // Applies the changes to the list in memory, then, under the lock file, to
  // what the file holds now, and writes that. `found` (when given) says
  // whether a removal found its target in the file; when none did, nothing
  // is written.
  void commit(const std::vector<Change>& changes, bool refuse_unreadable, bool* found = nullptr);
  static void apply_changes(std::vector<state::SavedTarget>& list, const std::vector<Change>& changes);
};

}  // namespace velmora::sessions
