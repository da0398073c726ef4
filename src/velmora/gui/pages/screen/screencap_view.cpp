/*
 * Runs one adb capture stream on a worker thread and shows its newest picture in a widget that
 * sends mouse, wheel and key input back to the device. The worker feeds each piece it reads to a
 * decoder, converts the newest frame to a QImage and leaves it in a one-place slot, where the view
 * picks it up when the queued frame_ready arrives. Slot, target size, pause and stop flags and the
 * process handle are shared under the worker's mutex. A worker is connected and given its size and
 * pause state before it starts. Stopping does not wait: the view disconnects the worker, kills its
 * process and lets the thread end by itself.
 */
#include "velmora/gui/pages/screen/screencap_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if VELMORA_SCREENCAP_AVX2
#include <immintrin.h>
#endif

#include "velmora/core/capture_options.h"
#include "velmora/core/handler.h"
#include "velmora/gui/pages/device_command_dispatcher.h"
#include "velmora/gui/pages/page_support.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/toolkit/theme.h"
#include "velmora/platform/process.h"
#include "velmora/util/command.h"

namespace velmora::gui {

using screencap::Frame;
using screencap::PngFrame;
using screencap::RawFrame;
using screencap::StreamFormatError;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Guards thread_hook, which worker threads read while another thread may set it.
std::mutex hook_mutex;
ScreencapThreadHook thread_hook;

void note_thread(const char* what) {
  // The hook is copied under the lock and called after it, so a hook that itself calls
  // set_screencap_thread_hook does not deadlock.
  ScreencapThreadHook hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = thread_hook;
  }
  if (hook) hook(what, QThread::currentThread());
}

// "WxH" with both sides positive, else nothing.
std::optional<InputSize> parse_size(const QString& size) {
  // "1080x2400" gives two parts and is accepted; "1080" and "1x2x3" are refused by the count. A
  // number too large for long long clears its ok flag and is refused as well.
  const QStringList parts = size.trimmed().split(QLatin1Char('x'));
  if (parts.size() != 2) return std::nullopt;
  bool ok_w = false, ok_h = false;
  const long long w = parts[0].trimmed().toLongLong(&ok_w);
  const long long h = parts[1].trimmed().toLongLong(&ok_h);
  if (!ok_w || !ok_h || w <= 0 || h <= 0) return std::nullopt;
  return InputSize{w, h};
}

// simplified() turns each run of white space, line ends included, into one blank, so an error of
// several lines fits a one-line message. The cut comes afterwards and counts the collapsed text.
QString collapse_blanks(const QString& text, int limit) { return text.simplified().left(limit); }

// Codes 1, 2 and 5 map to formats without an alpha channel, so a capture's fourth byte is not
// blended. Code 5 is B, G, R, A in memory, which is how RGB32 lies on a little-endian processor.
QImage::Format qimage_format(std::uint32_t code) {
  switch (code) {
    case 1:
    case 2:
      return QImage::Format_RGBX8888;
    case 3:
      return QImage::Format_RGB888;
    case 4:
      return QImage::Format_RGB16;
    case 5:
      return QImage::Format_RGB32;
    default:
      return QImage::Format_Invalid;
  }
}

// At most ten significant digits and no trailing zeros: 5.0 gives "5" and 2.5 gives "2.5".
QString fps_text(double fps) { return QString::number(fps, 'g', 10); }

// RGBA_8888 / RGBX_8888 bytes (R, G, B, X) to Format_RGB32 pixels
// (0xffRRGGBB in native order: B, G, R, 0xff on this little-endian
// processor), `count` pixels from `from` to `to`. This is the format devices
// send, and Qt's own conversion of it runs well below memory speed, so it
// is done here in the widest registers the processor has.
#if VELMORA_SCREENCAP_AVX2
__attribute__((target("avx2"))) std::size_t rgbx_to_rgb32_avx2(const std::uint8_t* from, std::uint8_t* to,
                                                               std::size_t count) {
  // The AVX2 byte shuffle works inside each 128-bit half on its own, so the same sixteen indexes
  // stand here twice. Index order 2, 1, 0, 3 swaps red and blue in every pixel.
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15,  //
                                         2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xff000000u));
  std::size_t i = 0;
  // Takes whole groups of eight and returns how many pixels are done; the caller converts the
  // rest. The loads and stores are the unaligned kind because neither buffer promises 32-byte
  // alignment.
  for (; i + 8 <= count; i += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i * 4));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i * 4), _mm256_or_si256(_mm256_shuffle_epi8(v, order), opaque));
  }
  return i;
}
#endif

// The three loops share i, each going on where the wider one stopped. With AVX2 in use, 1086
// pixels are split into 1080 in groups of eight, 4 in one SSE2 step and 2 one by one.
void rgbx_to_rgb32(const std::uint8_t* from, std::uint8_t* to, std::size_t count) {
  std::size_t i = 0;
#if VELMORA_SCREENCAP_AVX2
  if (screencap::detail::avx2_in_use()) i = rgbx_to_rgb32_avx2(from, to, count);
#endif
#if defined(__SSE2__)
  // SSE2 has no byte shuffle, so red and blue are masked out together and swapped by shifting 16
  // bits both ways. Bytes 10 20 30 40 (hex) load as 0x40302010; the masked 0x00300010 becomes
  // 0x00100030, and with green and the opaque byte added the result is 0xff102030, stored as 30 20
  // 10 ff.
  const __m128i red_blue = _mm_set1_epi32(0x00ff00ff);
  const __m128i green = _mm_set1_epi32(0x0000ff00);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
  for (; i + 4 <= count; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i * 4));
    const __m128i rb = _mm_and_si128(v, red_blue);
    const __m128i swapped = _mm_or_si128(_mm_slli_epi32(rb, 16), _mm_srli_epi32(rb, 16));
    const __m128i out = _mm_or_si128(_mm_and_si128(swapped, red_blue), _mm_or_si128(_mm_and_si128(v, green), opaque));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i * 4), out);
  }
#endif
  for (; i < count; ++i) {
    const std::uint8_t* p = from + i * 4;
    std::uint8_t* q = to + i * 4;
    q[0] = p[2];
    q[1] = p[1];
    q[2] = p[0];
    q[3] = 0xff;
  }
}

}  // namespace

// A worker that has already copied the old hook in note_thread may still call it after this
// returns.
void set_screencap_thread_hook(ScreencapThreadHook hook) {
  std::lock_guard lock(hook_mutex);
  thread_hook = std::move(hook);
}

// ---- pure mapping ----

FitRect fit_rect(double frame_w, double frame_h, double area_w, double area_h) {
  // An empty frame or area gives an empty rectangle, which map_to_device takes as "no point"
  // before it divides by the width and height.
  if (frame_w <= 0 || frame_h <= 0 || area_w <= 0 || area_h <= 0) return {};
  // The smaller ratio makes both sides fit, and the rest is split evenly into borders. A 1080x2400
  // frame in a 600x600 area gets scale 0.25, so it is 270x600 at x 165, y 0.
  const double scale = std::min(area_w / frame_w, area_h / frame_h);
  const double w = frame_w * scale;
  const double h = frame_h * scale;
  return {(area_w - w) / 2.0, (area_h - h) / 2.0, w, h};
}

// Input coordinates follow the display's size rather than the capture's when that size can be
// read; otherwise the frame's own size is used.
InputSize input_size(long long frame_w, long long frame_h, const QString& display_size) {
  if (auto size = parse_size(display_size)) {
    // The display size may be given for another rotation than the frame has. "1080x2400" with a
    // 2400x1080 frame is swapped to 2400x1080, so that x still runs along the picture's width.
    if ((size->w >= size->h) != (frame_w >= frame_h)) std::swap(size->w, size->h);
    return *size;
  }
  return {frame_w, frame_h};
}

std::optional<DevicePoint> map_to_device(double x, double y, double area_w, double area_h, long long frame_w,
                                         long long frame_h, const QString& display_size, bool clamp) {
  const FitRect r = fit_rect(static_cast<double>(frame_w), static_cast<double>(frame_h), area_w, area_h);
  if (r.w <= 0 || r.h <= 0) return std::nullopt;
  // The position as a share of the drawn picture, 0 to 1 on each axis, which makes the result
  // independent of widget size and pixel ratio.
  double u = (x - r.x) / r.w;
  double v = (y - r.y) / r.h;
  // Both edges count as inside. A point on the border around the picture gives nothing, unless the
  // caller clamps it to the nearest edge.
  if (u < 0 || u > 1 || v < 0 || v > 1) {
    if (!clamp) return std::nullopt;
    u = std::clamp(u, 0.0, 1.0);
    v = std::clamp(v, 0.0, 1.0);
  }
  const InputSize size = input_size(frame_w, frame_h, display_size);
  // The right edge, u = 1, would give 1080 on a 1080 wide display, one past the last column, so
  // the result is capped at 1079. The bottom edge is treated alike.
  return DevicePoint{std::min(size.w - 1, static_cast<long long>(u * static_cast<double>(size.w))),
                     std::min(size.h - 1, static_cast<long long>(v * static_cast<double>(size.h)))};
}

// Turns a press and release into a command: unmoved and short is a tap, unmoved and long is a
// swipe that stays in place, and moved is a swipe from press to release.
Gesture gesture_for(DevicePoint press, DevicePoint release, long long held_ms, bool moved, long long long_press_ms) {
  const long long held = std::max(0LL, held_ms);
  if (!moved && held >= long_press_ms) {
    // A long press is a swipe whose two ends are the same point, lasting as long as the button was
    // held but at most 10 seconds.
    return {Gesture::Swipe, press.x, press.y, press.x, press.y, std::min(10000LL, held)};
  }
  if (!moved) return {Gesture::Tap, press.x, press.y, 0, 0, 0};
  // The drag keeps its real duration between 80 and 3000 ms, so a 20 ms flick is sent as 80 ms and
  // a slow 5 second drag as 3000 ms.
  return {Gesture::Swipe, press.x, press.y, release.x, release.y, std::clamp(held, 80LL, 3000LL)};
}

std::optional<Gesture> wheel_swipe(DevicePoint point, double delta_x, double delta_y, InputSize size, double fraction,
                                   long long ms) {
  if (delta_x == 0 && delta_y == 0) return std::nullopt;
  long long x2 = point.x, y2 = point.y;
  // Only the stronger axis is used, and a tie goes to the vertical one, so the swipe is never
  // diagonal.
  if (std::abs(delta_y) >= std::abs(delta_x)) {
    const auto step = static_cast<long long>(static_cast<double>(size.h) * fraction);
    // A positive delta moves the end point down. With height 2400 and fraction 0.18 the step is
    // 432: from y 1200 it ends at 1632, and from y 100 with a negative delta it stops at 0. The
    // inner max keeps the clamp's bounds in order for an empty size.
    y2 = std::clamp(point.y + (delta_y > 0 ? step : -step), 0LL, std::max(0LL, size.h - 1));
  } else {
    const auto step = static_cast<long long>(static_cast<double>(size.w) * fraction);
    x2 = std::clamp(point.x + (delta_x > 0 ? step : -step), 0LL, std::max(0LL, size.w - 1));
  }
  // At the display's edge the clamp can leave no movement at all. Such a swipe would act as a
  // press on the spot, as the long press above does, so nothing is sent.
  if (x2 == point.x && y2 == point.y) return std::nullopt;
  return Gesture{Gesture::Swipe, point.x, point.y, x2, y2, ms};
}

// Gives an RGB32 image that owns its pixels, scaled down to the target when one is given and the
// capture is larger. It never enlarges; painting does that. Captures that cannot be turned into an
// image raise StreamFormatError, which the worker's loop handles like a damaged stream.
QImage frame_to_image(const Frame& frame, std::optional<QSize> target) {
  // Whether a picture of `size` is scaled down to the target.
  const auto larger_than_target = [&](QSize size) {
    return target && target->width() > 0 && target->height() > 0 &&
           (size.width() > target->width() || size.height() > target->height());
  };
  QImage image;
  // Set while the image may still borrow the frame's memory; the end of the function uses it to
  // decide whether a copy is due.
  const std::uint8_t* wrapped = nullptr;
  if (const auto* png = std::get_if<PngFrame>(&frame)) {
    // The header's size is checked before anything is decoded: a forged
    // IHDR must not make the image reader allocate gigabytes.
    const auto size = screencap::png_size(png->data);
    if (size && (size->first == 0 || size->second == 0 || size->first > screencap::MAX_EDGE ||
                 size->second > screencap::MAX_EDGE)) {
      throw StreamFormatError("a PNG capture could not be decoded");
    }
    image = QImage::fromData(png->data.data(), static_cast<int>(png->data.size()), "PNG");
    if (image.isNull()) throw StreamFormatError("a PNG capture could not be decoded");
  } else {
    const auto& raw = std::get<RawFrame>(frame);
    const int bpp = screencap::raw_bytes_per_pixel(raw.pixel_format);
    const std::size_t needed = std::size_t{raw.width} * raw.height * static_cast<std::size_t>(bpp);
    // An unknown format has 0 bytes per pixel, which makes the needed size 0 and would pass the
    // length test, so it is refused separately.
    if (bpp == 0 || raw.pixels.size() < needed)
      throw StreamFormatError("a raw capture is shorter than its header says");
    wrapped = raw.pixels.data();
    const bool rgbx = raw.pixel_format == 1 || raw.pixel_format == 2;
    const QSize size(static_cast<int>(raw.width), static_cast<int>(raw.height));
    // The direct path is for captures that need no scaling. A larger one is scaled first, so that
    // fewer pixels are left to convert. If the new image cannot be allocated, the general path
    // below is tried.
    if (rgbx && !larger_than_target(size) && Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
      // Converted straight into the image: RGB32 rows are width * 4 bytes,
      // as the capture's are, so the picture is one run of pixels.
      QImage out(size, QImage::Format_RGB32);
      if (!out.isNull()) {
        rgbx_to_rgb32(wrapped, out.bits(), std::size_t{raw.width} * raw.height);
        return out;
      }
    }
    // This image borrows the frame's pixels without copying. The row length is given because
    // capture rows have no padding, while QImage would otherwise assume rows of whole 32-bit
    // words: an RGB_565 row of 1081 pixels has 2162 bytes, not 2164.
    image = QImage(wrapped, static_cast<int>(raw.width), static_cast<int>(raw.height),
                   static_cast<qsizetype>(raw.width) * bpp, qimage_format(raw.pixel_format));
  }
  if (larger_than_target(image.size())) image = image.scaled(*target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QImage out = image.convertToFormat(QImage::Format_RGB32);
  // An image that is already RGB32 (format code 5, not scaled) comes back from convertToFormat
  // still pointing into the frame. It is copied here because the result outlives the frame's
  // storage.
  if (wrapped && out.constBits() == wrapped) out = out.copy();
  return out;
}

// ---- worker ----

ScreencapWorker::ScreencapWorker(std::shared_ptr<ADBHandler> handler, std::optional<DisplayInfo> display,
                                 double max_fps, QString fmt)
    : handler_(std::move(handler)), display_(display.value_or(DisplayInfo{})), fmt_(std::move(fmt)) {
  // Zero, negative and NaN rates become 5 captures per second; a positive rate is kept but raised
  // to at least 0.2.
  max_fps_ = max_fps > 0 ? std::max(0.2, max_fps) : 5.0;
  if (fmt_.isEmpty()) fmt_ = QStringLiteral("auto");
}

ScreencapWorker::~ScreencapWorker() = default;

void ScreencapWorker::set_target_size(int width, int height) {
  std::lock_guard lock(mutex_);
  // At least 1x1, so a widget squeezed to nothing still yields a target that frame_to_image
  // accepts.
  target_ = QSize(std::max(1, width), std::max(1, height));
}

void ScreencapWorker::set_paused(bool paused) {
  {
    std::lock_guard lock(mutex_);
    paused_ = paused;
  }
  resume_cv_.notify_all();
}

std::optional<std::pair<QImage, QSize>> ScreencapWorker::take_frame() {
  std::lock_guard lock(mutex_);
  // Moving out of an optional leaves it engaged with an emptied value. The reset matters because
  // publish() signals only when the slot holds nothing; without it no further frame_ready would be
  // sent.
  auto frame = std::move(slot_);
  slot_.reset();
  return frame;
}

// May be called from another thread and does not wait for the worker. The flag wakes a paused
// worker, and killing the process ends a read that waits for output.
void ScreencapWorker::stop() {
  std::shared_ptr<platform::ChildProcess> process;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Copied under the lock so that the process stays alive for the kill even when the worker
    // drops its own reference meanwhile. If none is stored yet, run_stream finds the flag right
    // after opening and kills it there.
    process = process_;
  }
  resume_cv_.notify_all();
  if (process) process->kill();
}

bool ScreencapWorker::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

std::optional<screencap::StreamKind> ScreencapWorker::kind() const {
  std::lock_guard lock(mutex_);
  return kind_;
}

SteadyClock::time_point ScreencapWorker::last_frame_at() const {
  std::lock_guard lock(mutex_);
  return last_frame_at_;
}

// Puts the newest picture into the slot, replacing one the view has not taken yet. A slow view
// therefore skips frames instead of building up a queue of them.
void ScreencapWorker::publish(QImage image, QSize size) {
  bool was_empty = false;
  {
    std::lock_guard lock(mutex_);
    was_empty = !slot_.has_value();
    slot_ = std::make_pair(std::move(image), size);
    // Replaced frames are counted too, so the rate shown is that of the captures and not of the
    // repaints.
    frames_.fetch_add(1);
    last_frame_at_ = SteadyClock::now();
  }
  // A full slot means a signal was already sent for it, so no second one is needed. The signal
  // goes out after the lock is released because its receiver calls take_frame, which locks the
  // same mutex.
  if (was_empty) Q_EMIT frame_ready();
}

bool ScreencapWorker::wait_resumed() {
  // Keeps a paused worker from reading until it is resumed or stopped; false means stopped. The
  // flags are tested again at least every 250 ms, besides the wake-ups from set_paused and stop.
  std::unique_lock lock(mutex_);
  while (paused_ && !stopping_) resume_cv_.wait_for(lock, std::chrono::milliseconds(250));
  return !stopping_;
}

QString ScreencapWorker::with_hint(const QString& message) const {
  if (display_.unique_id && display_.unique_id->startsWith(QStringLiteral("virtual:"))) {
    return QStringLiteral(
               "%1. Display %2 is a virtual display; adb screencap captures only physical displays on most builds, "
               "so show it with scrcpy instead")
        .arg(message, QString::number(display_.id));
  }
  return message;
}

// Looks up the display's identity, runs one stream and, if raw captures turn out unreadable, a
// second one with PNG. Each return path emits ended once: quietly after a stop, as a failure
// otherwise.
void ScreencapWorker::run() {
  std::optional<QString> capture_id;
  try {
    // Display 0 needs no lookup. Another display without a unique or physical id is searched in
    // adb's list, and the ids found there decide the capture argument below.
    if (display_.id != 0 && !display_.physical_id && !display_.unique_id) {
      const auto listed = handler_->list_displays(QStringLiteral("adb"), true);
      // A list that fails is not an error by itself: the capture argument is then built from what
      // is known.
      if (listed.ok() && listed.value) {
        for (const DisplayInfo& entry : *listed.value) {
          if (entry.id != display_.id) continue;
          // The caller's size and name win over the listed ones; just the gaps are filled.
          if (display_.size.isEmpty()) display_.size = entry.size;
          if (!display_.name) display_.name = entry.name;
          display_.unique_id = entry.unique_id;
          display_.physical_id = entry.physical_id;
          break;
        }
      }
    }
    capture_id = capture::screencap_display_arg(display_);
  } catch (const std::exception& e) {
    if (stopping()) {
      Q_EMIT ended(QString(), false);
    } else {
      Q_EMIT ended(QStringLiteral("could not look up display %1: %2").arg(display_.id).arg(QString::fromUtf8(e.what())),
                   true);
    }
    return;
  }
  if (stopping()) {
    Q_EMIT ended(QString(), false);
    return;
  }
  auto [outcome, message] = run_stream(capture_id, fmt_);
  // One fallback at most: the second run is given "png", and run_stream reports an unreadable PNG
  // stream as Failed rather than Fallback.
  if (outcome == Outcome::Fallback && fmt_ != QStringLiteral("png") && !stopping()) {
    Q_EMIT note(QStringLiteral("[INFO] screencap: raw captures could not be read (%1); switching to PNG captures")
                    .arg(message));
    std::tie(outcome, message) = run_stream(capture_id, QStringLiteral("png"));
  }
  // The stop flag is tested before the outcome, since killing the process can itself make the
  // stream look broken.
  if (stopping() || outcome == Outcome::Stopped) {
    Q_EMIT ended(QString(), false);
    return;
  }
  Q_EMIT ended(message, true);
}

// Opens one stream, reads it to its end and names the reason. Ended stays inside: a stream that
// ran out without a stop is returned as Failed, with the best explanation found.
std::pair<ScreencapWorker::Outcome, QString> ScreencapWorker::run_stream(const std::optional<QString>& capture_id,
                                                                         const QString& fmt) {
  if (stopping()) return {Outcome::Stopped, QString()};
  auto opened = handler_->open_screencap_stream(capture_id, max_fps_, fmt, true);
  if (!opened.ok() || !opened.value || !*opened.value) {
    QString error = opened.error_text();
    if (error.isEmpty()) error = QStringLiteral("open_screencap_stream failed");
    return {Outcome::Failed, QStringLiteral("adb could not start the capture: %1").arg(error)};
  }
  std::shared_ptr<platform::ChildProcess> process = *opened.value;
  {
    // Storing the process and testing the flag under one lock closes the gap with stop(): either
    // stop() finds the process and kills it, or its flag is seen here.
    std::unique_lock lock(mutex_);
    process_ = process;
    if (stopping_) {
      // Unlocked before the wait of up to 2 seconds, so that the view's calls into the worker are
      // not held up.
      lock.unlock();
      process->kill();
      process->wait(platform::Millis(2000));
      process->close();
      return {Outcome::Stopped, QString()};
    }
  }
  screencap::ScreencapStreamDecoder decoder;
  Outcome outcome = Outcome::Ended;
  QString message;
  platform::Bytes piece;
  // The loop below may start one more read just under READ_SIZE, so there is room for the
  // overshoot without moving the buffer.
  piece.reserve(READ_SIZE + 65536);
  while (!stopping()) {
    if (!wait_resumed()) break;
    piece.clear();
    // The first read waits for output; the ones after it, with a wait of 0, gather what is already
    // there. Larger pieces let the decoder pass over outdated frames, as it returns the newest one
    // of each piece.
    const auto status = process->read(platform::Stream::Stdout, piece, platform::Millis(-1));
    while (status == platform::ReadStatus::Data && piece.size() < READ_SIZE &&
           process->read(platform::Stream::Stdout, piece, platform::Millis(0)) == platform::ReadStatus::Data) {
    }
    if (piece.empty()) break;  // the end of the stream
    try {
      note_thread("feed");
      std::optional<Frame> frame = decoder.feed(piece);
      {
        std::lock_guard lock(mutex_);
        // Copied out under the lock because the view asks for the kind from its own thread while
        // the decoder belongs to this one.
        kind_ = decoder.kind();
      }
      // After the error marker the loop keeps reading to the end of the stream, so that the whole
      // error text is collected before it is reported below.
      if (decoder.device_error()) continue;
      if (decoder.empty_frames() >= EMPTY_CAPTURE_LIMIT) {
        // Where the device's shell has no pipefail, a failing screencap
        // still makes its compressor write an empty capture and the loop
        // never counts it: one more capture, alone, tells the two apart.
        outcome = Outcome::Failed;
        // Ends the stream first, so that the single capture made next does not run beside the
        // loop.
        process->kill();
        if (const auto reason = capture_failure(capture_id); reason && !stopping())
          message = with_hint(QStringLiteral("screencap failed on the device: %1").arg(*reason));
        else
          message = with_hint(QStringLiteral("the device returned empty captures"));
        break;
      }
      if (!frame) continue;
      QSize target;
      {
        std::lock_guard lock(mutex_);
        // Read anew for each frame, so a resize takes effect with the next picture.
        target = target_;
      }
      note_thread("frame_to_image");
      QImage image = frame_to_image(*frame, target.isValid() ? std::optional<QSize>(target) : std::nullopt);
      // The capture's own size travels with the picture, because the image may have been scaled
      // down and the view needs the true shape to map input.
      QSize size;
      if (const auto* raw = std::get_if<RawFrame>(&*frame)) {
        size = QSize(static_cast<int>(raw->width), static_cast<int>(raw->height));
      } else if (const auto png = screencap::png_size(std::get<PngFrame>(*frame).data)) {
        size = QSize(static_cast<int>(png->first), static_cast<int>(png->second));
      } else {
        size = image.size();
      }
      publish(std::move(image), size);
    } catch (const StreamFormatError& e) {
      const QString error = QString::fromUtf8(e.what());
      // PNG is the last format to try, so damage there is final, whether it was asked for or
      // recognised in the stream. Any other unreadable stream asks run() for the fallback.
      if (fmt == QStringLiteral("png") || decoder.kind() == screencap::StreamKind::Png) {
        outcome = Outcome::Failed;
        message = QStringLiteral("the screen captures could not be read: %1").arg(error);
      } else {
        outcome = Outcome::Fallback;
        message = error;
      }
      break;
    }
  }
  // The loop can end by an error or a stop while adb is still running.
  if (process->running()) {
    process->kill();
  }
  process->wait(platform::Millis(2000));
  {
    // From here on stop() finds no process and only sets the flag.
    std::lock_guard lock(mutex_);
    process_.reset();
  }
  if (stopping()) {
    process->close();
    return {Outcome::Stopped, QString()};
  }
  if (outcome != Outcome::Ended) {
    process->close();
    return {outcome, message};
  }
  if (decoder.device_error()) {
    process->close();
    QString detail = collapse_blanks(QString::fromStdString(*decoder.device_error()), 300);
    if (detail.isEmpty()) detail = QStringLiteral("screencap failed");
    return {Outcome::Failed, with_hint(QStringLiteral("screencap failed on the device: %1").arg(detail))};
  }
  platform::Bytes err;
  // Collects what adb wrote to its error output, waiting up to 100 ms for each part. Streams that
  // ended for a known reason have returned before this.
  while (process->read(platform::Stream::Stderr, err, platform::Millis(100)) == platform::ReadStatus::Data) {
  }
  const auto code = process->poll();
  process->close();
  // The causes are tried from the most to the least telling: a lost device, then adb's own words,
  // then the bare exit code.
  const QString text =
      collapse_blanks(QString::fromUtf8(reinterpret_cast<const char*>(err.data()), static_cast<int>(err.size())), 300);
  // adb ends a stream cut off by a lost device with exit 0 and often says
  // nothing: the device list tells.
  if (const auto lost = lost_device(); lost && !stopping()) return {Outcome::Failed, *lost};
  if (!text.isEmpty()) return {Outcome::Failed, text};
  return {
      Outcome::Failed,
      QStringLiteral("the capture ended (adb exit code %1)").arg(code ? QString::number(*code) : QStringLiteral("?"))};
}

// Runs one capture by itself and gives its error text, or nothing when it succeeds or the command
// cannot be run; the caller then reports empty captures instead.
std::optional<QString> ScreencapWorker::capture_failure(const std::optional<QString>& capture_id) const {
  // In the finished command the order of the redirections counts: errors are first sent to where
  // the output goes, and then the output alone is sent to /dev/null. Reversed, both would vanish.
  QString command = QStringLiteral("screencap");
  if (capture_id) command += QStringLiteral(" -d ") + shell_quote(*capture_id);
  // Only the error output comes back; the picture is thrown away there.
  command += QStringLiteral(" 2>&1 >/dev/null");
  const auto result = handler_->shell(command, ShellOptions{.timeout = Timeout(Seconds::whole(15))}, true);
  if (!result.ok() || !result.value) return std::nullopt;
  if (result.value->exit_code == 0) return std::nullopt;
  const QString detail = collapse_blanks(result.value->stdout_text() + u' ' + result.value->stderr_text(), 300);
  if (!detail.isEmpty()) return detail;
  return QStringLiteral("screencap exited with status %1").arg(result.value->exit_code);
}

// Nothing while adb reports the state "device". Another state, such as offline, is named in the
// message.
std::optional<QString> ScreencapWorker::lost_device() const {
  const QString state = handler_->get_state();
  if (state == QLatin1String("device")) return std::nullopt;
  if (state.isEmpty() || state == QLatin1String("unknown"))
    return QStringLiteral("the connection to the device was lost; adb no longer lists it");
  return QStringLiteral("the connection to the device was lost; adb lists it as %1").arg(state);
}

// ---- view ----

ScreencapView::ScreencapView(std::shared_ptr<ADBHandler> handler, std::optional<DisplayInfo> display,
                             DeviceCommandDispatcher* dispatcher, double max_fps_, QString fmt, KeySink key_sink,
                             KeyRelease key_release, QWidget* parent)
    : QWidget(parent),
      max_fps(max_fps_),
      handler_(std::move(handler)),
      display_(display.value_or(DisplayInfo{})),
      dispatcher_(dispatcher),
      fmt_(std::move(fmt)),
      key_sink_(std::move(key_sink)),
      key_release_(std::move(key_release)),
      message_(QStringLiteral("Screen capture is off.")) {
  setObjectName(QStringLiteral("screencapView"));
  setFocusPolicy(Qt::StrongFocus);
  // Promises Qt that paintEvent covers the whole widget, which it does by filling the rectangle
  // first; Qt then skips clearing the background.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Without a dispatcher from the caller the view makes its own, without a parent, and close_view
  // hands it over for retirement.
  if (!dispatcher_) {
    dispatcher_ = new DeviceCommandDispatcher();
    owns_dispatcher_ = true;
  }
  watchdog_ = new QTimer(this);
  connect(watchdog_, &QTimer::timeout, this, &ScreencapView::on_watchdog);
}

ScreencapView::~ScreencapView() { close_view(); }

// Display 0 is passed on as no display at all, so its input commands go out without a display
// argument.
std::optional<long long> ScreencapView::input_display_id() const {
  if (display_.id == 0) return std::nullopt;
  return display_.id;
}

std::optional<double> ScreencapView::aspect() const {
  if (frame_size_.width() <= 0 || frame_size_.height() <= 0) return std::nullopt;
  return static_cast<double>(frame_size_.width()) / frame_size_.height();
}

QString ScreencapView::renderer_text() const {
  if (rate_ <= 0) return QString();
  return QStringLiteral("screencap · %1 fps").arg(QString::number(rate_, 'f', 1));
}

void ScreencapView::send_target_size() {
  if (!worker_) return;
  // The size is sent in physical pixels: 400 wide at a ratio of 1.5 asks for 600. Before the
  // window has a native handle the widget's own ratio is used.
  const qreal ratio =
      window() && window()->windowHandle() ? window()->windowHandle()->devicePixelRatio() : devicePixelRatioF();
  worker_->set_target_size(std::max(1, static_cast<int>(std::lround(width() * ratio))),
                           std::max(1, static_cast<int>(std::lround(height() * ratio))));
}

void ScreencapView::start() {
  if (closed_) return;
  // Starting again replaces the running worker, whose late signals are cut off by stop().
  if (worker_) stop();
  message_ = QStringLiteral("Starting screen capture…");
  awaiting_first_ = true;
  if (rate_ != 0) {
    rate_ = 0;
    Q_EMIT stats_changed();
  }
  auto* worker = new ScreencapWorker(handler_, display_, max_fps, fmt_);
  // Parked from the start: the registry keeps it until its thread ended and
  // then deletes it, so a stopped worker never needs anyone to wait for it.
  park_thread(worker);
  // Queued, because the worker emits from its own thread and the slots touch widget state.
  connect(worker, &ScreencapWorker::frame_ready, this, &ScreencapView::on_frame_ready, Qt::QueuedConnection);
  connect(worker, &ScreencapWorker::note, this, &ScreencapView::log, Qt::QueuedConnection);
  connect(
      worker, &ScreencapWorker::ended, this,
      [this, worker](const QString& message, bool failed) { on_worker_ended(worker, message, failed); },
      Qt::QueuedConnection);
  worker_ = worker;
  send_target_size();
  // Set before the thread starts, so a worker started for a hidden view waits before its first
  // read instead of converting pictures nobody sees.
  paused_ = !isVisible();
  worker->set_paused(paused_);
  const auto now = SteadyClock::now();
  // The stall time counts from now until the first frame arrives.
  live_at_ = now;
  mark_at_ = now;
  mark_frames_ = 0;
  worker->start();
  if (!paused_) watchdog_->start(static_cast<int>(times.watchdog.count()));
  update();
}

void ScreencapView::retire(ScreencapWorker* worker) {
  if (!worker) return;
  // Cuts the signals to this view and remembers the worker while its thread runs out. The guarded
  // pointer turns null when the registry deletes it.
  disconnect(worker, nullptr, this, nullptr);
  retired_.append(QPointer<ScreencapWorker>(worker));
}

void ScreencapView::stop() {
  watchdog_->stop();
  ScreencapWorker* worker = worker_.data();
  worker_ = nullptr;
  if (worker) {
    retire(worker);
    worker->stop();
  }
  image_ = QImage();
  update();
}

// Also tidies the list of retired workers, dropping those finished or deleted. The current worker,
// if running, comes first.
QList<QThread*> ScreencapView::running_threads() {
  QList<QThread*> threads;
  QList<QPointer<ScreencapWorker>> still;
  for (const auto& worker : retired_) {
    if (worker && !worker->isFinished()) {
      still.append(worker);
      threads.append(worker.data());
    }
  }
  retired_ = still;
  if (worker_ && !worker_->isFinished()) threads.prepend(worker_.data());
  return threads;
}

void ScreencapView::close_view() {
  if (closed_) return;
  // Set before anything else: start() then refuses to run, end_capture emits nothing and a second
  // call, such as the destructor's, returns at once.
  closed_ = true;
  stop();
  if (own_batcher_) own_batcher_->stop();
  if (owns_dispatcher_) {
    owns_dispatcher_ = false;
    retire_dispatcher(dispatcher_);
    // Cleared so that submit_input drops later input instead of using the retired dispatcher.
    dispatcher_ = nullptr;
  }
}

void ScreencapView::set_paused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  if (worker_) {
    worker_->set_paused(paused);
    // A paused view checks for no stall, so its watchdog sleeps with it.
    if (paused) {
      // Throws away the picture waiting in the slot. A frame_ready still queued for it then finds
      // the slot empty and returns.
      worker_->take_frame();
      watchdog_->stop();
    } else {
      // Time spent paused must not count as a stall, so the countdown begins again.
      live_at_ = SteadyClock::now();
      send_target_size();
      watchdog_->start(static_cast<int>(times.watchdog.count()));
    }
  }
  if (paused) image_ = QImage();
  update();
}

void ScreencapView::on_frame_ready() {
  ScreencapWorker* worker = worker_.data();
  if (!worker) return;
  auto frame = worker->take_frame();
  if (!frame) return;
  // A frame that arrives while the view is hidden still updates the shape and the rate, but its
  // picture is not kept.
  if (isVisible() && !paused_) image_ = std::move(frame->first);
  if (frame->second != frame_size_) {
    frame_size_ = frame->second;
    Q_EMIT frame_shape_changed();
  }
  const auto now = SteadyClock::now();
  const double elapsed = std::chrono::duration<double>(now - mark_at_).count();
  // The rate is measured over spans of at least 2 seconds: 10 frames in 2.5 seconds give 4.0.
  if (elapsed >= 2.0) {
    const long long count = worker->frames();
    const double rate = static_cast<double>(count - mark_frames_) / elapsed;
    mark_at_ = now;
    mark_frames_ = count;
    // Compared in tenths, as the text shows them, so a change from 4.96 to 5.04 sends no signal:
    // both round to 50.
    if (std::lround(rate * 10) != std::lround(rate_ * 10)) {
      rate_ = rate;
      Q_EMIT stats_changed();
    }
  }
  if (awaiting_first_) {
    awaiting_first_ = false;
    message_.clear();
    QString line = QStringLiteral("[OK] screencap: display %1 is live").arg(display_.id);
    if (const std::optional<screencap::StreamKind> kind = worker->kind())
      line += QStringLiteral(" (%1 captures, up to %2 fps)")
                  .arg(QLatin1String(screencap::stream_kind_name(*kind)), fps_text(max_fps));
    Q_EMIT log(line);
    Q_EMIT first_frame();
  }
  update();
}

void ScreencapView::on_worker_ended(ScreencapWorker* worker, const QString& message, bool failed) {
  if (worker != worker_.data()) return;  // a late report of a replaced worker
  watchdog_->stop();
  worker_ = nullptr;
  retire(worker);
  end_capture(message, failed);
}

bool ScreencapView::watching() const { return watchdog_->isActive(); }

void ScreencapView::on_watchdog() {
  ScreencapWorker* worker = worker_.data();
  if (!worker) {
    watchdog_->stop();
    return;
  }
  if (paused_) return;
  // The later of the last frame and the last start or resume, so neither a fresh worker nor a long
  // pause looks like a stall.
  const auto last = std::max(worker->last_frame_at(), live_at_);
  if (SteadyClock::now() - last <= times.stall) return;
  const QString waited = QString::number(std::chrono::duration<double>(times.stall).count(), 'g', 10);
  const QString message = worker->frames() == 0 ? QStringLiteral("no screen capture arrived within %1 s").arg(waited)
                                                : QStringLiteral("the device sent no new capture for %1 s").arg(waited);
  // stop() also disconnects the worker, so its own report of the end cannot follow the one made
  // here.
  stop();
  end_capture(message, true);
}

// The worker must already be retired or stopped when this is called, as a receiver of ended may
// start the capture again at once.
void ScreencapView::end_capture(const QString& message, bool failed) {
  image_ = QImage();
  message_ = failed ? message : QStringLiteral("Screen capture stopped.");
  update();
  if (!closed_) Q_EMIT ended(message, failed);
}

std::optional<DevicePoint> ScreencapView::device_point(double x, double y, bool clamp) const {
  if (!frame_size_.isValid() || frame_size_.isEmpty()) return std::nullopt;
  return map_to_device(x, y, width(), height(), frame_size_.width(), frame_size_.height(), display_.size, clamp);
}

// Hands a device command to the dispatcher and logs a warning if it fails. An empty error text
// stands for success throughout.
void ScreencapView::submit_input(const QString& label, std::function<OperationResult<bool>()> command, bool wheel) {
  if (!dispatcher_) return;
  // Holds back further wheel swipes until this one settles; settle clears it on success and on
  // failure alike.
  if (wheel) wheel_in_flight_ = true;
  auto settle = [this, label, wheel](const QString& error) {
    if (wheel) wheel_in_flight_ = false;
    if (closed_ || error.isEmpty()) return;
    Q_EMIT log(QStringLiteral("[WARNING] screen input (%1): %2").arg(label, error));
  };
  // The command gives the text of what went wrong, or nothing.
  DeviceCommandDispatcher::SubmitOptions<QString> options;
  options.on_done = [settle](const QString& error) { settle(error); };
  options.on_fail = [settle](const QString& message) {
    settle(message.isEmpty() ? QStringLiteral("failed") : message);
  };
  options.receiver = this;
  dispatcher_->submit(
      [command = std::move(command)]() -> QString {
        const OperationResult<bool> result = command();
        if (!result.ok()) {
          const QString error = result.error_text();
          return error.isEmpty() ? QStringLiteral("failed") : error;
        }
        // A command can succeed as a call and still carry no value or false, which is reported as
        // a rejection.
        if (!result.value || !*result.value) return QStringLiteral("the device rejected it");
        return QString();
      },
      std::move(options));
}

void ScreencapView::send_gesture(const Gesture& g, bool wheel) {
  // The commands capture copies of the handler, gesture and display, not the view, so they do not
  // depend on its state when they run.
  const auto handler = handler_;
  const DisplayArg display = input_display_id();
  if (g.kind == Gesture::Tap) {
    submit_input(
        QStringLiteral("tap %1,%2").arg(g.x1).arg(g.y1),
        [handler, g, display] { return handler->tap(g.x1, g.y1, display, true); }, wheel);
  } else {
    submit_input(
        QStringLiteral("swipe %1,%2 → %3,%4").arg(g.x1).arg(g.y1).arg(g.x2).arg(g.y2),
        [handler, g, display] { return handler->swipe(g.x1, g.y1, g.x2, g.y2, g.ms, display, true); }, wheel);
  }
}

void ScreencapView::send_key(int keycode, const QString& label) {
  const auto handler = handler_;
  const DisplayArg display = input_display_id();
  submit_input(
      label, [handler, keycode, display] { return handler->keyevent(keycode, false, display, true); }, false);
}

void ScreencapView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(TERM_BG));
  if (!image_.isNull()) {
    // Fits the picture as device_point does, with the same function, so a click lands on the spot
    // that is drawn under it.
    const FitRect r = fit_rect(image_.width(), image_.height(), width(), height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(r.x, r.y, r.w, r.h), image_);
    return;
  }
  if (message_.isEmpty()) return;
  painter.setPen(QColor(TERM_FG));
  painter.drawText(rect().adjusted(16, 16, -16, -16), Qt::AlignCenter | Qt::TextWordWrap, message_);
}

void ScreencapView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  send_target_size();
}

void ScreencapView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  set_paused(false);
  // Sent again here because set_paused returns early when the view was not paused, without passing
  // on the size.
  send_target_size();
}

void ScreencapView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  set_paused(true);
}

void ScreencapView::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  switch (event->button()) {
    case Qt::RightButton:
      send_key(BACK_KEY, QStringLiteral("back"));
      event->accept();
      return;
    case Qt::MiddleButton:
      send_key(HOME_KEY, QStringLiteral("home"));
      event->accept();
      return;
    case Qt::LeftButton: {
      const auto point = device_point(event->localPos().x(), event->localPos().y());
      if (point) {
        // The device point is fixed at press time, so a frame of another shape arriving during the
        // drag does not move the start.
        press_ = Press{event->pos(), point, SteadyClock::now()};
      } else {
        // A press on the border around the picture starts no gesture, and its release is passed to
        // the base class.
        press_.reset();
      }
      event->accept();
      return;
    }
    default:
      QWidget::mousePressEvent(event);
  }
}

void ScreencapView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !press_ || !press_->point) {
    press_.reset();
    QWidget::mouseReleaseEvent(event);
    return;
  }
  const Press press = *press_;
  press_.reset();
  // The distance is the sum of both axes, so 3 across and 4 down count as 7.
  const bool moved = (event->pos() - press.pos).manhattanLength() > TAP_SLOP;
  // Clamped, so a drag that leaves the picture ends at its nearest edge. If no point can be mapped
  // any more, the press point is used.
  const DevicePoint end = device_point(event->localPos().x(), event->localPos().y(), true).value_or(*press.point);
  const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - press.at).count();
  send_gesture(gesture_for(*press.point, end, held, moved, times.long_press_ms));
  event->accept();
}

void ScreencapView::wheelEvent(QWheelEvent* event) {
  event->accept();
  // Wheel events are dropped, not queued, while a wheel swipe is under way; otherwise the device
  // would keep scrolling long after the wheel stopped.
  if (!frame_size_.isValid() || frame_size_.isEmpty() || wheel_in_flight_) return;
  const QPointF pos = event->position();
  const auto point = device_point(pos.x(), pos.y());
  if (!point) return;
  // The same size that device_point maps into, so the step and the starting point use one
  // coordinate system.
  const InputSize size = input_size(frame_size_.width(), frame_size_.height(), display_.size);
  const QPoint delta = event->angleDelta();
  if (const auto swipe = wheel_swipe(*point, delta.x(), delta.y(), size, 0.18, WHEEL_SWIPE_MS)) {
    send_gesture(*swipe, true);
  }
}

void ScreencapView::keyPressEvent(QKeyEvent* event) {
  // Made at the first key press and kept, since key_sink_ is set from then on. The release route
  // is set with it, so presses and releases reach the same batcher.
  if (!key_sink_ && !closed_) {
    // No host route: a batcher of the view's own, aimed at its display.
    own_batcher_ = new KeyBatcher(
        handler_, dispatcher_, [this] { return input_display_id(); }, this);
    connect(own_batcher_, &KeyBatcher::note, this, &ScreencapView::log);
    KeyBatcher* batcher = own_batcher_;
    key_sink_ = [batcher](const DeviceKey& key, bool auto_repeat) { batcher->push(key, auto_repeat); };
    key_release_ = [batcher](int code) { batcher->release(code); };
  }
  if (key_sink_ && forward_device_key(event, key_sink_)) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void ScreencapView::keyReleaseEvent(QKeyEvent* event) {
  if (key_release_ && forward_device_key_release(event, key_release_)) {
    event->accept();
    return;
  }
  QWidget::keyReleaseEvent(event);
}

bool ScreencapView::event(QEvent* event) {
  // Qt asks with this event whether the focused widget wants a key before it triggers a shortcut,
  // so keys bound to shortcuts can still go to the device.
  if (event->type() == QEvent::ShortcutOverride && hasFocus()) return swallow_shortcut_override(event);
  return QWidget::event(event);
}

bool ScreencapView::focusNextPrevChild(bool) {
  // Tab and Backtab reach the device as keys while the view has focus.
  return false;
}

}  // namespace velmora::gui
