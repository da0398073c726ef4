// `velmora serve` through the whole dispatcher, in process, with the shared
// server's children recorded and a stand-in adb server socket.
#include <gtest/gtest.h>

#include "support/serve_fakes.h"
#include "velmora/cli/commands.h"
#include "velmora/cli/dispatcher.h"
#include "velmora/cli/output.h"
#include "velmora/util/json.h"

namespace velmora {
namespace {

using namespace serve_test;

// Runs whole `velmora` command lines in process through cli::run and compares the exit code and
// the exact text of both output streams. SetUp saves the command table and points the stream
// writers at `out` and `err`; TearDown puts the table, the writers and the text mode back, because
// they belong to the process and not to one test. serve() empties both buffers and the recorded
// `calls` first, so the checks after it see that run alone. Ports are silent until an AdbStub
// listens on them, either from the start or from the `on_start` hook.
class ServeCommandTest : public SharedServerTest {
 protected:
  void SetUp() override {
    SharedServerTest::SetUp();
    saved_table = cli::command_table();
    // The writers append, so text printed in several pieces still arrives whole. They capture
    // `this` and must be taken out before the fixture is destroyed, which TearDown does.
    cli::set_stream_writers_for_tests([this](std::string_view t) { out += t; },
                                      [this](std::string_view t) { err += t; });
    adb = fake_adb();
  }
  void TearDown() override {
    cli::command_table() = saved_table;
    cli::set_stream_writers_for_tests(nullptr, nullptr);
    cli::set_json_mode(false);
    SharedServerTest::TearDown();
  }
  int serve(std::vector<std::string> words) {
    out.clear();
    err.clear();
    calls.clear();
    // The global option has to stand before the subcommand: {"--stop"} becomes --adb-path <adb>
    // serve --stop.
    words.insert(words.begin(), {"--adb-path", adb, "serve"});
    return cli::run(words);
  }
  cli::CommandTable saved_table;
  std::string out, err, adb;
};

TEST_F(ServeCommandTest, StatusTextAndJson) {
  AdbStub server;
  const std::string p = std::to_string(server.port());
  lan = {QStringLiteral("127.0.0.1")};
  EXPECT_EQ(serve({"--port", p, "--status"}), 0);
  EXPECT_EQ(out, "adb server on port " + p + ": shared on the network\n");
  lan = {QStringLiteral("127.0.0.2")};
  EXPECT_EQ(serve({"--port", p, "--status"}), 0);
  EXPECT_EQ(out, "adb server on port " + p + ": not shared\n");
  // This run bypasses serve(), so the text of the previous run has to be cleared by hand.
  out.clear();
  EXPECT_EQ(cli::run({"--json", "serve", "--port", p, "--status"}), 0);
  ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  const auto j = util::Json::parse(out);
  EXPECT_EQ(j, util::Json::parse("{\"port\": " + p + ", \"shared\": false}"));
  EXPECT_EQ(j.begin().key(), "port");
}

TEST_F(ServeCommandTest, StatusWinsOverStop) {
  const int silent = test::free_port();
  EXPECT_EQ(serve({"--port", std::to_string(silent), "--status", "--stop"}), 0);
  EXPECT_EQ(out, "adb server on port " + std::to_string(silent) + ": not shared\n");
  // No kill-server was recorded, so --stop had no effect beside --status.
  EXPECT_TRUE(calls.empty());
}

TEST_F(ServeCommandTest, StopPrintsTheMessage) {
  AdbStub server;
  const std::string p = std::to_string(server.port());
  EXPECT_EQ(serve({"--port", p, "--stop"}), 0);
  EXPECT_EQ(out, "shared adb server stopped \u2014 back to local-only (localhost)\n");
  // The restart follows the kill so that a local server is left running on the same port.
  const std::vector<Argv> expected = {{adb, "-P", p, "kill-server"}, {adb, "-P", p, "start-server"}};
  EXPECT_EQ(calls, expected);
}

TEST_F(ServeCommandTest, UninstallRemovesBoth) {
  windows();
  install_startup(5037, QString::fromStdString(adb));
  // Exit code 1 stands for a missing task. The launcher file alone makes the first run report a
  // removal; the second finds neither; in the third the task alone is enough.
  reply = [](const Argv&) { return result(1); };  // no task
  EXPECT_EQ(serve({"--uninstall-startup"}), 0);
  EXPECT_EQ(out, "Removed auto-start.\n");
  EXPECT_EQ(calls, std::vector<Argv>{task_delete_argv()});
  EXPECT_EQ(serve({"--uninstall-startup"}), 0);
  EXPECT_EQ(out, "No auto-start was installed.\n");
  reply = [](const Argv&) { return result(0); };
  EXPECT_EQ(serve({"--uninstall-startup"}), 0);
  EXPECT_EQ(out, "Removed auto-start.\n");
}

TEST_F(ServeCommandTest, ShareOpensTheFirewallAndGivesTheTip) {
  windows();
  const int port = test::free_port();
  const std::string p = std::to_string(port);
  std::unique_ptr<AdbStub> server;
  // The port has to stay silent until the child is started, so the stub is created inside the
  // hook. The pointer lives outside it to keep the stub listening for the rest of the run.
  on_start = [&] { server = std::make_unique<AdbStub>(port); };
  lan = {QStringLiteral("127.0.0.1")};
  EXPECT_EQ(serve({"--port", p}), 0) << err;
  EXPECT_EQ(out, "shared adb server is listening on 0.0.0.0:" + p +
                     " (0 device(s) attached here)\n"
                     "firewall: opened TCP " +
                     p +
                     ", 27184-27199\n"
                     "Other machines can now connect with Velmora -> Remote, using this PC's IP/hostname.\n"
                     "Tip: add  --startup-task  so it runs headless at every startup (best for remote/RDP hosts).\n");
  EXPECT_EQ(err, "");
}

TEST_F(ServeCommandTest, FailedInstallationsAreReportedAndSetTheExitCode) {
  windows();
  const int port = test::free_port();
  const std::string p = std::to_string(port);
  std::unique_ptr<AdbStub> server;
  on_start = [&] { server = std::make_unique<AdbStub>(port); };
  reply = [](const Argv& a) {
    // Only the schtasks /create call fails; netsh and adb calls get exit code 0. The size test
    // keeps a[1] within bounds.
    return result(a.size() > 1 && a[1] == "/create" ? 1 : 0, "", "ERROR: Access is denied.");
  };
  // One failed installation does not stop the other: the launcher is still written, successes go
  // to stdout, the failure to stderr, and the exit code is 1 although the server is up.
  EXPECT_EQ(serve({"--port", p, "--startup-task", "--install-startup"}), 1);
  const std::string launcher = *services->folder + "/velmora-shared-adb.bat";
  EXPECT_EQ(out, "shared adb server is listening on 0.0.0.0:" + p +
                     " (0 device(s) attached here)\nfirewall: opened TCP " + p +
                     ", 27184-27199\nInstalled login auto-start: " + launcher + "\n");
  EXPECT_EQ(err,
            "Could not install startup task (need admin): could not create Scheduled Task VelmoraSharedADB: ERROR: "
            "Access is denied.\n");
  EXPECT_TRUE(QFile::exists(QString::fromStdString(launcher)));
}

TEST_F(ServeCommandTest, TaskInstalledMessage) {
  windows();
  const int port = test::free_port();
  std::unique_ptr<AdbStub> server;
  on_start = [&] { server = std::make_unique<AdbStub>(port); };
  EXPECT_EQ(serve({"--port", std::to_string(port), "--startup-task"}), 0) << err;
  EXPECT_NE(out.find("Installed startup Scheduled Task 'VelmoraSharedADB' (runs at system startup, headless \u2014 "
                     "survives logoff).\n"),
            std::string::npos)
      << out;
  // The tip recommends --startup-task, which this run already has.
  EXPECT_EQ(out.find("Tip:"), std::string::npos);
}

TEST_F(ServeCommandTest, StartFailureIsAnError) {
  const int port = test::free_port();
  // The child reports exit code 1 and no stub is created, so the port never answers.
  on_start = [&] { *child_status = 1; };
  EXPECT_EQ(serve({"--port", std::to_string(port)}), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "ERROR: adb server exited with code 1 before listening on port " + std::to_string(port) +
                     " (port in use by another adb, or an incompatible adb binary)\n");
}

TEST_F(ServeCommandTest, BadPortIsAnError) {
  EXPECT_EQ(serve({"--port", "0", "--status"}), 1);
  EXPECT_EQ(err, "ERROR: port must be between 1 and 65535\n");
}

}  // namespace
}  // namespace velmora
