#pragma once
// What a local shell session needs from Windows: the registry's environment
// values, the Windows folder, a spawn that does not hand the application's
// DLL search folder on to the shell, and the end of a whole process tree.
// Standard C++ only: the Windows implementation compiles with the mingw-w64
// cross compiler without Qt. Elsewhere the registry is empty, there is no
// Windows folder, the spawn is direct and the tree kill reports false (the
// caller's process group stop does the work there).
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/platform/process.h"

namespace velmora::platform {

enum class RegistryRoot { LocalMachine, CurrentUser };

// One text value of a key: kind 1 (REG_SZ) or 2 (REG_EXPAND_SZ).
struct RegistryText {
  std::string name, value;
  int kind = 1;
};

// The key's text values in enumeration order (index 0 up to the first
// failing index); other kinds are skipped. Empty when the key cannot be
// opened, and always off Windows.
std::vector<RegistryText> read_registry_values(RegistryRoot root, const std::string& key);

// GetSystemWindowsDirectoryW with a buffer of 260 characters; nothing when
// it fails, and always off Windows.
std::optional<std::string> system_windows_directory();

// ChildProcess::start, with the process's DLL search folder (when one is
// set) cleared for the moment of the spawn under one process-wide lock and
// restored after it, whether or not the spawn succeeded.
std::unique_ptr<ChildProcess> start_with_clean_dll_path(const ProcessOptions& options);

// "taskkill /PID <pid> /T /F", windowless, streams to the null device, for
// at most `limit`. False when it could not run or failed, and always off
// Windows. Never throws.
bool kill_tree_with_taskkill(int pid, Millis limit) noexcept;

// The current folder of the running process `pid` as the system reports it
// (Linux's /proc/<pid>/cwd); nothing where the system does not tell, and
// always on Windows (its shells name their folder in their prompt). Never
// throws.
std::optional<std::string> process_working_dir(int pid) noexcept;

}  // namespace velmora::platform
