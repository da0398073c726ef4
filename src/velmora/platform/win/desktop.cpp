// Opening and revealing files on Windows: the shell's default open action,
// and Explorer started with its own command-line text so that it selects
// the file.
#include "velmora/platform/win/win_util.h"

#include <shellapi.h>

#include <string>

#include "velmora/platform/desktop.h"

namespace velmora::platform {

bool open_path(const std::string& path) {
  if (path.empty()) return false;
  const std::wstring wpath = win::widen(path);
  // ShellExecuteW answers a value above 32 when the action started.
  const auto result =
      reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, L"open", wpath.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return result > 32;
}

bool reveal_path(const std::string& path) {
  if (path.empty()) return false;
  const auto command = explorer_select_command(path);
  if (!command) return false;
  wchar_t windir[MAX_PATH];
  const UINT n = ::GetWindowsDirectoryW(windir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  const std::wstring app = std::wstring(windir, n) + L"\\explorer.exe";
  // CreateProcessW may write into the command line: it needs its own buffer.
  std::wstring cmd = win::widen(*command);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return true;
}

}  // namespace velmora::platform
