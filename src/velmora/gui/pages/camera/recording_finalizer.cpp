// The webcam's recording finalizer.
#include "velmora/gui/pages/camera/recording_finalizer.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <optional>

#include "velmora/gui/pages/camera/record_writer.h"
#include "velmora/gui/pages/camera/webcam_log.h"
#include "velmora/platform/process.h"

namespace velmora::gui::webcam {

// ---- the finalizer ----

double RecordingFinalizer::ceiling_for(qint64 file_size) {
  return BASE_S + SECONDS_PER_MB * static_cast<double>(file_size) / 1048576.0;
}

Job<bool, QString>* RecordingFinalizer::job(std::shared_ptr<platform::ChildProcess> encoder,
                                            std::shared_ptr<RecordWriter> writer, QString path) {
  return make_job<QString>([encoder = std::move(encoder), writer = std::move(writer),
                            path = std::move(path)](const TextProgress& progress) mutable {
    if (writer)
      writer->close();
    else if (encoder)
      encoder->close_stdin();
    bool clean = false;
    if (encoder) {
      QElapsedTimer clock;
      clock.start();
      qint64 last_report = 0;
      for (;;) {
        std::optional<int> status = encoder->wait(std::chrono::milliseconds(500));
        if (status) {
          clean = *status == 0;
          break;
        }
        QFileInfo fi(path);
        double ceiling = ceiling_for(fi.exists() ? fi.size() : 0);
        double elapsed = static_cast<double>(clock.elapsed()) / 1000.0;
        if (elapsed > ceiling) {
          app_log().warning(QStringLiteral("recording encoder didn't finish in %1 s; killing it")
                                .arg(static_cast<long long>(ceiling)));
          encoder->kill();
          if (!encoder->wait(std::chrono::seconds(5)))
            app_log().warning(QStringLiteral("recording encoder could not be killed"));
          clean = false;
          break;
        }
        if (clock.elapsed() - last_report >= 2000) {
          last_report = clock.elapsed();
          progress(QStringLiteral("Finalizing recording… %1 s").arg(clock.elapsed() / 1000));
        }
      }
    }
    if (writer) {
      writer->wait_finished(5000);
      if (writer->dropped() > 0)
        app_log().info(
            QStringLiteral("recording dropped %1 frame(s) the encoder couldn't keep up with").arg(writer->dropped()));
    }
    QFileInfo out(path);
    const bool success = clean && out.exists() && out.size() > 0;
    encoder.reset();
    writer.reset();
    return success;
  });
}

}  // namespace velmora::gui::webcam
