#pragma once
// One screen panel's recording. A recording runs in one of three modes,
// chosen when it starts: integrated (the scrcpy about to show the screen
// records too), parallel (a second, windowless scrcpy beside the live
// screen, replaced by the device mode when it proves no data) and device
// (Android's screenrecord, clip after clip). It holds the recording's state,
// runs the parallel and device recorders and closes an integrated one's
// scrcpy; the path asked for, the panel's status line and the boxes that
// tell the outcome are the panel's.
//
// Threads: the UI thread; the recorders' launch, close and record workers
// report back through queued signals and are parked, never waited for.
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "velmora/core/scrcpy.h"
#include "velmora/gui/pages/screen/mirror_session.h"
#include "velmora/gui/pages/screen/window_system.h"

class QTimer;

namespace velmora {
class ADBHandler;
}

namespace velmora::gui {

class DisplaySelection;
struct ScreenOptions;

// The mode a recording runs in; None while nothing records.
enum class RecordingMode { None, Integrated, Parallel, Device };

class ScreenRecorder : public QObject {
  Q_OBJECT
 public:
  // The device recorder's bit rate while the screen is shown.
  static constexpr long long VIEWING_MAX_BPS = 8000000;
  // " Display N" for a display, else nothing.
  static QString display_tag(std::optional<long long> display);
  // Whether the file at `path` holds any data.
  static bool has_data(const QString& path);

  // What is shown: the panel's scrcpy session (the live screen the parallel
  // recorder copies), its displays, options (audio) and id; the display
  // input goes to. None is owned.
  ScreenRecorder(std::shared_ptr<ADBHandler> handler, const MirrorSession* session, const DisplaySelection* selection,
                 const ScreenOptions* options, QString panel_id,
                 std::function<std::optional<long long>()> input_display, QObject* parent = nullptr);

  bool recording() const { return recording_; }
  bool finalizing() const { return finalizing_; }
  RecordingMode mode() const { return mode_; }
  bool integrated() const { return recording_ && mode_ == RecordingMode::Integrated; }
  // A scrcpy recorder is being started (integrated or parallel).
  bool starting() const { return integrated_starting_ || parallel_starting_; }
  bool integrated_starting() const { return integrated_starting_; }
  QString path() const { return path_; }
  std::optional<long long> display() const { return display_; }

  // A recording to `path` of `display` begins.
  void begin(const QString& path, std::optional<long long> display);
  // It is made by the screen's next scrcpy start; `restore` shows the screen
  // again without recording once it ends.
  void begin_integrated(const ScreenStartRequest& restore);
  // The integrated recording's scrcpy was handed over, or its start
  // cancelled.
  void integrated_started() { integrated_starting_ = false; }
  // A second, windowless scrcpy records beside the live screen.
  void start_parallel(const QString& path, std::optional<long long> display);
  // Android's screenrecord records, clip after clip.
  void record_device(const QString& path, std::optional<long long> display);

  // The user stopped it: saving begins.
  void mark_stopped();
  // Ends the parallel recorder and saves what it recorded; one still
  // starting is ended once it started.
  void stop_parallel();
  void finish_parallel();
  // Ends the device recorder at the end of its clip; at the panel's close
  // it no longer counts as recording.
  void stop_device();
  void close_device();
  // An integrated recording whose start was cancelled before scrcpy ran.
  void cancel_integrated();
  // Closes the integrated recording's scrcpy (its window by `handle`) and
  // saves what it recorded.
  void finish_integrated(std::shared_ptr<ScrcpySession> process, std::optional<WindowSystem::Handle> handle,
                         bool restore_view);
  // Ends a scrcpy recorder that never started recording, removes its stub
  // file and reports the recording as failed; `restore` starts the screen
  // again afterwards.
  void abandon(const std::shared_ptr<ScrcpySession>& process, const QString& path,
               std::optional<ScreenStartRequest> restore);
  std::optional<ScreenStartRequest> restore_spec() const { return restore_spec_; }
  // Forgets the recording.
  void reset();
  // The panel closes: a recorder launch is cancelled, the watch stops.
  void close();
  void stop_watch();
  // The workers that still run.
  QList<QPointer<QThread>> running_threads() const;

 Q_SIGNALS:
  void log(const QString& line);
  // The status line's recording text (rich); `show` makes the line visible.
  void status(const QString& rich, bool show);
  void changed();
  // The keyboard goes back to the screen.
  void focus_back();
  void finished(const QStringList& parts);
  // `command`, when given, goes to the log line only, never into a box.
  void failed(const QString& message, const QString& command);
  // The screen starts again after a recording that took its place.
  void restart(const velmora::gui::ScreenStartRequest& request);

 private:
  void on_parallel_launched(const std::shared_ptr<ScrcpySession>& process);
  void on_parallel_launch_failed(const QString& error);
  void poll_parallel();
  void fallback_parallel(const QString& reason);
  void restart_later(const ScreenStartRequest& request);

  std::shared_ptr<ADBHandler> handler_;
  const MirrorSession* session_;
  const DisplaySelection* selection_;
  const ScreenOptions* options_;
  QString panel_id_;
  std::function<std::optional<long long>()> input_display_;
  bool closing_ = false;

  bool recording_ = false;
  bool finalizing_ = false;
  RecordingMode mode_ = RecordingMode::None;
  bool integrated_starting_ = false;
  bool parallel_starting_ = false;
  QString path_;
  std::optional<long long> display_;
  std::optional<ScreenStartRequest> restore_spec_;

  QPointer<QThread> launch_thread_;
  std::shared_ptr<std::atomic<bool>> launch_cancel_;
  std::shared_ptr<ScrcpySession> recorder_;
  QTimer* watch_ = nullptr;
  bool confirmed_ = false;
  QElapsedTimer started_;
  QString log_path_;
  QPointer<QThread> device_thread_;
  std::shared_ptr<std::atomic<bool>> device_stop_;
  QPointer<QThread> wait_;
  QList<QPointer<QThread>> kept_;
};

}  // namespace velmora::gui
