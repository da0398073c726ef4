/*
 * Puts an Android shell and two local shells into a tab widget whose tab bar is hidden, and
 * switches between them with a row of buttons repeated in each terminal's toolbar. A click goes
 * through set_current_index to the tab widget, whose currentChanged signal runs on_page_changed;
 * that checks the matching button in each row and moves the focus. Signals of the terminals are
 * passed up as the panel's own, while requests from the device tab go mainly to the Android
 * terminal. Once close_panel has set closed_, reconnects and pauses do nothing.
 */
#include "velmora/gui/pages/terminal/shell_panel.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "velmora/core/handler.h"
#include "velmora/gui/pages/terminal/android_shell_widget.h"
#include "velmora/gui/pages/terminal/ansi_console.h"
#include "velmora/gui/pages/terminal/local_shell_widget.h"
#include "velmora/gui/toolkit/animated_tab_widget.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/util/json.h"

namespace velmora::gui {

namespace {

// An entry's position in SHELLS is both its button id and its tab index. The strings are plain
// literals so that the table can be constexpr.
struct ShellEntry {
  const char* icon;
  const char* tone;
  const char* text;
};
// The switcher buttons, in page order.
constexpr ShellEntry SHELLS[] = {
    {"smartphone", "green", "Android"}, {"terminal", "blue", "PowerShell"}, {"terminal", "amber", "CMD"}};

}  // namespace

ShellPanel::ShellPanel(const PageContext& context, const QString& device_name, QWidget* parent) : TabPage(parent) {
  const std::shared_ptr<ADBHandler>& handler = context.handler;
  setObjectName(QStringLiteral("shellPanel"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // A null handler and a handler without a serial both give the local terminals an empty serial.
  const QString serial = handler ? handler->serial().value_or(QString()) : QString();
  auto* tabs = new AnimatedTabWidget(this, 125);
  subtabs_ = tabs;
  subtabs_->setObjectName(QStringLiteral("terminalTabs"));
  subtabs_->setDocumentMode(true);
  subtabs_->tabBar()->setDrawBase(false);
  // The Android shell opens when first shown: the tab tells it the prompt
  // its probe learned before that, so opening asks the device nothing.
  android_widget = new AndroidShellWidget(handler, device_name, context.facts, false, subtabs_);
  ps_widget = new LocalShellWidget(QStringLiteral("powershell"), serial, handler, subtabs_);
  cmd_widget = new LocalShellWidget(QStringLiteral("cmd"), serial, handler, subtabs_);
  // The order of these three calls fixes the indices 0, 1 and 2 that SHELLS and the button ids
  // rely on. Changing it here alone would make the buttons open the wrong page.
  subtabs_->addTab(android_widget, QStringLiteral("Android shell"));
  subtabs_->addTab(ps_widget, ps_widget->label());
  subtabs_->addTab(cmd_widget, QStringLiteral("Command Prompt"));
  layout->addWidget(subtabs_, 1);

  connect(android_widget, &AndroidShellWidget::log, this, &ShellPanel::log);
  connect(android_widget, &AndroidShellWidget::disconnected, this, &ShellPanel::disconnected);
  for (LocalShellWidget* local : {ps_widget, cmd_widget}) {
    connect(local, &LocalShellWidget::log, this, &ShellPanel::log);
    connect(local, &LocalShellWidget::adb_reboot_requested, this, &ShellPanel::adb_reboot_requested);
  }
  // What the tab hears of the terminals.
  connect(this, &ShellPanel::disconnected, this, &TabPage::shell_lost);
  connect(this, &ShellPanel::adb_reboot_requested, this, [this](const QString& mode) {
    // An empty mode becomes nullopt, and "Recovery" is passed on as "recovery".
    Q_EMIT local_reboot_asked(mode.isEmpty() ? std::nullopt : std::optional<QString>(mode.toLower()));
  });
  install_switchers();
  // Connected last, because the first addTab already makes page 0 current and on_page_changed
  // should not run while the panel is still being built.
  connect(subtabs_, &QTabWidget::currentChanged, this, &ShellPanel::on_page_changed);
}

ShellPanel::~ShellPanel() = default;

void ShellPanel::install_switchers() {
  subtabs_->tabBar()->hide();
  // Each page needs its own set of buttons, since its toolbar is hidden together with the page.
  // The page owns its group; switch_groups_ only points to it.
  const QList<TerminalWidgetBase*> pages{android_widget, ps_widget, cmd_widget};
  for (TerminalWidgetBase* page : pages) {
    auto* group = new QButtonGroup(page);
    group->setExclusive(true);
    QWidget* row_owner = page->switcher_row->parentWidget();
    for (int i = 0; i < static_cast<int>(std::size(SHELLS)); ++i) {
      auto* button = new QToolButton(row_owner);
      button->setObjectName(QStringLiteral("shellSwitch"));
      button->setCheckable(true);
      button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
      // Only entry 1 can differ from the table: with system_shell() set, it shows the widget's own
      // label, as its tab does.
      button->setText(i == 1 && ps_widget->system_shell() ? ps_widget->label() : QString::fromUtf8(SHELLS[i].text));
      button->setIcon(icon(QString::fromUtf8(SHELLS[i].icon), QString::fromUtf8(SHELLS[i].tone)));
      button->setToolTip(QStringLiteral("Switch to ") + subtabs_->tabText(i));
      button->setChecked(i == subtabs_->currentIndex());
      group->addButton(button, i);
      page->switcher_row->addWidget(button);
    }
    auto* line = new QFrame(row_owner);
    line->setObjectName(QStringLiteral("barSeparator"));
    line->setFrameShape(QFrame::VLine);
    line->setFixedWidth(1);
    page->switcher_row->addWidget(line);
    // idClicked is emitted for clicks and not for setChecked, so on_page_changed can check buttons
    // without coming back here.
    connect(group, &QButtonGroup::idClicked, this, &ShellPanel::set_current_index);
    switch_groups_ << group;
  }
}

void ShellPanel::on_page_changed(int index) {
  // The groups are exclusive, so checking one button clears the previous one. This also keeps the
  // rows in step when code, not a click, changed the page.
  for (QButtonGroup* group : switch_groups_)
    if (QAbstractButton* button = group->button(index)) button->setChecked(true);
  if (closed_) return;
  if (isVisible()) focus_terminal();
  if (AnsiConsole* console = term()) {
    QPointer<AnsiConsole> guarded = console;
    // Runs on a later pass of the event loop, after the page switch has finished. The timer is
    // dropped if the panel is destroyed first, and the QPointer covers a console deleted in the
    // meantime.
    QTimer::singleShot(0, this, [guarded] {
      if (guarded) guarded->pin_to_latest_if_following();
    });
  }
}

AnsiConsole* ShellPanel::term() const {
  if (auto* page = qobject_cast<TerminalWidgetBase*>(subtabs_->currentWidget()); page && page->term) return page->term;
  return android_widget->term;
}

int ShellPanel::current_index() const { return subtabs_->currentIndex(); }

void ShellPanel::set_current_index(int index) {
  // An index out of range is ignored. Choosing the page already shown emits no currentChanged, so
  // on_page_changed does not run.
  if (index >= 0 && index < subtabs_->count()) subtabs_->setCurrentIndex(index);
}

void ShellPanel::focus_terminal() {
  QWidget* current = subtabs_->currentWidget();
  if (current == android_widget)
    android_widget->focus_terminal();
  else if (auto* local = qobject_cast<LocalShellWidget*>(current))
    local->focus_terminal();
  else if (AnsiConsole* console = term())
    console->setFocus(Qt::OtherFocusReason);
}

void ShellPanel::reconnect() {
  if (closed_) return;
  // The index is read before the Android shell reopens and set again afterwards, so a user working
  // in a local terminal stays there. Focus is requested separately because an unchanged index
  // emits no signal.
  const int current = subtabs_->currentIndex();
  android_widget->reconnect(false);
  if (current >= 0 && current < subtabs_->count()) subtabs_->setCurrentIndex(current);
  if (isVisible()) focus_terminal();
}

void ShellPanel::pause_for_adb_restart() noexcept {
  if (closed_) return;
  android_widget->pause_for_adb_restart();
}

void ShellPanel::pause_for_device_reboot() {
  if (closed_) return;
  android_widget->pause_for_device_reboot();
  // A reboot, unlike an ADB restart, also resets the adb shell context of both local terminals.
  ps_widget->reset_adb_shell_context();
  cmd_widget->reset_adb_shell_context();
}

void ShellPanel::apply_prompt(bool is_root, const QString& identity) {
  android_widget->apply_prompt(is_root, identity);
}

void ShellPanel::expect_prompt() { android_widget->expect_prompt(); }

void ShellPanel::prompt_unavailable() { android_widget->prompt_unavailable(); }

// Feeds the widget's own info() back to it, so the identity is refreshed without new facts.
void ShellPanel::settle_identity() { android_widget->update_identity(android_widget->info()); }

void ShellPanel::closing() {
  // Only sets the flag; the terminals are closed by close_panel.
  if (android_widget) android_widget->set_closing(true);
}

void ShellPanel::watch_focus(QObject* watcher) {
  if (!watcher) return;
  for (TerminalWidgetBase* shell :
       {static_cast<TerminalWidgetBase*>(android_widget), static_cast<TerminalWidgetBase*>(ps_widget),
        static_cast<TerminalWidgetBase*>(cmd_widget)})
    if (shell && shell->term) shell->term->installEventFilter(watcher);
}

bool ShellPanel::save_output() {
  if (AnsiConsole* console = term()) console->save_output();
  return true;
}

void ShellPanel::close_panel() noexcept {
  if (closed_) return;
  // Set before the terminals close, so that a nested call returns at once and a page change during
  // closing moves no focus.
  closed_ = true;
  android_widget->close();
  ps_widget->close_panel();
  cmd_widget->close_panel();
}

void ShellPanel::take_focus() { focus_terminal(); }

void ShellPanel::facts_learnt(const DeviceFacts& facts, bool) { android_widget->update_identity(facts); }

}  // namespace velmora::gui
