// The webcam page's local scan job.
#include "velmora/gui/pages/camera/local_scan.h"

namespace velmora::gui::webcam {

// ---- the local scan ----

Job<LocalScan, QString>* local_prep_worker(std::shared_ptr<std::atomic<bool>> cancel) {
  return make_job<QString>([cancel = std::move(cancel)](const TextProgress& progress) {
    ffmpeg_tools::CancelFn should_cancel;
    if (cancel) should_cancel = [c = cancel] { return c->load(); };
    LocalScan scan;
    scan.ffmpeg =
        ffmpeg_tools::ensure_local_ffmpeg([&progress](const QString& line) { progress(line); }, should_cancel);
    scan.cameras = ffmpeg_tools::local_cameras(scan.ffmpeg);
    return scan;
  });
}

}  // namespace velmora::gui::webcam
