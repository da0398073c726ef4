/*
 * Forwards test calls to the handler's runner and helper functions, and collects what the code
 * under test logs. The peer holds no state: its run variants differ only in the request fields
 * they fill before calling the handler's run. The two collectors guard their storage with a mutex
 * and hand out copies, so a test can read while another thread still writes.
 */
#pragma once
// Test access to the handler's runner internals.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "velmora/core/handler_p.h"
#include "velmora/util/log.h"

namespace velmora {

class ADBHandlerTestPeer {
 public:
  static CommandResult run(ADBHandler& h, const Words& w, TimeoutArg t = std::nullopt, bool check = false,
                           bool binary = false) {
    // Fields not named in the initialiser keep the request type's own defaults; the same goes for
    // the variants below.
    return h.run({.words = w, .timeout = std::move(t), .binary = binary, .check = check});
  }
  static CommandResult run_global(ADBHandler& h, const Words& w, TimeoutArg t = std::nullopt, bool check = false) {
    return h.run({.words = w, .timeout = std::move(t), .target = false, .check = check});
  }
  static CommandResult exec_with_input(ADBHandler& h, const Words& w, const QByteArray& input) {
    return h.run({.words = w, .input = input});
  }
  static CommandResult logged_run(ADBHandler& h, const QString& label, const Words& w, TimeoutArg t = std::nullopt,
                                  bool check = false) {
    return h.run({.words = w, .timeout = std::move(t), .trace = label, .check = check});
  }
  static QStringList base(ADBHandler& h, bool target = true) { return h.base(target).argv; }
  // The plain auto return type follows the handler's guard but drops a reference, so a test gets a
  // value. Forwarding keeps a temporary body movable.
  template <typename Body>
  static auto guard(ADBHandler& h, const QString& action, Safe safe, Body&& body) {
    return h.guard(action, safe, std::forward<Body>(body));
  }
  static void emit_line(const ADBHandler& h, log::Level level, const QString& m) { h.emit_line(level, m); }
  static Words shell_args(const Words& w) { return ADBHandler::shell_args(w); }
  // A bare std::nullopt converts to both overloads and is ambiguous, so a test has to pass a typed
  // empty optional.
  static Words display_flag(const std::optional<QString>& d) { return ADBHandler::display_flag(d); }
  static Words display_flag(std::optional<long long> d) { return ADBHandler::display_flag(d); }
  static std::optional<QString> prepare_local_path(const std::optional<QString>& p) {
    return ADBHandler::prepare_local_path(p);
  }
  static QString combined_output(const CommandResult& r) { return ADBHandler::combined_output(r); }
  static ADBCommandError command_error(const QString& c, const CommandResult& r) {
    return ADBHandler::command_error(c, r);
  }
  static bool output_failed(const CommandResult& r, const QStringList& extra = {}) {
    return ADBHandler::output_failed(r, extra);
  }
  static QString unique_token() { return ADBHandler::unique_token(); }
  // How the runner judges a finished command, by judge kind ("none", "exit",
  // "refusal", "output"), refusal words and the word that outweighs them.
  static bool judged_failed(const std::string& judge, const CommandResult& r, const QStringList& refusals = {},
                            const QString& unless = {}) {
    ADBHandler::Command c;
    // A kind that matches none of the three strings falls through to None, without an error:
    // "Exit" with a capital is judged like "none".
    c.judge = judge == "exit"      ? ADBHandler::Judge::Exit
              : judge == "refusal" ? ADBHandler::Judge::Refusal
              : judge == "output"  ? ADBHandler::Judge::Output
                                   : ADBHandler::Judge::None;
    c.refusals = refusals;
    c.unless = unless;
    return ADBHandler::judged_failed(c, r);
  }
};

namespace test {

// Collects what reaches a logger.
class CaptureSink : public log::Sink {
 public:
  void write(const log::Record& r) override {
    std::lock_guard lock(mutex_);
    records_.push_back(r);
  }
  // The copy is made before the lock is released, so later writes don't change what the caller
  // holds.
  std::vector<log::Record> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  std::mutex mutex_;
  std::vector<log::Record> records_;
};

// Lines a log callback received.
class Lines {
 public:
  LogCallback callback() {
    // The callback keeps a pointer to this object, which therefore has to outlive every holder of
    // the callback.
    return [this](const QString& line) {
      std::lock_guard lock(mutex_);
      lines_ << line;
    };
  }
  QStringList all() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  QStringList starting(const QString& prefix) {
    QStringList out;
    // Goes through all() without holding the lock: std::mutex is not recursive, so locking here
    // first would deadlock. With lines "ab1", "xab" and "ab2", the prefix "ab" gives "ab1" and
    // "ab2", in arrival order.
    for (const auto& l : all())
      if (l.startsWith(prefix)) out << l;
    return out;
  }

 private:
  std::mutex mutex_;
  QStringList lines_;
};

}  // namespace test
}  // namespace velmora
