#pragma once
// The result records every operation of the library returns, and the
// cleaning of terminal output.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <concepts>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include "velmora/util/json_fwd.h"
#include "velmora/util/text.h"

namespace velmora {

// The type name of a captured error as printed
// ("ADBTimeoutError", "ValueError", "RuntimeError"), and its message.
// Both give "" for an empty pointer. Defined with the error family.
QString error_type_name(std::exception_ptr error);
QString error_message(std::exception_ptr error);

namespace detail {
inline double wall_seconds_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}
}  // namespace detail

// The size text: one decimal and the unit, no blank ("1.5KB", "1024.0B").
QString human_size(double bytes);

// The outcome of one adb command.
struct CommandResult {
  // The adb arguments after the executable and the server and serial
  // options, joined by single blanks (a masked form where secrets occur).
  QString command{};
  int exit_code = 0;
  // Standard output: text, or raw bytes for image captures.
  std::variant<QString, QByteArray> out = QString();
  // Error output.
  QString err{};
  double duration = 0.0;
  // The handler's serial when the command ran, "" when it had none.
  QString device{};
  // Seconds since the epoch; the moment the record is made unless given.
  double started_at = detail::wall_seconds_now();

  bool ok() const { return exit_code == 0; }
  explicit operator bool() const { return ok(); }
  bool is_raw() const { return std::holds_alternative<QByteArray>(out); }
  // Standard output as text (raw bytes decoded as UTF-8 with replacement).
  QString stdout_text() const;
  // Standard output as bytes (text encoded as UTF-8).
  QByteArray stdout_bytes() const;
  const QString& stderr_text() const { return err; }
  // Standard output trimmed at both ends.
  QString text() const;
  // Standard output split at LF, CR LF or CR; blank lines dropped, the
  // others kept untrimmed.
  QStringList lines() const;
  // command, exit_code, stdout, stderr, duration, device, started_at.
  util::Json as_dict() const;
  // "$ shell ls /sdcard  [ok, 0.13s]" or "... [FAILED (exit 1), 0.13s]".
  QString to_text() const;
};

// Which way a transfer goes: from the PC to the device, or back.
enum class TransferDirection { Push, Pull };

// "push" or "pull": the word adb takes, the log writes and a transfer
// record's "direction" holds.
QString transfer_direction_text(TransferDirection direction);

// The outcome of a push or pull.
struct TransferResult {
  QString source{};
  QString dest{};
  TransferDirection direction = TransferDirection::Pull;
  long long size_bytes = 0;
  double duration = 0.0;
  long long files = 1;

  double speed_bps() const { return duration > 0.0 ? static_cast<double>(size_bytes) / duration : 0.0; }
  QString human_size() const { return velmora::human_size(static_cast<double>(size_bytes)); }
  QString human_speed() const { return velmora::human_size(speed_bps()) + QStringLiteral("/s"); }
  util::Json as_dict() const;
  // "Pulled a -> b  (1.5KB in 0.20s, 7.5KB/s)"
  QString to_text() const;
};

// The outcome of a live stream.
struct StreamResult {
  long long lines = 0;
  QStringList matches{};
  std::optional<QString> saved_to{};
  // The output ended by itself (adb exited), not by a stop, a time limit or
  // a match: for a live stream, a cut-off one.
  bool ended_by_itself = false;

  bool matched() const { return !matches.isEmpty(); }
  explicit operator bool() const { return matched(); }
  // "<StreamResult lines=3 matches=1 saved_to='/tmp/x.log'>"
  QString to_text() const;
};

namespace detail {

// The text form of a value inside OperationResult: text as it is, records by
// their text form, truth values as True/False, numbers plainly.
template <typename V>
QString value_text(const V& v) {
  if constexpr (std::same_as<V, QString>) {
    return v;
  } else if constexpr (std::same_as<V, bool>) {
    return QString::fromLatin1(util::py_bool(v));
  } else if constexpr (std::integral<V>) {
    return QString::number(v);
  } else if constexpr (std::floating_point<V>) {
    return QString::fromStdString(util::float_repr(static_cast<double>(v)));
  } else if constexpr (std::same_as<V, QStringList>) {
    QStringList parts{};
    for (const auto& s : v) parts << util::quoted(s);
    return u'[' + parts.join(QStringLiteral(", ")) + u']';
  } else if constexpr (std::same_as<V, util::Json>) {
    return QString::fromStdString(util::json_line(v));
  } else if constexpr (requires {
                         { v.to_text() } -> std::convertible_to<QString>;
                       }) {
    return v.to_text();
  } else if constexpr (std::same_as<V, std::monostate>) {
    return QString();
  } else {
    return QStringLiteral("<value>");
  }
}

// Whether a value counts as empty for OperationResult::text (absent, false,
// zero, empty text or list).
template <typename V>
bool value_is_empty(const V& v) {
  if constexpr (std::same_as<V, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<V>) {
    return v == 0;
  } else if constexpr (std::same_as<V, std::monostate>) {
    return true;
  } else if constexpr (requires { v.isEmpty(); }) {
    return v.isEmpty();
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else {
    return false;
  }
}

}  // namespace detail

// The safe-mode outcome of a handler operation. An operation without a value
// uses OperationResult<void> (its value type is std::monostate).
template <typename T>
struct OperationResult {
  using value_type = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  bool success = false;
  QString action{};
  std::optional<value_type> value{};
  std::exception_ptr error{};

  static OperationResult succeeded(QString action, value_type v = value_type()) {
    OperationResult r;
    r.success = true;
    r.action = std::move(action);
    r.value = std::move(v);
    return r;
  }
  static OperationResult failed(QString action, std::exception_ptr e = nullptr) {
    OperationResult r;
    r.success = false;
    r.action = std::move(action);
    r.error = std::move(e);
    return r;
  }

  bool ok() const { return success; }
  explicit operator bool() const { return success; }

  // The captured error's type name ("ADBTimeoutError") and message; "" when
  // none was captured.
  QString error_name() const { return error_type_name(error); }
  QString error_text() const { return error_message(error); }

  // The value on success; otherwise the captured error is rethrown, or
  // std::runtime_error("<action> failed") when none was captured.
  value_type unwrap() const {
    if (success) return value ? *value : value_type();
    if (error) std::rethrow_exception(error);
    throw std::runtime_error((action + QStringLiteral(" failed")).toStdString());
  }

  // Standard output of a wrapped CommandResult, a text value itself, else "".
  QString stdout_text() const {
    if (!value) return QString();
    if constexpr (std::same_as<value_type, CommandResult>)
      return value->stdout_text();
    else if constexpr (std::same_as<value_type, QString>)
      return *value;
    else
      return QString();
  }
  // Error output of a wrapped CommandResult, else the captured error's
  // message ("" without one).
  QString stderr_text() const {
    if constexpr (std::same_as<value_type, CommandResult>)
      if (value) return value->err;
    return error_message(error);
  }
  // text of a wrapped CommandResult, else the value's text form; "" when
  // the value is absent, false, zero or empty.
  QString text() const {
    if (!value) return QString();
    if constexpr (std::same_as<value_type, CommandResult>) {
      return value->text();
    } else {
      if (detail::value_is_empty(*value)) return QString();
      return detail::value_text(*value);
    }
  }

  // "<OperationResult act ok value='x'>" or
  // "<OperationResult act error=ADBTimeoutError('too slow')>".
  QString to_text() const {
    QString out = QStringLiteral("<OperationResult ") + action;
    if (success) {
      out += QStringLiteral(" ok value=");
      if (!value)
        out += QStringLiteral("None");
      else if constexpr (std::same_as<value_type, QString>)
        out += util::quoted(*value);
      else if constexpr (std::same_as<value_type, std::monostate>)
        out += QStringLiteral("None");
      else
        out += detail::value_text(*value);
    } else {
      out += QStringLiteral(" error=");
      if (error)
        out += error_type_name(error) + u'(' + util::quoted(error_message(error)) + u')';
      else
        out += QStringLiteral("None");
    }
    return out + u'>';
  }
};

// Removes terminal escape sequences (OSC, CSI, two-character escapes), every
// carriage return and every other control character except tab and line
// feed; an ESC of an unfinished sequence goes, the text after it stays.
QString strip_ansi(const QString& text);

}  // namespace velmora
