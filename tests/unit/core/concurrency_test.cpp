// One handler called from many threads at once. The stand-in adb only
// succeeds when several of its copies run at the same moment, so a state
// lock held across a child makes the runs fail; callbacks and the
// provisioning hook call back into the handler, so a lock held across them
// deadlocks (caught by a watchdog); callback swaps racing with emitters break
// without the lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "support/core_test_util.h"
#include "support/handler_peer.h"
#include "velmora/tools/tools.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Peer = ADBHandlerTestPeer;

// Runs `body` on a thread and ends the test program when it does not finish
// in time: a deadlock cannot be unwound.
void with_watchdog(std::chrono::seconds limit, const std::function<void()>& body) {
  auto done = std::async(std::launch::async, body);
  if (done.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "deadlock: the handler's state lock was held across a callback or child\n");
    std::_Exit(1);
  }
  done.get();
}

class HandlerConcurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test::make_temp_dir("conc");
    std::filesystem::create_directories(dir + "/started");
    // Exits 0 only when `group` copies overlapped; prints the serial it got.
    adb = test::write_script(dir + "/adb", "group=$(cat '" + dir +
                                               "/group')\n"
                                               "mkdir -p \"" +
                                               dir + "/started/$group\"; touch \"" + dir +
                                               "/started/$group/$$\"\n"
                                               "i=0; while [ \"$(ls '" +
                                               dir +
                                               "/started/'\"$group\" | wc -l)\" -lt 4 ]; do\n"
                                               "  i=$((i+1)); [ $i -gt 500 ] && exit 1; sleep 0.01\n"
                                               "done\n"
                                               "echo \"$2\"");
  }
  void set_group(int g) {
    FILE* f = std::fopen((dir + "/group").c_str(), "w");
    std::fprintf(f, "%d\n", g);
    std::fclose(f);
  }
  std::string dir, adb;
};

TEST_F(HandlerConcurrency, ChildrenRunInParallelWhileStateChanges) {
  ADBConfig::Fields f;
  f.adb_path = QString::fromStdString(adb);
  f.serial = QStringLiteral("SER-1");
  auto h = std::make_shared<ADBHandler>(ADBConfig::make_shared(f));
  std::atomic<long> delivered{0};
  std::atomic<bool> stop{false};

  // A callback that re-enters the handler while it is being called.
  auto reentrant = [h_weak = std::weak_ptr<ADBHandler>(h), &delivered](const QString&) {
    if (auto hh = h_weak.lock()) {
      EXPECT_EQ(hh->serial(), QStringLiteral("SER-1"));
      (void)hh->config_snapshot();
    }
    ++delivered;
  };
  h->set_log_callback(reentrant);

  with_watchdog(60s, [&] {
    std::vector<std::thread> churn;
    // Swap callbacks with large captures (heap-held) while others emit.
    churn.emplace_back([&] {
      int n = 0;
      while (!stop) {
        std::vector<int> ballast(64, n++);
        if (n % 2)
          h->set_log_callback([ballast, &delivered](const QString&) { delivered += ballast.empty() ? 0 : 1; });
        else
          h->set_log_callback(reentrant);
      }
    });
    for (int e = 0; e < 2; ++e)
      churn.emplace_back([&] {
        while (!stop) Peer::emit_line(*h, log::Level::Debug, QStringLiteral("tick"));
      });
    churn.emplace_back([&] {
      while (!stop) {
        EXPECT_EQ(h->serial(), QStringLiteral("SER-1"));
        EXPECT_EQ(h->adb_path(), QString::fromStdString(adb));
      }
    });

    for (int round = 0; round < 5; ++round) {
      set_group(round);
      std::vector<std::future<CommandResult>> runs;
      for (int i = 0; i < 4; ++i)
        runs.push_back(std::async(std::launch::async, [&, i] {
          return Peer::logged_run(*h, QStringLiteral("probe"), {"shell", QStringLiteral("w%1").arg(i)});
        }));
      for (int i = 0; i < 4; ++i) {
        const CommandResult r = runs[i].get();
        EXPECT_EQ(r.exit_code, 0) << "round " << round << ": the children did not overlap";
        EXPECT_EQ(r.text(), QStringLiteral("SER-1"));
        EXPECT_EQ(r.device, QStringLiteral("SER-1"));
        EXPECT_EQ(r.command, QStringLiteral("shell w%1").arg(i));
      }
    }
    stop = true;
    for (auto& t : churn) t.join();
  });
  EXPECT_GT(delivered.load(), 0);
}

TEST_F(HandlerConcurrency, LookupAndProvisioningNeverHoldTheLock) {
  const std::string home = test::make_temp_dir("home");
  test::ScopedEnv env_home("HOME", home);
  test::ScopedEnv env_path("PATH", dir + "/nopath");
  ToolSearchOverrides o;
  o.system_root = dir + "/sys";
  o.program_dirs = std::vector<std::string>{};
  set_tool_search_overrides_for_tests(o);
  clear_tools_cache();

  std::shared_ptr<ADBHandler> h;
  test::Lines lines;
  std::atomic<int> calls{0};
  set_adb_provisioning_hook([&](const std::function<void(const QString&)>& notify) {
    ++calls;
    // Reads handler state and logs through it while the look-up is under way.
    EXPECT_EQ(h->serial(), QStringLiteral("SER-2"));
    notify(QStringLiteral("fetching"));
    test::write_script(home + "/.velmora/tools/platform-tools/adb", "echo \"$2\"");
    return ProvisionOutcome{};
  });
  h = std::make_shared<ADBHandler>(
      ADBHandler::Options{.serial = QStringLiteral("SER-2"), .log_callback = lines.callback()});
  with_watchdog(30s, [&] {
    std::vector<std::future<QString>> paths;
    for (int i = 0; i < 6; ++i) paths.push_back(std::async(std::launch::async, [&] { return h->adb_path(); }));
    for (auto& p : paths) EXPECT_EQ(p.get(), QString::fromStdString(home + "/.velmora/tools/platform-tools/adb"));
  });
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(lines.all(), QStringList{QStringLiteral("[INFO] fetching")});
  set_adb_provisioning_hook(nullptr);
  set_tool_search_overrides_for_tests(std::nullopt);
  clear_tools_cache();
}

}  // namespace
}  // namespace velmora
