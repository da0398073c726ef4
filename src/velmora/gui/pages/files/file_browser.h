#pragma once
// The Files page of a device tab. Not in this build: the page says so and
// lists nothing. UI thread only.
#include <QString>
#include <memory>

#include "velmora/gui/pages/tab_page.h"

namespace velmora {
class ADBHandler;
}

namespace velmora::gui {

class AdbGate;

class FileBrowser : public TabPage {
  Q_OBJECT
 public:
  // `adb_gate`: the tab's gate its device jobs wait at (none: no waiting).
  FileBrowser(std::shared_ptr<ADBHandler> handler, const QString& start_folder = QStringLiteral("/sdcard"),
              std::shared_ptr<AdbGate> adb_gate = nullptr, QWidget* parent = nullptr);
  ~FileBrowser() override;

  const QString& start_folder() const { return start_folder_; }
  // Idempotent teardown without waiting.
  void close_panel() noexcept override;
  bool closed() const { return closed_; }

 private:
  std::shared_ptr<ADBHandler> handler_;
  QString start_folder_;
  std::shared_ptr<AdbGate> adb_gate_;
  bool closed_ = false;
};

}  // namespace velmora::gui
