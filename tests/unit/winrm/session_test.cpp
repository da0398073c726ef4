// The WinRM client end to end against the loopback fake service: NTLM over
// HTTP with encrypted bodies, the remote shell, and the failures a
// deployment must tell apart.
#include "velmora/winrm/client.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <mutex>
#include <thread>

#include "fake_winrm.h"
#include "support/test_env.h"
#include "velmora/util/log.h"
#include "velmora/winrm/transport.h"

using namespace velmora::winrm;
using velmora::test::FakeScript;
using velmora::test::FakeWinRMConfig;
using velmora::test::FakeWinRMServer;

namespace {

const QString SESSION_PASSWORD = QStringLiteral("S3cret-pa55!word");

// The account the service accepts; tests that need another kind of service change the returned
// copy before starting it. The scheme is the authentication the service offers, so "Basic" gives
// one without NTLM.
FakeWinRMConfig config(const QString& scheme = QStringLiteral("Negotiate")) {
  FakeWinRMConfig c;
  c.user = QStringLiteral("tester");
  c.password = SESSION_PASSWORD;
  c.scheme = scheme;
  return c;
}

// The defaults keep the read time-out (30) above the operation time-out (20), because Session
// refuses options where it is not longer. Tests that pass their own pair must keep that order.
SessionOptions options(int port, int operation_timeout = 20, int read_timeout = 30) {
  SessionOptions o;
  o.host = QStringLiteral("127.0.0.1");
  o.port = port;
  o.operation_timeout = operation_timeout;
  o.read_timeout = read_timeout;
  o.connect_timeout = 5;
  return o;  // randomness from the platform's secure source, as in use
}

// The pattern is a regular expression matched against the script text, so a literal + or $ in it
// must be escaped. Output and error text are the raw bytes the client should hand back.
FakeScript script(const char* pattern, QByteArray out, int exit_code = 0, QByteArray err = {}) {
  FakeScript s;
  s.pattern = QString::fromLatin1(pattern);
  s.std_out = std::move(out);
  s.std_err = std::move(err);
  s.exit_code = exit_code;
  return s;
}

TEST(WinRMSession, RunsAScriptAndGivesItsOutputAndExitCode) {
  FakeWinRMServer server(config());
  server.add_script(script("^'OK:'\\+\\$env:COMPUTERNAME$", "OK:FAKEHOST\r\n"));
  Session session(options(server.port()), QStringLiteral("FAKEHOST\\tester"), SESSION_PASSWORD);
  EXPECT_EQ(session.endpoint(), QStringLiteral("http://127.0.0.1:%1/wsman").arg(server.port()));

  const PsResult r = session.run_ps(QStringLiteral("'OK:'+$env:COMPUTERNAME"));
  EXPECT_EQ(r.status_code, 0);
  EXPECT_EQ(r.std_out, QByteArray("OK:FAKEHOST\r\n"));
  EXPECT_TRUE(r.std_err.isEmpty());

  // One copy of the journal is taken after the run, so the checks below all look at the same
  // state.
  const auto j = server.journal();
  EXPECT_EQ(j.scripts, QStringList{QStringLiteral("'OK:'+$env:COMPUTERNAME")});
  ASSERT_EQ(j.commands.size(), 1);
  EXPECT_TRUE(j.commands[0].startsWith(QStringLiteral("powershell -NoProfile -NonInteractive -EncodedCommand ")));
  // The order matters as much as the names: the command is signalled and the shell deleted even
  // after a successful run, so that nothing stays open on the host.
  EXPECT_EQ(j.actions, (QStringList{QStringLiteral("Create"), QStringLiteral("Command"), QStringLiteral("Receive"),
                                    QStringLiteral("Signal"), QStringLiteral("Delete")}));
  EXPECT_EQ(j.open_shells, 0);
  EXPECT_EQ(j.handshakes_ok, 1);  // one connection, authenticated once
  EXPECT_EQ(j.connections, 1);
  // The service could check the integrity code over the handshake messages, which the client adds
  // when the challenge carries a timestamp.
  EXPECT_EQ(j.mics_verified, 1);
  EXPECT_EQ(j.unencrypted_requests, 0);
  EXPECT_EQ(j.bad_signatures, 0);
}

TEST(WinRMSession, JoinsOutputOverSeveralReceivesAndTimedOutWaits) {
  FakeWinRMServer server(config());
  // Exit code 3 and text on the error stream are an ordinary result of a script. They come back in
  // PsResult and are not thrown.
  FakeScript s = script("Get-Stuff", "line one\nline two\nline three\n", 3, "warning text");
  s.chunks = 3;
  s.receive_timeouts = 2;
  server.add_script(s);
  Session session(options(server.port()), QStringLiteral("tester"), SESSION_PASSWORD);
  const PsResult r = session.run_ps(QStringLiteral("Get-Stuff"));
  EXPECT_EQ(r.status_code, 3);
  EXPECT_EQ(r.std_out, QByteArray("line one\nline two\nline three\n"));
  EXPECT_EQ(r.std_err, QByteArray("warning text"));
  // The output comes in 3 chunks and 2 waits end without any, so 3 + 2 = 5 Receive requests. A
  // timed-out wait must lead to another Receive, not to an error or to lost output.
  EXPECT_EQ(server.journal().actions.count(QStringLiteral("Receive")), 5);
}

TEST(WinRMSession, PowerShellErrorRecordsArriveAsText) {
  FakeWinRMServer server(config());
  // PowerShell writes its error records as CLIXML when its error stream is redirected. The
  // _x000D__x000A_ in it stands for a carriage return and line feed, which the expected text has
  // as real characters.
  server.add_script(script("Get-Item", "", 1,
                           "#< CLIXML\r\n<Objs Version=\"1.1.0.1\" xmlns=\"http://schemas.microsoft.com/powershell/"
                           "2004/04\"><S S=\"Error\">Get-Item : Cannot find path_x000D__x000A_</S></Objs>"));
  Session session(options(server.port()), QStringLiteral("tester"), SESSION_PASSWORD);
  const PsResult r = session.run_ps(QStringLiteral("Get-Item C:\\nope"));
  EXPECT_EQ(r.status_code, 1);
  EXPECT_EQ(r.std_err, QByteArray("Get-Item : Cannot find path\r\n"));
}

TEST(WinRMSession, SecondScriptReusesTheAuthenticatedConnection) {
  FakeWinRMServer server(config());
  server.add_script(script("one", "1"));
  server.add_script(script("two", "2"));
  Session session(options(server.port()), QStringLiteral("tester"), SESSION_PASSWORD);
  EXPECT_EQ(session.run_ps(QStringLiteral("one")).std_out, QByteArray("1"));
  EXPECT_EQ(session.run_ps(QStringLiteral("two")).std_out, QByteArray("2"));
  // Each script has a shell of its own, but both travel over the same connection, so the second
  // needs no handshake.
  EXPECT_EQ(server.journal().handshakes_ok, 1);
}

TEST(WinRMSession, AuthenticatesAgainWhenTheServiceClosesTheConnection) {
  FakeWinRMConfig c = config();
  // A full run takes five requests, from Create to Delete, so a limit of two cuts the connection
  // in the middle of the script.
  c.close_after_requests = 2;
  FakeWinRMServer server(c);
  server.add_script(script("x", "done"));
  Session session(options(server.port()), QStringLiteral("tester"), SESSION_PASSWORD);
  EXPECT_EQ(session.run_ps(QStringLiteral("x")).std_out, QByteArray("done"));
  const auto j = server.journal();
  EXPECT_GE(j.connections, 2);
  // NTLM authenticates a connection and not a single request, so each new connection needs a
  // handshake of its own. The shell outlives the connection and must still be deleted over a later
  // one.
  EXPECT_EQ(j.handshakes_ok, j.connections);
  EXPECT_EQ(j.open_shells, 0);
}

TEST(WinRMSession, PlainNtlmSchemeAndNoTimestampWork) {
  FakeWinRMConfig c = config(QStringLiteral("NTLM"));
  // Without a timestamp in the challenge the client sends no integrity code, hence the zero below;
  // the login itself must work all the same.
  c.timestamp = false;
  FakeWinRMServer server(c);
  server.add_script(script("x", "ntlm ok"));
  Session session(options(server.port()), QStringLiteral("tester"), SESSION_PASSWORD);
  EXPECT_EQ(session.run_ps(QStringLiteral("x")).std_out, QByteArray("ntlm ok"));
  EXPECT_EQ(server.journal().mics_verified, 0);
}

TEST(WinRMSession, WrongPasswordIsCredentialsRejected) {
  FakeWinRMServer server(config());
  Session session(options(server.port()), QStringLiteral("tester"), QStringLiteral("wrong"));
  try {
    session.run_ps(QStringLiteral("x"));
    // FAIL leaves the test at once, so the journal checks further down run only when the expected
    // error was thrown.
    FAIL() << "no error";
  } catch (const WinRMAuthenticationError& e) {
    EXPECT_NE(std::string(e.what()).find("rejected the credentials (HTTP 401)"), std::string::npos) << e.what();
    EXPECT_STREQ(e.type_name(), "WinRMAuthenticationError");
  }
  const auto j = server.journal();
  // Exactly one failure means the client did not try the same password again. Repeated attempts
  // would count towards an account lockout on a real host.
  EXPECT_EQ(j.handshakes_failed, 1);
  EXPECT_EQ(j.basic_headers, 0);
  // The script must not go out in the clear while the login is still undecided.
  EXPECT_EQ(j.unencrypted_requests, 0);
}

TEST(WinRMSession, ConnectionClosedInTheHandshakeIsNotCalledAWrongPassword) {
  FakeWinRMConfig c = config();
  // The service hangs up after its challenge, before it has judged the password. The error must
  // therefore speak of the connection, or an operator would go looking for a mistyped password.
  c.close_after_challenge = true;
  FakeWinRMServer server(c);
  Session session(options(server.port()), QStringLiteral("tester"), SESSION_PASSWORD);
  try {
    session.open_shell();
    FAIL() << "no error";
  } catch (const WinRMAuthenticationError& e) {
    EXPECT_NE(std::string(e.what()).find("closed the connection during the NTLM handshake"), std::string::npos)
        << e.what();
  }
}

TEST(WinRMSession, ServiceOfferingOnlyBasicIsRefusedWithoutSendingBasic) {
  FakeWinRMServer server(config(QStringLiteral("Basic")));
  Session session(options(server.port()), QStringLiteral("tester"), SESSION_PASSWORD);
  try {
    session.run_ps(QStringLiteral("x"));
    FAIL() << "no error";
  } catch (const WinRMAuthenticationError& e) {
    EXPECT_NE(std::string(e.what()).find("offers no NTLM authentication (it offers: Basic)"), std::string::npos)
        << e.what();
  }
  // Basic would carry the password in a form anyone on the wire can read back, so the client has
  // to stop even though the service offers nothing else.
  EXPECT_EQ(server.journal().basic_headers, 0);
}

TEST(WinRMSession, UnreachablePortIsAConnectionErrorWithinItsTimeOut) {
  // Nothing is expected to listen on this port, so the connection is refused straight away instead
  // of waiting for an answer.
  const int port = velmora::test::free_port();
  Session session(options(port), QStringLiteral("tester"), SESSION_PASSWORD);
  const auto start = std::chrono::steady_clock::now();
  try {
    session.run_ps(QStringLiteral("x"));
    FAIL() << "no error";
  } catch (const WinRMTimeoutError& e) {
    // Handlers are tried in order. The time-out type stands first, so a refused connection that is
    // wrongly reported as a time-out cannot pass through the transport handler below.
    FAIL() << "refused connection reported as a time-out: " << e.what();
  } catch (const WinRMTransportError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot connect to WinRM at 127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << e.what();
  }
  // Five seconds is the connect time-out set in options(); a refusal has to be reported before
  // that runs out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(WinRMSession, SilentServiceRunsIntoTheReadTimeOut) {
  FakeWinRMServer server(config());
  FakeScript s = script("hang", "never");
  // The service holds its answer for far longer than the read time-out of 2 seconds, so the client
  // has to give up by itself.
  s.delay = std::chrono::seconds(20);
  server.add_script(s);
  Session session(options(server.port(), 1, 2), QStringLiteral("tester"), SESSION_PASSWORD);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(session.run_ps(QStringLiteral("hang")), WinRMTimeoutError);
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound leaves 100 ms of slack under the 2 second read time-out. The upper one shows
  // that there was a single wait: a second one, for the Delete, would bring the total to 2 + 2 = 4
  // seconds.
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::seconds(4));
  // No second wait on a connection that just timed out.
  EXPECT_FALSE(server.journal().actions.contains(QStringLiteral("Delete")));
}

TEST(WinRMSession, CommandOutlivingTheOperationTimeOutIsATimeOut) {
  FakeWinRMServer server(config());
  FakeScript s = script("slow", "late");
  s.receive_timeouts = 1000000;  // every Receive: no output yet
  server.add_script(s);
  // Here the service answers each Receive, so the read time-out of 5 seconds is never reached.
  // What ends the run is the operation time-out of 1 second, counted over the repeated waits.
  Session session(options(server.port(), 1, 5), QStringLiteral("tester"), SESSION_PASSWORD);
  try {
    session.run_ps(QStringLiteral("slow"));
    FAIL() << "no error";
  } catch (const WinRMTimeoutError& e) {
    EXPECT_NE(std::string(e.what()).find("operation time-out of 1s"), std::string::npos) << e.what();
  }
  EXPECT_EQ(server.journal().open_shells, 0);  // the shell is still removed
}

TEST(WinRMSession, SoapFaultCarriesTheServiceText) {
  FakeWinRMServer server(config());
  FakeScript s = script("bad", "");
  // The fault answers the Command request, when the shell already exists. The client must
  // therefore delete the shell before the error leaves run_ps, which the last check confirms.
  s.command_fault = QStringLiteral("The system cannot find the file specified.");
  server.add_script(s);
  Session session(options(server.port()), QStringLiteral("tester"), SESSION_PASSWORD);
  try {
    session.run_ps(QStringLiteral("bad"));
    FAIL() << "no error";
  } catch (const WinRMSoapFault& e) {
    EXPECT_NE(std::string(e.what()).find("The system cannot find the file specified."), std::string::npos) << e.what();
    // The code is kept as the decimal text of the reply, not turned into a number.
    EXPECT_EQ(e.wsman_code(), QStringLiteral("2147942402"));
  }
  EXPECT_EQ(server.journal().open_shells, 0);
}

TEST(WinRMSession, RepliesThatAreNotSealedProperlyAreRefused) {
  using Replies = FakeWinRMConfig::Replies;
  struct Case {
    const char* name;
    Replies replies;
    const char* words;
  };
  const Case cases[] = {
      {"unencrypted", Replies::Plain, "sent an unencrypted reply over HTTP"},
      {"altered", Replies::Corrupted, "failed its integrity check"},
  };
  // Each case gets its own service and session, so a connection spoiled by one bad reply cannot
  // affect the next case.
  for (const Case& c : cases) {
    FakeWinRMConfig cfg = config();
    cfg.replies = c.replies;
    FakeWinRMServer server(cfg);
    Session session(options(server.port()), QStringLiteral("tester"), SESSION_PASSWORD);
    try {
      // Opening a shell is enough, since its reply is the first one that has to arrive sealed.
      session.open_shell();
      // Unlike FAIL, this records the failure and goes on, so the remaining case still runs.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const WinRMProtocolError& e) {
      EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

TEST(WinRMSession, OtherHttpStatusIsAnHttpError) {
  FakeWinRMConfig cfg = config();
  cfg.replies = FakeWinRMConfig::Replies::HttpStatus;
  cfg.http_status = 503;
  FakeWinRMServer server(cfg);
  Session session(options(server.port()), QStringLiteral("tester"), SESSION_PASSWORD);
  try {
    session.run_ps(QStringLiteral("x"));
    FAIL() << "no error";
  } catch (const WinRMHttpError& e) {
    // The status is also available as a number, so callers can tell 503 from others without
    // reading the message. A 401 is not reported this way but as WinRMAuthenticationError.
    EXPECT_EQ(e.status(), 503);
    EXPECT_NE(std::string(e.what()).find("answered HTTP 503"), std::string::npos) << e.what();
  }
}

TEST(WinRMSession, SessionsOnSeveralThreadsAtOnce) {
  FakeWinRMServer server(config());
  server.add_script(script("^host (\\d)$", "same output"));
  std::vector<std::thread> threads;
  // Both vectors get their full size before any thread starts. Each thread writes only the element
  // with its own index, so nothing is moved and no lock is needed.
  std::vector<QByteArray> outputs(4);
  std::vector<std::string> errors(4);
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value because the loop changes it while the threads run; the rest
    // is shared by reference and outlives them.
    threads.emplace_back([&, i] {
      // An exception that leaves a thread's function ends the whole program, so it is kept as text
      // and checked after the join.
      try {
        Session session(options(server.port()), QStringLiteral("tester"), SESSION_PASSWORD);
        outputs[i] = session.run_ps(QStringLiteral("host %1").arg(i)).std_out;
      } catch (const std::exception& e) {
        errors[i] = e.what();
      }
    });
  }
  // Joining comes before any reading: it makes the threads' writes visible here and ends their use
  // of the server.
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(errors[i], "") << i;
    EXPECT_EQ(outputs[i], QByteArray("same output")) << i;
  }
  // A connection belongs to one session, so four sessions make four handshakes.
  EXPECT_EQ(server.journal().handshakes_ok, 4);
  EXPECT_EQ(server.journal().open_shells, 0);
}

TEST(WinRMSession, HttpsToAPlainServiceFailsInsteadOfFallingBack) {
  FakeWinRMServer server(config());
  SessionOptions o = options(server.port());
  // The client starts a TLS handshake with a service that speaks plain HTTP. It has to fail there,
  // because going on without TLS would drop the protection the caller asked for.
  o.use_ssl = true;
  Session session(o, QStringLiteral("tester"), SESSION_PASSWORD);
  EXPECT_EQ(session.endpoint(), QStringLiteral("https://127.0.0.1:%1/wsman").arg(server.port()));
  EXPECT_THROW(session.run_ps(QStringLiteral("x")), WinRMTransportError);
  EXPECT_EQ(server.journal().handshakes_ok, 0);
}

// Over HTTPS the NTLM response carries the channel binding of the server's
// certificate (RFC 5929's tls-server-end-point), which a host with Extended
// Protection set to Strict requires: the service checks it against the hash
// of its own certificate, for certificates signed with each hash (a SHA-1
// one is bound with SHA-256), and again on every new connection (libcurl
// gives the certificate only for the request that opened it).
TEST(WinRMSession, HttpsBindsNtlmToTheServersCertificate) {
  for (const char* digest : {"sha256", "sha384", "sha512", "sha1"}) {
    SCOPED_TRACE(digest);
    FakeWinRMConfig c = config();
    c.tls = true;
    c.certificate_digest = QString::fromLatin1(digest);
    // Two scripts need ten requests at least, so a limit of three forces new connections and, with
    // them, new bindings.
    c.close_after_requests = 3;
    FakeWinRMServer server(c);
    server.add_script(script("one", "1"));
    server.add_script(script("two", "2"));
    QTemporaryDir dir;
    const QString ca = dir.filePath(QStringLiteral("service.pem"));
    {
      // The inner block closes the file and so flushes its buffered bytes before the session needs
      // it as the CA file.
      QFile file(ca);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(server.certificate_pem());
    }
    SessionOptions o = options(server.port());
    o.use_ssl = true;
    o.ca_file = ca;
    Session session(o, QStringLiteral("FAKEHOST\\tester"), SESSION_PASSWORD);
    EXPECT_EQ(session.endpoint(), QStringLiteral("https://127.0.0.1:%1/wsman").arg(server.port()));
    EXPECT_EQ(session.run_ps(QStringLiteral("one")).std_out, QByteArray("1"));
    EXPECT_EQ(session.run_ps(QStringLiteral("two")).std_out, QByteArray("2"));
    const auto j = server.journal();
    EXPECT_GE(j.connections, 2);
    EXPECT_EQ(j.handshakes_ok, j.connections);
    // Comparing with the number of connections proves that the reconnections were bound too, not
    // just the first.
    EXPECT_EQ(j.channel_bindings_verified, j.connections);
    EXPECT_EQ(j.channel_bindings_missing, 0);
    EXPECT_EQ(j.channel_bindings_wrong, 0);
    EXPECT_EQ(j.handshakes_failed, 0);
    EXPECT_EQ(j.open_shells, 0);
  }
}

// The certificate is checked before anything is sent: one that the client
// does not trust ends the session with a TLS error, and no NTLM message
// reaches the service.
TEST(WinRMSession, HttpsRefusesACertificateItDoesNotTrust) {
  FakeWinRMConfig c = config();
  c.tls = true;
  FakeWinRMServer server(c);
  // No CA file is given here, so nothing vouches for the service's own certificate.
  SessionOptions o = options(server.port());
  o.use_ssl = true;
  Session session(o, QStringLiteral("tester"), SESSION_PASSWORD);
  try {
    session.run_ps(QStringLiteral("x"));
    ADD_FAILURE() << "an untrusted certificate was accepted";
  } catch (const WinRMTransportError& e) {
    EXPECT_NE(std::string(e.what()).find("the server certificate is checked"), std::string::npos) << e.what();
  }
  // Both counters are added because an attempt that reached the service and failed would also
  // leave handshakes_ok at 0.
  EXPECT_EQ(server.journal().handshakes_ok + server.journal().handshakes_failed, 0);
}

// The binding's hash follows the certificate's signature algorithm as the
// TLS library names it; MD5 and SHA-1 (and what is not recognised) give
// SHA-256.
TEST(WinRMChannelBinding, TheCertificateHashFollowsItsSignatureAlgorithm) {
  // The bytes need not form a real certificate, as the hash is taken over the raw data: 4 header
  // bytes and 23 of text make 27.
  const QByteArray der("\x30\x82\x01\x0a some certificate bytes", 27);
  const QByteArray prefix("tls-server-end-point:");
  for (const auto& [algorithm, hash] : {
           std::pair{"sha256WithRSAEncryption", QCryptographicHash::Sha256},
           std::pair{"ecdsa-with-SHA256", QCryptographicHash::Sha256},
           std::pair{"sha384WithRSAEncryption", QCryptographicHash::Sha384},
           std::pair{"ecdsa-with-SHA384", QCryptographicHash::Sha384},
           std::pair{"sha512WithRSAEncryption", QCryptographicHash::Sha512},
           std::pair{"ecdsa-with-SHA512", QCryptographicHash::Sha512},
           std::pair{"sha1WithRSAEncryption", QCryptographicHash::Sha256},
           std::pair{"ecdsa-with-SHA1", QCryptographicHash::Sha256},
           std::pair{"md5WithRSAEncryption", QCryptographicHash::Sha256},
           std::pair{"ED25519", QCryptographicHash::Sha256},
           std::pair{"", QCryptographicHash::Sha256},
       }) {
    SCOPED_TRACE(algorithm);
    // The binding is the prefix followed by the raw hash. For "ecdsa-with-SHA384" that is 21 + 48
    // = 69 bytes; hex is used only to make a mismatch readable.
    EXPECT_EQ(tls_server_end_point(der, algorithm).toHex().toStdString(),
              (prefix + QCryptographicHash::hash(der, hash)).toHex().toStdString());
  }
}

TEST(WinRMSession, BadArgumentsAreRefusedBeforeAnyConnection) {
  struct Case {
    const char* name;
    SessionOptions options;
    QString login;
  };
  // Starts from valid options and applies one change, so each case breaks a single rule and a
  // refusal can only come from that rule.
  auto with = [](auto change) {
    SessionOptions o = options(5985);
    change(o);
    return o;
  };
  // A host with a slash, an @ or a space would change the meaning of the URL built from it. Ports
  // 0 and 65536 lie just outside 1 to 65535. Equal time-outs (20 and 20) are refused too: the
  // client would stop reading just when the service is due to answer that a wait ran out.
  const Case cases[] = {
      {"empty host", with([](SessionOptions& o) { o.host.clear(); }), QStringLiteral("u")},
      {"host with path", with([](SessionOptions& o) { o.host = QStringLiteral("h/evil?x="); }), QStringLiteral("u")},
      {"host with user", with([](SessionOptions& o) { o.host = QStringLiteral("me@h"); }), QStringLiteral("u")},
      {"host with space", with([](SessionOptions& o) { o.host = QStringLiteral("h x"); }), QStringLiteral("u")},
      {"port 0", with([](SessionOptions& o) { o.port = 0; }), QStringLiteral("u")},
      {"port 65536", with([](SessionOptions& o) { o.port = 65536; }), QStringLiteral("u")},
      {"transport", with([](SessionOptions& o) { o.transport = QStringLiteral("basic"); }), QStringLiteral("u")},
      {"read not longer", with([](SessionOptions& o) { o.read_timeout = o.operation_timeout; }), QStringLiteral("u")},
      {"no user", options(5985), QString()},
  };
  // The constructor itself must throw, so no service is started for these cases.
  for (const Case& c : cases)
    EXPECT_THROW(Session(c.options, c.login, SESSION_PASSWORD), std::invalid_argument) << c.name;
  SessionOptions v6 = options(5986);
  // An IPv6 address needs brackets in a URL, or its colons would run into the one before the port.
  v6.host = QStringLiteral("::1");
  v6.use_ssl = true;
  EXPECT_EQ(Session(v6, QStringLiteral("u"), SESSION_PASSWORD).endpoint(), QStringLiteral("https://[::1]:5986/wsman"));
}

// Collects every log line of the "velmora" tree.
class CaptureSink : public velmora::log::Sink {
 public:
  // Log lines may come from several threads, hence the lock. The formatted text is stored, so the
  // search covers what a reader of the log would see.
  void write(const velmora::log::Record& r) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(velmora::log::format_record(r));
  }
  // Returns a copy made under the lock, so the caller can walk through it while logging goes on.
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  // Mutable so that the const lines() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(WinRMSession, NoSecretReachesALogLineOrAnError) {
  auto& root = velmora::log::Logger::get("velmora");
  // The logger is shared by the whole test program, so its level is remembered here and put back
  // afterwards.
  const auto previous = root.level();
  auto sink = std::make_shared<CaptureSink>();
  sink->set_level(velmora::log::Level::Debug);
  // Sink and logger each have a level, and both must let Debug lines through.
  root.set_level(velmora::log::Level::Debug);
  root.add_sink(sink);

  std::vector<std::string> errors;
  {
    // Server and sessions end with this block while the sink is still attached, so lines logged
    // during their shutdown are captured too.
    FakeWinRMServer server(config());
    server.add_script(script("x", "fine"));
    Session good(options(server.port()), QStringLiteral("tester"), SESSION_PASSWORD);
    EXPECT_EQ(good.run_ps(QStringLiteral("x")).std_out, QByteArray("fine"));
    // The wrong password begins with the right one, so a single search text finds a leak of
    // either.
    Session bad(options(server.port()), QStringLiteral("tester"), SESSION_PASSWORD + QStringLiteral("-typo"));
    try {
      bad.run_ps(QStringLiteral("x"));
    } catch (const std::exception& e) {
      errors.emplace_back(e.what());
    }
  }
  // Sink and level are restored before the ASSERT lines, which can leave the test early and would
  // otherwise leave later tests with Debug logging.
  root.remove_sink(sink);
  root.set_level(previous);

  const std::vector<std::string> lines = sink->lines();
  ASSERT_FALSE(lines.empty()) << "the client logs nothing at DEBUG; the check would prove nothing";
  // The failed login must have given its one error; without it the check of error texts would
  // cover nothing.
  ASSERT_EQ(errors.size(), 1u);
  std::vector<std::string> all = lines;
  all.insert(all.end(), errors.begin(), errors.end());
  for (const std::string& line : all) {
    // Besides the password, the header name and the signature that opens NTLM messages are
    // searched for, so a logged handshake is noticed even without the password in it.
    for (const char* secret : {"S3cret-pa55!word", "Authorization", "NTLMSSP", "TlRMTVNT", "Negotiate TlRM"})
      EXPECT_EQ(line.find(secret), std::string::npos) << "'" << secret << "' in: " << line;
  }
}

}  // namespace
