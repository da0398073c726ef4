// The end-to-end figure of bench_console: the real Terminal page (a
// ShellPanel in a window of its own, on a private Xvfb) on the simulated
// phone through Debian's adb on a private server port, against Debian's
// qterminal (when installed) on the same Xvfb in the same run, given the
// same stream: `cat` of a file of LINES lines of 80 columns on the device.
//
// Both are measured the same way, from outside, by polling screenshots of
// the program's window (XGetImage) every 2 ms: the time from the moment the
// command is let go (Enter in the console; for qterminal its shell, already
// running, stops waiting on a pipe and starts `adb shell cat`) to the last
// change of the window's pixels, and the longest time the window's pixels
// stood still between the first and the last change. The console's own
// process also reports when the last line was drawn, the longest gap of a
// 10 ms timer on its UI thread (the stall) and whether the saved history
// holds exactly the typed line and the stream.
#include "end_to_end.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "simdevice/sim_fixture.h"
#include "support/x11/x_windows.h"
#include "velmora/config.h"
#include "velmora/core/handler.h"
#include "velmora/gui/pages/page_context.h"
#include "velmora/gui/pages/scrollback.h"
#include "velmora/gui/pages/terminal/android_shell_widget.h"
#include "velmora/gui/pages/terminal/ansi_console.h"
#include "velmora/gui/pages/terminal/shell_panel.h"
#include "velmora/platform/process.h"
#include "velmora/platform/system.h"

namespace velmora::bench::console {

namespace {

namespace fs = std::filesystem;
namespace platform = velmora::platform;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* WINDOW_TITLE = "velmora-console-bench";
constexpr int WIDTH = 1000, HEIGHT = 700;
constexpr const char* DEVICE_FILE = "/data/local/tmp/flood.txt";

// Line i of the stream: its number and letters up to 80 columns.
std::string stream_line(long i) {
  char head[16];
  std::snprintf(head, sizeof head, "%07ld ", i);
  std::string line = head;
  while (line.size() < 80) line += "abcdefghij"[line.size() % 10];
  return line + '\n';
}

// ---- the console's side (a process of its own, on the Xvfb) ----

// With VELMORA_BENCH_CONSOLE_TRACE naming a file, the console's process
// writes there every event of its UI thread that took 4 ms or more during
// the stream (when it began and how long it took, in ms from Enter, its
// receiver and type), and every paint of the console's view: what the
// longest screen gaps are made of. Its first line gives the steady clock's
// reading at Enter, in ms.
class TracingApp : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    if (!tracing_) return QApplication::notify(receiver, event);
    const qint64 begin = clock_.nsecsElapsed();
    ++depth_;
    const bool r = QApplication::notify(receiver, event);
    --depth_;
    const qint64 took = clock_.nsecsElapsed() - begin;
    const bool paint = event->type() == QEvent::Paint && receiver == view_;
    if (paint || (depth_ == 0 && took >= 4'000'000))
      std::fprintf(trace_, "%9.3f %7.3f %s%s%s %d\n", static_cast<double>(begin) / 1e6, static_cast<double>(took) / 1e6,
                   receiver->metaObject()->className(), receiver->objectName().isEmpty() ? "" : " ",
                   receiver->objectName().toLocal8Bit().constData(), static_cast<int>(event->type()));
    return r;
  }
  void start_trace(QObject* view) {
    const QByteArray path = qgetenv("VELMORA_BENCH_CONSOLE_TRACE");
    if (path.isEmpty() || !(trace_ = std::fopen(path.constData(), "w"))) return;
    view_ = view;
    clock_.start();
    std::fprintf(trace_, "start %.3f\n",
                 std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count());
    tracing_ = true;
  }
  void stop_trace() {
    if (!tracing_) return;
    tracing_ = false;
    std::fclose(trace_);
  }

 private:
  bool tracing_ = false;
  int depth_ = 0;
  QObject* view_ = nullptr;
  std::FILE* trace_ = nullptr;
  QElapsedTimer clock_;
};

int page_main(int argc, char** argv) {
  // bench_console --page ADB_PORT SERIAL FILE LINES
  if (argc < 6) return 2;
  TracingApp app(argc, argv);
  // A steady caret: a blinking one would change the screen after the end.
  QApplication::setCursorFlashTime(0);
  const QString serial = QString::fromLocal8Bit(argv[3]);
  const QString file = QString::fromLocal8Bit(argv[4]);
  const long lines = std::atol(argv[5]);
  ADBConfig::Fields f;
  f.adb_path = QStringLiteral("/usr/bin/adb");
  f.adb_server_port = QString::fromLocal8Bit(argv[2]);
  f.serial = serial;
  auto handler = std::make_shared<ADBHandler>(ADBConfig::make_shared(f));
  QWidget window;
  window.setWindowTitle(QString::fromLatin1(WINDOW_TITLE));
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* panel = new gui::ShellPanel(gui::PageContext{.handler = handler}, QStringLiteral("bench"), &window);
  layout->addWidget(panel);
  window.resize(WIDTH, HEIGHT);
  window.show();
  gui::AndroidShellWidget& w = *panel->android_widget;
  QElapsedTimer wait;
  wait.start();
  const auto prompt_shown = [&] {
    return !w.term->shown_prompt().isEmpty() && !w.term->prompt_due() && w.term->queued_chars() == 0;
  };
  while (!(w.shell_open() && w.term->toPlainText().contains(QStringLiteral("● Connected")) && prompt_shown()) &&
         wait.elapsed() < 30000)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  if (!prompt_shown()) {
    std::printf("failed the shell did not open\n");
    return 1;
  }
  const QString command = QStringLiteral("cat ") + file;
  // The UI thread's longest stall: the longest gap of a 10 ms timer.
  qint64 stall = 0;
  QElapsedTimer gap;
  QTimer ticker;
  ticker.setInterval(10);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    stall = std::max(stall, gap.elapsed());
    gap.restart();
  });
  bool go = false;
  QSocketNotifier in(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&in, &QSocketNotifier::activated, [&] {
    char c[64];
    if (::read(STDIN_FILENO, c, sizeof c) > 0) go = true;
    in.setEnabled(false);
  });
  std::printf("ready\n");
  std::fflush(stdout);
  while (!go) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  QElapsedTimer t;
  t.start();
  w.term->setFocus();
  for (QChar c : command) {
    QKeyEvent press(QEvent::KeyPress, c.toUpper().unicode(), Qt::NoModifier, QString(c));
    QApplication::sendEvent(w.term, &press);
  }
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  gap.start();
  ticker.start();
  app.start_trace(w.term->viewport());
  QApplication::sendEvent(w.term, &enter);
  // Drawn: the prompt is back below the stream's last line.
  const QString last = QString::fromStdString(stream_line(lines - 1)).chopped(1);
  const auto drawn = [&] {
    if (!prompt_shown()) return false;
    const QTextBlock end = w.term->document()->lastBlock();
    return end.previous().text() == last;
  };
  // Looked at every 5 ms, between the console's own events (a busy loop
  // would take the UI thread from it).
  double drawn_s = 0;
  long long max_queued = 0;
  QTimer look;
  look.setInterval(5);
  QObject::connect(&look, &QTimer::timeout, [&] {
    max_queued = std::max<long long>(max_queued, w.term->queued_chars());
    if (drawn_s == 0 && (drawn() || t.elapsed() > 300000)) drawn_s = static_cast<double>(t.nsecsElapsed()) / 1e9;
  });
  look.start();
  while (drawn_s == 0) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  look.stop();
  // On screen too before the save, which holds the UI thread for a while: a
  // paint still due would only come after it.
  w.term->viewport()->repaint();
  app.stop_trace();

  ticker.stop();
  // The history: the typed line after its prompt, then exactly the stream.
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("save.log"));
  w.term->scrollback().save_job()(path);
  QFile saved(path);
  bool exact = false;
  if (saved.open(QIODevice::ReadOnly)) {
    const QByteArray all = saved.readAll();
    QByteArray expected = (command + u'\n').toUtf8();
    const qsizetype head = all.indexOf(expected);
    if (head >= 0) {
      QByteArray stream;
      stream.reserve(static_cast<qsizetype>(lines) * 81);
      for (long i = 0; i < lines; ++i) stream += QByteArray::fromStdString(stream_line(i));
      exact = all.mid(head + expected.size(), stream.size()) == stream &&
              all.size() - (head + expected.size() + stream.size()) < 200;  // only the next prompt follows
    }
  }
  std::printf("done %.3f %lld %lld %s\n", drawn_s, static_cast<long long>(stall), max_queued,
              exact ? "exact" : "differs");
  std::fflush(stdout);
  // Wait to be told to go (the parent takes its last screenshots first).
  in.setEnabled(true);
  go = false;
  while (!go) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return 0;
}

// ---- the measuring side ----

// Screenshots of one window, on a thread of its own with a connection of
// its own: when its pixels changed.
class ScreenWatch {
 public:
  ScreenWatch(const std::string& display, std::uint32_t window) : window_(window) {
    c_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c_)) throw std::runtime_error("no X connection for the screenshots");
    thread_ = std::thread([this] { run(); });
  }
  ~ScreenWatch() {
    stop_ = true;
    thread_.join();
    xcb_disconnect(c_);
  }
  // The times of change so far.
  std::vector<Clock::time_point> changes() {
    std::lock_guard lock(m_);
    return changes_;
  }
  Clock::time_point last_change() {
    std::lock_guard lock(m_);
    return changes_.empty() ? Clock::time_point() : changes_.back();
  }
  // Waits until the pixels stood still for `quiet`.
  void settle(std::chrono::milliseconds quiet, std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      const auto last = last_change();
      if (Clock::now() - last >= quiet) return;
      std::this_thread::sleep_for(10ms);
    }
  }

 private:
  void run() {
    std::uint64_t previous = 0;
    while (!stop_) {
      auto* geo = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window_), nullptr);
      if (geo) {
        auto* image = xcb_get_image_reply(
            c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, 0, 0, geo->width, geo->height, ~0u), nullptr);
        const auto at = Clock::now();
        if (image) {
          const std::uint8_t* data = xcb_get_image_data(image);
          const int n = xcb_get_image_data_length(image);
          std::uint64_t h = 1469598103934665603ull;  // FNV-1a over 64-bit words
          int i = 0;
          for (; i + 8 <= n; i += 8) {
            std::uint64_t v;
            std::memcpy(&v, data + i, 8);
            h = (h ^ v) * 1099511628211ull;
          }
          for (; i < n; ++i) h = (h ^ data[i]) * 1099511628211ull;
          if (h != previous) {
            previous = h;
            std::lock_guard lock(m_);
            changes_.push_back(at);
          }
          std::free(image);
        }
        std::free(geo);
      }
      std::this_thread::sleep_for(2ms);
    }
  }

  xcb_connection_t* c_ = nullptr;
  std::uint32_t window_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  std::vector<Clock::time_point> changes_;
};

struct Figure {
  double seconds = 0;     // from the start to the last change
  double longest_ms = 0;  // pixels standing still between the first and the last change
  bool ok = false;
};

Figure figure_of(const std::vector<Clock::time_point>& changes, Clock::time_point start) {
  Figure f;
  std::vector<Clock::time_point> after;
  for (auto t : changes)
    if (t > start) after.push_back(t);
  if (after.empty()) return f;
  f.seconds = std::chrono::duration<double>(after.back() - start).count();
  for (std::size_t i = 1; i < after.size(); ++i)
    f.longest_ms = std::max(f.longest_ms, std::chrono::duration<double, std::milli>(after[i] - after[i - 1]).count());
  f.ok = true;
  return f;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Program {
  std::string name, home;
  std::unique_ptr<platform::ChildProcess> child;
  std::string out;
  std::string err_path() const { return home + "/stderr.txt"; }
  ~Program() {
    if (child) {
      platform::stop_child(*child, platform::Millis(3000));
      child->close();
    }
    std::error_code ec;
    if (!home.empty()) fs::remove_all(home, ec);
  }
};

std::unique_ptr<Program> start(const std::string& name, const std::vector<std::string>& argv,
                               const std::string& display,
                               const std::function<void(const std::string& home)>& prepare = {}) {
  auto p = std::make_unique<Program>();
  p->name = name;
  char tmpl[] = "/tmp/velmora-bench-console-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("cannot make a HOME");
  p->home = tmpl;
  if (prepare) prepare(p->home);
  platform::ProcessOptions o;
  o.argv = argv;
  o.env_set = {{"HOME", p->home},           {"DISPLAY", display},         {"QT_QPA_PLATFORM", "xcb"},
               {"VELMORA_AUTO_FETCH", "0"}, {"XDG_RUNTIME_DIR", p->home}, {"XDG_CONFIG_HOME", p->home + "/.config"}};
  o.env_unset = {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "ANDROID_SERIAL"};
  o.stdin_mode = platform::Input::Pipe;
  o.stdout_mode = platform::Output::Pipe;
  o.stderr_mode = platform::Output::File;
  const int err = ::open(p->err_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (err < 0) throw std::runtime_error("cannot make " + p->err_path());
  o.output_file = err;
  try {
    p->child = platform::ChildProcess::start(o);
  } catch (...) {
    ::close(err);
    throw;
  }
  ::close(err);
  return p;
}

// The program's next line that starts with `word`.
std::string await_line(Program& p, const std::string& word, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    for (std::size_t at = 0; at < p.out.size();) {
      const auto end = p.out.find('\n', at);
      if (end == std::string::npos) break;
      std::string line = p.out.substr(at, end - at);
      if (line.rfind(word, 0) == 0) {
        p.out.erase(0, end + 1);
        return line;
      }
      at = end + 1;
    }
    if (Clock::now() > deadline)
      throw std::runtime_error(p.name + " did not say " + word + ":\n" + slurp(p.err_path()));
    platform::Bytes bytes;
    p.child->read(platform::Stream::Stdout, bytes, platform::Millis(50));
    p.out.append(bytes.begin(), bytes.end());
    if (bytes.empty() && !p.child->running())
      throw std::runtime_error(p.name + " ended before it said " + word + ":\n" + slurp(p.err_path()));
  }
}

std::unique_ptr<test::PrivateXServer> x_server() {
  for (int attempt = 1;; ++attempt) {
    try {
      return std::make_unique<test::PrivateXServer>();
    } catch (const std::runtime_error&) {
      if (attempt == 3) throw;
    }
  }
}

struct Run {
  Figure screen;
  double drawn_s = 0;
  long long stall_ms = 0;
  long long max_queued = 0;  // the console's render queue at its longest, in characters
  std::string history;
};

Run run_console(const std::string& self, const test::SimFixture& sim, const test::SimDevice& dev,
                const std::string& display, long lines) {
  auto p = start("the console",
                 {self, "--page", std::to_string(sim.server_port()), dev.serial(), DEVICE_FILE, std::to_string(lines)},
                 display);
  await_line(*p, "ready", 60s);
  test::XClient x(display);
  const auto window = x.wait_for(test::titled(WINDOW_TITLE), 10000ms);
  if (!window) throw std::runtime_error("the console's window did not show");
  ScreenWatch watch(display, window->id);
  watch.settle(300ms, 10s);
  const auto t0 = Clock::now();
  p->child->write_stdin(std::string("go\n"));
  const std::string done = await_line(*p, "done", 300s);
  watch.settle(1000ms, 30s);
  Run r;
  r.screen = figure_of(watch.changes(), t0);
  char history[32] = {0};
  std::sscanf(done.c_str(), "done %lf %lld %lld %31s", &r.drawn_s, &r.stall_ms, &r.max_queued, history);
  r.history = history;
  p->child->write_stdin(std::string("end\n"));
  p->child->wait(platform::Millis(5000));

  return r;
}

Run run_qterminal(const std::string& qterminal, const test::SimFixture& sim, const test::SimDevice& dev,
                  const std::string& display) {
  char tmpl[] = "/tmp/velmora-bench-qterminal-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("cannot make a folder");
  const fs::path dir = tmpl;
  const fs::path fifo = dir / "go", done = dir / "done";
  if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("cannot make a pipe");
  // The shell waits on the pipe, then runs the stream like a typed command;
  // afterwards it stays, so that the window stays.
  const std::string script =
      "read _ < \"$1\"; /usr/bin/adb -P \"$2\" -s \"$3\" shell cat \"$4\"; : > \"$5\"; "
      "exec sleep 600";
  auto quote = [](const std::string& s) { return "'" + s + "'"; };  // no quotes in these words
  const std::string command = "sh -c " + quote(script) + " sh " + quote(fifo.string()) + " " +
                              quote(std::to_string(sim.server_port())) + " " + quote(dev.serial()) + " " +
                              quote(DEVICE_FILE) + " " + quote(done.string());
  // Its settings: the console's window size and font, one tab, no menu, no
  // questions.
  auto p = start("qterminal", {qterminal, "-e", command}, display, [](const std::string& home) {
    fs::create_directories(home + "/.config/qterminal.org");
    std::ofstream ini(home + "/.config/qterminal.org/qterminal.ini");
    ini << "[General]\nAskOnExit=false\nHideTabBarWithOneTab=true\nMenuVisible=false\n"
           "fontFamily=DejaVu Sans Mono\nfontSize=12\nSavePosOnExit=false\nSaveSizeOnExit=false\n"
           "[MainWindow]\nsize=@Size(1000 700)\npos=@Point(0 0)\n";
  });
  Run r;
  std::error_code ec;
  try {
    test::XClient x(display);
    const auto window = x.wait_for([](const test::TopLevel&) { return true; }, 20000ms);
    if (!window) throw std::runtime_error("qterminal's window did not show");
    ScreenWatch watch(display, window->id);
    watch.settle(1000ms, 20s);
    // Its shell has the pipe open for reading by now; without it the open
    // fails (ENXIO) rather than waiting.
    int fd = -1;
    for (const auto until = Clock::now() + 10s; fd < 0 && Clock::now() < until;) {
      fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) std::this_thread::sleep_for(10ms);
    }
    if (fd < 0) throw std::runtime_error("qterminal's shell did not wait on its pipe:\n" + slurp(p->err_path()));
    const auto t0 = Clock::now();
    const bool sent = ::write(fd, "go\n", 3) == 3;
    ::close(fd);
    if (!sent) throw std::runtime_error("could not start qterminal's command");
    const auto limit = Clock::now() + 300s;
    while (!fs::exists(done) && Clock::now() < limit) std::this_thread::sleep_for(20ms);
    watch.settle(1000ms, 30s);
    r.screen = figure_of(watch.changes(), t0);
  } catch (...) {
    fs::remove_all(dir, ec);
    throw;
  }
  fs::remove_all(dir, ec);
  return r;
}

}  // namespace

bool page_mode(int argc, char** argv) { return argc >= 2 && std::string(argv[1]) == "--page"; }

int page(int argc, char** argv) { return page_main(argc, argv); }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void end_to_end(const char* self, long lines, int runs) {
  if (!test::PrivateXServer::available()) {
    std::printf("end to end: skipped (no Xvfb)\n");
    return;
  }
  if (const std::string why = test::SimFixture::sandbox_support(); !why.empty()) {
    std::printf("end to end: skipped (%s)\n", why.c_str());
    return;
  }
  try {
    test::SimFixture sim;
    auto& dev = sim.start_device("phone");
    {
      const fs::path file = fs::path(dev.sandbox()) / fs::path(DEVICE_FILE).relative_path();
      std::ofstream out(file, std::ios::binary);
      std::string block;
      for (long i = 0; i < lines; ++i) {
        block += stream_line(i);
        if (block.size() >= (1u << 20)) {
          out << block;
          block.clear();
        }
      }
      out << block;
      out.close();
      fs::permissions(file,
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    }
    // adb alone: the stream into a pipe.
    {
      const auto t0 = Clock::now();
      const auto r = sim.adb(dev, {"shell", "cat", DEVICE_FILE}, nullptr, 120);
      const double s = std::chrono::duration<double>(Clock::now() - t0).count();
      std::printf("end to end: adb alone %.0f lines/s (%zu bytes)\n", static_cast<double>(lines) / s, r.out.size());
    }
    const auto x = x_server();
    const auto qterminal = platform::find_executable("qterminal");
    if (!qterminal) std::printf("end to end: qterminal is not installed: no baseline\n");
    std::vector<double> ratios;
    double worst_gap = 0, worst_stall = 0;
    bool exact = true;
    for (int run = 1; run <= runs; ++run) {
      const Run v = run_console(self, sim, dev, x->display(), lines);
      const double v_rate = v.screen.ok ? static_cast<double>(lines) / v.screen.seconds : 0.0;
      std::printf(
          "end to end %d: console %.0f lines/s (screen), last line drawn after %.2f s, longest screen gap "
          "%.0f ms, UI stall %lld ms, render queue at most %lld characters%s, history %s\n",
          run, v_rate, v.drawn_s, v.screen.longest_ms, v.stall_ms, v.max_queued,
          v.max_queued >= 8'000'000 ? " (full: the screen skipped output)" : "", v.history.c_str());
      worst_gap = std::max(worst_gap, v.screen.longest_ms);
      worst_stall = std::max(worst_stall, static_cast<double>(v.stall_ms));
      exact = exact && v.history == "exact";
      if (qterminal) {
        const Run q = run_qterminal(*qterminal, sim, dev, x->display());
        const double q_rate = q.screen.ok ? static_cast<double>(lines) / q.screen.seconds : 0.0;
        std::printf("end to end %d: qterminal %.0f lines/s (screen), longest screen gap %.0f ms\n", run, q_rate,
                    q.screen.longest_ms);
        if (q_rate > 0) ratios.push_back(v_rate / q_rate);
      }
      std::fflush(stdout);
    }
    std::printf("end to end: longest screen gap %.0f ms (target ≤ 50), UI stall %.0f ms (target ≤ 60), history %s\n",
                worst_gap, worst_stall, exact ? "exact" : "differs");
    if (!ratios.empty())
      std::printf("end to end: console/qterminal lines/s, median of %zu: %.2f (target ≥ 1.25)\n", ratios.size(),
                  median(ratios));
  } catch (const std::exception& e) {
    std::printf("end to end: failed: %s\n", e.what());
  }
}

}  // namespace velmora::bench::console
