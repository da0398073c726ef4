/*
 * Runs the window's work on the adb server and on several devices at once: restart, discovery,
 * pairing, broadcast and network sharing. A public action checks its worker slot, asks the user
 * where needed, copies the adb path and server address into a job, holds it and starts it. The
 * bodies in detail run on the worker thread, use none of HostActions' state and turn a
 * std::exception into text. The handlers then log that text and bring polling and the tabs back.
 * The "[OK]" at the start of a line is also data: the restart and broadcast handlers read success
 * from it.
 */
#include "velmora/gui/window/host_actions.h"

#include <QMessageBox>
#include <QMetaType>
#include <QRegularExpression>
#include <exception>
#include <memory>

#include "velmora/config.h"
#include "velmora/core/handler.h"
#include "velmora/core/scrcpy.h"
#include "velmora/devices.h"
#include "velmora/exceptions.h"
#include "velmora/gui/device_page.h"
#include "velmora/gui/toolkit/error_hooks.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/toolkit/prompter.h"
#include "velmora/host/shared_server.h"
#include "velmora/state/adb_path.h"
#include "velmora/state/session_store.h"
#include "velmora/tools/tools.h"
#include "velmora/util/json.h"

// Stands outside the namespaces because the macro specialises a Qt template, and ahead of the
// constructor, whose qRegisterMetaType call needs the declaration.
Q_DECLARE_METATYPE(std::vector<velmora::util::Json>)

namespace velmora::gui {

namespace {

// Limits only the error text in the restart line; the fixed words before it are not counted.
constexpr int RESTART_DETAIL_CHARS = 300;
// Limits only the device's output in a broadcast line, not the serial or the status before it.
constexpr int BROADCAST_HEAD_CHARS = 200;

const QString PAIR_TITLE = QStringLiteral("Pair device (Android 11+)");
const QString DISCOVER_TITLE = QStringLiteral("Discover Wi-Fi devices");
const QString BROADCAST_TITLE = QStringLiteral("Run on all devices");
const QString PAIRING_ADDRESS_ERROR =
    QStringLiteral("[ERROR] pairing address must be host:port (an IPv6 address in brackets: [fe80::1]:37000)");

// A fresh handler of this computer's server for one short job: safe mode,
// no connect step, never shared with a device tab.
std::unique_ptr<ADBHandler> host_handler(const std::optional<QString>& adb_path, int server_port,
                                         const std::optional<QString>& serial = std::nullopt) {
  ADBConfig::Fields f;
  // Restart and pairing leave the serial unset because they address no listed device; a broadcast
  // names one serial for each handler.
  f.serial = serial;
  f.adb_path = adb_path;
  f.adb_server_port = server_port;
  f.auto_connect = false;
  f.auto_wait = false;
  HandlerOptions options;
  options.safe = true;
  return std::make_unique<ADBHandler>(ADBConfig::make_shared(f), std::move(options));
}

// Reads the message as UTF-8, so text beyond ASCII in an exception survives into the log.
QString what_of(const std::exception& e) { return QString::fromUtf8(e.what()); }

}  // namespace

namespace detail {

// ---------------------------------------------------------------- worker bodies

QString adb_restart_line(const std::optional<QString>& adb_path, const QString& host, int port) {
  // Gives one line for every result or std::exception. on_adb_restarted takes a line that starts
  // with "[OK]" as success and anything else as failure, so the prefixes must stay as they are.
  try {
    auto handler = host_handler(adb_path, port);
    const auto result = handler->restart_server(true);
    if (!result.ok()) {
      QString detail = result.error_text().trimmed();
      // Keeps the detail on one log line: "cannot bind\r\nport busy" becomes "cannot bind port
      // busy". Trimming comes first, so a final line break does not turn into a trailing space,
      // and the cut comes last, so it counts the flattened text.
      detail.replace(QRegularExpression(QStringLiteral("[\\r\\n]+")), QStringLiteral(" "));
      detail = detail.left(RESTART_DETAIL_CHARS);
      // Without any detail the line ends before the colon.
      if (detail.isEmpty()) return QStringLiteral("[ERROR] ADB server did not restart");
      return QStringLiteral("[ERROR] ADB server did not restart: ") + detail;
    }
    // A restart command that succeeded is not enough: something must also answer on the port
    // within the half second given here. The host is used for this probe alone; the handler is
    // given only the port.
    if (!is_adb_server_alive(host.toStdString(), port, Seconds::decimal(0.5)))
      return QStringLiteral("[ERROR] ADB server did not restart: nothing answers on port %1").arg(port);
    return QStringLiteral("[OK] ADB server restarted");
  } catch (const std::exception& e) {
    return QStringLiteral("[ERROR] restart adb server: ") + what_of(e);
  }
}

MdnsScan discover_records(const std::optional<QString>& adb_path, const QString& host, int port) {
  try {
    // This computer's own server is named by its port alone.
    const std::optional<QString> server_host = host == LOCAL_ADB_HOST ? std::nullopt : std::optional<QString>(host);
    return mdns_scan(adb_path, Seconds::whole(10), server_host, port);
  } catch (const std::exception& e) {
    // A failure text with no services is the pair on_discovered reads as "this adb could not
    // look", which differs from a scan that found nothing.
    MdnsScan scan;
    scan.failure = what_of(e);
    return scan;
  }
}

QString broadcast_line(const QString& serial, const ShellOutcome& outcome) {
  // Here ok says whether the command could be run at all; the exit code matters only after that.
  if (!outcome.ok) return QStringLiteral("[ERROR] ") + serial + QStringLiteral(": ") + outcome.error;
  // Takes the first text that is not blank: standard output, then the error output, then a fixed
  // note. A failed command that printed to both therefore shows its standard output.
  QString head = outcome.out.trimmed();
  if (head.isEmpty()) head = outcome.err.trimmed();
  if (head.isEmpty()) head = QStringLiteral("(no output)");
  // Keeps the first line only; the trimming above ensures that it is not an empty one.
  head = head.section(QRegularExpression(QStringLiteral("[\\r\\n]")), 0, 0).left(BROADCAST_HEAD_CHARS);
  const bool fine = outcome.exit_code == 0;
  // For serial A1, exit 0 with output "14" gives "[OK] A1: OK · 14"; exit 1 with only "not found"
  // on the error output gives "[WARNING] A1: exit 1 · not found".
  return (fine ? QStringLiteral("[OK] ") : QStringLiteral("[WARNING] ")) + serial + QStringLiteral(": ") +
         (fine ? QStringLiteral("OK") : QStringLiteral("exit %1").arg(outcome.exit_code)) + QStringLiteral(" · ") +
         head;
}

// ---------------------------------------------------------------- bodies that report

bool broadcast(const QStringList& serials, const QString& command, const std::optional<QString>& adb_path,
               int server_port, const TextProgress& report) {
  // Visits the serials one after another on the worker thread and reports one line for each. The
  // guard's result is returned, and broadcast_command writes its summary only when that is true.
  return guarded(GuardMode::Full, [&] {
    for (const QString& serial : serials) {
      QString line;
      // The try sits inside the loop, so a device that throws gets its own error line and the next
      // one is still visited.
      try {
        // The serial is part of the handler's configuration, so each device needs a new handler.
        auto handler = host_handler(adb_path, server_port, serial);
        const auto result = handler->shell(command, {}, true);
        ShellOutcome outcome;
        outcome.ok = result.ok();
        if (result.ok() && result.value) {
          outcome.exit_code = result.value->exit_code;
          outcome.out = result.value->stdout_text();
          outcome.err = result.value->err;
        } else {
          outcome.error = result.error_text();
        }
        line = broadcast_line(serial, outcome);
      } catch (const std::exception& e) {
        line = QStringLiteral("[ERROR] ") + serial + QStringLiteral(": ") + what_of(e);
      }
      // Placed after the try, so the normal and the failed path both report here.
      // on_broadcast_line counts failures by these lines, so a second line for one device would
      // spoil the count.
      report(line);
    }
  });
}

void share(bool install_startup_too, const std::optional<QString>& adb_path, int port, const TextProgress& msg) {
  // The steps run in order and the first one that throws ends the sequence, without undoing the
  // earlier ones. If the server cannot start, the firewall and the login entry stay untouched; if
  // the login entry fails, the server is already shared.
  guarded(GuardMode::Full, [&] {
    try {
      msg(
          QStringLiteral("[INFO] Restarting the local ADB server to expose it on the LAN; active device "
                         "sessions may reconnect briefly."));
      msg(QStringLiteral("[OK] ") + start_shared_server(port, adb_path));
      // Asks for the server's own port and the tunnel range together. The answer is logged as
      // information whatever it says, and the sequence goes on unless the call throws.
      msg(QStringLiteral("[INFO] ") +
          open_firewall({QString::number(port), QString::fromLatin1(TUNNEL_PORT_FIREWALL_RANGE)}));
      if (install_startup_too) {
        msg(QStringLiteral("[OK] Auto-start installed (runs at every login): ") + install_startup(port));
      }
      msg(
          QStringLiteral("[OK] Other machines can now connect via Velmora → Remote using this PC's "
                         "IP/hostname."));
    } catch (const std::exception& e) {
      msg(QStringLiteral("[ERROR] share devices: ") + what_of(e));
    }
  });
}

void stop_share(const std::optional<QString>& adb_path, int port, const TextProgress& msg) {
  // Auto-start is removed before the server is stopped, so a throw while stopping still leaves the
  // entries removed.
  guarded(GuardMode::Full, [&] {
    try {
      QStringList removed;
      // Both removals are tried, whatever the first returns, and the line names those that
      // returned true. With only the launcher removed it reads "removed auto-start: login
      // auto-start launcher".
      if (uninstall_startup()) removed << QStringLiteral("login auto-start launcher");
      if (uninstall_serve_task()) removed << QStringLiteral("SYSTEM startup task");
      msg(QStringLiteral("[OK] removed auto-start: ") +
          (removed.isEmpty() ? QStringLiteral("none was installed") : removed.join(QStringLiteral(", "))));
      // The closing message below is sent only if this call returns; a throw ends in the error
      // line instead.
      msg(QStringLiteral("[OK] ") + stop_shared_server(port, adb_path));
      msg(
          QStringLiteral("[OK] This PC no longer shares its devices and will not start the shared server "
                         "automatically."));
    } catch (const std::exception& e) {
      msg(QStringLiteral("[ERROR] stop sharing: ") + what_of(e));
    }
  });
}

}  // namespace detail

// ---------------------------------------------------------------- HostActions

HostActions::HostActions(HostActionHooks hooks, LiveDeviceList* live, LocalAdbServer server, QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)), live_(live), server_(std::move(server)) {
  // Without slots from the window this object uses its own, so the rest of the class can use the
  // pointer without a test.
  if (!hooks_.workers) hooks_.workers = &own_workers_;
  // Makes the type known to Qt at run time, which a queued signal needs in order to copy such an
  // argument between threads.
  qRegisterMetaType<std::vector<util::Json>>();
}

bool HostActions::running(Worker kind) const { return hooks_.workers->running(kind); }
// The log, path, tab and warning hooks may each be left empty. These small wrappers then drop the
// line, fall back to gui_adb_path or give an empty list, so callers need no test of their own.
void HostActions::log(const QString& line) const {
  if (hooks_.log) hooks_.log(line);
}
void HostActions::log_only(const QString& line) const {
  if (hooks_.log_only) hooks_.log_only(line);
}
std::optional<QString> HostActions::adb_path() const { return hooks_.adb_path ? hooks_.adb_path() : gui_adb_path(); }
QList<DevicePage*> HostActions::tabs() const {
  return hooks_.device_tabs ? hooks_.device_tabs() : QList<DevicePage*>();
}
// Must be called from inside a catch block: the hook is given the exception being handled there,
// and elsewhere the pointer would be null.
void HostActions::warn(const QString& what) const {
  if (hooks_.warn_teardown) hooks_.warn_teardown(what, std::current_exception());
}

template <class W>
void HostActions::hold(Worker kind, W* worker) {
  // Callers connect their handlers first, then hold the worker, then start it. After its thread
  // finishes, the worker is deleted through the event loop, so nobody else may delete it.
  hooks_.workers->hold(kind, worker);
  connect(worker, &QThread::finished, worker, &QObject::deleteLater);
}

bool HostActions::server_task_running() const {
  // Covers the three jobs that restart, expose or stop the server; discovery, pairing and
  // broadcast only make use of it.
  return running(Worker::AdbRestart) || running(Worker::Share) || running(Worker::Unshare);
}

// The shared ending of share_devices and stop_sharing, both of which stop the poll timer first.
// Their bodies turn a std::exception into a line, so a failed step still leads to the done slot,
// and polling resumes.
void HostActions::run_server_task(Worker kind, Job<void, QString>* worker) {
  worker->on_progress(this, guard_slot([this](const QString& line) { log(line); }));
  worker->on_done(this, guard_slot([this] { after_server_task(); }));
  hold(kind, worker);
  worker->start();
}

// Undoes the callers' stop_poll_timer, then polls at once, so the list shows the changed server
// without waiting for the timer.
void HostActions::after_server_task() {
  if (!live_) return;
  live_->start_poll_timer();
  live_->poll_devices(false);
}

// ---- restart

void HostActions::restart_adb_server() {
  // Must come before anything is paused. A second pass would find the poll timer already stopped,
  // store false in poll_timer_was_active_, and the timer would stay off after the restart.
  if (running(Worker::AdbRestart)) {
    log(QStringLiteral("[INFO] ADB restart is already in progress."));
    return;
  }
  log(QStringLiteral("Restarting ADB server… (fixes 'device not visible' from adb version mismatches)"));
  if (hooks_.set_adb_indicator) hooks_.set_adb_indicator(QStringLiteral("restarting…"));
  // Each pause here is answered by finish_adb_restart in on_adb_restarted, which runs for success
  // and failure alike.
  for (DevicePage* tab : tabs()) {
    try {
      tab->prepare_for_adb_restart();
    } catch (...) {
      // One tab's failure to pause is a warning; the other tabs are still
      // paused and the restart goes on.
      warn(QStringLiteral("pause a device shell for the ADB restart"));
    }
  }
  // Remembered so that the restart brings back only a timer that was running; one that was already
  // off stays off. It has to be read before the stop on the next line.
  poll_timer_was_active_ = live_ && live_->poll_timer_active();
  if (live_) live_->stop_poll_timer();
  const std::optional<QString> adb = adb_path();
  const QString host = server_.host;
  const int port = server_.port;
  // The path, host and port are copied on the UI thread and captured by value, so the worker never
  // reads this object while it may be changing.
  auto* worker = make_job([adb, host, port] { return detail::adb_restart_line(adb, host, port); });
  worker->on_done(this, guard_slot([this](const QString& line) { on_adb_restarted(line); }));
  // A failed job goes to the same handler with an error line; otherwise the tabs would stay paused
  // and the timer stopped.
  worker->on_fail(this, guard_slot([this](const JobError& error) {
                    on_adb_restarted(QStringLiteral("[ERROR] restart adb server: ") + error.text());
                  }));
  hold(Worker::AdbRestart, worker);
  worker->start();
}

void HostActions::on_adb_restarted(const QString& line) {
  // Comes before the result is examined, because polling must resume after a failed restart too.
  if (poll_timer_was_active_ && live_) live_->start_poll_timer();
  log(line);
  const bool ok = line.startsWith(QLatin1String("[OK]"));
  if (hooks_.set_adb_indicator)
    hooks_.set_adb_indicator(ok ? QStringLiteral("ready") : QStringLiteral("restart failed"));
  // A new poll and the tracker need a server that answers, so both wait for success.
  if (ok && live_) {
    live_->poll_devices(false);
    live_->start_device_tracker();
  }
  // Tabs are told even when the restart failed, with ok saying which. The list is asked for again,
  // so it can differ from the one that was paused if tabs were opened or closed meanwhile.
  for (DevicePage* tab : tabs()) {
    try {
      tab->finish_adb_restart(ok);
    } catch (...) {
      // As above, for resuming.
      warn(QStringLiteral("resume a device shell after the ADB restart"));
    }
  }
}

// ---- discovery

void HostActions::discover_wireless() {
  // A repeated request is dropped without a line; the scan already running will report.
  if (running(Worker::Discovery)) return;
  log(QStringLiteral("Scanning the LAN for Wireless-debugging devices (adb mdns)…"));
  const std::optional<QString> adb = adb_path();
  const QString host = server_.host;
  const int port = server_.port;
  auto* worker = make_job([adb, host, port] { return detail::discover_records(adb, host, port); });
  worker->on_done(this, guard_slot([this](const MdnsScan& scan) { on_discovered(scan.services, scan.failure); }));
  worker->on_fail(this, guard_slot([this](const JobError& error) {
                    // An empty failure would be read by on_discovered as "nothing found", so a job
                    // that failed without a message gets this text.
                    on_discovered({}, error.text().isEmpty() ? QStringLiteral("the discovery failed") : error.text());
                  }));
  hold(Worker::Discovery, worker);
  worker->start();
}

void HostActions::on_discovered(const std::vector<util::Json>& records, const QString& failure) {
  // The failure counts only when there are no records; if some came with it, they are used and the
  // failure is not shown.
  if (records.empty() && !failure.isEmpty()) {
    // Not "nothing found": this adb never looked.
    log(QStringLiteral("[WARNING] This adb cannot discover Wireless-debugging devices: ") + failure);
    // The qualifier is needed: inside the class, plain warn names the member that reports teardown
    // errors.
    gui::warn(hooks_.window, DISCOVER_TITLE,
              QStringLiteral("This adb cannot discover Wireless-debugging devices on the LAN (it answered: %1).\n\n"
                             "Use an adb with mdns support (Settings → Tools), or connect to the address shown "
                             "under Wireless debugging on the device.")
                  .arg(failure));
    return;
  }
  // Lists every record, the pairing ones included, before they are sorted by service below.
  for (const util::Json& r : records) {
    log_only(QStringLiteral("[OK] found ") + util::json_string_or_integer(r, "service") + QStringLiteral(": ") +
             util::json_string_or_integer(r, "address") + QStringLiteral(" (") +
             util::json_string_or_integer(r, "name") + QStringLiteral(")"));
  }
  // An empty list here means the scan ran and found nothing, since one with a failure has already
  // returned.
  if (records.empty()) {
    log(
        QStringLiteral("[INFO] no Wireless-debugging devices found. On the device: Settings → Developer options → "
                       "Wireless debugging (same Wi-Fi as this PC)."));
    inform(hooks_.window, DISCOVER_TITLE,
           QStringLiteral("No Android 11+ Wireless-debugging devices were found on the LAN.\n\nOn the device, turn on "
                          "Settings → Developer options → Wireless debugging, and make sure it's on the same network "
                          "as this PC. New devices usually need Pair (with a code) once first."));
    return;
  }
  // Only "connect" records can be saved and opened; "pairing" ones merely set the flag. One of
  // each gives one saved target and no hint, while two pairing records give the hint and end at
  // the next test.
  std::vector<util::Json> connectable;
  bool pairing = false;
  for (const util::Json& r : records) {
    const QString service = util::json_string_or_integer(r, "service");
    if (service == QLatin1String("connect")) connectable.push_back(r);
    if (service == QLatin1String("pairing")) pairing = true;
  }
  if (pairing && connectable.empty()) {
    log(QStringLiteral("[INFO] found only PAIRING entries — use Pair device to enter the code shown on-screen."));
  }
  if (connectable.empty()) return;
  std::vector<state::SavedTarget> targets;
  for (const util::Json& r : connectable) {
    // The port counts only if it is a JSON integer: 37115 is kept, while the string "37115" or a
    // missing field gives 0. The presence test must stay in front of the lookup.
    const long long port = r.contains("port") && r["port"].is_number_integer() ? r["port"].get<long long>() : 0;
    state::SavedTarget target = state::SavedTarget::network(util::json_string_or_integer(r, "address"),
                                                            util::json_string_or_integer(r, "host"), port);
    // Saved before the user is asked, so answering No still keeps the targets. It also has to
    // precede the move below, after which target no longer holds its values.
    if (hooks_.store) hooks_.store().save(target);
    targets.push_back(std::move(target));
  }
  // Once after the loop, so the rows are rebuilt a single time however many targets were saved.
  if (hooks_.refresh_sessions) hooks_.refresh_sessions();
  const int count = static_cast<int>(connectable.size());
  log(QStringLiteral("[OK] Found %1 Wireless-debugging device(s); saved to Saved targets").arg(count));
  // Offering to connect needs the opening routine; without it the targets
  // are saved and nothing is asked.
  const auto open = hooks_.open_session ? hooks_.open_session() : nullptr;
  if (!open) return;
  // targets was filled in the order of connectable, so this address belongs to targets.front(),
  // which is opened below. Neither list can be empty here.
  const QString first = util::json_string_or_integer(connectable.front(), "address");
  const auto answer = ask(hooks_.window, DISCOVER_TITLE,
                          QStringLiteral("Found %1 connectable device(s). Connect to %2 now?\n\n(All were saved to the "
                                         "sidebar.)")
                              .arg(count)
                              .arg(first),
                          QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
  // Opens the first device only; the others wait among the saved targets.
  if (answer == QMessageBox::Yes) open(targets.front(), first);
}

// ---- pairing

void HostActions::pair_device() {
  bool ok = false;
  const QString address = prompter().text(hooks_.window, PAIR_TITLE,
                                          QStringLiteral("Pairing address shown on the device (host:pairing_port):"),
                                          QString(), false, &ok);
  // Cancelling and leaving the field blank are treated alike: the action ends without a line, here
  // and after the second question.
  if (!ok || address.trimmed().isEmpty()) return;
  ok = false;
  const QString typed = prompter().text(
      hooks_.window, PAIR_TITLE, QStringLiteral("6-digit pairing code shown on the device:"), QString(), false, &ok);
  if (!ok || typed.trimmed().isEmpty()) return;
  const QString code = typed.trimmed();
  // Both parts are required, because a pairing port cannot be assumed: an address typed without
  // one gives the error line and no job.
  const HostPort hp = parse_host_port(address.trimmed());
  if (hp.host.isEmpty() || !hp.port) {
    log(PAIRING_ADDRESS_ERROR);
    return;
  }
  // Checked after the questions, so it reflects the slot at the moment a job would be started
  // rather than when the first box opened.
  if (running(Worker::Pair)) {
    log(QStringLiteral("[INFO] Pairing is already in progress."));
    return;
  }
  const QString host = hp.host;
  const long long port = *hp.port;
  log(QStringLiteral("[INFO] Pairing with %1:%2…").arg(host, QString::number(port)));
  const std::optional<QString> adb = adb_path();
  const int server_port = server_.port;
  // The pairing's outcome: whether it worked, and its line.
  using Paired = std::pair<bool, QString>;
  // The handler is created, used and destroyed on the worker thread; the job captures plain values
  // and nothing of this object.
  auto* worker = make_job([adb, server_port, host, port, code] {
    auto handler = host_handler(adb, server_port);
    const auto result = handler->pair(host, static_cast<int>(port), code, true);
    // The text is the trimmed answer when pairing worked and the error text otherwise, so
    // on_paired only has to choose the prefix.
    return Paired(result.ok(), result.ok() && result.value ? result.value->trimmed() : result.error_text());
  });
  worker->on_done(this, guard_slot([this](const Paired& paired) { on_paired(paired.first, paired.second); }));
  worker->on_fail(this,
                  guard_slot([this](const JobError& error) { log(QStringLiteral("[ERROR] pair: ") + error.text()); }));
  hold(Worker::Pair, worker);
  worker->start();
}

void HostActions::on_paired(bool ok, const QString& text) {
  log(ok ? QStringLiteral("[OK] ") + text : QStringLiteral("[ERROR] pair: ") + text);
  // Polls without waiting for the timer, so a device that has become reachable can show up at
  // once.
  if (live_) live_->poll_devices(false);
}

// ---- broadcast

void HostActions::broadcast_command() {
  // Takes only entries whose state is "device"; others, such as "offline" or "unauthorized", could
  // not run a shell command. Without a live list the result is empty and the box below ends the
  // action.
  QStringList serials;
  if (live_) {
    for (const Device& d : live_->live_devices())
      if (d.state == QLatin1String("device")) serials << d.serial;
  }
  if (serials.isEmpty()) {
    inform(hooks_.window, BROADCAST_TITLE, QStringLiteral("No connected devices. Plug in / connect some first."));
    return;
  }
  bool ok = false;
  // The serials were collected before this question, so the number shown is the number of devices
  // addressed, even if the live list changes while the box is open.
  const QString typed =
      prompter().text(hooks_.window, BROADCAST_TITLE,
                      QStringLiteral("adb shell command to run on all %1 connected device(s):").arg(serials.size()),
                      QStringLiteral("getprop ro.build.version.release"), false, &ok);
  const QString command = typed.trimmed();
  if (!ok || command.isEmpty()) return;
  if (running(Worker::Broadcast)) {
    log(QStringLiteral("[WARNING] a broadcast is already running."));
    return;
  }
  log(QStringLiteral("Running on %1 device(s):  ").arg(serials.size()) + typed);
  // Reset only after the running test: an earlier broadcast still adds its failures to this same
  // counter.
  bcast_failed_ = 0;
  const int total = static_cast<int>(serials.size());
  const std::optional<QString> adb = adb_path();
  const int server_port = server_.port;
  // The body's bool becomes the argument of the done slot, while its lines travel separately as
  // progress.
  auto* worker = make_job<QString>([serials, command, adb, server_port](const TextProgress& line) {
    return detail::broadcast(serials, command, adb, server_port, line);
  });
  worker->on_progress(this, guard_slot([this](const QString& line) { on_broadcast_line(line); }));
  // When the body did not complete, no summary is written, because the count would not cover all
  // the devices.
  worker->on_done(this, guard_slot([this, total](bool completed) {
                    if (completed) on_broadcast_done(total);
                  }));
  hold(Worker::Broadcast, worker);
  worker->start();
}

void HostActions::on_broadcast_line(const QString& line) {
  if (line.startsWith(QLatin1String("[OK]"))) {
    log_only(line);
    return;
  }
  // Whatever does not start with "[OK]" counts, so a nonzero exit and a device that could not be
  // reached weigh the same.
  ++bcast_failed_;
  log(line);
}

void HostActions::on_broadcast_done(int total) {
  // One line came for each device, so the counter is a number of devices: of five, one with exit 1
  // and one that could not be reached give "2 of 5".
  if (bcast_failed_ > 0) {
    log(QStringLiteral("[WARNING] Broadcast finished: %1 of %2 device(s) reported a failure — see the log")
            .arg(bcast_failed_)
            .arg(total));
  } else {
    log(QStringLiteral("[OK] Broadcast finished on %1 device(s)").arg(total));
  }
}

// ---- sharing

void HostActions::share_devices() {
  if (running(Worker::Share)) {
    log(QStringLiteral("[WARNING] Share is already starting…"));
    return;
  }
  const int choice = prompter().choice(
      hooks_.window, QMessageBox::Question, QStringLiteral("Share devices over the network"),
      QStringLiteral("Start a shared adb server so OTHER machines can use the devices plugged into THIS PC (Velmora → "
                     "Remote, or `adb -H <this-pc>`)?\n\nIt also opens the firewall ports (5037 + ") +
          QString::fromLatin1(TUNNEL_PORT_FIREWALL_RANGE) +
          QStringLiteral("). Run it automatically at every login too?\n\nTip: opening the firewall needs "
                         "Administrator — if it can't, run Velmora as Administrator once."),
      {QStringLiteral("Start + run at login"), QStringLiteral("Start once"), QStringLiteral("Cancel")}, 1);
  // The choice is the button's position: 0 starts and installs the login entry, 1 starts once. Any
  // other value is taken as Cancel.
  if (choice != 0 && choice != 1) return;
  log(QStringLiteral("Starting shared adb server (network device sharing)…"));
  // Stopped only after the choice, so cancelling leaves polling as it was; after_server_task
  // starts it again.
  if (live_) live_->stop_poll_timer();
  const bool at_login = choice == 0;
  const std::optional<QString> adb = adb_path();
  const int port = server_.port;
  // The progress callback is the body's only way to report: the job has no result, and its lines
  // reach the log through run_server_task.
  auto* worker =
      make_job<QString>([at_login, adb, port](const TextProgress& msg) { detail::share(at_login, adb, port, msg); });
  run_server_task(Worker::Share, worker);
}

void HostActions::stop_sharing() {
  if (running(Worker::Unshare)) {
    log(QStringLiteral("[WARNING] Stop-sharing is already running…"));
    return;
  }
  // The last argument makes No the default button, so pressing Enter by habit does not end the
  // sharing.
  const auto answer =
      ask(hooks_.window, QStringLiteral("Stop sharing & remove auto-start"),
          QStringLiteral("Stop sharing this PC's devices and remove the auto-start (login launcher + SYSTEM startup "
                         "task)?\n\nThe adb server returns to local-only. Removing the SYSTEM task may need "
                         "Administrator."),
          QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  if (answer != QMessageBox::Yes) return;
  log(QStringLiteral("Stopping device sharing and removing auto-start…"));
  // As in share_devices, polling pauses only once the user has agreed and resumes when the job is
  // done.
  if (live_) live_->stop_poll_timer();
  const std::optional<QString> adb = adb_path();
  const int port = server_.port;
  auto* worker = make_job<QString>([adb, port](const TextProgress& msg) { detail::stop_share(adb, port, msg); });
  run_server_task(Worker::Unshare, worker);
}

}  // namespace velmora::gui
