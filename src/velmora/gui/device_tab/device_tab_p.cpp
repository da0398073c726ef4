// The pieces the device tab's sources share: the handlers it must let go of.
#include <QMessageBox>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <chrono>

#include "velmora/core/handler.h"
#include "velmora/exceptions.h"
#include "velmora/gui/device_tab/device_tab.h"
#include "velmora/gui/device_tab/device_tab_p.h"
#include "velmora/gui/device_tab/page_table.h"
#include "velmora/gui/pages/device_command_dispatcher.h"
#include "velmora/gui/toolkit/prompter.h"

namespace velmora::gui {

// ---------------------------------------------------------------- shared pieces

void DeviceTab::Released::offer(const std::shared_ptr<ADBHandler>& h) {
  if (!h) return;
  std::lock_guard lock(mutex_);
  if (std::find(offered_.begin(), offered_.end(), h) == offered_.end()) offered_.push_back(h);
}

void DeviceTab::Released::release(const std::shared_ptr<ADBHandler>& h) {
  if (!h) return;
  Disconnector d;
  {
    std::lock_guard lock(mutex_);
    if (std::find(done_.begin(), done_.end(), h.get()) != done_.end()) return;
    done_.push_back(h.get());
    if (std::find(offered_.begin(), offered_.end(), h) == offered_.end()) offered_.push_back(h);
    d = disconnector_;
  }
  try {
    if (d) {
      d(h);
    } else {
      h->disconnect(true);
    }
  } catch (...) {
    // Runs on a parked worker once the tab has let the handler go: a
    // failing disconnect (a test's disconnector included) has no one left
    // to tell and must not end the worker.
  }
}

void DeviceTab::Released::release_all() {
  std::vector<std::shared_ptr<ADBHandler>> all;
  {
    std::lock_guard lock(mutex_);
    all = offered_;
  }
  for (const auto& h : all) release(h);
}

bool DeviceTab::Released::pending() {
  std::lock_guard lock(mutex_);
  return std::any_of(offered_.begin(), offered_.end(), [this](const std::shared_ptr<ADBHandler>& h) {
    return std::find(done_.begin(), done_.end(), h.get()) == done_.end();
  });
}

void DeviceTab::Released::set_disconnector(Disconnector d) {
  std::lock_guard lock(mutex_);
  disconnector_ = std::move(d);
}

}  // namespace velmora::gui
