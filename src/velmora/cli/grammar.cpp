/*
 * Turns the words of a command line into typed fields, a help page or a usage error, all driven by
 * one tree of tables. parse_args starts a LevelParser on the top of the tree; at the first word
 * that is not an option it hands the remaining words to a second LevelParser for that subcommand,
 * and both write into the same ParsedArgs. The usage and help texts are made from the same tables.
 * A subcommand's options are filled in when it is first looked up, so its tables must be reached
 * through find_action or complete. Help, version and errors leave the recursion as exceptions,
 * which parse_args turns into text and an exit code.
 */
#include "velmora/cli/grammar.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

#include "velmora/util/text.h"

#include "velmora/cli/commands.h"
#include "velmora/version.h"

namespace velmora::cli {

// ---------------------------------------------------------------------------
// The parsed record.

const Value* ParsedArgs::find(std::string_view dest) const {
  // The pointer refers into fields, so it holds only as long as that entry stays. Null means that
  // nothing was stored under this name, not even a default.
  auto it = fields.find(dest);
  return it == fields.end() ? nullptr : &it->second;
}

// A field holding std::monostate counts as absent, like one that was not stored. A stored default
// counts as present, so this does not tell whether the user typed the option.
bool ParsedArgs::has(std::string_view dest) const {
  const Value* v = find(dest);
  return v && !std::holds_alternative<std::monostate>(*v);
}

// False for a missing field and for one of another type, so callers can ask for a switch that the
// current subcommand does not have.
bool ParsedArgs::flag(std::string_view dest) const {
  const Value* v = find(dest);
  return v && std::holds_alternative<bool>(*v) && std::get<bool>(*v);
}

// The typed getters do not convert. Asking for the text of adb_port, which is stored as a long
// long, gives nullopt and not "5037".
std::optional<std::string> ParsedArgs::text(std::string_view dest) const {
  const Value* v = find(dest);
  if (v && std::holds_alternative<std::string>(*v)) return std::get<std::string>(*v);
  return std::nullopt;
}

// A default answers just like a typed value: without --adb-port on the line, adb_port still reads
// 5037.
std::optional<long long> ParsedArgs::integer(std::string_view dest) const {
  const Value* v = find(dest);
  if (v && std::holds_alternative<long long>(*v)) return std::get<long long>(*v);
  return std::nullopt;
}

// Whole numbers are not widened to double. A default for a decimal option must therefore be
// written as a double, as the 180.0 of --wait-timeout is.
std::optional<double> ParsedArgs::decimal(std::string_view dest) const {
  const Value* v = find(dest);
  if (v && std::holds_alternative<double>(*v)) return std::get<double>(*v);
  return std::nullopt;
}

// An empty result stands for a missing field, a field of another type and a list without words
// alike.
std::vector<std::string> ParsedArgs::words(std::string_view dest) const {
  const Value* v = find(dest);
  if (v && std::holds_alternative<std::vector<std::string>>(*v)) return std::get<std::vector<std::string>>(*v);
  return {};
}

// Filled by positionals that take several whole numbers, such as the coordinates of tap.
std::vector<long long> ParsedArgs::integers(std::string_view dest) const {
  const Value* v = find(dest);
  if (v && std::holds_alternative<std::vector<long long>>(*v)) return std::get<std::vector<long long>>(*v);
  return {};
}

// One inner list for each use of a pairs() option: --es a 1 --es b 2 gives {a, 1} and {b, 2}, in
// the order typed.
std::vector<std::vector<std::string>> ParsedArgs::groups(std::string_view dest) const {
  const Value* v = find(dest);
  if (v && std::holds_alternative<std::vector<std::vector<std::string>>>(*v))
    return std::get<std::vector<std::vector<std::string>>>(*v);
  return {};
}

// Removes one leading "--", which LevelParser::run can leave in front of a Rest positional. Later
// ones belong to the command itself: -- ls -- x becomes ls -- x.
std::vector<std::string> clean_words(const std::vector<std::string>& words) {
  if (!words.empty() && words.front() == "--") return {words.begin() + 1, words.end()};
  return words;
}

// Puts single blanks between the words and adds no quotes, so the word boundaries are lost: echo
// and "a b" come out as echo a b.
std::string joined_words(const std::vector<std::string>& words) {
  std::string out;
  const auto cleaned = clean_words(words);
  for (std::size_t i = 0; i < cleaned.size(); ++i) {
    if (i) out += ' ';
    out += cleaned[i];
  }
  return out;
}

namespace {

// ---------------------------------------------------------------------------
// The grammar tables.

enum class Kind { Switch, Text, Int, Decimal, Help, Version };
// How many words a positional may take. Rest also changes the reading of the line: once its words
// begin, options are no longer recognised.
enum class Nargs { One, Optional, OneOrMore, ZeroOrMore, Rest };

// One option of a parser. The setters return the object itself, so that a table line can chain
// them behind the call that added the option.
struct Opt {
  std::string short_flag;  // "-s" or ""
  std::string long_flag;   // "--serial"
  // The key in ParsedArgs::fields. A top-level option and a subcommand option with the same dest
  // write to the same field, and this is how the later one replaces the earlier.
  std::string dest;
  std::string help;
  std::string metavar;
  Kind kind = Kind::Text;
  std::vector<std::string> choices;
  Value def;              // stored when the parser starts, unless suppressed
  bool suppress = false;  // no default: stored only when given
  bool append = false;    // repeatable, collected in a list
  // The number of words one use takes from the line. LevelParser::consume treats 2 as a group and
  // adds it to a list of groups.
  int nvals = 1;
  bool required = false;

  Opt& meta(std::string m) {
    metavar = std::move(m);
    return *this;
  }
  Opt& one_of(std::vector<std::string> c) {
    choices = std::move(c);
    return *this;
  }
  // The value is stored as it is, without conversion or a check against choices, so its type must
  // be the one that the matching getter reads.
  Opt& defaults(Value v) {
    def = std::move(v);
    return *this;
  }
  // Leaves def untouched and only keeps it from being stored, so the order of this call and
  // defaults does not matter.
  Opt& no_default() {
    suppress = true;
    return *this;
  }
  Opt& repeat() {
    append = true;
    return *this;
  }
  Opt& pairs() {
    nvals = 2;
    append = true;
    return *this;
  }
  Opt& needed() {
    required = true;
    return *this;
  }

  // False for switches, help and version, which stand alone. The usage texts use it to decide on a
  // value name, and find_option to decide how to read -xyz.
  bool takes_value() const { return kind == Kind::Text || kind == Kind::Int || kind == Kind::Decimal; }
  std::string display() const {
    if (short_flag.empty()) return long_flag;
    if (long_flag.empty()) return short_flag;
    return short_flag + "/" + long_flag;
  }
  // The name shown for the value: the metavar if set, else the choices in braces, else the dest in
  // capitals. Thus max_size is shown as MAX_SIZE, and mp4 and mkv as {mp4,mkv}.
  std::string value_name() const {
    if (!metavar.empty()) return metavar;
    if (!choices.empty()) {
      std::string s = "{";
      for (std::size_t i = 0; i < choices.size(); ++i) s += (i ? "," : "") + choices[i];
      return s + "}";
    }
    std::string s = dest;
    // The parameter is unsigned char because std::toupper is undefined for negative values other
    // than EOF.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
  }
};

// One positional. Unlike an option it has no required or suppress switch; both questions are
// settled by nargs.
struct Pos {
  std::string dest;
  std::string metavar;
  std::string help;
  Kind kind = Kind::Text;
  Nargs nargs = Nargs::One;
  std::vector<std::string> choices;
  Value def;

  Pos& meta(std::string m) {
    metavar = std::move(m);
    return *this;
  }
  Pos& one_of(std::vector<std::string> c) {
    choices = std::move(c);
    return *this;
  }
  Pos& defaults(Value v) {
    def = std::move(v);
    return *this;
  }

  // Works like Opt::value_name, but the dest is shown as written, not in capitals.
  std::string name() const {
    if (!metavar.empty()) return metavar;
    if (!choices.empty()) {
      std::string s = "{";
      for (std::size_t i = 0; i < choices.size(); ++i) s += (i ? "," : "") + choices[i];
      return s + "}";
    }
    return dest;
  }
  // The name in error messages: the shown name, or the field for a choice.
  std::string error_name() const { return metavar.empty() ? dest : metavar; }
  // The other three kinds may end up with no words, and store_defaults gives their fields a value
  // for that case.
  bool required() const { return nargs == Nargs::One || nargs == Nargs::OneOrMore; }
};

// A node of the grammar tree: the program itself, a subcommand, or an action such as targets add.
// The order of opts and pos matters, since help lists them in this order and the words are shared
// out along pos.
struct Parser {
  std::string name;
  std::string prog;
  std::string help;         // the line in the parent's listing
  std::string description;  // the text under the usage line
  // Marks the commands added by setup_cmd; is_setup_command reads it. It is set at once and not
  // deferred.
  bool setup = false;
  std::vector<Opt> opts;
  std::vector<Pos> pos;
  // Pairs of field names, not of flags: adb_only and not --adb-only. A name spelled as a flag
  // would match nothing, and the rule would silently have no effect.
  std::vector<std::pair<std::string, std::string>> exclusive;  // dests
  std::vector<Parser> actions;
  // LevelParser::dispatch compares this with "cmd" to choose between the cmd and targets_cmd
  // members of ParsedArgs.
  std::string action_dest;
  std::string action_metavar;
  std::string actions_title;
  // A subcommand's own options and positionals, added on first use: a run
  // reads the names of all subcommands but the grammar of one at most.
  std::function<void(Parser&)> rest;
  // A once_flag can be neither copied nor moved. Holding it through a pointer lets a Parser live
  // in a vector and be returned by value.
  std::shared_ptr<std::once_flag> rest_added;

  // Takes "-s/--serial", "--json" or "-x" and derives the field name from the long flag where
  // there is one: "--adb-path" becomes adb_path. The reference returned points into opts, so use
  // it before adding the next option, which may move them.
  Opt& option(const std::string& flags, Kind kind, std::string help_text = {}) {
    Opt o;
    const auto slash = flags.find('/');
    if (slash != std::string::npos) {
      o.short_flag = flags.substr(0, slash);
      o.long_flag = flags.substr(slash + 1);
    } else if (flags.rfind("--", 0) == 0) {
      o.long_flag = flags;
    } else {
      o.short_flag = flags;
    }
    std::string d = o.long_flag.empty() ? o.short_flag.substr(1) : o.long_flag.substr(2);
    std::replace(d.begin(), d.end(), '-', '_');
    o.dest = d;
    o.kind = kind;
    o.help = std::move(help_text);
    // Switches start as false and not as an empty value, so that a switch that was not given is
    // still stored as a bool.
    if (kind == Kind::Switch) o.def = false;
    opts.push_back(std::move(o));
    return opts.back();
  }
  Opt& sw(const std::string& flags, std::string help_text = {}) {
    return option(flags, Kind::Switch, std::move(help_text));
  }
  Opt& text(const std::string& flags, std::string help_text = {}) {
    return option(flags, Kind::Text, std::move(help_text));
  }
  Opt& whole(const std::string& flags, std::string help_text = {}) {
    return option(flags, Kind::Int, std::move(help_text));
  }
  Opt& dec(const std::string& flags, std::string help_text = {}) {
    return option(flags, Kind::Decimal, std::move(help_text));
  }

  // The order of these calls is the order in which the words are handed out. The returned
  // reference holds until the next positional is added.
  Pos& positional(std::string dest, Nargs nargs = Nargs::One, std::string help_text = {}, Kind kind = Kind::Text) {
    Pos p;
    p.dest = std::move(dest);
    p.nargs = nargs;
    p.help = std::move(help_text);
    p.kind = kind;
    pos.push_back(std::move(p));
    return pos.back();
  }

  // For actions whose grammar is built at once: the help option is there on return, and the caller
  // adds the rest directly. Deferred subcommands use named_action and add the help option later.
  Parser& action(std::string action_name, std::string help_text) {
    Parser& p = named_action(std::move(action_name), std::move(help_text));
    p.help_option();
    return p;
  }
  // A subcommand with its name and help only; its options follow.
  Parser& named_action(std::string action_name, std::string help_text) {
    Parser p;
    p.name = action_name;
    // Built from the parent's prog, so the usage line names the whole path, for example "velmora
    // targets add".
    p.prog = prog + " " + action_name;
    p.help = help_text;
    // The help text is moved only here; the copy for the parent's listing has to be taken on the
    // line before.
    p.description = std::move(help_text);
    actions.push_back(std::move(p));
    // The reference points into actions and may be invalidated when a later action makes the
    // vector grow; build_parser reserves room for this reason.
    return actions.back();
  }
  void help_option() { option("-h/--help", Kind::Help, "show this help message and exit"); }

  // The name must match in full: subcommands have no abbreviations, unlike long options. The
  // parser returned already has its whole grammar, so callers need not call complete themselves.
  const Parser* find_action(std::string_view word) const {
    for (const auto& a : actions)
      if (a.name == word) return &a.complete();
    return nullptr;
  }
  // This parser with its whole grammar. Only the grammar's own tree, which
  // is never a const object, has parsers with a deferred rest.
  const Parser& complete() const {
    // call_once keeps the options from being added twice, also when several threads ask for the
    // same subcommand. rest itself stays set; later calls find the work done.
    if (rest) std::call_once(*rest_added, [this] { rest(const_cast<Parser&>(*this)); });
    return *this;
  }
  void defer(std::function<void(Parser&)> add) {
    // Each deferral gets a flag of its own, so completing one subcommand leaves the others
    // untouched.
    rest = std::move(add);
    rest_added = std::make_shared<std::once_flag>();
  }
  // Looks at this parser's positionals only, so it gives the right answer for a subcommand only
  // after complete has run.
  bool has_rest() const {
    return std::any_of(pos.begin(), pos.end(), [](const Pos& p) { return p.nargs == Nargs::Rest; });
  }
};

// Attaches the seven shared target flags; with `suppress` a flag is stored
// only when it is given, so that a flag given after a subcommand name
// replaces the one given before it and nothing resets it.
void add_target(Parser& p, bool suppress) {
  // In numbers of uses: velmora -s A ls keeps A, because ls stores no default over it, and velmora
  // -s A ls -s B ends with B, because the second one writes the same field.
  auto apply = [suppress](Opt& o) {
    if (suppress) o.no_default();
  };
  apply(p.text("-s/--serial", "device serial, or host:port for a network device"));
  apply(p.text("--adb-path", "path to the adb executable"));
  apply(p.text("--scrcpy-path", "path to the scrcpy executable"));
  apply(p.text("--adb-host",
               "remote adb server host \u2014 drive a device plugged into another machine (that machine: adb -a "
               "nodaemon server start)"));
  // The suffix LL matters: integer() reads a long long and nothing else. For a subcommand the 5037
  // is set and then suppressed, so only the top level stores it.
  apply(p.whole("--adb-port", "adb server port (default 5037)").defaults(5037LL));
  apply(p.dec("--timeout", "per-command timeout (seconds)"));
  apply(p.sw("--json", "emit machine-readable JSON"));
}

using Grammar = void (*)(Parser&);

// Adds only the name and the help line now. The help option, the target flags and the command's
// own options follow on first use, in the order in which help lists them. Grammar is a plain
// function pointer, so the lambdas passed here cannot capture anything.
void device_cmd(Parser& top, std::string name, std::string help, Grammar own = nullptr) {
  top.named_action(std::move(name), std::move(help)).defer([own](Parser& p) {
    p.help_option();
    add_target(p, true);
    if (own) own(p);
  });
}

void setup_cmd(Parser& top, std::string name, std::string help, Grammar own = nullptr) {
  Parser& p = top.named_action(std::move(name), std::move(help));
  p.setup = true;
  p.defer([own](Parser& q) {
    // Setup commands do not take the target flags after their name: velmora doctor -s X is
    // refused, while velmora -s X doctor is read by the top level.
    q.help_option();
    // Without no_default the subcommand would store false over the true of velmora --json doctor.
    q.sw("--json", "emit machine-readable JSON").no_default();
    if (own) own(q);
  });
}

void display_opt(Parser& p) {
  // Has no default value, so a command can tell a display that was asked for from none.
  p.whole("--display", "display id on multi-display devices (see: velmora displays)").meta("N");
}

void on_off(Parser& top, std::string name, std::string help) {
  // The state is stored as the text on or off, not as a bool, and must be read with text().
  device_cmd(top, std::move(name), std::move(help), [](Parser& p) { p.positional("state").one_of({"on", "off"}); });
}

void forwarding_options(Parser& p) {
  // The grammar lets these flags be combined. The order of the tests in forwarding then decides:
  // --list comes before --remove-all, and that before --remove.
  p.sw("--list", "list this device's rules");
  p.text("--remove", "remove one rule").meta("SPEC");
  p.sw("--remove-all", "remove this device's rules");
  p.sw("--no-wait", "add the rule and exit, leaving it active");
}

// Builds the top level in full but only the names and help lines of the subcommands. A new command
// needs one call here, and its place decides where it appears in the help and in subcommand_names.
Parser build_parser() {
  Parser top;
  top.name = "";
  top.prog = "velmora";
  top.description = "Android ADB + scrcpy device toolkit (automotive & general).";
  top.action_dest = "cmd";
  top.action_metavar = "COMMAND";
  top.actions_title = "commands";
  // With room for 100 commands the vector does not move its elements while they are added, as long
  // as there are no more than that.
  top.actions.reserve(100);
  top.option("-h/--help", Kind::Help, "show this help message and exit");
  top.option("-V/--version", Kind::Version, "show the program's version number and exit");
  // Without suppression here, the top level stores a default for the target fields before a
  // subcommand is reached. The subcommands rely on this and store none of their own.
  add_target(top, false);

  // Setup commands.
  setup_cmd(top, "doctor", "report whether adb/scrcpy were found");
  setup_cmd(top, "fetch-tools", "download adb (+scrcpy) into ~/.velmora/tools", [](Parser& p) {
    p.sw("--adb-only");
    p.sw("--scrcpy-only");
    // Giving both ends in "argument --scrcpy-only: not allowed with argument --adb-only", the
    // later one being named first.
    p.exclusive.emplace_back("adb_only", "scrcpy_only");
    p.sw("--force", "re-download even if already cached");
  });
  setup_cmd(top, "upgrade-tools", "check for newer adb/scrcpy and update only if newer",
            [](Parser& p) { p.sw("--check", "only report versions; don't download"); });
  setup_cmd(top, "self-update",
            "upgrade Velmora itself through the package installer, plus adb and scrcpy, to the latest",
            [](Parser& p) { p.sw("--check", "only report whether a newer Velmora exists"); });
  setup_cmd(top, "shortcut", "create Desktop + Start-menu shortcuts to the GUI");
  setup_cmd(top, "gui", "launch the desktop GUI");

  // Host commands.
  device_cmd(top, "devices", "list devices on the local (or a remote) adb server");
  device_cmd(top, "info", "connect and print device identity/build");
  device_cmd(top, "connect", "adb connect host:port", [](Parser& p) { p.positional("hostport"); });
  device_cmd(top, "disconnect", "adb disconnect host:port",
             [](Parser& p) { p.positional("hostport", Nargs::Optional); });
  device_cmd(top, "pair", "pair with an Android 11+ device", [](Parser& p) {
    p.positional("hostport", Nargs::One, "host:pairing_port");
    p.positional("code", Nargs::One, "6-digit pairing code");
  });
  device_cmd(top, "tcpip", "restart adbd in TCP mode on a USB device",
             [](Parser& p) { p.positional("port", Nargs::Optional, {}, Kind::Int).defaults(5555LL); });
  device_cmd(top, "wireless",
             "one-shot USB -> Wi-Fi: read the device's IP, adb tcpip, then connect (afterwards the cable can be "
             "unplugged)",
             [](Parser& p) { p.positional("port", Nargs::Optional, {}, Kind::Int).defaults(5555LL); });
  device_cmd(top, "discover", "find Android 11+ Wireless-debugging devices on the LAN (adb mdns services)",
             [](Parser& p) { p.sw("--connect", "also adb connect every device that is ready"); });
  device_cmd(top, "restart-server",
             "kill + start the adb server (fixes 'device not visible' from adb version mismatches)");

  // Device state.
  device_cmd(top, "wait", "wait until the device is online", [](Parser& p) {
    p.positional("seconds", Nargs::Optional, "give up after this many seconds", Kind::Decimal);
  });
  device_cmd(top, "state", "the device's adb state (device, offline, unauthorized, recovery, \u2026)");
  device_cmd(top, "serialno", "the device's serial number");
  device_cmd(top, "ip", "the device's Wi-Fi / Ethernet IP address");

  // Saved targets.
  device_cmd(top, "targets", "saved device targets: list, add, remove, export, import", [](Parser& p) {
    // A value other than "cmd" makes dispatch write the action's name to targets_cmd, so that cmd
    // keeps the word targets.
    p.action_dest = "targets_cmd";
    p.action_metavar = "{list,add,remove,export,import}";
    p.actions_title = "actions";
    // Room for the five actions below, so references such as the one named a are not invalidated
    // while the rest are added.
    p.actions.reserve(5);
    p.action("list", "list the saved targets").sw("--json", "emit machine-readable JSON").no_default();
    {
      Parser& a = p.action("add", "save a target: usb [SERIAL] | network HOST[:PORT] | remote ADBHOST[:PORT] [SERIAL]");
      a.positional("name");
      a.positional("kind").one_of({"usb", "network", "remote"});
      // Optional words are filled from left to right, so the serial of a remote target can be
      // given only after its address.
      a.positional("address", Nargs::Optional,
                   "usb: the serial; network: HOST[:PORT]; remote: the adb server HOST[:PORT]");
      a.positional("remote_serial", Nargs::Optional, "remote: the device's serial on that server").meta("SERIAL");
    }
    p.action("remove", "delete a saved target").positional("name");
    p.action("export", "write every saved target to a JSON file").positional("file");
    p.action("import", "merge saved targets from a JSON file").positional("file");
  });

  // Shell, raw adb and logs.
  device_cmd(top, "shell", "run a device shell command; with no command, open an interactive shell", [](Parser& p) {
    p.sw("--su", "wrap in su -c (rooted)");
    p.sw("--all", "run the command on every online device");
    p.text("--batch", "run each line of FILE as a command, in order (# lines are skipped)").meta("FILE");
    p.sw("--keep-going", "with --batch: continue after a failing command");
    // The first plain word starts the command, and whatever follows belongs to it: in shell --su
    // ls -l, --su is ours and -l goes to ls. The flags above must therefore come before the
    // command.
    p.positional("command", Nargs::Rest);
  });
  device_cmd(top, "adb", "run any adb command for this device: velmora -s S adb -- ARGS",
             [](Parser& p) { p.positional("adb_args", Nargs::Rest).meta("ARGS"); });
  device_cmd(top, "logcat", "stream logcat live, with filters, match + save", [](Parser& p) {
    p.text("--tag");
    p.text("--priority", "V/D/I/W/E/F");
    // Repeated uses add up in order and are read with words(). A single use gives a list of one.
    p.text("--filter", "logcat filter spec, repeatable (e.g. ActivityManager:I); overrides --tag/--priority")
        .meta("TAG:LEVEL")
        .repeat();
    p.text("--buffer", "logcat buffer (repeatable): main/system/crash/...").repeat();
    p.text("--format", "logcat -v format").defaults(std::string("threadtime"));
    p.text("--match", "regex to flag (count) matching lines");
    p.text("--grep", "print only lines matching REGEX (case-insensitive)").meta("REGEX");
    p.sw("--crashes", "crashes and ANRs: the crash/main/system buffers at Error level");
    p.text("--save", "tee output to this file");
    p.sw("--stop-on-match");
    p.sw("--clear", "logcat -c first");
    p.sw("--dump", "-d: dump then exit");
    p.whole("--tail",
            "only the last N lines: with --dump the last N buffered lines (-t N); otherwise start the live stream "
            "there (-T N), skipping the cached backlog")
        .meta("N");
  });
  device_cmd(top, "logcat-clear", "clear logcat buffers (-c)");
  device_cmd(top, "bugreport", "capture a full adb bugreport (slow \u2014 a few minutes; --timeout sets the limit)",
             [](Parser& p) { p.positional("path", Nargs::Optional, "output file (default: bugreport-<time>.zip)"); });

  // Files on the device.
  device_cmd(top, "push", "upload a file/dir to the device", [](Parser& p) {
    p.positional("local");
    p.positional("remote");
  });
  device_cmd(top, "pull", "download a file/dir from the device", [](Parser& p) {
    p.positional("remote");
    p.positional("local");
  });
  device_cmd(top, "ls", "list a device folder",
             [](Parser& p) { p.positional("path", Nargs::Optional).defaults(std::string("/sdcard")); });
  device_cmd(top, "mkdir", "create device folder(s), with any missing parents",
             [](Parser& p) { p.positional("paths", Nargs::OneOrMore).meta("PATH"); });
  device_cmd(top, "touch", "create empty device file(s)",
             [](Parser& p) { p.positional("paths", Nargs::OneOrMore).meta("PATH"); });
  device_cmd(top, "rm", "delete device files (and folders with -r)", [](Parser& p) {
    p.positional("paths", Nargs::OneOrMore).meta("PATH");
    // The field is named after the long flag, so cmd_rm asks for "recursive". The short form can
    // be written together with others, as in -rs SERIAL.
    p.sw("-r/--recursive", "also delete folders and their contents");
  });
  device_cmd(top, "mv", "move or rename a device file or folder", [](Parser& p) {
    p.positional("src");
    p.positional("dst");
    p.sw("-f/--force", "replace an existing destination");
  });
  device_cmd(top, "cp", "copy a device file or folder", [](Parser& p) {
    p.positional("src");
    p.positional("dst");
  });
  device_cmd(top, "stat", "size, permissions, type and real path of a device file",
             [](Parser& p) { p.positional("path"); });
  device_cmd(top, "edit", "edit a device text file in a local editor and save it back", [](Parser& p) {
    p.positional("path");
    p.text("--editor", "editor command (default: $VISUAL, then $EDITOR, else notepad / vi)");
  });

  // Apps.
  device_cmd(top, "install", "install one or more APKs (splits ok)", [](Parser& p) {
    p.positional("apks", Nargs::OneOrMore);
    p.sw("--no-replace");
    p.sw("--downgrade");
    p.sw("--grant", "grant all perms");
    p.sw("--test", "allow test-only APKs (-t)");
  });
  device_cmd(top, "uninstall", "uninstall a package", [](Parser& p) {
    p.positional("package");
    p.sw("--keep-data");
  });
  device_cmd(top, "packages", "list installed packages", [](Parser& p) {
    p.sw("--third-party");
    p.sw("--system");
    p.sw("--disabled", "only disabled packages");
    p.sw("--enabled", "only enabled packages");
    p.sw("--path", "include each package's APK path");
    p.positional("filter", Nargs::Optional);
  });
  device_cmd(top, "clear", "clear an app's data (pm clear)", [](Parser& p) { p.positional("package"); });
  device_cmd(top, "start", "launch an app by package", [](Parser& p) { p.positional("package"); });
  device_cmd(top, "stop", "force-stop an app", [](Parser& p) { p.positional("package"); });
  device_cmd(top, "start-activity", "start an activity by component (am start -n)", [](Parser& p) {
    p.positional("component", Nargs::One, "package/.Activity");
    p.text("--action", "intent action");
    p.text("--data", "intent data URI");
    // Each use takes exactly two words, so the form --es=KEY is refused. A value may be a negative
    // number: in --ei n -5 the last word does not count as an option.
    p.text("--es", "string extra (repeatable)").meta("KEY VALUE").pairs();
    p.text("--ei", "integer extra (repeatable)").meta("KEY VALUE").pairs();
    p.text("--ez", "boolean extra (repeatable)").meta("KEY VALUE").pairs();
  });
  device_cmd(top, "activity", "the activity in the foreground");
  device_cmd(top, "grant", "grant a runtime permission", [](Parser& p) {
    p.positional("package");
    p.positional("permission");
  });
  device_cmd(top, "revoke", "revoke a runtime permission", [](Parser& p) {
    p.positional("package");
    p.positional("permission");
  });
  device_cmd(top, "close-apps", "close background apps");

  // Screen.
  device_cmd(top, "screenshot", "capture a PNG screenshot", [](Parser& p) {
    p.positional("path");
    display_opt(p);
  });
  device_cmd(top, "record", "record the screen, then pull it (Ctrl+C stops early)", [](Parser& p) {
    p.positional("path");
    p.whole("--time-limit").defaults(30LL);
    p.text("--size", "e.g. 1280x720");
    p.text("--bit-rate", "e.g. 8M");
    display_opt(p);
    p.sw("--continuous", "keep recording past Android's 3-minute limit, in parts, until Ctrl+C");
  });
  device_cmd(top, "displays", "list the device's displays (id, size, name)", [](Parser& p) {
    // The default is not checked against the choices, so the two have to be kept in step by hand.
    p.text("--method", "how to ask: adb (fast), scrcpy, or auto (adb, then scrcpy)")
        .one_of({"auto", "adb", "scrcpy"})
        .defaults(std::string("auto"));
  });
  device_cmd(top, "scrcpy", "launch scrcpy screen mirroring", [](Parser& p) {
    p.whole("--max-size");
    p.text("--bit-rate");
    p.whole("--max-fps");
    p.whole("--display-id", "which display (see: velmora displays)");
    p.sw("--compat", "IVI / automotive compatibility profile (H.264, capped size and fps, no audio, forward tunnel)");
    p.text("--video-codec").one_of({"h264", "h265", "av1"});
    p.text("--render-driver", "SDL render driver, e.g. software (Remote Desktop)");
    p.text("--crop", "crop the screen, e.g. 1920:720:0:0").meta("W:H:X:Y");
    p.text("--keyboard", "keyboard injection mode").one_of({"sdk", "uhid", "aoa"});
    p.sw("--force-adb-forward", "use a forward tunnel (devices that block adb reverse)");
    p.sw("--no-audio", "disable device-audio forwarding");
    p.text("--audio-source", "audio stream to forward (default: scrcpy's output source)")
        .one_of({"output", "playback", "mic", "voice-call-downlink", "voice-performance"});
    p.text("--audio-codec").one_of({"opus", "aac", "flac", "raw"});
    p.text("--audio-bit-rate", "audio bitrate, for example 128K");
    p.whole("--audio-buffer", "capture latency in milliseconds");
    p.whole("--audio-output-buffer", "PC playback buffer in milliseconds");
    p.sw("--audio-dup", "keep sound playing on device (playback source only)");
    p.text("--record", "record mirror to FILE");
    p.text("--record-format").one_of({"mp4", "mkv"});
    p.sw("--no-playback", "don't show the video (e.g. only --record)");
    p.sw("--turn-screen-off");
    p.sw("--no-stay-awake", "let the device sleep while mirroring");
    p.sw("--show-touches", "show touches on the device");
    p.sw("--no-control");
    p.sw("--fullscreen");
    p.sw("--always-on-top");
    p.sw("--window-borderless");
    p.text("--window-title");
    p.text("--log", "write scrcpy's log to FILE").meta("FILE");
    p.text("--video-source", "mirror the device camera instead of the screen (scrcpy 2.2+, Android 12+)")
        .one_of({"display", "camera"});
    p.text("--camera-facing", "which camera (with --video-source camera)").one_of({"front", "back", "external"});
    p.text("--camera-size", "camera resolution WxH (with --video-source camera)");
    p.sw("--wait", "block until the scrcpy window is closed");
  });

  // Input and quick controls.
  on_off(top, "screen", "turn the device screen on|off");
  device_cmd(top, "key", "send key(s) by name or code (home/back/recents/vol_up/play_pause/\u2026)", [](Parser& p) {
    p.positional("keys", Nargs::OneOrMore).meta("KEY");
    p.sw("--longpress", "long-press (a single key)");
    display_opt(p);
  });
  device_cmd(top, "text", "type text into the focused field", [](Parser& p) {
    display_opt(p);
    // The flag must come before the text: text --display 1 hello uses the display, while text
    // hello --display 1 takes all three words after text as the text.
    p.positional("words", Nargs::Rest);
  });
  device_cmd(top, "scroll", "scroll the screen by swipe", [](Parser& p) {
    p.positional("direction").one_of({"up", "down", "left", "right"});
    display_opt(p);
  });
  device_cmd(top, "tap", "tap at X Y, or the centre of the screen", [](Parser& p) {
    // Accepts any number of whole numbers; that they form one pair is not checked by the grammar.
    p.positional("coords", Nargs::ZeroOrMore, "X and Y in screen pixels", Kind::Int).meta("XY");
    display_opt(p);
  });
  device_cmd(top, "swipe", "swipe from X1 Y1 to X2 Y2", [](Parser& p) {
    // Four required numbers in this order, each stored under its own name. Negative ones are
    // accepted, since they do not count as options.
    for (const char* c : {"x1", "y1", "x2", "y2"}) p.positional(c, Nargs::One, {}, Kind::Int);
    p.whole("--ms", "duration in milliseconds").defaults(200LL);
    display_opt(p);
  });
  device_cmd(top, "media", "media control (play-pause/next/\u2026)", [](Parser& p) { p.positional("action"); });
  device_cmd(top, "brightness", "set brightness 0.0-1.0 (live), or read / step it", [](Parser& p) {
    p.positional("fraction", Nargs::Optional, {}, Kind::Decimal);
    p.sw("--get", "print the brightness setting (0-255)");
    p.whole("--level", "set the brightness setting 0-255");
    // --step -20 works as two words, because looks_like_option lets negative numbers through as
    // values.
    p.whole("--step", "change the setting by N (e.g. 20 or -20)");
  });
  device_cmd(top, "notifications", "expand or collapse the notification shade", [](Parser& p) {
    p.positional("state").one_of({"expand", "collapse"});
  });
  on_off(top, "wifi", "wifi on|off");
  on_off(top, "bluetooth", "bluetooth on|off");
  on_off(top, "airplane", "airplane mode on|off");
  on_off(top, "hotspot", "mobile hotspot on|off (best-effort)");
  on_off(top, "mobile-data", "mobile data on|off");
  device_cmd(top, "settings", "open the Settings app");
  device_cmd(top, "open", "open a URL (VIEW intent) or a shortcut: browser, youtube, maps, spotify, play-store",
             [](Parser& p) { p.positional("url"); });
  device_cmd(top, "search", "web-search in the browser", [](Parser& p) { p.positional("query", Nargs::Rest); });
  device_cmd(top, "camera", "open the camera app");
  device_cmd(top, "gallery", "open the gallery / photos app");
  device_cmd(top, "calculator", "open the calculator app");

  // Device information.
  device_cmd(top, "battery", "battery stats (dumpsys battery)");
  device_cmd(top, "health", "one-shot health snapshot (battery/temp/memory/cpu/uptime)", [](Parser& p) {
    p.sw("--full", "the detailed report with raw dumps");
    p.text("-o/--output", "save the --full report to a file");
  });
  device_cmd(top, "build-info", "build / version properties", [](Parser& p) {
    p.sw("--full", "the detailed report with every property");
    p.text("-o/--output", "save the --full report to a file");
  });
  device_cmd(top, "getprop", "one Android property, or all of them",
             [](Parser& p) { p.positional("name", Nargs::Optional); });

  // Phone.
  device_cmd(top, "dial", "open the dialler with a number", [](Parser& p) { p.positional("number"); });
  device_cmd(top, "call", "place a call", [](Parser& p) { p.positional("number"); });
  device_cmd(top, "end-call", "end the current call");
  device_cmd(top, "answer", "answer an incoming call");
  device_cmd(top, "call-state", "the call state: idle, ringing or in call");
  device_cmd(top, "call-log", "recent calls", [](Parser& p) { p.whole("--limit").defaults(20LL); });
  device_cmd(top, "sms", "recent SMS messages", [](Parser& p) { p.whole("--limit").defaults(20LL); });
  device_cmd(top, "send-sms", "compose an SMS (opens the app)", [](Parser& p) {
    p.positional("number");
    p.positional("body", Nargs::Rest);
  });
  device_cmd(top, "phone-support", "telephony and the dialler / call / SMS apps the device has");

  // Root, verity and reboot.
  device_cmd(top, "root", "restart adbd as root");
  device_cmd(top, "unroot", "restart adbd WITHOUT root");
  device_cmd(top, "remount", "adb remount read-write");
  device_cmd(top, "mount-rw", "remount a partition read-write (default /)",
             [](Parser& p) { p.positional("path", Nargs::Optional).defaults(std::string("/")); });
  device_cmd(top, "disable-verity", "adb disable-verity",
             [](Parser& p) { p.sw("--reboot", "sync and reboot afterwards to apply it"); });
  device_cmd(top, "enable-verity", "adb enable-verity",
             [](Parser& p) { p.sw("--reboot", "sync and reboot afterwards to apply it"); });
  device_cmd(top, "reboot", "reboot the device", [](Parser& p) {
    // With no word given, the field gets an empty default, which has() reports as absent; an
    // unknown mode is refused.
    p.positional("mode", Nargs::Optional).one_of({"recovery", "bootloader", "sideload", "fastboot"});
    p.sw("--wait", "wait until the device has booted again");
    p.dec("--wait-timeout", "how long --wait waits (default 180)").meta("SECONDS").defaults(180.0);
  });

  // Forwarding.
  device_cmd(top, "forward", "adb forward LOCAL REMOTE (stays until you stop), or list/remove rules", [](Parser& p) {
    // Both specs are optional here because --list, --remove and --remove-all go without them.
    // forwarding checks for itself that both are there before it adds a rule.
    p.positional("local", Nargs::Optional);
    p.positional("remote", Nargs::Optional);
    forwarding_options(p);
  });
  device_cmd(top, "reverse", "adb reverse REMOTE LOCAL (stays until you stop), or list/remove rules", [](Parser& p) {
    // The device side comes first, so the two fields are filled in the other order than for
    // forward. forwarding asks for them by name and copes with both.
    p.positional("remote", Nargs::Optional);
    p.positional("local", Nargs::Optional);
    forwarding_options(p);
  });

  // Sharing.
  device_cmd(
      top, "serve",
      "expose THIS PC's adb server to the network so other machines can drive its devices (auto "
      "'adb -a nodaemon server start')",
      [](Parser& p) {
        // A separate field from adb_port, although the default is the same; --port and --adb-port
        // do not replace each other.
        p.whole("--port", "adb server port (default 5037)").defaults(5037LL);
        p.sw("--install-startup",
             "also run automatically at every Windows login, so it never has to be started by hand again");
        p.sw(
            "--startup-task",
            "register a SYSTEM startup Scheduled Task (headless, survives logoff \u2014 best for remote/RDP hosts) and "
            "start it now");
        p.sw("--uninstall-startup", "remove the login auto-start launcher + startup task");
        p.sw("--stop", "stop sharing: back to a local-only adb server");
        p.sw("--status", "report whether the adb server is shared");
      });
  setup_cmd(top, "deploy-serve",
            "install/start 'velmora serve' on remote Windows host(s) over WinRM (NTLM) \u2014 the same "
            "as the GUI 'ADB Server' button",
            [](Parser& p) {
              p.positional("hosts", Nargs::OneOrMore, "remote hostname(s) or IP(s)");
              // Checked only after the line has been read, so deploy-serve --help still works
              // without it.
              p.text("-u/--user", "admin login, DOMAIN\\user (local admin on targets)").needed();
              p.text("-p/--password",
                     "password \u2014 visible in the process list and shell history; prefer --password-stdin, "
                     "$VELMORA_DEPLOY_PASSWORD, or the secure prompt");
              p.sw("--password-stdin", "read the password from standard input");
              p.whole("--port", "adb server port on the targets (default 5037)").defaults(5037LL);
              // Stores no default number, so the reader of this field can tell that no port was
              // given and choose one that fits --ssl.
              p.whole("--winrm-port", "WinRM port (default 5985, or 5986 with --ssl)");
              p.sw("--ssl", "WinRM over HTTPS");
              p.sw("--no-update", "don't first upgrade Velmora on the host through the package installer");
              p.sw("--test", "only test WinRM + credentials; don't deploy");
            });
  return top;
}

// The grammar is built on first use, so that starting the program costs
// nothing before the command line is read.
const Parser& grammar() {
  // The static makes the first call build the tree, once even with several threads. The object is
  // not const, which the const_cast in Parser::complete depends on; do not turn it into a const
  // Parser.
  static Parser* const top = new Parser(build_parser());  // kept to the end: nothing to tear down at exit
  return *top;
}

// ---------------------------------------------------------------------------
// Help and usage texts.

constexpr std::size_t kWidth = 100;
// The column where help texts start, which leaves them 76 of the 100 columns.
constexpr std::size_t kHelpColumn = 24;

// Fills each line with as many words as fit. Runs of blanks shrink to one, and a word longer than
// the width gets a line to itself, uncut. Sizes are bytes, so a line with a dash or an ellipsis
// outside ASCII breaks a little early.
std::vector<std::string> wrap(const std::string& text, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t start = 0;
  // The comparison includes the end, where one more pass finds an empty word and stops. An empty
  // text therefore gives no lines at all, which help_entry relies on.
  while (start <= text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(start, end - start);
    if (!word.empty()) {
      // The 1 is the blank before the word: with a width of 10, "hello" and "word" fit exactly, as
      // 5 + 1 + 4.
      if (!line.empty() && line.size() + 1 + word.size() > width) {
        lines.push_back(line);
        line.clear();
      }
      line += (line.empty() ? "" : " ") + word;
    }
    start = end + 1;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string option_usage(const Opt& o) {
  // Prefers the short flag, to keep the usage line compact; the help page lists both forms.
  std::string flag = o.short_flag.empty() ? o.long_flag : o.short_flag;
  if (o.takes_value()) flag += " " + o.value_name();
  return flag;
}

// Brackets mark what may be left out. One or more reads PATH [PATH ...], and a Rest positional is
// shown as three dots without its name.
std::string positional_usage(const Pos& p) {
  const std::string n = p.name();
  switch (p.nargs) {
    case Nargs::One:
      return n;
    case Nargs::Optional:
      return "[" + n + "]";
    case Nargs::OneOrMore:
      return n + " [" + n + " ...]";
    case Nargs::ZeroOrMore:
      return "[" + n + " ...]";
    case Nargs::Rest:
      return "...";
  }
  return n;
}

std::string format_usage(const Parser& p) {
  std::vector<std::string> tokens;
  // Fields already shown. When the first of an exclusive pair is printed, both go in here, so the
  // second one does not appear again by itself.
  std::set<std::string> done;
  for (const auto& o : p.opts) {
    if (done.count(o.dest)) continue;
    std::string token;
    for (const auto& [a, b] : p.exclusive) {
      if (a == o.dest || b == o.dest) {
        const Opt* other = nullptr;
        // Finds the partner's option by its field name, since the pair holds names and the usage
        // line needs the flag.
        for (const auto& x : p.opts)
          if (x.dest == (a == o.dest ? b : a)) other = &x;
        token = "[" + option_usage(o) + " | " + (other ? option_usage(*other) : std::string()) + "]";
        done.insert(a);
        done.insert(b);
      }
    }
    // A required option stands without brackets, as -u USER does for deploy-serve.
    if (token.empty()) token = o.required ? option_usage(o) : "[" + option_usage(o) + "]";
    done.insert(o.dest);
    tokens.push_back(token);
  }
  for (const auto& ps : p.pos) tokens.push_back(positional_usage(ps));
  if (!p.actions.empty()) tokens.push_back(p.action_metavar + " ...");

  const std::string head = "usage: " + p.prog + " ";
  // Continuation lines start under the first token, but no deeper than 30 columns, so a long
  // program path does not squeeze them.
  const std::string indent(std::min<std::size_t>(head.size(), 30), ' ');
  std::string out = head;
  std::size_t col = head.size();
  bool first = true;
  for (const auto& t : tokens) {
    // The first token of a line is placed whatever its length. Otherwise a token wider than the
    // page would break the line again with nothing on it.
    if (!first && col + 1 + t.size() > kWidth) {
      out += "\n" + indent;
      col = indent.size();
      first = true;
    }
    if (!first) {
      out += ' ';
      ++col;
    }
    out += t;
    col += t.size();
    first = false;
  }
  return out + "\n";
}

void help_entry(std::string& out, const std::string& invocation, const std::string& help) {
  std::string line = "  " + invocation;
  const auto lines = wrap(help, kWidth - kHelpColumn);
  if (lines.empty()) {
    out += line + "\n";
    return;
  }
  // Text goes on the same line only if two blanks remain before it. An invocation of up to 22
  // characters with its indent is padded to column 24; a longer one gets a line of its own.
  if (line.size() + 2 <= kHelpColumn) {
    line.resize(kHelpColumn, ' ');
    out += line + lines[0] + "\n";
  } else {
    out += line + "\n" + std::string(kHelpColumn, ' ') + lines[0] + "\n";
  }
  for (std::size_t i = 1; i < lines.size(); ++i) out += std::string(kHelpColumn, ' ') + lines[i] + "\n";
}

// The parser must be complete, or the page would lack its options. Sections without entries are
// left out, except for the options.
std::string help_page(const Parser& p) {
  std::string out = format_usage(p);
  if (!p.description.empty()) out += "\n" + p.description + "\n";
  if (!p.pos.empty()) {
    out += "\npositional arguments:\n";
    for (const auto& ps : p.pos) help_entry(out, ps.name(), ps.help);
  }
  if (!p.actions.empty()) {
    out += "\n" + p.actions_title + ":\n";
    out += "  " + p.action_metavar + "\n";
    // The names are indented two further than the metavar line. Only name and help are read, so
    // listing the commands does not build their grammars.
    for (const auto& a : p.actions) help_entry(out, "  " + a.name, a.help);
  }
  out += "\noptions:\n";
  for (const auto& o : p.opts) {
    std::string inv;
    auto with_value = [&](const std::string& flag) {
      std::string s = flag;
      if (o.takes_value()) s += " " + o.value_name();
      return s;
    };
    // The value name follows each form, giving for instance "-s SERIAL, --serial SERIAL".
    if (!o.short_flag.empty()) inv = with_value(o.short_flag);
    if (!o.long_flag.empty()) inv += (inv.empty() ? "" : ", ") + with_value(o.long_flag);
    help_entry(out, inv, o.help);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Parsing.

struct UsageError {
  // The parser whose usage line goes above the message. It is part of the static grammar, so the
  // pointer stays valid while the exception unwinds the nested LevelParsers.
  const Parser* parser;
  std::string message;
};
// Thrown and not returned, so that reading stops there: words that follow are not looked at and
// missing arguments are not reported.
struct HelpExit {
  std::string text;
};
struct VersionExit {};

// Tells a negative number from an option by its form. "-5" and "-.5" pass; "-", "-5." and "-1e3"
// do not, so the last needs the --name=-1e3 form as an option's value.
bool is_negative_number(std::string_view s) {
  // "-5", "-0.5", "-.5"
  if (s.size() < 2 || s[0] != '-') return false;
  std::size_t i = 1;
  bool digits = false;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, digits = true;
  if (i == s.size()) return digits;
  if (s[i] != '.') return false;
  ++i;
  bool frac = false;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, frac = true;
  return i == s.size() && frac;
}

// A lone "-" is an ordinary word. "--" passes this test, which is why run deals with it
// beforehand.
bool looks_like_option(std::string_view s) { return s.size() > 1 && s[0] == '-' && !is_negative_number(s); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Accepts blanks around the number and one sign: " +7 " gives 7, while "7x", "0x10" and an empty
// text give nullopt.
std::optional<long long> parse_int(std::string_view text) {
  std::string_view s = trim(text);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  unsigned long long v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  // The limit applies to the digits without their sign, so the negation below cannot overflow. The
  // price is that the lowest long long is refused too.
  if (v > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
  return negative ? -static_cast<long long>(v) : static_cast<long long>(v);
}

// A finite decimal: digits with an optional point and exponent. "inf", "nan"
// and values too large for a double are refused.
std::optional<double> parse_decimal(std::string_view text) {
  // The form is checked by hand first, because from_chars would also take "inf" and "nan". The
  // conversion then works on the same characters, less the blanks and a leading plus.
  std::string_view s = trim(text);
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  std::size_t i = 0;
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++int_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++frac_digits;
  }
  // At least one digit on either side of the point: "5." and ".5" are accepted, "." is not.
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++exp_digits;
    // An exponent needs digits, so "1e" and "1e+" are refused.
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  std::string_view number = s;
  // std::from_chars does not accept a leading plus, though it takes a minus.
  if (!number.empty() && number[0] == '+') number.remove_prefix(1);
  double v = 0;
  auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
  if (ec != std::errc() || ptr != number.data() + number.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string quote(std::string_view s) { return "'" + std::string(s) + "'"; }

std::string choices_text(const std::vector<std::string>& choices) {
  std::string s;
  for (std::size_t i = 0; i < choices.size(); ++i) s += (i ? ", " : "") + quote(choices[i]);
  return s;
}

// A word that is not UTF-8 could only be decoded by substituting
// characters, and a path or name acted on would then be another one.
void require_utf8(const Parser& p, const std::string& name, const std::string& word) {
  // The message shows the escaped form, since the raw bytes could not be printed as text.
  if (!util::valid_utf8(word))
    throw UsageError{&p, "argument " + name + ": not valid UTF-8: " + quote(util::escape_invalid_utf8(word))};
}

Value convert(const Parser& p, const std::string& name, Kind kind, const std::vector<std::string>& choices,
              const std::string& word) {
  // Comes first, because the messages below quote the word as it is.
  require_utf8(p, name, word);
  if (kind == Kind::Int) {
    auto v = parse_int(word);
    if (!v) throw UsageError{&p, "argument " + name + ": invalid int value: " + quote(word)};
    return *v;
  }
  if (kind == Kind::Decimal) {
    auto v = parse_decimal(word);
    if (!v) throw UsageError{&p, "argument " + name + ": invalid float value: " + quote(word)};
    return *v;
  }
  // Reached by text values only. The comparison is exact, so ON is refused where on is listed, and
  // an empty list of choices lets every word through.
  if (!choices.empty() && std::find(choices.begin(), choices.end(), word) == choices.end())
    throw UsageError{
        &p, "argument " + name + ": invalid choice: " + quote(word) + " (choose from " + choices_text(choices) + ")"};
  return word;
}

struct Match {
  const Opt* opt = nullptr;
  // The value written in the same word, as in --name=v, -s=v or -sv. --name= gives an empty
  // string, which differs from no value: the next word is then not taken.
  std::optional<std::string> explicit_value;
  std::string cluster;  // further short switches written together ("-rf")
};

// Returns nullopt for an unknown option and leaves it to the caller what that means; only an
// ambiguous abbreviation throws here.
std::optional<Match> find_option(const Parser& p, const std::string& word) {
  if (word.rfind("--", 0) == 0) {
    // Splits at the first equals sign, so a value may contain more of them.
    const auto eq = word.find('=');
    const std::string name = word.substr(0, eq);
    std::optional<std::string> value;
    if (eq != std::string::npos) value = word.substr(eq + 1);
    // The full name is tried before abbreviations. Otherwise --record of scrcpy would be
    // ambiguous, being also the beginning of --record-format.
    for (const auto& o : p.opts)
      if (o.long_flag == name) return Match{&o, value, {}};
    std::vector<const Opt*> candidates;
    for (const auto& o : p.opts)
      if (!o.long_flag.empty() && o.long_flag.rfind(name, 0) == 0) candidates.push_back(&o);
    // An abbreviation is accepted when it fits one long flag only: --ser stands for --serial.
    // Adding an option can therefore make a short form that used to work ambiguous.
    if (candidates.size() == 1) return Match{candidates[0], value, {}};
    if (candidates.size() > 1) {
      std::string list;
      for (std::size_t i = 0; i < candidates.size(); ++i) list += (i ? ", " : "") + candidates[i]->long_flag;
      throw UsageError{&p, "ambiguous option: " + name + " could match " + list};
    }
    return std::nullopt;
  }
  // Has to come before the attached form below, which would read -s=ABC as the value "=ABC".
  const auto eq = word.find('=');
  if (eq != std::string::npos) {
    const std::string name = word.substr(0, eq);
    for (const auto& o : p.opts)
      if (!o.short_flag.empty() && o.short_flag == name) return Match{&o, word.substr(eq + 1), {}};
  }
  for (const auto& o : p.opts)
    if (!o.short_flag.empty() && o.short_flag == word) return Match{&o, std::nullopt, {}};
  // For an option with a value the rest of the word is the value, as in -sABC. For a switch the
  // rest gets its dash back and is read as further options, so -rf leaves "-f" in cluster.
  if (word.size() > 2) {
    const std::string name = word.substr(0, 2);
    for (const auto& o : p.opts) {
      if (o.short_flag != name) continue;
      if (o.takes_value()) return Match{&o, word.substr(2), {}};
      return Match{&o, std::nullopt, "-" + word.substr(2)};
    }
  }
  return std::nullopt;
}

// Reads the words for one parser of the tree. It keeps references to the parser, the words and the
// result, so these must outlive it; what was given and the positional words are kept for this
// level alone.
class LevelParser {
 public:
  LevelParser(const Parser& p, const std::vector<std::string>& words, ParsedArgs& out)
      : p_(p), words_(words), out_(out) {}

  // Starts at word i and either hands over to a subcommand or reaches the end and calls finish.
  // Positional words are only collected here, because how many each positional gets depends on
  // their total.
  void run(std::size_t i) {
    // Defaults go in first, so that whatever is read afterwards replaces them.
    store_defaults();
    const bool rest = p_.has_rest();
    const bool actions = !p_.actions.empty();
    // How many positionals come before the Rest one: 1 for send-sms, whose number precedes the
    // text, and 0 for shell.
    std::size_t fixed_before_rest = 0;
    for (const auto& ps : p_.pos) {
      if (ps.nargs == Nargs::Rest) break;
      ++fixed_before_rest;
    }
    bool only_positional = false;
    for (; i < words_.size(); ++i) {
      const std::string& w = words_[i];
      if (only_positional) {
        positional_words_.push_back(w);
        continue;
      }
      if (w == "--") {
        // From here on words are taken as they are, so a file name beginning with a dash can be
        // given after "--". In shell -- ls the "--" itself is kept, for clean_words to drop; in
        // send-sms -- N it is not, as the number is still due.
        only_positional = true;
        // The rest of the line keeps its "--" once no other positional is
        // waiting for a word.
        if (rest && positional_words_.size() >= fixed_before_rest) positional_words_.push_back(w);
        continue;
      }
      if (looks_like_option(w)) {
        auto match = find_option(p_, w);
        if (match) {
          // consume returns the index of the last word it used, and the loop's increment then
          // moves to the one after it.
          i = consume(*match, i);
          continue;
        }
        // An unknown option containing a blank is more likely text, so "- my note" goes on as an
        // ordinary word.
        if (w.find(' ') == std::string::npos) throw UsageError{&p_, "unrecognized arguments: " + w};
      }
      if (actions) {
        // The nested parser reads the line to its end, so this level neither continues nor calls
        // finish.
        dispatch(w, i);
        return;
      }
      positional_words_.push_back(w);
      // From the first word that is not an option on, the rest of the line
      // belongs to the positionals, options included.
      if (rest) only_positional = true;
    }
    // A parser with actions gets here only if no action was named, which finish reports as
    // missing.
    finish();
  }

 private:
  void store_defaults() {
    for (const auto& o : p_.opts) {
      // Help and version have no field. A suppressed option is skipped, so a value from the level
      // above stays as it is.
      if (o.kind == Kind::Help || o.kind == Kind::Version || o.suppress) continue;
      out_.fields[o.dest] = o.def;
    }
    for (const auto& ps : p_.pos) {
      // Only kinds that may go without words need a value here. For the required ones finish
      // either stores words or throws.
      switch (ps.nargs) {
        case Nargs::Optional:
          out_.fields[ps.dest] = ps.def;
          break;
        case Nargs::ZeroOrMore:
          if (ps.kind == Kind::Int)
            out_.fields[ps.dest] = std::vector<long long>{};
          else
            out_.fields[ps.dest] = std::vector<std::string>{};
          break;
        case Nargs::Rest:
          out_.fields[ps.dest] = std::vector<std::string>{};
          break;
        default:
          break;
      }
    }
  }

  // Handles one option found at word i and returns the index of the last word used: i itself, or
  // further on if values were taken from the words after it.
  std::size_t consume(const Match& m, std::size_t i) {
    const Opt& o = *m.opt;
    // Thrown on sight, so --help works even where required arguments are missing.
    if (o.kind == Kind::Help) throw HelpExit{help_page(p_)};
    if (o.kind == Kind::Version) throw VersionExit{};
    if (o.kind == Kind::Switch) {
      // A switch takes no value, so --json=1 is refused instead of being quietly read as true.
      if (m.explicit_value)
        throw UsageError{&p_, "argument " + o.display() + ": ignored explicit argument " + quote(*m.explicit_value)};
      mark_given(o);
      out_.fields[o.dest] = true;
      if (!m.cluster.empty()) {
        // Works through switches written together by calling itself. For -rs ABC it stores
        // recursive, then finds -s, which takes the word after i as usual.
        auto next = find_option(p_, m.cluster);
        if (!next)
          throw UsageError{&p_,
                           "argument " + o.display() + ": ignored explicit argument " + quote(m.cluster.substr(1))};
        return consume(*next, i);
      }
      return i;
    }
    std::vector<std::string> values;
    if (m.explicit_value) {
      // A value attached with an equals sign is a single one, so it cannot serve an option that
      // takes two.
      if (o.nvals != 1)
        throw UsageError{&p_, "argument " + o.display() + ": expected " + std::to_string(o.nvals) + " arguments"};
      values.push_back(*m.explicit_value);
    } else {
      for (int k = 0; k < o.nvals; ++k) {
        const std::size_t j = i + 1;
        // A missing value is noticed here, before the next option is swallowed in its place.
        // Negative numbers pass, and a value that begins with a dash can still be given as
        // --name=-x, which skips this test.
        if (j >= words_.size() || looks_like_option(words_[j]) || words_[j] == "--") {
          throw UsageError{&p_, "argument " + o.display() + ": " +
                                    (o.nvals == 1 ? std::string("expected one argument")
                                                  : "expected " + std::to_string(o.nvals) + " arguments")};
        }
        values.push_back(words_[j]);
        i = j;
      }
    }
    mark_given(o);
    // Pairs are stored without convert, so their words are checked here.
    for (const auto& v : values) require_utf8(p_, o.display(), v);
    if (o.nvals == 2) {
      Value& slot = out_.fields[o.dest];
      // On first use the slot still holds its empty default and becomes a list; later uses add to
      // it.
      if (!std::holds_alternative<std::vector<std::vector<std::string>>>(slot))
        slot = std::vector<std::vector<std::string>>{};
      std::get<std::vector<std::vector<std::string>>>(slot).push_back(values);
      return i;
    }
    // A single value is certain here: either it was attached, or the loop above ran once.
    Value v = convert(p_, o.display(), o.kind, o.choices, values[0]);
    if (o.append) {
      Value& slot = out_.fields[o.dest];
      if (!std::holds_alternative<std::vector<std::string>>(slot)) slot = std::vector<std::string>{};
      // Requires a text option, since std::get throws if convert returned a number. repeat() must
      // not be put on a whole or dec option without changing this.
      std::get<std::vector<std::string>>(slot).push_back(std::get<std::string>(v));
    } else {
      // The last use wins: --tail 5 --tail 9 stores 9.
      out_.fields[o.dest] = std::move(v);
    }
    return i;
  }

  // Checks the option against the exclusive pairs before recording it. Repeating the same option
  // is no conflict, because only its partner is looked up.
  void mark_given(const Opt& o) {
    for (const auto& [a, b] : p_.exclusive) {
      const std::string* other = o.dest == a ? &b : (o.dest == b ? &a : nullptr);
      if (other && given_.count(*other)) {
        std::string other_name;
        for (const auto& x : p_.opts)
          if (x.dest == *other) other_name = x.display();
        throw UsageError{&p_, "argument " + o.display() + ": not allowed with argument " + other_name};
      }
    }
    given_.insert(o.dest);
  }

  void dispatch(const std::string& w, std::size_t i) {
    // The lookup also fills in the subcommand's grammar, which the nested LevelParser needs.
    const Parser* sub = p_.find_action(w);
    if (!sub) {
      std::string msg = "argument " + p_.action_metavar + ": invalid choice: " + quote(w);
      // Up to ten names are spelled out, as for the five actions of targets. The top level has far
      // more and points to its help page.
      if (p_.actions.size() <= 10) {
        std::vector<std::string> names;
        for (const auto& a : p_.actions) names.push_back(a.name);
        msg += " (choose from " + choices_text(names) + ")";
      } else {
        msg += " (see: " + p_.prog + " --help)";
      }
      throw UsageError{&p_, msg};
    }
    (p_.action_dest == "cmd" ? out_.cmd : out_.targets_cmd) = w;
    // Same words and same result, but a fresh set of given options, starting with the word after
    // the name.
    LevelParser(*sub, words_, out_).run(i + 1);
    // This level's own required options are checked after the nested parser is done, so an error
    // inside the subcommand is reported first.
    check_required_options();
  }

  // Takes the names that finish already found missing, so that one message lists the positionals
  // first and the required options after them.
  void check_required_options(std::vector<std::string> missing = {}) {
    for (const auto& o : p_.opts)
      if (o.required && !given_.count(o.dest)) missing.push_back(o.display());
    if (!missing.empty()) {
      std::string list;
      for (std::size_t k = 0; k < missing.size(); ++k) list += (k ? ", " : "") + missing[k];
      throw UsageError{&p_, "the following arguments are required: " + list};
    }
  }

  void finish() {
    std::vector<std::string> missing;
    if (!p_.actions.empty()) missing.push_back(p_.action_metavar);
    // Share the words out: each positional takes what it can while leaving
    // enough for the required ones after it.
    std::vector<std::size_t> minimum(p_.pos.size() + 1, 0);
    // minimum[k] is the number of words that positional k and those after it need at least. For
    // targets add this gives 2, 1, 0, 0 and a closing 0; that extra element lets the last
    // positional read minimum[k + 1].
    for (std::size_t k = p_.pos.size(); k-- > 0;) minimum[k] = minimum[k + 1] + (p_.pos[k].required() ? 1 : 0);
    std::size_t next = 0;
    std::vector<std::pair<const Pos*, std::vector<std::string>>> assigned;
    for (std::size_t k = 0; k < p_.pos.size(); ++k) {
      const Pos& ps = p_.pos[k];
      const std::size_t left = positional_words_.size() - next;
      // The comparison keeps the unsigned subtraction from wrapping when there are too few words.
      const std::size_t spare = left > minimum[k + 1] ? left - minimum[k + 1] : 0;
      std::size_t take = 0;
      switch (ps.nargs) {
        case Nargs::One:
          take = std::min<std::size_t>(left, 1);
          break;
        case Nargs::Optional:
          take = std::min<std::size_t>(spare, 1);
          break;
        case Nargs::OneOrMore:
          // Takes what the later ones can spare, but at least one word while one is left. For rm a
          // b c there are no later ones, and all three go to paths.
          take = std::max<std::size_t>(spare, std::min<std::size_t>(left, 1));
          break;
        case Nargs::ZeroOrMore:
        case Nargs::Rest:
          take = spare;
          break;
      }
      // Goes on after a gap instead of throwing, so the message can name everything that is
      // missing.
      if (take == 0 && ps.required()) {
        missing.push_back(ps.error_name());
        continue;
      }
      assigned.emplace_back(
          &ps, std::vector<std::string>(positional_words_.begin() + static_cast<std::ptrdiff_t>(next),
                                        positional_words_.begin() + static_cast<std::ptrdiff_t>(next + take)));
      next += take;
    }
    // Before the check for surplus words, so missing arguments are reported ahead of unknown ones.
    check_required_options(missing);
    // Words that no positional could take: displays foo ends in "unrecognized arguments: foo".
    if (next < positional_words_.size()) {
      std::string extra;
      for (std::size_t k = next; k < positional_words_.size(); ++k)
        extra += (k > next ? " " : "") + positional_words_[k];
      throw UsageError{&p_, "unrecognized arguments: " + extra};
    }
    for (const auto& [ps, ws] : assigned) {
      // So ls without a path keeps the /sdcard that store_defaults put there.
      if (ws.empty()) continue;  // the default stays
      if (ps->nargs == Nargs::One || ps->nargs == Nargs::Optional) {
        out_.fields[ps->dest] = convert(p_, ps->error_name(), ps->kind, ps->choices, ws[0]);
      } else if (ps->kind == Kind::Int) {
        std::vector<long long> numbers;
        // convert returns a long long for Kind::Int or throws, so the std::get cannot fail.
        // Choices are not passed, as they apply to text only.
        for (const auto& w : ws) numbers.push_back(std::get<long long>(convert(p_, ps->error_name(), ps->kind, {}, w)));
        out_.fields[ps->dest] = std::move(numbers);
      } else {
        // Called for its checks alone, UTF-8 and choices; the words are stored unchanged below.
        for (const auto& w : ws) convert(p_, ps->error_name(), ps->kind, ps->choices, w);
        out_.fields[ps->dest] = ws;
      }
    }
  }

  const Parser& p_;
  const std::vector<std::string>& words_;
  ParsedArgs& out_;
  // The fields of options typed at this level. Defaults and options of the level above are not in
  // it, so exclusive pairs and required options are judged within one level.
  std::set<std::string> given_;
  // Filled by run in the order of the line and shared out by finish.
  std::vector<std::string> positional_words_;
};

// Null for an unknown name. A known one comes back with its grammar complete, which makes later
// reads of its options valid.
const Parser* find_subcommand(std::string_view name) { return grammar().find_action(name); }

}  // namespace

ParseOutcome parse_args(const std::vector<std::string>& words) {
  // Nothing that the parsers throw on purpose leaves this function; the result is one of
  // arguments, text for out, or text for err.
  ParseOutcome outcome;
  ParsedArgs args;
  try {
    LevelParser(grammar(), words, args).run(0);
    // Moved only after a full success, so a half-filled record does not reach the caller.
    outcome.args = std::move(args);
    outcome.exit_code = 0;
  } catch (const HelpExit& help) {
    outcome.out = help.text;
    outcome.exit_code = 0;
  } catch (const VersionExit&) {
    outcome.out = std::string("velmora ") + velmora::VERSION + "\n";
    outcome.exit_code = 0;
  } catch (const UsageError& e) {
    // The usage line and name come from the parser where the error arose, so a mistake after ls
    // shows the usage of velmora ls. Exit code 2 is also what forwarding returns for missing
    // specs.
    outcome.err = format_usage(*e.parser) + e.parser->prog + ": error: " + e.message + "\n";
    outcome.exit_code = 2;
  }
  return outcome;
}

// Gives the names in the order of build_parser and completes none of the subcommands.
std::vector<std::string> subcommand_names() {
  std::vector<std::string> names;
  for (const auto& a : grammar().actions) names.push_back(a.name);
  return names;
}

// False for an unknown name as well as for a device command, so this is no test of whether a
// command exists.
bool is_setup_command(std::string_view name) {
  const Parser* p = find_subcommand(name);
  return p && p->setup;
}

// The one-line help of the listing, not the full page, which format_help makes. An unknown name
// gives an empty string.
std::string subcommand_help(std::string_view name) {
  const Parser* p = find_subcommand(name);
  return p ? p->help : std::string();
}

// Without names it returns the page of the whole program. An unknown subcommand or action gives an
// empty string instead of an error.
std::string format_help(std::string_view cmd, std::string_view action) {
  const Parser* p = &grammar();
  if (!cmd.empty()) {
    p = find_subcommand(cmd);
    if (!p) return {};
  }
  if (!action.empty()) {
    // Works for targets because find_subcommand has completed it; its actions do not exist before
    // that.
    p = p->find_action(action);
    if (!p) return {};
  }
  return help_page(*p);
}

}  // namespace velmora::cli
