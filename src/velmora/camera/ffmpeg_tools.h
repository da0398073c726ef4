#pragma once
// The ffmpeg behind every webcam feature: finding one, the managed copy in
// ~/.velmora/ffmpeg (downloaded once on Windows, guarded by a SHA-256
// record), the listing of this computer's cameras (DirectShow on Windows,
// video4linux2 elsewhere) and the local capture's argument vector.
//
// An ffmpeg the user supplied (the `ffmpeg_path` setting, or one on the
// search path) is theirs and is used as it is; only the managed copy is
// checked and replaced.
//
// Threads: cached_ffmpeg and local_capture_args are cheap and may run on the
// UI thread; everything else blocks (hashing, listing, a download of minutes)
// and runs on workers. Several workers may provision at once: one download
// runs at a time in the process and later callers use its result.
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "velmora/toolsdl/toolsdl.h"

namespace velmora::ffmpeg_tools {

// One line for the user; may be called on the worker's thread.
using LogFn = std::function<void(const QString& line)>;
// True when the caller wants the download abandoned.
using CancelFn = std::function<bool()>;

// ---- constants ----
inline constexpr int DOWNLOAD_DEADLINE_S = 1800;  // ceiling of one download
inline constexpr int NETWORK_TIMEOUT_S = 60;      // connecting and each read
inline constexpr long long BLOCK = 1048576;       // hashing, extraction, "MB" in messages
inline constexpr int PROGRESS_STEP_MB = 5;        // a progress line per 5 whole MB
inline constexpr int STALE_AGE_S = 86400;         // temporary files older than this go
inline constexpr int LISTING_TIMEOUT_S = 20;      // the camera listing

inline constexpr const char* URL_ENV = "VELMORA_FFMPEG_URL";
inline constexpr const char* SHA256_ENV = "VELMORA_FFMPEG_SHA256";

// ---- the managed copy ----
QString managed_dir();     // ~/.velmora/ffmpeg (nothing is created)
QString managed_exe();     // managed_dir()/ffmpeg.exe
QString managed_record();  // managed_exe() + ".sha256"

// The download address: VELMORA_FFMPEG_URL (trimmed) when set, else the
// default versioned archive.
QString ffmpeg_url();
// The pin of the executable (VELMORA_FFMPEG_SHA256, trimmed, lower case),
// or "".
QString expected_sha256();
// The publisher's SHA-256 of the default archive that this build carries
// ("" when the build has none: the default download is then refused).
QString default_archive_sha256();
QString default_archive_url();
// Tests: replace the default archive and its digest (nothing restores the
// build's own).
void set_default_archive_for_tests(std::optional<std::pair<QString, QString>> url_and_sha256);

// An ffmpeg usable without downloading, or nothing; checks nothing.
std::optional<QString> cached_ffmpeg();
// Whether the managed copy at `exe` may be used (see the module's rules:
// pin, record, adoption of a copy without either).
bool verify_cached(const QString& exe, const LogFn& log = {});
// A usable ffmpeg. Throws DownloadCancelled when `should_cancel` stopped the
// download and std::runtime_error with a message for the user otherwise.
QString ensure_local_ffmpeg(const LogFn& log = {}, const CancelFn& should_cancel = {});

// ---- cameras ----
// ffmpeg reaches this computer's cameras through an input of its own per
// system: DirectShow on Windows, video4linux2 elsewhere (the device nodes
// /dev/videoN, named by the kernel in /sys/class/video4linux/videoN/name).
enum class CameraInput { DirectShow, Video4Linux2 };
CameraInput local_camera_input();
// Tests: pretend the other system's input (nothing: this system's own).
void set_local_camera_input_for_tests(std::optional<CameraInput> input);
// Tests: the folders that stand for /dev and /sys in the video4linux2
// listing (nothing: the real ones).
void set_video_roots_for_tests(std::optional<std::pair<QString, QString>> dev_and_sys);

// One camera of this computer.
struct LocalCamera {
  QString name;       // what the user sees (unique within one listing)
  QString device;     // video4linux2: the device node; DirectShow: empty (the name is its device)
  bool mjpeg = true;  // video4linux2: the node offers Motion-JPEG frames itself
  bool operator==(const LocalCamera&) const = default;
};

// This computer's cameras through `ffmpeg`, by this system's input; never
// throws (empty on any failure, which goes to the application log).
QList<LocalCamera> local_cameras(const QString& ffmpeg);
// Their names.
QStringList list_local_cameras(const QString& ffmpeg);
// Camera names of a DirectShow device listing, in order, without duplicates
// (both the older listing with section headings and the newer one with a
// "(video)"/"(audio)"/"(none)" tag per device).
QStringList parse_dshow_devices(const QString& text);
// What a video4linux2 format listing (`-list_formats all`) says of a node:
// whether it captures video at all, and whether it offers Motion-JPEG.
struct V4l2Formats {
  bool capture = false;
  bool mjpeg = false;
};
V4l2Formats parse_v4l2_formats(const QString& text);

struct CaptureOptions {
  int width = 1280;
  int height = 720;
  std::optional<int> frame_rate = 25;  // nothing: the camera's native mode
  int quality = 6;
};
// The capture process's argument vector (program first): MJPEG images on
// standard output. By name: a DirectShow camera.
QStringList local_capture_args(const QString& ffmpeg, const QString& camera, const CaptureOptions& options = {});
// A camera of the listing: its device through video4linux2 (Motion-JPEG
// from the camera when it offers it, else its raw frames encoded to MJPEG),
// a DirectShow camera by its name.
QStringList local_capture_args(const QString& ffmpeg, const LocalCamera& camera, const CaptureOptions& options = {});

}  // namespace velmora::ffmpeg_tools
