#pragma once
// How a device handler is built and how each of its calls is limited: the
// safe-mode switch, time limits, the log callback and the one-time tool
// provisioning hook.
#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "velmora/util/log.h"
#include "velmora/util/seconds.h"

namespace velmora {

// The per-call `safe` option: unset means the handler's own mode.
using Safe = std::optional<bool>;

// A call's time limit: unset (std::nullopt) takes the configuration's
// command_timeout; NO_LIMIT means none; otherwise the given Seconds.
using TimeoutArg = std::optional<Timeout>;
inline constexpr TimeoutArg NO_LIMIT = Timeout(std::nullopt);
// A call's own time limit, for the operations that fix one.
inline TimeoutArg limit(long long seconds) { return Timeout(Seconds::whole(seconds)); }
inline TimeoutArg limit(Seconds seconds) { return Timeout(seconds); }

using LogCallback = std::function<void(const QString& line)>;

// The one-time tool provisioning that runs when a handler finds no adb and
// none was configured. The tools downloader installs it; it receives a
// function for its progress messages (emitted at INFO) and returns the
// errors it met, keyed by tool ("adb", "scrcpy", "ensure"), in order.
struct ProvisionOutcome {
  std::vector<std::pair<QString, QString>> errors;
};
using ProvisionHook = std::function<ProvisionOutcome(const std::function<void(const QString&)>& notify)>;
// Installing a hook (or nothing) re-arms it: it then runs at most once per
// process, however many handlers and threads miss adb.
void set_adb_provisioning_hook(ProvisionHook hook);

// How a handler is built (all optional, by name):
//   ADBHandler(config, {.log_callback = f, .safe = true})
struct HandlerOptions {
  std::optional<QString> serial = std::nullopt;
  LogCallback log_callback = nullptr;
  log::Logger* logger = nullptr;  // default: "velmora.<target>"
  bool safe = false;
  bool quiet = false;  // INFO and DEBUG reach the callback but not the logger
};

// Options of the `adb` escape hatch.
struct AdbCallOptions {
  TimeoutArg timeout = std::nullopt;
  bool check = false;
};

}  // namespace velmora
