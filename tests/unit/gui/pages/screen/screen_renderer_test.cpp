// The screen panel's renderer (screen_renderer.h). With the stand-in scrcpy
// on Debian's adb and the simulated phone: a camera or a recording start is
// scrcpy's even while screencap is the chosen renderer, and a renderer
// change leaves alone a screen that one scrcpy shows and records. Without a
// device: the frame-rate choice is offered for screencap only, and the
// Start button's renderer follows the choice.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QSignalSpy>
#include <memory>

#include "support/gui/event_wait.h"
#include "support/gui/page_rig.h"
#include "support/gui/scripted_prompter.h"
#include "support/gui/screen_panel_rig.h"
#include "velmora/gui/pages/screen/mirror_panel.h"

namespace velmora::gui {
namespace {

using test::count_of;
using test::lines_of;
using test::PageRig;
using test::wait_until;

class RendererOnDevice : public test::StandInScrcpyTest {};

TEST_F(RendererOnDevice, ACameraOrARecordingStartIsScrcpysWhileScreencapIsChosen) {
  struct Case {
    const char* name;
    std::optional<QString> record;
    std::optional<QString> camera;
    QString argument;
  };
  const QString clip = dir_.path() + "/clip.mp4";
  for (const Case& c : {Case{"camera", std::nullopt, QStringLiteral("front"), QStringLiteral("--camera-facing=front")},
                        Case{"recording", clip, std::nullopt, QStringLiteral("--record")}}) {
    SCOPED_TRACE(c.name);
    const std::size_t before = launches().all().size();
    auto r = rig();
    MirrorPanel& panel = r->page();
    QSignalSpy lines(&panel, &MirrorPanel::log);
    panel.set_screen_backend(QStringLiteral("screencap"));
    ASSERT_EQ(panel.start_mode(), QStringLiteral("screencap"));
    panel.start(std::nullopt, std::nullopt, std::nullopt, c.record,
                c.record ? std::optional<QString>(QStringLiteral("mp4")) : std::nullopt, c.camera);
    EXPECT_EQ(panel.screencap_view(), nullptr);
    ASSERT_TRUE(wait_until([&] { return launches().all().size() == before + 1 && panel.session(); }, 20000))
        << lines_of(lines).join('\n').toStdString();
    EXPECT_EQ(panel.screencap_view(), nullptr);
    EXPECT_TRUE(launches().argv(before).join(' ').contains(c.argument)) << launches().argv(before).join(' ').toStdString();
    EXPECT_EQ(count_of(lines_of(lines), QStringLiteral("[INFO] screen renderer: ADB screencap")), 0);
    panel.stop();
    ASSERT_TRUE(wait_until([&] { return !panel.is_active(); }, 15000));
  }
}

// One scrcpy showing and recording the screen is never switched to another
// renderer: the switch would end the recording.
TEST_F(RendererOnDevice, ARendererChangeLeavesAScreenThatOneScrcpyRecordsAlone) {
  modes({QStringLiteral("no-marker"), QStringLiteral("no-marker")});
  auto r = rig();
  MirrorPanel& panel = r->page();
  test::ScriptedPrompter prompts;
  QSignalSpy lines(&panel, &MirrorPanel::log);
  panel.start();
  ASSERT_TRUE(
      wait_until([&] { return panel.session() && launches().all().size() == 1 && modes_left() == 1; }, 20000));
  prompts.push_path(dir_.path() + "/one.mp4");
  panel.toggle_record();
  ASSERT_EQ(panel.recorder()->mode(), QStringLiteral("integrated"));
  ASSERT_TRUE(wait_until([&] { return launches().all().size() == 2 && panel.session(); }, 20000))
      << lines_of(lines).join('\n').toStdString();

  panel.set_screen_backend(QStringLiteral("screencap"));
  EXPECT_EQ(panel.start_mode(), QStringLiteral("screencap"));
  EXPECT_EQ(count_of(lines_of(lines), QStringLiteral("[INFO] screen renderer: switching")), 0)
      << lines_of(lines).join('\n').toStdString();
  EXPECT_EQ(panel.screencap_view(), nullptr);
  EXPECT_EQ(panel.recorder()->mode(), QStringLiteral("integrated"));
  EXPECT_TRUE(panel.session() != nullptr);
  EXPECT_EQ(launches().all().size(), 2u);
}

TEST(RendererWithoutDevice, TheFrameRateChoiceIsOfferedForScreencapOnlyAndStartFollowsTheChoice) {
  MirrorPanel panel(PageContext{});
  QWidget* rate = panel.options_popover()->control(QStringLiteral("cmb_screencap_fps"));
  ASSERT_NE(rate, nullptr);
  for (const QString& backend : {QStringLiteral("screencap"), QStringLiteral("scrcpy"), QStringLiteral("screencap")}) {
    SCOPED_TRACE(backend.toStdString());
    panel.set_screen_backend(backend);
    EXPECT_EQ(rate->isEnabled(), backend == QStringLiteral("screencap"));
    EXPECT_EQ(panel.start_mode(), backend);
  }
}

}  // namespace
}  // namespace velmora::gui
