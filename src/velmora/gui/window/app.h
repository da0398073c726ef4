#pragma once
// The desktop application's entry.
//
// - run(): the WinRM self-test switch (VELMORA_SELFTEST=winrm), else the
//   start-up sequence inside the failure report (crash.log, the native error
//   box "Velmora GUI failed to start" or standard error, exit code 1).
// - main(): the start-up sequence: application object, single-instance lock,
//   early adb server start, theme, debug log, error hooks, first-run marker,
//   sweep of stale scrollback files, the main window (built by the caller's
//   builder), the event loop, release of the lock.
// - exit_application(): what follows the event loop: a few seconds for the
//   closed tabs' final disconnects, every adb launcher stopped, the lock
//   released, the settings flushed, a scheduled restart started, then the
//   process ends without destroying statics under threads that still run.
//
// Unexpected errors never end the application: Application::notify hands an
// error escaping an event handler to the crash hooks (toolkit/error_hooks.h),
// which the start-up points at the main window.
#include <QApplication>
#include <QDateTime>
#include <QString>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include "velmora/gui/toolkit/error_hooks.h"

class QWidget;

namespace velmora::gui {

// The application object: every event it delivers is guarded, so an error
// escaping an event handler reaches the hook and the loop goes on.
class Application : public QApplication {
  Q_OBJECT
 public:
  Application(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// ---------------------------------------------------------------------------
// Start-up pieces.

inline constexpr const char* ALREADY_RUNNING_TITLE = "Velmora already running";
inline constexpr const char* ALREADY_RUNNING_TEXT =
    "Velmora is already open. Use the existing window instead of starting a second ADB tracker and device poller.";
inline constexpr const char* FATAL_TITLE = "Velmora GUI failed to start";
inline constexpr int FATAL_BOX_CHARS = 1800;
inline constexpr qint64 LOG_MAX_BYTES = 1000000;
inline constexpr int LOG_BACKUPS = 2;
inline constexpr qint64 STALE_LOG_SECONDS = 259200;  // three days
// How long the exit waits for the closed tabs' final disconnects.
inline constexpr std::chrono::milliseconds EXIT_WORK_WAIT{3000};

// Windows: the named mutex "Local\Velmora-GUI" decides; everywhere the lock
// file velmora-gui.lock in `dir` (stale after 10 s, 100 ms per try, one retry
// after removing a stale file). False (after the "already running" box) when
// another instance holds either; a lock file that cannot be used does not
// stop the start.
bool acquire_instance_lock(const QString& dir = user_dir());
// Unlocks the lock file and closes the mutex; a second call does nothing.
void release_instance_lock() noexcept;
bool holds_instance_lock() noexcept;
// The information box "Velmora already running" (prompt seam), blocking.
void show_already_running();

// Shows the main window maximised. On an X server where nothing carries the
// maximise out (no window manager: the window would keep its own 1240 px on
// a 1366 px screen, and a device tab's page row would scroll), the window
// takes its screen's available area itself once it is exposed without a
// frame around it.
void show_maximised(QWidget& window);

// The early adb server start: a thread that ensure_adb_server()s the
// application's adb with 2.5 s, unless the previous one still runs. Never
// waited for, never keeps the process alive.
void prewarm_adb_server() noexcept;
// True while the warm-up thread of this process runs.
bool prewarm_running() noexcept;

// The rotating debug log velmora.log in `dir` on the `velmora` logger at
// DEBUG (1,000,000 bytes, two backups); a second call adds none. False when
// it could not be set up (the application goes on without it).
bool install_app_logging(const QString& dir = user_dir()) noexcept;

// first-run-done in `dir` holding "1", written once; an existing one is
// neither read nor rewritten. Failures are ignored.
void first_run_tasks(const QString& dir = user_dir()) noexcept;

// Removes logs/velmora-*.log in `dir` that are empty or last modified more
// than three days before `now`.
void sweep_stale_logs(const QString& dir = user_dir(), const QDateTime& now = QDateTime::currentDateTime());

// ---------------------------------------------------------------------------
// The WinRM self-test: six offline probes of the WinRM client stack and an
// offline session build, for packaged builds whose output nobody sees.

struct SelftestProbe {
  QString name;
  std::function<void()> check;  // throws when the component does not work
};
struct WinrmSelftest {
  // The WinRM client first: when it fails, the session cannot be built.
  std::vector<SelftestProbe> components;
  std::function<void()> build_session;
};
WinrmSelftest winrm_selftest();
// "WINRM-SELFTEST: ALL OK | session-build OK" or "WINRM-SELFTEST: PROBLEMS ->
// " and the entries joined by " || ", to winrm-selftest.txt in `dir` and to
// standard error. 0 without problems, else 2.
int selftest_winrm(const WinrmSelftest& test = winrm_selftest(), const QString& dir = user_dir());

// The first `max_chars` characters of `text`, never splitting a character.
QString cut_at_char_boundary(const QString& text, int max_chars);

// The start-up failure report: the whole message to crash.log; its first
// 1,800 characters in the native box "Velmora GUI failed to start" (Windows),
// and where that box cannot be shown the whole message on standard error.
void fatal(const QString& message);

// ---------------------------------------------------------------------------
// The start-up sequence.

struct StartupParts {
  // Starts this computer's adb server early, once the lock is taken; may be
  // empty (a window that watches no server, tests).
  std::function<void()> prewarm_server = prewarm_adb_server;
  // Applies the saved theme to the application; may be empty.
  std::function<void(QApplication&)> apply_theme;
  // Builds the main window (the sequence shows it maximised) and gives the
  // log dock's append for the error hook.
  std::function<std::pair<QWidget*, std::function<void(const QString&)>>()> build_window;
};

// The start-up sequence; reuses an application object that already exists.
// 0 when another instance holds the lock; else the event loop's exit code.
// The lock is released when the loop ends, also by an error; errors before
// the loop pass to the caller.
int main(int& argc, char** argv, const StartupParts& parts);

// Whether VELMORA_SELFTEST asks for the WinRM self-test: exactly "winrm".
bool selftest_requested();

// The launcher: the self-test when VELMORA_SELFTEST is exactly "winrm";
// otherwise main() inside the failure report (1 after a failure).
int run(int& argc, char** argv, const StartupParts& parts);

// After the event loop: release the lock, write the settings' pending
// changes, then start the scheduled restart (`relaunch`, may be empty).
void finish_application(const std::function<void()>& relaunch) noexcept;
// The end of the process with `code`: up to EXIT_WORK_WAIT for the work
// parked with park_until_exit, stop_adb_launchers(), finish_application(),
// then the end without running static destructors or waiting for other
// threads that still run.
[[noreturn]] void exit_application(int code, const std::function<void()>& relaunch);
// The restart a self-update scheduled, started once (for exit_application).
void start_scheduled_restart();

}  // namespace velmora::gui
