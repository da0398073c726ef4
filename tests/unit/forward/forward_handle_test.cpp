// Forward handles that outlive their handler or are closed from several
// threads: a handle never reaches a destroyed handler, and copies closed at
// once remove their rule exactly once. Also built with ThreadSanitizer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "support/fakeadb_env.h"
#include "support/test_env.h"
#include "velmora/core/handler.h"
#include "velmora/util/json.h"

using namespace velmora;
using velmora::test::FakeAdb;
using Json = nlohmann::json;

namespace {

std::shared_ptr<ADBHandler> handler_for(const QString& serial) {
  ADBConfig::Fields f;
  f.serial = serial;
  f.adb_path = QString::fromStdString(FakeAdb::path());
  f.adb_server_port = 15998;
  return std::make_shared<ADBHandler>(ADBConfig::make_shared(f), HandlerOptions{});
}

Json rule(const std::string& command, const std::string& out) {
  return {{"command", command}, {"stdout", out}, {"stderr", ""}, {"exit_code", 0}};
}

long removals(const FakeAdb& adb) {
  const auto all = adb.commands();
  return std::count_if(all.begin(), all.end(),
                       [](const std::string& c) { return c.find("forward --remove tcp:5000") != std::string::npos; });
}

const Json RULES = {{"rules", {rule("^forward tcp:5000 tcp:6000$", ""), rule("^forward --remove tcp:5000$", "")}}};

// Waits until every thread has arrived, so that the closes start together.
class StartLine {
 public:
  explicit StartLine(int threads) : left_(threads) {}
  void arrive_and_wait() {
    left_.fetch_sub(1);
    while (left_.load() > 0) std::this_thread::yield();
  }

 private:
  std::atomic<int> left_;
};

TEST(ForwardHandleLifetime, ClosingAfterTheHandlerIsGoneRunsNothingAndKeepsTheHandleOpen) {
  FakeAdb adb(RULES);
  auto h = handler_for(QStringLiteral("SER1"));
  ForwardHandle handle = h->forward(QStringLiteral("tcp:5000"), QStringLiteral("tcp:6000")).unwrap();
  ForwardHandle copy = handle;
  h.reset();  // the only owner: the handler is destroyed here

  EXPECT_FALSE(handle.close());
  EXPECT_FALSE(copy.close());
  EXPECT_FALSE(handle.closed());
  EXPECT_EQ(handle.to_text(), QStringLiteral("<ForwardHandle forward tcp:5000 -> tcp:6000>"));
  EXPECT_EQ(removals(adb), 0);
  EXPECT_EQ(adb.commands().size(), 1u);  // only the forward itself
}

TEST(ForwardHandleLifetime, AScopedBlockLeftAfterTheHandlerIsGoneDoesNothing) {
  FakeAdb adb(RULES);
  auto h = handler_for(QStringLiteral("SER1"));
  {
    ScopedForward scope(h->forward(QStringLiteral("tcp:5000"), QStringLiteral("tcp:6000")).unwrap());
    h.reset();
  }
  EXPECT_EQ(removals(adb), 0);
}

TEST(ForwardHandleLifetime, CopiesClosedOnSeveralThreadsAtOnceRemoveTheRuleOnce) {
  FakeAdb adb(RULES);
  auto h = handler_for(QStringLiteral("SER1"));
  const ForwardHandle handle = h->forward(QStringLiteral("tcp:5000"), QStringLiteral("tcp:6000")).unwrap();
  constexpr int THREADS = 4;
  StartLine start(THREADS);
  std::vector<int> answers(THREADS, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i)
    threads.emplace_back([&, i, copy = handle]() mutable {
      start.arrive_and_wait();
      answers[i] = copy.close() ? 1 : 0;
    });
  for (auto& t : threads) t.join();

  EXPECT_THAT(answers, ::testing::Each(1));
  EXPECT_TRUE(handle.closed());
  EXPECT_EQ(removals(adb), 1);
}

TEST(ForwardHandleLifetime, AHandlerDestroyedWhileACopyClosesEitherLetsItFinishOrMakesItANoOp) {
  FakeAdb adb(RULES);
  auto h = handler_for(QStringLiteral("SER1"));
  const ForwardHandle handle = h->forward(QStringLiteral("tcp:5000"), QStringLiteral("tcp:6000")).unwrap();
  StartLine start(2);
  bool removed = false;
  std::thread closer([&, copy = handle]() mutable {
    start.arrive_and_wait();
    removed = copy.close();
  });
  start.arrive_and_wait();
  h.reset();
  closer.join();

  // A close that had begun ran to its end on a live handler; one that came
  // later found no handler and ran nothing.
  EXPECT_EQ(removals(adb), removed ? 1 : 0);
  EXPECT_EQ(handle.closed(), removed);
}

}  // namespace
