#include "velmora/state/credentials.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include "velmora/libs/library_names.h"
#include "velmora/platform/shared_library.h"
#include "velmora/state/keychain_module.h"

namespace velmora::credentials {

namespace {

using Op = KeychainOp;

struct Outcome {
  bool ok = false;
  QString text;
};

// The keychain module's entry point, opened once; nullptr when the module
// (or QtKeychain beneath it) cannot be loaded, which counts as a store that
// fails.
KeychainRun* keychain_run() {
  static KeychainRun* const run = []() -> KeychainRun* {
    auto module = platform::SharedLibrary::open(VELMORA_KEYCHAIN_MODULE);
    if (!module) return nullptr;
    auto* entry = module.function<KeychainRun>("velmora_keychain_run");
    // Kept for the rest of the process: jobs it started may still be
    // finishing on the application thread.
    if (entry) module.keep_loaded();
    return entry;
  }();
  return run;
}

// Runs one keychain job to its end on the calling thread, which needs a Qt
// application object somewhere in the process.
Outcome run_job_here(Op op, const QString& service, const QString& account, const QString& password, int timeout_ms) {
  KeychainRun* run = keychain_run();
  if (!run) return {};
  Outcome outcome;
  outcome.ok = run(static_cast<int>(op), &service, &account, &password, timeout_ms, &outcome.text) == 1;
  return outcome;
}

// Runs the job on the thread of `app` (the keychain's own objects live
// there) and waits for it, at most a little longer than the job's limit.
Outcome run_on(QCoreApplication* app, Op op, const QString& service, const QString& account, const QString& password,
               int timeout_ms) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  QMetaObject::invokeMethod(
      app,
      [=] {
        try {
          promise->set_value(run_job_here(op, service, account, password, timeout_ms));
        } catch (...) {
          promise->set_value(Outcome{});
        }
      },
      Qt::QueuedConnection);
  if (future.wait_for(std::chrono::milliseconds(timeout_ms + 2000)) != std::future_status::ready) return {};
  return future.get();
}

// A private Qt application on its own thread, for processes without one
// (the command line). It lives until the process ends; a process that makes
// its own application object must do so before the first password call.
QCoreApplication* private_app() {
  static QCoreApplication* app = [] {
    auto ready = std::make_shared<std::promise<QCoreApplication*>>();
    auto started = ready->get_future();
    std::thread([ready] {
      static int argc = 1;
      static char name[] = "velmora";
      static char* argv[] = {name, nullptr};
      // Qt notes that this application object is not on the main thread;
      // that is intended here, and not worth a line on standard error.
      const QtMessageHandler previous =
          qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
      QCoreApplication own(argc, argv);
      qInstallMessageHandler(previous);
      ready->set_value(&own);
      own.exec();
    }).detach();
    return started.get();
  }();
  return app;
}

Outcome run_job(Op op, const QString& service, const QString& account, const QString& password, int timeout_ms) {
  try {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) app = private_app();
    if (QThread::currentThread() == app->thread()) return run_job_here(op, service, account, password, timeout_ms);
    return run_on(app, op, service, account, password, timeout_ms);
  } catch (...) {
    return {};
  }
}

}  // namespace

QString KeychainCredentialStore::read(const QString& service, const QString& account) {
  const Outcome o = run_job(Op::Read, service, account, QString(), timeout_ms_);
  return o.ok ? o.text : QString();
}

void KeychainCredentialStore::write(const QString& service, const QString& account, const QString& password) {
  run_job(Op::Write, service, account, password, timeout_ms_);
}

void KeychainCredentialStore::remove(const QString& service, const QString& account) {
  run_job(Op::Delete, service, account, QString(), timeout_ms_);
}

namespace {
QString entry_key(const QString& service, const QString& account) { return service + QChar(0) + account; }
}  // namespace

QString MemoryCredentialStore::read(const QString& service, const QString& account) {
  std::lock_guard lock(mutex_);
  return entries_.value(entry_key(service, account));
}

void MemoryCredentialStore::write(const QString& service, const QString& account, const QString& password) {
  std::lock_guard lock(mutex_);
  entries_.insert(entry_key(service, account), password);
}

void MemoryCredentialStore::remove(const QString& service, const QString& account) {
  std::lock_guard lock(mutex_);
  entries_.remove(entry_key(service, account));
}

int MemoryCredentialStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

namespace {
struct Current {
  std::mutex mutex;
  std::shared_ptr<CredentialStore> store;
};
Current& current() {
  static auto* c = new Current();
  return *c;
}
}  // namespace

std::shared_ptr<CredentialStore> store() {
  auto& c = current();
  std::lock_guard lock(c.mutex);
  if (!c.store) c.store = std::make_shared<KeychainCredentialStore>();
  return c.store;
}

void set_store(std::shared_ptr<CredentialStore> replacement) {
  auto& c = current();
  std::lock_guard lock(c.mutex);
  c.store = std::move(replacement);
}

}  // namespace velmora::credentials
