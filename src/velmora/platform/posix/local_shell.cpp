#include "velmora/platform/local_shell.h"

namespace velmora::platform {

std::vector<RegistryText> read_registry_values(RegistryRoot, const std::string&) { return {}; }

std::optional<std::string> system_windows_directory() { return std::nullopt; }

std::unique_ptr<ChildProcess> start_with_clean_dll_path(const ProcessOptions& options) {
  return ChildProcess::start(options);
}

bool kill_tree_with_taskkill(int, Millis) noexcept { return false; }

}  // namespace velmora::platform
