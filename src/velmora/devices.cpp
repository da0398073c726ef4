// Device enumeration over the adb server's socket and `adb devices -l`, and
// Wireless-debugging discovery through `adb mdns services`.
#include "velmora/devices.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

#include "velmora/config.h"
#include "velmora/exceptions.h"
#include "velmora/platform/process.h"
#include "velmora/tools/tools.h"
#include "velmora/util/json.h"
#include "velmora/util/text.h"

namespace velmora {

using util::qs;
using util::ss;

namespace {

// Shortens a wait to the cap but never lengthens it: with a cap of 4.0, a 5 s timeout becomes 4 s,
// while a 1 s timeout comes back as it was.
Seconds capped(Seconds s, double cap) {
  if (s.value() <= cap) return s;
  return Seconds::decimal(cap);
}

// The match is exact and case-sensitive, so any other spelling of this computer's name counts as
// remote: it gets the longer socket wait and its server is not started here.
bool is_local_host(const QString& host) {
  return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1");
}

// -H HOST -P PORT for a named server (also a local name), else -P PORT when
// the port is not the default one.
void add_server_options(std::vector<std::string>& argv, const std::optional<QString>& server_host, int port) {
  // A named server gets its port spelled out even when that is the default one. These are options
  // of adb itself, so callers must add them before the subcommand.
  if (server_host) {
    argv.insert(argv.end(), {"-H", ss(*server_host), "-P", std::to_string(port)});
  } else if (port != DEFAULT_ADB_SERVER_PORT) {
    argv.insert(argv.end(), {"-P", std::to_string(port)});
  }
}

// The pattern is built on the first call and then shared, so a long listing does not compile it
// again for each line.
const QRegularExpression& whitespace() {
  static const QRegularExpression re(QStringLiteral("\\s+"));
  return re;
}

}  // namespace

// ---------------------------------------------------------------- Device

bool Device::is_network() const {
  const HostPort hp = parse_host_port(serial);
  return !hp.host.isEmpty() && hp.port.has_value();
}

// Takes the first name that is not empty, from model to product to device, so an entry without
// details (an unauthorized one, say) still gets a readable label.
QString Device::label() const {
  QString name = !model.isEmpty()     ? model
                 : !product.isEmpty() ? product
                 : !device.isEmpty()  ? device
                                      : QStringLiteral("device");
  return name + (is_network() ? QStringLiteral(" [net]") : QStringLiteral(" [usb]"));
}

QString Device::to_text() const {
  QString text = serial + QStringLiteral("  ") + state;
  if (!model.isEmpty()) text += QStringLiteral("  model=") + model;
  return text;
}

// Unknown fields are written as empty strings rather than left out, so readers can count on the
// keys being there.
util::Json Device::to_json() const {
  util::Json j = util::Json::object();
  j["serial"] = ss(serial);
  j["state"] = ss(state);
  j["model"] = ss(model);
  j["product"] = ss(product);
  j["device"] = ss(device);
  j["transport_id"] = ss(transport_id);
  util::Json e = util::Json::object();
  for (const auto& [k, v] : extra) e[ss(k)] = ss(v);
  j["extra"] = e;
  return j;
}

namespace devices_detail {

std::optional<Device> parse_line(const QString& raw) {
  const QString line = raw.trimmed();
  if (line.isEmpty() || line.startsWith(QLatin1String("List of devices"))) return std::nullopt;
  // Notices about the adb daemon can be mixed into the command's output. Without this test, their
  // first two words would be taken for a serial and a state.
  if (line.startsWith(u'*') || line.startsWith(QLatin1String("adb "))) return std::nullopt;
  const QStringList tokens = line.split(whitespace(), Qt::SkipEmptyParts);
  if (tokens.size() < 2) return std::nullopt;
  Device d;
  d.serial = tokens[0];
  d.state = tokens[1];
  int first = 2;
  // This state is two words, so splitting at blanks tears it apart. Testing only the start of the
  // third token also accepts "permissions;" with punctuation attached. The key:value tokens then
  // begin at index 3 instead of 2.
  if (d.state == QLatin1String("no") && tokens.size() > 2 && tokens[2].startsWith(QLatin1String("permissions"))) {
    d.state = QStringLiteral("no permissions");
    first = 3;
  }
  for (int i = first; i < tokens.size(); ++i) {
    // Only the first colon separates key from value, so "a:b:c" gives key "a" and value "b:c".
    // Tokens without a colon are dropped.
    const int colon = tokens[i].indexOf(u':');
    if (colon < 0) continue;
    const QString key = tokens[i].left(colon);
    const QString value = tokens[i].mid(colon + 1);
    auto it = std::find_if(d.extra.begin(), d.extra.end(), [&](const auto& kv) { return kv.first == key; });
    if (it != d.extra.end())
      it->second = value;
    else
      d.extra.emplace_back(key, value);
  }
  // The named fields are filled only after repeated keys have been merged, so they agree with
  // extra: "model:A model:B" leaves one entry, and both places hold "B".
  for (const auto& [k, v] : d.extra) {
    if (k == QLatin1String("model"))
      d.model = v;
    else if (k == QLatin1String("product"))
      d.product = v;
    else if (k == QLatin1String("device"))
      d.device = v;
    else if (k == QLatin1String("transport_id"))
      d.transport_id = v;
  }
  return d;
}

// An empty vector is a real answer, a server with no devices, and ends the search in list_devices.
// Only nullopt, when the query itself failed, makes the caller go on to its next step.
std::optional<std::vector<Device>> list_devices_socket(const QString& host, int port, Seconds timeout) {
  const std::optional<std::string> payload = adb_server_query(ss(host), port, "host:devices-l", timeout);
  if (!payload) return std::nullopt;
  std::vector<Device> out;
  for (const QString& line : util::split_lines(util::decode_utf8(*payload), false))
    if (auto d = parse_line(line)) out.push_back(std::move(*d));
  return out;
}

// A line needs a name, a type containing "._tcp" and an address with a port. For example, "X
// _adb-tls-connect._tcp. HOST:40001" gives name "X", service "connect", host "HOST" and port
// 40001.
std::optional<util::Json> parse_mdns_line(const QString& raw) {
  const QString line = raw.trimmed();
  if (line.isEmpty() || line.toLower().startsWith(QLatin1String("list of discovered"))) return std::nullopt;
  const QStringList tokens = line.split(whitespace(), Qt::SkipEmptyParts);
  if (tokens.size() < 3 || !tokens[1].contains(QLatin1String("._tcp"))) return std::nullopt;
  // Trailing dots of the type are cut because a type that is neither connect nor pairing is
  // reported as it stands.
  QString type = tokens[1];
  while (type.endsWith(u'.')) type.chop(1);
  const QString address = tokens[2];
  const HostPort hp = parse_host_port(address);
  if (hp.host.isEmpty() || !hp.port) return std::nullopt;
  QString host = hp.host;
  // The host is stored without IPv6 brackets, while the address field keeps the token as adb
  // printed it, still in its host:port form.
  if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
  QString service = type.contains(QLatin1String("connect"))   ? QStringLiteral("connect")
                    : type.contains(QLatin1String("pairing")) ? QStringLiteral("pairing")
                                                              : type;
  util::Json j = util::Json::object();
  j["name"] = ss(tokens[0]);
  j["service"] = ss(service);
  j["host"] = ss(host);
  j["port"] = *hp.port;
  j["address"] = ss(address);
  return j;
}

// Both values go into one arg() call, which fills both uses of %2 with the port and does not look
// for placeholders inside the host text.
QString unreachable_text(const QString& host, int port) {
  return QStringLiteral(
             "Could not reach the adb server at %1:%2. On that machine run:  adb -a nodaemon server start  "
             "(and allow TCP %2 through its firewall).")
      .arg(host, QString::number(port));
}

}  // namespace devices_detail

// ---------------------------------------------------------------- listing

std::vector<Device> list_devices(const ListDevicesOptions& o) {
  using namespace devices_detail;
  const QString host = o.server_host.value_or(QStringLiteral("127.0.0.1"));
  // Whether the host is local and whether server_host was set are separate questions below. A
  // named "localhost" is local for time limits and server start, yet still gets -H and the errors
  // of a named server.
  const bool local = is_local_host(host);
  const int port = o.server_port;

  // Each step has its own cap rather than a share of one deadline. With the default 5 s, a local
  // listing that needs every step has limits of 0.25, 4, 0.5 and 3 s, 7.75 s in all.
  if (auto listed = list_devices_socket(host, port, capped(o.timeout, local ? 0.25 : 2.0))) return *listed;

  if (local && o.start_server) {
    try {
      const std::optional<std::string> adb = o.adb_path ? std::optional<std::string>(ss(*o.adb_path)) : std::nullopt;
      if (!ensure_adb_server(adb, capped(o.timeout, 4.0), port)) {
        const QString message =
            QStringLiteral(
                "ADB server could not start on port %1. Check that the port is not held by another ADB "
                "version, then use Device \u2192 Restart ADB server.")
                .arg(port);
        if (o.strict) throw ConnectionError(ss(message));
        // A server that could not be started ends the listing here, without trying the command.
        // Unless strict is set, the caller cannot tell this from a server with no devices.
        return {};
      }
      if (auto listed = list_devices_socket(host, port, capped(o.timeout, 0.5))) return *listed;
    } catch (const ConnectionError&) {
      // The strict-mode error above is thrown inside this try block, so it must be passed on
      // explicitly, or the last handler would swallow it. The same holds for the user's interrupt.
      throw;
    } catch (const UserInterrupt&) {
      throw;
    } catch (...) {
      // Anything else unexpected: fall through to the command.
    }
  }

  const std::string adb = find_adb(o.adb_path ? std::optional<std::string>(ss(*o.adb_path)) : std::nullopt);
  platform::ProcessOptions po;
  po.argv = {adb};
  // Passes the option and not the resolved host, so that a call without a named server does not
  // get -H with the default address.
  add_server_options(po.argv, o.server_host, port);
  po.argv.insert(po.argv.end(), {"devices", "-l"});
  const Seconds limit = local ? capped(o.timeout, 3.0) : o.timeout;
  platform::RunOptions ro;
  // Keeps the limit at 1 ms or more, even when the caller's timeout is zero or negative.
  ro.timeout = std::max(platform::Millis(1), limit.millis());
  const platform::RunResult rr = platform::run(po, ro);

  const QString out = util::decode_utf8(rr.out);
  const QString err = util::decode_utf8(rr.err);
  if (rr.timed_out) {
    // A time-out on another computer's server is an error even without strict, since an empty list
    // would look like a server without devices.
    if (!local) throw ConnectionError(ss(unreachable_text(host, port)));
    if (o.strict) throw ConnectionError("adb devices timed out after " + limit.number_text() + "s");
    return {};
  }
  if (rr.exit_code != 0) {
    // The command's text is flattened to one line and cut to 400 characters to fit in an error
    // message. The exit code stands in when adb printed nothing.
    QString detail = (out + err).trimmed();
    detail.replace(u'\n', u' ');
    detail = detail.left(400);
    if (detail.isEmpty()) detail = QStringLiteral("exit code %1").arg(rr.exit_code);
    if (o.server_host) throw ConnectionError(ss(unreachable_text(host, port) + QStringLiteral(" (") + detail + u')'));
    if (o.strict) throw ConnectionError(ss(QStringLiteral("adb devices failed: ") + detail));
    return {};
  }
  // An exit code of 0 is not enough for a named server: the output is also searched for connection
  // failures, which would otherwise be parsed as a list with no devices.
  if (o.server_host) {
    const QString lower = (out + err).toLower();
    if (lower.contains(QLatin1String("cannot connect")) || lower.contains(QLatin1String("failed to connect")))
      throw ConnectionError(ss(unreachable_text(host, port)));
  }
  std::vector<Device> found;
  for (const QString& line : util::split_lines(out, false))
    if (auto d = parse_line(line)) found.push_back(std::move(*d));
  return found;
}

std::vector<Device> remote_devices(const QString& server_host, int server_port,
                                   const std::optional<QString>& adb_path) {
  ListDevicesOptions o;
  o.server_host = server_host;
  o.server_port = server_port;
  o.adb_path = adb_path;
  return list_devices(o);
}

// Uses the default options, so it may start the local server, and a listing that fails without
// strict gives nullopt just as an empty one does. Offline and unauthorized entries are passed
// over.
std::optional<Device> first_online(const std::optional<QString>& adb_path) {
  ListDevicesOptions o;
  o.adb_path = adb_path;
  for (const Device& d : list_devices(o))
    if (d.is_online()) return d;
  return std::nullopt;
}

// Drops the failure text, so an empty result may mean either that nothing was found or that adb
// could not look. Call mdns_scan to tell them apart.
std::vector<util::Json> mdns_devices(const std::optional<QString>& adb_path, Seconds timeout,
                                     const std::optional<QString>& server_host, int server_port) {
  return mdns_scan(adb_path, timeout, server_host, server_port).services;
}

MdnsScan mdns_scan(const std::optional<QString>& adb_path, Seconds timeout, const std::optional<QString>& server_host,
                   int server_port) {
  // Stands outside the try block on purpose of the contract: a missing adb reaches the caller as
  // an exception, while a failed start of the process becomes scan.failure.
  const std::string adb = find_adb(adb_path ? std::optional<std::string>(ss(*adb_path)) : std::nullopt);
  platform::ProcessOptions po;
  po.argv = {adb};
  add_server_options(po.argv, server_host, server_port);
  po.argv.insert(po.argv.end(), {"mdns", "services"});
  platform::RunOptions ro;
  ro.timeout = std::max(platform::Millis(1), timeout.millis());
  platform::RunResult rr;
  MdnsScan scan;
  try {
    rr = platform::run(po, ro);
  } catch (const std::exception& e) {
    scan.failure = QString::fromUtf8(e.what());
    return scan;
  }
  if (rr.timed_out) {
    scan.failure = QStringLiteral("adb mdns services did not answer in time");
    return scan;
  }
  const QString out = util::decode_local(rr.out);
  for (const QString& line : util::split_lines(out, false))
    if (auto s = devices_detail::parse_mdns_line(line)) scan.services.push_back(std::move(*s));
  // Services that were parsed outweigh a bad exit code. Otherwise the first line that is not blank
  // becomes the failure, with error output searched before normal output; the added newline keeps
  // the two from running together.
  if (rr.exit_code != 0 && scan.services.empty()) {
    // An adb built without discovery says "adb: unknown command mdns".
    for (const QString& line : util::split_lines(util::decode_local(rr.err) + QLatin1Char('\n') + out, false)) {
      if (!line.trimmed().isEmpty()) {
        scan.failure = line.trimmed();
        break;
      }
    }
    if (scan.failure.isEmpty()) scan.failure = QStringLiteral("adb mdns services ended with code %1").arg(rr.exit_code);
  }
  return scan;
}

}  // namespace velmora
