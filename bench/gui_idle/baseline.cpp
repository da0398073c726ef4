// The baseline of bench_gui_idle: an empty QMainWindow titled "Velmora
// baseline" holding one focused line edit, whose cursor blinks as the focused
// widget of any window does. Prints "ready" once it is shown and active; ends
// when it is closed or terminated.
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Velmora baseline"));
  auto* edit = new QLineEdit(&window);
  window.setCentralWidget(edit);
  window.resize(800, 600);
  window.show();
  window.activateWindow();
  edit->setFocus(Qt::OtherFocusReason);
  QTimer ready;
  ready.setInterval(50);
  QObject::connect(&ready, &QTimer::timeout, [&] {
    if (!window.isActiveWindow()) {
      window.activateWindow();
      return;
    }
    ready.stop();
    std::printf("ready\n");
    std::fflush(stdout);
  });
  ready.start();
  return QApplication::exec();
}
