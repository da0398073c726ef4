// What ends the main window and what it offers around its settings: the log
// dock's toggle, settings, the new adb executable's restart offer, and the
// orderly close.
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QMenu>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "velmora/exceptions.h"
#include "velmora/gui/device_page.h"
#include "velmora/gui/toolkit/flowlayout.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/pages/files/file_editor.h"
#include "velmora/gui/pages/screen/mirror_panel.h"
#include "velmora/gui/window/log_panel.h"
#include "velmora/gui/window/main_window.h"
#include "velmora/gui/window/operations.h"
#include "velmora/gui/toolkit/prompt.h"
#include "velmora/gui/toolkit/qtutil.h"
#include "velmora/gui/window/settings_dialog.h"
#include "velmora/gui/window/tab_area.h"
#include "velmora/gui/window/theme_switcher.h"
#include "velmora/gui/toolkit/stylesheet.h"
#include "velmora/state/settings.h"
#include "velmora/util/json.h"
#include "velmora/util/log.h"

namespace velmora::gui {

// ---------------------------------------------------------------------------
// Log dock and settings.

void MainWindow::toggle_log() {
  const bool show = log_dock_->isHidden();
  log_dock_->setVisible(show);
  if (show) log_dock_->raise();
}

void MainWindow::show_settings() {
  SettingsHooks hooks;
  hooks.apply_theme = [this](const QString& theme) { themes_->apply(theme, false, false); };
  hooks.log = [this](const QString& line) { log(line); };
  hooks.screen_backend_changed = [this](const QString& previous) {
    MirrorPanel::apply_default_backend(this, previous);
  };
  hooks.adb_path_changed = [this] { offer_adb_restart_for_new_binary(); };
  gui::show_settings(this, hooks);
}

void MainWindow::offer_adb_restart_for_new_binary() {
  const auto answer = ask(this, QStringLiteral("Restart ADB server"),
                          QStringLiteral("The adb executable changed.\n\nRestart the ADB server now so it runs the new "
                                         "binary? Open device shells reconnect automatically; reopen device tabs to "
                                         "use the new adb for their own commands too.\n\n(Two different adb versions "
                                         "sharing port 5037 make devices disconnect.)"),
                          QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
  if (answer == QMessageBox::Yes) {
    ops_->run(QStringLiteral("restart_adb_server"));
    return;
  }
  log(QStringLiteral("[WARNING] adb path changed but the running ADB server still uses the previous binary — use "
                     "Restart ADB server to switch."));
}

// ---------------------------------------------------------------------------
// Teardown.

void MainWindow::closeEvent(QCloseEvent* event) {
  // Open file editors close with the window; one with unsaved changes asks
  // first, and when the user keeps it (or it is still saving) the window
  // stays open.
  if (!close_file_editors()) {
    event->ignore();
    return;
  }
  closing_ = true;
  timer_->stop();
  try {
    // The tracker ends by closing its socket; any other worker in its slot
    // is left to end by itself.
    if (auto* tracker = qobject_cast<DeviceTracker*>(workers_.get(Worker::Tracker))) tracker->stop();
  } catch (...) {
    // The platform's socket failing to shut down: the tracker is parked
    // below and ends by itself; the close goes on.
  }
  release_workers();
  area_->close_sessions();
  QMainWindow::closeEvent(event);
}

void MainWindow::release_workers() { workers_.release(); }

void MainWindow::warn_teardown(const QString& what, std::exception_ptr error) noexcept {
  try {
    QString type = QStringLiteral("Exception");
    QString message = QStringLiteral("unknown error");
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      type = error_type_name(e);
      message = QString::fromUtf8(e.what());
    } catch (...) {
      // Not a standard exception: the generic type and message stay.
    }
    log::Logger::get("velmora.gui")
        .warning(QStringLiteral("could not ") + what + QStringLiteral(": ") + type + QStringLiteral(": ") + message);
    const QString line = QStringLiteral("[WARNING] could not ") + what + QStringLiteral(": ") + message;
    if (closing_)
      log_panel_->append(line);
    else
      log(line);
  } catch (...) {
    // A warning that cannot be written (the log or the panel failing) is
    // dropped: reporting a teardown failure never fails the teardown.
  }
}

}  // namespace velmora::gui
