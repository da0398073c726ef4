// The baseline of bench_gui_start: an empty QMainWindow titled "Velmora",
// shown maximised; ends when it is closed.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Velmora"));
  window.showMaximized();
  return QApplication::exec();
}
