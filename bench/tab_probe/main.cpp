// bench_tab_probe: a new device tab's probe (one `adb shell`, from its start
// to the details) against the five short calls it replaces (quick identity,
// prompt, full property dump, device kind, display scan) run in turn on one
// handler. The simulated head unit through Debian's real adb on a private
// server; the median of several rounds of each.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

#include "simdevice/sim_fixture.h"
#include "velmora/core/handler.h"
#include "velmora/gui/device_tab/device_connect.h"

namespace {

using velmora::ADBConfig;
using velmora::ADBHandler;
using velmora::HandlerOptions;

template <typename F>
double median_ms(int rounds, F&& f) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    QElapsedTimer t;
    t.start();
    f();
    times.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  try {
    velmora::test::SimFixture sim;
    auto& dev = sim.start_device("headunit");
    ADBConfig::Fields f;
    f.adb_path = QStringLiteral("/usr/bin/adb");
    f.adb_server_host = QStringLiteral("127.0.0.1");
    f.adb_server_port = sim.server_port();
    f.serial = QString::fromStdString(dev.serial());
    auto handler = std::make_shared<ADBHandler>(ADBConfig::make_shared(f), HandlerOptions{.safe = true});
    if (!handler->connect().success) {
      std::fprintf(stderr, "tab_probe: the simulated head unit did not connect\n");
      return 1;
    }
    const int rounds = 7;
    bool complete = true;
    std::vector<double> identity_times;
    const double probe = median_ms(rounds, [&] {
      QElapsedTimer t;
      t.start();
      velmora::gui::DeviceProbe p(handler);
      const auto r = p.run(velmora::gui::AdbGate::create(2), [&](const velmora::gui::IdentityPayload&) {
        identity_times.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
      });
      complete = complete && r.info && r.info->contains("kind") && r.displays && !r.displays->empty();
    });
    if (!complete) {
      std::fprintf(stderr, "tab_probe: a probe came back incomplete\n");
      return 1;
    }
    const double baseline = median_ms(rounds, [&] {
      handler->quick_identity();
      handler->shell(velmora::gui::PromptQuery::COMMAND);
      handler->getprop();
      handler->device_kind();
      handler->list_displays(QStringLiteral("adb"));
    });
    const double round_trip = median_ms(rounds, [&] { handler->shell(QStringLiteral("true")); });
    std::sort(identity_times.begin(), identity_times.end());
    std::printf("one adb shell true: %.1f ms\n", round_trip);
    std::printf("probe, start to identity: %.1f ms\n", identity_times[identity_times.size() / 2]);
    std::printf("probe (one adb shell, start to details): %.1f ms\n", probe);
    std::printf("baseline (five calls in turn on one handler): %.1f ms\n", baseline);
    std::printf("tab_probe: ratio %.2f (target \u2264 0.5)\n", probe / baseline);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tab_probe: %s\n", e.what());
    return 1;
  }
}
