#pragma once
// The Apps page of a device tab: the device's packages in a filterable list,
// installing one APK or several split APKs together, uninstalling, clearing
// an app's data, starting and force-stopping it.
//
// Every device command is a worker job; the listing and every package action
// but install first wait for one of the tab's adb slots. At most one listing
// runs at a time: refreshes that arrive meanwhile collapse into one
// follow-up listing. Nothing is listed before the page is first shown. UI
// thread only.
#include <QIcon>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "velmora/gui/pages/tab_page.h"
#include "velmora/gui/toolkit/job.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QWidget;

namespace velmora {
class ADBHandler;
}

namespace velmora::gui {

class AdbGate;

class AppsPanel : public TabPage {
  Q_OBJECT
 public:
  // The context's gate is the one its device jobs wait at (none: no
  // waiting); its car flag picks the default list.
  explicit AppsPanel(const PageContext& context, QWidget* parent = nullptr);
  ~AppsPanel() override;

  // Reloads the package list.
  void refresh();
  // The device kind learnt after construction: sets "Third-party only"
  // unless the user chose.
  void set_automotive_default(bool automotive);
  bool automotive() const { return automotive_; }
  // Idempotent.
  void close_panel() noexcept override;
  // A car's default list once the probe found a car.
  void facts_learnt(const DeviceFacts& facts, bool automotive) override;
  bool closed() const { return closed_; }

  // The selected package, when the current row is one.
  std::optional<QString> selected_package() const;
  // The names of the last successful listing.
  const QStringList& packages() const { return all_; }
  bool listing() const { return listing_; }
  bool loaded() const { return loaded_; }

  QLineEdit* filter_field() const { return filter_; }
  QCheckBox* third_party_box() const { return third_party_; }
  QListWidget* list() const { return list_; }
  QLabel* count_label() const { return count_; }
  QWidget* empty_state() const { return empty_; }
  QLabel* empty_title() const { return empty_title_; }
  QLabel* empty_hint() const { return empty_hint_; }
  QPushButton* install_button() const { return btn_install_; }
  QPushButton* refresh_button() const { return btn_refresh_; }
  QPushButton* start_button() const { return btn_start_; }
  QPushButton* stop_button() const { return btn_stop_; }
  QPushButton* clear_button() const { return btn_clear_; }
  QPushButton* uninstall_button() const { return btn_uninstall_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void start_listing();
  void on_listed(const QStringList& names);
  void on_list_failed(const QString& error);
  void apply_filter();
  void update_count();
  void update_actions();
  void status_row(const QString& text, const QString& icon_name, const QString& tone);
  void on_third_party_toggled();
  void install();
  void ask_and_run(const QString& title, const QString& question, const QString& label,
                   std::function<QString(ADBHandler&, const QString&)> op, bool refresh_after);
  void run_action(const QString& label, std::function<QString(ADBHandler&)> op, bool through_gate, bool refresh_after);
  // False, with an error line under `label`, when `package` is not a valid
  // package name: it then reaches no command.
  bool checked_name(const QString& label, const QString& package);

  std::shared_ptr<ADBHandler> handler_;
  bool automotive_ = false;
  std::shared_ptr<AdbGate> adb_gate_;
  JobList jobs_;
  QStringList all_;
  bool listing_ = false;
  bool refresh_pending_ = false;
  bool listed_ = false;
  bool loaded_ = false;
  bool closed_ = false;
  bool third_user_changed_ = false;
  QIcon package_icon_;

  QLineEdit* filter_ = nullptr;
  QCheckBox* third_party_ = nullptr;
  QListWidget* list_ = nullptr;
  QLabel* count_ = nullptr;
  QWidget* empty_ = nullptr;
  QLabel* empty_title_ = nullptr;
  QLabel* empty_hint_ = nullptr;
  QPushButton* btn_install_ = nullptr;
  QPushButton* btn_refresh_ = nullptr;
  QPushButton* btn_start_ = nullptr;
  QPushButton* btn_stop_ = nullptr;
  QPushButton* btn_clear_ = nullptr;
  QPushButton* btn_uninstall_ = nullptr;
};

}  // namespace velmora::gui
