#pragma once
// The control centre of the Device Control page: six titled sections of
// device actions (navigation, media and volume, quick settings, screen and
// power, apps and web, keyboard) flowed into masonry columns inside a
// vertical scroll area. Every action is one short handler operation in safe
// mode, submitted to the tab's device command dispatcher, and its result
// becomes one level-tagged line on `log`.
//
// The host lays the page out by the size queries below; they are pure
// predictions from the widgets' reported sizes and place, create or
// reparent nothing. The packing is rebuilt only when the column count
// changes. UI thread only; the jobs capture what they need at the press.
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/gui/pages/tab_page.h"
#include "velmora/results.h"

class QGridLayout;
class QLineEdit;
class QScrollArea;
class QTimer;
class QToolButton;
class QWidget;

namespace velmora {
class ADBHandler;
}

namespace velmora::gui {

class DeviceCommandDispatcher;

namespace control {
class QuickTile;
class Section;
class Surface;
}  // namespace control

// What an action's operation answered, as the result lines read it.
struct ControlResult {
  // A safe-mode result that failed, and its error text (may be empty).
  bool failed = false;
  QString error;
  // A command result, when the operation gave one.
  std::optional<CommandResult> command;
  // The value: none, a flag or a text.
  std::variant<std::monostate, bool, QString> value;

  static ControlResult of(const OperationResult<bool>& result);
  static ControlResult of(const OperationResult<QString>& result);
  static ControlResult of(const OperationResult<CommandResult>& result);
};

class ControlsPanel : public TabPage {
  Q_OBJECT
 public:
  // One way to lay the panel out: that many section columns between the
  // narrowest and the widest useful panel width, and the height needed at
  // the narrowest.
  struct LayoutOption {
    int columns = 1;
    int narrowest = 0;
    int widest = 0;
    int height = 0;
    bool operator==(const LayoutOption&) const = default;
  };

  // Panel width one section column needs, widest column, gap between
  // columns, most columns beside the screen and in the strip.
  static constexpr int GROUP_W = 320;
  static constexpr int COL_MAX = 380;
  static constexpr int COL_GAP = 20;
  static constexpr int MAX_COLS = 3;
  static constexpr int STRIP_COLS = 6;
  // The narrowest one-column panel beside the screen.
  static constexpr int SIDE_MIN_COMPACT = 340;
  static constexpr int SIDE_MIN = 500;

  // Refusal words the device's answers carry.
  static const QStringList& REFUSED_MARKERS();

  // Without a dispatcher in the context the panel makes one and owns it.
  // With `tab_reboots` Reboot asks the tab (reboot_asked) instead of the
  // plain reboot; `display_provider` names the display input goes to (none:
  // the default display).
  ControlsPanel(const PageContext& context, bool compact = false, bool tab_reboots = false,
                std::function<std::optional<long long>()> display_provider = {}, QWidget* parent = nullptr);
  ~ControlsPanel() override;

  // Strip mode (a wide, short strip below the device screen); its re-layout
  // is deferred to the next turn of the event loop.
  void set_strip(bool strip);
  bool strip() const { return strip_; }
  // The column count a panel width gives (in the current mode, or the one given).
  int columns_for(int width, std::optional<bool> strip = std::nullopt) const;
  // The height the sections need at a panel width.
  int content_height(int width, std::optional<bool> strip = std::nullopt) const;
  // The height of the sections in that many columns (default width: the
  // narrowest for that count).
  int columns_height(int columns, std::optional<int> width = std::nullopt) const;
  // (narrowest, widest) panel width for that many columns.
  std::pair<int, int> width_range(int columns) const;
  // For 1 to max_columns columns (at least 1), ascending.
  std::vector<LayoutOption> layout_options(int max_columns = MAX_COLS) const;

  // The current column count (-1 before the first layout), the sections in
  // their fixed order, and which column each sits in (-1: none).
  int columns() const { return columns_; }
  const std::vector<control::Section*>& sections() const { return sections_; }
  int column_of(const control::Section* section) const;
  // How often the sections have been packed into columns.
  int rebuilds() const { return rebuilds_; }

  // The line one result gives (pure).
  static QString result_msg(const QString& label, const ControlResult& result);

  DeviceCommandDispatcher* dispatcher() const { return dispatcher_; }
  QLineEdit* url_field() const { return url_field_; }
  QLineEdit* text_field() const { return text_field_; }
  // A control by its label ("Back", "Send", "Wi-Fi" for a quick tile).
  QToolButton* button(const QString& label) const;
  control::QuickTile* quick_tile(const QString& name) const;

  // Idempotent; stops a dispatcher the panel owns.
  void close_panel() noexcept override;
  bool closed() const { return closed_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  using Operation = std::function<ControlResult(ADBHandler&)>;

  void build_sections();
  void build_tree();
  void relayout(int columns);
  void run(const QString& label, Operation operation);
  void run_info(const QString& label, std::function<OperationResult<QString>(ADBHandler&)> operation);
  void send_key(const QString& label, const QString& key);
  std::optional<long long> input_display() const;
  void open_url_text();
  void search_text();
  void send_text();
  void request_reboot();

  std::shared_ptr<ADBHandler> handler_;
  bool compact_ = false;
  bool tab_reboots_ = false;
  DeviceCommandDispatcher* dispatcher_ = nullptr;
  bool owns_dispatcher_ = false;
  std::function<std::optional<long long>()> display_provider_;
  int columns_ = -1;
  bool strip_ = false;
  bool ready_ = false;
  bool closed_ = false;
  int rebuilds_ = 0;
  std::vector<control::Section*> sections_;
  std::vector<control::Surface*> column_widgets_;
  QScrollArea* scroll_ = nullptr;
  control::Surface* grid_host_ = nullptr;
  QGridLayout* grid_ = nullptr;
  QTimer* strip_timer_ = nullptr;
  QLineEdit* url_field_ = nullptr;
  QLineEdit* text_field_ = nullptr;
};

}  // namespace velmora::gui
