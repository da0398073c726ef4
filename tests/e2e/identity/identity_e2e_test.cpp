// Device identity and kind detection against simulated devices through
// Debian's real adb.
#include <gtest/gtest.h>

#include "simdevice/sim_fixture.h"
#include "support/test_env.h"
#include "velmora/core/handler.h"

namespace velmora {
namespace {

class IdentityOnDevice : public test::SimDeviceTest {
 protected:
  std::unique_ptr<ADBHandler> handler_for(const test::SimDevice& dev) {
    ADBConfig::Fields f;
    f.adb_path = QStringLiteral("/usr/bin/adb");
    f.adb_server_port = sim().server_port();
    f.serial = QString::fromStdString(dev.serial());
    return std::make_unique<ADBHandler>(ADBConfig::make_shared(f));
  }
};

TEST_F(IdentityOnDevice, DeviceKindOfEachProfile) {
  struct Row {
    const char* profile;
    const char* kind;
    const char* size;
  };
  for (const Row& row : {Row{"phone", "phone", "1080x2400"}, Row{"headunit", "automotive", "1920x720"},
                         Row{"tv", "tv", "3840x2160"}, Row{"watch", "watch", "450x450"}}) {
    SCOPED_TRACE(row.profile);
    auto& dev = sim().start_device(row.profile);
    auto h = handler_for(dev);
    const DeviceKind k = h->device_kind().unwrap();
    EXPECT_EQ(k.kind.toStdString(), row.kind);
    EXPECT_EQ(k.display_size.toStdString(), row.size);
    // The script reaches the device as one command line, unchanged.
    const auto cmds = dev.shell_commands();
    ASSERT_FALSE(cmds.empty());
    EXPECT_EQ(cmds.back(), KIND_SCRIPT);
  }
}

}  // namespace
}  // namespace velmora
