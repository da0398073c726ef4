// The Android terminal of a device tab on the simulated head unit, typed
// into with Qt Test key events: after `cd /sdcard` and `ls`, and after a
// `sleep 100` that Stop ended, followed by `pwd`. Each picture also writes
// NAME.txt beside the PNG: the terminal's own Save, the prompt seam giving
// the path. With --target the pictures are taken of the tab the main
// window opened.
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>
#include <stdexcept>

#include "screen_rig.h"
#include "screens.h"
#include "velmora/core/handler.h"
#include "velmora/gui/device_tab/device_tab.h"
#include "velmora/gui/device_tab/page_area.h"
#include "velmora/gui/pages/terminal/android_shell_widget.h"
#include "velmora/gui/pages/terminal/ansi_console.h"
#include "velmora/gui/pages/terminal/shell_panel.h"
#include "velmora/gui/toolkit/fileutil.h"

namespace velmora::screens {
namespace {

using namespace velmora::gui;

AndroidShellWidget& android_terminal(DeviceTab& tab) {
  await_details(tab);
  tab.show_subtab(QStringLiteral("shell"));
  if (!tab.page_area().page<ShellPanel>() || !tab.page_area().page<ShellPanel>()->android_widget)
    throw std::runtime_error("the tab has no Android terminal");
  AndroidShellWidget& w = *tab.page_area().page<ShellPanel>()->android_widget;
  if (!wait_for([&] { return w.shell_open() && !w.term->shown_prompt().isEmpty(); }, 30000))
    throw std::runtime_error("the Android shell did not show its prompt");
  return w;
}

// Types the line, then waits until the output settled and the prompt is back.
void run_line(AndroidShellWidget& w, const QString& line, const QString& expect = QString()) {
  QTest::keyClicks(w.term, line);
  QTest::keyClick(w.term, Qt::Key_Return);
  if (!wait_for(
          [&] {
            return (expect.isEmpty() || w.term->toPlainText().contains(expect)) && w.term->queued_chars() == 0 &&
                   !w.term->shown_prompt().isEmpty();
          },
          15000))
    throw std::runtime_error("no prompt after " + line.toStdString());
}

// Folders for the listing (the simulated card starts empty).
void fill_card(DeviceTab& tab) {
  if (!tab.handler()) return;
  tab.handler()->shell(QStringLiteral("cd /sdcard && mkdir -p Alarms DCIM Documents Download Movies Music "
                                      "Notifications Pictures Podcasts Recordings Ringtones"),
                       {}, true);
}

void save_beside(AndroidShellWidget& w, const QString& file) {
  const QString txt = QFileInfo(file).path() + u'/' + QFileInfo(file).completeBaseName() + QStringLiteral(".txt");
  QFile::remove(txt);
  QuietPrompter prompter(txt);
  set_saved_notifier([](QWidget*, const QString&, const QString&) {});
  w.term->save_output();
  if (!wait_for([&] { return QFileInfo(txt).size() > 0; }, 15000))
    throw std::runtime_error("the terminal's Save wrote nothing");
  settle(200);
  set_saved_notifier({});
}

void shoot_listing(DeviceTab& tab, const QString& file) {
  fill_card(tab);
  AndroidShellWidget& w = android_terminal(tab);
  run_line(w, QStringLiteral("cd /sdcard"));
  run_line(w, QStringLiteral("ls"), QStringLiteral("Ringtones"));
  settle(300);
  grab_to(&tab, file);
  save_beside(w, file);
}

void shoot_stopped(DeviceTab& tab, const QString& file) {
  AndroidShellWidget& w = android_terminal(tab);
  run_line(w, QStringLiteral("cd /sdcard"));
  QTest::keyClicks(w.term, QStringLiteral("sleep 100"));
  QTest::keyClick(w.term, Qt::Key_Return);
  settle(600);
  w.btn_stop->click();
  if (!wait_for([&] { return w.shell_open(); }, 15000)) throw std::runtime_error("no shell after Stop");
  run_line(w, QStringLiteral("pwd"), QStringLiteral("\n/sdcard\n"));
  settle(300);
  grab_to(&tab, file);
  save_beside(w, file);
}

VELMORA_SCREEN("terminal-android",
               [](const QString& file) { on_head_unit([&](DeviceTab& tab) { shoot_listing(tab, file); }); });
VELMORA_SCREEN("terminal-android-stopped",
               [](const QString& file) { on_head_unit([&](DeviceTab& tab) { shoot_stopped(tab, file); }); });
VELMORA_TAB_SCREEN("terminal-android",
                   [](DeviceTab& tab, QMainWindow&, const QString& file) { shoot_listing(tab, file); });
VELMORA_TAB_SCREEN("terminal-android-stopped",
                   [](DeviceTab& tab, QMainWindow&, const QString& file) { shoot_stopped(tab, file); });

}  // namespace
}  // namespace velmora::screens
