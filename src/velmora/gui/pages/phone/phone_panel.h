#pragma once
// The Phone page of a device tab: a dialler, the device's recent calls and
// its SMS messages. It queries nothing until it is first shown; then it
// probes once what the device offers, reads the call state (polled while the
// page is visible), loads the newest calls and messages (only the newest
// load of each list counts), and on a car head unit follows whether a phone
// is connected over Bluetooth.
//
// It places a call only when the user presses Call: Enter and Open in
// dialler open the device's dialler with the number filled in, Call back
// only fills it in, composing opens the messaging app with a draft. Every
// device command is its own worker job (no adb slot). UI thread only.
#include <QString>
#include <QStringList>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "velmora/core/phone_records.h"
#include "velmora/gui/pages/tab_page.h"
#include "velmora/gui/toolkit/job.h"

class QButtonGroup;
class QBoxLayout;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace velmora {
class ADBHandler;
}

namespace velmora::gui {

namespace phone {
class ElidedLabel;
class EmptyState;
class IconLabel;
class KeyButton;
}  // namespace phone

// The page's intervals, in one place so that tests can shorten them.
struct PhoneTimings {
  int poll_ms = 4000;                // call-state poll while shown
  int phone_check_ms = 15000;        // car phone-link poll, and its age check on show
  int state_after_action_ms = 1500;  // the quiet state query after Call, Answer or End
  int long_press_ms = 550;           // holding 0 for +
};

class PhonePanel : public TabPage {
  Q_OBJECT
 public:
  static constexpr int CALL_LIMIT = 100;
  static constexpr int SMS_LIMIT = 100;
  static constexpr int WIDE_MIN = 900;
  static constexpr int PAGE_CALLS = 0;
  static constexpr int PAGE_MESSAGES = 1;

  explicit PhonePanel(const PageContext& context, QWidget* parent = nullptr, PhoneTimings timings = {});
  ~PhonePanel() override;

  // Starts or repeats the loads.
  void refresh();
  void show_page(int index);
  // Puts a number into the dialler; never calls.
  void use_number(const QString& number);
  // The messages page with the number in To and the cursor in the message.
  void compose_to(const QString& number);

  // Idempotent; nothing waits.
  void close_panel() noexcept override;
  bool closed() const { return closed_; }

  // What the page shows (for its owner's checks and tests).
  const std::optional<QString>& call_state_key() const { return call_state_; }
  std::optional<bool> phone_link() const { return phone_link_; }
  bool car() const { return car_; }
  std::optional<bool> wide() const { return wide_; }
  bool polling() const;
  bool link_polling() const;

  QLineEdit* number = nullptr;
  QToolButton* btn_backspace = nullptr;
  QPushButton* btn_call = nullptr;
  QPushButton* btn_end = nullptr;
  QPushButton* btn_answer = nullptr;
  QPushButton* btn_dial = nullptr;
  QPushButton* btn_refresh = nullptr;
  QPushButton* btn_phone_app = nullptr;
  QPushButton* btn_call_back = nullptr;
  QPushButton* btn_message = nullptr;
  QPushButton* btn_copy = nullptr;
  QPushButton* btn_compose = nullptr;
  QPushButton* seg_calls = nullptr;
  QPushButton* seg_messages = nullptr;
  QLabel* state_pill = nullptr;
  phone::IconLabel* state_icon = nullptr;
  phone::ElidedLabel* hint = nullptr;
  QLabel* dial_hint = nullptr;
  QLabel* count = nullptr;
  QWidget* app_notice = nullptr;
  QLabel* app_notice_text = nullptr;
  QListWidget* calls = nullptr;
  QListWidget* sms = nullptr;
  QStackedWidget* calls_stack = nullptr;
  QStackedWidget* sms_stack = nullptr;
  QStackedWidget* pages = nullptr;
  phone::EmptyState* calls_empty = nullptr;
  phone::EmptyState* sms_empty = nullptr;
  QLineEdit* sms_to = nullptr;
  QLineEdit* sms_body = nullptr;
  QFrame* dialler_card = nullptr;
  QFrame* history_card = nullptr;
  std::vector<phone::KeyButton*> keys;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  using Clock = std::chrono::steady_clock;

  QWidget* build_toolbar();
  QFrame* build_dialler();
  QFrame* build_history();
  QWidget* build_calls_page();
  QWidget* build_sms_page();
  QListWidget* make_list(int row_height, bool show_labels);
  void apply_width(int width);

  void set_state(const QString& key, const QString& tooltip = {});
  void sync_actions();
  void refresh_tips();
  void update_count();
  static void show_list(QStackedWidget* stack, bool has_rows);
  bool no_phone() const;
  QString number_text() const;
  void sanitize_number(const QString& edited);
  void press_key(const QString& text);
  void backspace();
  bool needs_phone();
  std::optional<QString> need_number();

  void dial();
  void call();
  void answer_call();
  void end_call();
  void compose();
  void open_phone_app(const QString& package = {});
  void action(const QString& label, std::function<bool(ADBHandler&)> op, const QString& success, bool then_state,
              bool expected_without_telephony);

  void call_back_item(QListWidgetItem* item);
  void row_menu(QListWidget* list, const QPoint& pos);
  std::optional<QString> current_call_number() const;

  void support_loaded(const std::optional<PhoneSupport>& support);
  void apply_support(const std::optional<PhoneSupport>& support);
  void load_everything();
  void load_state(bool quiet = false);
  void state_loaded(const QString& answer);
  void state_failed(const QString& error);
  void no_telephony(const QString& reason);
  void load_calls();
  void load_sms();
  void fill(QListWidget* list, const std::vector<PhoneRecord>& records, bool calls_list);
  void fill_calls(const std::vector<PhoneRecord>& records);
  void fill_sms(const std::vector<PhoneRecord>& records);
  void list_failed(bool calls_list, const QString& error);
  void list_done(bool calls_list, const QString& line);
  void check_phone_link(bool reload = false);
  void link_checked(std::optional<bool> answer);
  void update_link_poll();
  void show_no_phone();

  std::shared_ptr<ADBHandler> handler;
  PhoneTimings timings_;
  JobList jobs_;
  bool closed_ = false;
  bool loaded_ = false;
  std::optional<bool> wide_;
  std::optional<QString> call_state_;
  bool state_busy_ = false;
  int generation_calls_ = 0;
  int generation_sms_ = 0;
  bool calls_loading_ = false;
  bool sms_loading_ = false;
  std::optional<QString> held_line_;  // the shown list's outcome line, waiting for the other list
  std::map<QString, QString> warned_;
  std::optional<int> count_calls_, count_sms_;
  std::optional<PhoneSupport> support_;
  bool dial_missing_ = false, call_missing_ = false, sms_missing_ = false;
  QStringList phone_apps_;
  bool car_ = false;
  std::optional<bool> phone_link_;
  bool link_busy_ = false, link_reload_ = false;
  std::optional<Clock::time_point> link_checked_at_;
  std::map<QWidget*, QString> default_tips_;
  QTimer* poll_ = nullptr;
  QTimer* state_soon_ = nullptr;
  QTimer* link_poll_ = nullptr;
  QBoxLayout* columns_ = nullptr;
  QWidget* dialler_inner_ = nullptr;
  QButtonGroup* segments_ = nullptr;
};

}  // namespace velmora::gui
