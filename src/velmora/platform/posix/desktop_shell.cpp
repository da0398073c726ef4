// Shortcuts and the application shell's Windows services on other systems:
// shortcuts cannot be made, and the start-up's identity, mutex and native box
// have no local form (the lock file guards a single instance alone).
#include "velmora/platform/windows_services.h"

namespace velmora::platform {

namespace {

class PosixShortcuts final : public ShortcutService {
 public:
  bool can_make_shortcuts() override { return false; }
  std::string shell_folder(int) override { throw WindowsOnlyError("the shell folder query"); }
};

class PosixAppShell final : public AppShellService {
 public:
  void set_app_user_model_id(const std::string&) override {}
  MutexAttempt create_instance_mutex(const std::string&) override { return {}; }
  void close_instance_mutex(std::intptr_t) override {}
  bool show_native_error(const std::string&, const std::string&) override { return false; }
};

ShortcutService* shortcut_override = nullptr;
AppShellService* app_shell_override = nullptr;

}  // namespace

ShortcutService& shortcut_service() {
  static PosixShortcuts real;
  return shortcut_override ? *shortcut_override : real;
}
void set_shortcut_service_for_tests(ShortcutService* service) { shortcut_override = service; }

AppShellService& app_shell_service() {
  static PosixAppShell real;
  return app_shell_override ? *app_shell_override : real;
}
void set_app_shell_service_for_tests(AppShellService* service) { app_shell_override = service; }

}  // namespace velmora::platform
