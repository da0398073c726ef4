#pragma once
// The Terminal page of a device tab: the Android terminal of the tab's
// device and the local PowerShell and Command Prompt terminals, one shown
// at a time. UI thread only.
#include <QList>
#include <QString>
#include <memory>

#include "velmora/gui/pages/page_context.h"
#include "velmora/gui/pages/shell_control.h"
#include "velmora/gui/pages/tab_page.h"

class QButtonGroup;
class QTabWidget;

namespace velmora {
class ADBHandler;
}

namespace velmora::gui {

class AndroidShellWidget;
class AnsiConsole;
class LocalShellWidget;

class ShellPanel : public TabPage, public ShellControl {
  Q_OBJECT
 public:
  // `device_name` is the friendly device name; the context's facts are the
  // quick identity (possibly none). The Android shell opens when first shown.
  ShellPanel(const PageContext& context, const QString& device_name, QWidget* parent = nullptr);
  ~ShellPanel() override;

  AndroidShellWidget* android_widget = nullptr;
  LocalShellWidget* ps_widget = nullptr;
  LocalShellWidget* cmd_widget = nullptr;

  // The current sub-terminal's console.
  AnsiConsole* term() const;
  // Gives keyboard focus to the current sub-terminal.
  void focus_terminal();
  // Reopens the Android shell without taking the focus from a local
  // terminal; focuses the current terminal when the page is visible.
  void reconnect();
  // Quiet pauses of the Android shell, with their notice.
  void pause_for_adb_restart() noexcept override;
  void pause_for_device_reboot() override;
  // What the device tab asks of its Android terminal (shell_control.h).
  void apply_prompt(bool is_root, const QString& identity) override;
  void expect_prompt() override;
  void prompt_unavailable() override;
  void settle_identity() override;
  void reopen_shell() override { reconnect(); }
  void closing() override;
  // `watcher` filters the events of the three consoles: a console taking
  // the focus takes the keyboard from the device screen.
  void watch_focus(QObject* watcher);
  // Closes all three terminals without waiting.
  void close_panel() noexcept override;
  // The current sub-terminal takes the focus.
  void take_focus() override;
  // The Android terminal shows the device's details.
  void facts_learnt(const DeviceFacts& facts, bool automotive) override;
  // Runs the current sub-terminal's save flow.
  bool save_output() override;

  // Index of the current sub-terminal: 0 Android, 1 PowerShell, 2 Command Prompt.
  int current_index() const;
  void set_current_index(int index);
  // The inner tab widget (`terminalTabs`) and one switcher group per
  // sub-terminal's toolbar.
  QTabWidget* subtabs() const { return subtabs_; }
  const QList<QButtonGroup*>& switch_groups() const { return switch_groups_; }

 Q_SIGNALS:
  // The Android shell's stream ended while it was neither closing nor paused.
  void disconnected();
  // A local terminal passed `adb reboot [mode]` on to its shell: the mode in
  // lower case, empty for a normal reboot.
  void adb_reboot_requested(const QString& mode);

 private:
  void install_switchers();
  void on_page_changed(int index);

  QTabWidget* subtabs_ = nullptr;
  QList<QButtonGroup*> switch_groups_;
  bool closed_ = false;
};

}  // namespace velmora::gui
