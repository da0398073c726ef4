// The tool locator: version reading, the search order with a fake home,
// environment and folder list, the resolution cache, the guidance texts and
// the diagnosis record.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <filesystem>
#include <memory>
#include <vector>

#include "support/core_test_util.h"
#include "velmora/exceptions.h"
#include "velmora/platform/system.h"
#include "velmora/tools/tools.h"
#include "velmora/util/json.h"

namespace velmora {
namespace {

using test::ScopedEnv;
using test::touch_exe;
using test::write_script;

// ---------------------------------------------------------------- versions

struct VersionCase {
  const char* text;
  Version expected;
};

TEST(ParseVersion, LenientSequences) {
  // The text is split at dots and each part gives its leading digits, or 0 if it has none:
  // 2-rc1.rc1.7 reads as 2, 0, 7. Short versions are filled with zeros to three numbers, and
  // anything past the fourth is dropped. The row with the huge number takes its first field from
  // parse_version itself, so it checks only the fields that follow.
  const std::vector<VersionCase> cases = {
      {"35.0.2-12147458", {35, 0, 2}},
      {"3.1", {3, 1, 0}},
      {"1.2.3.4.5", {1, 2, 3, 4}},
      {"", {0, 0, 0}},
      {"2-rc1.rc1.7", {2, 0, 7}},
      {"r1.2", {0, 2, 0}},
      {"29.0.6-debian", {29, 0, 6}},
      {"10..", {10, 0, 0}},
      {"99999999999999999999999.1", {parse_version("99999999999999999999999.1")[0], 1, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.expected) << c.text;
  // Saturated, not wrapped to a negative number.
  EXPECT_GT(parse_version("99999999999999999999999")[0], 0);
}

// Comparison goes number by number, not as text, where 1.10 would sort before 1.9.9.
TEST(ParseVersion, OrdersAsVersions) {
  EXPECT_LT(parse_version("1.9.9"), parse_version("1.10"));
  EXPECT_LT(parse_version("35.0.2"), parse_version("35.0.2.1"));  // a longer one is greater than its prefix
  // Equal because the shorter text is filled up with a zero when it is parsed.
  EXPECT_EQ(parse_version("3.1"), parse_version("3.1.0"));
  EXPECT_GT(parse_version("36"), parse_version("35.9.9.9"));
}

TEST(ParseVersion, AdbVersionOutputOfDebian) {
  // Two lines carry a version here. The result must come from the line that starts with Version,
  // giving 29.0.6 and not the 1.0.41 of the first line.
  const std::string out = "Android Debug Bridge version 1.0.41\nVersion 29.0.6-debian\nInstalled as /usr/bin/adb\n";
  EXPECT_EQ(parse_adb_version_output(out), (Version{29, 0, 6}));
  // Windows line endings and a build number after the dash must not get into the result.
  EXPECT_EQ(parse_adb_version_output("Android Debug Bridge version 1.0.41\r\nVersion 35.0.2-12147458\r\n"),
            (Version{35, 0, 2}));
  // The word version without a number gives no value, not a version of zeros.
  EXPECT_EQ(parse_adb_version_output("no version here"), std::nullopt);
  EXPECT_EQ(parse_adb_version_output(""), std::nullopt);
}

// ---------------------------------------------------------------- search

// A sandbox: fake home, search path, fixed folders and program folders, with
// every variable the search reads under the test's control.
class ToolSearch : public ::testing::Test {
 protected:
  // Runs before each test and leaves every place empty, so a test finds only what it creates
  // itself.
  void SetUp() override {
    root = test::make_temp_dir("search");
    home = root + "/home";
    sys = root + "/sys";
    prog1 = root + "/prog1";
    prog2 = root + "/prog2";
    pathdir = root + "/path";
    for (const auto& d : {home, sys, prog1, prog2, pathdir}) std::filesystem::create_directories(d);
    // The guards are kept in a member because they must outlive SetUp; as locals they would undo
    // their change before the test body ran.
    env.push_back(std::make_unique<ScopedEnv>("HOME", home));
    env.push_back(std::make_unique<ScopedEnv>("PATH", pathdir));
    // Unset rather than emptied, so a real SDK or tool setting on the machine cannot change a
    // result.
    for (const char* v : {"VELMORA_ADB", "VELMORA_SCRCPY", "ANDROID_HOME", "ANDROID_SDK_ROOT", "LOCALAPPDATA"})
      env.push_back(std::make_unique<ScopedEnv>(v, std::nullopt));
    // The system root is put in front of fixed folders such as /usr/bin, which lets tests fill
    // them without touching the real ones.
    ToolSearchOverrides o;
    o.system_root = sys;
    o.program_dirs = std::vector<std::string>{prog1, prog2};
    set_tool_search_overrides_for_tests(o);
    set_tool_setting_lookup(nullptr);
    // The cache outlives a single test, so a hit from an earlier one could be returned here.
    clear_tools_cache();
  }
  // The overrides, the lookup and the cache are shared by the whole process. The lookup in
  // particular must go, since one test's lambda refers to its local variables, which no longer
  // exist at this point.
  void TearDown() override {
    set_tool_search_overrides_for_tests(std::nullopt);
    set_tool_setting_lookup(nullptr);
    clear_tools_cache();
    env.clear();
  }
  // The value holds until TearDown. For a shorter span a test creates its own ScopedEnv in a
  // block.
  void set_env(const std::string& name, const std::string& value) {
    env.push_back(std::make_unique<ScopedEnv>(name, value));
  }
  // Answers for this one key and says none for others. Each call replaces the lookup set before,
  // so only the latest setting is in force.
  void set_setting(const std::string& key, const std::string& value) {
    set_tool_setting_lookup([key, value](const std::string& k) -> std::optional<std::string> {
      if (k == key) return value;
      return std::nullopt;
    });
  }
  // Path of a tool in the managed folder under the fake home; it creates nothing.
  std::string managed(const std::string& rel) { return home + "/.velmora/tools/" + rel; }

  std::string root, home, sys, prog1, prog2, pathdir;
  std::vector<std::unique_ptr<ScopedEnv>> env;
};

// Every fixed place holds a copy; removing the hit each time must walk the
// places in exactly the documented order.
TEST_F(ToolSearch, AdbFixedPlacesInOrder) {
  set_env("ANDROID_HOME", root + "/ah");
  set_env("ANDROID_SDK_ROOT", root + "/asr");
  set_env("LOCALAPPDATA", root + "/lad");
  // The subfolder named like the tool is tried in prog2 because prog1/adb is already a file here
  // and cannot also be a folder.
  const std::vector<std::string> order = {
      managed("platform-tools/adb"),
      managed("scrcpy/adb"),
      prog1 + "/adb",
      prog1 + "/platform-tools/adb",
      prog1 + "/scrcpy/adb",
      prog2 + "/adb/adb",  // the subfolder named like the tool
      pathdir + "/adb",
      root + "/ah/platform-tools/adb",
      root + "/asr/platform-tools/adb",
      root + "/lad/Android/Sdk/platform-tools/adb",
      home + "/Android/Sdk/platform-tools/adb",
      home + "/Library/Android/sdk/platform-tools/adb",
      sys + "/usr/lib/android-sdk/platform-tools/adb",
      home + "/platform-tools/adb",
      sys + "/usr/local/bin/adb",
      sys + "/usr/bin/adb",
      sys + "/opt/homebrew/bin/adb",
  };
  // All copies must exist before the first search, so that each hit is the best of those left and
  // not the only one.
  for (const auto& p : order) touch_exe(p);
  // No cache clearing is needed between rounds: a cached hit whose file is gone is dropped and the
  // search runs again.
  for (const auto& p : order) {
    EXPECT_EQ(find_adb(), p);
    std::filesystem::remove(p);
  }
  EXPECT_THROW(find_adb(), ADBNotFoundError);
  // The availability check answers false where find_adb throws.
  EXPECT_FALSE(adb_available());
}

TEST_F(ToolSearch, ScrcpyFixedPlacesInOrder) {
  set_env("LOCALAPPDATA", root + "/lad");
  // For scrcpy the LOCALAPPDATA folder comes last, after the system folders, whereas for adb it
  // comes before the SDK folders under home. As with adb, prog2 holds the subfolder case because
  // prog1/scrcpy is a file.
  const std::vector<std::string> order = {
      managed("scrcpy/scrcpy"),      prog1 + "/scrcpy",       prog1 + "/platform-tools/scrcpy",
      prog2 + "/scrcpy/scrcpy",      pathdir + "/scrcpy",     home + "/scrcpy/scrcpy",
      sys + "/usr/local/bin/scrcpy", sys + "/usr/bin/scrcpy", sys + "/opt/homebrew/bin/scrcpy",
      root + "/lad/scrcpy/scrcpy",
  };
  for (const auto& p : order) touch_exe(p);
  for (const auto& p : order) {
    EXPECT_EQ(find_scrcpy(), p);
    std::filesystem::remove(p);
  }
  // A missing scrcpy raises the same exception type as a missing adb.
  EXPECT_THROW(find_scrcpy(), ADBNotFoundError);
  EXPECT_FALSE(scrcpy_available());
}

TEST_F(ToolSearch, UnsetSdkVariablesAreSkipped) {
  // Only the home SDK exists; the variables being unset must not turn into
  // relative folders such as "platform-tools/adb" next to the working folder.
  const std::string sdk = touch_exe(home + "/Android/Sdk/platform-tools/adb");
  EXPECT_EQ(find_adb(), sdk);
}

TEST_F(ToolSearch, ConfiguredValuesComeFirstAndAreReadThreeWays) {
  // Would be found if a configured value were ignored, so each of the next four results shows that
  // the value was really used.
  touch_exe(managed("platform-tools/adb"));
  const std::string file = touch_exe(root + "/custom/my-adb");
  const std::string in_folder = touch_exe(root + "/folder/adb");
  const std::string on_path = touch_exe(pathdir + "/adb-wrapper");
  const std::string under_home = touch_exe(home + "/bin/adb");

  EXPECT_EQ(find_adb(file), file);                                         // a file
  EXPECT_EQ(find_adb(root + "/folder"), in_folder);                        // a folder holding adb
  EXPECT_EQ(find_adb(std::string("adb-wrapper")), on_path);                // a bare name on the search path
  EXPECT_EQ(find_adb(std::string("~/bin/adb")), under_home);               // a leading ~
  EXPECT_EQ(find_adb(std::string("   ")), managed("platform-tools/adb"));  // blank: not given
}

TEST_F(ToolSearch, ExplicitBeatsEnvironmentBeatsSetting) {
  const std::string a = touch_exe(root + "/a/adb");
  const std::string b = touch_exe(root + "/b/adb");
  const std::string c = touch_exe(root + "/c/adb");
  // The sources are added from weakest to strongest while the weaker ones stay in place, so each
  // new result shows one overtaking the other.
  set_setting("adb_path", c);
  EXPECT_EQ(find_adb(), c);
  // The setting's hit was found just before, yet no cache clearing is needed: a change of the
  // configured value takes effect at once.
  set_env("VELMORA_ADB", "  " + b + "  ");  // trimmed
  EXPECT_EQ(find_adb(), b);
  EXPECT_EQ(find_adb(a), a);
}

// An explicit value or the environment variable hides the setting, even when
// it leads nowhere: the search goes on with the fixed places instead.
TEST_F(ToolSearch, ExplicitOrEnvironmentHideTheSettingEvenWhenMissing) {
  const std::string cached = touch_exe(managed("platform-tools/adb"));
  const std::string setting = touch_exe(root + "/setting/adb");
  // Counts calls to the lookup, to show that a hidden setting is not even asked for, not merely
  // that its answer is unused.
  int lookups = 0;
  set_tool_setting_lookup([&](const std::string& k) -> std::optional<std::string> {
    ++lookups;
    return k == "adb_path" ? std::optional<std::string>(setting) : std::nullopt;
  });
  // The missing file is no error while a fixed place can still supply the tool.
  EXPECT_EQ(find_adb(root + "/missing/adb"), cached);
  EXPECT_EQ(lookups, 0);
  {
    ScopedEnv e("VELMORA_ADB", root + "/missing");
    EXPECT_EQ(find_adb(), cached);
    EXPECT_EQ(lookups, 0);
  }
  {
    ScopedEnv e("VELMORA_ADB", "   ");  // blank counts as not set
    EXPECT_EQ(find_adb(), setting);
    EXPECT_EQ(lookups, 1);
  }
}

TEST_F(ToolSearch, EnvironmentFolderHoldingAdb) {
  const std::string inside = touch_exe(root + "/envdir/adb");
  // The variable may name a folder holding the tool, just like an explicit value.
  set_env("VELMORA_ADB", root + "/envdir");
  EXPECT_EQ(find_adb(), inside);
}

TEST_F(ToolSearch, FailingOrBlankSettingCountsAsNone) {
  const std::string cached = touch_exe(managed("scrcpy/scrcpy"));
  // An exception from the lookup must not escape the search, so a damaged settings file still
  // leaves the fixed places usable.
  set_tool_setting_lookup(
      [](const std::string&) -> std::optional<std::string> { throw std::runtime_error("settings file is corrupt"); });
  EXPECT_EQ(find_scrcpy(), cached);
  set_setting("scrcpy_path", "   ");
  EXPECT_EQ(find_scrcpy(), cached);
  // The scrcpy key is asked for scrcpy, not adb's.
  const std::string s = touch_exe(root + "/s/scrcpy");
  set_setting("scrcpy_path", s);
  EXPECT_EQ(find_scrcpy(), s);
  // The setting still points to a valid file, but the variable hides it, so the answer falls back
  // to the managed copy.
  set_env("VELMORA_SCRCPY", root + "/nowhere");
  EXPECT_EQ(find_scrcpy(), cached);
}

TEST_F(ToolSearch, ManagedCacheHoldingOnlyTheScrcpyCopyOfAdb) {
  // With no platform-tools folder present, the adb kept beside scrcpy is good enough.
  const std::string only = touch_exe(managed("scrcpy/adb"));
  EXPECT_EQ(find_adb(), only);
}

TEST_F(ToolSearch, CacheKeepsHitsRechecksThemAndNeverStoresMisses) {
  // Nothing exists yet, so this is the miss whose storing would spoil the next step.
  EXPECT_THROW(find_adb(), ADBNotFoundError);
  // A miss is not cached: a tool that appears is found at once.
  const std::string system = touch_exe(sys + "/usr/bin/adb");
  EXPECT_EQ(find_adb(), system);
  // A better place filled later is not picked up while the hit is cached...
  const std::string better = touch_exe(managed("platform-tools/adb"));
  EXPECT_EQ(find_adb(), system);
  // ...until the cache is cleared or the cached file goes away.
  std::filesystem::remove(system);
  // Removing the cached file forces a new search, which now reaches the managed copy first.
  EXPECT_EQ(find_adb(), better);
  // The roles are swapped from here: the system copy returns unnoticed while the managed one is
  // cached, and it is found only after that one is removed.
  touch_exe(system);
  std::filesystem::remove(better);
  EXPECT_EQ(find_adb(), system);
  touch_exe(better);
  // Without this the system copy would still be returned, since its file exists and it is the
  // cached hit.
  clear_tools_cache();
  EXPECT_EQ(find_adb(), better);
  // A different key (an explicit value) is a separate entry.
  const std::string other = touch_exe(root + "/o/adb");
  EXPECT_EQ(find_adb(other), other);
  // Looking up the explicit path must not have displaced the entry for the plain search.
  EXPECT_EQ(find_adb(), better);
}

TEST_F(ToolSearch, NotFoundCarriesTheGuidance) {
  // Written as try and catch because the message itself is checked, line by line.
  try {
    find_adb();
    FAIL() << "expected ADBNotFoundError";
  } catch (const ADBNotFoundError& e) {
    const QStringList lines = QString::fromUtf8(e.what()).split(u'\n');
    // Has to stop the test on a wrong count, because the lines are indexed below.
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0], QStringLiteral("Could not find 'adb' (Android Platform-Tools)."));
    EXPECT_EQ(lines[1], QString::fromUtf8("  \u2022 Let Velmora fetch it for you:  velmora fetch-tools"));
    // Only the shape of this line is fixed, an indented remark in parentheses; its wording may
    // change freely.
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("    (")) && lines[2].endsWith(u')')) << lines[2].toStdString();
    // The link is taken from the constant, so changing the address does not break the test.
    EXPECT_EQ(lines[3], QString::fromUtf8("  \u2022 Or install it yourself: ") + QString::fromUtf8(ADB_DOWNLOAD));
    EXPECT_EQ(lines[4], QStringLiteral("    then add platform-tools to your PATH, or pass adb_path=... in"));
    EXPECT_EQ(lines[5], QStringLiteral("    ADBConfig (or set the VELMORA_ADB env var)."));
  }
  try {
    find_scrcpy();
    FAIL() << "expected ADBNotFoundError";
  } catch (const ADBNotFoundError& e) {
    const QStringList lines = QString::fromUtf8(e.what()).split(u'\n');
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0], QStringLiteral("Could not find 'scrcpy' (screen mirroring)."));
    // Unlike the adb text, this one offers fetching for Windows only, and the lines below name a
    // package manager for each system.
    EXPECT_EQ(lines[1], QString::fromUtf8("  \u2022 Let Velmora fetch it (Windows):  velmora fetch-tools"));
    EXPECT_EQ(lines[2], QString::fromUtf8("  \u2022 Or install it: ") + QString::fromUtf8(SCRCPY_DOWNLOAD));
    EXPECT_EQ(lines[3], QString::fromUtf8("    (Windows: winget install scrcpy  \u2022  macOS: brew install scrcpy"));
    EXPECT_EQ(lines[4], QStringLiteral("     Linux: apt install scrcpy)"));
    EXPECT_EQ(lines[5], QString::fromUtf8("  \u2022 Or pass scrcpy_path=... (or set the VELMORA_SCRCPY env var)."));
  }
}

TEST_F(ToolSearch, WindowsNamesCarryTheSuffix) {
  // Makes the search follow Windows naming on any machine. Only the names change; the files are
  // still the ones created in the sandbox.
  platform::set_os_profile_for_tests(platform::windows_os_profile());
  const std::string exe = touch_exe(managed("platform-tools/adb.exe"));
  touch_exe(managed("platform-tools/adb"));  // the bare name is not what Windows runs
  EXPECT_EQ(exe_name("adb"), "adb.exe");
  EXPECT_EQ(find_adb(), exe);
  // TearDown does not touch the OS profile, so the test has to put it back itself.
  platform::set_os_profile_for_tests(std::nullopt);
  EXPECT_EQ(exe_name("adb"), "adb");
}

TEST_F(ToolSearch, DiagnoseWithNeitherTool) {
  // Missing tools are a normal result for diagnose: it returns nulls where find_adb and
  // find_scrcpy would throw.
  const ToolDiagnosis d = diagnose();
  EXPECT_EQ(d.to_json().dump(), R"({"adb":null,"adb_path":null,"scrcpy":null,"scrcpy_path":null})");
}

TEST_F(ToolSearch, DiagnoseAndVersionBanner) {
  // The script exits with 9 unless its first argument is version, so the test also fixes how adb
  // is asked.
  const std::string adb = write_script(managed("platform-tools/adb"),
                                       "[ \"$1\" = version ] || exit 9\n"
                                       "echo 'Android Debug Bridge version 1.0.41'\necho 'Version 29.0.6-debian'");
  const std::string scrcpy = touch_exe(sys + "/usr/bin/scrcpy");
  // Only the first line of the output is the banner; the Version line is left out.
  EXPECT_EQ(adb_version(), "Android Debug Bridge version 1.0.41");
  const ToolDiagnosis d = diagnose();
  // For scrcpy the record says just "found" with its path, and no version text is expected.
  // Comparing the dumped text checks that nothing else is in the record.
  EXPECT_EQ(d.to_json().dump(), util::Json({{"adb", "Android Debug Bridge version 1.0.41"},
                                            {"adb_path", adb},
                                            {"scrcpy", "found"},
                                            {"scrcpy_path", scrcpy}})
                                    .dump());
}

TEST_F(ToolSearch, VersionQueryFailuresBecomeText) {
  // Exits with an error and prints nothing, so the text has no output to quote and says so.
  const std::string silent = write_script(root + "/silent/adb", "exit 1");
  EXPECT_EQ(adb_version(silent), "adb at " + silent + " (version query failed: no output)");
  // Only standard error: that is the banner.
  const std::string err = write_script(root + "/err/adb", "echo 'adb: odd build' >&2");
  EXPECT_EQ(adb_version(err), "adb: odd build");
  // A file that cannot be started.
  const std::string broken = root + "/broken/adb";
  // The script itself would succeed; taking away its execute permission on the next line is what
  // keeps it from starting.
  write_script(broken, "exit 0");
  ::chmod(broken.c_str(), 0644);
  // The text names the file's path, so the lookup accepted it without the execute permission, and
  // the failure came from starting it.
  const std::string text = adb_version(broken);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  // The reason after it depends on the system and is left open.
  EXPECT_EQ(text.rfind("adb at " + broken + " (version query failed: ", 0), 0u) << text;
  // Nothing at all: the not-found error is raised, not turned into text.
  std::filesystem::remove(broken);
  // Called without a path, this searches the sandbox, which has no adb in any of the places
  // searched.
  EXPECT_THROW(adb_version(), ADBNotFoundError);
}

TEST_F(ToolSearch, WindowlessRuntime) {
  // Without the Windows profile the running executable is returned as it is.
  EXPECT_EQ(windowless_runtime(), platform::executable_path());
  platform::set_os_profile_for_tests(platform::windows_os_profile());
  const std::filesystem::path exe(platform::executable_path());
  EXPECT_EQ(windowless_runtime(), exe.string());  // no twin beside it
  // The twin's name is the executable's name without its extension plus w.exe, so one called t.exe
  // would pair with tw.exe.
  const std::string twin = (exe.parent_path() / (exe.stem().string() + "w.exe")).string();
  // This file is created beside the running test binary, outside the sandbox, so the test must
  // delete it itself.
  touch_exe(twin);
  EXPECT_EQ(windowless_runtime(), twin);
  std::filesystem::remove(twin);
  platform::set_os_profile_for_tests(std::nullopt);
}

}  // namespace
}  // namespace velmora
