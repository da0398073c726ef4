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
// It works only with what its owner hands it: the handler and the saved
// target (the window's title), the session it drives, the options, the
// Options popover, the recorder, the selection, the video surface, the
// captures and the renderer it hands a start or a recording to, the owner's
// automotive and closing flags and id, the display input goes to, the
// release of scrcpy's window, and the widget its dialogs and timers belong
// to. It tells the rest through its signals: the log, what the status line
// says, the buttons to refresh, and the screen's readiness, failure and end.
//
// Threads: UI thread only; the session's launch and stop workers and the
// watch report back through queued signals, and a queued start or a retry
// runs from the event loop.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "velmora/gui/pages/screen/mirror_session.h"
#include "velmora/gui/pages/screen/window_system.h"
#include "velmora/state/saved_target.h"

class QWidget;

namespace velmora {
class ADBHandler;
class ScrcpySession;
}  // namespace velmora

namespace velmora::gui {

class DisplaySelection;
class OptionsPopover;
class ScreenCaptures;
class ScreenOptions;
class ScreenRecorder;
class ScreenRenderer;
class VideoSurface;
class WindowWatch;

class ScreenScrcpy : public QObject {
  Q_OBJECT
 public:
  using InputDisplay = std::function<std::optional<long long>()>;
  // scrcpy's window let go with the keyboard; its handle, if it had one.
  using ReleaseViewer = std::function<std::optional<WindowSystem::Handle>()>;

  // Connects the session and builds the watch over the surface's window
  // host and container. `automotive` and `closing` are the owner's; `parent`
  // holds the dialogs, the timers and the watch.
  ScreenScrcpy(std::shared_ptr<ADBHandler> handler, const state::SavedTarget& target, MirrorSession& session,
               const ScreenOptions& options, OptionsPopover& popover, ScreenRecorder& recorder,
               const DisplaySelection& selection, VideoSurface& surface, ScreenCaptures& captures,
               ScreenRenderer& renderer, const bool& automotive, const bool& closing, QString panel_id,
               InputDisplay input_display, ReleaseViewer release_viewer, QWidget& parent);

  void request(ScreenStartRequest request);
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
  WindowWatch* window_watch() const { return watch_; }

 Q_SIGNALS:
  void log(const QString& line);
  // What the status line says: `text` (plain), `rich` (rich text with its
  // link) or a recording's line (rich text, remembered as the recording's).
  // With `show` the line shows; without, it shows or stays hidden as it was.
  void notice(const QString& text, bool show);
  void rich_notice(const QString& rich, bool show);
  void record_notice(const QString& rich);
  // The line now standing is the recording's too.
  void notice_kept_as_record();
  // The line shows, saying what it said; or it is emptied and hidden.
  void notice_shown();
  void notice_cleared();
  void buttons_changed();
  void screen_ready();
  void screen_failed(const QString& tail);
  void screen_stopped();

 private:
  void watch();
  void launch(ScreenStartRequest request, const ScreenStartRequest& recorded);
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

  std::shared_ptr<ADBHandler> handler_;
  const state::SavedTarget& target_;
  MirrorSession& session_;
  const ScreenOptions& opt_;
  OptionsPopover& popover_;
  ScreenRecorder& recorder_;
  const DisplaySelection& selection_;
  VideoSurface& surface_;
  ScreenCaptures& captures_;
  ScreenRenderer& renderer_;
  const bool& automotive_;
  const bool& closing_;
  QString panel_id_;
  InputDisplay input_display_;
  ReleaseViewer release_viewer_;
  QWidget& parent_;
  WindowWatch* watch_ = nullptr;
  QString error_;
};

}  // namespace velmora::gui
