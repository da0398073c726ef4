// Worker jobs: outcomes on the UI thread, owners that close (or are
// deleted) while their jobs run, the parking registry, and unwrap.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "support/gui/event_wait.h"
#include "velmora/exceptions.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/toolkit/qtutil.h"

namespace velmora::gui {
namespace {

using test::wait_until;

// Collects every Qt message while a test runs; the jobs tests expect none
// (in particular no "QThread: Destroyed while thread is still running").
class MessageLog {
 public:
  MessageLog() {
    current() = this;
    previous_ = qInstallMessageHandler(&MessageLog::handle);
  }
  ~MessageLog() {
    qInstallMessageHandler(previous_);
    current() = nullptr;
  }
  QStringList messages() {
    std::lock_guard<std::mutex> lock(m_);
    return messages_;
  }

 private:
  static MessageLog*& current() {
    static MessageLog* log = nullptr;
    return log;
  }
  static void handle(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (MessageLog* log = current()) {
      std::lock_guard<std::mutex> lock(log->m_);
      log->messages_ << text;
    }
  }
  QtMessageHandler previous_ = nullptr;
  std::mutex m_;
  QStringList messages_;
};

// A gate a job's function waits on, so a test decides when it finishes.
struct Gate {
  std::promise<void> promise;
  std::shared_future<void> future = promise.get_future().share();
  void open() { promise.set_value(); }
};

class Jobs : public ::testing::Test {
 protected:
  void TearDown() override {
    // Every job of the test has gone; nothing else may be left parked.
    EXPECT_TRUE(wait_until([] { return parked_threads().isEmpty(); }));
    EXPECT_EQ(log_.messages(), QStringList());
  }
  MessageLog log_;
};

// A widget that owns jobs the way device tabs and pages do.
class Owner : public QWidget {
 public:
  JobList jobs;
  int outcomes = 0;
};

TEST_F(Jobs, TheOutcomeArrivesOnTheUiThreadThenTheJobLeavesItsListAndIsDeleted) {
  JobList jobs;
  int got = 0;
  bool on_ui_thread = false;
  int listed_at_outcome = -1;
  std::atomic<bool> ran_on_worker{false};
  QThread* ui = QThread::currentThread();
  QPointer<FunctionThread> job = run_job(
      jobs,
      [&] {
        ran_on_worker = QThread::currentThread() != ui;
        return 42;
      },
      [&](int v) {
        got = v;
        on_ui_thread = QThread::currentThread() == ui;
        listed_at_outcome = jobs.size();
      });
  ASSERT_TRUE(job);
  EXPECT_EQ(job->parent(), nullptr);
  EXPECT_EQ(jobs.size(), 1);
  ASSERT_TRUE(wait_until([&] { return job.isNull(); }));
  EXPECT_TRUE(ran_on_worker);
  EXPECT_EQ(got, 42);
  EXPECT_TRUE(on_ui_thread);
  EXPECT_EQ(listed_at_outcome, 1);  // reported before it left the list
  EXPECT_TRUE(jobs.empty());
}

TEST_F(Jobs, AFailingFunctionDeliversOneFailTextWithTheErrorTypeNameAndNoDone) {
  struct Case {
    const char* name;
    std::function<bool()> function;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"library error", []() -> bool { throw ADBTimeoutError("too slow"); }, "ADBTimeoutError: too slow"},
      {"unwrap of false", [] { return unwrap(false); }, "RuntimeError: device rejected the command"},
      {"bad argument", []() -> bool { throw std::invalid_argument("port must be a number"); },
       "ValueError: port must be a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobList jobs;
    int dones = 0;
    QStringList fails;
    QPointer<FunctionThread> job = run_job(
        jobs, c.function, [&](bool) { ++dones; }, [&](const JobError& e) { fails << e.text(); });
    ASSERT_TRUE(wait_until([&] { return job.isNull(); }));
    EXPECT_EQ(dones, 0);
    EXPECT_EQ(fails, QStringList{c.expected});
  }
}

TEST_F(Jobs, AJobWithoutCallbacksStillFinishesAndIsDeleted) {
  JobList jobs;
  bool ran = false;
  QPointer<FunctionThread> ok = run_job(jobs, [&] { ran = true; });
  QPointer<FunctionThread> bad = run_job(jobs, []() -> int { throw std::runtime_error("dropped"); });
  ASSERT_TRUE(wait_until([&] { return ok.isNull() && bad.isNull(); }));
  EXPECT_TRUE(ran);
  EXPECT_TRUE(jobs.empty());
}

TEST_F(Jobs, ResultRecordsCrossAsRegisteredMetatypes) {
  JobList jobs;
  CommandResult got;
  QPointer<FunctionThread> job = run_job(
      jobs,
      [] {
        CommandResult r;
        r.command = "shell echo hi";
        r.out = QString("hi\n");
        return r;
      },
      [&](const CommandResult& r) { got = r; });
  ASSERT_TRUE(wait_until([&] { return job.isNull(); }));
  EXPECT_EQ(got.command, "shell echo hi");
  EXPECT_EQ(got.text(), "hi");
  for (const char* name : {"velmora::CommandResult", "velmora::TransferResult", "velmora::StreamResult"})
    EXPECT_NE(QMetaType::type(name), QMetaType::UnknownType) << name;
}

TEST_F(Jobs, CloseJobsNeverWaitsAndALaterFinishCallsNothing) {
  JobList jobs;
  Gate gate;
  int callbacks = 0;
  std::atomic<bool> started{false};
  QPointer<FunctionThread> job = run_job(
      jobs,
      [&started, f = gate.future] {
        started = true;
        f.wait();
        return 1;
      },
      [&](int) { ++callbacks; }, [&](const JobError&) { ++callbacks; });
  ASSERT_TRUE(wait_until([&] { return started.load(); }));

  close_jobs(jobs);
  // It returned while the job still runs: the registry alone keeps it.
  EXPECT_TRUE(jobs.empty());
  EXPECT_TRUE(thread_running(job.data()));
  EXPECT_TRUE(parked_threads().contains(job.data()));

  gate.open();
  ASSERT_TRUE(wait_until([&] { return job.isNull(); }));
  EXPECT_EQ(callbacks, 0);
  EXPECT_TRUE(jobs.empty());
  EXPECT_FALSE(thread_running(job.data()));
}

TEST_F(Jobs, ATypedValueArrivesWholeWithoutBeingRegistered) {
  // A record no metatype knows, with a list and text that would not survive
  // a box unchanged if the box were the wrong one.
  struct Listing {
    QStringList names;
    std::vector<long long> sizes;
    std::optional<QString> error;
  };
  JobList jobs;
  std::optional<Listing> got;
  bool on_ui_thread = false;
  QThread* ui = QThread::currentThread();
  QPointer<FunctionThread> job = run_job(
      jobs,
      [] {
        return Listing{{"-rf; $(reboot)", "it's \"x\"\n<b>"}, {0, 1LL << 40}, std::nullopt};
      },
      [&](Listing l) {
        on_ui_thread = QThread::currentThread() == ui;
        got = std::move(l);
      });
  static_assert(std::is_same_v<decltype(run_job(jobs, [] { return Listing{}; })), Job<Listing>*>);
  ASSERT_TRUE(wait_until([&] { return job.isNull(); }));
  ASSERT_TRUE(got);
  EXPECT_TRUE(on_ui_thread);
  EXPECT_EQ(got->names, (QStringList{"-rf; $(reboot)", "it's \"x\"\n<b>"}));
  EXPECT_EQ(got->sizes, (std::vector<long long>{0, 1LL << 40}));
  EXPECT_FALSE(got->error);
}

TEST_F(Jobs, AVoidJobReportsItsEndToAHandlerWithoutAValue) {
  JobList jobs;
  std::atomic<bool> ran{false};
  bool done = false;
  QPointer<FunctionThread> job = run_job(
      jobs, [&ran] { ran = true; }, [&] { done = ran.load(); });
  ASSERT_TRUE(wait_until([&] { return job.isNull(); }));
  EXPECT_TRUE(done);
}

TEST_F(Jobs, ProgressArrivesInOrderOnTheUiThreadBeforeTheOutcome) {
  // Text reports, and typed ones: every report once, in the order made, on
  // the UI thread, and all of them before the value.
  QThread* ui = QThread::currentThread();
  {
    JobList jobs;
    QStringList heard;
    bool all_on_ui_thread = true;
    auto* job = make_job<QString>([](const TextProgress& say) {
      for (int i = 0; i < 200; ++i) say(QStringLiteral("step %1").arg(i));
      say(QStringLiteral("'-x'; $(rm) <b>\nnext"));
      return 7;
    });
    static_assert(std::is_same_v<std::remove_pointer_t<decltype(job)>, Job<int, QString>>);
    job->on_progress([&](const QString& line) {
      all_on_ui_thread = all_on_ui_thread && QThread::currentThread() == ui;
      heard << line;
    });
    int reports_at_done = -1;
    job->on_done([&](int v) { reports_at_done = v == 7 ? static_cast<int>(heard.size()) : -2; });
    QPointer<FunctionThread> ref = job;
    start_job(jobs, job);
    ASSERT_TRUE(wait_until([&] { return ref.isNull(); }));
    QStringList expected;
    for (int i = 0; i < 200; ++i) expected << QStringLiteral("step %1").arg(i);
    expected << QStringLiteral("'-x'; $(rm) <b>\nnext");
    EXPECT_EQ(heard, expected);
    EXPECT_TRUE(all_on_ui_thread);
    EXPECT_EQ(reports_at_done, 201);
  }
  {
    // A typed report from a void job that then fails: the reports made
    // before the failure still arrive, then the failure.
    struct Step {
      int done;
      int total;
    };
    JobList jobs;
    std::vector<std::pair<int, int>> steps;
    QStringList events;
    auto* job = make_job<Step>([](const Progress<Step>& step) {
      step({1, 3});
      step({2, 3});
      throw std::runtime_error("third failed");
    });
    job->on_progress([&](Step s) {
      steps.emplace_back(s.done, s.total);
      events << QStringLiteral("step");
    });
    job->on_done([&] { events << QStringLiteral("done"); });
    job->on_fail([&](const JobError& e) { events << e.text(); });
    QPointer<FunctionThread> ref = job;
    start_job(jobs, job);
    ASSERT_TRUE(wait_until([&] { return ref.isNull(); }));
    EXPECT_EQ(steps, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}}));
    EXPECT_EQ(events, (QStringList{"step", "step", "RuntimeError: third failed"}));
  }
}

TEST_F(Jobs, NoProgressReachesAnOwnerAfterItClosedOrWasDestroyed) {
  // The job reports, waits while the owner goes, then reports again and
  // ends: only what arrived before the owner went was heard.
  for (const bool by_context : {false, true}) {
    SCOPED_TRACE(by_context ? "the handler's context destroyed" : "the owner closed its jobs");
    auto* owner = new Owner;
    // With a context, the job is listed elsewhere, so that the context alone
    // stops the reports.
    JobList elsewhere;
    Gate gate;
    auto heard = std::make_shared<QStringList>();
    std::atomic<bool> late_posted{false};
    auto* job = make_job<QString>([f = gate.future, &late_posted](const TextProgress& say) {
      say(QStringLiteral("early"));
      f.wait();
      say(QStringLiteral("late"));
      late_posted = true;
    });
    if (by_context)
      job->on_progress(owner, [heard](const QString& line) { *heard << line; });
    else
      job->on_progress([heard](const QString& line) { *heard << line; });
    int outcomes = 0;
    job->on_done([&] { ++outcomes; });
    QPointer<FunctionThread> ref = job;
    start_job(by_context ? elsewhere : owner->jobs, job);
    ASSERT_TRUE(wait_until([&] { return heard->size() == 1; }));
    if (by_context) {
      delete owner;
      gate.open();
      ASSERT_TRUE(wait_until([&] { return ref.isNull(); }));
      EXPECT_EQ(outcomes, 1);
    } else {
      close_jobs(owner->jobs);
      delete owner;
      gate.open();
      ASSERT_TRUE(wait_until([&] { return ref.isNull(); }));
      EXPECT_EQ(outcomes, 0);
    }
    EXPECT_TRUE(late_posted);
    EXPECT_EQ(*heard, QStringList{"early"});
  }
}

TEST_F(Jobs, AProgressHandlerThatClosesItsJobEndsTheReports) {
  // The handler closes its own job at the first report: it runs to its
  // end, and nothing more is heard from it.
  JobList jobs;
  QStringList heard;
  int outcomes = 0;
  auto* job = make_job<int>([](const Progress<int>& count) {
    for (int i = 1; i <= 50; ++i) count(i);
    return QStringLiteral("end");
  });
  job->on_progress([&](int n) {
    heard << QString::number(n);
    close_jobs(jobs);
  });
  job->on_done([&](const QString&) { ++outcomes; });
  QPointer<FunctionThread> ref = job;
  start_job(jobs, job);
  ASSERT_TRUE(wait_until([&] { return ref.isNull(); }));
  EXPECT_EQ(heard, QStringList{"1"});
  EXPECT_EQ(outcomes, 0);
}

TEST(JobErrors, OneReadingGivesEveryFormACallerShows) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    QString text;
    QString message;
    QString adb_text;
  };
  const std::vector<Case> cases = {
      {"library error", std::make_exception_ptr(ADBTimeoutError("too slow")), "ADBTimeoutError: too slow", "too slow",
       "ADBTimeoutError: too slow"},
      {"bad argument", std::make_exception_ptr(std::invalid_argument("port must be a number")),
       "ValueError: port must be a number", "port must be a number", "RuntimeError: port must be a number"},
      {"system error", std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::io_error), "disk")),
       "OSError: " + QString::fromUtf8(std::system_error(std::make_error_code(std::errc::io_error), "disk").what()),
       QString::fromUtf8(std::system_error(std::make_error_code(std::errc::io_error), "disk").what()),
       "RuntimeError: " +
           QString::fromUtf8(std::system_error(std::make_error_code(std::errc::io_error), "disk").what())},
      {"outside text kept as it is", std::make_exception_ptr(std::runtime_error("'-x'; $(rm) <b>\nnext")),
       "RuntimeError: '-x'; $(rm) <b>\nnext", "'-x'; $(rm) <b>\nnext", "RuntimeError: '-x'; $(rm) <b>\nnext"},
      {"not a standard exception", std::make_exception_ptr(42), "Exception: ", "unknown error",
       "RuntimeError: unknown error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JobError e(c.error);
    EXPECT_EQ(e.text(), c.text);
    EXPECT_EQ(e.text(), error_line(c.error));
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(e.adb_text(), c.adb_text);
  }
}

TEST_F(Jobs, ACutJobRunsOnButItsHandlersNeverRun) {
  // Cut while the function runs, and cut once the outcome already waits in
  // the event queue: either way neither handler runs, and the job goes.
  for (const bool after_post : {false, true}) {
    SCOPED_TRACE(after_post ? "after the outcome was posted" : "while running");
    for (const bool fails : {false, true}) {
      SCOPED_TRACE(fails ? "failing" : "succeeding");
      JobList jobs;
      Gate gate;
      int heard = 0;
      std::atomic<bool> finished_work{false};
      QPointer<Job<int>> job = run_job(
          jobs,
          [f = gate.future, fails, &finished_work]() -> int {
            f.wait();
            finished_work = true;
            if (fails) throw std::runtime_error("late");
            return 1;
          },
          [&](int) { ++heard; }, [&](const JobError&) { ++heard; });
      if (after_post) {
        gate.open();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!job->isFinished() && std::chrono::steady_clock::now() < deadline) QThread::msleep(1);
        ASSERT_TRUE(job->isFinished());
        job->cut();
      } else {
        job->cut();
        gate.open();
      }
      EXPECT_TRUE(job->is_cut());
      ASSERT_TRUE(wait_until([&] { return job.isNull(); }));
      EXPECT_TRUE(finished_work);
      EXPECT_EQ(heard, 0);
    }
  }
}

TEST_F(Jobs, AHandlersContextDestroyedWhileTheJobRunsHearsNothing) {
  JobList jobs;
  Gate gate;
  auto heard = std::make_shared<int>(0);
  auto* context = new Owner;
  QPointer<Job<QString>> ok = make_job([f = gate.future] {
    f.wait();
    return QStringLiteral("late");
  });
  QPointer<Job<QString>> bad = make_job([f = gate.future]() -> QString {
    f.wait();
    throw std::runtime_error("late");
  });
  ok->on_done(context, [context, heard](const QString&) { ++*heard, ++context->outcomes; });
  bad->on_fail(context, [context, heard](const JobError&) { ++*heard, ++context->outcomes; });
  // A handler without context on the same job still runs.
  int without_context = 0;
  bad->on_done([&](const QString&) { ++without_context; });
  start_job(jobs, ok.data());
  start_job(jobs, bad.data());
  delete context;
  gate.open();
  ASSERT_TRUE(wait_until([&] { return ok.isNull() && bad.isNull(); }));
  EXPECT_EQ(*heard, 0);
  EXPECT_EQ(without_context, 0);  // it failed: no value to hand on

  // The same job with a live context is heard.
  Owner live;
  QString got;
  QPointer<Job<QString>> heard_job = make_job([] { return QStringLiteral("on time"); });
  heard_job->on_done(&live, [&](const QString& v) { got = v; });
  start_job(live.jobs, heard_job.data());
  ASSERT_TRUE(wait_until([&] { return heard_job.isNull(); }));
  EXPECT_EQ(got, "on time");
}

TEST_F(Jobs, ParkThreadLeavesNothingFinishedAndAlreadyParkedThreadsAlone) {
  park_thread(nullptr);
  EXPECT_TRUE(parked_threads().isEmpty());

  // A thread that has already finished is not parked (and so not deleted).
  auto* finished = make_job([] {});
  finished->start();
  ASSERT_TRUE(finished->wait(5000));
  QPointer<FunctionThread> finished_ref = finished;
  park_thread(finished);
  EXPECT_TRUE(parked_threads().isEmpty());
  wait_until([] { return false; }, 50);
  EXPECT_TRUE(finished_ref);
  delete finished;

  // Parked before it starts, and twice: it stays parked until it has run,
  // then it is deleted once.
  Gate gate;
  QPointer<FunctionThread> later = make_job([f = gate.future] { f.wait(); });
  park_thread(later.data());
  park_thread(later.data());
  EXPECT_EQ(parked_threads(), QList<QThread*>{later.data()});
  wait_until([] { return false; }, 50);
  ASSERT_TRUE(later);  // not started, not finished: still there
  later->start();
  EXPECT_TRUE(thread_running(later.data()));
  gate.open();
  ASSERT_TRUE(wait_until([&] { return later.isNull(); }));
  EXPECT_TRUE(parked_threads().isEmpty());
}

// A worker that a closed widget parked and that still runs when the last
// test ends: the test program waits for it before its exit handlers take
// Qt's statics away under it (a worker still inside Qt at that moment
// crashed the program after every test had passed). The inner test parks
// one that starts its work inside Qt once the test has ended; the outer
// runs it in a child of this program and reads what the worker left.
constexpr char PARKED_AT_EXIT[] = "VELMORA_TEST_PARKED_AT_EXIT";

// Tells when the test it was added in has ended.
class TestEndSignal : public ::testing::EmptyTestEventListener {
 public:
  explicit TestEndSignal(std::shared_ptr<std::promise<void>> ended) : ended_(std::move(ended)) {}
  void OnTestEnd(const ::testing::TestInfo&) override {
    if (ended_) ended_->set_value();
    ended_.reset();
  }

 private:
  std::shared_ptr<std::promise<void>> ended_;
};

TEST(ParkedAtExitInner, DISABLED_ParksAWorkerThatOutlivesTheTest) {
  const QString done_file = qEnvironmentVariable(PARKED_AT_EXIT);
  ASSERT_FALSE(done_file.isEmpty());
  auto ended = std::make_shared<std::promise<void>>();
  std::shared_future<void> test_ended = ended->get_future().share();
  // Google Test owns and deletes the listener.
  ::testing::UnitTest::GetInstance()->listeners().Append(new TestEndSignal(std::move(ended)));
  park_thread(make_job([done_file, test_ended] {
    // Its work starts once this test has ended, so the program is on its
    // way out while the worker is inside Qt.
    test_ended.wait_for(std::chrono::seconds(30));
    QStringList words;
    for (int i = 0; i < 20000; ++i) words += QStringLiteral("a b c %1").arg(i).split(u' ');
    QFile out(done_file);
    if (out.open(QIODevice::WriteOnly)) out.write(QByteArray::number(words.size()));
  }));
  ASSERT_EQ(parked_threads().size(), 1);
  parked_threads().first()->start();
}

TEST(ParkedAtExit, TheTestProgramEndsOnlyAfterItsParkedWorkersHaveFinished) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString done_file = dir.filePath(QStringLiteral("worker-done"));
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(PARKED_AT_EXIT), done_file);
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=ParkedAtExitInner.*"),
                                                        QStringLiteral("--gtest_also_run_disabled_tests")});
  ASSERT_TRUE(child.waitForStarted(10000));
  QByteArray out;
  const bool ended = wait_until(
      [&] {
        out += child.readAll();
        return child.state() == QProcess::NotRunning;
      },
      60000);
  if (!ended) {
    child.kill();
    child.waitForFinished(5000);
  }
  ASSERT_TRUE(ended) << out.toStdString();
  out += child.readAll();
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.toStdString();
  EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
  EXPECT_TRUE(out.contains("[  PASSED  ] 1 test.")) << out.toStdString();
  QFile done(done_file);
  ASSERT_TRUE(done.open(QIODevice::ReadOnly)) << "the parked worker never finished";
  EXPECT_EQ(done.readAll(), QByteArray("80000"));
}

TEST_F(Jobs, ThreadRunningIsFalseForNothingAndForADeletedJob) {
  EXPECT_FALSE(thread_running(nullptr));
  JobList jobs;
  Gate gate;
  QPointer<FunctionThread> job = run_job(jobs, [f = gate.future] {
    f.wait();
    return 0;
  });
  EXPECT_TRUE(wait_until([&] { return thread_running(job.data()); }));
  gate.open();
  ASSERT_TRUE(wait_until([&] { return job.isNull(); }));
  EXPECT_FALSE(thread_running(job.data()));
}

TEST_F(Jobs, AliveTellsADestroyedWidgetFromNoWidget) {
  EXPECT_TRUE(alive(ObjectRef(nullptr)));
  auto* w = new QWidget;
  const ObjectRef ref(w);
  EXPECT_TRUE(alive(ref));
  EXPECT_EQ(ref.get(), w);
  delete w;
  EXPECT_FALSE(alive(ref));
  EXPECT_EQ(ref.get(), nullptr);
}

// ---------------------------------------------------------------- owners that go away
//
// scripts/test also runs these under AddressSanitizer (gui_qtutil_asan_tests):
// a job that touched its deleted owner or its owner's list would show there.

class JobOwner : public Jobs {};

TEST_F(JobOwner, OwnerDeletedWhileIts300msJobRunsHearsNothing) {
  auto* owner = new Owner;
  auto heard = std::make_shared<int>(0);
  std::atomic<bool> started{false};
  QPointer<FunctionThread> job = run_job(
      owner->jobs,
      [&started] {
        started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return QStringLiteral("late");
      },
      [owner, heard](const QString&) { ++*heard, ++owner->outcomes; },
      [owner, heard](const JobError&) { ++*heard, ++owner->outcomes; });
  ASSERT_TRUE(wait_until([&] { return started.load(); }));
  delete owner;  // its job list goes with it, the job still runs
  ASSERT_TRUE(job);
  EXPECT_TRUE(thread_running(job.data()));
  EXPECT_TRUE(parked_threads().contains(job.data()));
  ASSERT_TRUE(wait_until([&] { return job.isNull(); }));
  EXPECT_EQ(*heard, 0);
  // TearDown: nothing left parked, no Qt message at all.
}

TEST_F(JobOwner, OwnerDeletedAfterTheOutcomeWasPostedHearsNothing) {
  // The job has finished and its outcome waits in the event queue when the
  // owner goes: the outcome must not reach the dead owner.
  auto* owner = new Owner;
  auto heard = std::make_shared<int>(0);
  QPointer<FunctionThread> job = run_job(
      owner->jobs, [] { return 1; }, [owner, heard](int) { ++*heard, ++owner->outcomes; },
      [owner, heard](const JobError&) { ++*heard, ++owner->outcomes; });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!job->isFinished() && std::chrono::steady_clock::now() < deadline) QThread::msleep(1);
  ASSERT_TRUE(job->isFinished());
  delete owner;
  ASSERT_TRUE(wait_until([&] { return job.isNull(); }));
  EXPECT_EQ(*heard, 0);
}

TEST_F(JobOwner, JobsOfAnOwnerThatClosedLeaveTheListHarmlessly) {
  // The owner closes its jobs and is deleted; each job then finishes and
  // tries to leave a list that no longer exists.
  auto* owner = new Owner;
  Gate gate;
  std::vector<QPointer<FunctionThread>> started;
  for (int i = 0; i < 3; ++i)
    started.emplace_back(run_job(owner->jobs, [f = gate.future, i] {
      f.wait();
      return i;
    }));
  close_jobs(owner->jobs);
  delete owner;
  gate.open();
  ASSERT_TRUE(wait_until([&] {
    for (const auto& j : started)
      if (j) return false;
    return true;
  }));
}

// ---------------------------------------------------------------- unwrap

CommandResult command(int exit_code, const QString& out, const QString& err) {
  CommandResult r;
  r.exit_code = exit_code;
  r.out = out;
  r.err = err;
  return r;
}

// What unwrap gave, as text: "value: ..." or the job's failure line.
template <typename F>
QString outcome(F&& f) {
  try {
    return QStringLiteral("value: ") + f();
  } catch (...) {
    return error_line(std::current_exception());
  }
}

TEST(Unwrap, Table) {
  auto timeout = std::make_exception_ptr(ADBTimeoutError("no answer in 15s"));
  struct Case {
    const char* name;
    std::function<QString()> run;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"operation ok, command exit 1 without error output",
       [] { return unwrap(OperationResult<CommandResult>::succeeded("shell", command(1, "out", ""))); },
       "RuntimeError: ADB command failed"},
      {"operation ok, command ok",
       [] { return unwrap(OperationResult<CommandResult>::succeeded("shell", command(0, "\nready\n", ""))); },
       "value: ready"},
      {"failed with its own error",
       [&] { return QString::number(unwrap(OperationResult<int>::failed("connect", timeout))); },
       "ADBTimeoutError: no answer in 15s"},
      {"failed without error", [] { return QString::number(unwrap(OperationResult<int>::failed("connect"))); },
       "RuntimeError: connect failed"},
      {"failed without error or action", [] { return QString::number(unwrap(OperationResult<int>::failed(""))); },
       "RuntimeError: ADB operation failed"},
      {"operation ok, value false",
       [] { return QString::number(unwrap(OperationResult<bool>::succeeded("wifi", false))); },
       "RuntimeError: device rejected the command"},
      {"operation ok, value true",
       [] { return QString::number(unwrap(OperationResult<bool>::succeeded("wifi", true))); }, "value: 1"},
      {"operation ok, text", [] { return unwrap(OperationResult<QString>::succeeded("model", " Pixel ")); },
       "value:  Pixel "},
      {"command ok, surrounded by newlines", [] { return unwrap(command(0, "\n\nhello\n", "")); }, "value: hello"},
      {"command failed, error output untrimmed", [] { return unwrap(command(2, "", "  boom\n")); },
       "RuntimeError:   boom\n"},
      {"command failed, no error output", [] { return unwrap(command(255, "x", "")); },
       "RuntimeError: ADB command failed"},
      {"false", [] { return QString::number(unwrap(false)); }, "RuntimeError: device rejected the command"},
      {"true", [] { return QString::number(unwrap(true)); }, "value: 1"},
      {"zero", [] { return QString::number(unwrap(0)); }, "value: 0"},
      {"text", [] { return unwrap(QStringLiteral(" as is ")); }, "value:  as is "},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.run), c.expected) << c.name;
}

TEST(Unwrap, AFailedResultRethrowsItsOwnErrorObject) {
  // The very error captured, with its class, not a copy under another type.
  const auto captured = std::make_exception_ptr(ADBTimeoutError("too slow"));
  try {
    unwrap(OperationResult<void>::failed("reboot", captured));
    FAIL() << "nothing raised";
  } catch (const ADBTimeoutError&) {
    EXPECT_EQ(std::current_exception(), captured);
  }
}

TEST(Unwrap, ValuesKeepTheirTypes) {
  static_assert(std::is_same_v<decltype(unwrap(OperationResult<CommandResult>{})), QString>);
  static_assert(std::is_same_v<decltype(unwrap(OperationResult<QStringList>{})), QStringList>);
  static_assert(std::is_same_v<decltype(unwrap(OperationResult<void>{})), std::monostate>);
  static_assert(std::is_same_v<decltype(unwrap(TransferResult{})), TransferResult>);
  const QStringList list{"a", "b"};
  EXPECT_EQ(unwrap(OperationResult<QStringList>::succeeded("ls", list)), list);
}

// ---------------------------------------------------------------- error texts

TEST(WithoutErrorTypes, TypeNamesLeaveWhatTheUserReadsAndTheRestStaysAsItWas) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"RuntimeError: device rejected the command", "device rejected the command"},
      {"[ERROR] delete 1 device item(s): ADBTransferError: remote couldn't create file",
       "[ERROR] delete 1 device item(s): remote couldn't create file"},
      {"Could not pull a.txt from device:\nOSError: cannot write '/tmp/a.txt'",
       "Could not pull a.txt from device:\ncannot write '/tmp/a.txt'"},
      {"[ERROR] ls /x: ADBError: RuntimeError: nested", "[ERROR] ls /x: nested"},
      {"WinRMSoapFault: access denied", "access denied"},
      {"DownloadCancelled: stopped", "stopped"},
      {"_GateClosed: the device tab was closed", "the device tab was closed"},
      {"Exception: unknown error", "unknown error"},
      // Not a type name where it stands, or not one at all: unchanged.
      {"Error: no such file", "Error: no such file"},
      {"a RuntimeError: inside a sentence", "a RuntimeError: inside a sentence"},
      {"ls: /sdcard/x: No such file or directory", "ls: /sdcard/x: No such file or directory"},
      {"runtimeError: lower case", "runtimeError: lower case"},
      {"RuntimeError:no blank", "RuntimeError:no blank"},
      // Outside text keeps every character: quotes, markup, $( ), a
      // leading "-", a line feed.
      {"RuntimeError: '-rf; $(reboot)' <b>\"x\"</b>\nnext", "'-rf; $(reboot)' <b>\"x\"</b>\nnext"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(without_error_types(QString::fromUtf8(c.text)), QString::fromUtf8(c.shown)) << c.text;
}

}  // namespace
}  // namespace velmora::gui
