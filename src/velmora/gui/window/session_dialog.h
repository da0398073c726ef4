#pragma once
// The device target dialog: creates or edits one saved target (USB serial,
// network host and port, or a device on another computer's adb server)
// without connecting. It can fill the serial fields from a device scan that
// never blocks, validates before it closes, asks before a new or changed
// name replaces another saved target, and hands back the record; saving is
// the caller's business.
//
// UI thread only. The scan worker is parked when it starts; once the dialog
// closes its results reach no one.
#include <QDialog>
#include <QPointer>
#include <QString>
#include <optional>

#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/window/live_devices.h"
#include "velmora/state/saved_target.h"

class QCloseEvent;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace velmora::gui {

class SessionDialog : public QDialog {
  Q_OBJECT
 public:
  enum Mode { Usb = 0, Network = 1, Remote = 2 };

  // `existing`: a saved target to edit. `local_port` is this computer's
  // adb server (5037; tests aim elsewhere).
  explicit SessionDialog(QWidget* parent = nullptr, const std::optional<state::SavedTarget>& existing = std::nullopt,
                         int local_port = LOCAL_ADB_PORT);
  ~SessionDialog() override;

  // The fields, by the names the caller reads and prefills them with.
  QLineEdit* name() const { return name_; }
  QComboBox* mode() const { return mode_; }
  QComboBox* serial() const { return serial_; }
  QLineEdit* host() const { return host_; }
  // The quick field's text as a network target: its host, and its port
  // when it names one.
  void prefill_network(const QString& text);
  QSpinBox* port() const { return port_; }
  QLineEdit* srv_host() const { return srv_host_; }
  QSpinBox* srv_port() const { return srv_port_; }
  QComboBox* rserial() const { return rserial_; }
  QPushButton* detect_button() const { return detect_; }
  QPushButton* list_button() const { return list_; }
  QGroupBox* usb_group() const { return usb_group_; }
  QGroupBox* network_group() const { return network_group_; }
  QGroupBox* remote_group() const { return remote_group_; }
  bool scan_running() const;

  // The record of the form as it stands (not checked): name, type and the
  // fields of that type, and previous_name when an edited target was
  // renamed. While a scan runs, its field counts with the text it held
  // before the scan.
  state::SavedTarget result_session() const;

  // OK: validates, asks before replacing another saved target, closes.
  void accept() override;
  // Releases the scan, finishes, and with a parent deletes itself from the
  // event loop.
  void done(int result) override;

  void detect();
  void list_remote();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void load(const state::SavedTarget& existing);
  void sync_mode();
  void scan_into(QComboBox* field, const std::optional<QString>& host, int port, bool quiet);
  QString field_text(QComboBox* field) const;
  void release_scan();

  int local_port_;
  std::optional<QString> adb_path_;
  std::optional<QString> loaded_name_;

  QPointer<Job<DeviceList>> scan_;
  QComboBox* scan_field_ = nullptr;
  QString scan_previous_;

  QLineEdit* name_ = nullptr;
  QComboBox* mode_ = nullptr;
  QComboBox* serial_ = nullptr;
  QLineEdit* host_ = nullptr;
  QSpinBox* port_ = nullptr;
  QLineEdit* srv_host_ = nullptr;
  QSpinBox* srv_port_ = nullptr;
  QComboBox* rserial_ = nullptr;
  QPushButton* detect_ = nullptr;
  QPushButton* list_ = nullptr;
  QGroupBox* usb_group_ = nullptr;
  QGroupBox* network_group_ = nullptr;
  QGroupBox* remote_group_ = nullptr;
};

}  // namespace velmora::gui
