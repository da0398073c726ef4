/*
 * Carries what the commands print to standard output or standard error, as JSON or as text for a
 * reader. The helpers choose the form, then hand finished text to one of two replaceable writers.
 * Both streams share one flag for an unfinished percentage line, which is ended before other text
 * is written. JSON mode is a process-wide switch and has to be set before the first helper runs,
 * since it also decides whether device text is cleaned for a terminal. Log lines join the same
 * error path once configure_logging has run.
 */
#include "velmora/cli/output.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "velmora/cli/grammar.h"
#include "velmora/platform/console.h"
#include "velmora/platform/system.h"
#include "velmora/util/json.h"
#include "velmora/util/log.h"
#include "velmora/util/text.h"

namespace velmora::cli {

namespace {

void default_out(std::string_view text) {
  // Room for a whole batch of lines (BufferedLines: 64 KiB and a line), so
  // that each call is one write: with stdio's own few kilobytes a batch
  // went out in three. Set before anything is written (nothing else writes
  // to standard output); every call still ends with a flush.
  // (The C library takes the size only with a buffer of one's own.)
  static char buffer[256 * 1024];
  // Initialising a static runs setvbuf exactly once, even when several threads print first at the
  // same moment. The buffer is static too, because the stream goes on using it after this function
  // returns.
  static const bool sized = std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer) == 0;
  static_cast<void>(sized);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}
void default_err(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Returns a reference to a function-local static: it exists from the first use on, and the test
// setter replaces the writer by assigning through it.
StreamWriter& out_writer() {
  static StreamWriter w = default_out;
  return w;
}
StreamWriter& err_writer() {
  static StreamWriter w = default_err;
  return w;
}

// A percentage line that has not reached 100 % yet: whatever is printed next
// starts on a line of its own.
std::atomic<bool> g_progress_open{false};

void end_open_progress_line(std::string_view next) {
  // Text starting with a carriage return is the next percentage, which is meant to overwrite the
  // open line.
  if (!next.empty() && next.front() == '\r') return;
  // exchange reads and clears the flag in one step, so of several threads only one writes the
  // break. The break goes to standard error even when the next text is for standard output,
  // because the percentage was printed there.
  if (g_progress_open.exchange(false)) err_writer()("\n");
}

// Standard error on a terminal: an error's detail or a log line may carry
// device text, so its lines follow the rule for device text on standard
// output (device_lines). Only lines pass here, never the percentage line.
std::string terminal_safe_err(std::string line) {
  const bool plain = std::all_of(line.begin(), line.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 0x20 && u < 0x7f) || u == '\n' || u >= 0xc3 || (u >= 0x80 && u < 0xc2);
  });
  if (plain || !platform::stderr_is_terminal()) return line;
  // Cleaning is forced on, since device_text_cleaned judges standard output and JSON mode, and
  // neither says anything about standard error.
  return device_lines(QString::fromStdString(line), true).toStdString();
}

// The command line's log lines go through the same error stream, so that
// they too start after an unfinished percentage line.
class CliStderrSink : public log::Sink {
 public:
  void write(const log::Record& record) override {
    const std::string line = terminal_safe_err(log::format_record(record) + "\n");
    try {
      end_open_progress_line(line);
      err_writer()(line);
    } catch (...) {
      // A failure to print is ignored.
    }
  }
};

std::atomic<bool> g_json{false};

// Empty text stays empty, so it does not turn into a blank line.
std::string with_line_break(const std::string& text) {
  if (text.empty() || text.back() == '\n') return text;
  return text + "\n";
}

// Appends to out and calls itself for nested values. top is true only for the outermost value: a
// string on its own is written bare, while one inside an array or object is quoted. An array of 1
// and null gives [1, None].
void repr(const util::Json& v, std::string& out, bool top) {
  switch (v.type()) {
    case util::Json::value_t::null:
      out += "None";
      break;
    case util::Json::value_t::boolean:
      out += util::py_bool(v.get<bool>());
      break;
    case util::Json::value_t::number_integer:
      out += std::to_string(v.get<long long>());
      break;
    case util::Json::value_t::number_unsigned:
      // Kept apart from the signed case because a value above the long long maximum would come out
      // negative there.
      out += std::to_string(v.get<unsigned long long>());
      break;
    case util::Json::value_t::number_float:
      out += util::float_repr(v.get<double>());
      break;
    case util::Json::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      out += top ? s : util::quoted(std::string_view(s));
      break;
    }
    case util::Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ", ";
        first = false;
        repr(item, out, false);
      }
      out += ']';
      break;
    }
    case util::Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        out += util::quoted(std::string_view(it.key()));
        out += ": ";
        repr(it.value(), out, false);
      }
      out += '}';
      break;
    }
    default:
      out += v.dump();
      break;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Streams.

void write_out(std::string_view text) {
  // The text itself is passed on uncleaned, and an exception from the writer reaches the caller,
  // unlike in say.
  end_open_progress_line(text);
  out_writer()(text);
}
void write_err(std::string_view text) {
  end_open_progress_line(text);
  err_writer()(text);
}

void say(std::string_view message, bool error) {
  // The line break is added first so that the message and its end go out in one write. Only error
  // text is cleaned here; for standard output the caller must have applied device_text or
  // device_lines.
  std::string line(message);
  line += '\n';
  if (error) line = terminal_safe_err(std::move(line));
  try {
    end_open_progress_line(line);
    (error ? err_writer() : out_writer())(line);
  } catch (...) {
    // A failure to print is ignored.
  }
}
// The temporary string lives until the end of the full expression, so the view into it stays valid
// during the call.
void say(const QString& message, bool error) { say(std::string_view(message.toStdString()), error); }

namespace {
// -1: ask the system; 0 or 1: set by a test.
std::atomic<int> g_terminal_override{-1};
}  // namespace

// Cleaning applies only to text on a terminal. Output sent to a pipe or a file, and JSON, keep the
// characters the device sent.
bool device_text_cleaned() {
  const int forced = g_terminal_override.load();
  const bool terminal = forced < 0 ? platform::stdout_is_terminal() : forced == 1;
  return terminal && !json_mode();
}

QString device_text(const QString& text) { return device_text(text, device_text_cleaned()); }

// For values shown on one line: line breaks and tabs are control characters too and become
// question marks. Use device_lines where the line structure has to survive.
QString device_text(const QString& text, bool cleaned) {
  if (!cleaned) return text;
  QString out = text;
  for (QChar& c : out)
    if (c.category() == QChar::Other_Control) c = u'?';  // C0, DEL and C1
  return out;
}

QString device_lines(const QString& text) { return device_lines(text, device_text_cleaned()); }

// Keeps line breaks and drops the carriage return of a CR LF pair; a lone carriage return, which
// could overwrite the line on a terminal, becomes a question mark. "a\r\nb\rc" gives "a", a line
// break and "b?c".
QString device_lines(const QString& text, bool cleaned) {
  if (!cleaned) return text;
  QString out;
  out.reserve(text.size());
  for (int i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == u'\n')
      out += c;
    else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
      continue;
    else
      out += c.category() == QChar::Other_Control ? QChar(u'?') : c;
  }
  return out;
}

void set_terminal_output_for_tests(std::optional<bool> terminal) {
  // No value restores -1, and with it the question to the system.
  g_terminal_override.store(terminal ? (*terminal ? 1 : 0) : -1);
}

void set_stream_writers_for_tests(StreamWriter out, StreamWriter err) {
  // Cleared first, so that a percentage line left open earlier does not send a stray line break
  // into the new writer. An empty function brings the default writer back.
  g_progress_open = false;
  out_writer() = out ? std::move(out) : StreamWriter(default_out);
  err_writer() = err ? std::move(err) : StreamWriter(default_err);
}

void make_output_crashproof() { platform::use_utf8_console_output(); }

void set_json_mode(bool on) { g_json.store(on); }
bool json_mode() { return g_json.load(); }

std::string text_form(const util::Json& value) {
  std::string out;
  repr(value, out, true);
  return out;
}

// ---------------------------------------------------------------------------
// Output functions.

void print_json(const util::Json& value) { write_out(util::json_pretty(value) + "\n"); }
void print_json_line(const util::Json& value) { write_out(util::json_line(value) + "\n"); }

// Turns a yes or no into both a message and the exit code, 0 or 1, which commands return directly.
// In JSON mode a failure goes to standard output as well, marked by "ok": false, whereas the text
// form goes to standard error.
int report(bool ok, const QString& success, const QString& failure) {
  const QString& text = ok ? success : failure;
  if (json_mode()) {
    util::Json j = util::Json::object();
    j["ok"] = ok;
    j["message"] = text.trimmed().toStdString();
    print_json_line(j);
  } else {
    say(text, !ok);
  }
  return ok ? 0 : 1;
}

// For answers already obtained: "ok" is always true here, so a command that can fail with a plain
// false uses report instead.
void result(const util::Json& value) {
  if (json_mode()) {
    util::Json j = util::Json::object();
    j["ok"] = true;
    j["result"] = value;
    print_json(j);
  } else if (value.is_string()) {
    // The text rows print what the device or adb answered.
    say(device_lines(QString::fromStdString(value.get<std::string>())));
  } else {
    say(std::string_view(text_form(value)));
  }
}

void saved(const QString& path) {
  if (json_mode()) {
    util::Json j = util::Json::object();
    j["ok"] = true;
    j["path"] = path.toStdString();
    print_json_line(j);
  } else {
    say(QStringLiteral("Saved ") + path);
  }
}

int write_report(const QString& text, const std::optional<QString>& path) {
  if (path) {
    std::string body = with_line_break(text.toStdString());
    if (platform::os_profile().windows) {
      std::string crlf;
      crlf.reserve(body.size() + body.size() / 16);
      for (std::size_t i = 0; i < body.size(); ++i) {
        // Only a bare line feed gets a carriage return, so existing pairs are not doubled:
        // "a\nb\r\n" becomes "a\r\nb\r\n". The test for i == 0 keeps body[i - 1] in range.
        if (body[i] == '\n' && (i == 0 || body[i - 1] != '\r')) crlf += '\r';
        crlf += body[i];
      }
      body = std::move(crlf);
    }
    const std::string file = path->toStdString();
    // The report's folder is made when missing, as for every saved file.
    const QString folder = QFileInfo(*path).absolutePath();
    if (!QDir().mkpath(folder))
      throw std::runtime_error("cannot create the folder " + util::quoted(folder.toStdString()));
    // Binary mode stops the stream from translating line ends itself, which on Windows would add a
    // second carriage return. An existing file is replaced.
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    if (!stream) throw std::runtime_error("cannot write " + file + ": " + std::strerror(errno));
    stream.write(body.data(), static_cast<std::streamsize>(body.size()));
    // Closing comes before the check because buffered data may only reach the disk now; a full
    // disk can show up at this point and not at write.
    stream.close();
    if (!stream) throw std::runtime_error("cannot write " + file + ": " + std::strerror(errno));
    saved(*path);
    return 0;
  }
  // Without a path the report is printed. JSON carries the text uncleaned, as escaping is the
  // serialiser's job.
  if (json_mode()) {
    util::Json j = util::Json::object();
    j["ok"] = true;
    j["report"] = text.toStdString();
    print_json(j);
  } else {
    say(device_lines(text));
  }
  return 0;
}

int snapshot(const ParsedArgs& args, const std::function<QString()>& report_text,
             const std::function<util::Json()>& data, const std::function<QString()>& summary) {
  // The full report is tested before JSON mode, so with both the report text is what gets wrapped
  // in JSON. The output path is looked at only in this branch. Each callable runs only if its form
  // is chosen.
  if (args.flag("full")) {
    std::optional<QString> path;
    if (const auto o = args.text("output")) path = QString::fromStdString(*o);
    return write_report(report_text(), path);
  }
  if (json_mode())
    print_json(data());
  else
    say(device_lines(summary()));
  return 0;
}

void output(const ParsedArgs& args, const util::Json& value) {
  // The output overloads read the json field of the parsed arguments, not the process-wide switch
  // that report and result use.
  if (args.flag("json"))
    print_json(value);
  else
    say(std::string_view(text_form(value)));
}

void output(const ParsedArgs& args, const CommandResult& value) {
  if (args.flag("json"))
    print_json(value.as_dict());
  else
    say(value.to_text());
}

void output(const ParsedArgs& args, const TransferResult& value) {
  if (args.flag("json"))
    print_json(value.as_dict());
  else
    say(value.to_text());
}

void print_command(const QString& out, const QString& err) {
  // Standard output goes first, then standard error, each skipped when empty. The text is not
  // cleaned; at most a final line break is added.
  if (!out.isEmpty()) write_out(with_line_break(out.toStdString()));
  if (!err.isEmpty()) write_err(with_line_break(err.toStdString()));
}

void print_command(const CommandResult& r) { print_command(r.stdout_text(), r.stderr_text()); }

// ---------------------------------------------------------------------------
// Progress.

void ProgressPrinter::operator()(int percent) {
  // Repeated percentages print nothing, so a caller may report as often as it likes.
  if (percent == last_) return;
  last_ = percent;
  char buf[32];
  // The number is padded to three places so that each print covers the one before: 7 gives a
  // carriage return, four blanks and "7%".
  std::snprintf(buf, sizeof buf, "\r  %3d%%", percent);
  std::string text = buf;
  if (percent >= 100) text += '\n';
  write_err(text);
  // Set after the write, from 100 on to false because the line was just ended. write_err does not
  // break the line before this text, as it starts with a carriage return.
  g_progress_open = percent < 100;
}

ProgressFn progress_printer() {
  // Held through a shared pointer so that copies of the returned function share the last
  // percentage; with a printer in each copy, they could print the same number again.
  auto printer = std::make_shared<ProgressPrinter>();
  return [printer](int percent) { (*printer)(percent); };
}

ProgressFn progress(const ParsedArgs& args) {
  // JSON mode gets an empty function, so whoever receives it has to test it before calling.
  if (args.flag("json")) return {};
  return progress_printer();
}

bool progress_is_live() { return platform::stderr_is_terminal(); }

// ---------------------------------------------------------------------------
// Logging.

void configure_logging() {
  static std::mutex mutex;
  static bool installed = false;
  std::lock_guard lock(mutex);
  // A second sink would print each log line twice, so later calls do nothing.
  if (installed) return;
  installed = true;
  auto& logger = log::Logger::get("velmora");
  auto sink = std::make_shared<CliStderrSink>();
  sink->set_level(log::Level::Info);
  logger.add_sink(std::move(sink));
  const log::Level level = logger.level();
  // The logger is brought to Info only when unset or stricter. One that lets more through keeps
  // its level, while the sink's own level still holds this stream to Info and above.
  if (level == log::Level::NotSet || static_cast<int>(level) > static_cast<int>(log::Level::Info))
    logger.set_level(log::Level::Info);
}

}  // namespace velmora::cli
