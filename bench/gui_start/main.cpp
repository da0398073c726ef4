// bench_gui_start: how long the desktop application takes from the start of
// its process to the first expose of its main window, against a program that
// shows an empty maximised QMainWindow. Private Xvfb; as root in network,
// pid and mount namespaces of its own (loopback only, so the application's
// adb server is private); a fresh HOME for every start; the median of 5
// starts of each, taken in turns. Without a window manager the X server
// exposes a top-level window as it maps it: the time is taken when the
// window titled "Velmora" becomes viewable.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/private_namespace.h"
#include "support/x11/x_windows.h"
#include "velmora/platform/process.h"
#include "velmora/platform/system.h"

namespace fs = std::filesystem;
namespace platform = velmora::platform;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr const char* INNER_MARK = "VELMORA_BENCH_GUI_START_INNER";
constexpr int RUNS = 5;
constexpr double TARGET = 4.0;

double start_ms(velmora::test::XClient& x, const std::string& display, const std::vector<std::string>& argv) {
  char tmpl[] = "/tmp/velmora-bench-home-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("cannot make a HOME");
  const std::string home = tmpl;
  platform::ProcessOptions o;
  o.argv = argv;
  o.env_set = {{"HOME", home}, {"DISPLAY", display}, {"QT_QPA_PLATFORM", "xcb"}, {"VELMORA_AUTO_FETCH", "0"}};
  o.env_unset = {"WAYLAND_DISPLAY", "VELMORA_SELFTEST"};
  o.stdout_mode = platform::Output::Null;
  o.stderr_mode = platform::Output::Null;
  const auto t0 = Clock::now();
  auto child = platform::ChildProcess::start(o);
  const auto window = x.wait_for(velmora::test::titled("Velmora"), 60s);
  const auto t1 = Clock::now();
  if (window) {
    x.close(window->id);
    child->wait(platform::Millis(15000));
  }
  platform::stop_child(*child, platform::Millis(2000));
  child->close();
  std::error_code ec;
  fs::remove_all(home, ec);
  if (!window) throw std::runtime_error(argv.front() + " showed no window titled Velmora");
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int measure() {
  velmora::test::PrivateXServer server;
  velmora::test::XClient x(server.display());
  std::vector<double> app, via_cli, base;
  for (int i = 0; i < RUNS; ++i) {
    base.push_back(start_ms(x, server.display(), {BASELINE_EXE}));
    app.push_back(start_ms(x, server.display(), {VELMORA_GUI_EXE}));
    via_cli.push_back(start_ms(x, server.display(), {VELMORA_EXE, "gui"}));
  }
  auto line = [](const char* what, const std::vector<double>& v) {
    std::printf("%-34s median %7.1f ms  (", what, median(v));
    for (double d : v) std::printf(" %.0f", d);
    std::printf(" )\n");
  };
  line("empty maximised QMainWindow", base);
  line("velmora-gui", app);
  line("velmora gui", via_cli);
  const double ratio = median(app) / median(base);
  std::printf("velmora gui / baseline: %.2f\n", median(via_cli) / median(base));
  std::printf("gui_start: ratio %.2f (target \u2264 %.0f)\n", ratio, TARGET);
  return 0;
}

}  // namespace

int main() {
  try {
    if (const auto code = velmora::bench::rerun_in_private_namespaces(INNER_MARK, "bench_gui_start")) return *code;
    return measure();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_gui_start: %s\n", e.what());
    return 1;
  }
}
