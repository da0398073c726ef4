#pragma once
// The screen panel's displays: the scan on a worker (loud, or quiet for the
// tab's own scans), the list accepted into the picker, a display chosen in
// the picker (a running screen moves to it), the locked display of a wall
// tile, the default size of display 0, the shape the idle screen draws, the
// all-displays offer and the "Device displays" manager with its Start,
// Record and Screenshot for each display. The selection itself is the
// panel's DisplaySelection, which the session and the recorder read too.
//
// It works only with what its owner hands it: the handler, the selection,
// the toolbar, the Options popover, the video surface (null until the
// owner made it), the owner's automotive and closing flags, and the gate a
// recording sets on a change of display. It tells the rest through its
// signals; what a display's Start, Record and Screenshot do is the owner's.
//
// Threads: UI thread only; the scan runs as a job on its own thread and
// reports back through a queued call; one still running at close is cut and
// parked, never waited for.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>

#include "velmora/core/display_records.h"
#include "velmora/gui/toolkit/job.h"

class QWidget;

namespace velmora {
class ADBHandler;
}

namespace velmora::gui {

class DisplaySelection;
class OptionsPopover;
class ScreenToolbar;
class VideoSurface;

class ScreenDisplays : public QObject {
  Q_OBJECT
 public:
  // Whether a recording refuses a change of display: it says `message` and,
  // when `restore_selection`, puts the recorded display back in the picker.
  using RecordingGate = std::function<bool(const QString& message, bool restore_selection)>;

  // `dialog_parent` holds the manager; `surface` may hold null until the
  // owner made its surface; `automotive` and `closing` are the owner's.
  ScreenDisplays(std::shared_ptr<ADBHandler> handler, DisplaySelection& selection, ScreenToolbar& toolbar,
                 OptionsPopover& popover, const std::unique_ptr<VideoSurface>& surface, const bool& automotive,
                 const bool& closing, RecordingGate recording_blocks, QWidget& dialog_parent);

  bool scanning() const { return thread_running(scan_); }
  void refresh(bool quiet);
  void accept(const DisplayList& displays, bool quiet);
  void fix(const DisplayInfo& display);
  void set_default_size(const QString& size);
  // The picker's entry at `index` was chosen.
  void picker_activated(int index);
  void select(std::optional<long long> id);
  void update_idle_shape();
  void sync_all_displays_button();
  void show_manager();
  // The scan's worker while it runs, for the owner's shutdown list.
  const QPointer<QThread>& scan_thread() const { return scan_; }
  void close() { close_jobs(jobs_); }

 Q_SIGNALS:
  void log(const QString& line);
  void displays_changed(const velmora::DisplayList& displays);
  void displays_failed(const QString& error);
  // The idle screen's shape changed.
  void shape_changed();
  // A display chosen in the picker: a running screen moves to it.
  void moved(long long id);
  // The manager's Start, Record and Screenshot of a display (selected
  // already for Start and Record).
  void mirror_asked(long long id);
  void record_asked(long long id);
  void screenshot_asked(long long id);

 private:
  void select_and_mirror(long long id);
  void select_and_record(long long id);

  std::shared_ptr<ADBHandler> handler_;
  DisplaySelection& selection_;
  ScreenToolbar& toolbar_;
  OptionsPopover& popover_;
  const std::unique_ptr<VideoSurface>& surface_;
  const bool& automotive_;
  const bool& closing_;
  RecordingGate recording_blocks_;
  QWidget& dialog_parent_;
  QPointer<QThread> scan_;
  JobList jobs_;
};

}  // namespace velmora::gui
