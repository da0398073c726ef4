#pragma once
// The webcam page's scan of this computer.
#include <QList>
#include <QString>
#include <atomic>
#include <memory>

#include "velmora/camera/ffmpeg_tools.h"
#include "velmora/gui/toolkit/job.h"

namespace velmora::gui::webcam {

// What the local scan found: the ffmpeg it provided and this computer's
// cameras.
struct LocalScan {
  QString ffmpeg;
  QList<ffmpeg_tools::LocalCamera> cameras;
};
// The job that provides ffmpeg (each download line as progress) and lists
// this computer's cameras; its failure's text() is what the page shows.
Job<LocalScan, QString>* local_prep_worker(std::shared_ptr<std::atomic<bool>> cancel);

}  // namespace velmora::gui::webcam
