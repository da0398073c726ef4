#pragma once
// The devices the local adb server knows, kept up to date for the sidebar's
// "Connected" list without the UI thread ever waiting for adb.
//
// Three workers feed one receiver on the UI thread:
//   - the start-up check (a job, adb_init_worker) makes sure the local adb
//     server runs (it may start it);
//   - DeviceTracker (device_tracker.h) keeps the server's device-tracking stream open for as
//     long as it is wanted and reconnects about a second after each drop;
//   - a device scan (a job, devices_poll_worker) is one-shot (at start-up,
//     every 15 s and after host-level actions), the backstop to the tracker.
// A small launch cache (~/.velmora/recent-devices.json) remembers the online
// devices of the last run, shown as "verifying" rows until the first real
// answer arrives.
//
// LiveDeviceList holds all of that state and works the list widget it is
// given; what belongs to the window (pills, badge, message sink, status
// text, opening a target) reaches it as hooks. The one-shot workers are jobs
// that report through their handlers; the tracker, a stream, is a QThread
// of its own without a parent that reports through queued signals only,
// its body inside the crash guard. LiveDeviceList itself is UI thread only.
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "velmora/devices.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/window/device_tracker.h"
#include "velmora/gui/window/worker_slots.h"
#include "velmora/state/saved_target.h"
#include "velmora/util/json_fwd.h"

class QListWidget;
class QListWidgetItem;

namespace velmora::gui {

inline constexpr int DEVICE_POLL_INTERVAL_MS = 15000;
inline constexpr double DEVICE_CACHE_MAX_AGE_SECONDS = 86400;
inline constexpr int DEVICE_CACHE_HINT_MS = 1500;

// This computer's adb server as the main window watches it. Tests aim it
// at a fake or private server; `watch` off starts nothing at all (no
// tracker, poll or start-up check), for tests of the rest of the window.
struct LocalAdbServer {
  QString host = LOCAL_ADB_HOST;
  int port = LOCAL_ADB_PORT;
  bool watch = true;
};

// ---------------------------------------------------------------- workers

// What the start-up check found: whether the server answers, and the text
// to log.
struct AdbInit {
  bool ok = false;
  QString text;
};
// The job that makes sure a local adb server answers on `port` (2.5 s),
// starting it with the given adb when needed.
Job<AdbInit>* adb_init_worker(std::optional<QString> adb_path, int port = LOCAL_ADB_PORT);

// The job of one device scan. Socket-only asks the server's socket (75 ms)
// and gives no list at all when it gets no answer; a full scan runs the
// strict listing (3 s) and fails with every error's text as the message.
Job<std::optional<DeviceList>>* devices_poll_worker(std::optional<QString> adb_path, bool socket_only = false,
                                                    QString host = LOCAL_ADB_HOST, int port = LOCAL_ADB_PORT);

// ---------------------------------------------------------------- launch cache

struct DeviceHint {
  QString serial;
  QString label;
  bool operator==(const DeviceHint&) const = default;
};

// ~/.velmora/recent-devices.json below the current home folder.
QString recent_devices_file();
// The hints of a cache file: nothing unless it is a JSON object whose
// "saved_at" (0 when missing) is a number, or text holding one, at most
// DEVICE_CACHE_MAX_AGE_SECONDS before `now_seconds`, and whose "devices" is
// an array. Never throws.
std::vector<DeviceHint> load_recent_devices(const QString& path, double now_seconds);
// Writes the online devices that have a serial as {"saved_at", "devices"};
// nothing when there is none. Failures are ignored.
void save_recent_devices(const QString& path, const DeviceList& devices, double now_seconds);

// The target a live row opens: a network target for a host:port serial,
// else a USB target; named by the device's model, product, device name or
// serial (from `known`, the last accepted list).
state::SavedTarget live_target(const QString& serial, const DeviceList& known);

// ---------------------------------------------------------------- the list

// What the window lends the list. Every member may be left empty.
struct LiveDeviceHooks {
  std::function<void(int)> set_count;                           // the sidebar's count badge
  std::function<void(const QString&)> set_adb_indicator;        // "ready", "unavailable", "scan issue"
  std::function<void(const DeviceList&)> set_device_indicator;  // the "Devices" pill
  std::function<void(const QString&)> log;                      // the message sink
  std::function<void()> update_status;                          // the standing status text
  std::function<void(const DeviceList&)> refresh_welcome;       // the welcome page's status
  std::function<void(const state::SavedTarget&)> open_target;   // an activated row's target
  std::function<bool()> closing;                                // the window is closing
  std::function<bool()> server_task_running;                    // a restart/share/tools task runs
  std::function<std::optional<QString>()> adb_path;             // default: gui_adb_path
  // The owner's worker slots: each worker as it starts is held there too
  // (Poll, Tracker, AdbInit). Not owned; may be null.
  WorkerSlots* workers = nullptr;
};

class LiveDeviceList : public QObject {
  Q_OBJECT
 public:
  // One signature entry per device: serial, state, label, online.
  using Signature = std::vector<std::tuple<QString, QString, QString, bool>>;

  // `list` is not owned. The server is 127.0.0.1:5037 unless told otherwise.
  LiveDeviceList(QListWidget* list, LiveDeviceHooks hooks, QObject* parent = nullptr, QString host = LOCAL_ADB_HOST,
                 int port = LOCAL_ADB_PORT);
  ~LiveDeviceList() override;

  // The start-up: launch cache or "Detecting devices…", the stopped poll
  // timer, the tracker, one socket-only poll, the adb start-up worker.
  void start();
  // Its first step alone: the launch cache's rows and their expiry, or
  // "Detecting devices…".
  void show_launch_cache();

  void begin_adb_startup();
  void start_device_tracker();
  void poll_devices(bool socket_only = false);
  void start_poll_timer();
  void stop_poll_timer();
  bool poll_timer_active() const;

  // The receivers of the workers' reports (public so that the window and
  // tests can feed them).
  void on_devices(const DeviceList& devices);
  void on_adb_ready(bool ok, const QString& text);
  void on_device_poll_error(const QString& text);
  void set_live_message(const QString& text);
  void expire_cached_hint();
  void open_live(QListWidgetItem* item);
  void fit_live_list();

  // The window is closing: the timer and the tracker stop, every worker's
  // signals are cut and the workers stay parked until they end. Never waits.
  void close();

  const DeviceList& live_devices() const { return live_devices_; }
  const std::optional<Signature>& last_device_sigs() const { return last_device_sigs_; }
  int empty_device_count() const { return empty_device_count_; }
  const std::optional<QSet<QString>>& seen_serials() const { return seen_serials_; }
  const std::vector<DeviceHint>& cached_devices() const { return cached_devices_; }
  bool showing_device_list() const { return showing_devices_; }
  QTimer* poll_timer() { return &timer_; }
  bool tracker_running() const;
  bool poll_running() const;
  // Whether the latest device scan asked the server's socket only.
  bool poll_socket_only() const { return poll_socket_only_; }
  bool adb_init_running() const;
  // The timer's interval and the hint's delay, shortened by tests.
  void set_intervals(int poll_ms, int hint_ms);

 private:
  bool closing() const;
  bool server_task_running() const;
  std::optional<QString> adb_path() const;
  void log(const QString& line) const;
  void refresh_device_pill(const DeviceList& devices) const;
  void show_cached_devices();
  void rebuild_rows(const DeviceList& devices);
  QListWidgetItem* add_disabled_row(const QString& text);
  bool known_non_empty() const;
  template <class W>
  void hold(Worker kind, W* worker) const;

  QListWidget* list_;
  LiveDeviceHooks hooks_;
  QString host_;
  int port_;
  int poll_ms_ = DEVICE_POLL_INTERVAL_MS;
  int hint_ms_ = DEVICE_CACHE_HINT_MS;

  DeviceList live_devices_;
  std::optional<Signature> last_device_sigs_;
  int empty_device_count_ = 0;
  std::optional<QSet<QString>> seen_serials_;
  std::vector<DeviceHint> cached_devices_;
  bool showing_devices_ = false;
  bool closed_ = false;
  QTimer timer_;

  QPointer<Job<AdbInit>> adb_init_;
  QPointer<Job<std::optional<DeviceList>>> poll_;
  bool poll_socket_only_ = false;
  QPointer<DeviceTracker> tracker_;
};

}  // namespace velmora::gui
