// The command grammar: what each command line parses to, or why it is refused.
#include "velmora/cli/grammar.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using velmora::cli::clean_words;
using velmora::cli::format_help;
using velmora::cli::is_setup_command;
using velmora::cli::joined_words;
using velmora::cli::parse_args;
using velmora::cli::ParsedArgs;
using velmora::cli::subcommand_help;
using velmora::cli::subcommand_names;
using velmora::cli::Value;

namespace {

using Words = std::vector<std::string>;
using Texts = std::vector<std::string>;
using Ints = std::vector<long long>;
using Groups = std::vector<std::vector<std::string>>;
// The value of a field that exists but was not given and has no default. That differs from a name
// the parser doesn't know: for adb_host, find() must return a pointer to this value, while an
// unknown name would give a null pointer.
const Value kNone = std::monostate{};

// One command line that must parse, with the result it must give. Rows are aggregates filled by
// position, so a new member belongs at the end, with a default, or the existing rows shift.
struct Accepted {
  // Doubles as the last part of the gtest test name, so it may hold only letters, digits and
  // underscores and must be unique in the table.
  const char* name;
  Words words;
  std::string cmd;
  // Pairs of field name and expected value. The list is partial: fields left out of a row are not
  // checked, so a row pins down just what it is about.
  std::vector<std::pair<std::string, Value>> fields;
  // The action after `targets`, such as "add". Other rows leave it empty, and the test compares it
  // for them too, so a command without actions must not set it.
  std::string targets_cmd = {};
};

// gtest finds this overload by argument-dependent lookup, so it has to stay in the namespace of
// Accepted. Without it a failing case would print the struct as raw bytes instead of its name.
void PrintTo(const Accepted& c, std::ostream* os) { *os << c.name; }

// Holds no state. It ties the test body to rows of type Accepted, and its name shows up in the
// test names, as in Grammar/AcceptedLines.ParsesTo/serial_before.
class AcceptedLines : public ::testing::TestWithParam<Accepted> {};

// Used for failure messages, not for comparing. std::visit needs the visitor to accept every
// alternative of Value, so a new alternative that none of these overloads takes stops the build
// here until one is added.
std::string show(const Value& v) {
  struct V {
    std::string operator()(std::monostate) const { return "None"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(long long n) const { return std::to_string(n); }
    // std::to_string prints six decimals, so 2.5 reads 2.500000. The comparison in the test is
    // exact, so two values that differ further down can fail and still look the same in the
    // message.
    std::string operator()(double d) const { return std::to_string(d); }
    std::string operator()(const std::string& s) const { return "'" + s + "'"; }
    // Quotes show where a word starts and ends, which keeps {"a b"} apart from {"a", "b"}. A space
    // follows each word, the last one included, so the second prints as ['a' 'b' ] and an empty
    // list as [].
    std::string operator()(const Texts& l) const {
      std::string s = "[";
      for (const auto& x : l) s += "'" + x + "' ";
      return s + "]";
    }
    std::string operator()(const Ints& l) const {
      std::string s = "[";
      for (auto x : l) s += std::to_string(x) + " ";
      return s + "]";
    }
    // Each inner list goes through the Texts overload, so the groups {k, v} and {k2, -1} print as
    // [['k' 'v' ]['k2' '-1' ]].
    std::string operator()(const Groups& g) const {
      std::string s = "[";
      for (const auto& l : g) s += (*this)(l);
      return s + "]";
    }
  };
  return std::visit(V{}, v);
}

// Runs once for each row of kAccepted. A success has to be complete: a parsed record, exit code 0
// and nothing on the error side.
TEST_P(AcceptedLines, ParsesTo) {
  const Accepted& c = GetParam();
  const auto outcome = parse_args(c.words);
  // Has to be an ASSERT, because the record is dereferenced below and an empty optional must end
  // the test first. The message carries the exit code and both texts, so a refused line shows its
  // usage error right in the test log.
  ASSERT_TRUE(outcome.args.has_value()) << "exit " << outcome.exit_code << "\n" << outcome.err << outcome.out;
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.err, "");
  const ParsedArgs& a = *outcome.args;
  EXPECT_EQ(a.cmd, c.cmd);
  EXPECT_EQ(a.targets_cmd, c.targets_cmd);
  for (const auto& [dest, expected] : c.fields) {
    const Value* got = a.find(dest);
    // Also an ASSERT, as the next line dereferences the pointer. It reports a misspelt or
    // unregistered field as missing, not as a wrong value.
    ASSERT_NE(got, nullptr) << "field " << dest << " missing";
    // Variants are equal only if they hold the same alternative, so the type in the row matters as
    // much as the number. time_limit is expected as 30LL and wait_timeout as 30.0; swapping the
    // two literals would fail although the numbers match.
    EXPECT_EQ(*got, expected) << "field " << dest << ": got " << show(*got) << ", want " << show(expected);
  }
}

// A shared flag given before the subcommand must survive that subcommand's own defaults, yet be
// replaced when repeated after it: `-s A info -s B` gives B. Once a rest-of-line field has its
// first word, later words are taken as they are: `shell -s X ls -s Y` gives serial X and command
// {ls, -s, Y}. A `--` that opens the rest stays in the list, but in `send-sms -- 123 -x` it comes
// before the number and is consumed, leaving the body {-x}. Negative numbers count as values, so
// `tap -5 10` needs no `--`.
const Accepted kAccepted[] = {
    // Shared flags before and after the subcommand name.
    {"serial_before", {"-s", "SER", "info"}, "info", {{"serial", "SER"}}},
    {"serial_after", {"info", "-s", "SER"}, "info", {{"serial", "SER"}}},
    {"serial_after_replaces_before", {"-s", "A", "info", "-s", "B"}, "info", {{"serial", "B"}}},
    {"serial_glued", {"-sSER", "info"}, "info", {{"serial", "SER"}}},
    {"serial_equals", {"--serial=SER", "info"}, "info", {{"serial", "SER"}}},
    {"serial_prefix_equals", {"--ser=SER", "info"}, "info", {{"serial", "SER"}}},
    {"port_before", {"--adb-port", "5038", "devices"}, "devices", {{"adb_port", 5038LL}}},
    {"port_after", {"devices", "--adb-port", "5038"}, "devices", {{"adb_port", 5038LL}}},
    {"defaults_of_shared_flags",
     {"devices"},
     "devices",
     {{"serial", kNone},
      {"adb_path", kNone},
      {"scrcpy_path", kNone},
      {"adb_host", kNone},
      {"adb_port", 5037LL},
      {"timeout", kNone},
      {"json", false}}},
    {"flag_before_survives_subcommand",
     {"--adb-host", "h", "--timeout", "2.5", "devices", "--json"},
     "devices",
     {{"adb_host", "h"}, {"timeout", 2.5}, {"json", true}}},
    {"timeout_with_exponent", {"--timeout", "1e1", "devices"}, "devices", {{"timeout", 10.0}}},
    {"json_before_setup", {"--json", "doctor"}, "doctor", {{"json", true}}},
    {"json_after_setup", {"doctor", "--json"}, "doctor", {{"json", true}}},
    {"serial_before_setup_is_kept_and_ignored", {"-s", "SER", "doctor"}, "doctor", {{"serial", "SER"}}},
    {"abbreviated_json", {"--jso", "doctor"}, "doctor", {{"json", true}}},
    {"abbreviated_json_in_subcommand", {"doctor", "--j"}, "doctor", {{"json", true}}},
    {"abbreviated_subcommand_option",
     {"fetch-tools", "--adb", "--fo"},
     "fetch-tools",
     {{"adb_only", true}, {"scrcpy_only", false}, {"force", true}}},
    // Exact matches win over longer options with that prefix.
    {"exact_wins_over_prefix",
     {"scrcpy", "--record", "x.mp4"},
     "scrcpy",
     {{"record", "x.mp4"}, {"record_format", kNone}}},
    {"prefix_of_longer_option", {"scrcpy", "--record-f", "mkv"}, "scrcpy", {{"record_format", "mkv"}}},
    {"scrcpy_switch_and_choice",
     {"scrcpy", "--no-stay-awake", "--keyboard", "uhid", "--display-id", "2"},
     "scrcpy",
     {{"no_stay_awake", true}, {"keyboard", "uhid"}, {"display_id", 2LL}, {"wait", false}}},
    // Saved targets.
    {"targets_list_json", {"targets", "list", "--json"}, "targets", {{"json", true}}, "list"},
    {"targets_add_json_before",
     {"--json", "targets", "add", "NAME", "usb", "SER"},
     "targets",
     {{"json", true}, {"name", "NAME"}, {"kind", "usb"}, {"address", "SER"}, {"remote_serial", kNone}},
     "add"},
    {"targets_add_remote_with_serial",
     {"targets", "add", "car", "remote", "10.0.0.9:5038", "emulator-1"},
     "targets",
     {{"kind", "remote"}, {"address", "10.0.0.9:5038"}, {"remote_serial", "emulator-1"}},
     "add"},
    {"targets_add_without_address", {"targets", "add", "n", "network"}, "targets", {{"address", kNone}}, "add"},
    {"targets_shared_flag_before_action", {"targets", "-s", "X", "list"}, "targets", {{"serial", "X"}}, "list"},
    {"targets_remove", {"targets", "remove", "old"}, "targets", {{"name", "old"}}, "remove"},
    {"targets_export", {"targets", "export", "t.json"}, "targets", {{"file", "t.json"}}, "export"},
    // The rest of the line.
    {"shell_dashdash_kept", {"shell", "--", "getprop", "x"}, "shell", {{"command", Texts{"--", "getprop", "x"}}}},
    {"shell_dashdash_ls", {"shell", "--", "ls", "-l"}, "shell", {{"command", Texts{"--", "ls", "-l"}}}},
    {"shell_option_after_command_is_a_word",
     {"shell", "id", "--su"},
     "shell",
     {{"command", Texts{"id", "--su"}}, {"su", false}}},
    {"shell_option_before_command", {"shell", "--su", "id"}, "shell", {{"command", Texts{"id"}}, {"su", true}}},
    {"shell_shared_flag_then_command",
     {"shell", "-s", "X", "ls", "-s", "Y"},
     "shell",
     {{"serial", "X"}, {"command", Texts{"ls", "-s", "Y"}}}},
    {"shell_without_words", {"shell"}, "shell", {{"command", Texts{}}, {"all", false}, {"batch", kNone}}},
    {"shell_batch",
     {"shell", "--batch", "cmds.txt", "--keep-going"},
     "shell",
     {{"batch", "cmds.txt"}, {"keep_going", true}, {"command", Texts{}}}},
    {"shell_all_with_command",
     {"shell", "--all", "--", "getprop", "ro.product.model"},
     "shell",
     {{"all", true}, {"command", Texts{"--", "getprop", "ro.product.model"}}}},
    {"shell_second_dashdash_is_a_word",
     {"shell", "--", "echo", "--"},
     "shell",
     {{"command", Texts{"--", "echo", "--"}}}},
    {"shell_negative_number_starts_command", {"shell", "-5"}, "shell", {{"command", Texts{"-5"}}}},
    {"text_negative_number", {"text", "--", "-5"}, "text", {{"words", Texts{"--", "-5"}}}},
    {"text_display_then_words",
     {"text", "--display", "2", "hello", "--display", "3"},
     "text",
     {{"display", 2LL}, {"words", Texts{"hello", "--display", "3"}}}},
    {"adb_args", {"adb", "devices", "-l"}, "adb", {{"adb_args", Texts{"devices", "-l"}}}},
    {"adb_args_dashdash",
     {"-s", "S", "adb", "--", "get-state"},
     "adb",
     {{"serial", "S"}, {"adb_args", Texts{"--", "get-state"}}}},
    {"adb_without_words", {"adb"}, "adb", {{"adb_args", Texts{}}}},
    {"search_query", {"search", "--", "--weird", "term"}, "search", {{"query", Texts{"--", "--weird", "term"}}}},
    {"send_sms_body_keeps_options",
     {"send-sms", "123", "hello", "--json", "world"},
     "send-sms",
     {{"number", "123"}, {"body", Texts{"hello", "--json", "world"}}, {"json", false}}},
    {"send_sms_without_body", {"send-sms", "123"}, "send-sms", {{"number", "123"}, {"body", Texts{}}}},
    {"send_sms_dashdash_before_number",
     {"send-sms", "--", "123", "-x"},
     "send-sms",
     {{"number", "123"}, {"body", Texts{"-x"}}}},
    // Negative numbers are values.
    {"tap_dashdash_negative", {"tap", "--", "-5", "10"}, "tap", {{"coords", Ints{-5, 10}}}},
    {"tap_negative", {"tap", "-5", "10"}, "tap", {{"coords", Ints{-5, 10}}}},
    {"tap_centre", {"tap"}, "tap", {{"coords", Ints{}}, {"display", kNone}}},
    {"tap_three_numbers_parse",
     {"tap", "1", "2", "3", "--display", "1"},
     "tap",
     {{"coords", Ints{1, 2, 3}}, {"display", 1LL}}},
    {"brightness_negative_step",
     {"brightness", "--step", "-20"},
     "brightness",
     {{"step", -20LL}, {"fraction", kNone}, {"get", false}}},
    {"brightness_fraction", {"brightness", "0.5"}, "brightness", {{"fraction", 0.5}}},
    {"wait_negative_decimal", {"wait", "-.5"}, "wait", {{"seconds", -0.5}}},
    {"swipe",
     {"swipe", "1", "2", "3", "-4"},
     "swipe",
     {{"x1", 1LL}, {"y1", 2LL}, {"x2", 3LL}, {"y2", -4LL}, {"ms", 200LL}}},
    // Defaults of the subcommands.
    {"ls_default_path", {"ls"}, "ls", {{"path", "/sdcard"}}},
    {"mount_rw_default_path", {"mount-rw"}, "mount-rw", {{"path", "/"}}},
    {"tcpip_default_port", {"tcpip"}, "tcpip", {{"port", 5555LL}}},
    {"wireless_port", {"wireless", "5556"}, "wireless", {{"port", 5556LL}}},
    {"reboot_defaults", {"reboot"}, "reboot", {{"mode", kNone}, {"wait", false}, {"wait_timeout", 180.0}}},
    {"reboot_mode_wait",
     {"reboot", "recovery", "--wait", "--wait-timeout", "30"},
     "reboot",
     {{"mode", "recovery"}, {"wait", true}, {"wait_timeout", 30.0}}},
    {"call_log_limit", {"call-log"}, "call-log", {{"limit", 20LL}}},
    {"record_defaults",
     {"record", "out.mp4"},
     "record",
     {{"path", "out.mp4"}, {"time_limit", 30LL}, {"continuous", false}, {"size", kNone}}},
    {"displays_method_default", {"displays"}, "displays", {{"method", "auto"}}},
    {"logcat_defaults",
     {"logcat"},
     "logcat",
     {{"filter", kNone}, {"buffer", kNone}, {"format", "threadtime"}, {"tail", kNone}, {"dump", false}}},
    {"logcat_repeatable",
     {"logcat", "--filter", "A:I", "--filter", "B:W", "--buffer", "crash", "--tail", "5"},
     "logcat",
     {{"filter", Texts{"A:I", "B:W"}}, {"buffer", Texts{"crash"}}, {"tail", 5LL}}},
    {"start_activity_extras",
     {"start-activity", "p/.A", "--es", "k", "v", "--ez", "b", "true", "--es", "k2", "-1"},
     "start-activity",
     {{"component", "p/.A"}, {"es", Groups{{"k", "v"}, {"k2", "-1"}}}, {"ez", Groups{{"b", "true"}}}, {"ei", kNone}}},
    {"rm_recursive", {"rm", "-r", "a", "b"}, "rm", {{"recursive", true}, {"paths", Texts{"a", "b"}}}},
    {"mv_force_between_positionals", {"mv", "a", "-f", "b"}, "mv", {{"src", "a"}, {"dst", "b"}, {"force", true}}},
    {"positionals_around_shared_flag",
     {"push", "a", "-s", "X", "b"},
     "push",
     {{"local", "a"}, {"remote", "b"}, {"serial", "X"}}},
    {"forward_one_spec", {"forward", "tcp:1"}, "forward", {{"local", "tcp:1"}, {"remote", kNone}}},
    {"reverse_no_wait",
     {"reverse", "tcp:1", "tcp:2", "--no-wait"},
     "reverse",
     {{"remote", "tcp:1"}, {"local", "tcp:2"}, {"no_wait", true}, {"remove", kNone}}},
    {"key_several",
     {"key", "home", "back", "--longpress"},
     "key",
     {{"keys", Texts{"home", "back"}}, {"longpress", true}}},
    {"health_output", {"health", "-o", "out.txt", "--full"}, "health", {{"output", "out.txt"}, {"full", true}}},
    {"health_output_glued", {"build-info", "-oout.txt"}, "build-info", {{"output", "out.txt"}, {"full", false}}},
    {"serve_port_and_adb_port",
     {"serve", "--port", "6000", "--adb-port", "5040"},
     "serve",
     {{"port", 6000LL}, {"adb_port", 5040LL}}},
    {"deploy_serve",
     {"deploy-serve", "h1", "h2", "-u", "DOM\\admin", "--ssl"},
     "deploy-serve",
     {{"hosts", Texts{"h1", "h2"}},
      {"user", "DOM\\admin"},
      {"port", 5037LL},
      {"winrm_port", kNone},
      {"ssl", true},
      {"password", kNone}}},
    {"disconnect_without_hostport", {"disconnect"}, "disconnect", {{"hostport", kNone}}},
    {"getprop_name", {"getprop", "ro.x"}, "getprop", {{"name", "ro.x"}}},
    {"on_off", {"wifi", "off"}, "wifi", {{"state", "off"}}},
    {"single_dash_is_a_value", {"push", "-", "/sdcard/x"}, "push", {{"local", "-"}}},
};

// The lambda names each case after its row instead of its index, so inserting a row doesn't rename
// the others and one case can be picked with a filter. gtest stops at startup if a name repeats or
// has a character it doesn't allow, such as a dash.
INSTANTIATE_TEST_SUITE_P(Grammar, AcceptedLines, ::testing::ValuesIn(kAccepted),
                         [](const auto& info) { return std::string(info.param.name); });

// One command line that must be refused, and the exact words of the refusal.
struct Refused {
  const char* name;
  Words words;
  std::string message;  // the part of the error line naming the problem
  // The parser that found the problem, as its usage line names it: "velmora" for the top level,
  // "velmora tap" for a subcommand, "velmora targets add" for an action. Rows that fail before a
  // subcommand takes over keep the default.
  std::string prog = "velmora";
};

// A separate overload is needed because the one for Accepted doesn't take this type.
void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

// A parameterized suite has one parameter type, so refused lines need a fixture of their own.
class RefusedLines : public ::testing::TestWithParam<Refused> {};

// The error text is checked at both ends: it must start with the usage of the right parser and
// finish with the expected error line. What lies between, such as wrapped usage text, is left
// free.
TEST_P(RefusedLines, EndWithUsageError) {
  const Refused& c = GetParam();
  const auto outcome = parse_args(c.words);
  EXPECT_FALSE(outcome.args.has_value());
  EXPECT_EQ(outcome.exit_code, 2);
  // Usage errors go to err alone. The out text is for help and version output, which come with
  // exit code 0.
  EXPECT_EQ(outcome.out, "");
  // The usage line of the parser that found the problem, then one error line.
  EXPECT_EQ(outcome.err.rfind("usage: " + c.prog + " ", 0), 0u) << outcome.err;
  // For tap_not_a_number this gives "velmora tap: error: argument XY: invalid int value: 'x'" and
  // a newline. The newline is part of the match, so nothing may follow the error line.
  const std::string line = c.prog + ": error: " + c.message + "\n";
  // Guards the subtraction below. Sizes are unsigned, so an err shorter than the line would wrap
  // round to a huge position and substr would throw instead of giving a readable failure.
  ASSERT_GE(outcome.err.size(), line.size()) << outcome.err;
  EXPECT_EQ(outcome.err.substr(outcome.err.size() - line.size()), line) << outcome.err;
}

// Who reports a problem depends on where the word stands: a bad --adb-port before `devices` is
// reported by "velmora", after it by "velmora devices". An abbreviation is refused when several
// options share it, so --rec fails in scrcpy, while --record is an exact match and passes.
// Subcommand names can't be shortened at all. An unknown option is reported without the word after
// it: `doctor -s SER` names just -s. Number checks are strict: hexadecimal, inf, nan and the
// overflowing 1e999 are all refused.
const Refused kRefused[] = {
    {"no_words", {}, "the following arguments are required: COMMAND"},
    {"only_flags", {"--json"}, "the following arguments are required: COMMAND"},
    {"unknown_subcommand", {"frobnicate"}, "argument COMMAND: invalid choice: 'frobnicate' (see: velmora --help)"},
    {"ambiguous_prefix", {"--adb-p", "5", "devices"}, "ambiguous option: --adb-p could match --adb-path, --adb-port"},
    {"ambiguous_prefix_in_subcommand",
     {"scrcpy", "--rec", "x"},
     "ambiguous option: --rec could match --record, --record-format",
     "velmora scrcpy"},
    {"ambiguous_shell_prefix",
     {"shell", "--s", "id"},
     "ambiguous option: --s could match --serial, --scrcpy-path, --su",
     "velmora shell"},
    {"unknown_option", {"--frob", "devices"}, "unrecognized arguments: --frob"},
    {"shared_flag_after_setup_command", {"doctor", "-s", "SER"}, "unrecognized arguments: -s", "velmora doctor"},
    {"adb_port_after_setup_command",
     {"gui", "--adb-port", "5038"},
     "unrecognized arguments: --adb-port",
     "velmora gui"},
    {"option_after_targets_add",
     {"targets", "add", "NAME", "usb", "SER", "--json"},
     "unrecognized arguments: --json",
     "velmora targets add"},
    {"shared_flag_after_targets_list",
     {"targets", "list", "-s", "X"},
     "unrecognized arguments: -s",
     "velmora targets list"},
    {"targets_without_action",
     {"targets"},
     "the following arguments are required: {list,add,remove,export,import}",
     "velmora targets"},
    {"targets_unknown_action",
     {"targets", "show"},
     "argument {list,add,remove,export,import}: invalid choice: 'show' (choose from 'list', 'add', 'remove', "
     "'export', 'import')",
     "velmora targets"},
    {"targets_add_bad_kind",
     {"targets", "add", "n", "bluetooth"},
     "argument kind: invalid choice: 'bluetooth' (choose from 'usb', 'network', 'remote')",
     "velmora targets add"},
    {"targets_add_too_many",
     {"targets", "add", "n", "usb", "a", "b", "c"},
     "unrecognized arguments: c",
     "velmora targets add"},
    {"mutually_exclusive",
     {"fetch-tools", "--adb-only", "--scrcpy-only"},
     "argument --scrcpy-only: not allowed with argument --adb-only",
     "velmora fetch-tools"},
    {"mutually_exclusive_reversed",
     {"fetch-tools", "--scrcpy-only", "--adb-only"},
     "argument --adb-only: not allowed with argument --scrcpy-only",
     "velmora fetch-tools"},
    {"reboot_mode_not_a_choice",
     {"reboot", "now"},
     "argument mode: invalid choice: 'now' (choose from 'recovery', 'bootloader', 'sideload', 'fastboot')",
     "velmora reboot"},
    {"tap_not_a_number", {"tap", "x"}, "argument XY: invalid int value: 'x'", "velmora tap"},
    {"deploy_serve_without_user",
     {"deploy-serve", "HOST"},
     "the following arguments are required: -u/--user",
     "velmora deploy-serve"},
    {"deploy_serve_without_anything",
     {"deploy-serve"},
     "the following arguments are required: hosts, -u/--user",
     "velmora deploy-serve"},
    {"port_not_a_number", {"--adb-port", "0x10", "devices"}, "argument --adb-port: invalid int value: '0x10'"},
    {"port_fraction",
     {"devices", "--adb-port", "5037.5"},
     "argument --adb-port: invalid int value: '5037.5'",
     "velmora devices"},
    {"timeout_inf", {"--timeout", "inf", "devices"}, "argument --timeout: invalid float value: 'inf'"},
    {"timeout_nan", {"--timeout", "nan", "devices"}, "argument --timeout: invalid float value: 'nan'"},
    {"timeout_overflow", {"--timeout", "1e999", "devices"}, "argument --timeout: invalid float value: '1e999'"},
    {"timeout_hex", {"--timeout", "0x1p3", "devices"}, "argument --timeout: invalid float value: '0x1p3'"},
    {"brightness_infinity",
     {"brightness", "infinity"},
     "argument fraction: invalid float value: 'infinity'",
     "velmora brightness"},
    {"wait_timeout_nan",
     {"reboot", "--wait-timeout", "NaN"},
     "argument --wait-timeout: invalid float value: 'NaN'",
     "velmora reboot"},
    {"missing_value", {"-s"}, "argument -s/--serial: expected one argument"},
    {"value_looks_like_option",
     {"logcat", "--grep", "--dump"},
     "argument --grep: expected one argument",
     "velmora logcat"},
    {"pair_needs_two_words",
     {"start-activity", "p/.A", "--es", "k"},
     "argument --es: expected 2 arguments",
     "velmora start-activity"},
    {"switch_with_value", {"--json=1", "doctor"}, "argument --json: ignored explicit argument '1'"},
    {"missing_positional", {"push", "a"}, "the following arguments are required: remote", "velmora push"},
    {"missing_list_positional", {"mkdir"}, "the following arguments are required: PATH", "velmora mkdir"},
    {"too_many_positionals", {"push", "a", "b", "c"}, "unrecognized arguments: c", "velmora push"},
    {"on_off_choice",
     {"wifi", "maybe"},
     "argument state: invalid choice: 'maybe' (choose from 'on', 'off')",
     "velmora wifi"},
    {"displays_method",
     {"displays", "--method", "x"},
     "argument --method: invalid choice: 'x' (choose from 'auto', 'adb', 'scrcpy')",
     "velmora displays"},
    {"unknown_option_before_rest", {"shell", "--bogus", "id"}, "unrecognized arguments: --bogus", "velmora shell"},
    {"short_cluster_with_unknown",
     {"rm", "-rf", "x"},
     "argument -r/--recursive: ignored explicit argument 'f'",
     "velmora rm"},
    {"version_after_subcommand", {"doctor", "-V"}, "unrecognized arguments: -V", "velmora doctor"},
    {"subcommand_words_are_not_abbreviated", {"doc"}, "argument COMMAND: invalid choice: 'doc' (see: velmora --help)"},
};

// The names need to be unique within this table only, since the suite name already separates them
// from the accepted rows.
INSTANTIATE_TEST_SUITE_P(Grammar, RefusedLines, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

// The subcommands, as `velmora --help` must list them.
const Texts kOrder = {"doctor",
                      "fetch-tools",
                      "upgrade-tools",
                      "self-update",
                      "shortcut",
                      "gui",
                      "devices",
                      "info",
                      "connect",
                      "disconnect",
                      "pair",
                      "tcpip",
                      "wireless",
                      "discover",
                      "restart-server",
                      "wait",
                      "state",
                      "serialno",
                      "ip",
                      "targets",
                      "shell",
                      "adb",
                      "logcat",
                      "logcat-clear",
                      "bugreport",
                      "push",
                      "pull",
                      "ls",
                      "mkdir",
                      "touch",
                      "rm",
                      "mv",
                      "cp",
                      "stat",
                      "edit",
                      "install",
                      "uninstall",
                      "packages",
                      "clear",
                      "start",
                      "stop",
                      "start-activity",
                      "activity",
                      "grant",
                      "revoke",
                      "close-apps",
                      "screenshot",
                      "record",
                      "displays",
                      "scrcpy",
                      "screen",
                      "key",
                      "text",
                      "scroll",
                      "tap",
                      "swipe",
                      "media",
                      "brightness",
                      "notifications",
                      "wifi",
                      "bluetooth",
                      "airplane",
                      "hotspot",
                      "mobile-data",
                      "settings",
                      "open",
                      "search",
                      "camera",
                      "gallery",
                      "calculator",
                      "battery",
                      "health",
                      "build-info",
                      "getprop",
                      "dial",
                      "call",
                      "end-call",
                      "answer",
                      "call-state",
                      "call-log",
                      "sms",
                      "send-sms",
                      "phone-support",
                      "root",
                      "unroot",
                      "remount",
                      "mount-rw",
                      "disable-verity",
                      "enable-verity",
                      "reboot",
                      "forward",
                      "reverse",
                      "serve",
                      "deploy-serve"};

// Compares whole vectors, so a missing, extra or moved name fails. A new subcommand has to be
// added to kOrder at the same position and the count raised.
TEST(Grammar, RegistersTheSubcommandsInOrder) {
  // Checks the expected list itself. Without it, a name dropped from both the list and the grammar
  // would go unnoticed.
  EXPECT_EQ(kOrder.size(), 94u);
  EXPECT_EQ(subcommand_names(), kOrder);
}

// Help counts as a finished request, not a parsed command: no record, exit code 0 and the text in
// out.
TEST(Grammar, TopLevelHelpListsTheSubcommandsInOrderWithTheirHelp) {
  const auto outcome = parse_args({"--help"});
  EXPECT_FALSE(outcome.args);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.err, "");
  const std::string& help = outcome.out;
  EXPECT_EQ(help.rfind("usage: velmora ", 0), 0u);
  EXPECT_NE(help.find("Android ADB + scrcpy device toolkit (automotive & general)."), std::string::npos);
  EXPECT_NE(help.find("device serial, or host:port for a network device"), std::string::npos);
  // Where the next search starts. It moves forward with each name found, which is what turns a
  // plain search into a check of the order.
  std::size_t at = 0;
  for (const auto& name : kOrder) {
    // The newline and four spaces tie the match to the start of an entry, so a name mentioned
    // inside some help sentence doesn't count. The space at the end keeps "call" from matching
    // "call-state" and "logcat" from matching "logcat-clear".
    const auto found = help.find("\n    " + name + " ", at);
    // Stops at the first failure, because `at` can't be moved on from npos: npos + 1 wraps to 0
    // and the later searches would start again from the top.
    ASSERT_NE(found, std::string::npos) << name << " missing or out of order";
    at = found + 1;
  }
  EXPECT_NE(help.find("report whether adb/scrcpy were found"), std::string::npos);
  EXPECT_NE(help.find("find Android 11+ Wireless-debugging devices on the LAN (adb mdns services)"), std::string::npos);
  // The help flag takes effect as soon as it is met, so the word after it changes nothing and the
  // top-level text comes back, not that of doctor.
  EXPECT_EQ(parse_args({"-h", "doctor"}).out, help);
}

// Walks through kOrder, so a subcommand added there is covered here without further work, except
// that a new setup command must also join the list below.
TEST(Grammar, EverySubcommandHasHelpAndTheRightSharedFlags) {
  for (const auto& name : kOrder) {
    // Adds the subcommand's name to each failure in this pass of the loop. Most of the checks
    // below don't say which name they were running.
    SCOPED_TRACE(name);
    const auto help = parse_args({name, "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_FALSE(help.args);
    // The space after the name makes this the full name: the usage of "call-state" would not pass
    // for "call".
    EXPECT_EQ(help.out.rfind("usage: velmora " + name + " ", 0), 0u) << help.out;
    EXPECT_NE(help.out.find(subcommand_help(name)), std::string::npos);
    // Gives the search above its meaning, since an empty string is found in any text.
    EXPECT_FALSE(subcommand_help(name).empty());
    EXPECT_EQ(help.out, format_help(name));

    // Every parser takes --json after its name; only device commands take
    // the other shared flags there.
    const auto json = parse_args({name, "--json", "--help"});
    // The line ends in --help so that it can succeed for each subcommand. `push --json` alone
    // would be refused for its missing positionals, which says nothing about the flag.
    EXPECT_EQ(json.exit_code, 0) << json.err;
    // Relies on words being handled from left to right: a setup command must refuse -s before it
    // reaches --help, otherwise the exit code would be 0 for both kinds.
    const auto serial = parse_args({name, "-s", "SER", "--help"});
    // Spelled out by hand, so that is_setup_command is compared with an independent list and not
    // with itself. A new setup command has to be added here as well.
    const bool setup = name == "doctor" || name == "fetch-tools" || name == "upgrade-tools" || name == "self-update" ||
                       name == "shortcut" || name == "gui" || name == "deploy-serve";
    EXPECT_EQ(is_setup_command(name), setup);
    EXPECT_EQ(serial.exit_code, setup ? 2 : 0) << serial.err;
    // The help text must agree with the parser: --adb-port is listed exactly where the shared
    // flags are accepted after the name.
    EXPECT_EQ(help.out.find("--adb-port") != std::string::npos, !setup);
  }
}

// Actions of `targets` are a second level of parsers, each with its own usage line and help. The
// rest of the test looks at how single options are written in the help.
TEST(Grammar, HelpOfTargetActionsAndSubcommandOptions) {
  const auto add = parse_args({"targets", "add", "-h"});
  EXPECT_EQ(add.exit_code, 0);
  EXPECT_NE(add.out.find("usage: velmora targets add "), std::string::npos);
  EXPECT_NE(add.out.find("save a target: usb [SERIAL] | network HOST[:PORT] | remote ADBHOST[:PORT] [SERIAL]"),
            std::string::npos);
  EXPECT_NE(add.out.find("remote: the device's serial on that server"), std::string::npos);
  // The second argument picks the action. The text must be the same whether it is asked for
  // directly or through -h on the command line.
  EXPECT_EQ(add.out, format_help("targets", "add"));

  const auto targets = parse_args({"targets", "--help"});
  for (const char* action : {"list", "add", "remove", "export", "import"})
    EXPECT_NE(targets.out.find(std::string("\n    ") + action + " "), std::string::npos) << action;

  const auto logcat = format_help("logcat");
  EXPECT_NE(logcat.find("--filter TAG:LEVEL"), std::string::npos);
  EXPECT_NE(logcat.find("--tail N"), std::string::npos);
  EXPECT_NE(logcat.find("--grep REGEX"), std::string::npos);
  // The usage lines at the top mention the options too. Starting both searches at the options
  // heading compares the order of the listed entries, not the order in the usage. If the heading
  // were gone, both searches would return npos and the comparison would fail.
  const auto options = logcat.find("\noptions:\n");
  EXPECT_LT(logcat.find("--serial", options), logcat.find("--tag", options));  // shared flags first
  const auto fetch = format_help("fetch-tools");
  // One pair of brackets with a bar shows that the two switches exclude each other, which matches
  // the mutually_exclusive rows among the refused lines.
  EXPECT_NE(fetch.find("[--adb-only | --scrcpy-only]"), std::string::npos);
  const auto deploy = format_help("deploy-serve");
  // An optional flag would be written [-u USER], with a bracket instead of a space before the
  // dash, so the leading space in the pattern is what proves the flag is shown as required.
  EXPECT_NE(deploy.find(" -u USER"), std::string::npos);  // required: no brackets
  // The repeated form stands for one or more hosts, in line with the refused row where
  // deploy-serve without any host reports it as missing.
  EXPECT_NE(deploy.find("hosts [hosts ...]"), std::string::npos);
}

// The counterpart of `shell --help`, which does print help. After `ls` has begun the command,
// --help belongs to it and must reach the device command unchanged.
TEST(Grammar, HelpInsideTheRestOfTheLineIsAWord) {
  const auto outcome = parse_args({"shell", "ls", "--help"});
  ASSERT_TRUE(outcome.args);
  // The extra parentheses are needed: the preprocessor doesn't treat braces as grouping, so the
  // comma inside them would split the macro's arguments.
  EXPECT_EQ(outcome.args->words("command"), (Texts{"ls", "--help"}));
}

TEST(Grammar, VersionFlag) {
  // Covers the short form, the long form, an abbreviation and a flag that comes after another
  // option with its value. In the last one the version ends parsing before `doctor` is reached.
  // The flag belongs to the top level alone; `doctor -V` is among the refused lines.
  for (const Words& words : {Words{"-V"}, Words{"--version"}, Words{"--vers"}, Words{"-s", "X", "-V", "doctor"}}) {
    const auto outcome = parse_args(words);
    EXPECT_FALSE(outcome.args);
    EXPECT_EQ(outcome.exit_code, 0);
    // Holds the version as a literal, so it has to be changed together with the version the
    // program reports.
    EXPECT_EQ(outcome.out, "velmora 2.2.2\n");
    EXPECT_EQ(outcome.err, "");
  }
}

// The parser keeps a `--` that opens the rest of the line, and these helpers take it off. Just one
// is removed, so a command that needs a `--` of its own can still get it by writing two.
TEST(Grammar, CleaningTheRestOfTheLine) {
  EXPECT_EQ(clean_words({"--", "getprop", "ro.build.version.release"}), (Texts{"getprop", "ro.build.version.release"}));
  EXPECT_EQ(clean_words({"--", "--", "x"}), (Texts{"--", "x"}));  // only the first
  EXPECT_EQ(clean_words({"id", "--"}), (Texts{"id", "--"}));      // only a leading one
  // The whole word has to be `--`; merely starting with two dashes is not enough.
  EXPECT_EQ(clean_words({"---"}), (Texts{"---"}));
  EXPECT_EQ(clean_words({}), Texts{});
  // Drops the leading `--` in the same way, then puts one space between the words.
  EXPECT_EQ(joined_words({"--", "ls", "-l"}), "ls -l");
  EXPECT_EQ(joined_words({"--", "-5"}), "-5");
  // An empty word is kept and still gets its separator, so "" and "x" give a space followed by x.
  EXPECT_EQ(joined_words({"", "x"}), " x");
  // With nothing left after the `--` the result is an empty string, not an error.
  EXPECT_EQ(joined_words({"--"}), "");
}

// Reads one record through the typed accessors and covers the three states a name can be in: set,
// known but without a value, and unknown.
TEST(Grammar, ParsedRecordAccessors) {
  const auto outcome = parse_args({"-s", "S", "tap", "1", "2"});
  ASSERT_TRUE(outcome.args);
  const ParsedArgs& a = *outcome.args;
  EXPECT_EQ(a.text("serial"), "S");
  EXPECT_FALSE(a.text("adb_host").has_value());
  // False because the field holds no value, even though the name is known. find() is the call that
  // tells the two apart.
  EXPECT_FALSE(a.has("adb_host"));
  // True although the port was not on the command line: a default counts as a value. So has()
  // can't be used to ask whether the user typed an option.
  EXPECT_TRUE(a.has("adb_port"));
  EXPECT_EQ(a.integer("adb_port"), 5037);
  EXPECT_FALSE(a.flag("json"));
  EXPECT_EQ(a.integers("coords"), (Ints{1, 2}));
  // An absent number comes back as an empty optional, not as 0, which keeps it apart from a
  // display numbered 0.
  EXPECT_FALSE(a.integer("display").has_value());
  // Unknown names are not an error here: has() says false and words() returns an empty list. A
  // misspelt name therefore looks the same as an option that was not given.
  EXPECT_FALSE(a.has("nonexistent"));
  EXPECT_EQ(a.words("nonexistent"), Texts{});
}

}  // namespace
