// The device tab's page table: what the tab's routing, page order, split
// chooser, teardown and section icons read. The pages themselves are built
// by the device tab tests against the simulated devices.
#include <gtest/gtest.h>

#include <QSet>
#include <QStringList>

#include "velmora/gui/device_tab/page_table.h"

namespace velmora::gui {
namespace {

// The order of the rows is kept, so a comparison with an expected list checks the sequence as well
// as the members.
QStringList keys_of(const std::vector<const PageRow*>& rows) {
  QStringList out;
  for (const PageRow* row : rows) out << row->key;
  return out;
}

TEST(PageTable, RowsInPageOrderWithTheirNamesAndWhenTheyAreMade) {
  struct Row {
    const char* key;
    QStringList aliases;
    const char* label;
    PageBuild build;
    bool terminal_only;
  } const expected[] = {
      {"shell", {"terminal"}, "Terminal", PageBuild::AtConnect, true},
      {"logcat", {}, "Logcat", PageBuild::FirstShow, false},
      {"files", {}, "Files", PageBuild::FirstShow, false},
      {"controls", {"mirror"}, "Device Control", PageBuild::AtConnect, false},
      {"apps", {}, "Apps", PageBuild::FirstShow, false},
      {"phone", {}, "Phone", PageBuild::FirstShow, false},
      {"webcam", {}, "Webcam", PageBuild::FirstShow, false},
      {"ivi", {}, "Displays", PageBuild::WhenNeeded, false},
  };
  const std::vector<PageRow>& rows = page_table();
  // This has to stop the test: the loop below uses the table's index on the expected rows, and a
  // ninth table row would read past their end.
  ASSERT_EQ(rows.size(), std::size(expected));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& want = expected[i];
    const PageRow& row = rows[i];
    EXPECT_EQ(row.key, QLatin1String(want.key)) << i;
    EXPECT_EQ(row.aliases, want.aliases) << want.key;
    EXPECT_EQ(row.label, QLatin1String(want.label)) << want.key;
    EXPECT_EQ(row.build, want.build) << want.key;
    EXPECT_EQ(row.terminal_only, want.terminal_only) << want.key;
    EXPECT_NE(row.make, nullptr) << want.key << " has no factory";
  }
  // Only the displays page is named after the device kind.
  for (const PageRow& row : rows) {
    EXPECT_EQ(row.label_for(false), row.label) << row.key.toStdString();
    // For an automotive device only the "ivi" row changes, from "Displays" to "IVI Displays".
    // Every other row must give its plain label either way.
    EXPECT_EQ(row.label_for(true), row.key == QLatin1String("ivi") ? QStringLiteral("IVI Displays") : row.label)
        << row.key.toStdString();
  }
}

TEST(PageTable, EveryRoutingKeyNamesExactlyOneRow) {
  QSet<QString> seen;
  for (const PageRow& row : page_table()) {
    for (const QString& key : row.routing_keys()) {
      // The set spans all rows, so an alias clashing with another row's key is caught too.
      // "terminal", for instance, belongs to the shell row and may appear nowhere else.
      EXPECT_FALSE(seen.contains(key)) << key.toStdString() << " routes to two pages";
      seen.insert(key);
      // Addresses are compared, so page_row() must return the very element of page_table() and not
      // an equal copy.
      EXPECT_EQ(page_row(key), &row) << key.toStdString();
    }
  }
  // Lookup is exact: "Terminal" is a label and not a key, "SHELL" differs in case, and the empty
  // key finds no row.
  for (const char* unknown : {"", "Terminal", "SHELL", "display", "split"})
    EXPECT_EQ(page_row(QString::fromLatin1(unknown)), nullptr) << unknown;
}

TEST(PageTable, SplitChooserAndTeardownHaveTheirOwnOrders) {
  // The chooser holds four of the eight rows, and not in table order: controls comes second here
  // but fourth in the table.
  const std::vector<const PageRow*> split = split_rows();
  // Apps, Phone, Webcam and the displays page never go into a pane.
  EXPECT_EQ(keys_of(split), (QStringList{"shell", "controls", "files", "logcat"}));
  QStringList emoji;
  for (const PageRow* row : split) emoji << row->emoji;
  EXPECT_EQ(emoji, (QStringList{"⌨", "🎛", "📁", "📜"}));

  // Teardown covers all eight rows, but closes apps before controls and leaves webcam and phone
  // until after the displays page.
  EXPECT_EQ(keys_of(close_rows()),
            (QStringList{"shell", "logcat", "files", "apps", "controls", "ivi", "webcam", "phone"}));
}

// The lookup goes by the visible label, not the key, which is why lower-case "terminal" falls back
// like an unknown one. Both names of the displays page share the pink tone but have different
// icons, so a renamed label needs its entry here.
TEST(PageTable, SectionIconFollowsTheLabel) {
  struct Row {
    const char* label;
    const char* icon;
    const char* tone;
  } const rows[] = {
      {"Terminal", "terminal", "teal"},
      {"Logcat", "logcat", "amber"},
      {"Files", "folder", "blue"},
      {"Device Control", "screen-control", "purple"},
      {"Apps", "apps", "orange"},
      {"Webcam", "video", "red"},
      {"Phone", "phone", "green"},
      {"IVI Displays", "car", "pink"},
      {"Displays", "screen-control", "pink"},
      // A label no page has: the apps icon in the default tone.
      {"Page", "apps", ""},
      {"terminal", "apps", ""},
  };
  for (const Row& row : rows) {
    const auto [icon, tone] = page_icon(QString::fromUtf8(row.label));
    EXPECT_EQ(icon, QLatin1String(row.icon)) << row.label;
    EXPECT_EQ(tone, QLatin1String(row.tone)) << row.label;
  }
}

}  // namespace
}  // namespace velmora::gui
