// Qt's own save dialog (not the desktop's) as the save flows open it through
// the prompt seam, under the application's sheet, over a folder with a few
// saved files.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <exception>
#include <stdexcept>

#include "screen_rig.h"
#include "screens.h"
#include "velmora/gui/toolkit/prompter.h"
#include "velmora/gui/toolkit/stylesheet.h"

namespace velmora::screens {
namespace {

using namespace velmora::gui;

VELMORA_SCREEN("save-dialog", [](const QString& file) {
  apply_to_app(*qApp, QStringLiteral("dark"));
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
  QTemporaryDir folder;
  if (!folder.isValid()) throw std::runtime_error("no temporary folder");
  QDir dir(folder.path());
  dir.mkdir(QStringLiteral("reports"));
  for (const char* name : {"logcat-20261215-053935.log", "screenshot-20261215-054002.png", "velmora-targets.json"}) {
    QFile f(dir.filePath(QString::fromLatin1(name)));
    if (!f.open(QIODevice::WriteOnly) || f.write("velmora\n") < 0) throw std::runtime_error("could not write a file");
  }

  std::exception_ptr failure;
  bool shown = false;
  // The timer dies with this screen, so that a dialog that closes early
  // never leaves it to run against this frame after it has returned.
  QObject guard;
  QTimer::singleShot(0, &guard, [&] {
    try {
      QFileDialog* dialog = nullptr;
      wait_for([&] { return (dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) != nullptr; },
               10000);
      if (!dialog) throw std::runtime_error("the save dialog did not open");
      dialog->resize(760, 460);
      settle(300);
      grab_to(dialog, file);
      shown = true;
      dialog->reject();
    } catch (...) {
      failure = std::current_exception();
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    }
  });
  const QString proposed = dir.filePath(QStringLiteral("velmora-targets.json"));
  prompter().save_file(nullptr, QStringLiteral("Export saved targets"), proposed,
                       QStringLiteral("JSON (*.json);;All files (*)"), nullptr);
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, false);
  if (failure) std::rethrow_exception(failure);
  if (!shown) throw std::runtime_error("the save dialog closed before its picture");
});

}  // namespace
}  // namespace velmora::screens
