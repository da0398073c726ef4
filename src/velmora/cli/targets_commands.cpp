// `targets`: the saved device targets (~/.velmora/sessions.json), listed,
// added, removed, exported and imported. Every action works on a freshly
// read store; its writes merge with what is on disk, and a file that cannot
// be read whole is never overwritten by an ordinary change.
#include <stdexcept>
#include <string>

#include "velmora/cli/commands.h"
#include "velmora/cli/output.h"
#include "velmora/config.h"
#include "velmora/state/sessions.h"
#include "velmora/util/text.h"

namespace velmora::cli {

namespace {

using util::Json;

QString field(const ParsedArgs& args, std::string_view dest) {
  const auto v = args.text(dest);
  return v ? QString::fromStdString(*v) : QString();
}

QString text_of(const Json& target, const char* key) {
  const auto it = target.find(key);
  if (it == target.end()) return {};
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  if (it->is_number_integer()) return QString::number(it->get<long long>());
  return QString::fromStdString(it->dump());
}

// Left-aligned in `width` columns (counted in characters, never cut).
QString left(const QString& text, int width) {
  const int length = static_cast<int>(text.toUcs4().size());
  return length >= width ? text : text + QString(width - length, u' ');
}

// Where a target points: host:port, "<serial> on <server>", or the serial;
// an empty serial is the only device there.
QString points_to(const Json& target) {
  const QString type = text_of(target, "type");
  const QString serial = text_of(target, "serial");
  const QString device = serial.isEmpty() ? QStringLiteral("(the only device)") : serial;
  if (type == u"network") return text_of(target, "host") + u':' + text_of(target, "port");
  if (type == u"remote")
    return device + QStringLiteral(" on ") + text_of(target, "adb_host") + u':' + text_of(target, "adb_port");
  return device;
}

int list_targets() {
  const sessions::SessionStore store;
  if (json_mode()) {
    Json all = Json::array();
    for (const auto& t : store.sessions) all.push_back(t);
    print_json(all);
    return 0;
  }
  if (store.sessions.empty()) {
    say(QStringLiteral("No saved targets. Add one with: velmora targets add NAME usb SERIAL"));
    return 0;
  }
  for (const auto& t : store.sessions)
    say(left(text_of(t, "name"), 24) + QStringLiteral("  ") + left(text_of(t, "type"), 8) + QStringLiteral("  ") +
        points_to(t));
  return 0;
}

// The target the words describe, before the store normalises it. A serial
// after a usb or network address is ignored.
Json target_from_words(const ParsedArgs& args) {
  const QString name = field(args, "name");
  const QString kind = field(args, "kind");
  const QString address = field(args, "address");
  Json target = Json::object();
  target["name"] = name.toStdString();
  target["type"] = kind.toStdString();
  if (kind == u"network") {
    const HostPort hp = parse_host_port(address, 5555);
    if (hp.host.isEmpty()) throw std::invalid_argument("a network target needs HOST[:PORT]");
    target["host"] = hp.host.toStdString();
    target["port"] = hp.port.value_or(5555);
  } else if (kind == u"remote") {
    const HostPort hp = parse_host_port(address, 5037);
    if (hp.host.isEmpty()) throw std::invalid_argument("a remote target needs the adb server HOST[:PORT]");
    target["adb_host"] = hp.host.toStdString();
    target["adb_port"] = hp.port.value_or(5037);
    target["serial"] = field(args, "remote_serial").toStdString();
  } else {
    target["serial"] = address.toStdString();
  }
  return target;
}

int add_target(const ParsedArgs& args) {
  const Json target = target_from_words(args);
  sessions::SessionStore store;
  store.save(target);
  // The name as stored (trimmed) is the one `-s @NAME` finds.
  const QString name = text_of(sessions::normalize_session(target), "name");
  return report(true,
                QStringLiteral("Saved target %1 — use it with: velmora -s @%2 …").arg(util::quoted(name), name),
                QString());
}

int remove_target(const ParsedArgs& args) {
  const QString name = field(args, "name");
  sessions::SessionStore store;
  if (!store.get(name)) throw std::invalid_argument("no saved target named " + util::quoted(name).toStdString());
  store.remove(name);
  return report(true, QStringLiteral("Removed target %1").arg(util::quoted(name)), QString());
}

int export_targets(const ParsedArgs& args) {
  const QString file = field(args, "file");
  const sessions::SessionStore store;
  const int count = store.export_to(file);
  return report(true, QStringLiteral("Exported %1 target(s) to %2").arg(count).arg(file), QString());
}

int import_targets(const ParsedArgs& args) {
  const QString file = field(args, "file");
  sessions::SessionStore store;
  const int count = store.import_from(file);
  return report(true, QStringLiteral("Imported %1 target(s) from %2").arg(count).arg(file), QString());
}

}  // namespace

int cmd_targets(CommandContext& ctx) {
  const std::string& action = ctx.args.targets_cmd;
  if (action == "list") return list_targets();
  if (action == "add") return add_target(ctx.args);
  if (action == "remove") return remove_target(ctx.args);
  if (action == "export") return export_targets(ctx.args);
  if (action == "import") return import_targets(ctx.args);
  say(QStringLiteral("targets needs an action: list, add, remove, export or import"), true);
  return 2;
}

}  // namespace velmora::cli
