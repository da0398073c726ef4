#pragma once
// The main window's status bar: the pills (the local adb server, the
// attached devices, the version) and the standing text, which says what the
// current tab's connection is doing, else how many devices are attached or
// connected; it comes back on the next turn whenever a passing message ends.
//
// UI thread only.
#include <QList>
#include <QObject>
#include <QString>
#include <cstddef>
#include <functional>
#include <vector>

#include "velmora/devices.h"

class QLabel;
class QMainWindow;
class QWidget;

namespace velmora::gui {

class DevicePage;

struct StatusLineHooks {
  // Every device page in tab order, the current tab when it is a device
  // page, and the text of a tab.
  std::function<QList<DevicePage*>()> device_tabs;
  std::function<DevicePage*()> current_tab;
  std::function<QString(QWidget*)> tab_text;
  // How many devices the last accepted list holds.
  std::function<std::size_t()> live_count;
  QString version;
};

class StatusLine : public QObject {
  Q_OBJECT
 public:
  // Watches `window`'s status bar for the end of a passing message.
  StatusLine(QMainWindow* window, StatusLineHooks hooks);

  // Adds the three pills to the status bar.
  void add_pills();
  void set_adb_indicator(const QString& state);
  void set_device_indicator(const std::vector<Device>& devices);
  // Shows the standing text.
  void update();

  QLabel* adb_pill() const { return adb_; }
  QLabel* devices_pill() const { return devices_; }
  QLabel* version_pill() const { return version_; }

 private:
  QMainWindow* window_;
  StatusLineHooks hooks_;
  QLabel* adb_ = nullptr;
  QLabel* devices_ = nullptr;
  QLabel* version_ = nullptr;
};

}  // namespace velmora::gui
