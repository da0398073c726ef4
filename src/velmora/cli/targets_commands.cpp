// `targets`: the saved device targets (~/.velmora/sessions.json), listed,
// added, removed, exported and imported. Every action works on a freshly
// read store; its writes merge with what is on disk, and a file that cannot
// be read whole is never overwritten by an ordinary change.
#include <stdexcept>
#include <string>

#include "velmora/cli/commands.h"
#include "velmora/cli/output.h"
#include "velmora/config.h"
#include "velmora/state/session_store.h"
#include "velmora/util/command.h"
#include "velmora/util/json.h"
#include "velmora/util/text.h"

namespace velmora::cli {

namespace {

using state::SavedTarget;
using state::TargetType;
using util::Json;

QString field(const ParsedArgs& args, std::string_view dest) { return text_arg(args, dest).value_or(QString()); }

// Left-aligned in `width` columns (counted in characters, never cut).
QString left(const QString& text, int width) {
  const int length = static_cast<int>(text.toUcs4().size());
  return length >= width ? text : text + QString(width - length, u' ');
}

// Where a target points: host:port, "<serial> on <server>", or the serial;
// an empty serial is the only device there.
QString points_to(const SavedTarget& target) {
  const QString device = target.serial.isEmpty() ? QStringLiteral("(the only device)") : target.serial;
  switch (target.type) {
    case TargetType::Network:
      return target.host + u':' + QString::number(target.port);
    case TargetType::Remote:
      return device + QStringLiteral(" on ") + target.adb_host + u':' + QString::number(target.adb_port);
    case TargetType::Usb:
      break;
  }
  return device;
}

int list_targets() {
  const sessions::SessionStore store;
  if (json_mode()) {
    Json all = Json::array();
    for (const auto& t : store.sessions) all.push_back(t.to_json());
    print_json(all);
    return 0;
  }
  if (store.sessions.empty()) {
    say(QStringLiteral("No saved targets. Add one with: velmora targets add NAME usb SERIAL"));
    return 0;
  }
  for (const auto& t : store.sessions)
    say(left(t.name, 24) + QStringLiteral("  ") + left(state::type_name(t.type), 8) + QStringLiteral("  ") +
        points_to(t));
  return 0;
}

// The target the words describe (the grammar allows only the three kinds),
// before the store checks it. A serial after a usb or network address is
// ignored.
SavedTarget target_from_words(const ParsedArgs& args) {
  const QString name = field(args, "name");
  const QString kind = field(args, "kind");
  const QString address = field(args, "address");
  if (kind == u"network") {
    const HostPort hp = parse_host_port(address, 5555);
    if (hp.host.isEmpty()) throw std::invalid_argument("a network target needs HOST[:PORT]");
    return SavedTarget::network(name, hp.host, hp.port.value_or(5555));
  }
  if (kind == u"remote") {
    const HostPort hp = parse_host_port(address, 5037);
    if (hp.host.isEmpty()) throw std::invalid_argument("a remote target needs the adb server HOST[:PORT]");
    return SavedTarget::remote(name, hp.host, hp.port.value_or(5037), field(args, "remote_serial"));
  }
  return SavedTarget::usb(name, address);
}

int add_target(const ParsedArgs& args) {
  const SavedTarget target = target_from_words(args);
  // The address reaches adb as one address: text that is no host name or
  // address (blanks, shell characters, a second port) is refused before
  // anything is saved.
  if (const auto problem = state::address_problem(target)) throw std::invalid_argument(problem->toStdString());
  sessions::SessionStore store;
  store.save(target);
  // The name as stored (trimmed) is the one `-s @NAME` finds. The hint is a
  // command line the user may paste into a shell, so the name is quoted for
  // one where it needs it: a name such as "car; rm -rf ~" must stay one word.
  const QString name = target.checked().name;
  return report(true,
                QStringLiteral("Saved target %1 — use it with: velmora -s %2 …")
                    .arg(util::quoted(name), shell_quote(QStringLiteral("@") + name)),
                QString());
}

int remove_target(const ParsedArgs& args) {
  const QString name = field(args, "name");
  // Whether it is there is asked of the file under its lock, as the removal
  // sees it, not of the list read at the start: another process may have
  // changed the file since. A file that could not be read whole offers
  // only what was read of it.
  sessions::SessionStore store;
  const auto missing = [&] {
    return std::invalid_argument("no saved target named " + util::quoted(name).toStdString());
  };
  if (store.load_error && !store.get(name)) throw missing();
  if (!store.remove(name)) throw missing();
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
