// bench_files: a real Files page (offscreen) lists and shows a device folder
// of 10,000 entries, from refresh_remote until the table holds every row and
// has painted, against `adb shell ls -la` of that folder; alternating, five
// rounds each, medians. Then the memory a listing keeps per entry at 100,000
// entries: the peak resident size of `velmora ls` (and of `velmora --json
// ls`) over that folder less the same over an empty folder, and the growth
// of a page's peak resident size while it lists that folder.
//
// The folders are made on the simulated head unit, unless ANDROID_SERIAL
// and ANDROID_ADB_SERVER_PORT name a device and VELMORA_BENCH_FOLDER a
// folder of it (then only that folder is timed, and nothing is made).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "simdevice/sim_fixture.h"
#include "velmora/core/handler.h"
#include "velmora/gui/pages/files/file_browser.h"
#include "velmora/gui/pages/files/file_table.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using velmora::ADBConfig;
using velmora::ADBHandler;
using velmora::HandlerOptions;

struct Target {
  QString serial;
  int port = 0;
};

std::shared_ptr<ADBHandler> handler_for(const Target& t) {
  ADBConfig::Fields f;
  f.adb_path = QStringLiteral("/usr/bin/adb");
  f.adb_server_port = t.port;
  f.serial = t.serial;
  return std::make_shared<ADBHandler>(ADBConfig::make_shared(f), HandlerOptions{.safe = true});
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

long long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string k = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.rfind(k, 0) == 0) return std::atoll(line.c_str() + k.size());
  return 0;
}

// The peak resident size of a child, in bytes; its output discarded.
long long peak_rss(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "files: cannot start %s\n", argv[0]);
    return -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // The child's own high-water mark, read while it runs: the rusage of a
  // spawned child starts from this (large) process's size.
  int status = 0;
  long long hwm_kb = 0;
  const std::string status_path = "/proc/" + std::to_string(pid) + "/status";
  for (;;) {
    {
      std::ifstream in(status_path);
      std::string line;
      while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) hwm_kb = std::max(hwm_kb, std::atoll(line.c_str() + 6));
    }
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return -1;
    ::usleep(5000);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "files: %s ended with status %d\n", args.back().c_str(), status);
    return -1;
  }
  return hwm_kb * 1024;
}

// Lists `folder` in a shown page; the time from refresh_remote until the
// table holds `rows` rows and has painted, and the longest gap between two
// turns of the UI thread's event loop meanwhile.
struct PaneRun {
  double ms = 0;
  double stall_ms = 0;
  int rows = 0;
  int unsafe = 0;
};

class PaintWatch : public QObject {
 public:
  bool armed = false;
  bool painted = false;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (armed && e->type() == QEvent::Paint) painted = true;
    return QObject::eventFilter(o, e);
  }
};

PaneRun list_in_page(velmora::gui::FileBrowser& page, const QString& folder, int rows, const QString& away) {
  auto& table = *page.remote_table;
  const auto listed = [&](const QString& f, int n) {
    return table.base_dir == f && table.rowCount() == n && table.text(0, 0) == QLatin1String("..");
  };
  // Start from another folder, so that every round lists anew.
  page.jump_remote(away);
  while (!(table.base_dir == away && table.text(0, 0) == QLatin1String("..")))
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  PaintWatch watch;
  table.viewport()->installEventFilter(&watch);
  QElapsedTimer clock;
  double stall = 0;
  qint64 last = 0;
  QTimer tick;
  tick.setInterval(5);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    stall = std::max(stall, static_cast<double>(now - last) / 1e6);
    last = now;
  });
  clock.start();
  tick.start();
  page.jump_remote(folder);
  while (!listed(folder, rows)) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  watch.armed = true;
  table.viewport()->update();
  while (!watch.painted) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  PaneRun r;
  r.ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  const qint64 now = clock.nsecsElapsed();
  r.stall_ms = std::max(stall, static_cast<double>(now - last) / 1e6);
  r.rows = table.rowCount();
  r.unsafe = static_cast<int>(table.unsafe_names.size());
  table.viewport()->removeEventFilter(&watch);
  return r;
}

double adb_ls_ms(const Target& t, const QString& folder) {
  QProcess p;
  QElapsedTimer clock;
  clock.start();
  p.start(QStringLiteral("/usr/bin/adb"),
          {QStringLiteral("-P"), QString::number(t.port), QStringLiteral("-s"), t.serial, QStringLiteral("shell"),
           QStringLiteral("ls -la ") + folder + u'/'});
  p.waitForFinished(120000);
  p.readAllStandardOutput();
  return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

// Child mode: a page lists the folder; prints how far the peak resident
// size grew over the size before the listing, in bytes.
int pane_memory(const Target& t, const QString& folder, int rows) {
  auto handler = handler_for(t);
  if (!handler->connect().success) return 1;
  velmora::gui::FileBrowser page(velmora::gui::PageContext{.handler = handler}, QStringLiteral("/"));
  page.resize(1600, 900);
  page.show();
  auto& table = *page.remote_table;
  while (!(table.base_dir == QStringLiteral("/") && table.text(0, 0) == QLatin1String("..")))
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  const long long before = status_kb("VmRSS");
  page.jump_remote(folder);
  while (!(table.base_dir == folder && table.rowCount() == rows))
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  const long long peak = status_kb("VmHWM");
  std::printf("%lld\n", (peak - before) * 1024);
  std::fflush(stdout);
  page.close_panel();
  std::_Exit(0);
}

void make_folder(const fs::path& p, int entries) {
  fs::create_directories(p);
  for (int i = 0; i < entries; ++i) {
    const fs::path f = p / ("entry_" + std::to_string(i) + (i % 3 == 0 ? ".txt" : i % 3 == 1 ? ".jpg" : ".bin"));
    std::ofstream(f) << (i % 7 == 0 ? "x" : "");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  try {
    if (argc == 6 && std::string(argv[1]) == "--pane-memory")
      return pane_memory({QString::fromUtf8(argv[2]), std::atoi(argv[3])}, QString::fromUtf8(argv[4]),
                         std::atoi(argv[5]));

    std::unique_ptr<velmora::test::SimFixture> sim;
    Target target;
    QString folder = qEnvironmentVariable("VELMORA_BENCH_FOLDER");
    QString big;
    const QString empty = QStringLiteral("/data/local/tmp/bench-empty");
    const bool own = !(qEnvironmentVariableIsSet("ANDROID_SERIAL") &&
                       qEnvironmentVariableIsSet("ANDROID_ADB_SERVER_PORT") && !folder.isEmpty());
    if (own) {
      sim = std::make_unique<velmora::test::SimFixture>();
      auto& dev = sim->start_device("headunit");
      target = {QString::fromStdString(dev.serial()), sim->server_port()};
      const fs::path root = fs::path(dev.sandbox()) / "data/local/tmp";
      make_folder(root / "bench-10k", 10000);
      make_folder(root / "bench-100k", 100000);
      fs::create_directories(root / "bench-empty");
      folder = QStringLiteral("/data/local/tmp/bench-10k");
      big = QStringLiteral("/data/local/tmp/bench-100k");
    } else {
      target = {qEnvironmentVariable("ANDROID_SERIAL"), qEnvironmentVariable("ANDROID_ADB_SERVER_PORT").toInt()};
    }
    auto handler = handler_for(target);
    if (!handler->connect().success) {
      std::fprintf(stderr, "files: the device did not connect\n");
      return 1;
    }
    velmora::gui::FileBrowser page(velmora::gui::PageContext{.handler = handler}, QStringLiteral("/"));
    page.resize(1600, 900);
    page.show();
    // The number of rows: every entry and "..".
    const auto entries = handler->list_dir(folder).unwrap();
    const int rows = static_cast<int>(entries.size()) + 1;
    std::vector<double> listed, baseline, stalls;
    PaneRun last;
    for (int round = 0; round < 5; ++round) {
      last = list_in_page(page, folder, rows, QStringLiteral("/"));
      listed.push_back(last.ms);
      stalls.push_back(last.stall_ms);
      baseline.push_back(adb_ls_ms(target, folder));
    }
    const double l = median(listed);
    const double a = median(baseline);
    std::printf("rows: %d\n", last.rows);
    std::printf("unsafe names: %d\n", last.unsafe);
    std::printf("listed: %.0f ms, adb shell ls -la: %.0f ms\n", l, a);
    std::printf("longest UI-thread stall: %.0f ms (target \u2264 300)\n",
                *std::max_element(stalls.begin(), stalls.end()));
    if (own) {
      const std::string port = std::to_string(target.port);
      const std::string serial = target.serial.toStdString();
      const auto cli = [&](bool json, const QString& f) {
        std::vector<std::string> args{VELMORA_BIN, "--adb-port", port, "-s", serial, "--adb-path", "/usr/bin/adb"};
        if (json) args.push_back("--json");
        args.push_back("ls");
        args.push_back(f.toStdString());
        return peak_rss(args);
      };
      const double n = 100000.0;
      const long long ls_big = cli(false, big), ls_empty = cli(false, empty);
      const long long json_big = cli(true, big), json_empty = cli(true, empty);
      std::printf("velmora ls peak resident: %lld bytes (empty folder: %lld); --json: %lld (%lld)\n", ls_big, ls_empty,
                  json_big, json_empty);
      const double ls_b = static_cast<double>(ls_big - ls_empty) / n;
      const double json_b = static_cast<double>(json_big - json_empty) / n;
      QProcess child;
      child.start(
          QCoreApplication::applicationFilePath(),
          {QStringLiteral("--pane-memory"), target.serial, QString::number(target.port), big, QString::number(100001)});
      child.waitForFinished(300000);
      const double pane_b = child.readAllStandardOutput().trimmed().toDouble() / n;
      std::printf("velmora ls: %.0f bytes per entry, --json: %.0f, the pane: %.0f\n", ls_b, json_b, pane_b);
      std::printf("memory: %.0f bytes per entry at 100000 entries (target \u2264 250)\n",
                  std::max({ls_b, json_b, pane_b}));
    }
    page.close_panel();
    std::printf("files: ratio %.2f (target \u2264 2)\n", l / a);
    std::fflush(stdout);
    // Parked workers may still run: the process ends without destroying them.
    sim.reset();
    std::_Exit(0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "files: %s\n", e.what());
    return 1;
  }
}
