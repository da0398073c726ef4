#pragma once
// Self-update of an installed copy: asks the package index whether a newer
// version exists, upgrades the package through the system's package
// installer, refreshes adb and scrcpy in a fresh process that already runs
// the new code, and restarts the desktop application after this process has
// exited. The standalone Windows executable cannot update itself; every
// operation here says so instead of trying.
//
// Settings read here (keys of ~/.velmora/settings.json outside its schema):
// - "update_index_url": the address of the package index's JSON document;
//   its `info.version` is the newest version. https:// only (plain http://
//   only to a loopback address). Without it there is no index to ask.
// - "update_installer_command": the installer's argument vector as a JSON
//   array of words (never a shell line); without it the platform's package
//   manager upgrades the `velmora` package: on Debian `apt-get update`, then
//   `apt-get install --only-upgrade -y velmora`, which need root (a user
//   without it is told the commands to run instead).
//
// index_latest, check, check_cached and run_upgrade block (network, the
// installer up to 600 s, the report child up to 900 s). relaunch_on_exit,
// cancel_relaunch and the restart flag belong to one thread.
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/util/json.h"

namespace velmora::update {

// The marker of the report line the fresh process prints.
inline constexpr const char* REPORT_MARK = "VELMORA-UPGRADE-JSON:";
// The internal subcommand that prints the report line (not in the help):
// `velmora __upgrade-report [--refresh-tools]`.
inline constexpr const char* REPORT_COMMAND = "__upgrade-report";

inline constexpr double CHECK_MAX_AGE = 86400.0;
inline constexpr double INDEX_TIMEOUT = 6.0;

// The running version, "0" when it cannot be read.
QString current_version();
// The configured index address ("" when none is set).
QString index_url();
// What messages call the index: its host, else "the package index".
QString index_name();
// The newest version on the index, or nothing (no address, unreachable, an
// HTTP error, a time-out, a body that is not JSON or has no info.version).
std::optional<QString> index_latest(double timeout_seconds = INDEX_TIMEOUT);
// An empty or missing latest text is never newer.
bool is_newer(const std::optional<QString>& latest, const std::optional<QString>& current = std::nullopt);
// False in the standalone executable.
bool can_self_update();
// The newest version when it is newer and this copy can update itself.
std::optional<QString> check();

// ~/.velmora/update-check.json, resolved on every call, unless a fixed path
// was set (nothing restores the default).
QString check_cache_path();
void set_check_cache_path(const std::optional<QString>& path);
// Like check(), asking the index at most once per `max_age_seconds`. A time
// stamp in the future counts as stale.
std::optional<QString> check_cached(double max_age_seconds = CHECK_MAX_AGE);

// The installer's argument vector (the setting, else the platform default).
// Throws std::invalid_argument when the setting is not a list of words.
std::vector<std::string> upgrade_command();
// The default: the system package manager's upgrade of `velmora`.
std::vector<std::string> default_upgrade_command();
// What the default installer runs, in turn: the package index's refresh
// where the package manager needs one (apt-get update), then the upgrade.
std::vector<std::vector<std::string>> default_upgrade_steps();
// Whether this process may run the default installer (the superuser where
// the package manager needs one). Tests may set the answer (nothing
// restores the system's).
bool may_run_default_installer();
void set_superuser_for_tests(const std::optional<bool>& superuser);

struct UpgradeResult {
  bool ok = false;
  QString old_version;
  std::optional<QString> new_version;
  std::optional<QString> adb;
  std::optional<QString> scrcpy;
  std::optional<QString> error;
  std::optional<util::Json> tools_errors;  // only when the report named errors
};
using ProgressFn = std::function<void(const QString&)>;
UpgradeResult run_upgrade(const ProgressFn& progress = {});

// ---- the fresh report ----

// What the tool refresh of the report gives.
struct ToolRefreshOutcome {
  std::vector<QString> updated;                     // tool names downloaded
  std::vector<std::pair<QString, QString>> errors;  // tool -> error text
  std::optional<QString> adb;                       // installed versions
  std::optional<QString> scrcpy;
};
// The tool step of the report: with `refresh` true, download the tools that
// are newer upstream or missing; always give the installed versions. It may
// throw (the report records the text under "tools"). Installed by the
// program (the tool provisioning); without one the report records under
// "tools" that the refresh is not available.
using ToolRefresh = std::function<ToolRefreshOutcome(bool refresh)>;
void set_tool_refresh(ToolRefresh refresh);

// The report record of this process (version, adb, scrcpy, errors[, updated]).
util::Json build_report(bool refresh_tools);
// The report subcommand's output (`words` is its command line): the marker
// line and the record, ending in a line break.
std::string report_line(const std::vector<std::string>& words);
// The report program's argument vector (the running executable).
std::vector<std::string> report_command(bool refresh_tools);
// Reads the first marker line of `output`: the record, or an empty object.
util::Json parse_report(const std::string& output);
// Runs the report program; an empty object when it cannot be started, times
// out or prints no parsable marker line.
util::Json fresh_report(bool refresh_tools = true, double timeout_seconds = 900.0);
std::optional<QString> installed_version_fresh();

// ---- restart ----

// The restart command: the standalone executable itself, else the running
// program with `gui`. An embedding program (or a test) may set another.
std::vector<std::string> relaunch_command();
void set_relaunch_command(const std::optional<std::vector<std::string>>& argv);
// Starts `argv` detached (null standard streams, its own session, not
// waited for). Throws platform::ProcessStartError on failure.
bool spawn_detached(const std::vector<std::string>& argv);
// Replaces the start of the restart process (tests observe it without a
// child); nullptr restores spawn_detached.
void set_spawner(std::function<bool(const std::vector<std::string>&)> spawner);

bool relaunch_on_exit();
void cancel_relaunch();
bool relaunch_scheduled();
bool relaunch();

}  // namespace velmora::update
