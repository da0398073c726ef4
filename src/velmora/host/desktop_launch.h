#pragma once
// Host services that start the desktop application and make it easy to find
// on Windows: the adb warm-up before the application loads, the staged copy of
// the shipped window executable, and the Desktop and Start-menu shortcuts
// (.lnk files written by PowerShell's WScript.Shell object).
//
// Shortcuts exist only where the seam's shortcut service can make them
// (platform::shortcut_service().can_make_shortcuts(), Windows); elsewhere the
// writers give false and ensure_shortcuts reports nothing. ensure_shortcuts
// blocks for up to two PowerShell runs of 30 s each: callers with a window run
// it on a worker thread. Nothing here touches widgets.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/platform/process.h"

namespace velmora::desktop {

inline constexpr const char* SHORTCUT_NAME = "Velmora";
inline constexpr const char* SHORTCUT_DESCRIPTION = "Velmora - Android ADB + scrcpy toolkit";
// Shell folder numbers (CSIDL_DESKTOPDIRECTORY, CSIDL_PROGRAMS).
inline constexpr int CSIDL_DESKTOP_FOLDER = 16;
inline constexpr int CSIDL_PROGRAMS_FOLDER = 2;

// The installed data folder beside the program: <prefix>/share/velmora for
// <prefix>/bin/velmora (README.md, assets/icon.ico, bin/velmora-gui.exe).
std::string data_dir();
// data_dir()/assets/icon.ico and data_dir()/bin/velmora-gui.exe.
std::string icon_path();
std::string gui_exe_path();

// One location of the shortcut, in report order ("desktop", "start menu").
struct ShortcutLocation {
  std::string name;               // "desktop", "start menu"
  std::string lnk_path;           // <folder>\<name>.lnk, for the existence check
  std::string folder_expression;  // the folder as PowerShell computes it
};
// The shortcut report: per location that was missing, or that existed and
// vanished after a rewrite, whether its file exists now; in location order.
using ShortcutReport = std::vector<std::pair<std::string, bool>>;

// Makes missing shortcuts (all of them with `force`) and reports the changes.
// Without force and with both present: no PowerShell run, an empty report.
ShortcutReport ensure_shortcuts(const std::string& name = SHORTCUT_NAME, bool force = false);
// True when PowerShell reported success.
bool create_desktop_shortcut(const std::string& name = SHORTCUT_NAME);
bool create_start_menu_shortcut(const std::string& name = SHORTCUT_NAME);

// What a shortcut starts: always the installation running now.
struct GuiTarget {
  std::string path;
  std::vector<std::string> arguments;
  std::string working_dir;
};

// Starts the adb server of the desktop application's adb (gui_adb_path) on a
// thread of its own ("Velmora-launch-server-start", 12 s) that never keeps
// the process alive; nothing when that gives no adb. Every failure is ignored.
void prewarm_gui_adb_server();

// ---- the desktop application as a module of the command line ----
// `velmora gui` opens the module only when it runs, so that no other
// subcommand maps Qt Widgets at start-up. The module exports one C entry,
// GUI_ENTRY, of type GuiEntry: it runs the desktop application's start-up
// with `program` as the only argument and ends the process with the event
// loop's exit code (it returns only when the start-up fails before the loop,
// by an exception the caller reports).
inline constexpr const char* GUI_MODULE = "velmora_gui_entry";
inline constexpr const char* GUI_ENTRY = "velmora_gui_main";
using GuiEntry = int(const char* program);
// Where the module is looked for, in this order: beside the program in
// `exe_dir` (a build tree), then the installed library folder.
std::vector<std::string> gui_module_paths(const std::string& exe_dir);

// The runner of the PowerShell child; tests install a recording one
// (nullptr restores platform::run).
using ShortcutRunner = std::function<platform::RunResult(const platform::ProcessOptions&, const platform::RunOptions&)>;
void set_shortcut_runner_for_tests(ShortcutRunner runner);

// ---- building blocks, exposed for tests ----
namespace detail {

// Doubles every character PowerShell reads as a single quote inside a
// single-quoted string: ' and U+2018 to U+201B.
std::string ps_single_quoted(const std::string& value);

// The PowerShell command text that writes `<folder>\<name>.lnk` for `target`;
// the icon statement only when `icon` is given, the Arguments statement only
// when there are arguments.
std::string shortcut_script(const std::string& folder_expression, const std::string& name, const GuiTarget& target,
                            const std::optional<std::string>& icon);
// powershell -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command <script>
std::vector<std::string> powershell_argv(const std::string& script);

// Writes one shortcut: false where shortcuts cannot be made, on a non-zero
// exit, a time-out (30 s) or a failure to start PowerShell.
bool write_shortcut(const std::string& folder_expression, const std::string& name);

// The two locations for `name`; a failing shell-folder query falls back to
// "Desktop" below the home folder and to APPDATA\Microsoft\Windows\Start
// Menu\Programs.
std::vector<ShortcutLocation> shortcut_paths(const std::string& name);

// The shortcut target, from what describes the running installation: the
// standalone executable itself; else velmora-gui.exe in the program's own
// folder when it exists (never one found on the search path); else the
// windowless runtime with `gui`, in its own folder.
GuiTarget gui_target(bool standalone, const std::string& executable, const std::string& windowless);
GuiTarget resolve_gui_target();

// The staged copy of the shipped window executable in `folder`:
// "velmora-gui-<version>-<size>.exe". A copy of equal size is reused as it
// is; otherwise the executable is copied (with its times) under a temporary
// name and renamed into place. Any failure, including a replace refused while
// an older copy runs, gives `shipped` itself.
std::string staged_exe(const std::string& shipped, const std::string& folder, const std::string& version);
std::string staged_exe(const std::string& shipped);

}  // namespace detail

}  // namespace velmora::desktop
