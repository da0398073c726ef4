#include "velmora/gui/pages/device_command_dispatcher.h"

#include <algorithm>
#include <exception>

#include "velmora/exceptions.h"
#include "velmora/platform/system.h"
#include "velmora/util/log.h"

namespace velmora::gui {

namespace {
log::Logger& logger() { return log::Logger::get("velmora.gui.device_commands"); }

}  // namespace

DeviceCommandDispatcher::DeviceCommandDispatcher(int max_pending, QObject* parent)
    : QThread(parent), max_pending_(static_cast<std::size_t>(std::max(1, max_pending))) {}

DeviceCommandDispatcher::~DeviceCommandDispatcher() = default;

bool DeviceCommandDispatcher::submit_work(Work fn, std::function<void(const QString&)> on_fail, QObject* receiver) {
  if (stopping_.load()) {
    if (on_fail) on_fail(CLOSING);
    return false;
  }
  auto callbacks = std::make_shared<CommandCallbacks>();
  callbacks->on_fail = std::move(on_fail);
  if (receiver) {
    callbacks->guarded = true;
    callbacks->receiver = receiver;
    callbacks->receiver_type = QString::fromLatin1(receiver->metaObject()->className());
  }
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
  cv_.wait(lock, [this] { return !queue_.empty(); });
  Item item = std::move(queue_.front());
  queue_.pop_front();
  return item;
}

void DeviceCommandDispatcher::stop() {
  stopping_.store(true);
  if (try_put(Item{{}, {}, true})) return;
  {
    std::lock_guard lock(mutex_);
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
    Delivery done;
    QString error;
    try {
      if (item.fn) done = item.fn();
    } catch (...) {
      // The dispatcher's thread outlives any one command: a command's
      // error is that command's failure, delivered to its `on_fail`.
      error = JobError(std::current_exception()).text();
    }
    if (stopping_.load()) return;
    // Posted to this object's own thread (the UI thread); a posted outcome
    // dies with the object.
    QMetaObject::invokeMethod(
        this,
        [this, callbacks = std::move(item.callbacks), done = std::move(done), error = std::move(error)] {
          deliver(callbacks, done, error);
        },
        Qt::QueuedConnection);
  }
}

void DeviceCommandDispatcher::deliver(const std::shared_ptr<const CommandCallbacks>& callbacks, const Delivery& done,
                                      const QString& error) {
  if (!callbacks) return;
  const bool wants = !error.isNull() ? bool(callbacks->on_fail) : bool(done);
  if (!wants) return;
  if (callbacks->guarded && callbacks->receiver.isNull()) {
    logger().debug(
        QStringLiteral("device command callback skipped: %1 object was already deleted").arg(callbacks->receiver_type));
    return;
  }
  try {
    if (!error.isNull())
      callbacks->on_fail(error);
    else
      done();
  } catch (...) {
    // A callback's error must not leave the queued delivery (an event
    // loop handler): it is logged, and the next delivery runs as usual.
    logger().error(QStringLiteral("device command callback failed\n") + error_line(std::current_exception()));
  }
}

}  // namespace velmora::gui
