/*
 * Lists the text values of a registry key, looks up the system Windows directory, starts a child
 * while this process's DLL directory is cleared, and ends a process tree through taskkill. The
 * functions do not call one another. Trouble in the registry, directory and taskkill calls comes
 * back as a short or empty result or as false, while a failed child start is thrown on to the
 * caller.
 */
#include "velmora/platform/local_shell.h"

#include <mutex>

#include "velmora/platform/win/win_util.h"

namespace velmora::platform {
namespace {

std::mutex& spawn_lock() {
  static std::mutex m;
  return m;
}

}  // namespace

std::vector<RegistryText> read_registry_values(RegistryRoot root, const std::string& key) {
  std::vector<RegistryText> out;
  HKEY opened = nullptr;
  const HKEY base = root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  if (::RegOpenKeyExW(base, win::widen(key).c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return out;
  for (DWORD index = 0;; ++index) {
    wchar_t name[16384];
    DWORD name_size = 16384;
    DWORD type = 0;
    DWORD data_size = 0;
    if (::RegEnumValueW(opened, index, name, &name_size, nullptr, &type, nullptr, &data_size) != ERROR_SUCCESS) break;
    if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
    // One character more than reported, as registry text need not end in a zero. For "ab" stored
    // with its terminator, 6 bytes give a 4-character buffer; the second call reports 6 again, the
    // text is cut to 3 and the zero stripped.
    std::wstring data(data_size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    // The first call replaced the capacity with the name's length.
    name_size = 16384;
    if (::RegEnumValueW(opened, index, name, &name_size, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &got) !=
        ERROR_SUCCESS)
      break;
    data.resize(got / sizeof(wchar_t));
    while (!data.empty() && data.back() == L'\0') data.pop_back();
    out.push_back({win::narrow(name, name_size), win::narrow(data), type == REG_SZ ? 1 : 2});
  }
  ::RegCloseKey(opened);
  return out;
}

std::optional<std::string> system_windows_directory() {
  wchar_t buf[260];
  const UINT n = ::GetSystemWindowsDirectoryW(buf, 260);
  // A result of 260 or more is the size needed, not a length.
  if (n == 0 || n >= 260) return std::nullopt;
  return win::narrow(buf, n);
}

std::unique_ptr<ChildProcess> start_with_clean_dll_path(const ProcessOptions& options) {
  std::wstring saved(32768, L'\0');
  const DWORD n = ::GetDllDirectoryW(static_cast<DWORD>(saved.size()), saved.data());
  // Zero means there is no directory to put back, so the child starts directly.
  if (n == 0 || n >= saved.size()) return ChildProcess::start(options);
  saved.resize(n);
  std::lock_guard lock(spawn_lock());
  ::SetDllDirectoryW(nullptr);
  try {
    auto child = ChildProcess::start(options);
    ::SetDllDirectoryW(saved.c_str());
    return child;
  } catch (...) {
    ::SetDllDirectoryW(saved.c_str());
    throw;
  }
}

bool kill_tree_with_taskkill(int pid, Millis limit) noexcept {
  try {
    ProcessOptions o;
    o.argv = {"taskkill", "/PID", std::to_string(pid), "/T", "/F"};
    o.stdin_mode = Input::Null;
    o.stdout_mode = Output::Null;
    o.stderr_mode = Output::Null;
    RunOptions r;
    r.timeout = limit;
    const RunResult result = run(o, r);
    return !result.timed_out && result.exit_code == 0;
  } catch (...) {
    return false;
  }
}

std::optional<std::string> process_working_dir(int) noexcept { return std::nullopt; }

}  // namespace velmora::platform
