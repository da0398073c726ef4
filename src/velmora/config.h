#pragma once
// How one target device is reached (ADBConfig), where the per-user state
// lives, and how an adb endpoint is written and read as text.
#include <QString>
#include <QStringList>
#include <climits>
#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "velmora/util/seconds.h"

namespace velmora {

// Name of the per-user state folder inside the home folder.
inline constexpr const char* USER_DIR_NAME = ".velmora";

// ~/.velmora, from the home folder as the environment gives it now (worked
// out on every call, never cached). Creates nothing.
QString user_dir();

// The parts joined below user_dir() with the platform's separator:
// user_path({"tools"}) is ~/.velmora/tools. Creates nothing.
QString user_path(const QStringList& parts);
template <typename... Parts>
requires(std::convertible_to<const Parts&, QString>&&...) QString user_path(const Parts&... parts) {
  return user_path(QStringList{QString(parts)...});
}

// A port as a caller may hand it over: a number, a truth value (always
// refused) or text. Every port taken from outside goes through
// validate_port before it reaches a command line.
class PortValue {
 public:
  template <std::integral T>
  PortValue(T v) {  // NOLINT(google-explicit-constructor)
    if constexpr (std::same_as<T, bool>)
      value_ = Bool{v};
    else if constexpr (std::is_signed_v<T>)
      value_ = static_cast<long long>(v);
    else
      value_ = v > static_cast<unsigned long long>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(v);
  }
  template <std::floating_point T>
  PortValue(T v) : value_(static_cast<double>(v)) {}                            // NOLINT(google-explicit-constructor)
  PortValue(const QString& text) : value_(text) {}                              // NOLINT(google-explicit-constructor)
  PortValue(const char* text) : value_(QString::fromUtf8(text)) {}              // NOLINT(google-explicit-constructor)
  PortValue(const std::string& text) : value_(QString::fromStdString(text)) {}  // NOLINT

  // The port as a whole number; std::invalid_argument with
  // "<name> must be an integer between 1 and 65535" (not a whole number,
  // a truth value) or "<name> must be between 1 and 65535" (out of range).
  int validate(const QString& name) const;

 private:
  struct Bool {
    bool v;
  };
  std::variant<long long, double, Bool, QString> value_;
};

int validate_port(const PortValue& value, const QString& name = QStringLiteral("port"));

// "host:port"; an IPv6 literal comes out in square brackets ([fe80::1]:5555).
// std::invalid_argument "host must not be empty" for a blank host, or the
// port's refusal.
QString format_host_port(const QString& host, const PortValue& port);

struct HostPort {
  QString host{};
  // Not range-checked: callers that need a valid port pass it to
  // validate_port. Digits too long for the type saturate (and so fail
  // there as out of range).
  std::optional<long long> port;
  bool operator==(const HostPort&) const = default;
};

// The one parser of host:port text. Never fails: a bare host, a bare IPv6
// literal, "host:" or ":5555" come back whole as the host with default_port.
HostPort parse_host_port(const QString& value, std::optional<long long> default_port = std::nullopt);
HostPort parse_host_port(const std::optional<QString>& value, std::optional<long long> default_port = std::nullopt);

// How one device handler reaches its target. A plain, mutable record: the
// handler keeps a shared reference (std::shared_ptr<ADBConfig>) and later
// writes to serial, host and port are seen by the builder. Those later
// writes are not normalised again.
struct ADBConfig {
  std::optional<QString> serial{};
  std::optional<QString> host{};
  int port = 5555;
  std::optional<QString> adb_server_host{};
  int adb_server_port = 5037;
  std::optional<QString> adb_path{};
  std::optional<QString> scrcpy_path{};
  Timeout command_timeout = Seconds::decimal(60.0);
  Timeout transfer_timeout = Seconds::decimal(600.0);
  Seconds connect_timeout = Seconds::decimal(20.0);
  bool auto_connect = true;
  bool auto_wait = true;
  QString encoding = QStringLiteral("utf-8");

  // The fields as given by a caller, before normalisation:
  //   ADBConfig::make({.serial = "10.0.0.2:5556"})
  struct Fields {
    std::optional<QString> serial{};
    std::optional<QString> host{};
    PortValue port = 5555;
    std::optional<QString> adb_server_host{};
    PortValue adb_server_port = 5037;
    std::optional<QString> adb_path{};
    std::optional<QString> scrcpy_path{};
    Timeout command_timeout = Seconds::decimal(60.0);
    Timeout transfer_timeout = Seconds::decimal(600.0);
    Seconds connect_timeout = Seconds::decimal(20.0);
    bool auto_connect = true;
    bool auto_wait = true;
    QString encoding = QStringLiteral("utf-8");
  };

  // A normalised record; std::invalid_argument with the port, host and
  // time-out refusals. Nothing is half-built.
  static ADBConfig make(const Fields& fields);
  static std::shared_ptr<ADBConfig> make_shared(const Fields& fields);

  // The serial handed to adb with -s: host:port for a network target,
  // otherwise the serial (possibly nothing).
  std::optional<QString> target() const;
  bool is_remote_server() const;

  // ADBConfig(target='…', adb_server='…', adb_path=None, scrcpy_path=None)
  QString to_text() const;
};

}  // namespace velmora
