#pragma once
// The main window's road from a device target to a device tab: the one
// opening routine behind every way of opening a device (saved rows, live
// rows, the connect dialog, the welcome page, discovery), device identities
// and the duplicate-device policy, adding and titling device tabs, the host
// webcam's tab, saving a freshly connected device as a target, and the
// actions on the current device tab.
//
// UI thread only.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "velmora/devices.h"
#include "velmora/state/saved_target.h"

class QTabWidget;

namespace velmora::sessions {
class SessionStore;
}

namespace velmora::gui {

class DeviceTab;

struct TabOpenerHooks {
  // The parent of the boxes; the tab area the tabs go to; the target store.
  QWidget* window = nullptr;
  QTabWidget* tabs = nullptr;
  sessions::SessionStore* store = nullptr;
  // The last accepted list of attached devices.
  std::function<const std::vector<Device>&()> live_devices;
  // The message sink (and its trace), the centre, the standing text and the
  // saved rows.
  std::function<void(const QString&)> log;
  std::function<void(const QString&)> trace;
  std::function<void()> update_center;
  std::function<void()> update_status;
  std::function<void()> refresh_sessions;
  // A tab's page showing a device's screen became active or inactive.
  std::function<void(bool)> screen_active;
  // True once the window closes.
  std::function<bool()> closing;
};

class TabOpener : public QObject {
  Q_OBJECT
 public:
  TabOpener(TabOpenerHooks hooks, QObject* parent);

  // Validates the target (shown under `name`; nothing stands for a saved row
  // whose target has vanished), matches device identities against the open
  // tabs and applies the duplicate-device policy, else adds a device tab and
  // starts its connection.
  void open_session(const std::optional<state::SavedTarget>& target, const QString& name);
  // The host's webcam as the tab "Webcam"; while it is open a further call
  // only makes it current.
  void open_webcam_tab();
  // A tab left the tab area.
  void forget(QWidget* tab);
  // The current device tab's mirror and screenshot; a box when there is none.
  void mirror_current();
  void shot_current();

 private:
  state::Identity resolve_identity(const state::Identity& identity) const;
  state::Identity tab_identity(const DeviceTab& tab) const;
  void open_duplicate_device(int index, const state::SavedTarget& target, const QString& name);
  DeviceTab* add_device_tab(const state::SavedTarget& target, const QString& name, bool terminal_only = false);
  void auto_save_target(const QPointer<DeviceTab>& tab);
  void set_tab_title(QWidget* tab, const QString& title);
  DeviceTab* current_device_tab() const;

  TabOpenerHooks hooks_;
  QPointer<QWidget> webcam_tab_;
};

}  // namespace velmora::gui
