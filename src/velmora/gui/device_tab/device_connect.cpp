/*
 * Connects to a device inside a job and reports in two steps: first the handler with a quick
 * identity, then the details as the job's result. A saved target becomes the adb configuration;
 * after the connect, one shell script prints marked sections, which a pump thread queues and the
 * job files and parses. A cancel may come from another thread, so the handler, the probe and the
 * child process are each published under a lock that the cancelling side takes too. Trace lines
 * reach the UI thread through the event queue. A separate job polls until a device answers again.
 */
#include "velmora/gui/device_tab/device_connect.h"

#include <QCoreApplication>

#include <QRegularExpression>
#include <chrono>
#include <deque>
#include <exception>
#include <thread>

#include "velmora/core/handler.h"
#include "velmora/exceptions.h"
#include "velmora/platform/process.h"
#include "velmora/platform/system.h"
#include "velmora/state/adb_path.h"
#include "velmora/state/settings.h"
#include "velmora/util/json.h"

namespace velmora::gui {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

SteadyTime steady_now() { return platform::clock().steady_now(); }

// A negative span counts as zero, so such a timeout is over at once.
std::chrono::steady_clock::duration seconds_span(double s) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(s < 0 ? 0.0 : s));
}

std::optional<QString> non_empty(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  return text;
}

}  // namespace

// ---------------------------------------------------------------- config

std::shared_ptr<ADBConfig> config_from_session(const state::SavedTarget& target) {
  // A network target goes by host and port, the other two types by serial, where an empty text
  // becomes no serial at all. Only the remote type sets another adb server.
  const state::SavedTarget t = target.checked();
  ADBConfig::Fields f;
  switch (t.type) {
    case state::TargetType::Network:
      f.host = t.host;
      f.port = t.port;
      break;
    case state::TargetType::Remote:
      f.serial = non_empty(t.serial);
      f.adb_server_host = t.adb_host;
      f.adb_server_port = t.adb_port;
      break;
    case state::TargetType::Usb:
      f.serial = non_empty(t.serial);
      break;
  }
  f.adb_path = gui_adb_path();
  // Trimmed first, so a path made of blanks counts as not set.
  f.scrcpy_path = non_empty(settings::get_text(QStringLiteral("scrcpy_path")).trimmed());
  return ADBConfig::make_shared(f);
}

// ---------------------------------------------------------------- types

util::Json IdentityPayload::to_json() const {
  // Each mark is written only when it applies, so a missing key means no. The identity's keys lie
  // flat beside the marks, not in an object of their own.
  util::Json j = util::Json::object();
  if (probe_pending) j["_probe_pending"] = true;
  if (has_quick_identity()) {
    j["_quick_identity"] = true;
    for (auto it = quick_identity.begin(); it != quick_identity.end(); ++it) j[it.key()] = it.value();
  }
  if (prompt) j["_prompt"] = util::Json::array({prompt->is_root, prompt->identity.toStdString()});
  return j;
}

void register_connect_types() {
  // The initializer of a static runs once, even when several threads get here together.
  static const bool once = [] {
    qRegisterMetaType<std::shared_ptr<ADBHandler>>();
    qRegisterMetaType<std::optional<IdentityPayload>>();
    qRegisterMetaType<ProbeResult>();
    return true;
  }();
  (void)once;
}

// ---------------------------------------------------------------- probe

// Raw output lines from the pump to the reader; an empty optional is the
// end of output. Shared by both, so the pump never outlives what it fills.
struct DeviceProbe::LineQueue {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::optional<QByteArray>> items;

  void put(std::optional<QByteArray> item) {
    {
      std::lock_guard lock(mutex);
      items.push_back(std::move(item));
    }
    cv.notify_one();
  }
  // False when nothing arrived within `wait`.
  bool take(std::chrono::steady_clock::duration wait, std::optional<QByteArray>* out) {
    std::unique_lock lock(mutex);
    // The predicate keeps a spurious wake-up from counting as a line, and lets an item that was
    // queued before the wait through at once.
    if (!cv.wait_for(lock, wait, [this] { return !items.empty(); })) return false;
    *out = std::move(items.front());
    items.pop_front();
    return true;
  }
};

// The same order as the markers in script(). The start of one section proves that the one before
// it is complete, and the readers below rely on that.
const QStringList DeviceProbe::SECTIONS = {QStringLiteral("prompt"), QStringLiteral("props"), QStringLiteral("kind"),
                                           QStringLiteral("displays"), QStringLiteral("end")};
// The first six stand in the order of IDENTITY_KEYS, which quick_identity() pairs with them by
// index, so a new property belongs after them.
const QStringList DeviceProbe::PROPS = {
    QStringLiteral("ro.product.manufacturer"),  QStringLiteral("ro.product.model"),
    QStringLiteral("ro.build.version.release"), QStringLiteral("ro.build.version.sdk"),
    QStringLiteral("ro.product.device"),        QStringLiteral("ro.product.cpu.abi"),
    QStringLiteral("ro.product.brand"),         QStringLiteral("ro.product.name"),
    QStringLiteral("ro.build.display.id"),      QStringLiteral("ro.serialno"),
    QStringLiteral("ro.build.characteristics")};
const QStringList DeviceProbe::IDENTITY_KEYS = {QStringLiteral("manufacturer"),    QStringLiteral("model"),
                                                QStringLiteral("android_version"), QStringLiteral("sdk"),
                                                QStringLiteral("device"),          QStringLiteral("abi")};

QString DeviceProbe::marker(const QString& section) { return QStringLiteral("__velmora_probe_%1__").arg(section); }

QString DeviceProbe::script() {
  const auto echo = [](const QString& section) { return QStringLiteral("echo ") + marker(section); };
  // Joined with semicolons into one shell line, so a command that fails does not keep the later
  // sections from coming. A property that is not set still prints a line, such as "[ro.serialno]:
  // []".
  const QStringList commands = {
      echo(QStringLiteral("prompt")),
      PromptQuery::COMMAND,
      echo(QStringLiteral("props")),
      QStringLiteral("for p in ") + PROPS.join(u' ') + QStringLiteral("; do echo \"[$p]: [$(getprop $p)]\"; done"),
      echo(QStringLiteral("kind")),
      QString::fromUtf8(KIND_SCRIPT),
      echo(QStringLiteral("displays")),
      QStringLiteral("d=\"$(cmd display get-displays 2>/dev/null)\"; case \"$d\" in *DisplayInfo*) echo \"$d\" ;; "
                     "*) dumpsys display 2>/dev/null ;; esac"),
      echo(QStringLiteral("end")),
  };
  return commands.join(QStringLiteral("; "));
}

DeviceProbe::DeviceProbe(std::shared_ptr<ADBHandler> handler, Times times)
    : handler_(std::move(handler)), times_(times), lines_(std::make_shared<LineQueue>()) {}

// Closes without a wait, so an adb process that still runs is killed rather than left behind.
DeviceProbe::~DeviceProbe() { close(0.0); }

bool DeviceProbe::is_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

bool DeviceProbe::start() {
  if (is_closed()) {
    // Marks the output as ended, so that result() does not take a probe that was closed early for
    // a timeout.
    eof_ = true;
    return false;
  }
  std::shared_ptr<platform::ChildProcess> process;
  try {
    process = handler_->popen(Words{Word(QStringLiteral("shell")), Word(script())});
    if (!process) throw std::runtime_error("adb could not be started");
  } catch (...) {
    // Whatever kept adb from starting (the handler's error family, a
    // spawn failure) becomes the probe's error: the tab reports it as the
    // details that never came.
    error_ = error_line(std::current_exception());
    eof_ = true;
    return false;
  }
  {
    // The closed mark is read and the process stored under the lock that close() takes. Either
    // close() finds the process and ends it, or it came first, process_ stays unset and the new
    // process is ended below.
    std::lock_guard lock(mutex_);
    if (!closed_) {
      process_ = process;
    }
  }
  if (process_ != process) {
    process->kill();
    process->close();
    eof_ = true;
    return false;
  }
  // The pump: chunks as they come, split at newline bytes; a partial last
  // line is carried over and filed at the end of output.
  std::thread([process, lines = lines_] {
    platform::set_thread_name("velmora-device-probe");
    QByteArray tail;
    platform::Bytes chunk;
    for (;;) {
      chunk.clear();
      const auto status = process->read(platform::Stream::Stdout, chunk, platform::Millis(-1));
      if (status != platform::ReadStatus::Data) break;
      tail.append(reinterpret_cast<const char*>(chunk.data()), static_cast<qsizetype>(chunk.size()));
      qsizetype from = 0;
      // A newline byte never occurs inside a multi-byte UTF-8 character, so each line can be
      // decoded on its own later. With "ab\ncd" in the buffer, "ab" is queued and "cd" waits for
      // the next chunk.
      for (qsizetype nl = tail.indexOf('\n', from); nl >= 0; nl = tail.indexOf('\n', from)) {
        lines->put(tail.mid(from, nl - from));
        from = nl + 1;
      }
      tail.remove(0, from);
    }
    // Output that does not end in a newline still yields its last line, and it has to go in before
    // the end mark, after which the reader takes nothing more.
    if (!tail.isEmpty()) lines->put(tail);
    lines->put(std::nullopt);
  }).detach();
  return true;
}

void DeviceProbe::file_line(const QByteArray& raw) {
  QString line = QString::fromUtf8(raw);
  if (line.endsWith(u'\r')) line.chop(1);
  const QString trimmed = line.trimmed();
  for (const QString& section : SECTIONS) {
    if (trimmed == marker(section)) {
      // A marker that comes again starts its section afresh. The marker line itself is not filed.
      sections_[section] = QStringList();
      current_ = section;
      return;
    }
  }
  // Text before the first marker, such as a warning, belongs to no section and is dropped.
  if (current_.isEmpty()) return;
  sections_[current_].append(line);
}

bool DeviceProbe::started_section(const QString& section) const { return sections_.count(section) > 0; }

// Files queued lines until the section's marker has come; false means the output ended, the probe
// was closed or the time ran out. Lines filed so far are kept, so a second call goes on from there
// with a timeout of its own.
bool DeviceProbe::read_until(const QString& section, double timeout) {
  const SteadyTime deadline = steady_now() + seconds_span(timeout);
  const auto line_wait = seconds_span(times_.line_wait);
  for (;;) {
    if (started_section(section)) return true;
    if (eof_ || is_closed()) return false;
    const SteadyTime now = steady_now();
    if (now >= deadline) return false;
    std::optional<QByteArray> item;
    // Waits at most line_wait at a time, so a close is noticed even while no line comes. An empty
    // wait only goes round the loop again.
    if (!lines_->take(std::min(line_wait, deadline - now), &item)) continue;
    if (!item) {
      eof_ = true;
      return false;
    }
    file_line(*item);
  }
}

void DeviceProbe::close(double wait) {
  std::shared_ptr<platform::ChildProcess> process;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    process = process_;
  }
  if (!process) return;
  // A positive wait gives adb the chance to end by itself, and what still runs afterwards is
  // killed. Without one the kill comes at once.
  if (wait > 0) process->wait(std::chrono::duration_cast<platform::Millis>(std::chrono::duration<double>(wait)));
  if (process->running()) process->kill();
  process->close();
}

ProbeResult DeviceProbe::run(const std::shared_ptr<AdbGate>& gate,
                             const std::function<void(const IdentityPayload&)>& on_identity, double identity_timeout) {
  // Whatever happens, adb gets its time to end, then goes, and the slot
  // is given back.
  struct Finish {
    DeviceProbe* probe;
    std::shared_ptr<AdbGate> slot;
    ~Finish() {
      // The process goes before the slot, so the slot's next holder does not start while this adb
      // still runs.
      probe->close(probe->times_.close_wait);
      if (slot) slot->release();
    }
  } finish{this, nullptr};
  bool refused = false;
  if (gate) {
    try {
      gate->acquire();
      // Noted only after acquire() has returned, so a slot that was refused is not released.
      finish.slot = gate;
    } catch (const GateClosed& e) {
      refused = true;
      error_ = QString::fromUtf8(e.what());
      eof_ = true;
    }
  }
  const bool started = !refused && start();
  if (started) read_until(QStringLiteral("kind"), identity_timeout);
  // Called even when the gate refused or adb did not start, then with an empty payload, so the
  // caller can count on one identity before the result.
  if (on_identity) on_identity(identity_payload());
  // This timeout starts now, so a whole run may take identity_timeout plus the full timeout.
  if (started) read_until(QStringLiteral("end"), times_.timeout);
  return result();
}

QString DeviceProbe::joined(const QString& section) const {
  const auto it = sections_.find(section);
  return it == sections_.end() ? QString() : it->second.join(u'\n');
}

std::map<QString, QString> DeviceProbe::props() const {
  // "[name]: [value]": the name up to the first "]", the value up to the
  // last "]" of the line.
  static const QRegularExpression pattern(QStringLiteral("^\\[([^\\]]*)\\]:\\s*\\[(.*)\\]"));
  std::map<QString, QString> out;
  const auto it = sections_.find(QStringLiteral("props"));
  if (it == sections_.end()) return out;
  for (const QString& line : it->second) {
    const auto m = pattern.match(line.trimmed());
    // A name that comes twice keeps its last value.
    if (m.hasMatch()) out[m.captured(1)] = m.captured(2);
  }
  return out;
}

std::optional<PromptAnswer> DeviceProbe::prompt() const {
  // Until the next marker has come, the answer could be cut short, so there is none rather than
  // half of one.
  if (!started_section(QStringLiteral("props"))) return std::nullopt;
  return PromptQuery::parse(joined(QStringLiteral("prompt")));
}

util::Json DeviceProbe::quick_identity() const {
  util::Json id = util::Json::object();
  if (!started_section(QStringLiteral("kind"))) return id;
  const auto p = props();
  const auto value = [&p](const QString& name) {
    const auto it = p.find(name);
    return it == p.end() ? QString() : it->second;
  };
  for (int i = 0; i < IDENTITY_KEYS.size(); ++i) id[IDENTITY_KEYS[i].toStdString()] = value(PROPS[i]).toStdString();
  // With neither manufacturer nor model the identity is dropped as a whole, even if other keys
  // have values.
  if (value(PROPS[0]).isEmpty() && value(PROPS[1]).isEmpty()) return util::Json::object();
  return id;
}

IdentityPayload DeviceProbe::identity_payload() const {
  IdentityPayload payload;
  payload.quick_identity = quick_identity();
  payload.prompt = prompt();
  return payload;
}

std::optional<util::Json> DeviceProbe::device_info() const {
  if (!started_section(QStringLiteral("kind"))) return std::nullopt;
  const auto p = props();
  const auto prop = [&p](const char* name) {
    const auto it = p.find(QString::fromLatin1(name));
    return it == p.end() ? QString() : it->second;
  };
  // Any one of these four is enough to count as an answer. With all of them empty there are no
  // details, and result() gives an error instead.
  if (prop("ro.product.manufacturer").isEmpty() && prop("ro.product.model").isEmpty() &&
      prop("ro.build.version.release").isEmpty() && prop("ro.build.version.sdk").isEmpty())
    return std::nullopt;
  const std::optional<QString> serial = handler_ ? handler_->serial() : std::nullopt;
  std::optional<DeviceKind> kind;
  // The kind is classified only once its section is complete; if the time runs out before that,
  // the details go out without a kind.
  if (started_section(QStringLiteral("displays"))) kind = identity::classify_device(joined(QStringLiteral("kind")));
  return identity::device_details(p, serial.value_or(QString()), kind);
}

std::optional<DisplayList> DeviceProbe::displays() const {
  if (!started_section(QStringLiteral("end"))) return std::nullopt;
  return displays::parse_display_info(joined(QStringLiteral("displays")));
}

ProbeResult DeviceProbe::result() const {
  ProbeResult r;
  r.info = device_info();
  r.prompt = prompt();
  r.displays = displays();
  // Only missing details make an error. A recorded cause comes first; without one, output that has
  // not ended means the time ran out, and output that has ended means adb gave nothing usable.
  if (!r.info) {
    if (!error_.isEmpty())
      r.error = error_;
    else if (!eof_)
      r.error = QStringLiteral("the device did not answer in time");
    else
      r.error = QStringLiteral("the device returned no properties");
  }
  return r;
}

// ---------------------------------------------------------------- connect

class TraceForwarder {
 public:
  // UI thread.
  void set_target(QObject* context, std::function<void(const QString&)> handler) {
    std::lock_guard lock(mutex_);
    context_ = context;
    // Tells a null context, which sets no limit, from one that was given and has since been
    // destroyed; the QPointer is null in both cases.
    given_ = context != nullptr;
    handler_ = std::move(handler);
  }
  // Any thread: the line is posted to the UI thread and delivered there,
  // unless by then the forwarder was cancelled or its context destroyed.
  void forward(const QString& line) {
    if (cancelled_.load()) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    std::weak_ptr<TraceForwarder> self = self_;
    // Posted to the application object rather than to the context, which the UI thread may be
    // destroying while this runs on another thread.
    QMetaObject::invokeMethod(
        app,
        [self, line] {
          if (auto fw = self.lock()) fw->deliver(line);
        },
        Qt::QueuedConnection);
  }
  void cancel() { cancelled_.store(true); }
  // The connect is going away: nothing reaches its handler from now on.
  void detach() {
    cancelled_.store(true);
    std::lock_guard lock(mutex_);
    handler_ = nullptr;
  }
  static std::shared_ptr<TraceForwarder> make() {
    auto fw = std::make_shared<TraceForwarder>();
    // The queued calls need this weak pointer to find the forwarder again; an object created
    // without make() would drop each line.
    fw->self_ = fw;
    return fw;
  }

 private:
  // UI thread.
  void deliver(const QString& line) {
    std::function<void(const QString&)> handler;
    {
      std::lock_guard lock(mutex_);
      if (cancelled_.load() || (given_ && !context_)) return;
      handler = handler_;
    }
    // Called on a copy and outside the lock, so the handler may itself call set_target() or
    // detach() without a deadlock.
    if (handler) handler(line);
  }

  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  QPointer<QObject> context_;
  bool given_ = false;
  std::function<void(const QString&)> handler_;
  std::weak_ptr<TraceForwarder> self_;
};

namespace {
std::atomic<double> g_tab_identity_timeout{DeviceConnect::IDENTITY_TIMEOUT};

// The connect's failure: its text is the one the tab shows, as it is.
class ConnectFailure : public std::runtime_error {
 public:
  explicit ConnectFailure(const QString& text) : std::runtime_error(text.toStdString()) {}
};
}  // namespace

double DeviceConnect::tab_identity_timeout() { return g_tab_identity_timeout.load(); }

void DeviceConnect::set_tab_identity_timeout_for_tests(std::optional<double> seconds) {
  // No value puts the built-in timeout back.
  g_tab_identity_timeout.store(seconds.value_or(IDENTITY_TIMEOUT));
}

DeviceConnect::DeviceConnect(std::shared_ptr<ADBConfig> config, bool fetch_identity, std::shared_ptr<AdbGate> gate,
                             DeviceProbe::Times probe_times, double identity_timeout)
    : config_(std::move(config)),
      fetch_identity_(fetch_identity),
      gate_(std::move(gate)),
      probe_times_(probe_times),
      identity_timeout_(identity_timeout),
      forwarder_(TraceForwarder::make()) {
  register_connect_types();
}

// The log callback given to the adb handler shares the forwarder, so both may outlive the connect;
// lines that come later end there.
DeviceConnect::~DeviceConnect() { forwarder_->detach(); }

void DeviceConnect::on_trace(QObject* context, std::function<void(const QString&)> handler) {
  forwarder_->set_target(context, std::move(handler));
}

void DeviceConnect::cancel() noexcept {
  std::shared_ptr<DeviceProbe> probe;
  {
    // The connect leaves its adb connect under this lock: the connect's adb
    // commands are cut only while it still runs, never after the connect
    // has let them run again to undo it.
    std::lock_guard lock(probe_mutex_);
    cancelled_.store(true);
    probe = probe_;
    if (connecting_) connecting_->cancel_commands();
  }
  // The hook and the probe's close run outside the lock, so they do not hold up the job, which
  // takes the same mutex.
  if (cancel_hook_) cancel_hook_();
  forwarder_->cancel();
  if (probe) probe->close();
}

void DeviceConnect::hand_over(const Progress<ConnectIdentity>& identity, ConnectIdentity handed) {
  // This hook runs before the identity goes out and the other after it. It has to read the handler
  // here, because the next line moves `handed` away.
  if (hand_over_) hand_over_(handed.handler);
  identity(std::move(handed));
  if (after_hand_over_) after_hand_over_();
}

std::optional<ConnectDetails> DeviceConnect::run(const Progress<ConnectIdentity>& identity) {
  if (cancelled_.load()) return std::nullopt;
  std::optional<QString> failure;
  try {
    std::shared_ptr<ADBHandler> handler = std::make_shared<ADBHandler>(
        config_,
        HandlerOptions{.log_callback = [fw = forwarder_](const QString& line) { fw->forward(line); }, .safe = true});
    {
      // Checked under the lock that cancel() takes: either the cancel came first and no connect is
      // tried, or it finds the handler here and cuts its commands.
      std::lock_guard lock(probe_mutex_);
      if (cancelled_.load()) return std::nullopt;
      connecting_ = handler;
    }
    std::optional<OperationResult<ADBHandler*>> connected;
    try {
      connected = handler->connect(true);
    } catch (const UserInterrupt&) {
      // An interrupt caused by a cancel is swallowed and leaves `connected` empty. The cancelled
      // mark is not taken back, so `undo` becomes true and the job returns before `connected` is
      // read.
      if (!cancelled_.load()) throw;
    }
    bool undo = false;
    {
      // Decided together with cancel(): once the connect is left, a cancel
      // finds nothing to cut.
      std::lock_guard lock(probe_mutex_);
      connecting_.reset();
      undo = cancelled_.load();
    }
    if (undo) {
      // The connect may have been cut short: what it reached is undone
      // with commands allowed again.
      handler->resume_commands();
      handler->disconnect(true);
      return std::nullopt;
    }
    if (!connected->success) {
      failure = connected->error ? error_message(connected->error) : QStringLiteral("connect failed");
    } else if (!fetch_identity_) {
      // Without the identity fetch the handler is all there is to pass on, so no details follow.
      hand_over(identity, ConnectIdentity{handler, std::nullopt});
      return std::nullopt;
    } else {
      return probe(handler, identity);
    }
  } catch (...) {
    // No error leaves the connect unread; it reaches the tab as the job's
    // failure, unless the tab cancelled and listens no more.
    if (cancelled_.load()) return std::nullopt;
    failure = error_line(std::current_exception());
  }
  // Reached only with a failure text set; the other ways out of the block above have returned.
  throw ConnectFailure(*failure);
}

std::optional<ConnectDetails> DeviceConnect::probe(const std::shared_ptr<ADBHandler>& handler,
                                                   const Progress<ConnectIdentity>& identity) {
  auto probe = std::make_shared<DeviceProbe>(handler, probe_times_);
  {
    std::lock_guard lock(probe_mutex_);
    probe_ = probe;
  }
  // A cancel that came before the probe was stored found none to close, so the mark is read again
  // here. A closed probe does not start adb.
  if (cancelled_.load()) probe->close();
  bool identity_sent = false;
  const auto on_identity = [&](const IdentityPayload& payload) {
    if (cancelled_.load()) return;
    identity_sent = true;
    IdentityPayload copy = payload;
    // Tells the receiver that the details are still to come, as the job's result.
    copy.probe_pending = true;
    hand_over(identity, ConnectIdentity{handler, copy});
  };
  ProbeResult result;
  bool identity_called = false;
  try {
    result = probe->run(
        gate_,
        [&](const IdentityPayload& p) {
          // Set before the callback runs, so an identity whose delivery threw is not sent a second
          // time.
          identity_called = true;
          on_identity(p);
        },
        identity_timeout_);
  } catch (...) {
    // A probe that broke off still owes the tab its identity and its
    // details: both go out, the details carrying the error.
    probe->close();
    if (!identity_called) on_identity(IdentityPayload{});
    result = ProbeResult{};
    result.error = error_line(std::current_exception());
  }
  if (cancelled_.load()) {
    // Once the identity went out, its receiver holds the handler too, so only a handler that was
    // not passed on is disconnected here.
    if (!identity_sent) {
      try {
        handler->disconnect(true);
      } catch (...) {
        // Cancelled and never handed over: the handler is dropped here and
        // a failing disconnect has no one left to hear of it.
      }
    }
    return std::nullopt;
  }
  return ConnectDetails{handler, result};
}

ConnectJob* make_connect_job(std::shared_ptr<DeviceConnect> connect) {
  // The job's function owns a share of the connect, so the connect lives at least as long as that
  // function.
  return make_job<ConnectIdentity>(
      [connect = std::move(connect)](const Progress<ConnectIdentity>& identity) { return connect->run(identity); });
}

// ---------------------------------------------------------------- reconnect

void ReconnectCancel::cancel() noexcept {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  cv_.notify_all();
}

bool ReconnectCancel::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool ReconnectCancel::wait(double seconds) {
  std::unique_lock lock(mutex_);
  // Gives true when cancelled and false when the time ran out. As the mark is part of the
  // condition, a cancel from before the wait ends it at once.
  return cv_.wait_for(lock, seconds_span(seconds), [this] { return cancelled_; });
}

namespace {
// Gives true once the device answers, false when the time ran out and no value when cancelled. The
// initial delay comes on top of the timeout, which starts after it.
std::optional<bool> wait_for_device(ADBHandler& handler, const ReconnectTimes& times, ReconnectCancel& cancel) {
  if (times.initial_delay > 0 && cancel.wait(times.initial_delay)) return std::nullopt;
  // Steady clock: a wall-clock change (NTP, a suspended laptop, a time zone
  // hop) must neither end the wait early nor stretch it.
  const SteadyTime deadline = steady_now() + seconds_span(times.timeout);
  const ADBConfig config = handler.config_snapshot();
  const std::optional<QString> host = config.host;
  // A port of zero or less falls back to 5555, adb's usual TCP port.
  const int port = config.port > 0 ? config.port : 5555;
  while (steady_now() < deadline && !cancel.cancelled()) {
    try {
      // A TCP connection does not survive a device's restart, so it is asked for again in each
      // round. Without a host the round goes straight to the state.
      if (host && !host->isEmpty()) handler.connect_tcp(*host, port, true);
      if (handler.get_state() == QLatin1String("device")) {
        // The state alone is not enough: a shell command must also run and end with 0, and then
        // the settle time passes before the device counts as ready.
        const auto r =
            handler.shell(QStringLiteral("echo 1"), ShellOptions{.timeout = Timeout(Seconds::whole(3))}, true);
        if (r.success && r.value && r.value->exit_code == 0) {
          std::this_thread::sleep_for(seconds_span(times.settle));
          return true;
        }
      }
    } catch (...) {
      // Every adb failure while polling is ignored; only the deadline ends
      // the wait.
    }
    // Paces failed rounds as well as unready ones, and ends at once on a cancel.
    if (cancel.wait(times.poll_interval)) return std::nullopt;
  }
  // The loop ends on a cancel as well as on the deadline, and a cancel must not be reported as a
  // timeout.
  if (cancel.cancelled()) return std::nullopt;
  return false;
}
}  // namespace

ReconnectWait* make_reconnect_job(std::shared_ptr<ADBHandler> handler, ReconnectTimes times,
                                  std::shared_ptr<ReconnectCancel> cancel) {
  return make_job([handler = std::move(handler), times, cancel = std::move(cancel)] {
    return wait_for_device(*handler, times, *cancel);
  });
}

}  // namespace velmora::gui
