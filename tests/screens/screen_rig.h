#pragma once
// What the screens that need a device share: waiting with the event loop
// running, adb runs, a free loopback port, and a simulated device process.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

#include "support/gui/quiet_prompter.h"
#include "velmora/gui/device_tab/device_tab.h"
#include "velmora/gui/toolkit/prompter.h"
#include "velmora/state/saved_target.h"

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

// A simulated device of a profile (tests/fixtures/profiles/PROFILE.json, or
// the profile file PROFILE when it holds a slash),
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

// A private adb server with one simulated device of the given profile;
// both end with it.
class DeviceRig {
 public:
  explicit DeviceRig(const QString& profile) : port_(free_port()), device_(profile) {
    if (!SimulatedDevice::built()) throw std::runtime_error("built without the simulated device");
    if (device_.serial().isEmpty()) throw std::runtime_error("the simulated device did not start");
    run_adb({QStringLiteral("start-server")}, port_);
    if (!connect_device(device_.serial(), port_)) throw std::runtime_error("adb did not list the simulated device");
  }
  ~DeviceRig() { run_adb({QStringLiteral("kill-server")}, port_); }
  DeviceRig(const DeviceRig&) = delete;
  DeviceRig& operator=(const DeviceRig&) = delete;

  state::SavedTarget target(const char* name) const {
    return state::SavedTarget::from_json({{"name", name},
                                          {"type", "remote"},
                                          {"adb_host", "127.0.0.1"},
                                          {"adb_port", port_},
                                          {"serial", device_.serial().toStdString()}});
  }

 private:
  int port_;
  SimulatedDevice device_;
};

// A screen never blocks on a box or a file dialog.
using QuietPrompter = gui::test::QuietPrompter;

// The screens of a device tab: the dark theme; a tab on the rig's device,
// shown at 1600x900 once its details are in, and its close; waiting for the
// details; a page shown and grabbed; and the whole of it on the simulated
// head unit.
void dark_theme();
std::unique_ptr<gui::DeviceTab> connected_tab(const DeviceRig& rig, const char* name);
void close_tab(std::unique_ptr<gui::DeviceTab>& tab);
void await_details(gui::DeviceTab& tab);
void shoot_page(gui::DeviceTab& tab, const QString& key, const QString& file);
void on_head_unit(const std::function<void(gui::DeviceTab&)>& shoot);

}  // namespace velmora::screens
