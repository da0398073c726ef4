// The launch commands' printing: `velmora shortcut`, velmora-shortcut and
// velmora-docs, in process and as the installed programs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fakes.h"
#include "support/test_env.h"
#include "velmora/cli/commands.h"
#include "velmora/cli/dispatcher.h"
#include "velmora/cli/output.h"
#include "velmora/docs.h"
#include "velmora/platform/process.h"
#include "velmora/util/json.h"

namespace fs = std::filesystem;
namespace cli = velmora::cli;
namespace platform = velmora::platform;
using velmora::test::FakeShortcuts;
using velmora::test::RecordingRunner;

namespace {

// Checks what the launch commands print and return, in process through the stream writers and as
// child processes through their pipes. The in-process shortcut tests replace the system with
// FakeShortcuts, whose folders lie in a temporary directory, and a RecordingRunner that decides
// whether a creation succeeds. The program tests start the built executables with a PATH of the
// test's choice. DocsProgram goes further and builds a small installation, so that the presence of
// an opener and of a README selects the answer. JSON mode outlives a call of cli::run and has to
// be reset between runs.
class Printing : public ::testing::Test {
 protected:
  void SetUp() override {
    cli::set_stream_writers_for_tests([this](std::string_view t) { out += t; },
                                      [this](std::string_view t) { err += t; });
  }
  void TearDown() override {
    cli::set_stream_writers_for_tests(nullptr, nullptr);
    cli::set_json_mode(false);
  }
  std::string out, err;
};

TEST_F(Printing, ShortcutOffWindowsIsRefusedWithTwoAlsoUnderJson) {
  // The option is tried after and before the command: the refusal stays plain text on the error
  // stream in both places.
  for (const auto& argv : {std::vector<std::string>{"shortcut"}, std::vector<std::string>{"shortcut", "--json"},
                           std::vector<std::string>{"--json", "shortcut"}}) {
    out.clear();
    err.clear();
    EXPECT_EQ(cli::run(argv), 2) << argv.back();
    EXPECT_EQ(err, "Shortcut creation is Windows-only.\n") << argv.back();
    EXPECT_EQ(out, "");
    // Without this the --json of one pass would still be in force in the next.
    cli::set_json_mode(false);
  }
}

class ShortcutPrinting : public Printing {
 protected:
  void SetUp() override {
    // The base class redirects the streams, so it has to run here as well.
    Printing::SetUp();
    root = fs::path(velmora::test::make_temp_dir("sc"));
    // Both shortcut folders lie under the temporary root, so no real desktop or start menu is
    // touched.
    service.folders = {{16, (root / "Desktop").string()}, {2, (root / "Programs").string()}};
  }
  fs::path root;
  FakeShortcuts service;
};

TEST_F(ShortcutPrinting, OutcomesByWhatExistsAfterwards) {
  struct Row {
    const char* what;
    // An empty Behaviour lets the creation succeed, while {false, false, 1} makes it fail.
    RecordingRunner::Behaviour desktop;
    RecordingRunner::Behaviour start_menu;
    // 0 needs both shortcuts. With one of the two the code is still 1, and the message goes to the
    // error stream.
    int code;
    std::string out;
    std::string err;
  };
  const Row rows[] = {
      {"both made", {}, {}, 0, "Created/refreshed the 'Velmora' shortcut (desktop and start menu).\n", ""},
      {"only the start menu",
       {false, false, 1},
       {},
       1,
       "",
       "Shortcut ready in start menu, but could not create it in desktop.\n"},
      {"none", {false, false, 1}, {false, false, 1}, 1, "", "Could not create the shortcut.\n"},
  };
  for (const auto& r : rows) {
    // The result is judged by which shortcuts exist afterwards, so one left by the row before
    // would count as made in a row that fails.
    fs::remove_all(root / "Desktop");
    fs::remove_all(root / "Programs");
    out.clear();
    err.clear();
    // A new runner starts with an empty call list, so the count below belongs to this row alone.
    RecordingRunner runner(service);
    runner.desktop = r.desktop;
    runner.start_menu = r.start_menu;
    EXPECT_EQ(cli::create_shortcut(), r.code) << r.what;
    EXPECT_EQ(out, r.out) << r.what;
    EXPECT_EQ(err, r.err) << r.what;
    // A failure on the desktop does not stop the attempt for the start menu.
    EXPECT_EQ(runner.calls.size(), 2u) << r.what << ": force rewrites both";
  }
}

TEST_F(ShortcutPrinting, JsonGivesOneObjectWithOkAndMessage) {
  RecordingRunner runner(service);
  runner.desktop = {false, false, 1};
  EXPECT_EQ(cli::run({"shortcut", "--json"}), 1);
  // The same half success as in the table above, but under JSON its message moves to standard
  // output while the exit code stays 1.
  EXPECT_EQ(out,
            "{\"ok\": false, \"message\": \"Shortcut ready in start menu, but could not create it in desktop.\"}\n");
}

// ---- the programs ----

struct Ran {
  int code = -1;
  std::string out, err;
};

// Starts the program without arguments and waits up to 20 seconds for it. The given PATH decides
// which opener the program can find.
Ran run_program(const std::string& program, const std::string& path_env) {
  platform::ProcessOptions o;
  o.argv = {program};
  o.env_set = {{"PATH", path_env}};
  platform::RunOptions r;
  r.timeout = platform::Millis(20000);
  const auto result = platform::run(o, r);
  return {result.exit_code, std::string(result.out.begin(), result.out.end()),
          std::string(result.err.begin(), result.err.end())};
}

TEST(ShortcutProgram, SaysWindowsOnlyAndExitsTwo) {
  const Ran r = run_program(VELMORA_SHORTCUT_PROGRAM, "/usr/bin:/bin");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "Shortcut creation is Windows-only.\n");
  EXPECT_EQ(r.out, "");
}

// velmora-docs copied into an installation of its own: <prefix>/bin beside
// <prefix>/share/velmora, with a search path the test controls.
class DocsProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program is copied into this prefix so that the share folders beside it are the test's
    // own and not those of the build or the machine.
    prefix = fs::path(velmora::test::make_temp_dir("docs"));
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share" / "velmora");
    program = prefix / "bin" / "velmora-docs";
    fs::copy_file(VELMORA_DOCS_PROGRAM, program);
    // The folder starts out empty: a PATH of this folder alone offers no opener.
    tools = prefix / "tools";
    fs::create_directories(tools);
    opened = prefix / "opened.txt";
  }
  // Puts a shell script named xdg-open into tools that appends its first argument as one line to
  // opened.txt. The stream is closed before the permissions are set, so the script is complete and
  // executable when the program starts it.
  void add_logging_opener() {
    const fs::path opener = tools / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
  }
  // The opener is started detached: its line arrives when it has run.
  std::string await_opened() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
      text = velmora::test::read_file(opened.string());
      // The line end marks a finished write: an empty or half-written file keeps the loop waiting.
      // After ten seconds the text read so far is returned and the caller's comparison fails.
      if (!text.empty() && text.back() == '\n') break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
  }
  void write_readme() { std::ofstream(prefix / "share" / "velmora" / "README.md") << "# Velmora\n"; }
  // tools comes first, so the logging script wins over an xdg-open of the machine.
  std::string search_path() const { return tools.string() + ":/usr/bin:/bin"; }
  fs::path prefix, program, tools, opened;
};

TEST_F(DocsProgram, OpensTheDocumentationPageWhenAnOpenerStarts) {
  add_logging_opener();
  // With a README present as well, the test shows that the opener is preferred.
  write_readme();
  const Ran r = run_program(program.string(), search_path());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, std::string("Opened docs: ") + velmora::DOCS_URL + "\n");
  EXPECT_EQ(await_opened(), std::string(velmora::DOCS_URL) + "\n");
}

TEST_F(DocsProgram, WithoutAnOpenerTheBundledReadme) {
  write_readme();
  // The system folders are left out of PATH, otherwise an xdg-open installed on the machine would
  // be used.
  const Ran r = run_program(program.string(), tools.string());
  EXPECT_EQ(r.code, 0);
  const fs::path readme = prefix / "share" / "velmora" / "README.md";
  EXPECT_EQ(r.out, "Opened bundled README: " + readme.string() + "\n");
}

// An installation keeps the README with its documentation (the Debian
// package: /usr/share/doc/velmora beside /usr/bin).
TEST_F(DocsProgram, WithoutAnOpenerTheInstalledDocumentationReadme) {
  // share/velmora exists but holds no README here, so the one under share/doc has to be found.
  const fs::path readme = prefix / "share" / "doc" / "velmora" / "README.md";
  fs::create_directories(readme.parent_path());
  std::ofstream(readme) << "# Velmora\n";
  const Ran r = run_program(program.string(), tools.string());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Opened bundled README: " + readme.string() + "\n");
}

TEST_F(DocsProgram, WithoutOpenerOrReadmeTheAddress) {
  const Ran r = run_program(program.string(), tools.string());
  // Falling back to printing the address still counts as success.
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, std::string("Docs: ") + velmora::DOCS_URL + "\n");
}

}  // namespace
