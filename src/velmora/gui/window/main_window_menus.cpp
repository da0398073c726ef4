// The main window's menu bar and ribbon, and the small operations of the
// File and Help menus: saving output and the log, the desktop shortcuts,
// exporting and importing saved targets, the documentation and the About box.
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>
#include <exception>
#include <string>

#include "velmora/host/desktop_launch.h"
#include "velmora/docs.h"
#include "velmora/exceptions.h"
#include "velmora/gui/device_page.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/window/log_panel.h"
#include "velmora/gui/window/main_window.h"
#include "velmora/gui/window/operations.h"
#include "velmora/gui/window/theme_switcher.h"
#include "velmora/gui/toolkit/prompt.h"
#include "velmora/gui/toolkit/qtutil.h"
#include "velmora/platform/windows_services.h"
#include "velmora/util/json.h"

namespace velmora::gui {

namespace {

QString glyph(char32_t code) { return QString::fromUcs4(&code, 1); }

// One entry of a menu-bar menu; an empty text is a separator.
struct MenuEntry {
  QString text;
  char32_t glyph = 0;
  QString operation;
  QString shortcut;
};

const std::vector<MenuEntry>& FILE_MENU() {
  static const std::vector<MenuEntry> entries = {
      {QStringLiteral("New target…"), 0x2795, "new_session", "Ctrl+N"},
      {QStringLiteral("Connect a device…"), 0x1F50C, "open_connect", {}},
      {},
      {QStringLiteral("Save active output…"), 0x1F4BE, "save_active_output", "Ctrl+S"},
      {QStringLiteral("Save log…"), 0x1F4DD, "save_log", {}},
      {},
      {QStringLiteral("Create desktop + Start-menu shortcuts"), 0x1F5A5, "make_shortcuts_now", {}},
      {},
      {QStringLiteral("Export saved targets…"), 0x1F4E4, "export_targets", {}},
      {QStringLiteral("Import saved targets…"), 0x1F4E5, "import_targets", {}},
      {},
      {QStringLiteral("Exit"), 0x2716, "exit", "Ctrl+Q"},
  };
  return entries;
}

const std::vector<MenuEntry>& VIEW_MENU() {
  static const std::vector<MenuEntry> entries = {
      {QStringLiteral("Open webcam (host camera)"), 0x1F4F9, "open_webcam_tab", {}},
      {QStringLiteral("Toggle dark / light theme"), 0x1F317, "toggle_theme", {}},
      {QStringLiteral("Toggle log panel"), 0x1F4CB, "toggle_log", {}},
  };
  return entries;
}

const std::vector<MenuEntry>& DEVICE_MENU() {
  static const std::vector<MenuEntry> entries = {
      {QStringLiteral("Mirror (scrcpy)"), 0x1F4F1, "mirror_current", {}},
      {QStringLiteral("Screenshot"), 0x1F4F8, "shot_current", {}},
      {},
      {QStringLiteral("Restart ADB server"), 0x1F504, "restart_adb_server", {}},
      {QStringLiteral("Discover Wi-Fi devices (Android 11+)…"), 0x1F4F6, "discover_wireless", {}},
      {QStringLiteral("Pair device (Android 11+)…"), 0x1F517, "pair_device", {}},
      {},
      {QStringLiteral("Run a command on ALL devices…"), 0x1F4E2, "broadcast_command", {}},
      {QStringLiteral("Share this PC's devices over the network…"), 0x1F6F0, "share_devices", {}},
      {QStringLiteral("Deploy ‘serve’ to remote machines (WinRM)…"), 0x1F4E1, "deploy_serve_remote", {}},
  };
  return entries;
}

const std::vector<MenuEntry>& TOOLS_MENU() {
  static const std::vector<MenuEntry> entries = {
      {QStringLiteral("Check for updates / Upgrade"), 0x2B06, "upgrade_tools_gui", {}},
      {QStringLiteral("Settings…"), 0x2699, "show_settings", {}},
  };
  return entries;
}

const std::vector<MenuEntry>& HELP_MENU() {
  static const std::vector<MenuEntry> entries = {
      {QStringLiteral("Documentation"), 0x2753, "open_docs", "F1"},
      {QStringLiteral("About Velmora"), 0x2139, "about", {}},
  };
  return entries;
}

QToolButton* drop_down_button(QToolBar* bar, const QString& text, const QString& tip, const QString& icon_name,
                              const QString& tone, QMenu* menu) {
  auto* button = new QToolButton(bar);
  button->setText(text);
  button->setToolTip(tip);
  button->setIcon(icon(icon_name, tone));
  button->setIconSize(QSize(18, 18));
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setPopupMode(QToolButton::InstantPopup);
  button->setMenu(menu);
  bar->addWidget(button);
  return button;
}

}  // namespace

QAction* MainWindow::menu_entry(QMenu* menu, const QString& text, const QString& glyph_text,
                                const QString& operation, const QString& shortcut) {
  auto* action = menu->addAction(text);
  if (!glyph_text.isEmpty()) {
    if (const detail::IconTone* it = detail::MENU_ICONS().find(glyph_text)) {
      action->setIcon(icon(it->icon, it->tone));
      action->setProperty("velmoraIcon", it->icon);
      action->setProperty("velmoraTone", it->tone);
    } else {
      action->setIcon(emoji_icon(glyph_text));
    }
  }
  if (!shortcut.isEmpty()) action->setShortcut(QKeySequence(shortcut));
  // Quit answers in every window of the application that does not block
  // this one, such as an open file editor, not only in this window.
  if (operation == QLatin1String("exit")) action->setShortcutContext(Qt::ApplicationShortcut);
  action->setProperty("velmoraOperation", operation);
  ops_->add_trigger(operation, action);
  return action;
}

void MainWindow::build_menus() {
  ops_->provide(QStringLiteral("save_active_output"), [this] { save_active_output(); });
  ops_->provide(QStringLiteral("save_log"), [this] { save_log(); });
  ops_->provide(QStringLiteral("make_shortcuts_now"), [this] { make_shortcuts_now(); });
  ops_->provide(QStringLiteral("export_targets"), [this] { export_targets(); });
  ops_->provide(QStringLiteral("import_targets"), [this] { import_targets(); });
  ops_->provide(QStringLiteral("exit"), [this] { close(); });
  ops_->provide(QStringLiteral("toggle_theme"), [this] { themes_->toggle(); });
  ops_->provide(QStringLiteral("toggle_log"), [this] { toggle_log(); });
  ops_->provide(QStringLiteral("show_settings"), [this] { show_settings(); });
  ops_->provide(QStringLiteral("open_docs"), [this] { open_docs(); });
  ops_->provide(QStringLiteral("about"), [this] { about(); });
  ops_->provide(QStringLiteral("open_webcam_tab"), [this] { open_webcam_tab(); });

  QMenuBar* bar = menuBar();
  const auto fill = [this](QMenu* menu, const std::vector<MenuEntry>& entries) {
    for (const MenuEntry& e : entries) {
      if (e.text.isEmpty())
        menu->addSeparator();
      else
        menu_entry(menu, e.text, glyph(e.glyph), e.operation, e.shortcut);
    }
  };
  fill(bar->addMenu(QStringLiteral("&File")), FILE_MENU());
  fill(bar->addMenu(QStringLiteral("&View")), VIEW_MENU());
  themes_->fill_menu(bar->addMenu(QStringLiteral("&Themes")));
  fill(bar->addMenu(QStringLiteral("&Device")), DEVICE_MENU());
  fill(bar->addMenu(QStringLiteral("&Tools")), TOOLS_MENU());
  fill(bar->addMenu(QStringLiteral("&Help")), HELP_MENU());
}

void MainWindow::build_ribbon() {
  ribbon_ = new QToolBar(QStringLiteral("Velmora"), this);
  ribbon_->setObjectName(QStringLiteral("ribbon"));
  // A tool bar takes its margins and spacing from the style while it is
  // made, before it has a name: the plain tool bar's, while every later
  // change of the sheet gives it the ribbon's own. Polish it under its name
  // and let it take them again now, so that a theme switch (or Settings,
  // Cancel) does not change the ribbon's height.
  ribbon_->style()->unpolish(ribbon_);
  ribbon_->style()->polish(ribbon_);
  QEvent restyled(QEvent::StyleChange);
  QCoreApplication::sendEvent(ribbon_, &restyled);
  ribbon_->setMovable(false);
  ribbon_->setFloatable(false);
  ribbon_->setIconSize(QSize(20, 20));
  ribbon_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  addToolBar(Qt::TopToolBarArea, ribbon_);

  const auto plain = [this](QMenu* menu, const QString& text, const QString& operation) {
    QAction* action = menu->addAction(text);
    action->setProperty("velmoraOperation", operation);
    ops_->add_trigger(operation, action);
    return action;
  };

  auto* connect_menu = new QMenu(this);
  plain(connect_menu, QStringLiteral("Connect to a device…"), QStringLiteral("open_connect"));
  plain(connect_menu, QStringLiteral("Save a target (without connecting)…"), QStringLiteral("new_session"));
  connect_menu->addSeparator();
  plain(connect_menu, QStringLiteral("Discover Wi-Fi devices (Android 11+)…"), QStringLiteral("discover_wireless"));
  plain(connect_menu, QStringLiteral("Pair device (Android 11+)…"), QStringLiteral("pair_device"));
  plain(connect_menu, QStringLiteral("Restart ADB server"), QStringLiteral("restart_adb_server"));
  dev_btn_ = drop_down_button(ribbon_, QStringLiteral("Connect ▾"), QStringLiteral("Connect to a device or save a target"),
                              QStringLiteral("plug"), QStringLiteral("on-accent"), connect_menu);
  dev_btn_->setProperty("role", QStringLiteral("ok"));

  auto* server_menu = new QMenu(this);
  const auto glyph_entry = [&](QMenu* menu, char32_t code, const QString& text, const QString& operation,
                               const QString& colour = {}) {
    QAction* action = plain(menu, text, operation);
    action->setIcon(emoji_icon(glyph(code), colour));
    action->setProperty("velmoraGlyph", glyph(code));
    return action;
  };
  glyph_entry(server_menu, 0x1F4E1, QStringLiteral("Deploy to remote machine(s) (RDP / WinRM)…"),
              QStringLiteral("deploy_serve_remote"));
  glyph_entry(server_menu, 0x1F6F0, QStringLiteral("Share THIS PC's devices…"), QStringLiteral("share_devices"));
  glyph_entry(server_menu, 0x1F6D1, QStringLiteral("Stop sharing && remove auto-start"), QStringLiteral("stop_sharing"),
              DANGER);
  server_menu->addSeparator();
  glyph_entry(server_menu, 0x1F504, QStringLiteral("Restart local ADB server"), QStringLiteral("restart_adb_server"));
  srv_btn_ = drop_down_button(ribbon_, QStringLiteral("ADB server ▾"),
                              QStringLiteral("Start 'velmora serve' on a remote machine, or share this PC's devices."),
                              QStringLiteral("server"), QStringLiteral("purple"), server_menu);

  auto* tools_menu = new QMenu(this);
  const auto icon_entry = [&](QMenu* menu, const QString& icon_name, const QString& tone, const QString& text,
                              const QString& operation) {
    QAction* action = plain(menu, text, operation);
    action->setIcon(icon(icon_name, tone));
    action->setProperty("velmoraIcon", icon_name);
    action->setProperty("velmoraTone", tone);
    return action;
  };
  icon_entry(tools_menu, QStringLiteral("refresh"), QStringLiteral("green"), QStringLiteral("Check for updates…"),
             QStringLiteral("upgrade_tools_gui"));
  icon_entry(tools_menu, QStringLiteral("download"), QStringLiteral("blue"),
             QStringLiteral("Download and reinstall ADB and scrcpy…"), QStringLiteral("run_tools_fetch"));
  tools_menu->addSeparator();
  icon_entry(tools_menu, QStringLiteral("video"), QStringLiteral("red"), QStringLiteral("Open host webcam"),
             QStringLiteral("open_webcam_tab"));
  icon_entry(tools_menu, QStringLiteral("monitor"), QStringLiteral("teal"),
             QStringLiteral("Create desktop and Start-menu shortcuts"), QStringLiteral("make_shortcuts_now"));
  btn_upgrade_ = drop_down_button(ribbon_, QStringLiteral("Tools ▾"), QStringLiteral("Updates, tool downloads and utilities"),
                                  QStringLiteral("wrench"), QStringLiteral("amber"), tools_menu);

  auto* spacer = new QWidget(ribbon_);
  spacer->setObjectName(QStringLiteral("barSpacer"));
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  ribbon_->addWidget(spacer);

  themes_->add_toggle(ribbon_);

  const auto icon_action = [this](const QString& icon_name, const QString& tone, const QString& tip,
                                  const QString& operation) {
    QAction* action = ribbon_->addAction(icon(icon_name, tone), tip);
    action->setToolTip(tip);
    action->setProperty("velmoraIcon", icon_name);
    action->setProperty("velmoraTone", tone);
    action->setProperty("velmoraOperation", operation);
    ops_->add_trigger(operation, action);
    return action;
  };
  act_logs_ = icon_action(QStringLiteral("panel-bottom"), QStringLiteral("teal"), QStringLiteral("Show or hide the log panel"),
                          QStringLiteral("toggle_log"));
  icon_action(QStringLiteral("settings"), QStringLiteral("text"), QStringLiteral("Settings"), QStringLiteral("show_settings"));
  icon_action(QStringLiteral("help"), QStringLiteral("blue"), QStringLiteral("Help and documentation"),
              QStringLiteral("open_docs"));
}

// ---------------------------------------------------------------------------
// File and Help operations.

void MainWindow::save_active_output() {
  DevicePage* page = current_tab();
  if (!page) {
    inform(this, QStringLiteral("Save output"), QStringLiteral("Open a device first."));
    return;
  }
  page->save_active_output();
}

void MainWindow::save_log() { log_panel_->save(); }

void MainWindow::make_shortcuts_now() {
  if (workers_.running(Worker::Shortcuts)) {
    log(QStringLiteral("[INFO] Shortcut update is already running."));
    return;
  }
  if (!platform::shortcut_service().can_make_shortcuts()) {
    log(QStringLiteral("[INFO] Shortcut creation is Windows-only."));
    return;
  }
  auto* job = make_job([] { return desktop::ensure_shortcuts(desktop::SHORTCUT_NAME, true); });
  job->on_done(this, guard_slot([this](const desktop::ShortcutReport& report) { on_shortcuts_refreshed(report); }));
  job->on_fail(this, guard_slot([this](const JobError& error) {
    // ensure_shortcuts reports what it could not write; anything else is unexpected here.
    log(QStringLiteral("[WARNING] Could not refresh shortcuts: ") + error.text());
  }));
  // A finished worker deletes itself; while it runs, closing the window
  // cuts its signals and parks it.
  connect(job, &QThread::finished, job, &QObject::deleteLater);
  workers_.hold(Worker::Shortcuts, job);
  job->start();
}

void MainWindow::on_shortcuts_refreshed(const desktop::ShortcutReport& report) {
  QStringList failed;
  for (const auto& [location, exists] : report)
    if (!exists) failed << QString::fromStdString(location);
  if (!failed.isEmpty())
    log(QStringLiteral("[WARNING] Could not create: ") + failed.join(QStringLiteral(", ")) + QLatin1Char('.'));
  else
    log(QStringLiteral("[OK] Desktop + Start-menu shortcuts refreshed."));
}

void MainWindow::export_targets() {
  if (store_.sessions.empty()) {
    inform(this, QStringLiteral("Export targets"), QStringLiteral("No saved targets to export yet."));
    return;
  }
  const QString path = prompter().save_file(this, QStringLiteral("Export saved targets"),
                                            QStringLiteral("velmora-targets.json"),
                                            QStringLiteral("JSON (*.json);;All files (*)"), nullptr);
  if (path.isEmpty()) return;
  try {
    const int n = store_.export_to(path);
    log(QStringLiteral("[OK] exported %1 target(s) → %2").arg(n).arg(path));
  } catch (...) {
    // The store's error for a file it cannot write becomes the line.
    log(QStringLiteral("[ERROR] export targets: ") + JobError(std::current_exception()).message());
  }
}

void MainWindow::import_targets() {
  const QString path = prompter().open_file(this, QStringLiteral("Import saved targets"), QString(),
                                            QStringLiteral("JSON (*.json);;All files (*)"));
  if (path.isEmpty()) return;
  try {
    const int n = store_.import_from(path);
    refresh_sessions();
    log(QStringLiteral("[OK] imported %1 target(s) from %2").arg(n).arg(path));
  } catch (...) {
    // A file that cannot be read or is not a target list: the line and the
    // box say why.
    const QString error = JobError(std::current_exception()).message();
    log(QStringLiteral("[ERROR] import targets: ") + error);
    warn(this, QStringLiteral("Import targets"), QStringLiteral("Couldn't import that file:\n\n") + error);
  }
}

void MainWindow::open_docs() { url_opener_(QUrl(QString::fromUtf8(DOCS_URL))); }

void MainWindow::about() {
  const QString url = QString::fromUtf8(DOCS_URL).toHtmlEscaped();
  QString shown = QString::fromUtf8(DOCS_URL);
  for (const char* scheme : {"https://", "http://"})
    if (shown.startsWith(QLatin1String(scheme))) shown = shown.mid(static_cast<int>(qstrlen(scheme)));
  const QString text = QStringLiteral("<b>Velmora ") + version_.toHtmlEscaped() + QStringLiteral("</b><br><br>") +
                       QStringLiteral("Android ADB + scrcpy device toolkit for automotive/embedded (Android "
                                      "Automotive / IVI) &amp; general Android.") +
                       QStringLiteral("<br><br><a href=\"") + url + QStringLiteral("\">") + shown.toHtmlEscaped() +
                       QStringLiteral("</a>");
  prompter().message(this, QMessageBox::NoIcon, QStringLiteral("About Velmora"), text, QMessageBox::Ok,
                     QMessageBox::Ok, true);
}

}  // namespace velmora::gui
