/*
 * Edits one device target reached by USB, over the network or through a remote adb server. The
 * index of the connection combo is the central state: it decides which group is enabled and which
 * fields result_session() reads. Serials can be filled in by a background scan, one at a time,
 * whose progress is kept in scan_, scan_field_ and scan_previous_. accept() validates the entries
 * before the dialog ends, and the caller then reads result_session() again. However the dialog
 * goes away, a scan still running is cut and parked rather than waited for.
 */
#include "velmora/gui/window/session_dialog.h"

#include "velmora/config.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <exception>
#include <stdexcept>

#include "velmora/gui/toolkit/error_hooks.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/toolkit/prompter.h"
#include "velmora/gui/window/connect_dialog.h"
#include "velmora/state/adb_path.h"
#include "velmora/state/session_store.h"

namespace velmora::gui {

namespace {

const QString TITLE = QStringLiteral("Device target");
// Shown inside the serial field itself during a scan, so reading that field directly would return
// this text; field_text() exists to prevent that.
const QString SCANNING = QStringLiteral("scanning…");

// The group boxes' forms: the dialogs' form with a little room inside.
QFormLayout* group_form(QGroupBox* box) {
  QFormLayout* form = detail::form_layout(box);
  form->setContentsMargins(10, 8, 10, 10);
  return form;
}

// Any serial can be typed, but NoInsert keeps typed text out of the drop-down, whose items
// therefore come from scans alone.
QComboBox* serial_combo() {
  auto* combo = new QComboBox;
  combo->setEditable(true);
  combo->setInsertPolicy(QComboBox::NoInsert);
  combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return combo;
}

QPushButton* scan_button(const QString& text) {
  auto* button = new QPushButton(text);
  button->setProperty("role", QStringLiteral("ghost"));
  button->setIcon(icon(QStringLiteral("search"), QStringLiteral("accent")));
  return button;
}

QSpinBox* port_box(int value) {
  auto* box = new QSpinBox;
  // The range has to be set before the value: a new spin box ends at 99 and would clamp 5555 to
  // that.
  box->setRange(1, 65535);
  box->setValue(value);
  return box;
}

}  // namespace

// The adb path is read once, here, and a scan uses that path even if the setting changes while the
// dialog is open.
SessionDialog::SessionDialog(QWidget* parent, const std::optional<state::SavedTarget>& existing, int local_port)
    : QDialog(parent), local_port_(local_port), adb_path_(gui_adb_path()) {
  register_device_types();
  setWindowTitle(TITLE);
  resize(480, 420);

  const auto [outer, content] = detail::dialog_frame(this);

  QFormLayout* top = detail::form_layout();
  name_ = new QLineEdit;
  mode_ = new QComboBox;
  const QStringList modes = {QStringLiteral("USB device"), QStringLiteral("Network device (Wi-Fi / Ethernet)"),
                             QStringLiteral("Remote ADB server (another PC)")};
  // The position of an entry is its meaning. load() and result_session() compare the index with
  // Usb, Network and Remote, and the icons are looked up by it too, so these lists must stay in
  // the same order.
  for (int i = 0; i < modes.size(); ++i) {
    const auto& [glyph, tone] = detail::TRANSPORT_ICONS[static_cast<std::size_t>(i)];
    mode_->addItem(icon(glyph, tone), modes[i]);
  }
  top->addRow(QStringLiteral("Name"), name_);
  top->addRow(QStringLiteral("Connection"), mode_);
  content->addLayout(top);

  usb_group_ = new QGroupBox(QStringLiteral("USB device"));
  {
    QFormLayout* form = group_form(usb_group_);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    serial_ = serial_combo();
    detect_ = scan_button(QStringLiteral("Detect"));
    row->addWidget(serial_, 1);
    row->addWidget(detect_);
    form->addRow(QStringLiteral("Serial"), row);
  }
  content->addWidget(usb_group_);

  network_group_ = new QGroupBox(QStringLiteral("Network device"));
  {
    QFormLayout* form = group_form(network_group_);
    host_ = new QLineEdit;
    host_->setPlaceholderText(QStringLiteral("192.168.1.50"));
    port_ = port_box(5555);
    form->addRow(QStringLiteral("Host / IP"), host_);
    form->addRow(QStringLiteral("Port"), port_);
  }
  content->addWidget(network_group_);

  remote_group_ = new QGroupBox(QStringLiteral("Remote ADB server"));
  {
    QFormLayout* form = group_form(remote_group_);
    srv_host_ = new QLineEdit;
    srv_host_->setPlaceholderText(QStringLiteral("192.168.1.20"));
    srv_port_ = port_box(5037);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    rserial_ = serial_combo();
    rserial_->setToolTip(QStringLiteral("Device serial on that machine (blank = only device)"));
    list_ = scan_button(QStringLiteral("List"));
    row->addWidget(rserial_, 1);
    row->addWidget(list_);
    form->addRow(QStringLiteral("Server host / IP"), srv_host_);
    form->addRow(QStringLiteral("Server port"), srv_port_);
    form->addRow(QStringLiteral("Device serial"), row);
  }
  content->addWidget(remote_group_);
  content->addWidget(
      detail::muted(QStringLiteral("Remote server: on that machine run once →  adb -a nodaemon server start")));
  content->addStretch(1);

  QHBoxLayout* footer = detail::dialog_footer(outer);
  footer->addStretch(1);
  auto* buttons = new QDialogButtonBox;
  QPushButton* ok = buttons->addButton(QDialogButtonBox::Ok);
  ok->setProperty("role", QStringLiteral("ok"));
  ok->setIcon(icon(QStringLiteral("check"), QStringLiteral("on-accent")));
  QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
  cancel->setProperty("role", QStringLiteral("ghost"));
  cancel->setIcon(icon(QStringLiteral("x")));
  connect(buttons, &QDialogButtonBox::accepted, this, guard_slot([this] { accept(); }));
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  footer->addWidget(buttons);

  connect(detect_, &QPushButton::clicked, this, guard_slot([this] { detect(); }));
  connect(list_, &QPushButton::clicked, this, guard_slot([this] { list_remote(); }));
  connect(mode_, qOverload<int>(&QComboBox::currentIndexChanged), this, guard_slot([this] { sync_mode(); }));

  if (existing) load(*existing);
  // Needed even after load(): the combo already stands on its first entry when the signal is
  // connected, so a USB target or a new one causes no index change and would leave all three
  // groups enabled.
  sync_mode();
}

// Covers a dialog destroyed without passing through done(), such as one deleted together with its
// parent.
SessionDialog::~SessionDialog() { release_scan(); }

// Works on a checked copy. If the check throws, loaded_name_ stays empty and the dialog behaves as
// for a new target: accept() tests the name against the saved ones and the result has no
// previous_name.
void SessionDialog::load(const state::SavedTarget& existing) {
  state::SavedTarget target;
  try {
    target = existing.checked();
  } catch (const std::exception&) {
    // Not a target this dialog can edit: it opens empty.
    return;
  }
  loaded_name_ = target.name;
  name_->setText(*loaded_name_);
  mode_->setCurrentIndex(target.type == state::TargetType::Network  ? Network
                         : target.type == state::TargetType::Remote ? Remote
                                                                    : Usb);
  // A checked target's ports are in the boxes' range; the fields of other
  // types hold their defaults.
  serial_->setEditText(target.serial);
  host_->setText(target.host);
  port_->setValue(static_cast<int>(target.port));
  srv_host_->setText(target.adb_host);
  srv_port_->setValue(static_cast<int>(target.adb_port));
  // USB and remote targets share one serial member. The USB field received it above whatever the
  // type, while the remote field takes it just for a remote target.
  if (target.type == state::TargetType::Remote) rserial_->setEditText(target.serial);
}

// The other groups are disabled, not cleared, so switching the connection back and forth loses
// nothing that was typed.
void SessionDialog::sync_mode() {
  const int m = mode_->currentIndex();
  usb_group_->setEnabled(m == Usb);
  network_group_->setEnabled(m == Network);
  remote_group_->setEnabled(m == Remote);
}

bool SessionDialog::scan_running() const { return thread_running(QPointer<QThread>(scan_.data())); }

// Quiet, because a failed local scan simply puts the earlier text back; the remote list also shows
// a warning, since there the user named the server.
void SessionDialog::detect() { scan_into(serial_, std::nullopt, local_port_, /*quiet=*/true); }

void SessionDialog::list_remote() {
  const QString server = srv_host_->text().trimmed();
  if (server.isEmpty()) return;
  scan_into(rserial_, server, srv_port_->value(), /*quiet=*/false);
}

// One scan serves both serial fields, as there is a single set of members to remember the field
// and its text. The scan buttons stay enabled meanwhile, and a click during a scan ends at the
// first line.
void SessionDialog::scan_into(QComboBox* field, const std::optional<QString>& host, int port, bool quiet) {
  if (scan_) return;
  // Saved before clear(), which also empties the edit line of an editable combo.
  scan_previous_ = field->currentText().trimmed();
  scan_field_ = field;
  field->clear();
  field->setEditText(SCANNING);

  auto* scan = detail::scan_worker(host, port, adb_path_);
  scan_ = scan;
  scan->on_done(this, guard_slot([this, field](const DeviceList& devices) {
                  field->clear();
                  for (const Device& d : devices) field->addItem(d.serial);
                  // The first device found replaces what was typed. With "ABC" in the field, a
                  // scan finding X1 and X2 leaves X1 selected, and a scan finding none brings
                  // "ABC" back.
                  if (field->count() > 0) {
                    field->setCurrentIndex(0);
                  } else {
                    field->setEditText(scan_previous_);
                  }
                  scan_field_ = nullptr;
                }));
  scan->on_fail(this, guard_slot([this, field, quiet](const JobError& error) {
                  field->clear();
                  field->setEditText(scan_previous_);
                  // The field is restored and released before the warning, whose box keeps the
                  // event loop running; field_text() must already read the real text by then.
                  scan_field_ = nullptr;
                  if (!quiet) warn(this, QStringLiteral("Remote ADB server"), error.message());
                }));
  // Forgotten once it ends, after its result (delivered first) was applied.
  connect(scan, &QThread::finished, this, guard_slot([this, scan] {
            // The finish arrives queued, so it may come late. The comparison keeps an older scan's
            // finish from making the dialog forget a newer one.
            if (scan_.data() == scan) scan_.clear();
          }),
          Qt::QueuedConnection);
  park_thread(scan);
  scan->start();
}

void SessionDialog::prefill_network(const QString& text) {
  mode_->setCurrentIndex(Network);
  const HostPort hp = parse_host_port(text);
  host_->setText(hp.host);
  if (hp.port) port_->setValue(static_cast<int>(*hp.port));
}

// During a scan the field's earlier text counts as its value. release_scan() leaves scan_field_
// set, so a dialog accepted in mid-scan still yields the earlier serial when its caller reads the
// result after exec().
QString SessionDialog::field_text(QComboBox* field) const {
  if (field == scan_field_) return scan_previous_;
  return field->currentText().trimmed();
}

// Builds the target from the current fields without validating it, and changes nothing in the
// dialog, so accept() and later the caller can both use it.
state::SavedTarget SessionDialog::result_session() const {
  const QString name = name_->text().trimmed();
  state::SavedTarget r;
  switch (mode_->currentIndex()) {
    case Network:
      r = state::SavedTarget::network(name, host_->text().trimmed(), port_->value());
      break;
    case Remote:
      r = state::SavedTarget::remote(name, srv_host_->text().trimmed(), srv_port_->value(), field_text(rserial_));
      break;
    default:
      r = state::SavedTarget::usb(name, field_text(serial_));
      break;
  }
  // Set on a rename alone: a target loaded as "Pixel" and now called "Pixel 7" gets the previous
  // name "Pixel", while an unchanged name or a new target gets none.
  if (loaded_name_ && r.name != *loaded_name_) r.previous_name = loaded_name_;
  return r;
}

// The base class's accept() comes last, so each early return leaves the dialog open with its
// entries intact. Exceptions other than invalid_argument pass through to the guarded slot.
void SessionDialog::accept() {
  QString name;
  try {
    const state::SavedTarget target = result_session().checked();
    name = target.name;
    // The host reaches adb as one address: a host that is no host name or
    // address (blanks, shell characters, a port) is refused here, before it
    // could be saved.
    if (const auto problem = state::address_problem(target)) throw std::invalid_argument(problem->toStdString());
  } catch (const std::invalid_argument& e) {
    warn(this, TITLE, QStringLiteral("Please fix the target: %1.").arg(QString::fromUtf8(e.what())));
    return;
  }
  // An edited target that keeps its name would find itself among the saved ones, so the question
  // is asked for new or changed names.
  if (!loaded_name_ || name != *loaded_name_) {
    QStringList taken;
    try {
      sessions::SessionStore store;
      taken = store.names();
    } catch (const std::exception&) {
      // An unreadable file leaves the name free.
    }
    // Names differing in case are different targets: "tv" can be saved beside "TV" without a
    // question.
    if (taken.contains(name, Qt::CaseSensitive)) {
      const auto answer =
          ask(this, TITLE, QStringLiteral("A saved target named '%1' already exists. Replace it?").arg(name));
      if (answer != QMessageBox::Yes) return;
    }
  }
  QDialog::accept();
}

// Can run more than once for the same scan, since it doesn't clear scan_. Closing from the title
// bar goes through closeEvent(), then reject() and done(), and the destructor follows, so cut()
// and park_thread() have to tolerate repeated calls.
void SessionDialog::release_scan() {
  if (!scan_) return;
  scan_->cut();
  park_thread(scan_.data());
}

void SessionDialog::closeEvent(QCloseEvent* event) {
  release_scan();
  QDialog::closeEvent(event);
}

// OK, Cancel and Escape end here. With a parent the dialog schedules its own deletion, which waits
// for the event loop, so the code after exec() can still read the result; without a parent,
// deleting it is up to its creator.
void SessionDialog::done(int result) {
  release_scan();
  QDialog::done(result);
  if (parent()) deleteLater();
}

}  // namespace velmora::gui
