// The screen panel's keyboard route between scrcpy's window and adb.
#include "velmora/gui/pages/screen/screen_keyboard.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "velmora/gui/pages/screen/mirror_session.h"
#include "velmora/gui/pages/screen/window_host.h"

namespace velmora::gui {

// The two connections to the application object are kept as handles because close() has to cut
// exactly these. Both timers are single-shot, so starting one again while it is pending only moves
// its deadline.
ScreenKeyboard::ScreenKeyboard(QWidget* panel, QWidget* container, WindowHost* host, std::function<QWidget*()> view)
    : QObject(panel), panel_(panel), container_(container), host_(host), view_(std::move(view)) {
  click_timer_ = new QTimer(this);
  click_timer_->setSingleShot(true);
  connect(click_timer_, &QTimer::timeout, this, &ScreenKeyboard::after_click);
  reassert_timer_ = new QTimer(this);
  reassert_timer_->setSingleShot(true);
  connect(reassert_timer_, &QTimer::timeout, this, &ScreenKeyboard::reassert);
  focus_changed_ = connect(qApp, &QApplication::focusChanged, this, &ScreenKeyboard::on_focus_changed);
  state_changed_ = connect(qApp, &QGuiApplication::applicationStateChanged, this, &ScreenKeyboard::on_state_changed);
}

void ScreenKeyboard::clicked() {
  if (closing_ || !host_->embedded()) return;
  click_recheck_ = true;
  click_timer_->start(screen_timings().click_focus_ms);
}

// Runs twice for a click. The first pass finds the recheck flag set, hands the keyboard over
// whatever has the focus, clears the flag and starts the shorter or longer recheck wait. The
// second pass hands over again only if the container still has the focus, so it does not pull the
// keyboard from a widget chosen in between.
void ScreenKeyboard::after_click() {
  if (closing_ || !host_->embedded()) return;
  const bool recheck = click_recheck_;
  if (!recheck && !container_->hasFocus()) return;
  focus_embedded();
  if (recheck) {
    click_recheck_ = false;
    click_timer_->start(screen_timings().click_recheck_ms);
  }
}

bool ScreenKeyboard::focus_embedded() {
  if (!container_->isVisible()) return false;
  // A screencap view takes Qt's focus directly; the native flag and the logged route stay as they
  // were.
  if (QWidget* view = view_ ? view_() : nullptr) {
    view->setFocus(Qt::MouseFocusReason);
    return true;
  }
  container_->setFocus(Qt::MouseFocusReason);
  if (host_->embedded()) {
    const bool native = host_->focus_child();
    native_ = native;
    report(native);
  }
  return true;
}

void ScreenKeyboard::report(bool native) {
  const QString route = native ? QStringLiteral("native") : QStringLiteral("adb");
  if (route == route_) return;
  route_ = route;
  Q_EMIT log(native ? QStringLiteral("[INFO] keyboard: keys go straight to scrcpy's window (fast, with normal key "
                                     "repeat).")
                    : QStringLiteral("[INFO] keyboard: Windows did not let scrcpy's window take the keyboard; keys are "
                                     "sent over adb instead (slower)."));
}

void ScreenKeyboard::yield() {
  // A pending click pass would otherwise hand the keyboard straight back after it was given up.
  click_timer_->stop();
  click_recheck_ = false;
  release(panel_->window());
}

void ScreenKeyboard::on_focus_changed(QWidget* old, QWidget* now) {
  if (closing_ || !native_ || !container_) return;
  if (now == container_) {
    // Focus coming back from nothing: the application was activated from
    // outside, and Windows gave the keyboard to the container.
    if (!old) reassert_timer_->start(screen_timings().native_kb_ms);
    return;
  }
  if (!now) return;  // the application was deactivated; the focus comes back later
  release(now);
}

// Activation can also arrive as a focus change from nothing to the container. Both start the same
// timer, so one reassert follows.
void ScreenKeyboard::on_state_changed(Qt::ApplicationState state) {
  if (state == Qt::ApplicationActive && native_ && !closing_) reassert_timer_->start(screen_timings().native_kb_ms);
}

void ScreenKeyboard::reassert() {
  // Everything is checked again because the state may have changed during the delay. After a
  // refused hand-over the native flag is off, so later activations do not retry; only
  // focus_embedded() turns it on again.
  if (closing_ || !native_ || !host_->embedded()) return;
  if (!container_->hasFocus() || !panel_->window()->isActiveWindow()) return;
  const bool native = host_->focus_child();
  if (!native) native_ = false;
  report(native);
}

void ScreenKeyboard::release(QWidget* target, bool if_lost) {
  const bool was_native = native_;
  // Cleared before the early return, so a second release finds nothing to give back.
  native_ = false;
  reassert_timer_->stop();
  if (!was_native || !host_->embedded()) return;
  // A widget without a native window gives 0 here; winId() on its top-level window then creates a
  // handle if needed.
  WId to = target ? target->effectiveWinId() : 0;
  if (!to) to = (target ? target->window() : panel_->window())->winId();
  const bool lost = if_lost && panel_->window()->isActiveWindow();
  host_->release_child_focus(static_cast<WindowSystem::Handle>(to), lost);
}

void ScreenKeyboard::close() {
  closing_ = true;
  click_timer_->stop();
  reassert_timer_->stop();
  disconnect(focus_changed_);
  disconnect(state_changed_);
}

}  // namespace velmora::gui
