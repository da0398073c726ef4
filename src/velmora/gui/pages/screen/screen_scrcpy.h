#pragma once
// The screen panel's side of its scrcpy session (mirror_session.h): the one
// start entry with its guards (a recording being saved, a launch to cancel
// and follow, a stop to wait for, a recording one scrcpy makes), the
// launch's options, notices and window title, what a launch, readiness, a
// hung start, an end and each rung of the retry ladder tell the user, the
// log dialog with its hint (or a wall tile's "Show log" link), the stop and
// the queued start that follows it, the separate window and the camera; and
// the WindowWatch that waits for scrcpy's window to adopt it, with what each
// of its outcomes tells the user. It keeps the last failure's output for the
// status line's "Show log".
//
// Threads: UI thread only; the session's launch and stop workers and the
// watch report back through queued signals, and a queued start or a retry
// runs from the event loop.
#include <QString>
#include <memory>
#include <optional>

#include "velmora/gui/pages/screen/mirror_panel.h"

namespace velmora::gui {

class MirrorPanel::Scrcpy {
 public:
  // Connects the panel's session.
  explicit Scrcpy(MirrorPanel& panel);

  void request(StartRequest request);
  void stop();
  void stop_async(std::shared_ptr<ScrcpySession> session, std::optional<WindowSystem::Handle> handle,
                  const QString& discard_path = {});
  // The separate-window button: a separate window is focused, else the
  // screen moves to one.
  void popout();
  void focus_separate_window(bool focus_keyboard = false);
  void camera();
  // The status line's links: the log of the last failure, and a retry.
  void log_asked();
  void retry_asked();
  // Builds the watch over the panel's window host and container.
  void watch();
  WindowWatch* window_watch() const { return watch_; }

 private:
  void launch(StartRequest request, const StartRequest& recorded);
  void launched(const std::shared_ptr<ScrcpySession>& session);
  void launch_failed(const QString& error);
  // The viewer is up: a separate window is announced, a recording one
  // scrcpy makes shows that it records.
  void announce_ready();
  void hung(const std::shared_ptr<ScrcpySession>& session, const QString& error);
  void ended(const ScreenEnd& end);
  // scrcpy's window: the one of its title owned by its process.
  std::optional<WindowSystem::Handle> find_window() const;
  // Whether scrcpy's window shows (the session's readiness check).
  bool window_up();
  void retry_or_show_failure(const QString& error);
  void show_log(const QString& error);
  void open_log(const QString& error);
  void stop_done(bool clean);
  void stopped_notice();
  void run_queued_later();
  void clear_cancelled_record_start();

  MirrorPanel& p_;
  WindowWatch* watch_ = nullptr;
  QString error_;
};

}  // namespace velmora::gui
