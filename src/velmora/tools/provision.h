#pragma once
// Tool provisioning: when the tool cache (toolsdl/toolsdl.h) is filled or refreshed,
// and the records that report what happened.
//
// - ensure_tools: the automatic, one-time download of missing tools, at most
//   once per process, switched off by VELMORA_AUTO_FETCH. It never replaces a
//   copy that exists (replacing platform-tools stops the running adb server).
// - fetch_tools: the explicit download of the requested tools.
// - check_updates / upgrade_tools: version checks against the publishers and
//   downloads only of tools that are newer upstream or missing.
//
// Nothing here raises (except what a caller's notify raises in
// upgrade_tools): failures are texts per tool in the records' `errors`.
// Callbacks run on the calling thread.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "velmora/toolsdl/toolsdl.h"
#include "velmora/util/json_fwd.h"

namespace velmora {

using NoticeCallback = std::function<void(const QString&)>;

// Error texts keyed by tool ("adb", "scrcpy", "ensure"), in insertion order.
class ToolErrors {
 public:
  void set(const QString& key, const QString& text);
  std::optional<QString> get(const QString& key) const;
  bool empty() const { return items_.empty(); }
  const std::vector<std::pair<QString, QString>>& items() const { return items_; }
  util::Json to_json() const;

 private:
  std::vector<std::pair<QString, QString>> items_;
};

// Result of ensure_tools. note: "already-ensured", "disabled", "stamped",
// "up-to-date" (nothing was missing) or "installed" (a download was
// attempted, possibly with errors).
struct EnsureRecord {
  QString note;
  std::optional<QString> adb;     // the managed adb when it exists at return time
  std::optional<QString> scrcpy;  // the managed scrcpy likewise
  ToolErrors errors;
  util::Json to_json() const;  // note, adb, scrcpy, errors
};

// Result of fetch_tools.
struct FetchRecord {
  std::optional<QString> adb;
  std::optional<QString> scrcpy;
  ToolErrors errors;
  util::Json to_json() const;  // adb, scrcpy, errors
};

// One tool's entry of a version check.
struct ToolVersionCheck {
  std::optional<QString> installed;  // version of the managed copy only
  std::optional<QString> latest;     // newest published version, when learned now
  std::optional<bool> upgrade;       // true: newer upstream or not installed; nothing: undetermined
  std::optional<QString> path;       // the managed copy
  std::optional<QString> system;     // without a managed copy: the version of the copy the search finds
  bool supported = true;             // whether this tool can be downloaded here
  util::Json to_json() const;        // installed, latest, upgrade, path, system, supported
};

struct VersionCheck {
  ToolVersionCheck adb;
  ToolVersionCheck scrcpy;
  util::Json to_json() const;  // {"adb": ..., "scrcpy": ...}
};

// Result of upgrade_tools.
struct UpgradeRecord {
  VersionCheck checks;
  std::vector<std::pair<QString, QString>> updated;  // tool -> new path
  ToolErrors errors;
  bool up_to_date = false;     // nothing wanted and nothing undetermined
  QStringList unknown;         // considered tools whose upgrade was undetermined, adb first
  util::Json to_json() const;  // checks, updated, errors, up_to_date, unknown
};

// Whether the automatic download is on: VELMORA_AUTO_FETCH unset, or set to
// anything but "0", "false", "no", "off" or "" (trimmed, any case).
bool auto_fetch_enabled();

struct EnsureOptions {
  ProgressCallback on_progress;
  NoticeCallback notify;
  bool scrcpy = true;
};
// Runs under one process-wide lock for its whole duration; only the first
// call of a process can download.
EnsureRecord ensure_tools(const EnsureOptions& options = {});

struct FetchOptions {
  bool adb = true;
  bool scrcpy = true;
  bool force = false;
  ProgressCallback on_progress;
  NoticeCallback on_stage;  // "platform-tools / adb (1/2)", "scrcpy (2/2)"; errors ignored
  // An explicit fetch may install an archive whose digest cannot be checked,
  // after the warning (logged, and given to on_warning).
  bool allow_unverified = false;
  NoticeCallback on_warning;
};
FetchRecord fetch_tools(const FetchOptions& options = {});

// Compares the managed copies with the publishers' newest versions; changes
// nothing. A stale release document never makes scrcpy look current.
VersionCheck check_updates();

struct UpgradeOptions {
  ProgressCallback on_progress;
  NoticeCallback notify;
  std::optional<VersionCheck> checks;  // reused instead of a fresh check
};
// Considers adb and, on Windows only, scrcpy; downloads (forced) each one
// whose upgrade is exactly true.
UpgradeRecord upgrade_tools(const UpgradeOptions& options = {});

// "35.0.2" from `adb version` (the line "Version 35.0.2-..."), for the given
// adb or the one the tool search finds; nothing on any failure.
std::optional<QString> installed_adb_version(const std::optional<QString>& adb_path = std::nullopt);
// "3.1" or "2.4.1" from `scrcpy --version`; nothing on any failure.
std::optional<QString> installed_scrcpy_version(const std::optional<QString>& scrcpy_path = std::nullopt);
// The manifest's platform-tools version, or nothing.
std::optional<QString> latest_adb_version();
// The release feed's tag without leading "v"/"V", only when the feed
// confirmed it just now; nothing otherwise.
std::optional<QString> latest_scrcpy_version();

// Installs the handler's one-time provisioning (see core/handler.h): a
// handler that finds no adb and has none configured runs ensure_tools once,
// its notices emitted as the handler's messages.
void install_adb_provisioning();

namespace provision {

// The program version whose tools were last ensured (~/.velmora/tools/.stamp),
// trimmed; "" when missing or unreadable.
QString read_stamp();
// Creates the cache folder and writes the version; every failure is ignored.
void write_stamp(const QString& version);
// The program version, "0" when unknown.
QString pkg_version();
// No installed version: true; no latest: nothing; else latest > installed.
std::optional<bool> decide(const std::optional<QString>& installed, const std::optional<QString>& latest);
// The version after "Version" + blanks in adb's output / after "scrcpy" +
// blanks in scrcpy's output.
std::optional<QString> parse_adb_version_text(const QString& output);
std::optional<QString> parse_scrcpy_version_text(const QString& output);

// The errors of the ensure_tools call of this process that did the work
// (empty before it and when it met none).
ToolErrors first_ensure_errors();

// Tests: forget that ensure_tools ran in this process.
void reset_ensure_for_tests();

}  // namespace provision
}  // namespace velmora
