// bench_cli: the `velmora` command against plain adb (and against the
// stand-in adb) on the simulated device, each figure beside its baseline
// measured in the same run. The median of the ratios of at least nine
// alternating rounds counts, with more rounds while they cannot yet tell
// whether the target is met; their spread is printed beside it.
// A device command of velmora always runs the connect sequence of a network
// serial first, so the adb baselines of device commands run it too.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "simdevice/sim_fixture.h"
#include "support/test_env.h"
#include "velmora/platform/process.h"

namespace {

namespace fs = std::filesystem;
using velmora::test::RunResult;
using velmora::test::SimDevice;
using velmora::test::SimFixture;
using Argv = std::vector<std::string>;
using Env = std::vector<std::pair<std::string, std::string>>;

std::string joined(const Argv& argv) {
  std::string s;
  for (const auto& a : argv) s += (s.empty() ? "" : " ") + a;
  return s;
}

double children_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_CHILDREN, &u);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

struct Time {
  double wall = 0;
  double cpu = 0;  // user and system time of the program and the children it waited for
};

// Runs the program with its output discarded, in seconds. A failed run ends
// the benchmark with the program's own words.
Time timed(const Argv& argv, const Env& env = {}) {
  velmora::platform::ProcessOptions o;
  o.argv = argv;
  o.env_set = env;
  o.stdin_mode = velmora::platform::Input::Null;
  o.stdout_mode = velmora::platform::Output::Null;
  o.stderr_mode = velmora::platform::Output::Null;
  const double cpu_before = children_cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  auto child = velmora::platform::ChildProcess::start(o);
  const auto code = child->wait(velmora::platform::Millis(-1));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = children_cpu_seconds() - cpu_before;
  if (!code || *code != 0) {
    std::vector<std::string> extra;
    for (const auto& [k, v] : env) extra.push_back(k + "=" + v);
    const RunResult again = velmora::test::run_program(argv, nullptr, 120.0, extra);
    throw std::runtime_error(joined(argv) + " failed (exit " + std::to_string(code.value_or(-1)) + "): " + again.err +
                             again.out.substr(0, 400));
  }
  return {seconds, cpu};
}

// Runs the program and returns what it printed, for the checks before timing.
RunResult checked(const Argv& argv, const Env& env = {}) {
  std::vector<std::string> extra;
  for (const auto& [k, v] : env) extra.push_back(k + "=" + v);
  RunResult r = velmora::test::run_program(argv, nullptr, 300.0, extra);
  if (r.exit_code != 0)
    throw std::runtime_error(joined(argv) + " failed (exit " + std::to_string(r.exit_code) + "): " + r.err);
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Figure {
  std::string name;
  double target = 0;
  double ratio = 0;  // the median of the rounds' ratios (or of their milliseconds)
};

std::vector<Figure> figures;

struct Spread {
  double median = 0;
  double min = 0;
  double max = 0;
};

Spread spread(const std::vector<double>& v) {
  return {median(v), *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end())};
}

// Whether the median of the ratios could still lie on either side of the
// target: the target sits inside the median's distribution-free confidence
// interval of about 90 % (the order statistics n/2 ± 0.82·√n).
bool undecided(std::vector<double> ratios, double target) {
  std::sort(ratios.begin(), ratios.end());
  const double n = static_cast<double>(ratios.size());
  const double half = 0.8224 * std::sqrt(n);
  const auto rank = [&](double r) { return static_cast<std::size_t>(std::clamp(r, 0.0, n - 1)); };
  const double low = ratios[rank(std::floor(n / 2 - half))];
  const double high = ratios[rank(std::ceil(n / 2 + half) - 1)];
  return low <= target && target <= high;
}

// How many rounds a figure takes: at least `least`; after them more rounds,
// up to `most`, while the rounds cannot yet tell whether the target is met,
// so that a figure near its target does not fall on either side of it by
// the luck of one run.
struct Rounds {
  int least = 9;
  int most = 27;
};

// What a figure divides: the rounds' elapsed times, or their processor times.
enum class Basis { Wall, Cpu };

// Figures a measure adds to its ratio, from the same rounds: the processor
// times' ratio, and the subject's elapsed time beyond its baseline's in
// milliseconds (what velmora itself adds to the adb commands it runs).
struct Also {
  std::optional<double> cpu_target;
  std::optional<double> own_ms_target;
};

// Rounds of one run of the baseline and one of the subject, the order
// changing from round to round, after one untimed run of each (a cold first
// run says nothing about the program). A round's ratio is its subject's time
// over its baseline's, measured moments apart, so that a change of the
// machine's load between rounds moves both; the figure is the median of the
// rounds' ratios, printed with their spread.
void measure_rounds(const std::string& name, const std::string& baseline_name, double target, Rounds rounds,
                    const std::function<Time()>& subject, const std::function<Time()>& baseline,
                    Basis basis = Basis::Wall, const Also& also = {}) {
  subject();
  baseline();
  std::vector<double> s, b, sc, bc, ratios, cpu_ratios, own_ms;
  auto add = [](const Time& t, std::vector<double>& wall, std::vector<double>& cpu) {
    wall.push_back(t.wall);
    cpu.push_back(t.cpu);
  };
  auto any_undecided = [&] {
    return undecided(ratios, target) || (also.cpu_target && undecided(cpu_ratios, *also.cpu_target)) ||
           (also.own_ms_target && undecided(own_ms, *also.own_ms_target));
  };
  for (int i = 0; i < rounds.least || (i < rounds.most && any_undecided()); ++i) {
    if (i % 2 == 0) {
      add(baseline(), b, bc);
      add(subject(), s, sc);
    } else {
      add(subject(), s, sc);
      add(baseline(), b, bc);
    }
    cpu_ratios.push_back(sc.back() / bc.back());
    ratios.push_back(basis == Basis::Wall ? s.back() / b.back() : cpu_ratios.back());
    own_ms.push_back((s.back() - b.back()) * 1000);
  }
  const Spread r = spread(ratios);
  const Spread c = spread(cpu_ratios);
  std::printf(
      "%-32s %8.1f ms (cpu %7.1f)   %-36s %8.1f ms (cpu %7.1f)   cpu ratio %.2f [%.2f-%.2f]   "
      "ratio %.2f [%.2f-%.2f] of %zu rounds (target ≤ %.2f)\n",
      name.c_str(), median(s) * 1000, median(sc) * 1000, baseline_name.c_str(), median(b) * 1000, median(bc) * 1000,
      c.median, c.min, c.max, r.median, r.min, r.max, ratios.size(), target);
  figures.push_back({name, target, r.median});
  if (also.cpu_target) {
    std::printf("%-32s processor time: ratio %.2f [%.2f-%.2f] (target ≤ %.2f)\n", name.c_str(), c.median, c.min, c.max,
                *also.cpu_target);
    figures.push_back({name + ", processor time", *also.cpu_target, c.median});
  }
  if (also.own_ms_target) {
    const Spread o = spread(own_ms);
    std::printf("%-32s beyond its baseline: %.1f ms [%.1f-%.1f] (target ≤ %.1f ms)\n", name.c_str(), o.median, o.min,
                o.max, *also.own_ms_target);
    figures.push_back({name + ", own milliseconds", *also.own_ms_target, o.median});
  }
  std::fflush(stdout);
}

// The same for programs: the subject and the baseline are each a list of
// programs run in turn; `prepare` runs untimed before every run.
void measure(const std::string& name, const std::string& baseline_name, double target, Rounds rounds,
             const std::vector<Argv>& subject, const std::vector<Argv>& baseline, const Env& env = {},
             const std::function<void()>& prepare = {}, const Also& also = {}) {
  auto run_all = [&](const std::vector<Argv>& programs) {
    if (prepare) prepare();
    Time sum;
    for (const auto& argv : programs) {
      const Time t = timed(argv, env);
      sum.wall += t.wall;
      sum.cpu += t.cpu;
    }
    return sum;
  };
  measure_rounds(
      name, baseline_name, target, rounds, [&] { return run_all(subject); }, [&] { return run_all(baseline); },
      Basis::Wall, also);
}

void write_random_file(const fs::path& path, std::size_t bytes) {
  std::mt19937_64 gen(20261215);
  std::vector<std::uint64_t> block(1 << 16);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::size_t done = 0; done < bytes;) {
    for (auto& w : block) w = gen();
    const std::size_t n = std::min(bytes - done, block.size() * sizeof(std::uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    done += n;
  }
}

std::size_t count_lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

int run() {
  const std::string why = SimFixture::sandbox_support();
  if (!why.empty()) {
    std::printf("cli: the simulated device cannot run here: %s\n", why.c_str());
    return 77;
  }
  SimFixture sim;
  SimDevice& dev = sim.start_device("phone");
  const std::string port = std::to_string(sim.server_port());
  const std::string serial = dev.serial();
  const Argv adb = {"/usr/bin/adb", "-P", port};
  const Argv adb_s = {"/usr/bin/adb", "-P", port, "-s", serial};
  const Argv velmora = {VELMORA_BIN, "--adb-path", "/usr/bin/adb", "--adb-port", port, "-s", serial};
  auto with = [](Argv head, const Argv& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // What velmora runs before any command for a network serial, then the
  // command itself: `adb connect`, `wait-for-device`, `get-state`.
  auto with_connect = [&](const std::vector<Argv>& commands) {
    std::vector<Argv> all = {with(adb, {"connect", serial}), with(adb_s, {"wait-for-device"}),
                             with(adb_s, {"get-state"})};
    all.insert(all.end(), commands.begin(), commands.end());
    return all;
  };

  // Start-up.
  if (checked({VELMORA_BIN, "-V"}).out.rfind("velmora ", 0) != 0)
    throw std::runtime_error("velmora -V printed no version");
  measure("velmora -V", "a Qt Core program", 1.3, {31, 45}, {{VELMORA_BIN, "-V"}}, {{QT_CORE_ONLY_BIN}});

  // One device command, with the connect sequence of a network serial.
  checked(with(velmora, {"shell", "true"}));
  measure("velmora -s DEV shell true", "connect sequence, adb shell true", 1.2, {21, 45},
          {with(velmora, {"shell", "true"})}, with_connect({with(adb_s, {"shell", "true"})}), {}, {},
          Also{.cpu_target = std::nullopt, .own_ms_target = 10.0});

  // A folder of 10,000 files.
  const fs::path big = fs::path(dev.sandbox()) / "storage/emulated/0/big";
  fs::create_directories(big);
  const char* const extensions[] = {".txt", ".jpg", ".png", ".mp4", ".apk", ".log",    ".json",
                                    ".xml", ".zip", ".pdf", ".mp3", ".dat", ".tar.gz", ""};
  for (int i = 0; i < 10000; ++i)
    std::ofstream(big / ("file_" + std::to_string(i) + extensions[i % std::size(extensions)])) << i;
  const RunResult listed = checked(with(velmora, {"ls", "/sdcard/big"}));
  if (count_lines(listed.out) < 10000)
    throw std::runtime_error("velmora ls listed " + std::to_string(count_lines(listed.out)) + " lines");
  measure("velmora ls (10,000 files)", "connect sequence, adb shell ls -la", 1.3, {11, 21},
          {with(velmora, {"ls", "/sdcard/big"})}, with_connect({with(adb_s, {"shell", "ls", "-la", "/sdcard/big"})}));
  // The listing's parse alone, as velmora ls parses the device's reply, in
  // processor time against the adb client's for the same listing: per entry
  // the same ratio. The reply is the one the device gives adb.
  const fs::path reply = fs::path(velmora::test::make_temp_dir("bench")) / "ls-reply.txt";
  std::ofstream(reply, std::ios::binary) << checked(with(adb_s, {"shell", "ls", "-la", "/sdcard/big/"})).out;
  const Argv parse = {LS_PARSE_BIN, reply.string()};
  if (checked(parse).out.find(" 10000\n") == std::string::npos)
    throw std::runtime_error("the listing's parse did not read 10,000 rows: " + checked(parse).out);
  measure_rounds(
      "ls parsing (10,000 entries)", "the adb client's processor time", 3.0, {11, 21},
      [&] {
        const double cpu = std::stod(checked(parse).out);
        return Time{cpu, cpu};
      },
      [&] {
        return timed(with(adb_s, {"shell", "ls", "-la", "/sdcard/big/"}));
      },
      Basis::Cpu);

  // 300,000 log lines from the stand-in adb.
  const fs::path work = velmora::test::make_temp_dir("bench");
  const fs::path log = work / "logcat.txt";
  {
    std::ofstream out(log, std::ios::binary);
    for (int i = 0; i < 300000; ++i)
      out << "12-15 20:31:55." << (100 + i % 900) << "  " << (1000 + i % 50) << "  " << (2000 + i % 70)
          << " I ActivityManager: "
          << "Start proc " << i << ":com.example.app/u0a" << (i % 200) << " for service {com.example.app/.Sync}\n";
  }
  const fs::path scenario = work / "scenario.json";
  std::ofstream(scenario) << R"({"rules": [{"match": "logcat", "stdout_file": ")" << log.string()
                          << R"("}], "default": {"stdout": "device\n"}})";
  const Env fake_env = {{"FAKEADB_SCENARIO", scenario.string()}};
  // The private server answers velmora's readiness check, so no server is
  // started on the default port; the stand-in adb runs the commands.
  const Argv velmora_fake = {VELMORA_BIN, "--adb-path", FAKEADB_BIN, "--adb-port", port, "-s", "emulator-5554"};
  const RunResult dumped = checked(with(velmora_fake, {"logcat", "--dump"}), fake_env);
  if (count_lines(dumped.out) != 300000)
    throw std::runtime_error("velmora logcat --dump printed " + std::to_string(count_lines(dumped.out)) + " lines");
  // For reference only: any relay loses to the stand-in writing straight to
  // /dev/null by the cost of one pipe, so the figure that counts has the
  // stand-in piped through cat as its baseline.
  measure("velmora logcat --dump (reference)", "the stand-in adb to /dev/null", 1.3, {9, 9},
          {with(velmora_fake, {"logcat", "--dump"})}, {{FAKEADB_BIN, "-s", "emulator-5554", "logcat", "-d"}}, fake_env);
  figures.pop_back();
  measure("velmora logcat --dump (300,000)", "the stand-in adb piped through cat", 1.1, {11, 17},
          {with(velmora_fake, {"logcat", "--dump"})},
          {{"/bin/sh", "-c", std::string(FAKEADB_BIN) + " -s emulator-5554 logcat -d | cat"}}, fake_env);

  // Transfers of 100 MB, their output (velmora's progress, adb's summary)
  // into /dev/null: adb draws no progress for either.
  const fs::path payload = work / "payload.bin";
  write_random_file(payload, 100u << 20);
  measure("velmora push (100 MB)", "connect sequence, adb push", 1.1, {15, 35},
          {with(velmora, {"push", payload.string(), "/data/local/tmp/v.bin"})},
          with_connect({with(adb_s, {"push", payload.string(), "/data/local/tmp/a.bin"})}), {}, {},
          Also{.cpu_target = 1.2, .own_ms_target = std::nullopt});
  const fs::path pulled_v = work / "pulled_v.bin";
  const fs::path pulled_a = work / "pulled_a.bin";
  measure(
      "velmora pull (100 MB)", "connect sequence, adb pull", 1.1, {15, 35},
      {with(velmora, {"pull", "/data/local/tmp/v.bin", pulled_v.string()})},
      with_connect({with(adb_s, {"pull", "/data/local/tmp/a.bin", pulled_a.string()})}), {},
      [&] {
        fs::remove(pulled_v);
        fs::remove(pulled_a);
      },
      Also{.cpu_target = 1.2, .own_ms_target = std::nullopt});
  // The rounds' order alternates, so the last run may be adb's, whose
  // preparation removed velmora's file: the check pulls once more.
  fs::remove(pulled_v);
  checked(with(velmora, {"pull", "/data/local/tmp/v.bin", pulled_v.string()}));
  if (fs::file_size(pulled_v) != fs::file_size(payload)) throw std::runtime_error("the pulled file differs in size");

  const Figure* worst = &figures.front();
  for (const Figure& f : figures)
    if (f.ratio / f.target > worst->ratio / worst->target) worst = &f;
  std::printf("worst: %s (%.2f against its target %.2f)\n", worst->name.c_str(), worst->ratio, worst->target);
  std::printf("cli: ratio %.2f (target ≤ %.2f)\n", worst->ratio, worst->target);
  return 0;
}

}  // namespace

int main() {
  velmora::test::temp_home();
  try {
    return run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_cli: %s\n", e.what());
    return 1;
  }
}
