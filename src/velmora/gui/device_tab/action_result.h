#pragma once
// How the device tab turns the result of a header action into words: the
// failure text, or nothing when the action succeeded, and the value handed
// on to the action's success step. These are the tab's own words; worker
// jobs use unwrap (qtutil.h), whose texts differ.
//
//   OperationResult that failed        -> its error's text, else "operation failed"
//   OperationResult that succeeded     -> its value, judged by the rules below
//   false (exactly a bool)             -> "ADB reported that the command did not succeed"
//   CommandResult that is not ok       -> its error output, else "ADB command failed"
//   anything else (0, "", true, ...)   -> success
#include <QString>
#include <optional>
#include <type_traits>

#include "velmora/results.h"

namespace velmora::gui {

inline const QString ACTION_FAILED = QStringLiteral("operation failed");
inline const QString ACTION_REFUSED = QStringLiteral("ADB reported that the command did not succeed");
inline const QString ACTION_COMMAND_FAILED = QStringLiteral("ADB command failed");

namespace detail {
// What a header action's work came to, judged on the worker: the failure
// text, or the value's text for the success step.
struct ActionOutcome {
  std::optional<QString> error;
  QString text;
};
}  // namespace detail

inline std::optional<QString> action_error(bool value) {
  if (!value) return ACTION_REFUSED;
  return std::nullopt;
}

inline std::optional<QString> action_error(const CommandResult& result) {
  if (result.ok()) return std::nullopt;
  const QString err = result.err.trimmed();
  return err.isEmpty() ? ACTION_COMMAND_FAILED : err;
}

// Any other value: success. (Numbers and texts never convert to bool here.)
template <typename V>
requires(!std::same_as<std::decay_t<V>, bool> &&
         !std::same_as<std::decay_t<V>, CommandResult>) std::optional<QString> action_error(const V&) {
  return std::nullopt;
}

template <typename T>
std::optional<QString> action_error(const OperationResult<T>& result) {
  if (!result.success) {
    const QString text = error_message(result.error);
    return text.isEmpty() ? ACTION_FAILED : text;
  }
  if (!result.value) return std::nullopt;
  return action_error(*result.value);
}

// The value of a safe-mode result (the empty value when it has none); any
// other result unchanged (a command result whole, not its text).
template <typename T>
typename OperationResult<T>::value_type action_value(const OperationResult<T>& result) {
  return result.value ? *result.value : typename OperationResult<T>::value_type();
}
template <typename V>
V action_value(const V& value) {
  return value;
}

}  // namespace velmora::gui
