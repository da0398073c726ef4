// The main window's standing text in the status bar.
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QStatusBar>

#include "velmora/gui/device_page.h"
#include "velmora/gui/toolkit/flowlayout.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/window/main_window.h"

namespace velmora::gui {

void MainWindow::update_status() {
  // A tab counts by its own connection state: a tab whose device went away
  // still holds its handler but is not connected.
  using Link = DevicePage::LinkState;
  int connected = 0;
  try {
    for (DevicePage* page : device_tabs())
      if (page->link_state() == Link::Connected) ++connected;
  } catch (...) {
    // link_state() is each tab's own; a tab that cannot answer must not
    // break the status text, and counts as not connected.
    connected = 0;
  }
  DevicePage* current = current_tab();
  Link current_link = Link::Connecting;
  try {
    if (current) current_link = current->link_state();
  } catch (...) {
    // As above: the current tab's state is then not shown.
    current = nullptr;
  }
  const QString current_name = current ? tabs()->tabText(tabs()->indexOf(current)).trimmed() : QString();
  QString text;
  if (current && current_link == Link::Waiting) {
    text = QStringLiteral("● Waiting for the device — ") + current_name;
  } else if (current && current_link == Link::Failed) {
    text = QStringLiteral("● Not connected — ") + current_name + QStringLiteral(" (use Reconnect in its tab)");
  } else if (connected == 0) {
    const auto n = live_devices_.size();
    if (n > 0)
      text = QStringLiteral("Velmora %1 — %2 device(s) attached; double-click one in the sidebar to open it")
                 .arg(version_)
                 .arg(n);
    else
      text = QStringLiteral("Velmora %1 — no device connected; click Connect to add one").arg(version_);
  } else {
    if (current && current_link == Link::Connected)
      text = QStringLiteral("● Connected — ") + current_name;
    else
      text = QStringLiteral("● %1 device(s) connected").arg(connected);
  }
  if (connected > 1) text += QStringLiteral("    ·    %1 devices open").arg(connected);
  statusBar()->showMessage(text);
}

}  // namespace velmora::gui
