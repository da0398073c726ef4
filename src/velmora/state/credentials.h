#pragma once
// The operating system's credential store, behind a small interface so that
// tests can put an in-memory one in its place. One password per service and
// account; nothing here ever writes a password to a file of its own.
#include <QHash>
#include <QString>
#include <memory>
#include <mutex>

namespace velmora::credentials {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The password, or "" when there is none or the store fails.
  virtual QString read(const QString& service, const QString& account) = 0;
  // Replaces the entry; errors are ignored.
  virtual void write(const QString& service, const QString& account, const QString& password) = 0;
  // Deletes the entry (a missing one is not an error); errors are ignored.
  virtual void remove(const QString& service, const QString& account) = 0;
};

// QtKeychain: Secret Service on Linux, Credential Manager on Windows. Jobs
// run to completion inside the call. Without a Qt application object in the
// process, they run on one private thread that owns a private
// QCoreApplication; a job that does not finish within `timeout_ms` counts
// as a failure.
class KeychainCredentialStore : public CredentialStore {
 public:
  explicit KeychainCredentialStore(int timeout_ms = 15000) : timeout_ms_(timeout_ms) {}
  QString read(const QString& service, const QString& account) override;
  void write(const QString& service, const QString& account, const QString& password) override;
  void remove(const QString& service, const QString& account) override;

 private:
  int timeout_ms_;
};

// For tests.
class MemoryCredentialStore : public CredentialStore {
 public:
  QString read(const QString& service, const QString& account) override;
  void write(const QString& service, const QString& account, const QString& password) override;
  void remove(const QString& service, const QString& account) override;
  int size() const;

 private:
  mutable std::mutex mutex_;
  QHash<QString, QString> entries_;
};

// The process's store (QtKeychain unless replaced).
std::shared_ptr<CredentialStore> store();
// Replaces the process's store; nullptr restores QtKeychain.
void set_store(std::shared_ptr<CredentialStore> replacement);

}  // namespace velmora::credentials
