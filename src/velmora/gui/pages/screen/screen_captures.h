#pragma once
// The screen panel's captures: what Record and Screenshot do and tell. For
// a recording, the file asked for, the mode it starts in (folded into a
// scrcpy that is not up yet, a second scrcpy beside a running screen, or
// the device's own recorder), its stop in each mode, a recording given up
// at close, and the outcome: the saved box or the warning, or on a wall
// tile the status line. For a screenshot, the file asked for and the
// outcome the same way; it owns the panel's ScreenshotTaker. The recorder
// itself (screen_recorder.h) stays the panel's: the session reads it too.
//
// It works only with what its owner hands it: the handler, the session and
// the recorder it drives, the selection (a fixed display is a wall tile's),
// the toolbar's Screenshot button, the owner's closing flag, the display
// input goes to, the release of scrcpy's window, and the widget its boxes
// belong to. It tells the rest through its signals: the status line's
// notices, the buttons to refresh, the keyboard back to the screen, the
// recorded display back in the picker, and a scrcpy to stop.
//
// Threads: UI thread only; the screenshot's job and the recorder's workers
// report back through queued signals.
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "velmora/gui/pages/screen/window_system.h"

class QWidget;

namespace velmora {
class ADBHandler;
class ScrcpySession;
}  // namespace velmora

namespace velmora::gui {

class DisplaySelection;
class MirrorSession;
class ScreenRecorder;
class ScreenToolbar;
class ScreenshotTaker;

class ScreenCaptures : public QObject {
  Q_OBJECT
 public:
  using InputDisplay = std::function<std::optional<long long>()>;
  // scrcpy's window let go with the keyboard; its handle, if it had one.
  using ReleaseViewer = std::function<std::optional<WindowSystem::Handle>()>;

  // `closing` is the owner's; `parent` holds the boxes and file dialogs and
  // the screenshot taker.
  ScreenCaptures(std::shared_ptr<ADBHandler> handler, MirrorSession& session, ScreenRecorder& recorder,
                 const DisplaySelection& selection, ScreenToolbar& toolbar, const bool& closing,
                 InputDisplay input_display, ReleaseViewer release_viewer, QWidget& parent);

  void toggle_record();
  void begin_record(std::optional<long long> display, bool use_picker);
  void stop_record(bool restore_view);
  // At close: the device's recorder is closed, any other recording stopped.
  void finalize_record();
  void reset_record();
  void record_finished(const QStringList& parts);
  // `command`, when given, goes to the log line only, never into a box.
  void record_failed(const QString& message, const QString& command = {});
  // While one scrcpy shows and records, says `message` and refuses; the
  // picker can go back to the recorded display.
  bool recording_blocks(const QString& message, bool restore_selection = false);
  void take_screenshot(std::optional<long long> display_id);
  bool shooting() const;
  void close_shots();

 Q_SIGNALS:
  void log(const QString& line);
  // The status line says `text` (plain, shown).
  void notice(const QString& text);
  // The recording's line (rich text, shown), or its end.
  void record_notice(const QString& rich);
  void record_notice_cleared();
  void buttons_changed();
  // The keyboard back to the screen (`direct`: now, to the screen itself).
  void focus_back(bool direct);
  // The picker goes back to the recorded display.
  void display_restored(std::optional<long long> id);
  // A scrcpy taken from the session is stopped without waiting.
  void stop_asked(std::shared_ptr<velmora::ScrcpySession> session, std::optional<WindowSystem::Handle> handle);

 private:
  // A wall tile says an outcome in its status line instead of a box.
  bool tile_notice(const QString& text);
  void shot_saved(const QString& line, const QString& path);
  void shot_failed(const QString& line, const QString& message);
  // The keyboard back to the screen once the box has gone.
  void focus_back_later();

  MirrorSession& session_;
  ScreenRecorder& recorder_;
  const DisplaySelection& selection_;
  ScreenToolbar& toolbar_;
  const bool& closing_;
  InputDisplay input_display_;
  ReleaseViewer release_viewer_;
  QWidget& parent_;
  ScreenshotTaker* shots_ = nullptr;
};

}  // namespace velmora::gui
