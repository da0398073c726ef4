#pragma once
// ForwardHandle: one live forward or reverse rule that a handler added, so
// that exactly that rule can be removed later, through the same handler (so
// on the same device). Copies of a handle share the rule and its closed flag.
//
// Dropping a handle removes nothing: the rule lives in the adb server's table
// (forward) or on the device (reverse) until it is removed, the device goes
// away or the server stops. A scoped block removes it on leaving:
//   { ScopedForward scope(handle); ... }
#include <QString>
#include <memory>

namespace velmora {

class ADBHandler;

class ForwardHandle {
 public:
  ForwardHandle() = default;
  // `kind` is "forward" or "reverse"; `local` the host-side spec, `remote`
  // the device-side spec.
  ForwardHandle(ADBHandler* handler, QString kind, QString local, QString remote);

  ADBHandler* handler() const { return state_ ? state_->handler : nullptr; }
  QString kind() const { return state_ ? state_->kind : QString(); }
  QString local() const { return state_ ? state_->local : QString(); }
  QString remote() const { return state_ ? state_->remote : QString(); }
  bool closed() const { return !state_ || state_->closed; }

  // Removes the rule: true when it is gone (now or earlier), false when the
  // removal failed (a WARNING line says why; the handle stays open so that a
  // later close can still succeed). Never throws for adb problems.
  bool close();

  // "<ForwardHandle forward tcp:8080 -> tcp:80>", "<ForwardHandle reverse tcp:9000 <- tcp:7000>".
  QString to_text() const;

 private:
  struct State {
    ADBHandler* handler = nullptr;
    QString kind, local, remote;
    bool closed = false;
  };
  std::shared_ptr<State> state_;
};

// The scoped block of a rule: leaving it (normally or by an error) closes the
// handle; the outcome of that close is ignored.
class ScopedForward {
 public:
  explicit ScopedForward(ForwardHandle handle) : handle_(std::move(handle)) {}
  ~ScopedForward() {
    try {
      handle_.close();
    } catch (...) {
      // Leaving a block never throws.
    }
  }
  ScopedForward(const ScopedForward&) = delete;
  ScopedForward& operator=(const ScopedForward&) = delete;
  ForwardHandle& handle() { return handle_; }

 private:
  ForwardHandle handle_;
};

}  // namespace velmora
