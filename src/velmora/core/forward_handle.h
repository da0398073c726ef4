#pragma once
// ForwardHandle: one live forward or reverse rule that a handler added, so
// that exactly that rule can be removed later, through the same handler (so
// on the same device). Copies of a handle share the rule and its closed flag.
//
// Dropping a handle removes nothing: the rule lives in the adb server's table
// (forward) or on the device (reverse) until it is removed, the device goes
// away or the server stops. A scoped block removes it on leaving:
//   { ScopedForward scope(handle); ... }
// A handle never points at its handler: it holds the handler's anchor, which
// the handler empties when it is destroyed, so a handle that outlives its
// handler closes as a no-op. Closing is safe from several threads at once,
// on one handle or on copies; the rule is removed once.
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace velmora {

class ADBHandler;

namespace detail {

// What handles know of their handler: the handler while it lives. Calls
// through it may run at once; the handler's end waits for them to finish
// and later calls find no handler.
class HandlerAnchor {
 public:
  explicit HandlerAnchor(ADBHandler* handler) : handler_(handler) {}
  HandlerAnchor(const HandlerAnchor&) = delete;
  HandlerAnchor& operator=(const HandlerAnchor&) = delete;

  // Runs `body(handler)` while the handler lives and gives its result;
  // `gone` when the handler has been destroyed.
  template <typename Body, typename Result>
  Result with_handler(Body&& body, Result gone) {
    std::shared_lock lock(mutex_);
    if (!handler_) return gone;
    return body(*handler_);
  }
  bool alive() {
    std::shared_lock lock(mutex_);
    return handler_ != nullptr;
  }
  // The handler's destructor: waits for running calls, then forgets it.
  void release() noexcept {
    std::unique_lock lock(mutex_);
    handler_ = nullptr;
  }

 private:
  std::shared_mutex mutex_;
  ADBHandler* handler_;
};

}  // namespace detail

class ForwardHandle {
 public:
  ForwardHandle() = default;
  // `kind` is "forward" or "reverse"; `local` the host-side spec, `remote`
  // the device-side spec.
  ForwardHandle(std::shared_ptr<detail::HandlerAnchor> anchor, QString kind, QString local, QString remote);

  QString kind() const { return state_ ? state_->kind : QString(); }
  QString local() const { return state_ ? state_->local : QString(); }
  QString remote() const { return state_ ? state_->remote : QString(); }
  bool closed() const { return !state_ || state_->closed.load(); }

  // Removes the rule: true when it is gone (now or earlier), false when the
  // removal failed (a WARNING line says why; the handle stays open so that a
  // later close can still succeed) or the handler that added it no longer
  // exists (nothing is run then). Never throws for adb problems.
  bool close();

  // "<ForwardHandle forward tcp:8080 -> tcp:80>", "<ForwardHandle reverse tcp:9000 <- tcp:7000>".
  QString to_text() const;

 private:
  struct State {
    std::shared_ptr<detail::HandlerAnchor> anchor;
    QString kind, local, remote;
    std::atomic<bool> closed{false};
    std::mutex closing;  // one removal at a time, over every copy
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
