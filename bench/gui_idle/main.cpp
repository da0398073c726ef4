// bench_gui_idle [SECONDS]: what the desktop application costs while nobody
// uses it. The real window (bench_gui_idle_window: the application's own
// start-up) opens a tab on the simulated head unit through Debian's adb on a
// private server (the stand-in scrcpy for its screen), shows every page of the tab in turn and goes back to the
// Terminal page; beside it the baseline, an empty QMainWindow whose focused
// line edit blinks its cursor as the focused widget of any window does. Both
// are then left alone for the same SECONDS (60 by default): CPU seconds of
// each process (utime + stime) and its wake-ups per second (voluntary and
// involuntary context switches summed over its threads), with the window's
// threads that woke listed by name. Targets: at most 0.2 % of a core, and at
// most 2 wake-ups a second more than the baseline.
//
// Private Xvfb; as root in network, pid and mount namespaces of its own
// (loopback only, so that the application's own adb server is private); a
// fresh HOME for each program.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/private_namespace.h"
#include "simdevice/sim_fixture.h"
#include "support/x11/x_windows.h"
#include "velmora/platform/process.h"
#include "velmora/platform/system.h"

namespace fs = std::filesystem;
namespace platform = velmora::platform;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr const char* INNER_MARK = "VELMORA_BENCH_GUI_IDLE_INNER";
constexpr double CPU_TARGET_PERCENT = 0.2;
constexpr double WAKE_TARGET_ABOVE = 2.0;
// After "ready", before the measured time: the last page's work settles.
constexpr auto QUIET = 3s;

std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Thread {
  std::string name;
  long long switches = 0;
  long long ticks = 0;  // utime + stime
};

// utime + stime, fields 14 and 15 of a stat file, counted after the
// command's ")".
long long cpu_ticks(const std::string& stat) {
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 > stat.size()) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string word;
  long long ticks = 0;
  for (int f = 3; f <= 15 && rest >> word; ++f)
    if (f == 14 || f == 15) ticks += std::atoll(word.c_str());
  return ticks;
}

double ticks_to_s(long long ticks) { return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK)); }

struct Sample {
  double cpu_s = 0;
  std::map<int, Thread> threads;
  long long switches() const {
    long long n = 0;
    for (const auto& [tid, t] : threads) n += t.switches;
    return n;
  }
};

long long field(const std::string& status, const std::string& key) {
  const auto at = status.find(key + ":");
  return at == std::string::npos ? 0 : std::atoll(status.c_str() + at + key.size() + 1);
}

Sample sample(int pid) {
  Sample s;
  const fs::path proc = "/proc/" + std::to_string(pid);
  // The process's figure counts the threads that ended too.
  s.cpu_s = ticks_to_s(cpu_ticks(slurp(proc / "stat")));
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(proc / "task", ec)) {
    const std::string status = slurp(task.path() / "status");
    if (status.empty()) continue;
    Thread t;
    t.name = slurp(task.path() / "comm");
    if (!t.name.empty() && t.name.back() == '\n') t.name.pop_back();
    t.switches = field(status, "voluntary_ctxt_switches") + field(status, "nonvoluntary_ctxt_switches");
    t.ticks = cpu_ticks(slurp(task.path() / "stat"));
    s.threads[std::atoi(task.path().filename().c_str())] = t;
  }
  return s;
}

struct Program {
  std::string name;
  std::string home;
  std::unique_ptr<platform::ChildProcess> child;
  // Standard error, in a file: nobody reads a pipe during the idle time.
  std::string err_path() const { return home + "/stderr.txt"; }
};

Program start(const std::string& name, const std::vector<std::string>& argv, const std::string& display) {
  char tmpl[] = "/tmp/velmora-bench-idle-home-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("cannot make a HOME");
  Program p{name, tmpl, nullptr};
  platform::ProcessOptions o;
  o.argv = argv;
  o.env_set = {{"HOME", p.home}, {"DISPLAY", display}, {"QT_QPA_PLATFORM", "xcb"}, {"VELMORA_AUTO_FETCH", "0"}};
#ifdef FAKESCRCPY_EXE
  o.env_set.emplace_back("VELMORA_SCRCPY", FAKESCRCPY_EXE);
#endif
  o.env_unset = {"WAYLAND_DISPLAY", "VELMORA_SELFTEST"};
  o.stdin_mode = platform::Input::Pipe;
  o.stdout_mode = platform::Output::Pipe;
  o.stderr_mode = platform::Output::File;
  const int err = ::open(p.err_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (err < 0) throw std::runtime_error("cannot make " + p.err_path());
  o.output_file = err;
  try {
    p.child = platform::ChildProcess::start(o);
  } catch (...) {
    ::close(err);
    throw;
  }
  ::close(err);
  return p;
}

// Waits for the program's line `word` (such as "ready").
void await_line(Program& p, const std::string& word, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  std::string out;
  while (out.find(word + "\n") == std::string::npos) {
    if (Clock::now() > deadline)
      throw std::runtime_error(p.name + " did not say " + word + ":\n" + slurp(p.err_path()));
    platform::Bytes bytes;
    p.child->read(platform::Stream::Stdout, bytes, platform::Millis(100));
    out.append(bytes.begin(), bytes.end());
    if (!p.child->running())
      throw std::runtime_error(p.name + " ended before it said " + word + ":\n" + slurp(p.err_path()));
  }
}

void stop(Program& p) {
  if (p.child) {
    platform::stop_child(*p.child, platform::Millis(3000));
    p.child->close();
  }
  std::error_code ec;
  if (!p.home.empty()) fs::remove_all(p.home, ec);
}

struct Figure {
  double cpu_s;
  double wakes_per_s;
};

Figure figure(const Sample& a, const Sample& b, double seconds) {
  // Threads that ended meanwhile are left out of both samples.
  long long switches = 0;
  for (const auto& [tid, t] : b.threads) {
    const auto before = a.threads.find(tid);
    switches += t.switches - (before == a.threads.end() ? 0 : before->second.switches);
  }
  return {b.cpu_s - a.cpu_s, static_cast<double>(switches) / seconds};
}

double figure_cpu(const Sample& a, const Sample& b) { return b.cpu_s - a.cpu_s; }

void thread_lines(const Sample& a, const Sample& b, double seconds) {
  struct Row {
    double rate, cpu_s;
    std::string name;
    bool operator<(const Row& o) const { return rate < o.rate; }
  };
  std::vector<Row> rows;
  double ended_cpu = figure_cpu(a, b);
  for (const auto& [tid, t] : b.threads) {
    const auto before = a.threads.find(tid);
    const bool old = before != a.threads.end();
    const double rate = static_cast<double>(t.switches - (old ? before->second.switches : 0)) / seconds;
    const double cpu = ticks_to_s(t.ticks - (old ? before->second.ticks : 0));
    ended_cpu -= cpu;
    if (rate >= 0.05 || cpu > 0)
      rows.push_back({rate, cpu, t.name + (tid == b.threads.begin()->first ? " (UI thread)" : "")});
  }
  std::sort(rows.rbegin(), rows.rend());
  for (const Row& r : rows) std::printf("    %6.2f/s  %.2f s  %s\n", r.rate, r.cpu_s, r.name.c_str());
  std::printf("    (%zu threads; %.2f s of CPU in threads that ended)\n", b.threads.size(), std::max(0.0, ended_cpu));
}

// A private X server; a start that fails (on a busy machine another start
// may take the same display) is tried twice more.
std::unique_ptr<velmora::test::PrivateXServer> x_server() {
  for (int attempt = 1;; ++attempt) {
    try {
      return std::make_unique<velmora::test::PrivateXServer>();
    } catch (const std::runtime_error&) {
      if (attempt == 3) throw;
    }
  }
}

int measure(double seconds) {
  velmora::test::SimFixture sim;
  auto& device = sim.start_device("headunit");
  // One X server each: only one window of a server has the keyboard focus,
  // and both blink a focused cursor.
  const auto x = x_server(), x_baseline = x_server();
  const nlohmann::json target = {{"name", "Cockpit bench"},
                                 {"type", "remote"},
                                 {"adb_host", "127.0.0.1"},
                                 {"adb_port", sim.server_port()},
                                 {"serial", device.serial()}};
  Program baseline = start("the baseline", {BASELINE_EXE}, x_baseline->display());
  Program window = start("the window", {WINDOW_EXE, target.dump()}, x->display());
  int code = 0;
  try {
    await_line(baseline, "ready", 60s);
    await_line(window, "ready", 240s);
    std::this_thread::sleep_for(QUIET);
    window.child->write_stdin(std::string("start\n"));
    const Sample base0 = sample(baseline.child->pid()), win0 = sample(window.child->pid());
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const Sample base1 = sample(baseline.child->pid()), win1 = sample(window.child->pid());
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!baseline.child->running() || !window.child->running())
      throw std::runtime_error("a program ended during the idle time");
    const Figure base = figure(base0, base1, took), win = figure(win0, win1, took);
    window.child->write_stdin(std::string("report\n"));
    await_line(window, "reported", 30s);
    // The window's own lines: its pages, and what woke its UI thread.
    std::istringstream lines(slurp(window.err_path()));
    for (std::string l; std::getline(lines, l);)
      if (l.rfind("bench_gui_idle_window: ", 0) == 0) std::printf("%s\n", l.c_str() + 23);
    std::printf("idle for %.1f s\n", took);
    std::printf("baseline (empty QMainWindow, focused line edit): %.3f s CPU (%.3f %%), %.2f wake-ups/s\n", base.cpu_s,
                100 * base.cpu_s / took, base.wakes_per_s);
    thread_lines(base0, base1, took);
    std::printf("window with a car tab, every page visited:        %.3f s CPU (%.3f %%), %.2f wake-ups/s\n", win.cpu_s,
                100 * win.cpu_s / took, win.wakes_per_s);
    thread_lines(win0, win1, took);
    const double cpu_percent = 100 * win.cpu_s / took;
    const double above = win.wakes_per_s - base.wakes_per_s;
    std::printf("CPU: %.3f %% of a core (target \u2264 %.1f %%)\n", cpu_percent, CPU_TARGET_PERCENT);
    std::printf("wake-ups above the baseline: %.2f/s (target \u2264 %.0f)\n", above, WAKE_TARGET_ABOVE);
    // The last line: the figure furthest from its target, as a ratio.
    const double ratio = std::max(cpu_percent / CPU_TARGET_PERCENT, std::max(0.0, above) / WAKE_TARGET_ABOVE);
    std::printf("gui_idle: ratio %.2f (target \u2264 1)\n", ratio);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_gui_idle: %s\n", e.what());
    code = 1;
  }
  stop(window);
  stop(baseline);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    if (seconds <= 0) {
      std::fprintf(stderr, "usage: bench_gui_idle [SECONDS]\n");
      return 2;
    }
    if (const auto code =
            velmora::bench::rerun_in_private_namespaces(INNER_MARK, "bench_gui_idle", {std::to_string(seconds)}))
      return *code;
    return measure(seconds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_gui_idle: %s\n", e.what());
    return 1;
  }
}
