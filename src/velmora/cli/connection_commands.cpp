// Reaching devices from the command line: the device list, discovery,
// connecting, pairing, the adb server restart, the device's state and the
// daemon commands (root, remount, verity) and reboot.
#include <QStringList>

#include "velmora/cli/commands.h"
#include "velmora/cli/output.h"
#include "velmora/config.h"
#include "velmora/core/handler.h"
#include "velmora/devices.h"
#include "velmora/util/json.h"
#include "velmora/util/text.h"

namespace velmora::cli {

using util::qs;
using util::ss;

namespace {

// Assigns an explicit empty serial instead of leaving the field untouched. The commands here that
// address the adb server, or a HOST:PORT from their own argument, build their configuration with
// it.
ConfigOverrides serial_cleared() {
  ConfigOverrides o;
  o.serial = std::optional<QString>();
  return o;
}

// The devices of the server the configuration names.
std::vector<Device> server_devices(const ADBConfig& cfg) {
  ListDevicesOptions o;
  o.adb_path = cfg.adb_path;
  o.server_host = cfg.adb_server_host;
  o.server_port = cfg.adb_server_port;
  return list_devices(o);
}

// The width is a minimum: leftJustified pads short text but does not cut long text, so an address
// of 25 characters in a 22-wide column shifts the rest of its row right.
QString left(const QString& text, int width) { return text.leftJustified(width, u' '); }

// Shared body of both verity commands; it uses ctx.handler without a check, so their rows need a
// phase that supplies one. Without --reboot it prints the handler's text and stops; with it, the
// exit code depends on whether the reboot was accepted.
int verity(CommandContext& ctx, bool enable) {
  ADBHandler& h = *ctx.handler;
  const QString out = (enable ? h.enable_verity() : h.disable_verity()).unwrap();
  if (!ctx.args.flag("reboot")) {
    result(ss(out));
    return 0;
  }
  h.adb({Word("shell"), Word("sync")});  // flush before the reboot; not judged
  const bool accepted = h.reboot().unwrap();
  const QString message = accepted ? QStringLiteral("rebooting to apply it") : QStringLiteral("could not reboot");
  // One object carries both steps: "result" is the verity text, while "ok" and "message" describe
  // the reboot only.
  if (json_mode()) {
    util::Json j = util::Json::object();
    j["ok"] = accepted;
    j["result"] = ss(out);
    j["message"] = ss(message);
    print_json(j);
  } else {
    say(out);
    say(message, !accepted);
  }
  return accepted ? 0 : 1;
}

}  // namespace

// ---------------------------------------------------------------- host commands

int cmd_devices(CommandContext& ctx) {
  const auto cfg = make_config(ctx.args, serial_cleared());
  const std::vector<Device> found = server_devices(*cfg);
  // Handled before the empty check, so with no devices a JSON reader gets an empty array instead
  // of the hint text.
  if (json_mode()) {
    util::Json list = util::Json::array();
    for (const auto& d : found) list.push_back(d.to_json());
    print_json(list);
    return 0;
  }
  if (found.empty()) {
    // The remote check also guards the dereference of adb_server_host, which is read only in this
    // branch.
    const QString where = cfg->is_remote_server()
                              ? QStringLiteral("the adb server at %1:%2")
                                    .arg(*cfg->adb_server_host, QString::number(cfg->adb_server_port))
                              : QStringLiteral("USB");
    say(QStringLiteral("No devices found on %1. Plug in (enable USB debugging), or:  velmora connect HOST:PORT")
            .arg(where));
    return 0;
  }
  for (const auto& d : found) say(device_text(d.to_text()));
  return 0;
}

int cmd_discover(CommandContext& ctx) {
  const auto cfg = make_config(ctx.args, serial_cleared());
  const std::vector<util::Json> services =
      mdns_devices(cfg->adb_path, Seconds::whole(10), cfg->adb_server_host, cfg->adb_server_port);
  const bool do_connect = ctx.args.flag("connect");
  // The JSON array is printed before any connecting. The connection messages below go to standard
  // error, so standard output still holds a single document.
  if (json_mode()) {
    util::Json list = util::Json::array();
    for (const auto& s : services) list.push_back(s);
    print_json(list);
  } else if (services.empty()) {
    say(std::string_view("No Wireless-debugging devices found on the LAN."));
    say(
        std::string_view("On the device: Settings > Developer options > Wireless debugging (Android 11+). Pairing "
                         "entries need 'velmora pair' first."));
  } else {
    for (const auto& s : services)
      say(device_text(left(qs(s["address"].get<std::string>()), 22) + QStringLiteral("  ") +
                      left(qs(s["service"].get<std::string>()), 8) + QStringLiteral("  ") +
                      qs(s["name"].get<std::string>())));
    // The blank line and the hint go to standard error, so standard output carries just the
    // service rows.
    if (!do_connect) {
      say(std::string_view(""), true);
      say(QStringLiteral(
              "[%1 service(s)]  \u00b7  connect ones are ready for:  velmora connect HOST:PORT  (or discover "
              "--connect)")
              .arg(services.size()),
          true);
    }
  }
  if (!do_connect) return 0;
  ADBHandler handler(cfg);
  bool any_failed = false;
  for (const auto& s : services) {
    // Other entries, such as pairing ones, are skipped: they were listed above but cannot be
    // connected to directly.
    if (s["service"] != "connect") continue;
    const QString address = qs(s["address"].get<std::string>());
    const HostPort hp = parse_host_port(address, 5555);
    // The try sits inside the loop so that one unreachable device does not keep the later ones
    // from being attempted.
    try {
      say(handler.connect_tcp(hp.host, *hp.port).unwrap(), true);
    } catch (const UserInterrupt&) {
      // Passed on so that Ctrl+C ends the whole loop and reaches the dispatcher as exit code 130,
      // instead of counting as one more failed device.
      throw;
    } catch (const std::exception& e) {
      any_failed = true;
      say(address + QStringLiteral(": ") + QString::fromUtf8(e.what()), true);
    }
  }
  // A single failure gives 1 even when other devices connected; having nothing to connect to gives
  // 0.
  return any_failed ? 1 : 0;
}

int cmd_restart_server(CommandContext& ctx) {
  ADBHandler handler(make_config(ctx.args, serial_cleared()));
  const CommandResult r = handler.restart_server().unwrap();
  QString text = r.text();
  // Standard output is preferred, then standard error, then a fixed sentence, so the result is not
  // blank when adb restarts silently.
  if (text.isEmpty()) text = r.err.trimmed();
  if (text.isEmpty()) text = QStringLiteral("ADB server restarted.");
  result(ss(text));
  return 0;
}

int cmd_connect(CommandContext& ctx) {
  const QString hostport = text_arg(ctx.args, "hostport").value_or(QString());
  const HostPort hp = parse_host_port(hostport, 5555);
  // Checked before the handler is built and before *hp.port is read; an absent argument arrives
  // here as an empty string and is refused too.
  if (hp.host.trimmed().isEmpty() || !hp.port) {
    say(QStringLiteral("Error: invalid host:port '%1'").arg(hostport), true);
    return 1;
  }
  ADBHandler handler(make_config(ctx.args, serial_cleared()));
  result(ss(handler.connect_tcp(hp.host, *hp.port).unwrap()));
  return 0;
}

int cmd_disconnect(CommandContext& ctx) {
  ADBHandler handler(make_config(ctx.args, serial_cleared()));
  Words words{Word("disconnect")};
  // With no address the words stay a bare "disconnect", which adb takes as dropping all its TCP/IP
  // connections.
  if (const auto hostport = text_arg(ctx.args, "hostport"); hostport && !hostport->isEmpty())
    words.emplace_back(*hostport);
  const CommandResult r = handler.adb(words).unwrap();
  QStringList parts;
  if (!r.text().isEmpty()) parts << r.text();
  if (!r.err.trimmed().isEmpty()) parts << r.err.trimmed();
  const QString detail = parts.join(u'\n');
  // The exit code alone does not decide: output such as "error: no such device" with exit code 0
  // still ends in the failure branch and returns 1. Both streams are searched, ignoring case.
  if (r.exit_code != 0 || detail.contains(QLatin1String("error"), Qt::CaseInsensitive)) {
    report(false, QString(),
           detail.isEmpty() ? QStringLiteral("adb disconnect failed (exit %1)").arg(r.exit_code) : detail);
    return 1;
  }
  result(ss(r.text().isEmpty() ? QStringLiteral("disconnected") : r.text()));
  return 0;
}

int cmd_pair(CommandContext& ctx) {
  const QString hostport = text_arg(ctx.args, "hostport").value_or(QString());
  // No default port, unlike connect: Android shows a separate, changing port for pairing, so 5555
  // would be a wrong guess and a missing port is an error.
  const HostPort hp = parse_host_port(hostport);
  if (hp.host.trimmed().isEmpty() || !hp.port)
    return report(
        false, QString(),
        QStringLiteral("invalid host:port for pair: '%1' (format: host:port, e.g. 192.168.1.50:41235)").arg(hostport));
  ADBHandler handler(make_config(ctx.args, serial_cleared()));
  const QString code = text_arg(ctx.args, "code").value_or(QString());
  result(ss(handler.pair(hp.host, *hp.port, code).unwrap()));
  return 0;
}

// ---------------------------------------------------------------- before connecting

int cmd_state(CommandContext& ctx) {
  result(ss(ctx.handler->get_state()));
  return 0;
}

int cmd_serialno(CommandContext& ctx) {
  result(ss(ctx.handler->get_serialno().unwrap()));
  return 0;
}

int cmd_wait(CommandContext& ctx) {
  const auto seconds = ctx.args.decimal("seconds");
  std::optional<Seconds> timeout;
  // Zero and an absent value both leave the timeout empty; 2.5 is passed on as two and a half
  // seconds.
  if (seconds && *seconds != 0) timeout = Seconds::decimal(*seconds);
  ctx.handler->wait_for_device(timeout).unwrap();
  return report(true, QStringLiteral("device online"), QString());
}

// ---------------------------------------------------------------- after connecting

int cmd_ip(CommandContext& ctx) {
  const QString ip = ctx.handler->device_ip().unwrap();
  // An empty address is a failure of the command even though the query itself went through.
  if (ip.isEmpty()) return report(false, QString(), QStringLiteral("the device has no Wi-Fi / Ethernet IP address"));
  result(ss(ip));
  return 0;
}

int cmd_tcpip(CommandContext& ctx) {
  result(ss(ctx.handler->tcpip(ctx.args.integer("port").value_or(5555)).unwrap()));
  return 0;
}

int cmd_wireless(CommandContext& ctx) {
  const QString serial = ctx.handler->go_wireless(ctx.args.integer("port").value_or(5555)).unwrap();
  return report(true, QStringLiteral("connected wirelessly as %1 - the USB cable can be unplugged now").arg(serial),
                QString());
}

int cmd_root(CommandContext& ctx) {
  result(ss(ctx.handler->root().unwrap()));
  return 0;
}

int cmd_unroot(CommandContext& ctx) {
  result(ss(ctx.handler->unroot().unwrap()));
  return 0;
}

int cmd_remount(CommandContext& ctx) {
  result(ss(ctx.handler->remount().unwrap()));
  return 0;
}

int cmd_mount_rw(CommandContext& ctx) {
  result(ss(ctx.handler->mount_rw(text_arg(ctx.args, "path").value_or(QStringLiteral("/"))).unwrap()));
  return 0;
}

int cmd_disable_verity(CommandContext& ctx) { return verity(ctx, false); }
int cmd_enable_verity(CommandContext& ctx) { return verity(ctx, true); }

int cmd_reboot(CommandContext& ctx) {
  std::optional<QString> mode = text_arg(ctx.args, "mode");
  // An empty mode counts as none, so the label, the handler call and the --wait test below all
  // treat it as a normal reboot.
  if (mode && mode->isEmpty()) mode.reset();
  const QString label = mode ? QStringLiteral("reboot ") + *mode : QStringLiteral("reboot");
  const bool accepted = ctx.handler->reboot(mode).unwrap();
  bool waited = false;
  if (accepted && ctx.args.flag("wait")) {
    // With a mode, --wait only prints this note; the exit code still follows whether the reboot
    // was accepted.
    if (mode) {
      say(QStringLiteral("--wait only waits for a normal boot, not %1.").arg(*mode), true);
    } else {
      say(QStringLiteral("Waiting for the device to boot\u2026"), true);
      // Reached only after an accepted normal reboot, with 180 seconds unless wait_timeout is
      // given. The "is back" text depends on this call returning without raising.
      ctx.handler->wait_for_boot(Seconds::decimal(ctx.args.decimal("wait_timeout").value_or(180.0))).unwrap();
      waited = true;
    }
  }
  // For mode "recovery" the success text is "reboot recovery" and the failure text "reboot
  // recovery failed"; the "is back" suffix appears only after a completed wait.
  return report(accepted, waited ? label + QStringLiteral(" \u2014 the device is back") : label,
                label + QStringLiteral(" failed"));
}

}  // namespace velmora::cli
