// The prompt seam: a scripted prompter replaces every standard dialog and
// records what was asked; removing it restores the standard dialogs.
#include <gtest/gtest.h>

#include "support/scripted_prompter.h"
#include "velmora/gui/prompt.h"

namespace velmora::gui {
namespace {

TEST(PromptSeam, ScriptedAnswersAreGivenInOrderAndEveryQuestionIsRecorded) {
  test::ScriptedPrompter p;
  p.push_button(QMessageBox::Yes);
  p.push_path("/tmp/out.log");
  EXPECT_EQ(ask(nullptr, "Restart adb?", "Restart the adb server now?"), QMessageBox::Yes);
  EXPECT_EQ(prompter().save_file(nullptr, "Save log", "/home/u/Downloads/a.log", "Log files (*.log)", nullptr),
            "/tmp/out.log");
  // Nothing left in the queue: the question is still recorded and cancelled.
  warn(nullptr, "Velmora", "Could not save the log:");
  EXPECT_EQ(prompter().choice(nullptr, QMessageBox::Information, "Saved", "a.log", {"Open", "Close"}, 0), -1);

  ASSERT_EQ(p.asked.size(), 4u);
  EXPECT_EQ(p.asked[0].kind, "message");
  EXPECT_EQ(p.asked[0].icon, QMessageBox::Question);
  EXPECT_EQ(p.asked[0].title, "Restart adb?");
  EXPECT_EQ(p.asked[1].kind, "save_file");
  EXPECT_EQ(p.asked[1].options, (QStringList{"/home/u/Downloads/a.log", "Log files (*.log)"}));
  EXPECT_EQ(p.asked[2].icon, QMessageBox::Warning);
  EXPECT_EQ(p.asked[2].text, "Could not save the log:");
  EXPECT_EQ(p.asked[3].options, (QStringList{"Open", "Close"}));
}

TEST(PromptSeam, RemovingTheScriptedPrompterRestoresTheStandardOne) {
  Prompter* standard = &prompter();
  {
    test::ScriptedPrompter p;
    EXPECT_EQ(&prompter(), &p);
  }
  EXPECT_EQ(&prompter(), standard);
}

}  // namespace
}  // namespace velmora::gui
