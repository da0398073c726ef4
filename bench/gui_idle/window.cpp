// The measured program of bench_gui_idle: the desktop application's real
// start-up (single-instance lock, theme, the main window built by its own
// parts and shown maximised, the event loop), driven once the window shows:
// the target given as JSON in the first argument opened through the window's
// opening routine, its tab connected with its details in, every page of the
// tab shown in turn for PAGE_MS, and then the Terminal page shown again with
// the window active. Then it prints "ready" (and the focused widget's class
// on standard error) and stays idle until it is terminated; a line on
// standard input asks it for what woke its UI thread meanwhile.
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "../support/tab_visit.h"
#include "support/gui/quiet_prompter.h"
#include "velmora/gui/device_tab/device_tab.h"
#include "velmora/gui/device_tab/page_area.h"
#include "velmora/gui/device_tab/page_table.h"
#include "velmora/gui/toolkit/animated_tab_widget.h"
#include "velmora/gui/window/app.h"
#include "velmora/gui/window/main_window.h"
#include "velmora/state/engine_hooks.h"
#include "velmora/state/saved_target.h"
#include "velmora/util/json.h"

namespace {

using namespace velmora;

constexpr int PAGE_MS = 1500;

// Counts what wakes the UI thread: every timer event and every queued call,
// by the object it reaches (for a timer, its owner too), from the first line
// on standard input to the second, and then writes them to standard error.
class WakeCensus : public QObject {
 public:
  void reset() { counts_.clear(); }
  // Cheap while counting: an object is described once, when first seen.
  bool eventFilter(QObject* target, QEvent* event) override {
    if (event->type() != QEvent::Timer && event->type() != QEvent::MetaCall) return false;
    Entry& entry = counts_[{target, event->type()}];
    if (entry.count++ == 0) entry.what = describe(target, event);
    return false;
  }
  void report() const {
    std::vector<std::pair<int, QString>> rows;
    for (const Entry& e : counts_) rows.emplace_back(e.count, e.what);
    std::sort(rows.rbegin(), rows.rend());
    for (const auto& [count, what] : rows)
      std::fprintf(stderr, "bench_gui_idle_window: %6d  %s\n", count, qUtf8Printable(what));
    std::fflush(stderr);
  }

 private:
  struct Entry {
    QString what;
    int count = 0;
  };
  static QString name_of(const QObject* o) {
    if (!o) return QStringLiteral("-");
    QString name = QString::fromLatin1(o->metaObject()->className());
    if (!o->objectName().isEmpty()) name += u'#' + o->objectName();
    return name;
  }
  static QString describe(const QObject* target, const QEvent* event) {
    QString what = event->type() == QEvent::Timer ? QStringLiteral("timer ") : QStringLiteral("queued call ");
    what += name_of(target);
    if (const auto* timer = qobject_cast<const QTimer*>(target))
      what += QStringLiteral(" %1 ms").arg(timer->interval());
    const QObject* up = target->parent();
    for (int i = 0; i < 3 && up; ++i, up = up->parent()) what += QStringLiteral(" < ") + name_of(up);
    return what;
  }
  QHash<std::pair<const QObject*, int>, Entry> counts_;
};

bool run_until(const std::function<bool()>& condition, int timeout_ms) {
  QElapsedTimer t;
  t.start();
  while (!condition()) {
    if (t.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

void settle(int ms) {
  run_until([] { return false; }, ms);
}

void drive(gui::MainWindow& main, const state::SavedTarget& target) {
  // Without a window manager nobody carries out the maximise.
  if (auto* screen = main.screen()) main.setGeometry(screen->availableGeometry());
  auto [tab, visited] = bench::open_and_visit(main, target, PAGE_MS, run_until);
  if (!tab || visited < 2) throw std::runtime_error("the tab offered too few pages");
  tab->show_subtab(QStringLiteral("shell"));
  main.activateWindow();
  run_until([&] { return main.isActiveWindow(); }, 5000);
  settle(PAGE_MS);
  QWidget* focus = QApplication::focusWidget();
  std::fprintf(stderr, "bench_gui_idle_window: %d pages visited, back on the Terminal page; window %s, focus on %s\n",
               visited, main.isActiveWindow() ? "active" : "inactive",
               focus ? focus->metaObject()->className() : "nothing");
  // What wakes the UI thread is counted between two lines on standard input.
  auto* census = new WakeCensus;
  census->setParent(&main);
  QCoreApplication::instance()->installEventFilter(census);
  auto* asked = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &main);
  QObject::connect(asked, &QSocketNotifier::activated, census, [census, asked, lines = 0]() mutable {
    char buf[64];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      asked->setEnabled(false);
      return;
    }
    if (++lines == 1) {
      census->reset();
      return;
    }
    QCoreApplication::instance()->removeEventFilter(census);
    census->report();
    std::printf("reported\n");
    std::fflush(stdout);
  });
  std::printf("ready\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_gui_idle_window TARGET_JSON\n");
    return 2;
  }
  try {
    settings::install_engine_hooks();
    const state::SavedTarget target = state::SavedTarget::from_json(util::json_parse(argv[1]));
    // Nobody answers a box here.
    gui::test::QuietPrompter quiet;
    gui::StartupParts parts = gui::main_window_parts();
    auto build = parts.build_window;
    parts.build_window = [target, build] {
      auto built = build();
      QPointer<QWidget> window = built.first;
      QTimer::singleShot(0, window, [target, window] {
        try {
          auto* main = qobject_cast<gui::MainWindow*>(window.data());
          if (!main) throw std::runtime_error("the main window is no MainWindow");
          drive(*main, target);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "bench_gui_idle_window: %s\n", e.what());
          std::fflush(stderr);
          std::_Exit(1);
        }
      });
      return built;
    };
    int one = 1;
    char* args[] = {argv[0], nullptr};
    return gui::main(one, args, parts);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_gui_idle_window: %s\n", e.what());
    return 1;
  }
}
