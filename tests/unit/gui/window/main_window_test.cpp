// The main window on the offscreen platform: menus, ribbon and shortcuts
// against their tables, the operations still to come staying inert, the
// shortcut entries off Windows, theme switching, tab closing and the tab
// menu, the sidebar, the close that never waits, saved-target rows, the
// standing status text, target export and import, and the welcome page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QSet>
#include <QShortcut>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/glibc_heap.h"
#include "support/gui/event_wait.h"
#include "support/gui/main_window_probe.h"
#include "support/gui/scripted_prompter.h"
#include "support/gui/window_fixture.h"
#include "support/qt_print.h"
#include "support/test_env.h"
#include "velmora/docs.h"
#include "velmora/gui/device_page.h"
#include "velmora/gui/pages/screen/mirror_panel.h"
#include "velmora/gui/toolkit/animated_tab_widget.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/toolkit/theme.h"
#include "velmora/gui/toolkit/toast.h"
#include "velmora/gui/window/log_panel.h"
#include "velmora/gui/window/main_window.h"
#include "velmora/gui/window/welcome_screen.h"
#include "velmora/platform/system.h"
#include "velmora/platform/windows_services.h"
#include "velmora/state/session_store.h"
#include "velmora/state/settings.h"
#include "velmora/util/json.h"
#include "velmora/util/log.h"
#include "velmora/version.h"

namespace velmora::gui {

// Reaches the window's private parts for the tests.
namespace {

using test::log_lines;
using test::remove_state;
using test::ScriptedPrompter;
using test::wait_until;
using util::Json;

// A device page that records what the window asks of it.
class FakePage : public DevicePage {
 public:
  // The page keeps the journal as a bare pointer that it does not own and writes one line to it
  // per recorded call, so a test reads the calls of several pages in the order they came.
  FakePage(QStringList* journal, QString name, bool fail_close = false)
      : journal_(journal), name_(std::move(name)), fail_close_(fail_close) {}
  // The answer of has_handler(). While link is unset it also decides link_state(): true reads as
  // Connected, false as Connecting.
  bool handler = false;
  // The entry is written before the throw, so a failing close still shows up in the journal. A
  // test can then tell "the close was tried and failed" from "the close was never called".
  void close_session() override {
    *journal_ << QStringLiteral("close ") + name_;
    if (fail_close_) throw std::runtime_error("socket already gone");
  }
  bool has_handler() const override { return handler; }
  // Unset: connected exactly when it holds a handler.
  std::optional<LinkState> link;
  // A set link wins over handler, which lets a test build a page that still holds its handler
  // while its device is Waiting or Failed.
  LinkState link_state() const override {
    return link.value_or(handler ? LinkState::Connected : LinkState::Connecting);
  }
  // These entries begin with the page's name, while the close and save entries begin with the
  // verb. That is why journal.filter("close") picks out the closes and drops the activation lines,
  // as long as no page name contains "close".
  void set_workspace_active(bool active) override {
    *journal_ << name_ + (active ? QStringLiteral(" active") : QStringLiteral(" inactive"));
  }
  void save_active_output() override { *journal_ << QStringLiteral("save ") + name_; }
  // No test here looks at a page's part in an ADB restart, so both hooks leave the journal alone.
  void prepare_for_adb_restart() override {}
  void finish_adb_restart(bool) override {}

 private:
  QStringList* journal_;
  QString name_;
  bool fail_close_;
};

// A page that is no device page (as the host webcam is).
class PlainPage : public QWidget, public SessionPage {
 public:
  explicit PlainPage(QStringList* journal) : journal_(journal) {}
  // Closing is the one call this page records. Switching to its tab therefore leaves just the
  // other pages' "inactive" lines in the journal.
  void close_session() override { *journal_ << QStringLiteral("close plain"); }

 private:
  QStringList* journal_;
};

// The log panel's lines as "LEVEL message".
QByteArray file_bytes(const QString& path) {
  QFile f(path);
  // "<missing>" keeps a file that cannot be opened apart from an empty one, so a before-and-after
  // comparison also notices a file that appeared or vanished in between.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void write_file(const QString& path, const QByteArray& bytes) {
  // QFile creates the file but not its directories, so the path has to exist first.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  // A failed ASSERT returns from this helper only; the calling test is marked as failed but
  // carries on.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// The meaning of a depends on type: for "network" it is the host and must not be null, otherwise
// it is the serial. A null serial leaves the key out altogether, which the sidebar shows as "only
// device". The port is ignored unless the type is "network".
state::SavedTarget target(const char* name, const char* type, const char* a = nullptr, int port = 0) {
  Json t = Json::object();
  t["name"] = name;
  t["type"] = type;
  if (QString::fromLatin1(type) == QLatin1String("network")) {
    t["host"] = a;
    t["port"] = port;
  } else if (a) {
    t["serial"] = a;
  }
  return state::SavedTarget::from_json(t);
}

// `velmora ARGS...` in this test's HOME; its exit code, and its output and errors as one text in *out.
int run_cli_merged(const QStringList& args, QString* out = nullptr) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QString::fromUtf8(VELMORA_BIN), args);
  // Also false when the program could not be started, so -1 covers that as well as a run longer
  // than 20 s. In both cases *out is left untouched, and QProcess kills a process that is still
  // running when p goes out of scope.
  if (!p.waitForFinished(20000)) return -1;
  if (out) *out = QString::fromUtf8(p.readAll());
  // The exit code of a crashed process means nothing, so a crash is reported as -1 too and cannot
  // pass for a 0.
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Each test starts from removed state with a fixed theme and holds its window in the fixture, so
// TearDown can destroy it at a known point. The prompter queues the answers a test pushes and
// lists in asked what the window wanted to know.
class MainWindowTest : public ::testing::Test {
 protected:
  // The state is removed first, or the theme set here would go with it. The fixed theme matters to
  // tests that expect its name, such as the "theme: Graphite" line after Settings; tests about
  // another theme set theirs again before make().
  void SetUp() override {
    remove_state();
    settings::set(THEME_KEY, util::to_json(QStringLiteral("dark")));
  }
  // The order counts: the window goes first, then the objects waiting on deleteLater(), and the
  // state last, so that nothing written while the window goes down reaches the next test.
  void TearDown() override {
    window.reset();
    // No event loop runs between tests, so pending deferred deletions are delivered by hand; the
    // null receiver means those of all objects.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    remove_state();
  }
  // On a second call the new window is built before the assignment deletes the old one. Tests that
  // need the first window gone, for instance before they change the stored targets, call
  // window.reset() themselves. The returned reference is valid until then.
  MainWindow& make() {
    // A private port that nothing answers, and no worker started at all.
    window = std::make_unique<MainWindow>(
        nullptr, LocalAdbServer{QStringLiteral("127.0.0.1"), velmora::test::free_port(), false});
    return *window;
  }
  ScriptedPrompter prompter;
  std::unique_ptr<MainWindow> window;
};

// Shows the window and makes it the active one, so that its shortcuts
// answer key presses.
void show_active(QWidget& w) {
  w.show();
  w.activateWindow();
  QApplication::setActiveWindow(&w);
  // On a timeout the ASSERT leaves this helper alone, so the test goes on and its key presses may
  // then fail as well.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
}

// One row of a menu: "text|icon|tone|shortcut|on" (or "off"), "-" for a
// separator.
QStringList menu_rows(QMenu* menu) {
  // Icon and tone are read from dynamic properties, so an entry without them gives empty fields:
  // "Restart ADB server" in the Connect drop-down becomes "Restart ADB server||||on". The text is
  // taken raw, so a literal ampersand still appears as "&&".
  QStringList rows;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) {
      rows << QStringLiteral("-");
      continue;
    }
    rows << QStringList{a->text(), a->property("velmoraIcon").toString(), a->property("velmoraTone").toString(),
                        a->shortcut().toString(), a->isEnabled() ? QStringLiteral("on") : QStringLiteral("off")}
                .join(QLatin1Char('|'));
  }
  return rows;
}

// Titles are compared with their mnemonic marker, so "&File" matches and "File" does not. The
// result is null when no title matches.
QMenu* menu_titled(MainWindow& w, const QString& title) {
  for (QAction* a : w.menuBar()->actions())
    if (a->text() == title) return a->menu();
  return nullptr;
}

// ---------------------------------------------------------------------------
// Menus, ribbon and shortcuts.

TEST_F(MainWindowTest, MenuBarHoldsTheSixMenusWithTheirEntriesIconsAndShortcuts) {
  MainWindow& w = make();
  QStringList titles;
  for (QAction* a : w.menuBar()->actions()) titles << a->text();
  EXPECT_EQ(titles, (QStringList{"&File", "&View", "&Themes", "&Device", "&Tools", "&Help"}));

  // The rows are compared exactly: order, text, icon, tone, shortcut and enabled state. An entry
  // marked off keeps its row and its shortcut, as "New target…" does with Ctrl+N, so making it
  // available at start-up means changing its row here.
  struct Case {
    QString menu;
    QStringList rows;
  };
  const std::vector<Case> cases = {
      {"&File",
       {QStringLiteral("New target…|plus|accent|Ctrl+N|off"), QStringLiteral("Connect a device…|plug|green||off"),
        "Close Tab|x|danger|Ctrl+W|on", "-", QStringLiteral("Save active output…|save|teal|Ctrl+S|on"),
        QStringLiteral("Save log…|save|teal||on"), "-", "Create desktop + Start-menu shortcuts|monitor|teal||on", "-",
        QStringLiteral("Export saved targets…|upload|blue||on"),
        QStringLiteral("Import saved targets…|download|blue||on"), "-", "Exit|x|danger|Ctrl+Q|on"}},
      {"&View",
       {"Open webcam (host camera)|video|red||on", "Toggle dark / light theme|moon|blue||on",
        "Toggle log panel|panel-bottom|teal||on"}},
      {"&Device",
       {"Mirror (scrcpy)|smartphone|green||off", "Screenshot|camera|blue||off", "-",
        "Restart ADB server|refresh|amber||on", QStringLiteral("Discover Wi-Fi devices (Android 11+)…|wifi|teal||on"),
        QStringLiteral("Pair device (Android 11+)…|link|purple||on"), "-",
        QStringLiteral("Run a command on ALL devices…|terminal|orange||on"),
        QStringLiteral("Share this PC's devices over the network…|server|purple||on"),
        QStringLiteral("Deploy ‘serve’ to remote machines (WinRM)…|upload|purple||on")}},
      {"&Tools", {"Check for updates / Upgrade|download|green||on", QStringLiteral("Settings…|settings|text||on")}},
      {"&Help", {"Documentation|help|blue|F1|on", "About Velmora|info|blue||on"}},
  };
  for (const Case& c : cases) {
    QMenu* menu = menu_titled(w, c.menu);
    ASSERT_NE(menu, nullptr) << c.menu.toStdString();
    EXPECT_EQ(menu_rows(menu), c.rows) << c.menu.toStdString();
  }

  // The headings are disabled actions among the entries. " [ ]" says that an entry can be checked,
  // not that it is; which theme is checked is tested further down.
  QStringList themes;
  for (QAction* a : menu_titled(w, "&Themes")->actions())
    themes << (a->isSeparator() ? QStringLiteral("-")
                                : a->text() + (a->isEnabled() ? "" : " (heading)") + (a->isCheckable() ? " [ ]" : ""));
  EXPECT_EQ(themes, (QStringList{"Dark themes (heading)", "Graphite [ ]", "Black [ ]", "Slate [ ]", "Night [ ]",
                                 "Mocha [ ]", "-", "Light themes (heading)", "Porcelain [ ]", "White [ ]", "Mist [ ]",
                                 "Paper [ ]", "Latte [ ]"}));
}

// A text as a menu or button shows it: "&&" is an ampersand, "&" before a
// letter marks that letter (returned in `mnemonic`) and is not shown.
QString shown_text(const QString& text, QString* mnemonic) {
  // "&File" gives "File" and the letter F, and "Stop sharing && remove" gives "Stop sharing &
  // remove" with no letter. Letters are appended to mnemonic, so the caller passes an empty
  // string, or null to ignore them.
  QString out;
  for (int i = 0; i < text.size(); ++i) {
    // An ampersand at the very end has nothing to mark and is copied as it stands. Otherwise the
    // index moves past the marker, so the second "&" of a pair is copied as text and not taken for
    // a new marker.
    if (text[i] == QLatin1Char('&') && i + 1 < text.size()) {
      ++i;
      if (text[i] != QLatin1Char('&') && mnemonic) *mnemonic += text[i];
    }
    out += text[i];
  }
  return out;
}

// Every action of the window's menus, the ribbon and their drop-downs, and
// every button in it, shows its text as written: the six menu titles are
// the only mnemonics, and a literal ampersand shows as one.
TEST_F(MainWindowTest, NoMenuRibbonOrButtonTextShowsAMnemonicItWasNotGiven) {
  MainWindow& w = make();
  // The walk starts at the menu titles and the ribbon's own actions. The drop-downs of tool
  // buttons are added separately, since a menu set on a button need not be reachable through any
  // action's menu().
  QList<QAction*> pending = w.menuBar()->actions() + MainWindowProbe::ribbon(w)->actions();
  for (QAbstractButton* b : w.findChildren<QAbstractButton*>())
    if (auto* tool = qobject_cast<QToolButton*>(b); tool && tool->menu()) pending += tool->menu()->actions();
  // An action can be reached by more than one way; remembering it keeps its text from being taken
  // twice and the walk finite.
  QSet<QAction*> seen;
  QMap<QString, QString> mnemonics;  // shown text -> its marked letters
  QStringList texts;
  const auto take = [&](const QString& text) {
    QString letters;
    const QString shown = shown_text(text, &letters);
    texts << shown;
    if (!letters.isEmpty()) mnemonics.insert(shown, letters);
  };
  while (!pending.isEmpty()) {
    QAction* a = pending.takeFirst();
    // Separators have no text to show, and a null entry is skipped before anything is read from
    // it.
    if (!a || seen.contains(a) || a->isSeparator()) continue;
    seen.insert(a);
    take(a->text());
    if (a->menu()) pending += a->menu()->actions();
  }
  // Buttons are read as well as actions, because a button's text can be set apart from any action.
  for (QAbstractButton* b : w.findChildren<QAbstractButton*>()) take(b->text());
  // Guards the checks below: a walk that found hardly any actions would have no stray mnemonic to
  // report and would prove nothing.
  ASSERT_GT(seen.size(), 40);

  // Themes and Tools both use T. The map is keyed by the shown text, so both are kept, and any
  // further marked text in the window would be an extra key that fails the comparison.
  const QMap<QString, QString> wanted = {{"File", "F"},   {"View", "V"},  {"Themes", "T"},
                                         {"Device", "D"}, {"Tools", "T"}, {"Help", "H"}};
  EXPECT_EQ(mnemonics, wanted);
  for (const char* text : {"Stop sharing & remove auto-start", "Share THIS PC's devices…",
                           "Create desktop + Start-menu shortcuts", "Toggle dark / light theme"})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;
}

TEST_F(MainWindowTest, RibbonHasThreeDropDownsLeftThenTheToggleAndThreeIconActions) {
  MainWindow& w = make();
  QToolBar* bar = MainWindowProbe::ribbon(w);
  EXPECT_EQ(bar->objectName(), "ribbon");
  EXPECT_EQ(bar->windowTitle(), "Velmora");
  EXPECT_FALSE(bar->isMovable());
  EXPECT_FALSE(bar->isFloatable());
  EXPECT_EQ(bar->iconSize(), QSize(20, 20));
  const QList<QAction*> actions = bar->actions();
  // The eight places are used by index from here on: 0 to 2 the drop-downs, 3 the spacer, 4 the
  // theme toggle, 5 to 7 the icon actions. An action inserted in between shifts all the checks
  // after it.
  ASSERT_EQ(actions.size(), 8);

  struct Button {
    QString text, tip, role;
    QStringList entries;
  };
  const std::vector<Button> buttons = {
      {QStringLiteral("Connect ▾"),
       "Connect to a device or save a target",
       "ok",
       {QStringLiteral("Connect to a device…||||off"), QStringLiteral("Save a target (without connecting)…||||off"),
        "-", QStringLiteral("Discover Wi-Fi devices (Android 11+)…||||on"),
        QStringLiteral("Pair device (Android 11+)…||||on"), "Restart ADB server||||on"}},
      {QStringLiteral("ADB server ▾"),
       "Start 'velmora serve' on a remote machine, or share this PC's devices.",
       "",
       {QStringLiteral("Deploy to remote machine(s) (RDP / WinRM)…||||on"),
        QStringLiteral("Share THIS PC's devices…||||on"), "Stop sharing && remove auto-start||||on", "-",
        "Restart local ADB server||||on"}},
      {QStringLiteral("Tools ▾"),
       "Updates, tool downloads and utilities",
       "",
       {QStringLiteral("Check for updates…|refresh|green||on"),
        QStringLiteral("Download and reinstall ADB and scrcpy…|download|blue||on"), "-",
        "Open host webcam|video|red||on", "Create desktop and Start-menu shortcuts|monitor|teal||on"}},
  };
  for (int i = 0; i < 3; ++i) {
    auto* b = qobject_cast<QToolButton*>(bar->widgetForAction(actions[i]));
    ASSERT_NE(b, nullptr) << i;
    const Button& want = buttons[static_cast<std::size_t>(i)];
    EXPECT_EQ(b->text(), want.text);
    EXPECT_EQ(b->toolTip(), want.tip);
    EXPECT_EQ(b->property("role").toString(), want.role);
    // With InstantPopup a click anywhere on the button opens its menu. The theme toggle further
    // down uses MenuButtonPopup instead, so its body triggers the switch and just its arrow opens
    // the list.
    EXPECT_EQ(b->popupMode(), QToolButton::InstantPopup);
    EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    EXPECT_EQ(b->iconSize(), QSize(18, 18));
    ASSERT_NE(b->menu(), nullptr);
    EXPECT_EQ(menu_rows(b->menu()), want.entries) << want.text.toStdString();
  }
  // The window hands out its Tools button under this accessor, so it has to be the very widget in
  // the third place and not a second button.
  EXPECT_EQ(w.btn_upgrade(), bar->widgetForAction(actions[2]));
  EXPECT_EQ(bar->widgetForAction(actions[3])->objectName(), "barSpacer");
  EXPECT_EQ(actions[4], w.act_theme());
  auto* toggle = qobject_cast<QToolButton*>(bar->widgetForAction(actions[4]));
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->objectName(), "themeToggle");
  EXPECT_EQ(toggle->popupMode(), QToolButton::MenuButtonPopup);

  const QStringList icons = {"panel-bottom|teal|Show or hide the log panel|toggle_log",
                             "settings|text|Settings|show_settings", "help|blue|Help and documentation|open_docs"};
  for (int i = 0; i < 3; ++i) {
    QAction* a = actions[5 + i];
    EXPECT_EQ(a->text(), a->toolTip());
    EXPECT_EQ((QStringList{a->property("velmoraIcon").toString(), a->property("velmoraTone").toString(), a->toolTip(),
                           a->property("velmoraOperation").toString()}
                   .join('|')),
              icons[i]);
  }
  EXPECT_EQ(actions[5], w.act_logs());
}

// A device whose model name is 120 characters long, at a laptop's size: its
// tab is shortened so that its close button stays in the bar, the File
// menu's "Close Tab" (Ctrl+W) closes it, and a status message too long for
// the bar ends in an ellipsis.
TEST_F(MainWindowTest, ALongTabNameKeepsItsCloseButtonOnScreenAndTheFileMenuClosesTheTab) {
  MainWindow& w = make();
  // The window is created maximized, so that state has to be cleared before the size set next can
  // count.
  w.setWindowState(Qt::WindowNoState);
  w.resize(1366, 768);
  QString model = QStringLiteral("Nordlicht Infotainment Head Unit NL-IVI-3 Premium Navigation Edition");
  while (model.size() < 120) model += QStringLiteral(" Rev B");
  // The first name has 68 characters; nine times " Rev B" at six each make 122, and the cut leaves
  // exactly 120.
  model.truncate(120);
  auto* page = new QWidget;
  MainWindowProbe::add_tab(w, page, model);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  // Before the tab bar has been laid out its rectangle is empty and the position checks below
  // would say nothing.
  ASSERT_TRUE(wait_until([&] { return w.tabs()->tabBar()->isVisible() && w.tabs()->tabBar()->width() > 0; }));
  QCoreApplication::processEvents();

  QTabBar* bar = w.tabs()->tabBar();
  // The platform's style decides on which side of a tab the close button sits, so both sides are
  // tried.
  QWidget* close = bar->tabButton(0, QTabBar::RightSide);
  if (!close) close = bar->tabButton(0, QTabBar::LeftSide);
  ASSERT_NE(close, nullptr);
  const auto close_on_screen = [&] {
    // This runs again right after a resize, so the pending layout events have to be handled before
    // the geometry is read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(close->isVisible());
    EXPECT_TRUE(bar->rect().contains(close->geometry()))
        << "close button at " << close->geometry().x() << ", bar " << bar->width() << " px";
    // The check above is in the tab bar's coordinates; this one maps the button into the window,
    // since a bar that itself reached past the window's edge would pass the first check.
    EXPECT_TRUE(QRect(QPoint(0, 0), w.size()).contains(QRect(close->mapTo(&w, QPoint(0, 0)), close->size())));
  };
  close_on_screen();
  // Drawn no wider than about 40 characters of the bar's font, whatever
  // the room (the font here may be narrower than a desktop's).
  const QFontMetrics fm(bar->font());
  // The bounds come from the font in use and not from pixels: narrower than half of the full name,
  // yet at least 30 average characters wide, so that the name stays readable.
  EXPECT_LT(bar->tabRect(0).width(), fm.horizontalAdvance(model) / 2);
  EXPECT_GE(bar->tabRect(0).width(), 30 * fm.averageCharWidth());
  // A window narrower than the whole name.
  w.resize(std::max(w.minimumSizeHint().width(), 700), 768);
  // Makes sure the window really is narrower than the name before the button is checked again; a
  // resize may take effect later.
  ASSERT_TRUE(wait_until([&] { return w.width() < fm.horizontalAdvance(model); }));
  close_on_screen();
  EXPECT_EQ(w.tabs()->tabText(0), model);  // shortened where it is drawn, not in the tab's text

  // Too long for the room left of the pills: drawn with an ellipsis, kept whole.
  auto* status = qobject_cast<ElidingStatusBar*>(w.statusBar());
  ASSERT_NE(status, nullptr);
  const QString sentence = model + QStringLiteral(" · Android 13 (SDK 33) · arm64-v8a · Android Automotive head unit");
  status->showMessage(sentence);
  // The status bar separates the message it holds from the one it draws: currentMessage() stays
  // whole for anyone who reads it, and shown_message() is the shortened text.
  EXPECT_EQ(status->currentMessage(), sentence);
  EXPECT_TRUE(status->shown_message().endsWith(QChar(0x2026))) << status->shown_message().toStdString();
  EXPECT_LT(status->fontMetrics().horizontalAdvance(status->shown_message()), status->width());
  // A message that fits has to come back unchanged, so the earlier shortening must not stick.
  status->showMessage(QStringLiteral("15 packages"));
  EXPECT_EQ(status->shown_message(), QStringLiteral("15 packages"));

  QAction* entry = nullptr;
  for (QAction* menu : w.menuBar()->actions())
    if (menu->menu() && menu->text() == QStringLiteral("&File"))
      for (QAction* a : menu->menu()->actions())
        if (a->text() == QStringLiteral("Close Tab")) entry = a;
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->shortcut(), QKeySequence(QStringLiteral("Ctrl+W")));
  ASSERT_TRUE(entry->isEnabled());
  // The pointer turns null when the page is deleted. The tab itself is gone as soon as the entry
  // has run, while the deletion is given time through the event loop.
  QPointer<QWidget> gone(page);
  entry->trigger();
  EXPECT_EQ(w.tabs()->count(), 0);
  EXPECT_TRUE(wait_until([&] { return gone.isNull(); }));
  // With no tab left it does nothing.
  entry->trigger();
  EXPECT_EQ(w.tabs()->count(), 0);
}

TEST_F(MainWindowTest, TheWindowsOwnShortcutsAreExactlyTheListedOnes) {
  MainWindow& w = make();
  QStringList keys;
  // Key sequences can belong to QShortcut objects or to actions, so both kinds are gathered. One
  // claimed by two objects would appear twice and fail the comparison, which matters because Qt
  // runs neither of two ambiguous shortcuts.
  for (QShortcut* s : w.findChildren<QShortcut*>()) keys << s->key().toString() + (s->isEnabled() ? "" : " (waiting)");
  for (QAction* a : w.findChildren<QAction*>())
    if (!a->shortcut().isEmpty()) keys << a->shortcut().toString() + (a->isEnabled() ? "" : " (waiting)");
  // findChildren() follows the object tree, so the list is sorted to keep the expectation
  // independent of the order in which the window builds its parts.
  keys.sort();
  EXPECT_EQ(keys, (QStringList{"Ctrl+B", "Ctrl+N (waiting)", "Ctrl+Q", "Ctrl+Return (waiting)", "Ctrl+S",
                               "Ctrl+T (waiting)", "Ctrl+W", "F1"}));
}

TEST_F(MainWindowTest, LaterOperationsStayInertUntilProvidedThenEveryTriggerRunsThem) {
  MainWindow& w = make();
  // The objects tied to an operation are looked up by the operation's name, and they are of
  // different kinds: actions, buttons and a shortcut.
  const QList<QObject*> triggers = MainWindowProbe::triggers(w, "new_session");
  // File entry, ribbon entry, sidebar +, corner +, Ctrl+T, welcome tile.
  ASSERT_EQ(triggers.size(), 6);
  // QAction, QAbstractButton and QShortcut share no base class with isEnabled(), but each has a Qt
  // property named enabled, so it is read that way.
  for (QObject* t : triggers) EXPECT_FALSE(t->property("enabled").toBool()) << t->metaObject()->className();

  int runs = 0;
  MainWindowProbe::provide(w, "new_session", [&runs] { ++runs; });
  for (QObject* t : triggers) {
    ASSERT_TRUE(t->property("enabled").toBool()) << t->metaObject()->className();
    if (auto* a = qobject_cast<QAction*>(t))
      a->trigger();
    else if (auto* b = qobject_cast<QAbstractButton*>(t))
      b->click();
    else if (auto* s = qobject_cast<QShortcut*>(t))
      Q_EMIT s->activated();
  }
  // Six triggers, six runs: each one reached the operation exactly once, so none is left
  // unconnected or connected twice.
  EXPECT_EQ(runs, 6);

  // Enter in the quick field and a double-click on a saved row reach their
  // operations once those exist.
  QStringList ran;
  // Both signals are sent before the operations exist and again afterwards. The first round must
  // do nothing, and the list compared at the end would show any call that had been kept for later.
  QTest::keyClick(w.quick(), Qt::Key_Return);
  Q_EMIT w.session_list()->itemDoubleClicked(nullptr);
  EXPECT_TRUE(ran.isEmpty());
  MainWindowProbe::provide(w, "quick_enter", [&ran] { ran << "quick_enter"; });
  MainWindowProbe::provide(w, "open_selected", [&ran] { ran << "open_selected"; });
  QTest::keyClick(w.quick(), Qt::Key_Return);
  Q_EMIT w.session_list()->itemDoubleClicked(nullptr);
  EXPECT_EQ(ran, (QStringList{"quick_enter", "open_selected"}));
}

// ---------------------------------------------------------------------------
// Desktop shortcuts.

TEST_F(MainWindowTest, BothShortcutEntriesOffWindowsLogTheInfoLineAndStartNoWorker) {
  // The expectations hold where shortcuts cannot be made; on a platform where they can, the test
  // stops here.
  ASSERT_FALSE(platform::shortcut_service().can_make_shortcuts());
  MainWindow& w = make();
  const QList<QObject*> entries = MainWindowProbe::triggers(w, "make_shortcuts_now");
  ASSERT_EQ(entries.size(), 2);  // the File menu and the Tools drop-down
  for (QObject* e : entries) {
    const int before = static_cast<int>(w.log_panel()->history().size());
    qobject_cast<QAction*>(e)->trigger();
    // Exactly one new line, so the refusal is neither silent nor reported twice.
    EXPECT_EQ(static_cast<int>(w.log_panel()->history().size()), before + 1);
    EXPECT_EQ(log_lines(w).last(), "INFO Shortcut creation is Windows-only.");
    EXPECT_EQ(MainWindowProbe::worker(w, Worker::Shortcuts), nullptr);
  }
}

TEST_F(MainWindowTest, ShortcutRefreshWhileOneRunsIsRefused) {
  MainWindow& w = make();
  // The job blocks on this gate, so the refresh counts as running for as long as the test needs,
  // without any sleep. The shared future is copied into the job's function and stays valid in its
  // thread.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  auto* running = make_job([opened] { opened.wait(); });
  MainWindowProbe::workers(w).hold(Worker::Shortcuts, running);
  park_thread(running);
  running->start();
  // The checks that follow are EXPECTs on purpose for the flow: even if one fails, the test still
  // reaches the line that opens the gate and the job's thread can end.
  w.make_shortcuts_now();
  EXPECT_EQ(log_lines(w).last(), "INFO Shortcut update is already running.");
  EXPECT_EQ(MainWindowProbe::worker(w, Worker::Shortcuts), running);
  gate.set_value();
  QPointer<QThread> guard(running);
  // A job may be deleted once it has finished, so a null pointer counts as done just like a
  // finished thread.
  EXPECT_TRUE(wait_until([&] { return guard.isNull() || guard->isFinished(); }));
}

TEST_F(MainWindowTest, ShortcutResultNamesTheLocationsThatFailed) {
  MainWindow& w = make();
  struct Case {
    desktop::ShortcutReport result;
    QString line;
  };
  // An empty report counts as success, since nothing in it failed. Otherwise the failed places are
  // named in the report's order, joined by a comma, and those that worked are left out: desktop
  // true and start menu false names just "start menu".
  const std::vector<Case> cases = {
      {{}, "OK Desktop + Start-menu shortcuts refreshed."},
      {{{"desktop", true}}, "OK Desktop + Start-menu shortcuts refreshed."},
      {{{"desktop", false}, {"start menu", false}}, "WARNING Could not create: desktop, start menu."},
      {{{"desktop", true}, {"start menu", false}}, "WARNING Could not create: start menu."},
  };
  for (const Case& c : cases) {
    MainWindowProbe::shortcuts_refreshed(w, c.result);
    EXPECT_EQ(log_lines(w).last(), c.line);
  }
}

// ---------------------------------------------------------------------------
// Themes.

TEST_F(MainWindowTest, ToggleGoesSlateToPorcelainAndBackWithOneCheckPerList) {
  // Replaces the theme from SetUp and has to come before make(), since the window's first checks
  // and tool tip are expected to match it.
  settings::set(THEME_KEY, util::to_json(QStringLiteral("slate-dark")));
  MainWindow& w = make();
  // Returns all checked keys, so comparing with a one-element list shows both that the right theme
  // is checked and that no other is. The hash's arbitrary order does not matter for a single key.
  const auto checked = [](const QHash<QString, QAction*>& map) {
    QStringList keys;
    for (auto it = map.begin(); it != map.end(); ++it)
      if (it.value()->isChecked()) keys << it.key();
    return keys;
  };
  EXPECT_EQ(checked(MainWindowProbe::menu_themes(w)), QStringList{"slate-dark"});
  EXPECT_EQ(w.act_theme()->toolTip(), "Switch to the Porcelain theme (arrow: choose any theme)");

  // The toggle remembers a theme of each kind. From "slate-dark" it goes to "light", which is
  // shown as Porcelain, and its text then offers Slate; the second trigger returns there and not
  // to "dark", the theme set in SetUp.
  w.act_theme()->trigger();
  EXPECT_EQ(current_name(), "light");
  EXPECT_EQ(active_name(), "light");
  EXPECT_EQ(checked(MainWindowProbe::menu_themes(w)), QStringList{"light"});
  EXPECT_EQ(checked(MainWindowProbe::button_themes(w)), QStringList{"light"});
  EXPECT_EQ(w.act_theme()->text(), "Slate");
  EXPECT_EQ(log_lines(w).last(), "OK Theme: Porcelain");

  w.act_theme()->trigger();
  EXPECT_EQ(current_name(), "slate-dark");
  EXPECT_EQ(checked(MainWindowProbe::menu_themes(w)), QStringList{"slate-dark"});
  EXPECT_EQ(checked(MainWindowProbe::button_themes(w)), QStringList{"slate-dark"});
  EXPECT_EQ(w.act_theme()->toolTip(), "Switch to the Porcelain theme (arrow: choose any theme)");
}

TEST_F(MainWindowTest, PickingMistFromTheToggleListAppliesMistAndDoesNotToggle) {
  settings::set(THEME_KEY, util::to_json(QStringLiteral("slate-dark")));
  MainWindow& w = make();
  // "slate-light" is the key of the theme shown as Mist.
  QAction* mist = MainWindowProbe::button_themes(w).value("slate-light");
  ASSERT_NE(mist, nullptr);
  // As a click in the drop-down does: the entry triggers, and with it the
  // tool button's and the tool bar's own triggered() signals.
  auto* button = qobject_cast<QToolButton*>(MainWindowProbe::ribbon(w)->widgetForAction(w.act_theme()));
  ASSERT_NE(button, nullptr);
  // All three signals are sent because a toggle connected to the button or the tool bar would
  // answer the same click a second time. The theme would then leave Mist again at once, which the
  // name checks below would show.
  mist->trigger();
  Q_EMIT button->triggered(mist);
  Q_EMIT MainWindowProbe::ribbon(w)->actionTriggered(mist);
  EXPECT_EQ(current_name(), "slate-light");
  EXPECT_EQ(active_name(), "slate-light");
  int checked_count = 0;
  for (QAction* a : MainWindowProbe::button_themes(w)) checked_count += a->isChecked() ? 1 : 0;
  EXPECT_EQ(checked_count, 1);
  EXPECT_TRUE(MainWindowProbe::menu_themes(w).value("slate-light")->isChecked());
  // The toggle now offers the dark theme chosen last.
  EXPECT_EQ(w.act_theme()->text(), "Slate");
  // Picking the checked entry again keeps it the one checked entry.
  mist->trigger();
  EXPECT_TRUE(mist->isChecked());
}

TEST_F(MainWindowTest, ThemeChangeReachesEveryThemeFollowerInside) {
  struct Follower : QWidget, ThemeFollower {
    using QWidget::QWidget;
    int refreshed = 0;
    void refresh_theme() override { ++refreshed; }
  };
  MainWindow& w = make();
  auto* page = new QWidget;
  auto* inner = new Follower(page);
  MainWindowProbe::add_tab(w, page, "Car");
  w.toggle_theme();
  // Exactly one refresh: adding the tab causes none and the theme change reaches the nested widget
  // once.
  EXPECT_EQ(inner->refreshed, 1);
}

TEST_F(MainWindowTest, SettingsAcceptedUnchangedLogsTheThemeAndStoresNothing) {
  MainWindow& w = make();
  // Read after the window is built, so that anything stored at its start is not mistaken for a
  // change made by the dialog.
  const QByteArray before = file_bytes(settings::settings_file());
  // show_settings() does not return while its dialog is open, so the answer is queued beforehand
  // and runs in the dialog's own event loop. The slot is called by name, because the active modal
  // widget is known here just as a QWidget.
  QTimer::singleShot(0, [] {
    if (QWidget* modal = QApplication::activeModalWidget()) QMetaObject::invokeMethod(modal, "accept");
  });
  w.show_settings();
  EXPECT_EQ(log_lines(w).last(), "OK Settings saved — theme: Graphite");
  EXPECT_EQ(file_bytes(settings::settings_file()), before);
}

// A renderer chosen in Settings reaches every screen panel in the window's
// tabs, nested ones too; a panel already closing keeps its mode.
TEST_F(MainWindowTest, SettingsRendererChangeReachesEveryScreenPanel) {
  MainWindow& w = make();
  // Three positions are covered: a panel that is the tab itself, one two levels below its tab, and
  // one directly in a tab that starts closing before the change.
  auto* direct = new MirrorPanel(PageContext{});
  auto* holder = new QWidget;
  auto* nested = new MirrorPanel(PageContext{}, true, new QWidget(holder));
  auto* closing = new MirrorPanel(PageContext{}, true, holder);
  MainWindowProbe::add_tab(w, direct, "Car");
  MainWindowProbe::add_tab(w, holder, "Phone");
  for (MirrorPanel* panel : {direct, nested, closing}) ASSERT_EQ(panel->start_mode(), ScreenBackend::Scrcpy);
  closing->close_panel();

  QTimer::singleShot(0, [] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    // The entry is chosen by its stored value, not by its shown text or position, so rewording or
    // reordering the choices leaves the test valid.
    if (auto* backend = modal->findChild<QComboBox*>(QStringLiteral("screen_backend")))
      backend->setCurrentIndex(backend->findData(QStringLiteral("screencap")));
    QMetaObject::invokeMethod(modal, "accept");
  });
  w.show_settings();
  // Confirms that the dialog stored the choice, so that a failure below points at the panels and
  // not at the dialog.
  ASSERT_EQ(settings::get_text(QStringLiteral("screen_backend")), "screencap");
  EXPECT_EQ(direct->start_mode(), ScreenBackend::Screencap);
  EXPECT_EQ(nested->start_mode(), ScreenBackend::Screencap);
  EXPECT_EQ(closing->start_mode(), ScreenBackend::Scrcpy);
}

// The ribbon's height, margins and spacing, and the size of each of its
// buttons: "name WxH (shown WxH)".
QStringList ribbon_metrics(MainWindow& w) {
  // The first entry describes the bar, and each visible tool button adds one. Both the size a
  // button asks for and the size it has are noted, since a style change can move one without the
  // other.
  QToolBar* bar = MainWindowProbe::ribbon(w);
  const QMargins m = bar->layout()->contentsMargins();
  QStringList out{QStringLiteral("ribbon %1, margins %2 %3 %4 %5, spacing %6")
                      .arg(bar->height())
                      .arg(m.left())
                      .arg(m.top())
                      .arg(m.right())
                      .arg(m.bottom())
                      .arg(bar->layout()->spacing())};
  for (QToolButton* b : bar->findChildren<QToolButton*>()) {
    // Hidden buttons are left out because they take no room in the bar and their sizes may be
    // stale.
    if (!b->isVisible()) continue;
    // The icon-only buttons have no text of their own here, so their tool tip serves as the name.
    const QString name = b->text().isEmpty() ? b->toolTip() : b->text();
    out << QStringLiteral("%1 %2x%3 (shown %4x%5)")
               .arg(name)
               .arg(b->sizeHint().width())
               .arg(b->sizeHint().height())
               .arg(b->width())
               .arg(b->height());
  }
  return out;
}

// The ribbon is styled by its own rule from the start: applying the sheet
// again (Settings, Cancel; a theme switch and back) moves nothing.
TEST_F(MainWindowTest, RibbonKeepsItsMetricsAfterSettingsCancelAndThemeSwitches) {
  MainWindow& w = make();
  w.resize(1200, 800);
  // The window must be shown before it is measured: invisible buttons are skipped and the layout
  // has to be in place.
  w.show();
  QCoreApplication::processEvents();
  const QStringList first = ribbon_metrics(w);
  // Makes sure that the buttons were visible at all; two lists holding nothing but the bar's line
  // would compare equal and prove little.
  ASSERT_GT(first.size(), 5) << first.join(" | ").toStdString();
  // The ribbon's spacing, not the plain tool bar's 3 px.
  EXPECT_TRUE(first[0].endsWith(QLatin1String("spacing 6"))) << first[0].toStdString();

  QTimer::singleShot(0, [] {
    if (QWidget* modal = QApplication::activeModalWidget()) QMetaObject::invokeMethod(modal, "reject");
  });
  w.show_settings();
  QCoreApplication::processEvents();
  EXPECT_EQ(ribbon_metrics(w), first);

  // Two toggles lead back to the starting theme, so the style sheet has been applied twice and any
  // difference from the first measurement comes from that.
  w.toggle_theme();
  w.toggle_theme();
  QCoreApplication::processEvents();
  EXPECT_EQ(ribbon_metrics(w), first);
}

TEST_F(MainWindowTest, NewAdbExecutableOfferAnsweredNoWarnsAndRestartsNothing) {
  MainWindow& w = make();
  int restarts = 0;
  // A counter stands in for the operation, so no real server is touched and a run can be counted.
  MainWindowProbe::provide(w, "restart_adb_server", [&restarts] { ++restarts; });
  // The answer is queued first, because the offer asks its question during the call and needs it
  // by then.
  prompter.push_button(QMessageBox::No);
  MainWindowProbe::offer_adb_restart(w);
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].title, "Restart ADB server");
  EXPECT_TRUE(prompter.asked[0].text.startsWith("The adb executable changed."));
  EXPECT_EQ(restarts, 0);
  EXPECT_EQ(log_lines(w).last(),
            QStringLiteral("WARNING adb path changed but the running ADB server still uses the previous binary — use "
                           "Restart ADB server to switch."));
  prompter.push_button(QMessageBox::Yes);
  MainWindowProbe::offer_adb_restart(w);
  // One run in total after both answers: No started nothing and Yes started it once.
  EXPECT_EQ(restarts, 1);
}

// ---------------------------------------------------------------------------
// Tabs, centre and sidebar.

TEST_F(MainWindowTest, TabMenuEnablesByPositionAndKeepsItsOrder) {
  MainWindow& w = make();
  QStringList journal;
  for (const char* name : {"A", "B", "C"}) MainWindowProbe::add_tab(w, new FakePage(&journal, name), name);
  // Builds the menu afresh for each position and deletes it when the texts are read. " (off)"
  // marks entries with nothing to act on, such as the left side of the first tab.
  const auto rows = [&](int index) {
    std::unique_ptr<QMenu> menu(MainWindowProbe::tab_menu(w, index));
    QStringList out;
    for (QAction* a : menu->actions())
      out << (a->isSeparator() ? QStringLiteral("-") : a->text() + (a->isEnabled() ? "" : " (off)"));
    return out;
  };
  EXPECT_EQ(rows(0), (QStringList{"Close tab", "Close other tabs", "Close tabs to the left (off)",
                                  "Close tabs to the right", "-", "Close all tabs"}));
  EXPECT_EQ(rows(1), (QStringList{"Close tab", "Close other tabs", "Close tabs to the left", "Close tabs to the right",
                                  "-", "Close all tabs"}));
  EXPECT_EQ(rows(2), (QStringList{"Close tab", "Close other tabs", "Close tabs to the left",
                                  "Close tabs to the right (off)", "-", "Close all tabs"}));

  // "Close other tabs" on the middle tab closes from the highest index down.
  std::unique_ptr<QMenu> menu(MainWindowProbe::tab_menu(w, 1));
  // Adding the tabs has already written activation lines, so the journal is cleared before the
  // part under test.
  journal.clear();
  menu->actions()[1]->trigger();
  // The filter drops the activation lines that a change of the current tab may add between the
  // closes. Going downwards matters: closing C at index 2 leaves A's index 0 valid, while closing
  // A first would shift the others.
  EXPECT_EQ(journal.filter("close"), (QStringList{"close C", "close A"}));
  ASSERT_EQ(w.tabs()->count(), 1);
  EXPECT_EQ(w.tabs()->tabText(0), "B");
  std::unique_ptr<QMenu> single(MainWindowProbe::tab_menu(w, 0));
  EXPECT_FALSE(single->actions()[1]->isEnabled());
}

TEST_F(MainWindowTest, ClosingTheLastTabBringsTheWelcomePageBack) {
  MainWindow& w = make();
  QStringList journal;
  EXPECT_EQ(MainWindowProbe::center(w)->currentWidget(), w.welcome());
  MainWindowProbe::add_tab(w, new FakePage(&journal, "A"), "A");
  MainWindowProbe::add_tab(w, new PlainPage(&journal), "Webcam");
  EXPECT_EQ(MainWindowProbe::center(w)->currentWidget(), w.tabs());
  w.tabs()->setCurrentIndex(1);
  show_active(w);
  // Ctrl+W closes the current tab, here the plain page at index 1. The device page is then the
  // only tab left, at index 0, and the signal below closes that one.
  QTest::keyClick(&w, Qt::Key_W, Qt::ControlModifier);
  // The tab's own close button.
  Q_EMIT w.tabs()->tabCloseRequested(0);
  EXPECT_EQ(journal.filter("close"), (QStringList{"close plain", "close A"}));
  EXPECT_EQ(MainWindowProbe::center(w)->currentWidget(), w.welcome());
}

// The texts of the window's activity toasts.
QStringList toast_texts(MainWindow& w) {
  QStringList out;
  for (ActivityToast* t : w.findChildren<ActivityToast*>()) out << t->text()->text();
  return out;
}

// Keeps the records a logger passes on.
struct RecordingSink : log::Sink {
  std::vector<log::Record> records;
  void write(const log::Record& r) override { records.push_back(r); }
};

TEST_F(MainWindowTest, FailingTabCloseIsAWarningAndTheTabStillGoes) {
  auto sink = std::make_shared<RecordingSink>();
  log::Logger::get("velmora.gui").add_sink(sink);
  MainWindow& w = make();
  QStringList journal;
  QPointer<QWidget> page = new FakePage(&journal, "Bad", true);
  MainWindowProbe::add_tab(w, page, "Bad");
  MainWindowProbe::close_tab(w, 0);
  // Removed straight after the close, so that the recorded list holds the warnings up to this
  // point and the logger keeps no sink from this test.
  log::Logger::get("velmora.gui").remove_sink(sink);
  EXPECT_EQ(w.tabs()->count(), 0);
  EXPECT_EQ(log_lines(w).last(), "WARNING could not close 'Bad' cleanly: socket already gone");
  // While the window is open the warning goes through the sink: a toast too.
  EXPECT_TRUE(toast_texts(w).join('\n').contains("could not close 'Bad' cleanly"));
  ASSERT_EQ(sink->records.size(), 1u);
  EXPECT_EQ(sink->records[0].level, log::Level::Warning);
  // The log record carries the kind of error, "RuntimeError: ", before the reason, while the
  // panel's line checked above shows the reason alone. The two texts are kept apart on purpose for
  // this check.
  EXPECT_EQ(sink->records[0].message, "could not close 'Bad' cleanly: RuntimeError: socket already gone");
  // The tab is gone at once even though its close threw, and the page itself still has to be
  // deleted afterwards.
  EXPECT_TRUE(wait_until([&] { return page.isNull(); }));
}

#if VELMORA_TEST_GLIBC_HEAP
// The resident memory of this process, in MiB.
long long resident_mib() {
  // The second number in statm is the resident size in pages. With pages of 4096 bytes, 25600 of
  // them give 100 MiB; the division drops any fraction.
  std::ifstream statm("/proc/self/statm");
  long long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

// A tab holding some 64 MB in small pieces of heap, as a full Logcat view
// does; they are freed when the tab is deleted.
class HeavyPage : public FakePage {
 public:
  // Each piece is written to, since memory that was never touched is not resident and would not
  // show in the measurement. Pieces of 1000 bytes also come from the ordinary heap; large blocks
  // would get mappings of their own, which free() returns by itself.
  explicit HeavyPage(QStringList* journal) : FakePage(journal, "Heavy") {
    for (auto& chunk : chunks_) {
      chunk = std::make_unique<char[]>(1000);
      std::memset(chunk.get(), 0x5a, 1000);
    }
  }

 private:
  // An int does not convert to a unique_ptr, so the braces pick the size constructor and make
  // 65,536 empty pointers, which the constructor's body then fills. At 1000 bytes each that is
  // about 62 MiB.
  std::vector<std::unique_ptr<char[]>> chunks_{64 * 1024};
};
#endif

TEST_F(MainWindowTest, AClosedTabsMemoryGoesBackToTheSystemOnceTheTabIsGone) {
#if !VELMORA_TEST_GLIBC_HEAP
  GTEST_SKIP() << "only glibc's own allocator keeps freed pages";
#else
  MainWindow& w = make();
  QStringList journal;
  // Hands back what earlier tests left free, so that the page cannot fill old free memory without
  // the resident size growing.
  platform::release_free_memory();
  const long long before = resident_mib();
  QPointer<QWidget> page = new HeavyPage(&journal);
  // Allocated after the tab's pieces, it keeps them off the heap's top,
  // which free() would hand back by itself.
  auto pin = std::make_unique<char[]>(1000);
  std::memset(pin.get(), 0x5a, 1000);
  MainWindowProbe::add_tab(w, page, "Heavy");
  const long long open = resident_mib();
  // About 62 MiB are expected, so 40 leaves room for noise and still proves that the page's memory
  // was really resident. Without this the last check could pass with nothing to give back.
  ASSERT_GT(open - before, 40) << before << " MiB before the tab, " << open << " MiB with it";
  MainWindowProbe::close_tab(w, 0);
  // The pieces are freed when the page is deleted, not when its tab closes, so the measurement has
  // to wait for that.
  ASSERT_TRUE(wait_until([&] { return page.isNull(); }));
  EXPECT_TRUE(wait_until([&] { return resident_mib() - before < 16; }))
      << before << " MiB before the tab, " << open << " MiB with it, " << resident_mib() << " MiB after it";
#endif
}

TEST_F(MainWindowTest, StartupPartsBuildTheWindowAndTheLogAppend) {
  const StartupParts parts =
      main_window_parts(LocalAdbServer{QStringLiteral("127.0.0.1"), velmora::test::free_port(), false});
  ASSERT_TRUE(parts.apply_theme);
  ASSERT_TRUE(parts.build_window);
  EXPECT_FALSE(parts.prewarm_server) << "a window on a private port starts no server on adb's port";
  EXPECT_TRUE(main_window_parts().prewarm_server) << "the application's window starts its server early";
  settings::set(THEME_KEY, util::to_json(QStringLiteral("mocha-dark")));
  // The theme is applied before any window exists, so this part must not depend on one.
  parts.apply_theme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
  EXPECT_EQ(active_name(), "mocha-dark");
  auto [widget, append] = parts.build_window();
  // The fixture takes the window over, so TearDown destroys it like one from make().
  window.reset(qobject_cast<MainWindow*>(widget));
  ASSERT_NE(window, nullptr);
  // The append function takes one line of text and reads the level out of its brackets: "[ERROR]
  // …" ends up in the panel as level ERROR, with the marker removed from the message.
  append("[ERROR] Unexpected error: boom");
  EXPECT_EQ(log_lines(*window).last(), "ERROR Unexpected error: boom");
}

TEST_F(MainWindowTest, QuotedTitleUsesDoubleQuotesOnlyAroundASingleQuote) {
  // Double quotes are used when the title holds a single quote and no double quote. With both
  // kinds in it the title stays in single quotes, and nothing is escaped.
  EXPECT_EQ(detail::quoted_title("Pixel 7"), "'Pixel 7'");
  EXPECT_EQ(detail::quoted_title("Bob's car"), "\"Bob's car\"");
  EXPECT_EQ(detail::quoted_title("it's \"x\""), "'it's \"x\"'");
}

TEST_F(MainWindowTest, CurrentTabChangeDeactivatesTheOthersFirst) {
  MainWindow& w = make();
  QStringList journal;
  MainWindowProbe::add_tab(w, new FakePage(&journal, "A"), "A");
  MainWindowProbe::add_tab(w, new FakePage(&journal, "B"), "B");
  MainWindowProbe::add_tab(w, new PlainPage(&journal), "Webcam");
  journal.clear();
  w.tabs()->setCurrentIndex(1);
  // The page left behind is told before the new one, so two device pages are never active at the
  // same time during the change.
  EXPECT_EQ(journal, (QStringList{"A inactive", "B active"}));
  journal.clear();
  w.tabs()->setCurrentIndex(2);
  // Page A was inactive already and is told again: the window deactivates all other device pages,
  // not just the previous one. Nothing follows for the plain page, which has no such state.
  EXPECT_EQ(journal, (QStringList{"A inactive", "B inactive"}));
}

TEST_F(MainWindowTest, SaveActiveOutputNeedsADeviceTab) {
  MainWindow& w = make();
  QStringList journal;
  MainWindowProbe::add_tab(w, new PlainPage(&journal), "Webcam");
  show_active(w);
  QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
  // A plain page does not count as a device, so the key press ends in a message and no page is
  // asked to save.
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked.back().title, "Save output");
  EXPECT_EQ(prompter.asked.back().text, "Open a device first.");
  MainWindowProbe::add_tab(w, new FakePage(&journal, "A"), "A");
  w.tabs()->setCurrentIndex(1);
  w.save_active_output();
  EXPECT_TRUE(journal.contains("save A"));
}

TEST_F(MainWindowTest, SidebarFollowsTheUserAndTheScreen) {
  MainWindow& w = make();
  show_active(w);
  QDockWidget* sidebar = MainWindowProbe::sidebar(w);
  QWidget* handle = MainWindowProbe::handle(w);
  // Throughout this test the edge handle is visible exactly when the sidebar is hidden, so there
  // is at all times a way to bring the sidebar back.
  EXPECT_FALSE(sidebar->isHidden());
  EXPECT_TRUE(handle->isHidden());

  QTest::keyClick(&w, Qt::Key_B, Qt::ControlModifier);
  EXPECT_TRUE(sidebar->isHidden());
  EXPECT_FALSE(handle->isHidden());
  QTest::mouseClick(static_cast<detail::EdgeHandle*>(handle)->arrow(), Qt::LeftButton);
  EXPECT_FALSE(sidebar->isHidden());
  EXPECT_TRUE(handle->isHidden());

  // A press on the bar itself, beside its arrow, brings the sidebar back too.
  QTest::keyClick(&w, Qt::Key_B, Qt::ControlModifier);
  ASSERT_TRUE(sidebar->isHidden());
  QTest::mouseClick(handle, Qt::LeftButton, {}, QPoint(handle->width() / 2, handle->height() - 5));
  EXPECT_FALSE(sidebar->isHidden());

  // An active screen hides the sidebar for the time being, and its end restores it, provided that
  // the user did not step in meanwhile.
  MainWindowProbe::screen_active(w, true);
  EXPECT_TRUE(sidebar->isHidden());
  EXPECT_FALSE(handle->isHidden());
  MainWindowProbe::screen_active(w, false);
  EXPECT_FALSE(sidebar->isHidden());

  // The user's choice in between wins.
  MainWindowProbe::screen_active(w, true);
  // The first press shows the sidebar and the second hides it again. It looks the same as before,
  // but it is now hidden by the user's choice, so the end of the screen must not bring it back.
  QTest::keyClick(&w, Qt::Key_B, Qt::ControlModifier);
  QTest::keyClick(&w, Qt::Key_B, Qt::ControlModifier);
  EXPECT_TRUE(sidebar->isHidden());
  MainWindowProbe::screen_active(w, false);
  EXPECT_TRUE(sidebar->isHidden());
}

TEST_F(MainWindowTest, LogToggleFlipsTheDock) {
  MainWindow& w = make();
  w.show();
  EXPECT_TRUE(MainWindowProbe::log_dock(w)->isHidden());
  // The ribbon's action and the direct call have to flip the same dock, so one opens it here and
  // the other closes it.
  w.act_logs()->trigger();
  EXPECT_FALSE(MainWindowProbe::log_dock(w)->isHidden());
  w.toggle_log();
  EXPECT_TRUE(MainWindowProbe::log_dock(w)->isHidden());
}

// ---------------------------------------------------------------------------
// Closing the window.

TEST_F(MainWindowTest, CloseReturnsAtOnceWithSlowWorkersAndAFailingTab) {
  MainWindow& w = make();
  w.show();
  QStringList journal;
  MainWindowProbe::add_tab(w, new FakePage(&journal, "Bad", true), "Bad");
  MainWindowProbe::add_tab(w, new FakePage(&journal, "Good"), "Good");

  // The gate keeps all three jobs running until after the close, so a close that waited for them
  // would hang here and not pass by luck.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  int answers = 0;
  QList<QPointer<QThread>> slow;
  for (const Worker kind : {Worker::Poll, Worker::ToolsDownload, Worker::QuietUpdate}) {
    auto* job = make_job([opened] {
      opened.wait();
      return 1;
    });
    // Each job could add two to answers, one through its result and one through finished(), six in
    // all. Both use the window as receiver, so the count shows what still reaches a closed window.
    job->on_done(&w, [&answers](int) { ++answers; });
    QObject::connect(job, &QThread::finished, &w, [&answers] { ++answers; });
    MainWindowProbe::workers(w).hold(kind, job);
    job->start();
    slow << QPointer<QThread>(job);
  }
  // Notes how many lines exist already, so that the comparison below sees just what the close
  // itself wrote.
  const int lines_before = static_cast<int>(w.log_panel()->history().size());
  EXPECT_TRUE(w.close());
  // Nothing was waited for.
  for (const auto& job : slow) EXPECT_TRUE(job && job->isRunning());
  EXPECT_EQ(journal.filter("close"), (QStringList{"close Bad", "close Good"}));
  EXPECT_EQ(w.tabs()->count(), 2);  // closed in place
  const QStringList lines = log_lines(w).mid(lines_before);
  EXPECT_EQ(lines, QStringList{"WARNING could not close 'Bad': socket already gone"});
  // A closing window reports to the panel alone: no status message, no toast.
  EXPECT_FALSE(w.statusBar()->currentMessage().contains("could not"));
  EXPECT_FALSE(toast_texts(w).join('\n').contains("could not"));

  // From here the jobs can end. Waiting until all pointers are null shows that they are deleted
  // even though their window has closed, and gives a late answer time to arrive before the count
  // is checked.
  gate.set_value();
  EXPECT_TRUE(wait_until([&] {
    for (const auto& job : slow)
      if (job) return false;
    return true;
  }));
  EXPECT_EQ(answers, 0);
}

// ---------------------------------------------------------------------------
// Frame details.

TEST_F(MainWindowTest, NetworkTargetNeedsAHostAndANumericPort) {
  struct Case {
    QString serial;
    detail::NetworkTarget want;
  };
  // An empty target means "not a network address". Brackets mark where an IPv6 host ends and are
  // dropped from it. "fe80::1" also ends in a colon and a number, but without brackets that 1
  // belongs to the address and must not be read as a port.
  const std::vector<Case> cases = {
      {"192.168.1.7:5555", {QStringLiteral("192.168.1.7"), 5555}},
      {"[fe80::1]:5555", {QStringLiteral("fe80::1"), 5555}},
      {"fe80::1", {}},
      {"emulator-5554", {}},
      {"host:abc", {}},
      {":5555", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::network_target(c.serial), c.want) << c.serial.toStdString();
}

TEST_F(MainWindowTest, PillsAndTheInertLiveRowAtStart) {
  MainWindow& w = make();
  EXPECT_EQ(w.windowTitle(), "Velmora");
  EXPECT_TRUE(w.windowState() & Qt::WindowMaximized);
  // No worker runs in this fixture, so the pill keeps its first text and can be checked without a
  // race.
  EXPECT_EQ(MainWindowProbe::adb_pill(w)->text(), QStringLiteral("ADB: starting…"));
  EXPECT_EQ(MainWindowProbe::devices_pill(w)->text(), "Devices: 0");
  EXPECT_EQ(MainWindowProbe::version_pill(w)->text(), QStringLiteral("Velmora v") + QString::fromUtf8(VERSION));
  EXPECT_EQ(detail::version_pill_text("2.0.1"), "Velmora v2.0.1");
  EXPECT_EQ(detail::version_pill_text(""), QStringLiteral("Velmora v—"));
  ASSERT_EQ(w.live_list()->count(), 1);
  EXPECT_EQ(w.live_list()->item(0)->text(), QStringLiteral("Detecting devices…"));
  // Without flags the row can be neither selected nor activated, so the placeholder cannot be
  // mistaken for a device.
  EXPECT_EQ(w.live_list()->item(0)->flags(), Qt::NoItemFlags);
  EXPECT_EQ(log_lines(w).first(), "OK Velmora ready");

  // These parts are handles to the window's own widgets and setters. The caller passes the bare
  // state "ready" and the window adds the "ADB: " in front.
  LiveListParts parts = w.live_list_parts();
  parts.set_adb_indicator("ready");
  EXPECT_EQ(MainWindowProbe::adb_pill(w)->text(), "ADB: ready");
  EXPECT_EQ(parts.list, w.live_list());
}

TEST_F(MainWindowTest, DeviceIndicatorCountsOnlineDevices) {
  const auto dev = [](const char* serial, const char* state) {
    Device d;
    d.serial = serial;
    d.state = state;
    return d;
  };
  // No device gives a plain 0. When all are online a single count is enough; as soon as one is
  // not, the text becomes online/total, so one "device" beside one unauthorized and one offline
  // reads 1/3.
  EXPECT_EQ(detail::device_indicator_text({}), "Devices: 0");
  EXPECT_EQ(detail::device_indicator_text({dev("a", "device"), dev("b", "device")}), "Devices: 2 online");
  EXPECT_EQ(detail::device_indicator_text({dev("a", "device"), dev("b", "unauthorized"), dev("c", "offline")}),
            "Devices: 1/3 online");
}

TEST_F(MainWindowTest, UnreadableSavedTargetsWarnOnTheNextTurn) {
  write_file(sessions::sessions_file(), "{not json");
  MainWindow& w = make();
  // The failure is reported after the constructor has returned, so it is absent now and appears
  // once the event loop has run.
  EXPECT_FALSE(log_lines(w).join('\n').contains("could not be loaded"));
  EXPECT_TRUE(wait_until([&] { return log_lines(w).join('\n').contains("Saved targets could not be loaded"); }));
  // A file that could not be read stays byte for byte as it was, so the user's targets can still
  // be recovered from it.
  EXPECT_EQ(file_bytes(sessions::sessions_file()), "{not json");
}

TEST_F(MainWindowTest, AboutEscapesTheDocumentationAddressAndHelpOpensIt) {
  MainWindow& w = make();
  QList<QUrl> opened;
  // Replaces the opener, so the test records the addresses and no browser is started.
  MainWindowProbe::set_url_opener(w, [&opened](const QUrl& u) { opened << u; });
  show_active(w);
  QTest::keyClick(&w, Qt::Key_F1);
  ASSERT_EQ(opened.size(), 1);
  // The Help menu's entry and the ribbon's help action.
  for (QObject* t : MainWindowProbe::triggers(w, "open_docs")) qobject_cast<QAction*>(t)->trigger();
  // One by the key and one by each of the two actions; a third trigger or a double connection
  // would change the count.
  ASSERT_EQ(opened.size(), 3);
  for (const QUrl& u : opened) EXPECT_EQ(u.toString(), QString::fromUtf8(DOCS_URL));
  EXPECT_EQ(w.log_panel()->docs_url().toString(), QString::fromUtf8(DOCS_URL));

  for (QObject* t : MainWindowProbe::triggers(w, "about")) qobject_cast<QAction*>(t)->trigger();
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].title, "About Velmora");
  const QString text = prompter.asked[0].text;
  EXPECT_TRUE(text.startsWith(QStringLiteral("<b>Velmora ") + QString::fromUtf8(VERSION) + "</b>"));
  // The text is shown as rich text, so a bare ampersand in it, or in the link's address, has to be
  // written as an entity.
  EXPECT_TRUE(text.contains("&amp; general Android."));
  EXPECT_TRUE(text.contains("href=\"" + QString::fromUtf8(DOCS_URL).toHtmlEscaped() + "\""));
}

// ---------------------------------------------------------------------------
// Saved targets and the standing text.

TEST_F(MainWindowTest, SavedRowsFollowTheStoreWithFilterAndEmptyState) {
  {
    MainWindow& w = make();
    EXPECT_TRUE(w.session_list()->isHidden());
    EXPECT_FALSE(MainWindowProbe::saved_empty(w)->isHidden());
    // The empty window goes before the store is filled, so the second one has to read the targets
    // from the file.
    window.reset();
  }
  sessions::SessionStore store;
  store.save(target("Car", "network", "192.168.1.7", 5555));
  store.save(target("R58M123", "usb", "R58M123"));
  store.save(target("Bench", "usb"));
  // Built by hand, because target() knows neither the type "remote" nor its server fields.
  Json remote = Json::object();
  remote["name"] = "Lab";
  remote["type"] = "remote";
  remote["adb_host"] = "10.0.0.2";
  remote["adb_port"] = 5037;
  remote["serial"] = "";
  store.save(state::SavedTarget::from_json(remote));

  MainWindow& w = make();
  QStringList rows;
  for (int i = 0; i < w.session_list()->count(); ++i)
    rows << w.session_list()->item(i)->text() + " = " + w.session_list()->item(i)->data(Qt::UserRole).toString();
  // A USB target whose serial equals its name shows the name once, and one without a serial reads
  // "only device". A remote target shows its server, an arrow and the device. The plain name is
  // kept in UserRole, so code that needs the target does not have to take the row's text apart.
  EXPECT_EQ(rows, (QStringList{QStringLiteral("  Car   ·  192.168.1.7:5555 = Car"), "  R58M123 = R58M123",
                               QStringLiteral("  Bench   ·  only device = Bench"),
                               QStringLiteral("  Lab   ·  10.0.0.2:5037 → only device = Lab")}));
  EXPECT_FALSE(w.session_list()->isHidden());
  EXPECT_TRUE(MainWindowProbe::saved_empty(w)->isHidden());

  const auto visible = [&] {
    QStringList out;
    for (int i = 0; i < w.session_list()->count(); ++i)
      if (!w.session_list()->item(i)->isHidden()) out << w.session_list()->item(i)->data(Qt::UserRole).toString();
    return out;
  };
  // The filter looks at the address too, as "192.168" finds Car, and ignores case, as "BENCH"
  // finds Bench. Rows that do not match are hidden and not removed, which is why clearing the
  // field brings back all four.
  QTest::keyClicks(w.quick(), "192.168");
  EXPECT_EQ(visible(), QStringList{"Car"});
  w.quick()->setText("BENCH");
  EXPECT_EQ(visible(), QStringList{"Bench"});
  // A rebuild keeps the filter.
  w.refresh_sessions();
  EXPECT_EQ(visible(), QStringList{"Bench"});
  w.quick()->clear();
  EXPECT_EQ(visible().size(), 4);
}

// Two device tabs holding handlers, " Pixel 7 " (current) and "Car".
std::pair<FakePage*, FakePage*> pixel_and_car_tabs(MainWindow& w, QStringList& journal) {
  // The window's tabs hold the pages; the returned pointers let a test change a page's state while
  // its tab is open. The spaces around "Pixel 7" are there to show that the status text trims the
  // title.
  auto* a = new FakePage(&journal, "A");
  auto* b = new FakePage(&journal, "B");
  a->handler = b->handler = true;
  MainWindowProbe::add_tab(w, a, " Pixel 7 ");
  MainWindowProbe::add_tab(w, b, "Car");
  w.tabs()->setCurrentIndex(0);
  return {a, b};
}

TEST_F(MainWindowTest, StandingTextFollowsDevicesAndConnectedTabs) {
  MainWindow& w = make();
  const QString v = QString::fromUtf8(VERSION);
  EXPECT_EQ(w.statusBar()->currentMessage(),
            QStringLiteral("Velmora %1 — no device connected; click Connect to add one").arg(v));
  Device d;
  d.serial = "R58";
  d.state = "device";
  // The same device is listed twice because the text depends on the number of entries alone.
  MainWindowProbe::set_live(w, {d, d});
  MainWindowProbe::update_status(w);
  EXPECT_EQ(w.statusBar()->currentMessage(),
            QStringLiteral("Velmora %1 — 2 device(s) attached; double-click one in the sidebar to open it").arg(v));

  QStringList journal;
  auto [a, b] = pixel_and_car_tabs(w, journal);
  MainWindowProbe::update_status(w);
  EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("● Connected — Pixel 7    ·    2 devices open"));
  // Without its handler this page counts as Connecting, so one connected tab remains. With the
  // plain page current there is no device title to show, and the text falls back to the count.
  b->handler = false;
  MainWindowProbe::add_tab(w, new PlainPage(&journal), "Webcam");
  // No update_status() call follows: changing the tab has to refresh the standing text by itself.
  w.tabs()->setCurrentIndex(2);
  EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("● 1 device(s) connected"));

  // A timed message gives way to the standing text when it ends.
  w.statusBar()->showMessage("[OK] done", 20);
  EXPECT_TRUE(wait_until([&] { return w.statusBar()->currentMessage() == QStringLiteral("● 1 device(s) connected"); }));
}

// A tab whose device went away still holds its handler; the standing text
// follows the tab's state, not the handler.
TEST_F(MainWindowTest, StandingTextFollowsTheCurrentTabsConnectionState) {
  using Link = DevicePage::LinkState;
  MainWindow& w = make();
  QStringList journal;
  auto [a, b] = pixel_and_car_tabs(w, journal);
  struct Case {
    Link a, b;
    QString text;
  };
  // The current tab's state decides first: Waiting and Failed are named even when another tab is
  // connected. A current tab that is Connecting gives way to the count of connected tabs. The
  // "devices open" part needs more than one connected tab, so it is missing when b is Waiting.
  const std::vector<Case> cases = {
      {Link::Connected, Link::Connected, "● Connected — Pixel 7    ·    2 devices open"},
      {Link::Waiting, Link::Connected, "● Waiting for the device — Pixel 7"},
      {Link::Failed, Link::Connected, "● Not connected — Pixel 7 (use Reconnect in its tab)"},
      {Link::Failed, Link::Failed, "● Not connected — Pixel 7 (use Reconnect in its tab)"},
      {Link::Connecting, Link::Connected, "● 1 device(s) connected"},
      {Link::Connected, Link::Waiting, "● Connected — Pixel 7"},
  };
  for (const Case& c : cases) {
    a->link = c.a;
    b->link = c.b;
    MainWindowProbe::update_status(w);
    EXPECT_EQ(w.statusBar()->currentMessage(), c.text);
  }
  // Nothing connected and the current tab still connecting: the window's own text.
  a->link = b->link = Link::Connecting;
  MainWindowProbe::update_status(w);
  const QString standing = w.statusBar()->currentMessage();
  EXPECT_TRUE(standing.startsWith(QStringLiteral("Velmora "))) << standing.toStdString();
}

TEST_F(MainWindowTest, ExportIsATargetsFileTheCommandLineImports) {
  MainWindow& w = make();
  // With nothing saved the export stops at a message and never asks for a file.
  w.export_targets();
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].kind, "message");
  EXPECT_EQ(prompter.asked[0].title, "Export targets");
  EXPECT_EQ(prompter.asked[0].text, "No saved targets to export yet.");
  // The command line changes the stored file behind the window's back, so the first window goes
  // before that and a new one loads the result.
  window.reset();

  ASSERT_EQ(run_cli_merged({"targets", "add", "Car", "network", "192.168.1.7:5555"}), 0);
  ASSERT_EQ(run_cli_merged({"targets", "add", "Bench", "usb", "R58M123"}), 0);
  MainWindow& w2 = make();
  ASSERT_EQ(w2.session_list()->count(), 2);
  const QString path = QString::fromStdString(velmora::test::make_temp_dir("export")) + "/velmora-targets.json";
  // Drops the earlier message, so that the count and index 0 below refer to the save dialog.
  prompter.asked.clear();
  prompter.push_path(path);
  w2.export_targets();
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].kind, "save_file");
  EXPECT_EQ(prompter.asked[0].title, "Export saved targets");
  EXPECT_EQ(prompter.asked[0].options, (QStringList{"velmora-targets.json", "JSON (*.json);;All files (*)"}));
  EXPECT_EQ(log_lines(w2).last(), QStringLiteral("OK exported 2 target(s) → ") + path);
  window.reset();

  // Without the old store the names read at the end can come from the exported file alone.
  QFile::remove(sessions::sessions_file());
  QString out;
  ASSERT_EQ(run_cli_merged({"targets", "import", path}, &out), 0) << out.toStdString();
  sessions::SessionStore store;
  EXPECT_EQ(store.names(), (QStringList{"Car", "Bench"}));
}

TEST_F(MainWindowTest, ImportWithAnInvalidThirdEntryChangesNothing) {
  ASSERT_EQ(run_cli_merged({"targets", "add", "Car", "network", "192.168.1.7:5555"}), 0);
  const QByteArray before = file_bytes(sessions::sessions_file());
  MainWindow& w = make();
  const QString path = QString::fromStdString(velmora::test::make_temp_dir("import")) + "/bad.json";
  // The first two entries are valid and the third is a network target without a host. That order
  // catches an import that stores entries as it goes and fails halfway.
  write_file(path, R"([{"name":"A","type":"usb","serial":"1"},{"name":"B","type":"usb","serial":"2"},)"
                   R"({"name":"C","type":"network"}])");
  prompter.push_path(path);
  w.import_targets();
  // Two questions: the file dialog and then the message with the error.
  ASSERT_EQ(prompter.asked.size(), 2u);
  EXPECT_EQ(prompter.asked[0].kind, "open_file");
  EXPECT_EQ(prompter.asked[0].title, "Import saved targets");
  EXPECT_EQ(prompter.asked[1].title, "Import targets");
  EXPECT_TRUE(prompter.asked[1].text.startsWith("Couldn't import that file:\n\n"));
  // Longer than the fixed opening, so an actual reason follows it.
  EXPECT_GT(prompter.asked[1].text.size(), QStringLiteral("Couldn't import that file:\n\n").size());
  EXPECT_TRUE(log_lines(w).last().startsWith("ERROR import targets: "));
  EXPECT_EQ(file_bytes(sessions::sessions_file()), before);
  EXPECT_EQ(w.session_list()->count(), 1);

  // A good file merges and the rows follow.
  write_file(path, R"([{"name":"A","type":"usb","serial":"1"}])");
  prompter.push_path(path);
  w.import_targets();
  EXPECT_EQ(log_lines(w).last(), "OK imported 1 target(s) from " + path);
  // Car was there before and A was added, so an import merges into the saved targets and does not
  // replace them.
  EXPECT_EQ(w.session_list()->count(), 2);
}

// ---------------------------------------------------------------------------
// Welcome page.

TEST_F(MainWindowTest, WelcomeShowsFourTilesInTwoColumnsAndTheFooter) {
  MainWindow& w = make();
  WelcomeScreen* page = w.welcome();
  ASSERT_EQ(page->tiles().size(), 4);
  // The grid is found through a tile's parent, so the test needs no accessor for the layout.
  auto* grid = page->tiles()[0]->parentWidget()->findChild<QGridLayout*>();
  ASSERT_NE(grid, nullptr);
  QStringList places;
  for (auto* tile : page->tiles()) {
    int row = 0, col = 0, rs = 0, cs = 0;
    // Delivers row, column and both spans; the spans are needed by the call but are not checked.
    grid->getItemPosition(grid->indexOf(tile), &row, &col, &rs, &cs);
    places << QStringLiteral("%1:%2,%3").arg(tile->toolTip()).arg(row).arg(col);
    // Only the tools and webcam tiles' operations are there yet; the others come later.
    EXPECT_EQ(tile->isEnabled(), tile->operation() == QLatin1String("upgrade_tools_gui") ||
                                     tile->operation() == QLatin1String("open_webcam_tab"))
        << tile->operation().toStdString();
  }
  EXPECT_EQ(places,
            (QStringList{"Add a device by USB or Wi-Fi/IP:0,0", "Connect to live device or selected saved target:0,1",
                         QStringLiteral("Open your PC camera — no device needed:1,0"),
                         "Download or refresh adb & scrcpy:1,1"}));
  const QString v = QString::fromUtf8(VERSION);
  EXPECT_EQ(page->footer()->text(), QStringLiteral("Detecting connected devices…    ·    Velmora ") + v);
  Device d;
  d.serial = "x";
  // An empty list is an answer and not the same as no answer yet: the footer changes from
  // "Detecting" to "No device connected yet". One device and several have wordings of their own.
  page->refresh_status({});
  EXPECT_EQ(page->footer()->text(),
            QStringLiteral("No device connected yet — plug one in or add a target to begin.    ·    Velmora ") + v);
  page->refresh_status({d});
  EXPECT_EQ(page->footer()->text(),
            QStringLiteral("1 device connected — double-click it in the sidebar to open.    ·    Velmora ") + v);
  page->refresh_status({d, d, d});
  EXPECT_EQ(page->footer()->text(),
            QStringLiteral("3 devices connected — pick one in the sidebar to open.    ·    Velmora ") + v);
}

TEST_F(MainWindowTest, OpenTargetTakesSelectionThenLiveDeviceThenSavedThenNew) {
  {
    sessions::SessionStore store;
    store.save(target("Car", "network", "192.168.1.7", 5555));
  }
  MainWindow& w = make();
  QStringList calls;
  MainWindowProbe::provide(w, "open_selected", [&calls] { calls << "open_selected"; });
  MainWindowProbe::provide(w, "new_session", [&calls] { calls << "new_session"; });
  detail::WelcomeTile* open = w.welcome()->tiles()[1];
  // open_selected and new_session exist by now, yet the tile stays off until a session can be
  // opened, since two of its four ways need that routine.
  EXPECT_FALSE(open->isEnabled());
  MainWindowProbe::provide_open_session(w, [&calls](const state::SavedTarget& t, const QString& name) {
    calls << QString::fromStdString(t.to_json().dump()) + " as " + name;
  });
  ASSERT_TRUE(open->isEnabled());

  Device unauthorised;
  unauthorised.serial = "R58";
  unauthorised.state = "unauthorized";
  unauthorised.model = "Pixel_7";
  MainWindowProbe::set_live(w, {unauthorised});
  // Each click removes the reason for the one before. With a row selected it runs open_selected;
  // without a selection it opens the live device, although that is unauthorized; without a live
  // device it opens the saved Car; and with no saved target left it starts a new one.
  w.session_list()->setCurrentRow(0);
  open->click();
  w.session_list()->setCurrentRow(-1);
  open->click();
  MainWindowProbe::set_live(w, {});
  open->click();
  // The target is removed through the window's own store, the one the tile's choice has to follow.
  window->store().remove("Car");
  open->click();
  EXPECT_EQ(calls,
            (QStringList{"open_selected", R"({"name":"Pixel_7 [usb]","type":"usb","serial":"R58"} as Pixel_7 [usb])",
                         R"({"name":"Car","type":"network","host":"192.168.1.7","port":5555} as Car)", "new_session"}));
}

}  // namespace
}  // namespace velmora::gui
