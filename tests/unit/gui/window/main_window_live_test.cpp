// The main window's live device list as the window shows it: against
// Debian's adb with simulated head units on a private server (the row, the
// badge, the pills, the launch cache, a second device through the tracker,
// everything disconnected), against a scripted server (the close stopping
// the tracker's blocked read), the launch cache's age at start-up, a live
// row that opens nothing until the opening routine exists, and polls that
// only ask the socket while a server task runs.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "fakeadbserver/fake_adb_server.h"
#include "simdevice/sim_fixture.h"
#include "support/gui/event_wait.h"
#include "support/gui/main_window_probe.h"
#include "support/gui/scripted_prompter.h"
#include "support/gui/window_fixture.h"
#include "support/qt_print.h"
#include "support/test_env.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/window/live_devices.h"
#include "velmora/gui/window/log_panel.h"
#include "velmora/gui/window/main_window.h"
#include "velmora/state/session_store.h"
#include "velmora/state/settings.h"
#include "velmora/tools/tools.h"

namespace velmora::gui {

namespace {

using namespace std::chrono_literals;
using test::Blocker;
using test::log_lines;
using test::ScriptedPrompter;
using test::wait_until;
using velmora::test::FakeAdbServer;
using velmora::test::SimFixture;

QStringList rows(MainWindow& w) {
  QStringList out;
  for (int i = 0; i < w.live_list()->count(); ++i) out << w.live_list()->item(i)->text();
  return out;
}

QByteArray read_all(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class LiveWindowTest : public test::WindowTest {
 protected:
  ScriptedPrompter prompter;
};

// ---------------------------------------------------------------------------
// Debian's adb with simulated head units.

TEST_F(LiveWindowTest, HeadUnitsComeAndGoThroughTheTrackerAndThePoll) {
  std::unique_ptr<SimFixture> sim;
  velmora::test::SimDevice* car = nullptr;
  try {
    sim = std::make_unique<SimFixture>();
    car = &sim->start_device("headunit");
  } catch (const velmora::test::SandboxUnavailable& e) {
    GTEST_SKIP() << e.what();
  }
  settings::set(QStringLiteral("adb_path"), util::to_json(QStringLiteral("/usr/bin/adb")));
  MainWindow& w = make(sim->server_port(), /*watch=*/true);
  LiveDeviceList* live = MainWindowProbe::live(w);
  // Only the tracker may bring the second device: the poll waits a minute.
  live->set_intervals(60000, 60000);
  const QString serial = QString::fromStdString(car->serial());

  ASSERT_TRUE(wait_until(
      [&] { return w.live_list()->count() == 1 && w.live_list()->item(0)->data(Qt::UserRole) == serial; }, 15000))
      << rows(w).join('|').toStdString();
  ASSERT_EQ(MainWindowProbe::live_devices(w).size(), 1u);
  const QString label = MainWindowProbe::live_devices(w).front().label();
  EXPECT_TRUE(label.endsWith(" [net]")) << label.toStdString();
  QListWidgetItem* row = w.live_list()->item(0);
  EXPECT_EQ(row->text(), label + QStringLiteral("  ·  device"));
  EXPECT_FALSE(row->icon().isNull());
  EXPECT_TRUE(row->flags() & Qt::ItemIsEnabled);
  EXPECT_EQ(MainWindowProbe::badge(w)->text(), "1");
  EXPECT_EQ(MainWindowProbe::devices_pill(w)->text(), "Devices: 1 online");
  ASSERT_TRUE(wait_until([&] { return MainWindowProbe::adb_pill(w)->text() == "ADB: ready"; }, 10000));
  EXPECT_TRUE(log_lines(w).contains(QStringLiteral("OK ADB server active (127.0.0.1:%1)").arg(sim->server_port())));
  EXPECT_TRUE(log_lines(w).contains(QStringLiteral("OK Device found: %1 · %2 (device)").arg(label, serial)));
  const auto cache = nlohmann::json::parse(read_all(recent_devices_file()).toStdString());
  ASSERT_EQ(cache["devices"].size(), 1u);
  EXPECT_EQ(cache["devices"][0]["serial"], car->serial());
  EXPECT_EQ(cache["devices"][0]["label"], label.toStdString());
  // The window's worker slots hold the list's workers.
  EXPECT_TRUE(thread_running(MainWindowProbe::worker(w, Worker::Tracker)));

  // A second device joins: the tracker shows it within 2 s.
  velmora::test::SimDevice& second = sim->start_device("headunit");
  QElapsedTimer since;
  since.start();
  ASSERT_TRUE(wait_until([&] { return w.live_list()->count() == 2; }, 5000)) << rows(w).join('|').toStdString();
  EXPECT_LT(since.elapsed(), 2000);
  EXPECT_EQ(MainWindowProbe::badge(w)->text(), "2");
  EXPECT_EQ(MainWindowProbe::devices_pill(w)->text(), "Devices: 2 online");
  EXPECT_TRUE(read_all(recent_devices_file()).contains(QByteArray::fromStdString(second.serial())));

  // Both leave: the first empty report is ignored, the next scan empties it.
  EXPECT_EQ(sim->adb({"disconnect"}).exit_code, 0);
  ASSERT_TRUE(wait_until([&] { return live->empty_device_count() >= 1; }, 5000));
  EXPECT_NE(rows(w), QStringList{"No devices connected"}) << "a single empty report emptied the list";
  EXPECT_FALSE(log_lines(w).join('\n').contains("All devices disconnected"));
  live->set_intervals(300, 60000);
  ASSERT_TRUE(wait_until([&] { return rows(w) == QStringList{"No devices connected"}; }, 5000))
      << rows(w).join('|').toStdString();
  EXPECT_EQ(w.live_list()->item(0)->flags(), Qt::NoItemFlags);
  EXPECT_EQ(MainWindowProbe::badge(w)->text(), "0");
  EXPECT_EQ(MainWindowProbe::devices_pill(w)->text(), "Devices: 0");
  EXPECT_EQ(log_lines(w).filter("INFO All devices disconnected").size(), 1);
  // The cache keeps the devices last seen online.
  EXPECT_TRUE(read_all(recent_devices_file()).contains(QByteArray::fromStdString(second.serial())));
  live->stop_poll_timer();
  window->close();
}

// ---------------------------------------------------------------------------
// A scripted server.

TEST_F(LiveWindowTest, ClosingStopsTheTrackerBlockedOnASilentStream) {
  FakeAdbServer server;
  server.on("host:version", FakeAdbServer::okay("0029"));
  server.on("host:devices-l",
            FakeAdbServer::okay(FakeAdbServer::device_line("127.0.0.9:5555", "device", "car", "IVI", "ivi", 1)));
  server.on(
      "host:track-devices-l",
      FakeAdbServer::track({FakeAdbServer::device_line("127.0.0.9:5555", "device", "car", "IVI", "ivi", 1)}, 0ms));
  MainWindow& w = make(server.port(), /*watch=*/true);
  ASSERT_TRUE(wait_until([&] { return rows(w) == QStringList{QStringLiteral("IVI [net]  ·  device")}; }, 10000))
      << rows(w).join('|').toStdString();
  QPointer<QThread> tracker = MainWindowProbe::worker(w, Worker::Tracker);
  ASSERT_TRUE(thread_running(tracker));
  // The start-up's server check and the scan that follows it are over, so
  // that every later connection would come after the close.
  ASSERT_TRUE(wait_until(
      [&] {
        return MainWindowProbe::adb_pill(w)->text() != QStringLiteral("ADB: starting…") &&
               !thread_running(MainWindowProbe::worker(w, Worker::AdbInit)) &&
               !thread_running(MainWindowProbe::worker(w, Worker::Poll));
      },
      10000))
      << MainWindowProbe::adb_pill(w)->text().toStdString();
  const int connections = server.connections();
  w.close();
  QElapsedTimer since;
  since.start();
  EXPECT_TRUE(wait_until([&] { return !thread_running(tracker); }, 1000)) << "the tracker still reads after the close";
  EXPECT_LT(since.elapsed(), 600);
  // Nothing reconnects, and nothing changes the list afterwards.
  wait_until([] { return false; }, 1200);
  EXPECT_EQ(server.connections(), connections);
  EXPECT_EQ(rows(w), QStringList{QStringLiteral("IVI [net]  ·  device")});
}

TEST_F(LiveWindowTest, PollsOnlyAskTheSocketWhileAServerTaskRuns) {
  const int port = velmora::test::free_port();
  MainWindow& w = make(port, /*watch=*/false);
  LiveDeviceList* live = MainWindowProbe::live(w);
  for (const Worker kind : {Worker::AdbRestart, Worker::Share, Worker::Unshare, Worker::ToolsDownload}) {
    SCOPED_TRACE(static_cast<int>(kind));
    Blocker busy;
    busy.start();
    MainWindowProbe::workers(w).hold(kind, &busy);
    live->poll_devices(false);
    ASSERT_NE(MainWindowProbe::worker(w, Worker::Poll), nullptr);
    EXPECT_TRUE(live->poll_socket_only());
    ASSERT_TRUE(wait_until([&] { return !live->poll_running(); }));
    MainWindowProbe::workers(w).clear(kind);
  }
  // With no server task a full scan is asked for: it reports the silent
  // port as a failure (the stand-in adb cannot start a server there).
  settings::set(QStringLiteral("adb_path"), util::to_json(QString::fromUtf8(FAKEADB_PATH)));
  live->poll_devices(false);
  ASSERT_NE(MainWindowProbe::worker(w, Worker::Poll), nullptr);
  EXPECT_FALSE(live->poll_socket_only());
  EXPECT_TRUE(wait_until([&] { return log_lines(w).join('\n').contains("WARNING Device scan failed: "); }, 10000));
  EXPECT_EQ(MainWindowProbe::adb_pill(w)->text(), "ADB: scan issue");
  EXPECT_FALSE(is_adb_server_alive("127.0.0.1", port));
}

TEST_F(LiveWindowTest, TheDelayedStartUpChecksRunOnceAndTheUpdateCheckOnlyWhenItIsOn) {
  FakeAdbServer server;
  server.on("host:version", FakeAdbServer::okay("0029"));
  server.on("host:devices-l", FakeAdbServer::okay(""));
  server.on("host:track-devices-l", FakeAdbServer::track({""}, 0ms));
  struct Calls {
    int tools = 0, shortcuts = 0, update = 0;
  };
  const auto watch = [&](bool auto_update, Calls& calls) {
    settings::set(QStringLiteral("auto_update"), nlohmann::ordered_json(auto_update));
    auto w = std::make_unique<MainWindow>(nullptr, LocalAdbServer{QStringLiteral("127.0.0.1"), server.port(), true});
    MainWindowProbe::provide(*w, "check_tools", [&calls] { ++calls.tools; });
    MainWindowProbe::provide(*w, "ensure_shortcuts", [&calls] { ++calls.shortcuts; });
    MainWindowProbe::provide(*w, "quiet_update_check", [&calls] { ++calls.update; });
    return w;
  };
  Calls off, on;
  auto quiet = watch(false, off);
  auto checking = watch(true, on);
  // The window made second checks for updates about 2.5 s after its start;
  // the first, made earlier without the setting, never does.
  ASSERT_TRUE(wait_until([&] { return on.update == 1; }, 5000));
  EXPECT_EQ(off.update, 0);
  for (const Calls* c : {&off, &on}) {
    EXPECT_EQ(c->tools, 1);
    EXPECT_EQ(c->shortcuts, 1);
  }
  quiet->close();
  checking->close();
}

// ---------------------------------------------------------------------------
// Start-up rows and live rows.

TEST_F(LiveWindowTest, TheLaunchCacheShowsVerifyingRowsOnlyWhileItIsYoungerThanADay) {
  struct Case {
    double age_hours;
    QStringList want;
  };
  const std::vector<Case> cases = {
      {20, {QStringLiteral("🔄  IVI [net]  ·  verifying…"), QStringLiteral("🔄  device  ·  verifying…")}},
      {48, {QStringLiteral("Detecting devices…")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age_hours);
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    nlohmann::json cache = {{"saved_at", now - c.age_hours * 3600},
                            {"devices", {{{"serial", "127.0.0.9:5555"}, {"label", "IVI [net]"}}, {{"serial", "R58"}}}}};
    QDir().mkpath(QFileInfo(recent_devices_file()).absolutePath());
    QFile f(recent_devices_file());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray::fromStdString(cache.dump(2)));
    f.close();
    MainWindow& w = make(velmora::test::free_port(), /*watch=*/false);
    EXPECT_EQ(rows(w), c.want);
    for (int i = 0; i < w.live_list()->count(); ++i) EXPECT_EQ(w.live_list()->item(i)->flags(), Qt::NoItemFlags);
    window.reset();
  }
}

TEST_F(LiveWindowTest, ALiveRowOpensNothingUntilTheOpeningRoutineExists) {
  MainWindow& w = make(velmora::test::free_port(), /*watch=*/false);
  Device car;
  car.serial = "127.0.0.9:5555";
  car.state = "device";
  car.model = "IVI";
  MainWindowProbe::live(w)->on_devices({car});
  ASSERT_EQ(w.live_list()->count(), 1);
  Q_EMIT w.live_list()->itemActivated(w.live_list()->item(0));  // nothing to call yet, nothing breaks

  QStringList opened;
  MainWindowProbe::provide_open_session(w, [&opened](const state::SavedTarget& t, const QString& name) {
    opened << QString::fromStdString(t.to_json().dump()) + " as " + name;
  });
  Q_EMIT w.live_list()->itemActivated(w.live_list()->item(0));
  EXPECT_EQ(opened, QStringList{R"({"name":"IVI","type":"network","host":"127.0.0.9","port":5555} as IVI)"});
}

}  // namespace
}  // namespace velmora::gui
