// The screen panel itself: the keyboard container, construction (the
// collaborators and their connections), the buttons' states, the video
// surface, layout and events; then the audio choice, the renderer and
// display calls it hands over, the compatibility default and the display
// the screen shows.
#include "velmora/gui/pages/screen/mirror_panel.h"
#include "velmora/core/handler.h"
#include "velmora/gui/pages/page_support.h"
#include "velmora/gui/pages/screen/display_picker.h"
#include "velmora/gui/pages/screen/display_selection.h"
#include "velmora/gui/pages/screen/idle_screen.h"
#include "velmora/gui/pages/screen/max_view.h"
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
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/toolkit/plain_text.h"
#include "velmora/state/settings.h"
#include "velmora/util/json.h"

namespace velmora::gui {

// ---------------------------------------------------------------- the container

EmbedContainer::EmbedContainer(KeySend send, std::function<void(int)> release, std::function<void()> clicked,
                               QWidget* parent)
    : QWidget(parent), send_(std::move(send)), release_(std::move(release)), clicked_(std::move(clicked)) {
  setObjectName(QStringLiteral("screenContainer"));
  // Strong focus lets the container take the keyboard by Tab or by click. Without it the key
  // handlers below would not be reached.
  setFocusPolicy(Qt::StrongFocus);
}

// When the helper takes the event, QWidget never sees it. In Qt, an accepted shortcut override
// makes the key arrive as an ordinary press instead of firing a window shortcut, so the press can
// still reach keyPressEvent and the device.
bool EmbedContainer::event(QEvent* event) {
  if (swallow_shortcut_override(event)) return true;
  return QWidget::event(event);
}

// Returning false tells Qt that focus did not move, so Tab and Backtab go on to keyPressEvent like
// other keys instead of walking to the next widget.
bool EmbedContainer::focusNextPrevChild(bool) { return false; }

// This only observes. Whatever the check says, the message still goes to the base class with its
// result untouched, so clicks and other native messages keep their normal handling.
bool EmbedContainer::nativeEvent(const QByteArray& event_type, void* message, long* result) {
  // A click on the adopted window goes to that window, never to Qt; the
  // parent notification is how the container learns of it.
  if (clicked_) {
    // The catch covers both the window-system check and the callback. An exception must not unwind
    // through Qt's event dispatch, so a failure here costs only this one click notice.
    try {
      if (window_system().child_button_down(event_type.toStdString(), message)) clicked_();
    } catch (...) {
    }
  }
  return QWidget::nativeEvent(event_type, message, result);
}

// Handles presses that land on the container itself rather than on an adopted window. Focus is
// taken first, so the container already holds it when the callback runs.
void EmbedContainer::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  if (clicked_) clicked_();
  QWidget::mousePressEvent(event);
}

// The event is accepted only when a sender is set and the key was forwarded. Any other key goes to
// QWidget, which ignores it so that a parent widget can still use it.
void EmbedContainer::keyPressEvent(QKeyEvent* event) {
  if (send_ && forward_device_key(event, send_)) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

// The counterpart of keyPressEvent. It has a callback of its own because a release needs only the
// key's code, while a press carries a DeviceKey and a repeat flag.
void EmbedContainer::keyReleaseEvent(QKeyEvent* event) {
  if (release_ && forward_device_key_release(event, release_)) {
    event->accept();
    return;
  }
  QWidget::keyReleaseEvent(event);
}

// ---------------------------------------------------------------- construction

MirrorPanel::MirrorPanel(const PageContext& context, bool prefer_embed, QWidget* parent)
    : TabPage(parent),
      handler_(context.handler),
      target_(context.target),
      automotive_(context.automotive),
      dispatcher_(context.dispatcher),
      opt_(context.automotive, prefer_embed, is_remote_session()) {
  // Qt finds these types by name when it has to store a signal's arguments, as in a connection
  // across threads. Without the registration such a queued call would be dropped with a warning.
  qRegisterMetaType<DisplayList>("velmora::DisplayList");
  qRegisterMetaType<std::shared_ptr<ScrcpySession>>("std::shared_ptr<velmora::ScrcpySession>");
  setObjectName(QStringLiteral("mirrorPanel"));
  // The session comes before the collaborators because the recorder, captures, renderer and scrcpy
  // objects all receive it in their constructors.
  session_ = new MirrorSession(handler_, this);

  // 1. the dispatcher (the options were read above)
  if (!dispatcher_) {
    // This dispatcher gets no Qt parent, so Qt will not delete it. The flag marks it as the
    // panel's own, as opposed to one handed in through the context.
    dispatcher_ = new DeviceCommandDispatcher();
    owns_dispatcher_ = true;
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // 2. toolbar
  toolbar_ = new ScreenToolbar(this, &opt_);
  connect(toolbar_, &ScreenToolbar::changed, this, &MirrorPanel::toolbar_changed);
  ElidingCombo* picker = toolbar_->picker();
  // The selection wraps the toolbar's picker, so the toolbar must exist first. The recorder,
  // captures, displays, renderer and scrcpy objects then share this one selection.
  selection_ = std::make_unique<DisplaySelection>(picker);
  // The display is passed as a callback and not as an id, so the recorder gets the answer for the
  // moment it asks. The picker or the running session may have changed since construction.
  recorder_ = new ScreenRecorder(
      handler_, session_, selection_.get(), &opt_, panel_id(), [this] { return input_display_id(); }, this);
  connect(recorder_, &ScreenRecorder::log, this, &MirrorPanel::log);
  // status_ is made only in step 4. The lambda reads the member when it runs, so the connection
  // can be made now, but the recorder must not emit this before then. The same holds for the
  // lambdas below that use captures_, displays_, max_, renderer_ or scrcpy_.
  connect(recorder_, &ScreenRecorder::status, this, [this](const QString& rich, bool show) {
    status_->set_record(rich);
    if (show) status_->show();
  });
  connect(recorder_, &ScreenRecorder::changed, this, &MirrorPanel::refresh_buttons);
  connect(recorder_, &ScreenRecorder::focus_back, this, [this] { restore_mirror_focus(true); });
  connect(recorder_, &ScreenRecorder::finished, this,
          [this](const QStringList& parts) { captures_->record_finished(parts); });
  connect(recorder_, &ScreenRecorder::failed, this,
          [this](const QString& message, const QString& command) { captures_->record_failed(message, command); });
  // A restart request can arrive while the panel is being closed. The check keeps it from
  // launching a new session at that point.
  connect(recorder_, &ScreenRecorder::restart, this, [this](const ScreenStartRequest& request) {
    if (!closing_) scrcpy_->request(request);
  });
  captures_ = std::make_unique<ScreenCaptures>(
      handler_, *session_, *recorder_, *selection_, *toolbar_, closing_, [this] { return input_display_id(); },
      [this] { return release_viewer(); }, *this);
  connect(captures_.get(), &ScreenCaptures::log, this, &MirrorPanel::log);
  connect(captures_.get(), &ScreenCaptures::notice, this,
          [this](const QString& text) { status_->set_plain(text, true); });
  connect(captures_.get(), &ScreenCaptures::record_notice, this, [this](const QString& rich) {
    status_->set_record(rich);
    status_->show();
  });
  connect(captures_.get(), &ScreenCaptures::record_notice_cleared, this, [this] { status_->clear_record(); });
  connect(captures_.get(), &ScreenCaptures::buttons_changed, this, &MirrorPanel::refresh_buttons);
  connect(captures_.get(), &ScreenCaptures::focus_back, this, &MirrorPanel::restore_mirror_focus);
  connect(captures_.get(), &ScreenCaptures::display_restored, this,
          [this](std::optional<long long> id) { displays_->select(id); });
  connect(captures_.get(), &ScreenCaptures::stop_asked, this,
          [this](std::shared_ptr<ScrcpySession> session, std::optional<WindowSystem::Handle> handle) {
            scrcpy_->stop_async(session, handle);
          });
  // The clicked signal carries a bool. The lambda drops it, because start() takes an optional
  // display id first and a checked state could otherwise be converted into one. The screenshot
  // button below is wired the same way for the same reason.
  connect(toolbar_->start_button(), &QToolButton::clicked, this, [this] { start(); });
  connect(toolbar_->stop_button(), &QToolButton::clicked, this, &MirrorPanel::stop);
  connect(toolbar_->popout_button(), &QToolButton::clicked, this, [this] { scrcpy_->popout(); });
  connect(toolbar_->shot_button(), &QToolButton::clicked, this, [this] { take_screenshot(); });
  connect(toolbar_->record_button(), &QToolButton::clicked, this, &MirrorPanel::toggle_record);
  connect(toolbar_->audio_button(), &QToolButton::toggled, this, &MirrorPanel::on_audio_enabled_changed);
  // The popover is built before screencap_, hence the fallback: it gets DEFAULT_FPS until the
  // capture host exists and that host's own rate afterwards.
  popover_ = new OptionsPopover(
      &opt_, toolbar_->options_button(), [this] { return screencap_ ? screencap_->fps() : ScreencapHost::DEFAULT_FPS; },
      this);
  // surface_ is still empty here and is filled in step 5, so the displays object must not use it
  // during its own construction.
  displays_ = std::make_unique<ScreenDisplays>(
      handler_, *selection_, *toolbar_, *popover_, surface_, automotive_, closing_,
      [this](const QString& message, bool restore_selection) {
        return captures_->recording_blocks(message, restore_selection);
      },
      *this);
  connect(displays_.get(), &ScreenDisplays::log, this, &MirrorPanel::log);
  connect(displays_.get(), &ScreenDisplays::displays_changed, this, &MirrorPanel::displays_changed);
  connect(displays_.get(), &ScreenDisplays::displays_failed, this, &MirrorPanel::displays_failed);
  connect(displays_.get(), &ScreenDisplays::shape_changed, this, &MirrorPanel::display_shape_changed);
  // A move restarts the mirror only when a scrcpy process or a capture view is there to be moved.
  // With nothing shown, choosing another display does not start one. This is narrower than
  // is_active(): a launch that is merely pending does not count.
  connect(displays_.get(), &ScreenDisplays::moved, this, [this](long long id) {
    if (session_->process() || screencap_view()) start(id);
  });
  // Unlike a move, this starts the display even when nothing was running. A live process is
  // stopped first, so the start that follows is asked for after the old session was told to end.
  connect(displays_.get(), &ScreenDisplays::mirror_asked, this, [this](long long id) {
    if (session_->process()) stop();
    start(id);
  });
  connect(displays_.get(), &ScreenDisplays::record_asked, this, [this](long long id) { begin_record(id, false); });
  connect(displays_.get(), &ScreenDisplays::screenshot_asked, this, [this](long long id) { take_screenshot(id); });
  // The combo box emits activated only when the user picks an entry, while currentIndexChanged
  // also fires when code changes it. Switching displays therefore hangs on the first and the idle
  // shape on the second, so filling the list from code does not pass for a user's choice.
  connect(picker, qOverload<int>(&QComboBox::activated), this,
          [this](int index) { displays_->picker_activated(index); });
  connect(picker, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { displays_->update_idle_shape(); });
  connect(popover_, &OptionsPopover::needs_sync, this, [this] {
    displays_->sync_all_displays_button();
    max_->sync();
    renderer_->sync_controls();
  });
  connect(popover_, &OptionsPopover::renderer_chosen, this, &MirrorPanel::set_screen_backend);
  // A running capture restarts at the new frame-rate cap.
  connect(popover_, &OptionsPopover::screencap_fps_chosen, this,
          [this](int fps) { screencap_->set_fps(fps, !closing_); });
  // The popover's switch and the toolbar's button share one slot, which then refreshes both, so
  // they cannot drift apart.
  connect(popover_, &OptionsPopover::audio_toggled, this, &MirrorPanel::on_audio_enabled_changed);
  connect(popover_, &OptionsPopover::embed_toggled, this, [this](bool on) { renderer_->sync_start_mode(on); });
  connect(popover_, &OptionsPopover::camera_asked, this, [this] { scrcpy_->camera(); });
  connect(popover_, &OptionsPopover::display_manager_asked, this, &MirrorPanel::show_display_manager);
  connect(popover_, &OptionsPopover::rescan_asked, this, [this] { refresh_displays(false); });
  connect(popover_, &OptionsPopover::type_text_asked, this, &MirrorPanel::type_text);
  // The popover toggles the action that belongs to the Maximize view instead of keeping a state of
  // its own.
  connect(popover_, &OptionsPopover::max_asked, this, [this] { act_max->toggle(); });
  connect(popover_, &OptionsPopover::all_displays_asked, this, &MirrorPanel::all_displays_requested);

  // 3. Maximize view
  max_ = new MaxView(this, toolbar_->max_button());
  act_max = max_->action();
  connect(max_, &MaxView::changed, this, &MirrorPanel::max_view_changed);
  connect(max_, &MaxView::labelled, popover_, &OptionsPopover::show_max);
  connect(max_, &MaxView::refit, this, &MirrorPanel::fit);
  layout->addWidget(toolbar_->widget());

  // 4. status line
  status_ = new ScreenStatus(this);
  connect(status_, &ScreenStatus::log_asked, this, [this] { scrcpy_->log_asked(); });
  connect(status_, &ScreenStatus::retry_asked, this, [this] { scrcpy_->retry_asked(); });
  layout->addWidget(status_->label());

  // 5. video container
  auto* container = new EmbedContainer([this](const DeviceKey& key, bool repeat) { send_key(key, repeat); },
                                       [this](int code) { release_key(code); },
                                       [this] {
                                         // The container is created before keyboard_, which needs
                                         // it as an argument, so a click has to be tested against
                                         // a keyboard that is not there yet as well as against a
                                         // closing panel.
                                         if (!closing_ && keyboard_) keyboard_->clicked();
                                       },
                                       this);
  // A native window of its own gives the container a handle that a foreign window can be adopted
  // into, and lets nativeEvent receive the parent notifications about clicks on that window.
  container->setAttribute(Qt::WA_NativeWindow);
  // Qt does not paint a style sheet background on a custom QWidget subclass unless this attribute
  // is set.
  container->setAttribute(Qt::WA_StyledBackground);
  container->setMinimumHeight(200);
  surface_ = std::make_unique<VideoSurface>(container, automotive_);
  connect(surface_.get(), &VideoSurface::active_changed, this, &MirrorPanel::video_active_changed);
  connect(surface_.get(), &VideoSurface::shape_changed, this, &MirrorPanel::display_shape_changed);
  // The surface can report a resize before screencap_ is created a few lines further on, hence the
  // check.
  connect(surface_.get(), &VideoSurface::resized, this, [this] {
    if (screencap_) screencap_->fit();
  });
  // The capture view is fetched through a callback because it comes and goes with the capture,
  // while the keyboard object stays.
  keyboard_ = new ScreenKeyboard(this, container, surface_->host(), [this]() -> QWidget* { return screencap_view(); });
  connect(keyboard_, &ScreenKeyboard::log, this, &MirrorPanel::log);
  // Keys typed on the capture view use the same send_key and release_key as those typed on the
  // container, so both ways of showing the screen share one path to the device.
  screencap_ = new ScreencapHost(
      handler_, dispatcher_, container, [this](const DeviceKey& key, bool auto_repeat) { send_key(key, auto_repeat); },
      [this](int code) { release_key(code); }, this);
  connect(screencap_, &ScreencapHost::log, this, &MirrorPanel::log);
  // The renderer takes the surface and the capture host by dereferencing them, so both must exist
  // before this line.
  renderer_ = std::make_unique<ScreenRenderer>(opt_, *session_, *recorder_, *selection_, *toolbar_, *popover_,
                                               *surface_, *screencap_, closing_);
  connect(renderer_.get(), &ScreenRenderer::log, this, &MirrorPanel::log);
  connect(renderer_.get(), &ScreenRenderer::notice, this,
          [this](const QString& text) { status_->set_plain(text, true); });
  connect(renderer_.get(), &ScreenRenderer::rich_notice, this, [this](const QString& rich) {
    status_->show();
    status_->set(rich, true);
  });
  connect(renderer_.get(), &ScreenRenderer::notice_cleared, this, [this] { status_->clear(); });
  connect(renderer_.get(), &ScreenRenderer::buttons_changed, this, &MirrorPanel::refresh_buttons);
  // A request that names no display means the one in use now. input_display_id() may itself return
  // nothing, which stands for the default display.
  connect(renderer_.get(), &ScreenRenderer::switch_asked, this,
          [this](std::optional<long long> display, std::optional<bool> embed) {
            start(display ? display : input_display_id(), std::nullopt, embed);
          });
  connect(renderer_.get(), &ScreenRenderer::screen_ready, this, &MirrorPanel::screen_ready);
  connect(renderer_.get(), &ScreenRenderer::screen_failed, this, &MirrorPanel::screen_failed);
  // Built last because it takes the surface, the captures and the renderer, all dereferenced here.
  // Moving it up would dereference pointers that are still empty.
  scrcpy_ = std::make_unique<ScreenScrcpy>(
      handler_, target_, *session_, opt_, *popover_, *recorder_, *selection_, *surface_, *captures_, *renderer_,
      automotive_, closing_, panel_id(), [this] { return input_display_id(); }, [this] { return release_viewer(); },
      *this);
  connect(scrcpy_.get(), &ScreenScrcpy::log, this, &MirrorPanel::log);
  // A false show is passed on as nullopt and not as false, so a notice sent this way never carries
  // an explicit order to hide the line. The rich notice below does the same.
  connect(scrcpy_.get(), &ScreenScrcpy::notice, this, [this](const QString& text, bool show) {
    status_->set_plain(text, show ? std::optional<bool>(true) : std::nullopt);
  });
  connect(scrcpy_.get(), &ScreenScrcpy::rich_notice, this, [this](const QString& rich, bool show) {
    status_->set(rich, show ? std::optional<bool>(true) : std::nullopt);
  });
  connect(scrcpy_.get(), &ScreenScrcpy::record_notice, this,
          [this](const QString& rich) { status_->set_record(rich); });
  connect(scrcpy_.get(), &ScreenScrcpy::notice_kept_as_record, this, [this] { status_->keep_as_record(); });
  connect(scrcpy_.get(), &ScreenScrcpy::notice_shown, this, [this] { status_->show(); });
  connect(scrcpy_.get(), &ScreenScrcpy::notice_cleared, this, [this] { status_->clear(); });
  connect(scrcpy_.get(), &ScreenScrcpy::buttons_changed, this, &MirrorPanel::refresh_buttons);
  connect(scrcpy_.get(), &ScreenScrcpy::screen_ready, this, &MirrorPanel::screen_ready);
  connect(scrcpy_.get(), &ScreenScrcpy::screen_failed, this, &MirrorPanel::screen_failed);
  connect(scrcpy_.get(), &ScreenScrcpy::screen_stopped, this, &MirrorPanel::screen_stopped);
  // The capture host's signals are wired only now because their handlers go through renderer_.
  connect(screencap_, &ScreencapHost::first_frame, this, [this] { renderer_->screencap_ready(); });
  connect(screencap_, &ScreencapHost::frame_shape_changed, this, [this] { renderer_->screencap_shape(); });
  connect(screencap_, &ScreencapHost::ended, this,
          [this](const QString& message, bool failed) { renderer_->screencap_ended(message, failed); });
  connect(screencap_, &ScreencapHost::stats_changed, this, [this] { renderer_->sync_chip(); });
  connect(surface_->idle()->btn_start, &QPushButton::clicked, this, [this] { start(); });
  connect(surface_->idle()->btn_window, &QPushButton::clicked, this, [this] { scrcpy_->popout(); });
  // The stretch factor of 1 gives the container the height that the toolbar and the status line
  // leave over.
  layout->addWidget(container, 1);

  // 6. start mode, renderer controls, surface
  toolbar_->show_audio();
  renderer_->sync_start_mode();
  renderer_->sync_controls();
  surface_->set_active(false);
  // The first refresh has to come last: it reads the session, captures and recorder and writes to
  // the toolbar, popover, renderer and surface, without checking any of them for null.
  refresh_buttons();

  // 7. what the tab hears of the screen
  connect(this, &MirrorPanel::displays_changed, this, &TabPage::display_list_changed);
  // These relays are made after the first refresh, so signals emitted during the set-up above do
  // not travel on through them.
  connect(this, &MirrorPanel::all_displays_requested, this, &TabPage::all_displays_asked);
  connect(this, &MirrorPanel::video_active_changed, this, &TabPage::screen_active_changed);
}

// Closing happens in the destructor's body, while the collaborators still exist. The members are
// destroyed after it, and the child objects after those.
MirrorPanel::~MirrorPanel() { close_panel(); }

// The id is the panel's address in hex, so a panel at 0x1f40 gets "1f40". It is unique among
// living panels of this process but may recur once a panel is gone, and it means nothing in a
// later run.
QString MirrorPanel::panel_id() const { return QString::number(reinterpret_cast<quintptr>(this), 16); }

QWidget* MirrorPanel::video_container() const { return surface_->container(); }

// ---------------------------------------------------------------- buttons

bool MirrorPanel::is_active() const {
  // Active is wider than having a running process: a pending launch, a stop under way, a pending
  // ladder and a capture view count too. The screen therefore does not look idle between two
  // attempts or while a stop is still finishing.
  return session_->process() || session_->launch_pending() || session_->stopping() || session_->ladder().pending() ||
         screencap_view();
}

// Collects the state once and hands it to every part that shows it. Most collaborators' change
// signals end here, so it must be cheap to repeat and must not depend on which of them called.
void MirrorPanel::refresh_buttons() {
  const bool active = is_active();
  ScreenToolbar::State state;
  state.active = active;
  state.stopping = session_->stopping();
  state.launching = session_->launch_pending();
  state.shooting = captures_->shooting();
  state.rec_starting = recorder_->starting();
  state.rec_finalizing = recorder_->finalizing();
  state.recording = recorder_->recording();
  toolbar_->show_state(state);
  popover_->enable_display_manager();
  renderer_->sync_controls();
  renderer_->sync_chip();
  // The surface gets the same value as the toolbar state above, so the two cannot disagree within
  // one refresh. The toolbar's width is noted last, after the buttons have been updated.
  surface_->set_active(active);
  toolbar_->note_width();
}

// ---------------------------------------------------------------- layout metrics

int MirrorPanel::toolbar_width() const { return toolbar_->one_row_width(); }

// A negative width asks for the height in use now, any other for the height the toolbar and status
// line would need at that width. A panel 700 high with a container of 560 gives 140.
int MirrorPanel::chrome_height(int width) const {
  if (width < 0) {
    if (height() <= 0) return 0;
    // Before the layout has settled, the container can be taller than the panel. With a panel of
    // 150 and the container at its minimum of 200 the difference is -50, which is reported as 0.
    return std::max(0, height() - surface_->container()->height());
  }
  // A width of 0 is raised to 1, so the two height calculations never receive an empty width.
  const int w = std::max(1, width);
  return toolbar_->height_at(w) + status_->height_at(w);
}

void MirrorPanel::add_toolbar_widget(QWidget* widget) { toolbar_->add_widget(widget); }

// Pausing slows the polling down and does not stop it, so a session that ends is still noticed,
// only later. The window watch takes its interval back from the session so that both run at the
// same pace.
void MirrorPanel::set_polling_paused(bool paused) {
  session_->set_poll_interval(paused ? screen_timings().idle_poll_ms : screen_timings().poll_ms);
  scrcpy_->window_watch()->set_fit_interval(session_->poll_interval());
}

// ---------------------------------------------------------------- events

void MirrorPanel::showEvent(QShowEvent* event) {
  TabPage::showEvent(event);
  // The start mode is brought up to date before the buttons are refreshed, so the page does not
  // appear with the state it had when it was last hidden.
  renderer_->sync_start_mode();
  refresh_buttons();
}

// The base class handles the resize first, then the view is fitted to the new size.
void MirrorPanel::resizeEvent(QResizeEvent* event) {
  TabPage::resizeEvent(event);
  fit();
}

void MirrorPanel::shown() { max_->resume(); }

// Suspending pairs with the resume in shown(). The keyboard is given up too, so keys stop going to
// a screen that is no longer visible; shown() does not itself take it back.
void MirrorPanel::hidden() {
  max_->suspend();
  yield_keyboard();
}

// The automotive default is applied on every call, the size only when there is one. A size made of
// blanks trims to nothing and leaves the earlier default in place.
void MirrorPanel::facts_learnt(const DeviceFacts& facts, bool automotive) {
  set_automotive_default(automotive);
  const QString size = facts.display_size.trimmed();
  if (!size.isEmpty()) set_default_display_size(size);
}

// ================================================================ options
//
// The options themselves are the popover's (options_popover.h) and the
// renderer's (screen_renderer.h); the audio choice is the only saved one.

// ---------------------------------------------------------------- audio

void MirrorPanel::on_audio_enabled_changed(bool on) {
  // The option is set before the two show_audio() calls because they take no argument and have to
  // find the new value in the shared options.
  opt_.audio = on;
  popover_->show_audio();
  toolbar_->show_audio();
  opt_.save_audio();
  // The choice does not reach a scrcpy session that is already running or launching, so the log
  // says a restart is needed. With neither present, the next start picks it up and nothing is
  // logged.
  if (session_->process() || session_->launch_pending())
    Q_EMIT log(QStringLiteral("[INFO] audio setting saved — restart the display to apply it"));
}

// ---------------------------------------------------------------- renderer (screen_renderer.h)

ScreenBackend MirrorPanel::start_mode() const { return renderer_->start_mode(); }

void MirrorPanel::set_screen_backend(std::optional<ScreenBackend> backend) { renderer_->set_backend(backend); }

void MirrorPanel::apply_default_backend(QWidget* root, const QString& previous) {
  if (!root) return;
  // findChildren searches below the root only, so a root that is itself a panel has to be added
  // separately.
  QList<MirrorPanel*> panels = root->findChildren<MirrorPanel*>();
  if (auto* self = qobject_cast<MirrorPanel*>(root)) panels.prepend(self);
  // The setting's text as read before the change: a name that stands for no
  // renderer was scrcpy, as ScreenOptions reads it.
  const ScreenBackend before = screen_backend_from_text(previous).value_or(ScreenBackend::Scrcpy);
  // The panels are held through guarded pointers, because handling one panel's change may delete
  // another. A deleted panel then reads as null and is skipped, where a raw pointer would dangle.
  for (const QPointer<MirrorPanel>& panel : QList<QPointer<MirrorPanel>>(panels.begin(), panels.end()))
    if (panel) panel->renderer_->default_changed(before);
}

// ---------------------------------------------------------------- compatibility default and theme

void MirrorPanel::set_automotive_default(bool automotive) {
  // The member is set first, so the updates that follow work from the new default. The start mode
  // is synced last, after the popover and the displays have been told.
  automotive_ = automotive;
  popover_->set_compat_default(automotive);
  if (surface_) displays_->update_idle_shape();
  displays_->sync_all_displays_button();
  renderer_->sync_start_mode();
}

void MirrorPanel::refresh_theme() {
  // A theme change can still arrive while the panel is closing, when the controls are no longer to
  // be touched.
  if (closing_) return;
  refresh_buttons();
}

// ================================================================ displays
//
// The displays themselves are the panel's ScreenDisplays (screen_displays.h); the
// panel answers which display the screen shows and its shape.

bool MirrorPanel::scanning() const { return displays_->scanning(); }

void MirrorPanel::refresh_displays(bool quiet) { displays_->refresh(quiet); }

void MirrorPanel::set_displays(const DisplayList& displays, bool quiet) {
  // A list that arrives after closing has begun is dropped, so it neither refills the picker nor
  // sets off further work.
  if (closing_) return;
  displays_->accept(displays, quiet);
}

const DisplayList& MirrorPanel::displays() const { return selection_->displays(); }

void MirrorPanel::set_default_display_size(const QString& size) { displays_->set_default_size(size); }

void MirrorPanel::set_fixed_display(const DisplayInfo& display) { displays_->fix(display); }

void MirrorPanel::show_display_manager() { displays_->show_manager(); }

// Until the surface exists there is no shape to report, so callers get 16:9, about 1.78, instead
// of a zero they might divide by.
double MirrorPanel::display_aspect() const {
  if (surface_) return surface_->aspect();
  return 16.0 / 9.0;
}

// A running screen wins over the picker: with a session on display 2 and the picker at 5, input
// goes to 2, and to 5 once the screen is inactive. An active screen whose spec names no display
// also falls back to the picker.
std::optional<long long> MirrorPanel::input_display_id() const {
  std::optional<long long> id;
  if (is_active() && session_->spec().display_id)
    id = session_->spec().display_id;
  else
    id = selection_->current_id();
  // Display 0 is Android's default display, so it is reported as no id at all. Callers need to
  // handle only one form of "the default display".
  if (!id || *id == 0) return std::nullopt;
  return id;
}

// Null both before the capture host exists and while it has no view. That is why callers can use
// the result as a plain test for a capture on screen.
ScreencapView* MirrorPanel::screencap_view() const { return screencap_ ? screencap_->view() : nullptr; }

}  // namespace velmora::gui
