// The built `velmora` program, run as a user runs it: help, version, usage
// errors, start-up time, `doctor`, the `adb` escape hatch against Debian's
// adb on a private server port, and Ctrl+C.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_env.h"
#include "velmora/platform/process.h"
#include "velmora/platform/system.h"
#include "velmora/platform/tcp.h"
#include "velmora/util/json.h"

namespace platform = velmora::platform;
using namespace std::chrono_literals;

namespace {

// The fields stand in the order in which `velmora()` below fills them by position. `out` and `err`
// have the same type, so swapping them here would still compile and would silently exchange the
// two streams in every test.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
  std::chrono::steady_clock::duration elapsed{};
};

// Copies by range, not as a C string, so a zero byte in the output does not cut the text short.
std::string text(const platform::Bytes& b) { return std::string(b.begin(), b.end()); }

// Runs the built program to its end, with `words` as its arguments after the program name. An
// empty list runs it with no arguments at all, which the first row of the usage-error table relies
// on. The 30 s limit keeps a hanging run from blocking the whole suite.
Outcome velmora(std::vector<std::string> words, std::vector<std::pair<std::string, std::string>> env = {}) {
  platform::ProcessOptions options;
  options.argv = {VELMORA_BIN};
  options.argv.insert(options.argv.end(), words.begin(), words.end());
  options.env_set = std::move(env);
  platform::RunOptions run;
  run.timeout = 30s;
  const auto r = platform::run(options, run);
  return {r.exit_code, text(r.out), text(r.err), r.elapsed};
}

// An empty result means that no adb was found. The tests that need adb test for this first and
// skip themselves.
std::string adb_path() {
  const auto adb = platform::find_executable("adb");
  return adb ? *adb : std::string();
}

// A private adb server port for one test, killed at the end.
class AdbServer {
 public:
  // Only picks a port number. The server itself appears later, when the adb that velmora runs
  // finds nothing listening on that port.
  AdbServer() : port_(velmora::test::free_port()) {}
  // The adb server detaches from the program that started it and would outlive the test, so it is
  // told to end here. A destructor does this even when a failed ASSERT leaves the test early.
  // Without adb there can be no server to end.
  ~AdbServer() {
    if (adb_path().empty()) return;
    platform::ProcessOptions options;
    options.argv = {adb_path(), "-P", std::to_string(port_), "kill-server"};
    platform::RunOptions run;
    run.timeout = 10s;
    platform::run(options, run);
  }
  int port() const { return port_; }
  std::string port_text() const { return std::to_string(port_); }
  // Probes by making a real connection and dropping it at once. A refusal and a time-out both
  // arrive as exceptions and both count as "not accepting", so callers can poll this without
  // handling errors.
  bool accepting() const {
    try {
      platform::TcpClient::connect("127.0.0.1", port_, 200ms);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

 private:
  int port_;
};

TEST(VelmoraProgram, VersionAndItsStartUpTime) {
  const Outcome first = velmora({"-V"});
  EXPECT_EQ(first.code, 0);
  EXPECT_EQ(first.out, "velmora 2.2.2\n");
  EXPECT_EQ(first.err, "");

  // A figure to watch, not a limit: the program must start fast.
  constexpr int runs = 20;
  std::chrono::steady_clock::duration total{};
  for (int i = 0; i < runs; ++i) {
    const Outcome o = velmora({"--version"});
    // An ASSERT, not an EXPECT: a run that printed something else must not enter the mean.
    ASSERT_EQ(o.out, "velmora 2.2.2\n");
    total += o.elapsed;
  }
  // The conversion to floating-point milliseconds comes before the division, so fractions survive:
  // a total of 130 ms over 20 runs gives 6.5.
  const double ms = std::chrono::duration<double, std::milli>(total).count() / runs;
  std::cout << "[ benchmark ] velmora --version: " << ms << " ms per run (mean of " << runs << ")\n";
  ::testing::Test::RecordProperty("version_ms", std::to_string(ms));
}

TEST(VelmoraProgram, HelpListsTheSubcommandsInOrder) {
  const Outcome o = velmora({"--help"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.err, "");
  // `rfind` with position 0 can match only at the very start, so this is a prefix test. The later
  // tests use the same form.
  EXPECT_EQ(o.out.rfind("usage: velmora ", 0), 0u);
  const char* order[] = {"doctor", "fetch-tools", "upgrade-tools", "self-update", "shortcut",    "gui",    "devices",
                         "info",   "connect",     "targets",       "shell",       "adb",         "logcat", "scrcpy",
                         "reboot", "forward",     "reverse",       "serve",       "deploy-serve"};
  std::size_t at = 0;
  for (const char* name : order) {
    // The line break and four blanks in front, and the blank behind, tie the match to a whole name
    // at the start of a list entry: "serve" cannot match inside "deploy-serve". Each search starts
    // just after the previous match, so a name listed too early is not found and the test fails.
    const auto found = o.out.find(std::string("\n    ") + name + " ", at);
    ASSERT_NE(found, std::string::npos) << name;
    at = found + 1;
  }
}

TEST(VelmoraProgram, UsageErrorsGoToStandardErrorWithExitCode2) {
  // `message` need only occur somewhere in standard error, because the usage text comes before it.
  struct Row {
    std::vector<std::string> words;
    std::string message;
  };
  const Row rows[] = {
      {{}, "velmora: error: the following arguments are required: COMMAND\n"},
      {{"doctor", "-s", "SER"}, "velmora doctor: error: unrecognized arguments: -s\n"},
      {{"reboot", "now"}, "invalid choice: 'now'"},
      {{"fetch-tools", "--adb-only", "--scrcpy-only"}, "not allowed with argument --adb-only"},
      {{"deploy-serve", "HOST"}, "the following arguments are required: -u/--user"},
      {{"--timeout", "inf", "devices"}, "invalid float value: 'inf'"},
  };
  for (const auto& row : rows) {
    const Outcome o = velmora(row.words);
    EXPECT_EQ(o.code, 2) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind("usage: velmora", 0), 0u) << o.err;
    EXPECT_NE(o.err.find(row.message), std::string::npos) << o.err;
  }
}

TEST(VelmoraProgram, DoctorReportsTheToolsFound) {
  const std::string adb = adb_path();
  if (adb.empty()) GTEST_SKIP() << "Debian's adb is not installed";
  const Outcome text_mode = velmora({"doctor"});
  EXPECT_EQ(text_mode.code, 0) << text_mode.err;
  EXPECT_EQ(text_mode.out.rfind("adb    : Android Debug Bridge version ", 0), 0u) << text_mode.out;
  // The path stands on its own line under the version, indented by nine blanks, the width of "adb
  // : ".
  EXPECT_NE(text_mode.out.find("\n         /"), std::string::npos) << text_mode.out;

  const Outcome json_mode = velmora({"--json", "doctor"});
  EXPECT_EQ(json_mode.code, 0) << json_mode.err;
  const auto j = velmora::util::json_parse(json_mode.out);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // Compares the whole list, so an added, missing or moved key fails.
  EXPECT_EQ(keys, (std::vector<std::string>{"adb", "adb_path", "scrcpy", "scrcpy_path"}));
  EXPECT_EQ(j["adb"].get<std::string>().rfind("Android Debug Bridge version ", 0), 0u);
  // Indented, two blanks.
  EXPECT_EQ(json_mode.out.rfind("{\n  \"adb\": ", 0), 0u) << json_mode.out;

  // Both agree on where adb is and on whether scrcpy is there.
  const bool scrcpy = !j["scrcpy_path"].is_null();
  EXPECT_NE(text_mode.out.find("\n         " + j["adb_path"].get<std::string>() + "\n"), std::string::npos);
  // Comparing two truth values checks both directions: the line must be there when scrcpy is
  // missing and absent when it is found. The test thus holds on machines with and without scrcpy.
  EXPECT_EQ(text_mode.out.find("scrcpy : NOT FOUND") != std::string::npos, !scrcpy);
  EXPECT_EQ(text_mode.out.find("Tip: run  velmora fetch-tools  to download what's missing into ~/.velmora/tools") !=
                std::string::npos,
            !scrcpy);
}

TEST(VelmoraProgram, AdbEscapeHatchOnAPrivateServer) {
  if (adb_path().empty()) GTEST_SKIP() << "Debian's adb is not installed";
  AdbServer server;
  // This run also brings up the server on the private port. The later runs in this test reuse it.
  const Outcome devices = velmora({"--adb-port", server.port_text(), "adb", "devices"});
  EXPECT_EQ(devices.code, 0) << devices.err;
  EXPECT_EQ(devices.out, "List of devices attached\n\n");
  EXPECT_TRUE(server.accepting());  // the server that adb started is on our port

  // The flag after the name, and JSON: the result record, indented.
  const Outcome json = velmora({"adb", "--adb-port", server.port_text(), "--json", "--", "devices"});
  EXPECT_EQ(json.code, 0) << json.err;
  const auto j = velmora::util::json_parse(json.out);
  EXPECT_EQ(j["command"], "devices");
  EXPECT_EQ(j["exit_code"], 0);
  EXPECT_EQ(j["stdout"], "List of devices attached\n\n");

  // adb's own exit code and error text come through.
  const Outcome missing = velmora({"--adb-port", server.port_text(), "-s", "nosuch", "adb", "get-state"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("device 'nosuch' not found"), std::string::npos) << missing.err;
  EXPECT_EQ(missing.err.find("ERROR: "), std::string::npos) << missing.err;

  // Nothing follows the "--", so there is nothing to hand to adb. This counts as a usage error,
  // with exit code 2 and a hint.
  const Outcome nothing = velmora({"--adb-port", server.port_text(), "adb", "--"});
  EXPECT_EQ(nothing.code, 2);
  EXPECT_EQ(nothing.err, "adb needs arguments, e.g.: velmora -s SERIAL adb -- get-state\n");
}

TEST(VelmoraProgram, CtrlCEndsABlockingCommandWith130) {
  if (adb_path().empty()) GTEST_SKIP() << "Debian's adb is not installed";
  AdbServer server;
  platform::ProcessOptions options;
  // No device called "nosuch" will appear, so `wait-for-device` keeps blocking until it is
  // interrupted.
  options.argv = {VELMORA_BIN, "--adb-port", server.port_text(), "-s", "nosuch", "adb", "wait-for-device"};
  auto child = platform::ChildProcess::start(options);
  // adb starts its server on our port once velmora runs it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Ends at the first of three events: the server accepts, 10 s pass, or velmora ends early. The
  // two assertions after the loop tell these apart. An accepting server shows that velmora has
  // already started adb, so the interrupt hits the blocking call and not the start-up.
  while (!server.accepting() && std::chrono::steady_clock::now() < deadline && child->running())
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(server.accepting());
  ASSERT_TRUE(child->running());
  const auto sent = std::chrono::steady_clock::now();
  child->interrupt();
  // Waits longer than the 5 s allowed below, so a slow end and no end at all give different
  // failures.
  const auto code = child->wait(10s);
  ASSERT_TRUE(code.has_value()) << "velmora did not end on Ctrl+C";
  // 130 is 128 + 2, the shell's convention for a program ended by SIGINT.
  EXPECT_EQ(*code, 130);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 5s);
  platform::Bytes err;
  child->read(platform::Stream::Stderr, err, 0ms);
  EXPECT_EQ(text(err).find("ERROR"), std::string::npos) << text(err);
  child->close();
}

}  // namespace
