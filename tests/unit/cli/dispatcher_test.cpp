// The dispatcher frame, run in process: phases, exit codes, the mapping of
// failures to "ERROR: " lines, Ctrl+C and the automatic tool fetch.
#include "velmora/cli/dispatcher.h"

#include <gtest/gtest.h>

#include <set>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "support/test_env.h"
#include "velmora/core/handler.h"
#include "velmora/exceptions.h"
#include "velmora/interrupt.h"
#include "velmora/tools/tools.h"
#include "velmora/util/json.h"

namespace cli = velmora::cli;

namespace {

// Runs the command line inside the test process with its output caught in two strings. The command
// table, the writers, JSON mode, the fetch hook and the interrupt flag are shared by the whole
// process, so TearDown puts them back; otherwise one test would change the next.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    // A full copy, since tests replace functions, change phases and even erase rows in the live
    // table.
    saved_table_ = cli::command_table();
    cli::set_stream_writers_for_tests([this](std::string_view t) { out += t; },
                                      [this](std::string_view t) { err += t; });
  }
  void TearDown() override {
    cli::command_table() = saved_table_;
    // The writers point into this fixture and must be gone before it is destroyed.
    cli::set_stream_writers_for_tests(nullptr, nullptr);
    cli::set_json_mode(false);
    cli::set_tool_fetch(nullptr);
    // A test that raises SIGINT can leave the flag set.
    velmora::clear_interrupt();
  }
  // Replaces a subcommand's implementation for this test.
  void fake(const std::string& name, cli::CommandFn fn) { cli::command_table().at(name).run = std::move(fn); }

  // Both strings grow over several runs, so a test that compares them exactly clears them between
  // runs or expects the joined text.
  std::string out;
  std::string err;
  cli::CommandTable saved_table_;
};

TEST_F(Dispatch, UsageErrorsEndBeforeAnythingRuns) {
  int calls = 0;
  // The comma counts the call and then returns 0; many fakes below use the same form.
  fake("gui", [&](cli::CommandContext&) { return ++calls, 0; });
  // The -s option stands after a subcommand that does not take it, so the usage shown is that of
  // gui. The empty command line that follows gets the general message instead.
  EXPECT_EQ(cli::run({"gui", "-s", "SER"}), 2);
  EXPECT_EQ(cli::run({}), 2);
  EXPECT_EQ(calls, 0);
  // Usage errors go to the error stream alone, so a script reading the output gets nothing.
  EXPECT_EQ(out, "");
  EXPECT_NE(err.find("usage: velmora gui "), std::string::npos);
  EXPECT_NE(err.find("velmora: error: the following arguments are required: COMMAND\n"), std::string::npos);
}

TEST_F(Dispatch, HelpAndVersionEndWithZero) {
  EXPECT_EQ(cli::run({"-V"}), 0);
  // The version is written out here and has to change together with the program's.
  EXPECT_EQ(out, "velmora 2.2.2\n");
  out.clear();
  EXPECT_EQ(cli::run({"reboot", "--help"}), 0);
  EXPECT_EQ(out.rfind("usage: velmora reboot ", 0), 0u);
  // Help that was asked for is normal output, unlike the usage text of an error.
  EXPECT_EQ(err, "");
}

TEST_F(Dispatch, TheSubcommandsExitCodeIsTheProcesss) {
  // 7 is none of the codes the dispatcher gives by itself in these tests (0, 1, 2, 3 and 130), so
  // it can only come from the subcommand.
  fake("gui", [](cli::CommandContext&) { return 7; });
  EXPECT_EQ(cli::run({"gui"}), 7);
}

TEST_F(Dispatch, FailuresMapToExitCodesAndOneErrorLine) {
  struct Row {
    const char* name;
    std::function<void()> raise;
    int code;
    std::string err;
  };
  // A missing tool gives 3 and other failures 1. The message follows "ERROR: " unchanged, even
  // over two lines. std::system_error adds the text of ENOENT to its message by itself. The thrown
  // 42 carries no message and gets a fixed one. An interrupt prints nothing and gives 130, which
  // is 128 plus 2, the number of SIGINT.
  const Row rows[] = {
      {"not found", [] { throw velmora::ADBNotFoundError("adb executable not found.\nInstall it."); }, 3,
       "ERROR: adb executable not found.\nInstall it.\n"},
      {"scrcpy missing", [] { throw velmora::ADBNotFoundError("scrcpy not found"); }, 3, "ERROR: scrcpy not found\n"},
      {"connection", [] { throw velmora::ADBConnectionError("no device online"); }, 1, "ERROR: no device online\n"},
      {"timeout", [] { throw velmora::ADBTimeoutError("adb timed out after 60.0s"); }, 1,
       "ERROR: adb timed out after 60.0s\n"},
      {"family root", [] { throw velmora::ADBError("capture failed"); }, 1, "ERROR: capture failed\n"},
      {"value error", [] { throw std::invalid_argument("port must be between 1 and 65535"); }, 1,
       "ERROR: port must be between 1 and 65535\n"},
      {"runtime error", [] { throw std::runtime_error("boom"); }, 1, "ERROR: boom\n"},
      {"os error", [] { throw std::system_error(ENOENT, std::generic_category(), "cannot open x"); }, 1,
       "ERROR: cannot open x: No such file or directory\n"},
      {"interrupt", [] { throw velmora::UserInterrupt(); }, 130, ""},
      {"anything else", [] { throw 42; }, 1, "ERROR: unexpected failure\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    out.clear();
    err.clear();
    // Throws from inside the subcommand, so the exception takes the path a real failure would take
    // through run().
    fake("gui", [&](cli::CommandContext&) -> int {
      row.raise();
      return 0;
    });
    EXPECT_EQ(cli::run({"gui"}), row.code);
    EXPECT_EQ(err, row.err);
    EXPECT_EQ(out, "");
  }
}

TEST_F(Dispatch, JsonSwitchFollowsTheFlagOnEitherSide) {
  std::vector<bool> seen;
  fake("gui", [&](cli::CommandContext&) {
    // The mode is read while the subcommand runs, since that is when its output is formed.
    seen.push_back(cli::json_mode());
    return 0;
  });
  cli::run({"--json", "gui"});
  cli::run({"gui", "--json"});
  cli::run({"gui"});
  // The last false shows that the switch is set anew for each run and does not stick after --json.
  EXPECT_EQ(seen, (std::vector<bool>{true, true, false}));
}

TEST_F(Dispatch, PhasesDecideWhoGetsAHandler) {
  // Starts with a real handler, so that the null seen later proves the subcommand ran and was
  // given none. The other pointer starts null for the opposite reason.
  std::shared_ptr<velmora::ADBHandler> host_handler = std::make_shared<velmora::ADBHandler>();
  std::shared_ptr<velmora::ADBHandler> pre_handler;
  fake("devices", [&](cli::CommandContext& ctx) {
    host_handler = ctx.handler;
    return 0;
  });
  fake("state", [&](cli::CommandContext& ctx) {
    pre_handler = ctx.handler;
    return 0;
  });
  // The serial is accepted for a subcommand that gets no handler; it is not an error.
  EXPECT_EQ(cli::run({"-s", "SER", "devices"}), 0);
  EXPECT_EQ(host_handler, nullptr);
  // The serial before the name and the options after it must end up in the same configuration.
  EXPECT_EQ(cli::run({"-s", "SER", "state", "--adb-port", "5040", "--timeout", "3"}), 0);
  ASSERT_NE(pre_handler, nullptr);
  EXPECT_EQ(pre_handler->config()->serial, QString("SER"));
  EXPECT_EQ(pre_handler->config()->adb_server_port, 5040);
  EXPECT_EQ(pre_handler->config()->command_timeout->value(), 3.0);
  EXPECT_FALSE(pre_handler->safe_default());  // raising mode
}

TEST_F(Dispatch, PhaseTable) {
  // The phase is worked out from the parsed arguments, so each list must be a valid command line:
  // deploy-serve needs its host and -u here, and pair its address and code.
  auto phase = [](std::vector<std::string> words) { return cli::phase_of(*cli::parse_args(words).args); };
  EXPECT_EQ(phase({"doctor"}), cli::Phase::Setup);
  EXPECT_EQ(phase({"targets", "list"}), cli::Phase::Setup);
  EXPECT_EQ(phase({"deploy-serve", "h", "-u", "u"}), cli::Phase::Setup);
  EXPECT_EQ(phase({"pair", "h:1", "123456"}), cli::Phase::Host);
  EXPECT_EQ(phase({"serve"}), cli::Phase::Host);
  // The same subcommand has two phases: --all before the command's first word selects the run over
  // several devices.
  EXPECT_EQ(phase({"shell", "--all", "id"}), cli::Phase::ShellAll);
  EXPECT_EQ(phase({"shell", "id", "--all"}), cli::Phase::Device);  // --all is a word of the command here
  EXPECT_EQ(phase({"adb", "devices"}), cli::Phase::PreConnect);
  EXPECT_EQ(phase({"wait"}), cli::Phase::PreConnect);
  EXPECT_EQ(phase({"scrcpy"}), cli::Phase::PreConnect);
  EXPECT_EQ(phase({"tcpip"}), cli::Phase::Device);
  EXPECT_EQ(phase({"info"}), cli::Phase::Device);

  // This list cannot be derived from the phase: serve belongs to the Host phase above, yet it
  // skips the fetch as the Setup commands do.
  for (const char* name :
       {"doctor", "fetch-tools", "upgrade-tools", "self-update", "shortcut", "deploy-serve", "serve", "targets"})
    EXPECT_TRUE(cli::skips_tool_fetch(name)) << name;
  for (const char* name : {"gui", "devices", "adb", "info", "scrcpy", "shell"})
    EXPECT_FALSE(cli::skips_tool_fetch(name)) << name;
}

// The grammar and the table name the same subcommands: a subcommand of the
// grammar without a row could be parsed but never run, a row without a
// subcommand is dead.
TEST(CommandTable, EverySubcommandOfTheGrammarHasItsRowAndNoRowIsLeftOver) {
  std::set<std::string> grammar_names;
  for (const std::string& name : cli::subcommand_names()) {
    grammar_names.insert(name);
    EXPECT_NE(cli::find_command(name), nullptr) << name;
  }
  // Guards the loop above, which would pass without checking anything if the grammar gave no
  // names. A set is counted, so repeated names do not help.
  EXPECT_GT(grammar_names.size(), 80u);
  for (const auto& [name, row] : cli::command_table()) {
    // The one row without a subcommand of that name. It holds the variant of shell that the
    // ShellAll phase picks, so it is checked by its phase instead.
    if (name == "shell --all") {
      EXPECT_EQ(row.phase, cli::Phase::ShellAll);
      continue;
    }
    EXPECT_TRUE(grammar_names.count(name)) << name << " has a row but is not a subcommand";
  }
}

// The grammar's commands without target flags all run before any handler.
TEST(CommandTable, SetupCommandsOfTheGrammarRunWithoutAHandler) {
  // Checks one direction: a setup command of the grammar must have the Setup phase. A row with
  // that phase that is no setup command would not be noticed here.
  for (const std::string& name : cli::subcommand_names()) {
    if (!cli::is_setup_command(name)) continue;
    EXPECT_EQ(cli::find_command(name)->phase, cli::Phase::Setup) << name;
  }
}

// The dispatcher takes what it runs from the row: replacing the row's
// function replaces the subcommand, and its phase decides the handler.
TEST_F(Dispatch, TheRowDecidesWhatRunsAndWithWhichHandler) {
  bool had_handler = true;
  // Stores whether a handler came and returns 7. The flag starts as true, so the false expected
  // next must have been written by this function.
  fake("doctor", [&](cli::CommandContext& ctx) { return had_handler = ctx.handler != nullptr, 7; });
  EXPECT_EQ(cli::run({"doctor"}), 7);
  EXPECT_FALSE(had_handler);

  // Changes nothing but the phase in the live table. The same function now gets a handler, so the
  // decision is not tied to the name doctor.
  cli::command_table().at("doctor").phase = cli::Phase::PreConnect;
  EXPECT_EQ(cli::run({"doctor"}), 7);
  EXPECT_TRUE(had_handler);
}

TEST_F(Dispatch, ConfigurationErrorsSurfaceAsErrorLines) {
  int calls = 0;
  fake("state", [&](cli::CommandContext&) { return ++calls, 0; });
  // The value can be parsed, so this is no usage error with code 2. It is refused when the
  // configuration is made, which gives 1.
  EXPECT_EQ(cli::run({"--timeout", "0", "state"}), 1);
  EXPECT_EQ(err, "ERROR: command_timeout must be positive or left unset\n");
  err.clear();
  // The @ marks the name of a saved target, and here nothing follows it, so the message quotes an
  // empty name.
  EXPECT_EQ(cli::run({"-s", "@", "state"}), 1);
  EXPECT_EQ(err, "ERROR: no saved target named '' (see: velmora targets list)\n");
  err.clear();
  // The brackets separate the colons of the IPv6 address from the one before the port. The port is
  // thus read from the host option, and the message names the setting it ends up in.
  EXPECT_EQ(cli::run({"state", "--adb-host", "[fe80::9]:99999"}), 1);
  EXPECT_EQ(err, "ERROR: adb_server_port must be between 1 and 65535\n");
  // In all three cases the run ended before the subcommand was called.
  EXPECT_EQ(calls, 0);
}

TEST_F(Dispatch, ASubcommandWithoutImplementationSaysSo) {
  // A row with an empty function and a row that is gone altogether have to give the same message,
  // not a crash.
  cli::command_table().at("adb").run = nullptr;
  cli::command_table().erase("shell --all");
  EXPECT_EQ(cli::run({"adb", "devices"}), 1);
  EXPECT_EQ(cli::run({"shell", "--all", "--", "id"}), 1);
  EXPECT_EQ(err,
            "ERROR: 'adb' is not available in this build\n"
            "ERROR: 'shell --all' is not available in this build\n");
  EXPECT_EQ(out, "");
}

TEST_F(Dispatch, CtrlCOnlySetsTheFlagAndEndsWith130) {
  bool flagged = false;
  fake("gui", [&](cli::CommandContext&) -> int {
    std::raise(SIGINT);  // the process survives: the handler only sets the flag
    flagged = velmora::interrupt_requested();
    // The signal itself ends nothing. The subcommand has to reach a call like this one, which
    // throws and so leads to 130.
    velmora::throw_if_interrupted();
    return 0;
  });
  EXPECT_EQ(cli::run({"gui"}), 130);
  EXPECT_TRUE(flagged);
  EXPECT_EQ(err, "");
  // The previous disposition is back once the command line is done.
  struct sigaction now {};
  // With a null second argument sigaction changes nothing and just reports the current
  // disposition. This has to be read after run() has returned.
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  // A new run starts with a clear flag.
  fake("gui", [](cli::CommandContext&) { return velmora::interrupt_requested() ? 9 : 0; });
  // 9 would mean that the interrupt of the run before was still set, and a later command would end
  // for no reason.
  EXPECT_EQ(cli::run({"gui"}), 0);
}

// No adb and no scrcpy anywhere the locator looks: the fixed folders moved
// to an empty folder, an empty search path and an empty tool cache.
class NoTools : public Dispatch {
 protected:
  void SetUp() override {
    // The base class goes first here and last in TearDown, so its own state is in place while this
    // class changes the surroundings.
    Dispatch::SetUp();
    root_ = velmora::test::make_temp_dir("root");
    bin_ = root_ + "/bin";
    std::filesystem::create_directories(bin_);
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    // The search path holds nothing but the empty bin folder. The scripts written by tool() still
    // run, since they name /bin/sh in full and echo is built into the shell.
    setenv("PATH", bin_.c_str(), 1);
    velmora::set_tool_search_overrides_for_tests(velmora::ToolSearchOverrides{root_, std::vector<std::string>{}});
    // Tools found earlier in this process would otherwise still be reported in spite of the new
    // folders.
    velmora::clear_tools_cache();
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    velmora::set_tool_search_overrides_for_tests(std::nullopt);
    velmora::clear_tools_cache();
    Dispatch::TearDown();
  }
  // A stand-in tool on the search path that prints `banner`.
  std::string tool(const std::string& name, const std::string& banner) {
    const std::string file = bin_ + "/" + name;
    // The banner stands between single quotes in the script, so it must not contain one itself.
    // The stream closes with this statement, before the file is made executable.
    std::ofstream(file) << "#!/bin/sh\necho '" << banner << "'\n";
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    // A result from before the file existed would otherwise hide the new tool, as in a test that
    // adds scrcpy after doctor has already run.
    velmora::clear_tools_cache();
    return file;
  }
  std::string root_;
  std::string bin_;
  std::string saved_path_;
};

TEST_F(NoTools, DoctorWithNothingFound) {
  EXPECT_EQ(cli::run({"doctor"}), 1);
  EXPECT_EQ(out, std::string("adb    : NOT FOUND\n         ") + velmora::ADB_DOWNLOAD +
                     "\nscrcpy : NOT FOUND\n         " + velmora::SCRCPY_DOWNLOAD +
                     "\n\nTip: run  velmora fetch-tools  to download what's missing into ~/.velmora/tools\n");
  out.clear();
  // The JSON form has null for what is missing and carries no tip, so it stays parseable; the exit
  // code is still 1.
  EXPECT_EQ(cli::run({"doctor", "--json"}), 1);
  EXPECT_EQ(out, "{\n  \"adb\": null,\n  \"adb_path\": null,\n  \"scrcpy\": null,\n  \"scrcpy_path\": null\n}\n");
  EXPECT_EQ(err, "");
}

TEST_F(NoTools, DoctorWithAdbButNoScrcpyStillSucceeds) {
  const std::string adb = tool("adb", "Android Debug Bridge version 1.0.41");
  // The exit code depends on adb: a missing scrcpy is listed together with the tip but counts as
  // success.
  EXPECT_EQ(cli::run({"doctor"}), 0);
  EXPECT_EQ(out, "adb    : Android Debug Bridge version 1.0.41\n         " + adb + "\nscrcpy : NOT FOUND\n         " +
                     velmora::SCRCPY_DOWNLOAD +
                     "\n\nTip: run  velmora fetch-tools  to download what's missing into ~/.velmora/tools\n");
  out.clear();
  // The paths given before the name are not used.
  const std::string scrcpy = tool("scrcpy", "scrcpy 2.4");
  EXPECT_EQ(cli::run({"--adb-path", "/elsewhere/adb", "doctor"}), 0);
  EXPECT_EQ(out,
            "adb    : Android Debug Bridge version 1.0.41\n         " + adb + "\nscrcpy : found at " + scrcpy + "\n");
  out.clear();
  EXPECT_EQ(cli::run({"doctor", "--json"}), 0);
  const auto j = velmora::util::json_parse(out);
  EXPECT_EQ(j["adb_path"], adb);
  // The banner of scrcpy is not repeated. Both forms just say that it was found and where, while
  // for adb the version line is shown.
  EXPECT_EQ(j["scrcpy"], "found");
  EXPECT_EQ(j["scrcpy_path"], scrcpy);
}

TEST_F(NoTools, MissingAdbEndsWithExitCode3) {
  // The same code 3 as for a missing tool in the table of failures, this time from the real
  // subcommand and the real search.
  EXPECT_EQ(cli::run({"adb", "devices"}), 3);
  EXPECT_EQ(err.rfind("ERROR: ", 0), 0u) << err;
  EXPECT_NE(err.find("adb"), std::string::npos);
  EXPECT_EQ(out, "");
}

TEST_F(NoTools, ToolFetchRunsOnlyWhereNeeded) {
  struct Call {
    std::string cmd;
    bool scrcpy;
  };
  std::vector<Call> calls;
  // The fetch function is not told which subcommand it runs for, so the loop notes the name before
  // each run.
  std::string current;
  // Stands in for the download and reports once through each callback. It installs nothing, so adb
  // is still missing afterwards.
  cli::set_tool_fetch([&](bool want_scrcpy, const auto& notify, const auto& progress) {
    calls.push_back({current, want_scrcpy});
    notify("Downloading platform-tools");
    if (progress) progress(100);
  });
  int ran = 0;
  for (const char* name : {"gui", "doctor", "state", "scrcpy"})
    fake(name, [&](cli::CommandContext&) { return ++ran, 0; });

  const std::string nowhere = "/nonexistent/adb";
  // The paths given do not exist, so each of these runs lacks a tool. What differs is whether the
  // subcommand lets the fetch run.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"--adb-path", nowhere, "gui"},
        {"--adb-path", nowhere, "doctor"},
        {"--adb-path", nowhere, "state"},
        {"--adb-path", nowhere, "--scrcpy-path", "/nonexistent/scrcpy", "scrcpy"}}) {
    current = words.back();
    cli::run(words);
  }
  ASSERT_EQ(calls.size(), 3u);  // not before doctor
  // gui asks for adb alone; the flag for scrcpy is set for the scrcpy subcommand.
  EXPECT_EQ(calls[0].cmd, "gui");
  EXPECT_FALSE(calls[0].scrcpy);
  EXPECT_EQ(calls[1].cmd, "state");
  EXPECT_EQ(calls[2].cmd, "scrcpy");
  EXPECT_TRUE(calls[2].scrcpy);
  // All four subcommands ran, so neither the fetch nor its lack of a result holds one back.
  EXPECT_EQ(ran, 4);
  EXPECT_NE(err.find("Downloading platform-tools\n"), std::string::npos);
  // The percentage overwrites its own line by means of \r and is padded to a fixed width, as the
  // 37 in the next test shows. At 100 the line is ended.
  EXPECT_NE(err.find("\r  100%\n"), std::string::npos);
}

TEST_F(NoTools, AFailingToolFetchIsIgnoredButAnInterruptEndsTheRun) {
  int ran = 0;
  fake("gui", [&](cli::CommandContext&) { return ++ran, 0; });
  // The fetch is a convenience: its failure is dropped without a message, and the subcommand
  // reports what is missing if it needs the tool.
  cli::set_tool_fetch([](bool, const auto&, const auto&) { throw std::runtime_error("offline"); });
  EXPECT_EQ(cli::run({"--adb-path", "/nonexistent/adb", "gui"}), 0);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(err, "");
  // A download that fails half-way leaves no unfinished line for the
  // subcommand's own output.
  fake("state", [&](cli::CommandContext&) {
    cli::say(std::string_view("ERROR: adb not found"), true);
    return ++ran, 1;
  });
  // Stops at 37, so no 100 comes to end the progress line. The dispatcher has to add the line end
  // itself, or the error text would be printed right behind the percentage.
  cli::set_tool_fetch([](bool, const auto&, const auto& progress) {
    progress(37);
    throw std::runtime_error("connection reset");
  });
  EXPECT_EQ(cli::run({"--adb-path", "/nonexistent/adb", "state"}), 1);
  EXPECT_EQ(err, "\r   37%\nERROR: adb not found\n");
  EXPECT_EQ(ran, 2);
  // Set back to 1 so that the last check shows whether gui ran once more.
  ran = 1;
  // An interrupt must not be swallowed like the other failures: the user wants the whole run to
  // end, so the subcommand is not started and the code is 130.
  cli::set_tool_fetch([](bool, const auto&, const auto&) { throw velmora::UserInterrupt(); });
  EXPECT_EQ(cli::run({"--adb-path", "/nonexistent/adb", "gui"}), 130);
  EXPECT_EQ(ran, 1);
}

}  // namespace
