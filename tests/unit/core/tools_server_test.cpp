// The adb server's socket protocol against a scripted loopback server, and
// the local server start with stand-in launchers (shell scripts that fail,
// exit quietly or hang), and the stop of every launcher at the program's end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/core_test_util.h"
#include "velmora/exceptions.h"
#include "velmora/interrupt.h"
#include "velmora/platform/tcp.h"
#include "velmora/platform/tcp_test_server.h"
#include "velmora/tools/tools.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using platform::TcpTestServer;
using test::write_script;

// Runs the adb client functions over real loopback sockets and the server start against real shell
// scripts. In the protocol tests, scripted_server checks the length-prefixed request and plays
// back fixed bytes, and the test looks at the optional, bool or exception that comes out. The
// start tests share a fixture with a directory and a port per test; launcher and test signal each
// other through its files pid, child, args and release. The last start error, the interrupt flag
// and the tool search overrides outlive a single call, so tests that set the flag or the overrides
// reset them at the end. The permanent stop of all launchers runs in a process of its own.
TEST(AdbRequest, LengthIsFourLowerCaseHexDigits) {
  // The prefix counts the request's bytes in hexadecimal: host:version has 12, so 000c, and
  // host:track-devices-l has 20, so 0014.
  EXPECT_EQ(encode_adb_request("host:version"), "000chost:version");
  EXPECT_EQ(encode_adb_request("host:devices-l"), "000ehost:devices-l");
  EXPECT_EQ(encode_adb_request("host:track-devices-l"), "0014host:track-devices-l");
  EXPECT_EQ(encode_adb_request(""), "0000");
  // 255 is the largest length with two digits, so this shows both the zero padding and the lower
  // case.
  EXPECT_EQ(encode_adb_request(std::string(255, 'x')).substr(0, 4), "00ff");
}

// A server that checks the request and then writes `reply` in pieces of
// `piece` bytes with a pause between them (one TCP segment each).
std::unique_ptr<TcpTestServer> scripted_server(std::string expected_request, std::string reply, std::size_t piece = 0,
                                               std::shared_ptr<std::atomic<int>> requests = nullptr) {
  // The handler runs after this function has returned, so it must capture copies; references to
  // the parameters would dangle.
  return std::make_unique<TcpTestServer>([=](TcpTestServer::Connection& c) {
    // A client may hang up before the script is played out; the read or write that then throws
    // just ends this conversation.
    try {
      const std::string len = c.read_exact(4);
      // The length is read as base 16, so 000c asks for exactly 12 more bytes; read as decimal, it
      // would stop at the c and give 0.
      const std::string req = c.read_exact(std::stoul(len, nullptr, 16));
      if (requests) ++*requests;
      // A wrong request is refused in the protocol's own form, where 0014 is the 20 bytes of the
      // message. A test that expects success therefore checks the request text as well.
      if (req != expected_request) {
        c.write_all("FAIL0014unknown host service");
        return;
      }
      // Zero stands for the whole reply in one write. It needs its own branch, because a loop step
      // of 0 would never advance.
      if (piece == 0) {
        c.write_all(reply);
      } else {
        for (std::size_t i = 0; i < reply.size(); i += piece) {
          c.write_all(reply.substr(i, piece));
          std::this_thread::sleep_for(15ms);
        }
      }
    } catch (...) {
    }
  });
}

TEST(AdbServerProtocol, StatusAndFrameArrivingOneBytePerSegment) {
  // Twelve bytes with 15 ms after each take about 180 ms, well inside the 2 s limit, so a failure
  // here means that a short read was taken for a complete one.
  auto version = scripted_server("host:version", "OKAY00040029", 1);
  EXPECT_TRUE(is_adb_server_alive("127.0.0.1", version->port(), Seconds::whole(2)));
  auto server = scripted_server("host:devices-l", "OKAY0014emulator-5554\tdevice", 1);
  const auto payload = adb_server_query("127.0.0.1", server->port(), "host:devices-l", Seconds::whole(5));
  // An empty optional must end the test here, since the next line dereferences it.
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(*payload, "emulator-5554\tdevice");
}

// An empty string means that the server answered and has nothing to list; nullopt is kept for a
// query that failed, and callers need to tell the two apart.
TEST(AdbServerProtocol, ZeroLengthFrameIsAnEmptyList) {
  auto server = scripted_server("host:devices-l", "OKAY0000");
  const auto payload = adb_server_query("127.0.0.1", server->port(), "host:devices-l", Seconds::whole(2));
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(*payload, "");
}

TEST(AdbServerProtocol, FailuresAreNothingNeverErrors) {
  struct Case {
    const char* what;
    std::string reply;
  };
  // Each reply breaks off or goes wrong at another stage: OK is half a status, OKAY00 holds two of
  // the four length digits, and 0010 promises 16 bytes where only the 5 of short follow.
  const std::vector<Case> cases = {
      {"refusal", "FAIL0019device 'nosuch' not found"}, {"closed before status", "OK"},
      {"length not hexadecimal", "OKAYzz12abc"},        {"closed inside the frame", "OKAY0010short"},
      {"closed inside the length", "OKAY00"},
  };
  for (const auto& c : cases) {
    auto server = scripted_server("host:devices-l", c.reply);
    EXPECT_EQ(adb_server_query("127.0.0.1", server->port(), "host:devices-l", Seconds::whole(2)), std::nullopt)
        << c.what;
  }
  // Nobody listening.
  const int port = test::free_port();
  EXPECT_EQ(adb_server_query("127.0.0.1", port, "host:devices-l", Seconds::decimal(0.5)), std::nullopt);
  EXPECT_FALSE(is_adb_server_alive("127.0.0.1", port, Seconds::decimal(0.25)));
}

// Because scripted_server refuses every request but the expected one, the first check proves the
// request text together with the handling of OKAY.
TEST(AdbServerProtocol, ProbeSendsTheVersionRequestAndNeedsOkay) {
  auto ok = scripted_server("host:version", "OKAY00040029");
  EXPECT_TRUE(is_adb_server_alive("127.0.0.1", ok->port()));
  auto fail = scripted_server("host:version", "FAIL0004nope");
  EXPECT_FALSE(is_adb_server_alive("127.0.0.1", fail->port()));
  auto wrong = scripted_server("host:other", "OKAY");  // answers FAIL to host:version
  EXPECT_FALSE(is_adb_server_alive("127.0.0.1", wrong->port()));
}

TEST(AdbServerProtocol, ProbeOfASilentServerEndsWithinItsTimeout) {
  // The server accepts and reads, so connecting succeeds and it is the missing answer that the
  // probe has to give up on.
  TcpTestServer silent([](TcpTestServer::Connection& c) {
    try {
      c.read_some();  // never answers; returns when the client goes
    } catch (...) {
    }
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(is_adb_server_alive("127.0.0.1", silent.port(), Seconds::decimal(0.25)));
  // The margin over the 0.25 s time-out is wide so that a busy machine does not fail the test.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

// A frame split around a read time-out: lost without retry, kept with it.
TEST(AdbServerProtocol, RecvExactRetriesTimeoutsOnlyWhenAsked) {
  // Two of the four length digits come at once and the rest 300 ms later, while the clients below
  // read with a 100 ms time-out. The last sleep keeps the connection open, so the frame has to end
  // by its length and not by the close.
  auto server = std::make_unique<TcpTestServer>([](TcpTestServer::Connection& c) {
    try {
      c.write_all("00");
      std::this_thread::sleep_for(300ms);
      c.write_all("05hello");
      std::this_thread::sleep_for(500ms);
    } catch (...) {
    }
  });
  {
    auto client = platform::TcpClient::connect("127.0.0.1", server->port(), 2000ms);
    client->set_timeout(100ms);
    // The two digits already received are gone once this throws, so the connection cannot be read
    // on from the start of a frame.
    EXPECT_THROW(recv_exact(*client, 4), platform::TcpTimeout);
  }
  {
    auto client = platform::TcpClient::connect("127.0.0.1", server->port(), 2000ms);
    client->set_timeout(100ms);
    // The read has to sit through about three time-outs and keep the digits it has: 00 and 05 join
    // to 0005, which is the length of hello.
    const auto frame = read_adb_frame(*client, /*retry_timeouts=*/true);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(*frame, "hello");
  }
  {
    auto client = platform::TcpClient::connect("127.0.0.1", server->port(), 2000ms);
    // Asking for zero bytes gives an empty string, neither a time-out nor the end of the stream.
    EXPECT_EQ(recv_exact(*client, 0), std::string());
  }
}

TEST(AdbServerProtocol, OpenThenReadSeveralFrames) {
  // The pieces join to one stream with the frames abc, an empty one and xy. The empty frame stands
  // in the middle because it must not be taken for the end.
  auto server = scripted_server("host:track-devices-l",
                                "OKAY0003abc0000"
                                "0002xy");
  // Opening consumes the OKAY only, so the first frame is still there for read_adb_frame.
  auto client = adb_server_open("127.0.0.1", server->port(), "host:track-devices-l", Seconds::whole(2));
  EXPECT_EQ(read_adb_frame(*client), std::optional<std::string>("abc"));
  EXPECT_EQ(read_adb_frame(*client), std::optional<std::string>(""));
  EXPECT_EQ(read_adb_frame(*client), std::optional<std::string>("xy"));
  EXPECT_EQ(read_adb_frame(*client), std::nullopt);  // closed between frames: the end
  // This server expects another request and so answers FAIL. Opening reports that by an exception,
  // whereas adb_server_query turns the same refusal into nullopt.
  auto refused = scripted_server("host:other", "");
  EXPECT_THROW(adb_server_open("127.0.0.1", refused->port(), "host:track-devices-l", Seconds::whole(2)),
               AdbServerError);
}

// ---------------------------------------------------------------- server start

TEST(StartServer, LauncherArguments) {
  // 5037 is adb's default port and is left out; another port has to be named with -P ahead of the
  // command.
  EXPECT_EQ(start_server_argv("/x/adb", 5037), (std::vector<std::string>{"/x/adb", "start-server"}));
  EXPECT_EQ(start_server_argv("/x/adb", 5038), (std::vector<std::string>{"/x/adb", "-P", "5038", "start-server"}));
}

// Base of the start tests. A launcher writes its pid first, and TearDown creates the release file
// and waits for that pid to go, so no script runs on into the next test.
class EnsureServer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test::make_temp_dir("ensure");
    port = test::free_port();
  }
  void TearDown() override {
    // Let every stand-in launcher end before the next test.
    test::touch_exe(dir + "/release");
    // Tests that launched nothing have no pid file, and there is then no process to wait for.
    if (test::file_exists(dir + "/pid")) {
      const pid_t pid = test::read_pid(dir + "/pid");
      EXPECT_TRUE(test::wait_until([&] { return !test::process_alive(pid); })) << "launcher left running";
    }
  }
  // A launcher that records its arguments and pid, then runs `body`.
  std::string launcher(const std::string& body) {
    // The pid file is overwritten but args is appended to, one argument per line, so a second
    // launch shows up as extra lines.
    return write_script(dir + "/adb",
                        "echo $$ > '" + dir + "/pid'\nprintf '%s\\n' \"$@\" >> '" + dir + "/args'\n" + body);
  }
  std::string release_wait() {
    // The loop is bounded at 1000 rounds of 0.01 s, so a launcher that is never released still
    // ends by itself after somewhat more than 10 s.
    return "i=0; while [ ! -e '" + dir + "/release' ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done";
  }
  std::string dir;
  int port = 0;
};

struct LauncherCase {
  const char* what;
  std::string body;  // %WAIT% is replaced by a wait for the test's release
  Seconds timeout;
  std::string error;  // %PORT% is replaced by the port
  // Limits in seconds on how long the call may take. Launchers that exit at once still have a
  // minimum of 0.7 s, because the call goes on looking for a server for a while, yet it must give
  // up long before its 10 s time-out.
  double min_s, max_s;
};

TEST_F(EnsureServer, LaunchersThatNeverBringTheServerUp) {
  // The expected errors show the order of choice: printed text comes first, even after a time-out,
  // then the exit code, then the time-out message. Line ends, tabs and runs of blanks in the text
  // shrink to one blank, and stderr is joined to stdout.
  const std::vector<LauncherCase> cases = {
      {"exits 1 after printing several lines",
       "echo '* daemon not running; starting now at tcp:%PORT%'\n"
       "echo 'error: could not install *smartsocket* listener:   Address already in use'\n"
       "printf '\\tfailed to start daemon\\n\\n' >&2\nexit 1",
       Seconds::whole(10),
       "* daemon not running; starting now at tcp:%PORT% error: could not install *smartsocket* listener: Address "
       "already in use failed to start daemon",
       0.7, 3.0},
      {"exits 0 without a server and without output", "exit 0", Seconds::whole(10),
       "adb start-server exited with code 0", 0.7, 3.0},
      {"exits 3 silently", "exit 3", Seconds::whole(10), "adb start-server exited with code 3", 0.7, 3.0},
      {"hangs silently", "%WAIT%", Seconds::decimal(2.5), "ADB server did not become ready on port %PORT% within 2.5s",
       2.4, 4.5},
      {"hangs after printing", "echo 'starting daemon...'\n%WAIT%", Seconds::whole(1), "starting daemon...", 0.9, 3.0},
  };
  auto fill = [this](std::string s) {
    for (auto [key, value] :
         {std::pair<std::string, std::string>{"%PORT%", std::to_string(port)}, {"%WAIT%", release_wait()}}) {
      // The search starts again from the front after each replacement, so this ends only because
      // no value contains its own key.
      for (auto at = s.find(key); at != std::string::npos; at = s.find(key)) s.replace(at, key.size(), value);
    }
    return s;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A release file from the previous row would let a hanging launcher exit at once, and old
    // lines in args would look like a second launch.
    std::filesystem::remove(dir + "/release");
    std::filesystem::remove(dir + "/args");
    const std::string adb = launcher(fill(c.body));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(ensure_adb_server(adb, c.timeout, port));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(last_adb_server_error(), fill(c.error));
    EXPECT_GE(took, c.min_s);
    EXPECT_LE(took, c.max_s);
    // The exact text also proves that the launcher was started just once.
    EXPECT_EQ(test::read_text(dir + "/args"), "-P\n" + std::to_string(port) + "\nstart-server\n");
    const pid_t pid = test::read_pid(dir + "/pid");
    test::touch_exe(dir + "/release");
    // The next row rewrites the script and the pid file, so this launcher has to be gone first.
    EXPECT_TRUE(test::wait_until([&] { return !test::process_alive(pid); }));
  }
}

TEST_F(EnsureServer, ALauncherStillRunningAtTheDeadlineIsStoppedWithItsGroup) {
  // The launcher waits on a child of its own, which records its pid.
  const std::string adb = launcher("sleep 60 & echo $! > '" + dir + "/child'\nwait");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(ensure_adb_server(adb, Seconds::whole(1), port));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_EQ(last_adb_server_error(), "ADB server did not become ready on port " + std::to_string(port) + " within 1s");
  ASSERT_TRUE(test::file_exists(dir + "/child"));
  // Checked without waiting: the launcher must already be gone when the call returns.
  EXPECT_FALSE(test::process_alive(test::read_pid(dir + "/pid"))) << "the launcher outlived the call";
  const pid_t child = test::read_pid(dir + "/child");
  // The child would sleep for 60 s, so its end within 1 s shows that the stop reached the whole
  // group and not just the shell. This process is not its parent and can only poll for its end.
  EXPECT_TRUE(test::wait_until([&] { return !test::process_alive(child); }, 1000ms)) << "its child is left";
}

TEST_F(EnsureServer, TheProgramsEndStopsEveryLauncherAndLetsNoNewOneStart) {
  // This style runs the binary again for the death test instead of going on in a fork of a process
  // that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a process of its own: once stopped, this process starts no launcher.
  EXPECT_EXIT(
      {
        auto fail = [](const char* why) {
          // A failed expectation in the child process would not count in the parent, so the reason
          // goes to stderr and the exit code 1 fails the EXPECT_EXIT.
          std::fprintf(stderr, "%s\n", why);
          std::_Exit(1);
        };
        auto hanging = [&](const std::string& name) {
          // Two launchers run at the same time, so each gets a directory of its own. The child
          // file is written last; once it exists, the pid file is there too.
          return write_script(
              dir + "/" + name + "/adb",
              "echo $$ > '" + dir + "/" + name + "/pid'\nsleep 60 & echo $! > '" + dir + "/" + name + "/child'\nwait");
        };
        auto pid_of = [&](const std::string& name, const char* file) {
          return test::read_pid(dir + "/" + name + "/" + file);
        };
        // A server that answers once the first launcher runs; that launcher
        // goes on after the answer, as during a server's first USB scan.
        TcpTestServer up_once_launched([&](TcpTestServer::Connection& c) {
          try {
            c.read_exact(std::stoul(c.read_exact(4), nullptr, 16));
            // The first probe has to fail, or nothing would be launched; the answer turns to OKAY
            // once the launcher has recorded its child.
            c.write_all(test::file_exists(dir + "/scan/child") ? "OKAY" : "FAIL0000");
          } catch (...) {
          }
        });
        if (!ensure_adb_server(hanging("scan"), Seconds::whole(10), up_once_launched.port()))
          fail("the server did not come up");
        if (!test::process_alive(pid_of("scan", "pid"))) fail("the launcher of an answering server was stopped");
        // A second launcher that a call is still waiting on.
        auto waiting = std::async(std::launch::async,
                                  [&] { return ensure_adb_server(hanging("wait"), Seconds::whole(30), port); });
        if (!test::wait_until([&] { return test::file_exists(dir + "/wait/child"); })) fail("no second launch");

        const auto t0 = std::chrono::steady_clock::now();
        stop_adb_launchers();
        if (std::chrono::steady_clock::now() - t0 > 2s) fail("the stop took too long");
        for (const std::string name : {"scan", "wait"}) {
          // The launchers must be gone as soon as the stop returns, while their children get up to
          // 1 s to disappear.
          if (test::process_alive(pid_of(name, "pid"))) fail("a launcher is left");
          if (!test::wait_until([&] { return !test::process_alive(pid_of(name, "child")); }, 1000ms))
            fail("a launcher's child is left");
        }
        if (waiting.wait_for(5s) != std::future_status::ready || waiting.get()) fail("the waiting call went on");

        if (ensure_adb_server(hanging("late"), Seconds::whole(5), test::free_port())) fail("a late start succeeded");
        if (test::file_exists(dir + "/late/pid")) fail("a launcher started after the stop");
        if (last_adb_server_error() != "adb start-server was not started: the program is ending")
          fail(last_adb_server_error().c_str());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(EnsureServer, LauncherWritingALotNeverBlocksOnItsOutput) {
  // 400 KB, far more than a pipe holds, then exit 1: the error is the start
  // of the output and comes as soon as the launcher is gone.
  const std::string adb = launcher("i=0; while [ $i -lt 4000 ]; do printf '%0100d\\n' $i; i=$((i+1)); done; exit 1");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(ensure_adb_server(adb, Seconds::whole(10), port));
  // If nobody emptied the pipe, the script would block in printf and last until the 10 s time-out;
  // ending sooner shows that its output was drained.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  const std::string err = last_adb_server_error();
  // The error text is cut to 360 characters.
  EXPECT_EQ(err.size(), 360u);
  // The first line is the number 0 padded to 100 digits; its line end becomes a blank, and the
  // second line begins with 0 again, which makes 102 characters.
  EXPECT_EQ(err.substr(0, 102), std::string(100, '0') + " " + "0");
}

TEST_F(EnsureServer, InterruptEndsTheWaitWithoutKillingTheLauncher) {
  const std::string adb = launcher(release_wait());
  // The interrupt is held back until the pid file exists, so it strikes while the call is waiting
  // on a running launcher and not before the launch.
  auto interrupter = std::async(std::launch::async, [&] {
    test::wait_until([&] { return test::file_exists(dir + "/pid"); });
    request_interrupt();
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_THROW(ensure_adb_server(adb, Seconds::whole(10), port), UserInterrupt);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  // The interrupter must have finished before the flag is cleared, or a late request could carry
  // over into the next test.
  interrupter.get();
  clear_interrupt();
  EXPECT_TRUE(test::process_alive(test::read_pid(dir + "/pid")));  // left to end by itself
}

TEST_F(EnsureServer, RunningServerAnswersWithoutALaunchAndClearsTheError) {
  const std::string adb = launcher("exit 1");
  // A failed start comes first so that there is an error for the later success to clear.
  ASSERT_FALSE(ensure_adb_server(adb, Seconds::whole(5), port));
  ASSERT_NE(last_adb_server_error(), "");
  // With the old record removed, an args file at the end could come only from a new launch.
  std::filesystem::remove(dir + "/args");
  auto server = scripted_server("host:version", "OKAY00040029");
  EXPECT_TRUE(ensure_adb_server(adb, Seconds::whole(5), server->port()));
  EXPECT_EQ(last_adb_server_error(), "");
  EXPECT_FALSE(test::file_exists(dir + "/args"));
}

TEST_F(EnsureServer, NoAdbAnywhere) {
  // PATH, HOME and the search overrides all point at places without adb, so an adb installed on
  // the test machine cannot be found.
  test::ScopedEnv path("PATH", dir + "/empty");
  test::ScopedEnv home("HOME", dir);
  ToolSearchOverrides o;
  o.system_root = dir + "/nothing";
  o.program_dirs = std::vector<std::string>{};
  set_tool_search_overrides_for_tests(o);
  // A tool found earlier could still be in the cache and hide the new overrides.
  clear_tools_cache();
  EXPECT_FALSE(ensure_adb_server(dir + "/missing-adb", Seconds::whole(5), port));
  // The guidance goes through the same 360-character cut as launcher output.
  EXPECT_EQ(last_adb_server_error(), QString::fromStdString(adb_guidance()).left(360).toStdString());
  // The overrides would stay in force for later tests, so they are taken back and the cache is
  // emptied again.
  set_tool_search_overrides_for_tests(std::nullopt);
  clear_tools_cache();
}

}  // namespace
}  // namespace velmora
