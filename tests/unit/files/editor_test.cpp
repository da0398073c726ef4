// The editor command of `velmora edit`: which editor, and how its text
// becomes an argument vector (never a shell line).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/test_env.h"
#include "velmora/cli/commands.h"

using namespace velmora::cli;
using ::testing::ElementsAre;
using Words = std::vector<std::string>;

// Pieces that touch join into one word, so a'b'"c" gives abc, while '' alone still makes an empty
// word. Inside double quotes a backslash before " or $ goes and the character stays.
TEST(EditorCommand, PosixTextIsSplitByShellQuotingRules) {
  const std::pair<const char*, Words> cases[] = {
      {"vim", {"vim"}},
      {"  code  --wait ", {"code", "--wait"}},
      {"emacs -nw '+set x'", {"emacs", "-nw", "+set x"}},
      {R"(sh -c "echo \"\$0\"; x")", {"sh", "-c", "echo \"$0\"; x"}},
      {R"(my\ editor -a)", {"my editor", "-a"}},
      {R"(a'b'"c")", {"abc"}},
      {"x ''", {"x", ""}},
      {"ed; rm -rf ~", {"ed;", "rm", "-rf", "~"}},  // no shell: just words
  };
  for (const auto& [text, words] : cases) EXPECT_EQ(split_posix_words(text), words) << text;
  // An open quote of either kind throws instead of running to the end of the text.
  EXPECT_THROW(split_posix_words("vim 'open"), std::invalid_argument);
  EXPECT_THROW(split_posix_words("vim \"open"), std::invalid_argument);
}

TEST(EditorCommand, WindowsTextIsSplitAtBlanksOutsideQuotesKeepingThem) {
  // The quotes stay on the program's word, and the two blanks before x make no empty word.
  EXPECT_THAT(split_windows_words(R"("C:\Program Files\Ed\ed.exe" /w  x)"),
              ElementsAre(R"("C:\Program Files\Ed\ed.exe")", "/w", "x"));
  EXPECT_THAT(split_windows_words("notepad"), ElementsAre("notepad"));
}

TEST(EditorCommand, AnExistingFileIsTheCommandAloneEvenWithBlanks) {
  const std::string path = velmora::test::make_temp_dir("ed") + "/my editor 'x'";
  // The file must exist before the call, because that is what keeps this text from being split at
  // its blank.
  std::ofstream(path) << "#!/bin/sh\n";
  EXPECT_THAT(editor_command(path, false), ElementsAre(path));
  EXPECT_THAT(editor_command("nano -w", false), ElementsAre("nano", "-w"));
}

TEST(EditorCommand, OptionThenVisualThenEditorThenTheDefault) {
  ::setenv("VISUAL", "vis", 1);
  ::setenv("EDITOR", "ed", 1);
  EXPECT_EQ(choose_editor(std::string("opt")), "opt");
  EXPECT_EQ(choose_editor(std::nullopt), "vis");
  ::setenv("VISUAL", "", 1);
  // An empty option and an empty VISUAL both count as not given, so EDITOR decides.
  EXPECT_EQ(choose_editor(std::string("")), "ed");
  ::unsetenv("VISUAL");
  ::unsetenv("EDITOR");
  EXPECT_EQ(choose_editor(std::nullopt), "vi");
}
