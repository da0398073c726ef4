#include "velmora/gui/pages/screen/scrcpy_workers.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QFile>
#include <chrono>
#include <thread>

#include "velmora/core/capture_options.h"
#include "velmora/core/handler.h"
#include "velmora/exceptions.h"
#include "velmora/gui/pages/screen/screen_support.h"
#include "velmora/util/seconds.h"

namespace velmora::gui {

MirrorLaunchThread::MirrorLaunchThread(std::shared_ptr<ADBHandler> handler, ScrcpyOptions options, bool compat,
                                       QString log_path)
    : handler_(std::move(handler)), options_(std::move(options)), compat_(compat), log_path_(std::move(log_path)) {}

void MirrorLaunchThread::run() {
  try {
    if (!handler_) throw std::runtime_error("no device handler");
    auto result = handler_->mirror(options_, compat_, log_path_, LogFileMode::Generated, true);
    if (!result.success) {
      if (!cancelled_->load()) {
        QString text = result.error_text();
        Q_EMIT fail(text.isEmpty() ? QStringLiteral("mirror failed") : text);
      } else if (!log_path_.isEmpty()) {
        QFile::remove(log_path_);
      }
      return;
    }
    std::shared_ptr<ScrcpySession> session = result.value ? *result.value : nullptr;
    if (cancelled_->load()) {
      // Nobody will read this launch's log: its owner retired it already.
      if (session) session->stop();
      if (!log_path_.isEmpty()) QFile::remove(log_path_);
      // A recording this launch was to make never started: its stub goes.
      if (options_.record) {
        const QFileInfo info(*options_.record);
        if (info.exists() && info.size() <= ScrcpyCloseThread::STUB_MAX_BYTES) QFile::remove(*options_.record);
      }
      return;
    }
    Q_EMIT done(session);
  } catch (const std::exception& e) {
    if (!cancelled_->load()) Q_EMIT fail(QString::fromUtf8(e.what()));
  }
  if (cancelled_->load() && !log_path_.isEmpty()) QFile::remove(log_path_);
}

ScrcpyCloseThread::ScrcpyCloseThread(std::shared_ptr<ScrcpySession> session, Mode mode, int timeout_ms, QString title,
                                     std::optional<WindowSystem::Handle> handle, QString discard_path)
    : session_(std::move(session)),
      mode_(mode),
      timeout_ms_(timeout_ms),
      title_(std::move(title)),
      handle_(handle),
      discard_path_(std::move(discard_path)) {}

namespace {
bool wait_end(ScrcpySession& session, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (session.running()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return true;
}
}  // namespace

void ScrcpyCloseThread::remove_stub(bool even_finalised) {
  const QFileInfo info(discard_path_);
  if (!discard_path_.isEmpty() && info.exists() && info.size() <= STUB_MAX_BYTES &&
      (even_finalised || !screen::mp4_is_finalised(discard_path_)))
    QFile::remove(discard_path_);
}

void ScrcpyCloseThread::run() {
  bool clean = false;
  try {
    if (!session_) {
      Q_EMIT done(false);
      return;
    }
    if (mode_ == Mode::Window) {
      WindowSystem& ws = window_system();
      std::optional<WindowSystem::Handle> window = handle_;
      if (!window && !title_.isEmpty()) window = ws.find(title_.toStdString(), session_->pid());
      if (window && ws.post_close(*window) && wait_end(*session_, timeout_ms_)) {
        session_->stop();  // closes the log file; the process has ended
        remove_stub(true);
        Q_EMIT done(true);
        return;
      }
      session_->stop();
      clean = !session_->running();
      remove_stub(true);
    } else {
      session_->stop(Seconds::decimal(timeout_ms_ / 1000.0));
      clean = !session_->running();
      if (mode_ == Mode::Discard || mode_ == Mode::Abandon) {
        remove_stub(mode_ == Mode::Abandon);
        clean = true;
      }
    }
  } catch (...) {
    clean = false;
  }
  Q_EMIT done(clean);
}

DeviceRecordThread::DeviceRecordThread(std::shared_ptr<ADBHandler> handler, QString path,
                                       std::shared_ptr<std::atomic<bool>> stop, std::optional<QString> bit_rate,
                                       std::optional<QString> size, std::optional<long long> display_id,
                                       double clip_seconds)
    : handler_(std::move(handler)),
      path_(std::move(path)),
      stop_(std::move(stop)),
      bit_rate_(std::move(bit_rate)),
      size_(std::move(size)),
      display_id_(display_id),
      clip_seconds_(clip_seconds) {}

QString DeviceRecordThread::part_path(const QString& path, int k) {
  if (k <= 1) return path;
  const QFileInfo info(path);
  const QString suffix = info.suffix().isEmpty() ? QStringLiteral(".mp4") : QStringLiteral(".") + info.suffix();
  QString base = path;
  if (!info.suffix().isEmpty()) base.chop(info.suffix().size() + 1);
  return QStringLiteral("%1-part%2%3").arg(base, QStringLiteral("%1").arg(k, 2, 10, QLatin1Char('0')), suffix);
}

void DeviceRecordThread::run() {
  QStringList kept;
  try {
    if (!handler_) throw std::runtime_error("no device handler");
    for (int k = 1; !stop_->load(); ++k) {
      if (k >= 2) Q_EMIT part(k);
      const QString part = part_path(path_, k);
      RecordOptions options;
      options.time_limit = clip_seconds_;
      options.size = size_;
      options.bit_rate = bit_rate_;
      if (display_id_) options.display_id = QString::number(*display_id_);
      options.stop_event = stop_.get();
      handler_->screen_record(part, options, false).unwrap();
      const QFileInfo info(part);
      if (info.exists() && info.size() > 0) kept << part;
    }
  } catch (const ADBCommandError& e) {
    // The device's own words are the reason; the command line with its
    // script is for the log.
    if (kept.isEmpty()) {
      QString reason;
      if (e.result()) reason = e.result()->stderr_text().simplified();
      if (reason.isEmpty() && e.result()) reason = e.result()->stdout_text().simplified();
      if (reason.isEmpty())
        reason = QStringLiteral("the device's screenrecord failed (exit status %1)")
                     .arg(e.exit_code() ? QString::number(*e.exit_code()) : QStringLiteral("unknown"));
      Q_EMIT fail(reason.left(300), QStringLiteral("adb ") + e.command());
      return;
    }
  } catch (const std::exception& e) {
    if (kept.isEmpty()) {
      Q_EMIT fail(error_type_name(std::current_exception()) + QStringLiteral(": ") + QString::fromUtf8(e.what()),
                  QString());
      return;
    }
  }
  Q_EMIT done(kept);
}

}  // namespace velmora::gui
