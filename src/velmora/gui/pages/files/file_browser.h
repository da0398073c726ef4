#pragma once
// The Files page of a device tab: this PC on the left, the device on the
// right, Push and Pull between them, quick folders above, the transfer row
// below. Every listing, transfer and file operation runs on a worker; the
// device's listings, transfer plans, rename checks and editor loads wait
// for one of the tab's adb slots. Stale listings are dropped by generation
// counters; one device listing runs at a time, with one pending refresh.
//
// UI thread only; workers get copies of what they need and never touch the
// page.
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "velmora/gui/pages/tab_page.h"
#include "velmora/gui/toolkit/job.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace velmora {
class ADBHandler;
}

namespace velmora::gui {

class AdbGate;
class FileTableWidget;
class FileEditorDialog;
struct EditLoad;
namespace files_detail {
struct LocalListed;
struct RemoteListed;
}  // namespace files_detail

// One transfer: a push (PC source, exact device destination) or a pull.
struct TransferJob {
  QString source;
  QString destination;
  TransferDirection direction = TransferDirection::Push;
  // pull of a folder: the device links inside it that lead back into a
  // folder they are in, as the plan's search found them; the engine leaves
  // out what adb makes of them without searching again. Unset when the plan
  // made no search (or it failed): the engine then searches itself.
  std::optional<QStringList> skipped_links{};
};

// A transfer that failed: its direction and the line the queue's closing
// box shows for it ("push /home/a: adb push failed ...").
struct TransferFailure {
  TransferDirection direction = TransferDirection::Push;
  QString line;
};

// The box that tells a finished queue's failures: its title ("Push", "Pull",
// or "Transfers" when both failed) and its text, the first eight lines and
// then how many more the log holds.
std::pair<QString, QString> transfer_failures_box(const std::vector<TransferFailure>& failures);

// One push or pull through the handler, raising mode, as a job (not
// started): its value the destination the transfer reports, its progress
// each percentage on the way, its failure the transfer's error. Setting
// `stop`, from any thread, stops the transfer's adb child.
Job<QString, int>* make_transfer_job(std::shared_ptr<ADBHandler> handler, TransferJob job,
                                     std::shared_ptr<std::atomic<bool>> stop);

class FileBrowser : public TabPage {
  Q_OBJECT
 public:
  // The context's gate is the one its device jobs wait at (none: no waiting).
  FileBrowser(const PageContext& context, const QString& start_folder = QStringLiteral("/sdcard"),
              QWidget* parent = nullptr);
  ~FileBrowser() override;

  const QString& start_folder() const { return start_folder_; }
  // Idempotent teardown without waiting.
  void close_panel() noexcept override;
  bool closed() const { return closing_; }

  void refresh_local();
  void refresh_remote();
  void push_selected();
  void pull_selected();
  void cancel_transfers();

  FileTableWidget* local_table = nullptr;
  FileTableWidget* remote_table = nullptr;
  const QString& local_cwd() const { return local_cwd_; }
  const QString& remote_cwd() const { return remote_cwd_; }
  bool remote_failed() const { return remote_failed_; }
  // How many device listings this page started (for tests and the bench).
  int remote_listings_started() const { return remote_listings_; }
  bool transfer_running() const { return transfer_ != nullptr; }
  int queued_transfers() const { return static_cast<int>(queue_.size()); }
  QProgressBar* progress_bar() const { return progress_; }

  // Navigation.
  void navigate_local(const QString& path);
  void jump_remote(const QString& path);
  void up_local();
  void up_remote();

  // The pane operations (buttons, keys and context menus).
  void local_mkdir();
  void local_newfile();
  void local_copy();
  void local_paste();
  void local_rename();
  void local_delete();
  void remote_mkdir();
  void remote_newfile();
  void remote_copy();
  void remote_paste();
  void remote_rename();
  void remote_delete();
  void local_edit();
  void remote_edit();
  void local_edit_row(int row);
  void remote_edit_row(int row);

  // Planning and queueing, also used by drops and cross-pane pastes.
  void start_push(const QStringList& sources, const QString& folder);
  void start_pull(const QStringList& sources, const QString& folder);
  void start_remote_copy(const QStringList& sources, const QString& folder);
  void copy_local_into(const QStringList& sources, const QString& folder, const QString& label);
  void on_local_dropped(const QStringList& paths, bool from_pc, const QString& target);
  void on_remote_dropped(const QStringList& paths, bool from_pc, const QString& target);

  // The page's open editors.
  QList<FileEditorDialog*> editors() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  static QLabel* plain_label_hint(const QString& text, QWidget* parent);
  void build();
  // Runs `fn` as a job of the page (through the adb gate for a device job):
  // its value goes to `on_done`, its failure's text to `on_fail`, neither
  // once the page closes. Defined in file_browser_p.h.
  template <typename F>
  void job(F fn, typename Job<job_value_t<F>>::DoneHandler on_done, std::function<void(const QString&)> on_fail,
           bool device = false);
  void local_job(const QString& label, std::function<QStringList()> fn, const QString& error_title);
  QStringList selected_names(FileTableWidget* table, std::vector<bool>* dirs = nullptr) const;
  QStringList selected_local_paths() const;
  bool refuse_unsafe(FileTableWidget* table, const QStringList& names, const QString& title);
  bool check_new_name(const QString& name, const QString& title, bool local);
  std::optional<QString> local_dir_for_action(const QString& title);
  std::optional<QString> remote_dir_for_action(const QString& title);
  std::optional<QString> ask_name(const QString& title, const QString& label, const QString& value = {});

  void on_local_listed(int gen, const QString& path, files_detail::LocalListed listed);
  void on_local_failed(int gen, const QString& path, const QString& text);
  bool restart_pending_remote(int gen);
  void on_remote_listed(int gen, const QString& path, files_detail::RemoteListed listed);
  void on_remote_failed(const QString& path, const QString& text);
  void sync_drive();
  void on_f5();

  void run_shell_batch(const QList<QPair<QString, QString>>& commands, int timeout_s = 30);
  void report_errors(const QString& title, const QStringList& errors);
  bool ask_overwrite(const QStringList& collisions, const QString& where);
  void apply_transfer_plan(const QString& title, const QString& verb, const QString& folder,
                           const std::vector<TransferJob>& jobs, const QStringList& collisions,
                           const QStringList& errors, const QStringList& notes, const QString& where);
  void enqueue_transfers(const std::vector<TransferJob>& jobs, const QString& message);
  void process_queue();
  // `reason`: a failure's message without its error type.
  void on_transfer_finished(const FunctionThread* transfer, bool ok, const QString& message,
                            const QString& reason = {});
  void on_rename_checked(const QString& old_name, const QString& new_name, const QString& src, const QString& dst,
                         const CommandResult& result);

  void handle_edit_load(const QString& name, const EditLoad& loaded, std::function<void(const QString&)> write,
                        bool remote);
  void open_editor(const QString& name, const QString& path, const QString& text, const QString& ending, bool mixed,
                   std::function<void(const QString&)> write, bool remote);
  void release_editors();
  // The device load of `name` for the editor has ended (opened, refused or
  // failed): its "Fetching <name> for editing…" line leaves the toast and
  // the status bar.
  void fetch_ended(const QString& name);
  void context_menu(bool remote, const QPoint& pos);

  std::shared_ptr<ADBHandler> handler_;
  QString start_folder_;
  std::shared_ptr<AdbGate> adb_gate_;

  QString local_cwd_;
  QString remote_cwd_;
  int local_gen_ = 0;
  int remote_gen_ = 0;
  std::optional<QString> local_loading_path_;
  std::optional<QString> remote_loading_path_;
  bool ls_running_ = false;
  bool remote_refresh_pending_ = false;
  std::optional<QString> remote_shown_;
  bool remote_failed_ = false;
  bool loaded_remote_ = false;
  bool closing_ = false;
  int remote_listings_ = 0;
  JobList jobs_;
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);

  std::deque<TransferJob> queue_;
  // The running transfer's job, what it moves and what stops it.
  FunctionThread* transfer_ = nullptr;
  TransferJob transfer_job_;
  std::shared_ptr<std::atomic<bool>> transfer_stop_;
  const FunctionThread* cancelled_transfer_ = nullptr;
  // The transfers of this run of the queue that failed, one line each, for
  // the one warning shown when the run ends.
  std::vector<TransferFailure> transfer_failures_;

  QStringList clipboard_;
  QString clipboard_src_;
  // The unsafe names of the device listing each drag started from.
  QSet<QString> drag_unsafe_;
  QString drag_base_;

  QList<QPointer<FileEditorDialog>> editors_;

  QLineEdit* local_path_ = nullptr;
  QLineEdit* remote_path_ = nullptr;
  QComboBox* drives_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
};

}  // namespace velmora::gui
