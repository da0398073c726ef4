// The main window's worker slots: what the release cuts from each kind of
// window worker, and slots that forget a deleted worker.
#include "velmora/gui/window/worker_slots.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaMethod>
#include <QStringList>
#include <memory>
#include <string>

#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/window/deploy_dialog.h"
#include "velmora/gui/window/device_tracker.h"
#include "velmora/gui/window/host_actions.h"
#include "velmora/gui/window/tools_flows.h"
#include "velmora/util/json.h"

namespace velmora::gui {
namespace {

// Every signal the window may connect on one of its workers.
const QStringList CUT = {"result", "failed", "ready",  "done", "fail",    "progress",
                         "stage",  "msg",    "status", "line", "finished"};

// Connects every signal of `worker` to `receiver`; the names of those the
// release must cut.
QStringList connect_all(QThread* worker, QObject* receiver) {
  const QMetaMethod slot = receiver->metaObject()->method(receiver->metaObject()->indexOfSlot("deleteLater()"));
  QStringList cut;
  const QMetaObject* meta = worker->metaObject();
  for (int i = 0; i < meta->methodCount(); ++i) {
    const QMetaMethod signal = meta->method(i);
    if (signal.methodType() != QMetaMethod::Signal) continue;
    EXPECT_TRUE(QObject::connect(worker, signal, receiver, slot)) << signal.methodSignature().toStdString();
    if (CUT.contains(QString::fromLatin1(signal.name()))) cut << QString::fromLatin1(signal.methodSignature());
  }
  return cut;
}

// Whether anything is still connected to the signal (the check takes it).
bool still_connected(QThread* worker, const QString& signature) {
  const QMetaObject* meta = worker->metaObject();
  const QMetaMethod signal = meta->method(meta->indexOfSignal(signature.toLatin1().constData()));
  return QObject::disconnect(worker, signal, nullptr, QMetaMethod());
}

template <class W>
void expect_cut(std::unique_ptr<W> worker, const QStringList& expected) {
  SCOPED_TRACE(worker->metaObject()->className());
  QObject receiver;
  const QStringList cut = connect_all(worker.get(), &receiver);
  EXPECT_EQ(cut, expected);
  detail::cut_worker_signals(worker.get());
  for (const QString& signature : cut)
    EXPECT_FALSE(still_connected(worker.get(), signature)) << signature.toStdString();
  // What the window never connects stays as it is.
  EXPECT_TRUE(still_connected(worker.get(), QStringLiteral("started()")));
}

TEST(WorkerSlots, EveryWindowWorkerLosesEachResultSignalAndFinished) {
  const DeployServeFn no_deploy = [](const QStringList&, const QString&, const QString&,
                                     const remote_deploy::DeployOptions&) { return 0; };
  expect_cut(std::unique_ptr<Job<int>>(make_job([] { return 1; })), {"finished()"});
  expect_cut(std::make_unique<DeviceTracker>(), {"finished()", "result(velmora::gui::DeviceList)"});
  // A job that reports progress has no result signals either.
  expect_cut(std::unique_ptr<Job<void, QString>>(make_job<QString>([](const TextProgress& line) { line("x"); })),
             {"finished()"});
  expect_cut(std::unique_ptr<Job<void, QString>>(
                 deploy_worker(QStringList{}, QString(), QString(), 5985, false, false, no_deploy)),
             {"finished()"});
}

TEST(WorkerSlots, AJobLosesItsHandlers) {
  // A job reports through its handlers, not through signals: the cut drops
  // them, so neither its progress nor its outcome reaches anyone.
  std::unique_ptr<Job<int, QString>> job(make_job<QString>([](const TextProgress& line) {
    line(QStringLiteral("[OK] a: OK"));
    return 1;
  }));
  int heard = 0;
  job->on_progress([&heard](const QString&) { ++heard; });
  job->on_done([&heard](int) { ++heard; });
  job->on_fail([&heard](const JobError&) { ++heard; });
  detail::cut_worker_signals(job.get());
  EXPECT_TRUE(job->is_cut());
  job->start();
  ASSERT_TRUE(job->wait(10000));
  QCoreApplication::sendPostedEvents(job.get());
  EXPECT_EQ(heard, 0);
}

TEST(WorkerSlots, ADeletedWorkerLeavesItsSlotEmpty) {
  WorkerSlots slots;
  std::unique_ptr<Job<int>> job(make_job([] { return 1; }));
  slots.hold(Worker::Pair, job.get());
  EXPECT_EQ(slots.get(Worker::Pair), job.get());
  EXPECT_EQ(slots.get(Worker::Broadcast), nullptr);
  EXPECT_FALSE(slots.running(Worker::Pair));  // never started
  job.reset();
  EXPECT_EQ(slots.get(Worker::Pair), nullptr);
  EXPECT_FALSE(slots.running(Worker::Pair));
  slots.release();  // nothing left to cut or park
  EXPECT_TRUE(parked_threads().isEmpty());
}

}  // namespace
}  // namespace velmora::gui
