// velmora-screens [--out DIR] [--list] [--FLAG VALUE] [NAME...]
// Writes DIR/NAME.png for every registered screen, or for the NAMEs given;
// exits 1 when a picture could not be made, 2 on a usage error.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <exception>
#include <map>
#include <stdexcept>

#include "screens.h"
#include "velmora/gui/app.h"
#include "velmora/gui/main_window.h"

namespace velmora::screens {
namespace {

std::map<QString, ScreenFn>& screens() {
  static std::map<QString, ScreenFn> table;
  return table;
}
std::map<QString, OptionFn>& options() {
  static std::map<QString, OptionFn> table;
  return table;
}
QString& out_dir() {
  static QString dir = QStringLiteral(".");
  return dir;
}

}  // namespace

bool register_screen(const QString& name, ScreenFn fn) {
  screens()[name] = std::move(fn);
  return true;
}

bool register_option(const QString& flag, OptionFn fn) {
  options()[flag] = std::move(fn);
  return true;
}

QString output_dir() { return out_dir(); }

void settle(int ms) {
  QElapsedTimer timer;
  timer.start();
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  } while (timer.elapsed() < ms);
}

void grab_to(QWidget* widget, const QString& file) {
  widget->show();
  settle();
  QImage image = widget->grab().toImage();
  if (image.isNull() || !image.save(file, "PNG"))
    throw std::runtime_error("could not write " + file.toStdString());
}

void grab_window_to(QWidget& window, const QString& file) {
  settle();
  QImage image = window.grab().toImage();
  if (image.isNull() || !image.save(file, "PNG"))
    throw std::runtime_error("could not write " + file.toStdString());
}

void with_main_window(const std::function<void(QMainWindow& window)>& drive) {
  gui::StartupParts parts = gui::main_window_parts();
  std::exception_ptr failure;
  bool driven = false;
  auto build = parts.build_window;
  parts.build_window = [&, build] {
    auto built = build();
    QPointer<QWidget> window = built.first;
    // Once the sequence has shown it maximised and the loop runs.
    QTimer::singleShot(0, window, [&, window] {
      try {
        settle(300);
        auto* main = qobject_cast<QMainWindow*>(window.data());
        if (!main) throw std::runtime_error("the main window is not a QMainWindow");
        // Without a window manager nobody carries out the maximise: do what
        // one would, the screen's available area.
        if (auto* screen = main->screen(); screen && main->geometry() != screen->availableGeometry()) {
          main->setGeometry(screen->availableGeometry());
          settle(200);
        }
        driven = true;
        drive(*main);
      } catch (...) {
        failure = std::current_exception();
      }
      if (window) window->close();
      if (window && window->isVisible()) {
        if (!failure) failure = std::make_exception_ptr(std::runtime_error("the main window refused to close"));
        window->hide();
      }
      QCoreApplication::quit();
    });
    return built;
  };
  int argc = 1;
  static char name[] = "velmora-screens";
  char* argv[] = {name, nullptr};
  const int code = gui::main(argc, argv, parts);
  if (failure) std::rethrow_exception(failure);
  if (!driven) throw std::runtime_error("the start-up ended with " + std::to_string(code) + " before its window showed");
}

}  // namespace velmora::screens

int main(int argc, char** argv) {
  using namespace velmora::screens;
  // Qt would take some of these options for its own (--stylesheet FILE sets
  // the application's sheet), so it is given none of them.
  QStringList args;
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  int qt_argc = 1;
  // The application object of the desktop application itself, so that the
  // real start-up (with_main_window) runs as it does in the product.
  velmora::gui::Application app(qt_argc, argv);
  QStringList names;
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == QLatin1String("--list")) {
      for (const auto& [name, fn] : screens()) std::printf("%s\n", qPrintable(name));
      return 0;
    }
    if (a == QLatin1String("--out") || options().count(a)) {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "velmora-screens: %s needs a value\n", qPrintable(a));
        return 2;
      }
      const QString value = args[++i];
      if (a == QLatin1String("--out")) {
        out_dir() = value;
        continue;
      }
      return options()[a](value);
    }
    if (a.startsWith(QLatin1String("--"))) {
      std::fprintf(stderr, "velmora-screens: unknown option %s\n", qPrintable(a));
      return 2;
    }
    names << a;
  }
  if (names.isEmpty())
    for (const auto& [name, fn] : screens()) names << name;
  QDir().mkpath(out_dir());
  int failures = 0;
  for (const QString& name : names) {
    auto it = screens().find(name);
    if (it == screens().end()) {
      std::fprintf(stderr, "velmora-screens: no screen named %s\n", qPrintable(name));
      ++failures;
      continue;
    }
    const QString file = QDir(out_dir()).filePath(name + QStringLiteral(".png"));
    try {
      it->second(file);
      std::printf("wrote %s\n", qPrintable(file));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "velmora-screens: %s: %s\n", qPrintable(name), e.what());
      ++failures;
    }
  }
  return failures ? 1 : 0;
}
