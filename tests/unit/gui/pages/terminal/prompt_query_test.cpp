// The terminal's prompt query: reading the one echo's answer.
#include "velmora/gui/pages/terminal/prompt_query.h"

#include <gtest/gtest.h>

namespace velmora::gui {
namespace {

TEST(PromptParse, Cases) {
  struct Row {
    const char* text;
    bool root;
    const char* identity;
  };
  const Row rows[] = {
      {"0|root|", true, ""},
      {"2000||h", false, "shell@h"},
      {"0||car", true, "root@car"},
      {"2000|shell|phone", false, "shell@phone"},
      {"x|shell|phone", false, ""},
      {"2000|shell", false, ""},
      {"0|root|car\n2000|shell|phone\n", false, "shell@phone"},
      {" 10057 | u0_a57 | tab \n", false, "u0_a57@tab"},
      {"", false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const PromptAnswer a = PromptThread::parse(QString::fromUtf8(row.text));
    EXPECT_EQ(a.is_root, row.root);
    EXPECT_EQ(a.identity, QString::fromUtf8(row.identity));
  }
}

}  // namespace
}  // namespace velmora::gui
