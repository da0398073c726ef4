// ADBHandler's runner with stand-in adb executables (shell scripts written
// by the tests): construction, the argument vector, running with time-outs,
// safe mode, logging, the adb look-up and provisioning, secrets, interrupts.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "support/core_test_util.h"
#include "support/handler_peer.h"
#include "velmora/interrupt.h"
#include "velmora/tools/tools.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Peer = ADBHandlerTestPeer;
using test::write_script;

QString q(const std::string& s) { return QString::fromStdString(s); }

// Every test gets its own folder, a search that finds nothing by itself and
// no provisioning unless it installs one.
class HandlerTest : public ::testing::Test {
 protected:
  // The environment and the search overrides are in place before the tools cache is cleared, so a
  // path found under an earlier test's settings cannot answer a look-up made under this test's
  // settings.
  void SetUp() override {
    dir = test::make_temp_dir("handler");
    // HOME is a folder inside the test's own one, so a tool that a test places under
    // dir/home/.velmora/tools is what the look-up finds as the managed copy. The objects stay in
    // env because the changed variables have to last until TearDown.
    env.push_back(std::make_unique<test::ScopedEnv>("HOME", dir + "/home"));
    env.push_back(std::make_unique<test::ScopedEnv>("PATH", dir + "/nopath"));
    for (const char* v : {"VELMORA_ADB", "ANDROID_HOME", "ANDROID_SDK_ROOT", "LOCALAPPDATA"})
      env.push_back(std::make_unique<test::ScopedEnv>(v, std::nullopt));
    ToolSearchOverrides o;
    o.system_root = dir + "/sys";
    o.program_dirs = std::vector<std::string>{};
    set_tool_search_overrides_for_tests(o);
    set_tool_setting_lookup(nullptr);
    clear_tools_cache();
    set_adb_provisioning_hook(nullptr);
    clear_interrupt();
  }
  // Hooks installed by the tests capture locals of the test body by reference, and those are gone
  // by the time this runs. The hook therefore has to be taken out here, before anything else can
  // trigger a look-up.
  void TearDown() override {
    set_adb_provisioning_hook(nullptr);
    set_tool_search_overrides_for_tests(std::nullopt);
    clear_tools_cache();
    clear_interrupt();
    env.clear();
  }

  // A stand-in adb that prints each argument on a line of its own.
  std::string echo_adb() { return write_script(dir + "/echo-adb", "printf '%s\\n' \"$@\""); }

  // The fields are taken by value, so a test can reuse its own copy for a second handler. The adb
  // path is written last and replaces whatever the caller had put there.
  std::shared_ptr<ADBConfig> config_for(const std::string& adb, ADBConfig::Fields f = {}) {
    f.adb_path = q(adb);
    return ADBConfig::make_shared(f);
  }

  std::string dir;
  std::vector<std::unique_ptr<test::ScopedEnv>> env;
};

// ---------------------------------------------------------------- construction

TEST_F(HandlerTest, ConstructionRunsNothing) {
  // Executing this script leaves a file behind, so the absence of dir/ran proves that the
  // constructor did not start adb, not even for a version probe.
  const std::string adb = write_script(dir + "/adb", "touch '" + dir + "/ran'");
  int provisioned = 0;
  set_adb_provisioning_hook([&](const auto&) {
    ++provisioned;
    return ProvisionOutcome{};
  });
  test::Lines lines;
  ADBHandler with_path(config_for(adb), {.log_callback = lines.callback()});
  // With no adb path configured, this handler would have to look adb up. The zero count shows that
  // the look-up, and with it the provisioning, waits until a path is needed.
  ADBHandler without_path({.serial = QStringLiteral("ABC")});
  EXPECT_FALSE(test::file_exists(dir + "/ran"));
  EXPECT_EQ(provisioned, 0);
  EXPECT_TRUE(lines.all().isEmpty());
}

TEST_F(HandlerTest, TargetsAndLoggerNames) {
  {
    // A serial of the form host:port is split into the config's host and port, and serial() puts
    // the two together again. The logger name ends in the same text.
    ADBHandler h({.serial = QStringLiteral("10.0.0.2:5555")});
    EXPECT_EQ(h.config()->host, QStringLiteral("10.0.0.2"));
    EXPECT_EQ(h.config()->port, 5555);
    EXPECT_EQ(h.serial(), QStringLiteral("10.0.0.2:5555"));
    EXPECT_EQ(h.logger().name(), "velmora.10.0.0.2:5555");
  }
  {
    ADBConfig::Fields f;
    f.host = QStringLiteral("10.0.0.3");
    f.port = 5556;
    auto cfg = ADBConfig::make_shared(f);
    ADBHandler h(cfg, {.serial = QStringLiteral("ABC")});
    EXPECT_EQ(cfg->serial, QStringLiteral("ABC"));  // the builder sees the override
    EXPECT_EQ(h.config().get(), cfg.get());         // shared, not copied
    EXPECT_EQ(h.serial(), QStringLiteral("10.0.0.3:5556"));
  }
  {
    // With no target at all serial() is empty rather than an empty string, and the logger name
    // falls back to the word "device".
    ADBHandler h;
    EXPECT_EQ(h.serial(), std::nullopt);
    EXPECT_EQ(h.logger().name(), "velmora.device");
    EXPECT_FALSE(h.safe_default());
  }
  {
    auto& mine = log::Logger::get("velmora.tests.custom");
    ADBHandler h({.serial = QStringLiteral("emulator-5554"), .logger = &mine, .safe = true});
    // Addresses are compared because the handler has to use the very logger it was given instead
    // of one named after the serial.
    EXPECT_EQ(&h.logger(), &mine);
    EXPECT_TRUE(h.safe_default());
    EXPECT_EQ(h.serial(), QStringLiteral("emulator-5554"));
  }
}

// ---------------------------------------------------------------- argument vector

TEST_F(HandlerTest, ArgumentVectorAndResultFields) {
  // The script prints one argument per line, so the output is the argument vector joined with line
  // breaks. text() drops the final line break, which is why the expected strings below end without
  // one.
  const std::string adb = echo_adb();
  struct Case {
    const char* what;
    std::optional<QString> server_host;
    int server_port;
    std::optional<QString> serial;
    bool global;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"remote server", QStringLiteral("10.0.0.9"), 5038, QStringLiteral("ABC"), false,
       "-H\n10.0.0.9\n-P\n5038\n-s\nABC\nshell\necho\nhi"},
      {"remote server with port in the host", QStringLiteral("10.0.0.9:5039"), 5037, QStringLiteral("ABC"), false,
       "-H\n10.0.0.9\n-P\n5039\n-s\nABC\nshell\necho\nhi"},
      {"local default port", std::nullopt, 5037, QStringLiteral("ABC"), false, "-s\nABC\nshell\necho\nhi"},
      {"local other port", std::nullopt, 5038, QStringLiteral("ABC"), false, "-P\n5038\n-s\nABC\nshell\necho\nhi"},
      {"no serial", std::nullopt, 5037, std::nullopt, false, "shell\necho\nhi"},
      {"not scoped to the device", std::nullopt, 5037, QStringLiteral("ABC"), true, "shell\necho\nhi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ADBConfig::Fields f;
    f.adb_server_host = c.server_host;
    f.adb_server_port = c.server_port;
    f.serial = c.serial;
    ADBHandler h(config_for(adb, f));
    // The system clock is read, not the steady one, because started_at is compared as seconds
    // since the epoch.
    const double before = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const Words words{"shell", "echo", "hi"};
    // The global variant leaves out -s, but the result still names the handler's device.
    const CommandResult r = c.global ? Peer::run_global(h, words) : Peer::run(h, words);
    const double after = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_EQ(r.text(), c.expected);
    EXPECT_EQ(r.command, QStringLiteral("shell echo hi"));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.device, c.serial.value_or(QString()));  // also when not scoped
    EXPECT_GT(r.duration, 0.0);
    // The lower bound gives one millisecond of slack, so a slightly coarser start time does not
    // fail the test.
    EXPECT_GE(r.started_at, before - 0.001);
    EXPECT_LE(r.started_at, after);
    // The script's "$@" does not include the program itself, so the echoed output cannot show
    // which executable was used. The first element of the base vector is checked for that instead.
    EXPECT_EQ(Peer::base(h, !c.global).first(), q(adb));
  }
}

TEST_F(HandlerTest, OutputsExitCodeAndCheck) {
  // The script writes to both streams and then fails, so one run shows that the two outputs are
  // kept apart and survive a non-zero exit.
  const std::string adb = write_script(dir + "/adb", "echo partial; echo boom >&2; exit 3");
  ADBHandler h(config_for(adb));
  // Without the check flag a non-zero exit is an ordinary result. With it, the same run throws.
  const CommandResult r = Peer::run(h, {"do", "fail"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.stdout_text(), QStringLiteral("partial\n"));
  EXPECT_EQ(r.err, QStringLiteral("boom\n"));
  try {
    Peer::run(h, {"do", "fail"}, std::nullopt, /*check=*/true);
    FAIL() << "expected ADBCommandError";
  } catch (const ADBCommandError& e) {
    // The message quotes the command words without the executable, and stderr without its final
    // line break. The text from stdout is left out.
    EXPECT_STREQ(e.what(), "Command failed (exit=3): 'do fail'\nstderr: boom");
  }
}

TEST_F(HandlerTest, DecodingBinaryAndStandardInput) {
  // Octal 377 is the byte 0xFF, which can never occur in UTF-8, and octal 351 is 0xE9, an e with
  // an acute accent in Latin-1.
  const std::string adb = write_script(dir + "/adb",
                                       "case \"$1\" in\n"
                                       "  bad) printf 'a\\377b' ;;\n"
                                       "  latin) printf 'caf\\351' ;;\n"
                                       "  raw) printf 'P\\000\\377\\n'; printf 'w\\377' >&2 ;;\n"
                                       "  cat) cat ;;\n"
                                       "esac");
  ADBHandler h(config_for(adb));
  // The invalid byte becomes U+FFFD, whose UTF-8 form is EF BF BD, and the text around it is kept.
  // The literal is split in two because a "b" directly after \xbd would be read as another hex
  // digit.
  EXPECT_EQ(Peer::run(h, {"bad"}).stdout_text(), QString::fromUtf8("a\xef\xbf\xbd"
                                                                   "b"));
  // Binary mode applies to stdout alone: its bytes come back untouched, while stderr is still
  // decoded and its bad byte replaced.
  const CommandResult raw = Peer::run(h, {"raw"}, std::nullopt, false, /*binary=*/true);
  ASSERT_TRUE(raw.is_raw());
  // The length is given explicitly because the second byte is a NUL, at which the array would
  // otherwise end.
  EXPECT_EQ(raw.stdout_bytes(), QByteArray("P\0\xff\n", 4));
  EXPECT_EQ(raw.err, QString::fromUtf8("w\xef\xbf\xbd"));
  // cat returns only at the end of its input, so this also shows that the child's stdin is closed
  // after the text has been written.
  EXPECT_EQ(Peer::exec_with_input(h, {"cat"}, "654321\n").stdout_text(), QStringLiteral("654321\n"));

  ADBConfig::Fields f;
  // The same kind of byte that UTF-8 rejects is now a character: 0xE9 decodes to U+00E9, which is
  // C3 A9 in the expected UTF-8 literal.
  f.encoding = QStringLiteral("latin1");
  ADBHandler latin(config_for(adb, f));
  EXPECT_EQ(Peer::run(latin, {"latin"}).stdout_text(), QString::fromUtf8("caf\xc3\xa9"));
}

TEST_F(HandlerTest, EscapeHatchPassesWordsUnchanged) {
  const std::string adb = echo_adb();
  ADBConfig::Fields f;
  f.serial = QStringLiteral("ABC");
  ADBHandler h(config_for(adb, f));
  const auto r = h.adb({"shell", "echo a b; ls"});
  ASSERT_TRUE(r.success);
  EXPECT_EQ(r.action, QStringLiteral("adb"));
  // "echo a b; ls" comes back on a single line, so the word reached the child as one argument,
  // neither split at its spaces nor quoted.
  EXPECT_EQ(r.value->text(), QStringLiteral("-s\nABC\nshell\necho a b; ls"));

  const std::string failing = write_script(dir + "/fail-adb", "echo nope >&2; exit 1");
  ADBHandler bad(config_for(failing));
  EXPECT_EQ(bad.adb({"x"}).value->exit_code, 1);  // no check: a result
  EXPECT_THROW(bad.adb({"x"}, {.check = true}), ADBCommandError);
  test::Lines lines;
  ADBHandler safe_bad(config_for(failing), {.log_callback = lines.callback(), .safe = true});
  // Safe mode and check combine: check turns the exit code into an error, and safe mode turns that
  // error into a failed result with a single log line.
  const auto failed = safe_bad.adb({"x"}, {.check = true});
  EXPECT_FALSE(failed.success);
  EXPECT_EQ(error_type_name(failed.error), QStringLiteral("ADBCommandError"));
  EXPECT_EQ(lines.starting("[ERROR]"),
            QStringList{QStringLiteral("[ERROR] adb failed: Command failed (exit=1): 'x'\nstderr: nope")});
}

// ---------------------------------------------------------------- time-outs

TEST_F(HandlerTest, TimeoutKillsTheChildAndItsChildren) {
  // The shell records its own pid and that of a background sleep, then waits. Killing just the
  // shell would leave the sleep running, and the second pid is there to detect that.
  const std::string adb =
      write_script(dir + "/adb", "echo $$ > '" + dir + "/pid'\nsleep 100 &\necho $! > '" + dir + "/child'\nwait");
  struct Case {
    Timeout timeout;
    const char* expected;
  };
  // Both limits are one second long. They differ in how the message prints them: a decimal keeps
  // its fraction as 1.0s, a whole number reads 1s.
  const std::vector<Case> cases = {
      {Seconds::decimal(1.0), "adb command timed out after 1.0s: 'shell sleep 100'"},
      {Seconds::whole(1), "adb command timed out after 1s: 'shell sleep 100'"},
  };
  for (const auto& c : cases) {
    ADBHandler h(config_for(adb));
    // The pid file of the previous round is removed so that the check below cannot pass on a
    // process that was already dead.
    std::filesystem::remove(dir + "/pid");
    const auto t0 = std::chrono::steady_clock::now();
    try {
      Peer::run(h, {"shell", "sleep", "100"}, c.timeout);
      FAIL() << "expected ADBTimeoutError";
    } catch (const ADBTimeoutError& e) {
      EXPECT_STREQ(e.what(), c.expected);
    }
    // The bound lies far below the script's 100 seconds, so the call returned because of the
    // time-out and not because the child ended.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    const pid_t pid = test::read_pid(dir + "/pid"), child = test::read_pid(dir + "/child");
    EXPECT_FALSE(test::process_alive(pid));
    // The shell is checked at once, but the sleep is polled: it is not a child of the test
    // process, so when it leaves the process table after being killed is up to whichever process
    // inherits it.
    EXPECT_TRUE(test::wait_until([&] { return !test::process_alive(child); }, 2000ms)) << "grandchild left";
  }
}

TEST_F(HandlerTest, ConfiguredTimeoutAppliesWhenTheCallGivesNone) {
  // exec replaces the shell with sleep, so there is a single process to end.
  const std::string adb = write_script(dir + "/adb", "exec sleep 100");
  ADBConfig::Fields f;
  f.command_timeout = Seconds::decimal(0.5);
  ADBHandler h(config_for(adb, f));
  try {
    Peer::run(h, {"shell", "sleep", "100"});
    FAIL() << "expected ADBTimeoutError";
  } catch (const ADBTimeoutError& e) {
    EXPECT_STREQ(e.what(), "adb command timed out after 0.5s: 'shell sleep 100'");
  }
  // NO_LIMIT lets a command run past the configured limit.
  const std::string slow = write_script(dir + "/slow", "sleep 0.8; echo done");
  // This handler has the same 0.5 second limit and its script needs 0.8 seconds. "done" can arrive
  // only if NO_LIMIT is told apart from a call that gives no time-out.
  ADBHandler h2(config_for(slow, f));
  EXPECT_EQ(Peer::run(h2, {"x"}, NO_LIMIT).text(), QStringLiteral("done"));
}

TEST_F(HandlerTest, SafeModeTimeoutIsOneFailedResultAndOneErrorLine) {
  const std::string adb = write_script(dir + "/adb", "exec sleep 100");
  test::Lines lines;
  ADBHandler h(config_for(adb), {.log_callback = lines.callback(), .safe = true});
  // The nullopt leaves the choice between throwing and returning to the handler's own setting,
  // which is safe here. The guard's action name becomes the result's action and the start of the
  // error line.
  const auto r = Peer::guard(h, QStringLiteral("shell"), std::nullopt, [&] {
    return Peer::run(h, {"shell", "sleep", "100"}, Seconds::decimal(1.0));
  });
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.action, QStringLiteral("shell"));
  EXPECT_EQ(error_type_name(r.error), QStringLiteral("ADBTimeoutError"));
  EXPECT_EQ(lines.starting("[ERROR]"),
            QStringList{QStringLiteral("[ERROR] shell failed: adb command timed out after 1.0s: 'shell sleep 100'")});
  // The failed result keeps the original exception, so unwrap() throws it again with its own type
  // and not as a general error.
  EXPECT_THROW(r.unwrap(), ADBTimeoutError);
}

// ---------------------------------------------------------------- the guard

TEST_F(HandlerTest, GuardModes) {
  test::Lines lines;
  // Both handlers write to one collector, so the final check on its contents covers the calls that
  // must stay silent as well as those that log.
  ADBHandler raising({.log_callback = lines.callback()});
  ADBHandler safe({.log_callback = lines.callback(), .safe = true});
  auto fails = []() -> int { throw ADBConnectionError("no route"); };
  auto works = [] { return 7; };

  const auto ok = Peer::guard(raising, QStringLiteral("probe"), std::nullopt, works);
  EXPECT_TRUE(ok.success);
  EXPECT_EQ(ok.value, 7);
  EXPECT_THROW(Peer::guard(raising, QStringLiteral("probe"), std::nullopt, fails), ADBConnectionError);
  EXPECT_TRUE(lines.all().isEmpty());  // raising mode logs nothing

  // The third argument overrides the handler's mode in either direction: true gives a failed
  // result on a raising handler, and false throws on a safe one.
  const auto per_call = Peer::guard(raising, QStringLiteral("probe"), true, fails);
  EXPECT_FALSE(per_call.success);
  EXPECT_THROW(Peer::guard(safe, QStringLiteral("probe"), false, fails), ADBConnectionError);
  const auto by_default = Peer::guard(safe, QStringLiteral("probe"), std::nullopt, fails);
  EXPECT_FALSE(by_default.success);
  EXPECT_EQ(by_default.action, QStringLiteral("probe"));
  // The two lines come from the per-call safe run and the default safe run. The call that overrode
  // safe mode with false has added none.
  EXPECT_EQ(lines.all(), (QStringList{QStringLiteral("[ERROR] probe failed: no route"),
                                      QStringLiteral("[ERROR] probe failed: no route")}));

  // Bad arguments and plain errors become results too; void bodies work.
  const auto bad =
      Peer::guard(safe, QStringLiteral("tap"), std::nullopt, [] { Peer::display_flag(QStringLiteral("x")); });
  EXPECT_FALSE(bad.success);
  // The guard is not limited to errors from adb: an argument rejected inside the body is reported
  // under its own type name.
  EXPECT_EQ(error_type_name(bad.error), QStringLiteral("ValueError"));
  const auto nothing = Peer::guard(safe, QStringLiteral("noop"), std::nullopt, [] {});
  EXPECT_TRUE(nothing.success);
}

TEST_F(HandlerTest, NestedGuardsReportOnceUnderTheOuterName) {
  test::Lines lines;
  ADBHandler h({.log_callback = lines.callback(), .safe = true});
  // The inner guard runs on the same handler as the outer one, and its safe argument is passed
  // through so that both nested behaviours can be tried.
  auto inner = [&](Safe s) {
    return Peer::guard(h, QStringLiteral("inner"), s, []() -> int { throw ADBCommandError("refused", 1, "no"); });
  };
  // With no explicit choice the inner guard lets the error pass although the handler is safe, so
  // reading .value is never reached. The outer guard catches it and reports it once, under its own
  // name.
  const auto outer = Peer::guard(h, QStringLiteral("outer"), std::nullopt, [&] { return inner(std::nullopt).value; });
  EXPECT_FALSE(outer.success);
  EXPECT_EQ(outer.action, QStringLiteral("outer"));
  ASSERT_EQ(lines.starting("[ERROR]").size(), 1);
  EXPECT_TRUE(lines.all().first().startsWith(QStringLiteral("[ERROR] outer failed: Command failed (exit=1)")));

  // A nested call that asks for a result gets it, silently; the outer one goes on.
  const auto fallback = Peer::guard(h, QStringLiteral("outer"), std::nullopt, [&] {
    // An explicit true makes the inner guard return a failed result without logging. The outer
    // body then picks 2 and succeeds, and the count of error lines stays at the one from the first
    // part.
    const auto first = inner(true);
    return first.success ? 1 : 2;
  });
  EXPECT_TRUE(fallback.success);
  EXPECT_EQ(fallback.value, 2);
  EXPECT_EQ(lines.starting("[ERROR]").size(), 1);

  // Another handler's guard inside is not nested for this one's purposes.
  test::Lines other_lines;
  ADBHandler other({.log_callback = other_lines.callback(), .safe = true});
  // Nesting is tracked per handler. For the other handler this guard is the outermost, so it logs
  // to its own callback and returns a failed result, and the error does not travel on into the
  // outer guard.
  Peer::guard(h, QStringLiteral("outer"), std::nullopt, [&] {
    Peer::guard(other, QStringLiteral("theirs"), std::nullopt, []() -> int { throw ADBError("x"); });
  });
  EXPECT_EQ(other_lines.all(), QStringList{QStringLiteral("[ERROR] theirs failed: x")});
}

TEST_F(HandlerTest, UserInterruptPassesThroughSafeMode) {
  test::Lines lines;
  ADBHandler h({.log_callback = lines.callback(), .safe = true});
  // Even an explicit request for a result does not hold back a UserInterrupt. It leaves the guard
  // as an exception and writes no error line.
  EXPECT_THROW(Peer::guard(h, QStringLiteral("shell"), true, []() -> int { throw UserInterrupt(); }), UserInterrupt);
  EXPECT_TRUE(lines.all().isEmpty());
}

TEST_F(HandlerTest, InterruptEndsABlockedRun) {
  // The pid is written before exec, and exec keeps it, so the file names the process that later
  // runs sleep. The file also tells the other thread that the child has started.
  const std::string adb = write_script(dir + "/adb", "echo $$ > '" + dir + "/pid'\nexec sleep 100");
  ADBHandler h(config_for(adb), {.safe = true});
  auto interrupter = std::async(std::launch::async, [&] {
    // The interrupt is held back until the child is running. Raised earlier, it would merely stop
    // the run from starting, which is checked separately further down.
    test::wait_until([&] { return test::file_exists(dir + "/pid"); });
    request_interrupt();
  });
  const auto t0 = std::chrono::steady_clock::now();
  // NO_LIMIT rules out a time-out as the reason for the return, so the interrupt alone can end the
  // call within the five seconds.
  EXPECT_THROW(h.adb({"shell", "sleep", "100"}, {.timeout = NO_LIMIT}), UserInterrupt);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  // Waiting for the thread here makes sure that its request is over before clear_interrupt() runs
  // below. A late one would set the flag again.
  interrupter.get();
  EXPECT_FALSE(test::process_alive(test::read_pid(dir + "/pid")));
  // While the flag stays set, nothing new starts.
  std::filesystem::remove(dir + "/pid");
  EXPECT_THROW(h.adb({"x"}), UserInterrupt);
  EXPECT_FALSE(test::file_exists(dir + "/pid"));
  clear_interrupt();
  // The script would sleep for 100 seconds, so a short limit is given. A time-out error together
  // with a new pid file proves that a child was started again.
  const auto again = h.adb({"x"}, {.timeout = Seconds::decimal(0.2)});  // runs again (and times out)
  EXPECT_EQ(error_type_name(again.error), QStringLiteral("ADBTimeoutError"));
  EXPECT_TRUE(test::file_exists(dir + "/pid"));
}

TEST_F(HandlerTest, CancelledCommandsEndOnlyThisHandlersRunsUntilResumed) {
  const std::string adb = write_script(dir + "/adb", "echo $$ > '" + dir + "/pid'\nexec sleep 100");
  ADBHandler h(config_for(adb), {.safe = true});
  ADBHandler other(config_for(adb), {.safe = true});
  auto canceller = std::async(std::launch::async, [&] {
    test::wait_until([&] { return test::file_exists(dir + "/pid"); });
    // The cancellation comes from another thread while the main one is blocked in the run, and it
    // goes through the handler instead of the global interrupt flag.
    h.cancel_commands();
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_THROW(h.adb({"wait-for-device"}, {.timeout = NO_LIMIT}), UserInterrupt);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  canceller.get();
  EXPECT_FALSE(test::process_alive(test::read_pid(dir + "/pid")));
  // Nothing new starts on it while cancelled; another handler runs on.
  std::filesystem::remove(dir + "/pid");
  // The cancellation lasts beyond the run it ended: a later call is refused before a child starts,
  // as the missing pid file shows.
  EXPECT_THROW(h.adb({"x"}), UserInterrupt);
  EXPECT_FALSE(test::file_exists(dir + "/pid"));
  EXPECT_EQ(error_type_name(other.adb({"x"}, {.timeout = Seconds::decimal(0.2)}).error),
            QStringLiteral("ADBTimeoutError"));
  // The other handler uses the same script and has just written the pid file again. It has to go,
  // or the last check would pass without a run by the resumed handler.
  std::filesystem::remove(dir + "/pid");
  h.resume_commands();
  EXPECT_EQ(error_type_name(h.adb({"x"}, {.timeout = Seconds::decimal(0.2)}).error), QStringLiteral("ADBTimeoutError"));
  EXPECT_TRUE(test::file_exists(dir + "/pid"));
}

// ---------------------------------------------------------------- logging

class Capture {
 public:
  // The sink hangs on the given logger, while the level is lowered on the common "velmora" parent
  // so that debug lines are not dropped before they reach the sink.
  explicit Capture(log::Logger& logger) : logger_(logger), sink_(std::make_shared<test::CaptureSink>()) {
    logger_.add_sink(sink_);
    log::Logger::get("velmora").set_level(log::Level::Debug);
  }
  // Loggers are found by name and outlive the test, so the sink and the changed level have to be
  // undone. The level is reset for the whole "velmora" tree, so one Capture ending also affects
  // another that is still in use.
  ~Capture() {
    logger_.remove_sink(sink_);
    log::Logger::get("velmora").set_level(log::Level::NotSet);
  }
  QStringList messages() {
    QStringList out;
    for (const auto& r : sink_->records()) out << QString::fromLatin1(log::level_name(r.level)) + u' ' + r.message;
    return out;
  }

 private:
  log::Logger& logger_;
  std::shared_ptr<test::CaptureSink> sink_;
};

TEST_F(HandlerTest, QuietHandlerKeepsInfoFromTheLoggerButNotFromTheCallback) {
  test::Lines quiet_lines, loud_lines;
  ADBHandler quiet({.serial = QStringLiteral("quiet-1"), .log_callback = quiet_lines.callback(), .quiet = true});
  ADBHandler loud({.serial = QStringLiteral("loud-1"), .log_callback = loud_lines.callback()});
  // These are declared after the handlers and are therefore destroyed first, while the loggers
  // they refer to are still in use by them.
  Capture qc(quiet.logger()), lc(loud.logger());
  for (ADBHandler* h : {&quiet, &loud}) {
    Peer::emit_line(*h, log::Level::Debug, QStringLiteral("d"));
    Peer::emit_line(*h, log::Level::Info, QStringLiteral("i"));
    Peer::emit_line(*h, log::Level::Warning, QStringLiteral("w"));
  }
  // Callbacks receive the level in brackets followed by the text, while the logger gets level and
  // text separately. That is why the two sets of expected strings differ in form.
  const QStringList all{QStringLiteral("[DEBUG] d"), QStringLiteral("[INFO] i"), QStringLiteral("[WARNING] w")};
  EXPECT_EQ(quiet_lines.all(), all);
  EXPECT_EQ(loud_lines.all(), all);
  // Quiet holds back debug lines as well as info ones. A warning still reaches the logger.
  EXPECT_EQ(qc.messages(), QStringList{QStringLiteral("WARNING w")});
  EXPECT_EQ(lc.messages(),
            (QStringList{QStringLiteral("DEBUG d"), QStringLiteral("INFO i"), QStringLiteral("WARNING w")}));
}

TEST_F(HandlerTest, FailingCallbackNeverReachesTheOperation) {
  const std::string adb = echo_adb();
  ADBHandler h(config_for(adb), {.log_callback = [](const QString&) { throw std::runtime_error("widget gone"); }});
  EXPECT_NO_THROW(Peer::emit_line(h, log::Level::Error, QStringLiteral("x")));
  // logged_run writes its trace through the throwing callback before and after the child runs, so
  // an escaping exception would cost the caller the result.
  EXPECT_EQ(Peer::logged_run(h, QStringLiteral("echo"), {"hi"}).text(), QStringLiteral("hi"));
  test::Lines lines;
  h.set_log_callback(lines.callback());
  Peer::emit_line(h, log::Level::Info, QStringLiteral("now"));
  // A null callback switches delivery off, so "gone" must not turn up in the collector.
  h.set_log_callback(nullptr);
  Peer::emit_line(h, log::Level::Info, QStringLiteral("gone"));
  EXPECT_EQ(lines.all(), QStringList{QStringLiteral("[INFO] now")});
}

TEST_F(HandlerTest, LoggedRunTrace) {
  // The script looks at its fourth argument because the handler puts "-s SER" in front: for
  // {"shell", "ok"} the words are -s, SER, shell, ok.
  const std::string adb =
      write_script(dir + "/adb",
                   "case \"$4\" in\n"
                   "  ok) echo fine ;;\n"
                   "  three) printf 'first\\n\\nsecond\\nthird\\n' >&2; echo ignored; exit 2 ;;\n"
                   "  outonly) printf '  only out  \\n'; exit 4 ;;\n"
                   "  silent) exit 5 ;;\n"
                   "  long) i=0; while [ $i -lt 60 ]; do printf 'abcdefgh\\n' >&2; i=$((i+1)); done; exit 6 ;;\n"
                   "esac");
  ADBConfig::Fields f;
  f.serial = QStringLiteral("SER");
  test::Lines lines;
  ADBHandler h(config_for(adb, f), {.log_callback = lines.callback()});
  // The elapsed time changes from run to run, so a part such as "(0.01s)" is replaced by "(T)"
  // before lines are compared.
  const QRegularExpression took(QStringLiteral("\\(\\d+\\.\\d\\ds\\)"));
  // The lines are collected across runs, so the count taken beforehand serves to cut out those of
  // this one run.
  auto trace_of = [&](const char* what) {
    const int before = static_cast<int>(lines.all().size());
    Peer::logged_run(h, QStringLiteral("label"), {"shell", what});
    QStringList out = lines.all().mid(before);
    for (auto& l : out) l.replace(took, QStringLiteral("(T)"));
    return out;
  };
  EXPECT_EQ(trace_of("ok"),
            (QStringList{QStringLiteral("[DEBUG] $ adb shell ok"), QStringLiteral("[DEBUG]   -> label: ok (T)")}));
  // A failure logs stderr on one line: the blank line is dropped and the rest is joined with
  // spaces. What stdout said ("ignored") does not appear when stderr has text. The command line is
  // logged without the -s part.
  EXPECT_EQ(trace_of("three"), (QStringList{QStringLiteral("[DEBUG] $ adb shell three"),
                                            QStringLiteral("[WARNING]   -> label: exit 2 (T): first second third")}));
  // With an empty stderr the detail comes from stdout, trimmed at both ends, and with both empty
  // it reads "no output".
  EXPECT_EQ(trace_of("outonly").last(), QStringLiteral("[WARNING]   -> label: exit 4 (T): only out"));
  EXPECT_EQ(trace_of("silent").last(), QStringLiteral("[WARNING]   -> label: exit 5 (T): no output"));
  const QString long_line = trace_of("long").last();
  // The marker "(T): " is five characters long, so this keeps exactly the detail. The script's 60
  // lines of 8 characters would give 539 when joined with spaces, and the log cuts that to 240.
  const QString detail = long_line.mid(long_line.indexOf(QStringLiteral("(T): ")) + 5);
  EXPECT_EQ(detail.size(), 240);
  EXPECT_TRUE(detail.startsWith(QStringLiteral("abcdefgh abcdefgh")));
  EXPECT_THROW(Peer::logged_run(h, QStringLiteral("label"), {"shell", "silent"}, std::nullopt, true), ADBCommandError);
}

// ---------------------------------------------------------------- adb look-up

TEST_F(HandlerTest, ExplicitMissingAdbIsTheGuidanceAndNeverProvisions) {
  int provisioned = 0;
  set_adb_provisioning_hook([&](const auto&) {
    ++provisioned;
    return ProvisionOutcome{};
  });
  // An explicitly configured path is binding: when it does not exist, the look-up neither searches
  // elsewhere nor calls the hook, which would have raised the count.
  ADBHandler h(config_for(dir + "/no-such-adb"), {.safe = true});
  try {
    h.adb_path();
    FAIL() << "expected ADBNotFoundError";
  } catch (const ADBNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()), adb_guidance());
  }
  // The same failure met through a command goes by the usual safe-mode route and becomes a failed
  // result.
  const auto r = h.adb({"devices"});
  EXPECT_FALSE(r.success);
  EXPECT_EQ(error_type_name(r.error), QStringLiteral("ADBNotFoundError"));
  EXPECT_EQ(provisioned, 0);
}

TEST_F(HandlerTest, MissingAdbAfterProvisioningNamesItsErrors) {
  test::Lines lines;
  set_adb_provisioning_hook([](const std::function<void(const QString&)>& notify) {
    notify(QStringLiteral("Downloading platform-tools..."));
    ProvisionOutcome o;
    // The errors are joined in the message as "name: reason" pairs separated by semicolons,
    // whatever the tool: the scrcpy entry is listed although adb is what was wanted.
    o.errors = {{QStringLiteral("adb"), QStringLiteral("HTTP 404")},
                {QStringLiteral("scrcpy"), QStringLiteral("offline")}};
    return o;
  });
  ADBHandler h({.log_callback = lines.callback()});
  try {
    h.adb_path();
    FAIL() << "expected ADBNotFoundError";
  } catch (const ADBNotFoundError& e) {
    EXPECT_STREQ(e.what(),
                 "adb was not found and Velmora could not install platform-tools (adb: HTTP 404; scrcpy: offline)");
  }
  // What the hook passes to notify is logged as an info line of the handler whose look-up started
  // the provisioning.
  EXPECT_EQ(lines.all(), QStringList{QStringLiteral("[INFO] Downloading platform-tools...")});

  // No error is reported, yet there is still no adb. The hook's return is not taken as success,
  // and the message simply ends without the part in brackets.
  set_adb_provisioning_hook([](const auto&) { return ProvisionOutcome{}; });
  ADBHandler h2;
  try {
    h2.adb_path();
    FAIL() << "expected ADBNotFoundError";
  } catch (const ADBNotFoundError& e) {
    EXPECT_STREQ(e.what(), "adb was not found and Velmora could not install platform-tools");
  }
  // An exception from the hook is turned into the same error type, with its text listed under the
  // name "ensure". That this hook is called at all shows that the earlier failures did not block a
  // new attempt.
  set_adb_provisioning_hook([](const auto&) -> ProvisionOutcome { throw std::runtime_error("disk full"); });
  ADBHandler h3;
  try {
    h3.adb_path();
    FAIL() << "expected ADBNotFoundError";
  } catch (const ADBNotFoundError& e) {
    EXPECT_STREQ(e.what(), "adb was not found and Velmora could not install platform-tools (ensure: disk full)");
  }
}

TEST_F(HandlerTest, ProvisioningRunsOnceAcrossHandlersAndThreads) {
  std::atomic<int> calls{0};
  // The hook creates the executable at the managed place under HOME, where the search made after
  // provisioning finds it.
  const std::string managed = dir + "/home/.velmora/tools/platform-tools/adb";
  set_adb_provisioning_hook([&](const auto&) {
    ++calls;
    std::this_thread::sleep_for(100ms);  // a download: others must wait, not start a second one
    write_script(managed, "printf '%s\\n' \"$@\"");
    return ProvisionOutcome{};
  });
  std::vector<std::shared_ptr<ADBHandler>> handlers;
  for (int i = 0; i < 4; ++i) handlers.push_back(std::make_shared<ADBHandler>());
  std::vector<std::future<QString>> results;
  for (int i = 0; i < 8; ++i)
    results.push_back(std::async(std::launch::async, [&, i] { return handlers[i % 4]->adb_path(); }));
  for (auto& r : results) EXPECT_EQ(r.get(), q(managed));
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(handlers[0]->adb({"x"}).value->text(), QStringLiteral("x"));
}

TEST_F(HandlerTest, ResolvedPathStaysForTheHandlersLife) {
  // For now this is the only adb to be found. The copy written later under platform-tools ranks
  // higher, as the fresh handler shows.
  const std::string first = write_script(dir + "/home/.velmora/tools/scrcpy/adb", "echo first");
  ADBHandler h;
  EXPECT_EQ(h.adb_path(), q(first));
  write_script(dir + "/home/.velmora/tools/platform-tools/adb", "echo better");
  // With the shared cache emptied, the old path can come only from what the handler itself
  // remembers.
  clear_tools_cache();
  EXPECT_EQ(h.adb_path(), q(first));
  EXPECT_EQ(h.adb({"x"}).value->text(), QStringLiteral("first"));
  ADBHandler fresh;
  EXPECT_EQ(fresh.adb({"x"}).value->text(), QStringLiteral("better"));
  // A resolved executable that disappears is reported as not runnable.
  std::filesystem::remove(first);
  try {
    h.adb({"x"});
    FAIL() << "expected ADBError";
  } catch (const ADBNotFoundError&) {
    FAIL() << "a vanished executable is not a look-up failure";
  } catch (const ADBError& e) {
    EXPECT_EQ(std::string(e.type_name()), "ADBError");
    // rfind with start position 0 tests for a prefix, since it can match nowhere but at the
    // beginning.
    EXPECT_EQ(std::string(e.what()).rfind("adb executable not runnable: ", 0), 0u) << e.what();
  }
}

// Every way the handler starts an adb child maps a start failure alike: a
// missing executable is ADBError "adb executable not runnable: ...", any
// other failure is the platform's own error.
TEST_F(HandlerTest, EveryChildStartMapsAStartFailureAlike) {
  const std::string adb = write_script(dir + "/adb", "exit 0");
  ADBHandler h(config_for(adb));
  // The path is resolved while the script is still intact. The failures below then arise when the
  // child is started and not in the look-up.
  ASSERT_EQ(h.adb_path(), q(adb));
  const std::vector<std::pair<const char*, std::function<void()>>> starts = {
      {"run", [&] { h.adb({"version"}); }},
      {"open_shell", [&] { h.open_shell(false, false); }},
      {"popen", [&] { h.popen({"logcat"}); }},
      {"open_screencap_stream", [&] { h.open_screencap_stream(std::nullopt, 5.0, std::nullopt, false); }},
      {"pull", [&] { h.pull(QStringLiteral("/sdcard/x"), q(dir + "/x"), {}, false); }},
  };
  // The file stays in place and just loses its execute permission, so the start fails for a reason
  // other than a missing file and has to surface as the platform's own error.
  std::filesystem::permissions(adb, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  for (const auto& [name, start] : starts) {
    try {
      start();
      ADD_FAILURE() << name << ": an adb that cannot be executed started";
    } catch (const ADBError& e) {
      ADD_FAILURE() << name << ": an existing but unrunnable adb is the system's error, not " << e.what();
    } catch (const platform::ProcessStartError& e) {
      EXPECT_NE(std::string(e.what()).find("adb"), std::string::npos) << name << ": " << e.what();
    }
  }
  // The same starts are tried again, now with the file gone, which must yield the handler's error.
  // Comparing type_name() rules out a derived type such as the look-up failure.
  std::filesystem::remove(adb);
  for (const auto& [name, start] : starts) {
    try {
      start();
      ADD_FAILURE() << name << ": a missing adb started";
    } catch (const ADBError& e) {
      EXPECT_EQ(std::string(e.type_name()), "ADBError") << name;
      EXPECT_EQ(std::string(e.what()).rfind("adb executable not runnable: ", 0), 0u) << name << ": " << e.what();
    }
  }
}

// ---------------------------------------------------------------- secrets

TEST_F(HandlerTest, SecretWordsAreMaskedEverywhereButReachTheChild) {
  // The script saves its real arguments to a file and repeats the code on both streams, so it
  // could leak through the output, the log and the error text. It exits with 1 to bring out the
  // failure messages too.
  const std::string adb = write_script(dir + "/adb", "printf '%s\\n' \"$@\" > '" + dir +
                                                         "/got'\n"
                                                         "echo \"echo: $*\"; echo \"failed to pair with code $3\" >&2\n"
                                                         "[ \"$1\" = slow ] && exec sleep 100\nexit 1");
  test::Lines lines;
  ADBHandler h(config_for(adb), {.log_callback = lines.callback()});
  const Word code = Word::secret(QStringLiteral("482913"));
  const CommandResult r = Peer::logged_run(h, QStringLiteral("pair"), {"pair", "127.0.0.1:4444", code});
  // The child has received the real code: the masking touches what is shown and not what is passed
  // on.
  EXPECT_EQ(test::read_text(dir + "/got"), "pair\n127.0.0.1:4444\n482913\n");
  // The mask is eight stars for a code of six digits, so it does not give away the length.
  EXPECT_EQ(r.command, QStringLiteral("pair 127.0.0.1:4444 ********"));
  EXPECT_FALSE(r.stdout_text().contains(QStringLiteral("482913")));
  EXPECT_FALSE(r.err.contains(QStringLiteral("482913")));
  for (const auto& l : lines.all()) EXPECT_FALSE(l.contains(QStringLiteral("482913"))) << l.toStdString();
  EXPECT_TRUE(lines.all().contains(QStringLiteral("[DEBUG] $ adb pair 127.0.0.1:4444 ********")));
  try {
    // With check set the error text quotes stderr, where the script has printed the code, so the
    // captured output has to be masked before the message is built.
    Peer::run(h, {"pair", "127.0.0.1:4444", code}, std::nullopt, true);
    FAIL();
  } catch (const ADBCommandError& e) {
    EXPECT_EQ(std::string(e.what()).find("482913"), std::string::npos) << e.what();
  }
  try {
    // The time-out message is built from the command words, a different route from the output, and
    // shows the mask as well.
    Peer::run(h, {"slow", "x", code}, Seconds::decimal(0.3));
    FAIL();
  } catch (const ADBTimeoutError& e) {
    EXPECT_STREQ(e.what(), "adb command timed out after 0.3s: 'slow x ********'");
  }
  // Quoting for the device shell keeps the secrecy.
  const Words shell = Peer::shell_args({"cmd", "wifi", Word::secret(QStringLiteral("it's secret"))});
  EXPECT_EQ(display_text(shell), QStringLiteral("shell cmd wifi ********"));
  // The apostrophe cannot stand inside single quotes, so the quoted part is closed, the apostrophe
  // is put in double quotes and the quoting resumes: it's becomes 'it'"'"'s'.
  EXPECT_EQ(shell.back().text(), QStringLiteral("'it'\"'\"'s secret'"));
}

}  // namespace
}  // namespace velmora
