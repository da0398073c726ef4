#pragma once
// What the main window's tests share: the saved state they start from and
// leave behind, the log panel read as text, a worker that holds a slot, and
// a fixture that builds the
// window on private adb server ports and, at the end, closes it, waits for
// its parked workers and stops any server a test's polling started on those
// ports.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QStringList>
#include <QThread>
#include <memory>
#include <vector>

#include "support/gui/event_wait.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/window/live_devices.h"
#include "velmora/gui/window/log_panel.h"
#include "velmora/gui/window/main_window.h"
#include "velmora/state/session_store.h"
#include "velmora/state/settings.h"
#include "velmora/tools/tools.h"

namespace velmora::gui::test {

// The settings and the saved targets, gone.
inline void remove_state() {
  QFile::remove(settings::settings_file());
  QFile::remove(sessions::sessions_file());
}

// The log panel's lines as "LEVEL message".
inline QStringList log_lines(MainWindow& w) {
  QStringList out;
  for (const LogEntry& e : w.log_panel()->history()) out << log_level_name(e.level) + QLatin1Char(' ') + e.message;
  return out;
}

// A worker that runs until released: a busy slot of one kind.
class Blocker : public QThread {
 public:
  ~Blocker() override {
    release();
    wait();
  }
  void release() { gate_.release(); }

 protected:
  void run() override { gate_.acquire(); }

 private:
  QSemaphore gate_;
};

// Stops the adb server on a port a test gave the window, when one answers.
inline void stop_server_on(int port) {
  if (port > 0 && is_adb_server_alive("127.0.0.1", port))
    QProcess::execute(QStringLiteral("/usr/bin/adb"),
                      {QStringLiteral("-P"), QString::number(port), QStringLiteral("kill-server")});
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { remove_all(); }
  void TearDown() override {
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(wait_until([] { return parked_threads().isEmpty(); }, 20000));
    for (int port : ports_) stop_server_on(port);
    remove_all();
  }
  // The window aimed at the local server on `port`; with `watch` off it
  // watches nothing by itself and the test feeds its list.
  MainWindow& make(int port, bool watch = false) {
    ports_.push_back(port);
    window = std::make_unique<MainWindow>(nullptr, LocalAdbServer{QStringLiteral("127.0.0.1"), port, watch});
    return *window;
  }
  std::unique_ptr<MainWindow> window;

 private:
  static void remove_all() {
    remove_state();
    QFile::remove(recent_devices_file());
  }
  std::vector<int> ports_;
};

}  // namespace velmora::gui::test
