// The main window's log dock on a window of its own: the dock "Log" at the
// bottom, hidden at start with the panel inside; its toggle; where a line
// goes (the sink: panel, status bar, toast; a trace or a dock-only line: the
// panel alone); a toast's "Show log" bringing the dock forward; and Silent
// with this dock open keeping toasts away.
#include "velmora/gui/window/log_dock.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDockWidget>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <memory>

#include "support/gui/event_wait.h"
#include "velmora/gui/toolkit/toast.h"
#include "velmora/gui/window/log_panel.h"

namespace velmora::gui {
namespace {

using test::wait_until;

// Drives a LogDock on a shown QMainWindow and judges it by what the window then holds: the dock's
// visibility, the status bar text, toasts found among the window's children and the entries in the
// panel's history. SetUp builds a new window and dock for each test and registers an alert whose
// play() does nothing; TearDown takes them down again. Lines enter through log(), log_trace() or
// append(), and recorded(), activity() and error() read the outcome back.
class MutedAlert : public AlertSound {
 public:
  void play() override {}
};

class LogDockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_alert_sound(&alert);
    window = std::make_unique<QMainWindow>();
    window->setCentralWidget(new QWidget);
    window->resize(900, 700);
    log = std::make_unique<LogDock>(window.get(), QUrl(QStringLiteral("https://docs.example.test/dock/")));
    window->show();
  }
  void TearDown() override {
    // The LogDock was built on the window's pointer, so it goes first. The alert is a fixture
    // member registered by address, so it is unregistered before the fixture is destroyed.
    log.reset();
    window.reset();
    set_alert_sound(nullptr);
  }
  QStringList recorded() const {
    QStringList out;
    // Gives one string per entry, without the time: "[WARNING] slow link" comes back as "WARNING
    // slow link".
    for (const LogEntry& e : log->panel()->history()) out << log_level_name(e.level) + QLatin1Char(' ') + e.message;
    return out;
  }
  ActivityToast* activity() const {
    auto* t = window->findChild<ActivityToast*>();
    // findChild also returns hidden widgets, so a toast that exists but is not visible counts as
    // no toast.
    return t && t->isVisible() ? t : nullptr;
  }
  ErrorToast* error() const {
    auto* t = window->findChild<ErrorToast*>();
    return t && t->isVisible() ? t : nullptr;
  }

  MutedAlert alert;
  std::unique_ptr<QMainWindow> window;
  std::unique_ptr<LogDock> log;
};

TEST_F(LogDockTest, TheDockStartsHiddenAtTheBottomWithThePanelInside) {
  QDockWidget* dock = log->dock();
  EXPECT_EQ(dock->parentWidget(), window.get());
  EXPECT_EQ(dock->windowTitle(), QStringLiteral("Log"));
  EXPECT_EQ(dock->objectName(), QStringLiteral("logDock"));
  EXPECT_EQ(window->dockWidgetArea(dock), Qt::BottomDockWidgetArea);
  // Compared with a newly made QDockWidget, so the dock must keep Qt's default features, whatever
  // they are.
  EXPECT_EQ(dock->features(), QDockWidget(QStringLiteral("x")).features());
  EXPECT_EQ(dock->widget(), log->panel());
  EXPECT_EQ(log->panel()->objectName(), QStringLiteral("logPanel"));
  EXPECT_EQ(log->panel()->docs_url(), QUrl(QStringLiteral("https://docs.example.test/dock/")));
  EXPECT_FALSE(dock->isVisible());
}

TEST_F(LogDockTest, TheToggleFlipsTheDock) {
  log->toggle();
  EXPECT_TRUE(log->dock()->isVisible());
  log->toggle();
  EXPECT_FALSE(log->dock()->isVisible());
  log->toggle();
  EXPECT_TRUE(log->dock()->isVisible());
}

TEST_F(LogDockTest, TheSinkReachesPanelStatusBarAndToastATraceOrADockLineThePanelAlone) {
  log->log(QStringLiteral("[WARNING] slow link"));
  EXPECT_EQ(recorded(), QStringList{"WARNING slow link"});
  EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("Warning: slow link"));
  ASSERT_NE(activity(), nullptr);
  // Clearing the warning's text lets the empty check below prove that neither the trace nor the
  // appended line wrote to the bar. The toast check there uses error(), since the warning's
  // activity toast may still be up.
  window->statusBar()->clearMessage();

  log->log_trace(QStringLiteral("[ERROR] engine detail"));
  log->append(QStringLiteral("[OK] Velmora ready"));
  EXPECT_EQ(recorded(), (QStringList{"WARNING slow link", "ERROR engine detail", "OK Velmora ready"}));
  EXPECT_TRUE(window->statusBar()->currentMessage().isEmpty());
  EXPECT_EQ(error(), nullptr);
}

TEST_F(LogDockTest, AToastsShowLogBringsTheDockForward) {
  log->log(QStringLiteral("[ERROR] adb server not running"));
  ErrorToast* toast = error();
  ASSERT_NE(toast, nullptr);
  ASSERT_FALSE(toast->action()->isHidden());
  EXPECT_EQ(toast->action()->text(), QStringLiteral("Show log"));
  EXPECT_FALSE(log->dock()->isVisible());
  QTest::mouseClick(toast->action(), Qt::LeftButton);
  EXPECT_TRUE(log->dock()->isVisible());
  // Focus may arrive on a later turn of the event loop, so it is waited for.
  EXPECT_TRUE(wait_until([&] { return log->panel()->view()->hasFocus(); }));
}

TEST_F(LogDockTest, SilentWithThisDockOpenKeepsToastsAwayButNotTheStatusBar) {
  log->panel()->chk_silent()->setChecked(true);
  log->toggle();
  ASSERT_TRUE(log->dock()->isVisible());
  log->log(QStringLiteral("[ERROR] adb server not running"));
  EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("Error: adb server not running"));
  EXPECT_EQ(error(), nullptr);
  // Silent stays on while the dock closes, so the next error must raise a toast.
  log->toggle();
  log->log(QStringLiteral("[ERROR] still not running"));
  EXPECT_NE(error(), nullptr);
}

}  // namespace
}  // namespace velmora::gui
