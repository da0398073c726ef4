#pragma once
// The screen capture and recording operations' options and fixed texts
// (core/capture.cpp), and the pure steps behind them.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "velmora/core/display_records.h"
#include "velmora/core/shell_options.h"

namespace velmora {

struct RecordOptions {
  std::optional<double> time_limit = 180.0;  // seconds; 0 or nothing: the recorder's 180 s
  std::optional<QString> size;               // "1280x720"
  std::optional<QString> bit_rate;           // "8M"
  std::optional<QString> display_id;         // logical
  std::optional<QString> remote_tmp;         // the device file
  const StopEvent* stop_event = nullptr;
};

struct ContinuousRecordOptions {
  double part_seconds = 180.0;
  std::optional<QString> size;
  std::optional<QString> bit_rate;
  std::optional<QString> display_id;
  const StopEvent* stop_event = nullptr;
  std::function<void(const QString& path)> on_part;
};

namespace capture {

inline const QByteArray PNG_SIGNATURE = QByteArray("\x89PNG\r\n\x1a\n", 8);
// The signature after a terminal-like channel turned LF into CR LF.
inline const QByteArray PNG_SIGNATURE_CRLF = QByteArray("\x89PNG\r\r\n\x1a\r\n", 10);
inline const QStringList SCREENCAP_STREAM_FORMATS = {QStringLiteral("auto"), QStringLiteral("gzip"),
                                                     QStringLiteral("raw"), QStringLiteral("png")};
inline const QByteArray SCREENCAP_ERROR_MARKER = QByteArray("VELMORA-SCREENCAP-ERROR:");

// The id `screencap -d` takes for a display: nothing for display 0 (and
// a record without an id), else the physical id, else the logical id.
std::optional<QString> screencap_display_arg(const std::optional<DisplayInfo>& display);
// The device-side capture loop (raw, gzip, png or auto) for `adb exec-out`.
// std::invalid_argument for an unknown format or a capture id that is
// not a whole number.
QString screencap_stream_script(const std::optional<QString>& capture_id = std::nullopt, double interval = 0.2,
                                const std::optional<QString>& format = std::nullopt);

}  // namespace capture
}  // namespace velmora
