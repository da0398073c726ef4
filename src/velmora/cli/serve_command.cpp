// `serve`: shares this computer's adb server with other machines, reports
// whether it is shared, stops sharing, and installs or removes the automatic
// starts. Messages go to standard output; --json changes only --status.
#include <QString>

#include "velmora/cli/commands.h"
#include "velmora/cli/output.h"
#include "velmora/host/shared_server.h"
#include "velmora/util/json.h"
#include "velmora/util/text.h"

namespace velmora::cli {

int cmd_serve(CommandContext& ctx) {
  const ParsedArgs& args = ctx.args;
  const PortValue port = args.integer("port").value_or(5037LL);
  std::optional<QString> adb_path;
  if (auto p = args.text("adb_path")) adb_path = util::qs(*p);

  // The options are tried in this order, the first that is set deciding.
  if (args.flag("status")) {
    const bool shared = server_is_shared(port);
    const int p = validate_port(port);
    if (json_mode()) {
      util::Json j = util::Json::object();
      j["port"] = p;
      j["shared"] = shared;
      print_json_line(j);
    } else {
      say("adb server on port " + QString::number(p) + ": " +
          (shared ? QStringLiteral("shared on the network") : QStringLiteral("not shared")));
    }
    return 0;
  }
  if (args.flag("stop")) {
    say(stop_shared_server(port, adb_path));
    return 0;
  }
  if (args.flag("uninstall_startup")) {
    // Both run, whatever the first one found.
    const bool launcher = uninstall_startup();
    const bool task = uninstall_serve_task();
    say(launcher || task ? QStringLiteral("Removed auto-start.") : QStringLiteral("No auto-start was installed."));
    return 0;
  }

  say(start_shared_server(port, adb_path));
  say(open_firewall({QString::number(validate_port(port)), QString::fromLatin1(SERVE_TUNNEL_FIREWALL_RANGE)}));
  int code = 0;
  const bool task = args.flag("startup_task");
  const bool login = args.flag("install_startup");
  if (task) {
    try {
      const QString name = install_serve_task(port, true, adb_path);
      say("Installed startup Scheduled Task '" + name +
          QStringLiteral("' (runs at system startup, headless \u2014 survives logoff)."));
    } catch (const std::exception& e) {
      say("Could not install startup task (need admin): " + QString::fromUtf8(e.what()), true);
      code = 1;
    }
  }
  if (login) {
    try {
      say("Installed login auto-start: " + install_startup(port, adb_path));
    } catch (const std::exception& e) {
      say("Could not install login auto-start: " + QString::fromUtf8(e.what()), true);
      code = 1;
    }
  }
  if (!task && !login) {
    say(QStringLiteral("Other machines can now connect with Velmora -> Remote, using this PC's IP/hostname."));
    say(QStringLiteral("Tip: add  --startup-task  so it runs headless at every startup (best for remote/RDP hosts)."));
  }
  return code;
}

}  // namespace velmora::cli
