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
    const PromptAnswer a = PromptQuery::parse(QString::fromUtf8(row.text));
    EXPECT_EQ(a.is_root, row.root);
    EXPECT_EQ(a.identity, QString::fromUtf8(row.identity));
  }
}

// The folder answers come out of the output wherever the chunks are cut,
// the rest of the output stays as it came, and what only looks like an
// answer is shown.
TEST(FolderQueryAnswers, AreTakenOutWhereverTheOutputIsCut) {
  struct Row {
    const char* name;
    QByteArray output;
    QByteArray shown;
    QStringList folders;
  };
  const QByteArray hostile = QByteArrayLiteral("/sdcard/it's $(touch PWNED) \"q\" <b>\n;x");
  const Row rows[] = {
      {"alone", "\x1evelmora-cwd:/sdcard\x1e\n", "", {"/sdcard"}},
      {"after output", "total 0\n\x1evelmora-cwd:/\x1e\n", "total 0\n", {"/"}},
      {"two, text between", "a\x1evelmora-cwd:/x\x1e\nb\x1evelmora-cwd:/y z\x1e\nc", "abc", {"/x", "/y z"}},
      {"hostile folder", "\x1evelmora-cwd:" + hostile + "\x1e\n", "", {QString::fromUtf8(hostile)}},
      {"no answer", "plain \x1e text \xc3\xa9\n", "plain \x1e text \xc3\xa9\n", {}},
      {"unfinished", "x\x1evelmora-cwd:/sdcard", "x", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Whole, and cut in two at every byte.
    for (int cut = -1; cut <= row.output.size(); ++cut) {
      SCOPED_TRACE(cut);
      FolderQuery query;
      QStringList folders;
      QByteArray shown;
      if (cut < 0) {
        shown = query.take(row.output, folders);
      } else {
        shown = query.take(row.output.left(cut), folders);
        shown += query.take(row.output.mid(cut), folders);
      }
      EXPECT_EQ(shown, row.shown);
      EXPECT_EQ(folders, row.folders);
      // What is held comes out at the stream's end.
      if (QByteArray(row.name) == "unfinished")
        EXPECT_EQ(query.flush(), QByteArray("\x1evelmora-cwd:/sdcard"));
      else
        EXPECT_EQ(query.flush(), QByteArray());
    }
  }
  // A marked line that never ends within its bound is output after all.
  FolderQuery query;
  QStringList folders;
  const QByteArray endless = "\x1evelmora-cwd:" + QByteArray(20000, 'a');
  EXPECT_EQ(query.take(endless, folders), endless);
  EXPECT_TRUE(folders.isEmpty());
}

TEST(FolderQueryAnswers, LinesThatMayChangeTheFolder) {
  struct Row {
    const char* line;
    bool asks;
  };
  const Row rows[] = {
      {"cd /sdcard\n", true},
      {"mkdir \"it's dir\" && cd \"it's dir\"\n", true},
      {"if cd x; then ls; fi\n", true},
      {"(pushd /data)\n", true},
      {"popd\n", true},
      {"ls\n", false},
      {"abcd efg\n", false},
      {"cat cd.txt\n", false},
      {"/system/bin/cdx\n", false},
      {"cd", false},  // a key's bytes, no line
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(FolderQuery::may_change_folder(QByteArray(row.line)), row.asks);
  }
}

}  // namespace
}  // namespace velmora::gui
