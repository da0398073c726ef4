#pragma once
// The WinRM client: a session with one Windows host over WS-Management (HTTP
// 5985 or HTTPS 5986), authenticated with NTLM, that runs commands in a
// remote cmd shell and PowerShell scripts through it. Blocking, on the
// caller's thread; one session per thread.
//
//   winrm::SessionOptions o;
//   o.host = "10.0.0.5";                 // port 5985, plain HTTP, encrypted body
//   winrm::Session s(o, "HOST\\admin", password);
//   winrm::PsResult r = s.run_ps("'OK:'+$env:COMPUTERNAME");
//   // r.status_code, r.std_out, r.std_err (raw bytes, UTF-8 from PowerShell)
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

#include "velmora/winrm/errors.h"
#include "velmora/winrm/ntlm.h"

namespace velmora::winrm {

struct SessionOptions {
  QString host;
  int port = 5985;
  bool use_ssl = false;                        // HTTPS; the server certificate is always checked
  QString transport = QStringLiteral("ntlm");  // the only one offered
  int operation_timeout = 120;                 // whole seconds: the service's limit per request
  int read_timeout = 150;                      // whole seconds: the HTTP limit per request
  int connect_timeout = 30;                    // whole seconds
  ntlm::RandomSource random;                   // the platform's secure source when empty
  QString ca_file;                             // HTTPS: a PEM file of trusted authorities in place of the system's
};

struct PsResult {
  int status_code = 0;
  QByteArray std_out;
  QByteArray std_err;
};

struct CommandOutput {
  int exit_code = 0;
  QByteArray std_out;
  QByteArray std_err;
};

// "powershell" and its arguments running `script`, passed encoded:
// -NoProfile -NonInteractive -EncodedCommand <base64 of UTF-16LE>.
QString encode_powershell(const QString& script);
QStringList powershell_arguments(const QString& script);

// PowerShell reports errors of an encoded command as serialized objects
// ("#< CLIXML" and an Objs document); this gives their error text, and any
// other output unchanged.
QByteArray clixml_errors_to_text(const QByteArray& std_err);

class Session {
 public:
  // Throws std::invalid_argument for a bad host, port, time-out or transport.
  Session(SessionOptions options, const QString& login, const QString& password);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const QString& endpoint() const;
  const SessionOptions& options() const;

  // Runs the script in a fresh shell and deletes the shell afterwards. The
  // script's error records are given as text (see clixml_errors_to_text).
  PsResult run_ps(const QString& script);
  // Runs one command line (command and arguments) in a fresh shell.
  CommandOutput run_cmd(const QString& command, const QStringList& arguments = {});

  // The shell operations themselves.
  QString open_shell();
  QString run_command(const QString& shell_id, const QString& command, const QStringList& arguments);
  // Receives until the command is done; throws WinRMTimeoutError when it
  // runs past the operation time-out.
  CommandOutput get_command_output(const QString& shell_id, const QString& command_id);
  void signal_terminate(const QString& shell_id, const QString& command_id);
  void close_shell(const QString& shell_id);

 private:
  QByteArray call(const QByteArray& request);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::winrm
