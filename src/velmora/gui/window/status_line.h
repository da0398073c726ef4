#pragma once
// The main window's status bar: the pills (the local adb server, the
// attached devices, the version) and the standing text, which says what the
// current tab's connection is doing, else how many devices are attached or
// connected; it comes back on the next turn whenever a passing message ends.
//
// UI thread only.
#include <QList>
#include <QObject>
#include <QStatusBar>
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

// The window's status bar: a message too long for the room left of the
// pills ends in an ellipsis where it is cut (Qt's own bar cuts it off).
// currentMessage() stays whole.
class ElidingStatusBar : public QStatusBar {
  Q_OBJECT
 public:
  explicit ElidingStatusBar(QWidget* parent = nullptr) : QStatusBar(parent) {}
  // The message as it is drawn now: whole, or shortened with an ellipsis.
  QString shown_message() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRect message_rect() const;
  QList<QWidget*> items() const;
};

class StatusLine : public QObject {
  Q_OBJECT
 public:
  // Gives `window` its status bar and watches it for the end of a passing
  // message.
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
