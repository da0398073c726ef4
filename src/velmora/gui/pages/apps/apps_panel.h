#pragma once
// The Apps page of a device tab. Not in this build: the page says so and
// lists no packages. UI thread only.
#include <QString>
#include <memory>

#include "velmora/gui/pages/tab_page.h"

namespace velmora {
class ADBHandler;
}

namespace velmora::gui {

class AdbGate;

class AppsPanel : public TabPage {
  Q_OBJECT
 public:
  // `adb_gate`: the tab's gate its device jobs wait at (none: no waiting).
  AppsPanel(std::shared_ptr<ADBHandler> handler, bool automotive = false, QWidget* parent = nullptr,
            std::shared_ptr<AdbGate> adb_gate = nullptr);
  ~AppsPanel() override;

  // The device kind learnt after construction.
  void set_automotive_default(bool automotive);
  bool automotive() const { return automotive_; }
  // Idempotent.
  void close_panel() noexcept override;
  bool closed() const { return closed_; }

 private:
  std::shared_ptr<ADBHandler> handler_;
  bool automotive_ = false;
  std::shared_ptr<AdbGate> adb_gate_;
  bool closed_ = false;
};

}  // namespace velmora::gui
