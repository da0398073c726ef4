// The console's look on its own: the font taken from the settings (with its
// defaults and bounds), the style sheet made of the font and the terminal
// palette, and the zoom that reaches every console alive and stores the size.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "velmora/gui/pages/terminal/console_style.h"
#include "velmora/gui/toolkit/theme.h"
#include "velmora/state/settings.h"

namespace velmora::gui {
namespace {

using util::Json;

class ConsoleStyleTest : public ::testing::Test {
 protected:
  void TearDown() override {
    settings::flush_pending();
    settings::set(QStringLiteral("term_font"), Json("Consolas"));
    settings::set(QStringLiteral("term_font_size"), Json(12));
  }
};

TEST_F(ConsoleStyleTest, TheFontComesFromTheSettingsWithinItsBounds) {
  struct Case {
    Json family;
    Json size;
    const char* want_family;
    int want_size;
  };
  const std::vector<Case> cases{
      {Json("  Fira Code "), Json(14), "Fira Code", 14},
      {Json(""), Json(0), "Consolas", 12},
      {Json("   "), Json(-3), "Consolas", 12},
      {Json("Mono"), Json(99), "Mono", settings::FONT_SIZE_MAX},
      {Json("Mono"), Json(2), "Mono", settings::FONT_SIZE_MIN},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.want_family);
    settings::set(QStringLiteral("term_font"), k.family);
    settings::set(QStringLiteral("term_font_size"), k.size);
    const ConsoleStyle style({});
    EXPECT_EQ(style.family(), QString::fromUtf8(k.want_family));
    EXPECT_EQ(style.size(), k.want_size);
  }
}

TEST_F(ConsoleStyleTest, TheStyleSheetNamesTheFontAndTheTerminalPalette) {
  settings::set(QStringLiteral("term_font"), Json("Fira Code"));
  settings::set(QStringLiteral("term_font_size"), Json(15));
  ConsoleStyle style({});
  EXPECT_EQ(style.style_sheet(QStringLiteral("ignored")),
            QStringLiteral("QPlainTextEdit { font-family: 'Fira Code', 'Cascadia Code', 'Consolas', monospace;"
                           " font-size: 15pt; background: %1; color: %2; border: none;"
                           " selection-background-color: %3; selection-color: %4; }")
                .arg(TERM_BG, TERM_FG, TERM_SELECTION, TERM_SELECTION_TEXT));
  style.set_size(9);
  EXPECT_TRUE(style.style_sheet(QString()).contains(QStringLiteral(" font-size: 9pt;")));
  EXPECT_EQ(style.foreground(), TERM_FG);
  EXPECT_EQ(style.prompt_colour(), TERM_PROMPT);
}

TEST_F(ConsoleStyleTest, AZoomReachesEveryLiveConsoleStopsAtTheBoundsAndIsStored) {
  settings::set(QStringLiteral("term_font_size"), Json(39));
  std::vector<int> a_sizes, b_sizes, gone_sizes;
  // Each console applies what the zoom gives it, as the console widget does.
  ConsoleStyle* a_style = nullptr;
  auto a = std::make_unique<ConsoleStyle>([&](int p) {
    a_sizes.push_back(p);
    a_style->set_size(p);
  });
  a_style = a.get();
  ConsoleStyle* b_style = nullptr;
  auto b = std::make_unique<ConsoleStyle>([&](int p) {
    b_sizes.push_back(p);
    b_style->set_size(p);
  });
  b_style = b.get();
  auto gone = std::make_unique<ConsoleStyle>([&](int p) { gone_sizes.push_back(p); });
  gone.reset();

  EXPECT_TRUE(a->zoom(1));
  EXPECT_EQ(a_sizes, std::vector<int>{40});
  EXPECT_EQ(b_sizes, std::vector<int>{40});
  EXPECT_FALSE(b->zoom(5));  // already at the upper bound
  EXPECT_EQ(a_sizes.size(), 1u);
  EXPECT_TRUE(b->zoom(-2));
  EXPECT_EQ(a_sizes, (std::vector<int>{40, 38}));
  EXPECT_EQ(b->size(), 38);
  EXPECT_TRUE(gone_sizes.empty());
  settings::flush_pending();
  EXPECT_EQ(settings::get_int(QStringLiteral("term_font_size")), 38);
  EXPECT_EQ(ConsoleStyle({}).size(), 38);  // a console made later starts there
}

}  // namespace
}  // namespace velmora::gui
