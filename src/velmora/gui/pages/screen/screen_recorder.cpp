// The screen panel's recording: its state, the parallel and device
// recorders, and the close of an integrated recording's scrcpy.
#include "velmora/gui/pages/screen/screen_recorder.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include "velmora/core/handler.h"
#include "velmora/gui/pages/screen/display_selection.h"
#include "velmora/gui/pages/screen/scrcpy_workers.h"
#include "velmora/gui/pages/screen/screen_options.h"
#include "velmora/gui/pages/screen/screen_support.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/state/settings.h"

namespace velmora::gui {

// The leading space lets the tag follow a word directly: display 2 turns "Recording%1" into
// "Recording Display 2", and no display leaves "Recording". Display 0 is a real display and gets
// its tag.
QString ScreenRecorder::display_tag(std::optional<long long> id) {
  return id ? QStringLiteral(" Display %1").arg(*id) : QString();
}

// A file of zero bytes counts as no data, so a recorder that has only created its file is not yet
// taken as recording.
bool ScreenRecorder::has_data(const QString& path) {
  const QFileInfo info(path);
  return info.exists() && info.size() > 0;
}

ScreenRecorder::ScreenRecorder(std::shared_ptr<ADBHandler> handler, const MirrorSession* session,
                               const DisplaySelection* selection, const ScreenOptions* options, QString panel_id,
                               std::function<std::optional<long long>()> input_display, QObject* parent)
    : QObject(parent),
      handler_(std::move(handler)),
      session_(session),
      selection_(selection),
      options_(options),
      panel_id_(std::move(panel_id)),
      input_display_(std::move(input_display)) {}

// Sets state only; a recorder is started separately. The path and display kept here are what the
// watch, the fallback and the finish use later, and the recording flag is how a finished launch
// learns whether a stop came first.
void ScreenRecorder::begin(const QString& path, std::optional<long long> display) {
  path_ = path;
  display_ = display;
  recording_ = true;
  finalizing_ = false;
}

void ScreenRecorder::begin_integrated(const ScreenStartRequest& restore) {
  mode_ = RecordingMode::Integrated;
  // Kept until finish_integrated() completes, so the live view can be started again as it was.
  restore_spec_ = restore;
  integrated_starting_ = true;
}

// ---------------------------------------------------------------- parallel

void ScreenRecorder::start_parallel(const QString& path, std::optional<long long> display) {
  // The second session copies only the size, bit rate, frame rate and codec of the live one;
  // without a live session's options the defaults apply.
  ScrcpyOptions base = session_->options().value_or(ScrcpyOptions{});
  const bool camera = session_->spec().camera.has_value();
  ScrcpyOptions o;
  o.max_size = base.max_size;
  o.bit_rate = base.bit_rate;
  o.max_fps = base.max_fps;
  o.video_codec = base.video_codec;
  // A camera recording ignores the display. Display 0 is left unset, so only another display, such
  // as 2, is passed on.
  if (camera) {
    o.video_source = QStringLiteral("camera");
    o.camera_facing = session_->spec().camera;
  } else if (display && *display != 0) {
    o.display_id = display;
  }
  o.record = path;
  o.record_format = QStringLiteral("mp4");
  // This session only writes the file: it shows nothing, sends no input and leaves the device's
  // stay-awake state to others.
  o.no_playback = true;
  o.no_control = true;
  o.stay_awake = false;
  // Process, panel and nonce together keep titles apart when several recorders run.
  o.window_title = QStringLiteral("velmora-record-%1-%2-%3")
                       .arg(QCoreApplication::applicationPid())
                       .arg(panel_id_, screen::next_window_nonce());
  o.extra_args << QStringLiteral("--no-window");
  options_->apply_audio(o, !camera);
  // The previous log must be retired before its path is replaced, or nothing would refer to it any
  // more.
  if (!log_path_.isEmpty()) screen::retire_scrcpy_log(log_path_);
  log_path_ = screen::new_scrcpy_log_path(panel_id_, true);
  mode_ = RecordingMode::Parallel;
  parallel_starting_ = true;
  // Clears what an earlier recording left, so its confirmation cannot count for this one.
  recorder_.reset();
  confirmed_ = false;
  Q_EMIT status(
      screen::rich_escape(QStringLiteral("Starting recording%1 alongside the live screen…").arg(display_tag(display))),
      true);
  Q_EMIT log(QStringLiteral("[INFO] recording%1 with a second scrcpy session; the live screen keeps running → %2")
                 .arg(display_tag(display), path));
  // Each launch gets its own flag, shared with its job; close() sets it to call the launch off.
  launch_cancel_ = std::make_shared<std::atomic<bool>>(false);
  auto* worker = make_mirror_launch_job(handler_, o, session_->compat(), log_path_, launch_cancel_);
  launch_thread_ = worker;
  worker->on_done(this, [this](const MirrorLaunch& process) {
    if (process) on_parallel_launched(*process);
  });
  worker->on_fail(this, [this](const JobError& error) { on_parallel_launch_failed(error.message()); });
  park_thread(worker);
  worker->start();
  Q_EMIT changed();
  Q_EMIT focus_back();
}

void ScreenRecorder::on_parallel_launched(const std::shared_ptr<ScrcpySession>& process) {
  parallel_starting_ = false;
  // The launch ran on a worker, so the recording may have been reset or the panel closed
  // meanwhile. The late session is then discarded, and its worker joins the kept list so that
  // running_threads() still reports it.
  if (mode_ != RecordingMode::Parallel || closing_) {
    if (process) {
      auto* worker = make_scrcpy_close_job(process, ScrcpyCloseMode::Discard, screen_timings().recorder_discard_ms, {},
                                           std::nullopt, QString());
      park_thread(worker);
      kept_ << worker;
      worker->start();
    }
    Q_EMIT changed();
    return;
  }
  if (!process) {
    on_parallel_launch_failed(QStringLiteral("no scrcpy session was created"));
    return;
  }
  recorder_ = process;
  started_.start();
  Q_EMIT changed();
  // A stop during the launch only cleared the recording flag, because stop_parallel() does nothing
  // while the launch is pending. It is carried out here; with no data confirmed yet, it ends in
  // abandon().
  if (!recording_) {
    finish_parallel();
    return;
  }
  // "● Recording" waits for the recorder's first data (the watch below).
  if (!watch_) {
    watch_ = new QTimer(this);
    connect(watch_, &QTimer::timeout, this, &ScreenRecorder::poll_parallel);
  }
  watch_->start(screen_timings().rec_watch_ms);
}

void ScreenRecorder::on_parallel_launch_failed(const QString& error) {
  parallel_starting_ = false;
  Q_EMIT changed();
  // A failure that arrives after the mode has changed falls back to nothing.
  if (mode_ == RecordingMode::Parallel) fallback_parallel(QStringLiteral("scrcpy could not start: ") + error);
}

// Each tick first looks for data, then at the process, then at the time limit. The order matters:
// a recorder that wrote data and exited between two ticks is confirmed before its exit is judged.
void ScreenRecorder::poll_parallel() {
  if (!recorder_ || mode_ != RecordingMode::Parallel) {
    stop_watch();
    return;
  }
  if (!confirmed_ && has_data(path_)) {
    confirmed_ = true;
    Q_EMIT status(screen::rich_escape(QStringLiteral("● Recording%1 → %2").arg(display_tag(display_), path_)), false);
    Q_EMIT log(QStringLiteral("[OK] recording started; the live screen was not restarted"));
  }
  const double seconds = started_.elapsed() / 1000.0;
  if (!recorder_->running()) {
    // An exit without data, or within the grace time even with data, counts as a failed start and
    // goes to the device recorder. A later exit with data keeps the file. After 2340 ms the reason
    // reads "after 2.3 s".
    if (!confirmed_ || started_.elapsed() < screen_timings().parallel_grace_ms) {
      QString reason = QStringLiteral("the recorder exited after %1 s").arg(seconds, 0, 'f', 1);
      const QString tail = screen::read_file_tail(log_path_, 4096).trimmed();
      // The tail was trimmed before, so the last piece of the split is a line with text; it is cut
      // to 160 characters to keep the message short.
      if (!tail.isEmpty()) reason += QStringLiteral(": ") + tail.split(u'\n').last().trimmed().left(160);
      fallback_parallel(reason);
      return;
    }
    recording_ = false;
    finalizing_ = true;
    Q_EMIT log(QStringLiteral("[WARNING] the scrcpy recorder ended on its own; saving what it captured"));
    finish_parallel();
    return;
  }
  if (!confirmed_ && started_.elapsed() > screen_timings().parallel_data_timeout_ms)
    fallback_parallel(QStringLiteral("no video data after %1 s").arg(static_cast<int>(seconds)));
}

void ScreenRecorder::fallback_parallel(const QString& reason) {
  stop_watch();
  // Taking the session out of the member first means that a later tick or stop finds no recorder
  // and cannot close it twice.
  std::shared_ptr<ScrcpySession> process = std::move(recorder_);
  recorder_.reset();
  // Copied because the close below finishes later, when the members may have changed.
  const QString path = path_;
  const std::optional<long long> display = display_;
  if (!log_path_.isEmpty()) screen::retire_scrcpy_log(log_path_);
  log_path_.clear();
  // If the user stopped or the panel is closing, the failure is only reported; otherwise the
  // device recorder takes over with the same path and display.
  const bool stopped = !recording_ || closing_;
  auto continue_with = [this, reason, path, display, stopped] {
    if (stopped) {
      Q_EMIT failed(QStringLiteral("the recording could not start (%1)").arg(reason), QString());
      return;
    }
    Q_EMIT log(QStringLiteral("[WARNING] parallel scrcpy recording failed (%1) — falling back to device-side "
                              "recording (screenrecord); the live screen keeps running")
                   .arg(reason));
    record_device(path, display);
  };
  if (!process) {
    continue_with();
    return;
  }
  // The stub is removed before the device recorder writes the same path, so
  // the device's file is never the one deleted.
  auto* worker = make_scrcpy_close_job(process, ScrcpyCloseMode::Discard, screen_timings().recorder_discard_ms, {},
                                       std::nullopt, path);
  wait_ = worker;
  QPointer<ScreenRecorder> self(this);
  worker->on_done(this, [self, continue_with](bool) {
    if (!self) return;
    self->wait_ = nullptr;
    // While closing, neither the report nor the device recording follows.
    if (self->closing_) return;
    continue_with();
  });
  park_thread(worker);
  worker->start();
}

// Ends a parallel recording in one of three ways: no session reports a failure, an unconfirmed one
// is abandoned, and a confirmed one is closed on a worker that then reports the file.
void ScreenRecorder::finish_parallel() {
  stop_watch();
  std::shared_ptr<ScrcpySession> process = std::move(recorder_);
  recorder_.reset();
  if (!process) {
    Q_EMIT failed(QStringLiteral("the recording session was no longer running"), QString());
    return;
  }
  const QString path = path_;
  if (!confirmed_) {
    // Stopped before the recorder wrote anything: there is no recording,
    // and its stub does not stay behind.
    abandon(process, path, std::nullopt);
    return;
  }
  auto* worker = make_scrcpy_close_job(process, ScrcpyCloseMode::Recorder, screen_timings().recorder_stop_ms);
  wait_ = worker;
  QPointer<ScreenRecorder> self(this);
  worker->on_done(this, [self, path](bool clean) {
    if (!self) return;
    self->wait_ = nullptr;
    if (!self->log_path_.isEmpty()) screen::retire_scrcpy_log(self->log_path_);
    self->log_path_.clear();
    // A missing MP4 index is the more useful warning, so it replaces the one about an unclean
    // exit. Neither holds back the finished signal; whoever receives it gets the path in both
    // cases.
    if (QFileInfo::exists(path) && !screen::mp4_is_finalised(path))
      Q_EMIT self->log(QStringLiteral("[WARNING] scrcpy did not finish the MP4 index; the recording may not play → ") +
                       path);
    else if (!clean)
      Q_EMIT self->log(QStringLiteral("[WARNING] the scrcpy recorder did not exit cleanly"));
    screen::purge_scrcpy_logs();
    Q_EMIT self->finished({path});
  });
  park_thread(worker);
  worker->start();
}

void ScreenRecorder::abandon(const std::shared_ptr<ScrcpySession>& process, const QString& path,
                             std::optional<ScreenStartRequest> restore) {
  // The log path belongs to the parallel recorder, so abandoning an integrated recording leaves it
  // alone.
  if (!log_path_.isEmpty() && mode_ == RecordingMode::Parallel) screen::retire_scrcpy_log(log_path_);
  if (mode_ == RecordingMode::Parallel) log_path_.clear();
  auto* worker = make_scrcpy_close_job(process, ScrcpyCloseMode::Abandon, screen_timings().recorder_discard_ms, {},
                                       std::nullopt, path);
  wait_ = worker;
  QPointer<ScreenRecorder> self(this);
  worker->on_done(this, [self, restore](bool) {
    if (!self) return;
    self->wait_ = nullptr;
    screen::purge_scrcpy_logs();
    Q_EMIT self->failed(QStringLiteral("the recording was stopped before it started; nothing was saved"), QString());
    // The failure is told even while closing; only the return to the live view is dropped.
    if (self->closing_ || !restore) return;
    self->restart_later(*restore);
  });
  park_thread(worker);
  worker->start();
}

void ScreenRecorder::restart_later(const ScreenStartRequest& request) {
  QPointer<ScreenRecorder> self(this);
  // The zero timer emits the restart from the event loop, after the code that asked for it has
  // returned. Closing is checked again because it may begin in between.
  QTimer::singleShot(0, this, [self, request] {
    if (self && !self->closing_) Q_EMIT self->restart(request);
  });
}

// ---------------------------------------------------------------- device mode

void ScreenRecorder::record_device(const QString& path, std::optional<long long> display) {
  // The display is settled in order: the argument, then the one given to begin(), then the one
  // input goes to. The result is stored back, so later messages name the same display. It can
  // still be empty, which records without a chosen display.
  mode_ = RecordingMode::Device;
  if (!display) display = display_;
  if (!display && input_display_) display = input_display_();
  display_ = display;
  const bool viewing = session_->process() != nullptr;
  const QString setting = settings::get_text(QStringLiteral("scrcpy_bit_rate"), QStringLiteral("16M"));
  QString bps = screen::bitrate_to_bps(setting.isEmpty() ? QStringLiteral("16M") : setting);
  QString shown = setting.isEmpty() ? QStringLiteral("16M") : setting;
  // The limit holds only while a live session exists: a 16M setting is then recorded at 8M, while
  // a 4M one is kept. Without a live session the setting is used as it is.
  if (viewing && bps.toLongLong() > VIEWING_MAX_BPS) {
    bps = QString::number(VIEWING_MAX_BPS);
    shown = QStringLiteral("8M (performance while viewing)");
    Q_EMIT log(
        QStringLiteral("[INFO] recording bitrate limited to 8M while the display is open to keep mirroring and "
                       "typing responsive"));
  }
  std::optional<QString> size;
  if (viewing) {
    size = screen::record_size_for_active_view(selection_->displays(), display);
    if (size)
      Q_EMIT log(
          QStringLiteral("[INFO] recording size limited to %1 while the display is open to reduce encoder contention")
              .arg(*size));
  }
  // Checked before the stop flag and the job are made, so a refusal starts nothing and is reported
  // through the same signal as other failures.
  if (std::optional<DisplayInfo> entry = selection_->entry(display);
      entry && entry->unique_id && entry->unique_id->startsWith(QLatin1String("virtual:"))) {
    Q_EMIT failed(QStringLiteral("Display %1 is a virtual display, and Android's screenrecord records only physical "
                                 "displays. Show it with the scrcpy renderer and record while that screen runs.")
                      .arg(display.value_or(0)),
                  QString());
    return;
  }
  // A fresh flag for each recording, so a stop meant for an earlier one cannot end this one.
  device_stop_ = std::make_shared<std::atomic<bool>>(false);
  auto* worker =
      make_device_record_job(handler_, path, device_stop_, bps, size, display, screen_timings().screenrecord_cap_s);
  device_thread_ = worker;
  worker->on_done(this, [this](const DeviceRecording& recording) {
    // An empty refusal means success, and the clips come back as a list because a long recording
    // is split into parts.
    if (recording.refusal.isEmpty())
      Q_EMIT finished(recording.parts);
    else
      Q_EMIT failed(recording.refusal, recording.command);
  });
  worker->on_fail(this, [this](const JobError& error) { Q_EMIT failed(error.text(), QString()); });
  worker->on_progress(this, [this](int k) {
    if (closing_) return;
    Q_EMIT status(screen::rich_escape(
                      QStringLiteral("● Recording — part %1 (Android caps each clip at ~3 min; the previous part was "
                                     "saved)…")
                          .arg(k)),
                  false);
    Q_EMIT log(QStringLiteral("[INFO] 3-min cap reached — continuing in part %1").arg(k));
  });
  park_thread(worker);
  worker->start();
  // "Display N" names what is recorded; only without one is it "the device
  // screen".
  Q_EMIT status(screen::rich_escape(display ? QStringLiteral("● Recording%1 → %2").arg(display_tag(display), path)
                                            : QStringLiteral("● Recording the device screen → %1").arg(path)),
                true);
  Q_EMIT log(QStringLiteral("[OK] recording%1 at %2 (device-side; auto-continues past the ~3-min Android cap) → %3")
                 .arg(display_tag(display), shown, path));
  Q_EMIT changed();
}

// ---------------------------------------------------------------- stopping

void ScreenRecorder::mark_stopped() {
  // Changes state and announces it, but stops no recorder; the stop for the current mode is a
  // separate call. For a parallel recording this must come first, because a launch still pending
  // reads the recording flag when it completes.
  recording_ = false;
  finalizing_ = true;
  Q_EMIT log(QStringLiteral("[INFO] Recording stopped — saving the finished MP4 to your PC in the background…"));
  Q_EMIT status(screen::rich_escape(QStringLiteral("Recording stopped. Saving the MP4 to your PC…")), true);
  Q_EMIT changed();
}

void ScreenRecorder::stop_parallel() {
  // While the launch is pending there is no session to close; on_parallel_launched() finishes the
  // stop when it arrives.
  if (!parallel_starting_) finish_parallel();
}

void ScreenRecorder::stop_device() {
  // Only raises the flag. The job ends by itself and its result still arrives through finished or
  // failed.
  if (device_stop_) device_stop_->store(true);
}

void ScreenRecorder::close_device() {
  // Stops without the messages and signals of mark_stopped().
  recording_ = false;
  stop_device();
}

void ScreenRecorder::cancel_integrated() {
  finalizing_ = false;
  mode_ = RecordingMode::None;
}

void ScreenRecorder::finish_integrated(std::shared_ptr<ScrcpySession> process,
                                       std::optional<WindowSystem::Handle> handle, bool restore_view) {
  // Unlike the parallel recorder, this session is the live screen itself, so it is closed through
  // its window, with the title and handle to find it by.
  auto* worker = make_scrcpy_close_job(std::move(process), ScrcpyCloseMode::Window,
                                       screen_timings().rec_wait_timeout_ms, session_->title(), handle);
  wait_ = worker;
  QPointer<ScreenRecorder> self(this);
  const QString path = path_;
  worker->on_done(this, [self, path, restore_view](bool clean) {
    if (!self) return;
    self->wait_ = nullptr;
    std::optional<ScreenStartRequest> restore;
    // Copied before finished is emitted, because a receiver that calls reset() would clear the
    // stored request.
    if (restore_view) restore = self->restore_spec_;
    if (!clean) Q_EMIT self->log(QStringLiteral("[WARNING] scrcpy reported an unclean close; verifying the saved MP4"));
    Q_EMIT self->finished({path});
    screen::purge_scrcpy_logs();
    Q_EMIT self->changed();
    if (self->closing_ || !restore) return;
    self->restart_later(*restore);
  });
  park_thread(worker);
  worker->start();
}

// Returns to the idle state without ending any work: the device flag is dropped, not raised, and a
// close job in progress stays listed. The path and display remain until the next begin().
void ScreenRecorder::reset() {
  recording_ = false;
  finalizing_ = false;
  mode_ = RecordingMode::None;
  integrated_starting_ = false;
  parallel_starting_ = false;
  stop_watch();
  device_stop_.reset();
  device_thread_ = nullptr;
  restore_spec_.reset();
}

void ScreenRecorder::close() {
  // From here on, completed jobs start nothing new. Only a pending launch is cancelled here; a
  // device recording is ended by close_device().
  closing_ = true;
  if (launch_cancel_) launch_cancel_->store(true);
}

void ScreenRecorder::stop_watch() {
  // The timer is made at the first successful launch, so there may be none yet.
  if (watch_) watch_->stop();
}

// Lists the close, device and launch workers and the discarded late sessions, leaving out those
// that have ended. The kept list itself is not pruned.
QList<QPointer<QThread>> ScreenRecorder::running_threads() const {
  QList<QPointer<QThread>> out;
  for (const QPointer<QThread>& t : {wait_, device_thread_, launch_thread_})
    if (thread_running(t)) out << t;
  for (const QPointer<QThread>& t : kept_)
    if (thread_running(t)) out << t;
  return out;
}

}  // namespace velmora::gui
