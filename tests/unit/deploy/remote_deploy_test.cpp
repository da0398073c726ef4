// Remote deployment against loopback WinRM fakes: host checks, password
// sources, one host's lines for each kind of reply, and runs over several
// hosts (order, budget, cancellation).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "fake_winrm.h"
#include "support/test_env.h"
#include "velmora/host/remote_deploy.h"
#include "velmora/winrm/client.h"

namespace rd = velmora::remote_deploy;
using velmora::test::FakeScript;
using velmora::test::FakeWinRMConfig;
using velmora::test::FakeWinRMServer;
using namespace std::chrono_literals;

namespace {

// Runs the remote deployment against WinRM fakes on loopback addresses, which answer a script that
// matches a pattern and keep a journal of connections, handshakes and scripts. The tests go from
// the checks of hosts and time-outs through deploy_one, which returns its lines, to deploy_serve,
// which hands them to on_status and returns 0 or 1. A run has a single WinRM port, so its fakes
// differ in address and share the first one's port. Tests that leave a worker behind wait for
// running_background_hosts() to reach 0, so that no worker goes on into the next test.
const QString kUser = QStringLiteral("DOM\\user");
const QString kPassword = QStringLiteral("S3cret-pass!");

std::unique_ptr<FakeWinRMServer> fake(const QString& address = QStringLiteral("127.0.0.1"), int port = 0) {
  FakeWinRMConfig c;
  // The fake holds the account without the DOM prefix that kUser carries.
  c.user = QStringLiteral("user");
  c.password = kPassword;
  c.address = address;
  // Port 0 lets the system pick a free one, which port() then reports. A fixed port is for a
  // further fake on another address.
  c.port = port;
  return std::make_unique<FakeWinRMServer>(c);
}

// Builds the answer to a script whose text matches the pattern: its output, its error text and its
// exit code.
FakeScript reply(const QString& pattern, const QByteArray& out, const QByteArray& err = {}, int code = 0) {
  FakeScript s;
  s.pattern = pattern;
  s.std_out = out;
  s.std_err = err;
  s.exit_code = code;
  return s;
}

// The pattern is anchored, so it matches the test-mode script, which begins with 'OK:'.
FakeScript test_ok(const QByteArray& name) { return reply(QStringLiteral("^'OK:'"), "OK:" + name + "\r\n"); }

rd::HostArgs args_for(int port, bool test_only = false) {
  rd::HostArgs a;
  a.winrm_port = port;
  a.test_only = test_only;
  // A short limit, so that a test with a host that fails to answer ends soon.
  a.host_timeout = 5;
  return a;
}

void expect_no_password(const QStringList& lines) {
  for (const QString& l : lines) EXPECT_FALSE(l.contains(kPassword)) << l.toStdString();
}

}  // namespace

// ---- hosts ----

TEST(EndpointHost, AcceptsNamesAndAddressesAndBracketsIpv6) {
  // Blanks around the name go, IPv6 addresses get exactly one pair of brackets whether or not they
  // came with one, and the case of the digits is kept.
  const struct {
    const char* in;
    const char* out;
  } rows[] = {
      {"winbox", "winbox"},
      {"  lab-pc01.corp.example  ", "lab-pc01.corp.example"},
      {"127.0.0.1", "127.0.0.1"},
      {"10.0.255.0", "10.0.255.0"},
      {"::1", "[::1]"},
      {"[::1]", "[::1]"},
      {"fe80::a:b:C:d", "[fe80::a:b:C:d]"},
      {"1:2:3:4:5:6:7:8", "[1:2:3:4:5:6:7:8]"},
      {"::ffff:192.168.1.2", "[::ffff:192.168.1.2]"},
  };
  for (const auto& r : rows) EXPECT_EQ(rd::endpoint_host(QString::fromUtf8(r.in)).toStdString(), r.out) << r.in;
}

TEST(EndpointHost, RefusesTextThatIsNoHost) {
  // The text goes into the endpoint URL, where a slash, an @ or a # would change which host or
  // path is meant. The other rows just miss a valid form: an octet of 256, a leading zero, nine
  // groups, a second ::, a lone bracket, or an IPv4 tail of three parts.
  const char* rows[] = {"evil/wsman?x=@good",
                        "user@host",
                        "host:5985",
                        "a b",
                        "host#frag",
                        "back\\slash",
                        "",
                        "   ",
                        "-lead.example",
                        "trail-.example",
                        "a..b",
                        "1.2.3.256",
                        "1.2.3",
                        "01.2.3.4",
                        "1:2:3:4:5:6:7:8:9",
                        "1::2::3",
                        "[::1",
                        "::1]",
                        "fe80::1%eth0",
                        "::ffff:1.2.3",
                        "[winbox]",
                        "caf\u00e9.example",
                        "host\nname"};
  for (const char* r : rows) EXPECT_THROW(rd::endpoint_host(QString::fromUtf8(r)), std::invalid_argument) << r;
}

TEST(DeployServe, BadHostIsRefusedBeforeAnyHostIsContacted) {
  auto good = fake();
  good->add_script(test_ok("GOOD"));
  rd::DeployOptions o;
  o.winrm_port = good->port();
  o.test_only = true;
  QStringList lines;
  o.on_status = [&](const QString& l) { lines << l; };
  try {
    // The valid host stands first on purpose: if hosts were checked one by one as the run went on,
    // it would already have been contacted when the second was refused.
    rd::deploy_serve({QStringLiteral("127.0.0.1"), QStringLiteral("evil/wsman?x=@good")}, kUser, kPassword, o);
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("evil/wsman?x=@good"), std::string::npos);
  }
  EXPECT_TRUE(lines.isEmpty());
  EXPECT_EQ(good->journal().connections, 0);
}

TEST(DeployServe, InvalidPortsRaiseBeforeAnything) {
  auto server = fake();
  // 0 and 65536 lie just outside the valid range of 1 to 65535, and both the WinRM port and the
  // served port are tried with each value.
  for (long long bad : {0LL, 65536LL, -1LL}) {
    for (bool winrm : {false, true}) {
      rd::DeployOptions o;
      // When the served port is the bad one, the WinRM port leads to the running fake, so a check
      // that came too late would show up as a connection.
      o.winrm_port = winrm ? bad : server->port();
      if (!winrm) o.port = bad;
      QStringList lines;
      o.on_status = [&](const QString& l) { lines << l; };
      EXPECT_THROW(rd::deploy_serve({QStringLiteral("127.0.0.1")}, kUser, kPassword, o), std::invalid_argument)
          << bad << " winrm=" << winrm;
      EXPECT_TRUE(lines.isEmpty());
    }
  }
  EXPECT_EQ(server->journal().connections, 0);
}

TEST(DeployServe, NoHostsLeftAfterTrimming) {
  QStringList lines;
  rd::DeployOptions o;
  o.on_status = [&](const QString& l) { lines << l; };
  // Null and blank entries are dropped before anything else. An empty list then gives a warning
  // and the failure code 1, not an exception.
  EXPECT_EQ(rd::deploy_serve({QString(), QStringLiteral("  ")}, kUser, kPassword, o), 1);
  EXPECT_EQ(lines, QStringList{QStringLiteral("[WARNING] No hosts given.")});
}

// ---- the session ----

// The time-outs that bound how long one unreachable or silent host can hold
// its worker: the operation time-out follows the host time-out, the read
// time-out is 30 s longer.
TEST(Session, TimeOutsFollowTheHostTimeOut) {
  // The read time-out builds on the operation time-out finally chosen, not on the host's: a host
  // time-out of 5 with an explicit 60 gives 60 + 30 = 90, not 35. A fraction is cut first, so 7.9
  // gives 7 and 37.
  const struct {
    const char* name;
    std::optional<double> host;
    std::optional<int> operation;
    std::optional<int> read;
    int want_operation;
    int want_read;
  } rows[] = {
      {"defaults", std::nullopt, std::nullopt, std::nullopt, 120, 150},
      {"host time-out", 5.0, std::nullopt, std::nullopt, 5, 35},
      {"fraction is cut to whole seconds", 7.9, std::nullopt, std::nullopt, 7, 37},
      {"zero means the default", 0.0, std::nullopt, std::nullopt, 120, 150},
      {"explicit operation time-out wins", 5.0, 60, std::nullopt, 60, 90},
      {"explicit read time-out", 5.0, std::nullopt, 300, 5, 300},
  };
  for (const auto& r : rows) {
    rd::SessionArgs a;
    a.winrm_port = 5999;
    a.host_timeout = r.host;
    a.operation_timeout = r.operation;
    a.read_timeout = r.read;
    // No fake runs here; the checks read only the options and the endpoint. The bare ::1 shows
    // that the session adds the brackets itself.
    const auto s = rd::session(QStringLiteral("::1"), kUser, kPassword, a);
    EXPECT_EQ(s->options().operation_timeout, r.want_operation) << r.name;
    EXPECT_EQ(s->options().read_timeout, r.want_read) << r.name;
    EXPECT_EQ(s->endpoint(), QStringLiteral("http://[::1]:5999/wsman")) << r.name;
  }
  rd::SessionArgs tls;
  tls.use_ssl = true;
  tls.winrm_port = 5986;
  EXPECT_EQ(rd::session(QStringLiteral("winbox"), kUser, kPassword, tls)->endpoint(),
            QStringLiteral("https://winbox:5986/wsman"));
  // The session checks the host on its own as well, so a caller that does not come through
  // deploy_serve gets the same refusal.
  EXPECT_THROW(rd::session(QStringLiteral("evil/wsman?x=@good"), kUser, kPassword), std::invalid_argument);
}

// ---- one host ----

TEST(DeployOne, TestModeNamesTheRemoteComputer) {
  auto server = fake();
  // Only the first line after OK: is the computer's name; the second line must not reach the
  // message.
  server->add_script(test_ok("WINBOX01\r\nextra"));
  const auto r = rd::deploy_one(QStringLiteral("127.0.0.1"), kUser, kPassword, args_for(server->port(), true));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.lines, (QStringList{QStringLiteral("[INFO] 127.0.0.1: connecting over WinRM (NTLM) as DOM\\user\u2026"),
                                  QStringLiteral("[OK] 127.0.0.1: WinRM reachable, credentials accepted (remote = "
                                                 "WINBOX01)")}));
  ASSERT_EQ(server->journal().scripts.size(), 1);
  EXPECT_EQ(server->journal().scripts[0], rd::test_script());
}

TEST(DeployOne, TestModeCheckFailure) {
  auto server = fake();
  // The output lacks the OK: mark, so the check fails although the login worked. The reason is
  // taken from stderr and cut from 300 to 200 characters.
  server->add_script(reply(QStringLiteral("^'OK:'"), "nothing useful", QByteArray(300, 'e'), 1));
  const auto r = rd::deploy_one(QStringLiteral("127.0.0.1"), kUser, kPassword, args_for(server->port(), true));
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(r.lines.size(), 2);
  EXPECT_EQ(r.lines[1], QStringLiteral("[ERROR] 127.0.0.1: connected but check failed: ") + QString(200, 'e'));
}

TEST(DeployOne, WrongPasswordGivesTheErrorAndTheHint) {
  auto server = fake();
  // A good answer is ready, so nothing but the login can make this test fail over.
  server->add_script(test_ok("X"));
  const QString wrong = QStringLiteral("not-the-password");
  const auto r = rd::deploy_one(QStringLiteral("127.0.0.1"), kUser, wrong, args_for(server->port(), true));
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(r.lines.size(), 3);
  EXPECT_TRUE(r.lines[1].startsWith(QStringLiteral("[ERROR] 127.0.0.1: WinRM failed: "))) << r.lines[1].toStdString();
  // The HTTP status has to be in the message, because it tells a refused login from a host that
  // cannot be reached.
  EXPECT_TRUE(r.lines[1].contains(QStringLiteral("401"))) << r.lines[1].toStdString();
  EXPECT_EQ(r.lines[2], QStringLiteral("[INFO] 127.0.0.1: make sure WinRM is on there (run on it as admin: "
                                       "Enable-PSRemoting -Force), your account is a local admin, and the user is in "
                                       "DOMAIN\\user form."));
  // The refused password must not show up in the output either, and expect_no_password looks only
  // for the correct one.
  for (const QString& l : r.lines) EXPECT_FALSE(l.contains(wrong));
}

TEST(DeployOne, UnreachableHostFailsQuickly) {
  const int port = velmora::test::free_port();
  const auto start = std::chrono::steady_clock::now();
  const auto r = rd::deploy_one(QStringLiteral("127.0.0.2"), kUser, kPassword, args_for(port, true));
  // Nobody listens on the port, so the connection is refused at once. The limit lies well below
  // the 35 s read time-out that goes with a host time-out of 5 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(r.lines.size(), 3);
  EXPECT_TRUE(r.lines[1].startsWith(QStringLiteral("[ERROR] 127.0.0.2: WinRM failed: ")));
  EXPECT_TRUE(r.lines[2].startsWith(QStringLiteral("[INFO] 127.0.0.2: make sure WinRM is on there")));
}

TEST(DeployOne, DeploymentReplies) {
  // A STATUS: line means success even after other output, and its text is trimmed. A WARNING: line
  // adds a line of its own without failing the host, while an ERROR: line fails it and gives the
  // reason even if stderr has text.
  const struct {
    const char* name;
    QByteArray out;
    QByteArray err;
    // A non-zero code fails the host even when a STATUS: line is present.
    int code;
    // ERROR: inside the status text also counts as failure. The reason is then stderr or, if that
    // is empty, the whole output, which is why STATUS: shows up in one expected message; with no
    // output at all the reason stays empty.
    bool ok;
    QStringList tail;  // the lines after the first
  } rows[] = {
      {"status",
       "noise\r\nSTATUS:  Sharing adb on 0.0.0.0:5037  \r\n",
       "",
       0,
       true,
       {QStringLiteral("[OK] h: serve started \u2014 Sharing adb on 0.0.0.0:5037")}},
      {"warning then status",
       "WARNING:package upgrade failed: upgrade of velmora failed (exit 1): x \nSTATUS:ok\n",
       "",
       0,
       true,
       {QStringLiteral("[WARNING] h: package upgrade failed: upgrade of velmora failed (exit 1): x"),
        QStringLiteral("[OK] h: serve started \u2014 ok")}},
      {"error line",
       "ERROR:velmora serve exited with code 2: boom\n",
       "stderr text",
       0,
       false,
       {QStringLiteral("[ERROR] h: velmora serve exited with code 2: boom")}},
      {"error inside status, stderr as reason",
       "STATUS:ERROR: port busy\n",
       "the real cause",
       0,
       false,
       {QStringLiteral("[ERROR] h: the real cause")}},
      {"error inside status, output as reason",
       "STATUS:ERROR: port busy",
       "",
       0,
       false,
       {QStringLiteral("[ERROR] h: STATUS:ERROR: port busy")}},
      {"non-zero status code", "STATUS:fine\n", "", 1, false, {QStringLiteral("[ERROR] h: STATUS:fine")}},
      {"nothing", "", "", 0, false, {QStringLiteral("[ERROR] h: ")}},
      {"long detail is cut",
       "STATUS:" + QByteArray(300, 'd') + "\n",
       "",
       0,
       true,
       {QStringLiteral("[OK] h: serve started \u2014 ") + QString(220, 'd')}},
      {"long reason is cut",
       "ERROR:" + QByteArray(300, 'r') + "\n",
       "",
       0,
       false,
       {QStringLiteral("[ERROR] h: ") + QString(240, 'r')}},
  };
  // Each row gets a fresh fake, so no reply from an earlier row can answer. The last two rows pin
  // the cuts: 300 characters shrink to 220 for a status and to 240 for a reason.
  for (const auto& r : rows) {
    auto server = fake();
    server->add_script(reply(QStringLiteral("--startup-task"), r.out, r.err, r.code));
    const auto got = rd::deploy_one(QStringLiteral("127.0.0.1"), kUser, kPassword, args_for(server->port()));
    EXPECT_EQ(got.ok, r.ok) << r.name;
    // The first line, about connecting, is the same for each row and is left out; the address is
    // then shortened to the h used in the table.
    QStringList tail = got.lines.mid(1);
    for (QString& l : tail) l.replace(QStringLiteral("127.0.0.1:"), QStringLiteral("h:"));
    EXPECT_EQ(tail, r.tail) << r.name << ": " << got.lines.join(QLatin1Char('|')).toStdString();
    expect_no_password(got.lines);
  }
}

TEST(DeployOne, ScriptCarriesThePortAndTheUpgradeChoice) {
  auto server = fake();
  server->add_script(reply(QStringLiteral("--startup-task"), "STATUS:ok\n"));
  auto a = args_for(server->port());
  a.port = 5038;
  // The two runs differ only in this choice, so the journal holds the script without the upgrade
  // at index 0 and the one with it at index 1.
  a.update = false;
  ASSERT_TRUE(rd::deploy_one(QStringLiteral("127.0.0.1"), kUser, kPassword, a).ok);
  a.update = true;
  ASSERT_TRUE(rd::deploy_one(QStringLiteral("127.0.0.1"), kUser, kPassword, a).ok);
  const QStringList scripts = server->journal().scripts;
  ASSERT_EQ(scripts.size(), 2);
  // The line end is part of the search, or a longer number such as 50380 would match as well.
  EXPECT_TRUE(scripts[0].contains(QStringLiteral("$port=5038\n")));
  EXPECT_TRUE(scripts[0].contains(QStringLiteral("$update='0'")));
  EXPECT_TRUE(scripts[1].contains(QStringLiteral("$update='1'")));
  EXPECT_TRUE(scripts[0].contains(QStringLiteral("serve --port $port --startup-task")));
  // The password belongs to the login only; a script that carried it would hand it to the remote
  // shell as plain text.
  for (const QString& s : scripts) EXPECT_FALSE(s.contains(kPassword));
  // The script builder refuses a port above 65535 by itself, before any host is involved.
  EXPECT_THROW(rd::deploy_script(true, 70000), std::invalid_argument);
}

// ---- runs over several hosts ----

TEST(DeployServe, LinesComeInHostOrderEvenWhenALaterHostAnswersFirst) {
  auto first = fake(QStringLiteral("127.0.0.1"));
  // Another loopback address on the same port, since the options hold one WinRM port for all
  // hosts.
  auto second = fake(QStringLiteral("127.0.0.2"), first->port());
  FakeScript slow = test_ok("FIRST");
  // Both hosts are worked on at once and the second answers at once, so its lines have to be held
  // back until those of the first are out.
  slow.delay = 400ms;
  first->add_script(slow);
  second->add_script(test_ok("SECOND"));
  rd::DeployOptions o;
  o.winrm_port = first->port();
  o.test_only = true;
  QStringList lines;
  o.on_status = [&](const QString& l) { lines << l; };
  EXPECT_EQ(
      rd::deploy_serve({QStringLiteral(" 127.0.0.1 "), QString(), QStringLiteral("127.0.0.2")}, kUser, kPassword, o),
      0);
  // The count is 2 because the null entry is dropped, and the blanks around the first address are
  // gone from its lines. The 600 s is the budget used when none is set.
  EXPECT_EQ(lines,
            (QStringList{QStringLiteral("[INFO] 2 host(s), 2 at a time (600s budget)."),
                         QStringLiteral("[INFO] 127.0.0.1: connecting over WinRM (NTLM) as DOM\\user\u2026"),
                         QStringLiteral("[OK] 127.0.0.1: WinRM reachable, credentials accepted (remote = FIRST)"),
                         QStringLiteral("[INFO] 127.0.0.2: connecting over WinRM (NTLM) as DOM\\user\u2026"),
                         QStringLiteral("[OK] 127.0.0.2: WinRM reachable, credentials accepted (remote = SECOND)")}));
}

TEST(DeployServe, OneHostHasNoPoolLineAndAFailureGivesOne) {
  auto server = fake();
  server->add_script(reply(QStringLiteral("--startup-task"), "ERROR:velmora is not installed on this host\n"));
  rd::DeployOptions o;
  o.winrm_port = server->port();
  QStringList lines;
  o.on_status = [&](const QString& l) { lines << l; };
  // One failed host is enough for the result 1.
  EXPECT_EQ(rd::deploy_serve({QStringLiteral("127.0.0.1")}, kUser, kPassword, o), 1);
  // Two lines in all: with a single host there is no line about the number of hosts and the
  // budget.
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("[INFO] 127.0.0.1: connecting")));
  EXPECT_EQ(lines[1], QStringLiteral("[ERROR] 127.0.0.1: velmora is not installed on this host"));
}

TEST(DeployServe, BudgetRunningOutSkipsTheRestAndCancelsUnstartedWork) {
  auto first = fake(QStringLiteral("127.0.0.1"));
  auto second = fake(QStringLiteral("127.0.0.2"), first->port());
  auto third = fake(QStringLiteral("127.0.0.3"), first->port());
  first->add_script(test_ok("ONE"));
  FakeScript hang = test_ok("TWO");
  // The delay is longer than the whole 0.75 s budget, so the second host is still running when
  // time is up.
  hang.delay = 2s;
  second->add_script(hang);
  third->add_script(test_ok("THREE"));
  rd::DeployOptions o;
  o.winrm_port = first->port();
  o.test_only = true;
  o.total_timeout = 0.75;
  // With one worker the hosts run strictly one after another, so the third cannot have started by
  // then.
  o.max_workers = 1;
  QStringList lines;
  o.on_status = [&](const QString& l) { lines << l; };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rd::deploy_serve({QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3")},
                             kUser, kPassword, o),
            1);
  // The limit lies below the second host's 2 s delay, so the call must return without waiting for
  // the worker that is still busy.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1800ms);
  // The host still running and the one not yet started are named together as skipped, and the
  // first host's finished result is kept.
  EXPECT_EQ(lines,
            (QStringList{QStringLiteral("[INFO] 3 host(s), 1 at a time (0.75s budget)."),
                         QStringLiteral("[INFO] 127.0.0.1: connecting over WinRM (NTLM) as DOM\\user\u2026"),
                         QStringLiteral("[OK] 127.0.0.1: WinRM reachable, credentials accepted (remote = ONE)"),
                         QStringLiteral("[WARNING] Skipped 2 host(s) \u2014 the 0.75s budget ran out: 127.0.0.2, "
                                        "127.0.0.3")}));
  // The abandoned worker ends when its host goes away, and never takes up
  // the third host.
  second->stop();
  // The wait is capped, so a worker that never ends fails the check below instead of hanging the
  // test.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (rd::running_background_hosts() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(rd::running_background_hosts(), 0);
  // Read only after the worker has gone; before that, it could still have gone on to the third
  // host.
  EXPECT_EQ(third->journal().connections, 0);
}

TEST(DeployServe, FourAtATimeOverSixHostsInHostOrder) {
  // Later hosts answer sooner, so outcomes arrive out of order.
  std::vector<std::unique_ptr<FakeWinRMServer>> servers;
  QStringList hosts;
  // No worker count is set in the options, so this line also pins the default of four.
  QStringList expected{QStringLiteral("[INFO] 6 host(s), 4 at a time (600s budget).")};
  for (int n = 1; n <= 6; ++n) {
    const QString host = QStringLiteral("127.0.0.%1").arg(n);
    // The first fake gets a free port from the system, and the others take the same one on their
    // own addresses.
    servers.push_back(fake(host, servers.empty() ? 0 : servers.front()->port()));
    FakeScript s = test_ok("HOST" + QByteArray::number(n));
    // The delays fall from 300 ms for host 1 to 0 for host 6. Host 4, in the first four, needs 120
    // ms and so is done before host 1.
    s.delay = std::chrono::milliseconds(60 * (6 - n));
    servers.back()->add_script(s);
    hosts << host;
    expected << QStringLiteral("[INFO] %1: connecting over WinRM (NTLM) as DOM\\user\u2026").arg(host)
             << QStringLiteral("[OK] %1: WinRM reachable, credentials accepted (remote = HOST%2)").arg(host).arg(n);
  }
  rd::DeployOptions o;
  o.winrm_port = servers.front()->port();
  o.test_only = true;
  QStringList lines;
  o.on_status = [&](const QString& l) { lines << l; };
  EXPECT_EQ(rd::deploy_serve(hosts, kUser, kPassword, o), 0);
  EXPECT_EQ(lines, expected);
  // A run whose outcomes all arrived leaves no worker behind.
  EXPECT_EQ(rd::running_background_hosts(), 0);
  // One successful login for each host shows that none was left out or contacted twice.
  for (const auto& s : servers) EXPECT_EQ(s->journal().handshakes_ok, 1);
}

// The caller's callback may throw (an output that failed, an interrupt): the
// error reaches the caller, and the workers neither end the process nor
// take up hosts not started yet.
TEST(DeployServe, CallbackThatThrowsEndsTheRunWithItsError) {
  auto first = fake(QStringLiteral("127.0.0.1"));
  auto second = fake(QStringLiteral("127.0.0.2"), first->port());
  auto third = fake(QStringLiteral("127.0.0.3"), first->port());
  first->add_script(test_ok("ONE"));
  FakeScript slow = test_ok("TWO");
  // Long enough for the second host to be still at work when the callback throws on the first
  // host's result.
  slow.delay = 300ms;
  second->add_script(slow);
  third->add_script(test_ok("THREE"));
  rd::DeployOptions o;
  o.winrm_port = first->port();
  o.test_only = true;
  o.max_workers = 1;  // the one worker goes on to the slow second host at once
  int calls = 0;
  o.on_status = [&](const QString& l) {
    // Counted before the throw, so the call that fails is included in the total.
    ++calls;
    // The error is raised on the first host's result, the third line of the run; an error on a
    // later line would let more calls through.
    if (l.startsWith(QStringLiteral("[OK] 127.0.0.1"))) throw std::runtime_error("output closed");
  };
  try {
    rd::deploy_serve({QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3")}, kUser,
                     kPassword, o);
    // This records the failure without leaving the test, so the wait for the workers below still
    // takes place before the fakes are destroyed.
    ADD_FAILURE() << "the callback's error was lost";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "output closed");
  }
  EXPECT_EQ(calls, 3);  // the pool line, then the first host's two lines
  // The second host's worker is still running when the call returns; it must end before the third
  // fake's journal can be taken as final.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (rd::running_background_hosts() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(rd::running_background_hosts(), 0);
  // The second host was running and ends on its own; the third never starts.
  EXPECT_EQ(third->journal().connections, 0);
}
