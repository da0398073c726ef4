#pragma once
// A terminal on this computer, part of the Terminal page: PowerShell or
// Command Prompt on Windows, run in a LocalShellSession bound to the tab's
// device and shown in a console with its own prompt emulation off (the shell
// prints its prompt and echoes what it reads). Around the plain pipe it adds
// completion, tracking of the shell's folder, a nested `adb shell` with a
// device terminal and device completion, rewrites for interactive commands,
// a working Stop and the signal that a typed `adb reboot` of this device is
// on its way.
//
// Threads: every member runs on the UI thread; one ReaderThread per running
// shell reads it, and a replaced reader's batches are dropped. An ended
// shell's reader and its stop ladder are parked, never waited for.
#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <optional>

#include "velmora/gui/pages/terminal/ansi_console.h"
#include "velmora/gui/pages/terminal/terminal.h"
#include "velmora/gui/toolkit/job.h"

namespace velmora {
class ADBHandler;
class LocalShellSession;
}  // namespace velmora

namespace velmora::gui {

// The line rules of a local terminal, pure so that tables can test them.
namespace local_shell {

// The folder a local prompt at the end of `tail` names ("PS <folder>> " for
// PowerShell, "<drive>:\…>" for Command Prompt), whether or not it exists.
std::optional<QString> prompt_folder_at_end(const QString& tail, const QString& shell_type);
// A device prompt (":" or "/", then text, a blank, "$" or "#") at the end.
bool device_prompt_at_end(const QString& plain);
// A line starting "adb:", "adb.exe:" or "error:" (then a blank).
bool has_adb_error_line(const QString& plain);
// Command Prompt's first output without its version line and "(c)" lines.
QByteArray strip_cmd_banner(const QByteArray& batch);
// The reboot a typed line asks of the terminal's device: nothing when the
// line is no `adb reboot` of it, else the mode in lower case (empty for a
// normal reboot).
std::optional<QString> local_adb_reboot_mode(const QString& line, const QString& serial);
// "adb shell" and "adb -s|-t VALUE shell" with " -t -t" added; nothing for
// any other line.
std::optional<QString> nested_shell_command(const QString& line);
// PowerShell's `where` and the interactive interpreters' flags; nothing when
// the line stays.
std::optional<QString> interactive_rewrite(const QString& line, const QString& shell_type);
// Command Prompt's `ls` and `clear`; nothing when the line stays.
std::optional<QString> cmd_rewrite(const QString& line);

}  // namespace local_shell

class LocalShellWidget : public TerminalWidgetBase {
  Q_OBJECT
 public:
  static constexpr int ADB_INTERRUPT_WAIT_MS = 3000;
  static constexpr int TAIL_CHARS = 1024;

  // `shell_type` is "powershell" or "cmd"; `serial` the tab's device.
  explicit LocalShellWidget(const QString& shell_type = QStringLiteral("powershell"), const QString& serial = {},
                            std::shared_ptr<ADBHandler> handler = {}, QWidget* parent = nullptr);
  ~LocalShellWidget() override;

  const QString& shell_type() const { return shell_type_; }
  const QString& serial() const { return serial_; }
  // "PowerShell" or "Command Prompt"; off Windows the PowerShell page runs
  // this system's shell and is named by it ("bash").
  QString label() const;
  bool system_shell() const;
  // Whether this system has the shell (Command Prompt needs Windows).
  bool available() const;

  // Tests: the program run in place of the shell and the system rules it
  // follows (empty: the real shell of this system).
  QStringList argv_override;
  std::optional<bool> windows_override;
  // Tests: the adb the shell finds first (empty: the tab's or the application's).
  QString adb_path_override;

  // Starts the local shell once.
  void ensure_started();
  // ensure_started, then the console's focus.
  void focus_terminal();
  // The prompt the console re-draws after listing completion candidates.
  QString get_prompt() const;
  // Leaves a nested adb shell: local completion and prompt again.
  void reset_adb_shell_context();
  // Stop and Ctrl+C.
  void interrupt();
  // Restart shell: a new shell with its banner in a cleared console.
  void reopen();
  // Teardown, without waiting.
  void close_panel();
  void close() { close_panel(); }

  bool started() const { return started_; }
  bool running() const;
  const QString& shell_cwd() const { return shell_cwd_; }
  bool in_adb_shell() const { return in_adb_shell_; }
  const QString& adb_shell_cwd() const { return adb_shell_cwd_; }
  bool adb_interrupt_pending() const { return adb_interrupt_pending_; }
  const std::shared_ptr<LocalShellSession>& session() const { return session_; }
  QTimer* adb_interrupt_timer() const { return adb_interrupt_timer_; }

 Q_SIGNALS:
  // A typed `adb reboot [mode]` of this terminal's device, emitted before
  // the line reaches the shell: the mode in lower case, empty for a normal
  // reboot.
  void adb_reboot_requested(const QString& mode);

 protected:
  void announce_adb_restart() override;

 private:
  bool windows() const;
  void show_unavailable();
  void start_session(bool banner = true);
  void stop_session(bool interrupt);
  void on_data(ReaderThread* reader, const QVariant& batch);
  void on_closed(ReaderThread* reader);
  void follow_nested(const QString& raw_tail);
  void send(const QByteArray& bytes);
  void refuse_line();
  AnsiConsole::Completion local_complete(const QString& line);
  AnsiConsole::Completion adb_shell_complete(const QString& line);
  void enter_nested(const QString& command);
  void on_interrupt_watchdog();
  void reopen_adb_shell();
  void print_notice(const QString& text);

  QString shell_type_;
  QString serial_;
  QString shell_cwd_;
  bool started_ = false;
  bool in_adb_shell_ = false;
  QString adb_shell_command_;
  QString adb_shell_cwd_ = QStringLiteral("/");
  bool adb_answered_ = false;
  std::optional<QString> adb_reentry_cwd_;
  bool adb_interrupt_pending_ = false;
  bool adb_interrupt_heard_ = false;
  QTimer* adb_interrupt_timer_ = nullptr;
  bool strip_startup_banner_ = false;
  QString prompt_tail_;
  std::shared_ptr<LocalShellSession> session_;
  QPointer<ReaderThread> reader_;
  JobList jobs_;  // the stop ladders of ended shells
};

}  // namespace velmora::gui
