// Shell, logs and bug reports from the command line: `shell` (one command,
// a batch file, every online device, or the interactive shell), `logcat`,
// `logcat-clear` and `bugreport`.
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <cstdio>

#include "velmora/cli/buffered_lines.h"
#include "velmora/cli/commands.h"
#include "velmora/cli/dispatcher.h"
#include "velmora/cli/output.h"
#include "velmora/core/handler.h"
#include "velmora/devices.h"
#include "velmora/platform/console.h"
#include "velmora/util/text.h"

namespace velmora::cli {

using util::qs;
using util::ss;

namespace {

bool stdin_is_terminal() { return platform::stdin_is_terminal(); }

// The cleaned command words joined by blanks and trimmed.
QString command_text(const ParsedArgs& args) { return qs(joined_words(args.words("command"))).trimmed(); }

QStringList texts(const std::vector<std::string>& words) {
  QStringList out;
  for (const auto& w : words) out << qs(w);
  return out;
}

// A batch file: every non-blank, non-comment line of the file is a command.
int shell_batch(CommandContext& ctx, const QString& file_path) {
  // An existing path that can't be opened is reported as permission denied whatever the cause, and
  // only an absent one as not found.
  QFile file(file_path);
  if (!file.open(QIODevice::ReadOnly))
    throw std::system_error(
        std::make_error_code(file.exists() ? std::errc::permission_denied : std::errc::no_such_file_or_directory),
        "cannot read " + util::quoted(ss(file_path)));
  // Splitting on the newline alone is enough for files with CRLF endings, because the trim below
  // also drops the carriage return.
  const QString text = util::decode_utf8(file.readAll());
  QStringList commands;
  for (const QString& raw : text.split(u'\n')) {
    const QString line = raw.trimmed();
    // The hash is tested after trimming, so an indented comment is skipped too. A hash further
    // along a line stays part of the command.
    if (line.isEmpty() || line.startsWith(u'#')) continue;
    commands << line;
  }
  // A file with no commands counts as success and never reaches the handler. JSON mode still
  // prints an empty array, so a consumer has something to parse.
  if (commands.isEmpty()) {
    if (json_mode()) print_json(util::Json::array());
    return 0;
  }
  const auto results = ctx.handler
                           ->shell_many(commands, ShellManyOptions{.stop_on_error = !ctx.args.flag("keep_going"),
                                                                   .su = ctx.args.flag("su")})
                           .unwrap();
  if (json_mode()) {
    util::Json list = util::Json::array();
    for (const auto& r : results) list.push_back(r.as_dict());
    print_json(list);
  } else {
    // The loop runs over the results, not the commands, because there may be fewer of them.
    // Pairing by index relies on results coming back in command order.
    for (std::size_t i = 0; i < results.size(); ++i) {
      say(QStringLiteral("$ ") + commands[static_cast<qsizetype>(i)]);
      print_command(results[i]);
    }
  }
  // Comparing the counts catches a batch that was cut short: with 5 commands and 3 results this
  // starts as false, even if all three exit codes are 0.
  bool all_ok = results.size() == static_cast<std::size_t>(commands.size());
  for (const auto& r : results) all_ok = all_ok && r.exit_code == 0;
  return all_ok ? 0 : 1;
}

}  // namespace

// A batch file takes precedence over command words, and the interactive shell is the fallback when
// both are absent. Usage errors return 2.
int cmd_shell(CommandContext& ctx) {
  const ParsedArgs& args = ctx.args;
  if (const auto batch = text_arg(args, "batch")) return shell_batch(ctx, *batch);
  const QString command = command_text(args);
  if (command.isEmpty()) {
    // An interactive session can't produce one JSON document, and piped input has no user to type,
    // so both cases are refused before the handler is used.
    if (json_mode() || !stdin_is_terminal()) {
      say(std::string_view("No command given (an interactive shell needs a terminal)."), true);
      return 2;
    }
    return ctx.handler->interactive_shell();
  }
  const CommandResult r = ctx.handler->shell(command, ShellOptions{.su = args.flag("su")}).unwrap();
  if (json_mode())
    print_json(r.as_dict());
  else
    print_command(r);
  // The command's own exit code is passed through, so a command that exits with 3 makes this
  // return 3. The batch and all-device forms reduce theirs to 0 or 1.
  return r.exit_code;
}

// Takes one list of online devices up front, then runs the command on them one after another, each
// through its own handler. A nonzero exit code on one device is remembered but does not stop the
// loop.
int cmd_shell_all(CommandContext& ctx) {
  const ParsedArgs& args = ctx.args;
  const QString command = command_text(args);
  if (command.isEmpty()) {
    say(std::string_view("shell --all needs a command, e.g.: velmora shell --all -- getprop ro.product.model"), true);
    return 2;
  }
  // The outer optional is set and the inner one is empty, which forces the serial to nothing.
  // Listing needs only the adb path and server, yet make_config still resolves `-s @NAME` first,
  // so the server of a saved remote target is the one queried.
  ConfigOverrides cleared;
  cleared.serial = std::optional<QString>();
  const std::shared_ptr<ADBConfig> cfg = make_config(args, cleared);
  ListDevicesOptions lo;
  lo.adb_path = cfg->adb_path;
  lo.server_host = cfg->adb_server_host;
  lo.server_port = cfg->adb_server_port;
  std::vector<QString> online;
  // Only the state adb calls "device" is ready for commands; entries such as offline or
  // unauthorized are left out.
  for (const Device& d : list_devices(lo))
    if (d.state == QLatin1String("device")) online.push_back(d.serial);
  if (online.empty()) {
    say(std::string_view("No online devices."), true);
    return 1;
  }
  util::Json records = util::Json::array();
  bool any_failed = false;
  for (const QString& serial : online) {
    // Both members are needed: ADBConfig::target() prefers a host to a serial, so a host taken
    // from a saved network target would win over this serial. A listed serial such as "tv:5555" is
    // still split into host and port by ADBConfig::make.
    ConfigOverrides o;
    o.serial = std::optional<QString>(serial);
    o.host = std::optional<QString>();
    const auto handler = make_handler(args, o);
    const CommandResult r = handler->shell(command, ShellOptions{.su = args.flag("su")}).unwrap();
    any_failed = any_failed || r.exit_code != 0;
    // Text output appears as each device finishes, while JSON records are held back and printed as
    // one array after the loop. The added serial tells the records apart.
    if (json_mode()) {
      util::Json rec = r.as_dict();
      rec["serial"] = ss(serial);
      records.push_back(rec);
    } else {
      say(QStringLiteral("--- ") + serial + QStringLiteral(" (exit ") + QString::number(r.exit_code) +
          QStringLiteral(") ---"));
      print_command(r);
    }
  }
  if (json_mode()) print_json(records);
  return any_failed ? 1 : 0;
}

// Both patterns are compiled and checked before the options are filled in, so a bad one returns 2
// without contacting the device.
int cmd_logcat(CommandContext& ctx) {
  const ParsedArgs& args = ctx.args;
  LogcatOptions o;
  if (const auto grep = text_arg(args, "grep")) {
    // This pattern ignores case, whereas the --match pattern further down is case-sensitive.
    const QRegularExpression re(*grep, QRegularExpression::CaseInsensitiveOption);
    if (!re.isValid()) {
      say(QStringLiteral("ERROR: invalid --grep pattern: ") + re.errorString(), true);
      return 2;
    }
    o.grep = PatternArg(re);
  }
  if (const auto match = text_arg(args, "match")) {
    // Checked like --grep, so that a bad pattern is a usage error before
    // anything is streamed.
    const QRegularExpression re(*match);
    if (!re.isValid()) {
      say(QStringLiteral("ERROR: invalid --match pattern: ") + re.errorString(), true);
      return 2;
    }
    o.match = PatternArg(re);
  }
  o.tag = text_arg(args, "tag");
  o.priority = text_arg(args, "priority");
  o.filterspecs = texts(args.words("filter"));
  o.buffers = texts(args.words("buffer"));
  o.fmt = text_arg(args, "format").value_or(QStringLiteral("threadtime"));
  o.crashes = args.flag("crashes");
  o.save_to = text_arg(args, "save");
  o.append = true;
  o.stop_on_match = args.flag("stop_on_match");
  o.clear_first = args.flag("clear");
  o.dump = args.flag("dump");
  o.tail = args.integer("tail");
  // A log streams many short lines: they are printed in batches, never more
  // than a tenth of a second late. Runs of lines that need no cleaning come
  // as the bytes adb printed.
  BufferedLines printed;
  // Both callbacks hold a reference to the same local buffer, so it has to outlive the logcat call
  // that invokes them.
  o.on_line = [&printed](const QString& line) { printed.add(line); };
  o.on_lines = [&printed](std::string_view lines) { printed.add_lines(lines); };
  say(o.dump ? std::string_view("Dumping logcat…") : std::string_view("Streaming logcat (Ctrl+C to stop)…"), true);
  try {
    const StreamResult r = ctx.handler->logcat(o).unwrap();
    // Lines still waiting in the buffer must go out before the match count or the error message,
    // or those would appear ahead of the log's last lines.
    printed.flush();
    if (o.match) {
      say(std::string_view(""), true);
      say(QStringLiteral("[") + QString::number(r.matches.size()) + QStringLiteral(" matched lines]"), true);
    }
    // A dump ends by itself; a live stream only when adb lost the device or
    // the server (adb still exits 0 then), which is no success.
    if (r.ended_by_itself && !o.dump) {
      say(std::string_view("ERROR: the logcat stream ended before it was stopped (the device or the adb server went "
                           "away)"),
          true);
      return 1;
    }
  } catch (const UserInterrupt&) {
    // Ctrl+C ends the stream quietly.
  }
  // Reached after a finished dump, a live stream that was stopped rather than lost, and Ctrl+C.
  return 0;
}

int cmd_logcat_clear(CommandContext& ctx) {
  return report(ctx.handler->logcat_clear().unwrap(), QStringLiteral("logcat buffers cleared."),
                QStringLiteral("could not clear logcat"));
}

int cmd_bugreport(CommandContext& ctx) {
  const ParsedArgs& args = ctx.args;
  // An empty path is treated like a missing one and gets a name built from the current local time,
  // down to the second.
  QString path = text_arg(args, "path").value_or(QString());
  if (path.isEmpty())
    path = QStringLiteral("bugreport-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
           QStringLiteral(".zip");
  const auto limit = args.decimal("timeout");
  // A missing limit and a limit of 0 both select 900 seconds, that is 15 minutes; 60 gives 60
  // seconds.
  const Timeout timeout = (limit && *limit != 0) ? Timeout(Seconds::decimal(*limit)) : Timeout(Seconds::whole(900));
  say(std::string_view("Capturing bugreport (takes a few minutes)…"), true);
  saved(ctx.handler->bugreport(path, timeout).unwrap());
  return 0;
}

}  // namespace velmora::cli
