// The screen panel's toolbar on its own: the states its buttons show, what
// Start says under each renderer, the one-row width that neither a start nor
// a recording changes (but the screencap renderer's chip does), the height
// that grows when the row wraps, and the one signal per real width change.
#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>
#include <QToolButton>
#include <QWidget>

#include "velmora/gui/pages/screen/display_picker.h"
#include "velmora/gui/pages/screen/screen_options.h"
#include "velmora/gui/pages/screen/screen_toolbar.h"

namespace velmora::gui {
namespace {

// Drives a ScreenToolbar on a bare panel by pushing a State or an option into it and reading back
// its buttons, texts and widths. The toolbar works from a pointer to the fixture's options, so a
// test changes them in place and then calls the matching show_ method to refresh a button, while
// one_row_width() takes up a new renderer without such a call. The fixture pins scrcpy as the
// renderer, and tests that need screencap override it themselves.
class ScreenToolbarTest : public ::testing::Test {
 protected:
  ScreenToolbarTest() {
    options.set_backend_override(ScreenBackend::Scrcpy);
    panel.resize(1200, 600);
  }

  // Sets just the three recording flags and leaves the rest of the State at its defaults, so a
  // test adds active or others afterwards.
  ScreenToolbar::State recording_state(bool starting, bool finalizing, bool recording) const {
    ScreenToolbar::State state;
    state.rec_starting = starting;
    state.rec_finalizing = finalizing;
    state.recording = recording;
    return state;
  }

  // The order of these members matters: the toolbar takes the addresses of the panel and the
  // options, so both must be built before it and, as destruction runs in reverse, outlive it.
  QWidget panel;
  ScreenOptions options{false, true, false};
  ScreenToolbar toolbar{&panel, &options};
};

TEST_F(ScreenToolbarTest, StartAndStopShareOneSlotAndTheOtherButtonsFollowTheState) {
  ScreenToolbar::State idle;
  toolbar.show_state(idle);
  // isHidden() reads a widget's own flag. The panel is never shown, so isVisible() would be false
  // for every button and prove nothing.
  EXPECT_FALSE(toolbar.start_button()->isHidden());
  EXPECT_TRUE(toolbar.stop_button()->isHidden());

  ScreenToolbar::State running;
  running.active = true;
  running.stopping = true;
  running.launching = true;
  running.shooting = true;
  toolbar.show_state(running);
  EXPECT_TRUE(toolbar.start_button()->isHidden());
  EXPECT_FALSE(toolbar.start_button()->isEnabled());
  EXPECT_FALSE(toolbar.stop_button()->isHidden());
  EXPECT_FALSE(toolbar.stop_button()->isEnabled()) << "a screen already stopping cannot be stopped again";
  EXPECT_FALSE(toolbar.popout_button()->isEnabled());
  EXPECT_FALSE(toolbar.shot_button()->isEnabled());
  // Launching and shooting stay set, so this shows that neither of them keeps Stop disabled; the
  // stopping flag did.
  running.stopping = false;
  toolbar.show_state(running);
  EXPECT_TRUE(toolbar.stop_button()->isEnabled());
}

TEST_F(ScreenToolbarTest, RecordSaysWhatTheRecordingDoesAndIsIdleOnlyAsAnIcon) {
  struct Case {
    bool starting, finalizing, recording;
    const char* text;
    bool enabled;
  };
  // The third case sets finalizing and recording together: saving wins, so the button is disabled
  // and does not offer to stop again.
  for (const Case& c :
       {Case{false, false, false, "Record…", true}, Case{true, false, false, "Starting recording…", false},
        Case{false, true, true, "Saving recording…", false}, Case{false, false, true, "Stop recording", true}}) {
    SCOPED_TRACE(c.text);
    toolbar.show_state(recording_state(c.starting, c.finalizing, c.recording));
    QToolButton* record = toolbar.record_button();
    EXPECT_EQ(record->text(), QString::fromUtf8(c.text));
    // An idle button draws only its icon, so the accessible name has to carry the wording for a
    // screen reader.
    EXPECT_EQ(record->accessibleName(), QString::fromUtf8(c.text));
    EXPECT_EQ(record->isEnabled(), c.enabled);
    EXPECT_EQ(record->toolButtonStyle(),
              c.starting || c.finalizing || c.recording ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
  }
}

TEST_F(ScreenToolbarTest, RecordsTooltipNamesWhatRecordsUnderEachRenderer) {
  toolbar.show_record_choice(false, false, false);
  EXPECT_TRUE(toolbar.record_button()->toolTip().startsWith(QStringLiteral("Record the device screen")));
  options.set_backend_override(ScreenBackend::Screencap);
  toolbar.show_record_choice(false, false, false);
  EXPECT_TRUE(toolbar.record_button()->toolTip().contains(QStringLiteral("Android's screenrecord")));
  // The renderer is still screencap here: a running recording replaces the renderer's tooltip with
  // the one about stopping.
  toolbar.show_record_choice(false, false, true);
  EXPECT_EQ(toolbar.record_button()->toolTip(), QStringLiteral("Stop the recording and save it to your PC."));
  toolbar.show_record_choice(true, false, false);
  EXPECT_FALSE(toolbar.record_button()->isEnabled());
}

TEST_F(ScreenToolbarTest, StartSaysWhereTheScreenWillOpen) {
  // Nothing can be embedded offscreen: scrcpy opens its own window whatever
  // the embed choice; screencap always draws in the tab.
  EXPECT_FALSE(toolbar.show_start_mode(true));
  EXPECT_EQ(toolbar.start_button()->text(), QStringLiteral("Start separate window"));
  EXPECT_FALSE(toolbar.show_start_mode(false));
  options.set_backend_override(ScreenBackend::Screencap);
  // The result tells whether the screen opens in the tab: true for screencap even with the embed
  // choice off.
  EXPECT_TRUE(toolbar.show_start_mode(false));
  EXPECT_EQ(toolbar.start_button()->text(), QStringLiteral("Start in this tab"));
  EXPECT_TRUE(toolbar.start_button()->toolTip().contains(QStringLiteral("ADB screencap")));
}

TEST_F(ScreenToolbarTest, AudioFollowsTheChoiceWithoutASignal) {
  QSignalSpy toggled(toolbar.audio_button(), &QToolButton::toggled);
  options.audio = false;
  toolbar.show_audio();
  EXPECT_FALSE(toolbar.audio_button()->isChecked());
  EXPECT_EQ(toolbar.audio_button()->accessibleName(), QStringLiteral("Audio off"));
  // This step really moves the button from unchecked to checked, so the count of 0 below shows
  // that the change itself is silent and cannot pass for a user's click.
  options.audio = true;
  toolbar.show_audio();
  EXPECT_TRUE(toolbar.audio_button()->isChecked());
  EXPECT_EQ(toolbar.audio_button()->text(), QStringLiteral("Audio on"));
  EXPECT_EQ(toggled.count(), 0);
}

TEST_F(ScreenToolbarTest, NeitherAStartNorARecordingChangesTheOneRowWidth) {
  ScreenToolbar::State idle;
  toolbar.show_state(idle);
  const int width = toolbar.one_row_width();
  EXPECT_GT(width, 0);
  ScreenToolbar::State state = recording_state(false, true, true);
  state.active = true;
  toolbar.show_state(state);
  // Proves that the saving text did widen the button; without this the equal row width below could
  // just mean that nothing had grown.
  EXPECT_GT(toolbar.record_button()->sizeHint().width(), toolbar.shot_button()->sizeHint().width());
  EXPECT_EQ(toolbar.one_row_width(), width);
  toolbar.show_state(recording_state(false, false, true));
  EXPECT_EQ(toolbar.one_row_width(), width);
}

TEST_F(ScreenToolbarTest, TheScreencapRendererKeepsRoomForItsChipAtOneWidth) {
  const int scrcpy = toolbar.one_row_width();
  options.set_backend_override(ScreenBackend::Screencap);
  // Read before any rate is shown: the chip's room is reserved as soon as the renderer changes, so
  // the row does not jump at the first rate.
  const int screencap = toolbar.one_row_width();
  EXPECT_GT(screencap, scrcpy) << "Stop and the chip share the slot under screencap";

  toolbar.show_rate(QStringLiteral("screencap · 1.0 fps"));
  EXPECT_FALSE(toolbar.renderer_chip()->isHidden());
  const int chip = toolbar.renderer_chip()->minimumWidth();
  QLabel sample(QString::fromUtf8(ScreenToolbar::RENDERER_CHIP_SAMPLE));
  // The sample takes the chip's object name so that style rules keyed to that name apply and its
  // size hint is comparable.
  sample.setObjectName(QStringLiteral("deviceChip"));
  EXPECT_EQ(chip, sample.sizeHint().width());
  // One character longer than the rate before it, yet the chip's minimum width and the row stay
  // put.
  toolbar.show_rate(QStringLiteral("screencap · 10.0 fps"));
  EXPECT_EQ(toolbar.renderer_chip()->minimumWidth(), chip);
  EXPECT_EQ(toolbar.one_row_width(), screencap);
  // An empty rate hides the chip, just as hide_rate() does below.
  toolbar.show_rate(QString());
  EXPECT_TRUE(toolbar.renderer_chip()->isHidden());
  toolbar.show_rate(QStringLiteral("screencap · 2.0 fps"));
  toolbar.hide_rate();
  EXPECT_TRUE(toolbar.renderer_chip()->isHidden());
}

TEST_F(ScreenToolbarTest, ItSaysOnceWhenItsWidthReallyChangedAndNothingOnceClosed) {
  QSignalSpy changed(&toolbar, &ScreenToolbar::changed);
  toolbar.note_width();
  ASSERT_EQ(changed.count(), 1) << "the first width is news";
  toolbar.note_width();
  EXPECT_EQ(changed.count(), 1);
  const int before = toolbar.one_row_width();
  auto* extra = new QToolButton;
  extra->setText(QStringLiteral("Hide controls"));
  // The button was made without a parent; adding it hands it to the toolbar's widget, which then
  // deletes it. The row grows by at least the button's own width, as spacing may come on top.
  toolbar.add_widget(extra);
  EXPECT_EQ(extra->parentWidget(), toolbar.widget());
  EXPECT_EQ(changed.count(), 2);
  EXPECT_GE(toolbar.one_row_width(), before + extra->sizeHint().width());
  toolbar.add_widget(nullptr);
  EXPECT_EQ(changed.count(), 2);

  // After close() even a widget that would widen the row brings no signal.
  toolbar.close();
  auto* more = new QToolButton;
  more->setText(QStringLiteral("More"));
  toolbar.add_widget(more);
  EXPECT_EQ(changed.count(), 2);
}

TEST_F(ScreenToolbarTest, ANarrowToolbarWrapsAndAWallTileKeepsOnlyItsDisplaysButtons) {
  const int one_row = toolbar.one_row_width();
  // 60 pixels cannot hold the row, so it wraps and gets taller; the 40 extra pixels keep the other
  // width clear of the wrapping point.
  EXPECT_GT(toolbar.height_at(60), toolbar.height_at(one_row + 40));
  toolbar.hide_display_choices();
  for (QWidget* w :
       QList<QWidget*>{toolbar.picker(), toolbar.audio_button(), toolbar.options_button(), toolbar.max_button()})
    EXPECT_TRUE(w->isHidden()) << w->objectName().toStdString();
  EXPECT_FALSE(toolbar.shot_button()->isHidden());
  // The hidden choices give up their room, unlike the chip, whose room is kept while it is hidden.
  EXPECT_LT(toolbar.one_row_width(), one_row);
}

}  // namespace
}  // namespace velmora::gui
