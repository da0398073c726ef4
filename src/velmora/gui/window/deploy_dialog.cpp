// The remote deployment dialog, its two workers and the window's flow.
#include "velmora/gui/window/deploy_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <exception>

#include "velmora/gui/toolkit/error_hooks.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/toolkit/plain_text.h"
#include "velmora/gui/toolkit/prompter.h"
#include "velmora/gui/toolkit/qtutil.h"
#include "velmora/gui/window/connect_dialog.h"
#include "velmora/state/settings.h"
#include "velmora/util/json.h"

namespace velmora::gui {

// Wraps the real deployment in the replaceable function type. The workers and DeployFlow fall back
// to it when they are handed an empty function, so a caller can put its own in place without
// touching them.
DeployServeFn engine_deploy_serve() {
  return [](const QStringList& hosts, const QString& user, const QString& password,
            const remote_deploy::DeployOptions& options) {
    return remote_deploy::deploy_serve(hosts, user, password, options);
  };
}

namespace detail {

// Serves as a marker as well as a message: deploy_worker() sends it only when the deployment
// returned without an exception, and the code below recognises it by exact comparison.
// summarize_deploy() also relies on its tag and space being five characters long.
const QString FINISHED = QStringLiteral("[OK] Remote deploy finished.");

// Commas become line breaks, so both separators can be mixed: "pc1, pc2" followed by a blank line
// and " pc3" gives pc1, pc2, pc3. Order and duplicates are kept.
QStringList split_hosts(const QString& text) {
  QString unified = text;
  unified.replace(QLatin1Char(','), QLatin1Char('\n'));
  QStringList hosts;
  for (const QString& line : unified.split(QLatin1Char('\n'))) {
    const QString host = line.trimmed();
    if (!host.isEmpty()) hosts << host;
  }
  return hosts;
}

// Removes one upper-case tag at the very start and the blanks after it, so "[OK] pc1 ready"
// becomes "pc1 ready". A tag further along stays, and with_info decides whether [INFO] goes too.
QString strip_level_tag(const QString& line, bool with_info) {
  static const QRegularExpression all(QStringLiteral("^\\[(?:OK|ERROR|WARNING|INFO)\\]\\s*"));
  static const QRegularExpression no_info(QStringLiteral("^\\[(?:OK|ERROR|WARNING)\\]\\s*"));
  QString out = line;
  out.remove(with_info ? all : no_info);
  return out;
}

// Reads the count from the deployment's own notice: "[WARNING] Skipped 3 host(s)" gives 3. Other
// lines, and a number too large for an int, give 0. The pattern depends on that wording, so the
// two must change together.
int skipped_hosts(const QString& line) {
  static const QRegularExpression skipped(QStringLiteral("^\\[WARNING\\]\\s*Skipped (\\d+) host"));
  const QRegularExpressionMatch m = skipped.match(line);
  return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// Counts lines, not host names: an [OK] line is one host done and an [ERROR] line one failed. With
// 5 hosts, three [OK] lines and one [ERROR] line, one host is unaccounted for, and the text reads
// 3 deployed, 1 failed, 1 skipped.
DeploySummary summarize_deploy(const QStringList& results, int hosts, int skipped) {
  QStringList lines;
  // The finishing marker also begins with [OK] and would otherwise count as one more deployed
  // host.
  for (const QString& r : results)
    if (r != FINISHED) lines << r;
  DeploySummary s;
  for (const QString& r : lines) {
    if (r.startsWith(QLatin1String("[OK]"))) ++s.ok;
    if (r.startsWith(QLatin1String("[ERROR]"))) ++s.failed;
  }
  // Takes the larger of the announced skips and the hosts that left no line. The zero covers more
  // lines than hosts: 2 hosts with 3 counted lines would give -1.
  s.missing = std::max({skipped, hosts - s.ok - s.failed, 0});

  QStringList bullets;
  // Each entry is cut to 160 characters so that a long error does not stretch the message box.
  for (const QString& r : lines) bullets << QStringLiteral("• ") + strip_level_tag(r, false).left(160);
  const QString bullet_text = bullets.isEmpty() ? QStringLiteral("(no per-host output)") : bullets.join('\n');

  if (s.failed > 0 || s.missing > 0) {
    QStringList problems;
    if (s.failed > 0) problems << QStringLiteral("%1 failed").arg(s.failed);
    if (s.missing > 0) problems << QStringLiteral("%1 skipped").arg(s.missing);
    const QString problem_text = problems.join(QStringLiteral(", "));
    s.warning = true;
    s.sink_line = QStringLiteral("[WARNING] Remote deploy finished: %1 host(s) deployed, ").arg(s.ok) + problem_text;
    s.box_title = QStringLiteral("Remote deploy finished (with errors)");
    s.box_text = QStringLiteral("%1 host(s) OK, ").arg(s.ok) + problem_text + QStringLiteral(":\n\n") + bullet_text;
    // mid(5) drops the "[OK] " of the marker so another level can go in front. It is a warning
    // when at least one host succeeded and an error when none did.
    s.finish_line = (s.ok > 0 ? QStringLiteral("[WARNING] ") : QStringLiteral("[ERROR] ")) + FINISHED.mid(5);
  } else {
    s.sink_line = QStringLiteral("[OK] Remote deploy finished: %1 host(s) deployed").arg(s.ok);
    s.box_title = QStringLiteral("Remote deploy finished");
    s.box_text = QStringLiteral("All %1 host(s) deployed:\n\n").arg(s.ok) + bullet_text +
                 QStringLiteral("\n\nConnect to them via Connect → Remote.");
    s.finish_line = FINISHED;
  }
  return s;
}

}  // namespace detail

namespace {

// These are WinRM's standard ports for HTTPS and HTTP. The port and the use_ssl option have to
// agree, so both workers derive the one from the other here.
long long winrm_port_for(bool use_ssl) { return use_ssl ? 5986 : 5985; }

}  // namespace

// ---------------------------------------------------------------------------
// Workers.

Job<bool, QString>* deploy_test_worker(QStringList hosts, QString user, QString password, int port, bool use_ssl,
                                       DeployServeFn deploy) {
  // Replaced before the job captures it, so the body can call the function without checking.
  if (!deploy) deploy = engine_deploy_serve();
  auto* job = make_job<QString>([hosts = std::move(hosts), user = std::move(user), password = std::move(password), port,
                                 use_ssl, deploy = std::move(deploy)](const TextProgress& line) {
    // The value of guarded() becomes the job's result, and run_test() closes the test only when it
    // is true. A test that failed with an exception is turned into a status line inside, so it
    // still counts as ended.
    return guarded(GuardMode::Full, [&] {
      try {
        remote_deploy::DeployOptions options;
        options.port = port;
        // This flag makes the same call a check only. The port and protocol are set as in
        // deploy_worker(), so the test takes the route the deployment will take.
        options.test_only = true;
        options.use_ssl = use_ssl;
        options.winrm_port = winrm_port_for(use_ssl);
        // Holds a reference to the job's progress function, which is good only while this body
        // runs; the callback must not be kept after deploy() returns.
        options.on_status = [&line](const QString& text) { line(text); };
        deploy(hosts, user, password, options);
      } catch (...) {
        // Whatever the test raised (WinRM, the network, a bad answer) is
        // its last line; the end follows all the same.
        line(QStringLiteral("[ERROR] test: ") + JobError(std::current_exception()).message());
      }
    });
  });
  job->setObjectName(QStringLiteral("velmora-deploy-test"));
  return job;
}

// Carries no value: the outcome travels in the status lines alone. If deploy() throws, the [ERROR]
// line replaces the finishing marker and is counted as a failure. A run over 3 hosts that stops at
// once is thus summed up as 0 deployed, 1 failed, 2 skipped.
Job<void, QString>* deploy_worker(QStringList hosts, QString user, QString password, int port, bool update,
                                  bool use_ssl, DeployServeFn deploy) {
  if (!deploy) deploy = engine_deploy_serve();
  auto* job = make_job<QString>([hosts = std::move(hosts), user = std::move(user), password = std::move(password), port,
                                 update, use_ssl, deploy = std::move(deploy)](const TextProgress& status) {
    guarded(GuardMode::Full, [&] {
      try {
        remote_deploy::DeployOptions options;
        options.update = update;
        options.port = port;
        options.use_ssl = use_ssl;
        options.winrm_port = winrm_port_for(use_ssl);
        options.on_status = [&status](const QString& text) { status(text); };
        deploy(hosts, user, password, options);
        // Sent through the same channel as the hosts' lines and after them, so it closes the run.
        status(detail::FINISHED);
      } catch (...) {
        // Whatever stopped the deployment is its last status line.
        status(QStringLiteral("[ERROR] remote deploy: ") + JobError(std::current_exception()).message());
      }
    });
  });
  job->setObjectName(QStringLiteral("velmora-deploy"));
  return job;
}

// ---------------------------------------------------------------------------
// The dialog.

DeployDialog::DeployDialog(QWidget* parent, DeployServeFn deploy) : QDialog(parent), deploy_(std::move(deploy)) {
  setWindowTitle(QStringLiteral("ADB Server — start on a remote machine"));
  setMinimumWidth(560);
  const detail::DialogFrame frame = detail::dialog_frame(this);
  QVBoxLayout* content = frame.content;

  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  auto* mark = new QToolButton(this);
  mark->setObjectName(QStringLiteral("iconButton"));
  mark->setIcon(icon(QStringLiteral("server"), QStringLiteral("purple")));
  mark->setIconSize(QSize(22, 22));
  mark->setAutoRaise(true);
  // The button is used only as a picture, so it ignores the mouse and, with the next line, stays
  // out of the tab order.
  mark->setAttribute(Qt::WA_TransparentForMouseEvents);
  mark->setFocusPolicy(Qt::NoFocus);
  header->addWidget(mark);
  auto* title = new QLabel(QStringLiteral("Start the adb server on another Windows PC"), this);
  title->setObjectName(QStringLiteral("settingsPageTitle"));
  header->addWidget(title, 1);
  content->addLayout(header);

  auto* intro = new QLabel(QStringLiteral("It runs <b>velmora serve</b> on each host so that PC shares its plugged-in "
                                          "devices over the network — you can then Connect → Remote to them from "
                                          "here."),
                           this);
  // Set explicitly so the tags are rendered without Qt having to guess the format; the text is a
  // constant.
  intro->setTextFormat(Qt::RichText);
  intro->setWordWrap(true);
  content->addWidget(intro);

  auto* grid = new QGridLayout;
  grid->setVerticalSpacing(8);
  grid->setHorizontalSpacing(12);
  grid->setColumnStretch(1, 1);
  const auto label = [this](const QString& text) {
    auto* l = new QLabel(text, this);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
  };

  auto* hosts_label = label(QStringLiteral("Host(s)"));
  // Aligned to the top because the host field beside it is several lines high.
  hosts_label->setAlignment(Qt::AlignRight | Qt::AlignTop);
  grid->addWidget(hosts_label, 0, 0);
  hosts_ = new QPlainTextEdit(this);
  hosts_->setFixedHeight(64);
  hosts_->setPlaceholderText(QStringLiteral("one per line, or separated by commas (e.g. lab-pc01)"));
  // The same stored list feeds the remote page of the Connect dialog, and DeployFlow adds to it,
  // so hosts used in either place are offered here.
  const QStringList recent = settings::get_list(QStringLiteral("recent_remote_hosts"));
  if (!recent.isEmpty()) hosts_->setPlainText(recent.join('\n'));
  grid->addWidget(hosts_, 0, 1);

  grid->addWidget(label(QStringLiteral("Admin user")), 1, 0);
  user_ = new QLineEdit(settings::get_text(QStringLiteral("deploy_user")), this);
  user_->setPlaceholderText(QStringLiteral("DOMAIN\\user (e.g. LAB\\administrator)"));
  grid->addWidget(user_, 1, 1);

  grid->addWidget(label(QStringLiteral("Password")), 2, 0);
  auto* password_row = new QHBoxLayout;
  password_row->setSpacing(8);
  password_ = new QLineEdit(this);
  password_->setEchoMode(QLineEdit::Password);
  password_->setText(settings::deploy_password());
  password_row->addWidget(password_, 1);
  show_ = new QToolButton(this);
  show_->setText(QStringLiteral("Show"));
  show_->setCheckable(true);
  show_->setProperty("role", QStringLiteral("ghost"));
  show_->setToolTip(QStringLiteral("Show / hide password"));
  connect(show_, &QToolButton::toggled, this,
          guard_slot([this](bool on) { password_->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password); }));
  password_row->addWidget(show_);
  remember_ = new QCheckBox(QStringLiteral("Remember"), this);
  // On until the user has once deployed with it unticked; on_deploy() stores the choice.
  remember_->setChecked(settings::get_bool(QStringLiteral("deploy_remember"), true));
  remember_->setToolTip(
      QStringLiteral("Remember these credentials for next time. The user is kept in settings; the "
                     "password goes in the OS credential vault (Windows Credential Manager) — never "
                     "in a plain file. Untick to forget them on the next deploy."));
  password_row->addWidget(remember_);
  grid->addLayout(password_row, 2, 1);

  grid->addWidget(label(QStringLiteral("adb port")), 3, 0);
  auto* port_row = new QHBoxLayout;
  port_row->setSpacing(12);
  port_ = new QSpinBox(this);
  // Set before the value, which would otherwise be cut to the spin box's default maximum of 99.
  port_->setRange(1, 65535);
  port_->setValue(5037);
  port_->setFixedWidth(90);
  port_row->addWidget(port_);
  port_row->addStretch(1);
  grid->addLayout(port_row, 3, 1);

  auto* switches = new QHBoxLayout;
  switches->setSpacing(16);
  update_ = new QCheckBox(QStringLiteral("Update velmora on each host first"), this);
  update_->setChecked(true);
  switches->addWidget(update_);
  ssl_ = new QCheckBox(QStringLiteral("WinRM over HTTPS (5986)"), this);
  ssl_->setChecked(false);
  ssl_->setToolTip(
      QStringLiteral("Use encrypted WinRM (port 5986) instead of plain HTTP (5985). The host must have "
                     "an HTTPS WinRM listener configured."));
  switches->addWidget(ssl_);
  switches->addStretch(1);
  grid->addLayout(switches, 4, 1);
  content->addLayout(grid);

  auto* hint = new QLabel(QStringLiteral("ⓘ Each host needs <b>WinRM</b> switched on (run <code>Enable-PSRemoting "
                                         "-Force</code> there once) and velmora installed."),
                          this);
  hint->setObjectName(QStringLiteral("mutedHint"));
  hint->setTextFormat(Qt::RichText);
  hint->setWordWrap(true);
  content->addWidget(hint);

  status_ = new QPlainTextEdit(this);
  status_->setObjectName(QStringLiteral("logBox"));
  status_->setReadOnly(true);
  status_->setFixedHeight(96);
  status_->setPlaceholderText(QStringLiteral("Click ‘Test connection’ to check WinRM before deploying…"));
  content->addWidget(status_);

  QHBoxLayout* footer = detail::dialog_footer(frame.outer);
  test_btn_ =
      new QPushButton(icon(QStringLiteral("plug"), QStringLiteral("blue")), QStringLiteral("Test connection"), this);
  test_btn_->setProperty("role", QStringLiteral("ghost"));
  // Push buttons in a dialog become the default when focused. Switching that off here and on
  // Cancel leaves Enter to Deploy.
  test_btn_->setAutoDefault(false);
  footer->addWidget(test_btn_);
  footer->addStretch(1);
  deploy_btn_ =
      new QPushButton(icon(QStringLiteral("upload"), QStringLiteral("on-accent")), QStringLiteral("Deploy"), this);
  deploy_btn_->setProperty("role", QStringLiteral("ok"));
  deploy_btn_->setDefault(true);
  footer->addWidget(deploy_btn_);
  cancel_btn_ = new QPushButton(icon(QStringLiteral("x"), QStringLiteral("muted")), QStringLiteral("Cancel"), this);
  cancel_btn_->setProperty("role", QStringLiteral("ghost"));
  cancel_btn_->setAutoDefault(false);
  footer->addWidget(cancel_btn_);

  connect(test_btn_, &QPushButton::clicked, this, guard_slot([this] { run_test(); }));
  // The button does not deploy by itself: on_deploy() checks the form, stores the login and closes
  // the dialog, and DeployFlow then starts the work.
  connect(deploy_btn_, &QPushButton::clicked, this, guard_slot([this] { on_deploy(); }));
  connect(cancel_btn_, &QPushButton::clicked, this, guard_slot([this] { reject(); }));
}

// Covers a dialog deleted without passing through done(); after done() there is no test left to
// release.
DeployDialog::~DeployDialog() { release_test(); }

DeployDialog::Values DeployDialog::values() const {
  Values v;
  v.hosts = detail::split_hosts(hosts_->toPlainText());
  v.user = user_->text().trimmed();
  // Unlike the user name the password is not trimmed, since blanks at its ends may belong to it.
  v.password = password_->text();
  v.port = port_->value();
  v.update = update_->isChecked();
  v.use_ssl = ssl_->isChecked();
  return v;
}

bool DeployDialog::test_running() const { return thread_running(QPointer<QThread>(test_.data())); }

// Reports only the first gap, in the order of the fields; an empty string means the form can be
// used. Both the test and the deploy ask it first.
QString DeployDialog::form_problem(const Values& v) const {
  if (v.hosts.isEmpty()) return QStringLiteral("Enter at least one host.");
  if (v.user.isEmpty()) return QStringLiteral("Enter the admin user (e.g. DOMAIN\\user).");
  if (v.password.isEmpty()) return QStringLiteral("Enter the password.");
  return {};
}

// The box gets the text without its level tag and is scrolled to the end, so the newest line is in
// view.
void DeployDialog::write_status(const QString& line) {
  status_->appendPlainText(detail::strip_level_tag(line));
  status_->verticalScrollBar()->setValue(status_->verticalScrollBar()->maximum());
}

// Runs the check in the background with Test and Deploy both disabled, so neither a second test
// nor a deployment can start beside it. Cancel stays usable, since done() releases the test.
void DeployDialog::run_test() {
  if (test_) return;
  const Values v = values();
  const QString problem = form_problem(v);
  if (!problem.isEmpty()) {
    write_status(problem);
    return;
  }
  // Cleared only once the form has passed, so a missing field does not wipe the output of the
  // previous test.
  status_->clear();
  write_status(QStringLiteral("Testing WinRM on %1 host(s)…").arg(v.hosts.size()));
  test_btn_->setEnabled(false);
  deploy_btn_->setEnabled(false);
  auto* worker = deploy_test_worker(v.hosts, v.user, v.password, v.port, v.use_ssl, deploy_);
  test_ = worker;
  worker->on_progress(this, guard_slot([this](const QString& text) { write_status(text); }));
  worker->on_done(this, guard_slot([this](bool ended) {
                    if (ended) on_test_done();
                  }));
  park_thread(worker);
  worker->start();
}

// Reached after a passed and a failed test alike, so the closing line gives no verdict; that
// stands in the lines above it.
void DeployDialog::on_test_done() {
  test_.clear();
  test_btn_->setEnabled(true);
  deploy_btn_->setEnabled(true);
  write_status(QStringLiteral("— test finished —"));
}

// The two stores are written in separate try blocks, so trouble with the settings keeps neither
// the password from being handled nor the dialog from being accepted.
void DeployDialog::on_deploy() {
  const Values v = values();
  const QString problem = form_problem(v);
  if (!problem.isEmpty()) {
    write_status(problem);
    return;
  }
  const bool remember = remember_->isChecked();
  try {
    util::Json changes = util::Json::object();
    changes["deploy_remember"] = remember;
    // With Remember unticked the entry is overwritten with an empty user instead of being left
    // out, which would keep the earlier name.
    changes["deploy_user"] = remember ? v.user.toStdString() : std::string();
    settings::update(changes);
  } catch (...) {
    // Settings that cannot be written: the dialog says so and the deploy
    // goes on.
    write_status(QStringLiteral("could not remember the login: ") + JobError(std::current_exception()).message());
  }
  try {
    settings::set_deploy_password(remember ? v.password : QString());
  } catch (...) {
    // The credential store is best effort: the deploy goes on without it.
  }
  accept();
}

// The pointer is cleared before the worker is cut, so a second call, such as the destructor's
// after done(), returns at once. The worker is parked and not waited for, which keeps closing
// quick even when a host does not answer.
void DeployDialog::release_test() {
  if (!test_) return;
  auto* worker = test_.data();
  test_.clear();
  worker->cut();
  park_thread(worker);
}

// Accepting and rejecting both end up here, so a running test is let go before the base class
// announces the result.
void DeployDialog::done(int result) {
  release_test();
  QDialog::done(result);
}

// ---------------------------------------------------------------------------
// The window's flow.

DeployFlow::DeployFlow(DeployParts parts, QObject* parent) : QObject(parent), parts_(std::move(parts)) {
  // Fills in only what can be defaulted. log and append are called later without a check, so the
  // caller must provide both, while poll_devices may stay empty.
  if (!parts_.deploy_serve) parts_.deploy_serve = engine_deploy_serve();
  if (!parts_.exec_dialog) parts_.exec_dialog = [](DeployDialog& dialog) { return dialog.exec(); };
  if (!parts_.workers) parts_.workers = &own_workers_;
}

void DeployFlow::deploy_serve_remote() {
  // One run at a time, because the results, the skip count and the progress dialog are members
  // that a second run would overwrite.
  if (parts_.workers->running(Worker::Deploy)) {
    parts_.log(QStringLiteral("[WARNING] A remote deploy is already running."));
    return;
  }
  DeployDialog::Values v;
  {
    auto* dialog = new DeployDialog(parts_.window, parts_.deploy_serve);
    // exec_dialog may run an event loop in which the parent window, and the dialog with it, is
    // destroyed. The guard is then null, the result is ignored and the delete below does nothing.
    QPointer<DeployDialog> guard = dialog;
    const int result = parts_.exec_dialog(*dialog);
    const bool accepted = guard && result == QDialog::Accepted;
    // Copied out before the dialog is deleted, as the fields go with it.
    if (accepted) v = dialog->values();
    delete guard.data();
    if (!accepted) return;
  }

  // Walks backwards so that the host typed first is added last and counts as the most recent: a,
  // b, c is stored as c, then b, then a.
  for (auto it = v.hosts.crbegin(); it != v.hosts.crend(); ++it) {
    try {
      settings::add_recent(QStringLiteral("recent_remote_hosts"), *it);
    } catch (...) {
      // The recent list is a convenience; a failed write never stops the deploy.
    }
  }
  const QString first = QStringLiteral("Deploying ‘serve’ to %1 host(s) over WinRM…").arg(v.hosts.size());
  parts_.log(first);

  // A range from 0 to 0 shows a busy bar without a percentage, as the workers report only text.
  auto* dlg = new QProgressDialog(first + QStringLiteral("\n(updating velmora + starting the shared adb server on "
                                                         "each — this can take a couple of minutes)"),
                                  QString(), 0, 0, parts_.window);
  // The label shows what the hosts report: plain text, never markup.
  const QString opening = dlg->labelText();
  // setLabel() deletes the old label along with its text, so that text was read beforehand and is
  // put back on the new one.
  dlg->setLabel(plain_label(new QLabel(dlg)));
  dlg->setLabelText(opening);
  dlg->setWindowTitle(QStringLiteral("Velmora — remote deploy"));
  dlg->setCancelButton(nullptr);
  dlg->setWindowModality(Qt::WindowModal);
  dlg->setMinimumWidth(460);
  // With closing and resetting switched off, the dialog stays until on_deploy_finished() dismisses
  // it.
  dlg->setAutoClose(false);
  dlg->setAutoReset(false);
  // By default a progress dialog waits a few seconds before it appears; zero removes that delay.
  dlg->setMinimumDuration(0);
  dlg->show();
  dlg_ = dlg;

  // Reset before the worker starts, or the lines and skips of an earlier run would enter this
  // summary.
  results_.clear();
  hosts_ = static_cast<int>(v.hosts.size());
  skipped_ = 0;

  auto* worker = deploy_worker(v.hosts, v.user, v.password, v.port, v.update, v.use_ssl, parts_.deploy_serve);
  worker->on_progress(this, guard_slot([this](const QString& line) { on_deploy_status(line); }));
  worker->on_done(this, guard_slot([this] { on_deploy_finished(); }));
  // A finished worker deletes itself; while it runs, closing the window
  // cuts its handlers and parks it.
  connect(worker, &QThread::finished, worker, &QObject::deleteLater);
  // Held under the same key that the check at the top asks about, so a second request is turned
  // away while this worker runs.
  parts_.workers->hold(Worker::Deploy, worker);
  worker->start();
}

// Errors and warnings go to log, other lines to append, and the finishing marker to neither. Only
// [OK] and [ERROR] lines and skip notices are kept for the summary: "[WARNING] Skipped 2 host(s)"
// is logged, adds 2 to skipped_ and is kept, while another warning is just logged.
void DeployFlow::on_deploy_status(const QString& line) {
  const int skipped = detail::skipped_hosts(line);
  skipped_ += skipped;
  // The run's finishing line is logged with the summary, at its level.
  if (line.startsWith(QLatin1String("[ERROR]")) || line.startsWith(QLatin1String("[WARNING]")))
    parts_.log(line);
  else if (line != detail::FINISHED)
    parts_.append(line);
  if (line.startsWith(QLatin1String("[OK]")) || line.startsWith(QLatin1String("[ERROR]")) || skipped > 0)
    results_ << line;
  if (dlg_) dlg_->setLabelText(detail::strip_level_tag(line).left(200));
}

// Dismisses the progress dialog before a message box comes up, then sums up what
// on_deploy_status() collected.
void DeployFlow::on_deploy_finished() {
  dismiss_later(dlg_);
  const detail::DeploySummary s = detail::summarize_deploy(results_, hosts_, skipped_);
  // The marker is among the results only if the deployment returned normally. After an exception
  // its error line has already been logged, and no finishing line is added.
  if (results_.contains(detail::FINISHED)) parts_.append(s.finish_line);
  parts_.log(s.sink_line);
  if (s.warning)
    warn(parts_.window, s.box_title, s.box_text);
  else
    inform(parts_.window, s.box_title, s.box_text);
  // Done after a partly failed run too, since some hosts may be sharing their devices by then.
  if (parts_.poll_devices) parts_.poll_devices();
}

}  // namespace velmora::gui
