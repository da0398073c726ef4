#include "velmora/gui/pages/phone/phone_panel.h"

#include <QLabel>
#include <QVBoxLayout>

#include "velmora/gui/pages/page_support.h"

namespace velmora::gui {

PhonePanel::PhonePanel(std::shared_ptr<ADBHandler> handler, QWidget* parent)
    : TabPage(parent), handler_(std::move(handler)) {
  setObjectName(QStringLiteral("phonePanel"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(unbuilt_notice(QStringLiteral("The Phone page"), this));
}

PhonePanel::~PhonePanel() = default;

void PhonePanel::close_panel() noexcept { closed_ = true; }

}  // namespace velmora::gui
