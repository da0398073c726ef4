#pragma once
// The Connect dialog: how a device is reached (plugged in here, over the
// network, or on another computer's adb server), the devices found there by
// background scans, this computer's adb server shared with others, and an
// automatic name; it hands back one target record.
//
// Also the pieces the device target dialog shares with it: the transport
// icons, the footer row, the form layout, the hint label and the scan
// worker.
//
// UI thread only, except the workers' bodies. Workers are parked when they
// start, so closing the dialog never waits for them; once it closes their
// results reach no one.
#include <QDialog>
#include <QPointer>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/window/live_devices.h"
#include "velmora/state/saved_target.h"

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QFormLayout;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QVBoxLayout;
class QWidget;

namespace velmora::gui {

namespace detail {

// (icon name, tone) of the three ways in, in mode order: USB, Network, Remote.
inline const std::vector<std::pair<QString, QString>> TRANSPORT_ICONS = {
    {QStringLiteral("usb"), QStringLiteral("green")},
    {QStringLiteral("wifi"), QStringLiteral("blue")},
    {QStringLiteral("server"), QStringLiteral("purple")},
};

// The tone of a listed device's icon by its adb state.
QString state_tone(const QString& state);

// The two layouts of a dialog with a footer: the outer column without
// margins, and the content column inside it (16 px margins, 12 at the
// bottom, 12 px spacing) taking the free height.
struct DialogFrame {
  QVBoxLayout* outer;
  QVBoxLayout* content;
};
DialogFrame dialog_frame(QWidget* dialog);
// Adds the full-width footer (object name dialogFooter) to `outer` and
// returns its button row; callers add a stretch first.
QHBoxLayout* dialog_footer(QVBoxLayout* outer);
// A form layout with no margins, labels right-aligned and centred, growing
// fields, 12 px between label and field and 8 between rows.
QFormLayout* form_layout(QWidget* parent = nullptr);
// A frame (object name card) holding the list with 6 px margins.
QFrame* list_card(QListWidget* list);
// A word-wrapped hint label (object name mutedHint), plain text.
QLabel* muted(const QString& text);

// The job of one device listing of this computer's server (no host) or
// another's; a failure's message alone is what the dialog shows.
Job<DeviceList>* scan_worker(std::optional<QString> server_host, int server_port, std::optional<QString> adb_path);

// The job that shares this computer's adb server: the shared server, the
// firewall, and with `install_login` the launcher at login; its value is
// the status.
Job<QString>* serve_worker(int port, bool install_login, std::optional<QString> adb_path);

}  // namespace detail

class ConnectDialog : public QDialog {
  Q_OBJECT
 public:
  enum Mode { Usb = 0, Network = 1, Remote = 2 };

  // `local_port` is this computer's adb server (5037; tests aim elsewhere).
  explicit ConnectDialog(QWidget* parent = nullptr, int local_port = LOCAL_ADB_PORT);
  ~ConnectDialog() override;

  // After Connect: the target accepted then. Before: the target of the
  // form, or nothing when it is incomplete (with the focus or status-text
  // effect of Connect).
  std::optional<state::SavedTarget> session();

  // Releases the workers, finishes, and with a parent deletes itself from
  // the event loop.
  void done(int result) override;

  // The widgets, for the caller and for tests.
  QComboBox* mode_box() const { return mode_; }
  QListWidget* usb_list() const { return usb_list_; }
  QLabel* usb_status() const { return usb_status_; }
  QPushButton* refresh_button() const { return refresh_; }
  QComboBox* network_host() const { return net_host_; }
  QSpinBox* network_port() const { return net_port_; }
  QComboBox* remote_host() const { return remote_host_; }
  QSpinBox* remote_port() const { return remote_port_; }
  QPushButton* serve_button() const { return serve_; }
  QCheckBox* at_login() const { return at_login_; }
  QPushButton* scan_button() const { return scan_; }
  QLabel* remote_status() const { return remote_status_; }
  QListWidget* remote_list() const { return remote_list_; }
  QCheckBox* save_box() const { return save_; }
  QLineEdit* name_field() const { return name_; }
  QPushButton* connect_button() const { return connect_button_; }
  bool name_locked() const { return name_locked_; }
  bool scan_running() const;

  // The Connect step (the button, or a double-click on a device).
  void connect_step();
  void usb_scan();
  void remote_scan();
  void start_shared_server();
  bool serve_running() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  struct ScanRequest {
    std::optional<QString> host;
    int port = LOCAL_ADB_PORT;
    QListWidget* list = nullptr;
    QLabel* status = nullptr;
    // The label keeps what it shows unless the scan fails.
    bool keep_status = false;
  };

  QWidget* build_usb_page();
  QWidget* build_network_page();
  QWidget* build_remote_page();
  void remote_scan(bool keep_status);
  void on_mode_changed(int index);
  void auto_name();
  void submit(const ScanRequest& request);
  void launch(const ScanRequest& request);
  void on_scan_result(FunctionThread* scan, const DeviceList* devices, const QString& error);
  void fill(QListWidget* list, const DeviceList& devices);
  std::optional<state::SavedTarget> build_target();
  void release_workers();

  int local_port_;
  std::optional<QString> adb_path_;
  bool closing_ = false;
  bool name_locked_ = false;
  std::optional<state::SavedTarget> accepted_;

  QPointer<Job<DeviceList>> scan_thread_;
  ScanRequest scan_request_;
  std::optional<ScanRequest> pending_;
  QPointer<Job<QString>> serve_thread_;

  QComboBox* mode_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QListWidget* usb_list_ = nullptr;
  QLabel* usb_status_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QComboBox* net_host_ = nullptr;
  QSpinBox* net_port_ = nullptr;
  QComboBox* remote_host_ = nullptr;
  QSpinBox* remote_port_ = nullptr;
  QPushButton* serve_ = nullptr;
  QCheckBox* at_login_ = nullptr;
  QPushButton* scan_ = nullptr;
  QLabel* remote_status_ = nullptr;
  QListWidget* remote_list_ = nullptr;
  QCheckBox* save_ = nullptr;
  QLineEdit* name_ = nullptr;
  QPushButton* connect_button_ = nullptr;
};

}  // namespace velmora::gui
