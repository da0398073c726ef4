#pragma once
// The error family of the library. Every device, tool or adb problem is an
// ADBError; catching ADBError catches them all. Bad arguments are
// std::invalid_argument, outside the family.
#include <QString>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "velmora/results.h"

namespace velmora {

class ADBError : public std::runtime_error {
 public:
  explicit ADBError(const QString& message) : std::runtime_error(message.toStdString()) {}
  explicit ADBError(const std::string& message) : std::runtime_error(message) {}
  explicit ADBError(const char* message) : std::runtime_error(message) {}
  // The type name as printed.
  virtual const char* type_name() const noexcept { return "ADBError"; }
  QString message() const { return QString::fromUtf8(what()); }
};

#define VELMORA_ADB_ERROR(Name)                                       \
  class Name : public ADBError {                                      \
   public:                                                            \
    using ADBError::ADBError;                                         \
    const char* type_name() const noexcept override { return #Name; } \
  };

VELMORA_ADB_ERROR(ADBNotFoundError)
VELMORA_ADB_ERROR(ADBConnectionError)
VELMORA_ADB_ERROR(ADBTimeoutError)
VELMORA_ADB_ERROR(ADBNotConnectedError)
VELMORA_ADB_ERROR(ADBTransferError)
VELMORA_ADB_ERROR(ADBInstallError)
VELMORA_ADB_ERROR(ScrcpyError)
#undef VELMORA_ADB_ERROR

// An adb command failed where success was required. Keeps the command text
// and the result; a result without an exit code shows "?", one without error
// text nothing after "stderr: ".
class ADBCommandError : public ADBError {
 public:
  ADBCommandError(const QString& command, const CommandResult& result);
  // For a record that is not a CommandResult: its exit code and error text
  // when it has them.
  ADBCommandError(const QString& command, std::optional<int> exit_code, std::optional<QString> error_text);
  const char* type_name() const noexcept override { return "ADBCommandError"; }

  const QString& command() const { return command_; }
  // The result when the error was built from a CommandResult.
  const std::optional<CommandResult>& result() const { return result_; }
  std::optional<int> exit_code() const { return exit_code_; }

  // "Command failed (exit=<code>): '<command>'\nstderr: <first 500 chars>"
  static QString make_message(const QString& command, std::optional<int> exit_code,
                              const std::optional<QString>& error_text);

 private:
  QString command_;
  std::optional<CommandResult> result_;
  std::optional<int> exit_code_;
};

// The user pressed Ctrl+C. Deliberately outside std::exception, so that
// handlers written as catch (const std::exception&) let it pass to main.
class UserInterrupt {
 public:
  const char* what() const noexcept { return "interrupted"; }
};

// An error outside the ADBError family that prints a type name of its own
// (such as the GUI's "ScrollbackSaveError", an OSError kind).
class NamedError {
 public:
  virtual ~NamedError() = default;
  virtual const char* type_name() const noexcept = 0;
};

// "ADBTimeoutError", "ValueError" (std::invalid_argument), "RuntimeError"
// (std::runtime_error), "OSError" (std::system_error) ...
QString error_type_name(const std::exception& error);

// "TypeName: message", the one-line form a worker reports.
QString error_line(std::exception_ptr error);

}  // namespace velmora
