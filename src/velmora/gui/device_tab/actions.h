#pragma once
// The device tab's header actions: the screen, screenshots, the health and
// build reports, root and mount, dm-verity, Wi-Fi and bugreports, all run
// through one action runner that waits for an adb slot unless told not to
// and reports one level-tagged line per outcome on the tab's log. The
// actions run on the tab's handler, adb gate and job list; the screen ones
// go to the page that offers the screen.
//
// Threads: UI thread only; the actions' work runs on the tab's jobs.
#include <QString>
#include <functional>
#include <optional>

#include "velmora/gui/device_tab/device_tab.h"

namespace velmora::gui {

class DeviceTab::Actions {
 public:
  using Work = std::function<detail::ActionOutcome()>;

  explicit Actions(DeviceTab& tab) : tab_(tab) {}

  // Runs `work` as a job (behind an adb slot when `gated`); its text goes
  // to `on_success`, its error to `on_failure`, else to the log as an
  // [ERROR] line under `label`.
  void run(const QString& label, Work work, std::function<void(const QString&)> on_success,
           std::function<void(const QString&)> on_failure = {}, bool gated = true);
  // A handler call whose text is logged as "[OK] label: text".
  void op(const QString& label, std::function<OperationResult<QString>(ADBHandler&)> call);
  void verity(bool enable);

  void mirror(std::optional<int> display, std::optional<bool> compat, std::optional<bool> embed);
  void mirror_choose_display();
  void screenshot();
  void show_health() { show_report(QStringLiteral("health"), true); }
  void show_build() { show_report(QStringLiteral("build report"), false); }
  void go_wireless();
  void capture_bugreport();

 private:
  void after_verity(const QString& label, const QString& value);
  void show_report(const QString& label, bool health);

  DeviceTab& tab_;
};

}  // namespace velmora::gui
