#pragma once
// The Android terminal of a device tab: one interactive `adb shell` opened
// as a plain pipe (no device terminal) and read by a reader thread into the
// console, which edits each line locally, draws an emulated device prompt
// and sends the whole line on Enter.
//
// The stream's end is reported as `disconnected` only when it was not
// expected: not while the widget is closing, and not after a pause (adb
// restart, device reboot), which closes the stream quietly. `reconnect`
// opens it again. Stop (Ctrl+C) closes the stream and opens a fresh shell in
// the same folder; a reconnected shell is taken there too. After a line that
// may have changed the folder the shell is asked for its folder down the
// same stream (FolderQuery), so the prompt names the folder the shell is in
// whatever form the line took; the answer never reaches the console.
//
// Threads: every member runs on the UI thread. The shell opens on its
// reader's thread, before it reads; closing a session runs on a job, so
// Stop, Restart shell and close never wait on the UI thread. Batches of a
// replaced reader are dropped. The completion and prompt queries run on
// workers of their own.
#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <memory>
#include <mutex>

#include "velmora/gui/pages/page_context.h"
#include "velmora/gui/pages/terminal/ansi_console.h"
#include "velmora/gui/pages/terminal/prompt_query.h"
#include "velmora/gui/pages/terminal/shell_stream.h"
#include "velmora/gui/pages/terminal/terminal.h"
#include "velmora/gui/toolkit/job.h"

namespace velmora {
class ADBHandler;
class ShellSession;
}  // namespace velmora

namespace velmora::gui {

class AndroidShellWidget : public TerminalWidgetBase {
  Q_OBJECT
 public:
  // Waits that tests shorten.
  struct Intervals {
    int banner_wait_ms = 2500;
  };
  static Intervals& intervals();

  // `device_name` is the name the tab gives; `info` the device details
  // record (possibly only the quick identity). `start` opens the shell at
  // once; otherwise it opens when first shown.
  AndroidShellWidget(std::shared_ptr<ADBHandler> handler, const QString& device_name, const DeviceFacts& info = {},
                     bool start = true, QWidget* parent = nullptr);
  ~AndroidShellWidget() override;

  // Opens the shell unless it was started before, the widget is closing or
  // there is no handler.
  void start_shell();
  void ensure_started() { start_shell(); }
  void focus_terminal();
  // Whether the shell was ever opened (asked for).
  bool shell_started() const { return started_; }
  // Whether a session is open now (opened and not yet ended or closed).
  bool shell_open() const { return session_open_; }
  // False once the stream ended unexpectedly or was paused, until it opens
  // again.
  bool alive() const { return term->is_alive(); }
  bool paused() const { return paused_; }

  // The device details; a banner still waiting for them is shown now, and
  // a prompt on screen takes a codename that was not known before.
  void update_identity(const DeviceFacts& info);
  const DeviceFacts& info() const { return info_; }

  // The prompt will come from the tab's probe: opening starts no query.
  void expect_prompt();
  bool prompt_pending() const { return prompt_state_ == PromptState::Pending; }
  // The probe's answer; an empty identity counts as prompt_unavailable.
  void apply_prompt(bool is_root, const QString& identity);
  // Only while pending: back to unknown, and a query when a session exists.
  void prompt_unavailable();
  // "user@host$ " (or "# " for root) once the device told its identity,
  // else empty.
  QString prompt() const;

  // Stop (the button and Ctrl+C): closes the stream, says "^C  — stopped",
  // opens a fresh shell and takes it back to the working folder.
  void interrupt();
  // "Restarting Android shell…", then Stop.
  void restart_shell();
  // Reopens the stream after a loss or a pause.
  void reconnect(bool focus = true);
  // Closes the stream quietly with "  ↻  <reason> — this shell will
  // reconnect automatically.". Nothing while closing or never started.
  void pause(const QString& reason);
  void pause_for_device_reboot() { pause(QStringLiteral("Device rebooting")); }
  void pause_for_adb_restart() { pause(QStringLiteral("ADB server restarting")); }
  // Teardown: closes the stream without waiting and discards the history.
  void close();
  void close_panel() { close(); }

  // The two-line welcome box (colours included).
  // Within `columns` when given (the console's width): a long device name
  // is elided, then the details line.
  QString welcome_banner(int columns = 0) const;

 Q_SIGNALS:
  // The stream ended while the widget was neither closing nor paused.
  void disconnected();
  // A prompt answer changed the identity.
  void prompt_changed(const QString& prompt);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  enum class PromptState { Unknown, Pending, Known };

  void open(bool focus = true);
  void close_stream();
  void send(const QByteArray& bytes);
  void write(const QByteArray& bytes);
  void return_to_folder(const QString& folder);
  void deliver(const QByteArray& bytes);
  void take_real_folder(const QString& folder);
  AnsiConsole::Completion complete(const QString& line);
  void on_opened(detail::ShellStream* stream, const QString& error);
  void on_closed(detail::ShellStream* stream);
  void run_prompt_query();
  void answer_prompt(bool is_root, const QString& identity);
  QString prompt_identity() const;
  void show_banner_and_prompt();

  QString device_name_;
  DeviceFacts info_;
  QPointer<detail::ShellStream> reader_;
  QPointer<Job<PromptAnswer>> prompt_thread_;
  JobList jobs_;
  QList<QByteArray> pending_input_;  // typed while the session opens
  FolderQuery folder_query_;         // the current stream's folder answers
  bool started_ = false;
  bool opening_ = false;
  bool session_open_ = false;
  // The last line sent ends the shell ("exit", "exit N", "logout", or
  // end of input): its end is the user's, not a lost device.
  bool ended_by_user_ = false;
  bool paused_ = false;
  bool banner_shown_ = false;
  bool banner_pending_ = false;
  bool banner_waited_ = false;
  PromptState prompt_state_ = PromptState::Unknown;
  bool prompt_root_ = false;
  QString prompt_id_;
};

}  // namespace velmora::gui
