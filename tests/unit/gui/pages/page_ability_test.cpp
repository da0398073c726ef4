// A page's abilities as the tab finds them: query<Ability> answers the
// first page that has the ability, none when no page has it, and the kept
// answer is none once its page is deleted.
#include <gtest/gtest.h>

#include "support/gui/ability_pages.h"
#include "velmora/gui/pages/page_ability.h"

namespace velmora::gui {
namespace {

TEST(PageAbility, QueryFindsTheFirstPageWithTheAbility) {
  QStringList calls;
  test::PlainPage plain;
  test::ScreenPage first(calls);
  test::ScreenPage second(calls);
  test::ShellPage shell(calls);

  EXPECT_EQ(query<ScreenControl>({&plain, &first, &second}).get(), static_cast<ScreenControl*>(&first));
  EXPECT_EQ(query<ScreenControl>({&second, &first}).get(), static_cast<ScreenControl*>(&second));
  EXPECT_EQ(query<ShellControl>({&plain, &first, &shell}).get(), static_cast<ShellControl*>(&shell));
  // None: no page has it, or there is no page.
  EXPECT_FALSE(static_cast<bool>(query<ShellControl>({&plain, &first})));
  EXPECT_FALSE(static_cast<bool>(query<DisplayWallControl>({&plain, &first, &shell})));
  EXPECT_FALSE(static_cast<bool>(query<ScreenControl>({})));
  EXPECT_EQ(query<ScreenControl>({}).get(), nullptr);
  EXPECT_FALSE(static_cast<bool>(PageAbility<ScreenControl>()));
  EXPECT_TRUE(calls.isEmpty());
}

TEST(PageAbility, TheKeptAbilityIsNoneOnceItsPageIsDeleted) {
  QStringList calls;
  auto* page = new test::WallPage(calls);
  const PageAbility<DisplayWallControl> kept = query<DisplayWallControl>({page});
  const PageAbility<DisplayWallControl> copy = kept;
  ASSERT_TRUE(static_cast<bool>(kept));
  kept.get()->show_displays(DisplayList(1));
  EXPECT_EQ(calls, QStringList{QStringLiteral("show 1 displays")});
  delete page;
  EXPECT_FALSE(static_cast<bool>(kept));
  EXPECT_EQ(kept.get(), nullptr);
  EXPECT_EQ(copy.get(), nullptr);
}

}  // namespace
}  // namespace velmora::gui
