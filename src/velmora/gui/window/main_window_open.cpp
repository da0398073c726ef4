// The main window's opening operations (the road to a tab is the tab
// opener's, tab_opener.h) and the saved-target actions (new, edit, delete,
// duplicate, open, the context menu, quick enter) and the connect dialog.
//
// Errors raised by the target store while a dialog or menu saves are not
// caught here: every trigger runs through the window's guarded slots, which
// hand them to the application's reporter.
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QSpinBox>
#include <QTimer>
#include <stdexcept>

#include "velmora/config.h"
#include "velmora/core/handler.h"
#include "velmora/gui/window/connect_dialog.h"
#include "velmora/gui/device_tab/device_tab.h"
#include "velmora/gui/pages/camera/camera_panel.h"
#include "velmora/gui/toolkit/error_hooks.h"
#include "velmora/gui/toolkit/flowlayout.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/window/live_devices.h"
#include "velmora/gui/window/main_window.h"
#include "velmora/gui/window/operations.h"
#include "velmora/gui/window/tab_opener.h"
#include "velmora/gui/toolkit/prompt.h"
#include "velmora/gui/window/session_dialog.h"
#include "velmora/state/settings.h"
#include "velmora/util/log.h"

namespace velmora::gui {

namespace {

using state::SavedTarget;

}  // namespace

// ---------------------------------------------------------------------------
// Wiring.

void MainWindow::enable_opening() {
  // Until these run, every trigger with one of these names stays disabled. The lambda around
  // new_session() also fixes its argument to the default, so the dialog opens without a prefilled
  // host.
  ops_->provide(QStringLiteral("new_session"), [this] { new_session(); });
  ops_->provide(QStringLiteral("edit_session"), [this] { edit_session(); });
  ops_->provide(QStringLiteral("delete_session"), [this] { delete_session(); });
  ops_->provide(QStringLiteral("open_selected"), [this] { open_selected(); });
  ops_->provide(QStringLiteral("open_connect"), [this] { open_connect(); });
  ops_->provide(QStringLiteral("quick_enter"), [this] { quick_enter(); });
  ops_->provide(QStringLiteral("mirror_current"), [this] { opener_->mirror_current(); });
  ops_->provide(QStringLiteral("shot_current"), [this] { opener_->shot_current(); });
  // Kept apart from the named operations because it takes arguments. The live list asks for it
  // through ops_->open_session() on each activation, so live rows start to open as soon as this is
  // set.
  ops_->provide_open_session([this](const SavedTarget& target, const QString& name) { open_session(target, name); });

  // Without this policy the list never emits customContextMenuRequested, and the connection below
  // would stay silent.
  sidebar_->session_list()->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(sidebar_->session_list(), &QWidget::customContextMenuRequested, this,
          guard_slot([this](const QPoint& pos) { session_menu(pos); }));
}

// ---------------------------------------------------------------------------
// Saved-target actions.

void MainWindow::quick_enter() {
  // Takes the first row that is not hidden: with rows A, B and C and A hidden, Enter opens B. The
  // row is made current first because open_selected() works on the sidebar's selection.
  for (int i = 0; i < sidebar_->session_list()->count(); ++i) {
    QListWidgetItem* item = sidebar_->session_list()->item(i);
    if (item->isHidden()) continue;
    sidebar_->session_list()->setCurrentItem(item);
    open_selected();
    return;
  }
  // Reached only when no row is visible. The typed text then becomes the host of a new target;
  // blank text does nothing.
  const QString text = sidebar_->quick()->text().trimmed();
  if (!text.isEmpty()) new_session(text);
}

QMenu* MainWindow::build_session_menu(const QPoint& pos) {
  auto* menu = new QMenu(this);
  // The menu is shown without waiting for it, so it has to delete itself on closing; otherwise
  // each right-click would leave one more menu attached to the window.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  auto entry = [this, menu](const QString& text, const QString& icon_name, const QString& tone, auto slot) {
    QAction* action = menu->addAction(icon(icon_name, tone), text);
    connect(action, &QAction::triggered, this, guard_slot(slot));
    return action;
  };
  entry(QStringLiteral("New target…"), QStringLiteral("plus"), QStringLiteral("accent"), [this] { new_session(); });
  // Over empty space itemAt() gives null and the menu holds only the "New target…" entry. Over a
  // row, that row becomes current, since the entries act on the selection and not on the clicked
  // position.
  if (QListWidgetItem* item = sidebar_->session_list()->itemAt(pos)) {
    sidebar_->session_list()->setCurrentItem(item);
    menu->addSeparator();
    entry(QStringLiteral("Open / Connect"), QStringLiteral("plug"), QStringLiteral("green"), [this] { open_selected(); });
    entry(QStringLiteral("Edit…"), QStringLiteral("edit"), QStringLiteral("blue"), [this] { edit_session(); });
    entry(QStringLiteral("Duplicate"), QStringLiteral("copy"), QStringLiteral("blue"), [this] { duplicate_session(); });
    menu->addSeparator();
    QAction* remove = entry(QStringLiteral("Delete"), QStringLiteral("trash"), QStringLiteral("danger"),
                            [this] { delete_session(); });
    remove->setProperty("tone", QStringLiteral("danger"));
  }
  return menu;
}

void MainWindow::session_menu(const QPoint& pos) {
  QMenu* menu = build_session_menu(pos);
  // For a scroll area the requested position is in viewport coordinates, so it is mapped through
  // the viewport and not through the list itself.
  menu->popup(sidebar_->session_list()->viewport()->mapToGlobal(pos));
}

void MainWindow::new_session(const std::optional<QString>& prefill_host) {
  // exec() runs a nested event loop in which the dialog can be destroyed. The QPointer then reads
  // null, and the check after exec() returns before anything of the dialog or window is used.
  QPointer<SessionDialog> dialog = new SessionDialog(this, std::nullopt, server_.port);
  if (prefill_host) {
    dialog->mode()->setCurrentIndex(SessionDialog::Network);
    const HostPort hp = parse_host_port(*prefill_host);
    dialog->host()->setText(hp.host);
    // "bench:5555" fills both fields; "bench" alone leaves the port as the dialog set it.
    if (hp.port) dialog->port()->setValue(static_cast<int>(*hp.port));
  }
  const bool accepted = dialog->exec() == QDialog::Accepted;
  if (!dialog || !accepted) return;
  const SavedTarget target = dialog->result_session();
  // If saving throws, the row rebuild and the [OK] line are both skipped, so the log reports only
  // targets that were stored.
  store_.save(target);
  refresh_sessions();
  log(QStringLiteral("[OK] Saved target '%1'").arg(target.name));
}

void MainWindow::edit_session() {
  const std::optional<QString> name = sidebar_->selected_name();
  if (!name) return;
  QPointer<SessionDialog> dialog = new SessionDialog(this, store_.get(*name), server_.port);
  const bool accepted = dialog->exec() == QDialog::Accepted;
  if (!dialog || !accepted) return;
  store_.save(dialog->result_session());
  refresh_sessions();
}

void MainWindow::delete_session() {
  const std::optional<QString> name = sidebar_->selected_name();
  if (!name) return;
  // The name was copied before the question, so a selection that changes meanwhile cannot redirect
  // the deletion. Any answer but Yes keeps the target.
  if (ask(this, QStringLiteral("Delete"), QStringLiteral("Delete '%1'?").arg(*name)) != QMessageBox::Yes) return;
  store_.remove(*name);
  refresh_sessions();
}

void MainWindow::duplicate_session() {
  const std::optional<QString> name = sidebar_->selected_name();
  if (!name) return;
  std::optional<SavedTarget> copy = store_.get(*name);
  if (!copy) return;
  // Only the name changes; the other fields carry over. "bench" becomes "bench (copy)", and
  // duplicating that row gives "bench (copy) (copy)".
  copy->name = *name + QStringLiteral(" (copy)");
  store_.save(*copy);
  refresh_sessions();
  log(QStringLiteral("[OK] Duplicated '%1'").arg(*name));
}

void MainWindow::open_selected() {
  const std::optional<QString> name = sidebar_->selected_name();
  if (!name) {
    inform(this, QStringLiteral("Connect"), QStringLiteral("Select a target first."));
    return;
  }
  // The lookup may find nothing when the row outlived its target. That empty result is passed on
  // deliberately, with the name beside it, as open_session() accepts both.
  open_session(store_.get(*name), *name);
}

void MainWindow::open_connect() {
  auto* dialog = new ConnectDialog(this, server_.port);
  std::optional<SavedTarget> target;
  if (dialog->exec() == QDialog::Accepted) target = dialog->session();
  dialog->deleteLater();
  if (!target) return;
  // A name is what makes a connection permanent: with a blank one the target is opened but not
  // stored.
  if (!target->name.trimmed().isEmpty()) {
    store_.save(*target);
    refresh_sessions();
  }
  QString label;
  // The first non-empty field wins, so an unnamed target with a serial is shown by its serial. If
  // all four are empty, the fallback below applies.
  for (const QString* field : {&target->name, &target->serial, &target->host, &target->adb_host}) {
    label = *field;
    if (!label.isEmpty()) break;
  }
  if (label.isEmpty()) label = QStringLiteral("device");
  open_session(*target, label);
}

}  // namespace velmora::gui
