#pragma once
// One saved target: a named way of reaching one device, by USB serial, over
// the network by host and port, or through another computer's adb server.
// It is read from JSON once, where JSON comes in (the saved-target file, an
// imported list), and written back to JSON where it goes out (the file, an
// export, `--json` output); everything between reads its fields.
//
// A plain value: copy it freely, use it from any thread.
#include <QString>
#include <optional>

#include "velmora/util/json_fwd.h"

namespace velmora::state {

enum class TargetType { Usb, Network, Remote };

// "usb", "network" or "remote": the type as the file writes it.
QString type_name(TargetType type);

// Which device a target points at, whatever its name: the kind, and for
// network and remote targets the host (trimmed, without square brackets at
// either end, lower-cased) and port, for usb and remote targets the serial
// (empty: the only device there). Fields a kind does not use stay empty.
struct Identity {
  TargetType kind = TargetType::Usb;
  QString host;
  long long port = 0;
  QString serial;

  static Identity usb(const QString& serial);
  static Identity network(const QString& host, long long port);
  static Identity remote(const QString& host, long long port, const QString& serial);

  bool operator==(const Identity&) const = default;
};

struct SavedTarget {
  QString name;
  TargetType type = TargetType::Usb;
  QString serial;         // usb and remote; empty: the only device
  QString host;           // network
  long long port = 5555;  // network
  QString adb_host;       // remote: the other computer's adb server
  long long adb_port = 5037;
  // Set by the target dialog when an edited target was renamed, so that the
  // store replaces the target of that name. Never read from or written to
  // JSON.
  std::optional<QString> previous_name;

  // A target of each type, as built in code (not checked).
  static SavedTarget usb(const QString& name, const QString& serial);
  static SavedTarget network(const QString& name, const QString& host, long long port);
  static SavedTarget remote(const QString& name, const QString& adb_host, long long adb_port, const QString& serial);

  // The target a JSON value describes, checked and cleaned: texts trimmed,
  // the type lower-cased (missing: usb), ports whole numbers (missing, null
  // or empty text: 5555 and 5037), fields of other types ignored. Throws
  // std::invalid_argument naming the first problem, with the field as the
  // file writes it: "a saved target must be an object", "host must be text",
  // "name is required", "type must be usb, network, or remote",
  // "port must be a port number", "adb_port must be between 1 and 65535"...
  static SavedTarget from_json(const util::Json& value);

  // Exactly the keys of its type, in order: usb: name, type, serial;
  // network: name, type, host, port; remote: name, type, adb_host, adb_port,
  // serial.
  util::Json to_json() const;

  // A target built field by field (a dialog's form, the command line's
  // words) through the same checks and cleaning as one read from JSON; the
  // same errors. previous_name is kept.
  SavedTarget checked() const;

  // The identity of a checked target.
  Identity identity() const;

  bool operator==(const SavedTarget&) const = default;
};

// What keeps `host` (trimmed) from being one host name or IP address that
// adb can reach, as a reason naming `field` ("host must not contain ';'"),
// or nothing when it is one: a host name (letters, digits, '.', '-', '_',
// not starting with '-'), an IPv4 address or an IPv6 address (bare or in
// square brackets, with an optional zone). Blanks, control characters,
// shell characters, quotes and a port (or a second one) are refused.
std::optional<QString> host_problem(const QString& host, const QString& field = QStringLiteral("host"));

// What keeps `target`'s address from reaching adb as one address: the
// host_problem of a network target's host ("host") or a remote target's
// adb server host ("adb_host"); nothing for a USB target.
std::optional<QString> address_problem(const SavedTarget& target);

}  // namespace velmora::state
