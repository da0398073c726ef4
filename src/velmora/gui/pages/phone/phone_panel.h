#pragma once
// The Phone page of a device tab. Not in this build: the page says so and
// reads no calls or messages. UI thread only.
#include <QString>
#include <memory>

#include "velmora/gui/pages/tab_page.h"

namespace velmora {
class ADBHandler;
}

namespace velmora::gui {

class PhonePanel : public TabPage {
  Q_OBJECT
 public:
  explicit PhonePanel(std::shared_ptr<ADBHandler> handler, QWidget* parent = nullptr);
  ~PhonePanel() override;

  // Idempotent.
  void close_panel() noexcept override;
  bool closed() const { return closed_; }

 private:
  std::shared_ptr<ADBHandler> handler_;
  bool closed_ = false;
};

}  // namespace velmora::gui
