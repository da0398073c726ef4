#pragma once
// The main window's flows that keep adb and scrcpy present and current in
// the managed tool cache, update the program itself, and repair the desktop
// shortcuts: the start-up tools check, the update command, the explicit
// download, the quiet update check after launch and the shortcut repair.
//
// Downloads started here never install an archive whose checksum cannot be
// verified.
//
// UI thread only, except the workers' bodies. Every worker is a job that
// lives in one of the window's worker slots and reports through its
// handlers alone; the window's close cuts those and parks the workers.
#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <functional>
#include <optional>
#include <variant>

#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/window/worker_slots.h"
#include "velmora/host/desktop_launch.h"
#include "velmora/tools/provision.h"
#include "velmora/tools/update.h"

class QWidget;

namespace velmora::gui {

// A tools task's progress: the percent done, or the tool a fetch now
// downloads.
using ToolsProgress = std::variant<int, QString>;

// A tools task that failed as a whole (network, disk, a refused archive):
// the reason, which the flows show as the "download" error.
struct ToolsFailure {
  QString text;
};
// What one tools task hands to the UI thread: the engine's record of the
// mode that ran, or the failure.
using ToolsRecord = std::variant<EnsureRecord, FetchRecord, UpgradeRecord, ToolsFailure>;

// The job of one tools task: "ensure" (the one-time automatic download),
// "upgrade" (newer upstream versions only) or anything else, a "fetch" of
// both tools. Its value is the record; none when an unexpected error ended
// it (the crash hook has reported it).
Job<std::optional<ToolsRecord>, ToolsProgress>* tools_task_worker(const QString& mode = QStringLiteral("fetch"),
                                                                  bool force = false);

// The self-update's job: the package installer, the fresh tool refresh,
// each step's line as progress; the update's record (a failure of the
// update as a whole is a record without `ok`, its text the error), none
// when an unexpected error ended it.
Job<std::optional<update::UpgradeResult>, QString>* self_update_worker();

// The update check's job: the newer version's text, or "" (none, or any
// failure); `cached` asks the package index at most once a day.
Job<QString>* update_check_worker(bool cached = false);
// The update command's fresh check: the index's newest version when the
// index gave one, else why no version could be read.
struct AppCheck {
  QString latest;
  QString error;
};
Job<AppCheck>* app_check_worker();
// The shortcut repair's job: [location, exists] pairs, only for locations
// that were missing or failed; empty on any failure.
Job<desktop::ShortcutReport>* shortcut_worker(bool force = false);

namespace detail {

// The "[OK] <tool>: installed … · latest …" dock line of one tool's check.
QString check_line(const QString& tool, const ToolVersionCheck& check);
// The custom adb that takes precedence over a downloaded one: VELMORA_ADB
// when set and not empty, else the trimmed adb_path setting ("" for none).
QString custom_adb();

}  // namespace detail

// What the tools flows need of the main window.
struct ToolsParts {
  QWidget* window = nullptr;
  std::function<void(const QString&)> log;     // the message sink
  std::function<void(const QString&)> append;  // the log dock alone
  // The window's worker slots (ToolsDownload, UpdateCheck, SelfUpdate,
  // QuietUpdate, Shortcuts); the flows keep their own when none is lent.
  WorkerSlots* workers = nullptr;
  std::function<void()> stop_poll_timer;
  std::function<void()> start_poll_timer;
  std::function<void()> begin_adb_startup;
  std::function<bool()> closing;
  // The self-update's end: the window's normal close, then the exit.
  std::function<void()> close_window;
  std::function<void()> quit;
  QString version;  // the running version the messages show
};

class ToolsFlows : public QObject {
  Q_OBJECT
 public:
  explicit ToolsFlows(ToolsParts parts, QObject* parent = nullptr);

  void check_tools();
  void upgrade_tools_gui();
  void upgrade_after_appcheck(const AppCheck& answer);
  bool start_tools_task(const QString& mode, const QString& text, const QString& title,
                        std::function<void(const ToolsRecord&)> handler, bool force = false, bool stages = false);
  void run_tools(const QString& mode, const QString& label, bool force = false);
  void upgrade_tools_only();
  // `mode` is the task's mode: after the start-up's "ensure", a working adb
  // (a system one, say) spares the user the "Download failed" box.
  void tools_done(const ToolsRecord& result, const QString& mode = QStringLiteral("fetch"));
  void upgrade_done(const ToolsRecord& result);
  void quiet_update_check();
  void on_quiet_update(const QString& latest);
  void ensure_shortcuts();
  void on_shortcuts(const desktop::ShortcutReport& report);
  void do_self_update(const QString& latest);
  void on_self_update_done(const update::UpgradeResult& result);

  QProgressDialog* tools_dialog() const { return dlg_; }
  QProgressDialog* update_dialog() const { return upd_dlg_; }
  // Whether the self-update runs on this copy (the standalone executable
  // cannot update itself); tests set it.
  void set_can_self_update(std::function<bool()> can) { can_self_update_ = std::move(can); }
  // What follows the window's close after a successful self-update (the
  // application's quit by default); tests observe it.
  void set_quit(std::function<void()> quit) { parts_.quit = std::move(quit); }

 private:
  void log(const QString& line) const;
  void append(const QString& line) const;
  WorkerSlots& workers() const;
  void close_tools_dialog();

  ToolsParts parts_;
  WorkerSlots own_workers_;
  std::function<bool()> can_self_update_;
  QPointer<QProgressDialog> dlg_;
  QPointer<QProgressDialog> upd_dlg_;
};

}  // namespace velmora::gui
