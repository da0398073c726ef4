#pragma once
// Pieces the device tab's source files share: the handlers it must let go
// of (the latch and the thread helpers are in tab_support.h).
// Not for use outside the device tab's sources (device_tab/).
#include <QMetaType>
#include <QString>
#include <QThread>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "velmora/gui/device_tab/device_tab.h"
#include "velmora/gui/device_tab/tab_support.h"

namespace velmora {
class ADBHandler;
}

namespace velmora::gui {

// The handlers the tab's connect workers offered, and which of them have
// been disconnected. Shared with worker threads (the recorder on the connect
// worker's `ok`, the final disconnect, the release of a late handler): each
// offered handler is disconnected at most once, by whichever comes first.
struct DeviceTab::Released {
  void offer(const std::shared_ptr<ADBHandler>& h);
  // Disconnects `h` unless that was done already.
  void release(const std::shared_ptr<ADBHandler>& h);
  // Disconnects every offered handler not yet disconnected.
  void release_all();
  // Whether an offered handler is not yet disconnected.
  bool pending();
  void set_disconnector(Disconnector d);

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<ADBHandler>> offered_;
  std::vector<const ADBHandler*> done_;
  Disconnector disconnector_;
};

}  // namespace velmora::gui
