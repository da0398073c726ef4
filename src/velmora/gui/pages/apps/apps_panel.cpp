#include "velmora/gui/pages/apps/apps_panel.h"

#include <QLabel>
#include <QVBoxLayout>

#include "velmora/gui/pages/adb_gate.h"
#include "velmora/gui/pages/page_support.h"

namespace velmora::gui {

AppsPanel::AppsPanel(std::shared_ptr<ADBHandler> handler, bool automotive, QWidget* parent,
                     std::shared_ptr<AdbGate> adb_gate)
    : TabPage(parent), handler_(std::move(handler)), automotive_(automotive), adb_gate_(std::move(adb_gate)) {
  setObjectName(QStringLiteral("appsPanel"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(unbuilt_notice(QStringLiteral("The Apps page"), this));
}

AppsPanel::~AppsPanel() = default;

void AppsPanel::set_automotive_default(bool automotive) { automotive_ = automotive; }

void AppsPanel::close_panel() noexcept { closed_ = true; }

}  // namespace velmora::gui
