/*
 * Creates the desktop and Start menu shortcuts by running a generated PowerShell script, and works
 * out which program they start. ensure_shortcuts looks for each link file, calls write_shortcut
 * where needed and looks again; write_shortcut resolves the target, builds the script and runs it
 * with a time limit. Failures come back as false, a fallback path or an absent report entry
 * instead of exceptions in these steps. The file also stages a copy of the GUI executable and
 * starts the adb server early in the background.
 */
#include "velmora/host/desktop_launch.h"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "velmora/platform/shared_library.h"
#include "velmora/platform/system.h"
#include "velmora/platform/windows_services.h"
#include "velmora/state/adb_path.h"
#include "velmora/tools/tools.h"
#include "velmora/util/command.h"
#include "velmora/version.h"

namespace velmora::desktop {

namespace fs = std::filesystem;

namespace {

constexpr platform::Millis POWERSHELL_TIMEOUT{30000};

std::mutex& runner_mutex() {
  static std::mutex m;
  return m;
}
ShortcutRunner& runner_slot() {
  static ShortcutRunner runner;
  return runner;
}

// The runner is copied under the lock and called after it is released, so a slow runner blocks
// nobody and one that replaces the runner cannot deadlock. An empty slot means the real process
// call.
platform::RunResult run_powershell(const platform::ProcessOptions& o, const platform::RunOptions& r) {
  ShortcutRunner runner;
  {
    std::lock_guard lock(runner_mutex());
    runner = runner_slot();
  }
  return runner ? runner(o, r) : platform::run(o, r);
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::path(path), ec);
}

std::string parent_of(const std::string& path) { return fs::path(path).parent_path().string(); }

std::string joined(const std::string& folder, const std::string& leaf) {
  return (fs::path(folder) / fs::path(leaf)).string();
}

// Each folder is described twice: csidl finds it in this process for the existence check, and
// expression finds it inside PowerShell for the writing. Both must name the same folder, or a
// written link would be reported as missing.
struct LocationSpec {
  const char* name;
  int csidl;
  const char* expression;
};

// The order matters: the two create functions below pick the desktop as entry 0 and the Start menu
// as entry 1.
constexpr LocationSpec LOCATIONS[] = {
    {"desktop", CSIDL_DESKTOP_FOLDER, "[Environment]::GetFolderPath('Desktop')"},
    {"start menu", CSIDL_PROGRAMS_FOLDER, "[Environment]::GetFolderPath('Programs')"},
};

std::string fallback_folder(int csidl) {
  if (csidl == CSIDL_DESKTOP_FOLDER) return joined(platform::home_dir(), "Desktop");
  const std::string appdata = platform::getenv("APPDATA").value_or("");
  return (fs::path(appdata) / "Microsoft" / "Windows" / "Start Menu" / "Programs").string();
}

std::string folder_for(int csidl) {
  try {
    return platform::shortcut_service().shell_folder(csidl);
  } catch (const std::exception&) {
    return fallback_folder(csidl);
  }
}

constexpr bool standalone_build() {
#ifdef VELMORA_STANDALONE
  return true;
#else
  return false;
#endif
}

}  // namespace

// Goes from the program folder to its sibling: "/opt/velmora/bin" gives
// "/opt/velmora/share/velmora".
std::string data_dir() {
  const std::string exe_dir = platform::executable_dir();
  return (fs::path(exe_dir).parent_path() / "share" / "velmora").string();
}

std::string icon_path() { return (fs::path(data_dir()) / "assets" / "icon.ico").string(); }
std::string gui_exe_path() { return (fs::path(data_dir()) / "bin" / "velmora-gui.exe").string(); }

// Gives candidates in order, beside the program first, without checking that either exists. With
// the default folder, "/usr/bin" yields a second path under "/usr/lib/velmora".
std::vector<std::string> gui_module_paths(const std::string& exe_dir) {
  const std::string file = platform::shared_library_file_name(GUI_MODULE);
  // The installed library folder relative to the installed program folder
  // (set by the build; "../lib/velmora" when it is not).
#ifdef VELMORA_GUI_MODULE_RELDIR
  const fs::path installed = fs::path(VELMORA_GUI_MODULE_RELDIR);
#else
  const fs::path installed = fs::path("..") / "lib" / "velmora";
#endif
  return {(fs::path(exe_dir) / file).string(), (fs::path(exe_dir) / installed / file).lexically_normal().string()};
}

void set_shortcut_runner_for_tests(ShortcutRunner runner) {
  std::lock_guard lock(runner_mutex());
  runner_slot() = std::move(runner);
}

namespace detail {

std::string ps_single_quoted(const std::string& value) { return powershell_single_quoted_body(value); }

// folder_expression goes in as PowerShell code, so it must be an expression and not a plain path;
// the name, target, arguments and icon go through the quoting.
std::string shortcut_script(const std::string& folder_expression, const std::string& name, const GuiTarget& target,
                            const std::optional<std::string>& icon) {
  std::vector<std::string> statements = {
      "$ws = New-Object -ComObject WScript.Shell",
      "$dir = " + folder_expression,
      "if (-not (Test-Path $dir)) { New-Item -ItemType Directory -Force -Path $dir | Out-Null }",
      "$lnk = $ws.CreateShortcut([IO.Path]::Combine($dir, '" + ps_single_quoted(name + ".lnk") + "'))",
      "$lnk.TargetPath = '" + ps_single_quoted(target.path) + "'",
  };
  if (!target.arguments.empty()) {
    // Words with blanks are put in double quotes, as a command line reads them.
    std::string args;
    // For example, the words gui and a b become: gui "a b".
    for (const auto& a : target.arguments) {
      if (!args.empty()) args += ' ';
      args += a.find_first_of(" \t") == std::string::npos ? a : "\"" + a + "\"";
    }
    statements.push_back("$lnk.Arguments = '" + ps_single_quoted(args) + "'");
  }
  statements.push_back("$lnk.WorkingDirectory = '" + ps_single_quoted(target.working_dir) + "'");
  if (icon) statements.push_back("$lnk.IconLocation = '" + ps_single_quoted(*icon) + "'");
  statements.push_back(std::string("$lnk.Description = '") + SHORTCUT_DESCRIPTION + "'");
  statements.push_back("$lnk.Save()");
  std::string script;
  for (const auto& s : statements) {
    if (!script.empty()) script += "; ";
    script += s;
  }
  return script;
}

// The script is one argument and must stay last, since PowerShell takes whatever follows -Command
// as the command.
std::vector<std::string> powershell_argv(const std::string& script) {
  return {"powershell", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", script};
}

bool write_shortcut(const std::string& folder_expression, const std::string& name) {
  try {
    if (!platform::shortcut_service().can_make_shortcuts()) return false;
    const GuiTarget target = resolve_gui_target();
    const std::string icon = icon_path();
    const std::optional<std::string> icon_arg = file_exists(icon) ? std::optional<std::string>(icon) : std::nullopt;
    platform::ProcessOptions o;
    o.argv = powershell_argv(shortcut_script(folder_expression, name, target, icon_arg));
    platform::RunOptions r;
    r.timeout = POWERSHELL_TIMEOUT;
    const platform::RunResult result = run_powershell(o, r);
    return !result.timed_out && result.exit_code == 0;
  } catch (const std::exception&) {
    return false;  // PowerShell missing or not startable
  }
}

std::vector<ShortcutLocation> shortcut_paths(const std::string& name) {
  std::vector<ShortcutLocation> out;
  for (const auto& spec : LOCATIONS)
    out.push_back({spec.name, joined(folder_for(spec.csidl), name + ".lnk"), spec.expression});
  return out;
}

// A standalone build starts itself; otherwise velmora-gui.exe beside the program is preferred, and
// failing that the windowless runtime runs with the argument "gui". The test for an empty
// executable matters because its parent is empty too, and the lookup would then fall on the
// current directory.
GuiTarget gui_target(bool standalone, const std::string& executable, const std::string& windowless) {
  if (standalone) return {executable, {}, parent_of(executable)};
  const std::string beside = joined(parent_of(executable), "velmora-gui.exe");
  if (!executable.empty() && file_exists(beside)) return {beside, {}, parent_of(beside)};
  return {windowless, {"gui"}, parent_of(windowless)};
}

GuiTarget resolve_gui_target() {
  return gui_target(standalone_build(), platform::executable_path(), windowless_runtime());
}

// Version and size form the name: version 1.2.0 with 52480 bytes gives
// velmora-gui-1.2.0-52480.exe. A copy of that name and size is reused, and any failure returns the
// shipped path, so callers always get a path to start.
std::string staged_exe(const std::string& shipped, const std::string& folder, const std::string& version) {
  try {
    const fs::path source = fs::path(shipped);
    const std::uintmax_t size = fs::file_size(source);
    const fs::path dest = fs::path(folder) / fs::path("velmora-gui-" + (version.empty() ? std::string("x") : version) +
                                                      "-" + std::to_string(size) + ".exe");
    std::error_code ec;
    if (fs::is_regular_file(dest, ec) && fs::file_size(dest, ec) == size && !ec) return dest.string();
    // Written beside under a name of its own and renamed into place, so that
    // a half-written copy never carries the name that is reused by size.
    fs::path partial = dest;
    // The random part keeps two processes that stage at the same moment from writing into the same
    // partial file.
    partial += "." + platform::secure_random_token(8, "abcdefghijklmnopqrstuvwxyz0123456789") + ".tmp";
    fs::copy_file(source, partial, fs::copy_options::overwrite_existing);
    // Keeping the time is optional: an error here is overwritten by the rename's own result.
    fs::last_write_time(partial, fs::last_write_time(source), ec);
    fs::rename(partial, dest, ec);
    if (ec) {
      // Windows refuses to replace a copy that still runs.
      std::error_code ignored;
      fs::remove(partial, ignored);
      return shipped;
    }
    return dest.string();
  } catch (const std::exception&) {
    return shipped;
  }
}

std::string staged_exe(const std::string& shipped) { return staged_exe(shipped, platform::temp_dir(), VERSION); }

}  // namespace detail

bool create_desktop_shortcut(const std::string& name) { return detail::write_shortcut(LOCATIONS[0].expression, name); }

bool create_start_menu_shortcut(const std::string& name) {
  return detail::write_shortcut(LOCATIONS[1].expression, name);
}

// Reports what changed or failed, judged by the file itself. A missing link is listed with true
// once written and false if still absent; an existing one is skipped, or with force rewritten and
// listed only if it is gone afterwards.
ShortcutReport ensure_shortcuts(const std::string& name, bool force) {
  ShortcutReport report;
  if (!platform::shortcut_service().can_make_shortcuts()) return report;
  for (const auto& location : detail::shortcut_paths(name)) {
    const bool existed = file_exists(location.lnk_path);
    if (existed && !force) continue;
    detail::write_shortcut(location.folder_expression, name);  // its own answer is not used
    const bool now = file_exists(location.lnk_path);
    if (!existed)
      report.emplace_back(location.name, now);
    else if (!now)
      report.emplace_back(location.name, false);
  }
  return report;
}

void prewarm_gui_adb_server() {
  try {
    const auto adb = gui_adb_path();
    if (!adb) return;
    // The thread is detached, so it owns its copy of the path. It must catch everything itself,
    // because an exception leaving a thread's function ends the process; the outer catch covers
    // the lookup and the thread's start.
    std::thread([path = adb->toStdString()] {
      try {
        platform::set_thread_name("Velmora-launch-server-start");
        ensure_adb_server(path, Seconds::decimal(12.0));
      } catch (...) {
        // The application's own checks report a server that does not start.
      }
    }).detach();
  } catch (...) {
  }
}

}  // namespace velmora::desktop
