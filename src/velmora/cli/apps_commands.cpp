// App and package commands: install, uninstall, the package list, clearing
// data, starting and stopping apps and activities, permissions, the
// foreground activity and closing apps.
#include <QStringList>

#include "velmora/cli/commands.h"
#include "velmora/cli/output.h"
#include "velmora/core/handler.h"
#include "velmora/util/json.h"
#include "velmora/util/text.h"

namespace velmora::cli {

using util::qs;
using util::ss;

int cmd_install(CommandContext& ctx) {
  const std::vector<std::string> apks = ctx.args.words("apks");
  const bool replace = !ctx.args.flag("no_replace");
  QString out;
  if (apks.size() == 1) {
    InstallOptions o;
    o.replace = replace;
    o.downgrade = ctx.args.flag("downgrade");
    o.grant_perms = ctx.args.flag("grant");
    o.allow_test = ctx.args.flag("test");
    out = ctx.handler->install(qs(apks.front()), o).unwrap();
  } else {
    InstallMultipleOptions o;
    o.replace = replace;
    o.downgrade = ctx.args.flag("downgrade");
    o.grant_perms = ctx.args.flag("grant");
    o.allow_test = ctx.args.flag("test");
    QStringList paths;
    for (const auto& a : apks) paths << qs(a);
    out = ctx.handler->install_multiple(paths, o).unwrap();
  }
  result(ss(out));
  return 0;
}

int cmd_uninstall(CommandContext& ctx) {
  const QString package = text_arg(ctx.args, "package").value_or(QString());
  result(ss(ctx.handler->uninstall(package, ctx.args.flag("keep_data")).unwrap()));
  return 0;
}

int cmd_packages(CommandContext& ctx) {
  ListPackagesOptions o;
  o.filter_text = text_arg(ctx.args, "filter").value_or(QString());
  o.third_party = ctx.args.flag("third_party");
  o.system = ctx.args.flag("system");
  o.disabled = ctx.args.flag("disabled");
  o.enabled = ctx.args.flag("enabled");
  o.include_path = ctx.args.flag("path");
  const QStringList names = ctx.handler->list_packages(o).unwrap();
  if (json_mode()) {
    util::Json list = util::Json::array();
    for (const auto& n : names) list.push_back(ss(n));
    print_json(list);
    return 0;
  }
  for (const auto& n : names) say(device_text(n));
  say(std::string_view(""), true);
  say(QStringLiteral("[%1 packages]").arg(names.size()), true);
  return 0;
}

int cmd_clear(CommandContext& ctx) {
  result(ss(ctx.handler->clear_app(text_arg(ctx.args, "package").value_or(QString())).unwrap()));
  return 0;
}

int cmd_start(CommandContext& ctx) {
  const QString package = text_arg(ctx.args, "package").value_or(QString());
  return report(ctx.handler->start_app(package).unwrap(), QStringLiteral("launched"),
                QStringLiteral("could not launch ") + package);
}

int cmd_stop(CommandContext& ctx) {
  const QString package = text_arg(ctx.args, "package").value_or(QString());
  return report(ctx.handler->stop_app(package).unwrap(), QStringLiteral("stopped"),
                QStringLiteral("could not stop ") + package);
}

int cmd_start_activity(CommandContext& ctx) {
  QStringList extras;
  for (const char* option : {"es", "ei", "ez"})
    for (const auto& pair : ctx.args.groups(option)) {
      extras << QStringLiteral("--") + QLatin1String(option);
      for (const auto& w : pair) extras << qs(w);
    }
  const QString out = ctx.handler
                          ->start_activity(text_arg(ctx.args, "component").value_or(QString()),
                                           text_arg(ctx.args, "action").value_or(QString()),
                                           text_arg(ctx.args, "data").value_or(QString()), extras)
                          .unwrap();
  if (out.contains(QLatin1String("error"), Qt::CaseInsensitive)) {
    say(out, true);
    return 1;
  }
  result(ss(out));
  return 0;
}

int cmd_activity(CommandContext& ctx) {
  result(ss(ctx.handler->current_activity().unwrap()));
  return 0;
}

int cmd_grant(CommandContext& ctx) {
  const QString package = text_arg(ctx.args, "package").value_or(QString());
  const QString permission = text_arg(ctx.args, "permission").value_or(QString());
  return report(ctx.handler->grant(package, permission).unwrap(),
                QStringLiteral("granted %1 to %2").arg(permission, package), QStringLiteral("grant failed"));
}

int cmd_revoke(CommandContext& ctx) {
  const QString package = text_arg(ctx.args, "package").value_or(QString());
  const QString permission = text_arg(ctx.args, "permission").value_or(QString());
  return report(ctx.handler->revoke(package, permission).unwrap(),
                QStringLiteral("revoked %1 from %2").arg(permission, package), QStringLiteral("revoke failed"));
}

int cmd_close_apps(CommandContext& ctx) {
  result(ss(ctx.handler->close_apps().unwrap()));
  return 0;
}

}  // namespace velmora::cli
