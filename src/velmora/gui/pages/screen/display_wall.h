#pragma once
// The displays page of a device tab. In this build it lists the device's
// displays as plain text, one entry a display, with a Rescan button; live
// screens per display are not in this build and the page says so.
// UI thread only.
#include <QList>
#include <QString>
#include <QThread>
#include <memory>

#include "velmora/core/display_records.h"
#include "velmora/gui/pages/tab_page.h"
#include "velmora/util/json.h"

class QLabel;
class QVBoxLayout;

namespace velmora {
class ADBHandler;
}

namespace velmora::gui {

class DeviceCommandDispatcher;

class DisplayWall : public TabPage {
  Q_OBJECT
 public:
  DisplayWall(std::shared_ptr<ADBHandler> handler, const util::Json& target, bool automotive = false,
              DeviceCommandDispatcher* dispatcher = nullptr, QWidget* parent = nullptr);
  ~DisplayWall() override;

  // Keeps the entries of displays still present, drops the others and adds
  // the new ones, in id order.
  void set_displays(const DisplayList& displays);
  void set_automotive(bool automotive);
  bool automotive() const { return automotive_; }
  // The current entries, one per display (empty before any list arrived).
  QList<QWidget*> tiles() const;
  // The displays the entries show, in order.
  const DisplayList& displays() const { return displays_; }

  // Idempotent.
  void close_panel() noexcept override;
  QList<QThread*> shutdown_threads() const noexcept override;

 Q_SIGNALS:
  // The user asked for a new display scan.
  void rescan_requested();

 private:
  std::shared_ptr<ADBHandler> handler_;
  util::Json target_;
  bool automotive_ = false;
  DeviceCommandDispatcher* dispatcher_ = nullptr;
  DisplayList displays_;
  QList<QLabel*> tiles_;
  QVBoxLayout* list_ = nullptr;
  QLabel* empty_ = nullptr;
  bool closed_ = false;
};

}  // namespace velmora::gui
