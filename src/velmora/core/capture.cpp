// Screenshots through the capture ladder, the capture-id choice, the
// screencap frame stream and screen recording on the device.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <chrono>
#include <map>
#include <system_error>
#include <thread>

#include "velmora/core/handler_p.h"
#include "velmora/platform/process.h"
#include "velmora/util/text.h"

namespace velmora {

using util::qs;
using util::ss;
using namespace std::chrono_literals;

namespace {

// A whole number in decimal (blanks around it and a sign allowed), as
// canonical text: "+007" gives "7". Nothing else is ever accepted, so no
// other text reaches a device command line.
std::optional<QString> whole_number_text(const QString& text) {
  // The digit run has no length limit, so a match says nothing about range: callers that need a
  // number still have to check the conversion for overflow, as screencap_candidates does.
  static const QRegularExpression re(QStringLiteral("^\\s*([+-]?)([0-9]+)\\s*$"));
  const auto m = re.match(text);
  if (!m.hasMatch()) return std::nullopt;
  QString digits = m.captured(2);
  while (digits.size() > 1 && digits.startsWith(u'0')) digits.remove(0, 1);
  // "-0" comes out as "0", which leaves zero with a single spelling for later comparisons.
  if (m.captured(1) == QLatin1String("-") && digits != QLatin1String("0")) digits.prepend(u'-');
  return digits;
}

// "-d" and the id: the caller passes only ids made by whole_number_text.
Words capture_flag(const std::optional<QString>& id) {
  // Without an id no words are added, and screencap picks its default display.
  if (!id) return {};
  return {Word("-d"), Word(*id)};
}

// Looks at the eight leading bytes alone; the rest of the image is not parsed.
bool is_png(const QByteArray& bytes) { return bytes.startsWith(capture::PNG_SIGNATURE); }

QByteArray raw_bytes(const CommandResult& r) {
  if (const auto* b = std::get_if<QByteArray>(&r.out)) return *b;
  return {};  // output that is not raw bytes counts as empty
}

// The pause between captures: three decimals, trailing zeros and point removed.
QString pause_text(double interval) {
  // The result is pasted into the device's sleep command. A negative interval counts as 0. For 0.2
  // the text goes from "0.200" to "0.2"; for 1.0 it goes from "1.000" through "1." to "1".
  QString p = qs(util::fixed(std::max(0.0, interval), 3));
  // Zeros are taken off only behind a decimal point; otherwise a whole number such as "10" would
  // shrink to "1".
  if (p.contains(u'.')) {
    while (p.endsWith(u'0')) p.chop(1);
    if (p.endsWith(u'.')) p.chop(1);
  }
  return p;
}

// A null event means that nobody can ask for a stop.
bool stop_requested(const StopEvent* e) { return e && e->load(); }

}  // namespace

// ---------------------------------------------------------------- capture ids

std::optional<QString> capture::screencap_display_arg(const std::optional<DisplayInfo>& display) {
  if (!display || display->id == 0) return std::nullopt;
  // Printed as unsigned, so an id with its top bit set does not turn into a negative number.
  if (display->physical_id) return QString::number(static_cast<qulonglong>(*display->physical_id));
  return QString::number(display->id);
}

// Lists the ids to try, in order, for both screenshots and recordings. An empty entry stands for
// the default display. If logical display 2 has the physical id 4619, the result is "4619", then
// "2"; without a physical id it is just "2". The list is never empty.
std::vector<std::optional<QString>> ADBHandler::screencap_candidates(const std::optional<QString>& display_id) {
  if (!display_id) return {std::nullopt};
  const auto text = whole_number_text(*display_id);
  bool ok = false;
  const long long logical = text ? text->toLongLong(&ok) : 0;
  // One flag covers two refusals: text that is no whole number leaves ok false, and so does a
  // number too large for 64 bits.
  if (!ok) throw std::invalid_argument("display_id must be an integer, got " + util::quoted(ss(*display_id)));
  if (logical == 0) return {std::nullopt};

  std::optional<QString> physical;
  bool cached = false;
  {
    // The lock covers just the map access, not the display listing below. Two threads that miss at
    // the same time may therefore both list the displays, and the later store stands.
    std::lock_guard lock(state_lock_);
    const auto it = screencap_ids_.find(logical);
    if (it != screencap_ids_.end()) {
      // Kept apart from the value because an entry may itself be empty, meaning that the display
      // was looked up and has no physical id.
      cached = true;
      physical = it->second;
    }
  }
  if (!cached) {
    for (const auto& d : list_displays_adb())
      if (d.id == logical && d.physical_id) physical = QString::number(static_cast<qulonglong>(*d.physical_id));
    std::lock_guard lock(state_lock_);
    // An empty answer is stored as well, which spares a new listing on each capture.
    // capture_png_body erases the entry when a capture fails altogether.
    screencap_ids_[logical] = physical;
  }
  const QString logical_text = QString::number(logical);
  // Equal ids are listed once, as a second try would repeat the same command.
  if (physical && *physical != logical_text) return {physical, logical_text};
  return {logical_text};
}

// ---------------------------------------------------------------- the PNG ladder

ADBHandler::CapAttempt ADBHandler::cap_exec_out(const std::optional<QString>& id) {
  // Method 1 of the ladder: exec-out hands over the device's bytes without a terminal in between,
  // so the PNG needs no repair.
  CapAttempt a;
  a.result = run({.words = Words{"exec-out", "screencap"} + capture_flag(id) + Words{"-p"},
                  .timeout = Timeout(Seconds::whole(60)),
                  .binary = true});
  const QByteArray bytes = raw_bytes(*a.result);
  // The count is kept even when the bytes are no PNG, because the final error reports it for each
  // method.
  a.bytes = bytes.size();
  if (is_png(bytes)) a.png = bytes;
  return a;
}

// Method 2: the same capture through the shell channel, for devices where exec-out gives no image.
ADBHandler::CapAttempt ADBHandler::cap_shell(const std::optional<QString>& id) {
  CapAttempt a;
  a.result = run({.words = Words{"shell", "screencap"} + capture_flag(id) + Words{"-p"},
                  .timeout = Timeout(Seconds::whole(60)),
                  .binary = true});
  QByteArray bytes = raw_bytes(*a.result);
  // Counted before the line ends are repaired, so the error reports what really arrived.
  a.bytes = bytes.size();
  // A terminal-like channel turned every LF into CR LF: undo it.
  if (bytes.startsWith(capture::PNG_SIGNATURE_CRLF)) bytes.replace("\r\n", "\n");
  if (is_png(bytes)) a.png = bytes;
  return a;
}

// Method 3: the image goes to a file on the device and is then read back, which helps where
// screencap cannot deliver it on its standard output.
ADBHandler::CapAttempt ADBHandler::cap_file(const std::optional<QString>& id) {
  CapAttempt a;
  const QString file = QStringLiteral("/data/local/tmp/_velmora_cap_") + unique_token() + QStringLiteral(".png");
  // Removes the device file on return and on a throw alike. The destructor swallows both exception
  // kinds, because one escaping from it would end the program.
  struct Remove {
    ADBHandler* h;
    QString file;
    ~Remove() {
      try {
        h->run({.words = shell_args({"rm", "-f", file}), .timeout = Timeout(Seconds::whole(15))});
      } catch (const ADBError&) {
      } catch (const UserInterrupt&) {
      }
    }
  } remove{this, file};
  // The exit code is not examined here, and this result is replaced by that of cat below; a failed
  // capture shows up as output without a PNG signature.
  a.result = run({.words = shell_args(Words{"screencap"} + capture_flag(id) + Words{"-p", file}),
                  .timeout = Timeout(Seconds::whole(60))});
  a.result = run({.words = {"exec-out", "cat", file}, .timeout = Timeout(Seconds::whole(60)), .binary = true});
  const QByteArray bytes = raw_bytes(*a.result);
  a.bytes = bytes.size();
  if (is_png(bytes)) a.png = bytes;
  return a;
}

// Tries each id with each method until one gives a PNG, and remembers the method that worked. The
// next capture starts with it, which saves the failed attempts in front of it.
QByteArray ADBHandler::capture_png_body(const std::optional<QString>& display_id) {
  const auto candidates = screencap_candidates(display_id);  // checks the id before any adb call
  std::vector<int> order = {1, 2, 3};
  {
    std::lock_guard lock(state_lock_);
    if (cap_method_) {
      // The remembered method moves to the front and the others keep their order: with 3
      // remembered, the order becomes 3, 1, 2.
      order.erase(std::remove(order.begin(), order.end(), *cap_method_), order.end());
      order.insert(order.begin(), *cap_method_);
    }
  }
  std::map<int, CapAttempt> latest;
  QStringList errors;
  for (const auto& candidate : candidates) {
    // The methods form the inner loop, so an id is given up only after all three have failed with
    // it.
    for (int method : order) {
      CapAttempt a;
      try {
        a = method == 1 ? cap_exec_out(candidate) : method == 2 ? cap_shell(candidate) : cap_file(candidate);
      } catch (const ADBError& e) {
        // Only an ADBError counts as a failed method. Any other exception, a user's interrupt
        // included, leaves the ladder at once.
        errors << QStringLiteral("m%1: %2").arg(method).arg(QString::fromUtf8(e.what()));
        continue;
      }
      if (a.png) {
        std::lock_guard lock(state_lock_);
        cap_method_ = method;
        return *a.png;
      }
      // A later id overwrites the entry of an earlier one, so the error text describes the last
      // attempt of each method that ran without throwing.
      latest[method] = std::move(a);
    }
  }
  {
    std::lock_guard lock(state_lock_);
    // After a complete failure the remembered method and the ids cached for this display are
    // dropped: the next call begins with the default order and a fresh display listing.
    cap_method_.reset();
    if (display_id) {
      bool ok = false;
      const long long logical = whole_number_text(*display_id).value_or(QString()).toLongLong(&ok);
      if (ok) screencap_ids_.erase(logical);
    }
  }
  auto err_of = [&](int m) -> QString {
    const auto it = latest.find(m);
    return it != latest.end() && it->second.result ? it->second.result->err.trimmed() : QString();
  };
  auto count_of = [&](int m) -> long long {
    const auto it = latest.find(m);
    return it != latest.end() ? it->second.bytes : 0;
  };
  // The reason comes from the first source that has text: stderr of method 1, stderr of method 2,
  // then the collected exceptions. It is cut to 160 characters to keep the message readable.
  QString detail = err_of(1);
  if (detail.isEmpty()) detail = err_of(2);
  if (detail.isEmpty()) detail = errors.join(QStringLiteral("; "));
  detail = detail.left(160);
  if (detail.isEmpty()) detail = QStringLiteral("none");
  // The detail is filled in last, since a "%1" inside device output would otherwise be taken for a
  // place marker by a following arg().
  throw ADBError(QStringLiteral("screencap did not produce a PNG on this device (m1: %1 bytes; m2: %2 bytes; m3: %3 "
                                "bytes; stderr: %4). The screen may be a secure/automotive surface that blocks screen "
                                "capture.")
                     .arg(count_of(1))
                     .arg(count_of(2))
                     .arg(count_of(3))
                     .arg(detail));
}

OperationResult<QByteArray> ADBHandler::capture_png(const std::optional<QString>& display_id, Safe safe) {
  return guard(QStringLiteral("capture_png"), safe, [&] { return capture_png_body(display_id); });
}

OperationResult<std::variant<QString, QByteArray>> ADBHandler::screenshot(const std::optional<QString>& local_path,
                                                                          const std::optional<QString>& display_id,
                                                                          Safe safe) {
  return guard(QStringLiteral("screenshot"), safe, [&]() -> std::variant<QString, QByteArray> {
    // The inner call runs with safe off and is unwrapped, which leaves the caller's own choice to
    // the guard around this body.
    const QByteArray png = capture_png(display_id, false).unwrap();
    // The variant tells the caller which case applied: the PNG bytes when no path was given, the
    // path written to otherwise.
    if (!local_path) return png;
    const QString path = prepare_local_path(local_path).value_or(*local_path);
    QFile f(path);
    // A short write counts as a failure. The flush is checked too because QFile buffers, and a
    // full disk may show only when the buffer is written out.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(png) != png.size() || !f.flush())
      throw std::system_error(std::make_error_code(std::errc::io_error),
                              "cannot write " + util::quoted(ss(path)) + ": " + ss(f.errorString()));
    f.close();
    emit_line(log::Level::Info,
              QStringLiteral("Screenshot saved: ") + path + QStringLiteral(" (%1 bytes)").arg(png.size()));
    return path;
  });
}

// ---------------------------------------------------------------- the frame stream

QString capture::screencap_stream_script(const std::optional<QString>& capture_id, double interval,
                                         const std::optional<QString>& format) {
  // Case is ignored, and a missing format and an empty one both mean "auto".
  QString fmt = format.value_or(QString()).toLower();
  if (fmt.isEmpty()) fmt = QStringLiteral("auto");
  if (!SCREENCAP_STREAM_FORMATS.contains(fmt))
    throw std::invalid_argument("unknown screencap stream format: " + util::quoted(ss(format.value_or(QString()))));
  QString cap = QStringLiteral("screencap");
  if (capture_id) {
    // The id becomes part of a shell script here, so it is reduced to digits with an optional
    // minus sign, which leaves nothing for the shell to interpret.
    const auto id = whole_number_text(*capture_id);
    if (!id) throw std::invalid_argument("capture id must be an integer, got " + util::quoted(ss(*capture_id)));
    cap += QStringLiteral(" -d ") + *id;
  }
  const QString pause = pause_text(interval);
  // The sleep starts in the background before the capture and is waited for afterwards, so the
  // interval covers both. With a pause of 0.2 s, a capture of 0.15 s gives a frame every 0.2 s,
  // and one of 0.35 s is followed at once by the next. A good capture resets the failure count n.
  auto loop = [&](const QString& cmd) {
    return QStringLiteral("while :; do sleep ") + pause + QStringLiteral(" 2>/dev/null & ") + cmd +
           QStringLiteral(" && n=0 || fail $?; wait; done");
  };
  const QString gzip_loop = loop(cap + QStringLiteral(" 2>/dev/null | gzip -1"));
  const QString png_loop = loop(cap + QStringLiteral(" -p 2>/dev/null"));
  QStringList pieces;
  pieces << QStringLiteral("n=0");
  // A status above 128 means death by a signal and ends the script with that status. Otherwise two
  // failures in a row are tolerated; the third runs screencap once more, prints the marker with
  // its error text and exits with 3. The redirections are in this order so that stderr reaches the
  // text while the image data is discarded.
  pieces << QStringLiteral("fail() { r=$1; [ $r -gt 128 ] && exit $r; n=$((n+1)); [ $n -lt 3 ] && return 0; echo \"") +
                QString::fromLatin1(SCREENCAP_ERROR_MARKER) + QStringLiteral(" $(") + cap +
                QStringLiteral(" 2>&1 >/dev/null)\"; exit 3; }");
  // Without pipefail the pipeline would report gzip's status and hide a failing screencap. The
  // option is tried in a subshell first, since a shell that does not know it may exit on the
  // attempt.
  if (fmt == QLatin1String("gzip") || fmt == QLatin1String("auto"))
    pieces << QStringLiteral("(set -o pipefail) 2>/dev/null && set -o pipefail");
  if (fmt == QLatin1String("raw"))
    pieces << loop(cap + QStringLiteral(" 2>/dev/null"));
  else if (fmt == QLatin1String("png"))
    pieces << png_loop;
  else if (fmt == QLatin1String("gzip"))
    pieces << gzip_loop;
  else
    pieces << QStringLiteral("if command -v gzip >/dev/null 2>&1; then ") + gzip_loop + QStringLiteral("; else ") +
                  png_loop + QStringLiteral("; fi");
  return pieces.join(QStringLiteral("; "));
}

OperationResult<std::shared_ptr<platform::ChildProcess>> ADBHandler::open_screencap_stream(
    const std::optional<QString>& capture_id, std::optional<double> max_fps, const std::optional<QString>& fmt,
    Safe safe) {
  return guard(QStringLiteral("open_screencap_stream"), safe, [&]() -> std::shared_ptr<platform::ChildProcess> {
    // No rate and a rate of 0 both mean 5 frames a second, a pause of 0.2 s. Negative and very
    // small rates are raised to 0.1, a pause of 10 s, which also keeps the division below from
    // blowing up.
    double rate = max_fps.value_or(0.0);
    if (rate == 0.0) rate = 5.0;
    rate = std::max(rate, 0.1);
    const QString script = capture::screencap_stream_script(capture_id, 1.0 / rate, fmt);
    emit_line(log::Level::Debug, QStringLiteral("$ adb exec-out '") + script + QStringLiteral("'  (screencap stream)"));
    // The process is handed over while it runs; reading its output and ending it are up to the
    // holder of the pointer.
    return std::shared_ptr<platform::ChildProcess>(start({"exec-out", script}, {}));
  });
}

// ---------------------------------------------------------------- recording

void ADBHandler::wait_remote_file_stable(const QString& device_path, int attempts, double interval) {
  static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
  // The file counts as finished when two readings in a row give the same size. There is no result:
  // running out of attempts ends the wait just as quietly as success does.
  std::optional<QString> previous;
  for (int i = 0; i < attempts; ++i) {
    CommandResult r;
    try {
      r = run({.words = shell_args({"stat", "-c", "%s", device_path}), .timeout = Timeout(Seconds::whole(10))});
    } catch (const ADBError&) {
      return;
    }
    const QString size = r.text();
    if (!digits.match(size).hasMatch()) {
      // Without a plain number from stat there is nothing to compare, so one fixed second stands
      // in for the polling.
      std::this_thread::sleep_for(1s);
      return;
    }
    // Two readings of "0" do not count, as the recorder may not have written anything yet.
    if (previous && *previous == size && size != QLatin1String("0")) return;
    previous = size;
    std::this_thread::sleep_for(std::chrono::duration<double>(interval));
  }
}

void ADBHandler::pull_recording(const QString& device_path, const QString& local_path) {
  // The ordinary watched transfer: the configured transfer time-out, no
  // progress, no cancel; its failure is an ADBTransferError.
  pull(device_path, local_path, TransferOptions{}, false).unwrap();
}

// Runs one recording with one display id: start the recorder, watch it until it ends, is stopped
// or overruns, then pull the file. An ADBCommandError from a recorder that ended by itself with a
// failure is what lets screen_record try the next id.
QString ADBHandler::record_attempt(const QString& local_path, const RecordOptions& options, long long limit,
                                   const std::optional<QString>& candidate) {
  const QString token = unique_token();
  // An empty name counts as none. The flag also keeps the cleanup from deleting a file the caller
  // named.
  const bool caller_file = options.remote_tmp && !options.remote_tmp->isEmpty();
  const QString device_file =
      caller_file ? *options.remote_tmp : QStringLiteral("/sdcard/velmora_rec_") + token + QStringLiteral(".mp4");
  const QString pid_file = QStringLiteral("/data/local/tmp/velmora_screenrecord_") + token + QStringLiteral(".pid");

  QStringList recorder{QStringLiteral("screenrecord")};
  if (limit != 0) recorder << QStringLiteral("--time-limit") << QString::number(limit);
  if (options.size) recorder << QStringLiteral("--size") << *options.size;
  if (options.bit_rate) recorder << QStringLiteral("--bit-rate") << *options.bit_rate;
  if (candidate) recorder << QStringLiteral("--display-id") << *candidate;
  recorder << device_file;

  std::unique_ptr<platform::ChildProcess> child;
  // Set just before the pull. From then on the cleanup leaves the device file alone, since it may
  // be the only good copy if the transfer fails.
  bool pull_started = false;
  // At the end, whatever happened: the pid file goes, the device file too
  // when nothing was pulled yet (unless the caller named it), and the
  // recorder's adb is ended.
  struct Cleanup {
    ADBHandler* h;
    // Points at the owner rather than the process because the guard is built before the recorder
    // is started.
    std::unique_ptr<platform::ChildProcess>* child;
    const bool* pull_started;
    bool caller_file;
    QString device_file, pid_file;
    ~Cleanup() {
      Words rm{"rm", "-f", pid_file};
      if (!*pull_started && !caller_file) rm.emplace_back(device_file);
      try {
        h->run({.words = shell_args(rm), .timeout = Timeout(Seconds::whole(15))});
      } catch (...) {
      }
      if (*child) {
        platform::stop_child(**child, platform::Millis(3000), platform::Millis(1000));
        (*child)->close();
      }
    }
  } cleanup{this, &child, &pull_started, caller_file, device_file, pid_file};

  // A leftover file under a name chosen by the caller could otherwise be pulled as if it were this
  // recording.
  run({.words = shell_args({"rm", "-f", device_file, pid_file}), .timeout = Timeout(Seconds::whole(15))});

  QStringList quoted_words;
  for (const auto& w : recorder) quoted_words << shell_quote(w);
  // The recorder runs in the background so that its pid can be written down for a later stop. The
  // final wait keeps the shell open until the recorder ends and passes on its exit status.
  const QString line = quoted_words.join(u' ') + QStringLiteral(" & recorder=$!; echo $recorder > ") +
                       shell_quote(pid_file) + QStringLiteral("; wait $recorder");
  const Head head = base(true);  // what a failure names
  // With stderr merged into stdout, draining one stream is enough and the recorder's complaints
  // end up in output.
  child = start({"shell", line}, {.err = platform::Output::Merge});
  const long long watch_limit = (limit == 0 ? 180 : limit);
  emit_line(log::Level::Info, QStringLiteral("Recording screen -> ") + device_file + QStringLiteral(" (limit ") +
                                  QString::number(watch_limit) + QStringLiteral("s)\u2026"));

  platform::Bytes output;
  // Reading doubles as the pause between checks and keeps the pipe from filling up and blocking
  // adb. After the end of the stream a read no longer waits, so waiting for the process takes its
  // place and the loops do not spin.
  auto drain = [&](platform::Millis wait) {
    const auto status = child->read(platform::Stream::Stdout, output, wait);
    if (status == platform::ReadStatus::Eof && wait.count() > 0) child->wait(wait);
  };
  const auto started = std::chrono::steady_clock::now();
  // Five seconds on top of the limit let the recorder finish its file by itself: 180 s are watched
  // for 185 s.
  const auto deadline = started + std::chrono::seconds(watch_limit + 5);
  bool user_stop = false;
  while (child->running()) {
    if (stop_requested(options.stop_event)) {
      user_stop = true;
      // The script fails while the pid file is missing, empty or not purely digits, so kill never
      // gets a bad argument. The interrupt signal lets screenrecord complete its file.
      const QString stop =
          QStringLiteral("pid=$(cat ") + shell_quote(pid_file) +
          QStringLiteral(" 2>/dev/null) || exit 1; case $pid in ''|*[!0-9]*) exit 1;; esac; kill -INT \"$pid\"");
      // The recorder's pid is there once the device's shell has started it:
      // a stop that comes sooner (a moment after Record, or a slow device)
      // is tried again until the recorder hears it and finishes its file,
      // rather than given up after a few tries and the recording killed
      // unfinished.
      const auto give_up = std::chrono::steady_clock::now() + 10s;
      while (child->running()) {
        try {
          if (run({.words = {"shell", stop}, .timeout = Timeout(Seconds::whole(5))}).exit_code == 0) break;
        } catch (const ADBError&) {
        }
        if (std::chrono::steady_clock::now() > give_up) break;
        drain(platform::Millis(100));
      }
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    drain(platform::Millis(200));
  }
  bool forced = false;
  if (user_stop) {
    // Once signalled, the recorder gets up to five seconds to write the end of its file before it
    // is ended by force.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (child->running() && std::chrono::steady_clock::now() < until) drain(platform::Millis(100));
  }
  if (child->running()) {
    // Marks the exit status as a result of our own stop, so it is not taken for a failure of the
    // recorder below.
    forced = true;
    platform::stop_child(*child, platform::Millis(3000), platform::Millis(1000));
  }
  // Takes what is still buffered without waiting, so that an error raised below carries the full
  // text.
  while (child->read(platform::Stream::Stdout, output, platform::Millis(0)) == platform::ReadStatus::Data) {
  }
  const std::optional<int> code = child->poll();
  // A nonzero status is an error only when the recorder ended by itself; after a stop or a forced
  // end it is to be expected and the file is pulled anyway.
  if (!user_stop && !forced && code && *code != 0) {
    CommandResult r;
    r.command = display_text(Words{"shell", line});
    r.exit_code = *code;
    r.err = util::decode_utf8(output);
    r.device = head.serial;
    QStringList whole = head.argv;
    whole << QStringLiteral("shell") << line;
    throw ADBCommandError(whole.join(u' '), r);
  }
  // Ending the local adb does not prove that the recorder on the device has finished writing, so
  // the file size has to settle first.
  if (forced) wait_remote_file_stable(device_file);

  const QString path = prepare_local_path(local_path).value_or(local_path);
  pull_started = true;
  pull_recording(device_file, path);
  const QFileInfo saved(path);
  if (!saved.exists() || saved.size() == 0)
    throw ADBTransferError(
        QStringLiteral("adb reported success but the recording is empty; the device copy remains at ") + device_file);
  try {
    // Runs for a file named by the caller too, but only after the local copy was found to be
    // non-empty. A failure here does not spoil a saved recording.
    run({.words = shell_args({"rm", "-f", device_file}), .timeout = Timeout(Seconds::whole(15))});
  } catch (const ADBError&) {
  }
  emit_line(log::Level::Info, QStringLiteral("Recording saved: ") + path);
  return path;
}

OperationResult<QString> ADBHandler::screen_record(const QString& local_path, const RecordOptions& options, Safe safe) {
  return guard(QStringLiteral("screen_record"), safe, [&]() -> QString {
    long long limit = static_cast<long long>(options.time_limit.value_or(0.0));
    // The original value is tested as well, because -0.5 is cut to 0 by the conversion and would
    // pass the first test.
    if (limit < 0 || (options.time_limit && *options.time_limit < 0))
      throw std::invalid_argument("time_limit must be 0 or a positive number of seconds");
    if (limit > 180) {
      emit_line(log::Level::Warning, QStringLiteral("screenrecord allows at most 180 s; clamping %1 s").arg(limit));
      limit = 180;
    }
    const auto candidates = screencap_candidates(options.display_id);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const auto started = std::chrono::steady_clock::now();
      try {
        return record_attempt(local_path, options, limit, candidates[i]);
      } catch (const ADBCommandError&) {
        const bool last = i + 1 == candidates.size();
        const bool slow = std::chrono::steady_clock::now() - started > 8s;
        // A refused display id shows quickly. After more than 8 s the recorder was probably
        // working, and another try would start a new recording in place of the failed one, so the
        // error goes to the caller.
        if (last || stop_requested(options.stop_event) || slow) throw;
        emit_line(log::Level::Info, QStringLiteral("screenrecord rejected display id ") +
                                        candidates[i].value_or(QStringLiteral("None")) + QStringLiteral("; trying ") +
                                        candidates[i + 1].value_or(QStringLiteral("None")));
      }
    }
    throw std::logic_error("no recording candidate");
  });
}

// Records part after part until a stop is asked for. The first part takes the given name and later
// ones are numbered: "rec.mp4" is followed by "rec-part02.mp4".
OperationResult<QStringList> ADBHandler::screen_record_continuous(const QString& local_path,
                                                                  const ContinuousRecordOptions& options, Safe safe) {
  return guard(QStringLiteral("screen_record_continuous"), safe, [&]() -> QStringList {
    const QString path = prepare_local_path(local_path).value_or(local_path);
    // base and extension as the last component shows them; a leading dot
    // (".hidden") is part of the name.
    const int slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    // Without a separator slash is -1, and the whole path is the name.
    const QString name = path.mid(slash + 1);
    int lead = 0;
    while (lead < name.size() && name[lead] == u'.') ++lead;
    const int dot = name.lastIndexOf(u'.');
    // A dot among the leading ones does not start an extension: ".hidden" has lead 1 and its last
    // dot at 0, so it has none. For "rec.mp4" lead is 0 and the dot is at 3.
    const bool has_ext = lead < name.size() && dot >= lead;
    const QString base = has_ext ? path.left(slash + 1 + dot) : path;
    QString ext = has_ext ? name.mid(dot) : QString();
    if (ext.isEmpty()) ext = QStringLiteral(".mp4");

    QStringList saved;
    for (int part = 1;; ++part) {
      const QString target =
          part == 1 ? path : base + QStringLiteral("-part%1").arg(part, 2, 10, QLatin1Char('0')) + ext;
      RecordOptions ro;
      // remote_tmp stays unset, which gives each part its own device file.
      ro.time_limit = options.part_seconds;
      ro.size = options.size;
      ro.bit_rate = options.bit_rate;
      ro.display_id = options.display_id;
      ro.stop_event = options.stop_event;
      try {
        saved << screen_record(target, ro, false).unwrap();
      } catch (...) {
        // The exception cannot carry the list of finished parts, so the log tells that they exist;
        // on_part has already been called for each of them.
        if (!saved.isEmpty())
          emit_line(log::Level::Error, QStringLiteral("recording stopped after part %1 of %2; %1 part(s) were saved")
                                           .arg(saved.size())
                                           .arg(local_path));
        throw;
      }
      if (options.on_part) options.on_part(saved.back());
      // Without a stop event nothing could end the loop, so a single part is made. The event is
      // read after the part is saved, so a stop during a part still keeps that part.
      if (!options.stop_event || options.stop_event->load()) break;
    }
    return saved;
  });
}

}  // namespace velmora
