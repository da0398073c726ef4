#pragma once
// The configuration of the shared target flags: -s (a serial, a network
// address or @NAME of a saved target), --adb-path, --scrcpy-path,
// --adb-host, --adb-port and --timeout.
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "velmora/config.h"

namespace velmora::cli {

struct ParsedArgs;

// The fields a saved target determines, by its type:
// network: the serial cleared, host and port; remote: the serial (empty means
// none) and the adb server, which replaces --adb-host and --adb-port; usb and
// anything else: the serial.
struct SavedTargetFields {
  std::optional<QString> serial;
  bool sets_network = false;  // host and port below apply
  QString host;
  int port = 5555;
  bool sets_server = false;  // adb_server_host and adb_server_port below apply
  QString adb_server_host;
  int adb_server_port = 5037;
};

// How `-s @NAME` reads a saved target: by default a freshly read saved-target
// store (~/.velmora/sessions.json) on every call; tests may install another
// reader (nothing restores the store). The reader gives nothing for a name
// it does not hold.
using SavedTargetLookup = std::function<std::optional<SavedTargetFields>(const QString& name)>;
void set_saved_target_lookup(SavedTargetLookup lookup);

// The saved target of that exact name; std::invalid_argument
// "no saved target named '<name>' (see: velmora targets list)" when there is
// none.
SavedTargetFields saved_target(const QString& name);

// What a caller forces over the flags and saved targets: a set member
// replaces the field (an inner nothing clears it).
struct ConfigOverrides {
  std::optional<std::optional<QString>> serial;
  std::optional<std::optional<QString>> host;
};

// The configuration of the shared target flags. Value errors
// (std::invalid_argument): an unknown saved target, an invalid port, a zero
// or negative --timeout.
std::shared_ptr<ADBConfig> make_config(const ParsedArgs& args, const ConfigOverrides& overrides = {});

}  // namespace velmora::cli
