// bench_console: the terminal console's drawing and intake.
// - draw: 100,000 lines of 80 columns (one in ten with SGR colours) fed to a
//   real console (offscreen) and drawn until its queue is empty, against a
//   plain QPlainTextEdit (same font, no wrap, 80,000-line cap) given the
//   same lines without SGR by appendPlainText in 16,384-character slices.
//   Both return to the event loop between steps. Ratio console/baseline.
// - flood: a child prints 500,000 such lines as fast as the pipe takes
//   them; the real ReaderThread feeds a console that is drawing. Intake is
//   counted until the last line is archived; the stall is the longest gap
//   of a 10 ms timer; history compares Save with the input's plain text.
// - device: with ANDROID_SERIAL and ANDROID_ADB_SERVER_PORT naming a device,
//   the Android terminal on it runs `yes <80 columns> | head -n 100000`.
// - end to end (end_to_end.cpp): the real Terminal page on the simulated
//   phone, `cat` of 1,000,000 lines through Debian's adb, from Enter to the
//   last line drawn, against Debian's qterminal (when installed) given the
//   same stream on the same private Xvfb; both timed from screenshots.
//   Options: --end-to-end-only, --lines N, --runs N (1 by default).
#include <unistd.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "velmora/config.h"
#include "velmora/core/handler.h"
#include "velmora/gui/pages/scrollback.h"
#include "velmora/gui/pages/terminal/android_shell_widget.h"
#include "velmora/gui/pages/terminal/ansi_console.h"
#include "velmora/gui/pages/terminal/terminal.h"
#include "velmora/results.h"

#ifdef VELMORA_BENCH_END_TO_END
#include "end_to_end.h"
#endif

namespace {

using namespace velmora::gui;

QString line_of(int i) {
  QString body = QStringLiteral("%1 ").arg(i, 7, 10, QLatin1Char('0'));
  while (body.size() < 80) body += QStringLiteral("abcdefghij").left(80 - body.size());
  if (i % 10 == 0) return QStringLiteral("\x1b[1;3%1m").arg(1 + i % 6) + body + QStringLiteral("\x1b[0m\n");
  return body + u'\n';
}

// The lines in reader-sized chunks, and their plain text.
void make_input(int lines, QStringList& chunks, QString& plain) {
  QString chunk;
  for (int i = 0; i < lines; ++i) {
    const QString l = line_of(i);
    chunk += l;
    plain += velmora::strip_ansi(l);
    if (chunk.size() >= 65536) {
      chunks << chunk;
      chunk.clear();
    }
  }
  if (!chunk.isEmpty()) chunks << chunk;
}

QString saved_text(AnsiConsole& console) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("save.log"));
  console.scrollback().save_job()(path);
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(f.readAll());
}

double draw_console(const QStringList& chunks) {
  AnsiConsole console;
  console.resize(1000, 700);
  console.show();
  QApplication::processEvents();
  QElapsedTimer t;
  t.start();
  for (const QString& c : chunks) console.feed(c);
  while (console.queued_chars() > 0) {
    console.drain_tick();
    QApplication::processEvents();
  }
  return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

double draw_baseline(const QString& plain, const QFont& font) {
  QPlainTextEdit edit;
  edit.setFont(font);
  edit.setLineWrapMode(QPlainTextEdit::NoWrap);
  edit.setMaximumBlockCount(80000);
  edit.resize(1000, 700);
  edit.show();
  QApplication::processEvents();
  QElapsedTimer t;
  t.start();
  for (qsizetype at = 0; at < plain.size(); at += 16384) {
    QString slice = plain.mid(at, 16384);
    if (slice.endsWith(u'\n')) slice.chop(1);
    edit.appendPlainText(slice);
    QApplication::processEvents();
  }
  return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

int print_lines(int n) {
  QByteArray out;
  for (int i = 0; i < n; ++i) {
    out += line_of(i).toUtf8();
    if (out.size() >= (1 << 20)) {
      if (fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout) != static_cast<size_t>(out.size()))
        return 1;
      out.clear();
    }
  }
  fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
  fflush(stdout);
  return 0;
}

void flood(const char* self) {
  const int n = 500000;
  QStringList chunks;
  QString plain;
  make_input(n, chunks, plain);
  const qint64 expected_plain = velmora::gui::code_points(plain);
  FILE* child = popen((QStringLiteral("'") + QString::fromLocal8Bit(self) + QStringLiteral("' --print %1").arg(n))
                          .toLocal8Bit()
                          .constData(),
                      "r");
  if (!child) {
    std::printf("flood: could not start the child\n");
    return;
  }
  const int fd = fileno(child);
  AnsiConsole console;
  console.resize(1000, 700);
  console.show();
  ReaderThread reader(
      // A blocking read of the pipe: it never comes back empty.
      [fd](ReaderThread::Wait) -> std::optional<QByteArray> {
        QByteArray buf(65536, '\0');
        ssize_t r = ::read(fd, buf.data(), static_cast<size_t>(buf.size()));
        if (r <= 0) return std::nullopt;
        buf.truncate(static_cast<qsizetype>(r));
        return buf;
      },
      QStringLiteral("utf-8"), false);
  qint64 fed = 0;
  bool ended = false;
  QElapsedTimer clock;
  QObject::connect(&reader, &ReaderThread::data, &console, [&](const QVariant& batch) {
    const QByteArray b = batch.toByteArray();
    fed += b.size();
    console.feed(b);
  });
  QObject::connect(&reader, &ReaderThread::closed, &console, [&] { ended = true; });
  qint64 longest = 0;
  QElapsedTimer gap;
  QTimer ticker;
  ticker.setInterval(10);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    longest = std::max(longest, gap.elapsed());
    gap.restart();
  });
  clock.start();
  gap.start();
  ticker.start();
  reader.start();
  while (!ended) QApplication::processEvents(QEventLoop::AllEvents, 5);
  const double intake_s = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  while (console.queued_chars() > 0) QApplication::processEvents(QEventLoop::AllEvents, 5);
  ticker.stop();
  reader.wait();
  pclose(child);
  const QString saved = saved_text(console);
  std::printf("flood: %.0f lines/s (target ≥ 150000), longest stall %lld ms (target ≤ 60), history %s\n", n / intake_s,
              static_cast<long long>(longest),
              (saved == plain && velmora::gui::code_points(saved) == expected_plain) ? "exact" : "differs");
}

void device() {
  const QByteArray serial = qgetenv("ANDROID_SERIAL");
  const QByteArray port = qgetenv("ANDROID_ADB_SERVER_PORT");
  if (serial.isEmpty() || port.isEmpty()) {
    std::printf("device: skipped (ANDROID_SERIAL and ANDROID_ADB_SERVER_PORT name no device)\n");
    return;
  }
  velmora::ADBConfig::Fields f;
  f.serial = QString::fromLocal8Bit(serial);
  f.adb_server_port = QString::fromLocal8Bit(port);
  auto handler = std::make_shared<velmora::ADBHandler>(velmora::ADBConfig::make_shared(f));
  AndroidShellWidget w(handler, QStringLiteral("device"));
  w.resize(1000, 700);
  w.show();
  QElapsedTimer wait;
  wait.start();
  while (!w.shell_open() && wait.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  if (!w.shell_open()) {
    std::printf("device: the shell did not open\n");
    return;
  }
  // Typing starts once the banner and the prompt are on screen (the banner
  // waits up to 2.5 s for the device details).
  const auto prompt_shown = [&] {
    return !w.term->shown_prompt().isEmpty() && !w.term->prompt_due() && w.term->queued_chars() == 0;
  };
  while ((!w.term->toPlainText().contains(QStringLiteral("● Connected")) || !prompt_shown()) && wait.elapsed() < 30000)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  const QString body = QString(80, u'x');
  const QString command = QStringLiteral("yes %1 | head -n 100000").arg(body);
  const QString line = body + u'\n';
  w.term->setFocus();
  QElapsedTimer t;
  t.start();
  for (QChar c : command) {
    // Printable ASCII keys carry their upper-case code point as the key.
    QKeyEvent press(QEvent::KeyPress, c.toUpper().unicode(), Qt::NoModifier, QString(c));
    QApplication::sendEvent(w.term, &press);
  }
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(w.term, &enter);
  // Done once the prompt is back below the output and the history holds
  // every line (a prompt drawn in a pause of the output does not end it).
  QString saved;
  while (t.elapsed() < 120000) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!prompt_shown()) continue;
    saved = saved_text(*w.term);
    if (saved.count(line) >= 100000) break;
  }
  const double s = static_cast<double>(t.nsecsElapsed()) / 1e9;
  QString expected;
  expected.reserve(line.size() * 100000);
  for (int i = 0; i < 100000; ++i) expected += line;
  // The typed line (after its prompt), then exactly the output.
  const bool exact = saved.count(line) == 100000 && saved.contains(command + u'\n' + expected);
  std::printf("device: %.0f lines/s, history %s\n", 100000 / s, exact ? "exact" : "differs");
  w.close();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--print") return print_lines(std::atoi(argv[2]));
#ifdef VELMORA_BENCH_END_TO_END
  if (velmora::bench::console::page_mode(argc, argv)) return velmora::bench::console::page(argc, argv);
#endif
  // Options: --end-to-end-only, --lines N and --runs N (the end-to-end
  // stream's lines, 1,000,000, and its rounds, 1).
  bool only_end_to_end = false;
  long e2e_lines = 1000000;
  int e2e_runs = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--end-to-end-only")
      only_end_to_end = true;
    else if (a == "--lines" && i + 1 < argc)
      e2e_lines = std::max(1L, std::atol(argv[++i]));
    else if (a == "--runs" && i + 1 < argc)
      e2e_runs = std::max(1, std::atoi(argv[++i]));
  }
  if (only_end_to_end) {
#ifdef VELMORA_BENCH_END_TO_END
    velmora::bench::console::end_to_end(argv[0], e2e_lines, e2e_runs);
    return 0;
#else
    std::printf("end to end: not built (no simulated device or X client here)\n");
    return 0;
#endif
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QTemporaryDir home;
  setenv("HOME", home.path().toLocal8Bit().constData(), 1);
  QApplication app(argc, argv);
  QStringList chunks;
  QString plain;
  make_input(100000, chunks, plain);
  QFont font;
  {
    AnsiConsole probe;
    font = probe.font();
  }
  double best_console = 1e300, best_base = 1e300;
  for (int run = 0; run < 3; ++run) {
    best_base = std::min(best_base, draw_baseline(plain, font));
    best_console = std::min(best_console, draw_console(chunks));
  }
  const double draw_ratio = best_console / best_base;
  std::printf("draw: console %.0f ms, baseline %.0f ms, ratio %.2f (target ≤ 1.25)\n", best_console, best_base,
              draw_ratio);
  flood(argv[0]);
  device();
#ifdef VELMORA_BENCH_END_TO_END
  velmora::bench::console::end_to_end(argv[0], e2e_lines, e2e_runs);
#endif
  std::printf("console: ratio %.2f (target ≤ 1.25)\n", draw_ratio);
  return 0;
}
