#pragma once
// One screen panel's scrcpy viewer: the options a start is given (the
// settings, the panel's options, the video budget, the renderer a failed
// start taught us to avoid), the launch on a worker, which can be cancelled
// or handed over after the panel closed, the running process and its log
// file, readiness judged by the window or by scrcpy's log, a start that
// hangs, the process's end read into one verdict, the start queued behind
// a stop, and stopping in the background; its retry ladder is a RetryLadder
// (retry_ladder.h). The process is polled only until its screen is up: from then
// on only its end is left to notice, and the platform tells it.
//
// It holds the process and its state only; what a start, an end or a
// failure shows the user is the panel's. Threads: the UI thread; the launch
// and close workers report back through queued signals and are parked,
// never waited for, and the end of a process reaches it as a queued call.
#include <QElapsedTimer>
#include <QList>
#include <QMetaType>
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
#include "velmora/gui/pages/screen/retry_ladder.h"
#include "velmora/gui/pages/screen/window_system.h"
#include "velmora/gui/pages/screen_start_request.h"

class QTimer;

namespace velmora {
class ADBHandler;
namespace platform {
class ExitWatch;
}
}  // namespace velmora

Q_DECLARE_METATYPE(std::shared_ptr<velmora::ScrcpySession>)

namespace velmora::gui {

struct ScreenOptions;

// The intervals of the panel's timers and time-outs, in milliseconds; tests
// shorten them.
struct ScreenTimings {
  int poll_ms = 500;
  int idle_poll_ms = 2000;
  int retry_ms = 900;
  int embed_tick_ms = 200;
  int embed_settle_ms = 600;
  int embed_give_up_ticks = 135;
  int startup_timeout_ms = 25000;
  int startup_grace_ms = 5000;
  int close_timeout_ms = 5000;
  int rec_wait_timeout_ms = 15000;
  int recorder_stop_ms = 20000;
  int recorder_discard_ms = 5000;
  int parallel_grace_ms = 5000;
  int parallel_data_timeout_ms = 20000;
  int rec_watch_ms = 500;
  int click_focus_ms = 30;
  int click_recheck_ms = 250;
  int native_kb_ms = 30;
  int max_refit_ms = 200;
  // The device-side recorder's clip limit in seconds (Android caps a clip at
  // about three minutes).
  double screenrecord_cap_s = 180;
};
ScreenTimings& screen_timings();

// How a watched scrcpy process ended.
struct ScreenEnd {
  std::shared_ptr<ScrcpySession> process;
  // All scrcpy wrote.
  QString output;
  // It was up (and, embedded, for longer than the start-up grace).
  bool proper = false;
  std::optional<int> exit_code;
  // A screen that was up and then exited with an error failed.
  bool failed() const { return proper && exit_code && *exit_code != 0; }
  // scrcpy's last "ERROR:" line, else its last line, else its exit status.
  QString reason() const;
};

class MirrorSession : public QObject {
  Q_OBJECT
 public:
  // What scrcpy's log says once its screen is up.
  static const QStringList& HEALTHY();
  // The last two lines of a failed start's output joined by a blank, at
  // most 200 characters; "no output from scrcpy" for none.
  static QString tail_of(const QString& output);

  explicit MirrorSession(std::shared_ptr<ADBHandler> handler, QObject* parent = nullptr);
  ~MirrorSession() override;

  // Whether scrcpy's window is up; asked at each poll until the screen is.
  void set_window_check(std::function<bool()> up) { window_up_ = std::move(up); }

  // ---- options
  // The options of a start: the settings, `options`' audio (when `audio`),
  // `keyboard_mode`, tuned for software rendering or for OpenGL, and the
  // video budget.
  ScrcpyOptions options_for(const ScreenStartRequest& request, bool camera, const ScreenOptions& options,
                            std::optional<QString> keyboard_mode, bool audio);
  // A cap on the bit rate and frame rate of the next starts; blank or below 1
  // lifts it.
  void set_video_budget(std::optional<QString> bit_rate, std::optional<long long> max_fps);
  // The options, flags and request of the last launch.
  const std::optional<ScrcpyOptions>& options() const { return options_; }
  const ScreenStartRequest& spec() const { return spec_; }
  bool compat() const { return compat_; }
  bool embed() const { return embed_; }
  void set_embed(bool on) { embed_ = on; }
  QString title() const { return title_; }
  QString log_path() const { return log_path_; }

  // ---- launching
  // Launches scrcpy with `options` on a worker, its output in a new log file
  // named for `panel_id` (the last launch's log is retired). `recorded` is
  // the request as the ladder and a restart repeat it.
  void launch(const ScrcpyOptions& options, const QString& title, bool compat, bool embed,
              const ScreenStartRequest& recorded, const QString& panel_id);
  bool launch_pending() const { return launch_pending_; }
  // The pending launch's process is to be closed as soon as it is handed
  // over.
  void cancel_launch() { cancel_launch_ = true; }
  // Whether the launch was cancelled; forgotten once asked.
  bool take_cancel();
  // The recording the last launch was to make, if it was to make one.
  QString unstarted_record() const;
  // A screen shown by another renderer: the request a restart repeats, the
  // ladder at its foot, not up yet.
  void note_other_start(const ScreenStartRequest& request);

  // ---- the process
  const std::shared_ptr<ScrcpySession>& process() const { return process_; }
  // Takes the launched process over: it is watched from now on, by the
  // poll until its screen is up, then by the notice of its end.
  void adopt(std::shared_ptr<ScrcpySession> process);
  // Hands the process over and forgets it; the watch stops.
  std::shared_ptr<ScrcpySession> take();
  bool ready() const { return ready_; }
  // Whether the process has run longer than the start-up time-out.
  bool past_startup() const { return started_.isValid() && started_.elapsed() > screen_timings().startup_timeout_ms; }
  void mark_ready() { ready_ = true; }
  // The poll of the running process at `ms`, which a running poll takes up.
  void set_poll_interval(int ms);
  int poll_interval() const { return poll_interval_; }
  void stop_watch();
  // One look at the process: the poll's, and the end's once it is told.
  void watch();

  // ---- the ladder, whose OpenGL avoidance the options follow
  RetryLadder& ladder() const { return *ladder_; }

  // ---- the queued start
  const std::optional<ScreenStartRequest>& queued() const { return queued_; }
  void queue(const ScreenStartRequest& request) { queued_ = request; }
  void clear_queue() { queued_.reset(); }
  std::optional<ScreenStartRequest> take_queued();

  // ---- stopping
  // Closes `process` on a worker (its window by `handle`, else by the last
  // launch's title); a recording it was to make at `discard_path` that never
  // started goes with it. `stopped` follows.
  void stop_async(std::shared_ptr<ScrcpySession> process, std::optional<WindowSystem::Handle> handle,
                  const QString& discard_path = {});
  bool stopping() const { return stopping_; }
  // Retires the last launch's log file.
  void retire_log();
  // The panel closes: no retry or queued start runs any more, a pending
  // launch is cancelled and a process launched after it is closed at once.
  void close();
  // The workers that still run.
  QList<QPointer<QThread>> running_threads() const;

 Q_SIGNALS:
  void log(const QString& line);
  void launched(const std::shared_ptr<velmora::ScrcpySession>& process);
  void launch_failed(const QString& error);
  void ready_now();
  // A start that showed no screen within the start-up time-out; the process
  // was taken (and still runs) with what it wrote.
  void hung(const std::shared_ptr<velmora::ScrcpySession>& process, const QString& output);
  void ended(const velmora::gui::ScreenEnd& end);
  void stopped(bool clean);

 private:
  void tune(ScrcpyOptions& options);
  void apply_video_budget(ScrcpyOptions& options) const;
  void on_launched(const std::shared_ptr<ScrcpySession>& process);
  void on_launch_failed(const QString& error);
  // The screen is up: the poll stops and the platform is asked to tell the
  // process's end instead; false (the poll goes on) when it cannot.
  bool await_end();
  void on_end_told(int generation);

  std::shared_ptr<ADBHandler> handler_;
  std::function<bool()> window_up_;
  bool closing_ = false;

  std::optional<ScrcpyOptions> options_;
  ScreenStartRequest spec_;
  std::optional<QString> budget_bit_rate_;
  std::optional<long long> budget_max_fps_;
  bool compat_ = false;
  bool embed_ = false;
  QString title_;
  QString log_path_;

  bool launch_pending_ = false;
  bool cancel_launch_ = false;
  QPointer<QThread> launch_thread_;
  std::shared_ptr<std::atomic<bool>> launch_cancel_flag_;

  std::shared_ptr<ScrcpySession> process_;
  bool ready_ = false;
  QElapsedTimer started_;
  QTimer* monitor_ = nullptr;
  int poll_interval_;
  std::unique_ptr<platform::ExitWatch> end_watch_;
  // Raised by every new process and every stop of the watch: an end told
  // for an earlier one is not this process's.
  int end_generation_ = 0;

  RetryLadder* ladder_ = nullptr;
  std::optional<ScreenStartRequest> queued_;

  bool stopping_ = false;
  QPointer<QThread> stop_thread_;
};

}  // namespace velmora::gui
