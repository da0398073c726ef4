#pragma once
// Worker jobs: one function on a thread of its own, its outcome delivered on
// the UI thread, and the parking that lets an owner close at once without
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
#include <QStringList>
#include <QThread>
#include <QVariant>
#include <chrono>
#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "velmora/results.h"

Q_DECLARE_METATYPE(velmora::CommandResult)
Q_DECLARE_METATYPE(velmora::TransferResult)
Q_DECLARE_METATYPE(velmora::StreamResult)

namespace velmora::gui {

// Registers the value types that jobs hand across threads (the result
// records), so that they fit in a QVariant and in queued connections.
// Idempotent; FunctionThread calls it.
void register_job_types();

// A thread that runs one function once. Exactly one of `done` (the
// function's value) and `fail` ("TypeName: message" of what it raised) is
// emitted per run. Both are emitted on the thread that owns the object (the
// UI thread that made it), after a queued hop from the worker: an outcome
// still waiting for delivery when its signals are disconnected, or when the
// object is deleted, reaches no one.
class FunctionThread : public QThread {
  Q_OBJECT
 public:
  using Function = std::function<QVariant()>;
  explicit FunctionThread(Function function);
  ~FunctionThread() override;

 Q_SIGNALS:
  void done(const QVariant& value);
  void fail(const QString& text);

 protected:
  void run() override;

 private:
  Function function_;
};

// A job's function for any callable: its value goes into a QVariant (an
// invalid one for a function without a value).
template <typename F>
FunctionThread::Function job_function(F&& f) {
  using R = std::invoke_result_t<std::decay_t<F>&>;
  if constexpr (std::is_void_v<R>) {
    return [fn = std::forward<F>(f)]() mutable {
      fn();
      return QVariant();
    };
  } else if constexpr (std::same_as<std::decay_t<R>, QVariant>) {
    return FunctionThread::Function(std::forward<F>(f));
  } else {
    return [fn = std::forward<F>(f)]() mutable { return QVariant::fromValue(fn()); };
  }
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
  friend FunctionThread* run_job(JobList&, FunctionThread::Function, std::function<void(const QVariant&)>,
                                 std::function<void(const QString&)>);
  friend void close_jobs(JobList&, const QStringList&);
  using Items = std::vector<QPointer<FunctionThread>>;
  std::shared_ptr<Items> items_;
};

// Starts `function` on a new FunctionThread on behalf of an owner: `on_done`
// and `on_fail` (each optional) run on the UI thread with the value or the
// failure text; the job is appended to `jobs`, parked and started, and
// leaves the list when it finishes (outcome first, then removal, then
// deletion).
FunctionThread* run_job(JobList& jobs, FunctionThread::Function function,
                        std::function<void(const QVariant&)> on_done = {},
                        std::function<void(const QString&)> on_fail = {});

// The same for any callable (see job_function).
template <typename F>
  requires(!std::convertible_to<F, FunctionThread::Function> && std::invocable<std::decay_t<F>&>)
FunctionThread* run_job(JobList& jobs, F&& function, std::function<void(const QVariant&)> on_done = {},
                        std::function<void(const QString&)> on_fail = {}) {
  return run_job(jobs, job_function(std::forward<F>(function)), std::move(on_done), std::move(on_fail));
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

// The signal names close_jobs and disconnect_signals act on by default.
QStringList default_job_signals();

// Removes every connection of the named signals of `object`. A null object,
// a name that is not one of its signals and a signal without connections are
// ignored.
void disconnect_signals(QObject* object, const QStringList& names = default_job_signals());

// For every job of the list: disconnect the named signals and park it; then
// empty the list. Never waits.
void close_jobs(JobList& jobs, const QStringList& names = default_job_signals());

// A reference to a widget (or any QObject) that can tell later whether the
// object still exists. Made from a live object or from nullptr.
class ObjectRef {
 public:
  ObjectRef(QObject* object = nullptr) : given_(object != nullptr), object_(object) {}  // NOLINT: implicit
  // The object, or nullptr when none was given or it was destroyed.
  QObject* get() const noexcept { return object_.data(); }
  bool given() const noexcept { return given_; }
  bool destroyed() const noexcept { return given_ && object_.isNull(); }

 private:
  bool given_;
  QPointer<QObject> object_;
};

// Whether a widget can still be used: true for no widget at all (a caller
// without a parent proceeds as usual), else while it has not been destroyed.
inline bool alive(const ObjectRef& ref) noexcept { return !ref.destroyed(); }

// ---------------------------------------------------------------- unwrap
//
// Turns a handler result into a plain value inside a job, or raises:
//   OperationResult that succeeded       -> its value, unwrapped in turn
//   OperationResult that failed          -> its own captured error, rethrown;
//                                           without one, RuntimeError
//                                           "<action> failed" ("ADB operation"
//                                           for an empty action)
//   CommandResult with exit code 0       -> its trimmed output text
//   CommandResult with another exit code -> RuntimeError with its error
//                                           output as it is, or "ADB command
//                                           failed" when that is empty
//   false                                -> RuntimeError "device rejected the
//                                           command"
//   anything else (true, 0, text, records) is returned unchanged.

QString unwrap(const CommandResult& result);
bool unwrap(bool value);

// Closes a progress box that may already be gone, has it deleted later and
// clears the pointer. Never throws.
template <typename Box>
void dismiss_later(QPointer<Box>& box) noexcept {
  try {
    if (box) {
      box->close();
      box->deleteLater();
    }
  } catch (...) {
    // close() runs the box's own close handling, which may throw; the
    // pointer is cleared all the same.
  }
  box.clear();
}

// The message of a captured error for a status or log line: what() of a
// standard exception, "unknown error" for anything else.
QString error_text(std::exception_ptr error);

// What the user reads of a text that may hold workers' failure texts
// ("TypeName: message"): every error type name that opens the text, a line
// or a part after ": " is left out with its ": ", so "[ERROR] ls /x:
// RuntimeError: device rejected the command" reads "[ERROR] ls /x: device
// rejected the command". The type names stay in the log; toasts, the status
// line and message boxes show this form. Other text is returned unchanged.
QString without_error_types(const QString& text);

namespace detail {
template <typename T>
struct is_operation_result : std::false_type {};
template <typename T>
struct is_operation_result<OperationResult<T>> : std::true_type {};
}  // namespace detail

template <typename T>
  requires(!detail::is_operation_result<std::decay_t<T>>::value &&
           !std::same_as<std::decay_t<T>, CommandResult> && !std::same_as<std::decay_t<T>, bool>)
std::decay_t<T> unwrap(T&& value) {
  return std::forward<T>(value);
}

template <typename T>
auto unwrap(const OperationResult<T>& result) {
  using V = typename OperationResult<T>::value_type;
  using Out = decltype(unwrap(std::declval<const V&>()));
  if (!result.success) {
    if (result.error) std::rethrow_exception(result.error);
    const QString action = result.action.isEmpty() ? QStringLiteral("ADB operation") : result.action;
    throw std::runtime_error((action + QStringLiteral(" failed")).toStdString());
  }
  // A success without a value passes on the empty value unjudged.
  if (!result.value) return Out();
  return unwrap(*result.value);
}

}  // namespace velmora::gui
