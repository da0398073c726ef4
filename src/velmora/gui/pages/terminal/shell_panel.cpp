#include "velmora/gui/pages/terminal/shell_panel.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "velmora/gui/pages/terminal/android_shell.h"
#include "velmora/gui/pages/terminal/console.h"
#include "velmora/gui/pages/terminal/local_terminal.h"

namespace velmora::gui {

ShellPanel::ShellPanel(std::shared_ptr<ADBHandler> handler, const QString& device_name, const util::Json& info,
                       QWidget* parent)
    : TabPage(parent) {
  setObjectName(QStringLiteral("shellPanel"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);

  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("pageToolbar"));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(8, 4, 8, 4);
  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  const QStringList names{QStringLiteral("Android shell"), QStringLiteral("PowerShell"),
                          QStringLiteral("Command Prompt")};
  for (int i = 0; i < names.size(); ++i) {
    auto* button = new QToolButton(bar);
    button->setText(names[i]);
    button->setCheckable(true);
    button->setChecked(i == 0);
    group->addButton(button, i);
    row->addWidget(button);
  }
  row->addStretch(1);
  layout->addWidget(bar);

  stack_ = new QStackedWidget(this);
  android_widget = new AndroidShellWidget(std::move(handler), device_name, info, true, stack_);
  ps_widget = new LocalShellWidget(QStringLiteral("PowerShell"), stack_);
  cmd_widget = new LocalShellWidget(QStringLiteral("Command Prompt"), stack_);
  stack_->addWidget(android_widget);
  stack_->addWidget(ps_widget);
  stack_->addWidget(cmd_widget);
  layout->addWidget(stack_, 1);
  connect(group, &QButtonGroup::idClicked, this, &ShellPanel::set_current_index);
  connect(stack_, &QStackedWidget::currentChanged, this, [group](int index) {
    if (auto* button = group->button(index)) button->setChecked(true);
  });

  connect(android_widget, &AndroidShellWidget::log, this, &ShellPanel::log);
  connect(android_widget, &AndroidShellWidget::disconnected, this, &ShellPanel::disconnected);
  for (LocalShellWidget* local : {ps_widget, cmd_widget}) {
    connect(local, &LocalShellWidget::log, this, &ShellPanel::log);
    connect(local, &LocalShellWidget::adb_reboot_requested, this, &ShellPanel::adb_reboot_requested);
  }
}

ShellPanel::~ShellPanel() = default;

AnsiConsole* ShellPanel::term() const {
  switch (stack_->currentIndex()) {
    case 1:
      return ps_widget->term;
    case 2:
      return cmd_widget->term;
    default:
      return android_widget->term;
  }
}

int ShellPanel::current_index() const { return stack_->currentIndex(); }

void ShellPanel::set_current_index(int index) {
  if (index >= 0 && index < stack_->count()) stack_->setCurrentIndex(index);
}

void ShellPanel::focus_terminal() {
  if (AnsiConsole* console = term()) console->setFocus(Qt::OtherFocusReason);
}

void ShellPanel::reconnect() {
  if (closed_) return;
  android_widget->reconnect();
  if (isVisible()) focus_terminal();
}

void ShellPanel::pause_for_adb_restart() noexcept {
  if (closed_) return;
  android_widget->pause_for_adb_restart();
}

void ShellPanel::pause_for_device_reboot() {
  if (closed_) return;
  android_widget->pause_for_device_reboot();
  ps_widget->reset_adb_shell_context();
  cmd_widget->reset_adb_shell_context();
}

bool ShellPanel::save_output() {
  if (AnsiConsole* console = term()) console->save_output();
  return true;
}

void ShellPanel::close_panel() noexcept {
  if (closed_) return;
  closed_ = true;
  android_widget->close();
  ps_widget->close();
  cmd_widget->close();
}

}  // namespace velmora::gui
