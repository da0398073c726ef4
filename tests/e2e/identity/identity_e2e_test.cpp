// Device identity and kind detection against simulated devices through
// Debian's real adb.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "simdevice/sim_fixture.h"
#include "support/sim_handler.h"
#include "support/test_env.h"
#include "velmora/core/handler.h"

namespace velmora {
namespace {

// Starts simulated devices from named profiles, opens a handler on each and checks what it
// reports: kind and display size, the short identity record, and whether the device is a car.
// Fault rules added to the phone profile make its identity query slow or give it a fixed answer.
// The device's own list of received shell commands shows whether the kind script arrived as
// written.
class IdentityOnDevice : public test::SimDeviceTest {
 protected:
  std::unique_ptr<ADBHandler> handler_for(const test::SimDevice& dev, LogCallback log = nullptr) {
    return test::sim_handler(sim(), dev, HandlerOptions{.log_callback = std::move(log)});
  }
  // The phone profile with fault rules.
  static std::string phone_with_faults(const nlohmann::json& faults) {
    return test::SimFixture::profile_with_faults("phone", faults);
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
    // An empty list has no last element, so the test stops here before back() is called.
    ASSERT_FALSE(cmds.empty());
    // Looking at the last command also shows that device_kind() sends nothing after the script.
    EXPECT_EQ(cmds.back(), KIND_SCRIPT);
  }
}

TEST_F(IdentityOnDevice, QuickIdentity) {
  auto& dev = sim().start_device("phone");
  const util::Json id = handler_for(dev)->quick_identity();
  // Collecting the keys by iteration checks their order too: this sequence is not alphabetical, so
  // a JSON type that sorts its keys would fail.
  std::vector<std::string> keys;
  for (auto it = id.begin(); it != id.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"manufacturer", "model", "android_version", "sdk", "device", "abi"}));
  EXPECT_FALSE(id["manufacturer"].get<std::string>().empty());
  EXPECT_TRUE(id["sdk"].is_string());
}

TEST_F(IdentityOnDevice, QuickIdentityOfASlowOrBlankDeviceIsEmpty) {
  // The answer is held back for 3000 ms while the call below allows 0.5 s, so the limit runs out
  // first.
  auto& slow = sim().start_device(
      phone_with_faults(nlohmann::json::array({{{"match", "getprop ro.product.manufacturer;"}, {"delay_ms", 3000}}})));
  std::mutex m;
  QStringList lines;
  // The callback may run on another thread, hence the mutex. The handler is declared after the
  // mutex and the list, so it is destroyed before the objects its callback refers to.
  auto h = handler_for(slow, [&](const QString& line) {
    std::lock_guard lock(m);
    lines << line;
  });
  EXPECT_TRUE(h->quick_identity(Seconds::decimal(0.5)).empty());
  // Held to the end of the test. The second handler below gets no callback, so nothing it does
  // waits for this lock.
  std::lock_guard lock(m);
  ASSERT_FALSE(lines.isEmpty());
  bool unavailable = false;
  for (const QString& l : lines) {
    // A device that gives no identity is no error: whatever is logged about it has to stay at
    // debug level.
    EXPECT_TRUE(l.startsWith(QStringLiteral("[DEBUG] "))) << l.toStdString();
    unavailable = unavailable || l.startsWith(QStringLiteral("[DEBUG] quick identity unavailable: "));
  }
  EXPECT_TRUE(unavailable);

  // The command succeeds, but its first two lines, manufacturer and model, are blank. The result
  // is then empty as a whole, even though 13, 33, panther and arm64 were delivered.
  auto& blank =
      sim().start_device(phone_with_faults(nlohmann::json::array({{{"match", "getprop ro.product.manufacturer;"},
                                                                   {"exit_code", 0},
                                                                   {"stdout", "\n\n13\n33\npanther\narm64\n"}}})));
  EXPECT_TRUE(handler_for(blank)->quick_identity().empty());
}

TEST_F(IdentityOnDevice, IsAutomotiveAsksThePackageManager) {
  auto& car = sim().start_device("headunit");
  EXPECT_TRUE(handler_for(car)->is_automotive().unwrap());
  auto& phone = sim().start_device("phone");
  EXPECT_FALSE(handler_for(phone)->is_automotive().unwrap());
}

}  // namespace
}  // namespace velmora
