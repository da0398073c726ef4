// `velmora-gui`: the desktop application. The WinRM self-test when
// VELMORA_SELFTEST is "winrm"; otherwise the start-up inside the failure
// report, after the launcher's adb warm-up in the installed build (the
// standalone executable starts directly).
#include "velmora/gui/window/app.h"
#include "velmora/gui/window/main_window.h"
#include "velmora/host/desktop_launch.h"
#include "velmora/state/engine_hooks.h"

int main(int argc, char** argv) {
  velmora::settings::install_engine_hooks();
#ifndef VELMORA_STANDALONE
  if (!velmora::gui::selftest_requested()) velmora::desktop::prewarm_gui_adb_server();
#endif
  const int code = velmora::gui::run(argc, argv, velmora::gui::main_window_parts());
  velmora::gui::exit_application(code, velmora::gui::start_scheduled_restart);
}
