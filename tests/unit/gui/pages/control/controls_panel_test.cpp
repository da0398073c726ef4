// The control centre: its result lines, the size queries the Device Control
// page lays itself out by, the masonry that is rebuilt only when the column
// count changes, the deferred strip switch, the tile grids, and its actions
// on the simulated head unit through the tab's dispatcher.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "simdevice/sim_fixture.h"
#include "support/gui/event_wait.h"
#include "support/gui/page_rig.h"
#include "velmora/core/handler.h"
#include "velmora/gui/pages/control/control_parts.h"
#include "velmora/gui/pages/control/controls_panel.h"
#include "velmora/gui/pages/device_command_dispatcher.h"
#include "velmora/gui/pages/report_dialog.h"
#include "velmora/util/log.h"

namespace velmora::gui {
namespace {

using control::QuickTile;
using control::TileGrid;
using test::wait_until;

// Sets only the value, leaving the failure flag and the command empty, so the line is decided by
// the value rules alone. A monostate stands for an action that returned nothing.
ControlResult value(std::variant<std::monostate, bool, QString> v) {
  ControlResult r;
  r.value = std::move(v);
  return r;
}

// An empty error is a case of its own: the line then ends in the word "failed" instead of a bare
// colon.
ControlResult failed(const QString& error) {
  ControlResult r;
  r.failed = true;
  r.error = error;
  return r;
}

// Holds an exit code with both output streams, unstripped, so the trimming and the choice between
// the streams are left to result_msg.
ControlResult command(int exit_code, const QString& out, const QString& err) {
  ControlResult r;
  CommandResult c;
  c.exit_code = exit_code;
  c.out = out;
  c.err = err;
  r.command = c;
  return r;
}

// The tail starts with its own colon and is appended straight to the label. It must match the
// panel's text letter by letter, dash included.
const QString NOTHING = QStringLiteral(
    ": nothing happened — not available on this device (on an IVI the app may not be installed; try "
    "the Apps tab to launch what IS installed)");

// A failure is judged first, then a command's exit code, then a plain value. Each case sets one of
// the three, and the label is the same throughout.
TEST(ControlsPanelResults, EachResultGivesTheLineOfTheFirstRuleThatApplies) {
  struct Case {
    ControlResult result;
    QString line;
  };
  // For a failing command the error stream wins over the output, the output over the bare exit
  // code: exit 1 with "out" and "  refused  " gives "refused", exit 3 with two empty streams gives
  // "exit 3". Among values, " False " counts as false after trimming, while true, "True", blanks
  // and no value all give the bare label.
  const Case cases[] = {
      {failed(QStringLiteral("adb timed out")), QStringLiteral("[ERROR] Wi-Fi on: adb timed out")},
      {failed(QString()), QStringLiteral("[ERROR] Wi-Fi on: failed")},
      {command(1, QStringLiteral("out"), QStringLiteral("  refused  ")), QStringLiteral("[ERROR] Wi-Fi on: refused")},
      {command(2, QStringLiteral(" only out "), QString()), QStringLiteral("[ERROR] Wi-Fi on: only out")},
      {command(3, QString(), QString()), QStringLiteral("[ERROR] Wi-Fi on: exit 3")},
      {command(0, QStringLiteral(" done "), QString()), QStringLiteral("[OK] Wi-Fi on: done")},
      {value(false), QStringLiteral("[WARNING] Wi-Fi on") + NOTHING},
      {value(QStringLiteral(" False ")), QStringLiteral("[WARNING] Wi-Fi on") + NOTHING},
      {value(true), QStringLiteral("[OK] Wi-Fi on")},
      {value(std::monostate{}), QStringLiteral("[OK] Wi-Fi on")},
      {value(QStringLiteral("True")), QStringLiteral("[OK] Wi-Fi on")},
      {value(QStringLiteral("  ")), QStringLiteral("[OK] Wi-Fi on")},
      {value(QStringLiteral("ok (cmd wifi)")), QStringLiteral("[OK] Wi-Fi on: ok (cmd wifi)")},
      {value(QStringLiteral("wifi can't be switched here")),
       QStringLiteral("[WARNING] Wi-Fi on: wifi can't be switched here")},
      {value(QStringLiteral("the shell user is permission-denied")),
       QStringLiteral("[WARNING] Wi-Fi on: the shell user is permission-denied")},
      // "can't" alone is no refusal marker.
      {value(QStringLiteral("can't say")), QStringLiteral("[OK] Wi-Fi on: can't say")},
  };
  for (const Case& c : cases) EXPECT_EQ(ControlsPanel::result_msg(QStringLiteral("Wi-Fi on"), c.result), c.line);
}

// The cut takes the comma before "password:" along with the secret, so the line ends cleanly after
// the SSID. An open network has no such part and keeps its bracketed note.
TEST(ControlsPanelResults, TheHotspotPasswordIsCutAndEveryOtherResultIsKeptWhole) {
  EXPECT_EQ(ControlsPanel::result_msg(QStringLiteral("Hotspot on"),
                                      value(QStringLiteral("ok — SSID 'Velmora', password: s3cr3t-PW"))),
            QStringLiteral("[OK] Hotspot on: ok — SSID 'Velmora'"));
  EXPECT_EQ(ControlsPanel::result_msg(QStringLiteral("Hotspot on"),
                                      value(QStringLiteral("ok — SSID 'Velmora' (open network)"))),
            QStringLiteral("[OK] Hotspot on: ok — SSID 'Velmora' (open network)"));
  EXPECT_EQ(ControlsPanel::result_msg(QStringLiteral("Hotspot off"), value(QStringLiteral("ok"))),
            QStringLiteral("[OK] Hotspot off: ok"));
}

TEST(ControlsPanelReboot, OnATabRebootAsksTheTabAndRunsNothingItself) {
  // The third argument puts the panel on a tab; the panels of the other tests leave it false. Only
  // then does the Reboot button emit reboot_asked instead of running a command.
  ControlsPanel panel(PageContext{}, true, true);
  QSignalSpy asked(&panel, &TabPage::reboot_asked);
  QSignalSpy lines(&panel, &TabPage::log);
  ASSERT_NE(panel.button(QStringLiteral("Reboot")), nullptr);
  panel.button(QStringLiteral("Reboot"))->click();
  EXPECT_EQ(asked.count(), 1);
  EXPECT_EQ(lines.count(), 0);
}

// One column needs 320 px, and the count is the whole quotient held between 1 and 3, or 1 and 6 in
// a strip. So 959 gives 2, 960 gives 3, and 5000 stops at 3 or 6.
TEST(ControlsPanelSizes, ColumnsFollowTheWidthUpToTheModesMost) {
  ControlsPanel panel(PageContext{}, true);
  struct Case {
    int width;
    bool strip;
    int columns;
  };
  const Case cases[] = {{0, false, 1},   {319, false, 1}, {320, false, 1}, {639, false, 1},
                        {640, false, 2}, {959, false, 2}, {960, false, 3}, {5000, false, 3},
                        {320, true, 1},  {1919, true, 5}, {1920, true, 6}, {5000, true, 6}};
  for (const Case& c : cases) EXPECT_EQ(panel.columns_for(c.width, c.strip), c.columns) << c.width << " " << c.strip;
  // The numbers fit 24 px for the outer edges and 20 px between columns: (1000 - 24 - 40) / 3 =
  // 312 and (640 - 24 - 20) / 2 = 298. The result never falls below 1 here, and at 2500 px it is
  // capped at 380.
  EXPECT_EQ(control::column_width(1000, 3), 312);
  EXPECT_EQ(control::column_width(640, 2), 298);
  EXPECT_EQ(control::column_width(0, 1), 1);
  EXPECT_EQ(control::column_width(2500, 3), 380);
}

// A range runs from the least width that gives n columns to the width where each column reaches
// its 380 px cap. Two columns give 2 * 380 + 20 + 24 = 804, plus the scroll bar. For one column
// the low end is 340 rather than 320, because the side panel may not be narrower.
TEST(ControlsPanelSizes, WidthRangesStartAtTheSidePanelMinimumAndAllowForTheScrollBar) {
  ControlsPanel compact(PageContext{}, true);
  ControlsPanel full(PageContext{}, false);
  const auto [one_lo, one_hi] = compact.width_range(1);
  // The scroll bar's width depends on the style, so it is taken from the one-column range and
  // reused for the others instead of being written as a number.
  const int allowance = one_hi - 404;
  EXPECT_GE(allowance, 0);
  EXPECT_EQ(one_lo, 340);
  EXPECT_EQ(compact.width_range(2), (std::pair<int, int>{640, 804 + allowance}));
  EXPECT_EQ(compact.width_range(3), (std::pair<int, int>{960, 1204 + allowance}));
  EXPECT_EQ(full.width_range(1).first, 500);
  // The full panel's minimum of 500 can lie above the capped column width, so the upper end is
  // raised to it and the range never turns around.
  EXPECT_EQ(full.width_range(1).second, std::max(500, 404 + allowance));
}

TEST(ControlsPanelSizes, LayoutOptionsAscendAndThePredictionsMoveNothing) {
  ControlsPanel panel(PageContext{}, true);
  // The panel has to be visible first: Qt holds back the resize event of a hidden widget until it
  // is shown, and the column count follows that event.
  panel.show();
  panel.resize(1000, 900);
  ASSERT_EQ(panel.columns(), 3);
  // Column of each section and the rebuild count are noted here and compared at the end, since a
  // prediction that rearranged the real layout would show up in one of them.
  std::vector<int> before;
  for (const auto* s : panel.sections()) before.push_back(panel.column_of(s));
  const int rebuilds = panel.rebuilds();

  const auto options = panel.layout_options();
  ASSERT_EQ(options.size(), 3u);
  for (std::size_t i = 0; i < options.size(); ++i) {
    EXPECT_EQ(options[i].columns, static_cast<int>(i) + 1);
    EXPECT_EQ((std::pair<int, int>{options[i].narrowest, options[i].widest}), panel.width_range(options[i].columns));
    // The height belongs to the narrowest width of the range, not to the panel's present width of
    // 1000.
    EXPECT_EQ(options[i].height, panel.columns_height(options[i].columns, options[i].narrowest));
  }
  // More columns make the sections shorter.
  EXPECT_GT(options[0].height, options[1].height);
  // A third column may leave the tallest one as it was, so equal heights are allowed here, unlike
  // between one and two columns.
  EXPECT_GE(options[1].height, options[2].height);
  // Even an argument of 0 leaves the one-column option, so a caller can take the front of the
  // list.
  ASSERT_EQ(panel.layout_options(0).size(), 1u);
  EXPECT_EQ(panel.layout_options(0).front().columns, 1);
  // Both modes give 3 columns at 1000 px (1000 / 320), so their heights agree; 1920 px in a strip
  // gives 6.
  EXPECT_EQ(panel.content_height(1000), panel.columns_height(3, 1000));
  EXPECT_EQ(panel.content_height(1000, true), panel.columns_height(3, 1000));
  EXPECT_EQ(panel.content_height(1920, true), panel.columns_height(6, 1920));

  std::vector<int> after;
  for (const auto* s : panel.sections()) after.push_back(panel.column_of(s));
  EXPECT_EQ(after, before);
  EXPECT_EQ(panel.rebuilds(), rebuilds);
}

TEST(ControlsPanelLayout, SectionsMoveOnlyWhenTheColumnCountChanges) {
  ControlsPanel panel(PageContext{}, true);
  ASSERT_EQ(panel.sections().size(), 6u);
  panel.show();
  panel.resize(700, 900);
  EXPECT_EQ(panel.columns(), 2);
  // Showing and the first resize may already have built the layout, so only the difference from
  // this count means anything.
  const int rebuilds = panel.rebuilds();
  std::vector<int> columns;
  for (const auto* s : panel.sections()) columns.push_back(panel.column_of(s));
  // All four widths lie between 640 and 959 and so keep two columns, whether the panel grows or
  // shrinks.
  for (int w : {650, 900, 959, 720}) {
    panel.resize(w, 900);
    std::vector<int> now;
    for (const auto* s : panel.sections()) now.push_back(panel.column_of(s));
    EXPECT_EQ(now, columns) << w;
  }
  EXPECT_EQ(panel.rebuilds(), rebuilds);
  panel.resize(960, 900);
  EXPECT_EQ(panel.columns(), 3);
  EXPECT_EQ(panel.rebuilds(), rebuilds + 1);
  // Ties go to the leftmost column: the first section opens column 0.
  EXPECT_EQ(panel.column_of(panel.sections().front()), 0);
}

TEST(ControlsPanelLayout, EveryColumnGetsASectionFromOneToSixColumns) {
  ControlsPanel panel(PageContext{}, true);
  panel.show();
  // Strip mode lifts the limit from three columns to six and drops the minimum width to 1, which
  // lets the panel shrink to a single group width.
  panel.set_strip(true);
  for (int n = 1; n <= 6; ++n) {
    panel.resize(n * ControlsPanel::GROUP_W, 400);
    ASSERT_EQ(panel.columns(), n);
    // Counts sections per column. With six sections in six columns the placement has no slack: one
    // doubled column would leave another empty.
    std::vector<int> used(static_cast<std::size_t>(n), 0);
    for (const auto* s : panel.sections()) {
      const int c = panel.column_of(s);
      ASSERT_GE(c, 0);
      ASSERT_LT(c, n);
      ++used[static_cast<std::size_t>(c)];
    }
    for (int c = 0; c < n; ++c) EXPECT_GT(used[static_cast<std::size_t>(c)], 0) << n << " columns, column " << c;
  }
}

TEST(ControlsPanelLayout, TheStripSwitchRebuildsOnceAtTheNewWidthAfterTheCall) {
  ControlsPanel panel(PageContext{}, true);
  panel.show();
  panel.resize(1000, 900);
  ASSERT_EQ(panel.columns(), 3);
  const int rebuilds = panel.rebuilds();
  panel.set_strip(false);  // unchanged: nothing
  panel.set_strip(true);
  EXPECT_EQ(panel.rebuilds(), rebuilds);  // deferred
  // The minimum width changes within the call, although the sections move later.
  EXPECT_EQ(panel.minimumWidth(), 1);
  panel.resize(1920, 300);  // the host's new size arrives first
  EXPECT_EQ(panel.columns(), 6);
  EXPECT_EQ(panel.rebuilds(), rebuilds + 1);
  // Runs the event loop so that the pending pass can fire; the resize has already laid out six
  // columns, which leaves it no change to make.
  QTest::qWait(20);  // the deferred pass finds nothing to do
  EXPECT_EQ(panel.rebuilds(), rebuilds + 1);

  // Two switches before the timer: at most one re-layout, for the final mode.
  panel.set_strip(false);
  // The final mode is the strip again and the width is still 1920, so six columns remain right and
  // the count does not rise.
  panel.set_strip(true);
  QTest::qWait(20);
  EXPECT_EQ(panel.rebuilds(), rebuilds + 1);
  // Leaving the strip at 1920 px brings the limit of three back, so this switch does cost a
  // rebuild, again only once the event loop runs.
  panel.set_strip(false);
  EXPECT_EQ(panel.minimumWidth(), ControlsPanel::SIDE_MIN_COMPACT);
  QTest::qWait(20);
  EXPECT_EQ(panel.columns(), 3);
  EXPECT_EQ(panel.rebuilds(), rebuilds + 2);
}

TEST(ControlsPanelParts, TileGridsKeepFullRowsOfTheirChoices) {
  std::vector<QAbstractButton*> buttons;
  for (int i = 0; i < 8; ++i) {
    auto* b = new QToolButton;
    b->setText(QStringLiteral("B%1").arg(i));
    // A fixed height makes the grid heights below exact, whatever the style or font.
    b->setFixedHeight(30);
    buttons.push_back(b);
  }
  TileGrid grid(buttons, {2, 4});
  // The choices come back widest first, whatever order they were given in.
  EXPECT_EQ(grid.choices(), (std::vector<int>{4, 2}));
  EXPECT_EQ(grid.columns(), 4);  // placed at the widest choice
  // Sweeps the widths in steps of 7 for one that gives a count outside the choices, such as 3,
  // which would leave the last row of eight buttons short.
  for (int w = 1; w <= 800; w += 7) {
    const int n = grid.columns_for(w);
    EXPECT_TRUE(n == 4 || n == 2) << w;
  }
  EXPECT_EQ(grid.columns_for(2000), 4);
  EXPECT_EQ(grid.columns_for(1), 2);
  // Eight buttons in 4 columns are 2 rows with one gap of 6, together 66; in 2 columns they are 4
  // rows with three gaps, together 138. Width 1 still takes the smallest choice although nothing
  // fits.
  EXPECT_EQ(grid.height_for(2000), 2 * 30 + 6);
  EXPECT_EQ(grid.height_for(1), 4 * 30 + 3 * 6);
  grid.show();
  grid.resize(1, 200);
  EXPECT_EQ(grid.columns(), 2);

  // With no buttons and no choices the grid falls back to one column and zero height, so its
  // column count is never 0.
  TileGrid none({}, {});
  EXPECT_EQ(none.choices(), (std::vector<int>{1}));
  EXPECT_EQ(none.height_for(500), 0);
}

TEST(ControlsPanelParts, AQuickTileKeepsItsSegmentsAtTheRightAndElidesItsText) {
  QuickTile tile(QStringLiteral("Airplane mode"), QStringLiteral("All radios off"), QStringLiteral("orange"),
                 QStringLiteral("airplane"));
  EXPECT_EQ(tile.minimumSizeHint(), QSize(226, 60));
  EXPECT_EQ(tile.sizeHint(), QSize(280, 60));
  EXPECT_EQ(tile.btn_on->toolTip(), QStringLiteral("Turn Airplane mode on"));
  EXPECT_EQ(tile.btn_off->accessibleName(), QStringLiteral("Turn Airplane mode off"));
  // Only the On segment carries the tone; on the Off segment the property is not set at all,
  // rather than set to an empty text.
  EXPECT_EQ(tile.btn_on->property("tone").toString(), QStringLiteral("orange"));
  EXPECT_FALSE(tile.btn_off->property("tone").isValid());
  for (int w : {400, 226, 150}) {
    tile.resize(w, 60);
    tile.show();
    QApplication::processEvents();
    // QRect::right() is left + width - 1, hence the extra 1 after the padding.
    EXPECT_EQ(tile.btn_off->geometry().right(), w - QuickTile::PAD - 1) << w;
    // The text starts at 56 and stops 8 px before the On segment. At a width of 150 this leaves
    // nothing, and the result is held at 0 instead of going negative.
    EXPECT_EQ(tile.text_width(), std::max(0, tile.btn_on->geometry().left() - 8 - 56)) << w;
  }
  EXPECT_EQ(tile.text_width(), 0);
}

// The context is empty, so the command fails, and the error line shows the label. The field is
// checked before any waiting: it is cleared by the press, not by the result.
TEST(ControlsPanelActions, SendClearsTheFieldAtOnceAndLabelsTheTextQuoted) {
  ControlsPanel panel(PageContext{}, true);
  QSignalSpy lines(&panel, &TabPage::log);
  panel.text_field()->setText(QStringLiteral("hello"));
  panel.button(QStringLiteral("Send"))->click();
  EXPECT_EQ(panel.text_field()->text(), QString());
  ASSERT_TRUE(wait_until([&] { return lines.count() == 1; }));
  // Only the start is compared, as the rest is the error's own text.
  EXPECT_TRUE(lines.at(0).at(0).toString().startsWith(QStringLiteral("[ERROR] type 'hello': ")))
      << lines.at(0).at(0).toString().toStdString();

  // Empty fields send and open nothing; blanks alone are no address.
  panel.button(QStringLiteral("Send"))->click();
  panel.url_field()->setText(QStringLiteral("   "));
  panel.button(QStringLiteral("Open URL"))->click();
  panel.button(QStringLiteral("Web search"))->click();
  QTest::keyClick(panel.url_field(), Qt::Key_Return);
  // Gives a wrongly queued command time to report; without the wait the unchanged count would
  // prove little.
  QTest::qWait(50);
  EXPECT_EQ(lines.count(), 1);
}

// The dispatcher has one waiting place besides the running command. A first command held at the
// gate and a second one in that place make the panel's press the one too many.
TEST(ControlsPanelActions, AFullQueueRefusesThePressWithTheDispatchersText) {
  DeviceCommandDispatcher dispatcher(1);
  std::mutex gate;
  std::unique_lock<std::mutex> hold(gate);
  std::atomic<bool> running{false};
  dispatcher.submit([&] {
    running = true;
    const std::lock_guard<std::mutex> wait(gate);
  });
  // The first command must have left the queue before the second is submitted; otherwise it would
  // still hold the only place and the second would be refused instead of the press.
  ASSERT_TRUE(wait_until([&] { return running.load(); }));
  dispatcher.submit([] {});  // fills the one waiting place
  ControlsPanel panel(PageContext{.dispatcher = &dispatcher}, true);
  QSignalSpy lines(&panel, &TabPage::log);
  panel.button(QStringLiteral("Back"))->click();
  // No wait is needed, since the refusal is logged within the click.
  ASSERT_EQ(lines.count(), 1);
  EXPECT_EQ(lines.at(0).at(0).toString(),
            QStringLiteral("[ERROR] Back: device command queue is full; wait for the device to catch up"));
  // The gate opens before the dispatcher stops, or the first command would never end and the wait
  // below would time out. That wait also matters for lifetime: the gate and the flag are destroyed
  // before the dispatcher, and the command refers to both.
  hold.unlock();
  panel.close_panel();  // a given dispatcher is its owner's to stop
  EXPECT_FALSE(dispatcher.stopping());
  dispatcher.stop();
  ASSERT_TRUE(dispatcher.wait(5000));
}

TEST(ControlsPanelActions, ClosingStopsOnlyADispatcherThePanelMade) {
  ControlsPanel own(PageContext{}, true);
  // An empty context makes the panel create its own dispatcher, which it gives up when closed. The
  // second close must find nothing left to do.
  QPointer<DeviceCommandDispatcher> made = own.dispatcher();
  ASSERT_TRUE(made);
  QSignalSpy lines(&own, &TabPage::log);
  own.close_panel();
  own.close_panel();
  EXPECT_EQ(own.dispatcher(), nullptr);
  // A press after closing is still answered, at once and with an error line, although the panel
  // has no dispatcher any more.
  own.button(QStringLiteral("Home"))->click();
  ASSERT_EQ(lines.count(), 1);
  EXPECT_EQ(lines.at(0).at(0).toString(), QStringLiteral("[ERROR] Home: device command queue is closing"));
}

// ---------------------------------------------------------------- on the simulated head unit

class ControlsOnDevice : public velmora::test::SimDeviceTest {};

// Records can arrive from worker threads, so the list is guarded. Readers must take the same
// mutex, which the hotspot test also uses for its own trace.
struct Captured : log::Sink {
  void write(const log::Record& record) override {
    const std::lock_guard<std::mutex> lock(mutex);
    messages.push_back(record.message);
  }
  std::mutex mutex;
  QStringList messages;
};

// Builds a compact panel that is not on a tab. The function supplies the picked display; an empty
// one means there is no picker.
std::unique_ptr<ControlsPanel> make_controls(const PageContext& p, std::function<std::optional<long long>()> d) {
  return std::make_unique<ControlsPanel>(p, true, false, std::move(d));
}

// An empty spy gives an empty text, because last() on an empty list is not allowed.
QString last_line(const QSignalSpy& spy) { return spy.isEmpty() ? QString() : spy.last().at(0).toString(); }

TEST_F(ControlsOnDevice, QuickSettingsFallBackAndNoLineCarriesTheHotspotPassword) {
  auto records = std::make_shared<Captured>();
  // The logger is shared by name across the process, so the sink is removed again at the end of
  // the test.
  log::Logger::get("velmora").add_sink(records);
  std::optional<long long> display;
  test::PageRig<ControlsPanel> rig(
      sim(), "headunit", [&](const PageContext& p) { return make_controls(p, [&display] { return display; }); });
  QStringList trace;
  // The callback keeps a reference to the trace, which is destroyed before the rig, so it has to
  // be cleared before the test returns.
  rig.context().handler->set_log_callback([&trace, &records](const QString& line) {
    const std::lock_guard<std::mutex> lock(records->mutex);
    trace << line;
  });
  ControlsPanel& panel = rig.page();
  QSignalSpy lines(&panel, &TabPage::log);

  panel.quick_tile(QStringLiteral("Wi-Fi"))->btn_on->click();
  ASSERT_TRUE(wait_until([&] { return lines.count() == 1; }, 20000));
  EXPECT_EQ(last_line(lines), QStringLiteral("[OK] Wi-Fi on: ok (cmd wifi)"));
  // The journal proves that svc wifi reached the device, and the "(cmd wifi)" in the line tells
  // which route worked in the end. Together they show the fallback.
  bool refused = false;
  for (const auto& j : rig.device().journal())
    if (j.source == "tool" && j.argv.size() >= 3 && j.argv[0] == "svc" && j.argv[1] == "wifi") refused = true;
  EXPECT_TRUE(refused) << "svc wifi was not tried first";

  panel.quick_tile(QStringLiteral("Hotspot"))->btn_on->click();
  ASSERT_TRUE(wait_until([&] { return lines.count() == 2; }, 30000));
  // The password is read from the command the device received: argument 4 is "wpa2" and argument 5
  // the password. If there were several such calls, the last one counts.
  std::string password;
  for (const auto& j : rig.device().journal())
    if (j.source == "tool" && j.argv.size() >= 6 && j.argv[2] == "start-softap" && j.argv[4] == "wpa2")
      password = j.argv[5];
  // Must hold before the searches below, since every string contains the empty string.
  ASSERT_FALSE(password.empty()) << "the head unit never received a password";
  const QString secret = QString::fromStdString(password);
  // The level is left open; what matters is that the line belongs to the hotspot and does not hold
  // the password.
  EXPECT_TRUE(last_line(lines).contains(QStringLiteral("] Hotspot on"))) << last_line(lines).toStdString();
  for (const auto& l : lines) EXPECT_FALSE(l.at(0).toString().contains(secret)) << l.at(0).toString().toStdString();
  {
    const std::lock_guard<std::mutex> lock(records->mutex);
    for (const QString& t : trace) EXPECT_FALSE(t.contains(secret)) << t.toStdString();
    for (const QString& m : records->messages) EXPECT_FALSE(m.contains(secret)) << m.toStdString();
  }
  rig.context().handler->set_log_callback({});
  log::Logger::get("velmora").remove_sink(records);
}

TEST_F(ControlsOnDevice, TypedTextStaysLiteralAndOnlyInputCarriesThePickedDisplay) {
  std::optional<long long> display;
  // Every thread the display was read on: the UI thread only, at the press.
  std::mutex read_mutex;
  std::vector<QThread*> read_on;
  test::PageRig<ControlsPanel> rig(sim(), "headunit", [&](const PageContext& p) {
    return make_controls(p, [&display, &read_mutex, &read_on] {
      std::lock_guard lock(read_mutex);
      read_on.push_back(QThread::currentThread());
      return display;
    });
  });
  ControlsPanel& panel = rig.page();
  QSignalSpy lines(&panel, &TabPage::log);
  // Reads the journal anew at each call and keeps only the runs of input, so two calls can be
  // compared by size.
  auto input_calls = [&] {
    std::vector<std::vector<std::string>> out;
    for (const auto& j : rig.device().journal())
      if (j.source == "tool" && !j.argv.empty() && j.argv[0] == "input") out.push_back(j.argv);
    return out;
  };

  // Holds a quote, a separator, a command substitution and a literal %s, each of which would
  // change or vanish if a shell or input interpreted it.
  const QString typed = QStringLiteral("a'b;$(id) %s");
  panel.text_field()->setText(typed);
  QTest::keyClick(panel.text_field(), Qt::Key_Return);
  EXPECT_EQ(panel.text_field()->text(), QString());
  ASSERT_TRUE(wait_until([&] { return lines.count() == 1; }, 20000));
  // The label switches to double quotes because the text itself holds a single quote; the plain x
  // further down gets single ones.
  EXPECT_EQ(last_line(lines), QStringLiteral("[OK] type \"a'b;$(id) %s\""));
  auto calls = input_calls();
  ASSERT_FALSE(calls.empty());
  // The text may be sent in several calls, so the last arguments are joined before the search.
  std::string sent;
  for (const auto& argv : calls) {
    ASSERT_GE(argv.size(), 3u);
    EXPECT_EQ(argv[1], "text");
    EXPECT_EQ(std::find(argv.begin(), argv.end(), "-d"), argv.end());
    sent += argv.back();
  }
  // A blank reaches `input` as its "%s"; everything else is literal.
  EXPECT_NE(sent.find("a'b;$(id)"), std::string::npos) << sent;

  display = 2;
  // Marks where the calls of the second half begin, so the typed text above, sent without a
  // display, is not judged again.
  const std::size_t before = input_calls().size();
  panel.button(QStringLiteral("Back"))->click();
  panel.text_field()->setText(QStringLiteral("x"));
  panel.button(QStringLiteral("Send"))->click();
  panel.button(QStringLiteral("Play / pause"))->click();
  {
    // The screen moves to the default display before the commands ran:
    // they still go to display 2, the one shown at the press.
    std::lock_guard lock(read_mutex);
    display.reset();
  }
  // One line from the typed text and one for each of the three presses make four.
  ASSERT_TRUE(wait_until([&] { return lines.count() == 4; }, 20000));
  {
    std::lock_guard lock(read_mutex);
    EXPECT_FALSE(read_on.empty());
    for (QThread* t : read_on) EXPECT_EQ(t, qApp->thread()) << "the display was read off the UI thread";
  }
  EXPECT_EQ(lines.at(1).at(0).toString(), QStringLiteral("[OK] Back"));
  EXPECT_EQ(lines.at(2).at(0).toString(), QStringLiteral("[OK] type 'x'"));
  calls = input_calls();
  ASSERT_GT(calls.size(), before);
  int with_display = 0;
  for (std::size_t i = before; i < calls.size(); ++i) {
    const auto& argv = calls[i];
    const auto d = std::find(argv.begin(), argv.end(), "-d");
    // The play/pause key may be sent as its number, 85, or by name; either form marks the call
    // that must go without a display.
    const bool media = std::find(argv.begin(), argv.end(), "85") != argv.end() ||
                       std::find(argv.begin(), argv.end(), "KEYCODE_MEDIA_PLAY_PAUSE") != argv.end();
    if (media) {
      EXPECT_EQ(d, argv.end()) << "the media key carried a display";
    } else {
      // Both positions are asserted before the value is read, as a trailing "-d" would leave
      // nothing to dereference.
      ASSERT_NE(d, argv.end());
      ASSERT_NE(d + 1, argv.end());
      EXPECT_EQ(*(d + 1), "2");
      ++with_display;
    }
  }
  // Back and the typed x make one call each. The count also catches the case where the loop met
  // nothing but media keys.
  EXPECT_EQ(with_display, 2);
}

TEST_F(ControlsOnDevice, BatteryOpensTheReportViewerWithTheDevicesText) {
  test::PageRig<ControlsPanel> rig(sim(), "headunit", [&](const PageContext& p) { return make_controls(p, {}); });
  ControlsPanel& panel = rig.page();
  QSignalSpy lines(&panel, &TabPage::log);
  QString title, text;
  // The report opens as a modal dialog once the device has answered. The timer looks for it every
  // 20 ms, copies its texts while it is still open and then dismisses it.
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<ReportDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    title = dialog->windowTitle();
    // Raw text and summary are joined, so the word looked for below may stand in either.
    text = dialog->raw() + dialog->summary();
    dialog->reject();
  });
  closer.start(20);
  panel.button(QStringLiteral("Battery"))->click();
  ASSERT_EQ(lines.count(), 1);
  EXPECT_EQ(lines.at(0).at(0).toString(), QStringLiteral("[INFO] Battery…"));
  ASSERT_TRUE(wait_until([&] { return !title.isEmpty(); }, 20000));
  EXPECT_TRUE(title.contains(QStringLiteral("Battery"))) << title.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("level"))) << text.toStdString();
  // Success adds no second line: the report itself is the result.
  EXPECT_EQ(lines.count(), 1);
}

TEST(ControlsPanelActions, AFailedBatteryReadLogsOnlyTheError) {
  ControlsPanel panel(PageContext{}, true);
  QSignalSpy lines(&panel, &TabPage::log);
  panel.button(QStringLiteral("Battery"))->click();
  // Without a device the read fails, which adds an error line to the one logged at the press.
  ASSERT_TRUE(wait_until([&] { return lines.count() == 2; }));
  EXPECT_EQ(lines.at(0).at(0).toString(), QStringLiteral("[INFO] Battery…"));
  EXPECT_TRUE(lines.at(1).at(0).toString().startsWith(QStringLiteral("[ERROR] Battery: ")));
  // Leaves time for a dialog that opened late, so its absence is checked after the failure has
  // been fully handled.
  QTest::qWait(50);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
}  // namespace velmora::gui
