/*
 * Builds the main window's menu bar and its ribbon, and ties their entries to named operations.
 * The constructor makes the menus first, from tables of entries, and then the ribbon with its
 * drop-down menus and icon buttons. Every entry made here ends the same way: its operation's name
 * is stored on the action, and the action is handed to Operations::add_trigger, so one operation
 * can have several entries. ThemeSwitcher supplies the Themes menu and the ribbon's theme toggle
 * itself. The order of the calls is the order on screen.
 */
#include "velmora/gui/window/main_menus.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>
#include <vector>

#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/window/main_window.h"
#include "velmora/gui/window/operations.h"
#include "velmora/gui/window/theme_switcher.h"

namespace velmora::gui {

namespace {

// Goes through UTF-32 because most of these codes do not fit one QChar: 0x1F50C becomes the pair
// D83D DD0C, while 0x2795 stays a single unit.
QString glyph(char32_t code) { return QString::fromUcs4(&code, 1); }

// One entry of a menu-bar menu; an empty text is a separator.
struct MenuEntry {
  QString text;
  char32_t glyph = 0;
  // The name the action is registered under. It is plain text, so the compiler does not notice a
  // misspelt one.
  QString operation;
  // In the form QKeySequence reads, such as "Ctrl+N"; empty for no shortcut.
  QString shortcut;
};

// Rows appear in this order, and `{}` draws a separator. "Close Tab" and "Exit" share a glyph and
// so get the same icon, as menu_entry() looks icons up by glyph alone.
const std::vector<MenuEntry>& FILE_MENU() {
  static const std::vector<MenuEntry> entries = {
      {QStringLiteral("New target…"), 0x2795, "new_session", "Ctrl+N"},
      {QStringLiteral("Connect a device…"), 0x1F50C, "open_connect", {}},
      {QStringLiteral("Close Tab"), 0x2716, "close_tab", "Ctrl+W"},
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

// The themes are not listed here: they have a menu of their own, which ThemeSwitcher fills.
const std::vector<MenuEntry>& VIEW_MENU() {
  static const std::vector<MenuEntry> entries = {
      {QStringLiteral("Open webcam (host camera)"), 0x1F4F9, "open_webcam_tab", {}},
      {QStringLiteral("Toggle dark / light theme"), 0x1F317, "toggle_theme", {}},
      {QStringLiteral("Toggle log panel"), 0x1F4CB, "toggle_log", {}},
  };
  return entries;
}

// Several of these operations are on the ribbon too, "restart_adb_server" even in two of its
// menus. A renamed operation has to be changed in all those places.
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

// Both operations also have an entry on the ribbon, under other texts.
const std::vector<MenuEntry>& TOOLS_MENU() {
  static const std::vector<MenuEntry> entries = {
      {QStringLiteral("Check for updates / Upgrade"), 0x2B06, "upgrade_tools_gui", {}},
      {QStringLiteral("Settings…"), 0x2699, "show_settings", {}},
  };
  return entries;
}

// F1 is set here and not on the ribbon's help button, which runs the same operation: Qt treats one
// key on two active actions as ambiguous and triggers neither.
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
  // A click anywhere on the button opens the menu; the button has no action of its own.
  button->setPopupMode(QToolButton::InstantPopup);
  // The button does not take ownership of the menu, so the caller has to give the menu a parent.
  button->setMenu(menu);
  bar->addWidget(button);
  return button;
}

}  // namespace

// As a child of the window it is deleted along with it. `ops` and `themes` are put to use right
// here, so both must be ready before this is constructed.
MainMenus::MainMenus(QMainWindow* window, Operations& ops, ThemeSwitcher& themes)
    : QObject(window), window_(window), ops_(ops), themes_(themes) {
  build_menus();
  build_ribbon();
}

QAction* MainMenus::menu_entry(QMenu* menu, const QString& text, const QString& glyph_text, const QString& operation,
                               const QString& shortcut) {
  auto* action = menu->addAction(text);
  if (!glyph_text.isEmpty()) {
    // A glyph found in the table is replaced by a toned icon; any other is drawn as the emoji
    // itself.
    if (const detail::IconTone* it = detail::MENU_ICONS().find(glyph_text)) {
      action->setIcon(icon(it->icon, it->tone));
      // A QIcon does not tell what it was made from, so the action keeps the icon's name and tone
      // beside it.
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
  // No `triggered` connection is made here; the action is left to Operations together with the
  // name.
  ops_.add_trigger(operation, action);
  return action;
}

void MainMenus::build_menus() {
  QMenuBar* bar = window_->menuBar();
  // Shared by the menus that come from tables. The empty text has to be tested first, since a
  // separator row has no operation to register.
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
  // Called between its neighbours because addMenu() appends, which puts Themes between View and
  // Device.
  themes_.fill_menu(bar->addMenu(QStringLiteral("&Themes")));
  fill(bar->addMenu(QStringLiteral("&Device")), DEVICE_MENU());
  fill(bar->addMenu(QStringLiteral("&Tools")), TOOLS_MENU());
  fill(bar->addMenu(QStringLiteral("&Help")), HELP_MENU());
}

void MainMenus::build_ribbon() {
  ribbon_ = new QToolBar(QStringLiteral("Velmora"), window_);
  ribbon_->setObjectName(QStringLiteral("ribbon"));
  // A tool bar takes its margins and spacing from the style while it is
  // made, before it has a name: the plain tool bar's, while every later
  // change of the sheet gives it the ribbon's own. Polish it under its name
  // and let it take them again now, so that a theme switch (or Settings,
  // Cancel) does not change the ribbon's height.
  ribbon_->style()->unpolish(ribbon_);
  ribbon_->style()->polish(ribbon_);
  QEvent restyled(QEvent::StyleChange);
  // Sent and not posted: the tool bar has handled it when the call returns, and an event on the
  // stack must not be posted.
  QCoreApplication::sendEvent(ribbon_, &restyled);
  ribbon_->setMovable(false);
  ribbon_->setFloatable(false);
  ribbon_->setIconSize(QSize(20, 20));
  ribbon_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  window_->addToolBar(Qt::TopToolBarArea, ribbon_);

  // The common base of the entries in the ribbon's menus; the two helpers below add an icon to it.
  // It sets no shortcut, as the menu bar's entry for the same operation carries the key, such as
  // Ctrl+N for "new_session".
  const auto plain = [this](QMenu* menu, const QString& text, const QString& operation) {
    QAction* action = menu->addAction(text);
    action->setProperty("velmoraOperation", operation);
    ops_.add_trigger(operation, action);
    return action;
  };

  // The window is the parent and owner, since the button that shows the menu will not delete it.
  auto* connect_menu = new QMenu(window_);
  plain(connect_menu, QStringLiteral("Connect to a device…"), QStringLiteral("open_connect"));
  plain(connect_menu, QStringLiteral("Save a target (without connecting)…"), QStringLiteral("new_session"));
  connect_menu->addSeparator();
  plain(connect_menu, QStringLiteral("Discover Wi-Fi devices (Android 11+)…"), QStringLiteral("discover_wireless"));
  plain(connect_menu, QStringLiteral("Pair device (Android 11+)…"), QStringLiteral("pair_device"));
  plain(connect_menu, QStringLiteral("Restart ADB server"), QStringLiteral("restart_adb_server"));
  btn_connect_ =
      drop_down_button(ribbon_, QStringLiteral("Connect ▾"), QStringLiteral("Connect to a device or save a target"),
                       QStringLiteral("plug"), QStringLiteral("on-accent"), connect_menu);
  btn_connect_->setProperty("role", QStringLiteral("ok"));

  auto* server_menu = new QMenu(window_);
  // Keeps the glyph on the action where icon_entry() keeps an icon name and tone. An entry without
  // a colour passes an empty one to emoji_icon().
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
  // The doubled ampersand shows as a single one; alone it would mark the next character as the
  // mnemonic. This operation has no entry in the menu bar.
  glyph_entry(server_menu, 0x1F6D1, QStringLiteral("Stop sharing && remove auto-start"), QStringLiteral("stop_sharing"),
              DANGER);
  server_menu->addSeparator();
  glyph_entry(server_menu, 0x1F504, QStringLiteral("Restart local ADB server"), QStringLiteral("restart_adb_server"));
  btn_server_ =
      drop_down_button(ribbon_, QStringLiteral("ADB server ▾"),
                       QStringLiteral("Start 'velmora serve' on a remote machine, or share this PC's devices."),
                       QStringLiteral("server"), QStringLiteral("purple"), server_menu);

  auto* tools_menu = new QMenu(window_);
  // For entries with a named icon. The name and tone are stored under the same properties that
  // menu_entry() uses, so both kinds of action can be treated alike.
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
  // Offered only here: the menu bar's Tools menu has the update check but not this download.
  icon_entry(tools_menu, QStringLiteral("download"), QStringLiteral("blue"),
             QStringLiteral("Download and reinstall ADB and scrcpy…"), QStringLiteral("run_tools_fetch"));
  tools_menu->addSeparator();
  icon_entry(tools_menu, QStringLiteral("video"), QStringLiteral("red"), QStringLiteral("Open host webcam"),
             QStringLiteral("open_webcam_tab"));
  icon_entry(tools_menu, QStringLiteral("monitor"), QStringLiteral("teal"),
             QStringLiteral("Create desktop and Start-menu shortcuts"), QStringLiteral("make_shortcuts_now"));
  btn_tools_ =
      drop_down_button(ribbon_, QStringLiteral("Tools ▾"), QStringLiteral("Updates, tool downloads and utilities"),
                       QStringLiteral("wrench"), QStringLiteral("amber"), tools_menu);

  // Takes up all the spare width and so pushes whatever is added after it to the right end.
  // Buttons meant for the left group must be added before it.
  auto* spacer = new QWidget(ribbon_);
  spacer->setObjectName(QStringLiteral("barSpacer"));
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  ribbon_->addWidget(spacer);

  themes_.add_toggle(ribbon_);

  const auto icon_action = [this](const QString& icon_name, const QString& tone, const QString& tip,
                                  const QString& operation) {
    // The tip also serves as the action's text, which the ribbon does not draw because its buttons
    // show icons only.
    QAction* action = ribbon_->addAction(icon(icon_name, tone), tip);
    action->setToolTip(tip);
    action->setProperty("velmoraIcon", icon_name);
    action->setProperty("velmoraTone", tone);
    action->setProperty("velmoraOperation", operation);
    ops_.add_trigger(operation, action);
    return action;
  };
  // The log button is the one icon action kept in a member; the results of the two calls after it
  // are dropped, as the ribbon owns those actions.
  act_logs_ = icon_action(QStringLiteral("panel-bottom"), QStringLiteral("teal"),
                          QStringLiteral("Show or hide the log panel"), QStringLiteral("toggle_log"));
  icon_action(QStringLiteral("settings"), QStringLiteral("text"), QStringLiteral("Settings"),
              QStringLiteral("show_settings"));
  icon_action(QStringLiteral("help"), QStringLiteral("blue"), QStringLiteral("Help and documentation"),
              QStringLiteral("open_docs"));
}

}  // namespace velmora::gui
