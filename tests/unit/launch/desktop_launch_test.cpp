/*
 * Tests how desktop and start menu shortcuts are made: quoting values into a PowerShell script,
 * running it, picking the program it points to, and staging a copy of the shipped executable. The
 * shortcut tests run no real PowerShell. FakeShortcuts supplies the shell folders and
 * RecordingRunner takes the place of the process runner, noting each call and creating or deleting
 * the .lnk file in those same folders. Both fakes install themselves globally on construction and
 * clear the hook on destruction, so their lifetimes decide what the code under test sees. Target
 * and staging tests work on real files in temporary folders.
 */
#include "velmora/host/desktop_launch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "fakes.h"
#include "support/test_env.h"
#include "velmora/platform/process.h"

namespace fs = std::filesystem;
namespace desktop = velmora::desktop;
namespace detail = velmora::desktop::detail;
using ::testing::HasSubstr;
using ::testing::Not;
using velmora::test::FakeShortcuts;
using velmora::test::RecordingRunner;

namespace {

// Creates missing parent folders first and replaces existing content. The stream is a temporary,
// so it is flushed and closed before the function returns and the file can be measured or copied
// at once.
void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Sorted because directory iteration has no defined order. Folders are listed like files, which
// the failed-replace test relies on.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// ---- quoting and script text ----

TEST(PowerShellQuoting, DoublesEveryCharacterReadAsASingleQuote) {
  struct Row {
    const char* in;
    const char* out;
  };
  // The result carries no enclosing quotes. The curly rows need all three UTF-8 bytes compared:
  // U+2018 is E2 80 98 and must double, while U+201C is E2 80 9C and must stay single.
  const Row rows[] = {
      {"C:\\Users\\o'brien\\velmora.exe", "C:\\Users\\o''brien\\velmora.exe"},
      {"''", "''''"},
      {"a\u2018b", "a\u2018\u2018b"},
      {"a\u2019b", "a\u2019\u2019b"},
      {"a\u201Ab", "a\u201A\u201Ab"},
      {"a\u201Bb", "a\u201B\u201Bb"},
      {"\u201C double \u201D", "\u201C double \u201D"},  // double quotes end nothing here
      {"price \u20AC 5", "price \u20AC 5"},              // E2 82 AC: another character after E2
      {"plain", "plain"},
  };
  for (const auto& r : rows) EXPECT_EQ(detail::ps_single_quoted(r.in), r.out) << r.in;
}

TEST(ShortcutScript, StatementsInOrderJoinedBySemicolonAndBlank) {
  const desktop::GuiTarget target{"C:\\Py\\velmora-gui.exe", {}, "C:\\Py"};
  // Compares the whole text, so statement order and separators are fixed too. With no arguments
  // and no icon, the Arguments and IconLocation statements are left out entirely rather than
  // assigned empty values.
  EXPECT_EQ(detail::shortcut_script("[Environment]::GetFolderPath('Desktop')", "Velmora", target, std::nullopt),
            "$ws = New-Object -ComObject WScript.Shell; "
            "$dir = [Environment]::GetFolderPath('Desktop'); "
            "if (-not (Test-Path $dir)) { New-Item -ItemType Directory -Force -Path $dir | Out-Null }; "
            "$lnk = $ws.CreateShortcut([IO.Path]::Combine($dir, 'Velmora.lnk')); "
            "$lnk.TargetPath = 'C:\\Py\\velmora-gui.exe'; "
            "$lnk.WorkingDirectory = 'C:\\Py'; "
            "$lnk.Description = 'Velmora - Android ADB + scrcpy toolkit'; "
            "$lnk.Save()");
}

TEST(ShortcutScript, QuotesDoubledAndOptionalStatementsOnlyWhenGiven) {
  struct Row {
    const char* what;
    desktop::GuiTarget target;
    std::optional<std::string> icon;
    std::string name;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // The first row's absent strings detect a missed doubling: "o''neil" does not contain "o'neil",
  // so one unescaped use anywhere in the script fails. The last two rows let a present string run
  // into the next statement, which fixes where the optional statement stands.
  const Row rows[] = {
      {"apostrophes in every value",
       {"C:\\o'neil\\velmoraw.exe", {"gui"}, "C:\\o'neil"},
       std::string("C:\\o'neil\\share\\icon.ico"),
       "Vel'mora",
       {"'Vel''mora.lnk'", "$lnk.TargetPath = 'C:\\o''neil\\velmoraw.exe'", "$lnk.Arguments = 'gui'",
        "$lnk.WorkingDirectory = 'C:\\o''neil'", "$lnk.IconLocation = 'C:\\o''neil\\share\\icon.ico'"},
       {"o'neil", "Vel'mora"}},
      {"typographic quote in the folder",
       {"C:\\Jo\u2019s\\velmora-gui.exe", {}, "C:\\Jo\u2019s"},
       std::nullopt,
       "Velmora",
       {"'C:\\Jo\u2019\u2019s\\velmora-gui.exe'", "'C:\\Jo\u2019\u2019s'"},
       {"$lnk.Arguments", "$lnk.IconLocation"}},
      {"icon without arguments",
       {"C:\\A\\velmora-gui.exe", {}, "C:\\A"},
       std::string("C:\\A\\icon.ico"),
       "Velmora",
       {"$lnk.IconLocation = 'C:\\A\\icon.ico'; $lnk.Description"},
       {"$lnk.Arguments"}},
      {"arguments without icon",
       {"C:\\A\\velmoraw.exe", {"gui"}, "C:\\A"},
       std::nullopt,
       "Velmora",
       {"$lnk.TargetPath = 'C:\\A\\velmoraw.exe'; $lnk.Arguments = 'gui'; $lnk.WorkingDirectory"},
       {"$lnk.IconLocation"}},
  };
  for (const auto& r : rows) {
    const std::string script =
        detail::shortcut_script("[Environment]::GetFolderPath('Programs')", r.name, r.target, r.icon);
    for (const auto& p : r.present) EXPECT_THAT(script, HasSubstr(p)) << r.what;
    for (const auto& a : r.absent) EXPECT_THAT(script, Not(HasSubstr(a))) << r.what;
  }
}

// ---- writing one shortcut through the runner ----

class WriteShortcut : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(velmora::test::make_temp_dir("lnk"));
    // The keys must match those RecordingRunner looks up: 16 for a script that names the Desktop
    // folder, 2 for any other. Neither folder exists yet; the runner creates one when it writes a
    // shortcut.
    service.folders = {{16, (root / "Desktop").string()}, {2, (root / "Programs").string()}};
  }
  fs::path root;
  FakeShortcuts service;
};

TEST_F(WriteShortcut, RunsPowerShellWithTheScriptAndThirtySeconds) {
  RecordingRunner runner(service);
  EXPECT_TRUE(desktop::create_desktop_shortcut());
  ASSERT_EQ(runner.calls.size(), 1u);
  const auto& argv = runner.calls[0].argv;
  ASSERT_EQ(argv.size(), 7u);
  // The six fixed arguments are compared apart from the last one, the script, which gets its own
  // check below.
  EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.end() - 1),
            (std::vector<std::string>{"powershell", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                      "-Command"}));
  // The target depends on where the test program runs, so the expected script is built from the
  // same lookup instead of a fixed path.
  const desktop::GuiTarget target = detail::resolve_gui_target();
  EXPECT_EQ(argv.back(),
            detail::shortcut_script("[Environment]::GetFolderPath('Desktop')", "Velmora", target, std::nullopt))
      << "no icon file is installed beside the test program, so no icon statement";
  EXPECT_EQ(runner.calls[0].timeout, std::chrono::milliseconds(30000));

  // The fake still writes Velmora.lnk here, because its shortcut_name is unchanged. The requested
  // name is therefore checked in the script text, not on disk.
  EXPECT_TRUE(desktop::create_start_menu_shortcut("Other"));
  EXPECT_THAT(runner.calls.back().argv.back(), HasSubstr("$dir = [Environment]::GetFolderPath('Programs')"));
  EXPECT_THAT(runner.calls.back().argv.back(), HasSubstr("'Other.lnk'"));
}

TEST_F(WriteShortcut, FailureExitTimeOutAndStartFailureGiveFalse) {
  struct Row {
    const char* what;
    std::function<velmora::platform::RunResult()> answer;
  };
  // The third row throws instead of returning a result, so the call must turn the exception into
  // false; an escaping one would fail the test.
  const Row rows[] = {
      {"exit code 1",
       [] {
         velmora::platform::RunResult r;
         r.exit_code = 1;
         return r;
       }},
      {"time-out",
       [] {
         velmora::platform::RunResult r;
         r.timed_out = true;
         return r;
       }},
      {"PowerShell missing",
       []() -> velmora::platform::RunResult {
         throw velmora::platform::ProcessStartError("powershell", "No such file or directory");
       }},
  };
  for (const auto& r : rows) {
    desktop::set_shortcut_runner_for_tests(
        [&](const velmora::platform::ProcessOptions&, const velmora::platform::RunOptions&) { return r.answer(); });
    EXPECT_FALSE(desktop::create_desktop_shortcut()) << r.what;
  }
  // The last lambda refers to a row of this test, so it has to be removed before the rows go out
  // of scope.
  desktop::set_shortcut_runner_for_tests(nullptr);
}

TEST_F(WriteShortcut, WhereShortcutsCannotBeMadeNothingRuns) {
  RecordingRunner runner(service);
  service.can = false;
  EXPECT_FALSE(desktop::create_desktop_shortcut());
  EXPECT_FALSE(desktop::create_start_menu_shortcut());
  // Force is on, so an empty report cannot come from shortcuts that already exist.
  EXPECT_TRUE(desktop::ensure_shortcuts("Velmora", true).empty());
  EXPECT_TRUE(runner.calls.empty());
}

// ---- ensuring both shortcuts ----

TEST_F(WriteShortcut, EnsureReportsOnlyRealChanges) {
  // The blocks below build on each other: the files one leaves behind are the starting state of
  // the next. Each runner lives in its own block because its destructor clears the global hook,
  // which would disconnect a later runner if the two overlapped.
  const fs::path desk = root / "Desktop" / "Velmora.lnk";
  const fs::path menu = root / "Programs" / "Velmora.lnk";
  using Report = desktop::ShortcutReport;

  {  // both present, no force: nothing runs, nothing reported
    write(desk, "lnk");
    write(menu, "lnk");
    RecordingRunner runner(service);
    EXPECT_EQ(desktop::ensure_shortcuts(), Report{});
    EXPECT_TRUE(runner.calls.empty());
  }
  {  // the Desktop one missing: only it is written and reported
    fs::remove(desk);
    RecordingRunner runner(service);
    // The menu shortcut still exists, so a single run is expected. The fake writes the Desktop
    // file, which the last two blocks then find in place.
    EXPECT_EQ(desktop::ensure_shortcuts(), (Report{{"desktop", true}}));
    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_THAT(runner.calls[0].argv.back(), HasSubstr("GetFolderPath('Desktop')"));
  }
  {  // force: both rewritten, only the one that vanished is reported
    RecordingRunner runner(service);
    // Writes nothing, deletes the existing file and exits with 1. The menu shortcut goes from
    // present to absent and is reported as false; the Desktop one is present before and after, so
    // its rewrite goes unreported.
    runner.start_menu = {false, true, 1};
    EXPECT_EQ(desktop::ensure_shortcuts("Velmora", true), (Report{{"start menu", false}}));
    EXPECT_EQ(runner.calls.size(), 2u);
  }
  {  // missing and PowerShell "succeeds" without a file: the file decides
    RecordingRunner runner(service);
    // Exit code 0 but no file. The previous block removed the menu shortcut, so this one is
    // attempted without force, and the result is still false.
    runner.start_menu = {false, false, 0};
    EXPECT_EQ(desktop::ensure_shortcuts(), (Report{{"start menu", false}}));
  }
}

TEST_F(WriteShortcut, FailingFolderQueryFallsBackToTheTableFolders) {
  // Makes shell_folder throw, so the paths must come from the home folder and APPDATA instead.
  service.folder_query_fails = true;
  const std::string appdata = (root / "Roaming").string();
  setenv("APPDATA", appdata.c_str(), 1);
  const auto paths = detail::shortcut_paths("Velmora");
  // Cleared before the first ASSERT, which leaves the test on failure and would otherwise let the
  // variable reach later tests.
  unsetenv("APPDATA");
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0].name, "desktop");
  EXPECT_EQ(fs::path(paths[0].lnk_path), fs::path(velmora::test::temp_home()) / "Desktop" / "Velmora.lnk");
  // The fallback changes only the path to look at; the script still asks PowerShell for the
  // folder.
  EXPECT_EQ(paths[0].folder_expression, "[Environment]::GetFolderPath('Desktop')");
  EXPECT_EQ(paths[1].name, "start menu");
  EXPECT_EQ(fs::path(paths[1].lnk_path),
            fs::path(appdata) / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Velmora.lnk");
  EXPECT_EQ(paths[1].folder_expression, "[Environment]::GetFolderPath('Programs')");
}

// ---- the shortcut target ----

TEST(GuiTarget, StandaloneThenTheLauncherBesideThenTheWindowlessRuntime) {
  const fs::path root = velmora::test::make_temp_dir("target");
  const fs::path install = root / "o'brien app";
  const fs::path on_path = root / "elsewhere";
  write(install / "velmora.exe", "x");
  write(on_path / "velmora-gui.exe", "x");  // another installation's launcher
  const std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (on_path.string() + ":" + old_path).c_str(), 1);

  const std::string exe = (install / "velmora.exe").string();
  const std::string windowless = (install / "velmoraw.exe").string();
  // A standalone program is its own target and needs no argument.
  auto t = detail::gui_target(true, exe, windowless);
  EXPECT_EQ(t.path, exe);
  EXPECT_TRUE(t.arguments.empty());
  EXPECT_EQ(t.working_dir, install.string());

  // Only velmora.exe is in the install folder at this point. The windowless path is returned
  // although no such file was written, and "gui" tells that runtime what to start.
  t = detail::gui_target(false, exe, windowless);
  EXPECT_EQ(t.path, windowless) << "a velmora-gui.exe on the search path is never used";
  EXPECT_EQ(t.arguments, std::vector<std::string>{"gui"});
  EXPECT_EQ(t.working_dir, install.string());

  // Once a launcher stands beside the executable it wins over the windowless runtime, and the
  // "gui" argument goes away.
  write(install / "velmora-gui.exe", "x");
  t = detail::gui_target(false, exe, windowless);
  EXPECT_EQ(t.path, (install / "velmora-gui.exe").string());
  EXPECT_TRUE(t.arguments.empty());
  EXPECT_EQ(t.working_dir, install.string());
  setenv("PATH", old_path.c_str(), 1);
}

// ---- staging the shipped executable ----

class Staging : public ::testing::Test {
 protected:
  void SetUp() override {
    root = velmora::test::make_temp_dir("stage");
    shipped = root / "pkg" / "velmora-gui.exe";
    write(shipped, "MZ-shipped-1");
    // Two days back, so that a staged copy can have the same time only if it was carried over, not
    // because both files were written at the same moment.
    fs::last_write_time(shipped, fs::last_write_time(shipped) - std::chrono::hours(48));
    tmp = root / "tmp";
    // The folder must exist beforehand: staging into a missing one gives back the shipped path, as
    // the last test shows.
    fs::create_directories(tmp);
  }
  std::string stage() { return detail::staged_exe(shipped.string(), tmp.string(), "2.2.2"); }
  fs::path root, shipped, tmp;
};

TEST_F(Staging, OneCopyNamedByVersionAndSizeWithItsTimes) {
  const std::string staged = stage();
  // The 12 is the size in bytes of "MZ-shipped-1".
  EXPECT_EQ(fs::path(staged), tmp / "velmora-gui-2.2.2-12.exe");
  EXPECT_EQ(velmora::test::read_file(staged), "MZ-shipped-1");
  EXPECT_EQ(fs::last_write_time(staged), fs::last_write_time(shipped));
  EXPECT_EQ(files_in(tmp), std::vector<std::string>{"velmora-gui-2.2.2-12.exe"}) << "no temporary file stays";
}

TEST_F(Staging, ACopyOfEqualSizeIsReusedAsItIs) {
  // Also 12 bytes, so the name and size match and the content is not compared.
  write(tmp / "velmora-gui-2.2.2-12.exe", "MZ-running-1");  // same size, another build's bytes
  EXPECT_EQ(fs::path(stage()), tmp / "velmora-gui-2.2.2-12.exe");
  EXPECT_EQ(velmora::test::read_file((tmp / "velmora-gui-2.2.2-12.exe").string()), "MZ-running-1");
}

TEST_F(Staging, ACopyOfAnotherSizeIsReplacedByRename) {
  // Five bytes under a name that promises 12, so the copy counts as stale and is replaced.
  write(tmp / "velmora-gui-2.2.2-12.exe", "short");
  EXPECT_EQ(fs::path(stage()), tmp / "velmora-gui-2.2.2-12.exe");
  EXPECT_EQ(velmora::test::read_file((tmp / "velmora-gui-2.2.2-12.exe").string()), "MZ-shipped-1");
  EXPECT_EQ(files_in(tmp), std::vector<std::string>{"velmora-gui-2.2.2-12.exe"});
}

TEST_F(Staging, AReplaceThatFailsGivesTheShippedExecutable) {
  // A destination that cannot be replaced (as Windows refuses a running copy).
  write(tmp / "velmora-gui-2.2.2-12.exe" / "inside", "x");
  // The destination is a folder with a file in it, which a rename cannot replace with a file. The
  // caller still gets a path it can start.
  EXPECT_EQ(stage(), shipped.string());
  EXPECT_EQ(files_in(tmp), std::vector<std::string>{"velmora-gui-2.2.2-12.exe"}) << "the partial copy is removed";
  EXPECT_TRUE(fs::is_directory(tmp / "velmora-gui-2.2.2-12.exe"));
}

TEST_F(Staging, AnUnreadableOrMissingSourceGivesItsOwnPath) {
  const std::string missing = (root / "pkg" / "missing.exe").string();
  EXPECT_EQ(detail::staged_exe(missing, tmp.string(), "2.2.2"), missing);
  // Here the source is fine and the target folder is missing; the answer is again the path passed
  // in.
  EXPECT_EQ(detail::staged_exe(shipped.string(), (root / "no-such-folder").string(), "2.2.2"), shipped.string());
  EXPECT_TRUE(files_in(tmp).empty());
}

}  // namespace
