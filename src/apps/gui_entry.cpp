// The desktop application as a module that `velmora gui` opens when it runs
// (libvelmora_gui_entry.so), so that no other subcommand maps Qt Widgets.
// The engine's code is the command line's own: the module is linked without
// it and binds to the program that opens it, so both share one settings
// store, one logger tree and one adb server start lock.
#include <QtGlobal>
#include <exception>
#include <string>
#include <type_traits>

#include "velmora/gui/window/app.h"
#include "velmora/gui/window/main_window.h"
#include "velmora/host/desktop_launch.h"

// The start-up sequence with `program` as the only argument given to Qt;
// after the event loop the process ends with its exit code. A failure before
// the loop leaves as an exception, for the command line to report.
extern "C" Q_DECL_EXPORT int velmora_gui_main(const char* program) {
  static_assert(std::is_same_v<decltype(velmora_gui_main), velmora::desktop::GuiEntry>);
  // QApplication keeps both for its whole life.
  static std::string name = program && *program ? program : "velmora";
  static char* argv[] = {name.data(), nullptr};
  static int argc = 1;
  const int code = velmora::gui::main(argc, argv, velmora::gui::main_window_parts());
  velmora::gui::exit_application(code, velmora::gui::start_scheduled_restart);
}
