#pragma once
// The desktop application's one top-level window. It owns and connects its
// collaborators, each a class of its own in this folder: the operations
// known by name (operations.h), the menu bar and ribbon (main_menus.h), theme
// switching (theme_switcher.h), the device sidebar (device_sidebar.h), the
// centre with its tabs and the welcome page (tab_area.h), the road from a
// target to a tab (tab_opener.h), the saved-target actions
// (saved_target_actions.h), the File and Help operations (file_actions.h),
// the status bar (status_line.h) and the log dock with the message sink in
// front of it (log_dock.h); it holds settings and the orderly close.
//
// Operations that other modules provide later (opening targets, host-level
// adb actions, tools) are known here by name only: every trigger of such an
// operation (menu entries, ribbon items, buttons, shortcuts, tiles) is
// registered under its name and stays disabled until the operation is
// provided (operations.h).
//
// Workers: the window holds at most one worker of each kind in its worker
// slots (worker_slots.h); closing the window cuts their result signals and
// parks them, and never waits for one.
//
// UI thread only.
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QMultiHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "velmora/devices.h"
#include "velmora/gui/toolkit/theme.h"
#include "velmora/gui/window/app.h"
#include "velmora/gui/window/device_sidebar.h"
#include "velmora/gui/window/live_devices.h"
#include "velmora/gui/window/tab_area.h"
#include "velmora/gui/window/worker_slots.h"
#include "velmora/host/desktop_launch.h"
#include "velmora/state/session_store.h"
#include "velmora/util/json_fwd.h"

class QAction;
class QActionGroup;
class QDockWidget;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QShortcut;
class QStackedWidget;
class QTimer;
class QToolBar;
class QToolButton;

namespace velmora::gui {

class AnimatedTabWidget;
class DeployFlow;
class DevicePage;
class DeviceTab;
class FileActions;
class HostActions;
class LogDock;
class LogPanel;
class MainMenus;
class Operations;
class ThemeSwitcher;
class SavedTargetActions;
class StatusLine;
class TabArea;
class TabOpener;
class ToolsFlows;
class WelcomeScreen;
struct WelcomeHooks;

// The application icon (assets/icon.ico), found once: under the program's
// installed data folder, else beside the program; the first candidate when
// none exists.
const QString& ICON_PATH();

// Builds the application's window for the start-up sequence: the saved
// theme applied, the main window, and its log panel's append for the error
// hook. The window watches `server` (tests aim it elsewhere).
StartupParts main_window_parts(LocalAdbServer server = {});

namespace detail {

struct IconTone {
  QString icon;
  QString tone;
};
// Menu glyph -> vector icon and tone.
const KeyedTable<IconTone>& MENU_ICONS();
// Saved-target type -> row icon and tone ("usb" for any other type).
const KeyedTable<IconTone>& TYPE_ICON();
const IconTone& type_icon(const QString& type);
// Shown device names that never name an automatically saved target
// (compared case-insensitively).
const QStringList& PLACEHOLDER_NAMES();

// The host and port of a network serial (host:port with a numeric port and
// a non-empty host); both empty for anything else (a bare IPv6 address, a
// USB serial).
struct NetworkTarget {
  std::optional<QString> host;
  std::optional<long long> port;
  bool operator==(const NetworkTarget&) const = default;
};
NetworkTarget network_target(const QString& serial);

// "Devices: 0", "Devices: <online> online" or "Devices: <online>/<total> online".
QString device_indicator_text(const std::vector<Device>& devices);
// "Velmora v" and the version, or an em dash when there is none.
QString version_pill_text(const QString& version);
// The saved-target row's text for a checked target.
QString session_row_text(const state::SavedTarget& target);
// A tab title in single quotes, or in double quotes when it holds a single
// quote and no double quote.
QString quoted_title(const QString& title);
// The icon of a theme kind: the sun in amber (light) or the moon in blue.
IconTone theme_kind_icon(bool light);

// The record a freshly connected device is saved as: from the tab's
// (checked) target, the handler's current serial and the device name the tab
// shows; nothing when the target gives no address (a USB target without any
// serial, an empty host). Placeholder and vague names give way to the
// address.
std::optional<state::SavedTarget> connected_target(const state::SavedTarget& session,
                                                   const std::optional<QString>& live_serial,
                                                   const QString& shown_name);

}  // namespace detail

// What a live-device list (a module of its own) needs of the window; it is
// made a child of the window so that it lives as long as the window.
struct LiveListParts {
  QListWidget* list = nullptr;
  QLabel* count_badge = nullptr;
  WelcomeScreen* welcome = nullptr;
  std::function<void(const QString& state)> set_adb_indicator;
  std::function<void(const std::vector<Device>&)> set_device_indicator;
  // Replaces the last accepted device list.
  std::function<void(std::vector<Device>)> set_live_devices;
  // The message sink, and the standing status text.
  std::function<void(const QString&)> log;
  std::function<void()> update_status;
  // True once the window closes: no scan and no tracker may start then.
  std::function<bool()> closing;
  // The window's worker slots.
  WorkerSlots* workers = nullptr;
};

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  // `server` is this computer's adb server as the window watches it
  // (127.0.0.1:5037); tests aim it at a fake or private one.
  explicit MainWindow(QWidget* parent = nullptr, LocalAdbServer server = {});
  ~MainWindow() override;

  // Restarts the local adb server with every device tab paused around it
  // (also the terminal pages' Restart ADB, through their top-level window).
  Q_INVOKABLE void restart_adb_server();

  // ---- what other modules use

  // The log dock's widget, the sidebar's quick filter and lists, the tab
  // area and the welcome page.
  LogPanel* log_panel() const;
  QLineEdit* quick() const { return sidebar_->quick(); }
  QListWidget* live_list() const { return sidebar_->live_list(); }
  QListWidget* session_list() const { return sidebar_->session_list(); }
  AnimatedTabWidget* tabs() const { return area_->tabs(); }
  WelcomeScreen* welcome() const { return welcome_; }
  sessions::SessionStore& store() { return store_; }
  // The ribbon's theme toggle and log toggle, and its "Tools ▾" button.
  QAction* act_theme() const;
  QAction* act_logs() const;
  QToolButton* btn_upgrade() const;

  LiveListParts live_list_parts();

  // Flips the log dock; raises it when it becomes visible.
  void toggle_log();
  // The Settings dialog and what follows its acceptance.
  void show_settings();
  // Switches between the last light and the last dark theme.
  void toggle_theme();
  // The File menu's operations.
  void save_active_output();
  void save_log();
  void make_shortcuts_now();
  void export_targets();
  void import_targets();
  // Rebuilds the saved-target rows from the store.
  void refresh_sessions();

  // Every device page of the tab area, in tab order, and the current tab
  // when it is one.
  QList<DevicePage*> device_tabs() const;
  DevicePage* current_tab() const;

  // ---- opening targets as device tabs (tab_opener.h, saved_target_actions.h)
  // Provides the operations below to their triggers (menu entries, ribbon,
  // + buttons, Ctrl+T, Ctrl+Return, quick enter, a double-click on a saved
  // row, the welcome page) and installs the saved-target context menu. The
  // application's window gets them at start-up.
  void enable_opening();
  // The one opening routine behind every way of opening a device (saved
  // rows, live rows, the connect dialog, the welcome page, discovery):
  // validates the target (shown under `name`; nothing stands for a saved
  // row whose target has vanished), matches device identities against the
  // open tabs and applies the duplicate-device policy, else adds a device tab
  // and starts its connection.
  void open_session(const std::optional<state::SavedTarget>& target, const QString& name);
  // The host's webcam as the tab "Webcam" (no device needed); while it is
  // open a further call only makes it current.
  void open_webcam_tab();
  // The saved-target actions; with `prefill_host` ("host" or "host:port")
  // the target dialog opens in Network mode with it.
  void new_session(const std::optional<QString>& prefill_host = std::nullopt);
  void edit_session();
  void delete_session();
  void open_selected();
  // The connect dialog, then opening what it gave.
  void open_connect();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  friend struct MainWindowProbe;  // tests

  // ---- construction
  void build_center();
  WelcomeHooks welcome_hooks();
  void install_shortcuts();

  // ---- message sink and indicators
  void log(const QString& text);
  void log_trace(const QString& text);
  void set_adb_indicator(const QString& state);
  void set_device_indicator(const std::vector<Device>& devices);
  void set_live_devices(std::vector<Device> devices);
  void update_status();

  void offer_adb_restart_for_new_binary();

  // ---- live device list and host-level adb actions (main_window_wiring.cpp)
  void start_live_devices();
  void provide_host_actions();
  bool server_task_running() const;

  // ---- teardown
  void release_workers();
  void warn_teardown(const QString& what, std::exception_ptr error) noexcept;

  QString version_;
  sessions::SessionStore store_;
  bool closing_ = false;
  std::vector<Device> live_devices_;
  std::vector<Device> cached_devices_;
  QTimer* timer_ = nullptr;
  WorkerSlots workers_;
  Operations* ops_ = nullptr;
  ThemeSwitcher* themes_ = nullptr;
  MainMenus* menus_ = nullptr;
  FileActions* files_ = nullptr;
  DeviceSidebar* sidebar_ = nullptr;
  TabArea* area_ = nullptr;
  StatusLine* status_ = nullptr;
  TabOpener* opener_ = nullptr;
  SavedTargetActions* targets_ = nullptr;
  std::unique_ptr<LogDock> log_;

  WelcomeScreen* welcome_ = nullptr;

  // Live device list and host-level adb actions.
  LocalAdbServer server_;
  LiveDeviceList* live_ = nullptr;
  HostActions* host_ = nullptr;

  // ---- remote deployment, tools and self-update (main_window_wiring.cpp)
  // Provides their operations and schedules the start-up checks.
  void install_tools_flows();
  DeployFlow* deploy_flow_ = nullptr;
  ToolsFlows* tools_flows_ = nullptr;
};

}  // namespace velmora::gui
