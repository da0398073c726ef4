// The screen panel with the ADB screencap renderer on the simulated head
// unit: Start hosts the view, the chip shows the measured rate, a failed
// capture leaves a Retry link, choosing the renderer in the options restarts
// a running scrcpy screen (the stand-in scrcpy) on it, and a renderer change
// in Settings restarts only the panels that follow the setting.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QVBoxLayout>

#include "support/gui/event_wait.h"
#include "support/gui/page_rig.h"
#include "support/gui/screen_checks.h"
#include "support/gui/screen_panel_rig.h"
#include "velmora/gui/pages/screen/display_picker.h"
#include "velmora/gui/pages/screen/mirror_panel.h"
#include "velmora/gui/pages/screen/screencap_view.h"
#include "velmora/state/settings.h"

namespace velmora::gui {
namespace {

using test::alive;
using test::lines_of;
using test::PageRig;
using test::wait_until;

// Two panels of one tab, as the device page and a wall tile would be.
class TwoPanels : public TabPage {
 public:
  // Both panels are made from the same context and have this page as their Qt parent, so they are
  // deleted with it and can be found among its children.
  explicit TwoPanels(const PageContext& parts) {
    auto* layout = new QVBoxLayout(this);
    first = new MirrorPanel(test::as_car(parts), true, this);
    second = new MirrorPanel(test::as_car(parts), true, this);
    layout->addWidget(first);
    layout->addWidget(second);
  }
  // Each panel runs a screen of its own, so the page has to pass the close on to both.
  void close_panel() noexcept override {
    first->close_panel();
    second->close_panel();
  }
  // The two lists are joined, so the result is empty only when neither panel has a thread left to
  // wait for.
  QList<QThread*> shutdown_threads() const noexcept override {
    return first->shutdown_threads() + second->shutdown_threads();
  }
  // Set in the constructor and not owned through these pointers: the panels belong to the page as
  // its child widgets.
  MirrorPanel* first = nullptr;
  MirrorPanel* second = nullptr;
};

// Makes screencap the saved default for each test, so a panel without a choice of its own hosts
// the view; a test that needs scrcpy first sets the value again before it makes its panel.
class ScreencapPanel : public test::StandInScrcpyTest {
 protected:
  void SetUp() override {
    StandInScrcpyTest::SetUp();
    // Has to be in place before a test builds its panel and starts it.
    settings::set(QStringLiteral("screen_backend"), "screencap");
  }
  // The setting is shared by the whole process, so it goes back to scrcpy whatever value the test
  // left in it.
  void TearDown() override {
    settings::set(QStringLiteral("screen_backend"), "scrcpy");
    StandInScrcpyTest::TearDown();
  }
  // Picks a renderer by the text the user reads in the popover's combo box. Choosing the entry
  // that is already current changes nothing, as Qt then sends no change signal. A failed ASSERT
  // here leaves only this helper; the calling test goes on.
  static void choose_renderer(MirrorPanel& panel, const QString& entry) {
    auto* combo = qobject_cast<QComboBox*>(panel.options_popover()->control(QStringLiteral("cmb_renderer")));
    ASSERT_NE(combo, nullptr);
    // findText gives -1 for an unknown entry, and setting that index would clear the combo box
    // instead of choosing a renderer.
    const int index = combo->findText(entry);
    ASSERT_GE(index, 0) << entry.toStdString();
    combo->setCurrentIndex(index);
  }
};

// The steps come in a fixed order: start() hosts the view and sets the status line before it
// returns, screen_ready follows with the first picture, and the chip shows only when a rate has
// been measured.
TEST_F(ScreencapPanel, StartHostsTheViewAndTheChipAppearsOnceARateIsMeasured) {
  PageRig<MirrorPanel> rig(sim(), "headunit",
                           [](const PageContext& p) { return std::make_unique<MirrorPanel>(test::as_car(p), true); });
  MirrorPanel& panel = rig.page();
  QSignalSpy log(&panel, &MirrorPanel::log);
  QSignalSpy ready(&panel, &MirrorPanel::screen_ready);
  QSignalSpy stopped(&panel, &MirrorPanel::screen_stopped);
  panel.start();
  ASSERT_NE(panel.screencap_view(), nullptr);
  EXPECT_TRUE(panel.is_active());
  EXPECT_EQ(panel.status()->text(), QStringLiteral("Starting ADB screencap…"));
  EXPECT_TRUE(lines_of(log).contains(QStringLiteral(
      "[INFO] screen renderer: ADB screencap for display 0 (up to 5 fps; slower than scrcpy, needs only adb)")));
  // No rate exists yet, so the chip stays hidden rather than show an empty or made-up figure.
  EXPECT_TRUE(panel.toolbar()->renderer_chip()->isHidden());
  ASSERT_TRUE(wait_until([&] { return ready.count() == 1; }, 20000));
  EXPECT_FALSE(panel.status()->shown());
  ScreencapView* view = panel.screencap_view();
  EXPECT_EQ(view->parentWidget(), panel.video_container());
  EXPECT_EQ(view->geometry(), panel.video_container()->rect());
  ASSERT_TRUE(wait_until([&] { return !panel.toolbar()->renderer_chip()->isHidden(); }, 15000));
  const QString chip = panel.toolbar()->renderer_chip()->text();
  EXPECT_TRUE(chip.startsWith(QStringLiteral("screencap · ")) && chip.endsWith(QStringLiteral(" fps")))
      << chip.toStdString();
  EXPECT_EQ(chip, view->renderer_text());
  // The chip reserves the width of its sample text, so a changing rate does not move the toolbar.
  // The label needs the chip's object name for the same style rule to apply, and ensurePolished()
  // applies it before sizeHint() is read.
  QLabel sample(QString::fromUtf8(ScreenToolbar::RENDERER_CHIP_SAMPLE));
  sample.setObjectName(QStringLiteral("deviceChip"));
  sample.ensurePolished();
  EXPECT_EQ(panel.toolbar()->renderer_chip()->minimumWidth(), sample.sizeHint().width());

  // For the screencap view stop() takes effect at once: the view is gone and screen_stopped was
  // sent when it returns. Only the threads take longer, hence the wait at the end.
  panel.stop();
  EXPECT_EQ(panel.screencap_view(), nullptr);
  EXPECT_FALSE(panel.is_active());
  EXPECT_EQ(stopped.count(), 1);
  EXPECT_TRUE(panel.toolbar()->renderer_chip()->isHidden());
  EXPECT_TRUE(wait_until([&] { return panel.shutdown_threads().size() <= 1; }, 10000));  // the dispatcher may remain
}

// Choosing another display while the screencap view runs restarts the
// capture there, as it does for scrcpy: the picture, the captures and the
// touch input all move to the chosen display.
TEST_F(ScreencapPanel, ADisplayChosenWhileTheViewRunsRestartsTheCaptureThere) {
  PageRig<MirrorPanel> rig(sim(), "headunit",
                           [](const PageContext& p) { return std::make_unique<MirrorPanel>(test::as_car(p), true); });
  MirrorPanel& panel = rig.page();
  QSignalSpy log(&panel, &MirrorPanel::log);
  QSignalSpy changed(&panel, &MirrorPanel::displays_changed);
  // The quiet scan fills the picker first; without the list there would be no entry for display 2
  // to choose.
  panel.refresh_displays(true);
  ASSERT_TRUE(wait_until([&] { return changed.count() == 1; }, 20000)) << lines_of(log).join(u'\n').toStdString();
  panel.start();
  ASSERT_TRUE(wait_until([&] { return panel.screencap_view() && panel.screencap_view()->has_image(); }, 20000));
  ASSERT_EQ(panel.screencap_view()->display_id(), 0);
  QComboBox* picker = panel.toolbar()->picker();
  // Looks the display up as a 64-bit number first and then as an int, so the test does not depend
  // on which integer type the entry carries. Both searches give -1 when nothing matches.
  const int cluster = picker->findData(2LL) >= 0 ? picker->findData(2LL) : picker->findData(2);
  ASSERT_GE(cluster, 0);
  picker->setCurrentIndex(cluster);
  // QComboBox sends activated() only for a choice made by the user, so setCurrentIndex() alone
  // would not look like one.
  Q_EMIT picker->activated(cluster);
  // The view is fetched anew on each poll, because the restart may replace it and there may be
  // none in between.
  ASSERT_TRUE(wait_until(
      [&] {
        ScreencapView* view = panel.screencap_view();
        return view && view->display_id() == 2 && view->has_image();
      },
      20000))
      << lines_of(log).join(u'\n').toStdString();
  // 1280x480 is the size of display 2, so the picture itself shows where the capture came from.
  EXPECT_EQ(panel.screencap_view()->frame_size(), QSize(1280, 480));
  EXPECT_EQ(panel.screencap_view()->input_display_id(), 2);
  EXPECT_EQ(panel.input_display_id(), 2);
  // screencap takes the physical display id, not the logical 2 that the picker and the touch input
  // use.
  EXPECT_TRUE(test::journal_has(rig.device(), "screencap -d 4630946650788219010"));
}

// The first display is marked secure in the profile, so screencap fails on the device. The panel
// must then drop the view, become inactive, log the error and offer Retry in the status line.
TEST_F(ScreencapPanel, ASecureDisplayEndsWithTheErrorAndARetryLink) {
  const std::string profile =
      velmora::test::SimFixture::profile_with("headunit", [](nlohmann::json& p) { p["displays"][0]["secure"] = true; });
  PageRig<MirrorPanel> rig(sim(), profile,
                           [](const PageContext& p) { return std::make_unique<MirrorPanel>(test::as_car(p), true); });
  MirrorPanel& panel = rig.page();
  QSignalSpy log(&panel, &MirrorPanel::log);
  QSignalSpy failed(&panel, &MirrorPanel::screen_failed);
  panel.start();
  ASSERT_TRUE(wait_until([&] { return failed.count() == 1; }, 30000));
  EXPECT_EQ(panel.screencap_view(), nullptr);
  EXPECT_FALSE(panel.is_active());
  // Only the beginning of the line is compared, since the rest is the reason that came with the
  // failure.
  bool logged = false;
  for (const QString& line : lines_of(log))
    logged = logged || line.startsWith(QStringLiteral("[ERROR] screencap: screencap failed on the device: "));
  EXPECT_TRUE(logged) << lines_of(log).join(u'\n').toStdString();
  EXPECT_TRUE(panel.status()->shown());
  EXPECT_TRUE(
      panel.status()->text().startsWith(QStringLiteral("Screen capture stopped: screencap failed on the device: ")))
      << panel.status()->text().toStdString();
  // The link's caption is part of what text() returns, so it can be checked as plain words.
  EXPECT_TRUE(panel.status()->text().endsWith(QStringLiteral(". Retry")));
}

// The panel follows the setting ("scrcpy" here) and runs the stand-in
// scrcpy; its own choice of the screencap renderer stops that session and
// then hosts the view on the same display, and choosing scrcpy again launches
// scrcpy once more. "Settings default" while scrcpy runs (the setting's
// renderer) restarts nothing.
TEST_F(ScreencapPanel, ChoosingScreencapWhileScrcpyRunsRestartsIt) {
  // SetUp chose screencap, so this must come before the panel is made and started.
  settings::set(QStringLiteral("screen_backend"), "scrcpy");
  PageRig<MirrorPanel> rig(sim(), "headunit",
                           [](const PageContext& p) { return std::make_unique<MirrorPanel>(test::as_car(p), true); });
  MirrorPanel& panel = rig.page();
  QSignalSpy log(&panel, &MirrorPanel::log);
  QSignalSpy ready(&panel, &MirrorPanel::screen_ready);
  // Display 2 is asked for by number: with the default display, a restart that forgot its display
  // would go unnoticed.
  panel.start(2);
  ASSERT_TRUE(wait_until([&] { return ready.count() == 1; }, 20000)) << lines_of(log).join(u'\n').toStdString();
  ASSERT_EQ(panel.screencap_view(), nullptr);
  ASSERT_NE(panel.session(), nullptr);
  // Kept as a number, because the session object is gone by the time the process is checked.
  const int scrcpy_pid = panel.session()->pid();
  ASSERT_TRUE(alive(scrcpy_pid));
  ASSERT_EQ(launches().all().size(), 1u);
  // Gives the argument that follows --display-id in the given launch. QStringList::value() returns
  // an empty string past the end, so a flag without a value fails the comparison instead of
  // crashing.
  auto display_of = [&](std::size_t launch) {
    const QStringList argv = launches().argv(launch);
    return argv.value(argv.indexOf(QStringLiteral("--display-id")) + 1);
  };
  EXPECT_EQ(display_of(0), QStringLiteral("2")) << launches().argv(0).join(' ').toStdString();

  choose_renderer(panel, QStringLiteral("ADB screencap (slower fallback)"));
  EXPECT_EQ(test::count_of(lines_of(log), QStringLiteral("[INFO] screen renderer: switching this screen to screencap")),
            1);
  // The scrcpy session stops first; the view comes once it has.
  ASSERT_TRUE(wait_until([&] { return panel.screencap_view() != nullptr; }, 15000))
      << lines_of(log).join(u'\n').toStdString();
  // Kept to be compared after screen_ready: the same pointer means that the view was hosted once
  // and not restarted on the way.
  ScreencapView* view = panel.screencap_view();
  EXPECT_EQ(view->display_id(), 2);
  EXPECT_EQ(panel.session(), nullptr);
  ASSERT_TRUE(wait_until([&] { return ready.count() == 2; }, 20000)) << lines_of(log).join(u'\n').toStdString();
  EXPECT_EQ(panel.screencap_view(), view);
  EXPECT_TRUE(wait_until([&] { return !alive(scrcpy_pid); }, 10000));
  EXPECT_EQ(launches().all().size(), 1u);  // no scrcpy relaunched behind the view

  choose_renderer(panel, QStringLiteral("scrcpy video (fast)"));
  EXPECT_EQ(test::count_of(lines_of(log), QStringLiteral("[INFO] screen renderer: switching this screen to scrcpy")),
            1);
  // There is no process to wait for in this direction, so the view is gone as soon as the choice
  // is made.
  EXPECT_EQ(panel.screencap_view(), nullptr);
  ASSERT_TRUE(wait_until([&] { return ready.count() == 3; }, 20000)) << lines_of(log).join(u'\n').toStdString();
  ASSERT_EQ(launches().all().size(), 2u);
  EXPECT_EQ(display_of(1), QStringLiteral("2"));

  // The shorter prefix counts both directions, so it is 2 here: one switch to screencap and one
  // back to scrcpy.
  const int switches = test::count_of(lines_of(log), QStringLiteral("[INFO] screen renderer: switching"));
  choose_renderer(panel, QStringLiteral("Settings default"));
  EXPECT_EQ(test::count_of(lines_of(log), QStringLiteral("[INFO] screen renderer: switching")), switches);
  EXPECT_EQ(panel.screencap_view(), nullptr);
  EXPECT_NE(panel.session(), nullptr);
  EXPECT_EQ(launches().all().size(), 2u);
}

// Both panels show screencap at first, one through the setting and one by its own choice. Only a
// change of the setting tells them apart.
TEST_F(ScreencapPanel, ASettingsChangeRestartsOnlyPanelsThatFollowIt) {
  PageRig<TwoPanels> rig(sim(), "headunit", [](const PageContext& p) { return std::make_unique<TwoPanels>(p); });
  MirrorPanel& follows = *rig.page().first;
  MirrorPanel& own = *rig.page().second;
  // Set before the log is watched, and equal to the setting for now.
  own.set_screen_backend(ScreenBackend::Screencap);
  QSignalSpy follows_log(&follows, &MirrorPanel::log);
  QSignalSpy own_log(&own, &MirrorPanel::log);
  QSignalSpy own_ready(&own, &MirrorPanel::screen_ready);
  follows.start();
  own.start();
  ASSERT_TRUE(wait_until([&] { return own_ready.count() == 1; }, 20000));
  // The same pointer at the end proves that this view was never taken down.
  ScreencapView* kept = own.screencap_view();
  ASSERT_NE(follows.screencap_view(), nullptr);

  // The new value is stored before the panels are told; the second argument is the value that the
  // setting had until then.
  settings::set(QStringLiteral("screen_backend"), "scrcpy");
  MirrorPanel::apply_default_backend(&rig.page(), QStringLiteral("screencap"));
  EXPECT_TRUE(
      lines_of(follows_log).contains(QStringLiteral("[INFO] screen renderer: switching this screen to scrcpy")));
  EXPECT_EQ(follows.screencap_view(), nullptr);
  EXPECT_FALSE(lines_of(own_log).contains(QStringLiteral("[INFO] screen renderer: switching this screen to scrcpy")));
  EXPECT_EQ(own.screencap_view(), kept);
}

}  // namespace
}  // namespace velmora::gui
