#pragma once
// The handler's private part: the types of its private members and the
// safe-mode guard's definition. Only the handler's own sources (core/*.cpp)
// and its test peer include this header; everyone else uses handler.h.
#include "velmora/core/handler.h"

namespace velmora {

// The head of an argument vector: executable, server options and, when
// `target` and a serial is set, "-s serial"; `serial` is the snapshot taken.
struct ADBHandler::Head {
  QStringList argv;
  QString serial;
};

// Whether a one-shot `shell` command is sent inside the exit-status script
// (core/exit_marker.h): by default only where the device lacks the shell
// protocol (adb has no exit status from it); always for the engine's own
// file operations, whose success must never be guessed.
enum class ADBHandler::ExitMarker { Auto, Always };

// How a finished command is judged beyond `check`. A failure raises
// ADBCommandError naming `Command::fails_as` (the command as shown when
// empty), its error text the combined output.
enum class ADBHandler::Judge {
  None,     // the caller reads the result
  Exit,     // a non-zero exit fails
  Refusal,  // that, or one of `refusals` in the output (unless `unless` is there too)
  Output,   // that, or a failure word (output_failed) or one of `refusals` in the output
};

// One adb command: what runs, how, and how its outcome is judged.
struct ADBHandler::Command {
  Words words;
  TimeoutArg timeout = std::nullopt;               // unset: the configured command time-out
  bool target = true;                              // "-s serial" when a serial is set
  bool binary = false;                             // keep standard output as raw bytes
  std::optional<QByteArray> input = std::nullopt;  // written to standard input, then closed
  ExitMarker marker = ExitMarker::Auto;
  QStringList secrets{};  // texts masked in the output besides the secret words (a secret input)
  // Non-empty: a "$ adb ..." DEBUG line before and an outcome line named so after.
  QString trace{};
  // A non-zero exit raises ADBCommandError for the command as shown, its
  // error text adb's error output.
  bool check = false;
  Judge judge = Judge::None;
  QString fails_as{};
  QStringList refusals{};
  QString unless{};
};

// How `start` connects the child's streams.
struct ADBHandler::Streams {
  platform::Input in = platform::Input::Null;
  platform::Output out = platform::Output::Pipe;
  platform::Output err = platform::Output::Pipe;
  bool own_group = true;  // false: the child stays in this process's group
};

// One way of switching a quick control (try_toggles).
struct ADBHandler::ToggleAttempt {
  Words words;  // after `adb shell`, quoted one by one
  QString text;
  // A fixed device script sent as one line in place of `words`, and a
  // secret it reads from standard input (one line): a secret that is a
  // word would show in the adb process's argument list.
  QString script{};
  QString secret_input{};
};

// What one screencap method brought.
struct ADBHandler::CapAttempt {
  std::optional<QByteArray> png;
  std::optional<CommandResult> result;
  long long bytes = 0;
};

// ---- the guard ----

namespace detail {
// Marks this thread as inside a guard of `handler`; tells whether it already was.
class GuardScope {
 public:
  explicit GuardScope(const void* handler);
  ~GuardScope();
  GuardScope(const GuardScope&) = delete;
  GuardScope& operator=(const GuardScope&) = delete;
  bool nested() const { return nested_; }

 private:
  const void* handler_;
  bool nested_;
};
}  // namespace detail

template <typename Body>
auto ADBHandler::guard(const QString& action, Safe safe, Body&& body) -> OperationResult<std::invoke_result_t<Body&>> {
  using R = std::invoke_result_t<Body&>;
  using Result = OperationResult<R>;
  detail::GuardScope scope(this);
  const bool use_safe = safe.has_value() ? *safe : (!scope.nested() && safe_default_);
  auto call = [&]() -> Result {
    if constexpr (std::is_void_v<R>) {
      body();
      return Result::succeeded(action);
    } else {
      return Result::succeeded(action, body());
    }
  };
  if (!use_safe) return call();
  try {
    return call();
  } catch (const UserInterrupt&) {
    throw;
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    if (!scope.nested()) emit_line(log::Level::Error, action + QStringLiteral(" failed: ") + error_message(error));
    return Result::failed(action, error);
  }
}

}  // namespace velmora
