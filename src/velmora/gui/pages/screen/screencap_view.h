#pragma once
// The screen surface of the "screencap" renderer: one device display shown
// from `adb screencap` frames, with clicks, drags, the wheel and keys sent
// back to the device as input.
//
// ScreencapWorker runs ONE long-lived capture stream (`open_screencap_stream`)
// on its own thread, decodes it (screencap_stream.h), converts and scales
// only the newest frame and leaves it in a one-slot hand-off; the view takes
// it on the UI thread and paints it. Touch input goes through the device
// command dispatcher, keys through the host's key route.
//
// Threads: the view, its watchdog and the dispatcher's result callbacks run
// on the UI thread; the worker's display lookup, reads, decoding and
// conversion on the worker's thread; input commands on the dispatcher's
// thread. The UI thread never waits for a worker: stopped workers are kept
// (parked) until they end, and running_threads() lists them.
#include <QImage>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <variant>

#include "velmora/core/display_records.h"
#include "velmora/gui/pages/screen/key_batcher.h"
#include "velmora/gui/pages/screen/screencap_stream.h"
#include "velmora/results.h"

namespace velmora {
class ADBHandler;
namespace platform {
class ChildProcess;
}
}  // namespace velmora

namespace velmora::gui {

class DeviceCommandDispatcher;

// ---- the pure input mapping (no Qt) ----

struct FitRect {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const FitRect&) const = default;
};
struct DevicePoint {
  long long x = 0, y = 0;
  bool operator==(const DevicePoint&) const = default;
};
struct InputSize {
  long long w = 0, h = 0;
  bool operator==(const InputSize&) const = default;
};
// ("tap", x, y) or ("swipe", x1, y1, x2, y2, ms).
struct Gesture {
  enum Kind { Tap, Swipe } kind = Tap;
  long long x1 = 0, y1 = 0, x2 = 0, y2 = 0, ms = 0;
  bool operator==(const Gesture&) const = default;
};

// The frame scaled to fit the area and centred; all zero when a size is not positive.
FitRect fit_rect(double frame_w, double frame_h, double area_w, double area_h);
// The device input space of a capture: the display's size ("WxH"), turned
// like the capture, else the capture's own size.
InputSize input_size(long long frame_w, long long frame_h, const QString& display_size = QString());
std::optional<DevicePoint> map_to_device(double x, double y, double area_w, double area_h, long long frame_w,
                                         long long frame_h, const QString& display_size = QString(),
                                         bool clamp = false);
Gesture gesture_for(DevicePoint press, DevicePoint release, long long held_ms, bool moved,
                    long long long_press_ms = 500);
std::optional<Gesture> wheel_swipe(DevicePoint point, double delta_x, double delta_y, InputSize size,
                                   double fraction = 0.18, long long ms = 150);

// A detached Format_RGB32 image of a frame, scaled down (aspect kept) to fit
// a target size when one with both sides positive is given.
// screencap::StreamFormatError when the frame cannot be shown: a PNG that
// does not decode (or whose header gives a side above MAX_EDGE: it is never
// decoded, so a bad header cannot make the decoder allocate gigabytes), or
// raw pixels shorter than the header says. Any thread.
QImage frame_to_image(const screencap::Frame& frame, std::optional<QSize> target = std::nullopt);

// The times of the stall watchdog and the long press; tests shorten them.
struct ScreencapTimes {
  std::chrono::milliseconds stall{30000};
  std::chrono::milliseconds watchdog{1000};
  long long long_press_ms = 500;
};

// Called with the thread of every feed of a decoder and every frame_to_image
// call of a worker (a test's look at where the work runs). Null: nothing.
using ScreencapThreadHook = std::function<void(const char* what, QThread* thread)>;
void set_screencap_thread_hook(ScreencapThreadHook hook);

class ScreencapWorker : public QThread {
  Q_OBJECT
 public:
  static constexpr std::size_t READ_SIZE = 1048576;
  static constexpr int EMPTY_CAPTURE_LIMIT = 10;

  ScreencapWorker(std::shared_ptr<ADBHandler> handler, std::optional<DisplayInfo> display = std::nullopt,
                  double max_fps = 5.0, QString fmt = QStringLiteral("auto"));
  ~ScreencapWorker() override;

  void set_target_size(int width, int height);
  void set_paused(bool paused);
  // The waiting (image, capture size) and an empty slot; nothing when none waits.
  std::optional<std::pair<QImage, QSize>> take_frame();
  // Kills the stream without waiting; any thread.
  void stop();
  bool stopping() const;

  // The recognised stream kind; nothing until known.
  std::optional<screencap::StreamKind> kind() const;
  long long frames() const { return frames_.load(); }
  // Monotonic time of the last published frame; zero before any.
  std::chrono::steady_clock::time_point last_frame_at() const;

 Q_SIGNALS:
  void frame_ready();
  void note(const QString& line);
  void ended(const QString& message, bool failed);

 protected:
  void run() override;

 private:
  enum class Outcome { Stopped, Failed, Fallback, Ended };
  std::pair<Outcome, QString> run_stream(const std::optional<QString>& capture_id, const QString& fmt);
  void publish(QImage image, QSize size);
  QString with_hint(const QString& message) const;
  // Why captures came back empty: the device's own error when one more
  // capture fails there, else nothing (the captures really are empty).
  std::optional<QString> capture_failure(const std::optional<QString>& capture_id) const;
  // A stream that ended without the device loop's error line: the device is
  // gone when adb no longer lists it online; else nothing.
  std::optional<QString> lost_device() const;
  bool wait_resumed();

  std::shared_ptr<ADBHandler> handler_;
  DisplayInfo display_;
  double max_fps_ = 5.0;
  QString fmt_;
  mutable std::mutex mutex_;
  std::condition_variable resume_cv_;
  bool paused_ = false;
  bool stopping_ = false;
  std::shared_ptr<platform::ChildProcess> process_;
  std::optional<std::pair<QImage, QSize>> slot_;
  std::optional<screencap::StreamKind> kind_;
  std::atomic<long long> frames_{0};
  std::chrono::steady_clock::time_point last_frame_at_{};
  QSize target_;
};

class ScreencapView : public QWidget {
  Q_OBJECT
 public:
  // The host's key route (the screen panel's send_key and release_key);
  // without one the view makes a key batcher of its own at the first key.
  using KeySink = KeySend;
  using KeyRelease = std::function<void(int code)>;

  static constexpr double DEFAULT_MAX_FPS = 5.0;
  static constexpr int TAP_SLOP = 8;
  static constexpr long long WHEEL_SWIPE_MS = 150;
  static constexpr int BACK_KEY = 4;
  static constexpr int HOME_KEY = 3;

  // Without a dispatcher the view makes one and owns it.
  ScreencapView(std::shared_ptr<ADBHandler> handler, std::optional<DisplayInfo> display = std::nullopt,
                DeviceCommandDispatcher* dispatcher = nullptr, double max_fps = DEFAULT_MAX_FPS,
                QString fmt = QStringLiteral("auto"), KeySink key_sink = {}, KeyRelease key_release = {},
                QWidget* parent = nullptr);
  ~ScreencapView() override;

  // The host changes it, then calls start() to apply it.
  double max_fps = DEFAULT_MAX_FPS;
  ScreencapTimes times;

  long long display_id() const { return display_.id; }
  std::optional<long long> input_display_id() const;
  const DisplayInfo& display() const { return display_; }
  void set_display(const DisplayInfo& display) { display_ = display; }
  std::optional<double> aspect() const;
  QString renderer_text() const;
  double frame_rate() const { return rate_; }
  QString message() const { return message_; }
  bool has_image() const { return !image_.isNull(); }
  QSize frame_size() const { return frame_size_; }

  void start();
  void stop();
  QList<QThread*> running_threads();
  void close_view();
  bool closed() const { return closed_; }
  void set_paused(bool paused);

  std::optional<DevicePoint> device_point(double x, double y, bool clamp = false) const;
  void send_gesture(const Gesture& gesture, bool wheel = false);

  ScreencapWorker* worker() const { return worker_; }
  // Whether the stall watchdog runs: while a worker runs and the view is
  // not paused.
  bool watching() const;

 Q_SIGNALS:
  void log(const QString& line);
  void first_frame();
  void frame_shape_changed();
  void ended(const QString& message, bool failed);
  void stats_changed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void on_frame_ready();
  void on_worker_ended(ScreencapWorker* worker, const QString& message, bool failed);
  void on_watchdog();
  void end_capture(const QString& message, bool failed);
  void retire(ScreencapWorker* worker);
  void send_target_size();
  void submit_input(const QString& label, std::function<OperationResult<bool>()> command, bool wheel);
  void send_key(int keycode, const QString& label);

  std::shared_ptr<ADBHandler> handler_;
  DisplayInfo display_;
  DeviceCommandDispatcher* dispatcher_ = nullptr;
  bool owns_dispatcher_ = false;
  QString fmt_;
  KeySink key_sink_;
  KeyRelease key_release_;
  KeyBatcher* own_batcher_ = nullptr;
  QPointer<ScreencapWorker> worker_;
  QList<QPointer<ScreencapWorker>> retired_;
  QImage image_;
  QSize frame_size_;
  QString message_;
  struct Press {
    QPoint pos;
    std::optional<DevicePoint> point;
    std::chrono::steady_clock::time_point at;
  };
  std::optional<Press> press_;
  bool wheel_in_flight_ = false;
  bool awaiting_first_ = false;
  bool paused_ = false;
  double rate_ = 0.0;
  std::chrono::steady_clock::time_point mark_at_{};
  long long mark_frames_ = 0;
  std::chrono::steady_clock::time_point live_at_{};
  bool closed_ = false;
  class QTimer* watchdog_ = nullptr;
};

}  // namespace velmora::gui
