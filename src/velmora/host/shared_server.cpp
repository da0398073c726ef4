// The shared adb server, its firewall rules and its automatic starts.
//
// Readiness is judged by socket probes only: any `adb` command line (even
// `adb devices`) would start a localhost-only server of its own when none
// answers, and then report a false success.
#include "velmora/host/shared_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "velmora/exceptions.h"
#include "velmora/interrupt.h"
#include "velmora/platform/system.h"
#include "velmora/platform/tcp.h"
#include "velmora/platform/windows_services.h"
#include "velmora/tools/tools.h"
#include "velmora/util/text.h"

namespace velmora {

using util::qs;
using util::ss;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::mutex hooks_mutex;
// Unset in normal runs. The mutex above guards both the read in hooks() and the replacement by the
// setter.
std::optional<SharedServerHooks> test_hooks;

// Hands out a copy, so the lock is released before a caller invokes a hook, and a replacement made
// meanwhile does not disturb a call in progress. Unset hooks become an empty struct whose members
// all fall through to the real behaviour.
SharedServerHooks hooks() {
  std::lock_guard<std::mutex> lock(hooks_mutex);
  return test_hooks.value_or(SharedServerHooks{});
}

bool is_windows() { return platform::os_profile().windows; }

bool standalone_build() {
  // A test's value wins over the build flag, so both outcomes can be exercised from one binary.
  if (auto h = hooks(); h.standalone) return *h.standalone;
#ifdef VELMORA_STANDALONE
  return true;
#else
  return false;
#endif
}

const Seconds ADB_RUN_TIMEOUT = Seconds::whole(15);
const Seconds NETSH_TIMEOUT = Seconds::whole(15);
const Seconds SCHTASKS_TIMEOUT = Seconds::whole(30);

// The time-out in its shortest decimal form: 20, 2.5.
std::string shortest(double seconds) {
  std::string s = util::float_repr(seconds);
  // "20.0" loses its last two characters and becomes "20", while "2.5" does not end in ".0" and
  // stays. The size test keeps at least one character before the suffix.
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s;
}

// Labels a child in time-out messages by its file name and first argument: a full path to adb
// followed by "-P" gives "adb -P". An empty vector gives an empty label.
std::string command_name(const std::vector<std::string>& argv) {
  std::string name = argv.empty() ? std::string() : ss(QFileInfo(qs(argv[0])).fileName());
  if (argv.size() > 1) name += " " + argv[1];
  return name;
}

// Runs one child with captured output and no window; a time-out is raised.
platform::RunResult run_child(const std::vector<std::string>& argv, Seconds timeout) {
  platform::ProcessOptions o;
  o.argv = argv;
  // A child that tries to read input gets end of file at once instead of waiting for an answer
  // nobody can type.
  o.stdin_mode = platform::Input::Null;
  o.stdout_mode = platform::Output::Pipe;
  o.stderr_mode = platform::Output::Pipe;
  platform::RunOptions r;
  r.timeout = timeout.millis();
  // Lets a user interrupt end the child early instead of holding the caller until the time-out.
  r.cancel = interrupt_flag();
  const auto h = hooks();
  platform::RunResult res = h.run ? h.run(o, r) : platform::run(o, r);
  // Cancellation is tested before the time-out, so an interrupt is reported as such even if both
  // are set. A non-zero exit code is not an error here; callers judge it themselves.
  if (res.cancelled) throw UserInterrupt();
  if (res.timed_out) throw ADBTimeoutError(command_name(argv) + " timed out after " + timeout.text());
  return res;
}

// The error output, else the standard output, trimmed; or "unknown error".
QString failure_detail(const platform::RunResult& res) {
  QString text = util::decode_utf8(res.err).trimmed();
  if (text.isEmpty()) text = util::decode_utf8(res.out).trimmed();
  return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

// Asks on loopback, so a true result says nothing about other machines; lan_reachable covers that
// half. The time-out is in seconds.
bool alive(int port, double timeout) { return is_adb_server_alive("127.0.0.1", port, Seconds::decimal(timeout)); }

// An interrupt that arrives during the sleep is noticed once the sleep ends, so callers keep the
// steps short (250 ms at most here) to stay responsive.
void pause(milliseconds d) {
  throw_if_interrupted();
  std::this_thread::sleep_for(d);
  throw_if_interrupted();
}

// Counts the devices the server lists on its socket; nothing when it
// cannot be asked.
std::optional<int> count_devices(int port) {
  const auto payload = adb_server_query("127.0.0.1", port, "host:devices-l", Seconds::whole(2));
  if (!payload) return std::nullopt;
  int n = 0;
  for (const QString& raw : util::split_lines(util::decode_utf8(*payload), false)) {
    const QString line = raw.trimmed();
    // Headers and adb's own notices can have two or more words, so they must be dropped before the
    // field count below would take them for devices.
    if (line.isEmpty() || line.startsWith(QLatin1String("List of devices")) || line.startsWith('*') ||
        line.startsWith(QLatin1String("adb ")))
      continue;
    // A device line has at least a serial and a state, as in "emulator-5554 device". The state is
    // not examined, so offline or unauthorized devices are counted too.
    if (line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).size() >= 2) ++n;
  }
  return n;
}

// The executable the automatic starts run: the `velmora` command (its
// windowless twin on Windows). From another program of the package (the
// desktop application) it is the command beside that program.
QString serve_runtime() {
  if (auto h = hooks(); h.runtime) return h.runtime();
  const QString rt = qs(windowless_runtime());
  const QFileInfo info(rt);
  const QString stem = info.completeBaseName();
  // A velmora command is used as it stands. So is a bare name without any separator, because it
  // has no folder in which to look for a sibling.
  if (stem == QLatin1String("velmora") || stem == QLatin1String("velmoraw") ||
      (!rt.contains('/') && !rt.contains('\\')))
    return rt;
  const auto& os = platform::os_profile();
  QStringList names;
  // Order matters: on Windows the windowless twin is tried first, so that an automatic start opens
  // no console window when both are present.
  if (os.windows) names << "velmoraw" + qs(os.exe_suffix);
  names << "velmora" + qs(os.exe_suffix);
  for (const QString& name : names) {
    const QString candidate = QDir(info.absolutePath()).filePath(name);
    if (platform::is_executable_file(ss(candidate))) return QDir::toNativeSeparators(candidate);
  }
  // With no command beside the program, the original runtime is returned rather than an error, so
  // callers get a path whose suitability has not been confirmed.
  return rt;
}

// Folds "not Windows" and "folder unknown" into one empty result. Callers additionally treat a
// blank path as missing.
std::optional<QString> startup_folder() {
  try {
    const auto folder = platform::windows_services().startup_folder();
    if (!folder) return std::nullopt;
    return qs(*folder);
  } catch (const platform::WindowsOnlyError&) {
    return std::nullopt;
  }
}

// Install and uninstall both build the path here, which is what lets the second find the file
// written by the first.
QString launcher_path(const QString& folder) {
  return QDir::toNativeSeparators(QDir(folder).filePath(QString::fromLatin1(STARTUP_LAUNCHER_NAME)));
}

}  // namespace

// Passing nothing restores the real behaviour for every member at once.
void set_shared_server_hooks_for_tests(std::optional<SharedServerHooks> h) {
  std::lock_guard<std::mutex> lock(hooks_mutex);
  test_hooks = std::move(h);
}

// One entry is a single port and the other a range, so the defaults go through both parsing
// branches of open_firewall.
QStringList default_firewall_ports() {
  return {QString::number(DEFAULT_ADB_SERVER_PORT), QString::fromLatin1(SERVE_TUNNEL_FIREWALL_RANGE)};
}

// ---------------------------------------------------------------- LAN addresses

std::vector<QString> lan_addresses() {
  // A hook's list is returned as is, without the loopback filter, duplicate removal or ordering
  // below.
  if (auto h = hooks(); h.lan_addresses) return h.lan_addresses();
  // The set merges an address reported by both sources and yields the ascending text order that
  // callers are promised.
  std::set<QString> found;
  auto keep = [&](const std::string& a) {
    if (!a.empty() && a.rfind("127.", 0) != 0) found.insert(qs(a));
  };
  for (const auto& a : platform::host_name_ipv4_addresses()) keep(a);
  try {
    for (const auto& a : platform::interface_addresses())
      if (!a.ipv6 && !a.loopback) keep(a.address);
  } catch (const std::exception&) {
    // Without the interface list only the host name's addresses are known.
  }
  return {found.begin(), found.end()};
}

// Has three outcomes: true at the first address that accepts, false when all refuse or time out,
// and nothing when there is no address to try. Callers must keep false and nothing apart, since
// only false proves the server is unreachable.
std::optional<bool> lan_reachable(int port) {
  std::vector<QString> addresses = lan_addresses();
  if (addresses.empty()) return std::nullopt;
  // Needed for a hook's list, which may come in any order.
  std::sort(addresses.begin(), addresses.end());
  for (const QString& a : addresses) {
    try {
      // An accepted TCP connection is enough and no adb request is sent. Unresponsive addresses
      // add up: three of them can take about 6 seconds.
      auto c = platform::TcpClient::connect(ss(a), port, milliseconds(2000));
      c->shutdown();
      return true;
    } catch (const std::exception&) {
    }
  }
  return false;
}

bool server_is_shared(const PortValue& port_value, const std::optional<QString>& /*adb_path*/) {
  const int port = validate_port(port_value);
  if (!alive(port, 0.25)) return false;
  // The loopback probe has already succeeded here, so a machine without a LAN address falls back
  // to that answer.
  return lan_reachable(port).value_or(true);
}

// ---------------------------------------------------------------- argument vectors

std::vector<std::string> shared_server_argv(const std::string& adb, int port) {
  // "-a" makes adb listen on all interfaces. "nodaemon" keeps the server in the process that was
  // started, which is why start_shared_server can poll that child to learn whether the server
  // itself has died.
  return {adb, "-a", "-P", std::to_string(port), "nodaemon", "server", "start"};
}

// The name is the only selector, so it must be built exactly as in firewall_add_argv, for example
// "Velmora TCP 27184-27199". A different spelling would leave the old rule behind and add a second
// one.
std::vector<std::string> firewall_delete_argv(const QString& port_text) {
  return {"netsh",  "advfirewall", "firewall",
          "delete", "rule",        "name=" + std::string(FIREWALL_RULE_PREFIX) + ss(port_text)};
}

std::vector<std::string> firewall_add_argv(const QString& port_text) {
  return {"netsh",        "advfirewall",
          "firewall",     "add",
          "rule",         "name=" + std::string(FIREWALL_RULE_PREFIX) + ss(port_text),
          "dir=in",       "action=allow",
          "protocol=TCP", "localport=" + ss(port_text)};
}

// "/f" overwrites an existing task without asking; a prompt could not be answered because children
// get no input. The whole command line travels as the single value of "/tr". The SYSTEM account
// with "onstart" means no login is needed.
std::vector<std::string> task_create_argv(const QString& command_line) {
  return {"schtasks", "/create", "/tn", SERVE_TASK, "/tr", ss(command_line), "/sc", "onstart",
          "/ru",      "SYSTEM",  "/rl", "highest",  "/f"};
}
std::vector<std::string> task_run_argv() { return {"schtasks", "/run", "/tn", SERVE_TASK}; }
// The verbose list form puts each field on its own "label: value" line, which
// parse_task_last_result depends on.
std::vector<std::string> task_query_argv() { return {"schtasks", "/query", "/tn", SERVE_TASK, "/fo", "list", "/v"}; }
std::vector<std::string> task_delete_argv() { return {"schtasks", "/delete", "/tn", SERVE_TASK, "/f"}; }

// ---------------------------------------------------------------- firewall

QString open_firewall(const QStringList& ports) {
  // Entries are handled independently: a bad or refused one is recorded and the loop goes on.
  // Failures end up in the returned text, so callers must read it to learn whether the ports are
  // open.
  if (!is_windows()) return QStringLiteral("firewall: not Windows, skipped");
  QStringList opened, failed;
  for (const QString& entry : ports) {
    const QString text = entry.trimmed();
    QString port_text;
    try {
      const int dash = text.indexOf('-');
      if (dash >= 0) {
        const int first = validate_port(text.left(dash));
        const int last = validate_port(text.mid(dash + 1));
        // Thrown into the handler just below, so "27199-27184" is listed as failed without running
        // netsh.
        if (first > last) throw std::invalid_argument("port range is reversed");
        // Rebuilt from the parsed numbers rather than copied from the input, so the rule name and
        // the port value share one normal form.
        port_text = QString::number(first) + "-" + QString::number(last);
      } else {
        port_text = QString::number(validate_port(text));
      }
    } catch (const std::invalid_argument&) {
      failed << text;
      continue;
    }
    try {
      // The result is ignored on purpose: on a first run there is no rule to delete and netsh
      // reports failure.
      run_child(firewall_delete_argv(port_text), NETSH_TIMEOUT);  // so that a rule is never duplicated
    } catch (const UserInterrupt&) {
      // Rethrown ahead of the catch-all, which would otherwise swallow the interrupt and carry on
      // with the next port.
      throw;
    } catch (...) {
    }
    bool ok = false;
    try {
      ok = run_child(firewall_add_argv(port_text), NETSH_TIMEOUT).exit_code == 0;
    } catch (const UserInterrupt&) {
      throw;
    } catch (...) {
      ok = false;
    }
    (ok ? opened : failed) << port_text;
  }
  if (failed.isEmpty()) return "firewall: opened TCP " + opened.join(", ");
  if (!opened.isEmpty())
    return "firewall: opened " + opened.join(", ") + "; could NOT open " + failed.join(", ") +
           " (run as Administrator to allow those)";
  return QStringLiteral(
             "firewall: could not open ports (run Velmora/`velmora serve` as Administrator, or open TCP "
             "5037 + ") +
         QString::fromLatin1(SERVE_TUNNEL_FIREWALL_RANGE) + " manually)";
}

// ---------------------------------------------------------------- the shared server

QString start_shared_server(const PortValue& port_value, const std::optional<QString>& adb_path, bool restart) {
  // The port and adb are both settled before anything is stopped, so a bad argument or a missing
  // adb leaves a running server untouched.
  const int port = validate_port(port_value);
  const std::string adb = find_adb(adb_path ? std::optional<std::string>(ss(*adb_path)) : std::nullopt);
  const QString p = QString::number(port);

  if (restart) {
    // A server listening on localhost only would keep the new one from
    // binding every interface, so it is replaced.
    run_child({adb, "-P", ss(p), "kill-server"}, ADB_RUN_TIMEOUT);
    // kill-server can return before the port is free. If the old server still answers after 5
    // seconds, the start goes ahead anyway and the checks further down decide the outcome.
    const auto until = Clock::now() + milliseconds(5000);
    while (alive(port, 0.2) && Clock::now() < until) pause(milliseconds(100));
  } else if (alive(port, 0.2)) {
    // Only a definite false counts as localhost-only. Without a LAN address the result is empty,
    // differs from false, and the server is accepted.
    if (lan_reachable(port) != std::optional<bool>(false))
      return "shared adb server is already listening on 0.0.0.0:" + p;
    throw std::runtime_error("a localhost-only adb server is already running on port " + ss(p) +
                             "; restart it (restart=True) so the shared server can bind all interfaces");
  }

  platform::ProcessOptions o;
  o.argv = shared_server_argv(adb, port);
  o.stdin_mode = platform::Input::Null;
  // The server outlives this call, so a pipe would be left without a reader.
  o.stdout_mode = platform::Output::Null;
  o.stderr_mode = platform::Output::Null;
  o.detached = true;  // its own session (Windows: detached, no window); never waited for
  const auto h = hooks();
  std::unique_ptr<platform::ChildProcess> child = h.start ? h.start(o) : platform::ChildProcess::start(o);

  const auto deadline = Clock::now() + milliseconds(10000);
  while (true) {
    // Probed before the child is polled, so any server that answers ends the wait, even if it is
    // not the one just started. The LAN check below deals with that case.
    if (alive(port, 0.2)) break;
    // An early exit ends the wait at once instead of using up the full 10 seconds.
    if (const auto code = child->poll())
      throw std::runtime_error("adb server exited with code " + std::to_string(*code) + " before listening on port " +
                               ss(p) + " (port in use by another adb, or an incompatible adb binary)");
    if (Clock::now() >= deadline)
      throw std::runtime_error("adb server did not come up on port " + ss(p) + ": no response");
    pause(milliseconds(100));
  }

  // Confirmed from outside loopback too: an older localhost-only server may
  // be the one answering while ours has given up.
  const std::optional<bool> lan = lan_reachable(port);
  if (lan == std::optional<bool>(false)) {
    // The child's state separates two causes: if it has exited, another server holds the port; if
    // it still runs, the server answers on loopback but the LAN address does not respond.
    if (const auto code = child->poll())
      throw std::runtime_error("adb server exited with code " + std::to_string(*code) +
                               "; another localhost-only adb server holds port " + ss(p) +
                               ", so this PC is NOT shared");
    throw std::runtime_error("an adb server answers on 127.0.0.1:" + ss(p) +
                             " but not on this PC's LAN address, so other machines cannot reach it");
  }

  // Informational only: when the list cannot be read the text shows "?" and the start still
  // succeeds.
  const auto count = count_devices(port);
  return "shared adb server is listening on 0.0.0.0:" + p + " (" +
         (count ? QString::number(*count) : QStringLiteral("?")) + " device(s) attached here)";
}

QString stop_shared_server(const PortValue& port_value, const std::optional<QString>& adb_path) {
  const int port = validate_port(port_value);
  const std::string adb = find_adb(adb_path ? std::optional<std::string>(ss(*adb_path)) : std::nullopt);
  const std::string p = std::to_string(port);
  // The result is kept just for the closing note. A failed kill does not stop the sequence, since
  // there may have been no server to kill.
  const auto killed = run_child({adb, "-P", p, "kill-server"}, ADB_RUN_TIMEOUT);
  // Started without "-a", so the replacement listens on localhost alone.
  const auto started = run_child({adb, "-P", p, "start-server"}, ADB_RUN_TIMEOUT);
  // A non-zero exit is tolerated when a server answers within a second; an error needs both signs
  // of failure.
  if (started.exit_code != 0 && !alive(port, 1.0)) {
    QString why = util::decode_utf8(started.err).trimmed();
    if (why.isEmpty()) why = util::decode_utf8(started.out).trimmed();
    if (why.isEmpty()) why = QStringLiteral("unknown error");
    throw std::runtime_error("could not start local adb server: " + ss(why));
  }
  // adb 1.0.41 exits 0 from kill-server even when no server answered; it
  // then says it cannot connect to the daemon.
  const QString kill_text = util::decode_utf8(killed.out) + "\n" + util::decode_utf8(killed.err);
  const bool was_not_running =
      killed.exit_code != 0 || kill_text.contains(QLatin1String("cannot connect to daemon"), Qt::CaseInsensitive);
  QString text = QStringLiteral("shared adb server stopped \u2014 back to local-only (localhost)");
  if (was_not_running) text += QStringLiteral(" (it was not running)");
  return text;
}

// ---------------------------------------------------------------- the serve command line

QString batch_encoding() {
  if (!is_windows()) return QStringLiteral("utf-8");
  auto& w = platform::windows_services();
  // cmd.exe reads batch files in the console's OEM code page, so that one is preferred. Code page
  // 850 becomes "cp850", a form install_startup takes apart again.
  if (const auto oem = w.console_code_page()) return "cp" + QString::number(*oem);
  if (const auto ansi = w.ansi_code_page()) return "cp" + QString::number(*ansi);
  return QStringLiteral("utf-8");
}

QString short_path(const QString& path) {
  if (!is_windows() || path.isEmpty()) return path;
  const auto s = platform::windows_services().short_path(ss(path));
  if (!s || s->empty()) return path;
  return qs(*s);
}

// Resolved at install time because the later start may run under another account or environment,
// where the same search could find a different adb or none. Nothing means the option is left out
// of the command line.
std::optional<QString> pinned_adb(const std::optional<QString>& adb_path) {
  try {
    return qs(find_adb(adb_path ? std::optional<std::string>(ss(*adb_path)) : std::nullopt));
  } catch (const ADBNotFoundError&) {
    return std::nullopt;
  }
}

QString serve_launcher(int port, const std::optional<QString>& adb, bool short_paths) {
  // Checked before anything is built, so both installers fail here before they write a file or
  // create a task.
  if (standalone_build())
    throw std::runtime_error(
        "The standalone Velmora executable cannot run the headless 'serve' command at startup. Install the "
        "velmora package on this PC with the package installer, then run there:\n  velmora serve --startup-task");
  QString runtime = serve_runtime();
  if (short_paths) runtime = short_path(runtime);
  QString line = "\"" + runtime + "\" serve --port " + QString::number(port);
  if (adb) line += " --adb-path \"" + (short_paths ? short_path(*adb) : *adb) + "\"";
  return line;
}

QString startup_launcher_text(const QString& command_line) {
  QString safe = command_line;
  safe.replace(QLatin1String("%"), QLatin1String("%%"));  // cmd.exe expands %NAME% in batch files
  // The empty quotes are the window title. Without them, start would take the quoted runtime path
  // as the title and not run it. "/b" avoids opening a new window.
  return QStringLiteral("@echo off\r\nstart \"\" /b ") + safe + QStringLiteral("\r\n");
}

// ---------------------------------------------------------------- login launcher

QString install_startup(const PortValue& port_value, const std::optional<QString>& adb_path) {
  if (!is_windows()) throw std::runtime_error("Startup install is only supported on Windows.");
  const int port = validate_port(port_value);
  const std::optional<QString> adb = pinned_adb(adb_path);
  const QString plain = startup_launcher_text(serve_launcher(port, adb, false));

  const std::optional<QString> folder = startup_folder();
  if (!folder || folder->trimmed().isEmpty())
    throw std::runtime_error(
        "APPDATA is not set, so this account's Windows Startup folder cannot be located. Use the SYSTEM startup "
        "task instead:  velmora serve --startup-task");

  const QString encoding = batch_encoding();
  auto& w = platform::windows_services();
  // Yields nothing when the text does not fit the code page. "cp850" is cut after its second
  // character to give 850, and any other encoding name passes the UTF-8 bytes through.
  auto encode = [&](const QString& text) -> std::optional<std::string> {
    if (!encoding.startsWith(QLatin1String("cp"))) return ss(text);
    return w.encode(ss(text), encoding.mid(2).toUInt());
  };
  std::optional<std::string> bytes = encode(plain);
  // Second attempt with 8.3 paths, which can often be written in the code page when a long path
  // with foreign letters cannot.
  if (!bytes) bytes = encode(startup_launcher_text(serve_launcher(port, adb, true)));
  if (!bytes)
    throw std::runtime_error("the interpreter path cannot be written into a batch file cmd.exe can read (" +
                             ss(encoding) + "). Use the SYSTEM startup task instead:  velmora serve --startup-task");

  if (!QDir().mkpath(*folder)) throw std::runtime_error("cannot create the Startup folder " + ss(*folder));
  const QString path = launcher_path(*folder);
  // Writes to a temporary file and renames it on commit, so a failed write leaves an earlier
  // launcher intact.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(bytes->data(), static_cast<qint64>(bytes->size())) != static_cast<qint64>(bytes->size()) ||
      !file.commit())
    throw std::runtime_error("cannot write " + ss(path) + ": " + ss(file.errorString()));
  return path;
}

bool uninstall_startup() {
  if (!is_windows()) return false;
  const std::optional<QString> folder = startup_folder();
  if (!folder || folder->trimmed().isEmpty()) return false;
  const QString path = launcher_path(*folder);
  // A missing file is an ordinary false, while a file that exists but cannot be removed raises. A
  // server that is already running is not touched.
  if (!QFileInfo::exists(path)) return false;
  QFile file(path);
  if (!file.remove()) throw std::runtime_error("cannot delete " + ss(path) + ": " + ss(file.errorString()));
  return true;
}

// ---------------------------------------------------------------- scheduled task

QString parse_task_last_result(const QString& query_output) {
  for (const QString& line : util::split_lines(query_output, false)) {
    // Splits at the first colon, so values that contain colons, such as times, stay whole. "Last
    // Result:   0" comes back as "Last Result: 0".
    const int colon = line.indexOf(':');
    if (colon < 0) continue;
    const QString label = line.left(colon).trimmed();
    const QString value = line.mid(colon + 1).trimmed();
    if (label.contains(QLatin1String("result"), Qt::CaseInsensitive) && !value.isEmpty()) return label + ": " + value;
  }
  return {};
}

// Serves to enrich an error message, so its own failures become an empty text instead of hiding
// the original problem. An interrupt still gets through.
QString task_last_result() {
  try {
    const auto res = run_child(task_query_argv(), SCHTASKS_TIMEOUT);
    return parse_task_last_result(util::decode_utf8(res.out));
  } catch (const UserInterrupt&) {
    throw;
  } catch (...) {
    return {};
  }
}

QString install_serve_task(const PortValue& port_value, bool run_now, const std::optional<QString>& adb_path,
                           Seconds ready_timeout) {
  if (!is_windows()) throw std::runtime_error("Scheduled-task install is Windows-only.");
  const int port = validate_port(port_value);
  const QString command = serve_launcher(port, pinned_adb(adb_path), false);
  const std::string task = SERVE_TASK;

  const auto created = run_child(task_create_argv(command), SCHTASKS_TIMEOUT);
  if (created.exit_code != 0)
    throw std::runtime_error("could not create Scheduled Task " + task + ": " + ss(failure_detail(created)));
  // The task is then only registered; nothing is started or probed, and the server first comes up
  // at the next machine start.
  if (!run_now) return qs(task);

  // The scheduler detaches the server from this session (a remote WinRM
  // session in particular); /run only says that the task was launched.
  const auto ran = run_child(task_run_argv(), SCHTASKS_TIMEOUT);
  if (ran.exit_code != 0)
    throw std::runtime_error("Scheduled Task " + task + " was created but could not start: " + ss(failure_detail(ran)));
  // Clamped for the message alone. A negative time-out puts the deadline in the past, so the port
  // is probed once and the text says "after 0s".
  const double limit = std::max(0.0, ready_timeout.value());
  const auto deadline = Clock::now() + ready_timeout.duration();
  while (!alive(port, 0.25)) {
    const auto now = Clock::now();
    if (now >= deadline) {
      std::string message = "Scheduled Task " + task + " was started but no adb server is listening on port " +
                            std::to_string(port) + " after " + shortest(limit) + "s";
      // Asking the scheduler can itself take up to its 30-second limit, on top of the wait that
      // has just run out.
      const QString last = task_last_result();
      if (!last.isEmpty()) message += " \u2014 " + ss(last);
      message +=
          ". Check that Velmora and its velmora command are installed for all users of this PC, not only for "
          "one account (SYSTEM cannot see a per-user install).";
      throw std::runtime_error(message);
    }
    // Sleeps no longer than the time left: with 90 ms to go it waits 90 ms instead of 250. The
    // deadline test above ensures the difference is positive.
    pause(std::chrono::duration_cast<milliseconds>(std::min<Clock::duration>(milliseconds(250), deadline - now)));
  }
  return qs(task);
}

// False covers both a missing task and a refused deletion. A time-out or an interrupt still
// propagates, and a server the task has already started is not stopped.
bool uninstall_serve_task() {
  if (!is_windows()) return false;
  try {
    return run_child(task_delete_argv(), SCHTASKS_TIMEOUT).exit_code == 0;
  } catch (const platform::ProcessStartError&) {
    return false;
  }
}

}  // namespace velmora
