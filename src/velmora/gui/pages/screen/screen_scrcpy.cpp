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
#include "velmora/gui/pages/screen/display_selection.h"
#include "velmora/gui/pages/screen/options_popover.h"
#include "velmora/gui/pages/screen/screen_captures.h"
#include "velmora/gui/pages/screen/screen_options.h"
#include "velmora/gui/pages/screen/screen_recorder.h"
#include "velmora/gui/pages/screen/screen_renderer.h"
#include "velmora/gui/pages/screen/screen_support.h"
#include "velmora/gui/pages/screen/video_surface.h"
#include "velmora/gui/pages/screen/window_watch.h"

namespace velmora::gui {

// Starts the scrcpy that shows a screen, follows it and tells the user how it went. Starts made
// here go through request(), which settles the options and then refuses, queues or launches. The
// session answers by signals: a launched process is adopted, while a hang, an early end or a
// failed launch goes to retry_or_show_failure(), whose ladder leads back into request(). A request
// that meets a starting, stopping or running scrcpy waits in the session's queue until
// launch_failed() or stop_done() runs it. The parts passed by reference must outlive this object.
ScreenScrcpy::ScreenScrcpy(std::shared_ptr<ADBHandler> handler, const state::SavedTarget& target,
                           MirrorSession& session, const ScreenOptions& options, OptionsPopover& popover,
                           ScreenRecorder& recorder, const DisplaySelection& selection, VideoSurface& surface,
                           ScreenCaptures& captures, ScreenRenderer& renderer, const bool& automotive,
                           const bool& closing, QString panel_id, InputDisplay input_display,
                           ReleaseViewer release_viewer, QWidget& parent)
    : handler_(std::move(handler)),
      target_(target),
      session_(session),
      opt_(options),
      popover_(popover),
      recorder_(recorder),
      selection_(selection),
      surface_(surface),
      captures_(captures),
      renderer_(renderer),
      automotive_(automotive),
      closing_(closing),
      panel_id_(std::move(panel_id)),
      input_display_(std::move(input_display)),
      release_viewer_(std::move(release_viewer)),
      parent_(parent) {
  MirrorSession* session_object = &session_;
  // The session has no view of windows itself, so window_up() answers for it.
  session_object->set_window_check([this] { return window_up(); });
  QObject::connect(session_object, &MirrorSession::log, this, &ScreenScrcpy::log);
  QObject::connect(session_object, &MirrorSession::launched, this,
                   [this](const std::shared_ptr<ScrcpySession>& process) { launched(process); });
  QObject::connect(session_object, &MirrorSession::launch_failed, this,
                   [this](const QString& error) { launch_failed(error); });
  QObject::connect(session_object, &MirrorSession::ready_now, this, [this] {
    announce_ready();
    Q_EMIT screen_ready();
  });
  QObject::connect(
      session_object, &MirrorSession::hung, this,
      [this](const std::shared_ptr<ScrcpySession>& process, const QString& error) { hung(process, error); });
  QObject::connect(session_object, &MirrorSession::ended, this, [this](const ScreenEnd& end) { ended(end); });
  QObject::connect(session_object, &MirrorSession::stopped, this, [this](bool clean) { stop_done(clean); });
  QObject::connect(&session_object->ladder(), &RetryLadder::changed, this, &ScreenScrcpy::buttons_changed);
  // launched() uses watch_ without a check, so the watch has to exist before the session can
  // report a launch.
  watch();
}

void ScreenScrcpy::log_asked() {
  if (closing_) return;
  QPointer<ScreenScrcpy> self(this);
  // Copied now, because a later failure may replace error_ before the timer fires.
  const QString error = error_;
  // The zero timer lets the click's handler return before the dialog opens. With parent_ as
  // context the call is dropped if the panel is gone, and the QPointer covers this object going
  // first.
  QTimer::singleShot(0, &parent_, [self, error] {
    if (self) self->open_log(error);
  });
}

void ScreenScrcpy::retry_asked() {
  if (closing_) return;
  QPointer<ScreenScrcpy> self(this);
  // Only the display is carried over from the last spec; embedding and compat are settled again
  // from the options, so a box changed since the failure takes effect.
  const std::optional<long long> display = session_.spec().display_id;
  QTimer::singleShot(0, &parent_, [self, display] {
    if (!self || self->closing_) return;
    ScreenStartRequest r;
    r.display_id = display;
    self->request(std::move(r));
  });
}

void ScreenScrcpy::request(ScreenStartRequest request) {
  if (closing_) return;
  // A fresh start drops a waiting retry and puts the ladder back to its first rung. The ladder's
  // own retries skip this, or each one would begin the climb again and it would never reach
  // GiveUp.
  if (!request.retry) {
    session_.ladder().cancel();
    session_.ladder().reset();
  }
  // Taken before the defaults are filled in. It keeps embed and compat as they were asked,
  // possibly unset, so a request that is queued settles them from the options at the time it runs.
  // Only the display is copied back further down.
  ScreenStartRequest recorded = request;
  if (!request.display_id) request.display_id = input_display_();
  if (request.camera) {
    // A camera belongs to no display and gets its own window, whatever the caller or the embed
    // option says.
    request.display_id = std::nullopt;
    request.embed = false;
  }
  const bool screencap =
      renderer_.uses_screencap(request.embed, request.camera.has_value(), request.record.has_value());
  bool compat;
  if (request.compat)
    compat = *request.compat;
  else
    compat = opt_.compat || (automotive_ && !popover_.compat_user_changed());
  bool embed = request.embed.value_or(opt_.embed);
  // Asking for embedding ticks the option as well. An explicit false does not untick it, so
  // opening a separate window once leaves the setting alone.
  if (request.embed && *request.embed) popover_.set_option(ScreenOption::Embed, true);
  if (opt_.soft) {
    // Software rendering forces compat even over an explicit false in the request.
    compat = true;
    if (embed && !screencap)
      Q_EMIT log(
          QStringLiteral("[INFO] embedding over Remote Desktop — if the picture stays black, untick “Embed "
                         "window in this tab” and mirror in a separate window"));
  }
  recorded.display_id = request.display_id;
  // Guards
  if (recorder_.finalizing() && recorder_.mode() != RecordingMode::Parallel) {
    Q_EMIT notice(QStringLiteral("Wait for the recording to finish saving before restarting the screen."), true);
    return;
  }
  if (session_.launch_pending()) {
    // A retry must not cancel a launch that is already under way, so it is dropped.
    if (request.retry) return;
    // Queued before the cancel, so that the cancelled launch's outcome finds it:
    // clear_cancelled_record_start() looks for a queued request, and run_queued_later() takes it.
    session_.queue(recorded);
    session_.cancel_launch();
    Q_EMIT notice(QStringLiteral("Switching screen mode…"), false);
    Q_EMIT buttons_changed();
    return;
  }
  if (session_.stopping()) {
    session_.queue(recorded);
    Q_EMIT notice(QStringLiteral("Stopping the current display before restarting…"), false);
    Q_EMIT buttons_changed();
    return;
  }
  // A request that brings its own recording skips this guard, since the recording in question is
  // the one it is starting.
  if (!request.record &&
      captures_.recording_blocks(QStringLiteral("Stop the current recording before changing the screen mode.")))
    return;
  if (session_.process()) {
    // stop() clears the queue only while a launch is pending, which was ruled out above, so this
    // request survives until stop_done() runs it.
    session_.queue(recorded);
    stop();
    return;
  }
  renderer_.stop_screencap();  // a hosted screencap view gives way to the new start
  if (screencap && renderer_.start_screencap(request.display_id, recorded)) return;
  // Only the copy for this launch gets the settled values; recorded stays as asked.
  request.compat = compat;
  request.embed = embed;
  launch(std::move(request), recorded);
}

void ScreenScrcpy::launch(ScreenStartRequest request, const ScreenStartRequest& recorded) {
  const bool camera = request.camera.has_value();
  const bool compat = request.compat.value_or(false);
  const bool embed_wanted = request.embed.value_or(false);
  ScrcpyOptions o = session_.options_for(request, camera, opt_, opt_.kb_mode(), !camera && !selection_.fixed());
  // Notices
  if (camera) Q_EMIT notice(QStringLiteral("Camera (%1) — live view").arg(*request.camera), true);
  if (opt_.soft)
    Q_EMIT log(
        QStringLiteral("[INFO] using software rendering (Remote Desktop / GPU-less) — capped to keep it smooth"));
  if (opt_.kb_uhid)
    Q_EMIT log(QStringLiteral(
        "[WARNING] keyboard = UHID (explicitly selected). Most IVI/head-unit kernels have NO uhid support — if typing "
        "does nothing, switch Options → Keyboard mode back to Standard (SDK), which is what plain scrcpy uses."));
  // Embedding where the window system can adopt a window
  const bool embed = embed_wanted && window_system().can_embed();
  QString title;
  if (embed) {
    // find_window() looks the window up by this title and the process id. Process, panel and nonce
    // keep it apart from the window of another panel or of an earlier start.
    title = QStringLiteral("velmora-embed-%1-%2-%3")
                .arg(QCoreApplication::applicationPid())
                .arg(panel_id_, screen::next_window_nonce());
    o.window_borderless = true;
    // The window opens far off the desktop, so it is not seen loose before the panel adopts it.
    o.window_x = -32000;
    o.window_y = -32000;
    const bool has_raw = o.extra_args.contains(QStringLiteral("--raw-key-events")) ||
                         o.extra_args.contains(QStringLiteral("--prefer-text"));
    // Raw key events are the default for an embedded screen, but only if no keyboard mode was
    // chosen, control is on and the extra arguments hold neither flag; scrcpy refuses
    // --raw-key-events together with --prefer-text.
    if (!opt_.kb_mode() && !camera && !o.no_control && !has_raw) o.extra_args << QStringLiteral("--raw-key-events");
  } else {
    QString name = target_.name.trimmed();
    if (name.isEmpty()) name = QStringLiteral("Android device");
    const QString serial = handler_ && handler_->serial() ? *handler_->serial() : QStringLiteral("device");
    // A wall tile's window names its display: a wall opens one window per
    // display, and they must be told apart without the panel id.
    QString what = QStringLiteral("Screen");
    // For a fixed display 2 named " Cluster " this gives "Display 2 · Cluster"; without a name, or
    // with a blank one, just "Display 2".
    if (selection_.fixed() && !selection_.displays().empty()) {
      const DisplayInfo& shown = selection_.displays().front();
      what = QStringLiteral("Display %1").arg(shown.id);
      if (shown.name && !shown.name->trimmed().isEmpty()) what += QStringLiteral(" · ") + shown.name->trimmed();
    }
    // One arg() call with all four texts fills them in a single pass, so a "%1" inside a device
    // name is not taken for a placeholder. With no name, no serial and no fixed display the title
    // reads "Velmora — Android device — device — Screen [panel]".
    title = QStringLiteral("Velmora — %1 — %2 — %3 [%4]").arg(name, serial, what, panel_id_);
  }
  o.window_title = title;
  // The worker, with its log
  surface_.host()->set_separate(std::nullopt);
  session_.launch(o, title, compat, embed, recorded, panel_id_);
  Q_EMIT notice(QStringLiteral("Launching scrcpy…"), false);
  Q_EMIT buttons_changed();
}

void ScreenScrcpy::launched(const std::shared_ptr<ScrcpySession>& session) {
  // A recording this launch was to make, should the launch be given up: it
  // never started, and its stub goes with the process.
  const QString unstarted_record = session_.unstarted_record();
  if (!session) {
    launch_failed(QStringLiteral("No scrcpy session created"));
    return;
  }
  // The cancel may come too late to prevent the process. It is then stopped without being adopted,
  // and a queued request follows from stop_done() once it has ended.
  if (session_.take_cancel()) {
    clear_cancelled_record_start();
    Q_EMIT notice(QStringLiteral("Closing the cancelled screen start…"), false);
    stop_async(session, std::nullopt, unstarted_record);
    Q_EMIT buttons_changed();
    return;
  }
  // From here on stop() treats an integrated recording as one that runs and saves it, instead of
  // ending scrcpy directly.
  recorder_.integrated_started();
  session_.adopt(session);
  Q_EMIT buttons_changed();
  if (session_.embed()) {
    Q_EMIT notice(QStringLiteral("Starting mirror… embedding the scrcpy window."), true);
    watch_->start();
    Q_EMIT log(QStringLiteral("[OK] scrcpy launching (embedded)…"));
  }
  // A separate window is announced once it is up (see announce_ready):
  // until then scrcpy may still be waiting for the device.
}

void ScreenScrcpy::announce_ready() {
  // An embedded screen is announced by the watch's adopted signal instead. A camera keeps the
  // notice that launch() gave it, so only the log line is added.
  if (!session_.embed()) {
    if (!session_.spec().camera)
      Q_EMIT notice(QStringLiteral(
                        "Mirroring in a separate window — click it and type / use the mouse directly (native scrcpy)."),
                    true);
    Q_EMIT log(
        QStringLiteral("[OK] scrcpy launched in a separate window — keyboard and mouse work DIRECTLY in that "
                       "window, exactly like plain scrcpy"));
  }
  if (recorder_.integrated())
    Q_EMIT record_notice(screen::rich_escape(
        QStringLiteral("● Recording%1 → %2").arg(ScreenRecorder::display_tag(recorder_.display()), recorder_.path())));
}

void ScreenScrcpy::launch_failed(const QString& error) {
  if (closing_) return;
  const bool cancelled = session_.take_cancel();
  // A launch that was to record is reported as a failed recording and not retried; only plain
  // viewing climbs the ladder.
  const bool recording_launch = recorder_.mode() == RecordingMode::Integrated && session_.spec().record.has_value();
  if (cancelled) {
    clear_cancelled_record_start();
    Q_EMIT notice(QStringLiteral("Screen start cancelled."), false);
    Q_EMIT buttons_changed();
    // No process came of this launch, so no stop will be reported and stop_done() will not run the
    // queue.
    run_queued_later();
    return;
  }
  if (recording_launch) {
    Q_EMIT buttons_changed();
    captures_.record_failed(QStringLiteral("scrcpy recording could not start: ") + error);
    return;
  }
  Q_EMIT buttons_changed();
  retry_or_show_failure(error);
}

void ScreenScrcpy::clear_cancelled_record_start() {
  // The recording is forgotten only when its start was given up for good; with another request
  // queued its state is left as it is.
  if (recorder_.integrated_starting() && !session_.queued()) {
    captures_.reset_record();
    Q_EMIT log(QStringLiteral("[INFO] Recording start cancelled."));
  }
}

void ScreenScrcpy::run_queued_later() {
  QPointer<ScreenScrcpy> self(this);
  QTimer::singleShot(0, &parent_, [self] {
    if (!self || self->closing_) return;
    // Taken when the timer fires, not when it was set, so the request that runs is the one queued
    // by then, and a queue cleared meanwhile starts nothing.
    std::optional<ScreenStartRequest> queued = self->session_.take_queued();
    if (queued) self->request(*queued);
  });
}

std::optional<WindowSystem::Handle> ScreenScrcpy::find_window() const {
  if (!session_.process()) return std::nullopt;
  return surface_.host()->find(session_.title(), session_.process()->pid());
}

bool ScreenScrcpy::window_up() {
  if (surface_.host()->embedded()) return true;
  WindowSystem& ws = window_system();
  // Without window support there is nothing to look for, so the session's own startup measure has
  // to do.
  if (!ws.can_embed()) return session_.past_startup();
  std::optional<WindowSystem::Handle> window = find_window();
  if (!window) return false;
  // Remembered here so that a later request for focus need not search again.
  if (!session_.embed()) surface_.host()->set_separate(window);
  // A window that exists but is still hidden does not count as up.
  return ws.visible(*window);
}

void ScreenScrcpy::hung(const std::shared_ptr<ScrcpySession>& session, const QString& error) {
  const bool integrated = recorder_.integrated();
  // Whole seconds only: a limit of 2500 ms is told as 2s.
  const int seconds = screen_timings().startup_timeout_ms / 1000;
  Q_EMIT log(QStringLiteral("[WARNING] scrcpy didn't show a window within %1s — %2.")
                 .arg(seconds)
                 .arg(integrated ? QStringLiteral("failing the recording start") : QStringLiteral("retrying")));
  // The viewer is released before the process is stopped, and its handle goes along so that the
  // stop can still address the window.
  const std::optional<WindowSystem::Handle> handle = release_viewer_();
  stop_async(session, handle);
  if (integrated)
    captures_.record_failed(error.isEmpty() ? QStringLiteral("scrcpy timed out before recording became ready") : error);
  else
    retry_or_show_failure(error.isEmpty() ? QStringLiteral("scrcpy startup timed out") : error);
  Q_EMIT buttons_changed();
}

void ScreenScrcpy::ended(const ScreenEnd& end) {
  const bool integrated = recorder_.integrated();
  const QString& error = end.output;
  release_viewer_();
  // The process has ended by itself, and an error while tidying up after it must not keep the
  // outcome below from being told.
  try {
    end.process->stop();
  } catch (...) {
  }
  Q_EMIT buttons_changed();
  Q_EMIT notice_shown();
  if (integrated) {
    // Both are needed: a proper end without a file on disk is still a failed recording.
    if (end.proper && QFile::exists(recorder_.path())) {
      captures_.record_finished({recorder_.path()});
    } else {
      captures_.record_failed(error.isEmpty() ? QStringLiteral("scrcpy ended before the recording became ready")
                                              : error);
    }
    return;
  }
  if (end.failed()) {
    // A screen that was up and then ended with an error (the device went
    // away, the video stream broke) failed; it is not a normal end.
    session_.ladder().reset();
    const QString reason = end.reason();
    Q_EMIT notice(QStringLiteral("The screen ended with an error: %1").arg(reason), true);
    Q_EMIT log(QStringLiteral("[ERROR] scrcpy ended with an error: %1").arg(reason));
    Q_EMIT screen_failed(reason);
    Q_EMIT screen_stopped();
    return;
  }
  if (end.proper) {
    session_.ladder().reset();
    Q_EMIT notice(QStringLiteral("Screen ended. Click “▶ Start” to view it again."), true);
    Q_EMIT log(QStringLiteral("[OK] mirror ended"));
    Q_EMIT screen_stopped();
    return;
  }
  // Neither a failure after running nor a proper end is left, so this start never got going and
  // the next rung is tried.
  retry_or_show_failure(error);
}

void ScreenScrcpy::retry_or_show_failure(const QString& error) {
  if (closing_) return;
  const QString tail = MirrorSession::tail_of(error);
  QPointer<ScreenScrcpy> self(this);
  // climb() picks the rung from the output. Each retry is scheduled rather than run here, and
  // until it fires the ladder counts as pending, which is how stop() finds and cancels it.
  switch (session_.ladder().climb(error)) {
    case RetryLadder::Rung::Again:
      Q_EMIT log(QStringLiteral("[WARNING] scrcpy didn't start (%1); retrying…").arg(tail));
      Q_EMIT notice(QStringLiteral("scrcpy is waiting for ADB — retrying…"), true);
      session_.ladder().schedule([self] {
        if (!self) return;
        // The spec is read when the retry fires. The retry flag keeps request() from resetting the
        // ladder.
        ScreenStartRequest r = self->session_.spec();
        r.retry = true;
        self->request(r);
      });
      break;
    case RetryLadder::Rung::Compat:
      Q_EMIT log(QStringLiteral("[WARNING] scrcpy still didn't start; retrying with IVI-compatible video…"));
      Q_EMIT notice(QStringLiteral("Retrying with IVI-compatible video…"), true);
      session_.ladder().schedule([self] {
        if (!self) return;
        ScreenStartRequest r = self->session_.spec();
        r.retry = true;
        r.compat = true;
        // This attempt also gives up embedding, except for a fixed display, which stays in its
        // tile.
        if (!self->selection_.fixed()) r.embed = false;
        self->request(r);
      });
      break;
    case RetryLadder::Rung::GiveUp:
      Q_EMIT notice(QStringLiteral("Mirror couldn't start — see the log below."), true);
      Q_EMIT log(QStringLiteral("[ERROR] scrcpy could not start after 3 attempts. Last output: %1").arg(tail));
      Q_EMIT buttons_changed();
      Q_EMIT screen_failed(tail);
      // A silent exit still needs something to show, so the text says what the lack of output
      // suggests.
      show_log(error.trimmed().isEmpty()
                   ? QStringLiteral("(scrcpy exited immediately with no output. It likely couldn't reach the "
                                    "device, or couldn't open a video encoder for this display.)")
                   : error);
      break;
  }
}

void ScreenScrcpy::show_log(const QString& error) {
  if (closing_) return;
  // Kept for the "Show log" link, which comes back through log_asked().
  error_ = error;
  // A wall has one panel per display, and a modal dialog from each would pile up; a link in the
  // status line takes its place.
  if (selection_.fixed()) {
    Q_EMIT rich_notice(QStringLiteral("This display's screen couldn't start. <a href='#scrcpy-log'>Show log</a>"),
                       true);
    return;
  }
  QPointer<ScreenScrcpy> self(this);
  QTimer::singleShot(0, &parent_, [self, error] {
    if (self) self->open_log(error);
  });
}

void ScreenScrcpy::open_log(const QString& error) {
  if (closing_) return;
  auto* dialog = new QDialog(&parent_);
  dialog->setObjectName(QStringLiteral("scrcpyLogDialog"));
  // The dialog frees itself when closed; parent_ owns it until then.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QStringLiteral("scrcpy couldn't start"));
  dialog->resize(720, 460);
  auto* layout = new QVBoxLayout(dialog);
  QString hint;
  const ADBConfig cfg = handler_ ? handler_->config_snapshot() : ADBConfig{};
  const QString lower = error.toLower();
  // A remote adb server is checked first and wins even when the output also matches the adb errors
  // tested next, because its advice differs.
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
  // Plain text keeps the host name and the line breaks exactly as written.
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
  // open() returns at once, unlike exec(), so no nested event loop runs inside the caller.
  dialog->open();
}

void ScreenScrcpy::stop() {
  // The cases go from the least started to the most. While a retry waits there is no process, so
  // cancelling the timer is all there is to stop.
  if (session_.ladder().pending()) {
    session_.ladder().cancel();
    Q_EMIT buttons_changed();
    stopped_notice();
    return;
  }
  if (session_.launch_pending()) {
    // Cleared before the cancel; otherwise the cancelled launch's outcome would start the queued
    // request although the user asked for a stop.
    session_.clear_queue();
    session_.cancel_launch();
    Q_EMIT notice(QStringLiteral("Cancelling screen start…"), false);
    return;
  }
  // Ending scrcpy here would bypass the saving, so the stop goes through the recording, which
  // closes the process itself.
  if (recorder_.integrated() && !recorder_.integrated_starting()) {
    captures_.stop_record(false);
    return;
  }
  // The handle has to be fetched before the session is taken, and both go to the worker.
  const std::optional<WindowSystem::Handle> handle = release_viewer_();
  const bool removed_view = renderer_.stop_screencap();
  std::shared_ptr<ScrcpySession> session = session_.take();
  if (session) stop_async(session, handle);
  Q_EMIT buttons_changed();
  stopped_notice();
  // A hosted view is gone at once, so its stop is told here; scrcpy's is told by stop_done() when
  // the process has ended.
  if (removed_view) Q_EMIT screen_stopped();
}

void ScreenScrcpy::stopped_notice() {
  Q_EMIT notice_shown();
  // Reached with a recorder that does not depend on the screen, so the line must not suggest that
  // the recording ended too.
  if (recorder_.recording() && !recorder_.finalizing()) {
    Q_EMIT notice(QStringLiteral("Display stopped. Recording continues — click “■ Stop recording” to save."), false);
    Q_EMIT notice_kept_as_record();
    Q_EMIT log(QStringLiteral("[INFO] display stopped; the recording continues"));
  } else if (recorder_.finalizing()) {
    Q_EMIT notice(QStringLiteral("Display stopped. Saving the finished recording to your PC…"), false);
    Q_EMIT notice_kept_as_record();
  } else {
    Q_EMIT notice(QStringLiteral("Stopped. Choose Start screen or a viewing mode to continue."), false);
  }
}

void ScreenScrcpy::stop_async(std::shared_ptr<ScrcpySession> session, std::optional<WindowSystem::Handle> handle,
                              const QString& discard_path) {
  session_.stop_async(std::move(session), handle, discard_path);
}

void ScreenScrcpy::stop_done(bool clean) {
  if (closing_) {
    // A closing panel starts nothing more, but whoever waits for its screen
    // to stop (a wall's removed tile) still hears of it.
    Q_EMIT screen_stopped();
    return;
  }
  if (!clean) Q_EMIT log(QStringLiteral("[WARNING] scrcpy did not stop cleanly; its process was ended."));
  // Read before the signals, because directly connected receivers run inside the emit and may
  // change the queue.
  const bool queued = session_.queued().has_value();
  Q_EMIT buttons_changed();
  Q_EMIT screen_stopped();
  if (queued) run_queued_later();
}

void ScreenScrcpy::watch() {
  WindowWatch::Viewer viewer;
  // These callbacks read the session on each call, so one watch serves one scrcpy after another
  // without being rebuilt.
  viewer.find = [this] { return find_window(); };
  viewer.running = [this] { return session_.process() && session_.process()->running(); };
  viewer.fit_interval = [this] { return session_.poll_interval(); };
  watch_ = new WindowWatch(surface_.host(), surface_.container(), std::move(viewer), &parent_);
  QObject::connect(watch_, &WindowWatch::exited, this, [this] {
    Q_EMIT notice(QStringLiteral("scrcpy exited before it could be embedded. Try compat mode, or “Open in "
                                 "window”. Over Remote Desktop, scrcpy may need a local GPU."),
                  false);
  });
  QObject::connect(watch_, &WindowWatch::shape, &surface_, &VideoSurface::note_aspect);
  QObject::connect(watch_, &WindowWatch::separated, this, [this] {
    // From now on the session counts as separate, so popout() only brings the window forward
    // instead of restarting.
    session_.set_embed(false);
    Q_EMIT buttons_changed();
  });
  QObject::connect(watch_, &WindowWatch::refused, this, [this](const QString& error, bool rescued) {
    // Same change of state as for a separated window. Whether the window was rescued decides the
    // advice, since one left off screen can only be stopped and opened again.
    session_.set_embed(false);
    Q_EMIT buttons_changed();
    Q_EMIT notice(rescued ? QStringLiteral("Couldn't embed scrcpy — it's running in its own window instead.")
                          : QStringLiteral("Couldn't embed scrcpy; use ■ Stop display, then ↗ Open separate "
                                           "window."),
                  true);
    Q_EMIT log(QStringLiteral("[WARNING] could not embed scrcpy: %1 — %2")
                   .arg(error, rescued ? QStringLiteral("showing it in its own window instead.")
                                       : QStringLiteral("it could not be moved on screen; use ■ Stop display, then "
                                                        "↗ Open separate window.")));
  });
  QObject::connect(watch_, &WindowWatch::adopted, this, [this] {
    Q_EMIT notice_cleared();
    Q_EMIT buttons_changed();
    Q_EMIT log(
        QStringLiteral("[OK] scrcpy embedded — click the device screen, then type: your keys are sent to the device."));
  });
  QObject::connect(watch_, &WindowWatch::not_found, this, [this](bool rescued) {
    Q_EMIT notice(rescued ? QStringLiteral("Couldn't embed the scrcpy window; it's running in its own window "
                                           "instead.")
                          : QStringLiteral("Couldn't find the scrcpy window to embed."),
                  true);
  });
}

void ScreenScrcpy::popout() {
  if (closing_) return;
  if (captures_.recording_blocks(QStringLiteral("Stop the current recording before moving the screen window."))) return;
  if (session_.launch_pending()) {
    // Only the embedding is fixed; display and compat are settled when the queue runs.
    ScreenStartRequest queued;
    queued.embed = false;
    session_.queue(queued);
    session_.cancel_launch();
    Q_EMIT notice(QStringLiteral("Switching to a separate scrcpy window…"), false);
    Q_EMIT buttons_changed();
    return;
  }
  // It already has its own window, and restarting would only interrupt the picture.
  if (session_.process() && !session_.embed()) {
    focus_separate_window();
    return;
  }
  // stop() hands the process to the worker, and request() queues itself if that stop has not
  // finished.
  if (session_.process()) stop();
  ScreenStartRequest r;
  r.embed = false;
  request(std::move(r));
}

void ScreenScrcpy::focus_separate_window(bool focus_keyboard) {
  WindowSystem& ws = window_system();
  if (!ws.can_embed()) {
    Q_EMIT notice(QStringLiteral("The separate scrcpy window is already running."), true);
    return;
  }
  // The remembered handle is tried first. The search by title covers a window that came up before
  // anyone recorded it.
  std::optional<WindowSystem::Handle> window = surface_.host()->separate();
  if (!window) window = find_window();
  if (!window) {
    Q_EMIT notice(QStringLiteral("The separate scrcpy window is still starting…"), true);
    return;
  }
  surface_.host()->set_separate(window);
  // Restored first, since a minimised window cannot usefully take the focus.
  ws.restore(*window);
  const bool ok = focus_keyboard ? ws.focus_child(*window, 0) : ws.foreground(*window);
  Q_EMIT notice(ok ? QStringLiteral("Separate scrcpy window is active.")
                   : QStringLiteral("The separate scrcpy window is already running."),
                true);
}

void ScreenScrcpy::camera() {
  const QString facing = opt_.cam_front ? QStringLiteral("front") : QStringLiteral("back");
  Q_EMIT log(QStringLiteral("[INFO] Opening the device %1 camera (scrcpy)…").arg(facing));
  // No display or embedding is set: request() clears the one and turns off the other for a camera.
  ScreenStartRequest r;
  r.camera = facing;
  request(std::move(r));
}

}  // namespace velmora::gui
