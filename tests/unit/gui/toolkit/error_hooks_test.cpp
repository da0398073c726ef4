/*
 * Throws exceptions inside guarded calls and event handlers, then checks the three places where
 * they surface: crash.log, the error box and the dock callback. The fixture installs a main window
 * and a dock callback and remembers how long the log was, so a test reads just what it added
 * itself. An error on a Qt worker is logged at once by that thread, while its box and dock line
 * wait until the UI thread runs events. The box and the main window are state shared by the whole
 * process, so teardown closes the one and clears the other.
 */
#include "velmora/gui/toolkit/error_hooks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QtTest/QTest>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace gui = velmora::gui;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// A file that cannot be opened reads as empty text, so a crash.log that does not exist yet counts
// as length 0.
QString read_text(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(f.readAll());
}

QString crash_text() { return read_text(QDir(gui::user_dir()).filePath("crash.log")); }

// ---------------------------------------------------------------------------
// The crash hooks.

class Hooks : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<QWidget>();
    gui::set_main_window(window.get(), [this](const QString& line) {
      dock.push_back(line);
      dock_threads.push_back(QThread::currentThread());
    });
    // Counted in QString characters, not bytes, because new_crash() cuts the decoded text at this
    // position.
    crash_before = crash_text().size();
  }
  void TearDown() override {
    // The box goes first, while its parent window is still alive. The dock callback is cleared
    // last because it captures this fixture.
    if (auto* box = gui::error_box()) box->done(QMessageBox::Ok);
    QCoreApplication::processEvents();
    gui::set_main_window(nullptr, {});
  }
  // What this test added to crash.log.
  QString new_crash() const { return crash_text().mid(crash_before); }

  std::unique_ptr<QWidget> window;
  std::vector<QString> dock;
  std::vector<QThread*> dock_threads;
  int crash_before = 0;
};

// An object whose event handler throws.
class Throwing : public QObject {
 public:
  bool event(QEvent* e) override {
    // Other event types pass through to QObject, so only the event sent by the test throws.
    if (e->type() == QEvent::User) throw std::runtime_error("<b>first</b> from an event handler");
    return QObject::event(e);
  }
};

TEST_F(Hooks, ThreeErrorsGiveThreeEntriesOneBoxCountingTwoAndTheLoopGoesOn) {
  Throwing thrower;
  QEventLoop loop;
  QTimer ticks;  // one error per tick, then the end of the loop
  int tick = 0;
  // Ticks 2 and 3 throw out of the slot itself and rely on guard_slot to stop the exception before
  // it reaches Qt's signal code.
  QObject::connect(&ticks, &QTimer::timeout, &ticks, gui::guard_slot([&] {
    ++tick;
    if (tick == 1) {
      // Delivered by the application object, whose notify catches.
      QEvent user(QEvent::User);
      QCoreApplication::sendEvent(&thrower, &user);
    } else if (tick <= 3) {
      throw std::invalid_argument("error number " + std::to_string(tick));
    } else {
      ticks.stop();
      loop.exit(7);
    }
  }));
  ticks.start(0);
  // Exit code 7 is set only on tick 4, so getting it back shows that three exceptions neither
  // ended the loop nor escaped from exec().
  EXPECT_EQ(loop.exec(), 7) << "the loop ran to its end";
  EXPECT_EQ(tick, 4);

  const QString log = new_crash();
  EXPECT_EQ(log.count(QStringLiteral("RuntimeError: <b>first</b> from an event handler")), 1);
  EXPECT_EQ(log.count(QStringLiteral("ValueError: error number 2")), 1);
  EXPECT_EQ(log.count(QStringLiteral("ValueError: error number 3")), 1);
  EXPECT_THAT(log.toStdString(), HasSubstr("while delivering event"));

  QMessageBox* box = gui::error_box();
  ASSERT_NE(box, nullptr);
  int boxes = 0;
  // Counts visible message boxes among all top-level widgets, so a second box would be noticed
  // even if error_box() did not point to it.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<QMessageBox*>(w) && w->isVisible()) ++boxes;
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(box->windowTitle(), "Velmora — error");
  EXPECT_EQ(box->icon(), QMessageBox::Warning);
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  EXPECT_EQ(box->windowModality(), Qt::NonModal);
  EXPECT_EQ(box->parentWidget(), window.get());
  EXPECT_EQ(box->text(),
            "RuntimeError: <b>first</b> from an event handler\n\nThe app stayed open; details are in the log.");
  // The first error fills the main text and later ones only raise this count: three errors give 2.
  EXPECT_EQ(box->informativeText(), "2 more error(s) since — details are in the log.");
  EXPECT_EQ(gui::errors_since(), 2);
  ASSERT_EQ(dock.size(), 3u);
  EXPECT_THAT(dock[0].toStdString(), StartsWith("[ERROR] Unexpected error:\nRuntimeError: <b>first</b>"));

  // Closed, the next error opens a box of its own.
  box->done(QMessageBox::Ok);
  QCoreApplication::processEvents();
  EXPECT_EQ(gui::error_box(), nullptr);
  EXPECT_EQ(gui::errors_since(), 0);
  gui::guarded(gui::GuardMode::Full, [] { throw std::runtime_error("after closing"); });
  ASSERT_NE(gui::error_box(), nullptr);
  EXPECT_THAT(gui::error_box()->text().toStdString(), StartsWith("RuntimeError: after closing"));
  EXPECT_EQ(gui::error_box()->informativeText(), "");
}

TEST_F(Hooks, AQtWorkersErrorIsLoggedOnItsThreadAndShownOnTheUiThread) {
  class Worker : public QThread {
   protected:
    void run() override {
      gui::guarded(gui::GuardMode::Full, [] { throw std::runtime_error("worker failed"); });
    }
  } worker;
  worker.start();
  // wait() blocks the UI thread without running its events, so the box and dock line cannot have
  // appeared by the checks that follow.
  ASSERT_TRUE(worker.wait(10000));
  // Written by the worker itself; the widgets wait for the UI thread.
  EXPECT_THAT(new_crash().toStdString(), HasSubstr("RuntimeError: worker failed\n"));
  EXPECT_EQ(gui::error_box(), nullptr);
  EXPECT_TRUE(dock.empty());

  // QTRY_VERIFY runs the event loop between attempts, which lets the queued report reach the UI
  // thread.
  QTRY_VERIFY(gui::error_box() != nullptr);
  EXPECT_THAT(gui::error_box()->text().toStdString(), StartsWith("RuntimeError: worker failed"));
  ASSERT_EQ(dock.size(), 1u);
  EXPECT_EQ(dock[0], "[ERROR] Unexpected error:\nRuntimeError: worker failed");
  EXPECT_EQ(dock_threads[0], QCoreApplication::instance()->thread());
}

TEST_F(Hooks, APlainThreadsErrorGoesToTheCrashLogOnly) {
  // An exception leaving a std::thread function would terminate the process, so the guard has to
  // sit inside the thread's own function.
  std::thread plain([] { gui::guarded(gui::GuardMode::Background, [] { throw std::runtime_error("plain failed"); }); });
  plain.join();
  EXPECT_THAT(new_crash().toStdString(), HasSubstr("[background thread] RuntimeError: plain failed\n"));
  // Gives a wrongly queued box or dock line the chance to show up before both are checked to be
  // absent.
  QCoreApplication::processEvents();
  EXPECT_EQ(gui::error_box(), nullptr);
  EXPECT_TRUE(dock.empty());
}

TEST_F(Hooks, BeforeTheMainWindowExistsTheBoxHasNoParentAndNoDockLine) {
  // Undoes what SetUp installed, which puts the hooks in the state they have during early startup.
  gui::set_main_window(nullptr, {});
  gui::guarded(gui::GuardMode::Full, [] { throw std::runtime_error("early"); });
  ASSERT_NE(gui::error_box(), nullptr);
  EXPECT_EQ(gui::error_box()->parentWidget(), nullptr);
  EXPECT_TRUE(dock.empty());
  EXPECT_THAT(new_crash().toStdString(), HasSubstr("RuntimeError: early\n"));
}

}  // namespace
