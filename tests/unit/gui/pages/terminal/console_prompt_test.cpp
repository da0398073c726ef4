// The console's shell state on its own: which shell errors take a typed cd
// back, the local shells' two prompt forms, and what switching the emulated
// prompt off forgets. Time is the platform's injectable steady clock.
#include <gtest/gtest.h>

#include <vector>

#include "velmora/gui/pages/terminal/console_prompt.h"
#include "velmora/platform/system.h"

namespace velmora::gui {
namespace {

// Steady time stands still at the moment the clock was made until a test assigns now; wall time
// stays real.
class PromptClock final : public platform::Clock {
 public:
  std::chrono::steady_clock::time_point steady_now() override { return now; }
  std::chrono::system_clock::time_point wall_now() override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
};

class ConsolePromptTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::set_clock_for_tests(&clock); }
  // The platform holds a bare pointer to the fixture's clock, so it is taken back before the
  // fixture and its clock are destroyed.
  void TearDown() override { platform::set_clock_for_tests(nullptr); }
  PromptClock clock;
};

// apply_cd() moves the folder as soon as the line is typed, before the shell has answered;
// check_cd_failure() then reads the output and undoes the move if the shell refused it. The match
// ignores case and colour sequences and needs both "cd:" as a word of its own and a known error
// text, so "cd: done" changes nothing.
TEST_F(ConsolePromptTest, OnlyAShellsCdErrorTakesTheFolderBack) {
  struct Case {
    const char* output;
    bool reverted;
  };
  const std::vector<Case> cases{
      {"sh: cd: /sdcard/x: No such file or directory\n", true},
      {"cd: /sdcard/x: Not a directory\n", true},
      {"/system/bin/sh: cd: /data/x: Permission denied\n", true},
      {"\x1b[31msh: cd: /sdcard/x: can't cd\x1b[0m\n", true},
      {"first line\nsh: CD: x: no such file\n", true},
      // A word ending in "cd" or an unrelated error is output, not a failure.
      {"abcd: x: No such file or directory\n", false},
      {"ls: x: No such file or directory\n", false},
      {"cd: done\n", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.output);
    ConsolePrompt p;
    p.set_cwd(QStringLiteral("/sdcard"));
    p.apply_cd(QStringLiteral("cd x"));
    // The guess must have been made first, or a folder of /sdcard afterwards would not show that
    // it was taken back.
    ASSERT_EQ(p.cwd(), QStringLiteral("/sdcard/x"));
    p.check_cd_failure(QString::fromUtf8(k.output));
    EXPECT_EQ(p.cwd(), k.reverted ? QStringLiteral("/sdcard") : QStringLiteral("/sdcard/x"));
    // A recognised error ends the watch, while unrelated output leaves it on, since the shell's
    // error may still come in a later chunk.
    EXPECT_EQ(p.watching_cd(), !k.reverted);
  }
}

// After "cd /b" the folder is /b and the previous one /a; "cd /nosuch" makes them /nosuch and /b.
// The error has to restore both, to /b and /a. If only the folder came back, "cd -" would lead to
// /b instead of /a.
TEST_F(ConsolePromptTest, ARevertedCdAlsoRestoresThePreviousFolderForCdMinus) {
  ConsolePrompt p;
  p.set_cwd(QStringLiteral("/a"));
  p.apply_cd(QStringLiteral("cd /b"));
  // The first cd is settled here, so the error that follows concerns only the second.
  p.forget_cd();
  p.apply_cd(QStringLiteral("cd /nosuch"));
  p.check_cd_failure(QStringLiteral("sh: cd: /nosuch: No such file or directory\n"));
  ASSERT_EQ(p.cwd(), QStringLiteral("/b"));
  p.apply_cd(QStringLiteral("cd -"));
  EXPECT_EQ(p.cwd(), QStringLiteral("/a"));
}

// Quotes are removed as a shell would remove them and "--" ends the options, so '-rf' is a folder
// name. Nothing in the name is expanded or escaped: the prompt shows it character for character,
// below the starting folder "/".
TEST_F(ConsolePromptTest, HostileFolderNamesReachThePromptAsText) {
  const std::vector<std::pair<QString, QString>> cases{
      {"cd '$(reboot) x'", "/$(reboot) x"},
      {"cd -- '-rf'", "/-rf"},
      {"cd 'a\"b'", "/a\"b"},
      {"cd '<b>x</b>'", "/<b>x</b>"},
  };
  for (const auto& [line, folder] : cases) {
    SCOPED_TRACE(line.toStdString());
    ConsolePrompt p;
    p.set_identity(QStringLiteral("shell@dev"), false);
    p.apply_cd(line);
    EXPECT_EQ(p.cwd(), folder);
    EXPECT_EQ(p.plain(), QStringLiteral("shell@dev:") + folder + QStringLiteral(" $ "));
  }
}

TEST_F(ConsolePromptTest, BothLocalPromptFormsAreColouredAtALineStartOnly) {
  ConsolePrompt p;
  // The folder and the ">" get colours of their own and a reset follows, so "dir" keeps the normal
  // colour. The chunk ends with a line break, which leaves the next call at a line start.
  const QString cmd = p.style_local_prompts(QStringLiteral("C:\\Users\\me>dir\n"));
  EXPECT_EQ(cmd, QStringLiteral("\x1b[1;93mC:\\Users\\me\x1b[1;92m>\x1b[0mdir\n"));
  const QString ps = p.style_local_prompts(QStringLiteral("PS C:\\x> "));
  EXPECT_EQ(ps, QStringLiteral("\x1b[1;96mPS \x1b[1;93mC:\\x\x1b[1;92m> \x1b[0m"));
  // That chunk ended inside a line: a prompt-like start of the next is text.
  EXPECT_EQ(p.style_local_prompts(QStringLiteral("C:\\y> ")), QStringLiteral("C:\\y> "));
  p.set_at_line_start();
  EXPECT_EQ(p.style_local_prompts(QStringLiteral("C:\\y> ")), QStringLiteral("\x1b[1;93mC:\\y\x1b[1;92m> \x1b[0m"));
  // The call before ended inside a line, so only the break at the start of this chunk makes its
  // prompt eligible for colour.
  EXPECT_NE(p.style_local_prompts(QStringLiteral("\nC:\\z> ")), QStringLiteral("\nC:\\z> "));
}

// A fresh prompt starts out emulated and due. Here it is first marked as drawn, so that switching
// emulation off has a shown prompt to forget.
TEST_F(ConsolePromptTest, SwitchingEmulationOffForgetsADueOrShownPrompt) {
  ConsolePrompt p;
  EXPECT_TRUE(p.emulating());
  EXPECT_TRUE(p.due());
  p.set_due(false);
  p.set_shown(QStringLiteral("shell@android:/ $ "));
  p.set_emulating(false);
  EXPECT_FALSE(p.due());
  EXPECT_TRUE(p.shown().isEmpty());
}

}  // namespace
}  // namespace velmora::gui
