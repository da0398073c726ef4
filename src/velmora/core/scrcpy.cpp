// scrcpy: options, environment, display listing, launch and clean stop.
#include "velmora/core/scrcpy.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "velmora/config.h"
#include "velmora/exceptions.h"
#include "velmora/platform/files.h"
#include "velmora/platform/net.h"
#include "velmora/platform/process.h"
#include "velmora/platform/system.h"
#include "velmora/platform/windows_services.h"
#include "velmora/tools/tools.h"
#include "velmora/util/json.h"
#include "velmora/util/text.h"

namespace velmora {

using util::qs;
using util::ss;

// ---------------------------------------------------------------- options

QStringList ScrcpyOptions::to_args() const {
  QStringList a;
  auto text = [](const std::optional<QString>& v) { return v && !v->isEmpty(); };
  // Zero counts as unset here, so a max_size or max_fps of 0 adds no argument. Numbers for which 0
  // is a real value, such as display_id or window_x, are tested for presence alone further down.
  auto set_num = [](const std::optional<long long>& v) { return v && *v != 0; };
  auto pair = [&a](const char* flag, const QString& value) { a << QString::fromLatin1(flag) << value; };
  auto joined = [&a](const char* flag, const QString& value) { a << QString::fromLatin1(flag) + value; };

  if (set_num(max_size)) pair("--max-size", QString::number(*max_size));
  if (text(bit_rate)) pair("--video-bit-rate", *bit_rate);
  if (set_num(max_fps)) pair("--max-fps", QString::number(*max_fps));
  if (text(video_codec)) pair("--video-codec", *video_codec);
  if (text(render_driver)) joined("--render-driver=", *render_driver);
  if (text(crop)) pair("--crop", *crop);
  if (display_id) pair("--display-id", QString::number(*display_id));
  if (text(video_source)) joined("--video-source=", *video_source);
  if (text(camera_facing)) joined("--camera-facing=", *camera_facing);
  if (text(camera_size)) pair("--camera-size", *camera_size);
  if (text(record)) pair("--record", *record);
  if (text(record_format)) pair("--record-format", *record_format);
  // These three need the control channel, which --no-control turns off. Because stay_awake
  // defaults to true, a record with just no_control set must yield "--no-control" without
  // "--stay-awake", as scrcpy rejects the two together.
  if (stay_awake && !no_control) a << QStringLiteral("--stay-awake");
  if (turn_screen_off && !no_control) a << QStringLiteral("--turn-screen-off");
  if (show_touches && !no_control) a << QStringLiteral("--show-touches");
  if (fullscreen) a << QStringLiteral("--fullscreen");
  if (always_on_top) a << QStringLiteral("--always-on-top");
  if (window_borderless) a << QStringLiteral("--window-borderless");
  if (window_x) pair("--window-x", QString::number(*window_x));
  if (window_y) pair("--window-y", QString::number(*window_y));
  // no_audio wins over the other audio fields: a record that also names a codec or a buffer yields
  // "--no-audio" and none of their flags.
  if (no_audio) {
    a << QStringLiteral("--no-audio");
  } else {
    if (text(audio_source)) joined("--audio-source=", *audio_source);
    if (text(audio_codec)) pair("--audio-codec", *audio_codec);
    if (text(audio_bit_rate)) pair("--audio-bit-rate", *audio_bit_rate);
    if (audio_buffer) pair("--audio-buffer", QString::number(*audio_buffer));
    if (audio_output_buffer) pair("--audio-output-buffer", QString::number(*audio_output_buffer));
    if (audio_dup) a << QStringLiteral("--audio-dup");
  }
  if (no_control) a << QStringLiteral("--no-control");
  if (text(keyboard_mode)) joined("--keyboard=", *keyboard_mode);
  if (force_adb_forward) a << QStringLiteral("--force-adb-forward");
  if (text(window_title)) pair("--window-title", *window_title);
  if (no_playback) a << QStringLiteral("--no-playback");
  a << extra_args;
  return a;
}

bool ScrcpyOptions::software_rendering() const {
  return render_driver && render_driver->compare(QLatin1String("software"), Qt::CaseInsensitive) == 0;
}

util::Json DisplayInfo::to_json() const {
  util::Json j = util::Json::object();
  j["id"] = id;
  j["size"] = ss(size);
  // A missing optional leaves its key out of the object instead of writing null, so readers must
  // test for the key.
  if (name) j["name"] = ss(*name);
  if (unique_id) j["unique_id"] = ss(*unique_id);
  if (physical_id) j["physical_id"] = *physical_id;  // an unsigned 64-bit JSON integer
  return j;
}

// ---------------------------------------------------------------- hosts

std::optional<QString> resolve_host(const std::optional<QString>& host) {
  if (!host || host->isEmpty()) return host;
  QString name = parse_host_port(*host).host;
  // "[::1]:5037" and "[::1]": the address inside the brackets.
  if (name.startsWith(u'[')) {
    const int close = name.indexOf(u']');
    // For "[::1]" the closing bracket is at index 4, so mid(1, 3) gives "::1". Without a closing
    // bracket the name stays as it is.
    if (close > 0) name = name.mid(1, close - 1);
  }
  const std::string n = ss(name);
  // A leading colon alone does not mean a missing host: "::1" starts with one too, is a valid IPv6
  // literal and goes on to the next test. When there is no host part, the caller's own text comes
  // back, not the parsed piece.
  if (name.isEmpty() || (name.startsWith(u':') && !platform::is_ipv6_literal(n))) return host;  // ":5037": no host part
  // Literals return before the look-up, which asks for IPv4 addresses alone and so could not serve
  // an IPv6 literal.
  if (platform::is_ipv4_literal(n) || platform::is_ipv6_literal(n)) return name;
  const auto found = platform::resolve_addresses(n, platform::AddressFamily::IPv4);
  if (found.empty()) return name;
  return qs(found.front());
}

bool is_local_host(const std::optional<QString>& host) {
  if (!host || host->isEmpty()) return true;
  try {
    const QString r = resolve_host(host).value_or(QString());
    static const QSet<QString> fixed = {QStringLiteral("localhost"), QStringLiteral("127.0.0.1"), QStringLiteral("::1"),
                                        QStringLiteral("0.0.0.0")};
    // The fixed names are tested first, so the usual local settings are answered without asking
    // for the host name or listing interfaces. A host that did not resolve arrives here under its
    // own name.
    if (fixed.contains(r)) return true;
    std::set<std::string> own;
    const std::string me = platform::host_name();
    if (!me.empty()) {
      std::string canonical;
      for (auto& a : platform::resolve_addresses(me, platform::AddressFamily::Any, &canonical)) own.insert(a);
      // The canonical name is looked up separately when it differs from the short one, since the
      // two may resolve to different addresses; the set absorbs those that repeat.
      if (!canonical.empty() && canonical != me)
        for (auto& a : platform::resolve_addresses(canonical, platform::AddressFamily::Any)) own.insert(a);
    }
    // The addresses of this computer's interfaces count too: on many systems
    // the host name resolves only to a loopback alias, and a LAN address of
    // this computer must never be taken for another computer.
    try {
      // The inner try keeps the addresses gathered from the host name usable when the interfaces
      // cannot be listed. Without it the outer catch would answer false for the whole question.
      for (const auto& ia : platform::interface_addresses()) {
        std::string a = ia.address;
        // A link-local address may carry its zone, as in "fe80::1%eth0"; it is cut to "fe80::1" so
        // that it can match a host written without one.
        const auto pct = a.find('%');
        if (pct != std::string::npos) a.erase(pct);
        own.insert(a);
      }
    } catch (const std::exception&) {
    }
    // The same address may be written differently ("::0001").
    const std::string candidate = platform::canonical_ipv6(ss(r));
    return own.count(candidate) > 0;
  } catch (...) {
    // A failure counts as "not local", so remote_server_host() then hands the host on as a remote
    // server.
    return false;
  }
}

bool is_remote_session() { return platform::in_remote_desktop_session(); }

namespace scrcpy_detail {

std::optional<QString> remote_server_host(const std::optional<QString>& host) {
  // The host is returned as written, not resolved; server_env() and the code that builds the
  // tunnel arguments call resolve_host() themselves.
  if (host && !host->isEmpty() && !is_local_host(host)) return host;
  return std::nullopt;
}

ChildEnv server_env(const std::optional<QString>& host, std::optional<int> port,
                    const std::optional<QString>& adb_path) {
  // The environment stays empty until the first put(), which keeps "nothing to set" distinct from
  // a list of variables. Callers that add more must create the list first, as launch_scrcpy()
  // does.
  ChildEnv env;
  auto put = [&env](const char* name, const QString& value) {
    if (!env) env.emplace();
    const QString key = QString::fromLatin1(name);
    // A name already present is overwritten in place, so the list holds one entry per variable.
    for (auto& [k, v] : *env)
      if (k == key) {
        v = value;
        return;
      }
    env->emplace_back(key, value);
  };
  if (adb_path && !adb_path->isEmpty()) put("ADB", *adb_path);
  const bool has_host = host && !host->isEmpty();
  // For a local server the port is the sole server setting, and it is left out when it equals the
  // default. Address variables are written for a given host alone.
  if (!has_host && port && *port != DEFAULT_ADB_SERVER_PORT) put("ANDROID_ADB_SERVER_PORT", QString::number(*port));
  if (has_host) {
    const QString address = resolve_host(host).value_or(*host);
    put("ANDROID_ADB_SERVER_ADDRESS", address);
    put("ANDROID_ADB_SERVER_HOST", address);
    // With a host the port is written even when it is the default, so that a value inherited from
    // this process cannot pair the address with another port.
    put("ANDROID_ADB_SERVER_PORT", QString::number(port.value_or(DEFAULT_ADB_SERVER_PORT)));
  }
  return env;
}

DisplayList parse_scrcpy_displays(const QString& text) {
  // Accepts both "--display" and "--display-id", followed by "=" or a space. "--display-id=2
  // (1080x2400)" gives id 2 and size "1080x2400"; without the parentheses the size is empty.
  static const QRegularExpression re(QStringLiteral("--display(?:-id)?[= ]([0-9]+)[ \\t]*(?:\\(([^)]*)\\))?"));
  DisplayList out;
  std::set<long long> seen;
  auto it = re.globalMatch(text);
  while (it.hasNext()) {
    const auto m = it.next();
    bool ok = false;
    const long long id = m.captured(1).toLongLong(&ok);
    // Skips a number too large for long long, and an id already seen, so the first mention
    // supplies the size.
    if (!ok || !seen.insert(id).second) continue;
    DisplayInfo d;
    d.id = id;
    d.size = m.captured(2).trimmed();
    out.push_back(std::move(d));
  }
  return out;
}

bool post_close_to_pid(int pid) { return platform::post_close_to_windows_of(pid); }

// The result says whether the break was sent. ScrcpySession::stop() does not look at it, because
// its wait and the final stop_child() also cover a break that did not arrive.
bool send_ctrl_break(int pid) {
#ifdef VELMORA_STANDALONE
  // The standalone executable ships without the helper program.
  const std::optional<std::string> helper;
#else
  const std::optional<std::string> helper = platform::console_break_helper_path();
#endif
  return platform::send_console_break(pid, helper);
}

}  // namespace scrcpy_detail

namespace {

std::vector<std::pair<std::string, std::string>> env_for_child(const ChildEnv& env) {
  std::vector<std::pair<std::string, std::string>> out;
  if (env)
    for (const auto& [k, v] : *env) out.emplace_back(ss(k), ss(v));
  return out;
}

std::optional<QString> env_value(const ChildEnv& env, const char* name) {
  if (!env) return std::nullopt;
  for (const auto& [k, v] : *env)
    if (k == QLatin1String(name)) return v;
  return std::nullopt;
}

constexpr std::intptr_t NO_FILE = -1;

// Opens the log file for writing; NO_FILE when it cannot be opened.
std::intptr_t open_log(const QString& path, LogFileMode mode) {
  const int fd = platform::open_log_file(path.toStdString(), mode == LogFileMode::Generated);
  // Folds every negative descriptor into NO_FILE, so that the rest of the code has a single value
  // to test for.
  return fd < 0 ? NO_FILE : static_cast<std::intptr_t>(fd);
}

// The file must be open: unlike close_log(), this does not check for NO_FILE.
bool write_log(std::intptr_t file, const QByteArray& data) {
  return platform::write_all_to_file(static_cast<int>(file), data.constData(), static_cast<std::size_t>(data.size())) ==
         0;
}

void close_log(std::intptr_t file) {
  // Accepting NO_FILE lets the failed-launch path, stop() and detach() call this without knowing
  // whether there was a log.
  if (file != NO_FILE) platform::close_file(static_cast<int>(file));
}

std::intptr_t native_handle(std::intptr_t file) { return platform::native_file_handle(static_cast<int>(file)); }

}  // namespace

// ---------------------------------------------------------------- display listing

DisplayList list_displays(const std::optional<QString>& serial, const std::optional<QString>& scrcpy_path,
                          Seconds timeout, const std::optional<QString>& adb_server_host, int adb_server_port,
                          const std::optional<QString>& adb_path) {
  const std::string exe = find_scrcpy(scrcpy_path ? std::optional<std::string>(ss(*scrcpy_path)) : std::nullopt);
  const auto remote = scrcpy_detail::remote_server_host(adb_server_host);
  platform::ProcessOptions po;
  po.argv = {exe};
  if (serial && !serial->isEmpty()) {
    po.argv.push_back("--serial");
    po.argv.push_back(ss(*serial));
  }
  if (remote) {
    po.argv.push_back("--tunnel-host");
    po.argv.push_back(ss(resolve_host(remote).value_or(*remote)));
  }
  po.argv.push_back("--list-displays");
  po.env_set = env_for_child(scrcpy_detail::server_env(remote, adb_server_port, adb_path));
  po.stdin_mode = platform::Input::Null;
  platform::RunOptions ro;
  // Keeps the limit at 1 ms or more, so a zero or negative time-out never reaches platform::run().
  ro.timeout = std::max(platform::Millis(1), timeout.millis());
  platform::RunResult rr;
  try {
    rr = platform::run(po, ro);
  } catch (const platform::ProcessStartError& e) {
    throw ScrcpyError(QStringLiteral("Failed to launch scrcpy: ") + QString::fromUtf8(e.what()));
  }
  // Checked before the output is parsed, so a list cut short by the time-out is not returned as if
  // it were complete.
  if (rr.timed_out) throw ScrcpyError(QStringLiteral("scrcpy --list-displays timed out"));
  // Both streams are searched for displays. The line feed between them keeps the end of one from
  // running into the start of the other.
  const QString text = util::decode_local(rr.out) + u'\n' + util::decode_local(rr.err);
  DisplayList found = scrcpy_detail::parse_scrcpy_displays(text);
  // Displays that were found count even when scrcpy exits with an error. An exit code of 0 with
  // none found returns an empty list instead of throwing.
  if (found.empty() && rr.exit_code != 0) {
    QString detail = text.trimmed().left(400);
    if (detail.isEmpty()) detail = QStringLiteral("no device reachable");
    throw ScrcpyError(QStringLiteral("scrcpy could not list displays: ") + detail);
  }
  return found;
}

// ---------------------------------------------------------------- launch

std::unique_ptr<ScrcpySession> launch_scrcpy(const std::optional<QString>& serial, const ScrcpyOptions& options,
                                             const std::optional<QString>& scrcpy_path,
                                             const std::optional<QString>& adb_server_host, int adb_server_port,
                                             const std::optional<QString>& log_path,
                                             const std::optional<QString>& adb_path, LogFileMode log_mode) {
  const QString exe = qs(find_scrcpy(scrcpy_path ? std::optional<std::string>(ss(*scrcpy_path)) : std::nullopt));
  const auto remote = scrcpy_detail::remote_server_host(adb_server_host);
  QStringList argv{exe};
  if (serial && !serial->isEmpty()) argv << QStringLiteral("--serial") << *serial;
  // Unlike the listing, a launch also pins the tunnel to the 16 ports from 27184 to 27199, so that
  // a firewall rule for the same range can match it.
  if (remote)
    argv << QStringLiteral("--tunnel-host=") + resolve_host(remote).value_or(*remote)
         << QStringLiteral("--port=") + QString::fromLatin1(TUNNEL_PORT_RANGE);
  argv << options.to_args();

  ChildEnv env = scrcpy_detail::server_env(remote, adb_server_port, adb_path);
  if (options.software_rendering()) {
    // With a local server on the default port and no adb path, server_env() returns nothing, so
    // the list may have to be created here. These SDL variables go beyond the --render-driver
    // argument that to_args() has already added.
    if (!env) env.emplace();
    env->emplace_back(QStringLiteral("SDL_RENDER_DRIVER"), QStringLiteral("software"));
    env->emplace_back(QStringLiteral("SDL_FRAMEBUFFER_ACCELERATION"), QStringLiteral("0"));
    env->emplace_back(QStringLiteral("SDL_RENDER_SCALE_QUALITY"), QStringLiteral("1"));
  }

  std::intptr_t log = NO_FILE;
  if (log_path && !log_path->isEmpty()) {
    // A log that cannot be opened does not stop the launch: log stays NO_FILE and scrcpy writes to
    // this process's own output.
    log = open_log(*log_path, log_mode);
    if (log != NO_FILE) {
      QString head = QStringLiteral("Velmora launched scrcpy as:\n  ") + argv.join(u' ') + u'\n';
      // server_env() sets the address for a remote server alone, so the head of a local launch has
      // no adb server line.
      if (const auto address = env_value(env, "ANDROID_ADB_SERVER_ADDRESS"))
        head += QStringLiteral("  adb server = tcp:") + *address + u':' +
                env_value(env, "ANDROID_ADB_SERVER_PORT").value_or(QStringLiteral("5037")) + u'\n';
      head += QString(60, u'-') + u'\n';
      // The head is written before the child starts, so it comes ahead of scrcpy's output. If
      // writing fails, the log is given up and the launch goes on without it.
      if (!write_log(log, head.toUtf8())) {
        close_log(log);
        log = NO_FILE;
      }
    }
  }

  platform::ProcessOptions po;
  for (const auto& a : argv) po.argv.push_back(ss(a));
  po.env_set = env_for_child(env);
  po.stdin_mode = platform::Input::Null;
  if (log != NO_FILE) {
    po.stdout_mode = platform::Output::File;
    po.stderr_mode = platform::Output::Merge;
    // The child gets the native handle, but the descriptor still belongs to this function until
    // the session takes it over.
    po.output_file = native_handle(log);
  } else {
    po.stdout_mode = platform::Output::Inherit;
    po.stderr_mode = platform::Output::Inherit;
  }
  std::unique_ptr<platform::ChildProcess> child;
  try {
    child = platform::ChildProcess::start(po);
  } catch (const std::exception& e) {
    // No session exists yet to close the log, so it must be closed before the exception leaves.
    close_log(log);
    throw ScrcpyError(QStringLiteral("Failed to launch scrcpy: ") + QString::fromUtf8(e.what()));
  }
  return std::make_unique<ScrcpySession>(std::move(child), serial, log_path, log, std::move(argv), std::move(env));
}

// ---------------------------------------------------------------- session

ScrcpySession::ScrcpySession(std::unique_ptr<platform::ChildProcess> child, std::optional<QString> serial,
                             std::optional<QString> log_path, std::intptr_t log_file, QStringList argv, ChildEnv env)
    : child_(std::move(child)),
      serial_(std::move(serial)),
      log_path_(std::move(log_path)),
      log_file_(log_file),
      argv_(std::move(argv)),
      env_(std::move(env)) {
  // The pid is copied so that pid() and to_text() can still report it after detach() has let go of
  // the child; it stays -1 when there was no child.
  if (child_) pid_ = child_->pid();
}

ScrcpySession::~ScrcpySession() { stop(); }

bool ScrcpySession::running() {
  // While stop() runs it holds this lock, so the call waits for it to end. After detach() the
  // answer is false, even though scrcpy may still be running.
  std::lock_guard lock(mutex_);
  return child_ && child_->running();
}

int ScrcpySession::wait(std::optional<Seconds> timeout) {
  platform::ChildProcess* child = nullptr;
  {
    std::lock_guard lock(mutex_);
    // Just the pointer is fetched under the lock; waiting with it held would block stop() for as
    // long as scrcpy runs. The pointer stays valid because neither stop() nor detach() destroys
    // the child, but the session must outlive the call.
    child = child_.get();
  }
  if (!child) throw std::runtime_error("the scrcpy session has no process");
  // A wait of -1 ms means no limit, so the time-out error below arises when a limit was given.
  const auto code = child->wait(timeout ? timeout->millis() : platform::Millis(-1));
  if (!code) throw ADBTimeoutError(QStringLiteral("scrcpy did not exit within ") + qs(timeout ? timeout->text() : "?"));
  return *code;
}

std::unique_ptr<platform::ExitWatch> ScrcpySession::watch_exit(std::function<void()> on_exit) {
  // Not under the lock, as wait(): a stop() on another thread holds it
  // while scrcpy ends.
  platform::ChildProcess* child = nullptr;
  {
    std::lock_guard lock(mutex_);
    child = child_.get();
  }
  if (!child) throw std::runtime_error("the scrcpy session has no process");
  return child->watch_exit(std::move(on_exit));
}

void ScrcpySession::stop(Seconds timeout) noexcept {
  // Held to the end, so that two threads cannot stop the child or close the log at the same time.
  std::lock_guard lock(mutex_);
  if (child_ && child_->running()) {
    // First the polite stop scrcpy answers by closing cleanly: its window
    // closed and Ctrl+Break on Windows, a terminate elsewhere.
    if (platform::os_profile().windows) {
      try {
        scrcpy_detail::post_close_to_pid(pid_);
        scrcpy_detail::send_ctrl_break(pid_);
      } catch (const std::exception&) {
        // Not delivered: the terminate below ends it.
      }
    } else {
      child_->terminate();
    }
    // Gives scrcpy time to finish a recording. The result is ignored, because stop_child() below
    // deals with a child that is still running; with the default of 5 s, the limits add up to
    // about 9 s.
    child_->wait(timeout.millis());
  }
  if (child_) platform::stop_child(*child_, platform::Millis(3000), platform::Millis(1000));
  close_log(log_file_);
  // Resetting the field keeps a second call, such as the destructor's, from closing a descriptor
  // number that may have been reused since.
  log_file_ = NO_FILE;
}

void ScrcpySession::detach() noexcept {
  std::lock_guard lock(mutex_);
  // The process handle is let go of on purpose: closing it would end scrcpy.
  (void)child_.release();
  // This closes this process's descriptor alone; scrcpy goes on writing through the handle it was
  // started with.
  close_log(log_file_);
  log_file_ = NO_FILE;
}

QString ScrcpySession::read_log() const {
  if (!log_path_ || log_path_->isEmpty()) return {};
  // Opens the file afresh by its path, independent of log_file_, so the log can be read while
  // scrcpy runs and also after stop() or detach().
  QFile f(*log_path_);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return util::decode_utf8(f.readAll());
}

// running() takes the mutex, which is not recursive, so this must not be called with the lock
// held.
QString ScrcpySession::to_text() {
  return QStringLiteral("<ScrcpySession serial=") + (serial_ ? util::quoted(*serial_) : QStringLiteral("None")) +
         QStringLiteral(" pid=") + QString::number(pid_) +
         (running() ? QStringLiteral(" running>") : QStringLiteral(" stopped>"));
}

}  // namespace velmora
