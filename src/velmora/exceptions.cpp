/*
 * Builds the text of failed-command errors and turns any caught exception into a printable type
 * name and message. The exception_ptr functions rethrow what they hold in order to inspect it, and
 * error_line joins their results into one line. They also accept a null pointer and things thrown
 * from outside std::exception, for which the message is empty.
 */
#include "velmora/exceptions.h"

#include <new>
#include <nlohmann/json.hpp>
#include <system_error>

#include "velmora/util/text.h"

namespace velmora {

QString ADBCommandError::make_message(const QString& command, std::optional<int> exit_code,
                                      const std::optional<QString>& error_text) {
  const QString code = exit_code ? QString::number(*exit_code) : QStringLiteral("?");
  // Trimming comes before the cut, so leading blanks do not use up the 500 characters.
  const QString err = error_text ? error_text->trimmed().left(500) : QString();
  return QStringLiteral("Command failed (exit=") + code + QStringLiteral("): ") + util::quoted(command) +
         QStringLiteral("\nstderr: ") + err;
}

ADBCommandError::ADBCommandError(const QString& command, const CommandResult& result)
    : ADBError(make_message(command, result.exit_code, result.err)),
      command_(command),
      result_(result),
      exit_code_(result.exit_code) {}

// Leaves result_ empty, which is how result() shows that no CommandResult was given.
ADBCommandError::ADBCommandError(const QString& command, std::optional<int> exit_code,
                                 std::optional<QString> error_text)
    : ADBError(make_message(command, exit_code, error_text)), command_(command), exit_code_(exit_code) {}

QString error_type_name(const std::exception& error) {
  // The order matters from here on: ADBError and std::system_error both derive from
  // std::runtime_error, so testing that first would print "RuntimeError" for them.
  if (const auto* adb = dynamic_cast<const ADBError*>(&error)) return QString::fromLatin1(adb->type_name());
  // NamedError is not a std::exception; the cast succeeds only for an object that inherits from
  // both.
  if (const auto* named = dynamic_cast<const NamedError*>(&error)) return QString::fromLatin1(named->type_name());
  if (dynamic_cast<const std::invalid_argument*>(&error) || dynamic_cast<const std::domain_error*>(&error) ||
      dynamic_cast<const nlohmann::json::exception*>(&error))
    return QStringLiteral("ValueError");
  if (dynamic_cast<const std::out_of_range*>(&error)) return QStringLiteral("IndexError");
  if (dynamic_cast<const std::system_error*>(&error)) return QStringLiteral("OSError");
  if (dynamic_cast<const std::bad_alloc*>(&error)) return QStringLiteral("MemoryError");
  if (dynamic_cast<const std::runtime_error*>(&error)) return QStringLiteral("RuntimeError");
  return QStringLiteral("Exception");
}

QString error_type_name(std::exception_ptr error) {
  if (!error) return QString();
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return error_type_name(e);
  } catch (const UserInterrupt&) {
    return QStringLiteral("UserInterrupt");
  } catch (...) {
    return QStringLiteral("Exception");
  }
}

QString error_message(std::exception_ptr error) {
  if (!error) return QString();
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (const UserInterrupt&) {
    return QString();
  } catch (...) {
    return QString();
  }
}

QString error_line(std::exception_ptr error) {
  return error_type_name(error) + QStringLiteral(": ") + error_message(error);
}

}  // namespace velmora
