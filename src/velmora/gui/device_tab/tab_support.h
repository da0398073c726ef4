#pragma once
// Small helpers the device tab and its collaborators share: how a header
// action's work is judged on its worker, the steady clock, and ending or
// parking worker threads. Not for use outside the device tab's sources
// (device_tab/).
#include <QString>
#include <QThread>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <variant>

#include "velmora/gui/device_tab/action_result.h"
#include "velmora/gui/toolkit/job.h"

namespace velmora::gui {

namespace detail {

// The text a header action's success step reads of its value: the text a
// handler call gave; "true" or "false" for a yes or no; nothing for a value
// without text (no value, a command result, an image's bytes).
inline QString action_text(const QString& v) { return v; }
inline QString action_text(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }
inline QString action_text(std::monostate) { return {}; }
inline QString action_text(const CommandResult&) { return {}; }
inline QString action_text(const std::variant<QString, QByteArray>& v) {
  if (const auto* text = std::get_if<QString>(&v)) return *text;
  return {};
}

// A job function that runs `work` (a handler call returning its result)
// and judges the result with the tab's decoder.
template <typename F>
std::function<ActionOutcome()> action_work(F work) {
  return [work = std::move(work)]() mutable {
    const auto result = work();
    ActionOutcome outcome;
    outcome.error = action_error(result);
    if (!outcome.error) outcome.text = action_text(action_value(result));
    return outcome;
  };
}

// Seconds on the steady clock.
double steady_seconds();

// Ends a worker the tab no longer listens to: parked while it runs (or has
// not been started: then it is deleted), never waited on.
void retire_thread(QThread* thread);

// Runs `fn` on a parked worker job that reports to no one and that the
// application's exit waits for (a handler's final disconnect).
void start_parked(std::function<void()> fn);

// Counts down as threads finish; wait() blocks its (worker) caller until
// every added thread has finished. add() runs on the thread that owns the
// QThread object (the UI thread); the thread may end at any moment.
class FinishLatch {
 public:
  static void add(const std::shared_ptr<FinishLatch>& latch, QThread* thread);
  void wait();
  int pending() const;

 private:
  void one_done();
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int remaining_ = 0;
};

}  // namespace detail

}  // namespace velmora::gui
