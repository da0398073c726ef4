#pragma once
// A screenshot of the device's screen as the screen panel takes it: one at a
// time, captured on a worker into the file the user chose, and kept only
// when it decodes as a PNG image (a capture that cannot be shown is removed
// and the reason said). Its progress, outcome and failure are log lines; the
// progress line steps back from the window's toasts once the capture failed.
// Which file, and the box that tells the outcome, are the panel's.
//
// Threads: the UI thread; the capture runs as a job whose outcome comes back
// on the UI thread. close() cuts it and parks it without waiting.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <memory>
#include <optional>

#include "velmora/gui/toolkit/job.h"

class QWidget;

namespace velmora {
class ADBHandler;
}

namespace velmora::gui {

class ScreenshotTaker : public QObject {
  Q_OBJECT
 public:
  // `panel` (not owned) is where the window's toasts are looked for.
  ScreenshotTaker(std::shared_ptr<ADBHandler> handler, QWidget* panel);

  bool running() const;
  // Captures `display` (none or 0: the default display) into `path`; says
  // so first. Nothing while a capture runs or once closed.
  void take(const QString& path, std::optional<long long> display);
  // Nothing more is said; a running capture is cut and parked.
  void close();

 Q_SIGNALS:
  void log(const QString& line);
  // The capture is over (running() is false), before its outcome.
  void ended();
  void saved(const QString& line, const QString& path);
  void failed(const QString& line, const QString& message);

 private:
  void fail(const QString& progress, const QString& message);

  std::shared_ptr<ADBHandler> handler_;
  QWidget* panel_;
  bool closed_ = false;
  QPointer<QThread> thread_;
  JobList jobs_;
};

}  // namespace velmora::gui
