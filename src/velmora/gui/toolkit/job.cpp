#include "velmora/gui/toolkit/job.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSet>
#include <algorithm>
#include <mutex>

#include "velmora/exceptions.h"

namespace velmora::gui {
namespace {

// The parking registry: made on first use and never destroyed, so that the
// application's exit can still read it after everything else has gone. Only
// the UI thread touches it.
struct Parking {
  QSet<QThread*> threads;
  // Those the exit waits for.
  QList<QPointer<QThread>> before_exit;
  // The context of the finished connections; lives on the UI thread, so the
  // clean-up after a thread finishes runs there.
  QObject* context = nullptr;
};

Parking& parking() {
  static Parking* p = [] {
    auto* made = new Parking;
    made->context = new QObject;
    if (QCoreApplication* app = QCoreApplication::instance()) made->context->moveToThread(app->thread());
    return made;
  }();
  return *p;
}

// The message of a captured error: what() of a standard exception,
// "unknown error" for anything else.
QString error_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    // Not a standard exception: it carries no message.
    return QStringLiteral("unknown error");
  }
}

// Removes a finished thread from the registry and schedules its deletion;
// safe to run twice for the same thread.
void unpark(QThread* key, const QPointer<QThread>& thread) {
  parking().threads.remove(key);
  if (thread) thread->deleteLater();
}

}  // namespace

void register_job_types() {
  static std::once_flag once;
  std::call_once(once, [] {
    qRegisterMetaType<velmora::CommandResult>("velmora::CommandResult");
    qRegisterMetaType<velmora::TransferResult>("velmora::TransferResult");
    qRegisterMetaType<velmora::StreamResult>("velmora::StreamResult");
  });
}

// ---------------------------------------------------------------- errors of jobs

JobError::JobError(std::exception_ptr error) : text_(error_line(error)), message_(error_text(error)) {
  bool adb = false;
  try {
    std::rethrow_exception(error);
  } catch (const ADBError&) {
    adb = true;
  } catch (...) {
    // Any other error reads as a RuntimeError in adb_text.
  }
  adb_text_ = (adb ? error_type_name(error) : QStringLiteral("RuntimeError")) + QStringLiteral(": ") + message_;
}

// ---------------------------------------------------------------- FunctionThread

FunctionThread::FunctionThread() : QThread(nullptr) { register_job_types(); }

FunctionThread::~FunctionThread() = default;

void FunctionThread::on_fail(QObject* context, JobFailHandler handler) {
  on_fail_ = std::move(handler);
  fail_context_ = ObjectRef(context);
}

void FunctionThread::cut() noexcept {
  cut_ = true;
  on_fail_ = nullptr;
  drop_handlers();
}

void FunctionThread::run() {
  // The outcome is posted to this object's own thread (the UI thread) and
  // delivered there; a posted outcome dies with the object.
  std::optional<JobError> error;
  try {
    compute();
  } catch (...) {
    // Whatever the job's function threw, of any type, becomes its failure:
    // nothing may leave a thread's run().
    error.emplace(std::current_exception());
  }
  // The function and whatever it captured are released here, on the worker.
  release();
  QMetaObject::invokeMethod(
      this, [this, error = std::move(error)] { deliver(error); }, Qt::QueuedConnection);
}

void FunctionThread::deliver(const std::optional<JobError>& error) {
  if (cut_) return;
  if (!error) {
    on_fail_ = nullptr;
    deliver_value();
    return;
  }
  drop_handlers();
  // Taken out first: the handler may cut or close this very job.
  JobFailHandler handler = std::move(on_fail_);
  on_fail_ = nullptr;
  if (handler && alive(fail_context_)) handler(*error);
}

// ---------------------------------------------------------------- job lists

JobList::JobList() : items_(std::make_shared<Items>()) {}

JobList::~JobList() { close_jobs(*this); }

QList<FunctionThread*> JobList::jobs() const {
  QList<FunctionThread*> out;
  for (const auto& job : *items_)
    if (job) out.append(job.data());
  return out;
}

int JobList::size() const { return jobs().size(); }

bool JobList::empty() const { return jobs().isEmpty(); }

void start_job(JobList& jobs, FunctionThread* job) {
  if (!job) return;
  // Leaving the list: the list may be gone by then (its owner closed), and
  // the job may already have left it.
  std::weak_ptr<JobList::Items> list = jobs.items_;
  QObject::connect(job, &QThread::finished, job, [list, job] {
    if (auto items = list.lock())
      items->erase(std::remove_if(items->begin(), items->end(),
                                  [job](const QPointer<FunctionThread>& p) { return p.isNull() || p == job; }),
                   items->end());
  });
  jobs.items_->emplace_back(job);
  park_thread(job);
  job->start();
}

void close_jobs(JobList& jobs) {
  // A snapshot: nothing called here may change the list, but the list is
  // emptied in one step at the end either way.
  const JobList::Items snapshot = *jobs.items_;
  for (const auto& job : snapshot) {
    if (!job) continue;
    job->cut();
    park_thread(job.data());
  }
  jobs.items_->clear();
}

// ---------------------------------------------------------------- parking

void park_thread(QThread* thread) {
  if (!thread) return;
  Parking& p = parking();
  if (p.threads.contains(thread)) return;
  if (thread->isFinished()) return;
  p.threads.insert(thread);
  QPointer<QThread> guard(thread);
  QObject::connect(thread, &QThread::finished, p.context, [thread, guard] { unpark(thread, guard); });
  // A thread that finished between the check and the connection may have
  // sent its finished notification to no one: clean up now.
  if (thread->isFinished())
    QMetaObject::invokeMethod(
        p.context, [thread, guard] { unpark(thread, guard); }, Qt::QueuedConnection);
}

QList<QThread*> parked_threads() {
  QList<QThread*> out;
  for (QThread* t : parking().threads)
    if (!t->isFinished()) out.append(t);
  return out;
}

void park_until_exit(QThread* thread) {
  if (!thread) return;
  park_thread(thread);
  auto& waits = parking().before_exit;
  const auto done = [](const QPointer<QThread>& t) { return !t || t->isFinished(); };
  waits.erase(std::remove_if(waits.begin(), waits.end(), done), waits.end());
  waits.append(thread);
}

bool wait_for_exit_work(std::chrono::milliseconds limit) {
  const QDeadlineTimer deadline(limit.count());
  bool all = true;
  for (const QPointer<QThread>& t : parking().before_exit)
    if (t && !t->wait(deadline)) all = false;
  return all;
}

bool thread_running(const QPointer<QThread>& thread) noexcept { return thread && thread->isRunning(); }

}  // namespace velmora::gui
