// A watch on a child's end, the same on every system: the notice comes on a
// thread of the seam's once the child has ended (by itself, killed, or while
// a process it started keeps its streams open), leaves the status to be
// read, and never comes once the watch was cancelled or the child destroyed,
// from whichever thread and however close to the end that happens.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "contract_support.h"
#include "velmora/platform/process.h"

namespace velmora::platform::contract {
namespace {

// What one watch's callback saw.
class Notice {
 public:
  // The callback: records the child's status at that moment and the thread.
  std::function<void()> callback(ChildProcess* child = nullptr) {
    return [this, child] {
      std::optional<int> status;
      if (child) status = child->poll();
      std::lock_guard<std::mutex> lock(m_);
      ++calls_;
      status_ = status;
      thread_ = std::this_thread::get_id();
      cv_.notify_all();
    };
  }
  bool wait(std::chrono::milliseconds limit = 15s) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, limit, [this] { return calls_ > 0; });
  }
  int calls() {
    std::lock_guard<std::mutex> lock(m_);
    return calls_;
  }
  std::optional<int> status() {
    std::lock_guard<std::mutex> lock(m_);
    return status_;
  }
  std::thread::id thread() {
    std::lock_guard<std::mutex> lock(m_);
    return thread_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int calls_ = 0;
  std::optional<int> status_;
  std::thread::id thread_;
};

TEST(ExitWatchContract, TheNoticeComesOnceTheChildHasEndedAndLeavesItsStatusToBeRead) {
  // A child that sleeps a little, then ends by itself.
  auto c = ChildProcess::start(child({"sleep", "300"}));
  Notice notice;
  auto watch = c->watch_exit(notice.callback(c.get()));
  ASSERT_TRUE(notice.wait()) << "no notice of the end";
  EXPECT_EQ(notice.status(), std::optional<int>(0)) << "the child had ended when the callback ran";
  EXPECT_NE(notice.thread(), std::this_thread::get_id());
  EXPECT_EQ(c->wait(10s), std::optional<int>(0));

  // The watch reaps nothing: the exit code is still there for the owner.
  auto coded = ChildProcess::start(child({"exit", "7"}));
  Notice told;
  auto watch_coded = coded->watch_exit(told.callback());
  ASSERT_TRUE(told.wait());
  EXPECT_EQ(coded->poll(), std::optional<int>(7));
  EXPECT_EQ(told.calls(), 1);

  // A child that has ended, and been reaped, before it is watched.
  auto ended = ChildProcess::start(child({"exit", "5"}));
  ASSERT_EQ(ended->wait(10s), std::optional<int>(5));
  Notice late;
  auto watch_late = ended->watch_exit(late.callback(ended.get()));
  ASSERT_TRUE(late.wait());
  EXPECT_EQ(late.status(), std::optional<int>(5));
}

TEST(ExitWatchContract, AKilledChildIsToldOfAndARunningOneIsNot) {
  HoldWatch hold;
  auto c = ChildProcess::start(child({"hold", std::to_string(hold.port())}));
  Notice notice;
  auto watch = c->watch_exit(notice.callback(c.get()));
  ASSERT_TRUE(hold.wait_held(1));
  // Running and holding its connection: nothing told.
  EXPECT_EQ(notice.calls(), 0);
  EXPECT_TRUE(c->running());
  c->kill();
  ASSERT_TRUE(notice.wait());
  ASSERT_TRUE(notice.status().has_value());
  EXPECT_NE(*notice.status(), 0);
  EXPECT_EQ(notice.calls(), 1);
}

TEST(ExitWatchContract, AChildWhoseOwnChildKeepsItsStreamsOpenIsToldOfWhenItEnds) {
  HoldWatch hold;
  auto c = ChildProcess::start(child({"leave", std::to_string(hold.port())}));
  Notice notice;
  auto watch = c->watch_exit(notice.callback(c.get()));
  ASSERT_TRUE(hold.wait_held(1)) << "the child's child never connected";
  ASSERT_TRUE(notice.wait()) << "the end of a child whose streams stay open was not told";
  EXPECT_EQ(notice.status(), std::optional<int>(0));
  // Its output has not ended: the process it left behind still holds it.
  EXPECT_EQ(read_until(*c, Stream::Stdout, "left\n"), "left\n");
  Bytes more;
  EXPECT_EQ(c->read(Stream::Stdout, more, Millis(0)), ReadStatus::Timeout);
  // A kill reaches what it left behind.
  c->kill();
  EXPECT_TRUE(hold.wait_ended(1));
}

TEST(ExitWatchContract, ACancelledWatchAndADestroyedChildNeverCall) {
  std::atomic<int> cancelled_calls{0};
  std::atomic<int> destroyed_calls{0};
  Notice sentinel;
  {
    auto c = ChildProcess::start(child({"sleep", "60000"}));
    auto cancelled = c->watch_exit([&] { ++cancelled_calls; });
    auto dropped = c->watch_exit([&] { ++cancelled_calls; });
    auto kept = c->watch_exit(sentinel.callback());
    cancelled->cancel();
    dropped.reset();
    c->kill();
    ASSERT_TRUE(sentinel.wait());
    // Destroying the child ends every watch it still has; what was to come
    // from the cancelled ones would have come before.
    c.reset();
    EXPECT_EQ(cancelled_calls.load(), 0);
    cancelled->cancel();  // a second cancel, after the child went, is harmless
  }
  {
    // The child goes while it runs; the process ends with it.
    auto c = ChildProcess::start(child({"sleep", "60000"}));
    auto watch = c->watch_exit([&] { ++destroyed_calls; });
    c.reset();
    watch->cancel();
    watch.reset();
  }
  EXPECT_EQ(destroyed_calls.load(), 0);
  EXPECT_EQ(sentinel.calls(), 1);
}

TEST(ExitWatchContract, ACancelOrADestroyRacingTheEndEitherWinsOrWaitsForTheCallbackToFinish) {
  enum class Way { CancelTheWatch, DestroyTheChild };
  for (const Way way : {Way::CancelTheWatch, Way::DestroyTheChild}) {
    // Kept by every callback: one that came too late still finds it.
    auto late = std::make_shared<std::atomic<int>>(0);
    for (int round = 0; round < 40; ++round) {
      auto c = ChildProcess::start(child({"exit", "0"}));
      auto returned = std::make_shared<std::atomic<bool>>(false);
      auto watch = c->watch_exit([late, returned] {
        if (*returned) ++*late;
        // Long enough that an end which does not wait for it returns first.
        std::this_thread::sleep_for(5ms);
        if (*returned) ++*late;
      });
      // From another thread, at a moment that moves from round to round
      // across the child's end.
      std::thread ender([&] {
        std::this_thread::sleep_for(std::chrono::microseconds(round * 250));
        if (way == Way::CancelTheWatch)
          watch->cancel();
        else
          c.reset();
        *returned = true;
      });
      ender.join();
      c.reset();
      watch.reset();
    }
    EXPECT_EQ(late->load(), 0) << (way == Way::CancelTheWatch ? "cancel" : "destroy");
  }
}

TEST(ExitWatchContract, ACallbackMayCancelItsOwnWatchAndDestroyTheChild) {
  auto c = ChildProcess::start(child({"exit", "3"}));
  std::unique_ptr<ExitWatch> watch;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::optional<int> status;
  {
    std::lock_guard<std::mutex> lock(m);
    watch = c->watch_exit([&] {
      std::lock_guard<std::mutex> inner(m);
      watch->cancel();
      watch.reset();
      status = c->poll();
      c.reset();
      done = true;
      cv.notify_all();
    });
  }
  std::unique_lock<std::mutex> lock(m);
  ASSERT_TRUE(cv.wait_for(lock, 15s, [&] { return done; })) << "the callback did not finish";
  EXPECT_EQ(status, std::optional<int>(3));
  EXPECT_FALSE(watch);
  EXPECT_FALSE(c);
}

TEST(ExitWatchContract, ManyWatchesOnManyChildrenAreEachToldOnce) {
  constexpr int children = 24;
  constexpr int per_child = 3;
  std::vector<std::unique_ptr<ChildProcess>> running;
  std::vector<std::unique_ptr<Notice>> notices;
  std::vector<std::unique_ptr<ExitWatch>> watches;
  for (int i = 0; i < children; ++i) {
    running.push_back(ChildProcess::start(child({"exit", std::to_string(i)})));
    for (int k = 0; k < per_child; ++k) {
      notices.push_back(std::make_unique<Notice>());
      watches.push_back(running.back()->watch_exit(notices.back()->callback(running.back().get())));
    }
  }
  for (std::size_t n = 0; n < notices.size(); ++n) {
    ASSERT_TRUE(notices[n]->wait()) << "watch " << n << " was not told";
    EXPECT_EQ(notices[n]->status(), std::optional<int>(static_cast<int>(n) / per_child)) << "watch " << n;
  }
  watches.clear();
  running.clear();
  for (const auto& n : notices) EXPECT_EQ(n->calls(), 1);
}

}  // namespace
}  // namespace velmora::platform::contract
