// The screen panel's start and stop (handed to its ScreenScrcpy, screen_scrcpy.h),
// its teardown and the workers it waits for; its Record and Screenshot
// (handed to its ScreenCaptures, screen_captures.h); then scrcpy's native window
// and the keyboard.
#include <QPointer>
#include <cmath>

#include "velmora/core/handler.h"
#include "velmora/gui/pages/page_support.h"
#include "velmora/gui/pages/screen/display_selection.h"
#include "velmora/gui/pages/screen/max_view.h"
#include "velmora/gui/pages/screen/mirror_panel.h"
#include "velmora/gui/pages/screen/options_popover.h"
#include "velmora/gui/pages/screen/screen_captures.h"
#include "velmora/gui/pages/screen/screen_displays.h"
#include "velmora/gui/pages/screen/screen_keyboard.h"
#include "velmora/gui/pages/screen/screen_recorder.h"
#include "velmora/gui/pages/screen/screen_renderer.h"
#include "velmora/gui/pages/screen/screen_scrcpy.h"
#include "velmora/gui/pages/screen/screen_status.h"
#include "velmora/gui/pages/screen/screen_support.h"
#include "velmora/gui/pages/screen/screen_toolbar.h"
#include "velmora/gui/pages/screen/screencap_host.h"
#include "velmora/gui/pages/screen/screencap_view.h"
#include "velmora/gui/pages/screen/video_surface.h"
#include "velmora/gui/pages/screen/window_watch.h"
#include "velmora/gui/toolkit/prompter.h"

namespace velmora::gui {

// Passes start, stop, recording and screenshot requests on to the panel's helpers, and keeps the
// work that spans several of them: teardown, letting go of scrcpy's window, and the keyboard's way
// to the device. Teardown sets closing_ before anything else, and the key, text and re-attach
// calls then do nothing. A scrcpy process is given up in a fixed order: release_viewer() frees the
// keyboard and the window, session_->take() hands over the process, and only then is it stopped in
// the background.
void MirrorPanel::start_screen(const ScreenStartRequest& request) {
  start(request.display_id, request.compat, request.embed, request.record, request.record_format, request.camera);
}

void MirrorPanel::start(std::optional<long long> display_id, std::optional<bool> compat, std::optional<bool> embed,
                        std::optional<QString> record, std::optional<QString> record_format,
                        std::optional<QString> camera) {
  // Fields that were not given stay empty in the request, so the receiver can tell them from an
  // explicit false or 0.
  StartRequest r;
  r.display_id = display_id;
  r.compat = compat;
  r.embed = embed;
  r.record = std::move(record);
  r.record_format = std::move(record_format);
  r.camera = std::move(camera);
  scrcpy_->request(std::move(r));
}

void MirrorPanel::stop() { scrcpy_->stop(); }

void MirrorPanel::set_video_budget(std::optional<QString> bit_rate, std::optional<long long> max_fps) {
  session_->set_video_budget(std::move(bit_rate), std::move(max_fps));
}

void MirrorPanel::close_panel() noexcept {
  if (closing_) return;
  // Set before the first step, so that callbacks arriving during teardown already see it. A second
  // call returns at once, even if the first was cut short by an exception.
  closing_ = true;
  try {
    // No retry nor queued start; a pending launch is cancelled
    session_->close();
    recorder_->close();
    if (key_batcher_) key_batcher_->stop();
    keyboard_->close();
    max_->close();
    // An active recording is finalized while session_ still holds its process; the take() further
    // down removes it.
    captures_->finalize_record();
    captures_->close_shots();
    displays_->close();
    scrcpy_->window_watch()->close();
    session_->stop_watch();
    recorder_->stop_watch();
    {
      // The window is released before the process is taken, and its handle travels with the
      // process to the background stop. With no process there is nothing to stop, but the keyboard
      // and the watches are still released.
      const std::optional<WindowSystem::Handle> handle = release_viewer();
      std::shared_ptr<ScrcpySession> session = session_->take();
      if (session) scrcpy_->stop_async(session, handle);
    }
    renderer_->stop_screencap();
    if (owns_dispatcher_) {
      // Ownership ends here, but the dispatcher's thread may still be running. retired_ is set
      // first so that shutdown_threads() can go on reporting it; as a QPointer it turns null once
      // the object is deleted. A dispatcher that came from the context is left untouched.
      retired_ = dispatcher_;
      dispatcher_ = nullptr;
      owns_dispatcher_ = false;
      retire_dispatcher(retired_);
    }
    // Gathered this late because the steps above can start workers of their own. Parking them
    // keeps the close from blocking the UI thread.
    for (QThread* t : shutdown_threads()) park_thread(t);
    session_->retire_log();
  } catch (...) {
    // teardown goes on; nothing here may escape a destructor
  }
}

QList<QThread*> MirrorPanel::shutdown_threads() const noexcept {
  QList<QThread*> out;
  auto add = [&out](const QPointer<QThread>& t) {
    // Finished threads are left out, and a thread reported by more than one helper is listed once.
    if (thread_running(t) && !out.contains(t.data())) out.append(t.data());
  };
  add(displays_->scan_thread());
  for (const QPointer<QThread>& t : recorder_->running_threads()) add(t);
  for (const QPointer<QThread>& t : session_->running_threads()) add(t);
  if (screencap_)
    for (const QPointer<QThread>& t : screencap_->running_threads()) add(t);
  // While the panel owns its dispatcher, that thread is the candidate; afterwards it is the
  // retired one, if it still exists. A dispatcher shared through the context matches neither case
  // and is not listed.
  QThread* own = owns_dispatcher_ ? dispatcher_ : retired_.data();
  if (own && own->isRunning() && !out.contains(own)) out.append(own);
  return out;
}

// ================================================================ record
//
// Record and Screenshot are the panel's ScreenCaptures (screen_captures.h).

void MirrorPanel::toggle_record() { captures_->toggle_record(); }

void MirrorPanel::begin_record(std::optional<long long> display_id, bool use_picker) {
  captures_->begin_record(display_id, use_picker);
}

void MirrorPanel::take_screenshot(std::optional<long long> display_id) { captures_->take_screenshot(display_id); }

// ================================================================ window
//
// The screen panel's native window and keyboard: finding scrcpy's window,
// adopting it into the container once it shows its first frame, keeping it
// fitted, rescuing it on screen when adoption fails; and the keyboard route
// (keys typed into the container go to the device over adb).

bool MirrorPanel::embedded() const { return surface_ && surface_->embedded(); }

void MirrorPanel::fit() {
  if (surface_) surface_->host()->fit();
}

void MirrorPanel::ensure_embedded() {
  if (closing_ || !window_system().can_embed() || !surface_->embedded() || !session_->process()) return;
  // Reached only with an adopted window and a scrcpy process. An error text means the window is
  // not attached, so it is logged and the fit is skipped.
  const QString error = surface_->host()->reattach();
  if (!error.isEmpty()) {
    Q_EMIT log(QStringLiteral("[WARNING] could not re-attach the embedded screen: ") + error);
    return;
  }
  fit();
}

std::optional<WindowSystem::Handle> MirrorPanel::release_viewer() {
  // Both watches stop before the window is let go, so that neither acts on a window already being
  // released. The returned handle is what the background stop of scrcpy is given.
  scrcpy_->window_watch()->stop();
  session_->stop_watch();
  // Only if scrcpy's window still holds the keyboard; a window destroyed
  // while holding it leaves no focus at all, so the application window takes
  // it back then too.
  keyboard_->release(nullptr, true);
  keyboard_->forget_route();
  return surface_->host()->release();
}

// ---------------------------------------------------------------- keyboard

void MirrorPanel::send_key(const DeviceKey& key, bool auto_repeat) {
  if (closing_) return;
  if (!key_batcher_) {
    // Made on the first key and owned by the panel. It asks for the display through a callback
    // instead of keeping a fixed id, so a changed selection needs no new batcher; once the panel
    // is gone the callback yields no display.
    QPointer<MirrorPanel> self(this);
    key_batcher_ = new KeyBatcher(
        handler_, dispatcher_,
        [self]() -> std::optional<long long> { return self ? self->input_display_id() : std::nullopt; }, this);
    connect(key_batcher_, &KeyBatcher::note, this, &MirrorPanel::log);
  }
  key_batcher_->push(key, auto_repeat);
}

void MirrorPanel::release_key(int code) {
  // Without a batcher no key was ever pushed, so there is nothing to release.
  if (key_batcher_) key_batcher_->release(code);
}

void MirrorPanel::type_text() {
  if (closing_) return;
  bool ok = false;
  const QString text = prompter().text(this, QStringLiteral("Type into the device"),
                                       QStringLiteral("Text to send to the focused field on the device\n(tap the field "
                                                      "in the mirror FIRST so it has the cursor):"),
                                       QString(), false, &ok);
  if (!ok || text.isEmpty()) return;
  const auto count = text.size();
  Q_EMIT log(QStringLiteral("[INFO] Sending %1 character%2 to the device…")
                 .arg(count)
                 .arg(count == 1 ? QString() : QStringLiteral("s")));
  if (!dispatcher_ || !handler_) return;
  // The job gets its own shared reference to the handler and never touches the panel, which may be
  // destroyed while the text is being sent. The callbacks check the panel through the QPointer and
  // stay silent once it is closing.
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
      Q_EMIT self->log(
          QStringLiteral("[WARNING] the device didn't accept injected text — make sure a text field is "
                         "focused (tap it in the mirror first)"));
  };
  options.on_fail = [self](const QString& message) {
    if (self && !self->closing_) Q_EMIT self->log(QStringLiteral("[ERROR] type: ") + message);
  };
  // The result is true when command_error() finds no error. Text the device rejects is therefore a
  // normal false result that reaches on_done, not on_fail.
  dispatcher_->submit(
      [handler, text]() -> bool {
        return !screen::command_error(handler->input_text(text, DisplayArg(), true), QStringLiteral("rejected"));
      },
      std::move(options));
}

void MirrorPanel::restore_mirror_focus(bool direct) {
  // Exactly one route applies: the screencap view, the embedded scrcpy window or the separate one.
  // With `direct` false the first two leave the focus where it is, and only the separate window's
  // route is still called.
  if (ScreencapView* view = screencap_view()) {
    if (direct && view->isVisible()) view->setFocus(Qt::OtherFocusReason);
    return;
  }
  if (!session_->process()) return;
  if (session_->embed()) {
    if (direct) keyboard_->focus_embedded();
    return;
  }
  scrcpy_->focus_separate_window(direct);
}

void MirrorPanel::yield_keyboard() {
  keyboard_->yield();
  // Focus is cleared only where the screen itself holds it, so a field the user has already moved
  // to keeps its own.
  if (video_container()->hasFocus()) video_container()->clearFocus();
  if (ScreencapView* view = screencap_view(); view && view->hasFocus()) view->clearFocus();
}

}  // namespace velmora::gui
