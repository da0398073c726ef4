// The Logcat page of a device tab on the simulated head unit: idle, and a
// live capture ("Last 1,000 + live", highlighting "FATAL|ANR") whose
// complete capture is also saved beside the picture as NAME.txt through the
// page's own Save, the prompt seam giving the path. Each is a screen of its
// own (a private adb server and head unit) and a tab screen (with --target,
// the tab the main window opened).
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <stdexcept>

#include "screen_rig.h"
#include "screens.h"
#include "velmora/gui/device_tab/device_tab.h"
#include "velmora/gui/device_tab/page_area.h"
#include "velmora/gui/pages/logcat/logcat_panel.h"
#include "velmora/gui/toolkit/fileutil.h"
#include "velmora/gui/toolkit/prompter.h"

namespace velmora::screens {
namespace {

using namespace velmora::gui;

LogcatPanel& logcat_page(DeviceTab& tab) {
  await_details(tab);
  tab.show_subtab(QStringLiteral("logcat"));
  if (!wait_for([&] { return tab.page_area().built_page(QStringLiteral("logcat")) != nullptr; }, 5000))
    throw std::runtime_error("the Logcat page was not built");
  auto* page = qobject_cast<LogcatPanel*>(tab.page_area().built_page(QStringLiteral("logcat")));
  if (!page) throw std::runtime_error("the logcat page is no LogcatPanel");
  return *page;
}

void shoot_idle(DeviceTab& tab, const QString& file) {
  logcat_page(tab);
  settle(400);
  grab_to(&tab, file);
}

void shoot_live(DeviceTab& tab, const QString& file) {
  LogcatPanel& page = logcat_page(tab);
  page.mode_box()->setCurrentIndex(page.mode_box()->findText(QStringLiteral("Last 1,000 + live")));
  page.highlight_edit()->setText(QStringLiteral("FATAL|ANR"));
  page.start();
  // The buffered log and a few streamed lines.
  if (!wait_for([&] { return page.view()->document()->blockCount() > 26; }, 20000))
    throw std::runtime_error("the capture showed too few lines");
  settle(400);
  grab_to(&tab, file);

  const QString text_file = QFileInfo(file).path() + u'/' + QFileInfo(file).completeBaseName() + QStringLiteral(".txt");
  QFile::remove(text_file);
  set_saved_notifier([](QWidget*, const QString&, const QString&) {});
  {
    QuietPrompter prompter(text_file);
    page.save();
  }
  const bool saved = wait_for([&] { return QFileInfo(text_file).size() > 0; }, 10000);
  set_saved_notifier({});
  page.stop();
  if (!saved) throw std::runtime_error("the capture was not saved");
}

VELMORA_SCREEN("logcat-idle",
               [](const QString& file) { on_head_unit([&](DeviceTab& tab) { shoot_idle(tab, file); }); });
VELMORA_TAB_SCREEN("logcat-idle", [](DeviceTab& tab, QMainWindow&, const QString& file) { shoot_idle(tab, file); });
VELMORA_SCREEN("logcat-live",
               [](const QString& file) { on_head_unit([&](DeviceTab& tab) { shoot_live(tab, file); }); });
VELMORA_TAB_SCREEN("logcat-live", [](DeviceTab& tab, QMainWindow&, const QString& file) { shoot_live(tab, file); });

}  // namespace
}  // namespace velmora::screens
