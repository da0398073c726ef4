// Tool commands: `fetch-tools` and `upgrade-tools`, and the start-up wiring
// that lets the command line (and every handler it builds) fetch a missing
// adb once per process.
#include <QStringList>
#include <memory>
#include <string>

#include "velmora/cli/commands.h"
#include "velmora/cli/dispatcher.h"
#include "velmora/cli/output.h"
#include "velmora/tools/provision.h"
#include "velmora/tools/update.h"
#include "velmora/toolsdl/toolsdl.h"
#include "velmora/util/json.h"

namespace velmora::cli {

namespace {

// What the table prints for a version that is not known.
constexpr const char* UNKNOWN_VERSION = "?";

void print_errors(const ToolErrors& errors) {
  for (const auto& [tool, text] : errors.items()) say(tool + QStringLiteral(": ") + text, true);
}

QString state_word(const ToolVersionCheck& c) {
  if (!c.supported) return QStringLiteral("not downloadable on this OS (use your package manager)");
  if (!c.upgrade) return QStringLiteral("unknown (couldn't check)");
  return *c.upgrade ? QStringLiteral("UPDATE AVAILABLE") : QStringLiteral("up to date");
}

}  // namespace

void install_tool_provisioning() {
  install_adb_provisioning();
  set_tool_fetch([](bool want_scrcpy, const std::function<void(const QString&)>& notify, const ProgressFn& progress) {
    EnsureOptions o;
    o.scrcpy = want_scrcpy;
    o.notify = notify;
    o.on_progress = progress;
    ensure_tools(o);
  });
  // The tool step of the self-update's report, which runs in a fresh process
  // of the newly installed program: download what is newer upstream or
  // missing, then read the versions the tool search now finds.
  update::set_tool_refresh([](bool refresh) {
    update::ToolRefreshOutcome outcome;
    if (refresh) {
      const UpgradeRecord r = upgrade_tools();
      for (const auto& [tool, path] : r.updated) outcome.updated.push_back(tool);
      outcome.errors = r.errors.items();
    }
    outcome.adb = installed_adb_version();
    outcome.scrcpy = installed_scrcpy_version();
    return outcome;
  });
}

// `fetch-tools [--adb-only | --scrcpy-only] [--force]`: exit code 0 when at
// least one tool path came back.
int cmd_fetch_tools(CommandContext& ctx) {
  const ParsedArgs& args = ctx.args;
  say(QStringLiteral("Downloading into %1 \u2026").arg(tools_dir()), true);
  FetchOptions o;
  o.adb = !args.flag("scrcpy_only");
  o.scrcpy = !args.flag("adb_only");
  o.force = args.flag("force");
  o.on_progress = progress(args);
  // Asked for by name: an archive whose digest cannot be checked is installed
  // after the warning (the log line on standard error says it is unverified).
  o.allow_unverified = true;
  const FetchRecord r = fetch_tools(o);
  if (args.flag("json")) {
    print_json(r.to_json());
  } else {
    if (r.adb) say(QStringLiteral("adb    -> ") + *r.adb);
    if (r.scrcpy) say(QStringLiteral("scrcpy -> ") + *r.scrcpy);
    print_errors(r.errors);
  }
  return (r.adb || r.scrcpy) ? 0 : 1;
}

// `upgrade-tools [--check]`.
int cmd_upgrade_tools(CommandContext& ctx) {
  const ParsedArgs& args = ctx.args;
  const bool json = args.flag("json");
  const VersionCheck checks = check_updates();
  const std::vector<std::pair<QString, const ToolVersionCheck*>> tools{{QStringLiteral("adb"), &checks.adb},
                                                                       {QStringLiteral("scrcpy"), &checks.scrcpy}};
  if (!json) {
    for (const auto& [name, c] : tools) {
      say(name.leftJustified(7) + QStringLiteral(": installed=") + c->installed.value_or(UNKNOWN_VERSION) +
          QStringLiteral("  latest=") + c->latest.value_or(UNKNOWN_VERSION) + QStringLiteral("  -> ") + state_word(*c));
    }
  }
  if (args.flag("check")) {
    if (json) print_json(checks.to_json());
    return 0;
  }
  bool any_wanted = false;
  QStringList unknown;
  for (const auto& [name, c] : tools) {
    if (!c->supported) continue;
    if (c->upgrade == std::optional<bool>(true)) any_wanted = true;
    if (!c->upgrade) unknown << name;
  }
  if (!any_wanted) {
    if (json) {
      util::Json j = util::Json::object();
      j["updated"] = util::Json::object();
      j["checks"] = checks.to_json();
      print_json(j);
    } else if (!unknown.isEmpty()) {
      say(QString(), true);
      say(QStringLiteral("Couldn't check %1 for updates (network / rate limit) \u2014 try again in a while.")
              .arg(unknown.join(QStringLiteral(", "))),
          true);
    } else {
      say(QString());
      say(QStringLiteral("Everything is current \u2014 nothing to download."));
    }
    return unknown.isEmpty() ? 0 : 1;
  }
  UpgradeOptions o;
  o.checks = checks;
  o.notify = [](const QString& notice) { say(notice, true); };
  o.on_progress = progress(args);
  const UpgradeRecord r = upgrade_tools(o);
  if (json) {
    print_json(r.to_json());
  } else {
    for (const auto& [tool, path] : r.updated) say(QStringLiteral("updated ") + tool + QStringLiteral(" -> ") + path);
    print_errors(r.errors);
  }
  return r.errors.empty() ? 0 : 1;
}

}  // namespace velmora::cli
