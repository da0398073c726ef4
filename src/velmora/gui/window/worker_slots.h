#pragma once
// The main window's workers: at most one of each kind, held in the slot of
// its kind until the next one of that kind replaces it. A second request
// while a kind's worker runs is refused by whoever owns the kind; each kind
// answers only for its own slot.
//
// Closing the window releases every slot in the order of `Worker`: each
// held worker's result signals (result, failed, ready, done, fail, progress,
// stage, msg, status, line, those of them its class has), a job's handlers,
// and `finished` are cut, so that no completion runs after the close, and it
// is then parked until its thread ends. Nobody waits for a worker.
//
// UI thread only.
#include <QObject>
#include <QPointer>
#include <QThread>
#include <array>
#include <concepts>
#include <cstddef>

namespace velmora::gui {

// The kinds of window worker, in release order.
enum class Worker {
  Poll,           // one device scan
  Tracker,        // the adb device-tracking stream
  AdbInit,        // the start-up check of the local adb server
  AdbRestart,     // the adb server restart
  ToolsDownload,  // a tool download or upgrade
  Share,          // sharing this computer's devices
  Unshare,        // stopping the sharing
  Deploy,         // the remote deployment
  Shortcuts,      // the desktop shortcuts
  UpdateCheck,    // the update check on request
  SelfUpdate,     // the self-update
  QuietUpdate,    // the quiet update check after start
  Discovery,      // the wireless discovery
  Broadcast,      // one command on every device
  Pair,           // the pairing
};
inline constexpr std::size_t WORKER_KINDS = static_cast<std::size_t>(Worker::Pair) + 1;

namespace detail {

// Cuts every connection of the result signals that W has and of `finished`.
// The signals are named once, here; a class without one of them skips it.
template <std::derived_from<QThread> W>
void cut_worker_signals(W* worker) {
  const auto cut = [worker](auto signal) { QObject::disconnect(worker, signal, nullptr, nullptr); };
  if constexpr (requires { &W::result; }) cut(&W::result);
  if constexpr (requires { &W::failed; }) cut(&W::failed);
  if constexpr (requires { &W::ready; }) cut(&W::ready);
  if constexpr (requires { &W::done; }) cut(&W::done);
  if constexpr (requires { &W::fail; }) cut(&W::fail);
  if constexpr (requires { &W::progress; }) cut(&W::progress);
  if constexpr (requires { &W::stage; }) cut(&W::stage);
  if constexpr (requires { &W::msg; }) cut(&W::msg);
  if constexpr (requires { &W::status; }) cut(&W::status);
  if constexpr (requires { &W::line; }) cut(&W::line);
  // A job has no result signals: its handlers are cut.
  if constexpr (requires { worker->cut(); }) worker->cut();
  cut(&QThread::finished);
}

}  // namespace detail

class WorkerSlots {
 public:
  // The worker of `kind`: nullptr when none was held or it was deleted.
  QThread* get(Worker kind) const noexcept;
  // Whether the worker of `kind` exists and runs.
  bool running(Worker kind) const noexcept;

  // Holds `worker` as the latest of its kind; its class decides what the
  // release cuts.
  template <std::derived_from<QThread> W>
  void hold(Worker kind, W* worker) {
    Slot& slot = slots_[index(kind)];
    slot.worker = worker;
    slot.cut = [](QThread* held) { detail::cut_worker_signals(static_cast<W*>(held)); };
  }
  // Empties the slot of `kind`; the worker it held is left alone.
  void clear(Worker kind) noexcept;

  // Every held worker, in the order of Worker: signals cut, then parked.
  void release();

 private:
  struct Slot {
    QPointer<QThread> worker;
    void (*cut)(QThread*) = nullptr;
  };
  static constexpr std::size_t index(Worker kind) noexcept { return static_cast<std::size_t>(kind); }

  std::array<Slot, WORKER_KINDS> slots_;
};

}  // namespace velmora::gui
