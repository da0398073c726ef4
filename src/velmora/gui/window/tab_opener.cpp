/*
 * Opens device tabs and the webcam tab, and saves a device once it has connected. open_session()
 * checks the target, works out which device it means, and either adds a tab or, if a full tab
 * already has that device, leaves the choice to open_duplicate_device(). add_device_tab() ties the
 * tab's signals to the hooks and then starts connecting; the connected signal leads to
 * auto_save_target(), which stores what connected_target() makes of the session. forget() has to
 * hear of a closed webcam tab so that a new one can be opened.
 */
#include "velmora/gui/window/tab_opener.h"

#include <QPointer>
#include <QTabWidget>
#include <stdexcept>
#include <utility>

#include "velmora/config.h"
#include "velmora/core/handler.h"
#include "velmora/gui/device_tab/device_tab.h"
#include "velmora/gui/pages/camera/camera_panel.h"
#include "velmora/gui/toolkit/error_hooks.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/plain_text.h"
#include "velmora/gui/toolkit/prompter.h"
#include "velmora/gui/window/main_window.h"
#include "velmora/state/session_store.h"
#include "velmora/state/settings.h"
#include "velmora/util/log.h"

namespace velmora::gui {

namespace {

using state::Identity;
using state::SavedTarget;
using state::TargetType;

// A device attached over the network has its host and port as its adb serial, so a host found
// there tells it from one on USB.
bool is_network_serial(const QString& serial) { return detail::network_target(serial).host.has_value(); }

const QString TERMINAL_SUFFIX = QStringLiteral(" · Terminal");

}  // namespace

TabOpener::TabOpener(TabOpenerHooks hooks, QObject* parent) : QObject(parent), hooks_(std::move(hooks)) {}

// Compares the pointer and nothing else, so it can be called for a tab of any kind.
void TabOpener::forget(QWidget* tab) {
  if (tab == webcam_tab_) webcam_tab_ = nullptr;
}

// ---------------------------------------------------------------------------
// The opening routine.

Identity TabOpener::resolve_identity(const Identity& identity) const {
  // Only a USB identity without a serial is open: it means whichever device is attached. Every
  // other identity comes back as it is.
  if (identity.kind != TargetType::Usb || !identity.serial.isEmpty()) return identity;
  const Device* only = nullptr;
  int online = 0;
  for (const Device& d : hooks_.live_devices()) {
    if (d.state != QStringLiteral("device")) continue;
    ++online;
    only = &d;
  }
  // The serial is filled in only when there is no choice to make. One ready device beside an
  // offline one counts as 1 and is taken; two ready devices count as 2, and the identity stays
  // without a serial, as it does when the only ready device is a network one.
  if (online != 1 || !only || only->serial.isEmpty() || is_network_serial(only->serial)) return identity;
  return Identity::usb(only->serial);
}

Identity TabOpener::tab_identity(const DeviceTab& tab) const {
  const Identity identity = tab.session().identity();
  // A target that names no serial (the only device here, or the only one
  // of another computer's server) is the device its handler reached, as
  // the connect dialog or a saved target with the serial names it.
  if (identity.kind != TargetType::Network && identity.serial.isEmpty() && tab.handler()) {
    const std::optional<QString> serial = tab.handler()->serial();
    // The host and port stay in a remote identity, so the same serial behind another server is
    // still a different device. If the handler knows no serial, the target is resolved like that
    // of a tab without a handler.
    if (serial && !serial->isEmpty())
      return identity.kind == TargetType::Usb ? Identity::usb(*serial)
                                              : Identity::remote(identity.host, identity.port, *serial);
  }
  return resolve_identity(identity);
}

void TabOpener::open_session(const std::optional<SavedTarget>& target, const QString& name) {
  SavedTarget checked;
  try {
    // Nothing: a saved row whose target is gone from the store.
    if (!target) throw std::invalid_argument("a saved target must be an object");
    // Works on a copy, because a blank name is filled in before the record is checked: the
    // caller's name, or "device" when that is empty too.
    SavedTarget record = *target;
    if (record.name.trimmed().isEmpty()) record.name = name.isEmpty() ? QStringLiteral("device") : name;
    checked = record.checked();
  } catch (const std::exception& error) {
    const QString why = QString::fromUtf8(error.what());
    warn(hooks_.window, QStringLiteral("Invalid target"), why);
    hooks_.log(QStringLiteral("[ERROR] cannot open '%1': %2").arg(name, why));
    return;
  }

  // Tabs are compared by identity, not by name, so two saved entries with different names for one
  // device lead to the same tab.
  const Identity identity = resolve_identity(checked.identity());
  for (int i = 0; i < hooks_.tabs->count(); ++i) {
    auto* tab = qobject_cast<DeviceTab*>(hooks_.tabs->widget(i));
    // A terminal-only tab does not count as having the device open: with nothing but a terminal
    // there, the user still gets the full tab.
    if (!tab || tab->terminal_only()) continue;
    // The tab's target as saved, or the device it reached.
    if (tab_identity(*tab) == identity || resolve_identity(tab->session().identity()) == identity) {
      open_duplicate_device(i, checked, name);
      return;
    }
  }
  add_device_tab(checked, name);
}

void TabOpener::open_duplicate_device(int index, const SavedTarget& target, const QString& name) {
  QString action = settings::get_text(QStringLiteral("duplicate_device_action"), QStringLiteral("ask")).trimmed();
  // A blank setting counts as unset. Left blank, it would match neither test below and silently
  // focus the tab.
  if (action.isEmpty()) action = QStringLiteral("ask");
  if (action == QStringLiteral("ask")) {
    const QString text = QStringLiteral(
                             "'%1' already has a full Device Control tab.\n\nOpen an additional terminal session "
                             "with Android Shell, PowerShell and Command Prompt?\n\nYou can remember this choice in "
                             "Settings → Startup.")
                             .arg(name);
    // Any answer but Yes focuses the open tab. The answer holds for this time only; nothing is
    // written to the settings here.
    action = ask(hooks_.window, QStringLiteral("Device already open"), text, QMessageBox::Yes | QMessageBox::No,
                 QMessageBox::Yes) == QMessageBox::Yes
                 ? QStringLiteral("terminal")
                 : QStringLiteral("focus");
  }
  // Only "terminal" opens a second tab; every other value, an unknown one included, ends in
  // focusing the tab at `index`.
  if (action == QStringLiteral("terminal")) {
    add_device_tab(target, name, true);
    return;
  }
  hooks_.tabs->setCurrentIndex(index);
  hooks_.update_center();
  hooks_.log(QStringLiteral("[INFO] '%1' is already open; focused its Device Control tab.").arg(name));
}

DeviceTab* TabOpener::add_device_tab(const SavedTarget& target, const QString& name, bool terminal_only) {
  auto* tab = new DeviceTab(target, nullptr, terminal_only);
  // Turns null when the tab is deleted, so the slots below that capture it can tell a tab that is
  // gone from a live one.
  QPointer<DeviceTab> guard(tab);
  // The signals are connected before start_connect() runs at the end, so nothing the tab reports
  // while connecting is missed.
  connect(tab, &DevicePage::log, this, guard_slot([this](const QString& line) { hooks_.log(line); }));
  connect(tab, &DevicePage::trace, this, guard_slot([this](const QString& line) { hooks_.trace(line); }));
  connect(tab, &DeviceTab::connected, this, guard_slot([this, guard] { auto_save_target(guard); }));
  connect(tab, &DevicePage::screen_active, this, guard_slot([this](bool on) { hooks_.screen_active(on); }));
  connect(tab, &DevicePage::link_state_changed, this, guard_slot([this] { hooks_.update_status(); }));
  // The suffix is added to every new title; otherwise a terminal tab would look like the device's
  // full tab after its first change of title.
  connect(tab, &DevicePage::title_changed, this, guard_slot([this, guard, terminal_only](const QString& title) {
            if (guard) set_tab_title(guard, terminal_only ? title + TERMINAL_SUFFIX : title);
          }));

  const QString text = terminal_only ? name + TERMINAL_SUFFIX : name;
  const int index = hooks_.tabs->addTab(tab,
                                        terminal_only ? icon(QStringLiteral("terminal"), QStringLiteral("teal"))
                                                      : icon(QStringLiteral("smartphone"), QStringLiteral("green")),
                                        text);
  // The tooltip carries the whole text, as the tab itself may show it shortened.
  hooks_.tabs->setTabToolTip(index, plain_tooltip({text}));
  // A tab widget makes only its first tab current by itself; later ones would open behind the one
  // in front.
  hooks_.tabs->setCurrentIndex(index);
  hooks_.update_center();
  hooks_.log(terminal_only ? QStringLiteral("Opening terminal session for '%1'…").arg(name)
                           : QStringLiteral("Opening '%1'…").arg(name));
  // Comes last, with the tab in place: set_tab_title() can only retitle a tab that already has an
  // index.
  tab->start_connect();
  return tab;
}

void TabOpener::open_webcam_tab() {
  // There is one webcam tab at most: a second request brings it to the front.
  if (webcam_tab_) {
    hooks_.tabs->setCurrentWidget(webcam_tab_);
    return;
  }
  auto* panel = new CameraPanel(PageContext{});
  connect(panel, &TabPage::log, this, guard_slot([this](const QString& line) { hooks_.log(line); }));
  webcam_tab_ = panel;
  const int index =
      hooks_.tabs->addTab(panel, icon(QStringLiteral("video"), QStringLiteral("red")), QStringLiteral("Webcam"));
  hooks_.tabs->setCurrentIndex(index);
  hooks_.update_center();
  hooks_.log(QStringLiteral("[OK] Opened the host Webcam (no device needed)."));
}

void TabOpener::set_tab_title(QWidget* tab, const QString& title) {
  // A tab that has already been removed has no index; then only the status text is refreshed.
  const int index = hooks_.tabs->indexOf(tab);
  if (index >= 0) {
    auto* device = qobject_cast<DeviceTab*>(tab);
    const bool terminal = device && device->terminal_only();
    hooks_.tabs->setTabText(index, title);
    hooks_.tabs->setTabToolTip(index, plain_tooltip({title}));
    hooks_.tabs->setTabIcon(index, terminal ? icon(QStringLiteral("terminal"), QStringLiteral("teal"))
                                            : icon(QStringLiteral("smartphone"), QStringLiteral("green")));
  }
  hooks_.update_status();
}

// ---------------------------------------------------------------------------
// Saving a freshly connected device.

std::optional<SavedTarget> detail::connected_target(const SavedTarget& session,
                                                    const std::optional<QString>& live_serial,
                                                    const QString& shown_name) {
  // What the handler reports wins over the saved serial, because a target saved without one learns
  // it only by connecting. The result may still be empty.
  const QString serial =
      live_serial && !live_serial->trimmed().isEmpty() ? live_serial->trimmed() : session.serial.trimmed();

  SavedTarget record;  // named below
  QString address;
  // Names, in lower case, that say no more than which host was used; a title equal to one of them
  // gives way to `address`.
  QStringList vague;
  try {
    const NetworkTarget usb_network = network_target(serial);
    // Tested before the network case, so a device on another computer's server stays a remote
    // target even if its serial has the form of a network address.
    if (session.type == TargetType::Remote) {
      const QString host = session.adb_host.trimmed();
      if (host.isEmpty()) return std::nullopt;
      record = SavedTarget::remote(QString(), host, session.adb_port, serial);
      const QString server = format_host_port(host, PortValue(session.adb_port));
      // The server's address stands in only when no serial is known, since one server can have
      // several devices.
      address = serial.isEmpty() ? server : serial;
      vague = QStringList{host.toLower(), server.toLower()};
    } else if (session.type == TargetType::Network || usb_network.host) {
      // A USB session can get here too: if its serial turns out to be a network address, the
      // device is saved as a network target with the host and port from that serial.
      QString host = session.type == TargetType::Network ? session.host : *usb_network.host;
      const long long port = session.type == TargetType::Network ? session.port : *usb_network.port;
      host = host.trimmed();
      // Takes off the brackets an IPv6 host may be written in, so the record holds the bare host;
      // `vague` lists both spellings.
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
      // Without a serial or a host, nothing would find this device again, so there is nothing to
      // save.
      return std::nullopt;
    }
  } catch (const std::exception&) {
    // A serial or record that is rejected with an exception counts as nothing to save, not as an
    // error for the user.
    return std::nullopt;
  }

  QString name = shown_name.trimmed();
  const QString lowered = name.toLower();
  // For a remote session on host "Desk" with serial "ABC123", the title "desk" is in `vague`, so
  // the record is named "ABC123". A title such as "Work phone" is kept unless it is one of the
  // placeholders.
  if (name.isEmpty() || PLACEHOLDER_NAMES().contains(lowered) || vague.contains(lowered)) name = address;
  record.name = name;
  return record;
}

void TabOpener::auto_save_target(const QPointer<DeviceTab>& tab) {
  // The connected signal can arrive while the window is closing or after the session has ended.
  // The pointer is tested before anything is read from the tab.
  if (hooks_.closing() || !tab || tab->session_closed() || !tab->handler()) return;
  if (!settings::get_bool(QStringLiteral("auto_save_targets"), true)) return;
  // Without a title label the name stays empty, and connected_target() falls back to the address.
  const QString shown = tab->title_label() ? tab->title_label()->text() : QString();
  const std::optional<SavedTarget> record = detail::connected_target(tab->session(), tab->handler()->serial(), shown);
  if (!record) return;
  const QString name = record->name;
  std::pair<QString, SavedTarget> outcome;
  try {
    // The record can differ from what the session was opened with, for example by a serial filled
    // in on connecting, so the session's own identity is passed along with it.
    outcome = hooks_.store->remember(*record, {tab->session().identity()});
  } catch (const std::exception& error) {
    // A failed save costs no more than log lines: the tab stays open and no dialog interrupts the
    // user.
    const QString why = QString::fromUtf8(error.what());
    hooks_.log(QStringLiteral("[WARNING] Could not add '%1' to Saved targets: %2").arg(name, why));
    log::Logger::get("velmora.gui").warning(QStringLiteral("could not save target '%1': %2").arg(name, why));
    return;
  }
  // Taken from the record the store returns, so the log names the entry as the store has it.
  const QString saved = outcome.second.name;
  // Only these two outcomes refresh the list and write to the log; any other passes without a
  // word.
  if (outcome.first == QStringLiteral("updated")) {
    hooks_.refresh_sessions();
    hooks_.log(
        QStringLiteral("[OK] Saved target '%1' now uses port %2").arg(saved, QString::number(outcome.second.port)));
  } else if (outcome.first == QStringLiteral("added")) {
    hooks_.refresh_sessions();
    hooks_.log(QStringLiteral("[OK] Saved target '%1'").arg(saved));
  }
}

// ---------------------------------------------------------------------------
// The current device tab.

DeviceTab* TabOpener::current_device_tab() const { return qobject_cast<DeviceTab*>(hooks_.tabs->currentWidget()); }

void TabOpener::mirror_current() {
  DeviceTab* tab = current_device_tab();
  // Neither the webcam tab nor an empty tab area yields a DeviceTab, so both end in the hint.
  if (!tab) {
    inform(hooks_.window, QStringLiteral("Scrcpy"), QStringLiteral("Open a device first."));
    return;
  }
  tab->mirror();
}

void TabOpener::shot_current() {
  DeviceTab* tab = current_device_tab();
  // As for mirroring, only a device tab in front can take the command; a terminal-only one is
  // passed on too, being a DeviceTab.
  if (!tab) {
    inform(hooks_.window, QStringLiteral("Screenshot"), QStringLiteral("Open a device first."));
    return;
  }
  tab->screenshot();
}

}  // namespace velmora::gui
