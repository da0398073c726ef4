// velmora-screens [--out DIR] [--list] [--FLAG VALUE] [NAME...]
// Writes DIR/NAME.png for every registered screen, or for the NAMEs given;
// exits 1 when a picture could not be made, 2 on a usage error.
//
// velmora-screens --target JSON --home DIR [--out DIR] [NAME...]
// Runs the real start-up with HOME set to DIR, opens the saved-target record
// JSON through the main window's opening routine (one full device tab),
// waits until that tab has connected, writes the tab screens
// (VELMORA_TAB_SCREEN; all of them, or the NAMEs given) and closes the
// window as a user closes it. Exits 1 when the tab did not connect within
// 90 s or a picture could not be made.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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
#include <optional>
#include <stdexcept>

#include <cstdlib>

#include "screens.h"
#include "velmora/config.h"
#include "velmora/gui/device_tab/device_tab.h"
#include "velmora/gui/toolkit/animated_tab_widget.h"
#include "velmora/gui/window/app.h"
#include "velmora/gui/window/main_window.h"
#include "velmora/util/json.h"

namespace velmora::screens {
namespace {

std::map<QString, ScreenFn>& screens() {
  static std::map<QString, ScreenFn> table;
  return table;
}
std::map<QString, TabScreenFn>& tab_screens() {
  static std::map<QString, TabScreenFn> table;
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

bool register_tab_screen(const QString& name, TabScreenFn fn) {
  tab_screens()[name] = std::move(fn);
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
  if (image.isNull() || !image.save(file, "PNG")) throw std::runtime_error("could not write " + file.toStdString());
}

void grab_window_to(QWidget& window, const QString& file) {
  settle();
  QImage image = window.grab().toImage();
  if (image.isNull() || !image.save(file, "PNG")) throw std::runtime_error("could not write " + file.toStdString());
}

namespace {

// The saved targets as a picture found them, put back when it ends: a
// picture's window saves the device it connects, and on a later picture's
// private server the same device is another target of the same name, which
// the sidebar would list as "(2)", "(3)"...
class SavedTargetsKept {
 public:
  SavedTargetsKept() : file_(user_path({QStringLiteral("sessions.json")})) {
    QFile f(file_);
    if (f.open(QIODevice::ReadOnly)) bytes_ = f.readAll();
  }
  ~SavedTargetsKept() {
    if (!bytes_) {
      QFile::remove(file_);
      return;
    }
    QFile f(file_);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(*bytes_);
  }
  SavedTargetsKept(const SavedTargetsKept&) = delete;
  SavedTargetsKept& operator=(const SavedTargetsKept&) = delete;

 private:
  QString file_;
  std::optional<QByteArray> bytes_;
};

}  // namespace

void with_main_window(const std::function<void(QMainWindow& window)>& drive) {
  const SavedTargetsKept kept;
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
  // Closing the last window during the loop posts a quit that arrives after
  // it: delivered to a later screen's processEvents, it would make every
  // dialog that screen opens return at once.
  QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
  if (failure) std::rethrow_exception(failure);
  if (!driven)
    throw std::runtime_error("the start-up ended with " + std::to_string(code) + " before its window showed");
}

namespace {

// Opens `target` in the application's own window, waits for its tab to
// connect and writes the chosen tab screens; the number of failures.
int shoot_target(const util::Json& target, QStringList names) {
  if (names.isEmpty())
    for (const auto& [name, fn] : tab_screens()) names << name;
  int failures = 0;
  with_main_window([&](QMainWindow& window) {
    auto* main = qobject_cast<gui::MainWindow*>(&window);
    if (!main) throw std::runtime_error("the main window is no MainWindow");
    QString label = util::json_string(target, "name").value_or(QString());
    if (label.isEmpty()) label = QStringLiteral("device");
    // A nameless target opens under the label, as the window names it.
    util::Json named = target;
    if (named.is_object()) named["name"] = label.toStdString();
    main->open_session(state::SavedTarget::from_json(named), label);
    QPointer<gui::DeviceTab> tab = qobject_cast<gui::DeviceTab*>(main->tabs()->currentWidget());
    if (!tab || tab->terminal_only()) throw std::runtime_error("the target did not open as a full device tab");
    bool connected = false;
    QObject::connect(tab, &gui::DeviceTab::connected, tab, [&connected] { connected = true; });
    QElapsedTimer timer;
    timer.start();
    while (!connected && tab && timer.elapsed() < 90000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!tab || !connected) throw std::runtime_error("the device tab did not connect within 90 s");
    settle(500);
    for (const QString& name : names) {
      auto it = tab_screens().find(name);
      if (it == tab_screens().end()) {
        std::fprintf(stderr, "velmora-screens: no tab screen named %s\n", qPrintable(name));
        ++failures;
        continue;
      }
      const QString file = QDir(out_dir()).filePath(name + QStringLiteral(".png"));
      try {
        if (!tab) throw std::runtime_error("the device tab is gone");
        it->second(*tab, window, file);
        std::printf("wrote %s\n", qPrintable(file));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "velmora-screens: %s: %s\n", qPrintable(name), e.what());
        ++failures;
      }
    }
  });
  return failures;
}

}  // namespace

}  // namespace velmora::screens

int main(int argc, char** argv) {
  using namespace velmora::screens;
  // Qt would take some of these options for its own (--stylesheet FILE sets
  // the application's sheet), so it is given none of them.
  QStringList args;
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  // The home folder is the process's before anything reads settings.
  std::optional<QString> target_text;
  for (int i = 0; i < args.size(); ++i) {
    if (args[i] != QLatin1String("--home") && args[i] != QLatin1String("--target")) continue;
    if (i + 1 >= args.size()) {
      std::fprintf(stderr, "velmora-screens: %s needs a value\n", qPrintable(args[i]));
      return 2;
    }
    if (args[i] == QLatin1String("--home")) {
      QDir().mkpath(args[i + 1]);
      setenv("HOME", QFile::encodeName(QDir(args[i + 1]).absolutePath()).constData(), 1);
    } else {
      target_text = args[i + 1];
    }
    args.removeAt(i);
    args.removeAt(i);
    --i;
  }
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
  QDir().mkpath(out_dir());
  if (target_text) {
    velmora::util::Json target;
    try {
      target = velmora::util::json_parse(target_text->toStdString());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "velmora-screens: --target is not JSON: %s\n", e.what());
      return 2;
    }
    try {
      return shoot_target(target, names) ? 1 : 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "velmora-screens: --target: %s\n", e.what());
      return 1;
    }
  }
  if (names.isEmpty())
    for (const auto& [name, fn] : screens()) names << name;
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
