/*
 * Gives window tests a way to read, drive and replace parts of a MainWindow that are otherwise out
 * of their reach. Calls go straight to the window or to the helper object that owns the part, such
 * as the sidebar, the menus or the operations. Nothing is stored here, so the state a test sees or
 * changes is the window's own, and a call needs a window whose helpers already exist.
 */
#pragma once
// The main window's private parts as its tests reach them: the window names
// this probe its friend. One probe for every window test, so that the tests
// of one program agree on what it is.
#include <QHash>
#include <QList>
#include <QPoint>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <utility>
#include <vector>

#include "velmora/devices.h"
#include "velmora/gui/toolkit/animated_tab_widget.h"
#include "velmora/gui/window/file_actions.h"
#include "velmora/gui/window/log_dock.h"
#include "velmora/gui/window/main_menus.h"
#include "velmora/gui/window/main_window.h"
#include "velmora/gui/window/operations.h"
#include "velmora/gui/window/saved_target_actions.h"
#include "velmora/gui/window/status_line.h"
#include "velmora/gui/window/theme_switcher.h"
#include "velmora/gui/window/worker_slots.h"
#include "velmora/state/saved_target.h"

class QAction;
class QDockWidget;
class QLabel;
class QMenu;
class QObject;
class QStackedWidget;
class QThread;
class QToolBar;
class QWidget;

namespace velmora::gui {

// Static functions only: the window is passed to each call, so one test can probe several windows
// without mixing them up.
struct MainWindowProbe {
  // Parts of the window.
  static LiveDeviceList* live(MainWindow& w) { return w.live_; }
  static HostActions* host(MainWindow& w) { return w.host_; }
  static DeployFlow* deploy(MainWindow& w) { return w.deploy_flow_; }
  static ToolsFlows* tools(MainWindow& w) { return w.tools_flows_; }
  static QStackedWidget* center(MainWindow& w) { return w.area_->center(); }
  static QToolBar* ribbon(MainWindow& w) { return w.menus_->ribbon(); }
  static QDockWidget* sidebar(MainWindow& w) { return w.sidebar_->dock(); }
  static QDockWidget* log_dock(MainWindow& w) { return w.log_->dock(); }
  static QWidget* handle(MainWindow& w) { return w.sidebar_->handle(); }
  static QLabel* saved_empty(MainWindow& w) { return w.sidebar_->saved_empty(); }
  static QLabel* version_pill(MainWindow& w) { return w.status_->version_pill(); }
  static QLabel* adb_pill(MainWindow& w) { return w.status_->adb_pill(); }
  static QLabel* devices_pill(MainWindow& w) { return w.status_->devices_pill(); }
  static QLabel* badge(MainWindow& w) { return w.sidebar_->count_badge(); }
  // The hash comes back by value, so adding or removing entries leaves the window's table alone,
  // but the QAction pointers in it are the window's real actions.
  static QHash<QString, QAction*> menu_themes(MainWindow& w) { return w.themes_->menu_entries(); }
  static QHash<QString, QAction*> button_themes(MainWindow& w) { return w.themes_->toggle_entries(); }
  static bool closing(MainWindow& w) { return w.closing_; }

  // Its workers.
  static QThread* worker(MainWindow& w, Worker kind) { return w.workers_.get(kind); }
  // A reference to the window's own slots, so a change made through it acts on the window.
  static WorkerSlots& workers(MainWindow& w) { return w.workers_; }

  // Its operations, menus and tabs.
  static QList<QObject*> triggers(MainWindow& w, const QString& op) { return w.ops_->triggers(op); }
  // The function is moved into the window's operations, so whatever it captures by reference must
  // outlive any later call.
  static void provide(MainWindow& w, const QString& op, std::function<void()> run) {
    w.ops_->provide(op, std::move(run));
  }
  static void provide_open_session(MainWindow& w, std::function<void(const state::SavedTarget&, const QString&)> f) {
    w.ops_->provide_open_session(std::move(f));
  }
  static QMenu* session_menu(MainWindow& w, const QPoint& pos) { return w.targets_->build_menu(pos); }
  static QMenu* tab_menu(MainWindow& w, int index) { return w.area_->build_menu(index); }
  // The page goes directly into the tab widget, so the centre is updated by hand, and only
  // afterwards, when the new tab already counts.
  static void add_tab(MainWindow& w, QWidget* page, const QString& title) {
    w.area_->tabs()->addTab(page, title);
    w.area_->update_center();
  }
  // The index is passed on without a range check here.
  static void close_tab(MainWindow& w, int index) { w.area_->close_tab(index); }

  // The live list and the status bar.
  static const std::vector<Device>& live_devices(MainWindow& w) { return w.live_devices_; }
  // Goes through the window's setter instead of assigning the list, so the setter's other work
  // runs too.
  static void set_live(MainWindow& w, std::vector<Device> d) { w.set_live_devices(std::move(d)); }
  static void update_status(MainWindow& w) { w.update_status(); }
  static void offer_adb_restart(MainWindow& w) { w.offer_adb_restart_for_new_binary(); }

  // Events from elsewhere.
  static void shortcuts_refreshed(MainWindow& w, const desktop::ShortcutReport& r) {
    // A plain call, not a queued signal: the handler has returned by the time the test continues,
    // and no real shortcut refresh has to run.
    w.files_->on_shortcuts_refreshed(r);
  }
  static void screen_active(MainWindow& w, bool on) { w.sidebar_->on_screen_active(on); }
  static void set_url_opener(MainWindow& w, std::function<void(const QUrl&)> f) {
    // A test can pass a function that records the URL and then check what was asked for.
    w.files_->set_url_opener(std::move(f));
  }
};

}  // namespace velmora::gui
