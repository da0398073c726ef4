// The screen panel's side of its scrcpy session (mirror_session.h): the one
// start entry with its guards, the window title, what a launch, readiness,
// a hung start, an end and the retry ladder tell the user, the log dialog,
// stopping, and the panel's teardown; then its recording and screenshots,
// and scrcpy's native window and the keyboard.
#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "velmora/core/handler.h"
#include "velmora/gui/pages/page_support.h"
#include "velmora/gui/pages/screen/idle_screen.h"
#include "velmora/gui/pages/screen/mirror_panel.h"
#include "velmora/gui/pages/screen/scrcpy_workers.h"
#include "velmora/gui/pages/screen/screen_captures.h"
#include "velmora/gui/pages/screen/screen_displays.h"
#include "velmora/gui/pages/screen/screen_renderer.h"
#include "velmora/gui/pages/screen/screen_support.h"
#include "velmora/gui/pages/screen/screencap_view.h"
#include "velmora/gui/toolkit/fileutil.h"
#include "velmora/gui/toolkit/prompt.h"
#include "velmora/gui/toolkit/toast.h"
#include "velmora/state/settings.h"
#include "velmora/util/json.h"

namespace velmora::gui {

void MirrorPanel::start(std::optional<long long> display_id, std::optional<bool> compat, std::optional<bool> embed,
                        std::optional<QString> record, std::optional<QString> record_format,
                        std::optional<QString> camera) {
  StartRequest r;
  r.display_id = display_id;
  r.compat = compat;
  r.embed = embed;
  r.record = std::move(record);
  r.record_format = std::move(record_format);
  r.camera = std::move(camera);
  start_request(std::move(r));
}

void MirrorPanel::start_request(StartRequest request) {
  // 1.
  if (closing_) return;
  // 2.
  if (!request.retry) {
    session_->cancel_retry();
    session_->reset_ladder();
  }
  // 3.
  StartRequest recorded = request;
  if (!request.display_id) request.display_id = input_display_id();
  if (request.camera) {
    request.display_id = std::nullopt;
    request.embed = false;
  }
  // 4.
  const bool screencap = renderer_->uses_screencap(request.embed, request.camera.has_value(), request.record.has_value());
  // 5.
  bool compat;
  if (request.compat)
    compat = *request.compat;
  else
    compat = opt_.compat || (automotive_ && !popover_->compat_user_changed());
  bool embed = request.embed.value_or(opt_.embed);
  if (request.embed && *request.embed) popover_->set_option(QStringLiteral("embed"), true);
  // 6.
  if (opt_.soft) {
    compat = true;
    if (embed && !screencap)
      Q_EMIT log(QStringLiteral("[INFO] embedding over Remote Desktop — if the picture stays black, untick “Embed "
                                "window in this tab” and mirror in a separate window"));
  }
  // 7.
  recorded.display_id = request.display_id;
  // 8. guards
  if (recorder_->finalizing() && recorder_->mode() != QLatin1String("parallel")) {
    status_->set_plain(QStringLiteral("Wait for the recording to finish saving before restarting the screen."), true);
    return;
  }
  if (session_->launch_pending()) {
    if (request.retry) return;
    session_->queue(recorded);
    session_->cancel_launch();
    status_->set_plain(QStringLiteral("Switching screen mode…"));
    refresh_buttons();
    return;
  }
  if (session_->stopping()) {
    session_->queue(recorded);
    status_->set_plain(QStringLiteral("Stopping the current display before restarting…"));
    refresh_buttons();
    return;
  }
  if (!request.record &&
      captures_->recording_blocks(QStringLiteral("Stop the current recording before changing the screen mode.")))
    return;
  if (session_->process()) {
    session_->queue(recorded);
    stop();
    return;
  }
  renderer_->stop_screencap();  // a hosted screencap view gives way to the new start
  if (screencap && renderer_->start_screencap(request.display_id, recorded)) return;
  request.compat = compat;
  request.embed = embed;
  launch(std::move(request), recorded);
}

void MirrorPanel::set_video_budget(std::optional<QString> bit_rate, std::optional<long long> max_fps) {
  session_->set_video_budget(std::move(bit_rate), std::move(max_fps));
}

void MirrorPanel::launch(StartRequest request, const StartRequest& recorded) {
  const bool camera = request.camera.has_value();
  const bool compat = request.compat.value_or(false);
  const bool embed_wanted = request.embed.value_or(false);
  ScrcpyOptions o = session_->options_for(request, camera, opt_, opt_.kb_mode(), !camera && !selection_->fixed());
  // 10. notices
  if (camera) status_->set_plain(QStringLiteral("Camera (%1) — live view").arg(*request.camera), true);
  if (opt_.soft)
    Q_EMIT log(QStringLiteral("[INFO] using software rendering (Remote Desktop / GPU-less) — capped to keep it smooth"));
  if (opt_.kb_uhid)
    Q_EMIT log(QStringLiteral(
        "[WARNING] keyboard = UHID (explicitly selected). Most IVI/head-unit kernels have NO uhid support — if typing "
        "does nothing, switch Options → Keyboard mode back to Standard (SDK), which is what plain scrcpy uses."));
  // 11. embedding where the window system can adopt a window
  const bool embed = embed_wanted && window_system().can_embed();
  QString title;
  if (embed) {
    title = QStringLiteral("velmora-embed-%1-%2-%3")
                     .arg(QCoreApplication::applicationPid())
                     .arg(panel_id(), screen::next_window_nonce());
    o.window_borderless = true;
    o.window_x = -32000;
    o.window_y = -32000;
    const bool has_raw = o.extra_args.contains(QStringLiteral("--raw-key-events")) ||
                         o.extra_args.contains(QStringLiteral("--prefer-text"));
    if (!opt_.kb_mode() && !camera && !o.no_control && !has_raw) o.extra_args << QStringLiteral("--raw-key-events");
  } else {
    QString name = target_.name.trimmed();
    if (name.isEmpty()) name = QStringLiteral("Android device");
    const QString serial = handler_ && handler_->serial() ? *handler_->serial() : QStringLiteral("device");
    // A wall tile's window names its display: a wall opens one window per
    // display, and they must be told apart without the panel id.
    QString what = QStringLiteral("Screen");
    if (selection_->fixed() && !selection_->displays().empty()) {
      const DisplayInfo& shown = selection_->displays().front();
      what = QStringLiteral("Display %1").arg(shown.id);
      if (shown.name && !shown.name->trimmed().isEmpty()) what += QStringLiteral(" · ") + shown.name->trimmed();
    }
    title = QStringLiteral("Velmora — %1 — %2 — %3 [%4]").arg(name, serial, what, panel_id());
  }
  o.window_title = title;
  // 12. the worker, with its log
  host_->set_separate(std::nullopt);
  session_->launch(o, title, compat, embed, recorded, panel_id());
  status_->set_plain(QStringLiteral("Launching scrcpy…"));
  refresh_buttons();
}

void MirrorPanel::on_mirror_launched(const std::shared_ptr<ScrcpySession>& session) {
  // A recording this launch was to make, should the launch be given up: it
  // never started, and its stub goes with the process.
  const QString unstarted_record = session_->unstarted_record();
  if (!session) {
    on_mirror_launch_failed(QStringLiteral("No scrcpy session created"));
    return;
  }
  if (session_->take_cancel()) {
    clear_cancelled_record_start();
    status_->set_plain(QStringLiteral("Closing the cancelled screen start…"));
    stop_scrcpy_async(session, std::nullopt, unstarted_record);
    refresh_buttons();
    return;
  }
  recorder_->integrated_started();
  session_->adopt(session);
  refresh_buttons();
  if (session_->embed()) {
    status_->set_plain(QStringLiteral("Starting mirror… embedding the scrcpy window."), true);
    watch_->start();
    Q_EMIT log(QStringLiteral("[OK] scrcpy launching (embedded)…"));
  }
  // A separate window is announced once it is up (see announce_ready):
  // until then scrcpy may still be waiting for the device.
}

void MirrorPanel::announce_ready() {
  if (!session_->embed()) {
    if (!session_->spec().camera)
      status_->set_plain(QStringLiteral(
                           "Mirroring in a separate window — click it and type / use the mouse directly (native scrcpy)."),
                       true);
    Q_EMIT log(QStringLiteral("[OK] scrcpy launched in a separate window — keyboard and mouse work DIRECTLY in that "
                              "window, exactly like plain scrcpy"));
  }
  if (recorder_->integrated())
    status_->set_record(screen::rich_escape(QStringLiteral("● Recording%1 → %2")
                                              .arg(ScreenRecorder::display_tag(recorder_->display()),
                                                   recorder_->path())));
}

void MirrorPanel::on_mirror_launch_failed(const QString& error) {
  if (closing_) return;
  const bool cancelled = session_->take_cancel();
  const bool recording_launch =
      recorder_->mode() == QLatin1String("integrated") && session_->spec().record.has_value();
  if (cancelled) {
    clear_cancelled_record_start();
    status_->set_plain(QStringLiteral("Screen start cancelled."));
    refresh_buttons();
    run_queued_later();
    return;
  }
  if (recording_launch) {
    refresh_buttons();
    captures_->record_failed(QStringLiteral("scrcpy recording could not start: ") + error);
    return;
  }
  refresh_buttons();
  retry_or_show_failure(error);
}

void MirrorPanel::clear_cancelled_record_start() {
  if (recorder_->integrated_starting() && !session_->queued()) {
    captures_->reset_record();
    Q_EMIT log(QStringLiteral("[INFO] Recording start cancelled."));
  }
}

void MirrorPanel::run_queued_later() {
  QPointer<MirrorPanel> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self || self->closing_) return;
    std::optional<StartRequest> queued = self->session_->take_queued();
    if (queued) self->start_request(*queued);
  });
}

bool MirrorPanel::scrcpy_window_up() {
  if (host_->embedded()) return true;
  WindowSystem& ws = window_system();
  if (!ws.can_embed()) return session_->past_startup();
  std::optional<WindowSystem::Handle> window = find_viewer_window();
  if (!window) return false;
  if (!session_->embed()) host_->set_separate(window);
  return ws.visible(*window);
}

void MirrorPanel::on_screen_hung(const std::shared_ptr<ScrcpySession>& session, const QString& error) {
  const bool integrated = recorder_->integrated();
  const int seconds = screen_timings().startup_timeout_ms / 1000;
  Q_EMIT log(QStringLiteral("[WARNING] scrcpy didn't show a window within %1s — %2.")
                 .arg(seconds)
                 .arg(integrated ? QStringLiteral("failing the recording start") : QStringLiteral("retrying")));
  const std::optional<WindowSystem::Handle> handle = release_viewer();
  stop_scrcpy_async(session, handle);
  if (integrated)
    captures_->record_failed(error.isEmpty() ? QStringLiteral("scrcpy timed out before recording became ready")
                                             : error);
  else
    retry_or_show_failure(error.isEmpty() ? QStringLiteral("scrcpy startup timed out") : error);
  refresh_buttons();
}

void MirrorPanel::on_screen_ended(const ScreenEnd& end) {
  const bool integrated = recorder_->integrated();
  const QString& error = end.output;
  release_viewer();
  try {
    end.process->stop();
  } catch (...) {
  }
  refresh_buttons();
  status_->show();
  if (integrated) {
    if (end.proper && QFile::exists(recorder_->path())) {
      captures_->record_finished({recorder_->path()});
    } else {
      captures_->record_failed(error.isEmpty() ? QStringLiteral("scrcpy ended before the recording became ready")
                                               : error);
    }
    return;
  }
  if (end.failed()) {
    // A screen that was up and then ended with an error (the device went
    // away, the video stream broke) failed; it is not a normal end.
    session_->reset_ladder();
    const QString reason = end.reason();
    status_->set_plain(QStringLiteral("The screen ended with an error: %1").arg(reason), true);
    Q_EMIT log(QStringLiteral("[ERROR] scrcpy ended with an error: %1").arg(reason));
    Q_EMIT screen_failed(reason);
    Q_EMIT screen_stopped();
    return;
  }
  if (end.proper) {
    session_->reset_ladder();
    status_->set_plain(QStringLiteral("Screen ended. Click “▶ Start” to view it again."), true);
    Q_EMIT log(QStringLiteral("[OK] mirror ended"));
    Q_EMIT screen_stopped();
    return;
  }
  retry_or_show_failure(error);
}

void MirrorPanel::retry_or_show_failure(const QString& error) {
  if (closing_) return;
  const QString tail = MirrorSession::tail_of(error);
  QPointer<MirrorPanel> self(this);
  switch (session_->climb(error)) {
    case MirrorSession::Rung::Again:
      Q_EMIT log(QStringLiteral("[WARNING] scrcpy didn't start (%1); retrying…").arg(tail));
      status_->set_plain(QStringLiteral("scrcpy is waiting for ADB — retrying…"), true);
      session_->schedule_retry([self] {
        if (!self) return;
        StartRequest r = self->session_->spec();
        r.retry = true;
        self->start_request(r);
      });
      break;
    case MirrorSession::Rung::Compat:
      Q_EMIT log(QStringLiteral("[WARNING] scrcpy still didn't start; retrying with IVI-compatible video…"));
      status_->set_plain(QStringLiteral("Retrying with IVI-compatible video…"), true);
      session_->schedule_retry([self] {
        if (!self) return;
        StartRequest r = self->session_->spec();
        r.retry = true;
        r.compat = true;
        if (!self->selection_->fixed()) r.embed = false;
        self->start_request(r);
      });
      break;
    case MirrorSession::Rung::GiveUp:
      status_->set_plain(QStringLiteral("Mirror couldn't start — see the log below."), true);
      Q_EMIT log(QStringLiteral("[ERROR] scrcpy could not start after 3 attempts. Last output: %1").arg(tail));
      refresh_buttons();
      Q_EMIT screen_failed(tail);
      show_scrcpy_log(error.trimmed().isEmpty()
                          ? QStringLiteral("(scrcpy exited immediately with no output. It likely couldn't reach the "
                                           "device, or couldn't open a video encoder for this display.)")
                          : error);
      break;
  }
}

void MirrorPanel::show_scrcpy_log(const QString& error) {
  if (closing_) return;
  scrcpy_error_ = error;
  if (selection_->fixed()) {
    status_->set(QStringLiteral("This display's screen couldn't start. <a href='#scrcpy-log'>Show log</a>"), true);
    return;
  }
  QPointer<MirrorPanel> self(this);
  QTimer::singleShot(0, this, [self, error] {
    if (self) self->open_scrcpy_log(error);
  });
}

void MirrorPanel::open_scrcpy_log(const QString& error) {
  if (closing_) return;
  auto* dialog = new QDialog(this);
  dialog->setObjectName(QStringLiteral("scrcpyLogDialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QStringLiteral("scrcpy couldn't start"));
  dialog->resize(720, 460);
  auto* layout = new QVBoxLayout(dialog);
  QString hint;
  const ADBConfig cfg = handler_ ? handler_->config_snapshot() : ADBConfig{};
  const QString lower = error.toLower();
  if (cfg.adb_server_host && !cfg.adb_server_host->isEmpty()) {
    const QString ports = QStringLiteral("%1-%2").arg(TUNNEL_PORT).arg(TUNNEL_PORT_LAST);
    hint = QStringLiteral(
               "Mirroring a device on a REMOTE adb server is the hard case: scrcpy has to stream video over the "
               "network, through a tunnel ports (TCP %1) on the remote PC.\n\nTo make it work, on the REMOTE PC (%2):\n"
               "  1. Allow TCP %1 AND 5037 through its firewall.\n"
               "  2. Make sure its adb server was started shared (Velmora → Remote → “Start shared server on THIS "
               "PC”, or `velmora serve`).\n\nMOST RELIABLE: run Velmora ON that PC (e.g. via RDP) and connect to the "
               "device locally (USB/Network) — then there's no network video tunnel at all. Mirroring a remote "
               "device's screen across the network is inherently fragile.")
               .arg(ports, *cfg.adb_server_host);
  } else if (lower.contains(QLatin1String("start-server")) || lower.contains(QLatin1String("server connection")) ||
             lower.contains(QLatin1String("no host")) || lower.contains(QLatin1String("could not start adb"))) {
    hint = QStringLiteral(
        "scrcpy couldn't reach the adb server. Try the Devices ▾ menu → “Restart ADB server”, then mirror again. The "
        "exact command and server address are at the top of the log below.");
  } else {
    hint = QStringLiteral(
        "Tips: tick “compat (IVI)” and “software render (RDP)”, use a separate window (untick embed), and try a "
        "specific display. The exact scrcpy command is at the top of the log below.");
  }
  auto* label = new QLabel(hint, dialog);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  layout->addWidget(label);
  auto* view = new QPlainTextEdit(dialog);
  view->setObjectName(QStringLiteral("scrcpyLogText"));
  view->setReadOnly(true);
  QFont font(QStringLiteral("Consolas"));
  font.setPointSize(9);
  view->setFont(font);
  view->setPlainText(error.isEmpty() ? QStringLiteral("(scrcpy produced no output)") : error);
  layout->addWidget(view, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
  connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  layout->addWidget(buttons);
  dialog->setModal(true);
  dialog->open();
}

void MirrorPanel::stop() {
  if (session_->retry_pending()) {
    session_->cancel_retry();
    refresh_buttons();
    display_stopped_notice();
    return;
  }
  if (session_->launch_pending()) {
    session_->clear_queue();
    session_->cancel_launch();
    status_->set_plain(QStringLiteral("Cancelling screen start…"));
    return;
  }
  if (recorder_->integrated() && !recorder_->integrated_starting()) {
    captures_->stop_record(false);
    return;
  }
  const std::optional<WindowSystem::Handle> handle = release_viewer();
  const bool removed_view = renderer_->stop_screencap();
  std::shared_ptr<ScrcpySession> session = session_->take();
  if (session) stop_scrcpy_async(session, handle);
  refresh_buttons();
  display_stopped_notice();
  if (removed_view) Q_EMIT screen_stopped();
}

void MirrorPanel::display_stopped_notice() {
  status_->show();
  if (recorder_->recording() && !recorder_->finalizing()) {
    status_->set_plain(QStringLiteral("Display stopped. Recording continues — click “■ Stop recording” to save."));
    status_->keep_as_record();
    Q_EMIT log(QStringLiteral("[INFO] display stopped; the recording continues"));
  } else if (recorder_->finalizing()) {
    status_->set_plain(QStringLiteral("Display stopped. Saving the finished recording to your PC…"));
    status_->keep_as_record();
  } else {
    status_->set_plain(QStringLiteral("Stopped. Choose Start screen or a viewing mode to continue."));
  }
}

void MirrorPanel::stop_scrcpy_async(std::shared_ptr<ScrcpySession> session,
                                    std::optional<WindowSystem::Handle> handle, const QString& discard_path) {
  session_->stop_async(std::move(session), handle, discard_path);
}

void MirrorPanel::on_scrcpy_stop_done(bool clean) {
  if (closing_) {
    // A closing panel starts nothing more, but whoever waits for its screen
    // to stop (a wall's removed tile) still hears of it.
    Q_EMIT screen_stopped();
    return;
  }
  if (!clean) Q_EMIT log(QStringLiteral("[WARNING] scrcpy did not stop cleanly; its process was ended."));
  const bool queued = session_->queued().has_value();
  refresh_buttons();
  Q_EMIT screen_stopped();
  if (queued) run_queued_later();
}

void MirrorPanel::close_panel() noexcept {
  // 1.
  if (closing_) return;
  closing_ = true;
  try {
    // 2. no retry nor queued start; a pending launch is cancelled
    session_->close();
    // 3.
    recorder_->close();
    // 4.
    if (key_batcher_) key_batcher_->stop();
    keyboard_->close();
    // 5.
    max_->close();
    // 6.
    captures_->finalize_record();
    // 7.
    captures_->close_shots();
    displays_->close();
    watch_->close();
    session_->stop_watch();
    recorder_->stop_watch();
    {
      const std::optional<WindowSystem::Handle> handle = release_viewer();
      std::shared_ptr<ScrcpySession> session = session_->take();
      if (session) stop_scrcpy_async(session, handle);
    }
    renderer_->stop_screencap();
    // 8.
    if (owns_dispatcher_) {
      retired_ = dispatcher_;
      dispatcher_ = nullptr;
      owns_dispatcher_ = false;
      retire_dispatcher(retired_);
    }
    // 9.
    for (QThread* t : shutdown_threads()) park_thread(t);
    session_->retire_log();
  } catch (...) {
    // teardown goes on; nothing here may escape a destructor
  }
}

QList<QThread*> MirrorPanel::shutdown_threads() const noexcept {
  QList<QThread*> out;
  auto add = [&out](const QPointer<QThread>& t) {
    if (thread_running(t) && !out.contains(t.data())) out.append(t.data());
  };
  add(displays_->scan_thread());
  for (const QPointer<QThread>& t : recorder_->running_threads()) add(t);
  for (const QPointer<QThread>& t : session_->running_threads()) add(t);
  if (screencap_)
    for (const QPointer<QThread>& t : screencap_->running_threads()) add(t);
  QThread* own = owns_dispatcher_ ? dispatcher_ : retired_.data();
  if (own && own->isRunning() && !out.contains(own)) out.append(own);
  return out;
}

// ================================================================ record
//
// Record and Screenshot are the panel's Captures (screen_captures.h).

void MirrorPanel::toggle_record() { captures_->toggle_record(); }

void MirrorPanel::begin_record(std::optional<long long> display_id, bool use_picker) {
  captures_->begin_record(display_id, use_picker);
}

void MirrorPanel::stop_record(bool restore_view) { captures_->stop_record(restore_view); }

void MirrorPanel::take_screenshot(std::optional<long long> display_id) { captures_->take_screenshot(display_id); }

// ================================================================ window
//
// The screen panel's native window and keyboard: finding scrcpy's window,
// adopting it into the container once it shows its first frame, keeping it
// fitted, rescuing it on screen when adoption fails; and the keyboard route
// (keys typed into the container go to the device over adb).

bool MirrorPanel::embedded() const { return host_ && host_->embedded(); }

std::optional<WindowSystem::Handle> MirrorPanel::find_viewer_window() {
  if (!session_->process()) return std::nullopt;
  return host_->find(session_->title(), session_->process()->pid());
}

void MirrorPanel::watch_window() {
  WindowWatch::Viewer viewer;
  viewer.find = [this] { return find_viewer_window(); };
  viewer.running = [this] { return session_->process() && session_->process()->running(); };
  viewer.fit_interval = [this] { return session_->poll_interval(); };
  watch_ = new WindowWatch(host_.get(), container_, std::move(viewer), this);
  connect(watch_, &WindowWatch::exited, this, [this] {
    status_->set_plain(QStringLiteral("scrcpy exited before it could be embedded. Try compat mode, or “Open in "
                                      "window”. Over Remote Desktop, scrcpy may need a local GPU."));
  });
  connect(watch_, &WindowWatch::shape, this, &MirrorPanel::note_aspect);
  connect(watch_, &WindowWatch::separated, this, [this] {
    session_->set_embed(false);
    refresh_buttons();
  });
  connect(watch_, &WindowWatch::refused, this, [this](const QString& error, bool rescued) {
    session_->set_embed(false);
    refresh_buttons();
    status_->set_plain(rescued ? QStringLiteral("Couldn't embed scrcpy — it's running in its own window instead.")
                               : QStringLiteral("Couldn't embed scrcpy; use ■ Stop display, then ↗ Open separate "
                                                "window."),
                       true);
    Q_EMIT log(QStringLiteral("[WARNING] could not embed scrcpy: %1 — %2")
                   .arg(error, rescued ? QStringLiteral("showing it in its own window instead.")
                                       : QStringLiteral("it could not be moved on screen; use ■ Stop display, then "
                                                        "↗ Open separate window.")));
  });
  connect(watch_, &WindowWatch::adopted, this, [this] {
    status_->clear();
    refresh_buttons();
    Q_EMIT log(QStringLiteral(
        "[OK] scrcpy embedded — click the device screen, then type: your keys are sent to the device."));
  });
  connect(watch_, &WindowWatch::not_found, this, [this](bool rescued) {
    status_->set_plain(rescued ? QStringLiteral("Couldn't embed the scrcpy window; it's running in its own window "
                                                "instead.")
                               : QStringLiteral("Couldn't find the scrcpy window to embed."),
                       true);
  });
}

void MirrorPanel::note_aspect(double aspect) {
  if (!video_aspect_ || std::abs(aspect - *video_aspect_) > 0.01) {
    video_aspect_ = aspect;
    Q_EMIT display_shape_changed();
  }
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
  watch_->stop();
  session_->stop_watch();
  // Only if scrcpy's window still holds the keyboard; a window destroyed
  // while holding it leaves no focus at all, so the application window takes
  // it back then too.
  keyboard_->release(nullptr, true);
  keyboard_->forget_route();
  return host_->release();
}

// ---------------------------------------------------------------- keyboard

void MirrorPanel::send_key(const DeviceKey& key, bool auto_repeat) {
  if (closing_) return;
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

void MirrorPanel::restore_mirror_focus(bool direct) {
  if (ScreencapView* view = screencap_view()) {
    if (direct && view->isVisible()) view->setFocus(Qt::OtherFocusReason);
    return;
  }
  if (!session_->process()) return;
  if (session_->embed()) {
    if (direct) keyboard_->focus_embedded();
    return;
  }
  focus_separate_window(direct);
}

void MirrorPanel::yield_keyboard() {
  keyboard_->yield();
  if (container_->hasFocus()) container_->clearFocus();
  if (ScreencapView* view = screencap_view(); view && view->hasFocus()) view->clearFocus();
}

}  // namespace velmora::gui
