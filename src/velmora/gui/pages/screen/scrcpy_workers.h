#pragma once
// The screen panel's workers: the scrcpy launch, the close family (a polite
// window close first, then the session's own stop) and the device-side
// recorder that continues past Android's clip cap in numbered parts.
//
// Threads: each worker runs one blocking chain on its own thread and touches
// only what it was given; results come back as queued signals. Owners park
// them (park_thread) and never wait.
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <memory>
#include <optional>

#include "velmora/core/scrcpy.h"
#include "velmora/gui/pages/screen/window_system.h"

namespace velmora {
class ADBHandler;
}

namespace velmora::gui {

class MirrorLaunchThread : public QThread {
  Q_OBJECT
 public:
  MirrorLaunchThread(std::shared_ptr<ADBHandler> handler, ScrcpyOptions options, bool compat, QString log_path);
  void cancel() { cancelled_->store(true); }
  std::shared_ptr<std::atomic<bool>> cancel_flag() const { return cancelled_; }

 Q_SIGNALS:
  void done(std::shared_ptr<velmora::ScrcpySession> session);
  void fail(const QString& error);

 protected:
  void run() override;

 private:
  std::shared_ptr<ADBHandler> handler_;
  ScrcpyOptions options_;
  bool compat_;
  QString log_path_;
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

// Ends one scrcpy process: the window asked to close (by handle, else found
// by title and pid) and up to `close_timeout_ms` for the process to end; then
// the session's stop. `done` tells whether the process ended cleanly.
class ScrcpyCloseThread : public QThread {
  Q_OBJECT
 public:
  enum class Mode {
    Window,     // the polite close first (viewers and integrated recordings);
                // with a discard path, then as Abandon
    Recorder,   // no window: only the session's stop with the grace
    Discard,    // as Recorder, then the stub output file is removed
    Abandon,    // as Discard, for a recording that never started: a stub is
                // removed even when scrcpy closed it properly
  };
  static constexpr qint64 STUB_MAX_BYTES = 4096;

  ScrcpyCloseThread(std::shared_ptr<ScrcpySession> session, Mode mode, int timeout_ms, QString title = {},
                    std::optional<WindowSystem::Handle> handle = std::nullopt, QString discard_path = {});

 Q_SIGNALS:
  void done(bool clean);

 protected:
  void run() override;

 private:
  // The output file at `discard_path` when it is a stub (at most
  // STUB_MAX_BYTES; unless `even_finalised`, only one without its index).
  void remove_stub(bool even_finalised);
  std::shared_ptr<ScrcpySession> session_;
  Mode mode_;
  int timeout_ms_;
  QString title_;
  std::optional<WindowSystem::Handle> handle_;
  QString discard_path_;
};

// Android's screenrecord, clip after clip ("name.mp4", "name-part02.mp4", …)
// until the stop event is set.
class DeviceRecordThread : public QThread {
  Q_OBJECT
 public:
  DeviceRecordThread(std::shared_ptr<ADBHandler> handler, QString path, std::shared_ptr<std::atomic<bool>> stop,
                     std::optional<QString> bit_rate, std::optional<QString> size,
                     std::optional<long long> display_id, double clip_seconds);
  // The path of part k (1 is the path itself).
  static QString part_path(const QString& path, int k);

 Q_SIGNALS:
  void part(int k);
  void done(const QStringList& parts);
  // `reason` in the user's words; `command` the adb command that failed, for
  // the log only (empty when no command failed).
  void fail(const QString& reason, const QString& command);

 protected:
  void run() override;

 private:
  std::shared_ptr<ADBHandler> handler_;
  QString path_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::optional<QString> bit_rate_, size_;
  std::optional<long long> display_id_;
  double clip_seconds_;
};

}  // namespace velmora::gui
