#include "velmora/gui/window/device_tracker.h"

#include <QByteArray>
#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "velmora/gui/toolkit/error_hooks.h"
#include "velmora/platform/tcp.h"
#include "velmora/tools/tools.h"
#include "velmora/util/text.h"

namespace velmora::gui {

namespace {

constexpr auto TRACKER_CONNECT_TIMEOUT = std::chrono::milliseconds(2000);
constexpr auto TRACKER_STATUS_TIMEOUT = std::chrono::milliseconds(2000);
constexpr int TRACKER_BACKOFF_STEPS = 10;
constexpr int TRACKER_BACKOFF_STEP_MS = 100;

DeviceList parse_payload(const std::string& payload) {
  DeviceList devices;
  const QString text = util::decode_utf8(QByteArray::fromStdString(payload));
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    if (auto device = devices_detail::parse_line(line)) devices.push_back(std::move(*device));
  }
  return devices;
}

}  // namespace

void register_device_types() {
  static const bool once = [] {
    qRegisterMetaType<DeviceList>();
    qRegisterMetaType<DeviceList>("velmora::gui::DeviceList");
    qRegisterMetaType<DeviceList>("DeviceList");
    return true;
  }();
  (void)once;
}

// ---------------------------------------------------------------- DeviceTracker

DeviceTracker::DeviceTracker(QString host, int port) : host_(std::move(host)), port_(port) { register_device_types(); }

DeviceTracker::~DeviceTracker() = default;

void DeviceTracker::stop() {
  stop_.store(true);
  std::shared_ptr<platform::TcpClient> socket;
  {
    std::lock_guard<std::mutex> lock(socket_mutex_);
    socket = socket_;
  }
  if (socket) socket->shutdown();
}

void DeviceTracker::remember(std::shared_ptr<platform::TcpClient> socket) {
  std::lock_guard<std::mutex> lock(socket_mutex_);
  socket_ = std::move(socket);
}

void DeviceTracker::track_once() {
  std::shared_ptr<platform::TcpClient> socket =
      platform::TcpClient::connect(host_.toStdString(), port_, TRACKER_CONNECT_TIMEOUT);
  remember(socket);
  // A stop that came while connecting found no socket to shut down.
  if (stop_.load()) return;
  socket->set_timeout(TRACKER_STATUS_TIMEOUT);
  socket->write_all(encode_adb_request("host:track-devices-l"));
  const auto status = recv_exact(*socket, 4);
  if (!status || *status != "OKAY") return;
  // The stream may stay silent for ever: the wait for the next frame has no
  // limit (one that expired would only wait again), so that a silent stream
  // wakes nobody; only the server closing or stop(), which shuts the socket
  // down, ends it.
  socket->set_timeout(std::nullopt);
  while (!stop_.load()) {
    const auto payload = read_adb_frame(*socket, /*retry_timeouts=*/true);
    if (!payload) return;
    DeviceList devices = parse_payload(*payload);
    if (stop_.load()) return;
    Q_EMIT result(devices);
  }
}

void DeviceTracker::run() {
  guarded(GuardMode::Full, [this] {
    while (!stop_.load()) {
      try {
        track_once();
      } catch (const std::exception&) {
        // Refused, timed out, cut, or a frame that is not one: try again.
      }
      std::shared_ptr<platform::TcpClient> old;
      {
        std::lock_guard<std::mutex> lock(socket_mutex_);
        old.swap(socket_);
      }
      if (old) old->shutdown();
      for (int i = 0; i < TRACKER_BACKOFF_STEPS && !stop_.load(); ++i) QThread::msleep(TRACKER_BACKOFF_STEP_MS);
    }
  });
}

}  // namespace velmora::gui
