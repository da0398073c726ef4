// What the window benchmarks do with a device tab: open it, wait until it is
// connected and shows its details, show each page it offers in turn; and the
// process's resident memory.
#pragma once

#include <QFile>
#include <QPointer>
#include <QString>
#include <stdexcept>
#include <utility>

#include "velmora/gui/device_tab/device_tab.h"
#include "velmora/gui/device_tab/page_area.h"
#include "velmora/gui/device_tab/page_table.h"
#include "velmora/gui/toolkit/animated_tab_widget.h"
#include "velmora/gui/window/main_window.h"
#include "velmora/state/saved_target.h"

namespace velmora::bench {

// Opens `target` in `main` and shows every page its tab offers for `page_ms`
// each. `run_until(condition, timeout_ms)` runs the event loop the way the
// benchmark measures it. Gives the tab and the number of pages shown.
template <class RunUntil>
std::pair<QPointer<gui::DeviceTab>, int> open_and_visit(gui::MainWindow& main, const state::SavedTarget& target,
                                                        int page_ms, RunUntil run_until) {
  main.open_session(target, target.name);
  QPointer<gui::DeviceTab> tab = qobject_cast<gui::DeviceTab*>(main.tabs()->currentWidget());
  if (!tab) throw std::runtime_error("the target did not open a device tab");
  bool connected = false;
  QObject::connect(tab, &gui::DeviceTab::connected, tab, [&connected] { connected = true; });
  if (!run_until([&] { return !tab || connected; }, 90000) || !tab)
    throw std::runtime_error("the device tab did not connect within 90 s");
  const bool details = run_until(
      [&] {
        if (!tab) return true;
        for (const QString& chip : tab->chip_texts())
          if (chip.startsWith(QStringLiteral("Android "))) return true;
        return false;
      },
      30000);
  if (!tab || !details) throw std::runtime_error("the device details did not come within 30 s");
  int shown = 0;
  for (const gui::PageRow& row : gui::page_table()) {
    if (!tab || !tab->page_area().routed(row.key)) continue;
    tab->show_subtab(row.key);
    run_until([] { return false; }, page_ms);
    ++shown;
  }
  if (!tab) throw std::runtime_error("the tab went while its pages were shown");
  return {tab, shown};
}

// The resident memory of this process, in KiB.
inline long long resident_kib() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
  return 0;
}

}  // namespace velmora::bench
