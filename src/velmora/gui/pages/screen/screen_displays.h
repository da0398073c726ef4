#pragma once
// The screen panel's displays: the scan on a worker (loud, or quiet for the
// tab's own scans), the list accepted into the picker, a display chosen in
// the picker (a running screen moves to it), the locked display of a wall
// tile, the default size of display 0, the shape the idle screen draws, the
// all-displays offer and the "Device displays" manager with its Start,
// Record and Screenshot for each display. The selection itself is the
// panel's DisplaySelection, which the session and the recorder read too.
//
// Threads: UI thread only; the scan runs as a job on its own thread and
// reports back through a queued call; one still running at close is cut and
// parked, never waited for.
#include <QPointer>
#include <QString>
#include <QThread>
#include <optional>

#include "velmora/gui/pages/screen/mirror_panel.h"
#include "velmora/gui/toolkit/qtutil.h"

namespace velmora::gui {

class MirrorPanel::Displays {
 public:
  explicit Displays(MirrorPanel& panel) : p_(panel) {}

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
  // The scan's worker while it runs, for the panel's shutdown list.
  const QPointer<QThread>& scan_thread() const { return scan_; }
  void close() { close_jobs(jobs_); }

 private:
  void select_and_mirror(long long id);
  void select_and_record(long long id);

  MirrorPanel& p_;
  QPointer<QThread> scan_;
  JobList jobs_;
};

}  // namespace velmora::gui
