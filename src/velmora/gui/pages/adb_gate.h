#pragma once
// The adb gate of a device tab: at most `slots` one-shot adb commands of the
// tab run at once. A job waits for a slot on its own worker thread (never on
// the UI thread); closing the gate wakes every waiting job with GateClosed,
// so a job that had not started yet never starts adb for a tab that is gone.
//
// Threads: acquire, release and wrapped functions run on worker threads;
// close on the UI thread. The gate is shared (std::shared_ptr) by the tab and
// every job that wraps through it, so a job that outlives its tab still
// finds it.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "velmora/exceptions.h"

namespace velmora::gui {

// Raised by a closed gate: "the device tab was closed". It rides the error
// family's type names, so a job's failure text reads
// "_GateClosed: the device tab was closed".
class GateClosed : public ADBError {
 public:
  GateClosed() : ADBError("the device tab was closed") {}
  const char* type_name() const noexcept override { return "_GateClosed"; }
};

class AdbGate : public std::enable_shared_from_this<AdbGate> {
 public:
  // Values below 1 become 1.
  static std::shared_ptr<AdbGate> create(int slots = 2);

  // Takes a slot, waiting as long as needed; GateClosed once the gate is
  // closed, even when a slot is free.
  void acquire();
  // Gives one slot back and wakes one waiting job.
  void release();
  // Closes the gate for good and wakes every waiting job. Jobs holding a
  // slot are not interrupted.
  void close();
  bool closed() const;
  int free_slots() const;

  // One slot held for a scope: taken at construction (GateClosed when the
  // gate is closed), given back at destruction.
  class Slot {
   public:
    explicit Slot(std::shared_ptr<AdbGate> gate) : gate_(std::move(gate)) { gate_->acquire(); }
    ~Slot() { gate_->release(); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

   private:
    std::shared_ptr<AdbGate> gate_;
  };

  // A function that takes a slot, calls `fn` with its arguments and gives
  // the slot back whether `fn` returned or raised; `fn`'s value and error
  // pass through. Meant as the function of a worker job.
  template <typename F>
  auto wrap(F&& fn) {
    return [gate = shared_from_this(), fn = std::forward<F>(fn)](auto&&... args) mutable -> decltype(auto) {
      Slot slot(gate);
      return fn(std::forward<decltype(args)>(args)...);
    };
  }

 private:
  explicit AdbGate(int slots);
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int free_;
  bool closed_ = false;
};

}  // namespace velmora::gui
