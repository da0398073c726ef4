// Shortcuts' shell folders and the desktop application's start-up services
// on Windows: SHGetFolderPathW, the explicit application user model id, the
// named single-instance mutex and MessageBoxW.
#include "velmora/platform/win/win_util.h"
// shlobj.h needs the types of windows.h.
#include <shlobj.h>

#include <stdexcept>

#include "velmora/platform/windows_services.h"

namespace velmora::platform {

namespace {

// Implements the shortcut and application shell services with Win32 calls and hands each out
// through an accessor. An accessor returns the test override when one is set and otherwise a
// function-local static object. The overrides are plain pointers that own nothing, so a test's
// object must outlive its installation.
class Win32Shortcuts final : public ShortcutService {
 public:
  bool can_make_shortcuts() override { return true; }

  std::string shell_folder(int csidl) override {
    wchar_t buffer[MAX_PATH] = {};
    const HRESULT hr = ::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer);
    if (FAILED(hr)) throw std::runtime_error("SHGetFolderPathW failed for folder " + std::to_string(csidl));
    return win::narrow(std::wstring(buffer));
  }
};

class Win32AppShell final : public AppShellService {
 public:
  void set_app_user_model_id(const std::string& id) override {
    // Looked up at run time: the call does not exist on every Windows.
    using Fn = HRESULT(WINAPI*)(PCWSTR);
    HMODULE shell32 = ::GetModuleHandleW(L"shell32.dll");
    // This reference is not released, so the function address found below stays valid during the
    // call.
    if (!shell32) shell32 = ::LoadLibraryW(L"shell32.dll");
    if (!shell32) return;
    auto fn = reinterpret_cast<Fn>(
        reinterpret_cast<void*>(::GetProcAddress(shell32, "SetCurrentProcessExplicitAppUserModelID")));
    if (fn) fn(win::widen(id).c_str());
  }

  MutexAttempt create_instance_mutex(const std::string& name) override {
    MutexAttempt attempt;
    HANDLE h = ::CreateMutexW(nullptr, FALSE, win::widen(name).c_str());
    if (!h) return attempt;
    // CreateMutexW also succeeds for an existing name and then returns a handle to that mutex;
    // only the last error tells the cases apart, so it is read before any other API call.
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
      ::CloseHandle(h);
      // The duplicate handle is already closed; kept open, it would hold the name in existence
      // after the first instance ended.
      attempt.kind = MutexAttempt::Kind::AlreadyExists;
      return attempt;
    }
    // Owned refers to the handle: the mutex was created with FALSE, so no thread has acquired it.
    // The name lasts until the last handle closes.
    attempt.kind = MutexAttempt::Kind::Owned;
    attempt.handle = reinterpret_cast<std::intptr_t>(h);
    return attempt;
  }

  void close_instance_mutex(std::intptr_t handle) override {
    if (handle) ::CloseHandle(reinterpret_cast<HANDLE>(handle));
  }

  bool show_native_error(const std::string& title, const std::string& text) override {
    // MessageBoxW blocks until the user dismisses it and returns 0 when it could not be shown.
    return ::MessageBoxW(nullptr, win::widen(text).c_str(), win::widen(title).c_str(), MB_OK | MB_ICONERROR) != 0;
  }
};

ShortcutService* shortcut_override = nullptr;
AppShellService* app_shell_override = nullptr;

}  // namespace

ShortcutService& shortcut_service() {
  static Win32Shortcuts real;
  return shortcut_override ? *shortcut_override : real;
}
void set_shortcut_service_for_tests(ShortcutService* service) { shortcut_override = service; }

AppShellService& app_shell_service() {
  static Win32AppShell real;
  return app_shell_override ? *app_shell_override : real;
}
void set_app_shell_service_for_tests(AppShellService* service) { app_shell_override = service; }

}  // namespace velmora::platform
