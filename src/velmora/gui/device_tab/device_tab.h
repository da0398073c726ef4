#pragma once
// One device's workspace, shown by the main window as one tab of its tab
// area. The tab connects and probes its device in the background, then offers
// its pages (Terminal, Logcat, Files, Device Control, Apps, Phone, Webcam and,
// for multi-display or car devices, a displays page) in an inner tab row with
// a header bar of device actions in that row's top-right corner. It owns the
// device's one handler for its whole life, its adb gate (two one-shot adb
// commands at once), its device command dispatcher, its connect worker and
// its pages. When the device goes away it waits for the same device to come
// back instead of creating a new handler.
//
// A terminal-only tab connects without the probe, shows only the Terminal page
// and hides every header action but Reconnect.
//
// Threads: every member runs on the UI thread. Workers (connect, reconnect
// waits, header actions, the final disconnect) run on their own threads and
// report through queued signals; the UI thread never waits for any of them.
// close_session() returns at once; the handler is disconnected off the UI
// thread once every worker that still used it has ended.
#include <QLabel>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "velmora/gui/device_page.h"
#include "velmora/gui/device_tab/action_result.h"
#include "velmora/gui/device_tab/device_connect.h"
#include "velmora/gui/device_tab/lazy_page.h"
#include "velmora/gui/device_tab/page_table.h"
#include "velmora/gui/pages/tab_page.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/state/saved_target.h"
#include "velmora/util/json_fwd.h"

class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class QWidget;

namespace velmora::gui {

class AnimatedTabWidget;
class ChipRow;
class DeviceCommandDispatcher;
class Actions;
class FailureView;
class Header;
class PageArea;
class Recovery;
class SplitView;

// The tab's connection state: a label that keeps a whole state sentence
// ("Connected — Pixel 7"), shows the part before the first " — ", carries the
// sentence as its tooltip (escaped) and sets its dynamic property `state` to
// "error", "warn", "ok" or "" from the sentence's wording, for the style
// sheet. The tab keeps it hidden: it records the state without showing it.
class StatePill : public QLabel {
  Q_OBJECT
 public:
  explicit StatePill(const QString& sentence = {}, QWidget* parent = nullptr);
  void set_sentence(const QString& sentence);
  const QString& sentence() const { return sentence_; }
  QString state() const;
  // The state a sentence gets (error words win over the others).
  static QString state_of(const QString& sentence);

 private:
  QString sentence_;
};

class DeviceTab : public DevicePage {
  Q_OBJECT
 public:
  static constexpr int ADB_SLOTS = 2;

  // `session` is checked here; an invalid target throws the check's
  // std::invalid_argument. Runs no adb: the connect worker starts on the next
  // turn of the event loop (or at start_connect, whichever comes first).
  explicit DeviceTab(const state::SavedTarget& session, QWidget* parent = nullptr, bool terminal_only = false);
  ~DeviceTab() override;

  // ---- state (read by the main window)
  // The checked saved target the tab was made for.
  const state::SavedTarget& session() const { return session_; }
  // The tab's one handler: empty until the first connect succeeded, then the
  // same one for the tab's whole life.
  const std::shared_ptr<ADBHandler>& handler() const { return handler_; }
  // Never shown: the tab's device name (the target's name, else "Device",
  // then every title_changed text).
  QLabel* title_label() const { return title_label_; }
  // The state pill (hidden).
  StatePill* status() const { return status_; }
  // Shown above the page area after a connect that failed before any page
  // existed: the device, the connect's error and what to do.
  FailureView* failure_view() const { return failure_view_; }

  bool terminal_only() const { return terminal_only_; }
  bool session_closed() const { return session_closed_; }
  bool automotive() const { return automotive_; }

  // The collaborators the window and the tests reach, each with its own
  // header in this folder: the header bar (header.h), the page area
  // (page_area.h), split view (split_view.h) and recovery (recovery.h).
  Header& header() const { return *header_; }
  PageArea& page_area() const { return *area_; }
  SplitView& split_view() const { return *split_; }
  Recovery& recovery() const { return *recovery_; }

  // The inner tab widget (object name deviceTabs) and the stack that shows
  // it or the split workspace.
  AnimatedTabWidget* device_tabs() const { return device_tabs_; }
  QStackedWidget* content_stack() const { return content_stack_; }
  QScrollArea* content_scroll() const { return content_scroll_; }
  // The texts of the chip row, in order.
  QStringList chip_texts() const;

  // ---- DevicePage
  bool has_handler() const override { return handler_ != nullptr; }
  LinkState link_state() const override { return link_; }
  void set_workspace_active(bool active) override;
  void save_active_output() override;
  void prepare_for_adb_restart() override;
  void finish_adb_restart(bool ok) override;
  // Idempotent, never blocks; also run by the tab's close event.
  void close_session() override;

  // ---- connect and recovery
  void start_connect();
  // The Reconnect button: a fresh connect before the first success, else a
  // wait for the same device.
  void reconnect_device();
  // Asks, then reboots: no mode (system), "recovery", "bootloader", "sideload".
  void reboot(const std::optional<QString>& mode = std::nullopt);

  // ---- pages
  // Brings the page with that routing key forward (shell, terminal, logcat,
  // files, mirror, controls, apps, phone, webcam, ivi).
  void show_subtab(const QString& key);

  // ---- header actions
  // Unset values follow the screen panel's own defaults.
  void mirror(std::optional<int> display = std::nullopt, std::optional<bool> compat = std::nullopt,
              std::optional<bool> embed = std::nullopt);
  void mirror_choose_display();
  void screenshot();
  void show_health();
  void show_build();
  void go_wireless();
  void capture_bugreport();

  // ---- seams for tests
  // Runs the handler's disconnect; called on a worker thread, never on the
  // UI thread. Replacing it lets a test watch the call.
  using Disconnector = std::function<void(const std::shared_ptr<ADBHandler>&)>;
  void set_disconnector(Disconnector d);
  // The running or last connect: its job, and the connect it runs.
  FunctionThread* connect_worker() const { return connect_worker_; }
  DeviceConnect* connection() const { return connect_.get(); }
  const std::shared_ptr<AdbGate>& adb_gate() const { return gate_; }
  DeviceCommandDispatcher* dispatcher() const { return dispatcher_; }

 Q_SIGNALS:
  // Exactly once per tab, shortly after the tab has a handler and a name.
  void connected();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Released;

  // What the actions and the header tell, each to whoever acts on it.
  void wire_actions();
  void wire_page_area();
  void wire_recovery();
  void wire_header();
  void create_connect_worker();
  void set_link(LinkState state);
  void on_connect_failed(const QString& message);
  void offer_reconnect();
  void release_handler(const std::shared_ptr<ADBHandler>& h);
  void announce_connected();
  QString target_name() const;

  // the handler, the device's details, the page row
  void on_connected(std::shared_ptr<ADBHandler> h, std::optional<IdentityPayload> payload);
  void on_probe_details(std::shared_ptr<ADBHandler> h, ProbeResult result);
  void on_device_info(const std::shared_ptr<ADBHandler>& h, const OperationResult<util::Json>& details);
  void on_subtab_changed(int index);

  const state::SavedTarget session_;
  std::shared_ptr<ADBHandler> handler_;
  QLabel* title_label_ = nullptr;
  StatePill* status_ = nullptr;
  FailureView* failure_view_ = nullptr;

  bool terminal_only_;
  bool session_closed_ = false;
  bool connect_started_ = false;
  bool announced_ = false;
  bool automotive_ = false;
  // What the probe learnt so far: the quick identity, then the details.
  DeviceFacts facts_;
  LinkState link_ = LinkState::Connecting;

  std::shared_ptr<AdbGate> gate_;
  DeviceCommandDispatcher* dispatcher_ = nullptr;
  ConnectJob* connect_worker_ = nullptr;
  std::shared_ptr<DeviceConnect> connect_;
  JobList jobs_;
  std::shared_ptr<Released> released_;
  // In this order: the actions read the page area's abilities, recovery runs
  // the actions.
  std::unique_ptr<PageArea> area_;
  std::unique_ptr<Actions> actions_;
  std::unique_ptr<Recovery> recovery_;
  std::unique_ptr<Header> header_;

  QVBoxLayout* layout_ = nullptr;
  ChipRow* chips_ = nullptr;
  AnimatedTabWidget* device_tabs_ = nullptr;
  QStackedWidget* content_stack_ = nullptr;
  QScrollArea* content_scroll_ = nullptr;  // holds content_stack_

  std::unique_ptr<SplitView> split_;
};

}  // namespace velmora::gui
