// The command line's configuration from the flags, its output functions and
// its logging.
#include "velmora/cli/output.h"

#include "velmora/cli/buffered_lines.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_env.h"
#include "velmora/cli/grammar.h"
#include "velmora/state/session_store.h"
#include "velmora/util/json.h"
#include "velmora/util/log.h"

namespace cli = velmora::cli;
using velmora::util::Json;

namespace {

// Words the grammar turns down raise a plain std::logic_error. The handlers for
// std::invalid_argument do not match it, so a mistyped word list can't pass for a refusal by
// make_config().
cli::ParsedArgs parse(const std::vector<std::string>& words) {
  auto outcome = cli::parse_args(words);
  if (!outcome.args) throw std::logic_error("does not parse: " + outcome.err);
  return *outcome.args;
}

// Catches both streams of the output functions for one test.
class Streams : public ::testing::Test {
 protected:
  // The writers, the JSON mode and the saved target lookup are global to the process, so each test
  // starts from text mode with empty strings and must leave nothing behind.
  void SetUp() override {
    // Both writers append, and a test that checks several calls in turn has to clear the strings
    // between them.
    cli::set_stream_writers_for_tests([this](std::string_view t) { out += t; },
                                      [this](std::string_view t) { err += t; });
    cli::set_json_mode(false);
  }
  void TearDown() override {
    // The writers hold a pointer to this fixture, and a lookup may hold references to a test's
    // locals. Both must be gone before the next test prints or resolves a target.
    cli::set_stream_writers_for_tests(nullptr, nullptr);
    cli::set_json_mode(false);
    // Without a lookup, "@name" is resolved from the session store on disk, which
    // SavedTargetsFromTheStoreOnDisk depends on.
    cli::set_saved_target_lookup(nullptr);
  }
  std::string out;
  std::string err;
};

using velmora::test::read_file;

// ---------------------------------------------------------------------------
// Configuration from the flags.

using Config = Streams;

// Flags are accepted before and after the command word. A plain -s value becomes the serial, while
// one of the form host:port is split into host and port.
TEST_F(Config, SerialPortsAndTimeoutFromTheFlags) {
  auto c = cli::make_config(parse({"-s", "SER", "info"}));
  EXPECT_EQ(c->serial, QString("SER"));
  EXPECT_EQ(c->target(), QString("SER"));
  EXPECT_FALSE(c->is_remote_server());
  EXPECT_EQ(c->adb_server_port, 5037);
  // No --timeout: the configuration's own limits.
  ASSERT_TRUE(c->command_timeout.has_value());
  EXPECT_EQ(c->command_timeout->value(), 60.0);

  c = cli::make_config(parse({"info", "-s", "10.0.0.2:5556", "--timeout", "2.5"}));
  EXPECT_EQ(c->host, QString("10.0.0.2"));
  EXPECT_EQ(c->port, 5556);
  ASSERT_TRUE(c->command_timeout && c->transfer_timeout);
  // A single --timeout sets the limits for commands and for transfers alike.
  EXPECT_EQ(c->command_timeout->value(), 2.5);
  EXPECT_EQ(c->transfer_timeout->value(), 2.5);
  EXPECT_EQ(c->command_timeout->text(), "2.5s");

  c = cli::make_config(parse({"--adb-port", "5040", "devices"}));
  EXPECT_EQ(c->adb_server_port, 5040);
  EXPECT_EQ(c->adb_path, std::nullopt);
}

// The port written inside --adb-host wins whatever the order of the words: here --adb-port comes
// last and still loses, 5038 against 5040.
TEST_F(Config, AdbHostWithPortWinsOverAdbPort) {
  const auto c = cli::make_config(parse({"--adb-host", "10.0.0.9:5038", "devices", "--adb-port", "5040"}));
  EXPECT_EQ(c->adb_server_host, QString("10.0.0.9"));
  EXPECT_EQ(c->adb_server_port, 5038);
  EXPECT_TRUE(c->is_remote_server());
}

// Each row gets through the grammar and is refused only by make_config(), so ranges and target
// names are checked there. The messages name the configuration's field, not the flag: "--timeout
// 0" is reported as command_timeout.
TEST_F(Config, RefusedValues) {
  struct Row {
    std::vector<std::string> words;
    std::string message;
  };
  const Row rows[] = {
      {{"--timeout", "0", "devices"}, "command_timeout must be positive or left unset"},
      {{"--timeout", "-1", "devices"}, "command_timeout must be positive or left unset"},
      {{"--adb-port", "70000", "devices"}, "adb_server_port must be between 1 and 65535"},
      {{"-s", "h:0", "info"}, "port must be between 1 and 65535"},
      {{"-s", "@", "info"}, "no saved target named '' (see: velmora targets list)"},
      {{"-s", "@car", "info"}, "no saved target named 'car' (see: velmora targets list)"},
  };
  for (const auto& row : rows) {
    // Parsed outside the try block, which is meant for make_config()'s refusals alone.
    const auto args = parse(row.words);
    try {
      cli::make_config(args);
      ADD_FAILURE() << "accepted: " << row.words[1];
    } catch (const std::invalid_argument& e) {
      // The whole message is compared, as it is the text that tells the user which value was
      // wrong.
      EXPECT_EQ(std::string(e.what()), row.message);
    }
  }
}

// The two flags in the fields decide what a saved target changes: sets_network gives host and
// port, sets_server replaces the adb server, and with neither only the serial is taken. An empty
// optional from the lookup means that there is no such target.
TEST_F(Config, SavedTargetsByType) {
  std::vector<QString> asked;
  cli::set_saved_target_lookup([&](const QString& name) -> std::optional<cli::SavedTargetFields> {
    // Recorded before the name is matched, so that names which are not found are listed too.
    asked.push_back(name);
    cli::SavedTargetFields f;
    if (name == "net") {
      f.sets_network = true;
      f.host = "192.168.1.50";
      f.port = 5556;
    } else if (name == "car") {
      f.sets_server = true;
      f.serial = "emulator-1";
      f.adb_server_host = "10.0.0.9";
      f.adb_server_port = 5040;
    } else if (name == "car-only") {
      f.sets_server = true;
      f.serial = "";
      f.adb_server_host = "10.0.0.9";
    } else if (name == "usb") {
      f.serial = "R58M";
    } else if (name == "any") {
      f.serial = "";
    } else {
      return std::nullopt;
    }
    return f;
  });

  auto c = cli::make_config(parse({"-s", "@net", "info"}));
  EXPECT_EQ(c->serial, std::nullopt);
  // The target of a network entry is its host and port joined by a colon; the serial stays unset.
  EXPECT_EQ(c->target(), QString("192.168.1.50:5556"));

  // A remote target's server replaces --adb-host and --adb-port.
  c = cli::make_config(parse({"--adb-host", "h2", "--adb-port", "5050", "-s", "@car", "info"}));
  EXPECT_EQ(c->serial, QString("emulator-1"));
  EXPECT_EQ(c->adb_server_host, QString("10.0.0.9"));
  EXPECT_EQ(c->adb_server_port, 5040);

  c = cli::make_config(parse({"-s", "@car-only", "info"}));
  EXPECT_EQ(c->serial, std::nullopt);  // empty means none: the only device there
  EXPECT_TRUE(c->is_remote_server());

  // A USB target keeps --adb-host.
  c = cli::make_config(parse({"--adb-host", "h2", "-s", "@usb", "info"}));
  EXPECT_EQ(c->serial, QString("R58M"));
  EXPECT_EQ(c->adb_server_host, QString("h2"));

  c = cli::make_config(parse({"-s", "@any", "info"}));
  EXPECT_EQ(c->serial, std::nullopt);

  EXPECT_THROW(cli::make_config(parse({"-s", "@gone", "info"})), std::invalid_argument);
  // The lookup is asked once for each configuration, with the name after the "@", also when the
  // answer is that there is none.
  EXPECT_EQ(asked, (std::vector<QString>{"net", "car", "car-only", "usb", "any", "gone"}));
}

TEST_F(Config, SavedTargetsFromTheStoreOnDisk) {
  using velmora::state::SavedTarget;
  // No lookup is set here, so make_config() has to find what this store object saved by reading
  // the disk itself.
  velmora::sessions::SessionStore store;
  store.save(SavedTarget::from_json(Json{{"name", "lab"}, {"type", "network"}, {"host", "10.0.0.7"}, {"port", 5556}}));
  store.save(SavedTarget::from_json(Json{
      {"name", "car"}, {"type", "remote"}, {"adb_host", "10.0.0.9"}, {"adb_port", 5040}, {"serial", "emulator-1"}}));
  // An empty serial is saved on purpose: it must come back as no serial at all, not as an empty
  // one.
  store.save(SavedTarget::from_json(Json{{"name", "phone"}, {"type", "usb"}, {"serial", ""}}));

  auto c = cli::make_config(parse({"-s", "@lab", "info"}));
  EXPECT_EQ(c->target(), QString("10.0.0.7:5556"));
  c = cli::make_config(parse({"--adb-port", "5050", "-s", "@car", "info"}));
  EXPECT_EQ(c->serial, QString("emulator-1"));
  EXPECT_EQ(c->adb_server_host, QString("10.0.0.9"));
  EXPECT_EQ(c->adb_server_port, 5040);
  c = cli::make_config(parse({"-s", "@phone", "info"}));
  EXPECT_EQ(c->serial, std::nullopt);
  try {
    cli::make_config(parse({"-s", "@Lab", "info"}));  // names match exactly
    ADD_FAILURE() << "found a target by another name";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "no saved target named 'Lab' (see: velmora targets list)");
  }
  // Read afresh on every use.
  velmora::sessions::SessionStore().remove("lab");
  EXPECT_THROW(cli::make_config(parse({"-s", "@lab", "info"})), std::invalid_argument);
}

// Overrides are applied last. They replace whatever -s led to, be it a serial, a host with its
// port or a saved target.
TEST_F(Config, OverridesWinOverFlagsAndSavedTargets) {
  cli::set_saved_target_lookup([](const QString&) -> std::optional<cli::SavedTargetFields> {
    cli::SavedTargetFields f;
    f.serial = "R58M";
    return f;
  });
  cli::ConfigOverrides clear_serial;
  // An optional inside an optional: the outer one says that the serial is overridden, the inner
  // empty one says with nothing. Assigning std::nullopt instead would empty the outer one, which
  // means no override, and R58M would stay.
  clear_serial.serial = std::optional<QString>();
  auto c = cli::make_config(parse({"-s", "@usb", "devices"}), clear_serial);
  EXPECT_EQ(c->serial, std::nullopt);
  // Clearing the serial has to clear the host as well, or the device named by -s would still be
  // the target.
  c = cli::make_config(parse({"-s", "10.0.0.2:5555", "devices"}), clear_serial);
  EXPECT_EQ(c->host, std::nullopt);
  EXPECT_EQ(c->target(), std::nullopt);

  cli::ConfigOverrides other;
  other.serial = std::optional<QString>("emulator-2");
  c = cli::make_config(parse({"-s", "X", "shell", "--all", "id"}), other);
  EXPECT_EQ(c->target(), QString("emulator-2"));
}

// ---------------------------------------------------------------------------
// Text forms.

TEST(TextForm, Values) {
  struct Row {
    Json value;
    std::string text;
  };
  // A string on its own is printed bare, but inside an array or object it is quoted and its line
  // break escaped. Quotes are single unless the text holds a single quote itself, as "it's" does.
  // Booleans and null read True, False and None, a whole floating-point number keeps its ".0", and
  // keys stay in the order they were given.
  const Row rows[] = {
      {Json("plain text"), "plain text"},
      {Json(5), "5"},
      {Json(-3), "-3"},
      {Json(1.0), "1.0"},
      {Json(0.5), "0.5"},
      {Json(true), "True"},
      {Json(false), "False"},
      {Json(nullptr), "None"},
      {Json::array({"a", 1}), "['a', 1]"},
      {Json::object({{"model", "Pixel"}, {"it's", "a\nb"}, {"ok", true}, {"n", nullptr}, {"v", 2.5}}),
       "{'model': 'Pixel', \"it's\": 'a\\nb', 'ok': True, 'n': None, 'v': 2.5}"},
  };
  for (const auto& row : rows) EXPECT_EQ(cli::text_form(row.value), row.text) << row.value.dump();
}

// ---------------------------------------------------------------------------
// Output functions.

using Output = Streams;

// The return value is the exit status, 0 or 1. It also goes with the choice of message and stream:
// success on standard output, failure on standard error.
TEST_F(Output, ReportInTextMode) {
  EXPECT_EQ(cli::report(true, "launched", "could not launch x"), 0);
  EXPECT_EQ(out, "launched\n");
  EXPECT_EQ(err, "");
  out.clear();
  EXPECT_EQ(cli::report(false, "launched", "could not launch x"), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "could not launch x\n");
}

TEST_F(Output, ReportInJsonModeIsOneLineOnStandardOutputAlsoOnFailure) {
  cli::set_json_mode(true);
  // White space around the message is trimmed and the dash is escaped, so the object stays on one
  // line of pure ASCII. The exit status is still 1.
  EXPECT_EQ(cli::report(false, "ok", "  could not \u2014 x\n"), 1);
  EXPECT_EQ(out, "{\"ok\": false, \"message\": \"could not \\u2014 x\"}\n");
  EXPECT_EQ(err, "");
  out.clear();
  EXPECT_EQ(cli::report(true, "\nremoved forward.", "x"), 0);
  EXPECT_EQ(out, "{\"ok\": true, \"message\": \"removed forward.\"}\n");
}

TEST_F(Output, ResultAndSaved) {
  cli::result(Json("device"));
  cli::saved("/tmp/a b.png");
  EXPECT_EQ(out,
            "device\n"
            "Saved /tmp/a b.png\n");
  out.clear();
  cli::set_json_mode(true);
  cli::result(Json("caf\u00e9"));
  cli::result(Json::array());
  cli::saved("/tmp/x");
  // A result is spread over lines with an indent of two, while the note about a saved file stays
  // on one line. The empty array stays closed up as [].
  EXPECT_EQ(out,
            "{\n  \"ok\": true,\n  \"result\": \"caf\\u00e9\"\n}\n"
            "{\n  \"ok\": true,\n  \"result\": []\n}\n"
            "{\"ok\": true, \"path\": \"/tmp/x\"}\n");
  EXPECT_EQ(err, "");
}

// The line break is added only where the text lacks one: the first text gains it, and "kept\n" is
// written as it is.
TEST_F(Output, WriteReportToAFileAddsOneFinalLineBreak) {
  const std::string dir = velmora::test::make_temp_dir("report");
  const std::string a = dir + "/a.txt";
  const std::string b = dir + "/b.txt";
  EXPECT_EQ(cli::write_report("line 1\nline 2", QString::fromStdString(a)), 0);
  EXPECT_EQ(cli::write_report("kept\n", QString::fromStdString(b)), 0);
  EXPECT_EQ(read_file(a), "line 1\nline 2\n");
  EXPECT_EQ(read_file(b), "kept\n");
  EXPECT_EQ(out, "Saved " + a + "\nSaved " + b + "\n");
  // Written again: replaced, not appended.
  EXPECT_EQ(cli::write_report("new", QString::fromStdString(a)), 0);
  EXPECT_EQ(read_file(a), "new\n");
  // A folder that cannot be made (a file stands in its way) is an error.
  EXPECT_THROW(cli::write_report("x", QString::fromStdString(a + "/dir/c.txt")), std::runtime_error);
}

TEST_F(Output, WriteReportWithoutAFile) {
  cli::write_report("Battery: 80%", std::nullopt);
  EXPECT_EQ(out, "Battery: 80%\n");
  out.clear();
  cli::set_json_mode(true);
  // In JSON mode the text goes under "report" without the line break that text mode adds.
  cli::write_report("Battery: 80%", std::nullopt);
  EXPECT_EQ(out, "{\n  \"ok\": true,\n  \"report\": \"Battery: 80%\"\n}\n");
}

// A producer may be costly, so each one counts its calls. JSON output needs only the data, --full
// only the report, and everything else only the summary.
TEST_F(Output, SnapshotRunsOnlyTheProducerItPrints) {
  const std::string dir = velmora::test::make_temp_dir("snap");
  const std::string file = dir + "/health.txt";
  int reports = 0, datas = 0, summaries = 0;
  auto report = [&] {
    ++reports;
    return QString("full report");
  };
  auto data = [&] {
    ++datas;
    return Json::object({{"level", 80}});
  };
  auto summary = [&] {
    ++summaries;
    return QString("battery 80%");
  };

  // -o without --full: the summary, and no file.
  EXPECT_EQ(cli::snapshot(parse({"health", "-o", file}), report, data, summary), 0);
  EXPECT_EQ(out, "battery 80%\n");
  // The -o path is ignored without --full, so the file must not even be created empty.
  EXPECT_FALSE(std::ifstream(file).good());

  out.clear();
  EXPECT_EQ(cli::snapshot(parse({"build-info", "--full", "-o", file}), report, data, summary), 0);
  EXPECT_EQ(read_file(file), "full report\n");
  EXPECT_EQ(out, "Saved " + file + "\n");

  // Missing folders of the report's path are made.
  out.clear();
  const std::string nested = dir + "/new/deeper/report.txt";
  EXPECT_EQ(cli::snapshot(parse({"health", "--full", "-o", nested}), report, data, summary), 0);
  EXPECT_EQ(read_file(nested), "full report\n");
  EXPECT_EQ(out, "Saved " + nested + "\n");

  out.clear();
  cli::set_json_mode(true);
  EXPECT_EQ(cli::snapshot(parse({"health", "--json"}), report, data, summary), 0);
  // The data is printed as the producer gave it, without the "ok" wrapper that result() adds.
  EXPECT_EQ(out, "{\n  \"level\": 80\n}\n");
  // The two reports come from the two --full runs; the JSON run and the plain run account for one
  // call each of the other producers.
  EXPECT_EQ(reports, 2);
  EXPECT_EQ(datas, 1);
  EXPECT_EQ(summaries, 1);
}

// Each stream ends with exactly one line break: "uid=0" gains one and "warning\n" gets no second.
TEST_F(Output, PrintCommandCopiesBothStreams) {
  velmora::CommandResult r;
  r.command = "shell id";
  r.out = QString("uid=0");
  r.err = "warning\n";
  cli::print_command(r);
  EXPECT_EQ(out, "uid=0\n");
  EXPECT_EQ(err, "warning\n");
  out.clear();
  err.clear();
  // Empty streams print nothing at all, not even a blank line.
  cli::print_command(QString(), QString());
  EXPECT_EQ(out + err, "");
}

// The format follows the json field of the parsed arguments. The global JSON mode stays off in
// this test, and the second call still prints JSON.
TEST_F(Output, OutputOfRecordsByTheJsonField) {
  velmora::CommandResult r;
  r.command = "devices";
  r.exit_code = 1;
  r.out = QString("x");
  r.duration = 0.134;
  r.device = "";
  r.started_at = 100.5;
  cli::output(parse({"adb", "devices"}), r);
  EXPECT_EQ(out, "$ devices  [FAILED (exit 1), 0.13s]\n");
  out.clear();
  cli::output(parse({"adb", "--json", "devices"}), r);  // after "devices" it would be an adb word
  EXPECT_EQ(out,
            "{\n  \"command\": \"devices\",\n  \"exit_code\": 1,\n  \"stdout\": \"x\",\n  \"stderr\": \"\",\n"
            "  \"duration\": 0.134,\n  \"device\": \"\",\n  \"started_at\": 100.5\n}\n");

  out.clear();
  velmora::TransferResult t{"/sdcard/a", "a", velmora::TransferDirection::Pull, 1536, 0.2, 1};
  cli::output(parse({"pull", "/sdcard/a", "a"}), t);
  // 1536 bytes are 1.5KB, and over 0.2 seconds that makes 7680 bytes a second, or 7.5KB/s.
  EXPECT_EQ(out, "Pulled /sdcard/a -> a  (1.5KB in 0.20s, 7.5KB/s)\n");
  out.clear();
  cli::output(parse({"pull", "/sdcard/a", "a", "--json"}), t);
  // Parsed again to check the keys and their order only; speed_bps and human_speed are not among
  // the values the record was built from.
  const Json j = velmora::util::json_parse(out);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"source", "dest", "direction", "size_bytes", "duration", "files",
                                            "speed_bps", "human_speed"}));
}

// A repeated value is skipped but a lower one is printed. The number is right-aligned in five
// columns after a carriage return, so a shorter one fully covers a longer one. Only 100 ends the
// line.
TEST_F(Output, PercentagePrinter) {
  auto printer = cli::progress_printer();
  printer(42);
  printer(42);
  printer(5);
  printer(100);
  EXPECT_EQ(err, "\r   42%\r    5%\r  100%\n");
  EXPECT_EQ(out, "");
  // Each printer starts afresh; --json gives none.
  err.clear();
  cli::progress_printer()(5);
  EXPECT_EQ(err, "\r    5%");
  // An empty function stands for no progress output, so it must be tested before it is called.
  EXPECT_FALSE(static_cast<bool>(cli::progress(parse({"push", "a", "b", "--json"}))));
  EXPECT_TRUE(static_cast<bool>(cli::progress(parse({"push", "a", "b"}))));
}

// An unfinished percentage line is ended by whatever is printed next, on
// either stream; a finished one, or the next percentage, adds nothing.
TEST_F(Output, AnUnfinishedPercentageLineIsEndedByTheNextOutput) {
  struct Case {
    const char* name;
    int last_percent;
    std::function<void()> next;
    std::string err;
    std::string out;
  };
  // The line break that ends a percentage goes to standard error, where the percentage is, even
  // when the next text goes to standard output, as in the "text" case.
  const std::vector<Case> cases = {
      {"error", 42, [] { cli::say(std::string_view("ERROR: download failed"), true); },
       "\r   42%\nERROR: download failed\n", ""},
      {"text", 42, [] { cli::say(std::string_view("done")); }, "\r   42%\n", "done\n"},
      {"raw error", 7, [] { cli::write_err("partial"); }, "\r    7%\npartial", ""},
      {"finished", 100, [] { cli::say(std::string_view("done"), true); }, "\r  100%\ndone\n", ""},
      {"next percentage", 42, [] { cli::progress_printer()(43); }, "\r   42%\r   43%", ""},
  };
  for (const auto& c : cases) {
    err.clear();
    out.clear();
    // The printer is a temporary and is gone before the next output. That a line is unfinished
    // must therefore be remembered outside it, where say() and write_err() can see it.
    cli::progress_printer()(c.last_percent);
    c.next();
    EXPECT_EQ(err, c.err) << c.name;
    EXPECT_EQ(out, c.out) << c.name;
    // Once ended, the line is not ended again.
    cli::say(std::string_view("again"), true);
    // After "next percentage" the 43% is itself unfinished, so "again" has to end that line first.
    // In the other cases the line is already ended and nothing is added.
    EXPECT_EQ(err, c.err + (c.name == std::string("next percentage") ? "\n" : "") + "again\n") << c.name;
  }
}

TEST_F(Output, SayIgnoresAFailingStream) {
  // The writer throws the way a closed stream might. say() has to swallow that, so lost output
  // does not stop the command.
  cli::set_stream_writers_for_tests([](std::string_view) { throw std::runtime_error("closed"); }, nullptr);
  EXPECT_NO_THROW(cli::say(std::string_view("lost")));
}

// ---------------------------------------------------------------------------
// Logging.

TEST(Logging, InstalledOnceAtInfoInTheLineFormat) {
  auto& logger = velmora::log::Logger::get("velmora");
  // Another test or the environment may have set a level before this one runs in the same process.
  // The Info level is checked only if nobody had.
  const bool unset = logger.level() == velmora::log::Level::NotSet;
  // Called twice on purpose: a second handler would print the record below twice.
  cli::configure_logging();
  cli::configure_logging();
  if (unset) {
    EXPECT_EQ(logger.level(), velmora::log::Level::Info);
  }

  ::testing::internal::CaptureStderr();
  // The record goes to a child logger named after a device and has to reach the handler through
  // its parent "velmora".
  velmora::log::Logger::get("velmora.emulator-1").info("connected");
  velmora::log::Logger::get("velmora.emulator-1").debug("$ adb devices");
  const std::string text = ::testing::internal::GetCapturedStderr();
  // One line (one handler), DEBUG left out.
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  // Date, time with milliseconds after a comma, level in brackets, then the logger's full name
  // before the message.
  const QRegularExpression line(
      "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} \\[INFO\\] velmora\\.emulator-1: connected\\n$");
  EXPECT_TRUE(line.match(QString::fromStdString(text)).hasMatch()) << text;
}

// ---------------------------------------------------------------------------
// Device text on a terminal.

TEST_F(Streams, DeviceTextIsMadeHarmlessOnlyOnATerminal) {
  // The literal is split after \x07 because a hex escape takes in all hex digits that follow, and
  // the "b" would become part of it.
  const QString hostile = QString::fromUtf8(
      "a\x1b]0;pwned\x07"
      "b\tc\nd\x7f\u009b2Je \u00e9\u2014");
  struct Case {
    bool terminal;
    bool json;
    QString want;
  };
  const Case cases[] = {
      {true, false, QString::fromUtf8("a?]0;pwned?b?c?d??2Je \u00e9\u2014")},  // C0, DEL and C1; text kept
      {false, false, hostile},                                                 // a pipe or a file: exact
      {true, true, hostile},                                                   // JSON: exact
  };
  for (const auto& c : cases) {
    cli::set_terminal_output_for_tests(c.terminal);
    cli::set_json_mode(c.json);
    EXPECT_EQ(cli::device_text(hostile), c.want) << c.terminal << c.json;
  }
  // The fixture's TearDown does not reset this override, so it is removed here, or later tests
  // would still see the last forced value.
  cli::set_terminal_output_for_tests(std::nullopt);
}

// A dump or a report keeps its lines; inside them the same rule holds.
TEST_F(Streams, DeviceLinesKeepTheirLineBreaksOnATerminal) {
  // On a terminal \r\n becomes \n, and a carriage return that is not directly before a line break
  // becomes "?". In "two\r\r\n" the first is therefore replaced and the second goes with the line
  // end. Tabs are replaced too.
  const struct {
    QString in;
    QString terminal;
  } cases[] = {
      {QStringLiteral("level: 85\ntechnology: Li\x1b]0;T\x07ion\n"),
       QStringLiteral("level: 85\ntechnology: Li?]0;T?ion\n")},
      {QStringLiteral("crlf\r\nlines\r\n"), QStringLiteral("crlf\nlines\n")},  // the channel's line ends
      {QStringLiteral("lone\rcr\r"), QStringLiteral("lone?cr?")},
      {QStringLiteral("two\r\r\n"), QStringLiteral("two?\n")},
      {QStringLiteral("\ttab\x01\x7f\u009b2J \u00e9"), QStringLiteral("?tab???2J \u00e9")},
  };
  // Each text is tried three ways: changed on a terminal, and exact, with its \r\n, both off a
  // terminal and in JSON mode.
  for (const auto& c : cases) {
    cli::set_json_mode(false);
    cli::set_terminal_output_for_tests(true);
    EXPECT_EQ(cli::device_lines(c.in), c.terminal) << c.in.toStdString();
    cli::set_terminal_output_for_tests(false);
    EXPECT_EQ(cli::device_lines(c.in), c.in) << c.in.toStdString();
    cli::set_terminal_output_for_tests(true);
    cli::set_json_mode(true);
    EXPECT_EQ(cli::device_lines(c.in), c.in) << c.in.toStdString();
  }
  cli::set_json_mode(false);
  cli::set_terminal_output_for_tests(std::nullopt);
}

// ---------------------------------------------------------------------------
// Lines printed in batches.

// Catches standard output from any thread, one entry per write.
class Batches : public ::testing::Test {
 protected:
  // BufferedLines can write from a thread of its own, so the writer takes the mutex. Each write is
  // kept as a separate entry, which lets tests check where batches end.
  void SetUp() override {
    cli::set_stream_writers_for_tests(
        [this](std::string_view t) {
          std::lock_guard lock(mutex);
          writes.emplace_back(t);
          arrived.notify_all();
        },
        [](std::string_view) {});
  }
  void TearDown() override { cli::set_stream_writers_for_tests(nullptr, nullptr); }
  // Returns a copy made under the lock. A test that already holds the mutex has to read writes
  // directly, since locking it again would hang.
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return writes;
  }
  std::string all() {
    std::string text;
    for (const auto& w : taken()) text += w;
    return text;
  }
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> writes;
};

TEST_F(Batches, ShortLinesAreWrittenTogetherInOrderAndExactlyAsSaid) {
  // say() serves as the reference for every line, so the test need not spell out how a lone
  // surrogate is encoded.
  const QString lines[] = {QStringLiteral("first"), QString::fromUtf8("caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80"),
                           QString(), QStringLiteral("tab\there"),
                           // ASCII up to the last character; a lone surrogate
                           QStringLiteral("12-15 20:31:55.100 I Tag: plain until the end \u00e9"),
                           QStringLiteral("a") + QChar(0xd800) + QStringLiteral("b"), QStringLiteral("\x7f del")};
  std::string said;
  {
    // The interval is long, so that only the end writes.
    cli::BufferedLines printed(std::chrono::hours(1));
    for (const QString& line : lines) printed.add(line);
    EXPECT_TRUE(taken().empty()) << "a line was written on its own";
  }
  for (const QString& line : lines) cli::say(line);
  const std::vector<std::string> w = taken();
  // One entry for the whole batch, then one for each say(), which writes a line and its break
  // together.
  ASSERT_EQ(w.size(), 1u + std::size(lines));
  for (std::size_t i = 1; i < w.size(); ++i) said += w[i];
  EXPECT_EQ(w[0], said);
}

// ASCII lines are narrowed sixteen characters at a time: whatever a line's
// length, and wherever its first other character lies (or none), the batch
// holds exactly what say() writes for it.
TEST_F(Batches, EveryLengthAndEveryFirstNonAsciiPlaceIsWrittenAsSaid) {
  std::vector<QString> lines;
  // Lengths just below, at and just above multiples of sixteen reach both the block loop and the
  // remainder after it.
  for (int length : {0, 1, 15, 16, 17, 31, 32, 33, 47, 48, 126}) {
    QString ascii;
    // Runs through the 94 printable characters from "!" to "~". As 7 and 94 share no factor,
    // neighbouring characters differ and a shifted or repeated block would show. With length 16
    // the first is 33 + 16 = 49, which is "1".
    for (int i = 0; i < length; ++i) ascii += QChar(u'!' + (i * 7 + length) % 94);
    lines.push_back(ascii);
    for (int at = 0; at < length; ++at) {
      // The first code past ASCII, a letter of two UTF-8 bytes and a sign of three.
      for (const QChar other : {QChar(0xe9), QChar(0x80), QChar(0x20ac)}) {
        QString line = ascii;
        line[at] = other;
        lines.push_back(line);
      }
    }
  }
  {
    cli::BufferedLines printed(std::chrono::hours(1));
    for (const QString& line : lines) printed.add(line);
  }
  // The lines come to about 75 KB, more than one batch holds, so the number of batches is taken
  // from here and not assumed to be one.
  const std::vector<std::string> batches = taken();
  std::string batched;
  for (const std::string& b : batches) batched += b;
  for (const QString& line : lines) cli::say(line);
  const std::vector<std::string> all_writes = taken();
  std::string said;
  for (std::size_t i = batches.size(); i < all_writes.size(); ++i) said += all_writes[i];
  EXPECT_EQ(all_writes.size(), batches.size() + lines.size());
  EXPECT_EQ(batched, said);
}

// Lines handed over as runs of bytes come out exactly as the same lines
// added one by one: the same text in the same batches, whether a run is
// short, ends just before or just after a batch is full, or holds several
// batches.
TEST_F(Batches, RunsOfLinesAreWrittenInTheBatchesOfTheirLinesOneByOne) {
  std::vector<QString> lines;
  for (int i = 0; i < 6000; ++i) {
    if (i % 97 == 5) {
      lines.push_back(QString::fromUtf8("caf\xc3\xa9 line ") + QString::number(i));
    } else {
      lines.push_back(QString(i % 131, QLatin1Char('a' + i % 26)) + QString::number(i));
    }
  }
  // Whole runs of 1 to 1,500 lines; a line with a non-ASCII character
  // always goes alone.
  auto by_runs = [&](int seed) {
    cli::BufferedLines printed(std::chrono::hours(1));
    std::string run;
    std::size_t wanted = 1;
    auto hand_over = [&] {
      // An empty run is not handed over; this happens when two hand-overs meet with no line
      // between them.
      if (!run.empty()) printed.add_lines(run);
      run.clear();
    };
    std::size_t in_run = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const QByteArray utf8 = lines[i].toUtf8();
      // UTF-8 needs more bytes than the string has characters as soon as one is not ASCII. The run
      // collected so far must go first, or the lines would change order.
      if (utf8.size() != lines[i].size()) {
        hand_over();
        in_run = 0;
        printed.add(lines[i]);
        continue;
      }
      run.append(utf8.constData(), static_cast<std::size_t>(utf8.size()));
      run += '\n';
      if (++in_run >= wanted) {
        hand_over();
        in_run = 0;
        wanted = 1 + (i * 7919 + static_cast<std::size_t>(seed)) % 1500;
      }
    }
    hand_over();
  };
  {
    // With an interval of an hour no batch is written because of time. Batch ends then depend on
    // the text alone and can be compared entry by entry.
    cli::BufferedLines printed(std::chrono::hours(1));
    for (const QString& line : lines) printed.add(line);
  }
  const std::vector<std::string> one_by_one = taken();
  // Makes sure that there are several batch ends to compare.
  ASSERT_GE(one_by_one.size(), 5u);
  for (int seed : {0, 1, 613}) {
    SCOPED_TRACE(seed);
    // Cleared without the lock, which is fine only because no BufferedLines is alive here to write
    // from another thread.
    writes.clear();
    by_runs(seed);
    EXPECT_EQ(taken(), one_by_one);
  }
}

TEST_F(Batches, FlushWritesWhatIsWaitingAndNothingTwice) {
  cli::BufferedLines printed(std::chrono::hours(1));
  printed.add(QStringLiteral("a"));
  printed.add(QStringLiteral("b"));
  printed.flush();
  EXPECT_EQ(taken(), std::vector<std::string>{"a\nb\n"});
  // Nothing is waiting now, so this must not write an empty entry; the final comparison would show
  // it.
  printed.flush();
  printed.add(QStringLiteral("c"));
  printed.flush();
  EXPECT_EQ(taken(), (std::vector<std::string>{"a\nb\n", "c\n"}));
}

// Nothing flushes here, so only the interval can bring the line out. Single lines and runs are
// both tried, as either has to wake the flusher.
TEST_F(Batches, AQuietStreamStillShowsItsLastLinesSoon) {
  for (const bool as_run : {false, true}) {
    SCOPED_TRACE(as_run ? "a run of lines" : "a line");
    writes.clear();
    cli::BufferedLines printed(std::chrono::milliseconds(50));
    if (as_run)
      printed.add_lines("only line\n");
    else
      printed.add(QStringLiteral("only line"));
    // Declared after printed and so released before its destructor runs. Otherwise a last write
    // from there would wait for this mutex forever.
    std::unique_lock lock(mutex);
    // The wait gives up the mutex so that the writer can get in, and the condition also covers a
    // line written before the wait began. Ten seconds is only the limit for failure.
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(10), [&] { return !writes.empty(); }))
        << "the waiting line was never written";
    EXPECT_EQ(writes, std::vector<std::string>{"only line\n"});
  }
}

// The flusher is woken only while it has nothing waiting; lines that come
// after a batch written on the caller's thread still show within the
// interval, not only at the end.
TEST_F(Batches, LinesAfterAFullBatchStillShowSoon) {
  cli::BufferedLines printed(std::chrono::milliseconds(50));
  const QString line(99, QLatin1Char('y'));
  for (int i = 0; i < 700; ++i) printed.add(line);  // 70,000 bytes: one full batch
  printed.add(QStringLiteral("tail"));
  // 700 lines of 99 characters and a break, plus the five bytes of "tail\n": 70,005.
  const std::size_t expected = 700u * 100 + 5;
  std::unique_lock lock(mutex);
  // Waits for the number of bytes, as timing decides into how many writes the text is split.
  ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(10), [&] {
    std::size_t n = 0;
    for (const auto& w : writes) n += w.size();
    return n == expected;
  })) << "the lines after the full batch were never written";
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes.back().substr(writes.back().size() - 5), "tail\n");
}

TEST_F(Batches, ALongStreamIsWrittenInBoundedBatchesWhileItRuns) {
  const QString line(100, QLatin1Char('x'));
  std::size_t total = 0;
  {
    cli::BufferedLines printed(std::chrono::hours(1));
    for (int i = 0; i < 3000; ++i) printed.add(line);
    // Taken while printed is still alive, so what its destructor writes is not counted.
    const std::vector<std::string> w = taken();
    EXPECT_GE(w.size(), 3u) << "300 KB waited for the end";
    // A batch may pass 64 KB by no more than one line, here 100 characters and a break.
    for (const auto& batch : w) EXPECT_LE(batch.size(), 64u * 1024 + 101);
  }
  for (const auto& batch : taken()) total += batch.size();
  // Counted after the destructor has run, so the rest that was still waiting is included: 303,000
  // bytes.
  EXPECT_EQ(total, 3000u * 101);
  EXPECT_EQ(all(), [&] {
    std::string s;
    for (int i = 0; i < 3000; ++i) s += std::string(100, 'x') + "\n";
    return s;
  }());
}

}  // namespace
