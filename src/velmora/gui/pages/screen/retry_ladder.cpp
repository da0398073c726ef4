// The retry ladder of the screen panel's scrcpy starts.
#include "velmora/gui/pages/screen/retry_ladder.h"

#include <QPointer>
#include <QTimer>

#include "velmora/gui/pages/screen/mirror_session.h"

namespace velmora::gui {

// Three failed starts in a row give Again, Compat and GiveUp, with rung_ going 0, 1, 2 and back to
// 0. The output is examined on every rung, the last included.
RetryLadder::Rung RetryLadder::climb(const QString& output) {
  const QString lower = output.toLower();
  if (lower.contains(QLatin1String("opengl")) || lower.contains(QLatin1String("render"))) avoid_opengl_ = true;
  if (rung_ == 0) {
    rung_ = 1;
    return Rung::Again;
  }
  if (rung_ == 1) {
    rung_ = 2;
    return Rung::Compat;
  }
  rung_ = 0;
  return Rung::GiveUp;
}

void RetryLadder::schedule(std::function<void()> action) {
  const int generation = ++generation_;
  pending_ = true;
  Q_EMIT changed();
  QPointer<RetryLadder> self(this);
  // After schedule() runs twice the first timer holds 1 and finds 2, so it does nothing. pending_
  // falls before the action, which may therefore schedule again.
  QTimer::singleShot(screen_timings().retry_ms, this, [self, generation, action = std::move(action)] {
    if (!self || self->closed_ || self->generation_ != generation) return;
    self->pending_ = false;
    Q_EMIT self->changed();
    action();
  });
}

void RetryLadder::cancel() {
  ++generation_;
  pending_ = false;
}

void RetryLadder::close() {
  closed_ = true;
  cancel();
}

}  // namespace velmora::gui
