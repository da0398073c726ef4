#pragma once
// Small helpers the screen panel's parts share: bit rates, display sizes and
// labels, the judgement of a device command's result, scrcpy log names and
// tails, the MP4 index test, the recording size while a screen is viewed,
// and the one escape for text put into the panel's rich-text status line.
//
// Threads: every function is pure or touches only files; any thread.
#include <QSize>
#include <QString>
#include <exception>
#include <optional>
#include <utility>

#include "velmora/core/display_records.h"
#include "velmora/results.h"

namespace velmora::gui::screen {

// "16M" -> "16000000", "8m" -> "8000000", "128K" -> "128000", a plain number
// unchanged (fractions truncated); anything else "16000000".
QString bitrate_to_bps(const QString& value);

// (width, height) from the first two whole numbers joined by "x" or "×"
// (blanks allowed); both above 0, else nothing.
std::optional<QSize> parse_display_size(const QString& size);
std::optional<QSize> parse_display_size(std::pair<long long, long long> size);

// "Display {id}", the trimmed name and the size when present, joined by
// "  ·  ".
QString display_label(const DisplayInfo& display);

// The failure text of a device command's result, or nothing on success: a
// failed safe-mode result gives its error (or `rejected` when it carries
// none); a successful one whose value is exactly false gives `rejected`.
template <typename T>
std::optional<QString> command_error(const OperationResult<T>& result, const QString& rejected) {
  if (!result.success) {
    QString text;
    if (result.error) {
      try {
        std::rethrow_exception(result.error);
      } catch (const std::exception& e) {
        text = QString::fromUtf8(e.what());
      } catch (...) {
      }
    }
    return text.isEmpty() ? rejected : text;
  }
  if constexpr (std::is_same_v<T, bool>) {
    if (result.value && !*result.value) return rejected;
  }
  return std::nullopt;
}
inline std::optional<QString> command_error(bool value, const QString& rejected) {
  return value ? std::nullopt : std::optional<QString>(rejected);
}

// Outside text (device output, error tails, paths) for the rich-text status
// line: markup characters escaped, so it reads exactly as given.
QString rich_escape(const QString& text);

// The last `limit` bytes of a file as UTF-8 text with replacement; "" on any
// error.
QString read_file_tail(const QString& path, qint64 limit = 65536);

// Whether an MP4 file has its index box ("moov") among its top-level boxes;
// only box headers are read. False on any read error.
bool mp4_is_finalised(const QString& path);

// The "WxH" size a device recording gets while a screen is viewed: the
// display's size scaled to a longer edge of `max_edge`, each side even and at
// least 2; nothing when the size is unknown or already small enough.
std::optional<QString> record_size_for_active_view(const DisplayList& displays, std::optional<long long> display,
                                                   int max_edge = 1280);

// The next value of the process's window-title counter, lower-case hex,
// starting at 1.
QString next_window_nonce();

// A fresh temporary log path "velmora-scrcpy-<pid>-<panel>-<ns>.log" (the
// recorder's: "velmora-scrcpy-rec-…") in the system's temporary folder.
QString new_scrcpy_log_path(const QString& panel_id, bool recorder = false);

// Retired scrcpy logs waiting for deletion: purge deletes what it can (a
// file that is already gone counts as deleted) and keeps the rest listed.
// The list is purged once more when the process exits. UI thread.
void retire_scrcpy_log(const QString& path);
void purge_scrcpy_logs();
QStringList stale_scrcpy_logs();

}  // namespace velmora::gui::screen
