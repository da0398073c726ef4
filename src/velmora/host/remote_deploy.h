#pragma once
// Remote deployment: starts the shared adb server (`velmora serve
// --startup-task`) on Windows hosts over WinRM with NTLM, optionally after
// upgrading the installed program there, or only proves that WinRM answers
// and the credentials are accepted.
//
// Status lines carry the message-line tags ("[INFO]", "[OK]", "[WARNING]",
// "[ERROR]") and never hold the password. Hosts run on up to MAX_WORKERS
// threads at once; their lines reach the caller's callback on the calling
// thread only, strictly in host order.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace velmora::winrm {
class Session;
}

namespace velmora::remote_deploy {

inline constexpr double HOST_TIMEOUT = 120.0;   // WinRM operation time-out per host (read: +30 s)
inline constexpr double TOTAL_TIMEOUT = 600.0;  // budget of a whole run
inline constexpr int MAX_WORKERS = 4;           // hosts contacted at once

using StatusFn = std::function<void(const QString& line)>;

// ---- hosts ----

// The host as it goes into the endpoint address: a host name (letters,
// digits, hyphens, dot-separated labels), an IPv4 address, or an IPv6
// address (given with or without brackets; the result is bracketed).
// Surrounding blanks are dropped. std::invalid_argument for anything else,
// so that no host text can change the address's path, query or user part.
QString endpoint_host(const QString& host);

// ---- the WinRM client ----

// Whether the WinRM client can be used. It is built into this program, so
// nothing is ever installed: the check starts the client's HTTP stack and
// reports an "[ERROR]" line to the callback when that fails.
bool ensure_winrm(const StatusFn& on_status = {});

struct SessionArgs {
  long long winrm_port = 5985;
  bool use_ssl = false;
  QString transport = QStringLiteral("ntlm");
  std::optional<int> read_timeout;       // default: operation time-out + 30
  std::optional<int> operation_timeout;  // default: the host time-out, else 120
  std::optional<double> host_timeout;
};

// A session with one host (NTLM, server certificates checked). Throws
// std::invalid_argument for a bad host or port, before any connection.
std::unique_ptr<winrm::Session> session(const QString& host, const QString& login, const QString& password,
                                        const SessionArgs& args = {});

// ---- the scripts ----

// The deployment script, filled with the upgrade flag and the shared
// server port (validated here, so nothing but digits reaches the script).
QString deploy_script(bool update, long long port);
// The test script: one line "OK:" and the computer's name.
QString test_script();

// ---- one host and a run ----

struct HostOutcome {
  bool ok = false;
  QStringList lines;
};

struct HostArgs {
  bool update = true;
  long long port = 5037;
  bool test_only = false;
  long long winrm_port = 5985;
  bool use_ssl = false;
  std::optional<double> host_timeout = HOST_TIMEOUT;
};

// One host: its outcome and its status lines; never throws.
HostOutcome deploy_one(const QString& host, const QString& user, const QString& password, const HostArgs& args = {});

struct DeployOptions {
  bool update = true;
  long long port = 5037;
  bool test_only = false;
  long long winrm_port = 5985;
  bool use_ssl = false;
  StatusFn on_status;
  std::optional<double> host_timeout = HOST_TIMEOUT;
  std::optional<double> total_timeout = TOTAL_TIMEOUT;  // nothing or 0: no overall budget
  std::optional<int> max_workers = MAX_WORKERS;
};

// A run over several hosts: 0 when every host succeeded and none was
// skipped, else 1. std::invalid_argument for an invalid port or host before
// any host is contacted. Work still running when the budget runs out is not
// waited for; its result is dropped.
int deploy_serve(const QStringList& hosts, const QString& user, const QString& password,
                 const DeployOptions& options = {});

// How many worker threads of earlier runs are still running in the
// background: left behind, each busy with one host, when a budget ran out
// (or the status callback threw). A run whose outcomes all arrived joins its
// workers before it returns.
int running_background_hosts();

}  // namespace velmora::remote_deploy
