#pragma once
// What a page of a device tab gets from its tab: the tab's one handler, its
// adb gate and device command dispatcher, the saved target the tab was made
// for, what the connect's probe learnt of the device so far and whether the
// tab takes the device for a car. Every page is built from one; the tab makes
// it as the page is built, so a page made later sees later facts.
//
// Plain values, copied freely. UI thread only.
#include <QString>
#include <memory>

#include "velmora/state/saved_target.h"
#include "velmora/util/json_fwd.h"

namespace velmora {
class ADBHandler;
}

namespace velmora::gui {

class AdbGate;
class DeviceCommandDispatcher;

// What the probe learnt of a device: the quick identity handed over with the
// handler (manufacturer, model, Android version, SDK, codename, ABI), then the
// whole details record. Texts are as the device gave them (untrimmed); a fact
// not learnt is empty.
struct DeviceFacts {
  QString manufacturer{};
  QString brand{};
  QString model{};
  // The product's codename (ro.product.device).
  QString device{};
  QString serial{};
  QString android_version{};
  QString sdk{};
  QString abi{};
  // The device's kind was classified: the details record is the whole one,
  // not the quick identity.
  bool classified = false;
  QString kind_label{};
  QString kind_reason{};
  // "WIDTHxHEIGHT" of the main display, as the classification read it.
  QString display_size{};
  bool automotive = false;

  // From the quick identity or the details record; a missing or mistyped
  // member is a fact not learnt, anything but an object none at all.
  static DeviceFacts from_json(const util::Json& record);

  bool operator==(const DeviceFacts&) const = default;
};

struct PageContext {
  std::shared_ptr<ADBHandler> handler{};
  // Two one-shot adb commands at once, shared by the tab's pages.
  std::shared_ptr<AdbGate> gate{};
  // Running while the tab lives; not owned.
  DeviceCommandDispatcher* dispatcher = nullptr;
  // The checked saved target.
  state::SavedTarget target{};
  DeviceFacts facts{};
  bool automotive = false;
};

}  // namespace velmora::gui
