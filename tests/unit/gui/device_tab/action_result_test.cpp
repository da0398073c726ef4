// The device tab's decoder of header-action results.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "velmora/exceptions.h"
#include "velmora/gui/device_tab/action_result.h"

namespace velmora::gui {
namespace {

// T comes from the argument, so ok(false) is an OperationResult<bool> and ok(0) an
// OperationResult<int>.
template <typename T>
OperationResult<T> ok(T value) {
  return OperationResult<T>::succeeded(QStringLiteral("op"), std::move(value));
}
// T appears in no parameter, so the caller must name it. A null pointer makes a failure without an
// error.
template <typename T>
OperationResult<T> failed(std::exception_ptr e = nullptr) {
  return OperationResult<T>::failed(QStringLiteral("op"), std::move(e));
}
// The error output comes before the standard output because most rows need only the former.
CommandResult command(int exit_code, const QString& err = {}, const QString& out = {}) {
  CommandResult r;
  r.exit_code = exit_code;
  r.err = err;
  r.out = out;
  return r;
}

TEST(ActionDecoder, FailureTextOrNothing) {
  struct Row {
    const char* what;
    std::optional<QString> error;
    std::optional<QString> expected;
  };
  // One exception serves both sides of its row, so the expected text is whatever error_message
  // makes of it.
  const auto root_refused = std::make_exception_ptr(ADBCommandError(QStringLiteral("root"), command(1, "nope")));
  // Of the plain values only false is a failure; zero, empty text and no value at all are
  // successes. A command result is judged by its exit code: error output with code 0 is no
  // failure, and with another code it is trimmed and becomes the message.
  const Row rows[] = {
      {"failed result with its error", action_error(failed<QString>(std::make_exception_ptr(ADBError("device gone")))),
       QStringLiteral("device gone")},
      {"failed result without an error", action_error(failed<bool>()), QStringLiteral("operation failed")},
      {"failed result with an empty message",
       action_error(failed<bool>(std::make_exception_ptr(std::runtime_error("")))), QStringLiteral("operation failed")},
      {"command error keeps its words", action_error(failed<QString>(root_refused)), error_message(root_refused)},
      {"succeeded with false", action_error(ok(false)),
       QStringLiteral("ADB reported that the command did not succeed")},
      {"plain false", action_error(false), QStringLiteral("ADB reported that the command did not succeed")},
      {"succeeded with true", action_error(ok(true)), std::nullopt},
      {"succeeded with zero", action_error(ok(0)), std::nullopt},
      {"succeeded with empty text", action_error(ok(QString())), std::nullopt},
      {"succeeded without a value", action_error(OperationResult<void>::succeeded(QStringLiteral("op"))), std::nullopt},
      {"plain zero", action_error(0), std::nullopt},
      {"plain empty text", action_error(QString()), std::nullopt},
      {"command not ok with error output", action_error(ok(command(1, QStringLiteral("  permission denied\n")))),
       QStringLiteral("permission denied")},
      {"command not ok without error output", action_error(ok(command(2))), QStringLiteral("ADB command failed")},
      {"plain command not ok", action_error(command(1)), QStringLiteral("ADB command failed")},
      {"command ok with error output", action_error(ok(command(0, QStringLiteral("warning")))), std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Comparing the optionals keeps "no failure" apart from a failure with empty text.
    EXPECT_EQ(row.error, row.expected);
  }
}

TEST(ActionDecoder, ValueIsTheResultsValueAndACommandResultStaysWhole) {
  EXPECT_EQ(action_value(ok(QStringLiteral("restarting adbd as root"))), QStringLiteral("restarting adbd as root"));
  // Asking a failed result for its value gives a default one and does not throw.
  EXPECT_EQ(action_value(failed<QString>()), QString());
  const CommandResult c = action_value(ok(command(0, {}, QStringLiteral(" out "))));
  EXPECT_EQ(c.exit_code, 0);
  // The spaces around "out" show that the output was not trimmed on the way.
  EXPECT_EQ(c.stdout_text(), QStringLiteral(" out ")) << "the command result was reduced";
  EXPECT_EQ(action_value(42), 42);
}

}  // namespace
}  // namespace velmora::gui
