// `velmora-window-helper TITLE...` (Windows): opens one framed top-level
// window per title, in the order given (so the last one is on top, and first
// in the system's enumeration), prints "<handle> <title>" for each and then
// "ready", and runs until its last window is closed or it is stopped. The
// window tests start it to have another process's windows whose handles and
// owner they know.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

int open_windows = 0;

LRESULT CALLBACK window_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_DESTROY && --open_windows == 0) ::PostQuitMessage(0);
  return ::DefWindowProcW(w, msg, wp, lp);
}

std::string utf8(const wchar_t* w) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

}  // namespace

int main() {
  _setmode(_fileno(stdout), _O_BINARY);  // lines end in "\n" alone
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argc < 2) return 2;
  WNDCLASSW wc{};
  wc.lpfnWndProc = window_proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"VelmoraWindowHelper";
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  if (!::RegisterClassW(&wc)) return 3;
  for (int i = 1; i < argc; ++i) {
    HWND w = ::CreateWindowExW(0, wc.lpszClassName, argv[i], WS_OVERLAPPEDWINDOW, 40 * i, 40 * i, 320, 240, nullptr,
                               nullptr, wc.hInstance, nullptr);
    if (!w) return 4;
    ++open_windows;
    ::ShowWindow(w, SW_SHOWNOACTIVATE);
    std::printf("%llu %s\n", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(w)),
                utf8(argv[i]).c_str());
  }
  ::LocalFree(argv);
  std::printf("ready\n");
  std::fflush(stdout);
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return 0;
}
