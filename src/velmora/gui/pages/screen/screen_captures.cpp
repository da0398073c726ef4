// The screen panel's captures: Record and Screenshot, the files they ask
// for, the mode a recording starts in beside the scrcpy session, its stop,
// and the boxes or the tile's status line that tell the outcome.
#include "velmora/gui/pages/screen/screen_captures.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QToolButton>

#include "velmora/gui/pages/page_support.h"
#include "velmora/gui/pages/screen/display_selection.h"
#include "velmora/gui/pages/screen/mirror_session.h"
#include "velmora/gui/pages/screen/screen_recorder.h"
#include "velmora/gui/pages/screen/screen_support.h"
#include "velmora/gui/pages/screen/screen_toolbar.h"
#include "velmora/gui/pages/screen/screenshot_taker.h"
#include "velmora/gui/toolkit/fileutil.h"
#include "velmora/gui/toolkit/prompter.h"
#include "velmora/gui/toolkit/toast.h"

namespace velmora::gui {

namespace {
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

// Everything passed by reference is kept as a reference, so the owner must keep it alive for as
// long as this object. `closing` is read afresh at each check, so a flag the owner sets later is
// seen here at once. The screenshot taker is a child of `parent`, not of this object; the
// connections use this object as context, so Qt drops them when it is destroyed.
ScreenCaptures::ScreenCaptures(std::shared_ptr<ADBHandler> handler, MirrorSession& session, ScreenRecorder& recorder,
                               const DisplaySelection& selection, ScreenToolbar& toolbar, const bool& closing,
                               InputDisplay input_display, ReleaseViewer release_viewer, QWidget& parent)
    : session_(session),
      recorder_(recorder),
      selection_(selection),
      toolbar_(toolbar),
      closing_(closing),
      input_display_(std::move(input_display)),
      release_viewer_(std::move(release_viewer)),
      parent_(parent) {
  shots_ = new ScreenshotTaker(std::move(handler), &parent_);
  QObject::connect(shots_, &ScreenshotTaker::log, this, &ScreenCaptures::log);
  QObject::connect(shots_, &ScreenshotTaker::ended, this, [this] { toolbar_.shot_button()->setEnabled(true); });
  QObject::connect(shots_, &ScreenshotTaker::saved, this,
                   [this](const QString& line, const QString& path) { shot_saved(line, path); });
  QObject::connect(shots_, &ScreenshotTaker::failed, this,
                   [this](const QString& line, const QString& message) { shot_failed(line, message); });
}

bool ScreenCaptures::shooting() const { return shots_->running(); }

void ScreenCaptures::close_shots() { shots_->close(); }

void ScreenCaptures::focus_back_later() {
  // The timer's context is the parent widget, so the callback can outlive this object; the
  // QPointer covers that, and the closing flag is read again when it runs, since it may have
  // changed after the timer was set.
  QPointer<ScreenCaptures> self(this);
  QTimer::singleShot(0, &parent_, [self] {
    if (self && !self->closing_) Q_EMIT self->focus_back(false);
  });
}

bool ScreenCaptures::tile_notice(const QString& text) {
  if (!selection_.fixed()) return false;
  Q_EMIT notice(text);
  return true;
}

void ScreenCaptures::toggle_record() {
  if (closing_) return;
  if (recorder_.finalizing()) {
    Q_EMIT notice(QStringLiteral("Saving the previous recording to your PC…"));
    return;
  }
  if (recorder_.recording()) {
    stop_record(true);
    return;
  }
  begin_record(std::nullopt, true);
}

void ScreenCaptures::begin_record(std::optional<long long> display, bool use_picker) {
  if (closing_ || recorder_.finalizing()) return;
  if (recorder_.recording()) {
    Q_EMIT notice(QStringLiteral("A recording is already running. Stop it before starting another."));
    Q_EMIT log(QStringLiteral("[WARNING] ignored duplicate Record request; one recording is already active"));
    return;
  }
  // With neither a display nor `use_picker`, the id stays empty and the file name gets no display
  // tag. For display 2 the label is "Display 2" and the name starts with "recording-disp2-",
  // followed by the time stamp.
  if (!display && use_picker) display = input_display_();
  const QString label = display ? QStringLiteral("Display %1").arg(*display) : QStringLiteral("Device Screen");
  const QString tag = display ? QStringLiteral("disp%1-").arg(*display) : QString();
  const QString name = QStringLiteral("recording-%1%2.mp4")
                           .arg(tag, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
  QString path = prompter().save_file(&parent_, QStringLiteral("Record %1 to…").arg(label), download_path(name),
                                      QStringLiteral("MP4 video (*.mp4)"), nullptr);
  if (path.isEmpty()) return;
  // "trip" becomes "trip.mp4", "trip.MP4" stays as it is, and "trip.mov" becomes "trip.mov.mp4".
  if (!path.endsWith(QLatin1String(".mp4"), Qt::CaseInsensitive)) path += QStringLiteral(".mp4");
  // The recorder learns the file and the display before a mode is chosen; one of the three ways
  // below then decides how it records. A cancelled dialog has returned above, so it leaves the
  // recorder untouched.
  recorder_.begin(path, display);
  // A scrcpy handed over but not up yet (still waiting for the device) is a
  // launch in all but name: the one scrcpy about to show the screen records
  // it too, rather than a second one beside it.
  const bool unready = session_.process() && !session_.ready();
  if (session_.launch_pending() || session_.stopping() || unready) {
    ScreenStartRequest request = session_.spec();
    request.retry = false;
    request.display_id = display;
    request.record = path;
    request.record_format = QStringLiteral("mp4");
    // The same start without the recording, handed to the recorder so that stop_record can ask for
    // the plain view again. It is copied after the display was set, so the view comes back on the
    // recorded display.
    ScreenStartRequest restore = request;
    restore.record.reset();
    restore.record_format.reset();
    recorder_.begin_integrated(restore);
    // Queued before the old launch is cancelled or the old scrcpy is handed out to be stopped, so
    // the new start is already waiting when either one ends.
    session_.queue(request);
    if (session_.launch_pending()) session_.cancel_launch();
    if (unready) {
      // The window is released, and its handle obtained, before take() removes the process from
      // the session; the stop is given both.
      const std::optional<WindowSystem::Handle> handle = release_viewer_();
      std::shared_ptr<ScrcpySession> session = session_.take();
      Q_EMIT stop_asked(session, handle);  // the queued start follows its report
    }
    Q_EMIT record_notice(screen::rich_escape(QStringLiteral("Starting one integrated scrcpy recording…")));
    Q_EMIT buttons_changed();
    return;
  }
  // Past the branch above, a process held by the session is a ready one, with no launch pending
  // and no stop under way, so it keeps showing and a second scrcpy records.
  if (session_.process()) {
    recorder_.start_parallel(path, display);
    return;
  }
  recorder_.record_device(path, display);
  Q_EMIT focus_back(true);
}

// ---------------------------------------------------------------- stopping and outcomes

void ScreenCaptures::stop_record(bool restore_view) {
  // `restore_view` counts only for an integrated recording, where stopping the recording also ends
  // the view; in the other two modes the recorder is separate from the screen.
  if (!recorder_.recording()) return;
  recorder_.mark_stopped();
  const RecordingMode mode = recorder_.mode();
  if (mode == RecordingMode::Parallel) {
    recorder_.stop_parallel();
    if (!closing_) Q_EMIT focus_back(true);
  } else if (mode == RecordingMode::Integrated) {
    recorder_.integrated_started();
    // Drops a start that begin_record queued, or the scrcpy it asked for could come up after the
    // stop.
    session_.clear_queue();
    const std::optional<WindowSystem::Handle> handle = release_viewer_();
    std::shared_ptr<ScrcpySession> session = session_.take();
    // No process to stop means either a launch still on its way, which is cancelled and told as a
    // cancelled start, or a recording without its scrcpy, which is told as a failure.
    if (!session) {
      if (session_.launch_pending()) {
        session_.cancel_launch();
        recorder_.cancel_integrated();
        Q_EMIT record_notice_cleared();
        Q_EMIT notice(QStringLiteral("Recording start cancelled."));
        Q_EMIT buttons_changed();
        return;
      }
      record_failed(QStringLiteral("the recording session was no longer running"));
      return;
    }
    if (!session_.ready()) {
      // scrcpy never got as far as recording.
      std::optional<ScreenStartRequest> restore;
      if (restore_view) restore = recorder_.restore_spec();
      recorder_.abandon(session, recorder_.path(), restore);
      return;
    }
    recorder_.finish_integrated(session, handle, restore_view);
    Q_EMIT buttons_changed();
  } else if (mode == RecordingMode::Device) {
    recorder_.stop_device();
    if (!closing_) Q_EMIT focus_back(true);
  }
}

void ScreenCaptures::finalize_record() {
  if (!recorder_.recording()) return;
  if (recorder_.mode() == RecordingMode::Device) {
    recorder_.close_device();
    return;
  }
  stop_record(false);
}

void ScreenCaptures::reset_record() {
  recorder_.reset();
  Q_EMIT buttons_changed();
}

void ScreenCaptures::record_finished(const QStringList& parts) {
  // The path and the tile state are read before reset_record, because the texts below still need
  // them once the recorder's state has been reset.
  const QString path = recorder_.path();
  const bool tile = selection_.fixed();
  reset_record();
  Q_EMIT record_notice_cleared();
  // Parts without data are left out of the count and of the names: of two parts with an empty
  // second one, one remains, and it is told as a single recording.
  QStringList kept;
  for (const QString& p : parts)
    if (ScreenRecorder::has_data(p)) kept << p;
  if (kept.isEmpty()) {
    // Logged even at close; only the notices and boxes are held back then. The line is kept in a
    // variable because show_failed needs the same text to withdraw its toast.
    const QString line = QStringLiteral("[ERROR] recording file is empty → ") + path;
    Q_EMIT log(line);
    if (closing_) return;
    if (tile) {
      tile_notice(QStringLiteral("The recording saved no data — this display may block it."));
      return;
    }
    show_failed(&parent_, line, QStringLiteral("Recording"),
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
        show_saved(&parent_, line, kept.first(), QStringLiteral("recording"));
    }
  } else {
    const QString line = QStringLiteral("[OK] long recording saved in %1 parts (Android's 3-min cap): %2")
                             .arg(kept.size())
                             .arg(names.join(QStringLiteral(", ")));
    Q_EMIT log(line);
    if (!closing_) {
      if (!tile_notice(QStringLiteral("Recording saved in %1 parts → %2").arg(kept.size()).arg(names.join(", "))))
        show_saved(&parent_, line, kept.first(), QStringLiteral("recording (%1 parts)").arg(kept.size()));
    }
  }
  if (closing_) return;
  focus_back_later();
}

void ScreenCaptures::record_failed(const QString& message, const QString& command) {
  reset_record();
  Q_EMIT record_notice_cleared();
  const QString line = QStringLiteral("[ERROR] recording: ") + message +
                       (command.isEmpty() ? QString() : QStringLiteral(" (command: %1)").arg(command));
  Q_EMIT log(line);
  if (closing_) return;
  if (!tile_notice(QStringLiteral("Recording failed: ") + message))
    show_failed(&parent_, line, QStringLiteral("Recording"), QStringLiteral("Recording failed:\n") + message);
  focus_back_later();
}

// ---------------------------------------------------------------- screenshot

void ScreenCaptures::take_screenshot(std::optional<long long> display_id) {
  if (closing_) return;
  if (shots_->running()) {
    Q_EMIT log(QStringLiteral("[INFO] A screenshot is already being captured."));
    return;
  }
  const bool given = display_id.has_value();
  // An id handed in wins; otherwise the display that input goes to is taken, which may be none.
  // Display 2 gives "screenshot-disp2-" and the time stamp, no display just "screenshot-" and the
  // stamp.
  std::optional<long long> display = given ? display_id : input_display_();
  const QString tag = display || given ? QStringLiteral("-disp%1").arg(display.value_or(0)) : QString();
  const QString name = QStringLiteral("screenshot%1-%2.png")
                           .arg(tag, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
  QString path = prompter().save_file(&parent_, QStringLiteral("Save a screenshot to…"), download_path(name),
                                      QStringLiteral("PNG image (*.png)"), nullptr);
  if (path.isEmpty()) return;
  if (!path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) path += QStringLiteral(".png");
  // Disabled only once a file is chosen, so a cancelled dialog leaves the button as it was, and
  // before take(), so that the `ended` signal that enables it again comes after.
  toolbar_.shot_button()->setEnabled(false);
  shots_->take(path, display);
}

void ScreenCaptures::shot_saved(const QString& line, const QString& path) {
  if (!closing_) show_saved(&parent_, line, path, QStringLiteral("screenshot"));
}

void ScreenCaptures::shot_failed(const QString& line, const QString& message) {
  if (closing_) return;
  if (tile_notice(QStringLiteral("Couldn't capture a screenshot: ") + message)) return;
  show_failed(&parent_, line, QStringLiteral("Screenshot"),
              QStringLiteral("Couldn't capture a screenshot.\n\n") + message);
}

bool ScreenCaptures::recording_blocks(const QString& message, bool restore_selection) {
  // Only an integrated recording blocks, because there the scrcpy that shows the screen also
  // writes the file, and moving or restarting it would cut the recording. True tells the caller to
  // give up its action.
  if (!recorder_.integrated()) return false;
  if (restore_selection) Q_EMIT display_restored(recorder_.display());
  Q_EMIT notice(message);
  return true;
}

}  // namespace velmora::gui
