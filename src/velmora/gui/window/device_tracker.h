#pragma once
// The local adb server's device-tracking stream, read on a thread of its own
// that reports through queued signals only, its body inside the crash guard.
#include <QMetaType>
#include <QString>
#include <QThread>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "velmora/devices.h"

namespace velmora::platform {
class TcpClient;
}

namespace velmora::gui {

using DeviceList = std::vector<velmora::Device>;

inline const QString LOCAL_ADB_HOST = QStringLiteral("127.0.0.1");
inline constexpr int LOCAL_ADB_PORT = 5037;

// Registers DeviceList for queued connections; idempotent.
void register_device_types();

// The server's tracking stream ("host:track-devices-l"), one list per frame,
// reconnecting about one second after every drop until stopped. Needs no adb
// executable.
class DeviceTracker : public QThread {
  Q_OBJECT
 public:
  explicit DeviceTracker(QString host = LOCAL_ADB_HOST, int port = LOCAL_ADB_PORT);
  ~DeviceTracker() override;

  bool stopped() const { return stop_.load(); }

 public Q_SLOTS:
  // From any thread: no further `result`, and a read blocked on the
  // stream ends at once (the socket is shut down); the thread ends within
  // one back-off step.
  void stop();

 Q_SIGNALS:
  void result(const velmora::gui::DeviceList& devices);

 protected:
  void run() override;

 private:
  void track_once();
  void remember(std::shared_ptr<platform::TcpClient> socket);

  QString host_;
  int port_;
  std::atomic<bool> stop_{false};
  std::mutex socket_mutex_;
  std::shared_ptr<platform::TcpClient> socket_;
};

}  // namespace velmora::gui

Q_DECLARE_METATYPE(velmora::gui::DeviceList)
