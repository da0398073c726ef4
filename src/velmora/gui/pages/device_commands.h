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
#include <QVariant>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "velmora/gui/toolkit/qtutil.h"

namespace velmora::gui {

// The callbacks of one command, as they travel to the delivery.
struct CommandCallbacks {
  std::function<void(const QVariant&)> on_done;
  std::function<void(const QString&)> on_fail;
  // When a receiver was given: the callbacks are skipped once it is gone.
  bool guarded = false;
  QPointer<QObject> receiver;
  QString receiver_type;
};

}  // namespace velmora::gui

Q_DECLARE_METATYPE(std::shared_ptr<const velmora::gui::CommandCallbacks>)

namespace velmora::gui {

struct CommandSubmitOptions {
  std::function<void(const QVariant&)> on_done = {};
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
  using Function = FunctionThread::Function;

  using SubmitOptions = CommandSubmitOptions;

  // Values below 1 hold one waiting command. The thread is not started here.
  explicit DeviceCommandDispatcher(int max_pending = 256, QObject* parent = nullptr);
  ~DeviceCommandDispatcher() override;

  // Queues `fn`. False when refused (closing, or the queue is full); on_fail
  // is then called at once, before submit returns.
  bool submit(Function fn, SubmitOptions options = {});
  template <typename F>
    requires(!std::convertible_to<F, Function> && std::invocable<std::decay_t<F>&>)
  bool submit(F&& fn, SubmitOptions options = {}) {
    return submit(job_function(std::forward<F>(fn)), std::move(options));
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

 Q_SIGNALS:
  void delivered(std::shared_ptr<const velmora::gui::CommandCallbacks> callbacks, const QVariant& result,
                 const QString& error);

 protected:
  void run() override;

 private:
  struct Item {
    Function fn;
    std::shared_ptr<const CommandCallbacks> callbacks;
    bool end = false;
  };
  bool try_put(Item item);
  Item take();
  void deliver(const std::shared_ptr<const CommandCallbacks>& callbacks, const QVariant& result,
               const QString& error);

  const std::size_t max_pending_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Item> queue_;
  std::atomic<bool> stopping_{false};
};

}  // namespace velmora::gui
