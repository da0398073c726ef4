#pragma once
// What every subcommand of the `velmora` command shares at run time: the
// configuration built from the shared target flags (cli/target_config.h),
// the JSON switch, the output functions that print text or JSON, the percentage printer, the
// output streams and the standard-error log handler.
//
// Results go to standard output; errors, notices, progress and log lines to
// standard error; with --json one JSON document per result.
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/cli/target_config.h"
#include "velmora/config.h"
#include "velmora/results.h"
#include "velmora/util/json.h"

namespace velmora::cli {

struct ParsedArgs;

// ---------------------------------------------------------------------------
// Streams. Everything the command prints goes through these two, whole lines
// at a time; tests may catch them.

void write_out(std::string_view text);
void write_err(std::string_view text);
// The text and one line break, on standard output or standard error. On
// standard error that is a terminal (errors and log lines may quote the
// device) the lines follow device_lines().
void say(const QString& message, bool error = false);
void say(std::string_view message, bool error = false);

// Device-supplied text (file names, owners, paths the device resolved) as it
// may be printed on standard output: when that is a terminal every control
// character becomes "?", as GNU ls prints names, so that no escape sequence
// from a device can retitle, recolour or rewrite the terminal; to a pipe or
// a file, and under --json, the text stays exact.
QString device_text(const QString& text);
// The same with the question already answered (device_text_cleaned()), for
// callers that print many rows and ask the system only once.
QString device_text(const QString& text, bool cleaned);
// Whether device text printed now gets its control characters replaced.
bool device_text_cleaned();
// A device text of several lines (a dump, a report, a command's output) as
// device_text() prints it, its line feeds kept as line breaks (a carriage
// return right before one is a line end of the device's channel and goes).
QString device_lines(const QString& text);
QString device_lines(const QString& text, bool cleaned);
// Tests: whether standard output counts as a terminal (nothing: ask the system).
void set_terminal_output_for_tests(std::optional<bool> terminal);

using StreamWriter = std::function<void(std::string_view)>;
// Replaces the writers (nothing restores the real streams).
void set_stream_writers_for_tests(StreamWriter out, StreamWriter err);

// Makes the two streams unable to fail on characters the console cannot
// show. On POSIX the streams take bytes and never fail
// on a character, so there is nothing to switch; on Windows the console is
// switched to UTF-8.
void make_output_crashproof();

// ---------------------------------------------------------------------------
// The JSON switch: off at start, set once by main right after parsing.

void set_json_mode(bool on);
bool json_mode();

// ---------------------------------------------------------------------------
// Text forms.

// The text form of a value: text itself, whole numbers in decimal, decimals
// in their shortest form (1.0, 0.5), truth values as True/False, nothing as
// None; a record on one line as a map literal ({'model': 'Pixel', 'ok':
// True}) with its text in quoted form, a list as [...].
std::string text_form(const util::Json& value);

// ---------------------------------------------------------------------------
// Output functions.

// A yes/no action: the success text on standard output (0) or the failure
// text on standard error (1); with --json one line {"ok": ..., "message": ...}
// on standard output either way, the text trimmed.
int report(bool ok, const QString& success, const QString& failure);
// An action's result: its text form, or {"ok": true, "result": value} indented.
void result(const util::Json& value);
// A written file: "Saved <path>", or the line {"ok": true, "path": ...}.
void saved(const QString& path);
// A long report, printed or written to `path` (UTF-8, the platform's line
// breaks, a final line break added) followed by saved(path); without a path
// under --json {"ok": true, "report": text} indented. Returns 0.
int write_report(const QString& text, const std::optional<QString>& path);
// `--full`: write_report of report() and the `output` field; otherwise the
// summary() text, or under --json data() indented. Only the producer that is
// used runs. Returns 0.
int snapshot(const ParsedArgs& args, const std::function<QString()>& report_text,
             const std::function<util::Json()>& data, const std::function<QString()>& summary);
// A value by the parsed `json` field: its text form, or the value indented.
void output(const ParsedArgs& args, const util::Json& value);
void output(const ParsedArgs& args, const CommandResult& value);
void output(const ParsedArgs& args, const TransferResult& value);
// A command's output on standard output and its error text on standard
// error, each followed by a line break only when it lacks one.
void print_command(const CommandResult& result);
void print_command(const QString& out, const QString& err);

// JSON in the two layouts: indented (two blanks) and compact on one line.
void print_json(const util::Json& value);
void print_json_line(const util::Json& value);

// ---------------------------------------------------------------------------
// Percentage printer: "\r" and the number right-aligned in three columns and
// "%" on standard error, each new value once, a line break after 100. Until
// 100 is reached, whatever this module prints next (text, errors, log lines)
// first ends the percentage line.
class ProgressPrinter {
 public:
  void operator()(int percent);
  int last() const { return last_; }

 private:
  int last_ = -1;
};
using ProgressFn = std::function<void(int)>;
// A fresh printer.
ProgressFn progress_printer();
// Nothing under --json, else a fresh printer.
ProgressFn progress(const ParsedArgs& args);
// Whether percentages printed now are seen as they come: standard error is
// a terminal. Elsewhere a transfer need not have adb draw its progress.
bool progress_is_live();

// ---------------------------------------------------------------------------
// Logging: the `velmora` logger to standard error at INFO, in the format
// "%(asctime)s [%(levelname)s] %(name)s: %(message)s". Installed at most once
// per process; a level at or below INFO set by a host program stays.
void configure_logging();

}  // namespace velmora::cli
