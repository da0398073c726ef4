#pragma once
// Remote deployment from the main window: the dialog that collects the
// Windows hosts, the admin login and the options (with a WinRM connection
// test), the two workers that run the host services' deployment, and the
// window's flow around them (a progress window, the per-host status lines
// and the closing summary).
//
// The password travels from the dialog's field to the worker and, when
// Remember is ticked, to the operating system's credential store; it never
// reaches a status line, a setting or a progress text.
//
// UI thread only, except the workers' bodies. The workers are jobs that
// report through their handlers alone.
#include <QDialog>
#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <QStringList>
#include <functional>

#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/window/worker_slots.h"
#include "velmora/host/remote_deploy.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;

class QPushButton;
class QSpinBox;
class QToolButton;
class QWidget;

namespace velmora::gui {

// The host services' deployment over several hosts (remote_deploy::
// deploy_serve by default); the dialog and the window take another for tests.
using DeployServeFn = std::function<int(const QStringList& hosts, const QString& user, const QString& password,
                                        const remote_deploy::DeployOptions& options)>;
DeployServeFn engine_deploy_serve();

namespace detail {

// The host box's text: commas become line breaks, lines are trimmed, blank
// ones dropped; order and duplicates kept.
QStringList split_hosts(const QString& text);
// The line without a leading "[OK]", "[ERROR]", "[WARNING]" or "[INFO]" tag
// and the blanks after it (`with_info` off leaves "[INFO]" in place).
QString strip_level_tag(const QString& line, bool with_info = true);
// The number of hosts a "[WARNING] Skipped <n> host…" line names, else 0.
int skipped_hosts(const QString& line);

// What the deployment worker reports when its call returned.
extern const QString FINISHED;

// What a finished deployment tells the user.
struct DeploySummary {
  int ok = 0;
  int failed = 0;
  int missing = 0;
  QString sink_line;  // for the message sink
  // The finishing line of a run that returned, its level from the outcome:
  // OK when every host deployed, ERROR when none did, else WARNING.
  QString finish_line;
  QString box_title;
  QString box_text;
  bool warning = false;  // a warning box, else an information box
};
DeploySummary summarize_deploy(const QStringList& results, int hosts, int skipped);

}  // namespace detail

// The job of one WinRM connection test over the hosts: every line as its
// progress; its value is false when an unexpected error ended it (the crash
// hook has reported it).
Job<bool, QString>* deploy_test_worker(QStringList hosts, QString user, QString password, int port, bool use_ssl,
                                       DeployServeFn deploy);

// The job of one deployment over the hosts: every line as its progress,
// ending with "[OK] Remote deploy finished." or "[ERROR] remote deploy:
// <error>".
Job<void, QString>* deploy_worker(QStringList hosts, QString user, QString password, int port, bool update,
                                  bool use_ssl, DeployServeFn deploy);

class DeployDialog : public QDialog {
  Q_OBJECT
 public:
  struct Values {
    QStringList hosts;
    QString user;
    QString password;
    int port = 5037;
    bool update = true;
    bool use_ssl = false;
  };

  explicit DeployDialog(QWidget* parent, DeployServeFn deploy = {});
  ~DeployDialog() override;

  Values values() const;
  // Closing in any way lets a running test go: its lines reach no one.
  void done(int result) override;

  // The widgets, for tests and the screens.
  QPlainTextEdit* hosts_box() const { return hosts_; }
  QLineEdit* user_field() const { return user_; }
  QLineEdit* password_field() const { return password_; }
  QToolButton* show_button() const { return show_; }
  QCheckBox* remember_box() const { return remember_; }
  QSpinBox* port_box() const { return port_; }
  QCheckBox* update_box() const { return update_; }
  QCheckBox* ssl_box() const { return ssl_; }
  QPlainTextEdit* status_box() const { return status_; }
  QPushButton* test_button() const { return test_btn_; }
  QPushButton* deploy_button() const { return deploy_btn_; }
  QPushButton* cancel_button() const { return cancel_btn_; }
  bool test_running() const;

 private:
  // The first failing check's text, or nothing for a complete form.
  QString form_problem(const Values& v) const;
  void write_status(const QString& line);
  void run_test();
  void on_test_done();
  void on_deploy();
  void release_test();

  DeployServeFn deploy_;
  QPlainTextEdit* hosts_ = nullptr;
  QLineEdit* user_ = nullptr;
  QLineEdit* password_ = nullptr;
  QToolButton* show_ = nullptr;
  QCheckBox* remember_ = nullptr;
  QSpinBox* port_ = nullptr;
  QCheckBox* update_ = nullptr;
  QCheckBox* ssl_ = nullptr;
  QPlainTextEdit* status_ = nullptr;
  QPushButton* test_btn_ = nullptr;
  QPushButton* deploy_btn_ = nullptr;
  QPushButton* cancel_btn_ = nullptr;
  QPointer<Job<bool, QString>> test_;
};

// What the deployment flow needs of the main window.
struct DeployParts {
  QWidget* window = nullptr;
  std::function<void(const QString&)> log;     // the message sink
  std::function<void(const QString&)> append;  // the log dock alone
  WorkerSlots* workers = nullptr;              // the window's (its Deploy slot); own ones when null
  std::function<void()> poll_devices;          // one device scan
  // Runs the dialog modally and gives its result (tests fill and accept it).
  std::function<int(DeployDialog&)> exec_dialog;
  DeployServeFn deploy_serve;  // empty: the engine's
};

// The main window's "Deploy 'serve' to remote machines" flow.
class DeployFlow : public QObject {
  Q_OBJECT
 public:
  explicit DeployFlow(DeployParts parts, QObject* parent = nullptr);

  void deploy_serve_remote();
  void on_deploy_status(const QString& line);
  void on_deploy_finished();

  QProgressDialog* progress() const { return dlg_; }
  // Tests run the dialog themselves and give the deployment to run.
  void set_exec_dialog(std::function<int(DeployDialog&)> exec) { parts_.exec_dialog = std::move(exec); }
  void set_deploy_serve(DeployServeFn deploy) { parts_.deploy_serve = std::move(deploy); }
  const QStringList& results() const { return results_; }

 private:
  DeployParts parts_;
  WorkerSlots own_workers_;
  QPointer<QProgressDialog> dlg_;
  QStringList results_;
  int hosts_ = 0;
  int skipped_ = 0;
};

}  // namespace velmora::gui
