// The screen panel's side of recording (screen_recorder.h) and its
// screenshots: the path asked for, the mode a recording starts in, an
// integrated recording's start and stop beside the scrcpy session, and the
// status line and boxes that tell the outcome.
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
// Takes a recording from the save dialog through its start and stop to the message about its
// outcome, and captures screenshots on a worker. The session's state picks the mode: integrated
// while scrcpy is launching, stopping or not ready, parallel beside a ready one, device when there
// is no process. recorder_ keeps the mode and the path, stop_record() branches on that mode, and
// record_finished() and record_failed() reset the recorder before they report. Outcomes are logged
// even while the panel closes, but boxes and notices are then left out. shot_ allows one
// screenshot at a time.
QString disp(std::optional<long long> id) { return ScreenRecorder::display_tag(id); }

// Why the PNG at `path` cannot be shown, or nothing when it decodes. The
// header's size is checked first, so a forged one never makes the reader
// allocate gigabytes. Runs on the screenshot's worker.
std::optional<QString> undecodable_png(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("it could not be read back: ") + file.errorString();
  // The header check and the decoder both work on this one copy, so they cannot see different
  // contents of the file.
  const QByteArray bytes = file.readAll();
  file.close();
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
  const auto size = screencap::png_size(screencap::ByteView(data, static_cast<std::size_t>(bytes.size())));
  if (!size) return QStringLiteral("it is not a PNG image");
  // Each edge must lie between 1 and MAX_EDGE, both included. An image of 0x800 is refused here
  // just like an oversized one.
  if (size->first == 0 || size->second == 0 || size->first > screencap::MAX_EDGE ||
      size->second > screencap::MAX_EDGE)
    return QStringLiteral("it claims %1x%2 pixels, more than any screen has").arg(size->first).arg(size->second);
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "PNG");
  // A good header says nothing about the pixel data, so the image is decoded in full and then
  // dropped; only the success counts.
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

void MirrorPanel::set_record_status(const QString& rich) {
  // The text is remembered so that clear_record_status() can later recognise its own message.
  rec_status_text_ = rich;
  status_->setText(rich);
}

void MirrorPanel::clear_record_status() {
  // Hides the line only while it still shows the remembered text. If another step has since
  // written something there, that newer message stays.
  if (!rec_status_text_.isEmpty() && status_->text() == rec_status_text_) hide_status();
  rec_status_text_.clear();
}

bool MirrorPanel::tile_notice(const QString& text) {
  // A panel with a fixed display reports in its own status line and returns true; callers open a
  // box only when this returns false.
  if (!selection_->fixed()) return false;
  set_status_plain(text, true);
  return true;
}

void MirrorPanel::toggle_record() {
  if (closing_) return;
  // Tested before recording(): while the previous file is still being saved, a click neither stops
  // that recording nor starts another.
  if (recorder_->finalizing()) {
    set_status_plain(QStringLiteral("Saving the previous recording to your PC…"), true);
    return;
  }
  if (recorder_->recording()) {
    stop_record(true);
    return;
  }
  begin_record();
}

void MirrorPanel::begin_record(std::optional<long long> display, bool use_picker) {
  // Repeats the tests of toggle_record(), because callers can also come here directly.
  if (closing_ || recorder_->finalizing()) return;
  if (recorder_->recording()) {
    set_status_plain(QStringLiteral("A recording is already running. Stop it before starting another."), true);
    Q_EMIT log(QStringLiteral("[WARNING] ignored duplicate Record request; one recording is already active"));
    return;
  }
  // An explicit display wins. Otherwise the input display is used, unless `use_picker` is false;
  // then the display stays empty, the title says "Device Screen" and the file name has no tag.
  // Display 2 gives a name starting with "recording-disp2-".
  if (!display && use_picker) display = input_display_id();
  const QString label = display ? QStringLiteral("Display %1").arg(*display) : QStringLiteral("Device Screen");
  const QString tag = display ? QStringLiteral("disp%1-").arg(*display) : QString();
  const QString name = QStringLiteral("recording-%1%2.mp4")
                           .arg(tag, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
  QString path = prompter().save_file(this, QStringLiteral("Record %1 to…").arg(label), download_path(name),
                                      QStringLiteral("MP4 video (*.mp4)"), nullptr);
  if (path.isEmpty()) return;
  // The case of the ending does not matter: "clip.MP4" is kept, "clip" becomes "clip.mp4" and
  // "clip.mov" becomes "clip.mov.mp4".
  if (!path.endsWith(QLatin1String(".mp4"), Qt::CaseInsensitive)) path += QStringLiteral(".mp4");
  recorder_->begin(path, display);
  // A scrcpy handed over but not up yet (still waiting for the device) is a
  // launch in all but name: the one scrcpy about to show the screen records
  // it too, rather than a second one beside it.
  const bool unready = session_->process() && !session_->ready();
  if (session_->launch_pending() || session_->stopping() || unready) {
    // Copied from the session's current request, so that settings such as compat, embed and camera
    // carry over; only the retry flag, the display and the recording fields are replaced.
    StartRequest request = session_->spec();
    request.retry = false;
    request.display_id = display;
    request.record = path;
    request.record_format = QStringLiteral("mp4");
    // The same request without its recording fields. It is handed to the recorder so that the
    // plain screen can come back afterwards; stop_record() reads it again through restore_spec().
    StartRequest restore = request;
    restore.record.reset();
    restore.record_format.reset();
    recorder_->begin_integrated(restore);
    // Queued before the launch is cancelled or the process stopped, since the queued start follows
    // the end of the old scrcpy. If the session was already stopping, neither step below is needed
    // and the request simply waits.
    session_->queue(request);
    if (session_->launch_pending()) session_->cancel_launch();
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
    // A ready scrcpy is left alone, so the picture does not break off; a second one records beside
    // it.
    recorder_->start_parallel(path, display);
    return;
  }
  recorder_->record_device(path, display);
  // No scrcpy process exists on this path, so only a screencap view can get the focus back after
  // the save dialog.
  restore_mirror_focus(true);
}

// ---------------------------------------------------------------- stopping and outcomes

void MirrorPanel::stop_record(bool restore_view) {
  if (!recorder_->recording()) return;
  recorder_->mark_stopped();
  const QString mode = recorder_->mode();
  if (mode == QLatin1String("parallel")) {
    recorder_->stop_parallel();
    if (!closing_) restore_mirror_focus(true);
  } else if (mode == QLatin1String("integrated")) {
    recorder_->integrated_started();
    // Drops a recording start that is still queued; otherwise it would launch after the user had
    // already pressed stop.
    session_->clear_queue();
    const std::optional<WindowSystem::Handle> handle = release_viewer();
    std::shared_ptr<ScrcpySession> session = session_->take();
    if (!session) {
      // With no process there are two cases. A launch still on its way is cancelled and reported
      // as a cancelled start, not as an error; without one, the process has gone by itself and the
      // recording counts as failed.
      if (session_->launch_pending()) {
        session_->cancel_launch();
        recorder_->cancel_integrated();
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
      // The screen is brought back only if the caller asked for it. finalize_rec_async() passes
      // false, so no new scrcpy is requested from there.
      if (restore_view) restore = recorder_->restore_spec();
      recorder_->abandon(session, recorder_->path(), restore);
      return;
    }
    recorder_->finish_integrated(session, handle, restore_view);
    refresh_buttons();
  } else if (mode == QLatin1String("device")) {
    recorder_->stop_device();
    if (!closing_) restore_mirror_focus(true);
  }
}

void MirrorPanel::finalize_rec_async() {
  if (!recorder_->recording()) return;
  // Device mode is ended through close_device() instead of the stop_device() of a normal stop. The
  // other modes share stop_record(), told not to restore the view.
  if (recorder_->mode() == QLatin1String("device")) {
    recorder_->close_device();
    return;
  }
  stop_record(false);
}

void MirrorPanel::reset_record_state() {
  recorder_->reset();
  refresh_buttons();
}

void MirrorPanel::record_finished(const QStringList& parts) {
  // Read before reset_record_state(), which resets the recorder that holds the path.
  const QString path = recorder_->path();
  const bool tile = selection_->fixed();
  reset_record_state();
  clear_record_status();
  QStringList kept;
  // Parts without data are dropped before anything is counted. Of three parts with an empty last
  // one, two are reported; of two parts with one empty, the result is announced as a single file.
  for (const QString& p : parts)
    if (ScreenRecorder::has_data(p)) kept << p;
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
      // The notice lists the kept parts by name, while the box is given the path of the first one
      // only.
      if (!tile_notice(QStringLiteral("Recording saved in %1 parts → %2").arg(kept.size()).arg(names.join(", "))))
        show_saved(this, line, kept.first(), QStringLiteral("recording (%1 parts)").arg(kept.size()));
    }
  }
  if (closing_) return;
  QPointer<MirrorPanel> self(this);
  // Put off until control is back in the event loop, so the focus moves after the current handler
  // has finished. The panel may close in the meantime, hence the second test of closing_.
  QTimer::singleShot(0, this, [self] {
    if (self && !self->closing_) self->restore_mirror_focus(false);
  });
}

void MirrorPanel::record_failed(const QString& message, const QString& command) {
  reset_record_state();
  clear_record_status();
  // The command, if there is one, goes only into the log line; the notice and the box show the
  // message alone.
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
  // A display passed in wins over the input display. If neither is known, the name gets no "-disp"
  // tag.
  std::optional<long long> display = given ? display_id : input_display_id();
  const QString tag = display || given ? QStringLiteral("-disp%1").arg(display.value_or(0)) : QString();
  const QString name = QStringLiteral("screenshot%1-%2.png")
                           .arg(tag, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
  QString path = prompter().save_file(this, QStringLiteral("Save a screenshot to…"), download_path(name),
                                      QStringLiteral("PNG image (*.png)"), nullptr);
  if (path.isEmpty()) return;
  if (!path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) path += QStringLiteral(".png");
  shot_path_ = path;
  // Stays disabled until the job ends; both the success and the failure path enable it again.
  btn_shot_->setEnabled(false);
  const QString progress = QStringLiteral("[INFO] Capturing screenshot%1…").arg(disp(display));
  Q_EMIT log(progress);
  auto handler = handler_;
  std::optional<QString> id;
  // Display 0 is passed as no id, exactly like an unknown display, although the file name then
  // still says "-disp0". Display 2 is passed as "2".
  if (display && *display != 0) id = QString::number(*display);
  QPointer<MirrorPanel> self(this);
  // Shared by both ways a capture can fail: a reason returned by the job and a JobError. shot_ is
  // cleared and the button enabled before any box opens, so an open box does not hold up the next
  // screenshot.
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
        // Runs on the worker with its own copies of the handler, path and id, so it needs nothing
        // from the panel.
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
        // As in the failure path, the screenshot state is freed before the box is shown.
        self->shot_ = nullptr;
        self->btn_shot_->setEnabled(true);
        const QString line = QStringLiteral("[OK] screenshot saved → ") + path;
        Q_EMIT self->log(line);
        if (!self->closing_) show_saved(self, line, path, QStringLiteral("screenshot"));
      },
      [failed](const JobError& error) { failed(error.text()); });
}

}  // namespace velmora::gui
