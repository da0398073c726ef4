#pragma once
// Helpers of the desktop application's workers and boxes: turning handler
// results into plain values inside a job (unwrap), closing a progress box
// that may be gone, and the user's form of failure texts. The jobs
// themselves are in job.h.
#include <QPointer>
#include <QString>
#include <concepts>
#include <exception>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "velmora/results.h"

namespace velmora::gui {

// ---------------------------------------------------------------- unwrap
//
// Turns a handler result into a plain value inside a job, or raises:
//   OperationResult that succeeded       -> its value, unwrapped in turn
//   OperationResult that failed          -> its own captured error, rethrown;
//                                           without one, RuntimeError
//                                           "<action> failed" ("ADB operation"
//                                           for an empty action)
//   CommandResult with exit code 0       -> its trimmed output text
//   CommandResult with another exit code -> RuntimeError with its error
//                                           output as it is, or "ADB command
//                                           failed" when that is empty
//   false                                -> RuntimeError "device rejected the
//                                           command"
//   anything else (true, 0, text, records) is returned unchanged.

QString unwrap(const CommandResult& result);
bool unwrap(bool value);

// Closes a progress box that may already be gone, has it deleted later and
// clears the pointer. Never throws.
template <typename Box>
void dismiss_later(QPointer<Box>& box) noexcept {
  try {
    if (box) {
      box->close();
      box->deleteLater();
    }
  } catch (...) {
    // close() runs the box's own close handling, which may throw; the
    // pointer is cleared all the same.
  }
  box.clear();
}

// What the user reads of a text that may hold workers' failure texts
// ("TypeName: message"): every error type name that opens the text, a line
// or a part after ": " is left out with its ": ", so "[ERROR] ls /x:
// RuntimeError: device rejected the command" reads "[ERROR] ls /x: device
// rejected the command". The type names stay in the log; toasts, the status
// line and message boxes show this form. Other text is returned unchanged.
QString without_error_types(const QString& text);

namespace detail {
template <typename T>
struct is_operation_result : std::false_type {};
template <typename T>
struct is_operation_result<OperationResult<T>> : std::true_type {};
}  // namespace detail

template <typename T>
requires(!detail::is_operation_result<std::decay_t<T>>::value && !std::same_as<std::decay_t<T>, CommandResult> &&
         !std::same_as<std::decay_t<T>, bool>) std::decay_t<T> unwrap(T&& value) {
  return std::forward<T>(value);
}

template <typename T>
auto unwrap(const OperationResult<T>& result) {
  using V = typename OperationResult<T>::value_type;
  using Out = decltype(unwrap(std::declval<const V&>()));
  if (!result.success) {
    if (result.error) std::rethrow_exception(result.error);
    const QString action = result.action.isEmpty() ? QStringLiteral("ADB operation") : result.action;
    throw std::runtime_error((action + QStringLiteral(" failed")).toStdString());
  }
  // A success without a value passes on the empty value unjudged.
  if (!result.value) return Out();
  return unwrap(*result.value);
}

}  // namespace velmora::gui
