// The screen panel's screenshots.
#include "velmora/gui/pages/screen/screenshot_taker.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QStringList>
#include <QWidget>
#include <cstdint>

#include "velmora/core/handler.h"
#include "velmora/gui/pages/screen/screen_recorder.h"
#include "velmora/gui/pages/screen/screen_support.h"
#include "velmora/gui/pages/screen/screencap_stream.h"
#include "velmora/gui/toolkit/toast.h"

namespace velmora::gui {

namespace {
// Why the PNG at `path` cannot be shown, or nothing when it decodes. The
// header's size is checked first, so a forged one never makes the reader
// allocate gigabytes. Runs on the screenshot's worker.
std::optional<QString> undecodable_png(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("it could not be read back: ") + file.errorString();
  const QByteArray bytes = file.readAll();
  file.close();
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
  const auto size = screencap::png_size(screencap::ByteView(data, static_cast<std::size_t>(bytes.size())));
  if (!size) return QStringLiteral("it is not a PNG image");
  if (size->first == 0 || size->second == 0 || size->first > screencap::MAX_EDGE || size->second > screencap::MAX_EDGE)
    return QStringLiteral("it claims %1x%2 pixels, more than any screen has").arg(size->first).arg(size->second);
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "PNG");
  if (reader.read().isNull()) return reader.errorString();
  return std::nullopt;
}
}  // namespace

ScreenshotTaker::ScreenshotTaker(std::shared_ptr<ADBHandler> handler, QWidget* panel)
    : QObject(panel), handler_(std::move(handler)), panel_(panel) {}

bool ScreenshotTaker::running() const { return thread_running(thread_); }

void ScreenshotTaker::take(const QString& path, std::optional<long long> display) {
  if (closed_ || running()) return;
  const QString progress = QStringLiteral("[INFO] Capturing screenshot%1…").arg(ScreenRecorder::display_tag(display));
  Q_EMIT log(progress);
  auto handler = handler_;
  std::optional<QString> id;
  if (display && *display != 0) id = QString::number(*display);
  thread_ = run_job(
      jobs_,
      // Nothing, or the one reason nothing was saved.
      [handler, path, id]() -> QStringList {
        if (!handler) return QStringList{QStringLiteral("no device handler")};
        const auto result = handler->screenshot(path, id, true);
        if (auto error = screen::command_error(result, QStringLiteral("the device returned no screenshot")))
          return QStringList{*error};
        // A capture that cannot be shown is not a screenshot: its bytes do
        // not stay under the name the user chose.
        if (const auto why = undecodable_png(path)) {
          QFile::remove(path);
          return QStringList{
              QStringLiteral("the device's capture could not be decoded (%1), so nothing was saved").arg(*why)};
        }
        return QStringList{};
      },
      [this, path, progress](const QStringList& error) {
        if (!error.isEmpty()) {
          fail(progress, error.first());
          return;
        }
        thread_ = nullptr;
        Q_EMIT ended();
        const QString line = QStringLiteral("[OK] screenshot saved → ") + path;
        Q_EMIT log(line);
        Q_EMIT saved(line, path);
      },
      [this, progress](const JobError& error) { fail(progress, error.text()); });
}

void ScreenshotTaker::fail(const QString& progress, const QString& message) {
  thread_ = nullptr;
  Q_EMIT ended();
  const QString line = QStringLiteral("[ERROR] screenshot: ") + message;
  // The capture has ended: its progress line does not linger beside the
  // failure.
  withdraw_activity(panel_, progress);
  Q_EMIT log(line);
  Q_EMIT failed(line, message);
}

void ScreenshotTaker::close() {
  closed_ = true;
  park_thread(thread_);
  close_jobs(jobs_);
}

}  // namespace velmora::gui
