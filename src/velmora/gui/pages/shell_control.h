#pragma once
// What the device tab asks of the page with the Android terminal (the
// Terminal page): the probe's prompt, reopening after a reset, the quiet
// pauses and the tab's close. The tab finds it on the page it made
// (page_ability.h). UI thread only.
#include <QString>

namespace velmora::gui {

class ShellControl {
 public:
  virtual ~ShellControl() = default;

  // The probe's prompt (root or not, the identity); a prompt still to
  // come; none to come.
  virtual void apply_prompt(bool is_root, const QString& identity) = 0;
  virtual void expect_prompt() = 0;
  virtual void prompt_unavailable() = 0;
  // The terminal's identity settles as it is: a banner waits no longer.
  virtual void settle_identity() = 0;
  // Reopens the Android shell after a reset.
  virtual void reopen_shell() = 0;
  // The quiet pauses for an adb server restart and a device reboot (this
  // one may throw).
  virtual void pause_for_adb_restart() noexcept = 0;
  virtual void pause_for_device_reboot() = 0;
  // The tab's close begins.
  virtual void closing() = 0;
};

}  // namespace velmora::gui
