// Which display a screen panel shows, on its own picker: a scan's list in id
// order with "the default display" standing for display 0 when the device
// lists none, the choice kept across scans while its display is listed, the
// two forms of display 0 taken as one, a wall tile's lock, and the sizes the
// idle screen and the screencap view are given.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "velmora/gui/pages/screen/display_picker.h"
#include "velmora/gui/pages/screen/display_selection.h"

namespace velmora::gui {
namespace {

// Builds a scan entry with only the id and size set; the other fields keep their defaults.
DisplayInfo shown(long long id, const QString& size = {}) {
  DisplayInfo d;
  d.id = id;
  d.size = size;
  return d;
}

class DisplaySelectionTest : public ::testing::Test {
 protected:
  // Reads the picker back row by row through id_at, so a test compares what is listed, and in
  // which order. The entry for the default display comes back as nullopt.
  std::vector<std::optional<long long>> listed() const {
    std::vector<std::optional<long long>> out;
    for (int i = 0; i < picker.count(); ++i) out.push_back(selection.id_at(i));
    return out;
  }

  // Declared before the selection, which keeps a pointer to it: members are built in this order
  // and destroyed in reverse, so the picker outlives its user.
  ElidingCombo picker;
  DisplaySelection selection{&picker};
};

using Ids = std::vector<std::optional<long long>>;

TEST_F(DisplaySelectionTest, AScanIsListedInIdOrderAndKeepsTheChoiceWhileItsDisplayIsListed) {
  QSignalSpy changed(&picker, qOverload<int>(&QComboBox::currentIndexChanged));
  ASSERT_TRUE(selection.accept({shown(3), shown(2, QStringLiteral("800x480"))}));
  EXPECT_EQ(listed(), (Ids{std::nullopt, 2, 3})) << "no display 0 listed: the default display stands first";
  // The default display's entry exists only in the picker; displays() holds just the two scanned
  // ones, sorted by id.
  ASSERT_EQ(selection.displays().size(), 2u);
  EXPECT_EQ(selection.displays().front().id, 2);

  ASSERT_TRUE(selection.select(3));
  EXPECT_EQ(selection.current_id(), std::optional<long long>(3));
  // Display 3 moves from index 2 to index 1 here, so the choice has to follow the id and not the
  // row number.
  ASSERT_TRUE(selection.accept({shown(0), shown(3), shown(5)}));
  EXPECT_EQ(listed(), (Ids{std::nullopt, 3, 5})) << "display 0 listed: its entry carries no id";
  EXPECT_EQ(selection.current_id(), std::optional<long long>(3));

  ASSERT_TRUE(selection.accept({shown(0), shown(5)}));
  EXPECT_EQ(selection.current_id(), std::nullopt) << "a chosen display that left falls back to the first entry";
  // The count also covers the select(3) above, which moved the picker from its first entry: a
  // choice made in code is as silent as a refill.
  EXPECT_EQ(changed.count(), 0) << "refilling the picker is not a user's choice";
}

TEST_F(DisplaySelectionTest, DisplayZeroAndTheDefaultDisplayAreOneChoice) {
  selection.accept({shown(2)});
  ASSERT_TRUE(selection.select(2));
  // The list is the default display and then 2, so asking for id 0 moves from index 1 to index 0.
  // That is a change, hence true.
  EXPECT_TRUE(selection.select(0));
  EXPECT_EQ(picker.currentIndex(), 0);
  // nullopt names the entry that select(0) has just chosen.
  EXPECT_FALSE(selection.select(std::nullopt)) << "the same entry: no change";
  EXPECT_FALSE(selection.select(9)) << "an unlisted display changes nothing";
  EXPECT_EQ(picker.currentIndex(), 0);
}

TEST_F(DisplaySelectionTest, ALockedSelectionListsItsDisplayAloneAndIgnoresScans) {
  selection.accept({shown(0), shown(2)});
  EXPECT_TRUE(selection.fix(shown(2, QStringLiteral("1920x720"))));
  EXPECT_TRUE(selection.fixed());
  // The locked display is listed under its own id, with no entry for the default display before
  // it.
  EXPECT_EQ(listed(), (Ids{2}));
  EXPECT_FALSE(selection.fix(shown(2, QStringLiteral("1920x720")))) << "the same display again";
  // A lock can move to another display: 3 replaces 2 as the only entry.
  EXPECT_TRUE(selection.fix(shown(3)));

  // The scan is refused although it contains the locked display, and displays() keeps the one
  // entry from fix().
  EXPECT_FALSE(selection.accept({shown(0), shown(2), shown(3)}));
  EXPECT_EQ(listed(), (Ids{3}));
  ASSERT_EQ(selection.displays().size(), 1u);
  EXPECT_EQ(selection.displays().front().id, 3);
}

TEST_F(DisplaySelectionTest, OnlyDisplayZeroFallsBackToTheDefaultDisplaysSize) {
  selection.set_default_size(QStringLiteral("1080x2400"));
  // No scan has been accepted yet, so the selection stands for display 0 and takes the default
  // size.
  EXPECT_EQ(selection.selected_size(), std::optional<QSize>(QSize(1080, 2400)));
  // Asking for nullopt gives an entry with the concrete id 0, filled in with the default size.
  DisplayInfo bare = selection.entry_or_bare(std::nullopt);
  EXPECT_EQ(bare.id, 0);
  EXPECT_EQ(bare.size, QStringLiteral("1080x2400"));
  EXPECT_EQ(selection.entry_or_bare(4).size, QString()) << "another display has no size of its own";

  selection.accept({shown(0, QStringLiteral("720x1280")), shown(4, QStringLiteral("no size")), shown(6)});
  // Display 0 now has a size of its own, 720x1280, which takes precedence over the default
  // 1080x2400 that is still set.
  EXPECT_EQ(selection.selected_size(), std::optional<QSize>(QSize(720, 1280))) << "a listed size wins";
  EXPECT_EQ(selection.entry_or_bare(0).size, QStringLiteral("720x1280"));
  selection.select(4);
  // Display 4 does not borrow the default size when its own text cannot be parsed; only display 0
  // may.
  EXPECT_EQ(selection.selected_size(), std::nullopt) << "an unreadable size is no size";
  EXPECT_EQ(selection.entry_or_bare(4).size, QStringLiteral("no size")) << "the entry itself is as listed";
}

}  // namespace
}  // namespace velmora::gui
