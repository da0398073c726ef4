/*
 * Carries out the sidebar's actions on saved targets. The actions on an existing target start from
 * the sidebar's selected name, so code that picks a row must make it current before calling them.
 * Changes go to the store first and refresh_sessions() follows, so that the rows are rebuilt from
 * what was saved. Opening a target is left to the open_session hook, which receives the target and
 * the name to show.
 */
#include "velmora/gui/window/saved_target_actions.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QSpinBox>
#include <utility>

#include "velmora/config.h"
#include "velmora/gui/toolkit/error_hooks.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/prompter.h"
#include "velmora/gui/window/connect_dialog.h"
#include "velmora/gui/window/device_sidebar.h"
#include "velmora/gui/window/session_dialog.h"
#include "velmora/state/session_store.h"

namespace velmora::gui {

using state::SavedTarget;

SavedTargetActions::SavedTargetActions(SavedTargetHooks hooks, QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)) {}

// Hidden rows are passed over: with the first row hidden and the second visible, the second is
// opened. The typed text is used just when no row is visible, and blank text then does nothing.
void SavedTargetActions::quick_enter() {
  for (int i = 0; i < hooks_.sidebar->session_list()->count(); ++i) {
    QListWidgetItem* item = hooks_.sidebar->session_list()->item(i);
    if (item->isHidden()) continue;
    // open_selected() reads the sidebar's selection, so the row has to become current first.
    hooks_.sidebar->session_list()->setCurrentItem(item);
    open_selected();
    return;
  }
  const QString text = hooks_.sidebar->quick()->text().trimmed();
  if (!text.isEmpty()) new_session(text);
}

QMenu* SavedTargetActions::build_menu(const QPoint& pos) {
  auto* menu = new QMenu(hooks_.window);
  // popup() returns at once and no caller keeps the menu, so it frees itself when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  auto entry = [this, menu](const QString& text, const QString& icon_name, const QString& tone, auto slot) {
    QAction* action = menu->addAction(icon(icon_name, tone), text);
    connect(action, &QAction::triggered, this, guard_slot(slot));
    return action;
  };
  entry(QStringLiteral("New target…"), QStringLiteral("plus"), QStringLiteral("accent"), [this] { new_session(); });
  if (QListWidgetItem* item = hooks_.sidebar->session_list()->itemAt(pos)) {
    // The entries below act on the selected name, not on the clicked position. Without this, a
    // right click on one row could edit or delete another.
    hooks_.sidebar->session_list()->setCurrentItem(item);
    menu->addSeparator();
    entry(QStringLiteral("Open / Connect"), QStringLiteral("plug"), QStringLiteral("green"),
          [this] { open_selected(); });
    entry(QStringLiteral("Edit…"), QStringLiteral("edit"), QStringLiteral("blue"), [this] { edit_session(); });
    entry(QStringLiteral("Duplicate"), QStringLiteral("copy"), QStringLiteral("blue"), [this] { duplicate_session(); });
    menu->addSeparator();
    QAction* remove = entry(QStringLiteral("Delete"), QStringLiteral("trash"), QStringLiteral("danger"),
                            [this] { delete_session(); });
    remove->setProperty("tone", QStringLiteral("danger"));
  }
  return menu;
}

void SavedTargetActions::install_menu() {
  QListWidget* rows = hooks_.sidebar->session_list();
  rows->setContextMenuPolicy(Qt::CustomContextMenu);
  // The position arrives in the coordinates of the list's viewport, which is also what itemAt()
  // expects, so the viewport does the mapping to the screen.
  connect(rows, &QWidget::customContextMenuRequested, this, guard_slot([this, rows](const QPoint& pos) {
            QMenu* menu = build_menu(pos);
            menu->popup(rows->viewport()->mapToGlobal(pos));
          }));
}

void SavedTargetActions::new_session(const std::optional<QString>& prefill_host) {
  QPointer<SessionDialog> dialog = new SessionDialog(hooks_.window, std::nullopt, hooks_.local_port);
  if (prefill_host) dialog->prefill_network(*prefill_host);
  const bool accepted = dialog->exec() == QDialog::Accepted;
  // exec() runs a nested event loop in which the dialog can be destroyed, for instance along with
  // its parent. The guarded pointer is then null and nothing is saved. After a normal end the
  // dialog has merely scheduled its deletion, so its fields can still be read here.
  if (!dialog || !accepted) return;
  const SavedTarget target = dialog->result_session();
  hooks_.store->save(target);
  hooks_.refresh_sessions();
  hooks_.log(QStringLiteral("[OK] Saved target '%1'").arg(target.name));
}

void SavedTargetActions::edit_session() {
  const std::optional<QString> name = hooks_.sidebar->selected_name();
  if (!name) return;
  // When the store returns no target for the name, the dialog opens empty, as for a new one. After
  // a rename the result also carries the old name in previous_name.
  QPointer<SessionDialog> dialog = new SessionDialog(hooks_.window, hooks_.store->get(*name), hooks_.local_port);
  const bool accepted = dialog->exec() == QDialog::Accepted;
  if (!dialog || !accepted) return;
  hooks_.store->save(dialog->result_session());
  hooks_.refresh_sessions();
}

void SavedTargetActions::delete_session() {
  // The name is copied before the question is asked, so a selection that changes while the box is
  // open can't redirect the deletion.
  const std::optional<QString> name = hooks_.sidebar->selected_name();
  if (!name) return;
  if (ask(hooks_.window, QStringLiteral("Delete"), QStringLiteral("Delete '%1'?").arg(*name)) != QMessageBox::Yes)
    return;
  hooks_.store->remove(*name);
  hooks_.refresh_sessions();
}

void SavedTargetActions::duplicate_session() {
  const std::optional<QString> name = hooks_.sidebar->selected_name();
  if (!name) return;
  std::optional<SavedTarget> copy = hooks_.store->get(*name);
  if (!copy) return;
  // The copy differs from its source by name alone: "Pixel" is saved again as "Pixel (copy)" with
  // the same connection fields.
  copy->name = *name + QStringLiteral(" (copy)");
  hooks_.store->save(*copy);
  hooks_.refresh_sessions();
  hooks_.log(QStringLiteral("[OK] Duplicated '%1'").arg(*name));
}

void SavedTargetActions::open_selected() {
  const std::optional<QString> name = hooks_.sidebar->selected_name();
  if (!name) {
    inform(hooks_.window, QStringLiteral("Connect"), QStringLiteral("Select a target first."));
    return;
  }
  // The store's answer is passed on unchecked. It may be empty, and the hook's optional parameter
  // leaves that case to the opening routine.
  hooks_.open_session(hooks_.store->get(*name), *name);
}

void SavedTargetActions::open_connect() {
  auto* dialog = new ConnectDialog(hooks_.window, hooks_.local_port);
  std::optional<SavedTarget> target;
  // The target is copied out of the dialog before its deletion is scheduled, so the rest of the
  // method no longer depends on it.
  if (dialog->exec() == QDialog::Accepted) target = dialog->session();
  dialog->deleteLater();
  if (!target) return;
  // A name is what makes the target a saved one; with a blank name the connection is opened
  // without being stored.
  if (!target->name.trimmed().isEmpty()) {
    hooks_.store->save(*target);
    hooks_.refresh_sessions();
  }
  QString label;
  for (const QString* field : {&target->name, &target->serial, &target->host, &target->adb_host}) {
    label = *field;
    if (!label.isEmpty()) break;
  }
  if (label.isEmpty()) label = QStringLiteral("device");
  hooks_.open_session(*target, label);
}

}  // namespace velmora::gui
