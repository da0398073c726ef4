#include "velmora/gui/pages/control/controls_panel.h"

#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

#include "velmora/gui/pages/device_commands.h"
#include "velmora/gui/pages/page_support.h"

namespace velmora::gui {

namespace {
// Margins around the columns: left, top, right, bottom.
constexpr int MARGIN_L = 12, MARGIN_T = 6, MARGIN_R = 12, MARGIN_B = 16;
}  // namespace

ControlsPanel::ControlsPanel(std::shared_ptr<ADBHandler> handler, bool compact, std::function<void()> on_reboot,
                             QWidget* parent, DeviceCommandDispatcher* dispatcher,
                             std::function<std::optional<long long>()> display_provider)
    : TabPage(parent),
      handler_(std::move(handler)),
      compact_(compact),
      on_reboot_(std::move(on_reboot)),
      dispatcher_(dispatcher),
      display_provider_(std::move(display_provider)) {
  setObjectName(QStringLiteral("controlsPanel"));
  if (!dispatcher_) {
    dispatcher_ = new DeviceCommandDispatcher();
    owns_dispatcher_ = true;
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(MARGIN_L, MARGIN_T, MARGIN_R, MARGIN_B);
  notice_ = unbuilt_notice(QStringLiteral("The device controls"), this);
  layout->addWidget(notice_);
  layout->addStretch(1);
}

ControlsPanel::~ControlsPanel() { close_panel(); }

void ControlsPanel::set_strip(bool strip) { strip_ = strip; }

int ControlsPanel::columns_for(int width, std::optional<bool> strip) const {
  int most = strip.value_or(strip_) ? STRIP_COLS : MAX_COLS;
  return std::min(most, std::max(1, width / GROUP_W));
}

namespace {
int column_width(int width, int columns) {
  columns = std::max(1, columns);
  int w = (width - MARGIN_L - MARGIN_R - (columns - 1) * ControlsPanel::COL_GAP) / columns;
  return std::clamp(w, 1, ControlsPanel::COL_MAX);
}
}  // namespace

int ControlsPanel::columns_height(int columns, std::optional<int> width) const {
  columns = std::max(1, columns);
  int w = width.value_or(width_range(columns).first);
  int col = column_width(w, columns);
  int body = notice_->hasHeightForWidth() ? notice_->heightForWidth(col) : notice_->sizeHint().height();
  return MARGIN_T + std::max(1, body) + MARGIN_B;
}

int ControlsPanel::content_height(int width, std::optional<bool> strip) const {
  return columns_height(columns_for(width, strip), width);
}

std::pair<int, int> ControlsPanel::width_range(int columns) const {
  columns = std::max(1, columns);
  int narrowest = columns * GROUP_W;
  int widest = MARGIN_L + MARGIN_R + columns * COL_MAX + (columns - 1) * COL_GAP;
  return {narrowest, std::max(narrowest, widest)};
}

std::vector<ControlsPanel::LayoutOption> ControlsPanel::layout_options(int max_columns) const {
  std::vector<LayoutOption> options;
  for (int n = 1; n <= std::max(1, max_columns); ++n) {
    auto [narrowest, widest] = width_range(n);
    options.push_back({n, narrowest, widest, columns_height(n, narrowest)});
  }
  return options;
}

void ControlsPanel::close_panel() noexcept {
  if (closed_) return;
  closed_ = true;
  if (owns_dispatcher_) {
    owns_dispatcher_ = false;
    retire_dispatcher(dispatcher_);
    dispatcher_ = nullptr;
  }
}

}  // namespace velmora::gui
