// The handler's skeleton: construction, logging, the adb look-up, the
// argument vector, running one command and the helpers every concern shares.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextCodec>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "velmora/core/exit_marker.h"
#include "velmora/core/handler_p.h"
#include "velmora/interrupt.h"
#include "velmora/platform/process.h"
#include "velmora/platform/system.h"
#include "velmora/tools/tools.h"
#include "velmora/util/text.h"

namespace velmora {

using util::qs;
using util::ss;

// ---------------------------------------------------------------- provisioning

namespace {

// Process-wide state behind provision(). The plain mutex is not recursive, so a hook must not lead
// back to provision() or set_adb_provisioning_hook() on its own thread: it would block on the lock
// it already runs under.
struct Provisioning {
  std::mutex mutex;  // held for the whole provisioning run, as the download takes
  ProvisionHook hook;
  bool done = false;
  ProvisionOutcome outcome;
};

Provisioning& provisioning() {
  // Allocated once and never deleted, so there is no destructor to run at exit and a late caller
  // during static destruction still finds a live mutex.
  static auto* p = new Provisioning();
  return *p;
}

// Runs the hook at most once per installation of it; later callers get the
// first run's outcome.
ProvisionOutcome provision(const std::function<void(const QString&)>& notify) {
  auto& p = provisioning();
  std::lock_guard lock(p.mutex);
  if (p.done) return p.outcome;
  // Set before the hook runs, so a hook that throws is not started again; only installing a hook
  // resets it.
  p.done = true;
  if (!p.hook) return p.outcome;
  try {
    // Failures become entries in the outcome instead of exceptions, so adb_path() can go on to its
    // second search and quote them in its message. An interrupt is the exception and passes
    // straight through.
    p.outcome = p.hook(notify);
  } catch (const UserInterrupt&) {
    throw;
  } catch (const std::exception& e) {
    p.outcome.errors.emplace_back(QStringLiteral("ensure"), QString::fromUtf8(e.what()));
  } catch (...) {
    p.outcome.errors.emplace_back(QStringLiteral("ensure"), QStringLiteral("unexpected error"));
  }
  return p.outcome;
}

}  // namespace

// Waits for a provisioning run in progress to end, then clears the flag and the stored outcome
// together, so the next provision() runs the new hook and cannot report errors of the old one.
void set_adb_provisioning_hook(ProvisionHook hook) {
  auto& p = provisioning();
  std::lock_guard lock(p.mutex);
  p.hook = std::move(hook);
  p.done = false;
  p.outcome = {};
}

// ---------------------------------------------------------------- guard nesting

namespace detail {

namespace {
// The handlers whose guards are open on this thread, innermost last. Being thread-local it needs
// no lock, and a guard on another thread does not count as nesting.
thread_local std::vector<const void*> t_active_guards;
}

GuardScope::GuardScope(const void* handler) : handler_(handler) {
  // Looked up before the push; the other way round the scope would find its own entry and always
  // count as nested.
  nested_ = std::find(t_active_guards.begin(), t_active_guards.end(), handler) != t_active_guards.end();
  t_active_guards.push_back(handler);
}

GuardScope::~GuardScope() {
  // Removes the innermost entry of this handler by searching from the back. A reverse iterator's
  // base() lies one past its element, hence the step: for [A, B, A] the search stops at the last
  // A, and next(it).base() points at index 2, which is erased, leaving [A, B].
  auto it = std::find(t_active_guards.rbegin(), t_active_guards.rend(), handler_);
  if (it != t_active_guards.rend()) t_active_guards.erase(std::next(it).base());
}

}  // namespace detail

// ---------------------------------------------------------------- construction

ADBHandler::ADBHandler(std::shared_ptr<ADBConfig> config, Options options)
    : safe_default_(options.safe), quiet_(options.quiet) {
  const bool has_serial = options.serial && !options.serial->isEmpty();
  if (!config) {
    ADBConfig::Fields fields;
    fields.serial = options.serial;
    config = ADBConfig::make_shared(fields);
  } else if (has_serial) {
    // Written into the configuration object the caller passed, which is shared: others holding the
    // same pointer see the new serial too. An empty serial in the options leaves the
    // configuration's own in place.
    config->serial = *options.serial;
  }
  config_ = std::move(config);
  log_callback_ = std::move(options.log_callback);
  serial_ = config_->target();
  // An empty serial is stored as none, so serial() and the logger name need to handle one form of
  // "no device" only.
  if (serial_ && serial_->isEmpty()) serial_.reset();
  logger_ = options.logger ? options.logger
                           : &log::Logger::get("velmora." + (serial_ ? ss(*serial_) : std::string("device")));
}

ADBConfig ADBHandler::config_snapshot() const {
  std::lock_guard lock(state_lock_);
  return *config_;
}

void ADBHandler::set_log_callback(LogCallback callback) {
  std::lock_guard lock(state_lock_);
  log_callback_ = std::move(callback);
}

std::optional<QString> ADBHandler::serial() const {
  std::lock_guard lock(state_lock_);
  return serial_;
}

// ---------------------------------------------------------------- logging

void ADBHandler::emit_line(log::Level level, const QString& message) const {
  // Quiet holds back the logger only, and only below Warning; the callback further down still gets
  // the line.
  if (!(quiet_ && static_cast<int>(level) < static_cast<int>(log::Level::Warning))) {
    try {
      logger_->log(level, message);
    } catch (...) {
    }
  }
  LogCallback callback;
  {
    std::lock_guard lock(state_lock_);
    // Copied under the lock and called after it is released, so a callback may use methods that
    // take state_lock_, such as serial(), without blocking itself.
    callback = log_callback_;
  }
  if (!callback) return;
  try {
    callback(QStringLiteral("[") + QString::fromLatin1(log::level_name(level)) + QStringLiteral("] ") + message);
  } catch (const UserInterrupt&) {
    throw;
  } catch (...) {
    // A failing callback never reaches the operation.
  }
}

// ---------------------------------------------------------------- adb look-up

QString ADBHandler::adb_path() {
  // Returns the remembered path, or searches for one without holding state_lock_, since the search
  // may download and emit_line() needs that lock. Order: the configured path, or the default
  // search when none is set; then provisioning; then a second search.
  std::optional<QString> configured;
  {
    std::lock_guard lock(state_lock_);
    if (adb_) return *adb_;
    configured = config_->adb_path;
  }
  // A blank setting counts as not configured; otherwise it would be taken for an explicit path and
  // rule out provisioning.
  if (configured && configured->trimmed().isEmpty()) configured.reset();
  std::string found;
  try {
    found = find_adb(configured ? std::optional<std::string>(ss(*configured)) : std::nullopt);
  } catch (const ADBNotFoundError&) {
    // An explicit path that leads nowhere is the caller's to fix: no download.
    if (configured) throw;
    const ProvisionOutcome outcome = provision([this](const QString& m) { emit_line(log::Level::Info, m); });
    try {
      // Searched again whatever the outcome says: provisioning may have installed adb, and its
      // errors matter only if there is still nothing to run.
      found = find_adb();
    } catch (const ADBNotFoundError&) {
      QString message = QStringLiteral("adb was not found and Velmora could not install platform-tools");
      if (!outcome.errors.empty()) {
        QStringList parts;
        for (const auto& [key, text] : outcome.errors) parts << key + QStringLiteral(": ") + text;
        message += QStringLiteral(" (") + parts.join(QStringLiteral("; ")) + u')';
      }
      throw ADBNotFoundError(message);
    }
  }
  std::lock_guard lock(state_lock_);
  // Two threads may have searched at the same time. The first to get here decides the path, and
  // both return that one.
  if (!adb_) adb_ = qs(found);
  return *adb_;
}

// ---------------------------------------------------------------- argument vector

ADBHandler::Head ADBHandler::base(bool target) {
  // The server options must come before -s and the command, as adb reads its global options first.
  // With a remote server the result is, for example: adb -H host -P 5037 -s SERIAL.
  Head head;
  const QString adb = adb_path();  // outside the lock: it may search or download
  head.argv << adb;
  std::lock_guard lock(state_lock_);
  if (config_->is_remote_server()) {
    head.argv << QStringLiteral("-H") << *config_->adb_server_host << QStringLiteral("-P")
              << QString::number(config_->adb_server_port);
  } else if (config_->adb_server_port != DEFAULT_ADB_SERVER_PORT) {
    // A local server on the default port needs no option, as adb looks there by itself.
    head.argv << QStringLiteral("-P") << QString::number(config_->adb_server_port);
  }
  // Filled in even when target is false and -s is left out; run() copies it into the result's
  // device.
  head.serial = serial_.value_or(QString());
  if (target && !head.serial.isEmpty()) head.argv << QStringLiteral("-s") << head.serial;
  return head;
}

Timeout ADBHandler::effective_timeout(const TimeoutArg& timeout) const {
  // Two levels of "nothing": an argument that is not given falls back to the configured timeout,
  // while one given as an empty Timeout means no limit.
  if (timeout) return *timeout;
  std::lock_guard lock(state_lock_);
  return config_->command_timeout;
}

// ---------------------------------------------------------------- running

namespace {

QString decode(const platform::Bytes& bytes, const QString& encoding) {
  // Decoded in place: a large reply is never held as bytes twice.
  const char* data = reinterpret_cast<const char*>(bytes.data());
  const int size = static_cast<int>(bytes.size());
  // Blanks and case do not matter: " UTF-8 " takes the UTF-8 path. An encoding Qt has no codec for
  // also ends in UTF-8 rather than in an error.
  const QString enc = encoding.trimmed().toLower();
  if (enc.isEmpty() || enc == QLatin1String("utf-8") || enc == QLatin1String("utf8")) return util::decode_utf8(bytes);
  if (QTextCodec* codec = QTextCodec::codecForName(enc.toLatin1()))
    return codec->toUnicode(data, size);  // invalid input becomes U+FFFD
  return util::decode_utf8(bytes);
}

double seconds_since_epoch(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// The child gets the words' real text, secrets included. Traces and errors must therefore be built
// from display_text() or go through mask_secrets(), never from this vector.
platform::ProcessOptions adb_process(const QStringList& head, const Words& words) {
  platform::ProcessOptions po;
  for (const auto& a : head) po.argv.push_back(ss(a));
  for (const auto& w : words) po.argv.push_back(ss(w.text()));
  return po;
}

// A start failure of an adb child: a missing executable is the caller's
// ADBError; anything else stays the platform's error.
[[noreturn]] void raise_start_failure(const platform::ProcessStartError& error, const platform::ProcessOptions& options,
                                      const QStringList& secrets) {
  std::error_code ec;
  // The error_code overload does not throw; a path that cannot be examined counts as missing.
  if (!options.argv.empty() && !std::filesystem::exists(options.argv.front(), ec))
    throw ADBError(
        mask_secrets(QStringLiteral("adb executable not runnable: ") + QString::fromUtf8(error.what()), secrets));
  throw error;
}

}  // namespace

CommandResult ADBHandler::run(const Command& options) {
  const Words& words = options.words;
  const QString shown = display_text(words);
  // Logged before base(), so the command shows up in the trace even when the adb look-up fails.
  if (!options.trace.isEmpty()) emit_line(log::Level::Debug, QStringLiteral("$ adb ") + shown);
  const Head head = base(options.target);
  const Timeout limit = effective_timeout(options.timeout);
  QString encoding;
  {
    std::lock_guard lock(state_lock_);
    encoding = config_->encoding;
  }
  // What has to be masked in output and errors: the secret words of the command plus those the
  // caller names separately.
  QStringList secrets = secret_texts(words);
  secrets += options.secrets;

  // A one-shot shell command (not adb's own shell options) gets the exit
  // status marker where adb could not tell a finished command from a cut-off
  // one. Only the child sees the wrapped line: the trace, the result's command
  // and every error text keep the caller's.
  std::optional<QString> nonce;
  Words sent = words;
  // "shell" alone opens an interactive shell and a second word such as "-t" is an option of adb's;
  // neither is wrapped, because the marker needs a command line that ends.
  const bool shell_command = options.target && words.size() >= 2 && words[0].text() == QLatin1String("shell") &&
                             !words[1].text().trimmed().isEmpty() && !words[1].text().startsWith(u'-');
  // ExitMarker::Always is tested first, which spares the features query to the server.
  if (shell_command && (options.marker == ExitMarker::Always || !has_shell_protocol(head.serial))) {
    nonce = exit_marker::make_nonce();
    QStringList parts;
    bool secret = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
      parts << words[i].text();  // adb joins the words with single blanks
      secret = secret || words[i].is_secret();
    }
    const QString script = exit_marker::wrap(parts.join(u' '), *nonce);
    // The words are merged into one, so a single secret among them makes the whole line secret.
    sent = Words{Word("shell"), secret ? Word::secret(script) : Word(script)};
  }

  platform::ProcessOptions po = adb_process(head.argv, sent);
  // Without input the child reads from the null device, so it can neither wait for nor consume the
  // caller's standard input.
  po.stdin_mode = options.input ? platform::Input::Pipe : platform::Input::Null;
  po.stdout_mode = platform::Output::Pipe;
  po.stderr_mode = platform::Output::Pipe;

  platform::RunOptions ro;
  // A limit below one millisecond is raised to 1, so that rounding cannot turn it into 0; -1
  // stands for no limit.
  ro.timeout = limit ? std::max(platform::Millis(1), limit->millis()) : platform::Millis(-1);
  ro.cancel = interrupt_flag();
  // Two flags can stop the child: the process-wide interrupt and this handler's own cancellation.
  // Both end as UserInterrupt.
  ro.cancel_too = &commands_cancelled_;
  if (options.input) ro.input = options.input->toStdString();

  // Both flags are checked before the start as well, so a cancelled handler does not launch
  // another child.
  throw_if_interrupted();
  if (commands_cancelled_.load()) throw UserInterrupt();
  const auto started_wall = platform::clock().wall_now();
  // The duration comes from the steady clock, which setting the system time does not disturb; the
  // wall clock serves only for started_at.
  const auto started = std::chrono::steady_clock::now();
  platform::RunResult rr;
  try {
    rr = platform::run(po, ro);
  } catch (const platform::ProcessStartError& e) {
    raise_start_failure(e, po, secrets);
  }
  const auto ended = std::chrono::steady_clock::now();
  // Tested before the timeout, so a run that is both cancelled and timed out is reported as an
  // interrupt.
  if (rr.cancelled) throw UserInterrupt();
  if (rr.timed_out)
    throw ADBTimeoutError(QStringLiteral("adb command timed out after ") + qs(limit ? limit->text() : "?") +
                          QStringLiteral(": ") + util::quoted(shown));

  CommandResult result;
  result.command = shown;
  result.exit_code = rr.exit_code;
  std::optional<QString> cut_off;
  if (nonce) {
    QByteArray out = util::to_byte_array(rr.out);
    // With the marker the device's status replaces adb's own exit code. This has to come before
    // decoding and masking, which could change the bytes the marker is made of.
    if (const std::optional<int> status = exit_marker::take(out, *nonce)) {
      result.exit_code = *status;
      rr.out.assign(out.begin(), out.end());
    } else {
      cut_off = QStringLiteral("device went away before the command finished");
    }
  }
  // Binary output, such as an image, keeps its bytes: decoding or masking would corrupt it. Error
  // output is text in both cases, read as UTF-8 for a binary command and in the configured
  // encoding otherwise.
  if (options.binary)
    result.out = util::to_byte_array(rr.out);
  else
    result.out = mask_secrets(decode(rr.out, encoding), secrets);
  result.err = mask_secrets(options.binary ? util::decode_utf8(rr.err) : decode(rr.err, encoding), secrets);
  result.duration = std::chrono::duration<double>(ended - started).count();
  result.device = head.serial;
  result.started_at = seconds_since_epoch(started_wall);
  // Thrown whatever check and judge say: a command that was cut off has no status that could be
  // judged.
  if (cut_off) {
    // adb's exit code says nothing here (0 for a closed stream); what adb
    // printed on its error output, if anything, follows the reason.
    const QString said = result.err.trimmed();
    result.err = said.isEmpty() ? *cut_off : *cut_off + u'\n' + said;
    throw ADBCommandError(shown, result);
  }
  // Comes before the checks that throw, so a failing command leaves its outcome in the trace too.
  if (!options.trace.isEmpty()) trace_outcome(options.trace, result);
  if (options.check && result.exit_code != 0) throw ADBCommandError(shown, result);
  // Reached with a non-zero exit code only when check is off. The judge can also fail a command
  // that exited with 0, as device tools may print a refusal and still report success.
  if (judged_failed(options, result))
    throw command_error(options.fails_as.isEmpty() ? shown : options.fails_as, result);
  return result;
}

bool ADBHandler::judged_failed(const Command& command, const CommandResult& result) {
  switch (command.judge) {
    case Judge::None:
      return false;
    case Judge::Exit:
      return result.exit_code != 0;
    case Judge::Refusal: {
      if (result.exit_code != 0) return true;
      // Only the output is lowered here, so refusals and unless must be given in lower case;
      // output_failed() lowers its extra words itself.
      const QString lower = combined_output(result).toLower();
      bool refused = false;
      for (const auto& word : command.refusals)
        if (lower.contains(word)) refused = true;
      // The unless text excuses a refusal word found in the output, but not a non-zero exit code,
      // which has already returned true above.
      return refused && !(!command.unless.isEmpty() && lower.contains(command.unless));
    }
    case Judge::Output:
      return output_failed(result, command.refusals);
  }
  return false;
}

void ADBHandler::trace_outcome(const QString& label, const CommandResult& r) const {
  const QString took = qs(util::fixed(r.duration, 2)) + u's';
  if (r.exit_code == 0) {
    emit_line(log::Level::Debug, QStringLiteral("  -> ") + label + QStringLiteral(": ok (") + took + u')');
    return;
  }
  // Error output is preferred, standard output is the fallback. Lines are joined with blanks and
  // cut to 240 characters, so the outcome stays one log line.
  QString detail = r.err.trimmed();
  if (detail.isEmpty()) detail = r.stdout_text().trimmed();
  detail = util::split_lines(detail, false).join(u' ').left(240);
  if (detail.isEmpty()) detail = QStringLiteral("no output");
  emit_line(log::Level::Warning, QStringLiteral("  -> ") + label + QStringLiteral(": exit ") +
                                     QString::number(r.exit_code) + QStringLiteral(" (") + took +
                                     QStringLiteral("): ") + detail);
}

// Starts a child and hands it to the caller, who owns it. Unlike run() it applies no timeout, exit
// marker or output masking, and it always addresses the handler's device.
std::unique_ptr<platform::ChildProcess> ADBHandler::start(const Words& words, const Streams& streams) {
  platform::ProcessOptions po = adb_process(base(true).argv, words);
  po.stdin_mode = streams.in;
  po.stdout_mode = streams.out;
  po.stderr_mode = streams.err;
  po.own_process_group = streams.own_group;
  try {
    return platform::ChildProcess::start(po);
  } catch (const platform::ProcessStartError& e) {
    raise_start_failure(e, po, secret_texts(words));
  }
}

bool ADBHandler::has_shell_protocol(const QString& serial) {
  std::string host = "127.0.0.1";
  int port = DEFAULT_ADB_SERVER_PORT;
  {
    std::lock_guard lock(state_lock_);
    // Answers are kept per serial, so a device is queried once and later commands skip the round
    // trip.
    if (const auto it = shell_protocol_.find(serial); it != shell_protocol_.end()) return it->second;
    if (config_->is_remote_server()) host = ss(*config_->adb_server_host);
    port = config_->adb_server_port;
  }
  const std::string request =
      serial.isEmpty() ? std::string("host:features") : "host-serial:" + ss(serial) + ":features";
  // Asked without the lock, as the server may take up to two seconds; other threads can use the
  // handler meanwhile. At worst two of them ask the same question and store their answers in turn.
  const std::optional<std::string> answer = adb_server_query(host, port, request, Seconds::whole(2));
  // Unknown (no server answered): nothing is remembered and the command goes
  // out as typed, as it always did; the server that runs it will answer the
  // next time.
  if (!answer) return true;
  // Compared as a whole entry of the comma-separated list: "cmd,shell_v2,stat_v2" matches, a
  // longer name that merely contains shell_v2 does not.
  const bool v2 = qs(*answer).split(u',').contains(QStringLiteral("shell_v2"));
  std::lock_guard lock(state_lock_);
  shell_protocol_[serial] = v2;
  return v2;
}

OperationResult<CommandResult> ADBHandler::adb(const Words& words, AdbOptions options, Safe safe) {
  return guard(QStringLiteral("adb"), safe,
               [&] { return run({.words = words, .timeout = options.timeout, .check = options.check}); });
}

// ---------------------------------------------------------------- helpers

Words ADBHandler::shell_args(const Words& values) {
  Words out;
  out.reserve(values.size() + 1);
  out.emplace_back("shell");
  // adb joins the words with blanks and the device's shell splits the line again, so each value is
  // quoted: "a b" arrives as one argument, and a character such as ; is not read as syntax.
  // "shell" is for adb itself and stays bare.
  for (const auto& v : values) out.push_back(v.with_text(shell_quote(v.text())));
  return out;
}

Words ADBHandler::display_flag(std::optional<long long> display_id) {
  // Without an id no words are added at all, so a caller can append the result unconditionally.
  if (!display_id) return {};
  return {Word("-d"), Word(shell_quote(QString::number(*display_id)))};
}

Words ADBHandler::display_flag(const std::optional<QString>& display_id) {
  if (!display_id) return {};
  // A whole number in decimal, blanks around it and a sign allowed; nothing
  // else reaches the device's shell.
  static const QRegularExpression whole(QStringLiteral("^\\s*([+-]?[0-9]+)\\s*$"));
  const auto m = whole.match(*display_id);
  bool ok = false;
  // " +2 " is captured as "+2", becomes 2 and is sent as -d 2. A number of twenty nines fits the
  // pattern but overflows long long, so ok turns false and it is rejected like "abc".
  const long long id = m.hasMatch() ? m.captured(1).toLongLong(&ok) : 0;
  if (!ok) throw std::invalid_argument("display id must be a whole number, got " + util::quoted(ss(*display_id)));
  return display_flag(std::optional<long long>(id));
}

std::optional<QString> ADBHandler::prepare_local_path(const std::optional<QString>& path) {
  // Nothing and the empty path come back unchanged, and no folder is created for them.
  if (!path || path->isEmpty()) return path;
  QString p = *path;
  // Only the user's own home is expanded: "~/a.png" keeps its slash through mid(1) and becomes the
  // home folder plus "/a.png", while "~name/a.png" is left as typed.
  if (p == u'~')
    p = qs(platform::home_dir());
  else if (p.startsWith(QStringLiteral("~/")) || p.startsWith(QStringLiteral("~\\")))
    p = qs(platform::home_dir()) + p.mid(1);
  const QString parent = QFileInfo(p).absolutePath();
  // mkpath() creates missing parents and also succeeds when the folder is there already. The path
  // returned may still be relative; only the parent is made absolute.
  if (!QDir().mkpath(parent))
    throw std::system_error(std::make_error_code(std::errc::io_error),
                            "cannot create the folder " + util::quoted(ss(parent)));
  return p;
}

QString ADBHandler::combined_output(const CommandResult& result) {
  QStringList parts;
  // Standard output comes first, then error output, with empty parts left out so that no stray
  // line break appears.
  const QString out = result.text();
  const QString err = result.err.trimmed();
  if (!out.isEmpty()) parts << out;
  if (!err.isEmpty()) parts << err;
  return parts.join(u'\n');
}

ADBCommandError ADBHandler::command_error(const QString& command, const CommandResult& result) {
  const QString combined = combined_output(result);
  // Many device tools report failure on standard output, so the error gets a copy of the result
  // whose err holds both streams. If there was only error output, the result goes in as it is.
  if (!combined.isEmpty() && combined != result.err.trimmed()) {
    CommandResult copy = result;
    copy.err = combined;
    return ADBCommandError(command, copy);
  }
  return ADBCommandError(command, result);
}

namespace {

// Compared with lowered text, so new entries must be in lower case. They match anywhere in the
// output: "error" also covers "errors", and a short common word would turn successful replies into
// failures.
const QStringList& failure_markers() {
  static const QStringList markers = {
      QStringLiteral("unknown command"), QStringLiteral("no such"),        QStringLiteral("usage:"),
      QStringLiteral("error"),           QStringLiteral("exception"),      QStringLiteral("not allowed"),
      QStringLiteral("permission"),      QStringLiteral("denied"),         QStringLiteral("invalid"),
      QStringLiteral("failed"),          QStringLiteral("killed"),         QStringLiteral("not found"),
      QStringLiteral("unsupported"),     QStringLiteral("aborted"),        QStringLiteral("unable to resolve"),
      QStringLiteral("no activities"),   QStringLiteral("does not exist"),
  };
  return markers;
}

}  // namespace

bool ADBHandler::output_failed(const CommandResult& result, const QStringList& extra) {
  if (result.exit_code != 0) return true;
  // The activity manager repeats the intent it starts or broadcasts; its
  // component names ("ErrorActivity") must not read as failure words.
  static const QRegularExpression echo(QStringLiteral("^[ \\t]*(?:Starting|Broadcasting): Intent \\{[^\\n]*$"),
                                       QRegularExpression::MultilineOption);
  QString text = combined_output(result);
  // Must come before lowering, as the pattern is case-sensitive. For "Starting: Intent {
  // cmp=a/.ErrorActivity }" followed by "Status: ok" only the second line is left, and the command
  // passes; a following "Error type 3" would still be found.
  text.remove(echo);
  text = text.toLower();
  for (const auto& m : failure_markers())
    if (text.contains(m)) return true;
  for (const auto& m : extra)
    if (!m.isEmpty() && text.contains(m.toLower())) return true;
  return false;
}

namespace {
std::atomic<unsigned long long> g_token_counter{0};
std::atomic<unsigned long long> g_thread_numbers{0};
// Set when a thread first uses it, counting from 1; numbers are not reused when threads end.
thread_local const unsigned long long t_thread_number = ++g_thread_numbers;
}  // namespace

// Joins process id, thread number, counter and time, as in 4242_1_0_ and the nanoseconds. The
// counter alone separates calls within a process, the process id separates processes running side
// by side, and the time helps when an id is used again later.
QString ADBHandler::unique_token() {
  const unsigned long long n = g_token_counter.fetch_add(1);
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return QString::number(QCoreApplication::applicationPid()) + u'_' + QString::number(t_thread_number) + u'_' +
         QString::number(n) + u'_' + QString::number(static_cast<long long>(nanos));
}

}  // namespace velmora
