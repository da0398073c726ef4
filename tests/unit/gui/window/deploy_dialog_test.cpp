// Remote deployment: the dialog's form, its remembered login and its
// connection test against the fake WinRM service; the window's flow with a
// stand-in deployment (routing of the status lines, the summary, the recent
// hosts); the window's entries and its close while a deployment runs.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSemaphore>
#include <QSpinBox>
#include <QToolButton>
#include <atomic>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>

#include "fake_winrm.h"
#include "support/gui/event_wait.h"
#include "support/gui/main_window_probe.h"
#include "support/gui/scripted_prompter.h"
#include "support/qt_print.h"
#include "support/test_env.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/window/deploy_dialog.h"
#include "velmora/gui/window/log_panel.h"
#include "velmora/gui/window/main_window.h"
#include "velmora/gui/window/welcome_screen.h"
#include "velmora/state/credentials.h"
#include "velmora/state/settings.h"
#include "velmora/util/json.h"

namespace velmora::gui {

namespace {

using test::ScriptedPrompter;
using test::wait_until;
using util::Json;

// Tests search status boxes, log lines and the files below HOME for this exact text, so it has to
// stay distinctive. A short common word could turn up in unrelated content and fail the search.
const QString kPassword = QStringLiteral("Dep1oy-S3cret!x");

// Splitting empty text still yields one empty string, so first() and last() on the result are
// valid even for an empty box.
QStringList lines_of(const QPlainTextEdit* box) { return box->toPlainText().split(QLatin1Char('\n')); }

// Every file below HOME that holds `needle`.
QStringList files_holding(const QByteArray& needle) {
  QStringList hits;
  // QDir::Hidden matters here: without it the iterator passes over dot-files and dot-directories,
  // and a password written there would go unnoticed.
  QDirIterator it(QDir::homePath(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile f(path);
    // A file that cannot be opened is passed over, so an empty result speaks only for the files
    // that could be read.
    if (f.open(QIODevice::ReadOnly) && f.readAll().contains(needle)) hits << path;
  }
  return hits;
}

// Gives each test an in-memory credential store and known deploy settings. The settings are shared
// by the whole process, so SetUp has to write them again or a login saved by one test would show
// up in the next one's dialog.
class DeployTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before a test builds its dialog, so passwords saved through settings land in
    // `memory`, where the tests can count them.
    credentials::set_store(memory);
    Json reset = Json::object();
    reset["recent_remote_hosts"] = Json::array();
    reset["deploy_user"] = "";
    reset["deploy_remember"] = true;
    settings::update(reset);
  }
  void TearDown() override {
    // No event loop runs between tests, so objects given to deleteLater would linger. They are
    // destroyed here, while the memory store is still installed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    credentials::set_store(nullptr);
  }

  // Sets only the login and the hosts. Port, SSL, update and remember keep what the dialog opened
  // with, and a test that needs other values sets them itself.
  static void fill(DeployDialog& d, const QString& hosts, const QString& user, const QString& password) {
    d.hosts_box()->setPlainText(hosts);
    d.user_field()->setText(user);
    d.password_field()->setText(password);
  }

  // The fixture keeps its own reference to the store it hands over, so size() can show that
  // nothing was saved or that a login was forgotten. GoogleTest builds a new fixture for each
  // test, so it starts empty.
  std::shared_ptr<credentials::MemoryCredentialStore> memory = std::make_shared<credentials::MemoryCredentialStore>();
  // No test passes this on to a dialog or a flow; they only read what it recorded in `asked`.
  ScriptedPrompter prompter;
};

// ---------------------------------------------------------------------------
// The dialog.

TEST(DeployHosts, CommasAndLinesSplitTrimmedWithOrderAndDuplicatesKept) {
  struct Case {
    QString text;
    QStringList hosts;
  };
  // Commas and line breaks separate alike and empty pieces are dropped. The second text has two
  // empty pieces between its names, yet gives exactly two entries, because the repeated name is
  // kept. Separators alone give an empty list, which the form reports as a missing host.
  const std::vector<Case> cases = {
      {QStringLiteral("a, b\nc\n\n"), {"a", "b", "c"}},
      {QStringLiteral("  lab-pc01 ,,\n\n lab-pc01\n"), {"lab-pc01", "lab-pc01"}},
      {QStringLiteral(" \n , \n"), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::split_hosts(c.text), c.hosts) << c.text.toStdString();
}

TEST(DeployLines, TagsAndSkippedCounts) {
  // The tag goes together with however many spaces follow it. Passing false leaves an [INFO] tag
  // in place, and a tag that is not at the start of the line is ordinary text.
  EXPECT_EQ(detail::strip_level_tag(QStringLiteral("[OK]   h: serve started")), "h: serve started");
  EXPECT_EQ(detail::strip_level_tag(QStringLiteral("[INFO] h: connecting")), "h: connecting");
  EXPECT_EQ(detail::strip_level_tag(QStringLiteral("[INFO] h"), false), "[INFO] h");
  EXPECT_EQ(detail::strip_level_tag(QStringLiteral("plain [OK] text")), "plain [OK] text");
  // The count is taken only when "Skipped N host(s)" directly follows a [WARNING] tag, with or
  // without a space. A host name in between or another level gives 0, so a host's own message
  // cannot pass for the engine's skip notice.
  EXPECT_EQ(detail::skipped_hosts(QStringLiteral("[WARNING] Skipped 3 host(s) — the 600s budget ran out: a, b, c")), 3);
  EXPECT_EQ(detail::skipped_hosts(QStringLiteral("[WARNING]Skipped 1 host(s) — x")), 1);
  EXPECT_EQ(detail::skipped_hosts(QStringLiteral("[WARNING] h: Skipped 2 hosts")), 0);
  EXPECT_EQ(detail::skipped_hosts(QStringLiteral("[INFO] Skipped 2 host(s)")), 0);
}

TEST(DeploySummary, CountsFailuresAndMissingHosts) {
  struct Case {
    const char* name;
    QStringList results;
    int hosts, skipped;
    // In each row `missing` is hosts - ok - failed. The first row has 3 - 0 - 1 = 2 although its
    // skipped count is 0, so hosts that never produced a result line are still accounted for. The
    // closing "[OK] Remote deploy finished." must not count as a deployed host, or that row's ok
    // would be 1.
    int ok, failed, missing;
    QString sink;
    // It is [OK] when every host deployed, [WARNING] when only some did and [ERROR] when none did.
    // The sink line differs: it stays [WARNING] even with no host deployed, as the first and last
    // rows show.
    QString finish;  // the finishing line's level follows the outcome
  };
  const std::vector<Case> cases = {
      {"client unavailable",
       {"[ERROR] WinRM client unavailable: no TLS", "[OK] Remote deploy finished."},
       3,
       0,
       0,
       1,
       2,
       "[WARNING] Remote deploy finished: 0 host(s) deployed, 1 failed, 2 skipped",
       "[ERROR] Remote deploy finished."},
      {"deployed, refused, skipped",
       {"[OK] a: serve started — ok", "[ERROR] b: refused", "[WARNING] Skipped 1 host(s) — budget: c",
        "[OK] Remote deploy finished."},
       3,
       1,
       1,
       1,
       1,
       "[WARNING] Remote deploy finished: 1 host(s) deployed, 1 failed, 1 skipped",
       "[WARNING] Remote deploy finished."},
      {"all deployed",
       {"[OK] a: serve started — ok", "[OK] b: serve started — ok", "[OK] Remote deploy finished."},
       2,
       0,
       2,
       0,
       0,
       "[OK] Remote deploy finished: 2 host(s) deployed",
       "[OK] Remote deploy finished."},
      {"one skipped only",
       {"[WARNING] Skipped 1 host(s) — budget: a"},
       1,
       1,
       0,
       0,
       1,
       "[WARNING] Remote deploy finished: 0 host(s) deployed, 1 skipped",
       "[ERROR] Remote deploy finished."},
  };
  for (const Case& c : cases) {
    const detail::DeploySummary s = detail::summarize_deploy(c.results, c.hosts, c.skipped);
    EXPECT_EQ(s.ok, c.ok) << c.name;
    EXPECT_EQ(s.failed, c.failed) << c.name;
    EXPECT_EQ(s.missing, c.missing) << c.name;
    EXPECT_EQ(s.sink_line, c.sink) << c.name;
    EXPECT_EQ(s.finish_line, c.finish) << c.name;
    EXPECT_EQ(s.warning, c.failed + c.missing > 0) << c.name;
    // The engine's own closing line is no host's output, so it must not appear among the bullets.
    EXPECT_FALSE(s.box_text.contains(QStringLiteral("Remote deploy finished."))) << c.name;
  }
  const detail::DeploySummary all = detail::summarize_deploy({"[OK] a: serve started — ok"}, 1, 0);
  EXPECT_EQ(all.box_title, "Remote deploy finished");
  EXPECT_EQ(
      all.box_text,
      QStringLiteral("All 1 host(s) deployed:\n\n• a: serve started — ok\n\nConnect to them via Connect → Remote."));
  // With no lines at all the one host still counts as skipped (1 - 0 - 0 = 1), and a placeholder
  // fills the list.
  const detail::DeploySummary none = detail::summarize_deploy({}, 1, 0);
  EXPECT_EQ(none.box_text, QStringLiteral("0 host(s) OK, 1 skipped:\n\n(no per-host output)"));
  // The tag is removed before the line is cut to 160 characters. Cutting first would let the 8
  // characters of "[ERROR] " use up part of the limit and leave only 152 of the x's.
  const detail::DeploySummary long_line = detail::summarize_deploy({"[ERROR] " + QString(300, 'x')}, 1, 0);
  EXPECT_TRUE(long_line.box_text.endsWith(QStringLiteral("• ") + QString(160, 'x')));
}

TEST_F(DeployTest, OpensWithTheRememberedLoginAndEveryRecentHost) {
  // The newest entry goes first, so adding "second" and then "first" makes the box read first,
  // second.
  settings::add_recent(QStringLiteral("recent_remote_hosts"), QStringLiteral("second"));
  settings::add_recent(QStringLiteral("recent_remote_hosts"), QStringLiteral("first"));
  settings::set(QStringLiteral("deploy_user"), Json("LAB\\admin"));
  settings::set_deploy_password(kPassword);
  DeployDialog d(nullptr);
  EXPECT_EQ(d.windowTitle(), QStringLiteral("ADB Server — start on a remote machine"));
  EXPECT_EQ(d.hosts_box()->toPlainText(), "first\nsecond");
  EXPECT_EQ(d.user_field()->text(), "LAB\\admin");
  EXPECT_EQ(d.password_field()->text(), kPassword);
  EXPECT_EQ(d.password_field()->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(d.remember_box()->isChecked());
  EXPECT_EQ(d.port_box()->value(), 5037);
  EXPECT_TRUE(d.update_box()->isChecked());
  EXPECT_FALSE(d.ssl_box()->isChecked());
  d.show_button()->click();
  EXPECT_EQ(d.password_field()->echoMode(), QLineEdit::Normal);
  d.show_button()->click();
  EXPECT_EQ(d.password_field()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(d.deploy_button()->property("role").toString(), "ok");
  EXPECT_TRUE(d.deploy_button()->isDefault());

  // The user name is trimmed but the password is not, since spaces can be part of a password.
  fill(d, QStringLiteral("a, b\nc\n"), QStringLiteral("  LAB\\admin "), QStringLiteral(" pw "));
  d.port_box()->setValue(6000);
  d.ssl_box()->setChecked(true);
  const DeployDialog::Values v = d.values();
  EXPECT_EQ(v.hosts, (QStringList{"a", "b", "c"}));
  EXPECT_EQ(v.user, "LAB\\admin");
  EXPECT_EQ(v.password, " pw ");
  EXPECT_EQ(v.port, 6000);
  EXPECT_TRUE(v.use_ssl);
}

TEST_F(DeployTest, AnIncompleteFormSaysWhatIsMissingAndStartsNothing) {
  struct Case {
    QString hosts, user, password, expected;
  };
  // Each row leaves out one field and fills the others, so the message can come only from that
  // field. Blank-looking input counts as missing for hosts and user.
  const std::vector<Case> cases = {
      {" , \n", "u", "p", "Enter at least one host."},
      {"h", "  ", "p", "Enter the admin user (e.g. DOMAIN\\user)."},
      {"h", "u", "", "Enter the password."},
  };
  // Atomic because a serve function may be called from a worker thread.
  std::atomic<int> calls{0};
  const DeployServeFn counting = [&](const QStringList&, const QString&, const QString&,
                                     const remote_deploy::DeployOptions&) {
    ++calls;
    return 0;
  };
  for (const Case& c : cases) {
    DeployDialog d(nullptr, counting);
    fill(d, c.hosts, c.user, c.password);
    d.test_button()->click();
    EXPECT_EQ(lines_of(d.status_box()).last(), c.expected);
    EXPECT_FALSE(d.test_running());
    d.deploy_button()->click();
    // A QDialog's result is Rejected until it is accepted, so this shows that the click did not
    // accept the form. Remember is ticked from SetUp, so a login saved by mistake would show in
    // the next check.
    EXPECT_EQ(d.result(), QDialog::Rejected) << c.expected.toStdString();
    EXPECT_EQ(settings::get_text(QStringLiteral("deploy_user")), "") << "nothing saved";
  }
  EXPECT_EQ(calls.load(), 0);
}

TEST_F(DeployTest, TestShowsTheReachableLineFromTheWinRMServiceAndSavesNothing) {
  velmora::test::FakeWinRMConfig config;
  config.user = QStringLiteral("tester");
  config.password = kPassword;
  velmora::test::FakeWinRMServer service(config);
  // The service answers a command that starts with 'OK:' with this output. The name after the
  // colon comes back in the status line checked below as "remote = LABPC01".
  velmora::test::FakeScript script;
  script.pattern = QStringLiteral("^'OK:'");
  script.std_out = "OK:LABPC01\r\n";
  service.add_script(script);

  std::mutex mutex;
  std::vector<remote_deploy::DeployOptions> seen;
  const int port = service.port();
  // The engine's deployment, aimed at the service's port.
  const DeployServeFn to_service = [&](const QStringList& hosts, const QString& user, const QString& password,
                                       const remote_deploy::DeployOptions& options) {
    {
      // The options are recorded before they are changed, so `seen` holds what the dialog chose
      // (port 5985) while the call itself goes to the fake service's port. The lock is there
      // because the call does not come from the test's own thread.
      std::lock_guard lock(mutex);
      seen.push_back(options);
    }
    remote_deploy::DeployOptions o = options;
    o.winrm_port = port;
    o.host_timeout = 10;
    return remote_deploy::deploy_serve(hosts, user, password, o);
  };

  DeployDialog d(nullptr, to_service);
  fill(d, QStringLiteral("127.0.0.1"), QStringLiteral("FAKEHOST\\tester"), kPassword);
  // Unticked on purpose: on a deploy this would forget the login and store the unticked state, so
  // the checks at the end can tell whether a test wrote anything.
  d.remember_box()->setChecked(false);
  d.test_button()->click();
  EXPECT_FALSE(d.test_button()->isEnabled());
  EXPECT_FALSE(d.deploy_button()->isEnabled());
  EXPECT_EQ(lines_of(d.status_box()).first(), QStringLiteral("Testing WinRM on 1 host(s)…"));
  // The finishing line is the last one written, so once it is there the box holds the complete
  // output.
  ASSERT_TRUE(
      wait_until([&] { return d.status_box()->toPlainText().endsWith(QStringLiteral("— test finished —")); }, 20000))
      << d.status_box()->toPlainText().toStdString();
  EXPECT_TRUE(d.test_button()->isEnabled());
  EXPECT_TRUE(d.deploy_button()->isEnabled());

  const QStringList lines = lines_of(d.status_box());
  EXPECT_TRUE(lines.contains(QStringLiteral("127.0.0.1: WinRM reachable, credentials accepted (remote = LABPC01)")))
      << lines.join('\n').toStdString();
  // The opening line is the one line that may mention "host(s)".
  EXPECT_EQ(lines.filter(QStringLiteral("host(s)")).size(), 1) << "no line about hosts at a time";
  for (const QString& l : lines) EXPECT_FALSE(l.startsWith(QLatin1Char('['))) << l.toStdString();
  EXPECT_FALSE(d.status_box()->toPlainText().contains(kPassword));
  // At least one login handshake reached the service, so the "credentials accepted" line rests on
  // a real exchange.
  EXPECT_GE(service.journal().handshakes_ok, 1);

  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].test_only);
  EXPECT_EQ(seen[0].winrm_port, 5985);
  EXPECT_EQ(seen[0].port, 5037);

  // A test saves nothing, whatever Remember says.
  EXPECT_EQ(settings::get_text(QStringLiteral("deploy_user")), "");
  // The fallback is the opposite of the expected value, so a setting that had gone missing would
  // fail the check as surely as one changed to false.
  EXPECT_TRUE(settings::get_bool(QStringLiteral("deploy_remember"), false));
  EXPECT_EQ(memory->size(), 0);
}

TEST_F(DeployTest, TestCallThatRaisesEndsTheTestWithItsError) {
  const DeployServeFn raising = [](const QStringList&, const QString&, const QString&,
                                   const remote_deploy::DeployOptions& options) -> int {
    // It throws only when both SSL and port 5986 arrive, so the error line expected below also
    // proves that ticking the box switches the port. With any other options the call returns 0 and
    // the line would be absent.
    if (options.use_ssl && options.winrm_port == 5986) throw std::invalid_argument("invalid host: x/y");
    return 0;
  };
  DeployDialog d(nullptr, raising);
  fill(d, QStringLiteral("x/y"), QStringLiteral("u"), QStringLiteral("p"));
  d.ssl_box()->setChecked(true);
  d.test_button()->click();
  // The dialog must recover from an exception as from a normal end: the test is over and the
  // button is usable again.
  ASSERT_TRUE(wait_until([&] { return !d.test_running() && d.test_button()->isEnabled(); }));
  EXPECT_EQ(lines_of(d.status_box()),
            (QStringList{"Testing WinRM on 1 host(s)…", "test: invalid host: x/y", "— test finished —"}));
}

TEST_F(DeployTest, ClosingDuringATestLetsItGoAndItsLinesReachNoOne) {
  // Opened once: every serve call waits for it, then passes on.
  QSemaphore release;
  std::atomic<bool> returned{false};
  const DeployServeFn slow = [&](const QStringList&, const QString&, const QString&,
                                 const remote_deploy::DeployOptions& options) {
    release.acquire();
    release.release();
    // Runs only after the dialog was rejected, because the semaphore is opened after that.
    options.on_status(QStringLiteral("[OK] late line"));
    returned = true;
    return 0;
  };
  // On the heap and deleted by hand at the end, so the dialog still exists after reject() and its
  // status box can be compared.
  auto* d = new DeployDialog(nullptr, slow);
  fill(*d, QStringLiteral("h"), QStringLiteral("u"), QStringLiteral("p"));
  d->test_button()->click();
  ASSERT_TRUE(d->test_running());
  d->reject();
  // Taken after the reject, so whatever closing itself writes is already included and only a later
  // change can fail the comparison.
  const QString shown = d->status_box()->toPlainText();
  release.release();
  // `returned` is set just before the call ends, so it alone does not show that the thread is
  // finished. Waiting until no thread is parked keeps the captured locals alive for as long as the
  // worker may use them. Handling the pending events afterwards gives a queued line its chance to
  // arrive before the comparison.
  ASSERT_TRUE(wait_until([&] { return returned.load() && parked_threads().isEmpty(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(d->status_box()->toPlainText(), shown);
  EXPECT_FALSE(shown.contains(QStringLiteral("late line")));
  delete d;
}

TEST_F(DeployTest, RememberUntickedForgetsTheLoginAndTickedKeepsThePasswordOutOfFiles) {
  {
    DeployDialog d(nullptr);
    fill(d, QStringLiteral("h"), QStringLiteral("LAB\\admin"), kPassword);
    // Accepting the form only saves the login; running the deployment is the flow's work. No serve
    // function is needed here.
    d.deploy_button()->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
  }
  EXPECT_EQ(settings::get_text(QStringLiteral("deploy_user")), "LAB\\admin");
  EXPECT_EQ(settings::deploy_password(), kPassword);
  // Settings are written with a delay. Without this flush the search below could pass merely
  // because nothing had reached the disk yet.
  settings::flush_pending();
  EXPECT_EQ(files_holding(kPassword.toUtf8()), QStringList());

  {
    DeployDialog d(nullptr);
    EXPECT_EQ(d.user_field()->text(), "LAB\\admin");
    EXPECT_EQ(d.password_field()->text(), kPassword);
    d.hosts_box()->setPlainText(QStringLiteral("h"));
    // The dialog opened with a saved login. Accepting it unticked has to erase both the user name
    // and the stored password, not just skip saving them.
    d.remember_box()->setChecked(false);
    d.deploy_button()->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
  }
  EXPECT_EQ(settings::get_text(QStringLiteral("deploy_user")), "");
  EXPECT_FALSE(settings::get_bool(QStringLiteral("deploy_remember"), true));
  EXPECT_EQ(settings::deploy_password(), "");
  EXPECT_EQ(memory->size(), 0);

  // A third dialog shows that the unticked state itself was remembered and that no login comes
  // back.
  DeployDialog next(nullptr);
  EXPECT_EQ(next.user_field()->text(), "");
  EXPECT_EQ(next.password_field()->text(), "");
  EXPECT_FALSE(next.remember_box()->isChecked());
}

// ---------------------------------------------------------------------------
// The window's flow.

class DeployFlowTest : public DeployTest {
 protected:
  // Builds a flow whose outside effects all land in this fixture. exec_dialog fills the form and
  // clicks Deploy in place of a modal loop, so the test does not block but the form's own
  // validation and saving still run. `hosts` is read when the dialog opens, so a test sets it
  // before starting the flow.
  DeployParts parts(const DeployServeFn& deploy) {
    DeployParts p;
    p.log = [this](const QString& l) { sink << l; };
    p.append = [this](const QString& l) { dock << l; };
    p.workers = &slots;
    p.poll_devices = [this] { ++polls; };
    p.exec_dialog = [this](DeployDialog& d) {
      ++dialogs;
      fill(d, hosts, QStringLiteral("LAB\\admin"), kPassword);
      d.deploy_button()->click();
      return d.result();
    };
    p.deploy_serve = deploy;
    return p;
  }
  QString hosts = QStringLiteral("good\nrefused\nlate");
  // `sink` receives the start line, warnings, errors and the counted summary. `dock` receives the
  // hosts' [INFO] and [OK] lines and the closing line.
  QStringList sink, dock;
  // The flow holds a pointer to this, so it must outlive the flow; the flows are locals of the
  // tests and go first. An occupied Deploy slot means that a run is under way.
  WorkerSlots slots;
  // A finished run polls the devices once, so the tests also wait on this count to know that a run
  // has ended.
  int polls = 0;
  int dialogs = 0;
};

// Stands in for the host services: one host deployed, one refused, one left
// when the budget ran out; every line through on_status on the calling thread.
int three_hosts(const QStringList& hosts, const QString&, const QString& password,
                const remote_deploy::DeployOptions& o) {
  EXPECT_EQ(hosts, (QStringList{"good", "refused", "late"}));
  EXPECT_EQ(password, kPassword);
  EXPECT_FALSE(o.test_only);
  EXPECT_EQ(o.winrm_port, 5985);
  o.on_status(QStringLiteral("[INFO] good: connecting over WinRM (NTLM) as LAB\\admin…"));
  o.on_status(QStringLiteral("[OK] good: serve started — listening on 0.0.0.0:5037"));
  o.on_status(QStringLiteral("[INFO] refused: connecting over WinRM (NTLM) as LAB\\admin…"));
  o.on_status(QStringLiteral("[ERROR] refused: the credentials were rejected"));
  o.on_status(QStringLiteral("[WARNING] Skipped 1 host(s) — the 600s budget ran out: late"));
  return 1;
}

TEST_F(DeployFlowTest, ThreeHostsGiveTheWarningSummaryAndOnePoll) {
  DeployFlow flow(parts(three_hosts));
  flow.deploy_serve_remote();
  ASSERT_NE(slots.get(Worker::Deploy), nullptr);
  QProgressDialog* progress = flow.progress();
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->windowTitle(), QStringLiteral("Velmora — remote deploy"));
  // A maximum of 0 makes the bar a busy indicator, since the run reports lines and no measurable
  // progress.
  EXPECT_EQ(progress->maximum(), 0);
  EXPECT_TRUE(progress->labelText().startsWith(QStringLiteral("Deploying ‘serve’ to 3 host(s) over WinRM…\n")));
  ASSERT_TRUE(wait_until([&] { return polls > 0; }));

  // Each status line goes to one of the two lists, never both, and both keep the order of arrival.
  EXPECT_EQ(sink,
            (QStringList{QStringLiteral("Deploying ‘serve’ to 3 host(s) over WinRM…"),
                         QStringLiteral("[ERROR] refused: the credentials were rejected"),
                         QStringLiteral("[WARNING] Skipped 1 host(s) — the 600s budget ran out: late"),
                         QStringLiteral("[WARNING] Remote deploy finished: 1 host(s) deployed, 1 failed, 1 skipped")}));
  EXPECT_EQ(dock, (QStringList{QStringLiteral("[INFO] good: connecting over WinRM (NTLM) as LAB\\admin…"),
                               QStringLiteral("[OK] good: serve started — listening on 0.0.0.0:5037"),
                               QStringLiteral("[INFO] refused: connecting over WinRM (NTLM) as LAB\\admin…"),
                               QStringLiteral("[WARNING] Remote deploy finished.")}));
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].icon, QMessageBox::Warning);
  EXPECT_EQ(prompter.asked[0].title, QStringLiteral("Remote deploy finished (with errors)"));
  // Three hosts less one deployed and one failed leaves one skipped. The [INFO] lines are left out
  // of the box and the tags are stripped from the rest.
  EXPECT_EQ(prompter.asked[0].text,
            QStringLiteral("1 host(s) OK, 1 failed, 1 skipped:\n\n• good: serve started — listening on 0.0.0.0:5037\n"
                           "• refused: the credentials were rejected\n"
                           "• Skipped 1 host(s) — the 600s budget ran out: late"));
  EXPECT_EQ(polls, 1);
  EXPECT_TRUE(flow.progress() == nullptr);
  for (const QString& l : sink + dock) EXPECT_FALSE(l.contains(kPassword));
  // Every host entered is remembered in the typed order, including those that failed or were
  // skipped.
  EXPECT_EQ(settings::get_list(QStringLiteral("recent_remote_hosts")), (QStringList{"good", "refused", "late"}));
  settings::flush_pending();
  EXPECT_EQ(files_holding(kPassword.toUtf8()), QStringList());
}

TEST_F(DeployFlowTest, AllDeployedShowsTheInformationBoxAndARaiseCountsAsAFailure) {
  hosts = QStringLiteral("a");
  DeployFlow ok(parts([](const QStringList& h, const QString&, const QString&, const remote_deploy::DeployOptions& o) {
    o.on_status(QStringLiteral("[OK] ") + h[0] + QStringLiteral(": serve started — ok"));
    return 0;
  }));
  ok.deploy_serve_remote();
  ASSERT_TRUE(wait_until([&] { return polls == 1; }));
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].title, QStringLiteral("Remote deploy finished"));
  EXPECT_EQ(prompter.asked[0].icon, QMessageBox::Information);
  EXPECT_EQ(sink.last(), QStringLiteral("[OK] Remote deploy finished: 1 host(s) deployed"));
  EXPECT_EQ(dock.last(), QStringLiteral("[OK] Remote deploy finished."));

  // A second flow on the same fixture shares the slots and the counters, which is why the wait
  // below is for a second poll. It can start only because the first run gave up the Deploy slot.
  DeployFlow raising(parts([](const QStringList&, const QString&, const QString&,
                              const remote_deploy::DeployOptions&) -> int { throw std::runtime_error("boom"); }));
  raising.deploy_serve_remote();
  ASSERT_TRUE(wait_until([&] { return polls == 2; }));
  // An exception becomes an error line and counts as one failure. With one host, 1 - 0 - 1 = 0 are
  // missing, so the summary names no skipped hosts.
  EXPECT_TRUE(sink.contains(QStringLiteral("[ERROR] remote deploy: boom")));
  EXPECT_EQ(sink.last(), QStringLiteral("[WARNING] Remote deploy finished: 0 host(s) deployed, 1 failed"));
  EXPECT_EQ(prompter.asked.back().title, QStringLiteral("Remote deploy finished (with errors)"));
}

// A run that returns with every host failed never reads as a success.
TEST_F(DeployFlowTest, EveryHostFailedFinishesWithAnErrorLine) {
  hosts = QStringLiteral("a");
  DeployFlow flow(
      parts([](const QStringList& h, const QString&, const QString&, const remote_deploy::DeployOptions& o) {
        o.on_status(QStringLiteral("[ERROR] ") + h[0] + QStringLiteral(": the credentials were rejected"));
        return 1;
      }));
  flow.deploy_serve_remote();
  ASSERT_TRUE(wait_until([&] { return polls == 1; }));
  // The host's error went to the sink, so the closing line stands alone here, at [ERROR] because
  // no host deployed.
  EXPECT_EQ(dock, QStringList{QStringLiteral("[ERROR] Remote deploy finished.")});
  EXPECT_EQ(sink.last(), QStringLiteral("[WARNING] Remote deploy finished: 0 host(s) deployed, 1 failed"));
  for (const QString& l : sink + dock) EXPECT_FALSE(l.startsWith(QLatin1String("[OK]"))) << l.toStdString();
}

// What a host reports shows in the progress window as written, markup and all.
TEST_F(DeployFlowTest, TheProgressWindowShowsHostOutputAsPlainText) {
  hosts = QStringLiteral("a");
  // Captured by value as a shared pointer, so the semaphore lives as long as the serve function
  // does, even if an assertion ends the test early.
  auto gate = std::make_shared<QSemaphore>();
  const QString shown_line = QStringLiteral("a: <b>Install</b> &amp; <a href=\"x\">run</a>");
  DeployFlow flow(parts(
      [gate, shown_line](const QStringList&, const QString&, const QString&, const remote_deploy::DeployOptions& o) {
        o.on_status(QStringLiteral("[INFO] ") + shown_line);
        // Holds the run open after the line is reported; the progress window goes away when the
        // run ends, and its label could not be read then.
        gate->acquire();
        return 0;
      }));
  flow.deploy_serve_remote();
  QPointer<QProgressDialog> progress = flow.progress();
  ASSERT_TRUE(progress);
  const QList<QLabel*> labels = progress->findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 1);
  QLabel* label = labels[0];
  EXPECT_TRUE(label->text().startsWith(QStringLiteral("Deploying ‘serve’ to 1 host(s) over WinRM…\n")));
  // The outcome and the format are stored first and checked only after the release, so the label
  // is read while the window exists and a failed check does not leave the worker waiting.
  const bool shown = wait_until([&] { return label->text() == shown_line; });
  const Qt::TextFormat format = label->textFormat();
  gate->release();
  EXPECT_TRUE(shown) << label->text().toStdString();
  // With Qt's default AutoText, text that looks like markup could be rendered, hiding the tags and
  // turning the host's link into a real one.
  EXPECT_EQ(format, Qt::PlainText);
  ASSERT_TRUE(wait_until([&] { return polls == 1; }));
}

TEST_F(DeployFlowTest, TwelveHostsLeaveTheFirstTenInOrderAndASecondRunIsRefused) {
  QStringList twelve;
  for (int i = 1; i <= 12; ++i) twelve << QStringLiteral("host%1").arg(i);
  hosts = twelve.join(QStringLiteral(", "));
  // Opened once: every serve call waits for it, then passes on.
  QSemaphore release;
  DeployFlow flow(parts([&](const QStringList&, const QString&, const QString&, const remote_deploy::DeployOptions&) {
    release.acquire();
    release.release();
    return 0;
  }));
  flow.deploy_serve_remote();
  // The worker is still blocked here, so the recent hosts are saved when the run starts. The list
  // is capped at ten and the first ten typed are kept.
  EXPECT_EQ(settings::get_list(QStringLiteral("recent_remote_hosts")), twelve.mid(0, 10));
  flow.deploy_serve_remote();
  // The second call is refused before a dialog opens, so the user does not fill in a form for
  // nothing.
  EXPECT_EQ(dialogs, 1) << "no second dialog";
  EXPECT_EQ(sink.last(), QStringLiteral("[WARNING] A remote deploy is already running."));
  release.release();
  ASSERT_TRUE(wait_until([&] { return polls == 1; }));
  EXPECT_EQ(sink.last(), QStringLiteral("[WARNING] Remote deploy finished: 0 host(s) deployed, 12 skipped"));
}

TEST_F(DeployFlowTest, ACancelledDialogStartsNothing) {
  DeployParts p = parts(three_hosts);
  p.exec_dialog = [](DeployDialog& d) {
    d.reject();
    return d.result();
  };
  DeployFlow flow(std::move(p));
  flow.deploy_serve_remote();
  EXPECT_EQ(slots.get(Worker::Deploy), nullptr);
  // Cancelling leaves no trace: no log line, no worker, no progress window and no host remembered.
  EXPECT_TRUE(sink.isEmpty());
  EXPECT_EQ(flow.progress(), nullptr);
  EXPECT_EQ(settings::get_list(QStringLiteral("recent_remote_hosts")), QStringList());
}

// ---------------------------------------------------------------------------
// In the window.

TEST_F(DeployTest, TheWindowsEntriesRunTheFlowAndItsCloseParksTheDeployment) {
  MainWindow w(nullptr, LocalAdbServer{QStringLiteral("127.0.0.1"), velmora::test::free_port(), false});
  const QList<QObject*> entries = MainWindowProbe::triggers(w, QStringLiteral("deploy_serve_remote"));
  ASSERT_EQ(entries.size(), 2);  // the Device menu and the ribbon's server menu
  for (QObject* e : entries) EXPECT_TRUE(qobject_cast<QAction*>(e)->isEnabled());

  // Opened once: every serve call waits for it, then passes on.
  QSemaphore release;
  std::atomic<bool> returned{false};
  DeployFlow* flow = MainWindowProbe::deploy(w);
  // Both replacements have to be in place before the entry is triggered, or the real dialog and
  // the real deployment would run.
  flow->set_exec_dialog([](DeployDialog& d) {
    d.hosts_box()->setPlainText(QStringLiteral("h"));
    d.user_field()->setText(QStringLiteral("u"));
    d.password_field()->setText(QStringLiteral("p"));
    d.deploy_button()->click();
    return d.result();
  });
  flow->set_deploy_serve(
      [&](const QStringList&, const QString&, const QString&, const remote_deploy::DeployOptions& o) {
        release.acquire();
        release.release();
        o.on_status(QStringLiteral("[ERROR] h: too late"));
        returned = true;
        return 1;
      });
  qobject_cast<QAction*>(entries[0])->trigger();
  // A QPointer turns null when the thread object is deleted, which the wait after the close relies
  // on.
  QPointer<QThread> worker = MainWindowProbe::worker(w, Worker::Deploy);
  ASSERT_TRUE(thread_running(worker));

  // The window closes while the serve call is still blocked, so the error line below is certain to
  // be reported after the close.
  w.close();
  release.release();
  // Waits for the thread object to be gone as well, since the worker uses locals of this test by
  // reference.
  ASSERT_TRUE(wait_until([&] { return returned.load() && worker.isNull(); }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(prompter.asked.empty()) << "no summary after the close";
  // The late line must not reach the log panel either, although the deployment itself ran to its
  // end.
  for (const LogEntry& e : w.log_panel()->history()) EXPECT_FALSE(e.message.contains(QStringLiteral("too late")));
}

}  // namespace
}  // namespace velmora::gui
