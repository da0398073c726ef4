// The device tab's connect worker, probe and reconnect waiter against the
// simulated head unit through Debian's real adb. The device is reached as a
// remote target on the fixture's private server (its host:port serial still
// gives the waiter its `adb connect`).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "simdevice/sim_fixture.h"
#include "support/reconnect_run.h"
#include "support/test_env.h"
#include "velmora/core/handler.h"
#include "velmora/gui/device_tab/device_connect.h"
#include "velmora/gui/pages/report_dialog.h"

namespace velmora::gui {
namespace {

using velmora::test::running_command_lines;

// Pumps the Qt event loop between checks, because a plain sleep would keep queued callbacks from
// running on this thread. The condition is tested before the clock, so one that already holds
// succeeds whatever the limit, and events handled in the last pass still count. Passing a
// condition that is always false turns the call into a fixed pause in which late events can still
// arrive.
bool wait_events(const std::function<bool()>& condition, int timeout_ms) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

// What one connect worker reported, in order.
struct Reports {
  // The vector's length tells how many progress reports came; an empty optional inside is a report
  // that carried no payload. Tests therefore check both before they dereference.
  std::vector<std::optional<IdentityPayload>> oks;
  std::vector<ProbeResult> details;
  std::vector<QString> fails;
  std::vector<QString> traces;
  // Shares ownership of the handler from the latest progress report, so the handler outlives the
  // worker that made it.
  std::shared_ptr<ADBHandler> handler;
  // Gets only "ok" and "details"; failures and traces leave no entry here.
  std::vector<std::string> order;
};

class TabOnDevice : public test::SimDeviceTest {
 protected:
  // QCoreApplication keeps references to argc and argv instead of copying them, so all three are
  // static and live until the process exits. An application that already exists is reused, since
  // Qt allows one per process.
  static void SetUpTestSuite() {
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char name[] = "tab_e2e_tests";
      static char* argv[] = {name, nullptr};
      static QCoreApplication app(argc, argv);
    }
  }

  // The port is that of the fixture's own adb server, so a connect made with this config does not
  // go to an adb server on the default port.
  std::shared_ptr<ADBConfig> config_for(const test::SimDevice& dev) {
    return config_from_session(state::SavedTarget::from_json({{"name", "car"},
                                                              {"type", "remote"},
                                                              {"adb_host", "127.0.0.1"},
                                                              {"adb_port", sim().server_port()},
                                                              {"serial", dev.serial()}}));
  }

  // `faults` is an array of objects, each pairing a `match` with an effect such as `delay_ms`,
  // `hang` or `away_ms`. The returned string goes to start_device in the place where other tests
  // pass "headunit".
  static std::string headunit_with(const nlohmann::json& faults) {
    return test::SimFixture::profile_with_faults("headunit", faults);
  }

  // A connect run as its job, everything it reports kept in `r`; cancelled
  // and joined when it goes.
  struct Worker {
    std::shared_ptr<DeviceConnect> connect;
    std::unique_ptr<ConnectJob> job;
    void cancel() { connect->cancel(); }
    bool wait(unsigned long ms) { return job->wait(ms); }
    // The cancel has to come before the join: this wait has no limit, so without it a test that
    // fails early would sit here until a hung probe ended by itself.
    ~Worker() {
      connect->cancel();
      job->wait();
    }
  };

  // The callbacks hold `r` by reference, so declare the Reports before the worker; the worker is
  // then destroyed, and joined, first. The callbacks are set before start() so that no early
  // report is missed.
  std::unique_ptr<Worker> start_worker(std::shared_ptr<ADBConfig> config, Reports& r,
                                       std::shared_ptr<AdbGate> gate = AdbGate::create(2)) {
    auto worker = std::make_unique<Worker>();
    worker->connect = std::make_shared<DeviceConnect>(std::move(config), true, std::move(gate));
    worker->connect->on_trace(nullptr, [&r](const QString& t) { r.traces.push_back(t); });
    // make_connect_job returns a raw pointer, and the unique_ptr takes ownership of it here.
    worker->job.reset(make_connect_job(worker->connect));
    worker->job->on_progress([&r](ConnectIdentity identity) {
      r.handler = identity.handler;
      r.oks.push_back(identity.payload);
      r.order.push_back("ok");
    });
    worker->job->on_done([&r](std::optional<ConnectDetails> details) {
      // A run that finishes without details leaves no entry, so an empty `details` after a cancel
      // means that no probe result was delivered.
      if (!details) return;
      r.details.push_back(details->result);
      r.order.push_back("details");
    });
    worker->job->on_fail([&r](const JobError& error) { r.fails.push_back(error.message()); });
    worker->job->start();
    return worker;
  }
  std::unique_ptr<Worker> start_worker(const test::SimDevice& dev, Reports& r,
                                       std::shared_ptr<AdbGate> gate = AdbGate::create(2)) {
    return start_worker(config_for(dev), r, std::move(gate));
  }

  // Counts what the device received, not what the host tried to send. The prefix is common to the
  // prompt and end markers, and a command that holds several markers still counts once.
  static int probe_commands(const test::SimDevice& dev) {
    int n = 0;
    for (const auto& c : dev.shell_commands())
      if (c.find("__velmora_probe_") != std::string::npos) ++n;
    return n;
  }
};

TEST_F(TabOnDevice, HeadUnitConnectsAndIsProbedInOneShell) {
  auto& dev = sim().start_device("headunit");
  Reports r;
  auto gate = AdbGate::create(2);
  auto worker = start_worker(dev, r, gate);
  // Waiting for either outcome lets a failed connect end the wait at once and print its own
  // message on the next line. The streamed text is evaluated only when the assertion fails, so
  // indexing `fails` there is fine while it is empty.
  ASSERT_TRUE(wait_events([&] { return !r.details.empty() || !r.fails.empty(); }, 30000));
  ASSERT_TRUE(r.fails.empty()) << r.fails[0].toStdString();
  ASSERT_TRUE(worker->wait(5000));
  EXPECT_EQ(r.order, (std::vector<std::string>{"ok", "details"}));

  // ok: the handler and the quick identity.
  ASSERT_TRUE(r.handler);
  ASSERT_TRUE(r.oks[0]);
  const IdentityPayload& id = *r.oks[0];
  EXPECT_TRUE(id.probe_pending);
  std::vector<std::string> keys;
  for (auto it = id.quick_identity.begin(); it != id.quick_identity.end(); ++it) keys.push_back(it.key());
  // Comparing vectors pins the order of the keys as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"manufacturer", "model", "android_version", "sdk", "device", "abi"}));
  EXPECT_EQ(id.quick_identity["manufacturer"], "Nordlicht");
  EXPECT_EQ(id.quick_identity["model"], "NL-IVI-3");
  EXPECT_EQ(id.quick_identity["android_version"], "13");
  EXPECT_EQ(id.quick_identity["sdk"], "33");
  EXPECT_EQ(id.quick_identity["abi"], "arm64-v8a");
  ASSERT_TRUE(id.prompt);

  // details: the whole record, the kind, the three displays.
  const ProbeResult& res = r.details[0];
  ASSERT_TRUE(res.info) << res.error.toStdString();
  EXPECT_TRUE(res.error.isEmpty());
  const util::Json& info = *res.info;
  EXPECT_EQ(info["manufacturer"], "Nordlicht");
  EXPECT_EQ(info["model"], "NL-IVI-3");
  EXPECT_EQ(info["android_version"], "13");
  EXPECT_EQ(info["sdk"], "33");
  EXPECT_EQ(info["abi"], "arm64-v8a");
  EXPECT_EQ(info["serial"], dev.serial());
  EXPECT_EQ(info["kind"], "automotive");
  EXPECT_EQ(info["kind_label"], "Android Automotive head unit");
  EXPECT_EQ(info["kind_reason"], "feature android.hardware.type.automotive");
  EXPECT_TRUE(info["automotive"].get<bool>());
  ASSERT_TRUE(res.displays);
  // This has to be an ASSERT, because the next check indexes the second display.
  ASSERT_EQ(res.displays->size(), 3u);
  EXPECT_EQ((*res.displays)[1].name, QStringLiteral("Instrument Cluster"));

  // One probe command on the device, the slot given back, engine lines traced.
  EXPECT_EQ(probe_commands(dev), 1);
  for (const auto& c : dev.shell_commands()) {
    if (c.find("__velmora_probe_") != std::string::npos) {
      // Equality with the whole script shows that the probe went over as one command and was not
      // split or rewritten on the way.
      EXPECT_EQ(c, DeviceProbe::script().toStdString());
    }
  }
  // Read after the worker was joined. The gate began with 2 slots, so one still held would show as
  // 1.
  EXPECT_EQ(gate->free_slots(), 2);
  bool connected_line = false;
  for (const QString& t : r.traces)
    if (t.startsWith(QStringLiteral("[INFO] Connected to ") + QString::fromStdString(dev.serial())))
      connected_line = true;
  EXPECT_TRUE(connected_line);
}

TEST_F(TabOnDevice, SlowProbeHandsTheHandlerOverAtTheIdentityTime) {
  auto& dev = sim().start_device(headunit_with({{{"match", "__velmora_probe_prompt__"}, {"delay_ms", 3000}}}));
  Reports r;
  QElapsedTimer t;
  // Started before the worker, so the measured time includes the device's whole 3000 ms delay and
  // the lower bound at the end cannot fail through a late start.
  t.start();
  auto worker = start_worker(dev, r);
  ASSERT_TRUE(wait_events([&] { return !r.oks.empty() || !r.fails.empty(); }, 20000));
  ASSERT_TRUE(r.fails.empty()) << r.fails[0].toStdString();
  ASSERT_TRUE(r.oks[0]);
  // The prompt marker itself is delayed, so the handler has to arrive with neither the quick
  // identity nor the prompt filled in.
  EXPECT_FALSE(r.oks[0]->has_quick_identity());
  EXPECT_FALSE(r.oks[0]->prompt);
  EXPECT_TRUE(r.details.empty()) << "details came before the device answered";
  ASSERT_TRUE(wait_events([&] { return !r.details.empty(); }, 30000));
  ASSERT_TRUE(r.details[0].info) << r.details[0].error.toStdString();
  EXPECT_EQ((*r.details[0].info)["model"], "NL-IVI-3");
  EXPECT_GE(t.elapsed(), 3000);
  worker->wait(5000);
}

TEST_F(TabOnDevice, CancelWhileTheProbeRunsKillsAdbAndSendsNoDetails) {
  auto& dev = sim().start_device(headunit_with({{{"match", "__velmora_probe_prompt__"}, {"hang", true}}}));
  Reports r;
  auto worker = start_worker(dev, r);
  ASSERT_TRUE(wait_events([&] { return !r.oks.empty() || !r.fails.empty(); }, 20000));
  ASSERT_TRUE(r.fails.empty()) << r.fails[0].toStdString();
  // Proves that a probe process existed before the cancel; without this, the empty list at the end
  // would prove nothing. The serial narrows the search to this test's device.
  ASSERT_FALSE(running_command_lines("__velmora_probe_end__", dev.serial()).empty()) << "no probe adb ran";
  QElapsedTimer t;
  t.start();
  worker->cancel();
  // The limit covers the cancel() call alone, which must only ask for the stop. Ending the worker
  // has its own 3000 ms below.
  EXPECT_LT(t.elapsed(), 100) << "cancel waited";
  ASSERT_TRUE(worker->wait(3000)) << "the worker did not end after cancel";
  // A fixed pause that lets a wrongly queued details report arrive before the check that there is
  // none.
  wait_events([] { return false; }, 200);
  EXPECT_TRUE(r.details.empty());
  const auto left = running_command_lines("__velmora_probe_end__", dev.serial());
  EXPECT_TRUE(left.empty()) << left[0];
  // The tab received the handler, so the worker leaves it connected.
  EXPECT_EQ(sim().state_of(dev.serial()), "device");
}

TEST_F(TabOnDevice, CancelBeforeTheIdentityDisconnectsTheHandler) {
  auto& dev = sim().start_device(headunit_with({{{"match", "__velmora_probe_prompt__"}, {"hang", true}}}));
  Reports r;
  auto worker = start_worker(dev, r);
  // The device's own log shows that the probe has started. With the same hang the test above gets
  // its "ok" after a while, so this cancel has to land between the probe's arrival and that
  // hand-over; cancelling later would test the other case.
  ASSERT_TRUE(wait_events([&] { return probe_commands(dev) == 1; }, 20000));
  worker->cancel();
  ASSERT_TRUE(worker->wait(5000));
  wait_events([] { return false; }, 200);
  EXPECT_TRUE(r.oks.empty());
  EXPECT_TRUE(r.details.empty());
  EXPECT_TRUE(running_command_lines("__velmora_probe_end__", dev.serial()).empty());
  // Nobody holds the handler: the worker let it go, and the target's server
  // (another computer's, shared with others) keeps the device attached.
  EXPECT_EQ(sim().state_of(dev.serial()), "device");
}

TEST_F(TabOnDevice, CancelWhileTheConnectWaitsStopsTheWaitAtOnce) {
  // A serial the server does not know: the connect sits in adb's
  // wait-for-device for its whole 20 s time-out unless the cancel ends it.
  auto config = config_from_session(state::SavedTarget::from_json({{"name", "gone"},
                                                                   {"type", "remote"},
                                                                   {"adb_host", "127.0.0.1"},
                                                                   {"adb_port", sim().server_port()},
                                                                   {"serial", "VELMORA-NOT-HERE"}}));
  Reports r;
  auto worker = start_worker(config, r);
  ASSERT_TRUE(wait_events([] { return !running_command_lines("wait-for-device", "VELMORA-NOT-HERE").empty(); }, 10000))
      << "the connect never waited";
  QElapsedTimer t;
  t.start();
  worker->cancel();
  EXPECT_LT(t.elapsed(), 100) << "cancel waited";
  // 3000 ms is far below the 20 s time-out, so passing means that the cancel ended the wait and
  // not the clock.
  ASSERT_TRUE(worker->wait(3000)) << "the worker sat out the wait";
  wait_events([] { return false; }, 100);
  EXPECT_TRUE(r.oks.empty());
  // A cancelled connect is no failure either: neither callback may have fired.
  EXPECT_TRUE(r.fails.empty());
  const auto left = running_command_lines("wait-for-device", "VELMORA-NOT-HERE");
  EXPECT_TRUE(left.empty()) << left[0];
}

TEST_F(TabOnDevice, WaiterBringsADroppedDeviceBackThenTheShellAnswers) {
  auto& dev = sim().start_device(headunit_with({{{"match", "^velmora-go-away$"}, {"away_ms", 2000}}}));
  auto handler = std::make_shared<ADBHandler>(config_for(dev), HandlerOptions{.safe = true});
  ASSERT_TRUE(handler->connect().success);
  // The result is ignored, because the command is sent only to trigger the fault that takes the
  // device away.
  handler->shell(QStringLiteral("velmora-go-away"), ShellOptions{.timeout = Timeout(Seconds::whole(5))});
  // The waiter must not start before the server sees the drop, or it could find the device still
  // attached and answer at once.
  ASSERT_TRUE(sim().wait_for_state(dev.serial(), "offline", 5));
  test::ReconnectRun waiter(handler, ReconnectTimes{.timeout = 40, .initial_delay = 0.5, .poll_interval = 0.5});
  // adb re-attaches a dropped network device only at its 10 s retry.
  ASSERT_TRUE(wait_events([&] { return !waiter.answers().empty(); }, 30000));
  EXPECT_TRUE(waiter.answers()[0]);
  ASSERT_TRUE(waiter.wait(2000));
  // Uses the same handler without another connect(), which shows that the old handler works again
  // after the drop.
  const auto echo = handler->shell(QStringLiteral("echo again"));
  ASSERT_TRUE(echo.success);
  EXPECT_EQ(echo.value->text(), QStringLiteral("again"));
}

TEST_F(TabOnDevice, WaiterCancelledWhilePollingEndsWithoutASignalAndLeavesNoAdb) {
  // The device stays away for 60 s, longer than the waits below can take together (1.2 + 12 + 5
  // s), so it cannot come back and give the waiter a real answer.
  auto& dev = sim().start_device(headunit_with({{{"match", "^velmora-go-away$"}, {"away_ms", 60000}}}));
  auto handler = std::make_shared<ADBHandler>(config_for(dev), HandlerOptions{.safe = true});
  ASSERT_TRUE(handler->connect().success);
  handler->shell(QStringLiteral("velmora-go-away"), ShellOptions{.timeout = Timeout(Seconds::whole(5))});
  ASSERT_TRUE(sim().wait_for_state(dev.serial(), "offline", 5));
  test::ReconnectRun waiter(handler, ReconnectTimes{.timeout = 120, .initial_delay = 0, .poll_interval = 0.3});
  wait_events([] { return false; }, 1200);
  waiter.cancel->cancel();
  ASSERT_TRUE(waiter.wait(12000)) << "the waiter kept polling";
  // Its one outcome arrives, and it is no answer.
  ASSERT_TRUE(wait_events([&] { return !waiter.told.empty(); }, 5000));
  EXPECT_TRUE(waiter.answers().empty());
  // Matches each process that was given this fixture's port, which includes the adb server itself.
  // The loop therefore accepts lines that contain "server" and reports the others as leftover
  // clients.
  const std::string server = "-P " + std::to_string(sim().server_port());
  for (const std::string& p : running_command_lines(server))
    EXPECT_NE(p.find("server"), std::string::npos) << "an adb client was left: " << p;
}

TEST_F(TabOnDevice, HeadUnitReportsReadAsRowsInTheViewer) {
  auto& dev = sim().start_device("headunit");
  auto handler = std::make_shared<ADBHandler>(config_for(dev), HandlerOptions{.safe = true});
  ASSERT_TRUE(handler->connect().success);
  const auto health = handler->health_report();
  const auto build = handler->build_report();
  ASSERT_TRUE(health.success && build.success);
  const auto [health_summary, health_raw] = split_report(*health.value);
  EXPECT_FALSE(health_raw.isEmpty());
  const QString health_page = summary_html(QStringLiteral("Device health report"), health_summary);
  EXPECT_TRUE(health_page.contains(QStringLiteral("<h2>Summary</h2>")));
  EXPECT_TRUE(health_page.contains(QStringLiteral("<tr><th width=\"34%\">Battery</th><td>")));
  EXPECT_FALSE(health_page.contains(QStringLiteral("Raw dumpsys battery"))) << "raw evidence in the summary";
  const auto [build_summary, build_raw] = split_report(*build.value);
  EXPECT_TRUE(build_raw.contains(QStringLiteral("[ro.product.model]: [NL-IVI-3]")));
  const QString build_page = summary_html(QStringLiteral("Device build report"), build_summary);
  EXPECT_TRUE(build_page.contains(QStringLiteral("<p>Velmora build report</p>")));
  EXPECT_TRUE(build_page.contains(QStringLiteral("<tr><th width=\"34%\">ro.product.model</th><td>NL-IVI-3</td></tr>")));
  // Padded rows whose values hold colons keep their property names as keys.
  const QString date = QString::fromStdString(sim().adb(dev, {"shell", "getprop", "ro.build.date"}).out).trimmed();
  // Guards the check itself: a date without a colon would pass below without testing the split.
  ASSERT_TRUE(date.contains(u':')) << date.toStdString();
  EXPECT_TRUE(build_page.contains(QStringLiteral("<tr><th width=\"34%\">ro.build.date</th><td>") + date +
                                  QStringLiteral("</td>")))
      << "the date row was split at a colon";
}

}  // namespace
}  // namespace velmora::gui
