// The screen panel's Options popover on its own, on a bare Options button:
// built once and only when needed, its controls and the option values kept
// in step both ways, IVI compatibility following the device until the user
// changes it, the renderer and rate choices, and each screen tool closing the
// popover before it is asked for.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalSpy>
#include <QToolButton>
#include <QWidgetAction>

#include "support/gui/event_wait.h"
#include "velmora/gui/pages/screen/options_popover.h"
#include "velmora/gui/pages/screen/screen_options.h"
#include "velmora/state/settings.h"
#include "velmora/util/json.h"

namespace velmora::gui {
namespace {

using test::wait_until;

// Drives one popover, wired to a plain options struct, a bare tool button and a rate callback,
// with no screen panel around it. Tests change a value on one side, in the struct or in a control,
// and read it back on the other, while signal spies tell a user's choice from a mere refresh.
// Asking for a control by name builds the popover, so a test that checks the unbuilt state must do
// so before its first lookup. The user's settings are snapshotted before the popover exists and
// written back after each test, because some choices are saved at once.
class OptionsPopoverTest : public ::testing::Test {
 protected:
  OptionsPopoverTest() : saved_(settings::load()) { options.set_backend_override(std::nullopt); }
  ~OptionsPopoverTest() override { settings::save(saved_); }

  template <typename T>
  T* control(const char* name) {
    // The cast gives null both for an unknown name and for a control of another type, so callers
    // assert on the result before using it. The lookup also builds the popover and emits
    // needs_sync.
    return qobject_cast<T*>(popover.control(QString::fromLatin1(name)));
  }

 private:
  // Declared first so that it is loaded before the popover below is constructed; moved lower, it
  // could capture settings a test setup had already touched.
  util::Json saved_;

 protected:
  static QToolButton* with_menu(QToolButton* button) {
    // setMenu() does not take ownership, so the menu is parented to the button and is deleted with
    // it.
    button->setMenu(new QMenu(button));
    return button;
  }

  QToolButton button;
  QToolButton* options_button = with_menu(&button);
  ScreenOptions options{false, true, false};
  int fps = 5;
  // Declared last because it holds pointers to the options and the button, and so is destroyed
  // before them. The callback reads fps when called, which lets a test change the rate before the
  // controls are built.
  OptionsPopover popover{&options, options_button, [this] { return fps; }};
};

TEST_F(OptionsPopoverTest, ItIsBuiltOnceOnlyWhenNeededAndAsksForASyncEachTime) {
  QSignalSpy syncs(&popover, &OptionsPopover::needs_sync);
  popover.set_option(QStringLiteral("compat"), true);
  EXPECT_FALSE(popover.built()) << "keeping a value never builds it";
  EXPECT_TRUE(options.compat);
  EXPECT_EQ(syncs.count(), 0);

  // The first lookup does the building and emits needs_sync once.
  QWidget* panel = popover.control(QStringLiteral("_opts_panel"));
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(popover.built());
  EXPECT_EQ(syncs.count(), 1);
  QStringList sections;
  for (QLabel* l : panel->findChildren<QLabel*>(QStringLiteral("screenOptionsSection"))) sections << l->text();
  // The comparison is ordered, so a section that moved fails as well as one that is missing.
  EXPECT_EQ(sections, (QStringList{"RENDERER", "AUDIO", "VIDEO", "KEYBOARD", "CAMERA SOURCE", "SCREEN TOOLS"}));
  EXPECT_EQ(popover.menu(), button.menu());
  EXPECT_EQ(popover.control(QStringLiteral("_opts_panel")), panel);
  // Both menu() and the repeated control() ask for a sync although nothing is rebuilt: 1 from the
  // first lookup, plus 2, makes 3.
  EXPECT_EQ(syncs.count(), 3);
  EXPECT_EQ(panel->findChildren<QLabel*>(QStringLiteral("screenOptionsTitle")).size(), 1) << "built once";
  EXPECT_EQ(popover.control(QStringLiteral("no_such_control")), nullptr);
}

TEST_F(OptionsPopoverTest, APressOnTheOptionsButtonBuildsIt) {
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  // With an instant popup the press would open the menu and not return until it was closed, which
  // would block the test.
  button.setPopupMode(QToolButton::DelayedPopup);  // a press alone opens no menu here
  QApplication::sendEvent(&button, &press);
  EXPECT_TRUE(popover.built());
}

TEST_F(OptionsPopoverTest, ControlsAndValuesStayInStepBothWays) {
  // These are set before the first lookup, so the controls must take their starting state from
  // them when built.
  options.audio = true;
  options.kb_uhid = false;
  options.cam_front = true;
  auto* audio = control<QAbstractButton>("act_audio");
  auto* soft = control<QAbstractButton>("act_soft");
  auto* uhid = control<QAbstractButton>("act_kb_uhid");
  auto* sdk = control<QAbstractButton>("act_kb_sdk");
  auto* front = control<QAbstractButton>("act_cam_front");
  auto* back = control<QAbstractButton>("act_cam_back");
  auto* source = control<QComboBox>("cmb_audio_source");
  // The shared base type lets buttons and the combo box be checked in one list.
  for (QObject* c : std::initializer_list<QObject*>{audio, soft, uhid, sdk, front, back, source}) ASSERT_NE(c, nullptr);
  EXPECT_TRUE(audio->isChecked());
  EXPECT_TRUE(sdk->isChecked());
  EXPECT_TRUE(front->isChecked()) << "the built controls start from the values";

  // A control changes its value at once.
  soft->setChecked(true);
  EXPECT_TRUE(options.soft);
  uhid->setChecked(true);
  EXPECT_TRUE(options.kb_uhid);
  EXPECT_EQ(options.kb_mode(), std::optional<QString>(QStringLiteral("uhid")));
  // Front and back are two buttons over one flag: checking back clears cam_front.
  back->setChecked(true);
  EXPECT_FALSE(options.cam_front);
  // The entry is found by its data, not its label. A missing entry gives index -1, which leaves no
  // selection and fails the next check.
  source->setCurrentIndex(source->findData(QStringLiteral("mic")));
  EXPECT_EQ(options.audio_source, QStringLiteral("mic"));
  EXPECT_EQ(settings::get_text(QStringLiteral("scrcpy_audio_source")), QStringLiteral("mic")) << "saved at once";

  // A value set changes its control; an unknown key changes nothing.
  QSignalSpy audio_toggled(&popover, &OptionsPopover::audio_toggled);
  popover.set_option(QStringLiteral("audio"), false);
  EXPECT_FALSE(audio->isChecked());
  EXPECT_EQ(audio_toggled.count(), 1);
  // Clearing the flag must move the check to the other keyboard button.
  popover.set_option(QStringLiteral("kb_uhid"), false);
  EXPECT_TRUE(sdk->isChecked());
  popover.set_option(QStringLiteral("cam_front"), true);
  EXPECT_TRUE(front->isChecked());
  popover.set_option(QStringLiteral("audio_source"), QStringLiteral("playback"));
  EXPECT_EQ(source->currentData().toString(), QStringLiteral("playback"));
  popover.set_option(QStringLiteral("no_such_key"), true);
  EXPECT_FALSE(popover.option(QStringLiteral("no_such_key")).isValid());
  EXPECT_EQ(popover.option(QStringLiteral("audio_source")).toString(), QStringLiteral("playback"));

  // The panel's own audio change reaches the box without a second signal.
  options.audio = true;
  // The line above wrote the struct directly, so the box is still unchecked until this call; the
  // signal count stays at 1.
  popover.show_audio();
  EXPECT_TRUE(audio->isChecked());
  EXPECT_EQ(audio_toggled.count(), 1);
}

TEST_F(OptionsPopoverTest, CompatibilityFollowsTheDeviceUntilTheUserChangesIt) {
  popover.set_compat_default(true);
  EXPECT_TRUE(options.compat);
  auto* compat = control<QAbstractButton>("act_compat");
  ASSERT_NE(compat, nullptr);
  EXPECT_TRUE(compat->isChecked());
  // The box follows this change too, yet it must not count as the user's, or later device defaults
  // would be ignored.
  popover.set_compat_default(false);
  EXPECT_FALSE(compat->isChecked());
  EXPECT_FALSE(popover.compat_user_changed()) << "a default is not the user's choice";

  // click() acts as the user would. The box was just unchecked, so this turns compatibility on and
  // pins it against the next default.
  compat->click();
  EXPECT_TRUE(options.compat);
  EXPECT_TRUE(popover.compat_user_changed());
  popover.set_compat_default(false);
  EXPECT_TRUE(options.compat) << "the user's choice stands";
  EXPECT_TRUE(compat->isChecked());
}

TEST_F(OptionsPopoverTest, TheRendererAndRateChoicesAreSaidAndTheChoiceFollowsThePanel) {
  // Changed before the build, so the rate box must show 10 and not the fixture's 5.
  fps = 10;
  auto* renderer = control<QComboBox>("cmb_renderer");
  auto* rate = control<QComboBox>("cmb_screencap_fps");
  ASSERT_NE(renderer, nullptr);
  ASSERT_NE(rate, nullptr);
  EXPECT_EQ(renderer->currentIndex(), 0) << "no choice of its own: the setting's";
  EXPECT_EQ(rate->currentData().toInt(), 10);

  std::vector<std::optional<ScreenBackend>> chosen;
  QObject::connect(&popover, &OptionsPopover::renderer_chosen, &button,
                   [&](std::optional<ScreenBackend> backend) { chosen.push_back(backend); });
  // Picking screencap and then entry 0 gives two signals: the backend, then an empty optional
  // meaning no override.
  renderer->setCurrentIndex(renderer->findData(QStringLiteral("screencap")));
  renderer->setCurrentIndex(0);
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(chosen[0], std::optional<ScreenBackend>(ScreenBackend::Screencap));
  EXPECT_EQ(chosen[1], std::nullopt);

  // The override is written straight to the options, as the panel would, and show_renderer() moves
  // the box without emitting renderer_chosen.
  options.set_backend_override(ScreenBackend::Scrcpy);
  popover.show_renderer();
  EXPECT_EQ(renderer->currentData().toString(), QStringLiteral("scrcpy"));
  EXPECT_EQ(chosen.size(), 2u) << "following the panel is no choice";

  QSignalSpy rates(&popover, &OptionsPopover::screencap_fps_chosen);
  // The box stands at 10, so choosing 2 is a real change; selecting the current entry again would
  // emit nothing.
  rate->setCurrentIndex(rate->findData(2));
  ASSERT_EQ(rates.count(), 1);
  EXPECT_EQ(rates.at(0).at(0).toInt(), 2);
  popover.enable_rate_choice(false);
  EXPECT_FALSE(rate->isEnabled());
}

TEST_F(OptionsPopoverTest, EachScreenToolClosesThePopoverAndIsAskedFor) {
  // Pairs a button's visible text with the signal it must emit, so one loop body covers the tools.
  struct Tool {
    const char* text;
    void (OptionsPopover::*signal)();
  };
  popover.ensure();
  for (const Tool& t : {Tool{"Device camera", &OptionsPopover::camera_asked},
                        Tool{"Manage displays…", &OptionsPopover::display_manager_asked},
                        Tool{"⟳ Rescan displays", &OptionsPopover::rescan_asked},
                        Tool{"Type or paste text…", &OptionsPopover::type_text_asked},
                        Tool{"⛶ Maximize view", &OptionsPopover::max_asked},
                        Tool{"All displays", &OptionsPopover::all_displays_asked}}) {
    SCOPED_TRACE(t.text);
    QPushButton* tool = nullptr;
    for (QPushButton* b : popover.control(QStringLiteral("_opts_panel"))->findChildren<QPushButton*>())
      if (b->text() == QString::fromUtf8(t.text)) tool = b;
    ASSERT_NE(tool, nullptr);
    QSignalSpy asked(&popover, t.signal);
    bool hidden_first = false;
    // The slot runs during the emit, so it records whether the menu was already closed at that
    // moment. Looking after the click could not show the order.
    QObject::connect(&popover, t.signal, &button, [&] { hidden_first = !button.menu()->isVisible(); });
    button.menu()->popup(QPoint(0, 0));
    // The menu must really be open first, or the hidden check would pass without the tool closing
    // anything.
    ASSERT_TRUE(wait_until([&] { return button.menu()->isVisible(); }));
    tool->click();
    EXPECT_EQ(asked.count(), 1);
    EXPECT_TRUE(hidden_first);
  }
}

TEST_F(OptionsPopoverTest, ThePanelsStateReachesTheBuiltEntriesOnly) {
  // These four calls come before any lookup and must neither build the popover nor fail for lack
  // of controls.
  popover.show_max(QStringLiteral("Restore view"), QStringLiteral("tip"));
  popover.show_all_displays(true);
  popover.enable_display_manager();
  popover.enable_rate_choice(false);
  EXPECT_FALSE(popover.built()) << "nothing to show yet builds nothing";

  auto* all = control<QPushButton>("btn_ivi");
  auto* max = control<QPushButton>("btn_toggle_max");
  ASSERT_NE(all, nullptr);
  ASSERT_NE(max, nullptr);
  popover.show_all_displays(false);
  // isHidden() is used because the menu is closed: isVisible() would be false whether or not the
  // entry had been hidden.
  EXPECT_TRUE(all->isHidden());
  popover.show_all_displays(true);
  EXPECT_FALSE(all->isHidden());
  popover.show_max(QStringLiteral("Restore view"), QStringLiteral("Restore view: bring back the controls"));
  // The caller passes plain words and the popover adds the symbol in front; the tooltip is shown
  // unchanged.
  EXPECT_EQ(max->text(), QStringLiteral("⛶ Restore view"));
  EXPECT_EQ(max->toolTip(), QStringLiteral("Restore view: bring back the controls"));
}

}  // namespace
}  // namespace velmora::gui

namespace velmora::gui {
namespace {

// On a screen shorter than the settings, the popover stays one column no
// wider than its settings and no taller than the screen, and its last
// control (Done) can be scrolled to.
TEST_F(OptionsPopoverTest, OnAShortScreenItIsOneColumnThatScrolls) {
  QMenu* menu = popover.menu();
  QWidget* panel = popover.control(QStringLiteral("_opts_panel"));
  ASSERT_NE(panel, nullptr);
  const QRect screen = button.screen()->availableGeometry();
  // A precondition: if the settings fitted the screen, nothing below would exercise scrolling.
  ASSERT_GT(panel->sizeHint().height(), screen.height()) << "the offscreen screen is taller than the settings";
  menu->popup(screen.topLeft());
  ASSERT_TRUE(wait_until([&] { return menu->isVisible(); }));
  // The whole panel is a single menu entry, so its position also tells where the column starts.
  ASSERT_EQ(menu->actions().size(), 1);
  const QRect item = menu->actionGeometry(menu->actions().first());
  // QMenu can split into columns when its content is too tall, which would push this entry to the
  // right.
  EXPECT_LT(item.left(), 20) << "an empty column stands left of the settings";
  EXPECT_LE(menu->width(), panel->sizeHint().width() + 80);
  EXPECT_LE(menu->height(), screen.height());
  // Each cast passes null on, so the assert below catches both a wrong action type and a wrong
  // widget.
  auto* scroll = qobject_cast<QScrollArea*>(qobject_cast<QWidgetAction*>(menu->actions().first())->defaultWidget());
  ASSERT_NE(scroll, nullptr);
  // It takes the room the screen has and squeezes no setting.
  EXPECT_GE(scroll->height(), screen.height() - 100);
  EXPECT_GE(scroll->viewport()->width(), panel->sizeHint().width());
  QPushButton* done = nullptr;
  for (QPushButton* b : panel->findChildren<QPushButton*>())
    if (b->text() == QLatin1String("Done")) done = b;
  ASSERT_NE(done, nullptr);
  scroll->ensureWidgetVisible(done);
  // The button's rectangle is mapped into the viewport's coordinates, so contains() demands that
  // all of it is in view, not just a corner.
  const QRect shown = QRect(done->mapTo(scroll->viewport(), QPoint(0, 0)), done->size());
  EXPECT_TRUE(scroll->viewport()->rect().contains(shown)) << "Done cannot be scrolled to";
  // An open popup holds the mouse and keyboard, so it is closed before the test ends.
  menu->hide();
}

}  // namespace
}  // namespace velmora::gui
