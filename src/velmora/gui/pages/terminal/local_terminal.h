#pragma once
// A terminal on this computer (PowerShell or Command Prompt on Windows),
// part of the Terminal page. Not in this build: the widget says so and runs
// no shell. UI thread only.
#include <QString>
#include <QWidget>

namespace velmora::gui {

class AnsiConsole;

class LocalShellWidget : public QWidget {
  Q_OBJECT
 public:
  // `kind` names the shell ("PowerShell", "Command Prompt").
  explicit LocalShellWidget(const QString& kind, QWidget* parent = nullptr);

  const QString& kind() const { return kind_; }
  // Forgets which device a typed `adb shell` entered, so that completion and
  // prompt are local again.
  void reset_adb_shell_context();
  // Ends the terminal without waiting.
  void close();

  AnsiConsole* term = nullptr;

 Q_SIGNALS:
  void log(const QString& line);
  // A typed `adb reboot [mode]` for this terminal's device: the mode in
  // lower case, empty for a normal reboot.
  void adb_reboot_requested(const QString& mode);

 private:
  QString kind_;
};

}  // namespace velmora::gui
