// The Terminal page's local terminal on the simulated head unit: this
// system's shell (off Windows the PowerShell page runs it), its switcher
// button checked, the boxed banner, and the output of `echo $ANDROID_SERIAL`
// and `adb shell getprop ro.product.model` through the tab's adb server. The
// terminal's output is also saved beside the picture as NAME.txt through the
// console's own Save, the prompt seam giving the path.
#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMainWindow>
#include <stdexcept>

#include "screen_rig.h"
#include "screens.h"
#include "velmora/gui/device_tab/device_tab.h"
#include "velmora/gui/device_tab/page_area.h"
#include "velmora/gui/pages/terminal/ansi_console.h"
#include "velmora/gui/pages/terminal/local_shell_widget.h"
#include "velmora/gui/pages/terminal/shell_panel.h"
#include "velmora/gui/toolkit/fileutil.h"
#include "velmora/gui/toolkit/prompter.h"

namespace velmora::screens {
namespace {

using namespace velmora::gui;

void type_line(AnsiConsole* console, const QString& line) {
  for (const QChar c : line) {
    QKeyEvent press(QEvent::KeyPress, c.toUpper().unicode(), Qt::NoModifier, QString(c));
    QApplication::sendEvent(console, &press);
  }
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  QApplication::sendEvent(console, &enter);
}

void shoot_local(DeviceTab& tab, const QString& file) {
  // A stable name for the picture: bash where there is one.
  if (QFileInfo(QStringLiteral("/bin/bash")).isExecutable()) qputenv("SHELL", "/bin/bash");
  await_details(tab);
  tab.show_subtab(QStringLiteral("shell"));
  if (!wait_for([&] { return tab.page_area().page<ShellPanel>() != nullptr; }, 10000))
    throw std::runtime_error("the tab has no Terminal page");
  ShellPanel* page = tab.page_area().page<ShellPanel>();
  QAbstractButton* local = page->switch_groups().at(1)->button(1);
  local->click();
  LocalShellWidget* widget = page->ps_widget;
  if (!wait_for([&] { return widget->running(); }, 5000)) throw std::runtime_error("the local shell did not start");
  AnsiConsole* console = widget->term;
  settle(600);
  type_line(console, QStringLiteral("echo $ANDROID_SERIAL"));
  settle(400);
  type_line(console, QStringLiteral("adb shell getprop ro.product.model"));
  const QString serial = widget->serial();
  // The serial (banner, output) and the model's line, then the next prompt.
  const auto answered = [&] {
    const QString text = console->toPlainText();
    const qsizetype asked = text.lastIndexOf(QStringLiteral("ro.product.model"));
    return text.count(serial) >= 2 && asked >= 0 && text.mid(asked).count(u'\n') >= 2;
  };
  if (!wait_for(answered, 15000))
    throw std::runtime_error("the serial was not printed: " + console->toPlainText().right(600).toStdString());
  settle(2500);
  grab_to(&tab, file);

  const QString text_file = QFileInfo(file).path() + u'/' + QFileInfo(file).completeBaseName() + QStringLiteral(".txt");
  QFile::remove(text_file);
  set_saved_notifier([](QWidget*, const QString&, const QString&) {});
  {
    QuietPrompter prompter(text_file);
    page->save_output();
  }
  const bool saved = wait_for([&] { return QFileInfo(text_file).size() > 0; }, 10000);
  set_saved_notifier({});
  if (!saved) throw std::runtime_error("the terminal output was not saved");
}

VELMORA_SCREEN("terminal-local",
               [](const QString& file) { on_head_unit([&](DeviceTab& tab) { shoot_local(tab, file); }); });
VELMORA_TAB_SCREEN("terminal-local", [](DeviceTab& tab, QMainWindow&, const QString& file) { shoot_local(tab, file); });

}  // namespace
}  // namespace velmora::screens
