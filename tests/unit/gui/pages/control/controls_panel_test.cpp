// The control centre's size queries, which the Device Control page lays
// itself out by: columns by panel width (more in the strip), the width range
// of each column count and the layout options in ascending order.
#include <gtest/gtest.h>

#include "velmora/gui/pages/control/controls_panel.h"

namespace velmora::gui {
namespace {

TEST(ControlsPanelSizes, ColumnsFollowTheWidthUpToTheModesMost) {
  ControlsPanel panel(nullptr, true);
  struct Case {
    int width;
    bool strip;
    int columns;
  };
  const Case cases[] = {{100, false, 1}, {320, false, 1}, {639, false, 1}, {640, false, 2}, {960, false, 3},
                        {1920, false, 3}, {320, true, 1}, {1920, true, 6}, {5000, true, 6}};
  for (const Case& c : cases) EXPECT_EQ(panel.columns_for(c.width, c.strip), c.columns) << c.width << " " << c.strip;
  EXPECT_EQ(panel.columns_for(1920), 3);
  panel.set_strip(true);
  EXPECT_TRUE(panel.strip());
  EXPECT_EQ(panel.columns_for(1920), 6);
}

TEST(ControlsPanelSizes, LayoutOptionsAscendWithWidthRangesThatGiveTheirColumnCount) {
  ControlsPanel panel(nullptr, true);
  const auto options = panel.layout_options();
  ASSERT_EQ(options.size(), 3u);
  for (std::size_t i = 0; i < options.size(); ++i) {
    const auto& o = options[i];
    EXPECT_EQ(o.columns, static_cast<int>(i) + 1);
    EXPECT_LE(o.narrowest, o.widest);
    EXPECT_EQ(panel.columns_for(o.narrowest, false), o.columns);
    EXPECT_GT(o.height, 0);
    EXPECT_EQ(o.height, panel.columns_height(o.columns, o.narrowest));
    if (i > 0) {
      EXPECT_GT(o.narrowest, options[i - 1].narrowest);
    }
  }
  EXPECT_EQ(panel.width_range(1), (std::pair<int, int>{320, 404}));
  EXPECT_EQ(panel.layout_options(0).size(), 1u);  // at least one column
  EXPECT_GT(panel.content_height(320), 0);
}

}  // namespace
}  // namespace velmora::gui
