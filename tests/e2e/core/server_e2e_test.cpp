// The local adb server start and the version banner with Debian's real adb,
// on private ports that the tests kill at the end.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/core_test_util.h"
#include "support/handler_peer.h"
#include "support/test_env.h"
#include "velmora/platform/process.h"
#include "velmora/tools/tools.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

constexpr const char* REAL_ADB = "/usr/bin/adb";

// adb server processes serving `port` ("adb -L tcp:PORT fork-server server ...").
int server_processes(int port) {
  int count = 0;
  DIR* proc = ::opendir("/proc");
  if (!proc) return -1;
  const std::string listen = "tcp:" + std::to_string(port);
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string all = test::read_file(std::string("/proc/") + e->d_name + "/cmdline");
    std::vector<std::string> args;
    std::string cur;
    for (char c : all) {
      if (c == '\0') {
        args.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    bool fork_server = false, ours = false;
    for (const auto& a : args) {
      fork_server |= a == "fork-server";
      ours |= a == listen;
    }
    if (fork_server && ours) ++count;
  }
  ::closedir(proc);
  return count;
}

// Ends the private server; repeated while a server process for the port is
// left (a failed run may have launched more than one).
void kill_server(int port) {
  for (int round = 0; round < 5; ++round) {
    platform::ProcessOptions o;
    o.argv = {REAL_ADB, "-P", std::to_string(port), "kill-server"};
    platform::RunOptions r;
    r.timeout = 10000ms;
    platform::run(o, r);
    if (test::wait_until([&] { return server_processes(port) == 0; }, 2000ms)) return;
  }
}

class RealAdbServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::file_exists(REAL_ADB)) GTEST_SKIP() << "Debian's adb is not installed";
    port = test::free_port();
    dir = test::make_temp_dir("e2e-server");
  }
  void TearDown() override {
    if (port) {
      kill_server(port);
      EXPECT_EQ(server_processes(port), 0) << "server left running on port " << port;
    }
  }
  int port = 0;
  std::string dir;
};

// Several threads ask at once on a cold machine: one launch, one server.
TEST_F(RealAdbServer, ConcurrentCallersJoinOneLaunch) {
  const std::string log = dir + "/launches";
  const std::string wrapper =
      test::write_script(dir + "/adb", "echo \"$*\" >> '" + log + "'\nexec " + std::string(REAL_ADB) + " \"$@\"");
  ASSERT_FALSE(is_adb_server_alive("127.0.0.1", port));
  constexpr int N = 6;
  std::barrier start(N);
  std::vector<std::future<bool>> calls;
  for (int i = 0; i < N; ++i)
    calls.push_back(std::async(std::launch::async, [&] {
      start.arrive_and_wait();
      return ensure_adb_server(wrapper, Seconds::whole(12), port);
    }));
  for (auto& c : calls) EXPECT_TRUE(c.get());
  EXPECT_EQ(last_adb_server_error(), "");
  EXPECT_TRUE(is_adb_server_alive("127.0.0.1", port));
  EXPECT_EQ(test::read_text(log), "-P " + std::to_string(port) + " start-server\n");
  EXPECT_EQ(server_processes(port), 1);

  // Up already: no second launch.
  EXPECT_TRUE(ensure_adb_server(wrapper, Seconds::whole(12), port));
  EXPECT_EQ(test::read_text(log), "-P " + std::to_string(port) + " start-server\n");

  // The real server answers the protocol requests.
  const auto devices = adb_server_query("127.0.0.1", port, "host:devices-l", Seconds::whole(2));
  ASSERT_TRUE(devices.has_value());
  EXPECT_EQ(*devices, "");  // no device attached to a private server
  const auto version = adb_server_query("127.0.0.1", port, "host:version", Seconds::whole(2));
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(*version, "0029");
}

TEST_F(RealAdbServer, VersionBannerAndNumber) {
  EXPECT_EQ(adb_version(std::string(REAL_ADB)), "Android Debug Bridge version 1.0.41");
  const auto number = parse_adb_version_output(adb_version_output(REAL_ADB));
  ASSERT_TRUE(number.has_value());
  EXPECT_EQ(*number, (Version{29, 0, 6}));
}

// The escape hatch through the real adb and a private server: the server
// options are on the command line, the server is reached and listed.
TEST_F(RealAdbServer, EscapeHatchTalksToThePrivateServer) {
  ASSERT_TRUE(ensure_adb_server(std::string(REAL_ADB), Seconds::whole(12), port));
  ADBConfig::Fields f;
  f.adb_path = QString::fromLatin1(REAL_ADB);
  f.adb_server_port = port;
  ADBHandler h(ADBConfig::make_shared(f));
  const auto r = h.adb({"devices"}, {.timeout = Seconds::whole(15)});
  ASSERT_TRUE(r.success);
  EXPECT_EQ(r.value->exit_code, 0);
  EXPECT_EQ(r.value->text(), QStringLiteral("List of devices attached"));
  EXPECT_EQ(r.value->command, QStringLiteral("devices"));
  // A serial that does not exist: adb's own refusal, exit 1, as a result.
  ADBHandler missing(ADBConfig::make_shared(f), {.serial = QStringLiteral("nosuch-serial")});
  const auto none = missing.adb({"get-state"}, {.timeout = Seconds::whole(15)});
  EXPECT_EQ(none.value->exit_code, 1);
  EXPECT_TRUE(none.value->err.contains(QStringLiteral("nosuch-serial"))) << none.value->err.toStdString();
}

// adb client processes of this test still running with `word` on their command line.
int clients_with(const std::string& word, int port) {
  int count = 0;
  DIR* proc = ::opendir("/proc");
  if (!proc) return -1;
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    if (!test::process_alive(std::atoi(e->d_name))) continue;
    std::string all = test::read_file(std::string("/proc/") + e->d_name + "/cmdline");
    for (auto& c : all)
      if (c == '\0') c = ' ';
    if (all.find(word) != std::string::npos && all.find(" " + std::to_string(port) + " ") != std::string::npos) ++count;
  }
  ::closedir(proc);
  return count;
}

// A real adb command that never ends by itself (no device ever comes): the
// time-out kills and reaps the client, in raising and in safe mode.
TEST_F(RealAdbServer, CommandOutlivingItsTimeoutIsKilled) {
  ASSERT_TRUE(ensure_adb_server(std::string(REAL_ADB), Seconds::whole(12), port));
  ADBConfig::Fields f;
  f.adb_path = QString::fromLatin1(REAL_ADB);
  f.adb_server_port = port;
  {
    // The process count sees such a client while it runs.
    platform::ProcessOptions o;
    o.argv = {REAL_ADB, "-P", std::to_string(port), "wait-for-device"};
    auto waiting = platform::ChildProcess::start(o);
    EXPECT_TRUE(test::wait_until([&] { return clients_with("wait-for-device", port) == 1; }));
    waiting->close();
  }
  ADBHandler raising(ADBConfig::make_shared(f));
  const auto t0 = std::chrono::steady_clock::now();
  try {
    raising.adb({"wait-for-device"}, {.timeout = Seconds::decimal(1.0)});
    FAIL() << "expected ADBTimeoutError";
  } catch (const ADBTimeoutError& e) {
    EXPECT_STREQ(e.what(), "adb command timed out after 1.0s: 'wait-for-device'");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
  EXPECT_EQ(clients_with("wait-for-device", port), 0);

  test::Lines lines;
  ADBHandler safe(ADBConfig::make_shared(f), {.log_callback = lines.callback(), .safe = true});
  const auto r = safe.adb({"wait-for-device"}, {.timeout = Seconds::whole(1)});
  EXPECT_FALSE(r.success);
  EXPECT_EQ(error_type_name(r.error), QStringLiteral("ADBTimeoutError"));
  EXPECT_EQ(lines.starting(QStringLiteral("[ERROR]")),
            QStringList{QStringLiteral("[ERROR] adb failed: adb command timed out after 1s: 'wait-for-device'")});
  EXPECT_EQ(clients_with("wait-for-device", port), 0);
  // The server itself is untouched by the kill.
  EXPECT_TRUE(is_adb_server_alive("127.0.0.1", port));
}

}  // namespace
}  // namespace velmora
