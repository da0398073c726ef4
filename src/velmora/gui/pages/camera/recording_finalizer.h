#pragma once
// The end of a webcam recording, off the UI thread.
#include <QString>
#include <QtGlobal>
#include <memory>

#include "velmora/gui/toolkit/job.h"

namespace velmora::platform {
class ChildProcess;
}

namespace velmora::gui::webcam {

class RecordWriter;

// Ends a recording: closes the encoder's input (through the writer when there
// is one) and waits for the encoder, with a ceiling of 120 s plus 1 s per MiB
// of the output file.
struct RecordingFinalizer {
  static constexpr double BASE_S = 120.0;
  static constexpr double SECONDS_PER_MB = 1.0;
  // The wait's ceiling for an output file of this size.
  static double ceiling_for(qint64 file_size);
  // The job (not started): the wait's progress lines every 2 s, then
  // whether the recording at `path` came out whole.
  static Job<bool, QString>* job(std::shared_ptr<platform::ChildProcess> encoder, std::shared_ptr<RecordWriter> writer,
                                 QString path);
};

}  // namespace velmora::gui::webcam
