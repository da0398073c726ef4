#pragma once
// Worker jobs: one function on a thread of its own, its typed outcome (and,
// for a job that reports progress, each progress report) delivered on the
// UI thread, and the parking that lets an owner close at once without
// waiting for its jobs.
//
// Threads: everything here is called on the UI thread, except the job's
// function, which runs on the job's thread and must not touch widgets
// (callers take what they need from widgets before they start the job).
//
// Lifetime: a QThread object must never be destroyed while its thread runs
// (Qt ends the process), yet a closing widget must not wait for a slow job.
// Every unfinished job is therefore kept in one process-wide parking
// registry until it finishes; its deletion is then scheduled on the UI
// thread. A job thread has no QObject parent: only the registry deletes it.
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <chrono>
#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/gui/toolkit/object_ref.h"
#include "velmora/results.h"

Q_DECLARE_METATYPE(velmora::CommandResult)
Q_DECLARE_METATYPE(velmora::TransferResult)
Q_DECLARE_METATYPE(velmora::StreamResult)

namespace velmora::gui {

// Registers the result records that workers hand across threads in queued
// connections. Idempotent; FunctionThread calls it.
void register_job_types();

class JobList;

// A job's failure: what its function raised, read once on the job's thread.
// Every form a caller shows is made here, from that one reading.
class JobError {
 public:
  JobError() = default;
  explicit JobError(std::exception_ptr error);

  // "TypeName: message", the line a worker's failure shows and the log
  // keeps ("ADBTimeoutError: too slow", "ValueError: bad port").
  const QString& text() const noexcept { return text_; }
  // The message alone: what() of a standard exception, "unknown error" for
  // anything else.
  const QString& message() const noexcept { return message_; }
  // The type name of a library error, "RuntimeError" for any other error,
  // then the message: the form the Files page's transfers report.
  const QString& adb_text() const noexcept { return adb_text_; }

 private:
  QString text_;
  QString message_;
  QString adb_text_;
};

using JobFailHandler = std::function<void(const JobError&)>;

// A thread that runs one function once; the typed part is Job<T, P>.
// Exactly one outcome per run: the value to the job's done handler or the
// failure to its fail handler, each on the thread that owns the object (the
// UI thread that made it), after a queued hop from the worker. Progress
// reports take the same hop, in the order they were made, all before the
// outcome. A report or outcome still waiting for delivery when the job is
// cut, when the context a handler was given is destroyed, or when the job
// is deleted, reaches no one.
class FunctionThread : public QThread {
  Q_OBJECT
 public:
  ~FunctionThread() override;

  // The failure's handler, set before the job starts. With a context, the
  // handler is skipped once the context has been destroyed.
  void on_fail(JobFailHandler handler) { on_fail(nullptr, std::move(handler)); }
  void on_fail(QObject* context, JobFailHandler handler);

  // Drops the job's handlers: whatever it still has to deliver reaches no
  // one. The thread runs on; never waits. UI thread.
  void cut() noexcept;
  bool is_cut() const noexcept { return cut_; }

 protected:
  FunctionThread();

  // On the job's thread: runs the function and keeps its value (or raises).
  virtual void compute() = 0;
  // On the job's thread, after compute: the function and what it captured
  // are released there.
  virtual void release() noexcept = 0;
  // On the UI thread, after a successful compute: hands the value on.
  virtual void deliver_value() = 0;
  // Drops the done and progress handlers (cut).
  virtual void drop_handlers() noexcept = 0;

 private:
  void run() final;
  void deliver(const std::optional<JobError>& error);

  JobFailHandler on_fail_;
  ObjectRef fail_context_;
  bool cut_ = false;
};

namespace detail {
template <typename T>
struct DoneHandlerOf {
  using type = std::function<void(T)>;
};
template <>
struct DoneHandlerOf<void> {
  using type = std::function<void()>;
};
}  // namespace detail

template <typename T, typename P>
class Job;

// What a job's function reports its progress through: each call hands one
// report of type P (a line of text, a count, a record) to the job's progress
// handler on the UI thread, queued, in the order of the calls. Given to the
// function by reference and valid while the function runs; callable from
// the job's thread (or any thread the function waits for) meanwhile.
template <typename P>
class Progress {
 public:
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void operator()(P report) const { post_(std::move(report)); }

 private:
  template <typename, typename>
  friend class Job;
  explicit Progress(std::function<void(P)> post) : post_(std::move(post)) {}
  std::function<void(P)> post_;
};

// Progress reports of text, the common case.
using TextProgress = Progress<QString>;

namespace detail {
// What a job's function looks like: no argument, or the progress channel
// for a job with reports of type P.
template <typename T, typename P>
struct JobFunctionOf {
  using type = std::function<T(const Progress<P>&)>;
};
template <typename T>
struct JobFunctionOf<T, void> {
  using type = std::function<T()>;
};
// The progress handler; a job without progress has none (a placeholder).
template <typename P>
struct ProgressHandlerOf {
  using type = std::function<void(P)>;
};
template <>
struct ProgressHandlerOf<void> {
  using type = std::function<void()>;
};
}  // namespace detail

// A job whose function returns a T (void for none), handed to the done
// handler as a T: no box, no registration of the type. With a progress type
// P, the function takes a `const Progress<P>&` and every report it makes
// reaches the progress handler, on the UI thread, before the outcome.
template <typename T, typename P = void>
class Job final : public FunctionThread {
 public:
  using Value = T;
  using Report = P;
  using Function = typename detail::JobFunctionOf<T, P>::type;
  using DoneHandler = typename detail::DoneHandlerOf<T>::type;
  using ProgressHandler = typename detail::ProgressHandlerOf<P>::type;

  explicit Job(Function function) : function_(std::move(function)) {}

  // The value's handler, set before the job starts. With a context, the
  // handler is skipped once the context has been destroyed.
  void on_done(DoneHandler handler) { on_done(nullptr, std::move(handler)); }
  void on_done(QObject* context, DoneHandler handler) {
    on_done_ = std::move(handler);
    done_context_ = ObjectRef(context);
  }

  // The progress handler, set before the job starts; called once per report,
  // in order. With a context, reports are dropped once the context has been
  // destroyed.
  void on_progress(ProgressHandler handler) requires(!std::is_void_v<P>) { on_progress(nullptr, std::move(handler)); }
  void on_progress(QObject* context, ProgressHandler handler) requires(!std::is_void_v<P>) {
    on_progress_ = std::move(handler);
    progress_context_ = ObjectRef(context);
  }

 private:
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  void compute() override {
    if (!function_) throw std::runtime_error("no function to run");
    if constexpr (std::is_void_v<P>) {
      store(function_);
    } else {
      // Each report is posted to this object's thread (the UI thread) and
      // delivered there; a posted report dies with the object.
      const Progress<P> progress([this](P report) {
        QMetaObject::invokeMethod(
            this, [this, report = std::move(report)]() mutable { deliver_progress(std::move(report)); },
            Qt::QueuedConnection);
      });
      store([&] { return function_(progress); });
    }
  }
  template <typename Call>
  void store(Call&& call) {
    if constexpr (std::is_void_v<T>) {
      call();
      value_.emplace();
    } else {
      value_.emplace(call());
    }
  }
  template <typename R = P>
  requires(!std::is_void_v<R>) void deliver_progress(R report) {
    if (is_cut() || !on_progress_ || !alive(progress_context_)) return;
    // A copy: the handler may cut or close this very job, which drops the
    // stored one while it runs.
    const ProgressHandler handler = on_progress_;
    handler(std::move(report));
  }
  void release() noexcept override { function_ = nullptr; }
  void deliver_value() override {
    // Taken out first: the handler may cut or close this very job.
    on_progress_ = nullptr;
    DoneHandler handler = std::move(on_done_);
    on_done_ = nullptr;
    if (!handler || !alive(done_context_) || !value_) return;
    if constexpr (std::is_void_v<T>) {
      handler();
    } else {
      handler(std::move(*value_));
    }
  }
  void drop_handlers() noexcept override {
    on_done_ = nullptr;
    on_progress_ = nullptr;
  }

  Function function_;
  std::optional<Stored> value_;
  DoneHandler on_done_;
  ObjectRef done_context_;
  ProgressHandler on_progress_;
  ObjectRef progress_context_;
};

// What a callable returns, as a job's value type.
template <typename F>
using job_value_t = std::invoke_result_t<std::decay_t<F>&>;
// What a callable given a progress channel of P returns.
template <typename F, typename P>
using progress_job_value_t = std::invoke_result_t<std::decay_t<F>&, const Progress<P>&>;

// A new job (not started) for any callable.
template <typename F>
requires std::invocable < std::decay_t<F>
& > Job<job_value_t<F>>* make_job(F&& function) {
  using R = job_value_t<F>;
  return new Job<R>(typename Job<R>::Function(std::forward<F>(function)));
}

// A new job (not started) whose function reports progress of type P:
// make_job<QString>([](const TextProgress& say) { say("step"); return 1; }).
template <typename P, typename F>
requires(!std::is_void_v<P> && std::invocable<std::decay_t<F>&, const Progress<P>&>) Job<progress_job_value_t<F, P>, P>
*make_job(F&& function) {
  using J = Job<progress_job_value_t<F, P>, P>;
  return new J(typename J::Function(std::forward<F>(function)));
}

// The jobs one widget started that have not finished yet. Owned by that
// widget (a plain member); destroying it closes its jobs (close_jobs), so an
// owner that goes away never hears from them. A job that finishes after its
// list is gone leaves it harmlessly. UI thread only; not copyable.
class JobList {
 public:
  JobList();
  ~JobList();
  JobList(const JobList&) = delete;
  JobList& operator=(const JobList&) = delete;

  // The listed jobs still in existence, oldest first.
  QList<FunctionThread*> jobs() const;
  int size() const;
  bool empty() const;

 private:
  friend void start_job(JobList&, FunctionThread*);
  friend void close_jobs(JobList&);
  using Items = std::vector<QPointer<FunctionThread>>;
  std::shared_ptr<Items> items_;
};

// Starts a job made by make_job on behalf of an owner: it is appended to
// `jobs`, parked and started, and leaves the list when it finishes (outcome
// first, then removal, then deletion).
void start_job(JobList& jobs, FunctionThread* job);

// Starts `function` as a job of `jobs`: `on_done` (with the function's
// value) and `on_fail` (each optional) run on the UI thread.
template <typename F>
requires std::invocable < std::decay_t<F>
& > Job<job_value_t<F>>* run_job(JobList& jobs, F&& function, typename Job<job_value_t<F>>::DoneHandler on_done = {},
                                 JobFailHandler on_fail = {}) {
  auto* job = make_job(std::forward<F>(function));
  if (on_done) job->on_done(std::move(on_done));
  if (on_fail) job->on_fail(std::move(on_fail));
  start_job(jobs, job);
  return job;
}

// Keeps an unfinished thread referenced until it finishes, then schedules
// its deletion on the UI thread. Nothing for a null thread (a QPointer whose
// object was deleted reads as null), a finished one or one already parked.
// A thread that has not been started yet may be parked: it stays parked
// until it has run and finished.
void park_thread(QThread* thread);

// The parked threads that have not finished yet, for the application's exit
// (which ends the process without destroying them). The registry itself is
// never destroyed.
QList<QThread*> parked_threads();

// Parks `thread` as work that must be done before the process ends, such as
// a closed tab's final disconnect: the application's exit waits for it.
void park_until_exit(QThread* thread);
// The application's exit, after the event loop: waits up to `limit` in all
// for the threads given to park_until_exit that still run. True when none
// is left.
bool wait_for_exit_work(std::chrono::milliseconds limit);

// Whether the thread exists and runs: false for a null or deleted thread.
bool thread_running(const QPointer<QThread>& thread) noexcept;

// For every job of the list: cut it and park it; then empty the list.
// Never waits.
void close_jobs(JobList& jobs);

}  // namespace velmora::gui
