// `self-update`: whether a newer Velmora exists (--check), or the upgrade of
// the installed package through the package installer, plus adb and scrcpy.
#include "velmora/cli/commands.h"
#include "velmora/cli/output.h"
#include "velmora/tools/update.h"
#include "velmora/util/json.h"

namespace velmora::cli {

namespace {

QString command_text(const std::vector<std::string>& argv) {
  QStringList words;
  for (const auto& w : argv) words << QString::fromStdString(w);
  return words.join(QLatin1Char(' '));
}

// The exit code tells whether the check worked, not whether an update exists: 0 whenever a latest
// version was obtained, 1 when it was not.
int check_only(const ParsedArgs& args) {
  const QString current = update::current_version();
  const std::optional<QString> latest = update::index_latest();
  const bool available = update::is_newer(latest, current);
  if (args.flag("json")) {
    util::Json line = util::Json::object();
    line["current"] = current.toStdString();
    // An unknown version is written as an explicit null, so the key is present in both cases.
    line["latest"] = latest ? util::Json(latest->toStdString()) : util::Json(nullptr);
    line["update_available"] = available;
    print_json_line(line);
  } else if (!latest) {
    say(QStringLiteral("Velmora %1 — couldn't reach %2 to check for a newer version.")
            .arg(current, update::index_name()));
  } else if (available) {
    say(QStringLiteral("Velmora %1 is available (installed: %2). Run: velmora self-update").arg(*latest, current));
  } else {
    say(QStringLiteral("Velmora %1 is the latest version.").arg(current));
  }
  return latest ? 0 : 1;
}

}  // namespace

int cmd_self_update(CommandContext& ctx) {
  if (ctx.args.flag("check")) return check_only(ctx.args);
  // A standalone executable is not upgraded from here; the user gets the command to run and exit
  // code 1.
  if (!update::can_self_update()) {
    say(QStringLiteral("Running the standalone executable — upgrade with: ") +
            command_text(update::default_upgrade_command()),
        true);
    return 1;
  }
  const QString current = update::current_version();
  const std::optional<QString> latest = update::index_latest();
  // Being current does not end the command, because the upgrade run below also refreshes adb and
  // scrcpy. When the latest version is unknown, the notice is skipped and the upgrade is still
  // attempted.
  if (latest && !update::is_newer(latest, current)) {
    say(QStringLiteral("Velmora %1 is already the latest; refreshing adb/scrcpy…").arg(current), true);
  }
  const update::UpgradeResult result = update::run_upgrade([](const QString& line) { say(line, true); });
  if (!result.ok) {
    say(QStringLiteral("Update failed: ") + result.error.value_or(QStringLiteral("unknown error")), true);
    return 1;
  }
  // Without a reported new version the line falls back to the old one.
  QString line = QStringLiteral("Updated to Velmora ") + result.new_version.value_or(result.old_version);
  QStringList parts;
  // Each tool is named only if its version is known, and the parentheses disappear when neither
  // is.
  if (result.adb) parts << QStringLiteral("adb ") + *result.adb;
  if (result.scrcpy) parts << QStringLiteral("scrcpy ") + *result.scrcpy;
  if (!parts.isEmpty()) line += QStringLiteral("  (") + parts.join(QStringLiteral(", ")) + QStringLiteral(")");
  say(line);
  return 0;
}

}  // namespace velmora::cli
