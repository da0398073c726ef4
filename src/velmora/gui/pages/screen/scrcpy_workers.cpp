/*
 * Makes the jobs that start a scrcpy session, end one, and record through the device's own
 * recorder. Each factory moves its arguments into the job, so the blocking work keeps its handler
 * or session alive by itself. The launch and the recorder share an atomic flag with their caller,
 * which is read between blocking steps. Output files are tidied along the way: a cancelled launch
 * removes its log, and small leftover recordings are deleted according to how the session was
 * closed.
 */
#include "velmora/gui/pages/screen/scrcpy_workers.h"

#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <thread>

#include "velmora/core/capture_options.h"
#include "velmora/core/handler.h"
#include "velmora/exceptions.h"
#include "velmora/gui/pages/screen/screen_support.h"
#include "velmora/util/seconds.h"

namespace velmora::gui {

// ---------------------------------------------------------------- launch

namespace {
// Ends in one of three ways: the session, nothing when the launch was cancelled, or an exception
// when it failed. The flag is not handed to mirror(), so a cancellation takes effect only once
// that call returns, and a session it did start is stopped again.
MirrorLaunch launch_mirror(const std::shared_ptr<ADBHandler>& handler, const ScrcpyOptions& options, bool compat,
                           const QString& log_path, const std::atomic<bool>& cancelled) {
  try {
    if (!handler) throw std::runtime_error("no device handler");
    auto result = handler->mirror(options, compat, log_path, LogFileMode::Generated, true);
    if (!result.success) {
      if (!cancelled.load()) {
        const QString text = result.error_text();
        // Thrown to the catch below, which reads the flag again: a launch cancelled in the
        // meantime still ends quietly.
        throw std::runtime_error((text.isEmpty() ? QStringLiteral("mirror failed") : text).toStdString());
      }
      if (!log_path.isEmpty()) QFile::remove(log_path);
      return std::nullopt;
    }
    std::shared_ptr<ScrcpySession> session = result.value ? *result.value : nullptr;
    if (cancelled.load()) {
      // Nobody will read this launch's log: its owner retired it already.
      if (session) session->stop();
      if (!log_path.isEmpty()) QFile::remove(log_path);
      // A recording this launch was to make never started: its stub goes.
      if (options.record) {
        const QFileInfo info(*options.record);
        // Only a file of stub size goes; anything larger at that path is kept.
        if (info.exists() && info.size() <= SCRCPY_STUB_MAX_BYTES) QFile::remove(*options.record);
      }
      return std::nullopt;
    }
    return session;
  } catch (const std::exception&) {
    // A failure after cancellation interests nobody, so it falls through to the log's removal
    // instead of being thrown.
    if (!cancelled.load()) throw;
  }
  if (!log_path.isEmpty()) QFile::remove(log_path);
  return std::nullopt;
}
}  // namespace

Job<MirrorLaunch>* make_mirror_launch_job(std::shared_ptr<ADBHandler> handler, ScrcpyOptions options, bool compat,
                                          QString log_path, std::shared_ptr<std::atomic<bool>> cancel) {
  return make_job([handler = std::move(handler), options = std::move(options), compat, log_path = std::move(log_path),
                   cancel = std::move(cancel)]() -> MirrorLaunch {
    return launch_mirror(handler, options, compat, log_path, *cancel);
  });
}

// ---------------------------------------------------------------- close

namespace {
// Looks every 25 ms, so the wait can overrun the timeout by about that much. A timeout of 0 still
// checks once, and a session that has already ended gives true.
bool wait_end(ScrcpySession& session, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (session.running()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return true;
}

// The output file at `path` when it is a stub (at most
// SCRCPY_STUB_MAX_BYTES; unless `even_finalised`, only one without its
// index).
void remove_stub(const QString& path, bool even_finalised) {
  const QFileInfo info(path);
  if (!path.isEmpty() && info.exists() && info.size() <= SCRCPY_STUB_MAX_BYTES &&
      (even_finalised || !screen::mp4_is_finalised(path)))
    QFile::remove(path);
}

// Window mode asks the window to close and stops the session only if that fails or takes too long.
// Other modes stop it directly. Discard and Abandon then report true even if it still runs; a
// missing session or any exception gives false.
bool close_scrcpy(const std::shared_ptr<ScrcpySession>& session, ScrcpyCloseMode mode, int timeout_ms,
                  const QString& title, std::optional<WindowSystem::Handle> handle, const QString& discard_path) {
  bool clean = false;
  try {
    if (!session) return false;
    if (mode == ScrcpyCloseMode::Window) {
      WindowSystem& ws = window_system();
      std::optional<WindowSystem::Handle> window = handle;
      // A handle from the caller wins; the search by title is also tied to the session's process,
      // so another window with the same title is not closed.
      if (!window && !title.isEmpty()) window = ws.find(title.toStdString(), session->pid());
      if (window && ws.post_close(*window) && wait_end(*session, timeout_ms)) {
        session->stop();  // closes the log file; the process has ended
        remove_stub(discard_path, true);
        return true;
      }
      session->stop();
      clean = !session->running();
      remove_stub(discard_path, true);
    } else {
      // The timeout turns from milliseconds into seconds: 1500 becomes 1.5.
      session->stop(Seconds::decimal(timeout_ms / 1000.0));
      clean = !session->running();
      if (mode == ScrcpyCloseMode::Discard || mode == ScrcpyCloseMode::Abandon) {
        // Discard spares a small file that is already finalised, while Abandon removes it too.
        remove_stub(discard_path, mode == ScrcpyCloseMode::Abandon);
        clean = true;
      }
    }
  } catch (...) {
    clean = false;
  }
  return clean;
}
}  // namespace

Job<bool>* make_scrcpy_close_job(std::shared_ptr<ScrcpySession> session, ScrcpyCloseMode mode, int timeout_ms,
                                 QString title, std::optional<WindowSystem::Handle> handle, QString discard_path) {
  return make_job([session = std::move(session), mode, timeout_ms, title = std::move(title), handle,
                   discard_path = std::move(discard_path)] {
    return close_scrcpy(session, mode, timeout_ms, title, handle, discard_path);
  });
}

// ---------------------------------------------------------------- device recorder

QString device_record_part_path(const QString& path, int k) {
  // The first part keeps the path as given. For part 2, "clip.mp4" loses its suffix and the dot, 4
  // characters, and becomes "clip-part02.mp4"; a path without a suffix gets ".mp4". Numbers are
  // padded to two digits, so 100 stays "part100".
  if (k <= 1) return path;
  const QFileInfo info(path);
  const QString suffix = info.suffix().isEmpty() ? QStringLiteral(".mp4") : QStringLiteral(".") + info.suffix();
  QString base = path;
  if (!info.suffix().isEmpty()) base.chop(info.suffix().size() + 1);
  return QStringLiteral("%1-part%2%3").arg(base, QStringLiteral("%1").arg(k, 2, 10, QLatin1Char('0')), suffix);
}

Job<DeviceRecording, int>* make_device_record_job(std::shared_ptr<ADBHandler> handler, QString path,
                                                  std::shared_ptr<std::atomic<bool>> stop,
                                                  std::optional<QString> bit_rate, std::optional<QString> size,
                                                  std::optional<long long> display_id, double clip_seconds) {
  return make_job<int>([handler = std::move(handler), path = std::move(path), stop = std::move(stop),
                        bit_rate = std::move(bit_rate), size = std::move(size), display_id,
                        clip_seconds](const Progress<int>& part_started) {
    DeviceRecording recording;
    QStringList& kept = recording.parts;
    try {
      if (!handler) throw std::runtime_error("no device handler");
      // Records clip after clip, each limited to clip_seconds, until stop is raised. Progress is
      // reported from the second part on.
      for (int k = 1; !stop->load(); ++k) {
        if (k >= 2) part_started(k);
        const QString part = device_record_part_path(path, k);
        RecordOptions options;
        options.time_limit = clip_seconds;
        options.size = size;
        options.bit_rate = bit_rate;
        if (display_id) options.display_id = QString::number(*display_id);
        // A plain pointer is enough, because the job holds the shared flag for as long as the
        // recording runs.
        options.stop_event = stop.get();
        handler->screen_record(part, options, false).unwrap();
        const QFileInfo info(part);
        // A missing or empty file is left out of the parts, but its number is still used up.
        if (info.exists() && info.size() > 0) kept << part;
      }
    } catch (const ADBCommandError& e) {
      // The device's own words are the refusal; the command line with its
      // script is for the log.
      if (kept.isEmpty()) {
        // The reason is taken from the error output, then the standard output, then the exit
        // status. It is returned in the recording rather than thrown, and only when no part was
        // kept.
        QString reason;
        if (e.result()) reason = e.result()->stderr_text().simplified();
        if (reason.isEmpty() && e.result()) reason = e.result()->stdout_text().simplified();
        if (reason.isEmpty())
          reason = QStringLiteral("the device's screenrecord failed (exit status %1)")
                       .arg(e.exit_code() ? QString::number(*e.exit_code()) : QStringLiteral("unknown"));
        recording.refusal = reason.left(300);
        recording.command = QStringLiteral("adb ") + e.command();
      }
    } catch (const std::exception&) {
      // With nothing kept, the error is the job's failure; else what was
      // kept is the recording.
      if (kept.isEmpty()) throw;
    }
    return recording;
  });
}

}  // namespace velmora::gui
