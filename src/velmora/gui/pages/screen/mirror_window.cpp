// The screen panel's native window and keyboard: finding scrcpy's window,
// adopting it into the container once it shows its first frame, keeping it
// fitted, rescuing it on screen when adoption fails; and the keyboard route
// (keys typed into the container go to the device over adb).
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <cmath>

#include "velmora/core/handler.h"
#include "velmora/gui/pages/screen/mirror_panel.h"
#include "velmora/gui/pages/screen/screencap_view.h"
#include "velmora/gui/pages/screen/screen_support.h"
#include "velmora/gui/toolkit/prompt.h"

namespace velmora::gui {

// Brings scrcpy's native window into the panel and decides how key presses reach the device.
// try_embed works tick by tick until the window has settled, then hands it to host_ and starts the
// fitting timer; if adoption fails, rescue_offscreen tries to show the window on its own. Keys go
// either straight to scrcpy's window while it holds the native focus, or through send_key and its
// batcher. The native_keyboard_ flag records the first case, and the focus handlers act only while
// it is set. Giving the keyboard back needs the window still embedded, which fixes the order in
// release_viewer.
bool MirrorPanel::embedded() const { return host_ && host_->embedded(); }

std::optional<WindowSystem::Handle> MirrorPanel::find_viewer_window() {
  // Without a process there is no pid to match against, so nothing is searched for.
  if (!session_->process()) return std::nullopt;
  return host_->find(session_->title(), session_->process()->pid());
}

// Ends both phases, the search for the window and the later fitting. The timers go through
// deleteLater because a caller may be running inside a timeout of the very timer, and the cleared
// pointers let it be called again without effect.
void MirrorPanel::stop_embed_timer() {
  if (embed_timer_) {
    embed_timer_->stop();
    embed_timer_->deleteLater();
    embed_timer_ = nullptr;
  }
  if (fit_timer_) {
    fit_timer_->stop();
    fit_timer_->deleteLater();
    fit_timer_ = nullptr;
  }
}

void MirrorPanel::try_embed() {
  if (closing_) {
    stop_embed_timer();
    return;
  }
  // Counts every tick, including those that return early below, so waiting for the container to be
  // laid out also uses up the tries.
  ++embed_tries_;
  if (!session_->process() || !session_->process()->running()) {
    stop_embed_timer();
    set_status_plain(QStringLiteral("scrcpy exited before it could be embedded. Try compat mode, or “Open in "
                                    "window”. Over Remote Desktop, scrcpy may need a local GPU."));
    return;
  }
  if (container_->width() < 80 || container_->height() < 80) return;
  WindowSystem& ws = window_system();
  const std::optional<WindowSystem::Handle> window = find_viewer_window();
  if (window) {
    if (!ws.visible(*window)) return;
    // The first sighting of a visible window only starts the clock. With the default
    // embed_settle_ms, a window first seen at 0 ms is left alone until 600 ms have passed, which
    // gives scrcpy time to draw into it.
    if (!win_first_seen_.isValid()) {
      win_first_seen_.start();
      return;
    }
    if (win_first_seen_.elapsed() < screen_timings().embed_settle_ms) return;
    stop_embed_timer();
    if (std::optional<NativeRect> client = ws.client_rect(*window);
        client && client->width >= 64 && client->height >= 64) {
      // Measured before adoption, while the window is not yet fitted to the container. A client
      // area of 1080 by 2400 gives 0.45; 540 by 1200 gives the same and sends no signal, while
      // 2400 by 1080 gives about 2.22 and is announced.
      const double aspect = static_cast<double>(client->width) / client->height;
      if (!video_aspect_ || std::abs(aspect - *video_aspect_) > 0.01) {
        video_aspect_ = aspect;
        Q_EMIT display_shape_changed();
      }
    }
    const QString error = host_->adopt(*window);
    if (!error.isEmpty()) {
      const bool rescued = rescue_offscreen(window);
      // Cleared here as well because rescue_offscreen clears it only when it succeeds, and the
      // window is not embedded in either case.
      session_->set_embed(false);
      host_->set_separate(window);
      refresh_buttons();
      set_status_plain(rescued ? QStringLiteral("Couldn't embed scrcpy — it's running in its own window instead.")
                               : QStringLiteral("Couldn't embed scrcpy; use ■ Stop display, then ↗ Open separate "
                                                "window."),
                       true);
      Q_EMIT log(QStringLiteral("[WARNING] could not embed scrcpy: %1 — %2")
                     .arg(error, rescued ? QStringLiteral("showing it in its own window instead.")
                                         : QStringLiteral("it could not be moved on screen; use ■ Stop display, then "
                                                          "↗ Open separate window.")));
      return;
    }
    hide_status();
    refresh_buttons();
    Q_EMIT log(QStringLiteral(
        "[OK] scrcpy embedded — click the device screen, then type: your keys are sent to the device."));
    fit_timer_ = new QTimer(this);
    connect(fit_timer_, &QTimer::timeout, this, &MirrorPanel::fit);
    // The fit repeats at the session's poll interval; the direct call after it saves the user from
    // waiting for the first tick.
    fit_timer_->start(session_->poll_interval());
    fit();
    return;
  }
  // Reached only while no window is found. With the defaults, 135 tries at 200 ms each make about
  // 27 s, and the next one gives up.
  if (embed_tries_ > screen_timings().embed_give_up_ticks) {
    stop_embed_timer();
    const bool rescued = rescue_offscreen();
    set_status_plain(rescued ? QStringLiteral("Couldn't embed the scrcpy window; it's running in its own window "
                                              "instead.")
                             : QStringLiteral("Couldn't find the scrcpy window to embed."),
                     true);
  }
}

bool MirrorPanel::rescue_offscreen(std::optional<WindowSystem::Handle> handle) {
  WindowSystem& ws = window_system();
  if (!ws.can_embed()) return false;
  // The caller's handle comes first, then the window the host already holds, and only then a new
  // search. If none is found, or the host cannot move it, the embed flag stays as it was.
  std::optional<WindowSystem::Handle> window = handle ? handle : host_->child();
  if (!window) window = find_viewer_window();
  if (!window) return false;
  if (!host_->rescue(*window)) return false;
  session_->set_embed(false);
  refresh_buttons();
  return true;
}

void MirrorPanel::fit() {
  if (host_) host_->fit();
}

void MirrorPanel::ensure_embedded() {
  if (closing_ || !window_system().can_embed() || !host_->embedded() || !session_->process()) return;
  const QString error = host_->reattach();
  if (!error.isEmpty()) {
    Q_EMIT log(QStringLiteral("[WARNING] could not re-attach the embedded screen: ") + error);
    return;
  }
  fit();
}

std::optional<WindowSystem::Handle> MirrorPanel::release_viewer() {
  stop_embed_timer();
  // Stops the poll and the exit watch, so the end of a viewer that is being released on purpose is
  // not reported as an ended session.
  session_->stop_watch();
  // Only if scrcpy's window still holds the keyboard; a window destroyed
  // while holding it leaves no focus at all, so the application window takes
  // it back then too.
  release_native_keyboard(nullptr, true);
  // Forgets the last reported route, so the next viewer's route is logged even if it is the same
  // one.
  keyboard_route_.clear();
  // Comes after the keyboard is given back, because release_native_keyboard does nothing once the
  // host no longer has an embedded window.
  return host_->release();
}

// ---------------------------------------------------------------- keyboard

void MirrorPanel::send_key(const DeviceKey& key, bool auto_repeat) {
  if (closing_) return;
  // The batcher is made on the first key. It asks for the display id through a callback, so that
  // the id is the panel's current one rather than the one at creation.
  if (!key_batcher_) {
    QPointer<MirrorPanel> self(this);
    key_batcher_ = new KeyBatcher(handler_, dispatcher_,
                                  [self]() -> std::optional<long long> {
                                    return self ? self->input_display_id() : std::nullopt;
                                  },
                                  this);
    connect(key_batcher_, &KeyBatcher::note, this, &MirrorPanel::log);
  }
  key_batcher_->push(key, auto_repeat);
}

void MirrorPanel::release_key(int code) {
  // Without a batcher no key was ever pushed, so there is nothing to release.
  if (key_batcher_) key_batcher_->release(code);
}

std::optional<QString> MirrorPanel::kb_mode() const { return opt_.kb_mode(); }

void MirrorPanel::type_text() {
  if (closing_) return;
  bool ok = false;
  const QString text = prompter().text(this, QStringLiteral("Type into the device"),
                                       QStringLiteral("Text to send to the focused field on the device\n(tap the field "
                                                      "in the mirror FIRST so it has the cursor):"),
                                       QString(), false, &ok);
  if (!ok || text.isEmpty()) return;
  // size counts UTF-16 units, so an emoji stored as a surrogate pair is reported as 2 characters.
  const auto count = text.size();
  Q_EMIT log(QStringLiteral("[INFO] Sending %1 character%2 to the device…")
                 .arg(count)
                 .arg(count == 1 ? QString() : QStringLiteral("s")));
  if (!dispatcher_ || !handler_) return;
  // The job holds its own handler and text and never touches the panel, so it can outlive it; the
  // callbacks reach the panel through the QPointer and stay silent once it is closing.
  auto handler = handler_;
  QPointer<MirrorPanel> self(this);
  CommandSubmitOptions<bool> options;
  options.priority = 0;
  options.receiver = this;
  options.on_done = [self](bool sent) {
    if (!self || self->closing_) return;
    if (sent)
      Q_EMIT self->log(QStringLiteral("[OK] text sent"));
    else
      Q_EMIT self->log(QStringLiteral("[WARNING] the device didn't accept injected text — make sure a text field is "
                                      "focused (tap it in the mirror first)"));
  };
  options.on_fail = [self](const QString& message) {
    if (self && !self->closing_) Q_EMIT self->log(QStringLiteral("[ERROR] type: ") + message);
  };
  dispatcher_->submit(
      [handler, text]() -> bool {
        return !screen::command_error(handler->input_text(text, DisplayArg(), true), QStringLiteral("rejected"));
      },
      std::move(options));
}

void MirrorPanel::on_container_click() {
  if (closing_ || !host_->embedded()) return;
  // Marks the next pass of focus_after_child_click as coming from a click, which lets it take the
  // focus without the container having it yet.
  click_focus_recheck_ = true;
  click_focus_timer_->start(screen_timings().click_focus_ms);
}

void MirrorPanel::focus_after_child_click() {
  if (closing_ || !host_->embedded()) return;
  const bool recheck = click_focus_recheck_;
  // Without the mark, the focus is renewed only while the container still has it, so a later pass
  // does not pull the keyboard from a widget the user has moved to.
  if (!recheck && !container_->hasFocus()) return;
  focus_embedded();
  if (recheck) {
    // Cleared before the timer is started again, so a click leads to one more look after 250 ms by
    // default and not to an endless series.
    click_focus_recheck_ = false;
    click_focus_timer_->start(screen_timings().click_recheck_ms);
  }
}

bool MirrorPanel::focus_embedded() {
  if (!container_->isVisible()) return false;
  if (ScreencapView* view = screencap_view()) {
    view->setFocus(Qt::MouseFocusReason);
    return true;
  }
  // The container takes Qt's focus before the native focus moves on to scrcpy's window. If that
  // move fails, the container still receives the keys for the adb route, and the method returns
  // true all the same.
  container_->setFocus(Qt::MouseFocusReason);
  if (host_->embedded()) {
    const bool native = host_->focus_child();
    native_keyboard_ = native;
    report_keyboard_route(native);
  }
  return true;
}

void MirrorPanel::report_keyboard_route(bool native) {
  const QString route = native ? QStringLiteral("native") : QStringLiteral("adb");
  // Logs a change of route only, as this runs at every click and every reassertion.
  if (route == keyboard_route_) return;
  keyboard_route_ = route;
  Q_EMIT log(native ? QStringLiteral("[INFO] keyboard: keys go straight to scrcpy's window (fast, with normal key "
                                     "repeat).")
                    : QStringLiteral("[INFO] keyboard: Windows did not let scrcpy's window take the keyboard; keys are "
                                     "sent over adb instead (slower)."));
}

void MirrorPanel::restore_mirror_focus(bool direct) {
  if (ScreencapView* view = screencap_view()) {
    if (direct && view->isVisible()) view->setFocus(Qt::OtherFocusReason);
    return;
  }
  if (!session_->process()) return;
  if (session_->embed()) {
    if (direct) focus_embedded();
    return;
  }
  focus_separate_window(direct);
}

void MirrorPanel::yield_keyboard() {
  // A pending click pass has to go first, or it would take the keyboard back right after it was
  // yielded.
  click_focus_timer_->stop();
  click_focus_recheck_ = false;
  release_native_keyboard(window());
  if (container_->hasFocus()) container_->clearFocus();
  if (ScreencapView* view = screencap_view(); view && view->hasFocus()) view->clearFocus();
}

void MirrorPanel::on_app_focus_changed(QWidget* old, QWidget* now) {
  if (closing_ || !native_keyboard_ || !container_) return;
  if (now == container_) {
    // Focus coming back from nothing: the application was activated from
    // outside, and Windows gave the keyboard to the container.
    if (!old) native_kb_timer_->start(screen_timings().native_kb_ms);
    return;
  }
  if (!now) return;  // the application was deactivated; the focus comes back later
  // Another widget of the application has the focus now, so the native keyboard must follow it;
  // otherwise typing would still go to scrcpy's window.
  release_native_keyboard(now);
}

void MirrorPanel::on_app_state_changed(Qt::ApplicationState state) {
  if (state == Qt::ApplicationActive && native_keyboard_ && !closing_)
    native_kb_timer_->start(screen_timings().native_kb_ms);
}

void MirrorPanel::reassert_native_keyboard() {
  if (closing_ || !native_keyboard_ || !host_->embedded()) return;
  // The delay before this call leaves time for the focus to move on, so both conditions are
  // checked afresh before the keyboard is taken.
  if (!container_->hasFocus() || !window()->isActiveWindow()) return;
  const bool native = host_->focus_child();
  // With the flag off, the focus and state handlers stop asking for the native keyboard, and keys
  // go over adb until focus_embedded succeeds again.
  if (!native) native_keyboard_ = false;
  report_keyboard_route(native);
}

void MirrorPanel::release_native_keyboard(QWidget* target, bool if_lost) {
  const bool was_native = native_keyboard_;
  // Cleared before the host is called, so a focus change raised by the release finds the flag off
  // and does not start a second one.
  native_keyboard_ = false;
  if (native_kb_timer_) native_kb_timer_->stop();
  if (!was_native || !host_ || !host_->embedded()) return;
  // effectiveWinId gives the nearest native parent's id for a widget without its own window, and 0
  // if there is none yet; the top-level window's winId, which creates one when needed, then stands
  // in.
  WId to = target ? target->effectiveWinId() : 0;
  if (!to) to = (target ? target->window() : window())->winId();
  // A lost focus is reclaimed only while this window is the active one, so that another
  // application's keyboard is not taken.
  const bool lost = if_lost && window()->isActiveWindow();
  host_->release_child_focus(static_cast<WindowSystem::Handle>(to), lost);
}

void MirrorPanel::disconnect_focus_tracking() {
  // The timer is stopped along with the connections, as a start already made would otherwise still
  // fire after tracking has ended.
  if (native_kb_timer_) native_kb_timer_->stop();
  disconnect(focus_changed_conn_);
  disconnect(state_changed_conn_);
}

}  // namespace velmora::gui
