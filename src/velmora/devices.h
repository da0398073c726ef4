#pragma once
// Device enumeration: the devices an adb server knows (this computer's or
// another computer's), and the Wireless-debugging services adb discovers.
//
// A listing asks the server's socket first (one round trip, no process);
// only when that gives nothing is the local server started and, last,
// `adb devices -l` run. One line parser serves the socket's payload, the
// command's output and the frames of a live device tracker.
#include <QString>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include "velmora/util/json_fwd.h"
#include "velmora/util/seconds.h"

namespace velmora {

// A connection failure outside the ADBError family: an unreachable remote
// server, or a local server that is broken (strict mode).
class ConnectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One entry of a device list.
struct Device {
  QString serial;
  QString state;  // "device" (online), "offline", "unauthorized", "no permissions", ...
  QString model;
  QString product;
  QString device;
  QString transport_id;
  // Every key:value token of the line, in line order (a repeated key keeps
  // its first place and its last value).
  std::vector<std::pair<QString, QString>> extra;

  bool is_online() const { return state == QLatin1String("device"); }
  // host:port or [IPv6]:port with a numeric port.
  bool is_network() const;
  // "Pixel_7 [usb]", "Sim Phone [net]", "device [usb]".
  QString label() const;
  // "serial  state  model=X" (the model part only when known).
  QString to_text() const;
  // serial, state, model, product, device, transport_id, extra.
  util::Json to_json() const;
  bool operator==(const Device&) const = default;
};

namespace devices_detail {
// One line of `adb devices -l` (or of the server's payload); nothing for a
// line that names no device.
std::optional<Device> parse_line(const QString& line);
// The server's device list from its socket; nothing when it could not be asked.
std::optional<std::vector<Device>> list_devices_socket(const QString& host = QStringLiteral("127.0.0.1"),
                                                       int port = 5037, Seconds timeout = Seconds::whole(1));
// One line of `adb mdns services`; nothing for a line that names no service.
std::optional<util::Json> parse_mdns_line(const QString& line);
// The unreachable-server guidance.
QString unreachable_text(const QString& host, int port);
}  // namespace devices_detail

struct ListDevicesOptions {
  std::optional<QString> adb_path = std::nullopt;
  Seconds timeout = Seconds::whole(5);
  std::optional<QString> server_host = std::nullopt;  // nothing: this computer's server
  int server_port = 5037;
  bool strict = false;
  // Off: a local server that does not answer is not started; the listing
  // goes straight to the command (for a server the user named as another
  // computer's, which this program must not bring up itself).
  bool start_server = true;
};

// The devices of a server, in its order. ADBNotFoundError when adb is needed
// and missing; ConnectionError for an unreachable remote server, and in
// strict mode for a local server that cannot start or answer.
std::vector<Device> list_devices(const ListDevicesOptions& options = {});
// Another computer's server.
std::vector<Device> remote_devices(const QString& server_host, int server_port = 5037,
                                   const std::optional<QString>& adb_path = std::nullopt);
// The first online device of the local server.
std::optional<Device> first_online(const std::optional<QString>& adb_path = std::nullopt);
// Wireless-debugging services: objects with name, service ("connect",
// "pairing" or the raw type), host, port and address, in adb's order. Empty
// when adb cannot discover; ADBNotFoundError when adb is missing. The
// discovery runs in the adb server named by server_host/server_port (the
// same options as every other adb call of that configuration), so that a
// private or remote server is asked instead of starting one on 5037.
std::vector<util::Json> mdns_devices(const std::optional<QString>& adb_path = std::nullopt,
                                     Seconds timeout = Seconds::whole(10),
                                     const std::optional<QString>& server_host = std::nullopt, int server_port = 5037);

// The same discovery, telling "nothing found" apart from "adb could not
// look": `failure` says why no list came back (an adb without the mdns
// command, a time-out, a failed start), empty when adb answered.
struct MdnsScan {
  std::vector<util::Json> services;
  QString failure;
};
MdnsScan mdns_scan(const std::optional<QString>& adb_path = std::nullopt, Seconds timeout = Seconds::whole(10),
                   const std::optional<QString>& server_host = std::nullopt, int server_port = 5037);

}  // namespace velmora
