/*
 * Validates and normalizes connection settings, and builds paths under the user's Velmora folder.
 * Ports arrive as numbers or text and pass through one validator, while host text is split by
 * parse_host_port, which leaves range checks to its callers. ADBConfig::make combines these steps:
 * it checks the given fields, lets a port written inside an address replace the separate one, then
 * checks the ports again. The resulting target prefers a host over a serial.
 */
#include "velmora/config.h"

#include <QDir>
#include <cmath>
#include <stdexcept>

#include "velmora/platform/system.h"
#include "velmora/util/text.h"

namespace velmora {

QString user_dir() {
  // The home folder as the environment gives it now, never cached.
  const QString home = QDir::cleanPath(QString::fromStdString(platform::home_dir()));
  return QDir::toNativeSeparators(home) + QDir::separator() + QString::fromLatin1(USER_DIR_NAME);
}

QString user_path(const QStringList& parts) {
  QString path = user_dir();
  for (const auto& part : parts) path += QDir::separator() + part;
  return path;
}

namespace {

[[noreturn]] void refuse_not_integer(const QString& name) {
  throw std::invalid_argument((name + QStringLiteral(" must be an integer between 1 and 65535")).toStdString());
}

[[noreturn]] void refuse_range(const QString& name) {
  throw std::invalid_argument((name + QStringLiteral(" must be between 1 and 65535")).toStdString());
}

// The range is checked on the wide type before narrowing, so a huge number can't wrap into a valid
// port.
int in_range(long long v, const QString& name) {
  if (v < 1 || v > 65535) refuse_range(name);
  return static_cast<int>(v);
}

// Decimal text with blanks around and an optional sign; saturates on
// overflow (then refused as out of range).
std::optional<long long> read_whole_number(const QString& raw) {
  const QString text = raw.trimmed();
  int i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  // Blank text or a lone sign is not a number, which callers report differently from a number out
  // of range.
  if (i >= text.size()) return std::nullopt;
  long long value = 0;
  for (; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c < u'0' || c > u'9') return std::nullopt;
    // Once saturated, the value stays at the maximum, but the loop goes on so that a later
    // non-digit still makes the text invalid. Negating the maximum can't overflow.
    if (value < LLONG_MAX / 10)
      value = value * 10 + (c.unicode() - u'0');
    else
      value = LLONG_MAX;
  }
  return negative ? -value : value;
}

}  // namespace

// Tells two errors apart: "80a" and 5555.5 are not integers, while "70000" is an integer out of
// range. Text such as " 5555 " is accepted, and a boolean is refused instead of being read as 0 or
// 1.
int PortValue::validate(const QString& name) const {
  if (const auto* i = std::get_if<long long>(&value_)) return in_range(*i, name);
  if (std::holds_alternative<Bool>(value_)) refuse_not_integer(name);
  if (const auto* d = std::get_if<double>(&value_)) {
    // Only numbers that are whole: 5555.0 is a port, 5555.5 is not.
    if (!std::isfinite(*d) || std::trunc(*d) != *d) refuse_not_integer(name);
    // Compared while still a double, because converting one that doesn't fit an int is undefined
    // behaviour.
    if (*d < 1.0 || *d > 65535.0) refuse_range(name);
    return static_cast<int>(*d);
  }
  const auto number = read_whole_number(std::get<QString>(value_));
  if (!number) refuse_not_integer(name);
  return in_range(*number, name);
}

int validate_port(const PortValue& value, const QString& name) { return value.validate(name); }

QString format_host_port(const QString& raw_host, const PortValue& port) {
  QString host = raw_host.trimmed();
  if (host.isEmpty()) throw std::invalid_argument("host must not be empty");
  // Brackets are removed first and put back only around a host with a colon, so they never double.
  // With port 5555, "[a::b]" and "a::b" both give "[a::b]:5555", and "[tv]" gives "tv:5555".
  if (host.startsWith(u'[') && host.endsWith(u']') && host.size() >= 2) host = host.mid(1, host.size() - 2);
  // "[]" names no host either; refuse it rather than hand adb ":5555".
  if (host.isEmpty()) throw std::invalid_argument("host must not be empty");
  if (host.contains(u':')) host = u'[' + host + u']';
  return host + u':' + QString::number(validate_port(port));
}

namespace {

bool all_digits(const QString& s) {
  // Empty text must not count as digits, or "tv:" would be read as port 0.
  if (s.isEmpty()) return false;
  for (const QChar c : s)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// Expects digits only, as all_digits confirms. An overlong number saturates to a value that
// validate_port later refuses, rather than wrapping into range.
long long digits_value(const QString& s) {
  long long value = 0;
  for (const QChar c : s) {
    if (value >= LLONG_MAX / 10) return LLONG_MAX;
    value = value * 10 + (c.unicode() - u'0');
  }
  return value;
}

}  // namespace

// Does not throw on malformed text and does not check the range: "tv:99999" yields port 99999.
// Text that can't be split, such as "tv:", comes back whole as the host with the default port.
HostPort parse_host_port(const QString& value, std::optional<long long> default_port) {
  const QString text = value.trimmed();
  if (text.startsWith(u'[')) {
    const auto close = text.indexOf(u']');
    if (close > 0) {
      const QString host = text.mid(1, close - 1);
      const QString rest = text.mid(close + 1);
      if (rest.startsWith(u':') && all_digits(rest.mid(1))) return {host, digits_value(rest.mid(1))};
      return {host, default_port};
    }
  }
  // Exactly one colon is required, so an unbracketed IPv6 address such as "a::b" is kept whole
  // instead of losing its last group as a port.
  if (text.count(u':') == 1) {
    const auto colon = text.indexOf(u':');
    const QString host = text.left(colon);
    const QString port = text.mid(colon + 1);
    if (!host.isEmpty() && all_digits(port)) return {host, digits_value(port)};
  }
  return {text, default_port};
}

HostPort parse_host_port(const std::optional<QString>& value, std::optional<long long> default_port) {
  return parse_host_port(value.value_or(QString()), default_port);
}

ADBConfig ADBConfig::make(const Fields& f) {
  ADBConfig c;
  c.serial = f.serial;
  c.host = f.host;
  c.adb_server_host = f.adb_server_host;
  c.adb_path = f.adb_path;
  c.scrcpy_path = f.scrcpy_path;
  c.connect_timeout = f.connect_timeout;
  c.auto_connect = f.auto_connect;
  c.auto_wait = f.auto_wait;
  c.encoding = f.encoding;

  // Checked even if an address below replaces the port, so an invalid separate port is always an
  // error.
  c.port = validate_port(f.port, QStringLiteral("port"));
  c.adb_server_port = validate_port(f.adb_server_port, QStringLiteral("adb_server_port"));

  // Written as a negated comparison so that NaN is refused as well.
  if (f.command_timeout && !(f.command_timeout->value() > 0.0))
    throw std::invalid_argument("command_timeout must be positive or left unset");
  if (f.transfer_timeout && !(f.transfer_timeout->value() > 0.0))
    throw std::invalid_argument("transfer_timeout must be positive or left unset");
  c.command_timeout = f.command_timeout;
  c.transfer_timeout = f.transfer_timeout;

  long long port = c.port;
  long long server_port = c.adb_server_port;
  // A network serial such as "tv:5555" also fills host and port, but only when no host was given.
  // A serial like "emulator-5554" has no colon and is left alone.
  if (c.serial && !c.serial->isEmpty() && (!c.host || c.host->isEmpty()) && c.serial->contains(u':')) {
    const HostPort hp = parse_host_port(*c.serial);
    if (!hp.host.isEmpty() && hp.port) {
      c.host = hp.host;
      port = *hp.port;
    }
  }
  if (c.adb_server_host) {
    // A port inside the server address wins: "pc:6000" with a separate port of 5037 gives host
    // "pc" and port 6000. A blank address is cleared, so is_remote_server() is then false.
    const HostPort hp = parse_host_port(*c.adb_server_host);
    if (hp.host.isEmpty()) {
      c.adb_server_host.reset();
    } else {
      c.adb_server_host = hp.host;
      if (hp.port) server_port = *hp.port;
    }
  }
  // A port taken from text may be out of range.
  c.port = validate_port(port, QStringLiteral("port"));
  c.adb_server_port = validate_port(server_port, QStringLiteral("adb_server_port"));
  return c;
}

std::shared_ptr<ADBConfig> ADBConfig::make_shared(const Fields& fields) {
  return std::make_shared<ADBConfig>(make(fields));
}

// A host that is blank after trimming falls through to the serial, which may itself be unset.
std::optional<QString> ADBConfig::target() const {
  if (host && !host->trimmed().isEmpty()) return format_host_port(*host, port);
  return serial;
}

bool ADBConfig::is_remote_server() const { return adb_server_host && !adb_server_host->isEmpty(); }

namespace {
QString quoted_or_none(const std::optional<QString>& v) { return v ? util::quoted(*v) : QStringLiteral("None"); }
}  // namespace

QString ADBConfig::to_text() const {
  QString out = QStringLiteral("ADBConfig(target=") + quoted_or_none(target());
  if (is_remote_server()) out += QStringLiteral(", adb_server=") + format_host_port(*adb_server_host, adb_server_port);
  out += QStringLiteral(", adb_path=") + quoted_or_none(adb_path);
  out += QStringLiteral(", scrcpy_path=") + quoted_or_none(scrcpy_path);
  out += u')';
  return out;
}

}  // namespace velmora
