// `velmora deploy-serve` through the built program against loopback WinRM
// fakes: the password sources (pipe, argument, a terminal without echo), the
// test mode, wrong credentials, unreachable hosts, several hosts with
// --json, a budget that runs out while a host still hangs, and host text
// that is no host.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_winrm.h"
#include "support/test_env.h"
#include "velmora/platform/process.h"
#include "velmora/util/json.h"

namespace platform = velmora::platform;
using velmora::test::FakeScript;
using velmora::test::FakeWinRMConfig;
using velmora::test::FakeWinRMServer;
using namespace std::chrono_literals;

namespace {

// The fakes and the command lines share this value, and the tests also search the program's output
// for it to show that it does not leak.
const char* kPassword = "Pa55-word!";

struct DeployOutcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs the built program to its end and collects both streams. An absent `input` leaves stdin at
// the default mode, while an empty string still opens a pipe that carries no data.
DeployOutcome run_velmora(const std::vector<std::string>& words, const std::optional<std::string>& input = std::nullopt,
                          const std::optional<std::string>& budget = std::nullopt) {
  platform::ProcessOptions options;
  options.argv = {VELMORA_BIN};
  options.argv.insert(options.argv.end(), words.begin(), words.end());
  // A password or budget set in the developer's own environment would otherwise replace the source
  // or the default that a test is about.
  options.env_unset = {"VELMORA_DEPLOY_PASSWORD"};
  if (budget)
    options.env_set = {{"VELMORA_TEST_DEPLOY_BUDGET", *budget}};
  else
    options.env_unset.push_back("VELMORA_TEST_DEPLOY_BUDGET");
  platform::RunOptions run;
  run.timeout = 30s;
  if (input) {
    options.stdin_mode = platform::Input::Pipe;
    run.input = *input;
  }
  const auto r = platform::run(options, run);
  return {r.exit_code, std::string(r.out.begin(), r.out.end()), std::string(r.err.begin(), r.err.end())};
}

std::unique_ptr<FakeWinRMServer> fake(const QString& address = QStringLiteral("127.0.0.1"), int port = 0) {
  FakeWinRMConfig c;
  c.user = QStringLiteral("user");
  c.password = QString::fromLatin1(kPassword);
  c.address = address;
  c.port = port;
  return std::make_unique<FakeWinRMServer>(c);
}

// Answers the script that starts with `'OK:'`. For the name WINBOX the reply is `OK:WINBOX` with
// CR LF, and the program is expected to report just `remote = WINBOX`.
FakeScript test_ok(const QByteArray& name) {
  FakeScript s;
  s.pattern = QStringLiteral("^'OK:'");
  s.std_out = "OK:" + name + "\r\n";
  return s;
}

// A final newline adds no empty line: `a\nb\n` gives two entries, and so does `a\nb`. An empty
// line in the middle is kept, so exact line counts notice it.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

// Starts with the colon because the tests put `[INFO] ` and the host in front of it.
const std::string kHint =
    ": make sure WinRM is on there (run on it as admin: Enable-PSRemoting -Force), your account is a local admin, "
    "and the user is in DOMAIN\\user form.";

}  // namespace

TEST(DeployServeE2E, TestModeWithPasswordFromAPipe) {
  auto server = fake();
  server->add_script(test_ok("WINBOX"));
  const auto r = run_velmora({"deploy-serve", "127.0.0.1", "--winrm-port", std::to_string(server->port()), "-u",
                              "DOM\\user", "--password-stdin", "--test"},
                             // One line: its CR LF is no part of the password and the next line is never read.
                             std::string(kPassword) + "\r\nnot-the-password\n");
  EXPECT_EQ(r.code, 0) << r.err;
  // Without `--json` the report goes to stdout; comparing the whole list also rules out extra
  // lines.
  EXPECT_EQ(lines_of(r.out),
            (std::vector<std::string>{"[INFO] 127.0.0.1: connecting over WinRM (NTLM) as DOM\\user\u2026",
                                      "[OK] 127.0.0.1: WinRM reachable, credentials accepted (remote = WINBOX)"}));
  EXPECT_EQ(r.out.find(kPassword), std::string::npos);
  EXPECT_EQ(r.err.find(kPassword), std::string::npos);
}

TEST(DeployServeE2E, PasswordArgumentWorksAndItsRiskIsInTheHelp) {
  auto server = fake();
  server->add_script(test_ok("ARGBOX"));
  const auto r = run_velmora({"deploy-serve", "127.0.0.1", "--winrm-port", std::to_string(server->port()), "-u",
                              "DOM\\user", "-p", kPassword, "--test"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("credentials accepted (remote = ARGBOX)"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(kPassword), std::string::npos);

  const auto help = run_velmora({"deploy-serve", "--help"});
  EXPECT_EQ(help.code, 0);
  std::string flat;
  // Help text may be wrapped and indented. Newlines become spaces here and runs of spaces shrink
  // to one below, so `list;\n    prefer` reads `list; prefer` and the phrase is found wherever the
  // line breaks fall.
  for (char c : help.out) flat += (c == '\n' ? ' ' : c);
  std::string squeezed;
  for (char c : flat)
    if (!(c == ' ' && !squeezed.empty() && squeezed.back() == ' ')) squeezed += c;
  EXPECT_NE(squeezed.find("visible in the process list and shell history; prefer --password-stdin, "
                          "$VELMORA_DEPLOY_PASSWORD, or the secure prompt"),
            std::string::npos)
      << help.out;
}

TEST(DeployServeE2E, WrongPasswordGivesTheErrorAndTheHint) {
  auto server = fake();
  server->add_script(test_ok("X"));
  const auto r = run_velmora({"deploy-serve", "127.0.0.1", "--winrm-port", std::to_string(server->port()), "-u",
                              "DOM\\user", "--password-stdin", "--test"},
                             std::string("wrong-one\n"));
  EXPECT_EQ(r.code, 1);
  const auto lines = lines_of(r.out);
  // Stops the test before the indexing below could run past the end. The three lines are the
  // connection notice, the error and the hint.
  ASSERT_EQ(lines.size(), 3u) << r.out;
  // `rfind` with position 0 is a prefix test. The rest of the message is left open except for the
  // 401 checked next.
  EXPECT_EQ(lines[1].rfind("[ERROR] 127.0.0.1: WinRM failed: ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("401"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "[INFO] 127.0.0.1" + kHint);
  EXPECT_EQ(r.out.find("wrong-one"), std::string::npos);
  EXPECT_EQ(r.err.find("wrong-one"), std::string::npos);
}

// No fake is started, because the refusal has to come from the empty pipe alone.
TEST(DeployServeE2E, EmptyStdinIsRefused) {
  const auto r =
      run_velmora({"deploy-serve", "127.0.0.1", "-u", "DOM\\user", "--password-stdin", "--test"}, std::string());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("ERROR: no password was provided on stdin"), std::string::npos) << r.err;
}

TEST(DeployServeE2E, HostTextThatIsNoHostIsRefusedBeforeAnyConnection) {
  auto server = fake();
  server->add_script(test_ok("X"));
  const auto r = run_velmora({"deploy-serve", "127.0.0.1", "evil/wsman?x=@good", "--winrm-port",
                              std::to_string(server->port()), "-u", "DOM\\user", "-p", kPassword, "--test"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("ERROR: not a host name or IP address: 'evil/wsman?x=@good'"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  // The first host is valid and its fake would answer, so zero connections shows that the whole
  // host list is checked before work starts on its first entry.
  EXPECT_EQ(server->journal().connections, 0);
}

// Three hosts at once: their workers must share nothing they change (this
// run used to abort or crash the process now and then).
TEST(DeployServeE2E, SeveralHostsInOrderWithJsonAndAnUnreachableOne) {
  // 127.0.0.1 answers slowly, nothing listens on 127.0.0.2, 127.0.0.3 answers
  // at once: the report still follows the command line.
  auto first = fake(QStringLiteral("127.0.0.1"));
  auto third = fake(QStringLiteral("127.0.0.3"), first->port());
  FakeScript slow = test_ok("ONE");
  // Gives the third host time to finish first, so a report written in order of completion would
  // fail the line checks below.
  slow.delay = 300ms;
  first->add_script(slow);
  third->add_script(test_ok("THREE"));
  const auto r = run_velmora({"deploy-serve", "127.0.0.1", "127.0.0.2", "127.0.0.3", "--winrm-port",
                              std::to_string(first->port()), "-u", "DOM\\user", "--password-stdin", "--test", "--json"},
                             std::string(kPassword) + "\n");
  // One unreachable host is enough for a failing exit code, although the other two succeed.
  EXPECT_EQ(r.code, 1);
  const auto doc = velmora::util::Json::parse(r.out);
  EXPECT_EQ(doc, velmora::util::Json::parse(R"({"ok": false, "hosts": ["127.0.0.1", "127.0.0.2", "127.0.0.3"]})"));
  // Parsing proved the values; this pins the layout too, with its indentation, key order and final
  // newline.
  EXPECT_EQ(r.out,
            "{\n  \"ok\": false,\n  \"hosts\": [\n    \"127.0.0.1\",\n    \"127.0.0.2\",\n    \"127.0.0.3\"\n  ]\n}\n");
  // With `--json` stdout holds only the document, so the log lines are read from stderr. Eight
  // lines are one header, two for each host that answers and three for the failing one.
  const auto lines = lines_of(r.err);
  ASSERT_EQ(lines.size(), 8u) << r.err;
  // 600s is the default budget, seen here because `run_velmora` removes the variable that
  // overrides it.
  EXPECT_EQ(lines[0], "[INFO] 3 host(s), 3 at a time (600s budget).");
  EXPECT_EQ(lines[1], "[INFO] 127.0.0.1: connecting over WinRM (NTLM) as DOM\\user\u2026");
  EXPECT_EQ(lines[2], "[OK] 127.0.0.1: WinRM reachable, credentials accepted (remote = ONE)");
  EXPECT_EQ(lines[3], "[INFO] 127.0.0.2: connecting over WinRM (NTLM) as DOM\\user\u2026");
  EXPECT_EQ(lines[4].rfind("[ERROR] 127.0.0.2: WinRM failed: ", 0), 0u) << lines[4];
  EXPECT_EQ(lines[5], "[INFO] 127.0.0.2" + kHint);
  EXPECT_EQ(lines[6], "[INFO] 127.0.0.3: connecting over WinRM (NTLM) as DOM\\user\u2026");
  EXPECT_EQ(lines[7], "[OK] 127.0.0.3: WinRM reachable, credentials accepted (remote = THREE)");
}

// A host that takes the connection and never answers holds its worker far
// beyond the budget: the run reports the hosts left as skipped and the
// process ends at once, cleanly, while that worker still waits.
TEST(DeployServeE2E, HostsLeftWhenTheBudgetRunsOutAreSkippedAndTheProcessEndsCleanly) {
  auto first = fake(QStringLiteral("127.0.0.1"));
  auto third = fake(QStringLiteral("127.0.0.3"), first->port());
  first->add_script(test_ok("ONE"));
  third->add_script(test_ok("THREE"));
  // 127.0.0.2: the kernel completes the TCP handshake, nobody reads.
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  // All three hosts are reached through the one port on the command line, so the silent socket has
  // to use the first fake's port.
  at.sin_port = htons(static_cast<std::uint16_t>(first->port()));
  ASSERT_EQ(::inet_pton(AF_INET, "127.0.0.2", &at.sin_addr), 1);
  const int one = 1;
  ::setsockopt(silent, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << std::strerror(errno);
  // The socket is never accepted from; a connection just waits in the backlog. It stays open until
  // the program has ended, since closing it earlier would break that connection and free the
  // worker.
  ASSERT_EQ(::listen(silent, 8), 0);

  const auto start = std::chrono::steady_clock::now();
  const auto r = run_velmora({"deploy-serve", "127.0.0.1", "127.0.0.2", "127.0.0.3", "--winrm-port",
                              std::to_string(first->port()), "-u", "DOM\\user", "--password-stdin", "--test", "--json"},
                             std::string(kPassword) + "\n", "1.5");
  const auto took = std::chrono::steady_clock::now() - start;
  ::close(silent);
  EXPECT_EQ(r.code, 1) << r.err;  // not a signal, not a crash at exit
  EXPECT_LT(took, 10s);           // the silent host's read time-out is 150 s
  EXPECT_EQ(velmora::util::Json::parse(r.out),
            velmora::util::Json::parse(R"({"ok": false, "hosts": ["127.0.0.1", "127.0.0.2", "127.0.0.3"]})"));
  EXPECT_EQ(lines_of(r.err), (std::vector<std::string>{
                                 "[INFO] 3 host(s), 3 at a time (1.5s budget).",
                                 "[INFO] 127.0.0.1: connecting over WinRM (NTLM) as DOM\\user\u2026",
                                 "[OK] 127.0.0.1: WinRM reachable, credentials accepted (remote = ONE)",
                                 // The third host answered in time; the report keeps host order.
                                 "[WARNING] Skipped 2 host(s) \u2014 the 1.5s budget ran out: 127.0.0.2, 127.0.0.3"}))
      << r.err;
}

// The hidden prompt on a real terminal: the typed password must not come
// back as echo, and it must reach the server.
TEST(DeployServeE2E, PromptReadsATerminalWithoutEcho) {
  auto server = fake();
  server->add_script(test_ok("PTYBOX"));
  const std::string port = std::to_string(server->port());
  int master = -1;
  // The child gets a new terminal as stdin, stdout and stderr. What it prints arrives at `master`,
  // and so would the echo of what is typed there, which is how a visible password would be
  // noticed.
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  // If the program cannot be started, the child leaves with 127 through `_exit`, without running
  // the test program's exit handlers, and the parent fails on the missing prompt.
  if (pid == 0) {
    ::unsetenv("VELMORA_DEPLOY_PASSWORD");
    ::execl(VELMORA_BIN, VELMORA_BIN, "deploy-serve", "127.0.0.1", "--winrm-port", port.c_str(), "-u", "DOM\\user",
            "--test", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string seen;
  // Text collects in `seen` across calls, so a later call also finds what arrived earlier and the
  // final checks see the whole session. It returns false on the time limit or when the terminal
  // closes.
  auto read_until = [&](const std::string& what, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (seen.find(what) == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd p{master, POLLIN, 0};
      // The short poll keeps the deadline effective while the child is silent.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;  // EIO once the child has gone
      seen.append(buf, static_cast<std::size_t>(n));
    }
    return seen.find(what) != std::string::npos;
  };
  // Typing has to wait for the prompt: a terminal echoes by default, so input sent before the
  // program switches that off could show up in `seen`.
  const bool prompted = read_until("Password for DOM\\user: ", 10s);
  if (prompted) {
    const std::string typed = std::string(kPassword) + "\n";
    EXPECT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    read_until("(remote = PTYBOX)", 15s);
  }
  int status = 0;
  // Zero means the child is still running. Any other result ends the wait here, and a child that
  // has exited is then already reaped with its status stored.
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    // This text is not expected to appear; the call is used to keep draining the terminal while
    // the child finishes. It ends when the read fails after the child's exit, or after five
    // seconds, and only then is the child killed.
    read_until("\x01never", 5s);
    if (::waitpid(pid, &status, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
  }
  ::close(master);
  // Checked only after the cleanup, because a failing ASSERT leaves the test at once and would
  // leave the child and the descriptor behind.
  ASSERT_TRUE(prompted) << seen;
  EXPECT_NE(seen.find("[OK] 127.0.0.1: WinRM reachable, credentials accepted (remote = PTYBOX)"), std::string::npos)
      << seen;
  EXPECT_EQ(seen.find(kPassword), std::string::npos) << seen;
  // A child that had to be killed has no normal exit, so `WIFEXITED` makes a hang fail here as
  // well.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
}
