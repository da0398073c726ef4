/*
 * Turns host texts into checked endpoint addresses, runs PowerShell scripts on those hosts over
 * WinRM and translates the marker lines they print into tagged status lines. A run validates its
 * input first, then places a fixed job in a pool shared with its worker threads. Workers claim
 * hosts by index under the pool's mutex, contact them without holding it, and store each outcome
 * in the slot of that index. The calling thread waits for the slots in order and passes their
 * lines on, so the status callback needs no locking. Worker threads hold shared ownership of the
 * pool because they can outlast the call.
 */
#include "velmora/host/remote_deploy.h"

#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "velmora/config.h"
#include "velmora/platform/system.h"
#include "velmora/util/text.h"
#include "velmora/winrm/client.h"
#include "velmora/winrm/errors.h"

namespace velmora::remote_deploy {

using util::qs;
using util::ss;

// ---------------------------------------------------------------------------
// Hosts.

namespace {

// Only ASCII digits count, and an empty string is refused, which lets callers pass the empty parts
// that a split leaves behind.
bool all_digits(const QString& s) {
  return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) { return c >= '0' && c <= '9'; });
}

bool is_ipv4(const QString& s) {
  const QStringList parts = s.split(QLatin1Char('.'));
  if (parts.size() != 4) return false;
  for (const QString& p : parts) {
    if (!all_digits(p) || p.size() > 3 || (p.size() > 1 && p.startsWith(QLatin1Char('0')))) return false;
    if (p.toInt() > 255) return false;
  }
  return true;
}

bool is_hex_group(const QString& g) {
  if (g.isEmpty() || g.size() > 4) return false;
  return std::all_of(g.begin(), g.end(), [](QChar c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Counts the 16-bit groups of one side of "::"; -1 when malformed. An IPv4
// tail (two groups) is allowed only at the very end of the address.
int ipv6_groups(const QString& side, bool may_end_in_ipv4) {
  // Nothing before or after "::" is legal and adds no groups, as in "::1".
  if (side.isEmpty()) return 0;
  // The split keeps empty parts, so a stray colon as in "1:" yields an empty group, which
  // is_hex_group refuses.
  const QStringList groups = side.split(QLatin1Char(':'));
  int count = 0;
  for (int i = 0; i < groups.size(); ++i) {
    const QString& g = groups[i];
    if (may_end_in_ipv4 && i == groups.size() - 1 && g.contains(QLatin1Char('.'))) {
      if (!is_ipv4(g)) return -1;
      count += 2;
    } else if (is_hex_group(g)) {
      ++count;
    } else {
      return -1;
    }
  }
  return count;
}

bool is_ipv6(const QString& s) {
  if (!s.contains(QLatin1Char(':'))) return false;
  const int gap = s.indexOf(QLatin1String("::"));
  if (gap < 0) return ipv6_groups(s, true) == 8;
  // Searching from gap + 1 rather than gap + 2 also catches the overlapping pair in ":::".
  if (s.indexOf(QLatin1String("::"), gap + 1) >= 0) return false;
  const QString head = s.left(gap);
  const QString tail = s.mid(gap + 2);
  // The head is followed by the gap, so it is never the end of the address and may not hold a
  // dotted IPv4 part.
  const int a = ipv6_groups(head, false);
  const int b = ipv6_groups(tail, true);
  return a >= 0 && b >= 0 && a + b <= 7;
}

// Empty labels are refused, so a name with a trailing dot fails, and so does one with an
// underscore.
bool is_host_name(const QString& s) {
  if (s.isEmpty() || s.size() > 253) return false;
  const QStringList labels = s.split(QLatin1Char('.'));
  for (const QString& label : labels) {
    if (label.isEmpty() || label.size() > 63) return false;
    if (label.startsWith(QLatin1Char('-')) || label.endsWith(QLatin1Char('-'))) return false;
    for (QChar c : label) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
  }
  // A name whose last label is a number is an IPv4 address or nothing.
  return !all_digits(labels.last());
}

}  // namespace

QString endpoint_host(const QString& host) {
  const QString h = host.trimmed();
  if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']'))) {
    const QString inner = h.mid(1, h.size() - 2);
    if (is_ipv6(inner)) return QStringLiteral("[%1]").arg(inner);
  } else if (is_ipv6(h)) {
    return QStringLiteral("[%1]").arg(h);
  } else if (is_ipv4(h) || is_host_name(h)) {
    return h;
  }
  throw std::invalid_argument(ss(QStringLiteral("not a host name or IP address: %1").arg(util::quoted(host))));
}

// ---------------------------------------------------------------------------
// The WinRM client.

bool ensure_winrm(const StatusFn& on_status) {
  // Building a session starts the client's HTTP stack and sends nothing.
  try {
    winrm::SessionOptions o;
    o.host = QStringLiteral("localhost");
    winrm::Session probe(o, QStringLiteral("probe"), QString());
    return true;
  } catch (const std::exception& e) {
    // The callback is optional, and calling an empty std::function would throw out of this
    // handler.
    if (on_status)
      on_status(QStringLiteral("[ERROR] the WinRM client of this build cannot start: %1").arg(qs(e.what())));
    return false;
  }
}

std::unique_ptr<winrm::Session> session(const QString& host, const QString& login, const QString& password,
                                        const SessionArgs& args) {
  // Host and port are checked while the options are filled, so bad input throws before a session
  // object exists.
  winrm::SessionOptions o;
  o.host = endpoint_host(host);
  o.port = validate_port(args.winrm_port, QStringLiteral("winrm_port"));
  o.use_ssl = args.use_ssl;
  o.transport = args.transport;
  // An explicit operation time-out wins, then a non-zero host time-out, then HOST_TIMEOUT. The
  // host time-out is cut to whole seconds but kept at 1 or more: 90.7 gives 90, 0.5 gives 1, and 0
  // gives 120.
  if (args.operation_timeout) {
    o.operation_timeout = *args.operation_timeout;
  } else if (args.host_timeout && *args.host_timeout != 0) {
    o.operation_timeout = std::max(1, static_cast<int>(*args.host_timeout));
  } else {
    o.operation_timeout = static_cast<int>(HOST_TIMEOUT);
  }
  // The read limit is longer than the operation limit (120 gives 150), so that the host can still
  // answer when an operation reaches its own limit.
  o.read_timeout = args.read_timeout ? *args.read_timeout : o.operation_timeout + 30;
  return std::make_unique<winrm::Session>(std::move(o), login, password);
}

namespace {

struct PsText {
  int status_code = 0;
  QString std_out;
  QString std_err;
};

PsText run_ps(const QString& host, const QString& login, const QString& password, const QString& script,
              const HostArgs& args) {
  // Transport, read time-out and operation time-out keep their defaults here, so host_timeout
  // alone decides how long a host may take. Each call builds its own session, which ends with the
  // call.
  SessionArgs s;
  s.winrm_port = args.winrm_port;
  s.use_ssl = args.use_ssl;
  s.host_timeout = args.host_timeout;
  auto session_ = session(host, login, password, s);
  const winrm::PsResult r = session_->run_ps(script);
  return {r.status_code, util::decode_utf8(r.std_out).trimmed(), util::decode_utf8(r.std_err).trimmed()};
}

}  // namespace

// ---------------------------------------------------------------------------
// The scripts.

QString deploy_script(bool update, long long port) {
  // The script reports through lines starting with WARNING:, STATUS: or ERROR:, which deploy_one
  // looks for, so both sides must change together. Join-Output squeezes program output into one
  // line to keep it behind its marker. The error preference is Continue around the program calls
  // because under Stop their redirected error output could end the script early.
  const int p = validate_port(port, QStringLiteral("port"));
  // Only the two filled values vary: a fixed flag and a checked number.
  QString script = QStringLiteral(R"PS($ErrorActionPreference='Stop'
$ProgressPreference='SilentlyContinue'
function Join-Output($items) { ((@($items) | ForEach-Object { "$_" }) -join ' ') -replace '\s+',' ' }
$update='@UPDATE@'
$port=@PORT@
try {
  $exe = $null
  $found = Get-Command velmora -CommandType Application -ErrorAction SilentlyContinue | Select-Object -First 1
  if ($found) { $exe = $found.Source }
  if (-not $exe -and $env:ProgramFiles) {
    $candidate = Join-Path $env:ProgramFiles 'Velmora\velmora.exe'
    if (Test-Path -LiteralPath $candidate) { $exe = $candidate }
  }
  if (-not $exe) {
    'ERROR:velmora is not installed on this host - install Velmora there (machine-wide, so that its startup task can find it) and try again'
  } else {
    $ErrorActionPreference='Continue'
    if ($update -eq '1') {
      $out = & $exe self-update 2>&1
      if ($LASTEXITCODE -ne 0) {
        'WARNING:package upgrade failed: upgrade of velmora failed (exit ' + $LASTEXITCODE + '): ' + (Join-Output $out)
      }
    }
    $out = & $exe serve --port $port --startup-task 2>&1
    $code = $LASTEXITCODE
    $ErrorActionPreference='Stop'
    if ($code -ne 0) {
      'ERROR:velmora serve exited with code ' + $code + ': ' + (Join-Output $out)
    } else {
      'STATUS:' + (Join-Output $out).Trim()
    }
  }
} catch {
  'ERROR:' + $_.Exception.Message
}
)PS");
  // The script compares this value with the text '1'. A failed upgrade prints only a warning, and
  // the server start still follows.
  script.replace(QLatin1String("@UPDATE@"), update ? QStringLiteral("1") : QStringLiteral("0"));
  script.replace(QLatin1String("@PORT@"), QString::number(p));
  return script;
}

// Changes nothing on the host; deploy_one searches the output for this same "OK:".
QString test_script() { return QStringLiteral("'OK:'+$env:COMPUTERNAME"); }

// ---------------------------------------------------------------------------
// One host.

namespace {

// The rest of the first line that starts with the marker, trimmed.
std::optional<QString> marked_line(const QString& text, const QString& marker) {
  // The marker counts only at the start of a line. A marker with nothing after it gives an empty
  // string, not nullopt, so a caller's value_or default does not apply then.
  for (const QString& line : util::split_lines(text)) {
    if (line.startsWith(marker)) return line.mid(marker.size()).trimmed();
  }
  return std::nullopt;
}

}  // namespace

HostOutcome deploy_one(const QString& host, const QString& user, const QString& password, const HostArgs& args) {
  // The outcome starts as failed, and only the two success paths set ok, so each handler below
  // just has to add its lines.
  HostOutcome outcome;
  auto add = [&](const QString& line) { outcome.lines << line; };
  add(QStringLiteral("[INFO] %1: connecting over WinRM (NTLM) as %2\u2026").arg(host, user));
  try {
    if (args.test_only) {
      const PsText r = run_ps(host, user, password, test_script(), args);
      const int at = r.std_out.indexOf(QLatin1String("OK:"));
      if (r.status_code == 0 && at >= 0) {
        // Skips the three characters of "OK:" and keeps the first line after them, so "OK:PC7"
        // gives "PC7"; value(0) gives an empty name when nothing follows.
        const QString name = util::split_lines(r.std_out.mid(at + 3).trimmed()).value(0).trimmed();
        add(QStringLiteral("[OK] %1: WinRM reachable, credentials accepted (remote = %2)").arg(host, name));
        outcome.ok = true;
      } else {
        const QString detail = (r.std_err.isEmpty() ? r.std_out : r.std_err).left(200);
        add(QStringLiteral("[ERROR] %1: connected but check failed: %2").arg(host, detail));
      }
      return outcome;
    }
    const PsText r = run_ps(host, user, password, deploy_script(args.update, args.port), args);
    // Warnings are reported before the verdict, so a failed upgrade shows whether or not the
    // server then started.
    for (const QString& line : util::split_lines(r.std_out)) {
      if (line.startsWith(QLatin1String("WARNING:")))
        add(QStringLiteral("[WARNING] %1: %2").arg(host, line.mid(8).trimmed().left(240)));
    }
    // The exit status alone is not enough, because the script catches its exceptions and prints
    // them as ERROR: lines. ERROR: anywhere in the output therefore outweighs a STATUS: line.
    if (r.status_code == 0 && r.std_out.contains(QLatin1String("STATUS:")) &&
        !r.std_out.contains(QLatin1String("ERROR:"))) {
      // The check above finds STATUS: anywhere, but marked_line only at a line start; "ok" fills
      // in when those differ.
      const QString detail = marked_line(r.std_out, QStringLiteral("STATUS:")).value_or(QStringLiteral("ok"));
      add(QStringLiteral("[OK] %1: serve started \u2014 %2").arg(host, detail.left(220)));
      outcome.ok = true;
      return outcome;
    }
    // The reason comes from the ERROR: line if it has text, else from the error output, else from
    // the whole standard output.
    QString reason = marked_line(r.std_out, QStringLiteral("ERROR:")).value_or(QString());
    if (reason.isEmpty()) reason = r.std_err.isEmpty() ? r.std_out : r.std_err;
    add(QStringLiteral("[ERROR] %1: %2").arg(host, reason.left(240)));
  } catch (const std::invalid_argument& e) {
    // A host, port or time-out refused before any connection.
    add(QStringLiteral("[ERROR] %1: %2").arg(host, qs(e.what())));
  } catch (const std::exception& e) {
    // std::invalid_argument derives from std::exception, so its handler must stay ahead of this
    // one, or refused input would also get the WinRM advice below.
    add(QStringLiteral("[ERROR] %1: WinRM failed: %2").arg(host, qs(e.what())));
    add(QStringLiteral("[INFO] %1: make sure WinRM is on there (run on it as admin: Enable-PSRemoting -Force), your "
                       "account is a local admin, and the user is in DOMAIN\\user form.")
            .arg(host));
  } catch (...) {
    // Pool::work handles only std::exception, so other thrown types have to be stopped here to
    // become this host's result.
    add(QStringLiteral("[ERROR] %1: WinRM failed: unknown error").arg(host));
  }
  return outcome;
}

// ---------------------------------------------------------------------------
// A run.

namespace {

// Counts worker threads from just before they are created until they have released their pool;
// those of a run in progress are included.
std::atomic<int> g_background{0};

QString shortest(double v) {
  // 600 -> "600", 0.5 -> "0.5"; locale-independent.
  return QString::number(v, 'g', 15);
}

// What every worker reads: fixed before the first worker starts and never
// changed afterwards, so the workers only ever read it (a non-const access
// to a shared Qt container would detach it, and that is a write).
struct Job {
  std::vector<QString> hosts;
  QString user;
  QString password;
  HostArgs args;
};

// The work of one run, shared with its worker threads, which may outlive
// the run when its budget runs out.
struct Pool {
  // The outcomes are sized from the member job, not from j, which has been moved from by then.
  // This relies on job being declared before outcomes.
  explicit Pool(Job j) : job(std::move(j)), outcomes(job.hosts.size()) {}

  const Job job;
  std::mutex mutex;
  std::condition_variable done;
  // Guarded by the mutex.
  std::vector<std::optional<HostOutcome>> outcomes;
  // Index of the next unclaimed host; it only grows, so no host is handed out twice.
  std::size_t next = 0;
  // Stops further claims only; a host already being contacted carries on.
  bool cancelled = false;

  void work() {
    while (true) {
      std::size_t i = 0;
      {
        // Only the claim is made under the lock. With five hosts and two workers, indexes 0 and 1
        // go first, and whichever worker finishes first takes 2.
        std::lock_guard<std::mutex> lock(mutex);
        if (cancelled || next >= job.hosts.size()) return;
        i = next++;
      }
      const QString& host = job.hosts[i];
      HostOutcome outcome;
      try {
        outcome = deploy_one(host, job.user, job.password, job.args);
      } catch (const std::exception& e) {
        // Nothing may leave a worker thread: a failure is this host's result.
        outcome = HostOutcome{};
        outcome.lines << QStringLiteral("[ERROR] %1: %2").arg(host, QString::fromUtf8(e.what()));
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        outcomes[i] = std::move(outcome);
      }
      // The caller waits for one particular slot, so it may wake for another host's result; its
      // predicate then sends it back to waiting.
      done.notify_all();
    }
  }
};

// The run's worker threads. When every outcome has been taken they have no
// work left and are joined; otherwise (the budget ran out, or the caller's
// callback threw) work not started is cancelled and the threads still busy
// with a host are left to end by their own time-outs: they own their share
// of the pool and touch nothing of the caller's.
class Workers {
 public:
  explicit Workers(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  // Destroying a joinable std::thread would terminate the program, hence the detach; after
  // join_all none is joinable. The calling thread must not hold the pool's mutex here, since the
  // destructor locks it.
  ~Workers() {
    {
      std::lock_guard<std::mutex> lock(pool_->mutex);
      pool_->cancelled = true;
    }
    for (std::thread& t : threads_)
      if (t.joinable()) t.detach();
  }

  void start(int count) {
    for (int w = 0; w < count; ++w) {
      // Raised before the thread exists, so the thread's own decrement cannot come first. If
      // creation fails, the count is restored and the exception passed on; threads already started
      // are left to the destructor.
      ++g_background;
      try {
        threads_.emplace_back([pool = pool_]() mutable {
          try {
            pool->work();
          } catch (...) {
            // work() keeps every failure inside its host's outcome.
          }
          // The share is released before the count drops, so a thread no longer counted no longer
          // keeps the job and its password alive.
          pool.reset();
          --g_background;
        });
      } catch (...) {
        --g_background;
        throw;
      }
    }
  }

  // Waits without a time limit, so it belongs only after every outcome has arrived; earlier it
  // could block past the budget.
  void join_all() {
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }

 private:
  std::shared_ptr<Pool> pool_;
  std::vector<std::thread> threads_;
};

}  // namespace

int running_background_hosts() { return g_background.load(); }

int deploy_serve(const QStringList& hosts, const QString& user, const QString& password, const DeployOptions& options) {
  using clock = std::chrono::steady_clock;
  validate_port(options.port, QStringLiteral("port"));
  validate_port(options.winrm_port, QStringLiteral("winrm_port"));
  auto report = [&](const QString& line) {
    if (options.on_status) options.on_status(line);
  };

  QStringList names;
  for (const QString& h : hosts) {
    const QString t = h.trimmed();
    if (!t.isEmpty()) names << t;
  }
  // Every host is checked before any is contacted.
  for (const QString& h : names) endpoint_host(h);
  if (names.isEmpty()) {
    report(QStringLiteral("[WARNING] No hosts given."));
    return 1;
  }
  // Checked once before any thread starts, so a client that cannot start gives one error line
  // instead of one per host.
  if (!ensure_winrm(options.on_status)) return 1;

  // A missing, zero or negative setting means one worker, and there are never more workers than
  // hosts: 10 wanted for 3 hosts gives 3.
  const int wanted = options.max_workers && *options.max_workers > 0 ? *options.max_workers : 1;
  const int worker_count = std::max(1, std::min<int>(wanted, static_cast<int>(names.size())));
  const bool budgeted = options.total_timeout && *options.total_timeout > 0;
  if (names.size() > 1) {
    const QString budget =
        budgeted ? shortest(*options.total_timeout) + QStringLiteral("s budget") : QStringLiteral("no overall budget");
    report(QStringLiteral("[INFO] %1 host(s), %2 at a time (%3).").arg(names.size()).arg(worker_count).arg(budget));
  }

  // The budget starts before the workers do and runs on the steady clock, so changes to the system
  // time do not affect it.
  std::optional<clock::time_point> deadline;
  if (budgeted)
    deadline = clock::now() +
               std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(*options.total_timeout));

  Job job;
  // The trimmed names are copied as given; a host listed twice is contacted twice.
  job.hosts.assign(names.begin(), names.end());
  job.user = user;
  job.password = password;
  job.args.update = options.update;
  job.args.port = options.port;
  job.args.test_only = options.test_only;
  job.args.winrm_port = options.winrm_port;
  job.args.use_ssl = options.use_ssl;
  job.args.host_timeout = options.host_timeout;
  auto pool = std::make_shared<Pool>(std::move(job));
  // Declared before the waiting loop so that an early return or a throwing callback also goes
  // through its destructor.
  Workers threads(pool);
  threads.start(worker_count);

  bool failed = false;
  int skipped_from = -1;
  // Slots are taken in list order, so a slow first host holds back the lines of later hosts that
  // have already finished.
  for (int i = 0; i < names.size(); ++i) {
    std::unique_lock<std::mutex> lock(pool->mutex);
    auto ready = [&] { return pool->outcomes[static_cast<std::size_t>(i)].has_value(); };
    bool arrived = false;
    // The clock is checked first because wait_until would still return true for a ready slot after
    // the deadline. Once the budget is spent, even a finished outcome is not taken.
    if (deadline) {
      arrived = clock::now() < *deadline && pool->done.wait_until(lock, *deadline, ready);
    } else {
      pool->done.wait(lock, ready);
      arrived = true;
    }
    if (!arrived) {
      // Work not started yet is cancelled; running work ends by its own
      // time-outs and its result is dropped (see Workers).
      pool->cancelled = true;
      skipped_from = i;
      break;
    }
    // The outcome is copied and the lock released before the callback runs, so a slow callback
    // does not keep workers from claiming hosts or storing results.
    const HostOutcome outcome = *pool->outcomes[static_cast<std::size_t>(i)];
    lock.unlock();
    for (const QString& line : outcome.lines) report(line);
    // One failed host does not stop the run; it only turns the final result into 1.
    if (!outcome.ok) failed = true;
  }

  if (skipped_from >= 0) {
    // Everything from the first missing outcome on is listed: with five hosts and skipped_from 2,
    // the last three are named, even if one of them had finished.
    const QStringList skipped = names.mid(skipped_from);
    const QString reason = budgeted ? QStringLiteral("the %1s budget ran out").arg(shortest(*options.total_timeout))
                                    : QStringLiteral("the run was cut short");
    report(QStringLiteral("[WARNING] Skipped %1 host(s) \u2014 %2: %3")
               .arg(skipped.size())
               .arg(reason, skipped.join(QStringLiteral(", "))));
    return 1;
  }
  // Every outcome is in: the workers have nothing left and end now.
  threads.join_all();
  return failed ? 1 : 0;
}

}  // namespace velmora::remote_deploy
