/*
 * Keeps the sidebar's device rows in step with the local adb server while worker threads do the
 * waiting. start() shows the rows remembered from the last run, then starts a tracker, a
 * socket-only scan and the server check, whose success starts the scan timer. Tracker and scans
 * both end in on_devices(), which holds back a first empty report, drops reports that change
 * nothing, and otherwise stores the list, calls the window's hooks and rebuilds the rows.
 * showing_devices_ tells real rows from placeholder text, and closing() turns away late reports
 * and new workers.
 */
#include "velmora/gui/window/live_devices.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <QFile>
#include <QListWidget>
#include <QListWidgetItem>
#include <chrono>
#include <cmath>
#include <exception>
#include <stdexcept>

#include "velmora/config.h"
#include "velmora/exceptions.h"
#include "velmora/gui/toolkit/error_hooks.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/toolkit/plain_text.h"
#include "velmora/gui/toolkit/theme.h"
#include "velmora/platform/system.h"
#include "velmora/platform/tcp.h"
#include "velmora/state/adb_path.h"
#include "velmora/state/settings.h"
#include "velmora/tools/tools.h"
#include "velmora/util/json.h"
#include "velmora/util/log.h"
#include "velmora/util/seconds.h"
#include "velmora/util/text.h"

namespace velmora::gui {

namespace {

constexpr int FIT_MAX_ROWS = 6;
constexpr int FIT_MIN_ROW_HEIGHT = 28;
constexpr int SCAN_FAILURE_CHARS = 400;

const QString DETECTING = QStringLiteral("Detecting devices…");
const QString CONNECTING = QStringLiteral("🔄  Connecting to ADB…");
const QString STARTING_BUNDLED = QStringLiteral("🔄  Starting bundled ADB…");
const QString ADB_UNAVAILABLE = QStringLiteral("⚠  ADB unavailable — see the log");
const QString SCAN_FAILED = QStringLiteral("⚠  Device scan failed — see the log");
const QString NO_DEVICES = QStringLiteral("No devices connected");

std::optional<std::string> std_path(const std::optional<QString>& path) {
  if (!path) return std::nullopt;
  return path->toStdString();
}

// Wall time, because the value is written to disk and compared in a later run; a monotonic clock
// may count from a different zero after a reboot.
double now_seconds() {
  const auto wall = platform::clock().wall_now().time_since_epoch();
  return std::chrono::duration<double>(wall).count();
}

// The launch cache's "saved_at" as a number: a JSON number, or text that
// reads whole as one.
std::optional<double> as_number(const util::Json& value) {
  // Booleans count as 1 and 0, and text is trimmed first, so " 12.5 " gives 12.5 while "12s" gives
  // nothing. The finite check matters for text such as "inf": an infinite "saved_at" would make
  // the age minus infinity, and the cache would never expire.
  if (value.is_number()) return value.get<double>();
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_string()) {
    bool ok = false;
    const double d = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
    if (ok && std::isfinite(d)) return d;
  }
  return std::nullopt;
}

// A cache field as text: strings as they are, numbers in their JSON form;
// empty for anything else.
QString as_text(const util::Json& value) {
  // A numeric serial such as 1234 becomes "1234". Null, arrays and objects become empty text,
  // which makes load_recent_devices() skip an entry without a serial or fall back to the label
  // "device".
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  if (value.is_number() || value.is_boolean()) return QString::fromStdString(value.dump());
  return {};
}

}  // namespace

// ---------------------------------------------------------------- the start-up check

Job<AdbInit>* adb_init_worker(std::optional<QString> adb_path, int port) {
  // The lambda runs on the worker's thread, so it owns its copy of the path and touches no
  // LiveDeviceList state. A standard exception, for instance from the search for adb, becomes a
  // result with ok still false, so these failures reach on_adb_ready() through on_done like any
  // other outcome.
  return make_job([adb_path = std::move(adb_path), port] {
    AdbInit out;
    try {
      const std::string adb = find_adb(std_path(adb_path));
      if (ensure_adb_server(adb, Seconds::decimal(2.5), port)) {
        out.ok = true;
        out.text = QStringLiteral("ADB server active (%1:%2)").arg(LOCAL_ADB_HOST).arg(port);
      } else {
        const QString reason = QString::fromStdString(last_adb_server_error()).trimmed();
        out.text = QStringLiteral("ADB server did not start");
        if (!reason.isEmpty()) {
          out.text += QStringLiteral(": ") + reason;
        } else {
          out.text += QStringLiteral(" — another ADB version may own port %1 or the configured adb path may be invalid")
                          .arg(port);
        }
      }
    } catch (const std::exception& e) {
      out.text = QStringLiteral("ADB initialization note: ") + QString::fromUtf8(e.what());
    }
    return out;
  });
}

// ---------------------------------------------------------------- device scans

Job<std::optional<DeviceList>>* devices_poll_worker(std::optional<QString> adb_path, bool socket_only, QString host,
                                                    int port) {
  return make_job(
      [adb_path = std::move(adb_path), socket_only, host = std::move(host), port]() -> std::optional<DeviceList> {
        // No list at all means the server did not answer, which differs from an answer with zero
        // devices. poll_devices() passes on only a real list, so a silent server never counts as
        // an empty report.
        if (socket_only) return devices_detail::list_devices_socket(host, port, Seconds::decimal(0.075));
        try {
          ListDevicesOptions options;
          options.adb_path = adb_path;
          options.timeout = Seconds::decimal(3.0);
          // This computer's server is named by its port alone: a named host
          // would make the listing treat it as another computer's.
          if (host != LOCAL_ADB_HOST) options.server_host = host;
          options.server_port = port;
          options.strict = true;
          return list_devices(options);
        } catch (const std::exception& e) {
          // The failure's text, made once: its message, or its type's name.
          QString text = QString::fromUtf8(e.what());
          if (text.isEmpty()) text = error_type_name(e);
          log::Logger::get("velmora").debug(QStringLiteral("Device poll exception: ") + text);
          // Thrown again as a plain runtime_error so that the job's failure message is never
          // empty: poll_devices() hands it to on_device_poll_error(), which puts it in the log
          // line.
          throw std::runtime_error(text.toStdString());
        }
      });
}

// ---------------------------------------------------------------- launch cache

QString recent_devices_file() { return user_path(QStringLiteral("recent-devices.json")); }

std::vector<DeviceHint> load_recent_devices(const QString& path, double now) {
  std::vector<DeviceHint> hints;
  try {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const util::Json data = util::json_parse(file.readAll().toStdString());
    if (!data.is_object()) return {};
    // A missing "saved_at" counts as 0, which is far too old against today's clock. With now at
    // 100000, a cache saved at 20000 is 80000 seconds old and accepted, while one saved at 10000
    // is 90000 seconds old and refused. A time later than now gives a negative age and is
    // accepted.
    const auto saved_at = data.contains("saved_at") ? as_number(data["saved_at"]) : std::optional<double>(0.0);
    if (!saved_at || now - *saved_at > DEVICE_CACHE_MAX_AGE_SECONDS) return {};
    if (!data.contains("devices") || !data["devices"].is_array()) return {};
    for (const auto& item : data["devices"]) {
      if (!item.is_object()) continue;
      const QString serial = item.contains("serial") ? as_text(item["serial"]).trimmed() : QString();
      if (serial.isEmpty()) continue;
      QString label = item.contains("label") ? as_text(item["label"]) : QString();
      if (label.isEmpty()) label = QStringLiteral("device");
      hints.push_back({serial, label});
    }
  } catch (const std::exception&) {
    // An error part-way through drops the hints gathered so far too; the caller gets either the
    // whole usable list or none.
    return {};
  }
  return hints;
}

void save_recent_devices(const QString& path, const DeviceList& devices, double now) {
  util::Json entries = util::Json::array();
  for (const Device& d : devices) {
    if (!d.is_online() || d.serial.isEmpty()) continue;
    util::Json entry = util::Json::object();
    entry["serial"] = d.serial.toStdString();
    entry["label"] = d.label().toStdString();
    entries.push_back(std::move(entry));
  }
  // With nothing online the file is left untouched, so the devices of an earlier list remain as
  // hints until they are too old.
  if (entries.empty()) return;
  util::Json data = util::Json::object();
  data["saved_at"] = now;
  data["devices"] = std::move(entries);
  try {
    settings::atomic_write_json(path, data);
  } catch (const std::exception&) {
    // A hint cache: the next accepted list tries again.
  }
}

// The name is the first non-empty one of model, product and device: with an empty model and the
// product "p" it is "p". A serial that is not in the list, or has none of the three, names itself.
// Only a serial that yields both a host and a port becomes a network target; anything else is kept
// whole as a USB serial.
state::SavedTarget live_target(const QString& serial, const DeviceList& known) {
  QString name = serial;
  for (const Device& d : known) {
    if (d.serial != serial) continue;
    name = !d.model.isEmpty() ? d.model : !d.product.isEmpty() ? d.product : !d.device.isEmpty() ? d.device : serial;
    break;
  }
  const HostPort hp = parse_host_port(serial);
  if (!hp.host.isEmpty() && hp.port) return state::SavedTarget::network(name, hp.host, *hp.port);
  return state::SavedTarget::usb(name, serial);
}

// ---------------------------------------------------------------- LiveDeviceList

LiveDeviceList::LiveDeviceList(QListWidget* list, LiveDeviceHooks hooks, QObject* parent, QString host, int port)
    : QObject(parent), list_(list), hooks_(std::move(hooks)), host_(std::move(host)), port_(port) {
  register_device_types();
  timer_.setSingleShot(false);
  timer_.setInterval(poll_ms_);
  // The timer is only prepared here; start_poll_timer() sets it going. The slots connected below
  // go through guard_slot, as do the handlers given to the workers.
  connect(&timer_, &QTimer::timeout, this, guard_slot([this] { poll_devices(false); }));
  if (list_) {
    // A window that closes deletes the list before this object. The list's
    // model goes with it and reports its rows removed while the list is no
    // longer a QListWidget; a widget says it goes before it deletes its
    // children, so the list is forgotten then and the late reports find none.
    connect(list_, &QObject::destroyed, this, [this] { list_ = nullptr; });
    // Rows are added and cleared in several places, so the height follows the model's own signals
    // and no caller has to remember to call fit_live_list().
    QAbstractItemModel* model = list_->model();
    connect(model, &QAbstractItemModel::rowsInserted, this, guard_slot([this] { fit_live_list(); }));
    connect(model, &QAbstractItemModel::rowsRemoved, this, guard_slot([this] { fit_live_list(); }));
    connect(model, &QAbstractItemModel::modelReset, this, guard_slot([this] { fit_live_list(); }));
    connect(list_, &QListWidget::itemActivated, this, guard_slot([this](QListWidgetItem* item) { open_live(item); }));
  }
}

// Covers an owner that never called close() itself; after an earlier close() this does nothing.
LiveDeviceList::~LiveDeviceList() { close(); }

// A running timer takes the new interval at once. The hint delay is read when show_launch_cache()
// arms its single shot, so a change after that has no effect on the pending one.
void LiveDeviceList::set_intervals(int poll_ms, int hint_ms) {
  poll_ms_ = poll_ms;
  hint_ms_ = hint_ms;
  timer_.setInterval(poll_ms_);
}

// closed_ is tested first, so once close() has run the window's hook is no longer asked. Here and
// in the helpers below an empty hook is allowed and gets a default: not closing, no task running,
// the path from gui_adb_path().
bool LiveDeviceList::closing() const { return closed_ || (hooks_.closing && hooks_.closing()); }
bool LiveDeviceList::server_task_running() const { return hooks_.server_task_running && hooks_.server_task_running(); }
std::optional<QString> LiveDeviceList::adb_path() const { return hooks_.adb_path ? hooks_.adb_path() : gui_adb_path(); }
void LiveDeviceList::log(const QString& line) const {
  if (hooks_.log) hooks_.log(line);
}
// The slot is an extra place for the owner to find the worker. This class keeps its own QPointer
// to each one, which turns null when the worker deletes itself, so the running checks work without
// any slots.
template <class W>
void LiveDeviceList::hold(Worker kind, W* worker) const {
  if (hooks_.workers) hooks_.workers->hold(kind, worker);
}
void LiveDeviceList::refresh_device_pill(const DeviceList& devices) const {
  if (hooks_.set_device_indicator) hooks_.set_device_indicator(devices);
}

bool LiveDeviceList::tracker_running() const { return thread_running(QPointer<QThread>(tracker_.data())); }
bool LiveDeviceList::poll_running() const { return thread_running(QPointer<QThread>(poll_.data())); }
bool LiveDeviceList::adb_init_running() const { return thread_running(QPointer<QThread>(adb_init_.data())); }
bool LiveDeviceList::poll_timer_active() const { return timer_.isActive(); }

bool LiveDeviceList::known_non_empty() const { return last_device_sigs_ && !last_device_sigs_->empty(); }

// The cached rows go up first so that the list has content before any worker reports. The timer is
// stopped because periodic scans wait for on_adb_ready(); until then the tracker and one quick
// socket scan can already find a server that is running.
void LiveDeviceList::start() {
  show_launch_cache();
  timer_.stop();
  start_device_tracker();
  poll_devices(true);
  begin_adb_startup();
}

void LiveDeviceList::show_launch_cache() {
  cached_devices_ = load_recent_devices(recent_devices_file(), now_seconds());
  if (!cached_devices_.empty()) {
    show_cached_devices();
    QTimer::singleShot(hint_ms_, this, guard_slot([this] { expire_cached_hint(); }));
  } else {
    set_live_message(DETECTING);
  }
}

void LiveDeviceList::begin_adb_startup() {
  if (closing() || adb_init_running()) return;
  // Cached rows or known devices tell the user more than a progress text, so the message appears
  // only when there are neither.
  if (!known_non_empty() && cached_devices_.empty()) set_live_message(CONNECTING);
  auto* worker = adb_init_worker(adb_path(), port_);
  adb_init_ = worker;
  hold(Worker::AdbInit, worker);
  // The handlers are attached before start(), so a worker that ends at once cannot finish unheard.
  worker->on_done(this, guard_slot([this](const AdbInit& init) { on_adb_ready(init.ok, init.text); }));
  // Deleted once it ends; a closing owner cuts this and parks it instead.
  connect(worker, &QThread::finished, worker, &QObject::deleteLater);
  worker->start();
}

void LiveDeviceList::on_adb_ready(bool ok, const QString& text) {
  if (closing()) return;
  if (ok) {
    if (hooks_.set_adb_indicator) hooks_.set_adb_indicator(QStringLiteral("ready"));
    log(QStringLiteral("[OK] ") + text);
    // This request is dropped if the start-up scan is still running; the timer started below then
    // brings the next one. start_device_tracker() likewise does nothing while the first tracker
    // lives.
    poll_devices(false);
    start_device_tracker();
    start_poll_timer();
    return;
  }
  if (hooks_.set_adb_indicator) hooks_.set_adb_indicator(QStringLiteral("unavailable"));
  log(QStringLiteral("[WARNING] ") + text);
  // Emptied so that a pending expire_cached_hint() finds nothing to expire and cannot replace this
  // message with the "starting" text. The timer is not started on this path, but the tracker from
  // start() is left running, and a list it reports later replaces the message.
  cached_devices_.clear();
  set_live_message(ADB_UNAVAILABLE);
}

void LiveDeviceList::start_device_tracker() {
  if (closing() || tracker_running()) return;
  auto* tracker = new DeviceTracker(host_, port_);
  tracker_ = tracker;
  hold(Worker::Tracker, tracker);
  // The tracker emits from its own thread; the queued connection moves each list to the UI thread,
  // where the widget and the members may be touched.
  connect(tracker, &DeviceTracker::result, this, guard_slot([this](const DeviceList& devices) { on_devices(devices); }),
          Qt::QueuedConnection);
  // Deleted once it ends; a closing owner cuts this and parks it instead.
  connect(tracker, &QThread::finished, tracker, &QObject::deleteLater);
  tracker->start();
}

void LiveDeviceList::poll_devices(bool socket_only) {
  // One scan at a time: a request during a running scan is dropped, not queued.
  if (closing() || poll_running()) return;
  // While a restart or sharing task works on the server, a full scan is reduced to the socket
  // question, which takes no adb path. poll_socket_only_ records what was really done, not what
  // the caller asked for.
  const bool only_socket = socket_only || server_task_running();
  auto* poll = devices_poll_worker(only_socket ? std::nullopt : adb_path(), only_socket, host_, port_);
  poll_ = poll;
  poll_socket_only_ = only_socket;
  hold(Worker::Poll, poll);
  poll->on_done(this, guard_slot([this](const std::optional<DeviceList>& devices) {
                  if (devices) on_devices(*devices);
                }));
  poll->on_fail(this, guard_slot([this](const JobError& error) { on_device_poll_error(error.message()); }));
  // Deleted once it ends; a closing owner cuts this and parks it instead.
  connect(poll, &QThread::finished, poll, &QObject::deleteLater);
  poll->start();
}

void LiveDeviceList::start_poll_timer() {
  // An active timer is left alone, since starting it again would push its next tick back by a
  // whole interval.
  if (closing() || timer_.isActive()) return;
  timer_.start(poll_ms_);
}

void LiveDeviceList::stop_poll_timer() { timer_.stop(); }

void LiveDeviceList::on_devices(const DeviceList& devices) {
  if (closing()) return;
  if (devices.empty()) {
    ++empty_device_count_;
    // One empty report after a non-empty list is usually the tracker seeing
    // a device go before the server settles: wait for a second one.
    if (empty_device_count_ < 2 && known_non_empty()) {
      refresh_device_pill(live_devices_);
      return;
    }
  } else {
    empty_device_count_ = 0;
  }
  Signature sig;
  sig.reserve(devices.size());
  for (const Device& d : devices) sig.emplace_back(d.serial, d.state, d.label(), d.is_online());
  // The order of devices is part of the comparison, so a reordered list is rebuilt. The last
  // condition matters after set_live_message(): the same devices may be reported again while an
  // error text is on screen, and without it that text would stay.
  if (last_device_sigs_ && *last_device_sigs_ == sig && showing_devices_) {
    refresh_device_pill(devices);
    return;
  }
  last_device_sigs_ = std::move(sig);
  // Stored before the hooks run, so a hook that reads live_devices() gets the new list. Clearing
  // the cached hints further down also disarms the pending expire_cached_hint().
  live_devices_ = devices;
  refresh_device_pill(live_devices_);
  cached_devices_.clear();
  if (!devices.empty()) save_recent_devices(recent_devices_file(), devices, now_seconds());
  if (hooks_.refresh_welcome) hooks_.refresh_welcome(live_devices_);
  if (hooks_.set_count) hooks_.set_count(static_cast<int>(live_devices_.size()));
  rebuild_rows(live_devices_);
  if (hooks_.update_status) hooks_.update_status();
}

void LiveDeviceList::rebuild_rows(const DeviceList& devices) {
  if (!list_) return;
  list_->clear();
  showing_devices_ = true;
  if (devices.empty()) {
    add_disabled_row(NO_DEVICES);
    // seen_serials_ has no value until a non-empty list has been shown, so a start without devices
    // logs no disconnection. Clearing it makes a device that returns count as found again.
    if (seen_serials_ && !seen_serials_->isEmpty()) log(QStringLiteral("[INFO] All devices disconnected"));
    if (seen_serials_) seen_serials_->clear();
    return;
  }
  QSet<QString> current;
  for (const Device& d : devices) current.insert(d.serial);
  // Only serials new since the last list are logged: going from A to A and B logs B alone. A mere
  // change of state keeps the set equal and logs nothing, though the row is redrawn.
  if (!seen_serials_ || *seen_serials_ != current) {
    for (const Device& d : devices) {
      if (seen_serials_ && seen_serials_->contains(d.serial)) continue;
      log(QStringLiteral("[OK] Device found: %1 · %2 (%3)").arg(d.label(), d.serial, d.state));
    }
    seen_serials_ = current;
  }
  const Palette& colours = palette();
  for (const Device& d : devices) {
    auto* item = new QListWidgetItem(d.label() + QStringLiteral("  ·  ") + d.state);
    item->setIcon(emoji_icon(QStringLiteral("●"), d.is_online() ? colours.ok_text : colours.warn_text));
    // open_live() reads the serial back from here. Placeholder and cached rows carry none, so
    // activating one opens nothing.
    item->setData(Qt::UserRole, d.serial);
    item->setToolTip(plain_tooltip({d.label(), d.serial, QStringLiteral("State: ") + d.state}));
    list_->addItem(item);
  }
}

QListWidgetItem* LiveDeviceList::add_disabled_row(const QString& text) {
  auto* item = new QListWidgetItem(text);
  item->setFlags(Qt::NoItemFlags);
  list_->addItem(item);
  return item;
}

void LiveDeviceList::show_cached_devices() {
  if (!list_) return;
  list_->clear();
  showing_devices_ = false;
  for (const DeviceHint& hint : cached_devices_) {
    QListWidgetItem* item = add_disabled_row(QStringLiteral("🔄  %1  ·  verifying…").arg(hint.label));
    item->setToolTip(plain_tooltip({hint.label, hint.serial, QString(),
                                    QStringLiteral("This device was confirmed on the previous session. Velmora is "
                                                   "verifying the current ADB connection.")}));
  }
}

void LiveDeviceList::expire_cached_hint() {
  // An accepted list, even an empty one, has already cleared the hints, so this late call cannot
  // wipe real rows.
  if (closing() || cached_devices_.empty()) return;
  set_live_message(STARTING_BUNDLED);
}

void LiveDeviceList::set_live_message(const QString& text) {
  if (!list_) return;
  list_->clear();
  add_disabled_row(text);
  showing_devices_ = false;
}

void LiveDeviceList::on_device_poll_error(const QString& text) {
  if (closing()) return;
  log(QStringLiteral("[WARNING] Device scan failed: ") + text.left(SCAN_FAILURE_CHARS));
  if (hooks_.set_adb_indicator) hooks_.set_adb_indicator(QStringLiteral("scan issue"));
  // Known devices stay listed through a failed scan; only the log and the adb indicator show the
  // trouble. The message replaces the rows only when no devices are known.
  if (!known_non_empty()) {
    cached_devices_.clear();
    set_live_message(SCAN_FAILED);
  }
}

void LiveDeviceList::open_live(QListWidgetItem* item) {
  if (!item) return;
  const QString serial = item->data(Qt::UserRole).toString();
  if (serial.isEmpty()) return;
  if (hooks_.open_target) hooks_.open_target(live_target(serial, live_devices_));
}

// The height covers at most six rows, each at least 28 pixels. Three rows with a size hint of 20
// and a frame of 1 give 3 × 28 + 2 × 1 + 4 = 90; an empty list keeps the height of one row.
void LiveDeviceList::fit_live_list() {
  if (!list_) return;
  int height = 0;
  const int rows = std::min(list_->count(), FIT_MAX_ROWS);
  for (int i = 0; i < rows; ++i) height += std::max(list_->sizeHintForRow(i), FIT_MIN_ROW_HEIGHT);
  if (rows == 0) height = FIT_MIN_ROW_HEIGHT;
  list_->setFixedHeight(height + 2 * list_->frameWidth() + 4);
}

void LiveDeviceList::close() {
  if (closed_) return;
  // Set before anything is torn down, so every later entry point that asks closing() turns back.
  closed_ = true;
  timer_.stop();
  // Each pointer is null if its worker never started or has already deleted itself. A live one is
  // told to stop, then cut off from this object, then parked, so it can end in its own time
  // without calling into a list that may be gone.
  if (tracker_) {
    tracker_->stop();
    QObject::disconnect(tracker_, nullptr, this, nullptr);
    park_thread(tracker_);
  }
  for (FunctionThread* worker :
       {static_cast<FunctionThread*>(poll_.data()), static_cast<FunctionThread*>(adb_init_.data())}) {
    if (!worker) continue;
    worker->cut();
    QObject::disconnect(worker, nullptr, this, nullptr);
    park_thread(worker);
  }
}

}  // namespace velmora::gui
