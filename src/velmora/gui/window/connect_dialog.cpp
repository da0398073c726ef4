/*
 * Turns a choice of USB, network or remote device into one saved target, with two device lists
 * filled by background scans. Scans pass through submit(), which runs one at a time and holds at
 * most one waiting request; launch() starts the job, and on_scan_result() fills the list named in
 * scan_request_ and starts the waiting one. Connect or a double-click builds the target, checks
 * its address, stores it in accepted_ and only then ends the dialog. Closing by whatever route
 * goes through release_workers(), which sets closing_ so that no further scan starts. The builders
 * in detail are shared with other dialogs.
 */
#include "velmora/gui/window/connect_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "velmora/config.h"
#include "velmora/core/scrcpy.h"
#include "velmora/devices.h"
#include "velmora/gui/toolkit/error_hooks.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/toolkit/plain_text.h"
#include "velmora/gui/toolkit/prompter.h"
#include "velmora/host/shared_server.h"
#include "velmora/state/adb_path.h"
#include "velmora/state/saved_target.h"
#include "velmora/state/settings.h"

namespace velmora::gui {

namespace detail {

// The match is exact and case-sensitive, so a state other than these three, an empty one included,
// ends up dim.
QString state_tone(const QString& state) {
  if (state == QLatin1String("device")) return QStringLiteral("green");
  if (state == QLatin1String("unauthorized")) return QStringLiteral("amber");
  if (state == QLatin1String("offline")) return QStringLiteral("red");
  return QStringLiteral("dim");
}

// The outer layout installs itself on the dialog, so call this once per dialog and before adding
// another layout: Qt refuses a second top-level layout on the same widget.
DialogFrame dialog_frame(QWidget* dialog) {
  auto* outer = new QVBoxLayout(dialog);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* content = new QVBoxLayout;
  content->setContentsMargins(16, 16, 16, 12);
  content->setSpacing(12);
  outer->addLayout(content, 1);
  return {outer, content};
}

// The footer widget starts without a parent and gets one through addWidget(), so outer should
// already be installed on a dialog. Its margins sit in the inner row, which lets the footer's
// background reach the dialog's edges.
QHBoxLayout* dialog_footer(QVBoxLayout* outer) {
  auto* footer = new QWidget;
  footer->setObjectName(QStringLiteral("dialogFooter"));
  footer->setAttribute(Qt::WA_StyledBackground, true);
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(16, 10, 16, 10);
  row->setSpacing(8);
  outer->addWidget(footer);
  return row;
}

// With a parent the form installs itself on that widget, as on the network page. Without one the
// caller must add it to another layout, as the constructor and the remote page do, and that layout
// then owns it.
QFormLayout* form_layout(QWidget* parent) {
  auto* form = parent ? new QFormLayout(parent) : new QFormLayout;
  form->setContentsMargins(0, 0, 0, 0);
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form->setHorizontalSpacing(12);
  form->setVerticalSpacing(8);
  return form;
}

// Adding the list to the card's layout makes the card its parent, so the list lives as long as the
// card. The card itself has no parent until the caller places it.
QFrame* list_card(QListWidget* list) {
  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("card"));
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->addWidget(list);
  return card;
}

QLabel* muted(const QString& text) {
  auto* label = plain_label(new QLabel(text));
  label->setObjectName(QStringLiteral("mutedHint"));
  label->setWordWrap(true);
  return label;
}

// The arguments are captured by value because the body runs on the job's own thread, while the
// dialog may already have moved to another request or be gone. No widget may be touched from here.
Job<DeviceList>* scan_worker(std::optional<QString> server_host, int server_port, std::optional<QString> adb_path) {
  return make_job([server_host = std::move(server_host), server_port, adb_path = std::move(adb_path)] {
    ListDevicesOptions options;
    options.adb_path = adb_path;
    options.server_host = server_host;
    options.server_port = server_port;
    // A server named on the Remote page is another computer's: never
    // start one here on its port, even when the name is a loopback one.
    options.start_server = !server_host.has_value();
    return list_devices(options);
  });
}

// The steps run in order on the job's thread: share the server, open the firewall, then install
// the launcher. An exception from one of them skips the rest, and the caller gets an error instead
// of a status text.
Job<QString>* serve_worker(int port, bool install_login, std::optional<QString> adb_path) {
  return make_job([port, install_login, adb_path = std::move(adb_path)] {
    const QString shared = start_shared_server(port, adb_path);
    // Both entries are text because the second is a range rather than a single port.
    const QString firewall = open_firewall({QString::number(port), QString::fromLatin1(TUNNEL_PORT_FIREWALL_RANGE)});
    QString text = QStringLiteral("Restarting the local ADB server; active sessions may reconnect briefly.") +
                   QStringLiteral("  ·  ") + shared + QStringLiteral("  ·  ") + firewall;
    // Kept last, so a port that failed with an exception above is not also set to start at login.
    if (install_login) {
      const QString launcher = install_startup(port);
      text += QStringLiteral("  ·  auto-starts at login (") + launcher + QStringLiteral(")");
    }
    return text;
  });
}

}  // namespace detail

namespace {

// Appears as soon as a scan is asked for, even while that request still waits behind a running
// one.
const QString SCANNING = QStringLiteral("scanning…");

// NoInsert keeps typed text out of the drop-down when Enter is pressed; the stored list of hosts
// grows only through remember_host(), once a target has passed its check.
QComboBox* host_combo(const QString& recent_key, const QString& placeholder) {
  auto* combo = new QComboBox;
  combo->setEditable(true);
  combo->setInsertPolicy(QComboBox::NoInsert);
  try {
    combo->addItems(settings::get_list(recent_key));
  } catch (const std::exception&) {
    // No recent hosts to offer.
  }
  // Adding items to an empty combo box selects the first and copies it into the edit field.
  // Clearing the text brings the placeholder into view and keeps a recent host from being used
  // unasked, since currentText() of an editable box is the edit text.
  combo->setEditText(QString());
  combo->lineEdit()->setPlaceholderText(placeholder);
  return combo;
}

QSpinBox* port_box(int value) {
  auto* box = new QSpinBox;
  // The range has to come before the value: a spin box starts with a maximum of 99, and 5555 or
  // 5037 would be cut down to that.
  box->setRange(1, 65535);
  box->setValue(value);
  return box;
}

void remember_host(const QString& key, const QString& host) {
  try {
    settings::add_recent(key, host, 10);
  } catch (const std::exception&) {
    // The recent list is a convenience; the connection goes ahead.
  }
}

}  // namespace

ConnectDialog::ConnectDialog(QWidget* parent, int local_port)
    : QDialog(parent), local_port_(local_port), adb_path_(gui_adb_path()) {
  // Done before the first scan can start, because its DeviceList comes back from another thread.
  register_device_types();
  setWindowTitle(QStringLiteral("Connect to a device"));
  resize(560, 520);

  const auto [outer, content] = detail::dialog_frame(this);

  auto* top = detail::form_layout();
  mode_ = new QComboBox;
  const QStringList modes = {QStringLiteral("USB — device plugged into this PC"),
                             QStringLiteral("Network — device reachable by IP (Wi-Fi/Ethernet)"),
                             QStringLiteral("Remote — device on ANOTHER PC's adb server")};
  // One index ties together the mode texts, TRANSPORT_ICONS, the stacked pages and the Mode enum.
  // Index 2, for instance, is the remote text, the purple server icon, the third page and Remote.
  // A new or moved mode must be changed in all four places.
  for (int i = 0; i < modes.size(); ++i) {
    const auto& [glyph, tone] = detail::TRANSPORT_ICONS[static_cast<std::size_t>(i)];
    mode_->addItem(icon(glyph, tone), modes[i]);
  }
  top->addRow(QStringLiteral("How is it connected?"), mode_);
  content->addLayout(top);

  pages_ = new QStackedWidget;
  // The page builders also create the lists, host boxes and labels that the connections further
  // down use, so they must run before those.
  pages_->addWidget(build_usb_page());
  pages_->addWidget(build_network_page());
  pages_->addWidget(build_remote_page());
  content->addWidget(pages_, 1);

  auto* name_row = new QHBoxLayout;
  name_row->setSpacing(8);
  save_ = new QCheckBox(QStringLiteral("Save this target"));
  save_->setChecked(true);
  save_->setToolTip(QStringLiteral("Saved targets appear in the sidebar — double-click to reconnect any time."));
  name_row->addWidget(save_);
  name_row->addWidget(new QLabel(QStringLiteral("as")));
  name_ = new QLineEdit;
  name_->setPlaceholderText(QStringLiteral("name (auto)"));
  name_row->addWidget(name_, 1);
  content->addLayout(name_row);
  // textEdited comes from the user only, never from setText.
  connect(name_, &QLineEdit::textEdited, this, guard_slot([this] { name_locked_ = true; }));

  QHBoxLayout* footer = detail::dialog_footer(outer);
  footer->addStretch(1);
  auto* buttons = new QDialogButtonBox;
  connect_button_ = buttons->addButton(QStringLiteral("Connect"), QDialogButtonBox::AcceptRole);
  connect_button_->setProperty("role", QStringLiteral("ok"));
  connect_button_->setIcon(icon(QStringLiteral("plug"), QStringLiteral("on-accent")));
  // Enter in the name field or a port box therefore acts as Connect.
  connect_button_->setDefault(true);
  QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
  cancel->setProperty("role", QStringLiteral("ghost"));
  cancel->setIcon(icon(QStringLiteral("x")));
  // Goes to connect_step() and not straight to accept(), so an incomplete or refused target leaves
  // the dialog open.
  connect(buttons, &QDialogButtonBox::accepted, this, guard_slot([this] { connect_step(); }));
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  footer->addWidget(buttons);

  // Connected only now because adding the first mode already moved the index from -1 to 0; an
  // earlier connection would have called on_mode_changed() while pages_ was still null.
  connect(mode_, qOverload<int>(&QComboBox::currentIndexChanged), this,
          guard_slot([this](int index) { on_mode_changed(index); }));
  for (QListWidget* list : {usb_list_, remote_list_}) {
    connect(list, &QListWidget::currentItemChanged, this, guard_slot([this] { auto_name(); }));
    // The first click of a double-click has already made the item current, so connect_step() finds
    // it through currentItem().
    connect(list, &QListWidget::itemDoubleClicked, this, guard_slot([this] { connect_step(); }));
  }
  for (QComboBox* host : {net_host_, remote_host_}) {
    connect(host, &QComboBox::editTextChanged, this, guard_slot([this] { auto_name(); }));
  }

  pages_->setCurrentIndex(Usb);
  // The opening scan is started by hand, since on_mode_changed() scans only for the remote page.
  // Later USB scans come from Refresh.
  usb_scan();
}

// Covers a dialog destroyed without done() or closeEvent(), for example together with its parent.
ConnectDialog::~ConnectDialog() { release_workers(); }

QWidget* ConnectDialog::build_usb_page() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addWidget(new QLabel(QStringLiteral("Devices plugged into this PC")));
  usb_list_ = new QListWidget;
  layout->addWidget(detail::list_card(usb_list_), 1);
  auto* row = new QHBoxLayout;
  refresh_ = new QPushButton(QStringLiteral("Refresh"));
  refresh_->setProperty("role", QStringLiteral("ghost"));
  refresh_->setIcon(icon(QStringLiteral("refresh"), QStringLiteral("green")));
  connect(refresh_, &QPushButton::clicked, this, guard_slot([this] { usb_scan(); }));
  // Scan errors are written here as well, so the label is made plain text and shows markup
  // characters as they are.
  usb_status_ = plain_label(new QLabel);
  row->addWidget(refresh_);
  row->addWidget(usb_status_, 1);
  layout->addLayout(row);
  // Picking none is a valid choice on this page: build_target() then makes a USB target with an
  // empty serial.
  layout->addWidget(
      detail::muted(QStringLiteral("No device? Enable USB debugging on the phone. Pick none to use the only device.")));
  return page;
}

// No scan belongs to this page; its target comes from the typed host and port alone.
QWidget* ConnectDialog::build_network_page() {
  auto* page = new QWidget;
  QFormLayout* form = detail::form_layout(page);
  net_host_ = host_combo(QStringLiteral("recent_network_hosts"), QStringLiteral("192.168.1.50  or  headunit.local"));
  net_port_ = port_box(5555);
  form->addRow(QStringLiteral("Device IP / hostname"), net_host_);
  form->addRow(QStringLiteral("Port"), net_port_);
  form->addRow(QString(), detail::muted(QStringLiteral("Enable wireless first: on the device (over USB once)\n"
                                                       "run  adb tcpip 5555  — or use Android 11+ Wireless "
                                                       "debugging.")));
  return page;
}

QWidget* ConnectDialog::build_remote_page() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);

  QFormLayout* form = detail::form_layout();
  remote_host_ = host_combo(QStringLiteral("recent_remote_hosts"), QStringLiteral("192.168.1.20  or  bench-pc"));
  remote_port_ = port_box(5037);
  form->addRow(QStringLiteral("That PC's IP / hostname"), remote_host_);
  form->addRow(QStringLiteral("adb server port"), remote_port_);
  layout->addLayout(form);
  layout->addWidget(
      detail::muted(QStringLiteral("Hostnames work — they're resolved automatically for the mirror tunnel.")));

  auto* serve_row = new QHBoxLayout;
  serve_row->setSpacing(8);
  serve_ = new QPushButton(QStringLiteral("Start shared server on THIS PC"));
  serve_->setIcon(icon(QStringLiteral("server"), QStringLiteral("purple")));
  serve_->setToolTip(QStringLiteral(
      "Run this ON the machine that has the device. It exposes that PC's adb server to the network so you can "
      "reach it from here. Replaces the manual 'adb -a nodaemon server start'."));
  connect(serve_, &QPushButton::clicked, this, guard_slot([this] { start_shared_server(); }));
  at_login_ = new QCheckBox(QStringLiteral("at login"));
  at_login_->setToolTip(
      QStringLiteral("Also start it automatically every Windows login, so it never has to be done again."));
  serve_row->addWidget(serve_);
  serve_row->addWidget(at_login_);
  serve_row->addStretch(1);
  layout->addLayout(serve_row);

  auto* scan_row = new QHBoxLayout;
  scan_row->setSpacing(8);
  scan_ = new QPushButton(QStringLiteral("Scan devices there"));
  scan_->setIcon(icon(QStringLiteral("search"), QStringLiteral("accent")));
  connect(scan_, &QPushButton::clicked, this, guard_slot([this] { remote_scan(); }));
  // Shared by the scan and by the shared server's start. That is why a scan request carries
  // keep_status: without it the scan that follows a start would overwrite the server's message.
  remote_status_ = plain_label(new QLabel);
  remote_status_->setWordWrap(true);
  scan_row->addWidget(scan_);
  scan_row->addWidget(remote_status_, 1);
  layout->addLayout(scan_row);

  remote_list_ = new QListWidget;
  layout->addWidget(detail::list_card(remote_list_), 1);
  return page;
}

// The page is switched first. A remote scan starts on each change to that page, but only with a
// host filled in, so that merely opening the page does not bring up the request to enter one.
void ConnectDialog::on_mode_changed(int index) {
  pages_->setCurrentIndex(index);
  if (index == Remote && !remote_host_->currentText().trimmed().isEmpty()) remote_scan();
  auto_name();
}

void ConnectDialog::auto_name() {
  // Once the user has typed in the field the lock holds for the life of the dialog, even if the
  // field is emptied again.
  if (name_locked_) return;
  QString name;
  switch (mode_->currentIndex()) {
    case Usb:
      if (QListWidgetItem* item = usb_list_->currentItem()) name = item->data(Qt::UserRole).toString();
      break;
    case Network: {
      const QString host = net_host_->currentText().trimmed();
      if (!host.isEmpty()) name = host + QStringLiteral(":") + QString::number(net_port_->value());
      break;
    }
    case Remote: {
      const QString host = remote_host_->currentText().trimmed();
      QListWidgetItem* item = remote_list_->currentItem();
      const QString serial = item ? item->data(Qt::UserRole).toString() : QString();
      if (!serial.isEmpty() && !host.isEmpty()) name = serial + QStringLiteral(" @ ") + host;
      break;
    }
    default:
      break;
  }
  name_->setText(name);
}

// Sends no host, which selects this computer's server and lets the listing start it if needed. The
// old rows go at once, so a device from the previous listing cannot be picked meanwhile.
void ConnectDialog::usb_scan() {
  usb_status_->setText(SCANNING);
  usb_list_->clear();
  submit({std::nullopt, local_port_, usb_list_, usb_status_});
}

void ConnectDialog::remote_scan() { remote_scan(false); }

void ConnectDialog::remote_scan(bool keep_status) {
  const HostPort hp = parse_host_port(remote_host_->currentText(), remote_port_->value());
  if (hp.host.isEmpty()) {
    remote_status_->setText(QStringLiteral("enter the PC's IP first"));
    return;
  }
  // A port written in the host field wins over the port box. With bench-pc:5038 typed and 5037 in
  // the box, the box becomes 5038 and the host field bench-pc, so the form shows what is really
  // scanned.
  const long long port = hp.port.value_or(remote_port_->value());
  if (port != remote_port_->value()) {
    remote_port_->setValue(static_cast<int>(std::clamp<long long>(port, 1, 65535)));
    remote_host_->setEditText(hp.host);
  }
  if (!keep_status) remote_status_->setText(SCANNING);
  remote_list_->clear();
  // Reads the port back from the box, which by now holds the effective value within 1 to 65535.
  submit({hp.host, remote_port_->value(), remote_list_, remote_status_, keep_status});
}

bool ConnectDialog::scan_running() const { return thread_running(QPointer<QThread>(scan_thread_.data())); }

// Runs on the UI thread only, like the result handler, so pending_ needs no lock. Pressing Refresh
// twice during a scan leaves one waiting request, not two.
void ConnectDialog::submit(const ScanRequest& request) {
  if (closing_) return;
  if (scan_running()) {
    // One waiting request; the latest wins.
    pending_ = request;
    return;
  }
  launch(request);
}

void ConnectDialog::launch(const ScanRequest& request) {
  auto* scan = detail::scan_worker(request.host, request.port, adb_path_);
  // The job and its request are stored together before start(): on_scan_result() compares against
  // the first to drop results of a replaced job, and reads the second to learn which list and
  // label to fill.
  scan_thread_ = scan;
  scan_request_ = request;
  scan->on_done(this,
                guard_slot([this, scan](const DeviceList& devices) { on_scan_result(scan, &devices, QString()); }));
  scan->on_fail(this,
                guard_slot([this, scan](const JobError& error) { on_scan_result(scan, nullptr, error.message()); }));
  park_thread(scan);
  scan->start();
}

// A null devices pointer means failure, with the reason in error; an empty list is a success and
// reads 0 device(s). On failure the label is written even with keep_status, so the error is not
// hidden.
void ConnectDialog::on_scan_result(FunctionThread* scan, const DeviceList* devices, const QString& error) {
  if (scan != scan_thread_.data() || scan == nullptr) return;  // superseded
  scan_thread_.clear();
  const ScanRequest request = scan_request_;
  if (closing_) return;
  if (devices) {
    fill(request.list, *devices);
    if (!request.keep_status) request.status->setText(QStringLiteral("%1 device(s)").arg(devices->size()));
  } else {
    request.status->setText(error);
  }
  // The slot is emptied before the launch so the same request cannot run twice. launch() can be
  // called directly because scan_thread_ was cleared above.
  if (pending_) {
    const ScanRequest next = *pending_;
    pending_.reset();
    launch(next);
  }
}

void ConnectDialog::fill(QListWidget* list, const DeviceList& devices) {
  list->clear();
  for (const Device& d : devices) {
    auto* item = new QListWidgetItem(icon(QStringLiteral("smartphone"), detail::state_tone(d.state)),
                                     d.serial + QStringLiteral("    ") + d.label() + QStringLiteral(" · ") + d.state);
    // The bare serial travels with the item because the visible text also holds the label and
    // state; auto_name() and build_target() read it from here.
    item->setData(Qt::UserRole, d.serial);
    list->addItem(item);
  }
  // Preselecting the first device lets Connect work without a click, which matters most on the
  // remote page, where build_target() insists on a current item.
  if (list->count() > 0) list->setCurrentRow(0);
  auto_name();
}

bool ConnectDialog::serve_running() const { return thread_running(QPointer<QThread>(serve_thread_.data())); }

// The port box of the remote page also gives the port to share on here. The button stays disabled
// until the job reports success or failure.
void ConnectDialog::start_shared_server() {
  if (serve_running()) return;
  serve_->setEnabled(false);
  remote_status_->setText(QStringLiteral("starting shared adb server here…"));
  auto* serve = detail::serve_worker(remote_port_->value(), at_login_->isChecked(), adb_path_);
  serve_thread_ = serve;
  serve->on_done(this, guard_slot([this](const QString& text) {
                   serve_->setEnabled(true);
                   remote_status_->setText(text);
                   // The scan below needs a host, so an empty field gets the loopback address. A
                   // host already typed is kept, and the scan then goes to that one.
                   if (remote_host_->currentText().trimmed().isEmpty())
                     remote_host_->setEditText(QStringLiteral("127.0.0.1"));
                   // The shared server's status stays readable; the list shows what the
                   // scan finds there.
                   remote_scan(/*keep_status=*/true);
                 }));
  serve->on_fail(this, guard_slot([this](const JobError& error) {
                   serve_->setEnabled(true);
                   remote_status_->setText(QStringLiteral("couldn't start server: ") + error.message());
                 }));
  // The pointer is compared first, so the end of an older job cannot clear a newer one that has
  // taken its place.
  connect(serve, &QThread::finished, this, guard_slot([this, serve] {
            if (serve_thread_.data() == serve) serve_thread_.clear();
          }));
  park_thread(serve);
  serve->start();
}

// Returns nothing when the form is incomplete, after moving the focus or writing a hint. With Save
// unticked the name is left empty whatever the field shows. As in remote_scan(), a port in the
// host text takes precedence over the port box.
std::optional<state::SavedTarget> ConnectDialog::build_target() {
  const QString name = save_->isChecked() ? name_->text().trimmed() : QString();
  switch (mode_->currentIndex()) {
    case Network: {
      const HostPort hp = parse_host_port(net_host_->currentText(), net_port_->value());
      if (hp.host.isEmpty()) {
        net_host_->setFocus();
        return std::nullopt;
      }
      return state::SavedTarget::network(name, hp.host, hp.port.value_or(net_port_->value()));
    }
    case Remote: {
      const HostPort hp = parse_host_port(remote_host_->currentText(), remote_port_->value());
      QListWidgetItem* item = remote_list_->currentItem();
      if (hp.host.isEmpty() || !item) {
        remote_status_->setText(QStringLiteral("enter the IP and Scan, then pick a device"));
        return std::nullopt;
      }
      return state::SavedTarget::remote(name, hp.host, hp.port.value_or(remote_port_->value()),
                                        item->data(Qt::UserRole).toString());
    }
    default: {
      QListWidgetItem* item = usb_list_->currentItem();
      return state::SavedTarget::usb(name, item ? item->data(Qt::UserRole).toString() : QString());
    }
  }
}

std::optional<state::SavedTarget> ConnectDialog::session() {
  if (accepted_) return accepted_;
  return build_target();
}

// Each refusal returns before anything is remembered or stored, so a bad address never enters the
// recent hosts.
void ConnectDialog::connect_step() {
  std::optional<state::SavedTarget> target = build_target();
  if (!target) return;
  // A host that is no host name or address (blanks, shell characters, a
  // second port) is refused before it is remembered or saved.
  if (const auto problem = state::address_problem(*target)) {
    warn(this, windowTitle(), QStringLiteral("Please fix the target: %1.").arg(*problem));
    (target->type == state::TargetType::Network ? net_host_ : remote_host_)->setFocus();
    return;
  }
  if (target->type == state::TargetType::Network) {
    remember_host(QStringLiteral("recent_network_hosts"), target->host);
  } else if (target->type == state::TargetType::Remote) {
    remember_host(QStringLiteral("recent_remote_hosts"), target->adb_host);
  }
  // Set before accept(), because handlers of the accepted signal run inside that call and may ask
  // session() for the target. The move leaves target unusable, so the hosts are remembered above.
  accepted_ = std::move(target);
  accept();
}

// May run several times for one dialog. closing_ goes up first so that submit() and
// on_scan_result() start nothing more; the jobs are then cut from their handlers and left parked
// instead of being waited for.
void ConnectDialog::release_workers() {
  closing_ = true;
  pending_.reset();
  if (scan_thread_) {
    scan_thread_->cut();
    park_thread(scan_thread_.data());
  }
  if (serve_thread_) {
    serve_thread_->cut();
    park_thread(serve_thread_.data());
  }
}

// The base class rejects a visible dialog from here, which leads on to done() and a second
// release.
void ConnectDialog::closeEvent(QCloseEvent* event) {
  release_workers();
  QDialog::closeEvent(event);
}

void ConnectDialog::done(int result) {
  release_workers();
  QDialog::done(result);
  // Without a parent the dialog stays alive and its creator has to delete it. With one, no pointer
  // to it may be kept past the return to the event loop.
  if (parent()) deleteLater();
}

}  // namespace velmora::gui
