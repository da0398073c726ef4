// bench_tab_memory: what a closed device tab leaves behind. The real main
// window (offscreen) opens a tab on the simulated head unit through Debian's
// adb on a private server, shows every page of the tab in turn, feeds its
// Logcat page a flood of 600,000 threadtime lines (some ten minutes of a
// busy head unit) and closes the tab, three times. The window's resident
// memory once each tab has gone (its deferred deletes and parked workers
// done), against its figure before the first of them was opened (at most
// 15 % more). A first tab without the flood is opened and closed before the
// baseline, so that what any first tab loads for good (fonts, icons, the
// pages' code) counts on both sides.
//
// As root in network, pid and mount namespaces of its own (loopback only);
// a fresh HOME.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support/private_namespace.h"
#include "../support/tab_visit.h"
#include "simdevice/sim_fixture.h"
#include "support/gui/quiet_prompter.h"
#include "velmora/gui/device_tab/device_tab.h"
#include "velmora/gui/device_tab/page_area.h"
#include "velmora/gui/device_tab/page_table.h"
#include "velmora/gui/pages/logcat/logcat_panel.h"
#include "velmora/gui/toolkit/animated_tab_widget.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/window/main_window.h"
#include "velmora/state/engine_hooks.h"
#include "velmora/state/saved_target.h"
#include "velmora/state/settings.h"
#include "velmora/util/json.h"

namespace {

using namespace velmora;

constexpr const char* INNER_MARK = "VELMORA_BENCH_TAB_MEMORY_INNER";
constexpr double TARGET = 1.15;
constexpr int FLOOD_LINES = 600000;
constexpr int PAGE_MS = 400;

// Runs the event loop until `condition` holds, as the application's own loop
// (deferred deletes included).
bool run_until(const std::function<bool()>& condition, int timeout_ms) {
  QElapsedTimer t;
  t.start();
  while (!condition()) {
    if (t.elapsed() > timeout_ms) return false;
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

void settle(int ms) {
  run_until([] { return false; }, ms);
}

using bench::resident_kib;

double mib(long long kib) { return static_cast<double>(kib) / 1024; }

// Threadtime lines of some hundred characters, as the reader hands them on.
gui::LogcatBlockPtr flood_block(int from, int count) {
  static const char levels[] = {'I', 'D', 'W', 'E', 'V'};
  std::string text;
  char buf[200];
  for (int i = from; i < from + count; ++i) {
    std::snprintf(buf, sizeof buf,
                  "12-15 06:58:%02d.%03d  1432  1467 %c ActivityManager: Displayed com.example/.MainActivity "
                  "+%dms Window %d\n",
                  (i / 1000) % 60, i % 1000, levels[(i / 50) % 5], i % 997, i);
    text += buf;
  }
  return std::make_shared<const gui::LogcatBlock>(gui::decode_lines(text.data(), text.size()));
}

// Opens the target's tab, shows every page, floods the Logcat page with
// `flood` lines, closes the tab and waits until it and its workers are gone.
// Gives the number of pages shown.
int cycle(gui::MainWindow& main, const state::SavedTarget& target, int flood) {
  auto [tab, shown] = bench::open_and_visit(main, target, PAGE_MS, run_until);
  if (flood > 0) {
    tab->show_subtab(QStringLiteral("logcat"));
    settle(PAGE_MS);
    auto* logcat = tab->findChild<gui::LogcatPanel*>();
    if (!logcat) throw std::runtime_error("the tab has no Logcat page");
    // Ticks of 6,000 lines, each drawn and painted, as a flood reaches the
    // shown page.
    for (int from = 0; from < flood; from += 6000) {
      logcat->accept_batch({flood_block(from, std::min(6000, flood - from))});
      logcat->render_pending();
      QCoreApplication::processEvents();
    }
    if (logcat->view()->document()->blockCount() < 100000)
      throw std::runtime_error("the Logcat page did not fill its view");
  }
  const int index = main.tabs()->indexOf(tab);
  Q_EMIT main.tabs()->tabCloseRequested(index);
  if (!run_until([&] { return tab.isNull() && gui::parked_threads().isEmpty(); }, 60000)) {
    QStringList names;
    for (QThread* t : gui::parked_threads())
      names << QString::fromLatin1(t->metaObject()->className()) + u'#' + t->objectName();
    throw std::runtime_error(std::string(tab ? "the closed tab is still there" : "the closed tab's workers") +
                             " after 60 s; parked: " + names.join(QStringLiteral(", ")).toStdString());
  }
  // What the close schedules once the tab is gone runs too.
  settle(1000);
  return shown;
}

int measure() {
  QTemporaryDir home;
  setenv("HOME", home.path().toUtf8().constData(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("VELMORA_AUTO_FETCH", "0", 1);
#ifdef FAKESCRCPY_EXE
  setenv("VELMORA_SCRCPY", FAKESCRCPY_EXE, 1);
#endif
  int argc = 1;
  char name[] = "bench_tab_memory";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  settings::install_engine_hooks();
  gui::test::QuietPrompter quiet;
  velmora::test::SimFixture sim;
  auto& device = sim.start_device("headunit");
  settings::set(QStringLiteral("adb_path"), util::to_json(QStringLiteral("/usr/bin/adb")));
  const state::SavedTarget target = state::SavedTarget::from_json(util::json_parse(nlohmann::json{
      {"name", "Cockpit bench"},
      {"type", "remote"},
      {"adb_host", "127.0.0.1"},
      {"adb_port", sim.server_port()},
      {"serial", device.serial()}}.dump()));
  int code = 0;
  {
    gui::MainWindow main(nullptr, gui::LocalAdbServer{QStringLiteral("127.0.0.1"), sim.server_port(), false});
    main.resize(1600, 900);
    main.show();
    settle(1000);
    const long long start = resident_kib();
    const int pages = cycle(main, target, 0);
    const long long before = resident_kib();
    std::printf("tab: %d pages shown; resident %.1f MiB with the window alone, %.1f MiB after a first tab closed\n",
                pages, mib(start), mib(before));
    double worst = 0;
    for (int round = 1; round <= 3; ++round) {
      cycle(main, target, FLOOD_LINES);
      const long long after = resident_kib();
      worst = std::max(worst, static_cast<double>(after) / static_cast<double>(before));
      std::printf("tab: resident %.1f MiB after tab %d (every page, %d Logcat lines) closed\n", mib(after), round,
                  FLOOD_LINES);
    }
    std::printf("tab: ratio %.2f (target \u2264 %g): resident after a closed tab against before it opened\n", worst,
                TARGET);
    std::printf("tab_memory: ratio %.2f (target \u2264 %g)\n", worst, TARGET);
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  run_until([] { return gui::parked_threads().isEmpty(); }, 20000);
  return code;
}

}  // namespace

int main() {
  try {
    if (const auto code = velmora::bench::rerun_in_private_namespaces(INNER_MARK, "bench_tab_memory")) return *code;
    return measure();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_tab_memory: %s\n", e.what());
    return 1;
  }
}
