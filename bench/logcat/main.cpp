// bench_logcat: the Logcat page's speed, each figure against a baseline
// measured in the same run (the best of several rounds of each).
//   intake: the stand-in adb prints 300,000 threadtime lines; the real reader
//           and the hidden page (its tick single-stepped) run until every line
//           is archived, against the engine's iter_lines over the same call,
//           counting lines.
//   draw:   one tick of 6,000 pending lines (the filter keeps them all, the
//           highlight marks 1 in 100) against one appendPlainText of them;
//           also the longest such tick.
//   memory: a live capture of 1,000,000 threadtime lines into the shown page
//           (its tick single-stepped), at 100,000 lines a second, a pace at
//           which the view draws every line; the stand-in adb pauses after
//           the first 100,000. The process's resident memory once the last
//           line has been drawn, against its figure once the 100,000th had
//           (at most 10 % more): what grows past the view's cap of 120,000
//           lines grows without bound.
//   cap:    the shown page's processor time per line (its UI thread: the
//           batch step, the tick and the paint) once the view holds its cap
//           of 120,000 lines, against the same while it fills (at most
//           1.5 times): lines leave the top in blocks, not one by one.
//   clear:  the process's resident memory after Clear of a full page,
//           against its figure with the empty page (at most 1.2 times).
//   device: with ANDROID_SERIAL and ANDROID_ADB_SERVER_PORT naming a device,
//           "Dump buffer once" runs on it and is saved.
// Offscreen; runs in a temporary HOME.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../support/tab_visit.h"
#include "support/gui/quiet_prompter.h"
#include "velmora/config.h"
#include "velmora/core/handler.h"
#include "velmora/gui/pages/logcat/logcat_panel.h"
#include "velmora/gui/toolkit/fileutil.h"
#include "velmora/util/json.h"

namespace {

using namespace velmora;
using namespace velmora::gui;

// Threadtime lines with levels in runs of 50; every 100th names an ANR. The
// line numbered i ends in "Window i".
std::string threadtime_lines(int count, int from = 0) {
  static const char levels[] = {'I', 'D', 'W', 'E', 'V'};
  std::string out;
  out.reserve(static_cast<std::size_t>(count) * 110);
  char buf[200];
  for (int i = from; i < from + count; ++i) {
    const char level = levels[(i / 50) % 5];
    const char* what = i % 100 == 0 ? "ANR in com.example.slow" : "Displayed com.example/.MainActivity";
    std::snprintf(buf, sizeof buf, "12-15 06:58:%02d.%03d  1432  1467 %c ActivityManager: %s +%dms Window %d\n",
                  (i / 1000) % 60, i % 1000, level, what, i % 997, i);
    out += buf;
  }
  return out;
}

double elapsed_ms(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

// The processor time of the calling thread, in ms.
double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Figure {
  QString name;
  double value, target;
  double distance() const { return value / target; }
};

void print(const Figure& f, const char* unit_line) {
  std::printf("%s: %s %.2f%s (target ≤ %g)\n", qUtf8Printable(f.name), unit_line, f.value,
              QString::fromUtf8(unit_line) == QStringLiteral("longest tick") ? " ms" : "", f.target);
}

// Runs the page's Save to `path` and waits for its report; false when none
// came.
bool save_to(LogcatPanel& page, const QString& path) {
  bool saved = false;
  QObject::connect(&page, &LogcatPanel::log, &page, [&](const QString& line) {
    if (line.startsWith(QStringLiteral("[OK] logcat saved to "))) saved = true;
  });
  gui::test::QuietPrompter to(path);
  page.save();
  QElapsedTimer w;
  w.start();
  while (!saved && w.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return saved;
}

// Runs the page's capture to its end, stepping its tick by hand; true when
// it ended.
bool run_capture(LogcatPanel& page, int timeout_ms) {
  bool stopped = false;
  QObject::connect(&page, &LogcatPanel::log, &page, [&](const QString& line) {
    if (line == QStringLiteral("[OK] logcat stopped")) stopped = true;
  });
  page.start();
  QElapsedTimer t;
  t.start();
  // A tick every 10 ms: the page's own 350 ms would only measure the wait,
  // and a busy loop would take a core from the reader and adb. Between two
  // ticks the page's events run as they come, as in the application (the
  // reader's call for a pull when its buffer is full among them).
  while (!stopped && t.elapsed() < timeout_ms) {
    QEventLoop between;
    QTimer::singleShot(10, &between, &QEventLoop::quit);
    between.exec();
    page.render_pending();
  }
  return stopped;
}

// One handler on the stand-in adb for the whole run.
std::shared_ptr<ADBHandler> fake_handler() {
  static const std::shared_ptr<ADBHandler> handler = [] {
    ADBConfig::Fields f;
    f.serial.emplace(QStringLiteral("emulator-5560"));
    f.adb_path = QStringLiteral(FAKEADB_BIN);
    return std::make_shared<ADBHandler>(ADBConfig::make_shared(f), HandlerOptions{.safe = true, .quiet = true});
  }();
  return handler;
}

Figure intake(const QTemporaryDir& dir) {
  const int count = 300000;
  const QString lines_file = dir.filePath(QStringLiteral("lines.txt"));
  std::ofstream(lines_file.toStdString()) << threadtime_lines(count);
  const QString scenario = dir.filePath(QStringLiteral("scenario.json"));
  std::ofstream(scenario.toStdString()) << R"({"rules": [{"command": "^logcat", "stdout_file": ")"
                                        << lines_file.toStdString() << R"("}]})";
  qputenv("FAKEADB_SCENARIO", scenario.toUtf8());
  auto handler = fake_handler();
  double page_best = 1e300, base_best = 1e300;
  for (int round = 0; round < 3; ++round) {
    {
      LogcatPanel page(PageContext{.handler = handler});
      page.mode_box()->setCurrentIndex(page.mode_box()->findText(QStringLiteral("Dump buffer once")));
      QElapsedTimer t;
      t.start();
      if (!run_capture(page, 120000)) throw std::runtime_error("the page's capture did not end");
      page_best = std::min(page_best, elapsed_ms(t));
      if (round == 0) {
        const QString saved = dir.filePath(QStringLiteral("saved.log"));
        if (!save_to(page, saved)) throw std::runtime_error("the capture was not saved");
        QFile f(saved);
        if (!f.open(QIODevice::ReadOnly) || f.readAll().count('\n') != count)
          throw std::runtime_error("the page did not archive every line");
      }
    }
    long long seen = 0;
    QElapsedTimer t;
    t.start();
    handler->iter_lines(
        {QStringLiteral("logcat"), QStringLiteral("-v"), QStringLiteral("threadtime"), QStringLiteral("-d")},
        [&](const QString&) {
          ++seen;
          return true;
        });
    base_best = std::min(base_best, elapsed_ms(t));
    if (seen != count) throw std::runtime_error("iter_lines counted " + std::to_string(seen));
  }
  std::printf("intake: reader and hidden page %.1f ms, iter_lines %.1f ms (300,000 lines)\n", page_best, base_best);
  qunsetenv("FAKEADB_SCENARIO");
  return {QStringLiteral("intake"), page_best / base_best, 1.5};
}

std::vector<Figure> draw() {
  const QStringList lines = QString::fromStdString(threadtime_lines(6000)).split(u'\n', Qt::SkipEmptyParts);
  logcat_intervals().refilter_ms = 0;
  LogcatPanel page(PageContext{});
  page.resize(1600, 900);
  page.show();
  page.filter_edit()->setText(QStringLiteral("Activity|Window|\\d"));
  page.highlight_edit()->setText(QStringLiteral("FATAL|ANR"));
  QCoreApplication::processEvents();
  double tick_best = 1e300, tick_worst = 0, base_best = 1e300;
  for (int round = 0; round < 7; ++round) {
    page.clear_button()->click();
    page.accept_lines(lines);
    QElapsedTimer t;
    t.start();
    page.render_pending();
    const double ms = elapsed_ms(t);
    tick_best = std::min(tick_best, ms);
    tick_worst = std::max(tick_worst, ms);
    if (page.view()->document()->blockCount() < 6000) throw std::runtime_error("the tick drew too few lines");

    QPlainTextEdit plain;
    plain.resize(1600, 900);
    plain.show();
    const QString text = lines.join(u'\n');
    QElapsedTimer b;
    b.start();
    plain.appendPlainText(text);
    base_best = std::min(base_best, elapsed_ms(b));
  }
  std::printf("draw: tick %.1f ms, appendPlainText %.1f ms (6,000 lines)\n", tick_best, base_best);
  return {{QStringLiteral("draw"), tick_best / base_best, 3}, {QStringLiteral("draw"), tick_worst, 100}};
}

using bench::resident_kib;

// Whether the page's newest drawn line ends in "Window N".
bool drew_up_to(const LogcatPanel& page, int n) {
  const QString end = QStringLiteral("Window %1").arg(n);
  QTextBlock block = page.view()->document()->lastBlock();
  for (int i = 0; i < 2 && block.isValid(); ++i, block = block.previous())
    if (!block.text().isEmpty()) return block.text().endsWith(end);
  return false;
}

Figure memory(const QTemporaryDir& dir) {
  const int first = 100000, total = 1000000, step = 5000;
  // The stand-in adb prints 100,000 lines a second (5,000 every 50 ms, a
  // pace the page draws in full), pausing after the first 100,000, and
  // stays as a live capture does.
  util::Json stream = util::Json::array();
  for (int from = 0; from < total; from += step)
    stream.push_back({{"stdout", threadtime_lines(step, from)}, {"delay_ms", from == first ? 3000 : 50}});
  util::Json rule = {{"command", "^logcat"}, {"stream", std::move(stream)}, {"hang", true}};
  const QString scenario = dir.filePath(QStringLiteral("stream.json"));
  std::ofstream(scenario.toStdString()) << util::Json{{"rules", util::Json::array({std::move(rule)})}}.dump();
  qputenv("FAKEADB_SCENARIO", scenario.toUtf8());
  long long at_first = 0, at_total = 0;
  int blocks_first = 0, blocks_total = 0;
  {
    LogcatPanel page(PageContext{.handler = fake_handler()});
    page.resize(1600, 900);
    page.show();
    page.mode_box()->setCurrentIndex(page.mode_box()->findText(QStringLiteral("Live from now")));
    page.start();
    // A tick every 10 ms, as in the intake: the view holds every line
    // streamed so far at the first figure, its cap at the second.
    auto wait_for = [&](int n) {
      QElapsedTimer t;
      t.start();
      while (!drew_up_to(page, n)) {
        if (!page.capturing() || t.elapsed() > 180000)
          throw std::runtime_error("the page never drew line " + std::to_string(n));
        QEventLoop between;
        QTimer::singleShot(10, &between, &QEventLoop::quit);
        between.exec();
        page.render_pending();
      }
    };
    wait_for(first - 1);
    at_first = resident_kib();
    blocks_first = page.view()->document()->blockCount();
    wait_for(total - 1);
    at_total = resident_kib();
    blocks_total = page.view()->document()->blockCount();
    page.stop();
    QElapsedTimer t;
    t.start();
    while (page.capturing() && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  qunsetenv("FAKEADB_SCENARIO");
  std::printf(
      "memory: resident %.1f MiB after 100,000 streamed lines, %.1f MiB after 1,000,000"
      " (the view holding %d and %d lines)\n",
      static_cast<double>(at_first) / 1024, static_cast<double>(at_total) / 1024, blocks_first, blocks_total);
  return {QStringLiteral("memory"), static_cast<double>(at_total) / static_cast<double>(at_first), 1.1};
}

// The shown page at its cap, and its Clear. Ticks of 2,000 lines (a flood
// of some 5,700 lines a second at the page's 350 ms) go through the batch
// step, the tick and the paint that follows; the UI thread's processor time
// per line while the view fills from 20,000 to 100,000 lines, against the
// same once it holds its cap (from 140,000 to 260,000 lines streamed: every
// new line now pushes an old one out). Then Clear: the process's resident
// memory afterwards, against its figure with the empty page shown before the
// first line.
std::vector<Figure> cap() {
  const int per_tick = 2000;
  double below_best = 1e300, at_cap_best = 1e300;
  long long empty_kib = 0, cleared_kib = 0;
  int cap_blocks = 0;
  for (int round = 0; round < 5; ++round) {
    LogcatPanel page(PageContext{});
    page.resize(1600, 900);
    page.show();
    QCoreApplication::processEvents();
    if (round == 0) empty_kib = resident_kib();
    QObject::connect(page.view()->document(), &QTextDocument::blockCountChanged, &page,
                     [&](int n) { cap_blocks = std::max(cap_blocks, n); });
    double below = 0, at_cap = 0;
    for (int from = 0; from < 260000; from += per_tick) {
      const std::string text = threadtime_lines(per_tick, from);
      LogcatBatch batch{std::make_shared<const LogcatBlock>(decode_lines(text.data(), text.size()))};
      const double t0 = thread_cpu_ms();
      page.accept_batch(batch);
      batch.clear();
      page.render_pending();
      QCoreApplication::processEvents();
      const double spent = thread_cpu_ms() - t0;
      if (from >= 20000 && from < 100000) below += spent;
      if (from >= 140000) at_cap += spent;
    }
    below_best = std::min(below_best, below / 80000);
    at_cap_best = std::min(at_cap_best, at_cap / 120000);
    if (!drew_up_to(page, 259999)) throw std::runtime_error("the page did not draw the last line");
    if (cap_blocks > LogcatPanel::DISPLAY_CAP) throw std::runtime_error("the view passed its cap");
    if (round == 0) {
      page.clear_button()->click();
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      cleared_kib = resident_kib();
    }
  }
  std::printf("cap: %.2f µs a line below the cap, %.2f µs at it (the view holding at most %d lines)\n",
              below_best * 1e3, at_cap_best * 1e3, cap_blocks);
  std::printf("clear: resident %.1f MiB with the empty page, %.1f MiB after Clear of a full one\n",
              static_cast<double>(empty_kib) / 1024, static_cast<double>(cleared_kib) / 1024);
  return {{QStringLiteral("cap"), at_cap_best / below_best, 1.5},
          {QStringLiteral("clear"), static_cast<double>(cleared_kib) / static_cast<double>(empty_kib), 1.2}};
}

void device(const QTemporaryDir& dir) {
  const QByteArray serial = qgetenv("ANDROID_SERIAL");
  const QByteArray port = qgetenv("ANDROID_ADB_SERVER_PORT");
  if (serial.isEmpty() || port.isEmpty()) return;
  ADBConfig::Fields f;
  f.serial = QString::fromUtf8(serial);
  f.adb_server_port = port.toInt();
  auto handler = std::make_shared<ADBHandler>(ADBConfig::make_shared(f), HandlerOptions{.safe = true, .quiet = true});
  LogcatPanel page(PageContext{.handler = handler});
  page.mode_box()->setCurrentIndex(page.mode_box()->findText(QStringLiteral("Dump buffer once")));
  if (!run_capture(page, 120000)) throw std::runtime_error("the device dump did not end");
  const QString saved = dir.filePath(QStringLiteral("device.log"));
  if (!save_to(page, saved)) throw std::runtime_error("the device dump was not saved");
  QFile file(saved);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("the device dump was not saved");
  const QByteArray data = file.readAll();
  std::printf("device: %lld lines, %lld carriage returns\n", static_cast<long long>(data.count('\n')),
              static_cast<long long>(data.count('\r')));
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QTemporaryDir home;
  setenv("HOME", home.path().toUtf8().constData(), 1);
  QApplication app(argc, argv);
  set_saved_notifier([](QWidget*, const QString&, const QString&) {});
  try {
    std::vector<Figure> figures;
    // First, while the process holds nothing else: its resident memory is
    // the Clear figure's measure.
    const std::vector<Figure> capped = cap();
    figures.push_back(intake(home));
    for (const Figure& f : draw()) figures.push_back(f);
    figures.push_back(memory(home));
    for (const Figure& f : capped) figures.push_back(f);
    device(home);
    print(figures[0], "ratio");
    print(figures[1], "ratio");
    print(figures[2], "longest tick");
    print(figures[3], "ratio");
    print(figures[4], "ratio");
    print(figures[5], "ratio");
    const Figure& worst = *std::max_element(
        figures.begin(), figures.end(), [](const Figure& a, const Figure& b) { return a.distance() < b.distance(); });
    // The last line names the figure furthest from its target, as a ratio.
    std::printf("logcat: ratio %.2f (target ≤ %g)\n", worst.distance() * (worst.target == 100 ? 1 : worst.target),
                worst.target == 100 ? 1.0 : worst.target);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_logcat: %s\n", e.what());
    return 1;
  }
  return 0;
}
