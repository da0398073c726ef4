/*
 * Finds a process's working folder through /proc; the registry, system folder and taskkill calls
 * answer empty or false, and the clean-DLL-path start is an ordinary ChildProcess::start.
 */
#include "velmora/platform/local_shell.h"

#include <filesystem>
#include <system_error>

namespace velmora::platform {

std::vector<RegistryText> read_registry_values(RegistryRoot, const std::string&) { return {}; }

std::optional<std::string> system_windows_directory() { return std::nullopt; }

std::unique_ptr<ChildProcess> start_with_clean_dll_path(const ProcessOptions& options) {
  return ChildProcess::start(options);
}

bool kill_tree_with_taskkill(int, Millis) noexcept { return false; }

std::optional<std::string> process_working_dir(int pid) noexcept {
  if (pid <= 0) return std::nullopt;
  try {
    std::error_code error;
    // An ended process or a refused read sets error instead of throwing; the catch covers the
    // rest, such as a failed allocation.
    const std::filesystem::path folder = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", error);
    if (error || folder.empty() || !folder.is_absolute()) return std::nullopt;
    return folder.string();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace velmora::platform
