/*
 * Runs queued command functions one after another on a worker thread and brings each outcome back
 * to the thread the dispatcher object lives in. Submitting bundles the callbacks with the function
 * into an item; the worker loop takes it, runs it and emits a queued signal, whose slot picks the
 * success or the failure callback. The mutex guards the queue, while the atomic stopping flag is
 * read without it.
 */
#include "velmora/gui/pages/device_commands.h"

#include <algorithm>
#include <exception>

#include "velmora/exceptions.h"
#include "velmora/platform/system.h"
#include "velmora/util/log.h"

namespace velmora::gui {

namespace {
log::Logger& logger() { return log::Logger::get("velmora.gui.device_commands"); }

// A null error means success; an empty but non-null one still counts as a failure.
void call_unguarded(const CommandCallbacks& cb, const QVariant& result, const QString& error) {
  if (!error.isNull()) {
    if (cb.on_fail) cb.on_fail(error);
  } else if (cb.on_done) {
    cb.on_done(result);
  }
}
}  // namespace

// The limit is clamped before the cast, so -5 gives 1 and not a huge unsigned size.
DeviceCommandDispatcher::DeviceCommandDispatcher(int max_pending, QObject* parent)
    : QThread(parent), max_pending_(static_cast<std::size_t>(std::max(1, max_pending))) {
  qRegisterMetaType<std::shared_ptr<const CommandCallbacks>>();
  register_job_types();
  // The signal is emitted on the worker thread; the queued connection makes the slot run on the
  // dispatcher object's own thread.
  connect(this, &DeviceCommandDispatcher::delivered, this, &DeviceCommandDispatcher::deliver,
          Qt::QueuedConnection);
}

DeviceCommandDispatcher::~DeviceCommandDispatcher() = default;

bool DeviceCommandDispatcher::submit(Function fn, SubmitOptions options) {
  if (stopping_.load()) {
    if (options.on_fail) options.on_fail(CLOSING);
    return false;
  }
  auto callbacks = std::make_shared<CommandCallbacks>();
  callbacks->on_done = std::move(options.on_done);
  callbacks->on_fail = std::move(options.on_fail);
  if (options.receiver) {
    callbacks->guarded = true;
    callbacks->receiver = options.receiver;
    // Copied now, because a deleted receiver can no longer be asked for its class name.
    callbacks->receiver_type = QString::fromLatin1(options.receiver->metaObject()->className());
  }
  // The first submission starts the thread; one that has finished is not started again.
  if (!isRunning() && !isFinished()) start();
  if (try_put(Item{std::move(fn), callbacks, false})) {
    ++submitted;
    return true;
  }
  if (callbacks->on_fail) callbacks->on_fail(FULL);
  return false;
}

bool DeviceCommandDispatcher::try_put(Item item) {
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= max_pending_) return false;
    queue_.push_back(std::move(item));
  }
  cv_.notify_one();
  return true;
}

DeviceCommandDispatcher::Item DeviceCommandDispatcher::take() {
  std::unique_lock lock(mutex_);
  // The predicate covers spurious wakeups and items queued before the wait began.
  cv_.wait(lock, [this] { return !queue_.empty(); });
  Item item = std::move(queue_.front());
  queue_.pop_front();
  return item;
}

void DeviceCommandDispatcher::stop() {
  stopping_.store(true);
  // The end item wakes a worker that is waiting on an empty queue.
  if (try_put(Item{{}, {}, true})) return;
  {
    std::lock_guard lock(mutex_);
    // With a limit of 1 and one command waiting, dropping it frees the slot for the end item.
    if (!queue_.empty()) queue_.pop_front();
  }
  // When this fails too, the flag alone ends the loop at its next item.
  try_put(Item{{}, {}, true});
}

void DeviceCommandDispatcher::run() {
  platform::set_thread_name("velmora-devcmd");
  for (;;) {
    Item item = take();
    if (item.end || stopping_.load()) return;
    QVariant value;
    QString error;
    try {
      value = item.fn ? item.fn() : QVariant();
    } catch (...) {
      // The dispatcher's thread outlives any one command: a command's
      // error is that command's failure, delivered to its `on_fail`.
      error = error_line(std::current_exception());
    }
    // A stop during the command discards its outcome.
    if (stopping_.load()) return;
    if (!error.isNull()) Q_EMIT delivered(item.callbacks, QVariant(), error);
    else Q_EMIT delivered(item.callbacks, value, QString());
  }
}

void DeviceCommandDispatcher::deliver(const std::shared_ptr<const CommandCallbacks>& callbacks,
                                      const QVariant& result, const QString& error) {
  if (!callbacks) return;
  const bool wants = !error.isNull() ? bool(callbacks->on_fail) : bool(callbacks->on_done);
  if (!wants) return;
  if (callbacks->guarded && callbacks->receiver.isNull()) {
    logger().debug(QStringLiteral("device command callback skipped: %1 object was already deleted")
                       .arg(callbacks->receiver_type));
    return;
  }
  try {
    call_unguarded(*callbacks, result, error);
  } catch (...) {
    // A callback's error must not leave the queued delivery (an event
    // loop handler): it is logged, and the next delivery runs as usual.
    logger().error(QStringLiteral("device command callback failed\n") + error_line(std::current_exception()));
  }
}

}  // namespace velmora::gui
