// The credential store's QtKeychain half, built as a module of its own that
// the engine opens the first time a password is read or written. QtKeychain
// and the D-Bus libraries it needs are then loaded by those commands alone.
#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QtGlobal>

#include <qt5keychain/keychain.h>

#include "velmora/state/keychain_module.h"

// Runs one keychain job to its end on the calling thread, which must be the
// thread of the process's Qt application object. Returns 1 when the job
// succeeded (a read's password in `text`), 0 when it failed or did not finish
// within `timeout_ms`.
extern "C" Q_DECL_EXPORT int velmora_keychain_run(int op, const QString* service, const QString* account,
                                                  const QString* password, int timeout_ms, QString* text) {
  using velmora::credentials::KeychainOp;
  QKeychain::Job* job = nullptr;
  QKeychain::ReadPasswordJob* reader = nullptr;
  switch (static_cast<KeychainOp>(op)) {
    case KeychainOp::Read:
      job = reader = new QKeychain::ReadPasswordJob(*service);
      break;
    case KeychainOp::Write: {
      auto* writer = new QKeychain::WritePasswordJob(*service);
      writer->setTextData(*password);
      job = writer;
      break;
    }
    case KeychainOp::Delete:
      job = new QKeychain::DeletePasswordJob(*service);
      break;
  }
  if (!job) return 0;
  // The job deletes itself (later) once it has finished; deleting it here
  // would race the keychain's own queued calls on it.
  job->setAutoDelete(true);
  // Never fall back to a plain-text file when no credential store runs.
  job->setInsecureFallback(false);
  job->setKey(*account);

  QEventLoop loop;
  bool finished = false;
  bool ok = false;
  QString read_back;
  const auto connection = QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job* done) {
    finished = true;
    ok = done->error() == QKeychain::NoError;
    if (ok && reader) read_back = reader->textData();
    loop.quit();
  });
  QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
  job->start();
  if (!finished) loop.exec();
  QObject::disconnect(connection);
  if (!finished || !ok) return 0;
  if (text) *text = read_back;
  return 1;
}
