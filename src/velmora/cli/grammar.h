#pragma once
// The grammar of the `velmora` command: one top-level parser with the shared
// target flags, the subcommands and the actions under `targets`.
//
// The parser is written for this grammar alone: long options may be shortened
// to any prefix that is unique within their parser (an exact match wins),
// negative numbers are values, and a few subcommands take the rest of the
// line. Parsing never runs anything: it gives either a record to dispatch or
// an exit (help, version, usage error) with the text to print.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::cli {

// One parsed field. Absent values (an option without a default that was not
// given, an optional positional left out) are std::monostate.
using Value = std::variant<std::monostate,                          // none
                           bool,                                    // switch
                           long long,                               // whole number
                           double,                                  // decimal
                           std::string,                             // text
                           std::vector<std::string>,                // several words
                           std::vector<long long>,                  // several whole numbers
                           std::vector<std::vector<std::string>>>;  // repeated KEY VALUE pairs

// The parsed command line: the subcommand word, the `targets` action and one
// field per argument, named after its option without the leading dashes and
// with inner dashes as underscores (`--keep-going` -> "keep_going"), or after
// the positional (`paths`, `keys`, `coords`, `adb_args`, `remote_serial`).
//
// The shared target flags (`serial`, `adb_path`, `scrcpy_path`, `adb_host`,
// `adb_port`, `timeout`, `json`) are always there: the top level gives them
// their defaults and a flag given after the subcommand name replaces them.
struct ParsedArgs {
  std::string cmd;          // the subcommand word
  std::string targets_cmd;  // the action under `targets`, else ""
  std::map<std::string, Value, std::less<>> fields;

  // The field exists and holds a value (not none).
  bool has(std::string_view dest) const;
  // A switch: false unless given.
  bool flag(std::string_view dest) const;
  std::optional<std::string> text(std::string_view dest) const;
  std::optional<long long> integer(std::string_view dest) const;
  std::optional<double> decimal(std::string_view dest) const;
  // Several words (a repeatable option, a list positional, the rest of the
  // line); empty when absent.
  std::vector<std::string> words(std::string_view dest) const;
  std::vector<long long> integers(std::string_view dest) const;
  // A repeatable option of two words each (`--es KEY VALUE`).
  std::vector<std::vector<std::string>> groups(std::string_view dest) const;

  const Value* find(std::string_view dest) const;
};

// The outcome of parsing. With `args` set the command is to be run; without,
// the process ends with `exit_code` after printing `out` on standard output
// (help, version: 0) and `err` on standard error (usage errors: 2).
struct ParseOutcome {
  std::optional<ParsedArgs> args;
  int exit_code = 0;
  std::string out;
  std::string err;
};

// Parses the words after the program name.
ParseOutcome parse_args(const std::vector<std::string>& words);

// A rest-of-the-line argument without its one leading "--".
std::vector<std::string> clean_words(const std::vector<std::string>& words);
// The cleaned words joined with single blanks.
std::string joined_words(const std::vector<std::string>& words);

// The subcommand names in registration order (the order of `velmora --help`).
std::vector<std::string> subcommand_names();
// The setup commands drive no device and take only `--json` after their name.
bool is_setup_command(std::string_view name);
// The help text of a subcommand ("" when unknown).
std::string subcommand_help(std::string_view name);

// The help page of the top level (""), a subcommand, or a `targets` action.
std::string format_help(std::string_view cmd = {}, std::string_view action = {});

}  // namespace velmora::cli
