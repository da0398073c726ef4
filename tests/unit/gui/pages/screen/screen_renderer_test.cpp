// The screen panel's renderer (screen_renderer.h). With the stand-in scrcpy
// on Debian's adb and the simulated phone: a camera or a recording start is
// scrcpy's even while screencap is the chosen renderer, and a renderer
// change leaves alone a screen that one scrcpy shows and records. Without a
// device: the frame-rate choice is offered for screencap only, and the
// Start button's renderer follows the choice. On its own, from its parts
// and without a panel: which renderer a start uses, and a hosted screencap
// view that starts, says so, becomes ready and stops.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QSignalSpy>
#include <QToolButton>
#include <memory>

#include "support/gui/event_wait.h"
#include "support/gui/page_rig.h"
#include "support/gui/screen_panel_rig.h"
#include "support/gui/scripted_prompter.h"
#include "velmora/gui/pages/screen/display_selection.h"
#include "velmora/gui/pages/screen/mirror_panel.h"
#include "velmora/gui/pages/screen/options_popover.h"
#include "velmora/gui/pages/screen/screen_options.h"
#include "velmora/gui/pages/screen/screen_recorder.h"
#include "velmora/gui/pages/screen/screen_renderer.h"
#include "velmora/gui/pages/screen/screen_toolbar.h"
#include "velmora/gui/pages/screen/screencap_host.h"
#include "velmora/gui/pages/screen/screencap_view.h"
#include "velmora/gui/pages/screen/video_surface.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/state/settings.h"
#include "velmora/util/json.h"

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
    panel.set_screen_backend(ScreenBackend::Screencap);
    ASSERT_EQ(panel.start_mode(), ScreenBackend::Screencap);
    panel.start(std::nullopt, std::nullopt, std::nullopt, c.record,
                c.record ? std::optional<QString>(QStringLiteral("mp4")) : std::nullopt, c.camera);
    EXPECT_EQ(panel.screencap_view(), nullptr);
    ASSERT_TRUE(wait_until([&] { return launches().all().size() == before + 1 && panel.session(); }, 20000))
        << lines_of(lines).join('\n').toStdString();
    EXPECT_EQ(panel.screencap_view(), nullptr);
    EXPECT_TRUE(launches().argv(before).join(' ').contains(c.argument))
        << launches().argv(before).join(' ').toStdString();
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
  ASSERT_TRUE(wait_until([&] { return panel.session() && launches().all().size() == 1 && modes_left() == 1; }, 20000));
  prompts.push_path(dir_.path() + "/one.mp4");
  panel.toggle_record();
  ASSERT_EQ(panel.recorder()->mode(), RecordingMode::Integrated);
  ASSERT_TRUE(wait_until([&] { return launches().all().size() == 2 && panel.session(); }, 20000))
      << lines_of(lines).join('\n').toStdString();

  panel.set_screen_backend(ScreenBackend::Screencap);
  EXPECT_EQ(panel.start_mode(), ScreenBackend::Screencap);
  EXPECT_EQ(count_of(lines_of(lines), QStringLiteral("[INFO] screen renderer: switching")), 0)
      << lines_of(lines).join('\n').toStdString();
  EXPECT_EQ(panel.screencap_view(), nullptr);
  EXPECT_EQ(panel.recorder()->mode(), RecordingMode::Integrated);
  EXPECT_TRUE(panel.session() != nullptr);
  EXPECT_EQ(launches().all().size(), 2u);
}

// ---------------------------------------------------------------- on its own

// The renderer with only the parts it is given: the options, a session, a
// recorder, a selection, a toolbar, the Options popover, a video surface and
// a screencap host. What it tells is noted in order. No panel.
class RendererParts : public QWidget {
 public:
  explicit RendererParts(const PageContext& context)
      : options_(false, true, false),
        session_(new MirrorSession(context.handler, this)),
        toolbar_(new ScreenToolbar(this, &options_)),
        selection_(toolbar_->picker()),
        recorder_(new ScreenRecorder(
            context.handler, session_, &selection_, &options_, QStringLiteral("parts"),
            [] { return std::optional<long long>(); }, this)),
        popover_(new OptionsPopover(
            &options_, toolbar_->options_button(), [] { return 5; }, this)),
        surface_(new QWidget(this), false),
        screencap_(new ScreencapHost(
            context.handler, context.dispatcher, surface_.container(), [](const DeviceKey&, bool) {}, [](int) {},
            this)),
        renderer_(options_, *session_, *recorder_, selection_, *toolbar_, *popover_, surface_, *screencap_, closing_) {
    surface_.container()->resize(320, 200);
    auto note = [this](const QString& what) { told.append(what); };
    QObject::connect(&renderer_, &ScreenRenderer::notice, this, [note](const QString& t) { note("notice " + t); });
    QObject::connect(&renderer_, &ScreenRenderer::notice_cleared, this, [note] { note(QStringLiteral("cleared")); });
    QObject::connect(&renderer_, &ScreenRenderer::buttons_changed, this, [note] { note(QStringLiteral("buttons")); });
    QObject::connect(&renderer_, &ScreenRenderer::screen_ready, this, [note] { note(QStringLiteral("ready")); });
    QObject::connect(&renderer_, &ScreenRenderer::switch_asked, this,
                     [note](std::optional<long long>, std::optional<bool>) { note(QStringLiteral("switch")); });
    QObject::connect(&renderer_, &ScreenRenderer::log, this, [this](const QString& l) { lines.append(l); });
    QObject::connect(screencap_, &ScreencapHost::first_frame, this, [this] { renderer_.screencap_ready(); });
  }
  void close_panel() {
    closing_ = true;
    renderer_.stop_screencap();
    for (const QPointer<QThread>& t : screencap_->running_threads())
      if (thread_running(t)) park_thread(t.data());
  }

  ScreenRenderer& renderer() { return renderer_; }
  ScreenOptions& options() { return options_; }
  ScreencapHost& screencap() { return *screencap_; }

  QStringList told;
  QStringList lines;

 private:
  bool closing_ = false;
  ScreenOptions options_;
  MirrorSession* session_;
  ScreenToolbar* toolbar_;
  DisplaySelection selection_;
  ScreenRecorder* recorder_;
  OptionsPopover* popover_;
  VideoSurface surface_;
  ScreencapHost* screencap_;
  ScreenRenderer renderer_;
};

// The chosen renderer serves a start unless the start is a camera's, a
// recording's or a separate window's, which are always scrcpy's; choosing
// one with nothing running refreshes the buttons and switches nothing.
TEST(RendererOnItsOwn, TheChoiceServesAStartUnlessItIsACameraARecordingOrASeparateWindow) {
  RendererParts parts{PageContext{}};
  struct Case {
    ScreenBackend backend;
    std::optional<bool> embed;
    bool camera;
    bool record;
    bool screencap;
  };
  for (const Case& c : {Case{ScreenBackend::Screencap, std::nullopt, false, false, true},
                        Case{ScreenBackend::Screencap, true, false, false, true},
                        Case{ScreenBackend::Screencap, false, false, false, false},
                        Case{ScreenBackend::Screencap, std::nullopt, true, false, false},
                        Case{ScreenBackend::Screencap, std::nullopt, false, true, false},
                        Case{ScreenBackend::Scrcpy, std::nullopt, false, false, false},
                        Case{ScreenBackend::Scrcpy, true, false, false, false}}) {
    SCOPED_TRACE(screen_backend_text(c.backend).toStdString() + " embed " +
                 (c.embed ? (*c.embed ? "on" : "off") : "unset") + " camera " + (c.camera ? "on" : "off") + " record " +
                 (c.record ? "on" : "off"));
    parts.told.clear();
    parts.renderer().set_backend(c.backend);
    EXPECT_EQ(parts.renderer().start_mode(), c.backend);
    EXPECT_EQ(parts.told, QStringList{QStringLiteral("buttons")});
    EXPECT_EQ(parts.renderer().uses_screencap(c.embed, c.camera, c.record), c.screencap);
  }
  EXPECT_TRUE(parts.lines.isEmpty()) << parts.lines.join('\n').toStdString();
}

class RendererPartsOnDevice : public velmora::test::SimDeviceTest {};

// A hosted screencap view of the simulated head unit: the start says so in
// the status line and the log, its first frame clears the line and tells
// the screen is ready, and its stop removes the view.
TEST_F(RendererPartsOnDevice, AHostedScreencapViewStartsBecomesReadyAndStops) {
  PageRig<RendererParts> rig(sim(), "headunit",
                             [](const PageContext& c) { return std::make_unique<RendererParts>(c); });
  RendererParts& parts = rig.page();
  ASSERT_TRUE(parts.renderer().start_screencap(std::nullopt, ScreenStartRequest{}));
  ASSERT_NE(parts.screencap().view(), nullptr);
  EXPECT_EQ(parts.told, (QStringList{QStringLiteral("notice Starting ADB screencap…"), QStringLiteral("buttons")}));
  EXPECT_EQ(parts.lines, QStringList{QStringLiteral("[INFO] screen renderer: ADB screencap for display 0 (up to 5 "
                                                    "fps; slower than scrcpy, needs only adb)")});
  ASSERT_TRUE(wait_until([&] { return parts.told.contains(QStringLiteral("ready")); }, 20000))
      << parts.told.join('\n').toStdString();
  EXPECT_EQ(parts.told.mid(2), (QStringList{QStringLiteral("cleared"), QStringLiteral("ready")}));
  EXPECT_TRUE(parts.renderer().stop_screencap());
  EXPECT_EQ(parts.screencap().view(), nullptr);
  EXPECT_FALSE(parts.renderer().stop_screencap());
  rig.close();
}

TEST(RendererWithoutDevice, TheFrameRateChoiceIsOfferedForScreencapOnlyAndStartFollowsTheChoice) {
  MirrorPanel panel(PageContext{});
  QWidget* rate = panel.options_popover()->control(QStringLiteral("cmb_screencap_fps"));
  ASSERT_NE(rate, nullptr);
  for (const ScreenBackend backend : {ScreenBackend::Screencap, ScreenBackend::Scrcpy, ScreenBackend::Screencap}) {
    SCOPED_TRACE(screen_backend_text(backend).toStdString());
    panel.set_screen_backend(backend);
    EXPECT_EQ(rate->isEnabled(), backend == ScreenBackend::Screencap);
    EXPECT_EQ(panel.start_mode(), backend);
  }
}

// A renderer setting that names no renderer is scrcpy's, whatever it holds;
// the popover's entries reach the renderer over it and "Settings default"
// hands the panel back to it.
TEST(RendererWithoutDevice, AnUnknownSettingIsScrcpyAndThePopoversChoiceReachesTheRenderer) {
  const util::Json saved = settings::load();
  for (const char* text : {"", ";", "\n", "screencap\n", "-x", "-screencap", " screencap", "Screencap", "$(screencap)",
                           "'screencap'", "\"screencap\"", "`screencap`", "<b>screencap</b>", "vnc"}) {
    SCOPED_TRACE(text);
    settings::set(QStringLiteral("screen_backend"), std::string(text));
    MirrorPanel panel(PageContext{});
    auto* combo = qobject_cast<QComboBox*>(panel.options_popover()->control(QStringLiteral("cmb_renderer")));
    QWidget* rate = panel.options_popover()->control(QStringLiteral("cmb_screencap_fps"));
    auto* start = panel.findChild<QToolButton*>(QStringLiteral("startButton"));
    ASSERT_NE(combo, nullptr);
    ASSERT_NE(rate, nullptr);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(panel.start_mode(), ScreenBackend::Scrcpy);
    EXPECT_FALSE(rate->isEnabled());
    EXPECT_EQ(start->text(), QStringLiteral("Start separate window"));

    combo->setCurrentIndex(combo->findText(QStringLiteral("ADB screencap (slower fallback)")));
    EXPECT_EQ(panel.start_mode(), ScreenBackend::Screencap);
    EXPECT_TRUE(rate->isEnabled());
    EXPECT_EQ(start->text(), QStringLiteral("Start in this tab"));

    combo->setCurrentIndex(combo->findText(QStringLiteral("Settings default")));
    EXPECT_EQ(panel.start_mode(), ScreenBackend::Scrcpy);
    EXPECT_FALSE(rate->isEnabled());
    EXPECT_EQ(start->text(), QStringLiteral("Start separate window"));
  }
  settings::save(saved);
}

}  // namespace
}  // namespace velmora::gui
