/*
 * Turns the parsed target flags into a checked ADBConfig, applying sources in rising priority:
 * flags, then a saved target, then the caller's overrides. A serial starting with "@" is resolved
 * through a replaceable reader, or through the session store when none is installed. That reader
 * is the only shared state, and a mutex guards it.
 */
#include "velmora/cli/target_config.h"

#include <mutex>
#include <stdexcept>
#include <string>

#include "velmora/cli/grammar.h"
#include "velmora/state/session_store.h"
#include "velmora/util/text.h"

namespace velmora::cli {

namespace {

// Function-local statics are built on first use, so the mutex and the slot work even when called
// during static initialization.
std::mutex& lookup_mutex() {
  static std::mutex m;
  return m;
}
SavedTargetLookup& lookup_slot() {
  static SavedTargetLookup slot;
  return slot;
}

std::optional<QString> qopt(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return QString::fromStdString(*s);
}

std::optional<QString> none_if_empty(const std::optional<QString>& s) {
  if (!s || s->isEmpty()) return std::nullopt;
  return s;
}

// The saved target of that name in a freshly read store.
std::optional<SavedTargetFields> store_target(const QString& name) {
  const sessions::SessionStore store;
  const auto target = store.get(name);
  if (!target) return std::nullopt;
  SavedTargetFields f;
  switch (target->type) {
    case state::TargetType::Network:
      f.sets_network = true;
      f.host = target->host;
      f.port = static_cast<int>(target->port);
      break;
    case state::TargetType::Remote:
      f.sets_server = true;
      f.serial = target->serial;
      f.adb_server_host = target->adb_host;
      f.adb_server_port = static_cast<int>(target->adb_port);
      break;
    case state::TargetType::Usb:
      f.serial = target->serial;
      break;
  }
  return f;
}

}  // namespace

void set_saved_target_lookup(SavedTargetLookup lookup) {
  std::lock_guard lock(lookup_mutex());
  lookup_slot() = std::move(lookup);
}

SavedTargetFields saved_target(const QString& name) {
  SavedTargetLookup lookup;
  {
    // The reader is copied under the lock but called after its release. A slow store read then
    // blocks nobody, and a reader that installs another one can't deadlock.
    std::lock_guard lock(lookup_mutex());
    lookup = lookup_slot();
  }
  // An empty function, which is also the initial state, selects the store.
  std::optional<SavedTargetFields> found = lookup ? lookup(name) : store_target(name);
  if (!found)
    throw std::invalid_argument("no saved target named " + util::quoted(std::string_view(name.toStdString())) +
                                " (see: velmora targets list)");
  return *found;
}

std::shared_ptr<ADBConfig> make_config(const ParsedArgs& args, const ConfigOverrides& overrides) {
  ADBConfig::Fields f;
  f.serial = qopt(args.text("serial"));
  f.adb_path = qopt(args.text("adb_path"));
  f.scrcpy_path = qopt(args.text("scrcpy_path"));
  f.adb_server_host = qopt(args.text("adb_host"));
  f.adb_server_port = args.integer("adb_port").value_or(5037);
  // For "@car" the name looked up is "car"; the "@" form never stays in the configuration as a
  // serial.
  if (f.serial && f.serial->startsWith(u'@')) {
    const SavedTargetFields target = saved_target(f.serial->mid(1));
    if (target.sets_network) {
      f.serial = std::nullopt;
      f.host = target.host;
      f.port = target.port;
    } else if (target.sets_server) {
      f.serial = none_if_empty(target.serial);
      f.adb_server_host = target.adb_server_host;
      f.adb_server_port = target.adb_server_port;
    } else {
      f.serial = none_if_empty(target.serial);
    }
  }
  // One flag sets both limits; ADBConfig::make refuses zero or negative values.
  if (const auto timeout = args.decimal("timeout")) {
    f.command_timeout = Seconds::decimal(*timeout);
    f.transfer_timeout = Seconds::decimal(*timeout);
  }
  // Overrides come last so they also beat a saved target. Testing the outer optional lets an inner
  // nothing clear the field.
  if (overrides.serial) f.serial = *overrides.serial;
  if (overrides.host) f.host = *overrides.host;
  return ADBConfig::make_shared(f);
}

}  // namespace velmora::cli
