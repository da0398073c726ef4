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
// Threads: UI thread only; the screenshot's job and the recorder's workers
// report back through queued signals.
#include <QString>
#include <QStringList>
#include <optional>

#include "velmora/gui/pages/screen/mirror_panel.h"

namespace velmora::gui {

class MirrorPanel::Captures {
 public:
  explicit Captures(MirrorPanel& panel);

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
  bool shooting() const { return shots_->running(); }
  void close_shots() { shots_->close(); }

 private:
  // A wall tile says an outcome in its status line instead of a box.
  bool tile_notice(const QString& text);
  void shot_saved(const QString& line, const QString& path);
  void shot_failed(const QString& line, const QString& message);

  MirrorPanel& p_;
  ScreenshotTaker* shots_ = nullptr;
};

}  // namespace velmora::gui
