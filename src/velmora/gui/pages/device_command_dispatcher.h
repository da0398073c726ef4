#pragma once
// The device command dispatcher of a device tab: short device commands (key
// presses, text, taps, the control centre's actions) run one at a time on
// one worker thread, strictly in submission order, with a bounded number
// waiting. Screen streaming, transfers and recording never go through it.
//
// Threads: submit, stop and every callback run on the UI thread (the thread
// that made the dispatcher); command functions run on the dispatcher's own
// thread and must not touch widgets. The dispatcher never judges a result: a
// failed safe-mode result goes to on_done like any other value.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "velmora/gui/toolkit/job.h"

namespace velmora::gui {

// The callbacks of one command that do not depend on its value's type, as
// they travel to the delivery.
struct CommandCallbacks {
  std::function<void(const QString&)> on_fail;
  // When a receiver was given: the callbacks are skipped once it is gone.
  bool guarded = false;
  QPointer<QObject> receiver;
  QString receiver_type;
};

// What a command's function T gives to its callbacks.
template <typename T>
struct CommandSubmitOptions {
  // With the command's value (nothing for a function without one).
  typename Job<T>::DoneHandler on_done = {};
  // With the failure's text ("TypeName: message"), or the refusal's.
  std::function<void(const QString&)> on_fail = {};
  // Accepted and ignored: commands run in submission order.
  int priority = 10;
  // The object the callbacks belong to (usually the widget that submits);
  // when it is deleted before the outcome arrives, the callbacks are
  // skipped with a DEBUG record.
  QObject* receiver = nullptr;
};

class DeviceCommandDispatcher : public QThread {
  Q_OBJECT
 public:
  template <typename T>
  using SubmitOptions = CommandSubmitOptions<T>;

  // Values below 1 hold one waiting command. The thread is not started here.
  explicit DeviceCommandDispatcher(int max_pending = 256, QObject* parent = nullptr);
  ~DeviceCommandDispatcher() override;

  // Queues `fn`. False when refused (closing, or the queue is full); on_fail
  // is then called at once, before submit returns.
  template <typename F>
  requires std::invocable < std::decay_t<F>
  & > bool submit(F&& fn, SubmitOptions<job_value_t<F>> options = {}) {
    using R = job_value_t<F>;
    Work work;
    if (!options.on_done) {
      work = [fn = std::forward<F>(fn)]() mutable -> Delivery {
        fn();
        return {};
      };
    } else if constexpr (std::is_void_v<R>) {
      work = [fn = std::forward<F>(fn), done = std::move(options.on_done)]() mutable -> Delivery {
        fn();
        return done;
      };
    } else {
      work = [fn = std::forward<F>(fn), done = std::move(options.on_done)]() mutable -> Delivery {
        return [done, value = fn()]() mutable { done(std::move(value)); };
      };
    }
    return submit_work(std::move(work), std::move(options.on_fail), options.receiver);
  }

  // Refuses further submissions, drops the waiting commands without their
  // callbacks, lets the running one finish without delivering its outcome,
  // and ends the thread. Never waits.
  void stop();
  bool stopping() const { return stopping_.load(); }

  // Accepted submissions; UI thread only.
  long long submitted = 0;

  static inline const QString CLOSING = QStringLiteral("device command queue is closing");
  static inline const QString FULL = QStringLiteral("device command queue is full; wait for the device to catch up");

 protected:
  void run() override;

 private:
  // On the UI thread: hands a command's value to its on_done (empty when
  // there is none to call).
  using Delivery = std::function<void()>;
  // On the dispatcher's thread: runs a command and gives its delivery.
  using Work = std::function<Delivery()>;
  bool submit_work(Work work, std::function<void(const QString&)> on_fail, QObject* receiver);

  struct Item {
    Work fn;
    std::shared_ptr<const CommandCallbacks> callbacks;
    bool end = false;
  };
  bool try_put(Item item);
  Item take();
  void deliver(const std::shared_ptr<const CommandCallbacks>& callbacks, const Delivery& done, const QString& error);

  const std::size_t max_pending_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Item> queue_;
  std::atomic<bool> stopping_{false};
};

}  // namespace velmora::gui
