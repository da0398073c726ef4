// Shell sessions, one-shot shell commands and batches, waiting for a boot,
// line streams with their watcher, and logcat on top of them.
#include <QFile>
#include <QTextCodec>
#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "velmora/core/clean_lines.h"
#include "velmora/core/handler_p.h"
#include "velmora/core/shell_session.h"
#include "velmora/interrupt.h"
#include "velmora/platform/files.h"
#include "velmora/platform/process.h"
#include "velmora/util/ascii.h"
#include "velmora/util/text.h"

namespace velmora {

using namespace std::chrono_literals;
using util::qs;
using util::ss;

// ---------------------------------------------------------------- ShellSession

namespace {

QByteArray encode(const QString& text, const QString& encoding) {
  const QString enc = encoding.trimmed().toLower();
  if (enc.isEmpty() || enc == QLatin1String("utf-8") || enc == QLatin1String("utf8")) return text.toUtf8();
  if (QTextCodec* codec = QTextCodec::codecForName(enc.toLatin1())) return codec->fromUnicode(text);
  return text.toUtf8();
}

// Decodes a child's output in the configured encoding (UTF-8 unless a
// known codec is named, invalid input replaced), the codec chosen once.
class OutputDecoder {
 public:
  explicit OutputDecoder(const QString& encoding) {
    const QString enc = encoding.trimmed().toLower();
    if (!enc.isEmpty() && enc != QLatin1String("utf-8") && enc != QLatin1String("utf8"))
      codec_ = QTextCodec::codecForName(enc.toLatin1());
  }
  QString operator()(const char* data, int size) const {
    return codec_ ? codec_->toUnicode(data, size) : QString::fromUtf8(data, size);
  }
  bool utf8() const { return codec_ == nullptr; }

 private:
  QTextCodec* codec_ = nullptr;
};

// Ends its input, terminates a running child, waits up to 2 s, then kills it
// and waits up to 1 s more; finally releases it (which wakes any blocked
// reader).
void stop_child(platform::ChildProcess& proc) noexcept {
  proc.close_stdin();
  platform::stop_child(proc, 2000ms, 1000ms);
  proc.close();
}

}  // namespace

ShellSession::ShellSession(std::unique_ptr<platform::ChildProcess> proc, QString encoding)
    : proc_(std::move(proc)), encoding_(std::move(encoding)) {}

ShellSession::~ShellSession() { close(); }

bool ShellSession::running() const { return proc_ && proc_->running(); }

bool ShellSession::send(const QString& text) { return send(encode(text, encoding_)); }

bool ShellSession::send(const QByteArray& bytes) {
  if (!proc_ || closed_.load()) {
    eof_ = true;
    return false;
  }
  try {
    if (bytes.isEmpty()) return true;
    if (proc_->write_stdin(bytes.constData(), static_cast<std::size_t>(bytes.size()))) return true;
  } catch (...) {
  }
  eof_ = true;
  return false;
}

QByteArray ShellSession::read(int size, std::optional<platform::Millis> wait) {
  if (!proc_ || closed_.load()) {
    eof_ = true;
    return {};
  }
  if (size <= 0) return {};
  std::lock_guard lock(read_mutex_);
  if (pending_.isEmpty()) {
    platform::Bytes out;
    platform::ReadStatus status;
    try {
      status = proc_->read(platform::Stream::Stdout, out, wait.value_or(platform::INTERACTIVE_READ_WAIT));
    } catch (const std::system_error&) {
      eof_ = true;
      return {};
    } catch (...) {
      return {};
    }
    if (out.empty()) {
      if (status == platform::ReadStatus::Eof) eof_ = true;
      return {};
    }
    pending_.append(reinterpret_cast<const char*>(out.data()), static_cast<int>(out.size()));
  }
  if (closed_.load()) {
    eof_ = true;
    pending_.clear();
    return {};
  }
  const QByteArray chunk = pending_.left(size);
  pending_.remove(0, chunk.size());
  return chunk;
}

void ShellSession::resize(int /*columns*/, int /*rows*/) {}

void ShellSession::close() noexcept {
  eof_ = true;
  if (closed_.exchange(true)) return;
  if (proc_) stop_child(*proc_);
}

// ---------------------------------------------------------------- one-shot and batches

OperationResult<CommandResult> ADBHandler::shell(const QString& command, ShellOptions options, Safe safe) {
  return guard(QStringLiteral("shell"), safe, [&] {
    const QString line = options.su ? QStringLiteral("su -c ") + shell_quote(command) : command;
    return run({.words = Words{Word("shell"), Word(line)},
                .timeout = options.timeout,
                .trace = QStringLiteral("shell"),
                .check = options.check});
  });
}

OperationResult<std::vector<CommandResult>> ADBHandler::shell_many(const QStringList& commands,
                                                                   ShellManyOptions options, Safe safe) {
  return guard(QStringLiteral("shell_many"), safe, [&] {
    std::vector<CommandResult> results;
    for (const QString& command : commands) {
      CommandResult r =
          shell(command, ShellOptions{.timeout = options.timeout, .check = options.check, .su = options.su}, false)
              .unwrap();
      const int code = r.exit_code;
      results.push_back(std::move(r));
      if (options.stop_on_error && code != 0) {
        emit_line(log::Level::Warning, QStringLiteral("Stopping batch: ") + util::quoted(command) +
                                           QStringLiteral(" exited ") + QString::number(code) + u'.');
        break;
      }
    }
    return results;
  });
}

OperationResult<std::vector<CommandResult>> ADBHandler::shell_many(
    const QStringList& commands, const std::map<QString, std::variant<bool, double>>& named) {
  static const std::set<QString> known = {QStringLiteral("stop_on_error"), QStringLiteral("timeout"),
                                          QStringLiteral("su"), QStringLiteral("check"), QStringLiteral("safe")};
  QStringList unknown;
  for (const auto& [name, value] : named)
    if (!known.count(name)) unknown << name;
  if (!unknown.isEmpty()) {
    unknown.sort();
    throw std::invalid_argument("shell_many() got unexpected keyword argument(s): " +
                                ss(unknown.join(QStringLiteral(", "))));
  }
  auto flag = [&](const char* name, bool fallback) {
    const auto it = named.find(QString::fromLatin1(name));
    if (it == named.end()) return fallback;
    if (const bool* b = std::get_if<bool>(&it->second)) return *b;
    throw std::invalid_argument(std::string("shell_many() option ") + name + " takes True or False");
  };
  ShellManyOptions options;
  options.stop_on_error = flag("stop_on_error", true);
  options.su = flag("su", false);
  options.check = flag("check", false);
  if (const auto it = named.find(QStringLiteral("timeout")); it != named.end()) {
    const double* s = std::get_if<double>(&it->second);
    if (!s || *s <= 0) throw std::invalid_argument("shell_many() timeout must be a positive number of seconds");
    options.timeout = Timeout(Seconds::decimal(*s));
  }
  Safe safe = std::nullopt;
  if (named.count(QStringLiteral("safe"))) safe = flag("safe", false);
  return shell_many(commands, options, safe);
}

// ---------------------------------------------------------------- sessions

OperationResult<std::shared_ptr<ShellSession>> ADBHandler::open_shell(bool tty, Safe safe) {
  return guard(QStringLiteral("open_shell"), safe, [&] {
    Words words{Word("shell")};
    if (tty) words = words + Words{Word("-t"), Word("-t")};
    auto child =
        start(words, {.in = platform::Input::Pipe, .out = platform::Output::Pipe, .err = platform::Output::Merge});
    QString encoding;
    {
      std::lock_guard lock(state_lock_);
      encoding = config_->encoding;
    }
    return std::make_shared<ShellSession>(std::move(child), encoding);
  });
}

int ADBHandler::interactive_shell() {
  // It stays in this process's group: a child in a group of its own could
  // not read from the terminal.
  auto proc = start({Word("shell")}, {.in = platform::Input::Inherit,
                                      .out = platform::Output::Inherit,
                                      .err = platform::Output::Inherit,
                                      .own_group = false});
  // The terminal is adb's (raw mode: Ctrl+C is a key for the device), so the
  // interrupt flag is set only when this process is asked to end (SIGTERM,
  // SIGHUP): the shell then ends too.
  std::optional<int> code;
  while (!(code = proc->wait(100ms))) {
    if (interrupt_requested()) {
      stop_child(*proc);
      throw UserInterrupt();
    }
  }
  return *code;
}

// ---------------------------------------------------------------- waiting for a boot

namespace {

// The limit in its shortest decimal form: "180", "2.5".
QString limit_text(const Seconds& limit) {
  std::string text = util::float_repr(limit.value());
  if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
  return qs(text);
}

}  // namespace

OperationResult<bool> ADBHandler::wait_for_boot(Seconds timeout, Safe safe) {
  return guard(QStringLiteral("wait_for_boot"), safe, [&] {
    const auto deadline = std::chrono::steady_clock::now() + timeout.duration();
    const Seconds first = timeout.value() < 60.0 ? timeout : Seconds::whole(60);
    try {
      run({.words = Words{Word("wait-for-disconnect")}, .timeout = TimeoutArg(Timeout(first))});
    } catch (const ADBError&) {
    }
    for (;;) {
      throw_if_interrupted();
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        const QString who = serial().value_or(QStringLiteral("the device"));
        throw ADBTimeoutError(who + QStringLiteral(" did not finish booting within ") + limit_text(timeout) +
                              QStringLiteral(" s"));
      }
      const double left = std::chrono::duration<double>(deadline - now).count();
      try {
        run({.words = Words{Word("wait-for-device")},
             .timeout = TimeoutArg(Timeout(Seconds::decimal(std::max(1.0, left))))});
        const CommandResult r = run({.words = Words{Word("shell"), Word("getprop"), Word("sys.boot_completed")},
                                     .timeout = TimeoutArg(Timeout(Seconds::whole(10)))});
        if (r.exit_code == 0 && r.text() == QLatin1String("1")) return true;
      } catch (const ADBError&) {
      }
      for (int i = 0; i < 20; ++i) {
        throw_if_interrupted();
        std::this_thread::sleep_for(100ms);
      }
    }
  });
}

// ---------------------------------------------------------------- raw children and line streams

std::unique_ptr<platform::ChildProcess> ADBHandler::popen(const Words& args, platform::Input in) {
  return start(args, {.in = in, .out = platform::Output::Pipe, .err = platform::Output::Merge});
}

namespace {

// One line of output, without the carriage returns at its end, into `line`.
// A stream's lines go through one QString: an ASCII line of UTF-8 output
// (nearly every one) is widened into its memory, which it keeps from line to
// line unless a consumer kept a copy; other lines are decoded.
void line_text(QString& line, const OutputDecoder& decode, const char* data, int size) {
  if (decode.utf8()) {
    while (size > 0 && data[size - 1] == '\r') --size;
    line.resize(size);
    if (util::widen_ascii(data, static_cast<std::size_t>(size), reinterpret_cast<char16_t*>(line.data()))) return;
  }
  line = decode(data, size);
  while (line.endsWith(u'\r')) line.chop(1);
}

}  // namespace

namespace detail {

CleanRun clean_run(const char* data, std::size_t size) {
  std::size_t i = 0;
  std::size_t lines = 0;
  std::size_t stop = size;  // the first byte a run may not hold, or the end
  bool found = false;
#if defined(__SSE2__)
  // Sixteen bytes at a time. As signed bytes, everything from 0x80 up is
  // negative, so "above 0x1f" already leaves it out.
  const __m128i below_space = _mm_set1_epi8(0x1f);
  const __m128i del = _mm_set1_epi8(0x7f);
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  // Line feeds are counted per byte lane (a match is -1, so subtracting it
  // adds one) and the lanes summed before any can pass 255.
  __m128i counts = zero;
  int groups = 0;
  auto sum_counts = [&] {
    const __m128i sums = _mm_sad_epu8(counts, zero);
    lines += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
    counts = zero;
    groups = 0;
  };
  for (; i + 16 <= size; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i feeds = _mm_cmpeq_epi8(v, line_feed);
    const __m128i allowed = _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(v, del), _mm_cmpgt_epi8(v, below_space)),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, tab), feeds));
    if (_mm_movemask_epi8(allowed) != 0xffff) {
      const auto other_bits = ~static_cast<unsigned>(_mm_movemask_epi8(allowed)) & 0xffffu;
      const auto feed_bits = static_cast<unsigned>(_mm_movemask_epi8(feeds));
      const int at = std::countr_zero(other_bits);
      lines += static_cast<std::size_t>(std::popcount(feed_bits & ((1u << at) - 1u)));
      stop = i + static_cast<std::size_t>(at);
      found = true;
      break;
    }
    counts = _mm_sub_epi8(counts, feeds);
    if (++groups == 255) sum_counts();
  }
  sum_counts();
#endif
  if (!found) {
    for (; i < size; ++i) {
      const auto byte = static_cast<unsigned char>(data[i]);
      if (byte == '\n') {
        ++lines;
      } else if (byte != '\t' && (byte < 0x20 || byte >= 0x7f)) {
        stop = i;
        break;
      }
    }
  }
  // The run ends with the last line feed before `stop`; that line feed is
  // counted above, the bytes after it are not part of a whole line.
  std::size_t end = stop;
  while (end > 0 && data[end - 1] != '\n') --end;
  return {end, lines};
}

}  // namespace detail

bool ADBHandler::iter_lines(const Words& args, const std::function<bool(const QString& line)>& consumer,
                            const IterLinesOptions& options) {
  return iter_lines(args, consumer, nullptr, options);
}

bool ADBHandler::iter_lines(const Words& args, const std::function<bool(const QString& line)>& consumer,
                            const std::function<bool(std::string_view lines, std::size_t count)>& runs,
                            const IterLinesOptions& options) {
  std::shared_ptr<platform::ChildProcess> proc(popen(args));
  emit_line(log::Level::Debug, QStringLiteral("$ adb ") + display_text(args) + QStringLiteral("  (streaming)"));

  const auto started = std::chrono::steady_clock::now();
  const bool limited = options.timeout && options.timeout->value() > 0;
  const auto deadline = limited ? started + options.timeout->duration() : std::chrono::steady_clock::time_point::max();
  const StopEvent* stop = options.stop_event;
  auto should_end = [&] { return (stop && stop->load()) || (limited && std::chrono::steady_clock::now() >= deadline); };

  // The watcher ends a wait on a silent child within 0.1 s of a stop request
  // or the deadline; it never reads the pipe. The end of the stream wakes it
  // at once, so that it never holds up the caller.
  struct Finish {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  auto finished = std::make_shared<Finish>();
  std::thread watcher([proc, finished, stop, limited, deadline] {
    std::unique_lock lock(finished->m);
    while (!finished->done) {
      if ((stop && stop->load()) || (limited && std::chrono::steady_clock::now() >= deadline) ||
          interrupt_requested()) {
        lock.unlock();
        if (proc->running()) proc->terminate();
        return;
      }
      finished->cv.wait_for(lock, 100ms);
    }
  });

  struct Cleanup {
    std::shared_ptr<platform::ChildProcess> proc;
    std::shared_ptr<Finish> finished;
    std::thread& watcher;
    ~Cleanup() {
      {
        std::lock_guard lock(finished->m);
        finished->done = true;
      }
      finished->cv.notify_all();
      stop_child(*proc);
      if (watcher.joinable()) watcher.join();
    }
  } cleanup{proc, finished, watcher};

  const OutputDecoder decode_line(options.encoding);
  // Runs need UTF-8: in it, and only in it, those bytes are those characters.
  const bool by_runs = runs && decode_line.utf8();
  // Only a line cut off at the end of a read waits here; its room is
  // reserved, so that emptying it never frees it (a freed and fresh buffer
  // per read cost page faults on every one).
  QByteArray carry;
  carry.reserve(64 * 1024);
  bool go_on = true;
  bool output_ended = false;
  // One buffer for every read: it keeps its room from read to read.
  platform::Bytes chunk;
  QString line;
  while (go_on) {
    if (should_end()) break;
    throw_if_interrupted();
    chunk.clear();
    const auto status = proc->read(platform::Stream::Stdout, chunk, 100ms);
    if (chunk.empty()) {
      if (status == platform::ReadStatus::Timeout) continue;
      // End of output: over once the child has exited, else look again.
      if (status == platform::ReadStatus::Eof && !proc->running()) {
        output_ended = true;
        break;
      }
      // Output closed, the child not yet reaped: its exit ends the wait.
      proc->wait(platform::Millis(30));
      continue;
    }
    // Whole lines reach the consumer from the bytes they arrived in; the
    // number of bytes taken.
    auto take_lines = [&](const char* data, int size) {
      int from = 0;
      for (;;) {
        if (by_runs) {
          const detail::CleanRun run = detail::clean_run(data + from, static_cast<std::size_t>(size - from));
          if (run.bytes > 0) {
            const bool more = runs(std::string_view(data + from, run.bytes), run.lines);
            from += static_cast<int>(run.bytes);
            if (!more) {
              go_on = false;
              break;
            }
          }
        }
        const char* start = data + from;
        const auto* nl = static_cast<const char*>(std::memchr(start, '\n', static_cast<std::size_t>(size - from)));
        if (!nl) break;
        const int length = static_cast<int>(nl - start);
        line_text(line, decode_line, start, length);
        from += length + 1;
        if (!consumer(line)) {
          go_on = false;
          break;
        }
      }
      return from;
    };
    const char* data = reinterpret_cast<const char*>(chunk.data());
    int size = static_cast<int>(chunk.size());
    // A line begun in an earlier read is finished first: only its own bytes
    // are joined to the piece carried over, the rest is read in place.
    if (!carry.isEmpty()) {
      const auto* nl = static_cast<const char*>(std::memchr(data, '\n', static_cast<std::size_t>(size)));
      if (!nl) {
        carry.append(data, size);
        continue;
      }
      const int head = static_cast<int>(nl - data) + 1;
      carry.append(data, head);
      take_lines(carry.constData(), carry.size());
      carry.truncate(0);
      if (!go_on) break;
      data += head;
      size -= head;
    }
    const int from = take_lines(data, size);
    carry.append(data + from, size - from);
  }
  // The last piece, without a line feed, is a line too.
  if (go_on && !carry.isEmpty()) {
    line_text(line, decode_line, carry.constData(), carry.size());
    consumer(line);
  }
  throw_if_interrupted();
  // A stop or the deadline may have ended the child just before the loop
  // noticed: then the output did not end by itself.
  return output_ended && !should_end();
}

namespace {

QRegularExpression build_pattern(const PatternArg& arg, bool ignore_case) {
  QRegularExpression re;
  if (const QString* text = std::get_if<QString>(&arg)) {
    re = QRegularExpression(
        *text, ignore_case ? QRegularExpression::CaseInsensitiveOption : QRegularExpression::NoPatternOption);
  } else {
    re = std::get<QRegularExpression>(arg);
  }
  if (!re.isValid())
    throw std::invalid_argument("invalid regular expression " + util::quoted(ss(re.pattern())) + ": " +
                                ss(re.errorString()));
  return re;
}

}  // namespace

OperationResult<StreamResult> ADBHandler::stream(const Words& args, const StreamOptions& options, Safe safe) {
  return guard(QStringLiteral("stream"), safe, [&] {
    std::optional<QRegularExpression> pattern;
    if (options.match) pattern = build_pattern(*options.match, false);
    StreamResult result;
    std::unique_ptr<QFile> file;
    if (options.save_to) {
      result.saved_to = prepare_local_path(options.save_to);
      file = std::make_unique<QFile>(*result.saved_to);
      const auto mode = QIODevice::WriteOnly | (options.append ? QIODevice::Append : QIODevice::Truncate);
      if (!file->open(mode))
        throw std::system_error(std::make_error_code(std::errc::io_error),
                                "cannot open " + util::quoted(ss(*result.saved_to)) + ": " + ss(file->errorString()));
    }
    const std::string_view line_break = platform::text_line_break();
    const QByteArray line_end(line_break.data(), static_cast<int>(line_break.size()));
    // Runs of lines that need no work skip decoding and cleaning when
    // nothing but the caller's callbacks looks at them.
    std::function<bool(std::string_view, std::size_t)> runs;
    if (options.on_lines && !options.keep && !pattern && !file) {
      runs = [&](std::string_view lines, std::size_t count) {
        result.lines += static_cast<decltype(result.lines)>(count);
        options.on_lines(lines);
        return true;
      };
    }
    result.ended_by_itself = iter_lines(
        args,
        [&](const QString& raw) {
          const QString line = options.clean ? strip_ansi(raw) : raw;
          if (options.keep && !options.keep(line)) return true;
          ++result.lines;
          if (file) {
            file->write(encode(line, options.encoding) + line_end);
            file->flush();
          }
          if (options.on_line) options.on_line(line);
          if (pattern && pattern->match(line).hasMatch()) {
            result.matches << line;
            if (options.on_match) options.on_match(line);
            if (options.stop_on_match) return false;
          }
          return true;
        },
        runs,
        IterLinesOptions{.timeout = options.timeout, .stop_event = options.stop_event, .encoding = options.encoding});
    return result;
  });
}

// ---------------------------------------------------------------- logcat

namespace {

LogcatOptions with_crash_preset(LogcatOptions o) {
  if (o.crashes) {
    if (o.buffers.isEmpty())
      o.buffers = QStringList{QStringLiteral("crash"), QStringLiteral("main"), QStringLiteral("system")};
    if (!o.priority || o.priority->isEmpty()) o.priority = QStringLiteral("E");
  }
  return o;
}

}  // namespace

Words ADBHandler::logcat_words(const LogcatOptions& given) {
  const LogcatOptions o = with_crash_preset(given);
  Words w{Word("logcat")};
  if (o.dump) w.emplace_back("-d");
  if (o.tail && *o.tail != 0) {
    w.emplace_back(o.dump ? "-t" : "-T");
    w.emplace_back(QString::number(*o.tail));
  }
  if (!o.fmt.isEmpty()) {
    w.emplace_back("-v");
    w.emplace_back(o.fmt);
  }
  for (const QString& b : o.buffers) {
    w.emplace_back("-b");
    w.emplace_back(b);
  }
  const bool has_tag = o.tag && !o.tag->isEmpty();
  const bool has_priority = o.priority && !o.priority->isEmpty();
  if (!o.filterspecs.isEmpty()) {
    for (const QString& f : o.filterspecs) w.emplace_back(f);
  } else if (has_tag && has_priority) {
    w.emplace_back(*o.tag + u':' + *o.priority);
    w.emplace_back("*:S");
  } else if (has_tag) {
    w.emplace_back(*o.tag + QStringLiteral(":V"));
    w.emplace_back("*:S");
  } else if (has_priority) {
    w.emplace_back(QStringLiteral("*:") + *o.priority);
  }
  return w;
}

OperationResult<StreamResult> ADBHandler::logcat(const LogcatOptions& options, Safe safe) {
  return guard(QStringLiteral("logcat"), safe, [&] {
    if (options.clear_first) logcat_clear(false);
    StreamOptions so;
    if (options.grep) {
      const QRegularExpression grep = build_pattern(*options.grep, true);
      so.keep = [grep](const QString& line) { return grep.match(line).hasMatch(); };
    }
    so.on_line = options.on_line;
    so.on_match = options.on_match;
    so.on_lines = options.on_lines;
    so.match = options.match;
    so.stop_on_match = options.stop_on_match;
    so.save_to = options.save_to;
    so.append = options.append;
    so.clean = options.clean;
    so.timeout = options.timeout;
    so.stop_event = options.stop_event;
    so.encoding = QStringLiteral("utf-8");
    return stream(logcat_words(options), so, false).unwrap();
  });
}

OperationResult<bool> ADBHandler::logcat_clear(Safe safe) {
  return guard(QStringLiteral("logcat_clear"), safe, [&] {
    return run({.words = Words{Word("logcat"), Word("-c")}, .timeout = TimeoutArg(Timeout(Seconds::whole(15)))})
               .exit_code == 0;
  });
}

}  // namespace velmora
