// The launch commands: the desktop application (`gui`), the shortcuts
// (`shortcut`, velmora-shortcut) and the documentation page (velmora-docs).
// The work itself is the engine's (desktop_launch), the seam's opener and
// loader, and the desktop application's module.
#include <QFileInfo>
#include <QUrl>
#include <filesystem>

#include "velmora/cli/commands.h"
#include "velmora/cli/output.h"
#include "velmora/docs.h"
#include "velmora/host/desktop_launch.h"
#include "velmora/platform/console.h"
#include "velmora/platform/opener.h"
#include "velmora/platform/process.h"
#include "velmora/platform/shared_library.h"
#include "velmora/platform/system.h"
#include "velmora/platform/windows_services.h"

namespace velmora::cli {

namespace {

QString joined_and(const QStringList& names) { return names.join(QStringLiteral(" and ")); }

bool opened(const std::string& url) {
  try {
    return platform::open_url(url);
  } catch (...) {
    return false;
  }
}

bool is_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::u8path(path), ec);
}

int run_inheriting(const std::vector<std::string>& argv) {
  platform::ProcessOptions o;
  o.argv = argv;
  o.stdin_mode = platform::Input::Inherit;
  o.stdout_mode = platform::Output::Inherit;
  o.stderr_mode = platform::Output::Inherit;
  return platform::run(o).exit_code;
}

// Why the desktop application cannot run in this process, and what to do.
int cannot_launch(const std::string& why) {
  say(std::string_view("ERROR: the desktop application cannot start: " + why), true);
  say(std::string_view("It needs Qt 5 (Widgets, Gui, Svg) and the module " +
                       platform::shared_library_file_name(desktop::GUI_MODULE) +
                       " of the package: install velmora built with its desktop application "
                       "(CMake option VELMORA_WITH_GUI, Debian packages qtbase5-dev and libqt5svg5-dev), "
                       "or start velmora-gui."),
      true);
  return 1;
}

}  // namespace

GuiLaunch default_gui_launch() {
  GuiLaunch how;
  how.module_paths = desktop::gui_module_paths(platform::executable_dir());
  how.program = platform::executable_path();
  how.windows = platform::os_profile().windows;
  how.shipped_exe = desktop::gui_exe_path();
  how.prewarm = [] { desktop::prewarm_gui_adb_server(); };
  how.run_and_wait = run_inheriting;
  return how;
}

int launch_gui(const GuiLaunch& how, const std::vector<std::string>& args) {
  std::string why;
  std::string module;
  for (const auto& path : how.module_paths)
    if (is_file(path)) {
      module = path;
      break;
    }
  desktop::GuiEntry* entry = nullptr;
  platform::SharedLibrary lib;
  if (module.empty()) {
    why = "no " + platform::shared_library_file_name(desktop::GUI_MODULE) + " in ";
    for (std::size_t i = 0; i < how.module_paths.size(); ++i)
      why += (i ? ", " : "") + std::filesystem::path(how.module_paths[i]).parent_path().string();
  } else {
    // The first scan of a cold adb server is the slow part of a start: it
    // runs while Qt and the main window load.
    if (how.prewarm) how.prewarm();
    std::string error;
    lib = platform::SharedLibrary::open(module, &error);
    if (!lib)
      why = "could not load " + module + ": " + error;
    else if (!(entry = lib.function<desktop::GuiEntry>(desktop::GUI_ENTRY)))
      why = module + " has no entry " + desktop::GUI_ENTRY;
  }
  if (!entry) {
    if (how.windows && is_file(how.shipped_exe) && how.run_and_wait) {
      std::vector<std::string> argv = {desktop::detail::staged_exe(how.shipped_exe)};
      argv.insert(argv.end(), args.begin(), args.end());
      return how.run_and_wait(argv);
    }
    return cannot_launch(why);
  }
  // The application's threads (parked workers, warm-ups) may outlive this
  // call: its code stays mapped until the process ends.
  lib.keep_loaded();
  // Ctrl+C and SIGTERM end the application as they end any window program;
  // the command line's handlers would only cancel its device commands.
  platform::restore_interrupt_handler();
  platform::restore_ending_handler();
  return entry(how.program.c_str());
}

int launch_gui(const std::vector<std::string>& args) { return launch_gui(default_gui_launch(), args); }

int cmd_gui(CommandContext&) { return launch_gui(std::vector<std::string>{}); }

int create_shortcut() {
  if (!platform::shortcut_service().can_make_shortcuts()) {
    say(std::string_view("Shortcut creation is Windows-only."), true);
    return 2;
  }
  const auto changes = desktop::ensure_shortcuts(desktop::SHORTCUT_NAME, true);
  QStringList present;
  QStringList failed;
  for (const auto& location : desktop::detail::shortcut_paths(desktop::SHORTCUT_NAME)) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(std::filesystem::u8path(location.lnk_path), ec))
      present << QString::fromStdString(location.name);
  }
  for (const auto& [name, ok] : changes)
    if (!ok) failed << QString::fromStdString(name);
  if (!present.isEmpty() && failed.isEmpty())
    return report(true,
                  QStringLiteral("Created/refreshed the '%1' shortcut (%2).")
                      .arg(QString::fromUtf8(desktop::SHORTCUT_NAME), joined_and(present)),
                  QString());
  if (!present.isEmpty())
    return report(false, QString(),
                  QStringLiteral("Shortcut ready in %1, but could not create it in %2.")
                      .arg(joined_and(present), joined_and(failed)));
  return report(false, QString(), QStringLiteral("Could not create the shortcut."));
}

int open_docs() {
  const std::string url = DOCS_URL;
  if (opened(url)) {
    say(std::string_view("Opened docs: " + url));
    return 0;
  }
  // The README beside the data folder (a bundle's layout), else where an
  // installation keeps its documentation: <prefix>/share/doc/velmora.
  const std::filesystem::path data = std::filesystem::u8path(desktop::data_dir());
  for (const auto& candidate : {data / "README.md", data.parent_path() / "doc" / "velmora" / "README.md"}) {
    const QString readme = QString::fromStdString(candidate.lexically_normal().string());
    if (!QFileInfo(readme).isFile()) continue;
    const QString absolute = QFileInfo(readme).absoluteFilePath();
    opened(QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded).toStdString());
    say(QStringLiteral("Opened bundled README: ") + absolute);
    return 0;
  }
  say(std::string_view("Docs: " + url));
  return 0;
}

int cmd_shortcut(CommandContext&) { return create_shortcut(); }

}  // namespace velmora::cli
