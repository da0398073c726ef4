#pragma once
// Waiting in widget tests: runs the event loop (deferred deletions
// included) until a condition holds or the time is up.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QThread>
#include <functional>

namespace velmora::gui::test {

inline bool wait_until(const std::function<bool()>& condition, int timeout_ms = 5000) {
  QElapsedTimer timer;
  timer.start();
  for (;;) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (condition()) return true;
    if (timer.elapsed() > timeout_ms) return false;
    QThread::msleep(1);
  }
}

}  // namespace velmora::gui::test
