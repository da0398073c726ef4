#pragma once
// What the screens that need a device share: waiting with the event loop
// running, adb runs, a free loopback port, and a simulated device process.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>

namespace velmora::screens {

// A loopback port nothing listens on (the system's pick is far above the
// ports the adb server probes for emulators).
int free_port();

// Runs the event loop until `condition` holds; false after `timeout_ms`.
bool wait_for(const std::function<bool()>& condition, int timeout_ms);

// adb's output (both channels) for `args`, aimed at the server on
// `server_port` when one is given, else at adb's default server.
QByteArray run_adb(const QStringList& args, int server_port = 0, int timeout_ms = 15000);

// `adb connect` of `serial`, then waits until the server lists it as a
// ready device.
bool connect_device(const QString& serial, int server_port = 0);

// A simulated device of a profile (tests/fixtures/profiles/PROFILE.json),
// running for as long as this object lives. Its serial is empty when it
// could not start, or when the screens were built without the simulator.
class SimulatedDevice {
 public:
  explicit SimulatedDevice(const QString& profile);
  ~SimulatedDevice();
  SimulatedDevice(const SimulatedDevice&) = delete;
  SimulatedDevice& operator=(const SimulatedDevice&) = delete;

  // Whether the screens were built with the simulator at all.
  static bool built();
  const QString& serial() const { return serial_; }

 private:
  QString serial_;
  QProcess process_;
};

}  // namespace velmora::screens
