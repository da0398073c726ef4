// The shared adb server's decision logic, with a recording process runner,
// a stand-in adb server socket on loopback, injected LAN addresses and the
// Windows services replaced by a small fake (its encoder is the real one).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "support/serve_fakes.h"
#include "support/test_env.h"
#include "velmora/exceptions.h"
#include "velmora/host/shared_server.h"
#include "velmora/platform/system.h"
#include "velmora/platform/tcp.h"
#include "velmora/platform/windows_services.h"
#include "velmora/tools/tools.h"

namespace velmora {
namespace {

using namespace serve_test;

// ------------------------------------------------------------ argument vectors

TEST(ServeArgv, CommandLinesOfTheTools) {
  // Whole vectors are compared, so the order of the words counts as much as their text. The
  // command line given to /tr stays a single element with its inner quotes intact.
  struct Case {
    Argv actual, expected;
  };
  const Case cases[] = {
      {shared_server_argv("/opt/adb", 5038), {"/opt/adb", "-a", "-P", "5038", "nodaemon", "server", "start"}},
      {firewall_delete_argv("5037"), {"netsh", "advfirewall", "firewall", "delete", "rule", "name=Velmora TCP 5037"}},
      {firewall_add_argv("27184-27199"),
       {"netsh", "advfirewall", "firewall", "add", "rule", "name=Velmora TCP 27184-27199", "dir=in", "action=allow",
        "protocol=TCP", "localport=27184-27199"}},
      {task_create_argv("\"C:\\V\\velmoraw.exe\" serve --port 5037"),
       {"schtasks", "/create", "/tn", "VelmoraSharedADB", "/tr", "\"C:\\V\\velmoraw.exe\" serve --port 5037", "/sc",
        "onstart", "/ru", "SYSTEM", "/rl", "highest", "/f"}},
      {task_run_argv(), {"schtasks", "/run", "/tn", "VelmoraSharedADB"}},
      {task_query_argv(), {"schtasks", "/query", "/tn", "VelmoraSharedADB", "/fo", "list", "/v"}},
      {task_delete_argv(), {"schtasks", "/delete", "/tn", "VelmoraSharedADB", "/f"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

// ------------------------------------------------------------ firewall

TEST_F(SharedServerTest, FirewallOpensBothDefaultRulesReplacingOldOnes) {
  windows();
  EXPECT_EQ(open_firewall().toStdString(), "firewall: opened TCP 5037, 27184-27199");
  // Each delete comes before the add of the same name. netsh accepts several rules with one name,
  // so adding without deleting would pile up duplicates on repeated runs.
  const std::vector<Argv> expected = {firewall_delete_argv("5037"), firewall_add_argv("5037"),
                                      firewall_delete_argv("27184-27199"), firewall_add_argv("27184-27199")};
  EXPECT_EQ(calls, expected);
  for (const auto& t : timeouts) EXPECT_EQ(t, platform::Millis(15000));
}

TEST_F(SharedServerTest, FirewallStatusTexts) {
  windows();
  // `netsh_runs` counts deletes and adds together: two for each valid entry, even when the delete
  // fails, and none for an entry refused beforehand.
  struct Case {
    const char* name;
    QStringList ports;
    std::function<RunResult(const Argv&)> reply;
    std::string expected;
    int netsh_runs;
  };
  auto refuse_all = [](const Argv& a) { return result(a[3] == "add" ? 1 : 0, "", "requires elevation"); };
  // a[3] is the netsh verb, "add" or "delete". The bool becomes the exit code, so the add for the
  // range gives 1 and each other call gives 0.
  auto refuse_range = [](const Argv& a) { return result(a[3] == "add" && a.back() == "localport=27184-27199"); };
  // Only the add throws, which shows that a program that cannot be started is counted as a refused
  // port and does not escape open_firewall.
  auto throwing = [](const Argv& a) -> RunResult {
    if (a[3] == "add") throw platform::ProcessStartError("netsh", "No such file or directory");
    return result(0);
  };
  // netsh also exits non-zero when there is no old rule to delete, which is the normal state on a
  // first run, so only the add decides the outcome.
  auto delete_fails = [](const Argv& a) { return result(a[3] == "delete" ? 1 : 0); };
  auto timed_out = [](const Argv&) {
    RunResult r = result(-9);
    r.timed_out = true;
    return r;
  };
  // The text has three forms: all opened, some opened, none opened. With 5037 and 27199-27184 the
  // reversed range never reaches netsh, so two runs open 5037 and the range is listed as not
  // opened. " 5038 " and "06000-06001" are valid after trimming and dropping leading zeros, which
  // gives four runs and the text "5038, 6000-6001".
  const Case cases[] = {
      {"reversed range is invalid without a netsh run",
       {"5037", "27199-27184"},
       [](const Argv&) { return result(0); },
       "firewall: opened 5037; could NOT open 27199-27184 (run as Administrator to allow those)",
       2},
      {"no administrator rights",
       {"5037", "27184-27199"},
       refuse_all,
       "firewall: could not open ports (run Velmora/`velmora serve` as Administrator, or open TCP 5037 + 27184-27199 "
       "manually)",
       4},
      {"none opened names the default ports whatever was asked",
       {"6000"},
       refuse_all,
       "firewall: could not open ports (run Velmora/`velmora serve` as Administrator, or open TCP 5037 + 27184-27199 "
       "manually)",
       2},
      {"one refused",
       {"5037", "27184-27199"},
       refuse_range,
       "firewall: opened 5037; could NOT open 27184-27199 (run as Administrator to allow those)",
       4},
      {"netsh missing counts as failed",
       {"5037"},
       throwing,
       "firewall: could not open ports (run Velmora/`velmora serve` as Administrator, or open TCP 5037 + 27184-27199 "
       "manually)",
       2},
      {"a netsh time-out counts as failed",
       {"5037"},
       timed_out,
       "firewall: could not open ports (run Velmora/`velmora serve` as Administrator, or open TCP 5037 + 27184-27199 "
       "manually)",
       2},
      {"a failed delete is ignored", {"5037"}, delete_fails, "firewall: opened TCP 5037", 2},
      {"entries are trimmed and normalised",
       {" 5038 ", "06000-06001"},
       [](const Argv&) { return result(0); },
       "firewall: opened TCP 5038, 6000-6001",
       4},
      {"bad entries",
       {"0", "abc", "70000", "", "1-x"},
       [](const Argv&) { return result(0); },
       "firewall: could not open ports (run Velmora/`velmora serve` as Administrator, or open TCP 5037 + 27184-27199 "
       "manually)",
       0},
  };
  for (const auto& c : cases) {
    // The recorder keeps adding to `calls`, so it is emptied for each case to make the run count
    // belong to that case.
    calls.clear();
    reply = c.reply;
    EXPECT_EQ(open_firewall(c.ports).toStdString(), c.expected) << c.name;
    EXPECT_EQ(static_cast<int>(calls.size()), c.netsh_runs) << c.name;
  }
}

TEST_F(SharedServerTest, FirewallSkippedOffWindows) {
  posix();
  EXPECT_EQ(open_firewall().toStdString(), "firewall: not Windows, skipped");
  EXPECT_TRUE(calls.empty());
}

// ------------------------------------------------------------ is it shared

TEST_F(SharedServerTest, ServerIsSharedJudgedFromLoopbackAndLan) {
  AdbStub server;
  const QString reachable = QStringLiteral("127.0.0.1");    // where the stand-in listens
  const QString unreachable = QStringLiteral("127.0.0.2");  // nothing listens there
  struct Case {
    const char* name;
    std::vector<QString> lan;
    bool expected;
  };
  // Loopback answers in all three cases, so the LAN list alone decides. With no address there is
  // nothing to contradict loopback and the result is true; with addresses, one that answers is
  // enough, here the second of two.
  const Case cases[] = {
      {"no LAN address counts as shared", {}, true},
      {"loopback only", {unreachable}, false},
      {"one of several addresses answers", {unreachable, reachable}, true},
  };
  for (const auto& c : cases) {
    lan = c.lan;
    EXPECT_EQ(server_is_shared(server.port()), c.expected) << c.name;
    EXPECT_TRUE(calls.empty()) << "no adb command may run: it would start a server of its own";
  }
  // An empty LAN list does not make a silent port shared: loopback has to answer first.
  lan = {};
  const int silent = test::free_port();
  EXPECT_FALSE(server_is_shared(silent));
}

TEST_F(SharedServerTest, BadPortsAreValueErrors) {
  // PortValue takes numbers, text and booleans. `true` is refused and not read as port 1.
  for (const PortValue& p : {PortValue(0), PortValue(70000), PortValue("abc"), PortValue(true)}) {
    EXPECT_THROW(server_is_shared(p), std::invalid_argument);
    EXPECT_THROW(start_shared_server(p), std::invalid_argument);
    EXPECT_THROW(stop_shared_server(p), std::invalid_argument);
  }
  // Off Windows the installers fail for another reason, so the platform is switched first to let
  // the port check be what throws. The empty `calls` afterwards shows that the check comes before
  // any process is run.
  windows();
  EXPECT_THROW(install_startup(0), std::invalid_argument);
  EXPECT_THROW(install_serve_task(0), std::invalid_argument);
  EXPECT_TRUE(calls.empty());
}

// ------------------------------------------------------------ start

TEST_F(SharedServerTest, StartRunsTheSharedServerDetachedAndCountsDevices) {
  const std::string adb = fake_adb();
  const int port = test::free_port();
  std::unique_ptr<AdbStub> server;
  // The stub appears only when the child is started, as a real server would. Its device list has
  // three lines: the "* daemon started" line is not counted, while the offline device is, which
  // gives the 2 in the message.
  on_start = [&] {
    server = std::make_unique<AdbStub>(port, std::string("* daemon started\nR58M1 device product:x model:A "
                                                         "device:y transport_id:1\n10.0.0.9:5555 offline\n"));
  };
  lan = {QStringLiteral("127.0.0.1")};
  EXPECT_EQ(start_shared_server(port, QString::fromStdString(adb)).toStdString(),
            "shared adb server is listening on 0.0.0.0:" + std::to_string(port) + " (2 device(s) attached here)");
  // Only the kill-server goes through the waiting runner and lands in `calls`. The server itself
  // is recorded in `started`, because nobody waits for it to finish.
  const std::vector<Argv> expected_runs = {{adb, "-P", std::to_string(port), "kill-server"}};
  EXPECT_EQ(calls, expected_runs);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].argv, shared_server_argv(adb, port));
  // The server has to outlive the command that starts it, so it is detached, and its streams go to
  // the null device so that it holds none of the caller's pipes or console.
  EXPECT_TRUE(started[0].detached);
  EXPECT_EQ(started[0].stdin_mode, platform::Input::Null);
  EXPECT_EQ(started[0].stdout_mode, platform::Output::Null);
  EXPECT_EQ(started[0].stderr_mode, platform::Output::Null);
}

TEST_F(SharedServerTest, StartWithoutLanAddressSucceedsAndUnknownCountIsQuestionMark) {
  const std::string adb = fake_adb();
  const int port = test::free_port();
  std::unique_ptr<AdbStub> server;
  on_start = [&] { server = std::make_unique<AdbStub>(port, std::nullopt); };  // device list refused
  // A device list that cannot be read does not turn a running server into a failure; only the
  // number is replaced by a question mark.
  EXPECT_EQ(start_shared_server(port, QString::fromStdString(adb)).toStdString(),
            "shared adb server is listening on 0.0.0.0:" + std::to_string(port) + " (? device(s) attached here)");
}

TEST_F(SharedServerTest, StartFailures) {
  const std::string adb = fake_adb();
  const int port = test::free_port();
  const std::string p = std::to_string(port);
  // `child_exit` without a value means that the child is still running while the port is being
  // checked.
  struct Case {
    const char* name;
    bool server_comes_up;
    std::optional<int> child_exit;
    std::string expected;
  };
  // Two facts select the message: whether loopback answers and whether the child has exited.
  // Silent with exit 1 means it ended before listening. Answering with a live child means the LAN
  // side is closed. Answering although the child exited with 1 means that some other server holds
  // the port.
  const Case cases[] = {
      {"exits before listening", false, 1,
       "adb server exited with code 1 before listening on port " + p +
           " (port in use by another adb, or an incompatible adb binary)"},
      {"answers on loopback only", true, std::nullopt,
       "an adb server answers on 127.0.0.1:" + p +
           " but not on this PC's LAN address, so other machines cannot reach it"},
      {"another localhost-only server holds the port", true, 1,
       "adb server exited with code 1; another localhost-only adb server holds port " + p +
           ", so this PC is NOT shared"},
  };
  lan = {QStringLiteral("127.0.0.2")};
  for (const auto& c : cases) {
    // The stub belongs to one pass of the loop. It is destroyed at the end of the pass, which
    // frees the port for the next case.
    std::unique_ptr<AdbStub> server;
    on_start = [&] {
      if (c.server_comes_up) server = std::make_unique<AdbStub>(port);
      *child_status = c.child_exit;
    };
    *child_status = std::nullopt;
    EXPECT_EQ(error_of([&] { start_shared_server(port, QString::fromStdString(adb)); }), c.expected) << c.name;
  }
}

TEST_F(SharedServerTest, StartWithoutRestartKeepsARunningServer) {
  const std::string adb = fake_adb();
  AdbStub server;
  const std::string p = std::to_string(server.port());
  lan = {QStringLiteral("127.0.0.1")};
  // The last argument turns the restart off. A server that answers on the LAN, or on loopback when
  // there is no LAN address, is left alone and reported. One that is silent on the LAN gives an
  // error, since it cannot be shared without being replaced.
  EXPECT_EQ(start_shared_server(server.port(), QString::fromStdString(adb), false).toStdString(),
            "shared adb server is already listening on 0.0.0.0:" + p);
  lan = {};
  EXPECT_EQ(start_shared_server(server.port(), QString::fromStdString(adb), false).toStdString(),
            "shared adb server is already listening on 0.0.0.0:" + p);
  lan = {QStringLiteral("127.0.0.2")};
  EXPECT_EQ(error_of([&] { start_shared_server(server.port(), QString::fromStdString(adb), false); }),
            "a localhost-only adb server is already running on port " + p +
                "; restart it (restart=True) so the shared server can bind all interfaces");
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(started.empty());
}

TEST_F(SharedServerTest, StartAndStopNeedAdb) {
  // The explicit value leads nowhere and no other place of the search holds adb.
  const auto old_path = platform::getenv("PATH");
  ::setenv("PATH", test::make_temp_dir("empty-path").c_str(), 1);
  // The search is given an empty root and an empty list of further places, so an adb installed on
  // the test machine cannot be found.
  set_tool_search_overrides_for_tests(ToolSearchOverrides{test::make_temp_dir("root"), std::vector<std::string>{}});
  // Without this an adb found by an earlier test could still be returned from the cache.
  clear_tools_cache();
  // The destructor undoes the changes even when a check leaves the test early. A PATH that was not
  // set before is unset again and not left as an empty value.
  struct Restore {
    std::optional<std::string> path;
    ~Restore() {
      path ? ::setenv("PATH", path->c_str(), 1) : ::unsetenv("PATH");
      set_tool_search_overrides_for_tests(std::nullopt);
      clear_tools_cache();
    }
  } restore{old_path};
  // The missing tool is noticed before anything is killed or started, as the empty records below
  // confirm.
  EXPECT_THROW(start_shared_server(test::free_port(), QStringLiteral("/nowhere/adb")), ADBNotFoundError);
  EXPECT_THROW(stop_shared_server(test::free_port(), QStringLiteral("/nowhere/adb")), ADBNotFoundError);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(started.empty());
}

// ------------------------------------------------------------ stop

TEST_F(SharedServerTest, StopTexts) {
  const std::string adb = fake_adb();
  AdbStub server;  // the local server the start brings up
  const int silent = test::free_port();
  // `kill` and `start` are the replies to the two adb commands in turn. `server_answers` chooses
  // between the stub's port and a silent one for the check that follows them.
  struct Case {
    const char* name;
    RunResult kill, start;
    bool server_answers;
    std::string expected;
  };
  const std::string stopped = "shared adb server stopped \u2014 back to local-only (localhost)";
  // The kill result only decides the "(it was not running)" suffix, and the "cannot connect to
  // daemon" text counts even with exit code 0. After a failed start the port has the last word: if
  // a server answers, the stop has succeeded. Otherwise the reason is the trimmed stderr, then
  // stdout, then "unknown error".
  const Case cases[] = {
      {"was running", result(0), result(0), true, stopped},
      {"kill exits non-zero", result(1), result(0), true, stopped + " (it was not running)"},
      {"kill found no daemon", result(0, "", "cannot connect to daemon at tcp:5037: Connection refused"), result(0),
       true, stopped + " (it was not running)"},
      {"start failed but a server answers", result(0), result(1, "", "whatever"), true, stopped},
      {"start failed", result(0), result(1, "out text", "  error: could not install *smartsocket* listener\n"), false,
       "could not start local adb server: error: could not install *smartsocket* listener"},
      {"start failed, output only", result(0), result(1, "out text\n", ""), false,
       "could not start local adb server: out text"},
      {"start failed silently", result(0), result(1), false, "could not start local adb server: unknown error"},
  };
  for (const auto& c : cases) {
    calls.clear();
    reply = [&](const Argv& a) { return a.back() == "kill-server" ? c.kill : c.start; };
    const int port = c.server_answers ? server.port() : silent;
    std::string got;
    // The returned text and the exception text are collected in one string, so a single column of
    // the table covers success and failure.
    try {
      got = stop_shared_server(port, QString::fromStdString(adb)).toStdString();
    } catch (const std::runtime_error& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.expected) << c.name;
    // Both commands run in each case: a failed kill does not prevent the attempt to bring up the
    // local server.
    const std::vector<Argv> expected_runs = {{adb, "-P", std::to_string(port), "kill-server"},
                                             {adb, "-P", std::to_string(port), "start-server"}};
    EXPECT_EQ(calls, expected_runs) << c.name;
  }
}

TEST_F(SharedServerTest, StopGivesThePortEvenWhenItIsTheDefault) {
  const std::string adb = fake_adb();
  reply = [](const Argv&) { return result(0); };
  try {
    stop_shared_server(5037, QString::fromStdString(adb));
  } catch (const std::runtime_error&) {
    // No server on 5037 here; only the argument vectors matter.
  }
  // The size is asserted first because the next lines index into `calls`. The port is passed even
  // when it is 5037, since adb without -P would follow ANDROID_ADB_SERVER_PORT if that is set.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (Argv{adb, "-P", "5037", "kill-server"}));
  EXPECT_EQ(calls[1], (Argv{adb, "-P", "5037", "start-server"}));
}

TEST_F(SharedServerTest, AdbTimeOutIsRaised) {
  const std::string adb = fake_adb();
  // The first adb command, kill-server, already times out here. The flag decides, not the exit
  // code: a plain non-zero kill would merely be read as "it was not running".
  reply = [](const Argv&) {
    RunResult r = result(-9);
    r.timed_out = true;
    return r;
  };
  EXPECT_THROW(stop_shared_server(test::free_port(), QString::fromStdString(adb)), ADBTimeoutError);
  EXPECT_THROW(start_shared_server(test::free_port(), QString::fromStdString(adb)), ADBTimeoutError);
}

// ------------------------------------------------------------ the login launcher

TEST_F(SharedServerTest, LauncherBytesInTheConsoleCodePageWithPercentDoubled) {
  windows();
  // The path holds a non-ASCII letter and a literal percent sign, the two things that a batch file
  // would garble if they were written unchanged.
  runtime = QString::fromUtf8("C:\\Users\\Zo\xc3\xab 100%\\AppData\\Local\\Programs\\Velmora\\velmoraw.exe");
  const std::string adb = fake_adb("Zo\xc3\xab 50%");
  const QString path = install_startup(5038, QString::fromStdString(adb));
  EXPECT_EQ(path.toStdString(), *services->folder + "/velmora-shared-adb.bat");
  std::string adb_cp850 = adb;
  // The count 8 is in UTF-8 bytes, as the accented letter takes two of them. In cp850 it is the
  // single byte 0x89, and the percent sign is doubled because cmd.exe would otherwise treat it as
  // the start of a variable.
  adb_cp850.replace(adb_cp850.find("Zo\xc3\xab 50%"), 8, "Zo\x89 50%%");
  EXPECT_EQ(bytes_of(path),
            "@echo off\r\nstart \"\" /b \"C:\\Users\\Zo\x89 100%%\\AppData\\Local\\Programs\\Velmora"
            "\\velmoraw.exe\" serve --port 5038 --adb-path \"" +
                adb_cp850 + "\"\r\n");
  EXPECT_TRUE(calls.empty());
}

TEST_F(SharedServerTest, LauncherFallsBackToTheAnsiCodePage) {
  windows();
  // Without a console code page the ANSI one is used, so the same letter is written as 0xEB
  // (cp1252) and not as 0x89 (cp850).
  services->oem.reset();
  runtime = QString::fromUtf8("C:\\Zo\xc3\xab\\velmoraw.exe");
  install_startup(5037, QString::fromStdString(fake_adb()));
  const std::string bytes = bytes_of(QString::fromStdString(*services->folder + "/velmora-shared-adb.bat"));
  EXPECT_NE(bytes.find("\"C:\\Zo\xeb\\velmoraw.exe\" serve --port 5037"), std::string::npos) << bytes;
}

TEST_F(SharedServerTest, LauncherUsesShortPathsWhenTheLongOnesCannotBeEncoded) {
  windows();
  runtime = QString::fromUtf8("C:\\Users\\\xe6\x9d\xb1\xe4\xba\xac\\velmoraw.exe");
  const std::string adb = fake_adb("\xe6\x9d\xb1");
  // The fake maps each long path to its short form. Neither long path can be written in cp850, so
  // both have to be replaced by their ASCII short names in the launcher.
  services->short_paths[runtime.toStdString()] = "C:\\Users\\6771~1\\velmoraw.exe";
  services->short_paths[adb] = "C:\\ADB~1\\adb.exe";
  install_startup(5037, QString::fromStdString(adb));
  EXPECT_EQ(bytes_of(QString::fromStdString(*services->folder + "/velmora-shared-adb.bat")),
            "@echo off\r\nstart \"\" /b \"C:\\Users\\6771~1\\velmoraw.exe\" serve --port 5037 --adb-path "
            "\"C:\\ADB~1\\adb.exe\"\r\n");
}

TEST_F(SharedServerTest, LauncherFailures) {
  const std::string adb = fake_adb();
  posix();
  EXPECT_EQ(error_of([&] { install_startup(5037, QString::fromStdString(adb)); }),
            "Startup install is only supported on Windows.");
  windows();
  // This path has characters outside cp850 and no entry in `short_paths`, so both ways of writing
  // it fail. The message names the code page and points to the startup task.
  runtime = QString::fromUtf8("C:\\Users\\\xe6\x9d\xb1\\velmoraw.exe");  // no short form known
  EXPECT_EQ(error_of([&] { install_startup(5037, QString::fromStdString(adb)); }),
            "the interpreter path cannot be written into a batch file cmd.exe can read (cp850). Use the SYSTEM "
            "startup task instead:  velmora serve --startup-task");
  // The runtime path is still the one that cannot be encoded, yet the APPDATA message is expected:
  // the folder is looked up before the text is encoded.
  services->folder.reset();
  EXPECT_EQ(error_of([&] { install_startup(5037, QString::fromStdString(adb)); }),
            "APPDATA is not set, so this account's Windows Startup folder cannot be located. Use the SYSTEM startup "
            "task instead:  velmora serve --startup-task");
}

TEST_F(SharedServerTest, LauncherIsReplacedAndRemoved) {
  windows();
  const std::string adb = fake_adb();
  *services->folder += "/not/yet/there";
  // The folder was extended by levels that do not exist yet, so the installation has to create
  // them.
  const QString path = install_startup(5037, QString::fromStdString(adb));
  // The file name does not depend on the port, so the second installation overwrites the first and
  // no launcher for 5037 is left behind.
  install_startup(6000, QString::fromStdString(adb));
  EXPECT_NE(bytes_of(path).find("serve --port 6000 --adb-path"), std::string::npos);
  EXPECT_EQ(bytes_of(path).find("5037"), std::string::npos);
  EXPECT_TRUE(uninstall_startup());
  EXPECT_FALSE(QFile::exists(path));
  // With nothing to remove the answer is false, not an error. The same holds below when the folder
  // is unknown or the platform is not Windows.
  EXPECT_FALSE(uninstall_startup());
  services->folder.reset();
  EXPECT_FALSE(uninstall_startup());
  posix();
  EXPECT_FALSE(uninstall_startup());
}

TEST_F(SharedServerTest, BatchEncodingFollowsTheConsole) {
  windows();
  EXPECT_EQ(batch_encoding().toStdString(), "cp850");
  // The order of choice is the console code page, then the ANSI one. Off Windows neither is
  // consulted and the name is utf-8.
  services->oem.reset();
  EXPECT_EQ(batch_encoding().toStdString(), "cp1252");
  posix();
  EXPECT_EQ(batch_encoding().toStdString(), "utf-8");
}

TEST_F(SharedServerTest, ServeLauncherLine) {
  windows();
  // Without an adb path the option is left out altogether. The program path is quoted because it
  // contains a space.
  EXPECT_EQ(serve_launcher(5037, std::nullopt).toStdString(),
            "\"C:\\Program Files\\Velmora\\velmoraw.exe\" serve --port 5037");
  EXPECT_EQ(serve_launcher(5040, QStringLiteral("D:\\adb\\adb.exe")).toStdString(),
            "\"C:\\Program Files\\Velmora\\velmoraw.exe\" serve --port 5040 --adb-path \"D:\\adb\\adb.exe\"");
  // The launcher text doubles every percent sign, the task's command line keeps them.
  EXPECT_EQ(startup_launcher_text(QStringLiteral("\"C:\\%a%\\v.exe\" serve --port 1")).toStdString(),
            "@echo off\r\nstart \"\" /b \"C:\\%%a%%\\v.exe\" serve --port 1\r\n");
}

TEST_F(SharedServerTest, StandaloneExecutableRefusesTheAutomaticStarts) {
  windows();
  // The flag is set after windows(), and apply() then puts the changed hooks into effect.
  hooks.standalone = true;
  apply();
  const std::string adb = fake_adb();
  const std::string first = "The standalone Velmora executable cannot run the headless 'serve' command at startup.";
  const std::string a = error_of([&] { install_startup(5037, QString::fromStdString(adb)); });
  const std::string b = error_of([&] { install_serve_task(5037, true, QString::fromStdString(adb)); });
  // rfind with position 0 finds the text only at the very start, so this is a "starts with" test
  // that leaves the rest of the message open.
  EXPECT_EQ(a.rfind(first, 0), 0u) << a;
  EXPECT_NE(a.find("  velmora serve --startup-task"), std::string::npos) << a;
  EXPECT_EQ(b.rfind(first, 0), 0u) << b;
  // The refusal comes before any schtasks call and before the launcher is written, so nothing is
  // left half installed.
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(QFile::exists(QString::fromStdString(*services->folder + "/velmora-shared-adb.bat")));
}

// ------------------------------------------------------------ the scheduled task

TEST(TaskLastResult, ParsesTheLooseLabel) {
  // The label is matched loosely because schtasks translates its output. A line counts when
  // "result" occurs in any case before its first colon and a value follows; the first such line
  // wins.
  struct Case {
    const char* name;
    std::string output;
    std::string expected;
  };
  // In the long list the padding after the colon shrinks to one space, giving "Last Result:
  // 267011". An empty "Last Result:" is skipped, so the History line is returned. Only the first
  // colon splits label from value, so "0x41301: running" stays whole. "Status: no result yet" has
  // the word on the wrong side and gives an empty string.
  const Case cases[] = {
      {"english list",
       "\r\nFolder: \\\r\nHostName:                             PC1\r\nTaskName:                             "
       "\\VelmoraSharedADB\r\nNext Run Time:                        N/A\r\nStatus:                               "
       "Ready\r\nLast Run Time:                        15/12/2026 08:01:02\r\nLast Result:                          "
       "267011\r\nAuthor:                               PC1\\me\r\n",
       "Last Result: 267011"},
      {"empty value is passed over", "Last Result:   \nHistory Result: 0x1\n", "History Result: 0x1"},
      {"any case, value keeps its colons", "RESULTAT DERNIERE: 0x41301: running\n",
       "RESULTAT DERNIERE: 0x41301: running"},
      {"result only in the value does not count", "Status: no result yet\n", ""},
      {"nothing", "", ""},
      {"no colon", "Last Result 0\n", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_task_last_result(QString::fromStdString(c.output)).toStdString(), c.expected) << c.name;
}

TEST_F(SharedServerTest, TaskIsCreatedStartedAndAwaited) {
  windows();
  const std::string adb = fake_adb();
  // The stub already listens on the port, so the wait after the task is started ends successfully.
  // No query is expected in `calls`, as it is only needed to explain a silent port.
  AdbStub server;
  EXPECT_EQ(install_serve_task(server.port(), true, QString::fromStdString(adb)).toStdString(), "VelmoraSharedADB");
  const QString command = "\"C:\\Program Files\\Velmora\\velmoraw.exe\" serve --port " +
                          QString::number(server.port()) + " --adb-path \"" + QString::fromStdString(adb) + "\"";
  const std::vector<Argv> expected = {task_create_argv(command), task_run_argv()};
  EXPECT_EQ(calls, expected);
  for (const auto& t : timeouts) EXPECT_EQ(t, platform::Millis(30000));
}

// Nothing listens on this port, yet the call succeeds: without the run there is also no wait for
// the server, and /create is the only command.
TEST_F(SharedServerTest, TaskWithoutRunNowIsOnlyCreated) {
  windows();
  EXPECT_EQ(install_serve_task(test::free_port(), false, QString::fromStdString(fake_adb())).toStdString(),
            "VelmoraSharedADB");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0][1], "/create");
}

TEST_F(SharedServerTest, TaskFailures) {
  windows();
  const std::string adb = fake_adb();
  const int silent = test::free_port();
  const std::string p = std::to_string(silent);
  const std::string tail = " (SYSTEM cannot see a per-user install).";
  // An empty `expected_end` asks for an exact match with `expected_start`. Otherwise only the two
  // ends are compared and the advice between them may change freely.
  struct Case {
    const char* name;
    std::function<RunResult(const Argv&)> reply;
    std::string expected_start;
    std::string expected_end;
  };
  // The cases follow the order of the steps: create, run, wait, query. A refusal shows the trimmed
  // stderr, or stdout when stderr is empty, as in the disabled task. The query only adds detail:
  // if it fails, the message goes straight from "after 0s" to the advice.
  const Case cases[] = {
      {"create refused",
       [](const Argv& a) { return result(a[1] == "/create" ? 1 : 0, "", "ERROR: Access is denied.\r\n"); },
       "could not create Scheduled Task VelmoraSharedADB: ERROR: Access is denied.", ""},
      {"create refused silently", [](const Argv& a) { return result(a[1] == "/create" ? 1 : 0); },
       "could not create Scheduled Task VelmoraSharedADB: unknown error", ""},
      {"run refused", [](const Argv& a) { return result(a[1] == "/run" ? 1 : 0, "ERROR: The task is disabled.", ""); },
       "Scheduled Task VelmoraSharedADB was created but could not start: ERROR: The task is disabled.", ""},
      {"port stays silent, with the last result",
       [](const Argv& a) { return result(0, a[1] == "/query" ? "TaskName: x\r\nLast Result: 267011\r\n" : ""); },
       "Scheduled Task VelmoraSharedADB was started but no adb server is listening on port " + p +
           " after 0s \u2014 "
           "Last Result: 267011. ",
       tail},
      {"port stays silent, query fails", [](const Argv& a) { return result(a[1] == "/query" ? 1 : 0); },
       "Scheduled Task VelmoraSharedADB was started but no adb server is listening on port " + p + " after 0s. ", tail},
  };
  for (const auto& c : cases) {
    reply = c.reply;
    // A wait of zero seconds keeps the silent-port cases quick and is what prints as "0s".
    const std::string e =
        error_of([&] { install_serve_task(silent, true, QString::fromStdString(adb), Seconds::whole(0)); });
    EXPECT_EQ(e.rfind(c.expected_start, 0), 0u) << c.name << ": " << e;
    if (!c.expected_end.empty()) {
      EXPECT_GE(e.size(), c.expected_end.size()) << c.name;
      // EXPECT_GE does not end the test, so std::min keeps the subtraction from wrapping round
      // when the message is shorter than the expected tail.
      EXPECT_EQ(e.substr(e.size() - std::min(e.size(), c.expected_end.size())), c.expected_end) << c.name;
    } else {
      EXPECT_EQ(e, c.expected_start) << c.name;
    }
  }
}

TEST_F(SharedServerTest, TaskReadinessWaitsForTheTimeOutAndPrintsIt) {
  windows();
  const auto t0 = std::chrono::steady_clock::now();
  const std::string e = error_of(
      [&] { install_serve_task(test::free_port(), true, QString::fromStdString(fake_adb()), Seconds::decimal(0.6)); });
  const auto elapsed = std::chrono::steady_clock::now() - t0;
  // The fraction must survive in the message: 0.6 is printed as "0.6s", not rounded to whole
  // seconds.
  EXPECT_NE(e.find(" after 0.6s"), std::string::npos) << e;
  // The lower bound lies a little under 600 ms to allow for timer granularity. The upper one is
  // generous for slow machines but still catches a wait that ignores the limit.
  EXPECT_GE(elapsed, std::chrono::milliseconds(550));
  EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
}

TEST_F(SharedServerTest, TaskOffWindowsAndRemoval) {
  posix();
  EXPECT_EQ(error_of([&] { install_serve_task(5037); }), "Scheduled-task install is Windows-only.");
  // Removal off Windows answers false, whereas installation is an error; neither runs schtasks.
  EXPECT_FALSE(uninstall_serve_task());
  EXPECT_TRUE(calls.empty());
  windows();
  reply = [](const Argv&) { return result(0); };
  EXPECT_TRUE(uninstall_serve_task());
  // A non-zero exit is taken as "no such task" and gives false. A time-out says nothing about the
  // task, so it is raised below and not reported as false.
  reply = [](const Argv&) { return result(1, "", "ERROR: The system cannot find the file specified."); };
  EXPECT_FALSE(uninstall_serve_task());
  const std::vector<Argv> expected = {task_delete_argv(), task_delete_argv()};
  EXPECT_EQ(calls, expected);
  reply = [](const Argv&) {
    RunResult r = result(-9);
    r.timed_out = true;
    return r;
  };
  EXPECT_THROW(uninstall_serve_task(), ADBTimeoutError);
}

TEST_F(SharedServerTest, SchedulerTimeOutIsRaised) {
  windows();
  // The time-out already hits /create, the first scheduler command. It keeps its own exception
  // type and is not folded into the "could not create" message.
  reply = [](const Argv&) {
    RunResult r = result(-9);
    r.timed_out = true;
    return r;
  };
  EXPECT_THROW(install_serve_task(5037, true, QString::fromStdString(fake_adb())), ADBTimeoutError);
}

// ------------------------------------------------------------ the machine's LAN addresses

TEST(LanAddresses, RealSourceLeavesOutLoopbackAndIsSorted) {
  // The addresses come from the machine running the test, so only general properties are checked.
  // An empty list passes too, for a machine without a network.
  const auto all = lan_addresses();
  for (const auto& a : all) EXPECT_FALSE(a.startsWith(QLatin1String("127."))) << a.toStdString();
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  // Equal entries are neighbours in a sorted list, so adjacent_find returning the end means that
  // there are no duplicates.
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

}  // namespace
}  // namespace velmora
