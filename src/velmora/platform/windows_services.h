#pragma once
// Services the shared adb server's auto-start needs from Windows (the user's
// Startup folder, console code pages, 8.3 short paths) and the machine's own
// network addresses. Standard C++ only: the Windows implementation compiles
// with the mingw-w64 cross compiler without Qt.
//
// Off Windows, a service without a local equivalent says so plainly
// (WindowsOnlyError, or nothing where "not available" is an answer); the
// code-page encoder uses the C library's converter, and the addresses come
// from getifaddrs and the resolver.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::platform {

// A Windows service was asked for on another system. The message names it:
// "the Startup folder is only available on Windows".
class WindowsOnlyError : public std::runtime_error {
 public:
  explicit WindowsOnlyError(const std::string& feature);
};

class WindowsServices {
 public:
  virtual ~WindowsServices() = default;

  // The user's Startup folder: "Microsoft\Windows\Start Menu\Programs\Startup"
  // below the folder named by APPDATA (trimmed). Nothing when APPDATA is
  // unset or blank: no other folder is ever guessed, since Windows would
  // never run a launcher placed there. Creates nothing.
  virtual std::optional<std::string> startup_folder() = 0;

  // The console's OEM code page (GetOEMCP) and the system's ANSI code page
  // (GetACP); nothing where the system has none.
  virtual std::optional<unsigned> console_code_page() = 0;
  virtual std::optional<unsigned> ansi_code_page() = 0;

  // UTF-8 text in the given code page, byte for byte; nothing when some
  // character has no exact form there (no best-fit or default characters
  // are ever substituted) or the code page is unknown.
  virtual std::optional<std::string> encode(const std::string& utf8, unsigned code_page) = 0;

  // The 8.3 short form of an existing path (GetShortPathNameW with a buffer
  // of 4,096 characters); nothing when the system call fails, answers
  // nothing or the answer does not fit, and always off Windows.
  virtual std::optional<std::string> short_path(const std::string& path) = 0;
};

// The implementation of this build; tests may replace it (nullptr restores).
WindowsServices& windows_services();
void set_windows_services_for_tests(WindowsServices* services);

// Shortcut files and the shell's special folders (Windows). Callers ask
// can_make_shortcuts() first; off Windows it is false and the folder query
// throws WindowsOnlyError.
class ShortcutService {
 public:
  virtual ~ShortcutService() = default;
  virtual bool can_make_shortcuts() = 0;
  // The current (not the default) path of a shell folder by its CSIDL number
  // (SHGetFolderPathW, no window, no token, 260 UTF-16 characters). Throws
  // std::runtime_error when the query fails.
  virtual std::string shell_folder(int csidl) = 0;
};
ShortcutService& shortcut_service();
void set_shortcut_service_for_tests(ShortcutService* service);

// What the desktop application's start-up asks of Windows: its application
// identity, the per-session single-instance mutex and a native error box for
// failures before any window exists. Off Windows these do nothing: there is
// no identity to declare, no mutex (the lock file guards alone) and no native
// box (the caller writes to standard error instead).
class AppShellService {
 public:
  virtual ~AppShellService() = default;

  // SetCurrentProcessExplicitAppUserModelID; failures are ignored.
  virtual void set_app_user_model_id(const std::string& id) = 0;

  struct MutexAttempt {
    enum class Kind { Unavailable, Owned, AlreadyExists } kind = Kind::Unavailable;
    std::intptr_t handle = 0;  // Owned: the handle to close later
  };
  // CreateMutexW (no security attributes, not initially owned). An existing
  // name closes the new handle and answers AlreadyExists; no handle (or any
  // failure, or another system) answers Unavailable.
  virtual MutexAttempt create_instance_mutex(const std::string& name) = 0;
  virtual void close_instance_mutex(std::intptr_t handle) = 0;

  // MessageBoxW with no owner, the error icon and one OK button; false when
  // no box could be shown (always off Windows).
  virtual bool show_native_error(const std::string& title, const std::string& text) = 0;
};
AppShellService& app_shell_service();
void set_app_shell_service_for_tests(AppShellService* service);

// One address of one of the machine's network interfaces.
struct InterfaceAddress {
  std::string interface_name;
  std::string address;  // numeric text: "10.201.7.1", "fe80::1"
  bool ipv6 = false;
  bool loopback = false;  // on a loopback interface
};

// Every IPv4 and IPv6 address of the machine's interfaces (getifaddrs;
// GetAdaptersAddresses on Windows). Throws std::runtime_error when the
// system cannot list them.
std::vector<InterfaceAddress> interface_addresses();

// The IPv4 addresses that this machine's own host name resolves to, in the
// resolver's order; empty when the name or the resolution fails.
std::vector<std::string> host_name_ipv4_addresses();

}  // namespace velmora::platform
