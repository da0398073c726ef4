#pragma once
// The screen panel's jobs: the scrcpy launch, the close family (a polite
// window close first, then the session's own stop) and the device-side
// recorder that continues past Android's clip cap in numbered parts.
//
// Threads: each job runs one blocking chain on its own thread and touches
// only what it was given; its outcome comes back on the UI thread. Owners
// park them (park_thread) and never wait.
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <optional>

#include "velmora/core/scrcpy.h"
#include "velmora/gui/pages/screen/window_system.h"
#include "velmora/gui/toolkit/job.h"

namespace velmora {
class ADBHandler;
}

namespace velmora::gui {

// A launch's value: the session, or nothing when the launch was cancelled
// meanwhile (the job then stopped the session and removed its log and a
// recording's stub itself).
using MirrorLaunch = std::optional<std::shared_ptr<ScrcpySession>>;

// Starts scrcpy through the handler (not started): its failure's message is
// the launch's error ("mirror failed" when it gave none). Once `cancel` is
// set, the job reports no failure and hands on no session.
Job<MirrorLaunch>* make_mirror_launch_job(std::shared_ptr<ADBHandler> handler, ScrcpyOptions options, bool compat,
                                          QString log_path, std::shared_ptr<std::atomic<bool>> cancel);

// How a close job ends its scrcpy process.
enum class ScrcpyCloseMode {
  Window,    // the polite close first (viewers and integrated recordings);
             // with a discard path, then as Abandon
  Recorder,  // no window: only the session's stop with the grace
  Discard,   // as Recorder, then the stub output file is removed
  Abandon,   // as Discard, for a recording that never started: a stub is
             // removed even when scrcpy closed it properly
};

// The largest output file a close or a cancelled launch removes as a stub.
inline constexpr qint64 SCRCPY_STUB_MAX_BYTES = 4096;

// Ends one scrcpy process (not started): the window asked to close (by
// handle, else found by title and pid) and up to `timeout_ms` for the
// process to end; then the session's stop. Its value tells whether the
// process ended cleanly; it never fails.
Job<bool>* make_scrcpy_close_job(std::shared_ptr<ScrcpySession> session, ScrcpyCloseMode mode, int timeout_ms,
                                 QString title = {}, std::optional<WindowSystem::Handle> handle = std::nullopt,
                                 QString discard_path = {});

// The device recorder's outcome: the parts it kept, or, when the device
// refused before any part was kept, the refusal in the device's words and
// the adb command that failed (for the log only).
struct DeviceRecording {
  QStringList parts;
  QString refusal;
  QString command;
};

// Android's screenrecord, clip after clip ("name.mp4", "name-part02.mp4", …)
// until `stop` is set (not started). Each part after the first is reported
// by its number before it starts; any other failure before a part was kept
// is the job's failure.
Job<DeviceRecording, int>* make_device_record_job(std::shared_ptr<ADBHandler> handler, QString path,
                                                  std::shared_ptr<std::atomic<bool>> stop,
                                                  std::optional<QString> bit_rate, std::optional<QString> size,
                                                  std::optional<long long> display_id, double clip_seconds);

// The path of the device recorder's part k (1 is the path itself).
QString device_record_part_path(const QString& path, int k);

}  // namespace velmora::gui
