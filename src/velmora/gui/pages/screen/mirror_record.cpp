// Recording and screenshots of the screen panel. A recording runs in one of
// three modes, chosen when it starts: integrated (the scrcpy about to start
// records too), parallel (a second, windowless scrcpy beside the live
// screen, replaced by the device mode when it proves no data) and device
// (Android's screenrecord, clip after clip).
#include <QCoreApplication>
#include <QDateTime>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

#include "velmora/core/handler.h"
#include "velmora/gui/pages/screen/mirror_panel.h"
#include "velmora/gui/pages/screen/screen_support.h"
#include "velmora/gui/pages/screen/scrcpy_workers.h"
#include "velmora/gui/pages/screen/screencap_stream.h"
#include "velmora/gui/toolkit/fileutil.h"
#include "velmora/gui/toolkit/prompt.h"
#include "velmora/gui/toolkit/toast.h"
#include "velmora/state/settings.h"

namespace velmora::gui {

namespace {
QString disp(std::optional<long long> id) { return id ? QStringLiteral(" Display %1").arg(*id) : QString(); }

bool has_data(const QString& path) {
  const QFileInfo info(path);
  return info.exists() && info.size() > 0;
}

// Why the PNG at `path` cannot be shown, or nothing when it decodes. The
// header's size is checked first, so a forged one never makes the reader
// allocate gigabytes. Runs on the screenshot's worker.
std::optional<QString> undecodable_png(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("it could not be read back: ") + file.errorString();
  const QByteArray bytes = file.readAll();
  file.close();
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
  const auto size = screencap::png_size(screencap::ByteView(data, static_cast<std::size_t>(bytes.size())));
  if (!size) return QStringLiteral("it is not a PNG image");
  if (size->first == 0 || size->second == 0 || size->first > screencap::MAX_EDGE ||
      size->second > screencap::MAX_EDGE)
    return QStringLiteral("it claims %1x%2 pixels, more than any screen has").arg(size->first).arg(size->second);
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "PNG");
  if (reader.read().isNull()) return reader.errorString();
  return std::nullopt;
}

// The "Saved" box is a saved file's one notice: the window's toast for the
// saved line steps back, and the line stays in the log and the status bar.
void show_saved(QWidget* panel, const QString& line, const QString& path, const QString& what) {
  withdraw_toast(panel, line);
  saved_dialog(panel, path, what);
}

// Likewise a failure's warning box is its one notice.
void show_failed(QWidget* panel, const QString& line, const QString& title, const QString& text) {
  withdraw_toast(panel, line);
  warn(panel, title, text);
}
}  // namespace

QString MirrorPanel::display_tag(std::optional<long long> display) const { return disp(display); }

void MirrorPanel::set_record_status(const QString& rich) {
  rec_status_text_ = rich;
  status_->setText(rich);
}

void MirrorPanel::clear_record_status() {
  if (!rec_status_text_.isEmpty() && status_->text() == rec_status_text_) hide_status();
  rec_status_text_.clear();
}

bool MirrorPanel::tile_notice(const QString& text) {
  if (!selection_->fixed()) return false;
  set_status_plain(text, true);
  return true;
}

void MirrorPanel::toggle_record() {
  if (closing_) return;
  if (record_finalizing_) {
    set_status_plain(QStringLiteral("Saving the previous recording to your PC…"), true);
    return;
  }
  if (recording_) {
    stop_record(true);
    return;
  }
  begin_record();
}

void MirrorPanel::begin_record(std::optional<long long> display, bool use_picker) {
  if (closing_ || record_finalizing_) return;
  if (recording_) {
    set_status_plain(QStringLiteral("A recording is already running. Stop it before starting another."), true);
    Q_EMIT log(QStringLiteral("[WARNING] ignored duplicate Record request; one recording is already active"));
    return;
  }
  if (!display && use_picker) display = input_display_id();
  const QString label = display ? QStringLiteral("Display %1").arg(*display) : QStringLiteral("Device Screen");
  const QString tag = display ? QStringLiteral("disp%1-").arg(*display) : QString();
  const QString name = QStringLiteral("recording-%1%2.mp4")
                           .arg(tag, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
  QString path = prompter().save_file(this, QStringLiteral("Record %1 to…").arg(label), download_path(name),
                                      QStringLiteral("MP4 video (*.mp4)"), nullptr);
  if (path.isEmpty()) return;
  if (!path.endsWith(QLatin1String(".mp4"), Qt::CaseInsensitive)) path += QStringLiteral(".mp4");
  rec_path_ = path;
  rec_display_id_ = display;
  recording_ = true;
  record_finalizing_ = false;
  // A scrcpy handed over but not up yet (still waiting for the device) is a
  // launch in all but name: the one scrcpy about to show the screen records
  // it too, rather than a second one beside it.
  const bool unready = session_->process() && !session_->ready();
  if (session_->launch_pending() || session_->stopping() || unready) {
    rec_mode_ = QStringLiteral("integrated");
    StartRequest request = session_->spec();
    request.retry = false;
    request.display_id = display;
    request.record = path;
    request.record_format = QStringLiteral("mp4");
    StartRequest restore = request;
    restore.record.reset();
    restore.record_format.reset();
    rec_restore_spec_ = restore;
    session_->queue(request);
    if (session_->launch_pending()) session_->cancel_launch();
    rec_integrated_starting_ = true;
    if (unready) {
      const std::optional<WindowSystem::Handle> handle = release_viewer();
      std::shared_ptr<ScrcpySession> session = session_->take();
      stop_scrcpy_async(session, handle);  // the queued start follows its report
    }
    set_record_status(screen::rich_escape(QStringLiteral("Starting one integrated scrcpy recording…")));
    status_->setVisible(true);
    refresh_buttons();
    return;
  }
  if (session_->process()) {
    start_parallel_record(path, display);
    return;
  }
  record_device(path, display);
  restore_mirror_focus(true);
}

// ---------------------------------------------------------------- parallel

void MirrorPanel::start_parallel_record(const QString& path, std::optional<long long> display) {
  ScrcpyOptions base = session_->options().value_or(ScrcpyOptions{});
  const bool camera = session_->spec().camera.has_value();
  ScrcpyOptions o;
  o.max_size = base.max_size;
  o.bit_rate = base.bit_rate;
  o.max_fps = base.max_fps;
  o.video_codec = base.video_codec;
  if (camera) {
    o.video_source = QStringLiteral("camera");
    o.camera_facing = session_->spec().camera;
  } else if (display && *display != 0) {
    o.display_id = display;
  }
  o.record = path;
  o.record_format = QStringLiteral("mp4");
  o.no_playback = true;
  o.no_control = true;
  o.stay_awake = false;
  rec_title_ = QStringLiteral("velmora-record-%1-%2-%3")
                   .arg(QCoreApplication::applicationPid())
                   .arg(panel_id(), screen::next_window_nonce());
  o.window_title = rec_title_;
  o.extra_args << QStringLiteral("--no-window");
  opt_.apply_audio(o, !camera);
  if (!rec_log_path_.isEmpty()) screen::retire_scrcpy_log(rec_log_path_);
  rec_log_path_ = screen::new_scrcpy_log_path(panel_id(), true);
  rec_mode_ = QStringLiteral("parallel");
  rec_parallel_starting_ = true;
  rec_session_.reset();
  rec_confirmed_ = false;
  set_record_status(
      screen::rich_escape(QStringLiteral("Starting recording%1 alongside the live screen…").arg(disp(display))));
  status_->setVisible(true);
  Q_EMIT log(QStringLiteral("[INFO] recording%1 with a second scrcpy session; the live screen keeps running → %2")
                 .arg(disp(display), path));
  auto* worker = new MirrorLaunchThread(handler_, o, session_->compat(), rec_log_path_);
  rec_launch_thread_ = worker;
  rec_launch_cancel_ = worker->cancel_flag();
  connect(worker, &MirrorLaunchThread::done, this, &MirrorPanel::on_parallel_record_launched);
  connect(worker, &MirrorLaunchThread::fail, this, &MirrorPanel::on_parallel_record_launch_failed);
  park_thread(worker);
  worker->start();
  refresh_buttons();
  restore_mirror_focus(true);
}

void MirrorPanel::on_parallel_record_launched(const std::shared_ptr<ScrcpySession>& session) {
  rec_parallel_starting_ = false;
  if (rec_mode_ != QLatin1String("parallel") || closing_) {
    if (session) {
      auto* worker = new ScrcpyCloseThread(session, ScrcpyCloseThread::Mode::Discard,
                                           screen_timings().recorder_discard_ms, {}, std::nullopt, QString());
      park_thread(worker);
      session_->keep_worker(worker);
      worker->start();
    }
    refresh_buttons();
    return;
  }
  if (!session) {
    on_parallel_record_launch_failed(QStringLiteral("no scrcpy session was created"));
    return;
  }
  rec_session_ = session;
  rec_started_t_.start();
  refresh_buttons();
  if (!recording_) {
    finish_parallel_record();
    return;
  }
  // "● Recording" waits for the recorder's first data (the watch below).
  if (!rec_watch_) {
    rec_watch_ = new QTimer(this);
    connect(rec_watch_, &QTimer::timeout, this, &MirrorPanel::poll_parallel_record);
  }
  rec_watch_->start(screen_timings().rec_watch_ms);
}

void MirrorPanel::on_parallel_record_launch_failed(const QString& error) {
  rec_parallel_starting_ = false;
  refresh_buttons();
  if (rec_mode_ == QLatin1String("parallel")) fallback_parallel_record(QStringLiteral("scrcpy could not start: ") + error);
}

void MirrorPanel::poll_parallel_record() {
  if (!rec_session_ || rec_mode_ != QLatin1String("parallel")) {
    if (rec_watch_) rec_watch_->stop();
    return;
  }
  if (!rec_confirmed_ && has_data(rec_path_)) {
    rec_confirmed_ = true;
    set_record_status(screen::rich_escape(QStringLiteral("● Recording%1 → %2").arg(disp(rec_display_id_), rec_path_)));
    Q_EMIT log(QStringLiteral("[OK] recording started; the live screen was not restarted"));
  }
  const double seconds = rec_started_t_.elapsed() / 1000.0;
  if (!rec_session_->running()) {
    if (!rec_confirmed_ || rec_started_t_.elapsed() < screen_timings().parallel_grace_ms) {
      QString reason = QStringLiteral("the recorder exited after %1 s").arg(seconds, 0, 'f', 1);
      const QString tail = screen::read_file_tail(rec_log_path_, 4096).trimmed();
      if (!tail.isEmpty()) reason += QStringLiteral(": ") + tail.split(u'\n').last().trimmed().left(160);
      fallback_parallel_record(reason);
      return;
    }
    recording_ = false;
    record_finalizing_ = true;
    Q_EMIT log(QStringLiteral("[WARNING] the scrcpy recorder ended on its own; saving what it captured"));
    finish_parallel_record();
    return;
  }
  if (!rec_confirmed_ && rec_started_t_.elapsed() > screen_timings().parallel_data_timeout_ms)
    fallback_parallel_record(QStringLiteral("no video data after %1 s").arg(static_cast<int>(seconds)));
}

void MirrorPanel::fallback_parallel_record(const QString& reason) {
  if (rec_watch_) rec_watch_->stop();
  std::shared_ptr<ScrcpySession> session = std::move(rec_session_);
  rec_session_.reset();
  const QString path = rec_path_;
  const std::optional<long long> display = rec_display_id_;
  if (!rec_log_path_.isEmpty()) screen::retire_scrcpy_log(rec_log_path_);
  rec_log_path_.clear();
  const bool stopped = !recording_ || closing_;
  auto continue_with = [this, reason, path, display, stopped] {
    if (stopped) {
      record_failed(QStringLiteral("the recording could not start (%1)").arg(reason));
      return;
    }
    Q_EMIT log(QStringLiteral("[WARNING] parallel scrcpy recording failed (%1) — falling back to device-side "
                              "recording (screenrecord); the live screen keeps running")
                   .arg(reason));
    record_device(path, display);
  };
  if (!session) {
    continue_with();
    return;
  }
  // The stub is removed before the device recorder writes the same path, so
  // the device's file is never the one deleted.
  auto* worker = new ScrcpyCloseThread(session, ScrcpyCloseThread::Mode::Discard, screen_timings().recorder_discard_ms,
                                       {}, std::nullopt, path);
  rec_wait_ = worker;
  QPointer<MirrorPanel> self(this);
  connect(worker, &ScrcpyCloseThread::done, this, [self, continue_with](bool) {
    if (!self) return;
    self->rec_wait_ = nullptr;
    if (self->closing_) return;
    continue_with();
  });
  park_thread(worker);
  worker->start();
}

void MirrorPanel::finish_parallel_record() {
  if (rec_watch_) rec_watch_->stop();
  std::shared_ptr<ScrcpySession> session = std::move(rec_session_);
  rec_session_.reset();
  if (!session) {
    record_failed(QStringLiteral("the recording session was no longer running"));
    return;
  }
  const QString path = rec_path_;
  if (!rec_confirmed_) {
    // Stopped before the recorder wrote anything: there is no recording,
    // and its stub does not stay behind.
    abandon_recording(session, path, std::nullopt);
    return;
  }
  auto* worker = new ScrcpyCloseThread(session, ScrcpyCloseThread::Mode::Recorder, screen_timings().recorder_stop_ms);
  rec_wait_ = worker;
  QPointer<MirrorPanel> self(this);
  connect(worker, &ScrcpyCloseThread::done, this, [self, path](bool clean) {
    if (!self) return;
    self->rec_wait_ = nullptr;
    if (!self->rec_log_path_.isEmpty()) screen::retire_scrcpy_log(self->rec_log_path_);
    self->rec_log_path_.clear();
    if (QFileInfo::exists(path) && !screen::mp4_is_finalised(path))
      Q_EMIT self->log(
          QStringLiteral("[WARNING] scrcpy did not finish the MP4 index; the recording may not play → ") + path);
    else if (!clean)
      Q_EMIT self->log(QStringLiteral("[WARNING] the scrcpy recorder did not exit cleanly"));
    screen::purge_scrcpy_logs();
    self->record_finished({path});
  });
  park_thread(worker);
  worker->start();
}

void MirrorPanel::abandon_recording(const std::shared_ptr<ScrcpySession>& session, const QString& path,
                                    std::optional<StartRequest> restore) {
  if (!rec_log_path_.isEmpty() && rec_mode_ == QLatin1String("parallel")) screen::retire_scrcpy_log(rec_log_path_);
  if (rec_mode_ == QLatin1String("parallel")) rec_log_path_.clear();
  auto* worker = new ScrcpyCloseThread(session, ScrcpyCloseThread::Mode::Abandon, screen_timings().recorder_discard_ms,
                                       {}, std::nullopt, path);
  rec_wait_ = worker;
  QPointer<MirrorPanel> self(this);
  connect(worker, &ScrcpyCloseThread::done, this, [self, restore](bool) {
    if (!self) return;
    self->rec_wait_ = nullptr;
    screen::purge_scrcpy_logs();
    self->record_failed(QStringLiteral("the recording was stopped before it started; nothing was saved"));
    if (self->closing_ || !restore) return;
    QTimer::singleShot(0, self, [self, restore] {
      if (self && !self->closing_) self->start_request(*restore);
    });
  });
  park_thread(worker);
  worker->start();
}

// ---------------------------------------------------------------- device mode

void MirrorPanel::record_device(const QString& path, std::optional<long long> display) {
  rec_mode_ = QStringLiteral("device");
  if (!display) display = rec_display_id_;
  if (!display) display = input_display_id();
  rec_display_id_ = display;
  const bool viewing = session_->process() != nullptr;
  const QString setting = settings::get_text(QStringLiteral("scrcpy_bit_rate"), QStringLiteral("16M"));
  QString bps = screen::bitrate_to_bps(setting.isEmpty() ? QStringLiteral("16M") : setting);
  QString shown = setting.isEmpty() ? QStringLiteral("16M") : setting;
  if (viewing && bps.toLongLong() > RECORDER_VIEWING_MAX_BPS) {
    bps = QString::number(RECORDER_VIEWING_MAX_BPS);
    shown = QStringLiteral("8M (performance while viewing)");
    Q_EMIT log(QStringLiteral("[INFO] recording bitrate limited to 8M while the display is open to keep mirroring and "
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
  if (std::optional<DisplayInfo> entry = selection_->entry(display);
      entry && entry->unique_id && entry->unique_id->startsWith(QLatin1String("virtual:"))) {
    record_failed(QStringLiteral("Display %1 is a virtual display, and Android's screenrecord records only physical "
                                 "displays. Show it with the scrcpy renderer and record while that screen runs.")
                      .arg(display.value_or(0)));
    return;
  }
  rec_stop_ = std::make_shared<std::atomic<bool>>(false);
  auto* worker = new DeviceRecordThread(handler_, path, rec_stop_, bps, size, display,
                                        screen_timings().screenrecord_cap_s);
  rec_thread_ = worker;
  connect(worker, &DeviceRecordThread::done, this, &MirrorPanel::record_finished);
  connect(worker, &DeviceRecordThread::fail, this, &MirrorPanel::record_failed);
  connect(worker, &DeviceRecordThread::part, this, &MirrorPanel::record_part);
  park_thread(worker);
  worker->start();
  // "Display N" names what is recorded; only without one is it "the device
  // screen".
  set_record_status(screen::rich_escape(
      display ? QStringLiteral("● Recording%1 → %2").arg(disp(display), path)
              : QStringLiteral("● Recording the device screen → %1").arg(path)));
  status_->setVisible(true);
  Q_EMIT log(QStringLiteral("[OK] recording%1 at %2 (device-side; auto-continues past the ~3-min Android cap) → %3")
                 .arg(disp(display), shown, path));
  refresh_buttons();
}

void MirrorPanel::record_part(int k) {
  if (closing_) return;
  set_record_status(screen::rich_escape(
      QStringLiteral("● Recording — part %1 (Android caps each clip at ~3 min; the previous part was saved)…").arg(k)));
  Q_EMIT log(QStringLiteral("[INFO] 3-min cap reached — continuing in part %1").arg(k));
}

// ---------------------------------------------------------------- stopping and outcomes

void MirrorPanel::stop_record(bool restore_view) {
  if (!recording_) return;
  recording_ = false;
  record_finalizing_ = true;
  rec_restore_after_finish_ = restore_view;
  Q_EMIT log(QStringLiteral("[INFO] Recording stopped — saving the finished MP4 to your PC in the background…"));
  set_record_status(screen::rich_escape(QStringLiteral("Recording stopped. Saving the MP4 to your PC…")));
  status_->setVisible(true);
  refresh_buttons();
  if (rec_mode_ == QLatin1String("parallel")) {
    if (!rec_parallel_starting_) finish_parallel_record();
    if (!closing_) restore_mirror_focus(true);
  } else if (rec_mode_ == QLatin1String("integrated")) {
    rec_integrated_starting_ = false;
    session_->clear_queue();
    const std::optional<WindowSystem::Handle> handle = release_viewer();
    std::shared_ptr<ScrcpySession> session = session_->take();
    if (!session) {
      if (session_->launch_pending()) {
        session_->cancel_launch();
        record_finalizing_ = false;
        rec_mode_.clear();
        clear_record_status();
        set_status_plain(QStringLiteral("Recording start cancelled."), true);
        refresh_buttons();
        return;
      }
      record_failed(QStringLiteral("the recording session was no longer running"));
      return;
    }
    if (!session_->ready()) {
      // scrcpy never got as far as recording.
      std::optional<StartRequest> restore;
      if (restore_view) restore = rec_restore_spec_;
      abandon_recording(session, rec_path_, restore);
      return;
    }
    auto* worker = new ScrcpyCloseThread(session, ScrcpyCloseThread::Mode::Window,
                                         screen_timings().rec_wait_timeout_ms, session_->title(), handle);
    rec_wait_ = worker;
    QPointer<MirrorPanel> self(this);
    const QString path = rec_path_;
    connect(worker, &ScrcpyCloseThread::done, this, [self, path, restore_view](bool clean) {
      if (!self) return;
      self->rec_wait_ = nullptr;
      std::optional<StartRequest> restore;
      if (restore_view) restore = self->rec_restore_spec_;
      if (!clean) Q_EMIT self->log(QStringLiteral("[WARNING] scrcpy reported an unclean close; verifying the saved MP4"));
      self->record_finished({path});
      screen::purge_scrcpy_logs();
      self->refresh_buttons();
      if (self->closing_ || !restore) return;
      QTimer::singleShot(0, self, [self, restore] {
        if (self && !self->closing_) self->start_request(*restore);
      });
    });
    park_thread(worker);
    worker->start();
    refresh_buttons();
  } else if (rec_mode_ == QLatin1String("device")) {
    if (rec_stop_) rec_stop_->store(true);
    if (!closing_) restore_mirror_focus(true);
  }
}

void MirrorPanel::finalize_rec_async() {
  if (!recording_) return;
  if (rec_mode_ == QLatin1String("device")) {
    recording_ = false;
    if (rec_stop_) rec_stop_->store(true);
    return;
  }
  stop_record(false);
}

void MirrorPanel::reset_record_state() {
  recording_ = false;
  record_finalizing_ = false;
  rec_mode_.clear();
  rec_integrated_starting_ = false;
  rec_parallel_starting_ = false;
  if (rec_watch_) rec_watch_->stop();
  rec_stop_.reset();
  rec_thread_ = nullptr;
  rec_restore_spec_.reset();
  refresh_buttons();
}

void MirrorPanel::record_finished(const QStringList& parts) {
  const QString path = rec_path_;
  const bool tile = selection_->fixed();
  reset_record_state();
  clear_record_status();
  QStringList kept;
  for (const QString& p : parts)
    if (has_data(p)) kept << p;
  if (kept.isEmpty()) {
    const QString line = QStringLiteral("[ERROR] recording file is empty → ") + path;
    Q_EMIT log(line);
    if (closing_) return;
    if (tile) {
      tile_notice(QStringLiteral("The recording saved no data — this display may block it."));
      return;
    }
    show_failed(this, line, QStringLiteral("Recording"),
                QStringLiteral("The recording didn't save any data:\n%1\n\nSome head units block screenrecord (secure "
                               "surface). Try a screenshot instead.")
                    .arg(path));
    return;
  }
  QStringList names;
  for (const QString& p : kept) names << QFileInfo(p).fileName();
  if (kept.size() == 1) {
    const QString line = QStringLiteral("[OK] recording saved → ") + kept.first();
    Q_EMIT log(line);
    if (!closing_) {
      if (!tile_notice(QStringLiteral("Recording saved → ") + names.first()))
        show_saved(this, line, kept.first(), QStringLiteral("recording"));
    }
  } else {
    const QString line = QStringLiteral("[OK] long recording saved in %1 parts (Android's 3-min cap): %2")
                             .arg(kept.size())
                             .arg(names.join(QStringLiteral(", ")));
    Q_EMIT log(line);
    if (!closing_) {
      if (!tile_notice(QStringLiteral("Recording saved in %1 parts → %2").arg(kept.size()).arg(names.join(", "))))
        show_saved(this, line, kept.first(), QStringLiteral("recording (%1 parts)").arg(kept.size()));
    }
  }
  if (closing_) return;
  QPointer<MirrorPanel> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self && !self->closing_) self->restore_mirror_focus(false);
  });
}

void MirrorPanel::record_failed(const QString& message, const QString& command) {
  reset_record_state();
  clear_record_status();
  const QString line = QStringLiteral("[ERROR] recording: ") + message +
                       (command.isEmpty() ? QString() : QStringLiteral(" (command: %1)").arg(command));
  Q_EMIT log(line);
  if (closing_) return;
  if (!tile_notice(QStringLiteral("Recording failed: ") + message))
    show_failed(this, line, QStringLiteral("Recording"), QStringLiteral("Recording failed:\n") + message);
  QPointer<MirrorPanel> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self && !self->closing_) self->restore_mirror_focus(false);
  });
}

// ---------------------------------------------------------------- screenshot

void MirrorPanel::take_screenshot(std::optional<long long> display_id) {
  if (closing_) return;
  if (thread_running(shot_)) {
    Q_EMIT log(QStringLiteral("[INFO] A screenshot is already being captured."));
    return;
  }
  const bool given = display_id.has_value();
  std::optional<long long> display = given ? display_id : input_display_id();
  const QString tag = display || given ? QStringLiteral("-disp%1").arg(display.value_or(0)) : QString();
  const QString name = QStringLiteral("screenshot%1-%2.png")
                           .arg(tag, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
  QString path = prompter().save_file(this, QStringLiteral("Save a screenshot to…"), download_path(name),
                                      QStringLiteral("PNG image (*.png)"), nullptr);
  if (path.isEmpty()) return;
  if (!path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) path += QStringLiteral(".png");
  shot_path_ = path;
  btn_shot_->setEnabled(false);
  const QString progress = QStringLiteral("[INFO] Capturing screenshot%1…").arg(disp(display));
  Q_EMIT log(progress);
  auto handler = handler_;
  std::optional<QString> id;
  if (display && *display != 0) id = QString::number(*display);
  QPointer<MirrorPanel> self(this);
  auto failed = [self, progress](const QString& message) {
    if (!self) return;
    self->shot_ = nullptr;
    self->btn_shot_->setEnabled(true);
    const QString line = QStringLiteral("[ERROR] screenshot: ") + message;
    // The capture has ended: its progress line does not linger beside the
    // failure.
    withdraw_activity(self, progress);
    Q_EMIT self->log(line);
    if (self->closing_) return;
    if (self->tile_notice(QStringLiteral("Couldn't capture a screenshot: ") + message)) return;
    show_failed(self, line, QStringLiteral("Screenshot"), QStringLiteral("Couldn't capture a screenshot.\n\n") + message);
  };
  shot_ = run_job(
      jobs_,
      // Nothing, or the one reason nothing was saved.
      [handler, path, id]() -> QStringList {
        if (!handler) return QStringList{QStringLiteral("no device handler")};
        const auto result = handler->screenshot(path, id, true);
        if (auto error = screen::command_error(result, QStringLiteral("the device returned no screenshot")))
          return QStringList{*error};
        // A capture that cannot be shown is not a screenshot: its bytes do
        // not stay under the name the user chose.
        if (const auto why = undecodable_png(path)) {
          QFile::remove(path);
          return QStringList{QStringLiteral("the device's capture could not be decoded (%1), so nothing was saved")
                                 .arg(*why)};
        }
        return QStringList{};
      },
      [self, path, failed](const QStringList& error) {
        if (!self) return;
        if (!error.isEmpty()) {
          failed(error.first());
          return;
        }
        self->shot_ = nullptr;
        self->btn_shot_->setEnabled(true);
        const QString line = QStringLiteral("[OK] screenshot saved → ") + path;
        Q_EMIT self->log(line);
        if (!self->closing_) show_saved(self, line, path, QStringLiteral("screenshot"));
      },
      [failed](const JobError& error) { failed(error.text()); });
}

}  // namespace velmora::gui
