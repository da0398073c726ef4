// The Terminal page's Android shell stream against Debian's adb and the
// simulated phone: it opens off the UI thread, an unexpected end is
// reported once as `disconnected`, `reconnect` opens a new stream, the
// pauses close it quietly with their notice, closing reports nothing, and
// a prompt that did not come from elsewhere is asked of the device.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "simdevice/sim_fixture.h"
#include "support/gui/event_wait.h"
#include "support/sim_handler.h"
#include "support/test_env.h"
#include "velmora/gui/pages/terminal/android_shell_widget.h"
#include "velmora/gui/pages/terminal/ansi_console.h"
#include "velmora/gui/pages/terminal/local_shell_widget.h"
#include "velmora/gui/pages/terminal/shell_panel.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/util/json.h"

namespace velmora::gui {
namespace {

using test::wait_until;

// Lets every worker of the widgets end and delivers what they sent, so that
// a report that should not come would have come by now.
void settle() {
  ASSERT_TRUE(wait_until([] { return parked_threads().isEmpty(); }, 10000));
  QCoreApplication::processEvents();
}

// Process ids of the `adb ... shell` children for one device serial (tests
// run side by side, each with its own device).
std::vector<int> shell_children(const std::string& serial) {
  std::vector<int> found;
  DIR* d = opendir("/proc");
  if (!d) return found;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string raw = velmora::test::read_file(std::string("/proc/") + e->d_name + "/cmdline");
    std::vector<std::string> args;
    std::string cur;
    for (char c : raw) {
      if (c == '\0') {
        args.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    if (args.empty() || args[0].find("adb") == std::string::npos) continue;
    bool has_serial = false, is_shell = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i] == serial) has_serial = true;
      if (args[i] == "shell") is_shell = true;
    }
    if (has_serial && is_shell) found.push_back(std::stoi(e->d_name));
  }
  closedir(d);
  return found;
}

class ShellPanelOnDevice : public velmora::test::SimDeviceTest {
 protected:
  void SetUp() override {
    velmora::test::SimDeviceTest::SetUp();
    if (IsSkipped()) return;
    dev_ = &sim().start_device("phone");
    handler_ = std::shared_ptr<ADBHandler>(velmora::test::sim_handler(sim(), *dev_));
  }

  // The page shown, as the tab shows it: its Android shell opens then.
  std::unique_ptr<ShellPanel> open_panel() {
    auto panel = std::make_unique<ShellPanel>(PageContext{.handler = handler_}, QStringLiteral("Pixel 7"));
    panel->show();
    EXPECT_TRUE(wait_until([&] { return panel->android_widget->shell_open(); }, 10000));
    return panel;
  }

  bool wait_children(std::size_t n) {
    return wait_until([&] { return shell_children(dev_->serial()).size() == n; }, 10000);
  }

  static QString text_of(const ShellPanel& panel) { return panel.android_widget->term->toPlainText(); }

  velmora::test::SimDevice* dev_ = nullptr;
  std::shared_ptr<ADBHandler> handler_;
};

bool server_answers(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// A worker that a closed widget parked and that is about to run adb ends
// before the test's adb server is killed: an adb client run after the kill
// would start a new server on that port and leave it running. The worker
// here waits (up to its limit) for the server to go, as a late worker would
// find it gone, then runs an adb client.
TEST(ParkedWorkersAtTeardown, EndBeforeTheFixtureKillsItsAdbServer) {
  if (const std::string why = velmora::test::SimFixture::sandbox_support(); !why.empty()) GTEST_SKIP() << why;
  int port = 0;
  {
    velmora::test::SimFixture sim;
    port = sim.server_port();
    ASSERT_EQ(sim.adb({"start-server"}).exit_code, 0);
    ASSERT_TRUE(server_answers(port));
    QThread* worker = QThread::create([port] {
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      while (server_answers(port) && std::chrono::steady_clock::now() < limit) QThread::msleep(20);
      QProcess adb;
      adb.start(QStringLiteral("/usr/bin/adb"),
                {QStringLiteral("-P"), QString::number(port), QStringLiteral("devices")});
      adb.waitForFinished(20000);
    });
    park_thread(worker);
    worker->start();
  }
  // The worker has run its adb client by now or runs it still: its end
  // tells.
  ASSERT_TRUE(wait_until([] { return parked_threads().isEmpty(); }, 30000));
  const bool left = server_answers(port);
  if (left)
    QProcess::execute(QStringLiteral("/usr/bin/adb"),
                      {QStringLiteral("-P"), QString::number(port), QStringLiteral("kill-server")});
  EXPECT_FALSE(left) << "an adb server was left on port " << port;
}

TEST_F(ShellPanelOnDevice, OpensOneStreamAndReportsItsUnexpectedEndOnce) {
  auto panel = open_panel();
  QSignalSpy lost(panel.get(), &ShellPanel::disconnected);
  ASSERT_TRUE(wait_children(1));
  EXPECT_TRUE(panel->android_widget->alive());

  for (int pid : shell_children(dev_->serial())) ::kill(pid, SIGKILL);
  ASSERT_TRUE(wait_until([&] { return lost.count() == 1; }, 10000));
  EXPECT_FALSE(panel->android_widget->alive());
  EXPECT_FALSE(panel->android_widget->shell_open());
  EXPECT_EQ(text_of(*panel).count(QStringLiteral("[shell disconnected]")), 1);
  // Nothing more arrives for the same end.
  settle();
  EXPECT_EQ(lost.count(), 1);
}

TEST_F(ShellPanelOnDevice, ReconnectOpensANewStreamAfterALoss) {
  auto panel = open_panel();
  QSignalSpy lost(panel.get(), &ShellPanel::disconnected);
  ASSERT_TRUE(wait_children(1));
  const int first = shell_children(dev_->serial()).front();
  ::kill(first, SIGKILL);
  ASSERT_TRUE(wait_until([&] { return lost.count() == 1; }, 10000));

  panel->reconnect();
  EXPECT_TRUE(panel->android_widget->alive());
  ASSERT_TRUE(wait_until([&] { return panel->android_widget->shell_open(); }, 10000));
  ASSERT_TRUE(wait_children(1));
  EXPECT_NE(shell_children(dev_->serial()).front(), first);

  // The new stream is watched as the first was.
  for (int pid : shell_children(dev_->serial())) ::kill(pid, SIGKILL);
  ASSERT_TRUE(wait_until([&] { return lost.count() == 2; }, 10000));
}

TEST_F(ShellPanelOnDevice, ReconnectReplacesAnOpenStreamWithoutReportingTheOldOnesEnd) {
  auto panel = open_panel();
  QSignalSpy lost(panel.get(), &ShellPanel::disconnected);
  ASSERT_TRUE(wait_children(1));
  const int first = shell_children(dev_->serial()).front();
  panel->reconnect();
  ASSERT_TRUE(wait_until(
      [&] {
        auto now = shell_children(dev_->serial());
        return panel->android_widget->shell_open() && now.size() == 1 && now.front() != first;
      },
      10000));
  EXPECT_EQ(lost.count(), 0);
}

struct PauseCase {
  const char* name;
  void (ShellPanel::*pause)();
  const char* notice;
};

class ShellPanelPauses : public ShellPanelOnDevice, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(ShellPanelPauses, CloseTheStreamQuietlyWithTheirNoticeAndReconnectReopensIt) {
  auto panel = open_panel();
  QSignalSpy lost(panel.get(), &ShellPanel::disconnected);
  ASSERT_TRUE(wait_children(1));

  (panel.get()->*GetParam().pause)();
  EXPECT_TRUE(panel->android_widget->paused());
  EXPECT_FALSE(panel->android_widget->alive());
  ASSERT_TRUE(wait_children(0));
  settle();
  EXPECT_EQ(lost.count(), 0);
  EXPECT_TRUE(text_of(*panel).contains(QString::fromUtf8(GetParam().notice))) << text_of(*panel).toStdString();

  panel->reconnect();
  EXPECT_FALSE(panel->android_widget->paused());
  ASSERT_TRUE(wait_until([&] { return panel->android_widget->shell_open(); }, 10000));
  ASSERT_TRUE(wait_children(1));
  EXPECT_EQ(lost.count(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Both, ShellPanelPauses,
    ::testing::Values(PauseCase{"AdbRestart", &ShellPanel::pause_for_adb_restart,
                                "  ↻  ADB server restarting — this shell will reconnect automatically."},
                      PauseCase{"DeviceReboot", &ShellPanel::pause_for_device_reboot,
                                "  ↻  Device rebooting — this shell will reconnect automatically."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShellPanelOnDevice, ClosingEndsTheStreamWithoutReportingIt) {
  auto panel = open_panel();
  QSignalSpy lost(panel.get(), &ShellPanel::disconnected);
  ASSERT_TRUE(wait_children(1));
  panel->android_widget->set_closing(true);
  panel->close_panel();
  ASSERT_TRUE(wait_children(0));
  settle();
  EXPECT_EQ(lost.count(), 0);
  // A closed panel neither pauses nor reopens.
  panel->reconnect();
  settle();
  EXPECT_TRUE(shell_children(dev_->serial()).empty());
}

TEST_F(ShellPanelOnDevice, APanelDeletedWhileItsStreamOpensLeavesNoShellBehind) {
  {
    ShellPanel panel(PageContext{.handler = handler_}, QStringLiteral("Pixel 7"));
    panel.show();
    ASSERT_TRUE(panel.android_widget->shell_started());
  }
  // The stream's worker finds itself stopped and closes what it opened.
  ASSERT_TRUE(wait_until([&] { return shell_children(dev_->serial()).empty(); }, 10000));
  settle();
  EXPECT_TRUE(shell_children(dev_->serial()).empty());
}

TEST_F(ShellPanelOnDevice, AnExpectedPromptThatNeverCameIsAskedOfTheDevice) {
  auto panel = open_panel();
  AndroidShellWidget* shell = panel->android_widget;
  QSignalSpy changed(shell, &AndroidShellWidget::prompt_changed);
  shell->expect_prompt();
  EXPECT_TRUE(shell->prompt_pending());
  shell->prompt_unavailable();
  EXPECT_FALSE(shell->prompt_pending());
  ASSERT_TRUE(wait_until([&] { return changed.count() == 1; }, 10000));
  // "user@host" of the phone (product device "panther"), marked "#" for a
  // root shell as the device itself tells.
  const bool root = sim().adb(*dev_, {"shell", "id -u"}).out == "0\n";
  EXPECT_TRUE(shell->prompt().contains(QStringLiteral("@panther"))) << shell->prompt().toStdString();
  EXPECT_TRUE(shell->prompt().endsWith(root ? QStringLiteral("# ") : QStringLiteral("$ ")))
      << shell->prompt().toStdString();
}

// The tab builds the page at connect and hands it the prompt its probe
// learned; the shell opens only when the page is first shown, and asks the
// device nothing of its own: a query of its own would run the probe's query
// a second time and, failing (here the device fails every prompt query),
// take back the root flag the probe gave.
TEST_F(ShellPanelOnDevice, TheShellOpensWhenShownAndKeepsTheProbesPrompt) {
  auto& dev = sim().start_device(velmora::test::SimFixture::profile_with_faults(
      "phone", nlohmann::json::array({{{"match", "id -u"}, {"exit_code", 1}}})));
  std::shared_ptr<ADBHandler> handler(velmora::test::sim_handler(sim(), dev));
  ShellPanel panel(PageContext{.handler = handler}, QStringLiteral("Pixel 7"));
  AndroidShellWidget* shell = panel.android_widget;
  EXPECT_FALSE(shell->shell_started());
  shell->expect_prompt();
  shell->apply_prompt(true, QStringLiteral("root@panther"));

  panel.show();
  EXPECT_TRUE(shell->shell_started());
  ASSERT_TRUE(wait_until([&] { return shell->shell_open(); }, 10000));
  // Every worker but the stream's reader has ended and reported.
  ASSERT_TRUE(wait_until([] { return parked_threads().size() == 1; }, 10000));
  QCoreApplication::processEvents();
  ASSERT_TRUE(wait_until([&] { return !shell->term->shown_prompt().isEmpty(); }, 10000));
  EXPECT_EQ(shell->prompt(), QStringLiteral("root@panther# "));
  EXPECT_EQ(shell->term->shown_prompt(), QStringLiteral("root@panther:/ # "));
  for (const std::string& command : dev.shell_commands())
    EXPECT_EQ(command.find("id -u"), std::string::npos) << command;
  panel.close_panel();
  settle();
}

TEST(AndroidShellPrompt, AnAppliedPromptEndsTheWaitAndAnEmptyOneCountsAsUnavailable) {
  AndroidShellWidget shell(nullptr, QStringLiteral("car"), DeviceFacts{}, false);
  shell.expect_prompt();
  shell.apply_prompt(true, QStringLiteral("root@car"));
  EXPECT_FALSE(shell.prompt_pending());
  EXPECT_EQ(shell.prompt(), QStringLiteral("root@car# "));
  // Once known, an empty answer changes nothing: the identity stays.
  shell.apply_prompt(false, QString());
  EXPECT_EQ(shell.prompt(), QStringLiteral("root@car# "));
  shell.expect_prompt();
  EXPECT_FALSE(shell.prompt_pending());
  shell.apply_prompt(false, QStringLiteral("shell@car"));
  shell.prompt_unavailable();
  EXPECT_EQ(shell.prompt(), QStringLiteral("shell@car$ "));
}

TEST(AndroidShellPrompt, AnEmptyAnswerWhilePendingReturnsToUnknown) {
  AndroidShellWidget shell(nullptr, QStringLiteral("car"), DeviceFacts{}, false);
  shell.expect_prompt();
  EXPECT_TRUE(shell.prompt_pending());
  shell.apply_prompt(false, QString());
  EXPECT_FALSE(shell.prompt_pending());
  EXPECT_EQ(shell.prompt(), QString());
}

TEST(AndroidShellPause, ANeverStartedShellIgnoresPausesAndPrintsNoNotice) {
  AndroidShellWidget shell(nullptr, QStringLiteral("car"), DeviceFacts{}, false);
  const QString before = shell.term->toPlainText();
  shell.pause(QStringLiteral("Device rebooting"));
  EXPECT_FALSE(shell.paused());
  EXPECT_EQ(shell.term->toPlainText(), before);
}

TEST(ShellPanelTerm, TermIsTheCurrentSubTerminalsConsole) {
  ShellPanel panel(PageContext{}, QStringLiteral("car"));
  EXPECT_EQ(panel.term(), panel.android_widget->term);
  panel.set_current_index(1);
  EXPECT_EQ(panel.term(), panel.ps_widget->term);
  panel.set_current_index(2);
  EXPECT_EQ(panel.term(), panel.cmd_widget->term);
}

}  // namespace
}  // namespace velmora::gui
