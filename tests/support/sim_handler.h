#pragma once
// Handlers for a simulated device: Debian's adb on the fixture's private
// server, the device's serial. Link velmora_core and velmora_simdevice_fixture.
#include <memory>
#include <utility>

#include "simdevice/sim_fixture.h"
#include "velmora/config.h"
#include "velmora/core/handler.h"

namespace velmora::test {

// `f` carries whatever else the test sets; the three fields above win.
inline std::shared_ptr<ADBConfig> sim_config(const SimFixture& sim, const SimDevice& dev, ADBConfig::Fields f = {}) {
  f.adb_path = QStringLiteral("/usr/bin/adb");
  f.adb_server_port = sim.server_port();
  f.serial = QString::fromStdString(dev.serial());
  return ADBConfig::make_shared(f);
}

inline std::unique_ptr<ADBHandler> sim_handler(const SimFixture& sim, const SimDevice& dev, HandlerOptions options = {},
                                               ADBConfig::Fields f = {}) {
  return std::make_unique<ADBHandler>(sim_config(sim, dev, std::move(f)), std::move(options));
}

}  // namespace velmora::test
