// The screen panel's side of its scrcpy session: the start entry and its
// guards, the launch, what each outcome and rung of the retry ladder tells
// the user, the log dialog, the stop, the separate window and the camera,
// and the watch for scrcpy's window.
#include "velmora/gui/pages/screen/screen_scrcpy.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "velmora/core/handler.h"
#include "velmora/gui/pages/screen/screen_captures.h"
#include "velmora/gui/pages/screen/screen_renderer.h"
#include "velmora/gui/pages/screen/screen_support.h"

namespace velmora::gui {

MirrorPanel::Scrcpy::Scrcpy(MirrorPanel& panel) : p_(panel) {
  MirrorSession* session = p_.session_;
  session->set_window_check([this] { return window_up(); });
  QObject::connect(session, &MirrorSession::log, &p_, &MirrorPanel::log);
  QObject::connect(session, &MirrorSession::launched, &p_,
                   [this](const std::shared_ptr<ScrcpySession>& process) { launched(process); });
  QObject::connect(session, &MirrorSession::launch_failed, &p_, [this](const QString& error) { launch_failed(error); });
  QObject::connect(session, &MirrorSession::ready_now, &p_, [this] {
    announce_ready();
    Q_EMIT p_.screen_ready();
  });
  QObject::connect(session, &MirrorSession::hung, &p_,
                   [this](const std::shared_ptr<ScrcpySession>& process, const QString& error) { hung(process, error); });
  QObject::connect(session, &MirrorSession::ended, &p_, [this](const ScreenEnd& end) { ended(end); });
  QObject::connect(session, &MirrorSession::stopped, &p_, [this](bool clean) { stop_done(clean); });
  QObject::connect(&session->ladder(), &RetryLadder::changed, &p_, &MirrorPanel::refresh_buttons);
}

void MirrorPanel::Scrcpy::log_asked() {
  if (p_.closing_) return;
  QPointer<MirrorPanel> self(&p_);
  const QString error = error_;
  QTimer::singleShot(0, &p_, [self, error] {
    if (self) self->scrcpy_->open_log(error);
  });
}

void MirrorPanel::Scrcpy::retry_asked() {
  if (p_.closing_) return;
  QPointer<MirrorPanel> self(&p_);
  const std::optional<long long> display = p_.session_->spec().display_id;
  QTimer::singleShot(0, &p_, [self, display] {
    if (self && !self->closing_) self->start(display);
  });
}

void MirrorPanel::Scrcpy::request(StartRequest request) {
  if (p_.closing_) return;
  if (!request.retry) {
    p_.session_->ladder().cancel();
    p_.session_->ladder().reset();
  }
  StartRequest recorded = request;
  if (!request.display_id) request.display_id = p_.input_display_id();
  if (request.camera) {
    request.display_id = std::nullopt;
    request.embed = false;
  }
  const bool screencap =
      p_.renderer_->uses_screencap(request.embed, request.camera.has_value(), request.record.has_value());
  bool compat;
  if (request.compat)
    compat = *request.compat;
  else
    compat = p_.opt_.compat || (p_.automotive_ && !p_.popover_->compat_user_changed());
  bool embed = request.embed.value_or(p_.opt_.embed);
  if (request.embed && *request.embed) p_.popover_->set_option(QStringLiteral("embed"), true);
  if (p_.opt_.soft) {
    compat = true;
    if (embed && !screencap)
      Q_EMIT p_.log(
          QStringLiteral("[INFO] embedding over Remote Desktop — if the picture stays black, untick “Embed "
                         "window in this tab” and mirror in a separate window"));
  }
  recorded.display_id = request.display_id;
  // Guards
  if (p_.recorder_->finalizing() && p_.recorder_->mode() != QLatin1String("parallel")) {
    p_.status_->set_plain(QStringLiteral("Wait for the recording to finish saving before restarting the screen."),
                          true);
    return;
  }
  if (p_.session_->launch_pending()) {
    if (request.retry) return;
    p_.session_->queue(recorded);
    p_.session_->cancel_launch();
    p_.status_->set_plain(QStringLiteral("Switching screen mode…"));
    p_.refresh_buttons();
    return;
  }
  if (p_.session_->stopping()) {
    p_.session_->queue(recorded);
    p_.status_->set_plain(QStringLiteral("Stopping the current display before restarting…"));
    p_.refresh_buttons();
    return;
  }
  if (!request.record &&
      p_.captures_->recording_blocks(QStringLiteral("Stop the current recording before changing the screen mode.")))
    return;
  if (p_.session_->process()) {
    p_.session_->queue(recorded);
    stop();
    return;
  }
  p_.renderer_->stop_screencap();  // a hosted screencap view gives way to the new start
  if (screencap && p_.renderer_->start_screencap(request.display_id, recorded)) return;
  request.compat = compat;
  request.embed = embed;
  launch(std::move(request), recorded);
}

void MirrorPanel::Scrcpy::launch(StartRequest request, const StartRequest& recorded) {
  const bool camera = request.camera.has_value();
  const bool compat = request.compat.value_or(false);
  const bool embed_wanted = request.embed.value_or(false);
  ScrcpyOptions o =
      p_.session_->options_for(request, camera, p_.opt_, p_.opt_.kb_mode(), !camera && !p_.selection_->fixed());
  // Notices
  if (camera) p_.status_->set_plain(QStringLiteral("Camera (%1) — live view").arg(*request.camera), true);
  if (p_.opt_.soft)
    Q_EMIT p_.log(
        QStringLiteral("[INFO] using software rendering (Remote Desktop / GPU-less) — capped to keep it smooth"));
  if (p_.opt_.kb_uhid)
    Q_EMIT p_.log(QStringLiteral(
        "[WARNING] keyboard = UHID (explicitly selected). Most IVI/head-unit kernels have NO uhid support — if typing "
        "does nothing, switch Options → Keyboard mode back to Standard (SDK), which is what plain scrcpy uses."));
  // Embedding where the window system can adopt a window
  const bool embed = embed_wanted && window_system().can_embed();
  QString title;
  if (embed) {
    title = QStringLiteral("velmora-embed-%1-%2-%3")
                .arg(QCoreApplication::applicationPid())
                .arg(p_.panel_id(), screen::next_window_nonce());
    o.window_borderless = true;
    o.window_x = -32000;
    o.window_y = -32000;
    const bool has_raw = o.extra_args.contains(QStringLiteral("--raw-key-events")) ||
                         o.extra_args.contains(QStringLiteral("--prefer-text"));
    if (!p_.opt_.kb_mode() && !camera && !o.no_control && !has_raw) o.extra_args << QStringLiteral("--raw-key-events");
  } else {
    QString name = p_.target_.name.trimmed();
    if (name.isEmpty()) name = QStringLiteral("Android device");
    const QString serial = p_.handler_ && p_.handler_->serial() ? *p_.handler_->serial() : QStringLiteral("device");
    // A wall tile's window names its display: a wall opens one window per
    // display, and they must be told apart without the panel id.
    QString what = QStringLiteral("Screen");
    if (p_.selection_->fixed() && !p_.selection_->displays().empty()) {
      const DisplayInfo& shown = p_.selection_->displays().front();
      what = QStringLiteral("Display %1").arg(shown.id);
      if (shown.name && !shown.name->trimmed().isEmpty()) what += QStringLiteral(" · ") + shown.name->trimmed();
    }
    title = QStringLiteral("Velmora — %1 — %2 — %3 [%4]").arg(name, serial, what, p_.panel_id());
  }
  o.window_title = title;
  // The worker, with its log
  p_.surface_->host()->set_separate(std::nullopt);
  p_.session_->launch(o, title, compat, embed, recorded, p_.panel_id());
  p_.status_->set_plain(QStringLiteral("Launching scrcpy…"));
  p_.refresh_buttons();
}

void MirrorPanel::Scrcpy::launched(const std::shared_ptr<ScrcpySession>& session) {
  // A recording this launch was to make, should the launch be given up: it
  // never started, and its stub goes with the process.
  const QString unstarted_record = p_.session_->unstarted_record();
  if (!session) {
    launch_failed(QStringLiteral("No scrcpy session created"));
    return;
  }
  if (p_.session_->take_cancel()) {
    clear_cancelled_record_start();
    p_.status_->set_plain(QStringLiteral("Closing the cancelled screen start…"));
    stop_async(session, std::nullopt, unstarted_record);
    p_.refresh_buttons();
    return;
  }
  p_.recorder_->integrated_started();
  p_.session_->adopt(session);
  p_.refresh_buttons();
  if (p_.session_->embed()) {
    p_.status_->set_plain(QStringLiteral("Starting mirror… embedding the scrcpy window."), true);
    watch_->start();
    Q_EMIT p_.log(QStringLiteral("[OK] scrcpy launching (embedded)…"));
  }
  // A separate window is announced once it is up (see announce_ready):
  // until then scrcpy may still be waiting for the device.
}

void MirrorPanel::Scrcpy::announce_ready() {
  if (!p_.session_->embed()) {
    if (!p_.session_->spec().camera)
      p_.status_->set_plain(
          QStringLiteral(
              "Mirroring in a separate window — click it and type / use the mouse directly (native scrcpy)."),
          true);
    Q_EMIT p_.log(
        QStringLiteral("[OK] scrcpy launched in a separate window — keyboard and mouse work DIRECTLY in that "
                       "window, exactly like plain scrcpy"));
  }
  if (p_.recorder_->integrated())
    p_.status_->set_record(
        screen::rich_escape(QStringLiteral("● Recording%1 → %2")
                                .arg(ScreenRecorder::display_tag(p_.recorder_->display()), p_.recorder_->path())));
}

void MirrorPanel::Scrcpy::launch_failed(const QString& error) {
  if (p_.closing_) return;
  const bool cancelled = p_.session_->take_cancel();
  const bool recording_launch =
      p_.recorder_->mode() == QLatin1String("integrated") && p_.session_->spec().record.has_value();
  if (cancelled) {
    clear_cancelled_record_start();
    p_.status_->set_plain(QStringLiteral("Screen start cancelled."));
    p_.refresh_buttons();
    run_queued_later();
    return;
  }
  if (recording_launch) {
    p_.refresh_buttons();
    p_.captures_->record_failed(QStringLiteral("scrcpy recording could not start: ") + error);
    return;
  }
  p_.refresh_buttons();
  retry_or_show_failure(error);
}

void MirrorPanel::Scrcpy::clear_cancelled_record_start() {
  if (p_.recorder_->integrated_starting() && !p_.session_->queued()) {
    p_.captures_->reset_record();
    Q_EMIT p_.log(QStringLiteral("[INFO] Recording start cancelled."));
  }
}

void MirrorPanel::Scrcpy::run_queued_later() {
  QPointer<MirrorPanel> self(&p_);
  QTimer::singleShot(0, &p_, [self] {
    if (!self || self->closing_) return;
    std::optional<StartRequest> queued = self->session_->take_queued();
    if (queued) self->scrcpy_->request(*queued);
  });
}

std::optional<WindowSystem::Handle> MirrorPanel::Scrcpy::find_window() const {
  if (!p_.session_->process()) return std::nullopt;
  return p_.surface_->host()->find(p_.session_->title(), p_.session_->process()->pid());
}

bool MirrorPanel::Scrcpy::window_up() {
  if (p_.surface_->host()->embedded()) return true;
  WindowSystem& ws = window_system();
  if (!ws.can_embed()) return p_.session_->past_startup();
  std::optional<WindowSystem::Handle> window = find_window();
  if (!window) return false;
  if (!p_.session_->embed()) p_.surface_->host()->set_separate(window);
  return ws.visible(*window);
}

void MirrorPanel::Scrcpy::hung(const std::shared_ptr<ScrcpySession>& session, const QString& error) {
  const bool integrated = p_.recorder_->integrated();
  const int seconds = screen_timings().startup_timeout_ms / 1000;
  Q_EMIT p_.log(QStringLiteral("[WARNING] scrcpy didn't show a window within %1s — %2.")
                    .arg(seconds)
                    .arg(integrated ? QStringLiteral("failing the recording start") : QStringLiteral("retrying")));
  const std::optional<WindowSystem::Handle> handle = p_.release_viewer();
  stop_async(session, handle);
  if (integrated)
    p_.captures_->record_failed(error.isEmpty() ? QStringLiteral("scrcpy timed out before recording became ready")
                                                : error);
  else
    retry_or_show_failure(error.isEmpty() ? QStringLiteral("scrcpy startup timed out") : error);
  p_.refresh_buttons();
}

void MirrorPanel::Scrcpy::ended(const ScreenEnd& end) {
  const bool integrated = p_.recorder_->integrated();
  const QString& error = end.output;
  p_.release_viewer();
  try {
    end.process->stop();
  } catch (...) {
  }
  p_.refresh_buttons();
  p_.status_->show();
  if (integrated) {
    if (end.proper && QFile::exists(p_.recorder_->path())) {
      p_.captures_->record_finished({p_.recorder_->path()});
    } else {
      p_.captures_->record_failed(error.isEmpty() ? QStringLiteral("scrcpy ended before the recording became ready")
                                                  : error);
    }
    return;
  }
  if (end.failed()) {
    // A screen that was up and then ended with an error (the device went
    // away, the video stream broke) failed; it is not a normal end.
    p_.session_->ladder().reset();
    const QString reason = end.reason();
    p_.status_->set_plain(QStringLiteral("The screen ended with an error: %1").arg(reason), true);
    Q_EMIT p_.log(QStringLiteral("[ERROR] scrcpy ended with an error: %1").arg(reason));
    Q_EMIT p_.screen_failed(reason);
    Q_EMIT p_.screen_stopped();
    return;
  }
  if (end.proper) {
    p_.session_->ladder().reset();
    p_.status_->set_plain(QStringLiteral("Screen ended. Click “▶ Start” to view it again."), true);
    Q_EMIT p_.log(QStringLiteral("[OK] mirror ended"));
    Q_EMIT p_.screen_stopped();
    return;
  }
  retry_or_show_failure(error);
}

void MirrorPanel::Scrcpy::retry_or_show_failure(const QString& error) {
  if (p_.closing_) return;
  const QString tail = MirrorSession::tail_of(error);
  QPointer<MirrorPanel> self(&p_);
  switch (p_.session_->ladder().climb(error)) {
    case RetryLadder::Rung::Again:
      Q_EMIT p_.log(QStringLiteral("[WARNING] scrcpy didn't start (%1); retrying…").arg(tail));
      p_.status_->set_plain(QStringLiteral("scrcpy is waiting for ADB — retrying…"), true);
      p_.session_->ladder().schedule([self] {
        if (!self) return;
        StartRequest r = self->session_->spec();
        r.retry = true;
        self->scrcpy_->request(r);
      });
      break;
    case RetryLadder::Rung::Compat:
      Q_EMIT p_.log(QStringLiteral("[WARNING] scrcpy still didn't start; retrying with IVI-compatible video…"));
      p_.status_->set_plain(QStringLiteral("Retrying with IVI-compatible video…"), true);
      p_.session_->ladder().schedule([self] {
        if (!self) return;
        StartRequest r = self->session_->spec();
        r.retry = true;
        r.compat = true;
        if (!self->selection_->fixed()) r.embed = false;
        self->scrcpy_->request(r);
      });
      break;
    case RetryLadder::Rung::GiveUp:
      p_.status_->set_plain(QStringLiteral("Mirror couldn't start — see the log below."), true);
      Q_EMIT p_.log(QStringLiteral("[ERROR] scrcpy could not start after 3 attempts. Last output: %1").arg(tail));
      p_.refresh_buttons();
      Q_EMIT p_.screen_failed(tail);
      show_log(error.trimmed().isEmpty()
                   ? QStringLiteral("(scrcpy exited immediately with no output. It likely couldn't reach the "
                                    "device, or couldn't open a video encoder for this display.)")
                   : error);
      break;
  }
}

void MirrorPanel::Scrcpy::show_log(const QString& error) {
  if (p_.closing_) return;
  error_ = error;
  if (p_.selection_->fixed()) {
    p_.status_->set(QStringLiteral("This display's screen couldn't start. <a href='#scrcpy-log'>Show log</a>"), true);
    return;
  }
  QPointer<MirrorPanel> self(&p_);
  QTimer::singleShot(0, &p_, [self, error] {
    if (self) self->scrcpy_->open_log(error);
  });
}

void MirrorPanel::Scrcpy::open_log(const QString& error) {
  if (p_.closing_) return;
  auto* dialog = new QDialog(&p_);
  dialog->setObjectName(QStringLiteral("scrcpyLogDialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QStringLiteral("scrcpy couldn't start"));
  dialog->resize(720, 460);
  auto* layout = new QVBoxLayout(dialog);
  QString hint;
  const ADBConfig cfg = p_.handler_ ? p_.handler_->config_snapshot() : ADBConfig{};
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
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  layout->addWidget(buttons);
  dialog->setModal(true);
  dialog->open();
}

void MirrorPanel::Scrcpy::stop() {
  if (p_.session_->ladder().pending()) {
    p_.session_->ladder().cancel();
    p_.refresh_buttons();
    stopped_notice();
    return;
  }
  if (p_.session_->launch_pending()) {
    p_.session_->clear_queue();
    p_.session_->cancel_launch();
    p_.status_->set_plain(QStringLiteral("Cancelling screen start…"));
    return;
  }
  if (p_.recorder_->integrated() && !p_.recorder_->integrated_starting()) {
    p_.captures_->stop_record(false);
    return;
  }
  const std::optional<WindowSystem::Handle> handle = p_.release_viewer();
  const bool removed_view = p_.renderer_->stop_screencap();
  std::shared_ptr<ScrcpySession> session = p_.session_->take();
  if (session) stop_async(session, handle);
  p_.refresh_buttons();
  stopped_notice();
  if (removed_view) Q_EMIT p_.screen_stopped();
}

void MirrorPanel::Scrcpy::stopped_notice() {
  p_.status_->show();
  if (p_.recorder_->recording() && !p_.recorder_->finalizing()) {
    p_.status_->set_plain(QStringLiteral("Display stopped. Recording continues — click “■ Stop recording” to save."));
    p_.status_->keep_as_record();
    Q_EMIT p_.log(QStringLiteral("[INFO] display stopped; the recording continues"));
  } else if (p_.recorder_->finalizing()) {
    p_.status_->set_plain(QStringLiteral("Display stopped. Saving the finished recording to your PC…"));
    p_.status_->keep_as_record();
  } else {
    p_.status_->set_plain(QStringLiteral("Stopped. Choose Start screen or a viewing mode to continue."));
  }
}

void MirrorPanel::Scrcpy::stop_async(std::shared_ptr<ScrcpySession> session, std::optional<WindowSystem::Handle> handle,
                                     const QString& discard_path) {
  p_.session_->stop_async(std::move(session), handle, discard_path);
}

void MirrorPanel::Scrcpy::stop_done(bool clean) {
  if (p_.closing_) {
    // A closing panel starts nothing more, but whoever waits for its screen
    // to stop (a wall's removed tile) still hears of it.
    Q_EMIT p_.screen_stopped();
    return;
  }
  if (!clean) Q_EMIT p_.log(QStringLiteral("[WARNING] scrcpy did not stop cleanly; its process was ended."));
  const bool queued = p_.session_->queued().has_value();
  p_.refresh_buttons();
  Q_EMIT p_.screen_stopped();
  if (queued) run_queued_later();
}

void MirrorPanel::Scrcpy::watch() {
  WindowWatch::Viewer viewer;
  viewer.find = [this] { return find_window(); };
  viewer.running = [this] { return p_.session_->process() && p_.session_->process()->running(); };
  viewer.fit_interval = [this] { return p_.session_->poll_interval(); };
  watch_ = new WindowWatch(p_.surface_->host(), p_.video_container(), std::move(viewer), &p_);
  QObject::connect(watch_, &WindowWatch::exited, &p_, [this] {
    p_.status_->set_plain(
        QStringLiteral("scrcpy exited before it could be embedded. Try compat mode, or “Open in "
                       "window”. Over Remote Desktop, scrcpy may need a local GPU."));
  });
  QObject::connect(watch_, &WindowWatch::shape, p_.surface_.get(), &VideoSurface::note_aspect);
  QObject::connect(watch_, &WindowWatch::separated, &p_, [this] {
    p_.session_->set_embed(false);
    p_.refresh_buttons();
  });
  QObject::connect(watch_, &WindowWatch::refused, &p_, [this](const QString& error, bool rescued) {
    p_.session_->set_embed(false);
    p_.refresh_buttons();
    p_.status_->set_plain(rescued ? QStringLiteral("Couldn't embed scrcpy — it's running in its own window instead.")
                                  : QStringLiteral("Couldn't embed scrcpy; use ■ Stop display, then ↗ Open separate "
                                                   "window."),
                          true);
    Q_EMIT p_.log(QStringLiteral("[WARNING] could not embed scrcpy: %1 — %2")
                      .arg(error, rescued ? QStringLiteral("showing it in its own window instead.")
                                          : QStringLiteral("it could not be moved on screen; use ■ Stop display, then "
                                                           "↗ Open separate window.")));
  });
  QObject::connect(watch_, &WindowWatch::adopted, &p_, [this] {
    p_.status_->clear();
    p_.refresh_buttons();
    Q_EMIT p_.log(
        QStringLiteral("[OK] scrcpy embedded — click the device screen, then type: your keys are sent to the device."));
  });
  QObject::connect(watch_, &WindowWatch::not_found, &p_, [this](bool rescued) {
    p_.status_->set_plain(rescued ? QStringLiteral("Couldn't embed the scrcpy window; it's running in its own window "
                                                   "instead.")
                                  : QStringLiteral("Couldn't find the scrcpy window to embed."),
                          true);
  });
}

void MirrorPanel::Scrcpy::popout() {
  if (p_.closing_) return;
  if (p_.captures_->recording_blocks(QStringLiteral("Stop the current recording before moving the screen window.")))
    return;
  if (p_.session_->launch_pending()) {
    StartRequest queued;
    queued.embed = false;
    p_.session_->queue(queued);
    p_.session_->cancel_launch();
    p_.status_->set_plain(QStringLiteral("Switching to a separate scrcpy window…"));
    p_.refresh_buttons();
    return;
  }
  if (p_.session_->process() && !p_.session_->embed()) {
    focus_separate_window();
    return;
  }
  if (p_.session_->process()) stop();
  p_.start(std::nullopt, std::nullopt, false);
}

void MirrorPanel::Scrcpy::focus_separate_window(bool focus_keyboard) {
  WindowSystem& ws = window_system();
  if (!ws.can_embed()) {
    p_.status_->set_plain(QStringLiteral("The separate scrcpy window is already running."), true);
    return;
  }
  std::optional<WindowSystem::Handle> window = p_.surface_->host()->separate();
  if (!window) window = find_window();
  if (!window) {
    p_.status_->set_plain(QStringLiteral("The separate scrcpy window is still starting…"), true);
    return;
  }
  p_.surface_->host()->set_separate(window);
  ws.restore(*window);
  const bool ok = focus_keyboard ? ws.focus_child(*window, 0) : ws.foreground(*window);
  p_.status_->set_plain(ok ? QStringLiteral("Separate scrcpy window is active.")
                           : QStringLiteral("The separate scrcpy window is already running."),
                        true);
}

void MirrorPanel::Scrcpy::camera() {
  const QString facing = p_.opt_.cam_front ? QStringLiteral("front") : QStringLiteral("back");
  Q_EMIT p_.log(QStringLiteral("[INFO] Opening the device %1 camera (scrcpy)…").arg(facing));
  p_.start(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, facing);
}

}  // namespace velmora::gui
