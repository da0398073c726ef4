// Connection and daemon control: bringing the target online, its state and
// serial, the adb server restart, the switch to the network, pairing,
// reboot and the adbd restarts and remounts.
#include <QRegularExpression>
#include <algorithm>
#include <chrono>
#include <thread>

#include "velmora/core/handler_p.h"
#include "velmora/devices.h"
#include "velmora/interrupt.h"
#include "velmora/platform/process.h"
#include "velmora/tools/tools.h"
#include "velmora/util/text.h"

namespace velmora {

using util::qs;
using util::ss;

namespace {

// The comparison respects case: the caller passes text already in lower case, and the words must
// be in lower case too.
bool holds_any(const QString& lower, const QStringList& words) {
  for (const auto& w : words)
    if (lower.contains(w)) return true;
  return false;
}

// Recognises adb's wordings for a missing target, among them "no devices found" and "no
// devices/emulators found". wait_for_device uses it to choose the error type. The pattern is
// compiled once, on first use.
const QRegularExpression& not_connected_re() {
  static const QRegularExpression re(QStringLiteral("not found|not connected|no devices?(/emulators?)? found"),
                                     QRegularExpression::CaseInsensitiveOption);
  return re;
}

// The captured word itself becomes the state that get_state returns. The word boundaries keep
// "disconnecting" from being read as "connecting".
const QRegularExpression& problem_state_re() {
  static const QRegularExpression re(
      QStringLiteral("\\b(unauthorized|offline|no permissions|authorizing|connecting)\\b"),
      QRegularExpression::CaseInsensitiveOption);
  return re;
}

// Sleeps in short slices so that an interrupt ends the wait at once.
void pause_for(std::chrono::milliseconds total) {
  const auto end = std::chrono::steady_clock::now() + total;
  while (std::chrono::steady_clock::now() < end) {
    throw_if_interrupted();
    // If the end passes between the loop's test and this line, the difference is negative and the
    // sleep returns at once.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(20),
                                                                              end - std::chrono::steady_clock::now()));
  }
  // Catches an interrupt that came during the last slice, after the loop's own check.
  throw_if_interrupted();
}

}  // namespace

// ---------------------------------------------------------------- connect

OperationResult<ADBHandler*> ADBHandler::connect(Safe safe) {
  return guard(QStringLiteral("connect"), safe, [&]() -> ADBHandler* {
    connect_body();
    return this;
  });
}

// Works in a fixed order: a local server that answers, then the network target or the only online
// device, then the wait, then the state check. The later steps need the serial settled by the
// earlier ones, and connected_ is set only when all have passed.
void ADBHandler::connect_body() {
  {
    // A new connection may reach another build of the device.
    std::lock_guard lock(state_lock_);
    shell_protocol_.clear();
  }
  // One copy serves the whole method, so a configuration change made meanwhile cannot mix two
  // setups.
  const ADBConfig cfg = config_snapshot();
  const bool remote = cfg.is_remote_server();

  // The local server, started with the adb this handler uses (which may
  // come from provisioning, not only from the configuration).
  if (!remote && !is_adb_server_alive("127.0.0.1", cfg.adb_server_port, Seconds::decimal(0.25))) {
    // Reached only for this computer's server after a quarter-second probe got no answer; starting
    // it may take up to 12 s. A remote server is neither probed nor started from here.
    const std::string adb = ss(adb_path());
    if (!ensure_adb_server(adb, Seconds::whole(12), cfg.adb_server_port))
      throw ADBConnectionError(QStringLiteral("ADB server did not become ready on port %1").arg(cfg.adb_server_port));
  }

  // A network target.
  bool ran_network_step = false;
  if (cfg.host && cfg.auto_connect && !remote) {
    // Records that the target was chosen by configuration, so the search for a single device below
    // is skipped.
    ran_network_step = true;
    const std::optional<QString> target = cfg.target();
    // The host is tested trimmed as well, so one made only of blanks is refused before adb is
    // called.
    if (!target || target->isEmpty() || cfg.host->trimmed().isEmpty())
      throw ADBConnectionError(QStringLiteral("network target is missing a host"));
    emit_line(log::Level::Info, QStringLiteral("Connecting to ") + *target + QStringLiteral("\u2026"));
    const QString hint = QStringLiteral(
                             ". Check the head unit's IP, that 'adb tcpip %1' was run over USB first (or wireless "
                             "debugging is on), and that you can reach it on the network.")
                             .arg(cfg.port);
    // Runs before the lock is taken, because it may last as long as the connect time-out and other
    // threads need the state meanwhile.
    const bool made = adb_connect(*target, cfg.connect_timeout, hint);
    std::lock_guard lock(state_lock_);
    // Remembers the target only if this call made the connection. When adb was already connected
    // the field is emptied, and leave() will not drop a connection that somebody else set up.
    owned_target_ = made ? std::optional<QString>(*target) : std::nullopt;
    serial_ = *target;
  }

  // No serial at all: the only online device.
  if (!ran_network_step && !serial()) {
    ListDevicesOptions o;
    o.adb_path = adb_path();
    o.server_host = remote ? cfg.adb_server_host : std::nullopt;
    o.server_port = cfg.adb_server_port;
    std::vector<Device> listed;
    try {
      listed = list_devices(o);
    } catch (const ConnectionError& e) {
      // Turned into the handler's own error type, so callers of connect() meet one kind of
      // connection error.
      throw ADBConnectionError(QString::fromUtf8(e.what()));
    }
    // Only online devices count: with one online and one unauthorized device attached, the online
    // one is chosen without a question.
    QStringList online;
    for (const auto& d : listed)
      if (d.is_online()) online << d.serial;
    if (online.size() == 1) {
      std::lock_guard lock(state_lock_);
      serial_ = online.front();
    } else if (online.size() > 1) {
      // With several candidates any choice would be a guess, and later commands could hit the
      // wrong device.
      throw ADBConnectionError(QStringLiteral("Multiple devices on %1 (%2); set serial=... to choose one.")
                                   .arg(remote ? QStringLiteral("the remote server") : QStringLiteral("USB"),
                                        online.join(QStringLiteral(", "))));
    } else if (remote) {
      // Only a remote server fails at this point. With the local one the serial simply stays
      // unset, and the wait below still gives a device time to appear.
      throw ADBConnectionError(QStringLiteral("No online devices on the adb server at %1:%2. Plug a device into that "
                                              "machine and check 'adb devices' there.")
                                   .arg(*cfg.adb_server_host, QString::number(cfg.adb_server_port)));
    }
  }

  // Builds the error without throwing it, as it is needed both after a timed-out wait and at the
  // final check. The serial is read at the moment of the call.
  const auto not_ready = [this](const QString& state) {
    return ADBConnectionError(QStringLiteral("Device %1 is '%2', not ready. If 'unauthorized', accept the "
                                             "USB-debugging / wireless prompt on the screen; if 'offline', replug or "
                                             "re-run adb connect.")
                                  .arg(serial().value_or(QStringLiteral("(any)")), state));
  };

  // The wait: only its time-out is an error here. adb's wait-for-device
  // never returns for a device that is listed but unauthorized or offline;
  // such a device gets the not-ready message that tells the user what to do
  // rather than a bare time-out.
  if (cfg.auto_wait) {
    try {
      // The exit code is left aside here, because the state query further down decides whether the
      // device is usable.
      wait_for_device_internal(cfg.connect_timeout);
    } catch (const ADBConnectionError&) {
      const QString state = get_state();
      // An "unknown" state would add nothing to the message, so the original time-out is passed
      // on. The same happens if the device became ready just after the time ran out.
      if (state != QLatin1String("device") && state != QLatin1String("unknown")) throw not_ready(state);
      throw;
    }
  }

  // Ready?
  const QString state = get_state();
  const std::optional<QString> current = serial();
  // Needed even after a successful wait, since that step can be switched off and its exit code was
  // not looked at.
  if (state != QLatin1String("device")) throw not_ready(state);
  {
    std::lock_guard lock(state_lock_);
    connected_ = true;
  }
  emit_line(log::Level::Info,
            QStringLiteral("Connected to %1 (%2).").arg(current.value_or(QStringLiteral("device")), state));
}

// Returns true when this call made the connection and false when adb already had it; the callers
// derive ownership from that. The hint is added to the error text as it stands, so it brings its
// own leading punctuation.
bool ADBHandler::adb_connect(const QString& target, Seconds timeout, const QString& hint) {
  emit_line(log::Level::Debug, QStringLiteral("$ adb connect ") + target);
  // The command is addressed to the adb server and not to a selected device, hence target is off.
  const CommandResult r = run({.words = {Word("connect"), Word(target)}, .timeout = limit(timeout), .target = false});
  const QString combined = combined_output(r);
  const QString lower = combined.toLower();
  static const QStringList failures = {QStringLiteral("cannot"), QStringLiteral("failed"), QStringLiteral("unable"),
                                       QStringLiteral("error:")};
  // adb connect can print a failure and still exit with 0, so its text is searched as well as its
  // exit code.
  if (r.exit_code != 0 || holds_any(lower, failures)) {
    const QString detail = combined.isEmpty() ? QStringLiteral("exit %1").arg(r.exit_code) : combined;
    throw ADBConnectionError(QStringLiteral("adb connect ") + target + QStringLiteral(" failed: ") + detail + hint);
  }
  return !lower.contains(QLatin1String("already connected"));
}

// ---------------------------------------------------------------- waiting

CommandResult ADBHandler::wait_for_device_internal(Seconds timeout) {
  // Only the time-out is translated. A nonzero exit is returned as a normal result:
  // wait_for_device turns it into an error, while connect_body asks for the state instead.
  try {
    return run({.words = {Word("wait-for-device")}, .timeout = limit(timeout)});
  } catch (const ADBTimeoutError&) {
    const std::optional<QString> s = serial();
    throw ADBConnectionError(QStringLiteral("Timed out after %1s waiting for %2.")
                                 .arg(qs(timeout.number_text()), s.value_or(QStringLiteral("a device"))));
  }
}

OperationResult<bool> ADBHandler::wait_for_device(std::optional<Seconds> timeout, Safe safe) {
  return guard(QStringLiteral("wait_for_device"), safe, [&] {
    // No time-out and a time-out of 0 both mean the configured connect time-out.
    Seconds t = timeout && timeout->value() != 0 ? *timeout : config_snapshot().connect_timeout;
    const CommandResult r = wait_for_device_internal(t);
    if (r.exit_code != 0) {
      QString detail = combined_output(r);
      if (detail.isEmpty()) detail = QStringLiteral("exit %1").arg(r.exit_code);
      const QString who = serial().value_or(QStringLiteral("a device"));
      // The wording decides the error type: a target adb does not know gets the error with advice
      // to connect first, anything else the general one.
      if (not_connected_re().match(detail).hasMatch())
        throw ADBNotConnectedError(who + QStringLiteral(" is not connected: ") + detail +
                                   QStringLiteral(". Call connect() (or 'adb connect host:port') first."));
      throw ADBConnectionError(QStringLiteral("wait-for-device failed for ") + who + QStringLiteral(": ") + detail);
    }
    return true;
  });
}

// ---------------------------------------------------------------- disconnect

OperationResult<bool> ADBHandler::disconnect(Safe safe) {
  return guard(QStringLiteral("disconnect"), safe, [&] {
    // On this computer's server a network serial is disconnected whoever
    // connected it. On another computer's server the connection is shared by
    // everyone using that server: it is dropped only when this handler made
    // it, so that a device attached there stays attached for the others.
    const std::optional<QString> s = serial();
    bool owned = false;
    {
      std::lock_guard lock(state_lock_);
      // The serial may have changed since the connection was made; the handler then no longer
      // counts as the owner of what is selected now.
      owned = owned_target_ && s && *owned_target_ == *s;
    }
    // A colon marks a host:port serial. A USB serial has no network connection to drop, so for it
    // only the handler's own fields are reset.
    if (s && s->contains(u':') && (owned || !config_snapshot().is_remote_server())) {
      run({.words = {Word("disconnect"), Word(*s)}, .target = false});
      emit_line(log::Level::Info, QStringLiteral("Disconnected ") + *s + u'.');
    }
    std::lock_guard lock(state_lock_);
    // The serial is kept, so a later command or connect() still refers to the same device.
    owned_target_.reset();
    connected_ = false;
    return true;
  });
}

// ---------------------------------------------------------------- state

QString ADBHandler::get_state() {
  // Reports trouble as a word instead of an error: a failed or timed-out query, or an adb that
  // cannot be started, gives "unknown". A user's interrupt is not caught and passes through.
  CommandResult r;
  try {
    r = run({.words = {Word("get-state")}, .timeout = limit(10)});
  } catch (const ADBError&) {
    return QStringLiteral("unknown");
  } catch (const platform::ProcessStartError&) {
    return QStringLiteral("unknown");
  }
  const QString out = r.text();
  if (r.exit_code == 0 && !out.isEmpty()) {
    // The first word (the text is trimmed). Found by hand: a pattern would be
    // compiled for this one call on every command line's start.
    const auto blank = std::find_if(out.cbegin(), out.cend(), [](QChar c) { return c.isSpace(); });
    return out.left(static_cast<int>(blank - out.cbegin()));
  }
  // For a device that is listed but unusable adb fails and names the state in its message: "error:
  // device unauthorized" gives "unauthorized".
  const auto m = problem_state_re().match(combined_output(r));
  if (m.hasMatch()) return m.captured(1).toLower();
  return QStringLiteral("unknown");
}

// Asks adb each time and does not read connected_, which only records that connect() succeeded
// earlier.
bool ADBHandler::is_connected() {
  try {
    return get_state() == QLatin1String("device");
  } catch (const UserInterrupt&) {
    // Must stand before the catch-all, which would otherwise turn an interrupt into a plain "not
    // connected".
    throw;
  } catch (...) {
    return false;
  }
}

OperationResult<QString> ADBHandler::get_serialno(Safe safe) {
  return guard(QStringLiteral("get_serialno"), safe,
               [&] { return run({.words = {Word("get-serialno")}, .timeout = limit(10)}).text(); });
}

// ---------------------------------------------------------------- server restart

OperationResult<CommandResult> ADBHandler::restart_server(Safe safe) {
  return guard(QStringLiteral("restart_server"), safe, [&] {
    const ADBConfig cfg = config_snapshot();
    // Killing another computer's server would cut every session open on it,
    // and this computer cannot start it again: refuse before anything runs.
    if (cfg.is_remote_server())
      throw ADBError(QStringLiteral("restart_server only restarts this computer's adb server; the server at %1:%2 "
                                    "runs on another computer, restart it there")
                         .arg(*cfg.adb_server_host, QString::number(cfg.adb_server_port)));
    emit_line(log::Level::Info, QStringLiteral("Restarting the adb server\u2026"));
    // Not treated as an error, because the command also fails when no server was running; the
    // result is kept for the warning below.
    const CommandResult kill = run({.words = {Word("kill-server")}, .timeout = limit(15), .target = false});
    // Gives the old server up to five seconds to stop answering. If start-server ran while it
    // still answered, it could find that server and start nothing. The start is attempted even if
    // the time runs out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline &&
           is_adb_server_alive("127.0.0.1", cfg.adb_server_port, Seconds::decimal(0.1)))
      pause_for(std::chrono::milliseconds(100));
    // This step alone decides whether the restart succeeded, and its result is what the caller
    // gets.
    const CommandResult start = run({.words = {Word("start-server")},
                                     .timeout = limit(30),
                                     .target = false,
                                     .judge = Judge::Exit,
                                     .fails_as = QStringLiteral("start-server")});
    if (kill.exit_code != 0)
      emit_line(log::Level::Warning, QStringLiteral("adb kill-server reported an error (the server was probably not "
                                                    "running); start-server brought it up."));
    emit_line(log::Level::Info, QStringLiteral("ADB server restarted."));
    return start;
  });
}

// ---------------------------------------------------------------- network mode

OperationResult<QString> ADBHandler::tcpip(PortValue port, Safe safe) {
  return guard(QStringLiteral("tcpip"), safe, [&] {
    // Checked before adb runs, so a bad port never reaches the device's daemon.
    const int p = validate_port(port);
    const CommandResult r = run({.words = {Word("tcpip"), Word(p)},
                                 .timeout = limit(20),
                                 .judge = Judge::Refusal,
                                 .fails_as = QStringLiteral("tcpip %1").arg(p),
                                 .refusals = {QStringLiteral("error")}});
    const QString combined = combined_output(r);
    emit_line(log::Level::Info, QStringLiteral("adbd now listening on tcp:%1.").arg(p));
    return combined;
  });
}

// Picks the device's own address from the output of "ip route": the src address of the best-ranked
// line, or an empty string when no line qualifies. Wi-Fi ranks 0, Ethernet 1 and anything else 2,
// so a wlan0 line replaces an eth0 line found before it.
QString ADBHandler::pick_route_ip(const QString& routes) {
  static const QRegularExpression src(QStringLiteral("\\bsrc\\s+(\\d{1,3}(?:\\.\\d{1,3}){3})\\b"));
  static const QRegularExpression dev(QStringLiteral("\\bdev\\s+(\\S+)"));
  // Prefixes of interfaces such as mobile data, VPN tunnels, loopback, Wi-Fi Direct and USB
  // tethering, whose addresses another computer on the local network usually cannot reach. As
  // prefixes they also cover numbered names: "rmnet" matches "rmnet_data0".
  static const QStringList never = {QStringLiteral("rmnet"), QStringLiteral("ccmni"), QStringLiteral("dummy"),
                                    QStringLiteral("tun"),   QStringLiteral("lo"),    QStringLiteral("p2p"),
                                    QStringLiteral("rndis")};
  // Larger than any real rank, so the first usable line is always taken.
  int best_rank = 99;
  QString best;
  for (const QString& line : util::split_lines(routes, false)) {
    const auto m = src.match(line);
    if (!m.hasMatch()) continue;
    const QString address = m.captured(1);
    if (address.startsWith(QLatin1String("127."))) continue;
    const auto d = dev.match(line);
    // A line that names no interface passes the filter below and gets the lowest preference.
    const QString iface = d.hasMatch() ? d.captured(1) : QString();
    bool skipped = false;
    for (const auto& prefix : never)
      if (!iface.isEmpty() && iface.startsWith(prefix)) skipped = true;
    if (skipped) continue;
    const int rank = iface.startsWith(QLatin1String("wlan")) || iface.startsWith(QLatin1String("wifi")) ? 0
                     : iface.startsWith(QLatin1String("eth"))                                           ? 1
                                                                                                        : 2;
    // The strict comparison keeps the first of several lines with equal rank.
    if (rank < best_rank) {
      best_rank = rank;
      best = address;
    }
  }
  return best;
}

OperationResult<QString> ADBHandler::device_ip(Safe safe) {
  return guard(QStringLiteral("device_ip"), safe, [&]() -> QString {
    // The routes are asked first because one call covers all interfaces. Finding no address at all
    // gives an empty string, not an error, and go_wireless relies on that.
    const CommandResult routes = run({.words = {Word("shell"), Word("ip"), Word("route")}, .timeout = limit(15)});
    const QString picked = pick_route_ip(routes.stdout_text());
    if (!picked.isEmpty()) return picked;
    static const QRegularExpression inet(QStringLiteral("\\binet\\s+(\\d{1,3}(?:\\.\\d{1,3}){3})\\b"));
    // Same preference as in the route search: Wi-Fi before Ethernet.
    for (const char* iface : {"wlan0", "eth0"}) {
      const CommandResult r =
          run({.words = {Word("shell"), Word("ip"), Word("-f"), Word("inet"), Word("addr"), Word("show"), Word(iface)},
               .timeout = limit(15)});
      const auto m = inet.match(r.stdout_text());
      if (m.hasMatch()) return m.captured(1);
    }
    return QString();
  });
}

OperationResult<QString> ADBHandler::go_wireless(PortValue port, Safe safe) {
  return guard(QStringLiteral("go_wireless"), safe, [&]() -> QString {
    // The address has to be read first, while the present connection still works: tcpip makes adbd
    // restart, which cuts that connection.
    const QString ip = device_ip(false).unwrap();
    if (ip.isEmpty())
      throw ADBConnectionError(
          QStringLiteral("the device reports no Wi-Fi/LAN IP \u2014 join it to the same network first, then retry."));
    const int p = validate_port(port);
    tcpip(p, false).unwrap();
    // adbd needs a moment before it listens on the new port, so refused connections are tried
    // again every half second. The clock starts after tcpip has returned.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      try {
        // On success connect_tcp has already switched the handler's serial and configuration to
        // the network target.
        return connect_tcp(ip, p, false).unwrap();
      } catch (const ADBConnectionError&) {
        // Gives up when the next try could not start before the deadline. A try under way is not
        // cut short, so the whole wait can last longer than ten seconds.
        if (std::chrono::steady_clock::now() + std::chrono::milliseconds(500) >= deadline) throw;
      }
      pause_for(std::chrono::milliseconds(500));
    }
  });
}

OperationResult<QString> ADBHandler::connect_tcp(const QString& host, PortValue port, Safe safe) {
  return guard(QStringLiteral("connect_tcp"), safe, [&] {
    const QString target = format_host_port(host, port);
    const int p = validate_port(port);
    // Throws on failure, before any field is touched, so the handler keeps its previous target.
    // The hint is empty, as the caller supplied the address directly.
    const bool made = adb_connect(target, Seconds::whole(20), QString());
    std::lock_guard lock(state_lock_);
    owned_target_ = made ? std::optional<QString>(target) : std::nullopt;
    serial_ = target;
    // Stored together with the serial under one lock, so that a later connect() goes to the same
    // target.
    config_->host = host;
    config_->port = p;
    return target;
  });
}

// ---------------------------------------------------------------- pairing

OperationResult<QString> ADBHandler::pair(const QString& host, PortValue port, const QString& code, Safe safe) {
  return guard(QStringLiteral("pair"), safe, [&] {
    const QString endpoint = format_host_port(host, port);
    CommandResult r;
    try {
      // The code reaches adb only on its standard input: never in the
      // argument vector, a log line or an error's command text.
      r = run({.words = {Word("pair"), Word(endpoint)},
               .timeout = limit(30),
               .target = false,
               .input = (code + u'\n').toUtf8()});
    } catch (const ADBTimeoutError&) {
      // Replaced by a text that names only the endpoint, in keeping with the rule above.
      throw ADBTimeoutError(QStringLiteral("adb pair ") + endpoint + QStringLiteral(" timed out after 30s"));
    }
    // An empty code leaves nothing to mask, so no secret is passed on.
    const QStringList secrets = code.isEmpty() ? QStringList() : QStringList{code};
    // Masked before any use, because the text ends up either in the error or in the returned
    // value, and adb might repeat the code in it.
    const QString output = mask_secrets(r.stdout_text() + r.err, secrets);
    // Success is recognised by adb's own phrase and not by the exit code.
    if (!output.contains(QLatin1String("Successfully paired")))
      throw ADBConnectionError(QStringLiteral("Pairing failed: ") + output.trimmed());
    emit_line(log::Level::Info, QStringLiteral("Paired with ") + endpoint + u'.');
    return output.trimmed();
  });
}

// ---------------------------------------------------------------- reboot

OperationResult<bool> ADBHandler::reboot(const std::optional<QString>& mode, Safe safe) {
  return guard(QStringLiteral("reboot"), safe, [&] {
    Words words{Word("reboot")};
    // An empty mode is the same as none and gives a plain reboot; other text is passed to adb as
    // it stands.
    if (mode && !mode->isEmpty()) words.emplace_back(*mode);
    // A nonzero exit becomes false instead of an error, so the caller has to look at the value.
    return run({.words = words, .timeout = limit(30)}).exit_code == 0;
  });
}

// ---------------------------------------------------------------- daemon commands

QString ADBHandler::printed_or_ok(const CommandResult& r) {
  // Some adb commands print nothing when they succeed; "ok" gives the caller something to show in
  // that case.
  const QString combined = combined_output(r);
  return combined.isEmpty() ? QStringLiteral("ok") : combined;
}

// Shared by root and unroot. done_text is the phrase adb prints when the daemon is already in the
// wanted mode. It must be in lower case, because it is searched for in lowered output; when it is
// found, nothing restarted and there is nothing to wait for.
QString ADBHandler::adbd_restart(const QString& verb, const QString& done_text) {
  const QString out = printed_or_ok(run({.words = {Word(verb)},
                                         .timeout = limit(30),
                                         .judge = Judge::Refusal,
                                         .fails_as = verb,
                                         .refusals = {QStringLiteral("cannot run as root"), QStringLiteral("error")}}));
  if (!out.toLower().contains(done_text)) {
    // adbd restarts and drops the connection: wait for it to come back.
    try {
      // A device that is not back within ten seconds is no error: the command itself was accepted,
      // and its output is still returned.
      wait_for_device_internal(Seconds::whole(10));
    } catch (const ADBError&) {
    }
  }
  return out;
}

OperationResult<QString> ADBHandler::root(Safe safe) {
  return guard(QStringLiteral("root"), safe,
               [&] { return adbd_restart(QStringLiteral("root"), QStringLiteral("already running as root")); });
}

// Here "not running as root" means that the goal is already met, whereas remount and the verity
// commands list the same phrase as a refusal.
OperationResult<QString> ADBHandler::unroot(Safe safe) {
  return guard(QStringLiteral("unroot"), safe,
               [&] { return adbd_restart(QStringLiteral("unroot"), QStringLiteral("not running as root")); });
}

OperationResult<QString> ADBHandler::remount(Safe safe) {
  return guard(QStringLiteral("remount"), safe, [&] {
    // The refusal phrases are needed because a refused remount is recognised by its text. "remount
    // succeeded" is passed as the exception to them, for output that holds both a complaint and
    // the final success.
    return printed_or_ok(run({.words = {Word("remount")},
                              .timeout = limit(60),
                              .judge = Judge::Refusal,
                              .fails_as = QStringLiteral("remount"),
                              .refusals = {QStringLiteral("remount failed"), QStringLiteral("not running as root"),
                                           QStringLiteral("permission denied"), QStringLiteral("error:")},
                              .unless = QStringLiteral("remount succeeded")}));
  });
}

namespace {
// One list serves both verity commands, which is why it holds the "disabled" and the "enabled"
// wording.
const QStringList& verity_refusals() {
  static const QStringList words = {QStringLiteral("only works for"), QStringLiteral("not running as root"),
                                    QStringLiteral("cannot be disabled"), QStringLiteral("cannot be enabled"),
                                    QStringLiteral("error:")};
  return words;
}
}  // namespace

OperationResult<QString> ADBHandler::disable_verity(Safe safe) {
  // On the device the change takes effect only after a reboot, which is left to the caller; the
  // same goes for enable_verity.
  return guard(QStringLiteral("disable_verity"), safe, [&] {
    return printed_or_ok(run({.words = {Word("disable-verity")},
                              .timeout = limit(30),
                              .judge = Judge::Refusal,
                              .fails_as = QStringLiteral("disable-verity"),
                              .refusals = verity_refusals()}));
  });
}

OperationResult<QString> ADBHandler::enable_verity(Safe safe) {
  return guard(QStringLiteral("enable_verity"), safe, [&] {
    return printed_or_ok(run({.words = {Word("enable-verity")},
                              .timeout = limit(30),
                              .judge = Judge::Refusal,
                              .fails_as = QStringLiteral("enable-verity"),
                              .refusals = verity_refusals()}));
  });
}

OperationResult<QString> ADBHandler::mount_rw(const QString& path, Safe safe) {
  return guard(QStringLiteral("mount_rw"), safe, [&] {
    // mount normally prints nothing on success, so the usual result is "ok". The refusal words are
    // taken from the messages mount prints when it fails.
    return printed_or_ok(
        run({.words = shell_args({Word("mount"), Word("-o"), Word("remount,rw"), Word(path)}),
             .timeout = limit(30),
             .judge = Judge::Refusal,
             .fails_as = QStringLiteral("shell mount -o remount,rw ") + path,
             .refusals = {QStringLiteral("mount:"), QStringLiteral("denied"), QStringLiteral("not permitted"),
                          QStringLiteral("read-only"), QStringLiteral("no such")}}));
  });
}

// ---------------------------------------------------------------- scoped block, text form

void ADBHandler::enter() {
  OperationResult<ADBHandler*> r = connect();
  if (!r.ok()) {
    // Rethrowing the stored exception keeps its type, so a caller can still tell a time-out from a
    // refused connection. The general error below is for a failed result that carries none.
    if (r.error) std::rethrow_exception(r.error);
    throw ADBConnectionError(QStringLiteral("connect failed"));
  }
}

void ADBHandler::leave() {
  std::optional<QString> owned, current;
  {
    // Both fields are copied under one lock so that they belong together. The lock ends with this
    // block because disconnect() takes the same one.
    std::lock_guard lock(state_lock_);
    owned = owned_target_;
    current = serial_;
  }
  // Drops only a connection that this handler made and still has selected. USB devices and
  // connections that existed before stay as they were.
  if (owned && owned == current) disconnect();
  std::lock_guard lock(state_lock_);
  connected_ = false;
}

QString ADBHandler::to_text() const {
  // Held so that the serial and the flag come from the same moment. A missing serial and an empty
  // one look alike in the text.
  std::lock_guard lock(state_lock_);
  return QStringLiteral("<ADBHandler target=") + util::quoted(serial_.value_or(QString())) + u' ' +
         (connected_ ? QStringLiteral("connected") : QStringLiteral("idle")) + u'>';
}

}  // namespace velmora
