// The main window's road from a device target to a device tab: the one
// opening routine, device identities and the duplicate-device policy, adding
// and titling device tabs, saving a freshly connected device as a target,
// the saved-target actions (new, edit, delete, duplicate, open, the context
// menu, quick enter), the connect dialog and the actions on the current
// device tab.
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
#include "velmora/gui/toolkit/prompt.h"
#include "velmora/gui/window/session_dialog.h"
#include "velmora/state/settings.h"
#include "velmora/util/log.h"

namespace velmora::gui {

namespace {

using state::Identity;
using state::SavedTarget;
using state::TargetType;

bool is_network_serial(const QString& serial) { return detail::network_target(serial).host.has_value(); }

const QString TERMINAL_SUFFIX = QStringLiteral(" · Terminal");

}  // namespace

// ---------------------------------------------------------------------------
// Wiring.

void MainWindow::enable_opening() {
  ops_->provide(QStringLiteral("new_session"), [this] { new_session(); });
  ops_->provide(QStringLiteral("edit_session"), [this] { edit_session(); });
  ops_->provide(QStringLiteral("delete_session"), [this] { delete_session(); });
  ops_->provide(QStringLiteral("open_selected"), [this] { open_selected(); });
  ops_->provide(QStringLiteral("open_connect"), [this] { open_connect(); });
  ops_->provide(QStringLiteral("quick_enter"), [this] { quick_enter(); });
  ops_->provide(QStringLiteral("mirror_current"), [this] { mirror_current(); });
  ops_->provide(QStringLiteral("shot_current"), [this] { shot_current(); });
  ops_->provide_open_session([this](const SavedTarget& target, const QString& name) { open_session(target, name); });

  sidebar_->session_list()->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(sidebar_->session_list(), &QWidget::customContextMenuRequested, this,
          guard_slot([this](const QPoint& pos) { session_menu(pos); }));
}

// ---------------------------------------------------------------------------
// Saved-target actions.

void MainWindow::quick_enter() {
  for (int i = 0; i < sidebar_->session_list()->count(); ++i) {
    QListWidgetItem* item = sidebar_->session_list()->item(i);
    if (item->isHidden()) continue;
    sidebar_->session_list()->setCurrentItem(item);
    open_selected();
    return;
  }
  const QString text = sidebar_->quick()->text().trimmed();
  if (!text.isEmpty()) new_session(text);
}

QMenu* MainWindow::build_session_menu(const QPoint& pos) {
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  auto entry = [this, menu](const QString& text, const QString& icon_name, const QString& tone, auto slot) {
    QAction* action = menu->addAction(icon(icon_name, tone), text);
    connect(action, &QAction::triggered, this, guard_slot(slot));
    return action;
  };
  entry(QStringLiteral("New target…"), QStringLiteral("plus"), QStringLiteral("accent"), [this] { new_session(); });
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
  menu->popup(sidebar_->session_list()->viewport()->mapToGlobal(pos));
}

void MainWindow::new_session(const std::optional<QString>& prefill_host) {
  QPointer<SessionDialog> dialog = new SessionDialog(this, std::nullopt, server_.port);
  if (prefill_host) {
    dialog->mode()->setCurrentIndex(SessionDialog::Network);
    const HostPort hp = parse_host_port(*prefill_host);
    dialog->host()->setText(hp.host);
    if (hp.port) dialog->port()->setValue(static_cast<int>(*hp.port));
  }
  const bool accepted = dialog->exec() == QDialog::Accepted;
  if (!dialog || !accepted) return;
  const SavedTarget target = dialog->result_session();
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
  if (ask(this, QStringLiteral("Delete"), QStringLiteral("Delete '%1'?").arg(*name)) != QMessageBox::Yes) return;
  store_.remove(*name);
  refresh_sessions();
}

void MainWindow::duplicate_session() {
  const std::optional<QString> name = sidebar_->selected_name();
  if (!name) return;
  std::optional<SavedTarget> copy = store_.get(*name);
  if (!copy) return;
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
  open_session(store_.get(*name), *name);
}

void MainWindow::open_connect() {
  auto* dialog = new ConnectDialog(this, server_.port);
  std::optional<SavedTarget> target;
  if (dialog->exec() == QDialog::Accepted) target = dialog->session();
  dialog->deleteLater();
  if (!target) return;
  if (!target->name.trimmed().isEmpty()) {
    store_.save(*target);
    refresh_sessions();
  }
  QString label;
  for (const QString* field : {&target->name, &target->serial, &target->host, &target->adb_host}) {
    label = *field;
    if (!label.isEmpty()) break;
  }
  if (label.isEmpty()) label = QStringLiteral("device");
  open_session(*target, label);
}

// ---------------------------------------------------------------------------
// The opening routine.

Identity MainWindow::resolve_identity(const Identity& identity) const {
  if (identity.kind != TargetType::Usb || !identity.serial.isEmpty()) return identity;
  const Device* only = nullptr;
  int online = 0;
  for (const Device& d : live_devices_) {
    if (d.state != QStringLiteral("device")) continue;
    ++online;
    only = &d;
  }
  if (online != 1 || !only || only->serial.isEmpty() || is_network_serial(only->serial)) return identity;
  return Identity::usb(only->serial);
}

Identity MainWindow::tab_identity(const DeviceTab& tab) const {
  const Identity identity = tab.session().identity();
  // A target that names no serial (the only device here, or the only one
  // of another computer's server) is the device its handler reached, as
  // the connect dialog or a saved target with the serial names it.
  if (identity.kind != TargetType::Network && identity.serial.isEmpty() && tab.handler()) {
    const std::optional<QString> serial = tab.handler()->serial();
    if (serial && !serial->isEmpty())
      return identity.kind == TargetType::Usb ? Identity::usb(*serial)
                                              : Identity::remote(identity.host, identity.port, *serial);
  }
  return resolve_identity(identity);
}

void MainWindow::open_session(const std::optional<SavedTarget>& target, const QString& name) {
  SavedTarget checked;
  try {
    // Nothing: a saved row whose target is gone from the store.
    if (!target) throw std::invalid_argument("a saved target must be an object");
    SavedTarget record = *target;
    if (record.name.trimmed().isEmpty()) record.name = name.isEmpty() ? QStringLiteral("device") : name;
    checked = record.checked();
  } catch (const std::exception& error) {
    const QString why = QString::fromUtf8(error.what());
    warn(this, QStringLiteral("Invalid target"), why);
    log(QStringLiteral("[ERROR] cannot open '%1': %2").arg(name, why));
    return;
  }

  const Identity identity = resolve_identity(checked.identity());
  for (int i = 0; i < tabs_->count(); ++i) {
    auto* tab = qobject_cast<DeviceTab*>(tabs_->widget(i));
    if (!tab || tab->terminal_only()) continue;
    // The tab's target as saved, or the device it reached.
    if (tab_identity(*tab) == identity || resolve_identity(tab->session().identity()) == identity) {
      open_duplicate_device(i, checked, name);
      return;
    }
  }
  add_device_tab(checked, name);
}

void MainWindow::open_duplicate_device(int index, const SavedTarget& target, const QString& name) {
  QString action = settings::get_text(QStringLiteral("duplicate_device_action"), QStringLiteral("ask")).trimmed();
  if (action.isEmpty()) action = QStringLiteral("ask");
  if (action == QStringLiteral("ask")) {
    const QString text = QStringLiteral(
                             "'%1' already has a full Device Control tab.\n\nOpen an additional terminal session "
                             "with Android Shell, PowerShell and Command Prompt?\n\nYou can remember this choice in "
                             "Settings → Startup.")
                             .arg(name);
    action = ask(this, QStringLiteral("Device already open"), text, QMessageBox::Yes | QMessageBox::No,
                 QMessageBox::Yes) == QMessageBox::Yes
                 ? QStringLiteral("terminal")
                 : QStringLiteral("focus");
  }
  if (action == QStringLiteral("terminal")) {
    add_device_tab(target, name, true);
    return;
  }
  tabs_->setCurrentIndex(index);
  update_center();
  log(QStringLiteral("[INFO] '%1' is already open; focused its Device Control tab.").arg(name));
}

DeviceTab* MainWindow::add_device_tab(const SavedTarget& target, const QString& name, bool terminal_only) {
  auto* tab = new DeviceTab(target, nullptr, terminal_only);
  QPointer<DeviceTab> guard(tab);
  connect(tab, &DevicePage::log, this, guard_slot([this](const QString& line) { log(line); }));
  connect(tab, &DevicePage::trace, this, guard_slot([this](const QString& line) { log_trace(line); }));
  connect(tab, &DeviceTab::connected, this, guard_slot([this, guard] { auto_save_target(guard); }));
  connect(tab, &DevicePage::screen_active, this, guard_slot([this](bool on) { sidebar_->on_screen_active(on); }));
  connect(tab, &DevicePage::link_state_changed, this, guard_slot([this] { update_status(); }));
  connect(tab, &DevicePage::title_changed, this, guard_slot([this, guard, terminal_only](const QString& title) {
            if (guard) set_tab_title(guard, terminal_only ? title + TERMINAL_SUFFIX : title);
          }));

  const QString text = terminal_only ? name + TERMINAL_SUFFIX : name;
  const int index = tabs_->addTab(tab, terminal_only ? icon(QStringLiteral("terminal"), QStringLiteral("teal"))
                                                     : icon(QStringLiteral("smartphone"), QStringLiteral("green")),
                                  text);
  tabs_->setCurrentIndex(index);
  update_center();
  log(terminal_only ? QStringLiteral("Opening terminal session for '%1'…").arg(name)
                    : QStringLiteral("Opening '%1'…").arg(name));
  tab->start_connect();
  return tab;
}

void MainWindow::open_webcam_tab() {
  if (webcam_tab_) {
    tabs_->setCurrentWidget(webcam_tab_);
    return;
  }
  auto* panel = new CameraPanel(PageContext{});
  connect(panel, &TabPage::log, this, guard_slot([this](const QString& line) { log(line); }));
  webcam_tab_ = panel;
  const int index = tabs_->addTab(panel, icon(QStringLiteral("video"), QStringLiteral("red")), QStringLiteral("Webcam"));
  tabs_->setCurrentIndex(index);
  update_center();
  log(QStringLiteral("[OK] Opened the host Webcam (no device needed)."));
}

void MainWindow::set_tab_title(QWidget* tab, const QString& title) {
  const int index = tabs_->indexOf(tab);
  if (index >= 0) {
    auto* device = qobject_cast<DeviceTab*>(tab);
    const bool terminal = device && device->terminal_only();
    tabs_->setTabText(index, title);
    tabs_->setTabIcon(index, terminal ? icon(QStringLiteral("terminal"), QStringLiteral("teal"))
                                      : icon(QStringLiteral("smartphone"), QStringLiteral("green")));
  }
  update_status();
}

// ---------------------------------------------------------------------------
// Saving a freshly connected device.

std::optional<SavedTarget> detail::connected_target(const SavedTarget& session,
                                                   const std::optional<QString>& live_serial,
                                                   const QString& shown_name) {
  const QString serial =
      live_serial && !live_serial->trimmed().isEmpty() ? live_serial->trimmed() : session.serial.trimmed();

  SavedTarget record;  // named below
  QString address;
  QStringList vague;
  try {
    const NetworkTarget usb_network = network_target(serial);
    if (session.type == TargetType::Remote) {
      const QString host = session.adb_host.trimmed();
      if (host.isEmpty()) return std::nullopt;
      record = SavedTarget::remote(QString(), host, session.adb_port, serial);
      const QString server = format_host_port(host, PortValue(session.adb_port));
      address = serial.isEmpty() ? server : serial;
      vague = QStringList{host.toLower(), server.toLower()};
    } else if (session.type == TargetType::Network || usb_network.host) {
      QString host = session.type == TargetType::Network ? session.host : *usb_network.host;
      const long long port = session.type == TargetType::Network ? session.port : *usb_network.port;
      host = host.trimmed();
      if (host.startsWith(u'[')) host.remove(0, 1);
      if (host.endsWith(u']')) host.chop(1);
      host = host.trimmed();
      if (host.isEmpty()) return std::nullopt;
      record = SavedTarget::network(QString(), host, port);
      address = format_host_port(host, PortValue(port));
      vague = QStringList{host.toLower(), (QStringLiteral("[") + host + QStringLiteral("]")).toLower()};
    } else if (!serial.isEmpty()) {
      record = SavedTarget::usb(QString(), serial);
      address = serial;
    } else {
      return std::nullopt;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }

  QString name = shown_name.trimmed();
  const QString lowered = name.toLower();
  if (name.isEmpty() || PLACEHOLDER_NAMES().contains(lowered) || vague.contains(lowered)) name = address;
  record.name = name;
  return record;
}

void MainWindow::auto_save_target(const QPointer<DeviceTab>& tab) {
  if (closing_ || !tab || tab->session_closed() || !tab->handler()) return;
  if (!settings::get_bool(QStringLiteral("auto_save_targets"), true)) return;
  const QString shown = tab->title_label() ? tab->title_label()->text() : QString();
  const std::optional<SavedTarget> record = detail::connected_target(tab->session(), tab->handler()->serial(), shown);
  if (!record) return;
  const QString name = record->name;
  std::pair<QString, SavedTarget> outcome;
  try {
    outcome = store_.remember(*record, {tab->session().identity()});
  } catch (const std::exception& error) {
    const QString why = QString::fromUtf8(error.what());
    log(QStringLiteral("[WARNING] Could not add '%1' to Saved targets: %2").arg(name, why));
    log::Logger::get("velmora.gui").warning(QStringLiteral("could not save target '%1': %2").arg(name, why));
    return;
  }
  const QString saved = outcome.second.name;
  if (outcome.first == QStringLiteral("updated")) {
    refresh_sessions();
    log(QStringLiteral("[OK] Saved target '%1' now uses port %2").arg(saved, QString::number(outcome.second.port)));
  } else if (outcome.first == QStringLiteral("added")) {
    refresh_sessions();
    log(QStringLiteral("[OK] Saved target '%1'").arg(saved));
  }
}

// ---------------------------------------------------------------------------
// The current device tab.

DeviceTab* MainWindow::current_device_tab() const { return qobject_cast<DeviceTab*>(tabs_->currentWidget()); }

void MainWindow::mirror_current() {
  DeviceTab* tab = current_device_tab();
  if (!tab) {
    inform(this, QStringLiteral("Scrcpy"), QStringLiteral("Open a device first."));
    return;
  }
  tab->mirror();
}

void MainWindow::shot_current() {
  DeviceTab* tab = current_device_tab();
  if (!tab) {
    inform(this, QStringLiteral("Screenshot"), QStringLiteral("Open a device first."));
    return;
  }
  tab->screenshot();
}

}  // namespace velmora::gui
