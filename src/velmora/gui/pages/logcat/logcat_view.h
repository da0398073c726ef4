#pragma once
// The Logcat page of a device tab. Not in this build: the page says so and
// captures nothing. UI thread only.
#include <QString>
#include <memory>

#include "velmora/gui/pages/tab_page.h"

namespace velmora {
class ADBHandler;
}

namespace velmora::gui {

class LogcatPanel : public TabPage {
  Q_OBJECT
 public:
  explicit LogcatPanel(std::shared_ptr<ADBHandler> handler, QWidget* parent = nullptr);
  ~LogcatPanel() override;

  // Saves the complete capture; tells there is none in this build.
  void save();
  bool save_output() override;
  // Stops capture and clears the view; idempotent.
  void close_panel() noexcept override;
  bool closed() const { return closed_; }

 private:
  std::shared_ptr<ADBHandler> handler_;
  bool closed_ = false;
};

}  // namespace velmora::gui
