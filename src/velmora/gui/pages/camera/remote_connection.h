#pragma once
// A remote webcam host's connection fields, the probe that explains a remote
// camera without video, and the remote teardowns the quit waits for.
#include <QString>

#include "velmora/gui/toolkit/job.h"

namespace velmora::gui::webcam {

struct RemoteConnection {
  QString host;
  QString login;
  QString password;
  int stream_port = 28100;
};

// The job of the short verbose capture that explains a remote camera
// without video: its output, or the error's line, never empty.
Job<QString>* remote_probe_worker(RemoteConnection connection, QString camera, QString ffmpeg);

// Remote teardown jobs still running; quitting waits for them (at most
// REMOTE_STOP_JOIN_S in all), the one wait of the UI thread for webcam work.
inline constexpr double REMOTE_STOP_JOIN_S = 6.0;
void track_remote_stop(FunctionThread* job);
bool join_remote_stops(double timeout_s = REMOTE_STOP_JOIN_S);

}  // namespace velmora::gui::webcam
