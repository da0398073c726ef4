// Ctrl+Break for a child that runs with a hidden console of its own. A
// console control event only reaches processes attached to the sender's
// console, so the sender attaches to the child's console for the moment of
// the call. A process that already has a console cannot attach to another;
// a short-lived helper program without one does it in its place.
#include <string>

#include "velmora/platform/process.h"
#include "velmora/platform/system.h"
#include "velmora/platform/win/win_util.h"

namespace velmora::platform {
namespace {

// The helper must survive the event it raises while attached.
BOOL WINAPI ignore_control_events(DWORD) { return TRUE; }

struct CloseSearch {
  DWORD pid;
  bool found;
};

BOOL CALLBACK post_close_to(HWND hwnd, LPARAM param) {
  auto* s = reinterpret_cast<CloseSearch*>(param);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(hwnd, &owner);
  if (owner == s->pid) {
    ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
    s->found = true;
  }
  return TRUE;
}

}  // namespace

bool send_console_break(int pid, const std::optional<std::string>& helper) {
  if (pid <= 0) return false;
  const DWORD id = static_cast<DWORD>(pid);
  HANDLE saved[3] = {::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE),
                     ::GetStdHandle(STD_ERROR_HANDLE)};
  if (::AttachConsole(id)) {
    // This process is not in the child's group and does not get the event.
    const bool ok = ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, id) != 0;
    ::FreeConsole();
    ::SetStdHandle(STD_INPUT_HANDLE, saved[0]);
    ::SetStdHandle(STD_OUTPUT_HANDLE, saved[1]);
    ::SetStdHandle(STD_ERROR_HANDLE, saved[2]);
    return ok;
  }
  if (::GetLastError() != ERROR_ACCESS_DENIED || !helper || helper->empty()) return false;
  try {
    ProcessOptions po;
    po.argv = {*helper, std::to_string(pid)};
    po.stdin_mode = Input::Null;
    po.stdout_mode = Output::Null;
    po.stderr_mode = Output::Null;
    auto child = ChildProcess::start(po);
    const auto code = child->wait(Millis(10000));
    if (!code) {
      child->kill();
      return false;
    }
    return *code == 0;
  } catch (...) {
    return false;
  }
}

int console_break_helper_main(int pid) {
  if (pid <= 0) return 1;
  const DWORD id = static_cast<DWORD>(pid);
  ::FreeConsole();
  if (!::AttachConsole(id)) return 1;
  ::SetConsoleCtrlHandler(ignore_control_events, TRUE);
  const bool ok = ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, id) != 0;
  ::FreeConsole();
  return ok ? 0 : 1;
}

std::optional<std::string> console_break_helper_path() {
  std::string dir = executable_dir();
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
  return dir + "velmora-break.exe";
}

bool post_close_to_windows_of(int pid) {
  if (pid <= 0) return false;
  CloseSearch s{static_cast<DWORD>(pid), false};
  if (!::EnumWindows(post_close_to, reinterpret_cast<LPARAM>(&s))) return false;
  return s.found;
}

}  // namespace velmora::platform
