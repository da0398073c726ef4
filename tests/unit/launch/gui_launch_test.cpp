// `velmora gui`: where the desktop application's module is looked for, what
// runs when it is there, and the plain error (never a crash) when it is
// missing, is not a library or has no entry; on Windows the staged window
// executable instead.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/test_env.h"
#include "velmora/cli/commands.h"
#include "velmora/cli/output.h"
#include "velmora/host/desktop_launch.h"
#include "velmora/version.h"

namespace fs = std::filesystem;
namespace cli = velmora::cli;
namespace desktop = velmora::desktop;
using ::testing::HasSubstr;

namespace {

// Calls cli::launch_gui with a cli::GuiLaunch filled in by the fixture: module paths inside a new
// temporary folder, a counter for prewarm and a recorder in place of a real child process. A test
// puts files in place or leaves them out, launches, then checks the exit code, the captured text
// and the recorded command lines. The exit code shows which route ran: 42 or 9 comes from the test
// module's entry, 5 from the recorder and 1 from a failed start. The stream writers point into the
// fixture's strings from SetUp until TearDown.
class GuiLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    cli::set_stream_writers_for_tests([this](std::string_view t) { out += t; },
                                      [this](std::string_view t) { err += t; });
    dir = fs::path(velmora::test::make_temp_dir("gui"));
    // Neither file exists after SetUp, so a test that adds none gets the missing-module case.
    how.module_paths = {(dir / "bin" / "libvelmora_gui_entry.so").string(),
                        (dir / "lib" / "libvelmora_gui_entry.so").string()};
    how.program = "velmora-under-test";
    how.prewarm = [this] { ++prewarms; };
    how.run_and_wait = [this](const std::vector<std::string>& argv) {
      children.push_back(argv);
      // 5 differs from the 1 of a failure and from the module's 42 and 9, so getting it back
      // proves that the child's exit code was passed on.
      return 5;
    };
  }
  // The writers hold this fixture's address and must be gone before its strings are destroyed.
  void TearDown() override { cli::set_stream_writers_for_tests(nullptr, nullptr); }

  void put(const fs::path& at, const fs::path& from) {
    fs::create_directories(at.parent_path());
    fs::copy_file(from, at, fs::copy_options::overwrite_existing);
  }
  void write(const fs::path& at, const std::string& text) {
    fs::create_directories(at.parent_path());
    // The unnamed stream closes at the end of the statement, so the bytes are on disk before the
    // launch. Binary mode keeps the size exact, which the staged file's name depends on.
    std::ofstream(at, std::ios::binary) << text;
  }

  fs::path dir;
  cli::GuiLaunch how;
  int prewarms = 0;
  std::vector<std::vector<std::string>> children;
  std::string out, err;
};

TEST(GuiModulePaths, BesideTheProgramThenTheInstalledLibraryFolder) {
  const auto paths = desktop::gui_module_paths("/opt/v/bin");
  // Stops the test before an index could run past a shorter list.
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], "/opt/v/bin/libvelmora_gui_entry.so");
  // Installed below the prefix's library folder, never the program folder.
  EXPECT_THAT(paths[1], ::testing::StartsWith("/opt/v/lib"));
  // The middle of the path is left open, so lib, lib64 or a multiarch folder below lib would pass.
  EXPECT_THAT(paths[1], ::testing::EndsWith("/velmora/libvelmora_gui_entry.so"));
}

TEST_F(GuiLaunch, RunsTheEntryOfTheFirstModuleFoundWithTheProgramName) {
  // The first path stays empty, so the search has to go on to the second.
  put(how.module_paths[1], VELMORA_TEST_ENTRY_MODULE);
  EXPECT_EQ(cli::launch_gui(how, {}), 42);
  EXPECT_EQ(prewarms, 1);
  EXPECT_TRUE(children.empty());
  EXPECT_EQ(err, "");

  // The module answers 42 to the first name and 9 to this one, which shows that the program name
  // reaches the entry.
  how.program = "another-name";
  EXPECT_EQ(cli::launch_gui(how, {}), 9);
}

TEST_F(GuiLaunch, FailuresToLoadAreAPlainErrorWithExitOne) {
  struct Row {
    const char* what;
    std::function<void()> setup;
    const char* reason;
    // 0 when no file is found, 1 once a file exists, even one that then fails to load.
    int prewarms;
  };
  const Row rows[] = {
      {"no module anywhere", [] {}, "no libvelmora_gui_entry.so in ", 0},
      {"not a library", [this] { write(how.module_paths[0], "not a shared object\n"); }, "could not load ", 1},
      {"no entry", [this] { put(how.module_paths[0], VELMORA_TEST_NO_ENTRY_MODULE); }, "has no entry velmora_gui_main",
       1},
  };
  for (const Row& row : rows) {
    // A module left by the row before must not be found by this one.
    fs::remove_all(dir / "bin");
    fs::remove_all(dir / "lib");
    err.clear();
    prewarms = 0;
    row.setup();
    EXPECT_EQ(cli::launch_gui(how, {}), 1) << row.what;
    EXPECT_THAT(err, ::testing::StartsWith("ERROR: the desktop application cannot start: ")) << row.what;
    EXPECT_THAT(err, HasSubstr(row.reason)) << row.what;
    EXPECT_THAT(err, HasSubstr("It needs Qt 5")) << row.what;
    EXPECT_EQ(prewarms, row.prewarms) << row.what;
    EXPECT_EQ(out, "") << row.what;
    EXPECT_TRUE(children.empty()) << row.what;
  }
  // The missing module names both folders it was looked for in.
  fs::remove_all(dir / "bin");
  err.clear();
  cli::launch_gui(how, {});
  EXPECT_THAT(err, HasSubstr((dir / "bin").string() + ", " + (dir / "lib").string()));
}

TEST_F(GuiLaunch, WindowsWithoutTheModuleRunsTheStagedWindowExecutableWithTheArguments) {
  how.windows = true;
  how.shipped_exe = (dir / "share" / "velmora-gui.exe").string();
  // The 1234 bytes reappear as the number in the staged file's name.
  write(how.shipped_exe, std::string(1234, 'x'));
  EXPECT_EQ(cli::launch_gui(how, {"--flag", "value"}), 5);
  ASSERT_EQ(children.size(), 1u);
  ASSERT_EQ(children[0].size(), 3u);
  const fs::path staged = children[0][0];
  EXPECT_EQ(staged.filename().string(), std::string("velmora-gui-") + velmora::VERSION + "-1234.exe");
  // What runs is a copy under another path, with the same bytes as the shipped file.
  EXPECT_NE(staged, fs::path(how.shipped_exe));
  EXPECT_EQ(velmora::test::read_file(staged.string()), std::string(1234, 'x'));
  EXPECT_EQ(children[0][1], "--flag");
  EXPECT_EQ(children[0][2], "value");
  EXPECT_EQ(err, "");
  // The copy lies where launch_gui put it, so the test removes it itself.
  fs::remove(staged);
}

TEST_F(GuiLaunch, WindowsWithoutModuleOrWindowExecutableSaysWhatIsNeeded) {
  how.windows = true;
  // The path is set but no file is written there, so both routes fail and the recorder stays
  // unused.
  how.shipped_exe = (dir / "share" / "velmora-gui.exe").string();
  EXPECT_EQ(cli::launch_gui(how, {}), 1);
  EXPECT_TRUE(children.empty());
  EXPECT_THAT(err, HasSubstr("It needs Qt 5"));
}

TEST_F(GuiLaunch, ElsewhereAShippedWindowExecutableIsNotRun) {
  // how.windows keeps its default here, so the file is ignored although it exists.
  how.shipped_exe = (dir / "share" / "velmora-gui.exe").string();
  write(how.shipped_exe, "MZ");
  EXPECT_EQ(cli::launch_gui(how, {}), 1);
  EXPECT_TRUE(children.empty());
}

}  // namespace
