// What changes what the main window shows, and what ends it: the log dock,
// settings, closing tabs, the sidebar, and the orderly close.
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QMenu>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>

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
#include "velmora/gui/window/tab_opener.h"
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
// Tabs.

void MainWindow::close_tab(int index) {
  QWidget* widget = tabs_->widget(index);
  if (!widget) return;
  const QString title = tabs_->tabText(index);
  if (auto* page = dynamic_cast<SessionPage*>(widget)) {
    try {
      page->close_session();
    } catch (...) {
      // The tab's own teardown failed: it is removed all the same, and the
      // failure becomes a warning.
      warn_teardown(QStringLiteral("close ") + detail::quoted_title(title) + QStringLiteral(" cleanly"),
                    std::current_exception());
    }
  }
  const int now = tabs_->indexOf(widget);
  if (now >= 0) tabs_->removeTab(now);
  opener_->forget(widget);
  widget->deleteLater();
  update_center();
  update_status();
}

void MainWindow::close_current_tab() {
  const int index = tabs_->currentIndex();
  if (index >= 0) close_tab(index);
}

void MainWindow::close_tabs(QList<int> indexes) {
  std::sort(indexes.begin(), indexes.end(), std::greater<int>());
  for (int index : indexes) close_tab(index);
}

QMenu* MainWindow::build_tab_menu(int index) {
  auto* menu = new QMenu(this);
  const int count = tabs_->count();
  const auto entry = [&](const QString& text, const QIcon& ic, bool enabled, QList<int> indexes) {
    QAction* action = ic.isNull() ? menu->addAction(text) : menu->addAction(ic, text);
    action->setEnabled(enabled);
    connect(action, &QAction::triggered, this, guard_slot([this, indexes] { close_tabs(indexes); }));
  };
  QList<int> others, left, right, all;
  for (int i = 0; i < count; ++i) {
    all << i;
    if (i != index) others << i;
    if (i < index) left << i;
    if (i > index) right << i;
  }
  entry(QStringLiteral("Close tab"), icon(QStringLiteral("x"), QStringLiteral("dim")), true, {index});
  entry(QStringLiteral("Close other tabs"), QIcon(), count > 1, others);
  entry(QStringLiteral("Close tabs to the left"), QIcon(), index > 0, left);
  entry(QStringLiteral("Close tabs to the right"), QIcon(), index < count - 1, right);
  menu->addSeparator();
  entry(QStringLiteral("Close all tabs"), icon(QStringLiteral("x"), QStringLiteral("danger")), true, all);
  return menu;
}

void MainWindow::tab_context_menu(const QPoint& pos) {
  const int index = tabs_->tabBar()->tabAt(pos);
  if (index < 0) return;
  QMenu* menu = build_tab_menu(index);
  menu->exec(tabs_->tabBar()->mapToGlobal(pos));
  menu->deleteLater();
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
  for (int i = 0; i < tabs_->count(); ++i) {
    if (auto* page = dynamic_cast<SessionPage*>(tabs_->widget(i))) {
      try {
        page->close_session();
      } catch (...) {
        // As for one tab: a warning, and the next tab is closed.
        warn_teardown(QStringLiteral("close ") + detail::quoted_title(tabs_->tabText(i)), std::current_exception());
      }
    }
  }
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
