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
#include "velmora/gui/pages/screen/screen_displays.h"
#include "velmora/gui/pages/screen/screen_scrcpy.h"
#include "velmora/gui/pages/screen/screen_support.h"
#include "velmora/gui/toolkit/fileutil.h"
#include "velmora/gui/toolkit/prompt.h"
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

MirrorPanel::Captures::Captures(MirrorPanel& panel) : p_(panel) {
  shots_ = new ScreenshotTaker(p_.handler_, &p_);
  QObject::connect(shots_, &ScreenshotTaker::log, &p_, &MirrorPanel::log);
  QObject::connect(shots_, &ScreenshotTaker::ended, &p_, [this] { p_.toolbar_->shot_button()->setEnabled(true); });
  QObject::connect(shots_, &ScreenshotTaker::saved, &p_,
                   [this](const QString& line, const QString& path) { shot_saved(line, path); });
  QObject::connect(shots_, &ScreenshotTaker::failed, &p_,
                   [this](const QString& line, const QString& message) { shot_failed(line, message); });
}

bool MirrorPanel::Captures::tile_notice(const QString& text) {
  if (!p_.selection_->fixed()) return false;
  p_.status_->set_plain(text, true);
  return true;
}

void MirrorPanel::Captures::toggle_record() {
  if (p_.closing_) return;
  if (p_.recorder_->finalizing()) {
    p_.status_->set_plain(QStringLiteral("Saving the previous recording to your PC…"), true);
    return;
  }
  if (p_.recorder_->recording()) {
    stop_record(true);
    return;
  }
  begin_record(std::nullopt, true);
}

void MirrorPanel::Captures::begin_record(std::optional<long long> display, bool use_picker) {
  if (p_.closing_ || p_.recorder_->finalizing()) return;
  if (p_.recorder_->recording()) {
    p_.status_->set_plain(QStringLiteral("A recording is already running. Stop it before starting another."), true);
    Q_EMIT p_.log(QStringLiteral("[WARNING] ignored duplicate Record request; one recording is already active"));
    return;
  }
  if (!display && use_picker) display = p_.input_display_id();
  const QString label = display ? QStringLiteral("Display %1").arg(*display) : QStringLiteral("Device Screen");
  const QString tag = display ? QStringLiteral("disp%1-").arg(*display) : QString();
  const QString name = QStringLiteral("recording-%1%2.mp4")
                           .arg(tag, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
  QString path = prompter().save_file(&p_, QStringLiteral("Record %1 to…").arg(label), download_path(name),
                                      QStringLiteral("MP4 video (*.mp4)"), nullptr);
  if (path.isEmpty()) return;
  if (!path.endsWith(QLatin1String(".mp4"), Qt::CaseInsensitive)) path += QStringLiteral(".mp4");
  p_.recorder_->begin(path, display);
  // A scrcpy handed over but not up yet (still waiting for the device) is a
  // launch in all but name: the one scrcpy about to show the screen records
  // it too, rather than a second one beside it.
  const bool unready = p_.session_->process() && !p_.session_->ready();
  if (p_.session_->launch_pending() || p_.session_->stopping() || unready) {
    StartRequest request = p_.session_->spec();
    request.retry = false;
    request.display_id = display;
    request.record = path;
    request.record_format = QStringLiteral("mp4");
    StartRequest restore = request;
    restore.record.reset();
    restore.record_format.reset();
    p_.recorder_->begin_integrated(restore);
    p_.session_->queue(request);
    if (p_.session_->launch_pending()) p_.session_->cancel_launch();
    if (unready) {
      const std::optional<WindowSystem::Handle> handle = p_.release_viewer();
      std::shared_ptr<ScrcpySession> session = p_.session_->take();
      p_.scrcpy_->stop_async(session, handle);  // the queued start follows its report
    }
    p_.status_->set_record(screen::rich_escape(QStringLiteral("Starting one integrated scrcpy recording…")));
    p_.status_->show();
    p_.refresh_buttons();
    return;
  }
  if (p_.session_->process()) {
    p_.recorder_->start_parallel(path, display);
    return;
  }
  p_.recorder_->record_device(path, display);
  p_.restore_mirror_focus(true);
}

// ---------------------------------------------------------------- stopping and outcomes

void MirrorPanel::Captures::stop_record(bool restore_view) {
  if (!p_.recorder_->recording()) return;
  p_.recorder_->mark_stopped();
  const QString mode = p_.recorder_->mode();
  if (mode == QLatin1String("parallel")) {
    p_.recorder_->stop_parallel();
    if (!p_.closing_) p_.restore_mirror_focus(true);
  } else if (mode == QLatin1String("integrated")) {
    p_.recorder_->integrated_started();
    p_.session_->clear_queue();
    const std::optional<WindowSystem::Handle> handle = p_.release_viewer();
    std::shared_ptr<ScrcpySession> session = p_.session_->take();
    if (!session) {
      if (p_.session_->launch_pending()) {
        p_.session_->cancel_launch();
        p_.recorder_->cancel_integrated();
        p_.status_->clear_record();
        p_.status_->set_plain(QStringLiteral("Recording start cancelled."), true);
        p_.refresh_buttons();
        return;
      }
      record_failed(QStringLiteral("the recording session was no longer running"));
      return;
    }
    if (!p_.session_->ready()) {
      // scrcpy never got as far as recording.
      std::optional<StartRequest> restore;
      if (restore_view) restore = p_.recorder_->restore_spec();
      p_.recorder_->abandon(session, p_.recorder_->path(), restore);
      return;
    }
    p_.recorder_->finish_integrated(session, handle, restore_view);
    p_.refresh_buttons();
  } else if (mode == QLatin1String("device")) {
    p_.recorder_->stop_device();
    if (!p_.closing_) p_.restore_mirror_focus(true);
  }
}

void MirrorPanel::Captures::finalize_record() {
  if (!p_.recorder_->recording()) return;
  if (p_.recorder_->mode() == QLatin1String("device")) {
    p_.recorder_->close_device();
    return;
  }
  stop_record(false);
}

void MirrorPanel::Captures::reset_record() {
  p_.recorder_->reset();
  p_.refresh_buttons();
}

void MirrorPanel::Captures::record_finished(const QStringList& parts) {
  const QString path = p_.recorder_->path();
  const bool tile = p_.selection_->fixed();
  reset_record();
  p_.status_->clear_record();
  QStringList kept;
  for (const QString& p : parts)
    if (ScreenRecorder::has_data(p)) kept << p;
  if (kept.isEmpty()) {
    const QString line = QStringLiteral("[ERROR] recording file is empty → ") + path;
    Q_EMIT p_.log(line);
    if (p_.closing_) return;
    if (tile) {
      tile_notice(QStringLiteral("The recording saved no data — this display may block it."));
      return;
    }
    show_failed(&p_, line, QStringLiteral("Recording"),
                QStringLiteral("The recording didn't save any data:\n%1\n\nSome head units block screenrecord (secure "
                               "surface). Try a screenshot instead.")
                    .arg(path));
    return;
  }
  QStringList names;
  for (const QString& p : kept) names << QFileInfo(p).fileName();
  if (kept.size() == 1) {
    const QString line = QStringLiteral("[OK] recording saved → ") + kept.first();
    Q_EMIT p_.log(line);
    if (!p_.closing_) {
      if (!tile_notice(QStringLiteral("Recording saved → ") + names.first()))
        show_saved(&p_, line, kept.first(), QStringLiteral("recording"));
    }
  } else {
    const QString line = QStringLiteral("[OK] long recording saved in %1 parts (Android's 3-min cap): %2")
                             .arg(kept.size())
                             .arg(names.join(QStringLiteral(", ")));
    Q_EMIT p_.log(line);
    if (!p_.closing_) {
      if (!tile_notice(QStringLiteral("Recording saved in %1 parts → %2").arg(kept.size()).arg(names.join(", "))))
        show_saved(&p_, line, kept.first(), QStringLiteral("recording (%1 parts)").arg(kept.size()));
    }
  }
  if (p_.closing_) return;
  QPointer<MirrorPanel> self(&p_);
  QTimer::singleShot(0, &p_, [self] {
    if (self && !self->closing_) self->restore_mirror_focus(false);
  });
}

void MirrorPanel::Captures::record_failed(const QString& message, const QString& command) {
  reset_record();
  p_.status_->clear_record();
  const QString line = QStringLiteral("[ERROR] recording: ") + message +
                       (command.isEmpty() ? QString() : QStringLiteral(" (command: %1)").arg(command));
  Q_EMIT p_.log(line);
  if (p_.closing_) return;
  if (!tile_notice(QStringLiteral("Recording failed: ") + message))
    show_failed(&p_, line, QStringLiteral("Recording"), QStringLiteral("Recording failed:\n") + message);
  QPointer<MirrorPanel> self(&p_);
  QTimer::singleShot(0, &p_, [self] {
    if (self && !self->closing_) self->restore_mirror_focus(false);
  });
}

// ---------------------------------------------------------------- screenshot

void MirrorPanel::Captures::take_screenshot(std::optional<long long> display_id) {
  if (p_.closing_) return;
  if (shots_->running()) {
    Q_EMIT p_.log(QStringLiteral("[INFO] A screenshot is already being captured."));
    return;
  }
  const bool given = display_id.has_value();
  std::optional<long long> display = given ? display_id : p_.input_display_id();
  const QString tag = display || given ? QStringLiteral("-disp%1").arg(display.value_or(0)) : QString();
  const QString name = QStringLiteral("screenshot%1-%2.png")
                           .arg(tag, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
  QString path = prompter().save_file(&p_, QStringLiteral("Save a screenshot to…"), download_path(name),
                                      QStringLiteral("PNG image (*.png)"), nullptr);
  if (path.isEmpty()) return;
  if (!path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) path += QStringLiteral(".png");
  p_.toolbar_->shot_button()->setEnabled(false);
  shots_->take(path, display);
}

void MirrorPanel::Captures::shot_saved(const QString& line, const QString& path) {
  if (!p_.closing_) show_saved(&p_, line, path, QStringLiteral("screenshot"));
}

void MirrorPanel::Captures::shot_failed(const QString& line, const QString& message) {
  if (p_.closing_) return;
  if (tile_notice(QStringLiteral("Couldn't capture a screenshot: ") + message)) return;
  show_failed(&p_, line, QStringLiteral("Screenshot"), QStringLiteral("Couldn't capture a screenshot.\n\n") + message);
}

bool MirrorPanel::Captures::recording_blocks(const QString& message, bool restore_selection) {
  if (!p_.recorder_->integrated()) return false;
  if (restore_selection) p_.displays_->select(p_.recorder_->display());
  p_.status_->set_plain(message, true);
  return true;
}

}  // namespace velmora::gui
