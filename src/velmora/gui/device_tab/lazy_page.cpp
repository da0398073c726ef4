// A page built the first time it is shown.
#include "velmora/gui/device_tab/lazy_page.h"

#include <QVBoxLayout>

namespace velmora::gui {

LazyPage::LazyPage(Factory factory, QWidget* parent) : QWidget(parent), factory_(std::move(factory)) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
}

QWidget* LazyPage::ensure_built() {
  if (!page_ && factory_) {
    // Taking the factory out before calling it means a showEvent() that arrives while the page is
    // being made finds none and starts no second build. A factory that returns null is therefore
    // used up too, and later shows leave the holder empty.
    Factory f = std::move(factory_);
    factory_ = nullptr;
    QWidget* built = f();
    if (built) {
      page_ = built;
      layout_->addWidget(built);
      if (isVisible()) built->show();
    }
  }
  return page_;
}

QWidget* LazyPage::release() {
  factory_ = nullptr;
  return page_;
}

void LazyPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  ensure_built();
}

}  // namespace velmora::gui
