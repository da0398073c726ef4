// The device tab's concurrency tools: the adb gate and the command
// dispatcher.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/gui/event_wait.h"
#include "velmora/exceptions.h"
#include "velmora/gui/pages/adb_gate.h"
#include "velmora/gui/pages/device_command_dispatcher.h"
#include "velmora/util/log.h"

// Exercises the gate and the dispatcher with real threads, holding work at known points instead of
// relying on timing. A test blocks a job or command on a Latch, waits until an atomic flag shows
// that it is running, then submits, closes or stops while that state is fixed, and opens the latch
// to let it end. Outcomes of dispatcher commands arrive on the test's own thread while it sits in
// wait_until, so the plain variables that callbacks write need no lock. The Dispatcher fixture
// owns the dispatchers and ends their threads after each test body; RecordingSink captures what
// the dispatcher logs.
Q_DECLARE_METATYPE(velmora::OperationResult<bool>)

namespace velmora::gui {
namespace {

using test::wait_until;
using namespace std::chrono_literals;

// A latch a test opens to let blocked commands or jobs go on.
class Latch {
 public:
  // The flag is set under the mutex so that a waiter can't check it, miss the change and then
  // sleep through the notification. The lock is dropped before notify_all, so woken threads don't
  // run straight into a held mutex. Nothing sets the flag back: a wait() after open() returns at
  // once.
  void open() {
    {
      std::lock_guard lock(m_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Records every log record of one logger.
class RecordingSink : public log::Sink {
 public:
  void write(const log::Record& r) override {
    std::lock_guard lock(m_);
    records.push_back(r);
  }
  // Returns a copy made under the lock, so a test can walk the records while other threads still
  // log.
  std::vector<log::Record> snapshot() {
    std::lock_guard lock(m_);
    return records;
  }

 private:
  std::mutex m_;
  std::vector<log::Record> records;
};

// ---------------------------------------------------------------- gate

TEST(AdbGate, SlotCountBelowOneBecomesOne) {
  for (int slots : {0, -3}) {
    auto gate = AdbGate::create(slots);
    EXPECT_EQ(gate->free_slots(), 1) << slots;
  }
}

TEST(AdbGate, ThirdWrappedJobWaitsUntilASlotComesBackAlsoAfterAnError) {
  auto gate = AdbGate::create(2);
  Latch first_may_end, second_may_end;
  std::atomic<int> running{0};
  // The wrapped job keeps its parameters, so one wrapper serves both calls: the first raises once
  // its latch opens, the second returns 1. Latches go in by pointer because their mutex can't be
  // copied.
  auto blocking = gate->wrap([&](Latch* latch, bool raise) {
    ++running;
    latch->wait();
    --running;
    if (raise) throw std::runtime_error("boom");
    return 1;
  });
  // launch::async forces a thread of its own. A deferred future would not run until asked, and
  // wait_for would report deferred instead of timeout.
  auto a = std::async(std::launch::async, [&] { return blocking(&first_may_end, true); });
  auto b = std::async(std::launch::async, [&] { return blocking(&second_may_end, false); });
  // Both slots must be taken before the third job is started, or that job could get a slot
  // legitimately.
  ASSERT_TRUE(wait_until([&] { return running.load() == 2; }));
  std::atomic<bool> third_ran{false};
  auto third = std::async(std::launch::async, gate->wrap([&] {
    third_ran = true;
    return 3;
  }));
  EXPECT_EQ(third.wait_for(150ms), std::future_status::timeout) << "a third job ran beside two";
  EXPECT_FALSE(third_ran.load());
  // The first job raises: its error passes through and its slot comes back.
  first_may_end.open();
  EXPECT_THROW(a.get(), std::runtime_error);
  // The second job is still blocked here, so the third can only have run on the slot the raising
  // job gave back.
  EXPECT_EQ(third.get(), 3);
  second_may_end.open();
  EXPECT_EQ(b.get(), 1);
  EXPECT_EQ(gate->free_slots(), 2);
}

// Two holders fill the gate and two more jobs queue behind them, so close() has to wake more than
// one waiter. It must leave the holders alone: they return their values as usual, and their slots
// are counted as free again afterwards.
TEST(AdbGate, CloseWakesWaitersWithGateClosedAndRefusesEveryLaterAcquire) {
  auto gate = AdbGate::create(2);
  Latch holders_may_end;
  std::atomic<int> holding{0};
  auto hold = gate->wrap([&] {
    ++holding;
    holders_may_end.wait();
    return QStringLiteral("finished");
  });
  auto h1 = std::async(std::launch::async, hold);
  auto h2 = std::async(std::launch::async, hold);
  ASSERT_TRUE(wait_until([&] { return holding.load() == 2; }));
  std::atomic<int> waiter_ran{0};
  auto waiter = gate->wrap([&] { ++waiter_ran; });
  auto w1 = std::async(std::launch::async, waiter);
  auto w2 = std::async(std::launch::async, waiter);
  EXPECT_EQ(w1.wait_for(100ms), std::future_status::timeout);
  gate->close();
  for (auto* w : {&w1, &w2}) {
    // A bounded wait comes first, because get() on a waiter that was not woken would hang the
    // test.
    ASSERT_EQ(w->wait_for(2s), std::future_status::ready) << "a waiter was not woken";
    try {
      w->get();
      ADD_FAILURE() << "a waiter ran after close";
    } catch (const GateClosed& e) {
      EXPECT_STREQ(e.what(), "the device tab was closed");
      // current_exception() is only set inside the handler, so the text shown to users is checked
      // here: error_line puts the type label in front of the message.
      EXPECT_EQ(error_line(std::current_exception()), QStringLiteral("_GateClosed: the device tab was closed"));
    }
  }
  EXPECT_EQ(waiter_ran.load(), 0);
  // Jobs that held slots finish normally.
  holders_may_end.open();
  EXPECT_EQ(h1.get(), QStringLiteral("finished"));
  EXPECT_EQ(h2.get(), QStringLiteral("finished"));
  // Slots are free now, yet a closed gate refuses at once.
  EXPECT_EQ(gate->free_slots(), 2);
  EXPECT_THROW(gate->acquire(), GateClosed);
  EXPECT_EQ(gate->free_slots(), 2) << "a refused acquire consumed a slot";
}

// The slot is taken by the constructor and given back when the exception unwinds the inner scope,
// so the count goes 1, 0, 1.
TEST(AdbGate, ScopedSlotGivesTheSlotBackOnEveryExit) {
  auto gate = AdbGate::create(1);
  try {
    AdbGate::Slot slot(gate);
    EXPECT_EQ(gate->free_slots(), 0);
    throw std::runtime_error("leave");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(gate->free_slots(), 1);
}

TEST(AdbGate, WorkerJobWaitingOnAClosedGateFailsNamingTheClosedTab) {
  auto gate = AdbGate::create(1);
  AdbGate::Slot held(gate);  // the only slot is taken: the job waits
  JobList jobs;
  bool ran = false;
  QString failure;
  bool finished = false;
  // The job runs on a worker and reports back through the two callbacks. Either one sets finished,
  // so a wrong success ends the wait too and then shows up in the checks on ran and failure.
  run_job(
      jobs, gate->wrap([&ran] {
        ran = true;
        return 1;
      }),
      [&](int) { finished = true; },
      [&](const JobError& error) {
        failure = error.text();
        finished = true;
      });
  EXPECT_FALSE(wait_until([&] { return finished; }, 100)) << "the job did not wait for the slot";
  gate->close();
  ASSERT_TRUE(wait_until([&] { return finished; }));
  EXPECT_FALSE(ran);
  EXPECT_EQ(failure, QStringLiteral("_GateClosed: the device tab was closed"));
}

// ---------------------------------------------------------------- dispatcher

class Dispatcher : public ::testing::Test {
 protected:
  // Stops each dispatcher again even if its test already did, so a second stop() must be harmless.
  // A dispatcher whose thread never started passes as well, since QThread::wait returns true for
  // such a thread.
  void TearDown() override {
    // Every dispatcher a test made has ended before it goes.
    for (auto& d : made_) {
      d->stop();
      ASSERT_TRUE(d->wait(5000));
    }
  }
  // The pointer handed out stays valid when made_ grows, because the vector holds unique_ptrs and
  // moving those doesn't move the dispatchers.
  DeviceCommandDispatcher* make(int max_pending = 256) {
    made_.push_back(std::make_unique<DeviceCommandDispatcher>(max_pending));
    return made_.back().get();
  }
  std::vector<std::unique_ptr<DeviceCommandDispatcher>> made_;
};

// The command being run no longer counts against the limit. With max_pending 256, one runs and 256
// wait, so 257 are accepted; 0 and -5 both act as 1, so 2 are accepted. The next submit returns
// false, calls on_fail before it returns and leaves submitted as it was.
TEST_F(Dispatcher, FullQueueRefusesSynchronouslyAndCountsOnlyAccepted) {
  struct Row {
    int max_pending;
    int capacity;
  };
  for (const Row row : {Row{256, 256}, Row{0, 1}, Row{-5, 1}}) {
    SCOPED_TRACE(row.max_pending);
    auto* d = make(row.max_pending);
    // Shared with the command, which may still be inside wait() when this loop pass ends and drops
    // its own reference.
    auto gate = std::make_shared<Latch>();
    std::atomic<bool> blocking{false};
    ASSERT_TRUE(d->submit([gate, &blocking] {
      blocking = true;
      gate->wait();
    }));
    // Until the first command has left the queue it would take up one of the places counted below.
    ASSERT_TRUE(wait_until([&] { return blocking.load(); }));
    for (int i = 0; i < row.capacity; ++i) ASSERT_TRUE(d->submit([] {})) << i;
    EXPECT_EQ(d->submitted, row.capacity + 1);
    QString refused;
    bool returned = true;
    returned = d->submit([] {}, {.on_fail = [&](const QString& m) { refused = m; }});
    EXPECT_FALSE(returned);
    EXPECT_EQ(refused, QStringLiteral("device command queue is full; wait for the device to catch up"));
    EXPECT_EQ(d->submitted, row.capacity + 1);
    gate->open();
  }
}

// Priorities 10, 0 and 5 belong to ids 0, 1 and 2. Sorting them upwards would give 1, 2, 0 and
// downwards 0, 2, 1, so neither sort can pass for the order of submission.
TEST_F(Dispatcher, PriorityNeverChangesTheOrder) {
  auto* d = make();
  std::mutex m;
  std::vector<int> order;
  std::vector<int> delivered;
  int n = 0;
  for (int priority : {10, 0, 5}) {
    const int id = n++;
    d->submit(
        [&, id] {
          // order is written on the dispatcher's thread and needs the lock; delivered is only
          // touched on the test's thread.
          std::lock_guard lock(m);
          order.push_back(id);
          return id;
        },
        {.on_done = [&](int v) { delivered.push_back(v); }, .priority = priority});
  }
  ASSERT_TRUE(wait_until([&] { return delivered.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(delivered, (std::vector<int>{0, 1, 2}));
}

TEST_F(Dispatcher, OutcomesRunOnTheUiThreadAndARaisingCommandReachesOnFail) {
  auto* d = make();
  QString failure;
  QThread* done_thread = nullptr;
  QThread* command_thread = nullptr;
  d->submit([] { throw ADBTimeoutError("too slow"); },
            {.on_done = [] { ADD_FAILURE(); }, .on_fail = [&](const QString& m) { failure = m; }});
  d->submit([&] { command_thread = QThread::currentThread(); },
            {.on_done = [&] { done_thread = QThread::currentThread(); }});
  // Waiting for the second outcome is enough: commands run and report in the order submitted, so
  // the first one's failure has been delivered by then.
  ASSERT_TRUE(wait_until([&] { return done_thread != nullptr; }));
  EXPECT_EQ(failure, QStringLiteral("ADBTimeoutError: too slow"));
  EXPECT_EQ(done_thread, QThread::currentThread());
  EXPECT_NE(command_thread, QThread::currentThread());
}

// A result that says it failed is still a returned value. Only a command that throws goes to
// on_fail, so on_done has to look at success itself.
TEST_F(Dispatcher, FailedSafeModeResultGoesToOnDone) {
  auto* d = make();
  bool done = false, failed = false;
  d->submit(
      [] {
        return OperationResult<bool>::failed(QStringLiteral("keyevent"),
                                             std::make_exception_ptr(ADBError("device gone")));
      },
      {.on_done =
           [&](const OperationResult<bool>& v) {
             done = true;
             EXPECT_FALSE(v.success);
           },
       .on_fail = [&](const QString&) { failed = true; }});
  ASSERT_TRUE(wait_until([&] { return done || failed; }));
  EXPECT_TRUE(done);
  EXPECT_FALSE(failed);
}

TEST_F(Dispatcher, StopWhileRunningDropsTheWaitingAndEveryCallback) {
  auto* d = make();
  auto gate = std::make_shared<Latch>();
  std::atomic<bool> running{false}, finished{false};
  std::atomic<int> waiting_ran{0};
  int callbacks = 0;
  d->submit(
      [gate, &running, &finished] {
        running = true;
        gate->wait();
        finished = true;
      },
      {.on_done = [&] { ++callbacks; }, .on_fail = [&](const QString&) { ++callbacks; }});
  // The first command must have left the queue, or stop() would drop it with the waiting ones.
  ASSERT_TRUE(wait_until([&] { return running.load(); }));
  for (int i = 0; i < 3; ++i)
    d->submit([&] { ++waiting_ran; },
              {.on_done = [&] { ++callbacks; }, .on_fail = [&](const QString&) { ++callbacks; }});
  d->stop();  // never waits: the command is still blocked here
  EXPECT_TRUE(d->isRunning());
  gate->open();
  ASSERT_TRUE(wait_until([&] { return d->isFinished(); }));
  // Outcomes already posted would show now.
  wait_until([] { return false; }, 100);
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(waiting_ran.load(), 0);
  EXPECT_EQ(callbacks, 0);
  QString refused;
  // A refusal after stop() also reaches on_fail before submit returns, unlike the outcomes of
  // accepted commands, which stop() silences.
  EXPECT_FALSE(d->submit([] {}, {.on_fail = [&](const QString& m) { refused = m; }}));
  EXPECT_EQ(refused, QStringLiteral("device command queue is closing"));
}

// One command runs and two fill the queue of two. Ending the thread therefore can't depend on
// finding a free place in the queue, and the two waiting commands are dropped unrun.
TEST_F(Dispatcher, StopOnAFullQueueStillEndsTheThread) {
  auto* d = make(2);
  auto gate = std::make_shared<Latch>();
  std::atomic<bool> running{false};
  std::atomic<int> ran{0};
  d->submit([gate, &running] {
    running = true;
    gate->wait();
  });
  ASSERT_TRUE(wait_until([&] { return running.load(); }));
  ASSERT_TRUE(d->submit([&] { ++ran; }));
  ASSERT_TRUE(d->submit([&] { ++ran; }));
  d->stop();
  gate->open();
  ASSERT_TRUE(wait_until([&] { return d->isFinished(); }));
  EXPECT_EQ(ran.load(), 0);
}

// The thread starts with the first accepted command, not with the dispatcher. Stopped before that,
// it is neither running nor finished, and the refused command is not counted.
TEST_F(Dispatcher, StopBeforeAnyCommandStartsNoThread) {
  auto* d = make();
  d->stop();
  QString refused;
  EXPECT_FALSE(d->submit([] {}, {.on_fail = [&](const QString& m) { refused = m; }}));
  EXPECT_EQ(refused, QStringLiteral("device command queue is closing"));
  EXPECT_FALSE(d->isRunning());
  EXPECT_FALSE(d->isFinished());
  EXPECT_EQ(d->submitted, 0);
}

TEST_F(Dispatcher, CallbackOfADeletedReceiverIsSkippedWithOneDebugRecord) {
  auto sink = std::make_shared<RecordingSink>();
  auto& logger = log::Logger::get("velmora.gui.device_commands");
  // The skip is recorded at debug level, so the logger has to let that level through to the sink.
  logger.set_level(log::Level::Debug);
  logger.add_sink(sink);
  auto* d = make();
  auto gate = std::make_shared<Latch>();
  auto* label = new QLabel();
  bool called = false;
  d->submit(
      [gate] {
        gate->wait();
        return 7;
      },
      {.on_done = [&](int) { called = true; }, .receiver = label});
  // The label goes while the command is still held at the latch, so its outcome can't be delivered
  // before the receiver is gone.
  delete label;
  gate->open();
  // A later command's outcome proves the earlier one has been delivered.
  bool later = false;
  d->submit([] {}, {.on_done = [&] { later = true; }});
  ASSERT_TRUE(wait_until([&] { return later; }));
  logger.remove_sink(sink);
  EXPECT_FALSE(called);
  int skipped = 0;
  for (const auto& r : sink->snapshot()) {
    if (r.message.startsWith(QStringLiteral("device command callback skipped: "))) {
      ++skipped;
      EXPECT_EQ(r.level, log::Level::Debug);
      EXPECT_TRUE(r.message.contains(QStringLiteral("QLabel"))) << r.message.toStdString();
    }
  }
  EXPECT_EQ(skipped, 1);
}

// The exception from the first callback must be caught at delivery: left alone it would leave
// through Qt's event loop and the second callback would not run. It is recorded as an error with
// the exception's text.
TEST_F(Dispatcher, ACallbackThatThrowsIsLoggedAndLaterDeliveriesGoOn) {
  auto sink = std::make_shared<RecordingSink>();
  auto& logger = log::Logger::get("velmora.gui.device_commands");
  logger.add_sink(sink);
  auto* d = make();
  d->submit([] {}, {.on_done = [] { throw std::runtime_error("callback broke"); }});
  bool later = false;
  d->submit([] {}, {.on_done = [&] { later = true; }});
  ASSERT_TRUE(wait_until([&] { return later; }));
  logger.remove_sink(sink);
  bool logged = false;
  for (const auto& r : sink->snapshot())
    if (r.level == log::Level::Error && r.message.startsWith(QStringLiteral("device command callback failed")) &&
        r.message.contains(QStringLiteral("callback broke")))
      logged = true;
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace velmora::gui
