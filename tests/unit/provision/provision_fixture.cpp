/*
 * Gives a provisioning test a closed world: no adb on the search path or in a system folder, no
 * tool variables, and fresh process-wide caches, hook and once-flag. SetUp() and TearDown() wrap
 * those of the base fixture, which runs first at the start and last at the end. Variables go
 * through env(), which records the old value so that TearDown() can undo the change.
 */
#include "provision_fixture.h"

#include <QDir>
#include <QFile>
#include <cstdlib>

#include "velmora/core/handler_options.h"
#include "velmora/platform/system.h"
#include "velmora/tools/provision.h"
#include "velmora/tools/tools.h"
#include "velmora/toolsdl/toolsdl.h"

namespace velmora::test {

void ProvisionTest::SetUp() {
  ToolCacheTest::SetUp();
  env("PATH", home + "/nopath");
  for (const char* v : {"VELMORA_ADB", "VELMORA_SCRCPY", "ANDROID_HOME", "ANDROID_SDK_ROOT", "LOCALAPPDATA"})
    env(v, std::nullopt);
  env("VELMORA_AUTO_FETCH", "1");
  ToolSearchOverrides o;
  o.system_root = home + "/sys";
  // An explicit empty list, so that no program folder of the real machine is searched.
  o.program_dirs = std::vector<std::string>{};
  set_tool_search_overrides_for_tests(o);
  set_tool_setting_lookup(nullptr);
  clear_tools_cache();
  set_adb_provisioning_hook(nullptr);
  provision::reset_ensure_for_tests();
}

void ProvisionTest::TearDown() {
  set_adb_provisioning_hook(nullptr);
  provision::reset_ensure_for_tests();
  set_tool_search_overrides_for_tests(std::nullopt);
  clear_tools_cache();
  // Undone from the last change to the first, since a variable may be recorded more than once. If
  // SetUp() sets "1" and the test "0", the records hold the original value and "1"; going
  // backwards ends at the original.
  for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
    if (it->second)
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    else
      ::unsetenv(it->first.c_str());
  }
  saved_env_.clear();
  ToolCacheTest::TearDown();
}

void ProvisionTest::env(const std::string& name, const std::optional<std::string>& value) {
  // Recorded before the change, with nothing standing for a variable that was unset.
  saved_env_.emplace_back(name, platform::getenv(name));
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

void ProvisionTest::install_managed_adb(const std::string& version) {
  const QString path = QDir(adb_dir()).filePath(QStringLiteral("adb"));
  write_file(path, fake_adb_script(version));
  // The script must be executable, since it is run to learn its version.
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace velmora::test
