// bench_toast_fit: how long fitting the error toast to a 5,000-line message
// takes (break points, shortening, up to four attempts at the line limit)
// compared with one word-wrapped measurement of the whole message in the same
// font. Offscreen; the best of several runs of each.
#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLabel>
#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "velmora/gui/toolkit/toast.h"

namespace {

QString message(int lines) {
  QStringList out;
  for (int i = 0; i < lines; ++i)
    out << QStringLiteral(
               "at com.example.velmora.transfer.PullWorker.copy_chunk_%1(/sdcard/Download/recordings/"
               "very_long_recording_name_%1.mp4:%1) caused by IOException")
               .arg(i);
  return out.join(u'\n');
}

template <typename F>
double best_ms(int runs, F&& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    QElapsedTimer timer;
    timer.start();
    f();
    best = std::min(best, static_cast<double>(timer.nsecsElapsed()) / 1e6);
  }
  return best;
}

class Silent : public velmora::gui::AlertSound {
 public:
  void play() override {}
};

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  using namespace velmora::gui;
  Silent silent;
  set_alert_sound(&silent);

  QWidget host;
  host.resize(1000, 700);
  host.show();
  ErrorToast* toast = error_toast(&host, QStringLiteral("warming up"));
  const QString text = message(5000);
  toast->message = text;
  const int width = toast->width();
  const int text_width = width - 32 - detail::label_extra(toast->text());
  const QFontMetrics metrics = toast->text()->fontMetrics();
  const QRect work = detail::toast_area(&host).second;
  // A work area too short for the first attempts, so that every attempt runs.
  const QRect short_work(work.x(), work.y(), work.width(), 4 * metrics.lineSpacing() + 60);

  const int runs = 5;
  const double baseline = best_ms(runs, [&] {
    volatile int h =
        metrics.boundingRect(QRect(0, 0, text_width, 16777216), Qt::AlignLeft | Qt::TextWordWrap, text).height();
    (void)h;
  });
  int attempts = 0;
  const double fit = best_ms(runs, [&] { attempts = toast->fit_message(width, work); });
  int short_attempts = 0;
  const double fit_short = best_ms(runs, [&] { short_attempts = toast->fit_message(width, short_work); });

  std::printf("message: %d characters, 5000 lines; text width %d px\n", static_cast<int>(text.size()), text_width);
  std::printf("baseline (one word-wrapped measurement): %.2f ms\n", baseline);
  std::printf("fit on the screen's work area: %.2f ms (%d attempts)\n", fit, attempts);
  std::printf("fit on a short work area: %.2f ms (%d attempts)\n", fit_short, short_attempts);
  const double ratio = std::max(fit, fit_short) / baseline;
  std::printf("toast_fit: ratio %.2f (target \u2264 20)\n", ratio);
  set_alert_sound(nullptr);
  return 0;
}
