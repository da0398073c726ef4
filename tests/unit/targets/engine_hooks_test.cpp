// The engine's hooks read the settings file when asked: the tool locator's
// adb_path (hidden by an explicit path or VELMORA_ADB, even one that leads
// nowhere) and the tool cache's download hosts.
#include "velmora/state/engine_hooks.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <optional>
#include <string>

#include "support/test_env.h"
#include "velmora/state/settings.h"
#include "velmora/tools/tools.h"
#include "velmora/toolsdl/toolsdl.h"

namespace {

void write_file(const std::string& path, const std::string& bytes) {
  QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
  QFile f(QString::fromStdString(path));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

std::string stand_in(const std::string& dir, const std::string& name) {
  const std::string path = dir + "/" + name;
  write_file(path, "#!/bin/sh\necho 'Android Debug Bridge version 1.0.41'\n");
  chmod(path.c_str(), 0755);
  return path;
}

class EngineHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = velmora::test::make_temp_dir("hooks");
    const char* path = getenv("PATH");
    saved_path_ = path ? path : "";
    // Nothing else to find: an empty search path and no fixed folders.
    setenv("PATH", dir_.c_str(), 1);
    velmora::ToolSearchOverrides o;
    o.system_root = dir_ + "/root";
    o.program_dirs = std::vector<std::string>{};
    velmora::set_tool_search_overrides_for_tests(o);
    unsetenv("VELMORA_ADB");
    velmora::clear_tools_cache();
    QFile::remove(velmora::settings::settings_file());
    velmora::settings::install_engine_hooks();
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    unsetenv("VELMORA_ADB");
    velmora::set_tool_search_overrides_for_tests(std::nullopt);
    velmora::set_tool_setting_lookup(nullptr);
    velmora::set_endpoint_lookup({});
    velmora::clear_tools_cache();
    QFile::remove(velmora::settings::settings_file());
  }
  static void write_settings(const std::string& json) {
    write_file(velmora::settings::settings_file().toStdString(), json);
  }
  static std::optional<std::string> located(const std::optional<std::string>& explicit_path = std::nullopt) {
    velmora::clear_tools_cache();
    try {
      return velmora::find_adb(explicit_path);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  std::string dir_;
  std::string saved_path_;
};

TEST_F(EngineHooks, TheAdbPathSettingIsPickedUnlessHidden) {
  const std::string a = stand_in(dir_ + "/a", "adb-a");
  const std::string b = stand_in(dir_ + "/b", "adb-b");
  // Written after the hooks were installed: they read when asked.
  write_settings("{\"adb_path\": \"  " + a + "  \"}");
  EXPECT_EQ(located(), a);
  EXPECT_EQ(located(b), b);

  setenv("VELMORA_ADB", b.c_str(), 1);
  EXPECT_EQ(located(), b);
  // An environment value that leads nowhere still hides the setting.
  setenv("VELMORA_ADB", (dir_ + "/nowhere/adb").c_str(), 1);
  EXPECT_EQ(located(), std::nullopt);
  unsetenv("VELMORA_ADB");
  EXPECT_EQ(located(std::string(dir_ + "/nowhere/adb")), std::nullopt);

  // The file changed: the next search sees it.
  write_settings("{\"adb_path\": \"" + b + "\", \"theme\": \"light\"}");
  EXPECT_EQ(located(), b);

  // Without the hooks the setting is not consulted at all.
  velmora::set_tool_setting_lookup(nullptr);
  EXPECT_EQ(located(), std::nullopt);
}

TEST_F(EngineHooks, ABrokenOrBlankSettingIsNoSetting) {
  const std::string a = stand_in(dir_ + "/a", "adb-a");
  write_settings("{\"adb_path\": \"   \"}");
  EXPECT_EQ(located(), std::nullopt);
  write_settings("{\"adb_path\": 42}");
  EXPECT_EQ(located(), std::nullopt);
  write_settings("not json at all");
  EXPECT_EQ(located(), std::nullopt);
  write_settings("{\"adb_path\": \"" + a + "\"}");
  EXPECT_EQ(located(), a);
}

TEST_F(EngineHooks, DownloadHostsComeFromKeysOutsideTheSchema) {
  EXPECT_EQ(velmora::platform_tools_repo_xml_url(),
            QString("https://dl.google.com/android/repository/repository2-3.xml"));
  EXPECT_EQ(velmora::scrcpy_releases_api_url(),
            QString("https://api.github.com/repos/Genymobile/scrcpy/releases/latest"));

  write_settings(
      R"({"tools_repository_url": " http://127.0.0.1:8123/ ", "scrcpy_release_url": "http://127.0.0.1:8124"})");
  EXPECT_EQ(velmora::platform_tools_repo_xml_url(),
            QString("http://127.0.0.1:8123/android/repository/repository2-3.xml"));
  EXPECT_EQ(velmora::scrcpy_releases_api_url(),
            QString("http://127.0.0.1:8124/repos/Genymobile/scrcpy/releases/latest"));

  // A value that is not text, or blank text, keeps the default.
  write_settings(R"({"tools_repository_url": 8123, "scrcpy_release_url": "  "})");
  EXPECT_EQ(velmora::endpoint_base("tools_repository_url"), QString("https://dl.google.com"));
  EXPECT_EQ(velmora::endpoint_base("scrcpy_release_url"), QString("https://api.github.com"));

  // The keys survive a write of the store, after the schema's keys.
  write_settings(R"({"tools_repository_url": "http://127.0.0.1:8125"})");
  velmora::settings::set("theme", "light");
  EXPECT_EQ(velmora::settings::settings_endpoint("tools_repository_url"), QString("http://127.0.0.1:8125"));
  EXPECT_EQ(velmora::endpoint_base("tools_repository_url"), QString("http://127.0.0.1:8125"));
}

}  // namespace
