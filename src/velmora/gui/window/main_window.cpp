// The main window's frame: module tables, construction and the wiring of its
// collaborators, the message sink, the window's own shortcuts, settings, and
// the orderly close.
#include "velmora/gui/window/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "velmora/config.h"
#include "velmora/docs.h"
#include "velmora/exceptions.h"
#include "velmora/gui/device_page.h"
#include "velmora/gui/pages/files/file_editor.h"
#include "velmora/gui/pages/screen/mirror_panel.h"
#include "velmora/gui/toolkit/animated_tab_widget.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/toolkit/prompter.h"
#include "velmora/gui/toolkit/stylesheet.h"
#include "velmora/gui/window/file_actions.h"
#include "velmora/gui/window/log_dock.h"
#include "velmora/gui/window/log_panel.h"
#include "velmora/gui/window/main_menus.h"
#include "velmora/gui/window/operations.h"
#include "velmora/gui/window/saved_target_actions.h"
#include "velmora/gui/window/settings_dialog.h"
#include "velmora/gui/window/status_line.h"
#include "velmora/gui/window/tab_area.h"
#include "velmora/gui/window/tab_opener.h"
#include "velmora/gui/window/theme_switcher.h"
#include "velmora/gui/window/welcome_screen.h"
#include "velmora/host/desktop_launch.h"
#include "velmora/state/settings.h"
#include "velmora/util/json.h"
#include "velmora/util/log.h"
#include "velmora/version.h"

namespace velmora::gui {

// ---------------------------------------------------------------------------
// Module tables and helpers.

namespace detail {

// Icon name and tone for each menu glyph. The keys are built from code points because many lie
// above U+FFFF and take two QChars, so the key is a whole string, not a single character. Two
// glyphs may share an icon: U+1F4BE and U+1F4DD both give the teal "save". The function-local
// static is built on the first call and reused after that.
const KeyedTable<IconTone>& MENU_ICONS() {
  static const KeyedTable<IconTone> table = {
      {QString::fromUcs4(U"\U00002795"), {"plus", "accent"}},
      {QString::fromUcs4(U"\U0001F50C"), {"plug", "green"}},
      {QString::fromUcs4(U"\U0001F4BE"), {"save", "teal"}},
      {QString::fromUcs4(U"\U0001F4DD"), {"save", "teal"}},
      {QString::fromUcs4(U"\U0001F5A5"), {"monitor", "teal"}},
      {QString::fromUcs4(U"\U0001F4E4"), {"upload", "blue"}},
      {QString::fromUcs4(U"\U0001F4E5"), {"download", "blue"}},
      {QString::fromUcs4(U"\U00002716"), {"x", "danger"}},
      {QString::fromUcs4(U"\U0001F4F9"), {"video", "red"}},
      {QString::fromUcs4(U"\U0001F317"), {"moon", "blue"}},
      {QString::fromUcs4(U"\U0001F4CB"), {"panel-bottom", "teal"}},
      {QString::fromUcs4(U"\U0001F4F1"), {"smartphone", "green"}},
      {QString::fromUcs4(U"\U0001F4F8"), {"camera", "blue"}},
      {QString::fromUcs4(U"\U0001F504"), {"refresh", "amber"}},
      {QString::fromUcs4(U"\U0001F4F6"), {"wifi", "teal"}},
      {QString::fromUcs4(U"\U0001F517"), {"link", "purple"}},
      {QString::fromUcs4(U"\U0001F4E2"), {"terminal", "orange"}},
      {QString::fromUcs4(U"\U0001F6F0"), {"server", "purple"}},
      {QString::fromUcs4(U"\U0001F4E1"), {"upload", "purple"}},
      {QString::fromUcs4(U"\U00002B06"), {"download", "green"}},
      {QString::fromUcs4(U"\U00002699"), {"settings", "text"}},
      {QString::fromUcs4(U"\U00002753"), {"help", "blue"}},
      {QString::fromUcs4(U"\U00002139"), {"info", "blue"}},
  };
  return table;
}

const KeyedTable<IconTone>& TYPE_ICON() {
  static const KeyedTable<IconTone> table = {
      {"usb", {"usb", "green"}},
      {"network", {"wifi", "blue"}},
      {"remote", {"server", "purple"}},
  };
  return table;
}

// An unknown type falls back to the usb row instead of failing, so that row must stay in
// TYPE_ICON.
const IconTone& type_icon(const QString& type) {
  const IconTone* found = TYPE_ICON().find(type);
  return found ? *found : TYPE_ICON().at(QStringLiteral("usb"));
}

const QStringList& PLACEHOLDER_NAMES() {
  static const QStringList names = {"", "device", "android"};
  return names;
}

// Splits a serial into host and port. When the parser yields no host or no port, the result is a
// default-constructed NetworkTarget, so callers must check for that rather than expect an error.
NetworkTarget network_target(const QString& serial) {
  const HostPort hp = parse_host_port(serial);
  if (hp.host.isEmpty() || !hp.port) return {};
  return {hp.host, hp.port};
}

// Short when everything is online, a fraction otherwise: two devices both online give "Devices: 2
// online", three with one offline give "Devices: 2/3 online". The empty list is answered first,
// since 0 == 0 would otherwise read "Devices: 0 online".
QString device_indicator_text(const std::vector<Device>& devices) {
  if (devices.empty()) return QStringLiteral("Devices: 0");
  int online = 0;
  for (const Device& d : devices)
    if (d.is_online()) ++online;
  const int total = static_cast<int>(devices.size());
  if (online == total) return QStringLiteral("Devices: %1 online").arg(online);
  return QStringLiteral("Devices: %1/%2 online").arg(online).arg(total);
}

// An empty version shows as a dash, so the pill never ends in a bare "v".
QString version_pill_text(const QString& version) {
  return QStringLiteral("Velmora v") + (version.isEmpty() ? QStringLiteral("—") : version);
}

// The row is the name followed by the address, or the address alone when there is no name or the
// name repeats it. A network target named Lab on host phone, port 5555, gives "Lab   ·
// phone:5555" after the two leading spaces; without the name it gives "phone:5555".
QString session_row_text(const state::SavedTarget& target) {
  QString address;
  // There is no default branch: a new target type needs its own case here, or its address stays
  // empty and an unnamed row shows nothing but the indent.
  switch (target.type) {
    case state::TargetType::Network:
      address = target.host + QLatin1Char(':') + QString::number(target.port);
      break;
    case state::TargetType::Remote:
      // A remote target shows the adb server it goes through, then the device behind it. An empty
      // serial means no device was named, hence "only device".
      address = target.adb_host + QLatin1Char(':') + QString::number(target.adb_port) + QStringLiteral(" → ") +
                (target.serial.isEmpty() ? QStringLiteral("only device") : target.serial);
      break;
    case state::TargetType::Usb:
      address = target.serial.isEmpty() ? QStringLiteral("only device") : target.serial;
      break;
  }
  const QString name = target.name.isEmpty() ? address : target.name;
  if (name == address) return QStringLiteral("  ") + name;
  return QStringLiteral("  ") + name + QStringLiteral("   ·  ") + address;
}

// Uses double quotes just when the title holds an apostrophe and no double quote: Bob's becomes
// "Bob's", while Log becomes 'Log'. Nothing is escaped, so the result is for reading, not for
// parsing back.
QString quoted_title(const QString& title) {
  if (title.contains(QLatin1Char('\'')) && !title.contains(QLatin1Char('"')))
    return QLatin1Char('"') + title + QLatin1Char('"');
  return QLatin1Char('\'') + title + QLatin1Char('\'');
}

IconTone theme_kind_icon(bool light) { return light ? IconTone{"sun", "amber"} : IconTone{"moon", "blue"}; }

}  // namespace detail

// Looks for the icon once and keeps the answer for the life of the process. The first existing
// candidate wins; the desktop module's own path comes before the two beside the executable.
const QString& ICON_PATH() {
  static const QString path = [] {
    // applicationDirPath() needs an application object. A first call made before one exists
    // searches without the executable's folders, and that result is the one cached.
    const QString app_dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    QStringList candidates = {QString::fromStdString(desktop::icon_path())};
    if (!app_dir.isEmpty()) {
      candidates << QDir(app_dir).absoluteFilePath(QStringLiteral("assets/icon.ico"))
                 << QDir(app_dir).absoluteFilePath(QStringLiteral("../assets/icon.ico"));
    }
    for (const QString& c : candidates)
      if (QFileInfo(c).isFile()) return QFileInfo(c).absoluteFilePath();
    // With no icon on disk the first candidate is returned anyway, so a returned path does not
    // prove that the file exists; the window's constructor tests it again before use.
    return QFileInfo(candidates.front()).absoluteFilePath();
  }();
  return path;
}

// Bundles the steps that start the window as callables. The theme name is read when apply_theme
// runs, not here, and the window is not created until build_window is called.
StartupParts main_window_parts(LocalAdbServer server) {
  StartupParts parts;
  // The early start is for the default server only.
  if (!server.watch || server.port != LOCAL_ADB_PORT) parts.prewarm_server = nullptr;
  parts.apply_theme = [](QApplication& app) { apply_to_app(app, current_name()); };
  // The server is captured by value because this callable outlives the function's parameter.
  parts.build_window = [server] {
    auto* window = new MainWindow(nullptr, server);
    // Opening is switched on here, after the constructor has returned, because its handlers use
    // collaborators that the constructor creates.
    window->enable_opening();
    // A QPointer turns null when the panel is destroyed. The append callable may be held longer
    // than the window, and a late line is then dropped instead of reaching a dead panel.
    QPointer<LogPanel> panel = window->log_panel();
    std::function<void(const QString&)> append = [panel](const QString& text) {
      if (panel) panel->append(text);
    };
    return std::make_pair(static_cast<QWidget*>(window), append);
  };
  return parts;
}

// ---------------------------------------------------------------------------
// Construction.

MainWindow::MainWindow(QWidget* parent, LocalAdbServer server)
    : QMainWindow(parent), version_(QString::fromUtf8(VERSION).trimmed()), server_(std::move(server)) {
  // welcome_ does not exist yet; build_center() creates it. The lambda captures `this` and reads
  // the member when it runs, which is what lets the collaborators below refer to each other
  // whatever their order of creation. Pointers copied straight into a hooks struct have no such
  // freedom.
  ops_ = new Operations([this] { welcome_->on_open_target(); }, this);
  ThemeSwitcherHooks theme_hooks;
  theme_hooks.refresh_sessions = [this] { refresh_sessions(); };
  theme_hooks.log = [this](const QString& line) { log(line); };
  themes_ = new ThemeSwitcher(this, std::move(theme_hooks));
  setWindowTitle(QStringLiteral("Velmora"));
  if (QFileInfo(ICON_PATH()).isFile()) setWindowIcon(QIcon(ICON_PATH()));
  // Never larger than the screen's room: without a window manager to
  // maximise it, the window still shows its status bar.
  QSize size(1240, 800);
  // boundedTo takes the smaller of each dimension: an available area of 1024x600 gives 1024x600,
  // while 1920x1040 leaves 1240x800.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    size = size.boundedTo(screen->availableGeometry().size());
  resize(size);
  // Adds the maximised flag to the current state instead of replacing it. The size set above
  // remains the one the window returns to when restored.
  setWindowState(windowState() | Qt::WindowMaximized);

  // The cast gives null when there is no application or it is not a widget application; the
  // stylesheet is then skipped.
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) apply_to_app(*app, current_name());

  StatusLineHooks status;
  status.device_tabs = [this] { return device_tabs(); };
  status.current_tab = [this] { return current_tab(); };
  status.tab_text = [this](QWidget* tab) { return tabs()->tabText(tabs()->indexOf(tab)); };
  status.live_count = [this] { return live_devices_.size(); };
  status.version = version_;
  status_ = new StatusLine(this, std::move(status));

  // The window's own operations, then the menus and the ribbon that trigger them.
  ops_->provide(QStringLiteral("save_active_output"), [this] { save_active_output(); });
  ops_->provide(QStringLiteral("save_log"), [this] { save_log(); });
  ops_->provide(QStringLiteral("make_shortcuts_now"), [this] { make_shortcuts_now(); });
  ops_->provide(QStringLiteral("export_targets"), [this] { export_targets(); });
  ops_->provide(QStringLiteral("import_targets"), [this] { import_targets(); });
  // Exit goes through close(), so closeEvent() can still refuse it when a file editor has to stay
  // open.
  ops_->provide(QStringLiteral("exit"), [this] { close(); });
  ops_->provide(QStringLiteral("toggle_theme"), [this] { themes_->toggle(); });
  ops_->provide(QStringLiteral("toggle_log"), [this] { toggle_log(); });
  ops_->provide(QStringLiteral("show_settings"), [this] { show_settings(); });
  // files_ is created further down, so this handler and the file ones around it must not run
  // before the constructor has finished.
  ops_->provide(QStringLiteral("open_docs"), [this] { files_->open_docs(); });
  ops_->provide(QStringLiteral("about"), [this] { files_->about(); });
  ops_->provide(QStringLiteral("open_webcam_tab"), [this] { open_webcam_tab(); });
  menus_ = new MainMenus(this, *ops_, *themes_);
  sidebar_ = new DeviceSidebar(this, *ops_, store_);
  // Must come after the sidebar, whose handle goes into the central layout, and before the opener,
  // which takes the tab widget from area_ by pointer.
  build_center();
  TabOpenerHooks opening;
  opening.window = this;
  opening.tabs = area_->tabs();
  opening.store = &store_;
  // The explicit return type matters: without it the lambda would return a copy, and the hook's
  // reference would be bound to a temporary.
  opening.live_devices = [this]() -> const std::vector<Device>& { return live_devices_; };
  opening.log = [this](const QString& line) { log(line); };
  opening.trace = [this](const QString& line) { log_trace(line); };
  opening.update_center = [this] { area_->update_center(); };
  opening.update_status = [this] { update_status(); };
  opening.refresh_sessions = [this] { refresh_sessions(); };
  opening.screen_active = [this](bool on) { sidebar_->on_screen_active(on); };
  opening.closing = [this] { return closing_; };
  opener_ = new TabOpener(std::move(opening), this);
  SavedTargetHooks saved;
  saved.window = this;
  saved.sidebar = sidebar_;
  saved.store = &store_;
  saved.local_port = server_.port;
  saved.log = [this](const QString& line) { log(line); };
  saved.refresh_sessions = [this] { refresh_sessions(); };
  saved.open_session = [this](const std::optional<state::SavedTarget>& target, const QString& name) {
    open_session(target, name);
  };
  targets_ = new SavedTargetActions(std::move(saved), this);
  // Lines sent through log() or log_trace() before this point are dropped, because both test log_
  // first. The file actions below copy the panel pointer, so the dock has to exist before them.
  log_ = std::make_unique<LogDock>(this, QUrl(QString::fromUtf8(DOCS_URL)));
  FileActionHooks file_hooks;
  file_hooks.window = this;
  file_hooks.log_panel = log_->panel();
  file_hooks.workers = &workers_;
  file_hooks.store = &store_;
  file_hooks.log = [this](const QString& line) { log(line); };
  file_hooks.refresh_sessions = [this] { refresh_sessions(); };
  file_hooks.current_tab = [this] { return current_tab(); };
  file_hooks.version = version_;
  files_ = new FileActions(std::move(file_hooks), this);
  status_->add_pills();
  install_shortcuts();
  install_tools_flows();

  refresh_sessions();
  update_status();

  log_->append(QStringLiteral("[OK] Velmora ready"));

  if (store_.load_error) {
    // A zero timer runs once control returns to the event loop, after construction is complete.
    // With `this` as context, the call is cancelled if the window is destroyed first.
    QTimer::singleShot(
        0, this, guard_slot([this] {
          log(QStringLiteral(
              "[WARNING] Saved targets could not be loaded; the file was left untouched. Import a backup "
              "or repair sessions.json before saving new targets."));
        }));
  }

  // The live device list (its poll timer is the window's) and the
  // host-level adb actions.
  start_live_devices();
  provide_host_actions();
}

// Defined here because destroying the LogDock held by log_ needs its complete type, which this
// file includes.
MainWindow::~MainWindow() = default;

// Supplies the handlers for opening and editing targets, as a second step after construction.
// Their triggers may already exist by then: install_shortcuts() has registered Ctrl+T and
// Ctrl+Return under these operation names.
void MainWindow::enable_opening() {
  ops_->provide(QStringLiteral("new_session"), [this] { targets_->new_session(); });
  ops_->provide(QStringLiteral("edit_session"), [this] { targets_->edit_session(); });
  ops_->provide(QStringLiteral("delete_session"), [this] { targets_->delete_session(); });
  ops_->provide(QStringLiteral("open_selected"), [this] { targets_->open_selected(); });
  ops_->provide(QStringLiteral("open_connect"), [this] { targets_->open_connect(); });
  ops_->provide(QStringLiteral("quick_enter"), [this] { targets_->quick_enter(); });
  ops_->provide(QStringLiteral("mirror_current"), [this] { opener_->mirror_current(); });
  ops_->provide(QStringLiteral("shot_current"), [this] { opener_->shot_current(); });
  ops_->provide_open_session(
      [this](const state::SavedTarget& target, const QString& name) { open_session(target, name); });

  targets_->install_menu();
}

void MainWindow::new_session(const std::optional<QString>& prefill_host) { targets_->new_session(prefill_host); }

void MainWindow::edit_session() { targets_->edit_session(); }

void MainWindow::delete_session() { targets_->delete_session(); }

void MainWindow::open_selected() { targets_->open_selected(); }

void MainWindow::open_connect() { targets_->open_connect(); }

void MainWindow::open_session(const std::optional<state::SavedTarget>& target, const QString& name) {
  opener_->open_session(target, name);
}

void MainWindow::open_webcam_tab() { opener_->open_webcam_tab(); }

// The status line is created before the tab area and asks through this method, so a missing area
// counts as no tabs. current_tab() has the same guard.
QList<DevicePage*> MainWindow::device_tabs() const { return area_ ? area_->device_tabs() : QList<DevicePage*>(); }

DevicePage* MainWindow::current_tab() const { return area_ ? area_->current_tab() : nullptr; }

void MainWindow::save_active_output() { files_->save_active_output(); }

void MainWindow::save_log() { files_->save_log(); }

void MainWindow::make_shortcuts_now() { files_->make_shortcuts_now(); }

void MainWindow::export_targets() { files_->export_targets(); }

void MainWindow::import_targets() { files_->import_targets(); }

void MainWindow::update_status() { status_->update(); }

void MainWindow::set_adb_indicator(const QString& state) { status_->set_adb_indicator(state); }

void MainWindow::set_device_indicator(const std::vector<Device>& devices) { status_->set_device_indicator(devices); }

// The theme switcher receives this as a hook before the sidebar is created; an early call does
// nothing.
void MainWindow::refresh_sessions() {
  if (sidebar_) sidebar_->refresh_rows();
}

QAction* MainWindow::act_logs() const { return menus_->logs_action(); }

QToolButton* MainWindow::btn_upgrade() const { return menus_->tools_button(); }

QAction* MainWindow::act_theme() const { return themes_->toggle_action(); }

void MainWindow::toggle_theme() { themes_->toggle(); }

void MainWindow::build_center() {
  TabAreaHooks area_hooks;
  area_hooks.warn_teardown = [this](const QString& what, std::exception_ptr error) { warn_teardown(what, error); };
  area_hooks.tab_closed = [this](QWidget* tab) {
    // The tab area is built before the opener, so a tab closed in between has nothing to be
    // forgotten from.
    if (opener_) opener_->forget(tab);
  };
  area_hooks.update_status = [this] { update_status(); };
  area_ = new TabArea(this, *ops_, std::move(area_hooks));
  welcome_ = new WelcomeScreen(welcome_hooks(), this);
  area_->set_welcome(welcome_);

  auto* central = new QWidget(this);
  auto* row = new QHBoxLayout(central);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(sidebar_->make_handle(central));
  // The stretch of 1 gives all spare width to the centre, while the sidebar's handle keeps its
  // own.
  row->addWidget(area_->center(), 1);
  setCentralWidget(central);

  area_->update_center();
}

// The device and target lists are handed out by reference and looked up on each call, so the
// welcome screen sees the current contents without being sent a copy.
WelcomeHooks MainWindow::welcome_hooks() {
  WelcomeHooks hooks;
  hooks.version = version_;
  hooks.selected_name = [this] { return sidebar_->selected_name(); };
  hooks.live_devices = [this]() -> const std::vector<Device>& { return live_devices_; };
  hooks.saved_targets = [this]() -> const std::vector<state::SavedTarget>& { return store_.sessions; };
  hooks.add_trigger = [this](const QString& operation, QObject* trigger) { ops_->add_trigger(operation, trigger); };
  hooks.run_operation = [this](const QString& operation) { ops_->run(operation); };
  // Asked for at call time, because enable_opening() provides the opening function after this hook
  // is made.
  hooks.open_session = [this] { return ops_->open_session(); };
  return hooks;
}

void MainWindow::install_shortcuts() {
  auto* new_target = new QShortcut(QKeySequence(QStringLiteral("Ctrl+T")), this);
  ops_->add_trigger(QStringLiteral("new_session"), new_target);
  // Ctrl+W is the File menu's "Close Tab", so that the mouse reaches it too.
  ops_->provide(QStringLiteral("close_tab"), guard_slot([this] { area_->close_current(); }));
  // Qt treats Return and the keypad's Enter as different keys; this sequence covers Return.
  auto* open_row = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Return")), this);
  ops_->add_trigger(QStringLiteral("open_selected"), open_row);
  auto* flip = new QShortcut(QKeySequence(QStringLiteral("Ctrl+B")), this);
  connect(flip, &QShortcut::activated, this, guard_slot([this] { sidebar_->toggle(); }));
}

// ---------------------------------------------------------------------------
// Message sink, indicators and the centre.

void MainWindow::log(const QString& text) {
  if (log_) log_->log(text);
}

void MainWindow::log_trace(const QString& text) {
  if (log_) log_->log_trace(text);
}

LogPanel* MainWindow::log_panel() const { return log_ ? log_->panel() : nullptr; }

// Replaces the contents of the one list that the opener and the welcome screen read by reference.
// They see the new devices on their next call, but references or iterators to elements of the old
// list are no longer valid.
void MainWindow::set_live_devices(std::vector<Device> devices) { live_devices_ = std::move(devices); }

// Hands the live list everything it updates. The sidebar and the welcome screen are read here
// directly, so both must exist before this is called. The workers are the same set that
// release_workers() lets go at close.
LiveListParts MainWindow::live_list_parts() {
  LiveListParts parts;
  parts.list = sidebar_->live_list();
  parts.count_badge = sidebar_->count_badge();
  parts.welcome = welcome_;
  parts.set_adb_indicator = [this](const QString& state) { set_adb_indicator(state); };
  parts.set_device_indicator = [this](const std::vector<Device>& devices) { set_device_indicator(devices); };
  parts.set_live_devices = [this](std::vector<Device> devices) { set_live_devices(std::move(devices)); };
  parts.log = [this](const QString& text) { log(text); };
  parts.update_status = [this] { update_status(); };
  parts.closing = [this] { return closing_; };
  parts.workers = &workers_;
  return parts;
}

// ---------------------------------------------------------------------------
// The log dock's toggle and settings.

void MainWindow::toggle_log() { log_->toggle(); }

void MainWindow::show_settings() {
  SettingsHooks hooks;
  hooks.apply_theme = [this](const QString& theme) { themes_->apply(theme, false, false); };
  hooks.log = [this](const QString& line) { log(line); };
  hooks.screen_backend_changed = [this](const QString& previous) {
    MirrorPanel::apply_default_backend(this, previous);
  };
  hooks.adb_path_changed = [this] { offer_adb_restart_for_new_binary(); };
  // The namespace is required: a plain show_settings would find this member function, which hides
  // the free one.
  gui::show_settings(this, hooks);
}

void MainWindow::offer_adb_restart_for_new_binary() {
  const auto answer = ask(this, QStringLiteral("Restart ADB server"),
                          QStringLiteral("The adb executable changed.\n\nRestart the ADB server now so it runs the new "
                                         "binary? Open device shells reconnect automatically; reopen device tabs to "
                                         "use the new adb for their own commands too.\n\n(Two different adb versions "
                                         "sharing port 5037 make devices disconnect.)"),
                          QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
  // Anything but Yes leaves the running server alone and falls through to the warning, so the log
  // records that the old binary is still in use.
  if (answer == QMessageBox::Yes) {
    ops_->run(QStringLiteral("restart_adb_server"));
    return;
  }
  log(
      QStringLiteral("[WARNING] adb path changed but the running ADB server still uses the previous binary — use "
                     "Restart ADB server to switch."));
}

// ---------------------------------------------------------------------------
// Teardown.

void MainWindow::closeEvent(QCloseEvent* event) {
  // Open file editors close with the window; one with unsaved changes asks
  // first, and when the user keeps it (or it is still saving) the window
  // stays open.
  if (!close_file_editors()) {
    // Refusing happens before any teardown: closing_ is still false and the poll timer still runs,
    // so the window carries on as before.
    event->ignore();
    return;
  }
  // Set before the rest because collaborators ask for it through their closing hooks, and because
  // it changes where warn_teardown() writes.
  closing_ = true;
  // Stopped ahead of the workers, so that no further poll fires while they are being released.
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

// Reports a failed teardown step to the logger and to the log panel. Being noexcept, it would end
// the process if anything escaped, hence the outer catch-all. The error must hold an exception;
// rethrowing a null pointer is undefined.
void MainWindow::warn_teardown(const QString& what, std::exception_ptr error) noexcept {
  try {
    QString type = QStringLiteral("Exception");
    QString message = QStringLiteral("unknown error");
    try {
      // An exception_ptr cannot be inspected directly; rethrowing it is the way to reach the type
      // and the message.
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      type = error_type_name(e);
      message = QString::fromUtf8(e.what());
    } catch (...) {
      // Not a standard exception: the generic type and message stay.
    }
    log::Logger::get("velmora.gui")
        .warning(QStringLiteral("could not ") + what + QStringLiteral(": ") + type + QStringLiteral(": ") + message);
    // The panel's line leaves out the type that the logger gets: for a step "close tab" failing
    // with "timeout" it reads "[WARNING] could not close tab: timeout".
    const QString line = QStringLiteral("[WARNING] could not ") + what + QStringLiteral(": ") + message;
    // During the close the line goes straight to the dock's append(), bypassing log(); log_ is
    // tested because it may be absent.
    if (!closing_)
      log(line);
    else if (log_)
      log_->append(line);
  } catch (...) {
    // A warning that cannot be written (the log or the panel failing) is
    // dropped: reporting a teardown failure never fails the teardown.
  }
}

}  // namespace velmora::gui
