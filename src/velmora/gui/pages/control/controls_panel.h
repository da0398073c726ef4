#pragma once
// The control centre of the Device Control page. Its sections are not in
// this build: the panel says so. It answers the size queries its host lays
// the page out by (in columns of section width, as the full panel will) and
// takes the strip mode used below the device screen. UI thread only.
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "velmora/gui/pages/tab_page.h"

class QLabel;

namespace velmora {
class ADBHandler;
}

namespace velmora::gui {

class DeviceCommandDispatcher;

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

  // Without a dispatcher the panel makes one and owns it.
  ControlsPanel(std::shared_ptr<ADBHandler> handler, bool compact = false, std::function<void()> on_reboot = {},
                QWidget* parent = nullptr, DeviceCommandDispatcher* dispatcher = nullptr,
                std::function<std::optional<long long>()> display_provider = {});
  ~ControlsPanel() override;

  void set_strip(bool strip);
  bool strip() const { return strip_; }
  // The column count a panel width gives (in the current mode, or the one given).
  int columns_for(int width, std::optional<bool> strip = std::nullopt) const;
  // The height the content needs at a panel width.
  int content_height(int width, std::optional<bool> strip = std::nullopt) const;
  // The height of the content in that many columns (default width: the
  // narrowest for that count).
  int columns_height(int columns, std::optional<int> width = std::nullopt) const;
  // (narrowest, widest) panel width for that many columns.
  std::pair<int, int> width_range(int columns) const;
  // For 1 to max_columns columns (at least 1), ascending.
  std::vector<LayoutOption> layout_options(int max_columns = MAX_COLS) const;

  DeviceCommandDispatcher* dispatcher() const { return dispatcher_; }
  // Idempotent; stops a dispatcher the panel owns.
  void close_panel() noexcept override;
  bool closed() const { return closed_; }

 private:
  std::shared_ptr<ADBHandler> handler_;
  bool compact_ = false;
  std::function<void()> on_reboot_;
  DeviceCommandDispatcher* dispatcher_ = nullptr;
  bool owns_dispatcher_ = false;
  std::function<std::optional<long long>()> display_provider_;
  QLabel* notice_ = nullptr;
  bool strip_ = false;
  bool closed_ = false;
};

}  // namespace velmora::gui
