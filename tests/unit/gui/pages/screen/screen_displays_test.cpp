// The screen panel's displays (screen_displays.h): on their own, with only
// their parts and no panel, a scan fills the picker from the device's answer
// and a display chosen in the picker moves the screen unless a recording
// refuses; in the panel, on a real handler (Debian's adb with the simulated
// devices, the stand-in scrcpy), the
// "Device displays" manager scans by itself when it has no list, says what
// the scan found or why it failed and gives its Refresh back either way; its
// Start and Record act on their row's display; a display chosen in the
// picker during a recording that one scrcpy makes is refused and the
// recording's display comes back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <memory>

#include "support/gui/event_wait.h"
#include "support/gui/page_rig.h"
#include "support/gui/screen_panel_rig.h"
#include "support/gui/scripted_prompter.h"
#include "velmora/core/handler.h"
#include "velmora/gui/pages/screen/display_picker.h"
#include "velmora/gui/pages/screen/display_selection.h"
#include "velmora/gui/pages/screen/mirror_panel.h"
#include "velmora/gui/pages/screen/options_popover.h"
#include "velmora/gui/pages/screen/screen_displays.h"
#include "velmora/gui/pages/screen/screen_options.h"
#include "velmora/gui/pages/screen/screen_toolbar.h"
#include "velmora/gui/pages/screen/video_surface.h"

namespace velmora::gui {
namespace {

using test::count_of;
using test::lines_of;
using test::PageRig;
using test::wait_until;

// The open manager's parts: the table, the status line and Refresh.
struct Manager {
  QDialog* dialog = nullptr;
  QTableWidget* table = nullptr;
  QLabel* status = nullptr;
  QPushButton* refresh = nullptr;

  static Manager find() {
    Manager m;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* d = qobject_cast<QDialog*>(w);
      if (d && d->objectName() == QStringLiteral("displayManager") && d->isVisible()) m.dialog = d;
    }
    if (!m.dialog) return m;
    m.table = m.dialog->findChild<QTableWidget*>(QStringLiteral("displayTable"));
    // The status line is the hint line that is not word-wrapped.
    for (QLabel* l : m.dialog->findChildren<QLabel*>(QStringLiteral("mutedHint")))
      if (!l->wordWrap()) m.status = l;
    for (QPushButton* b : m.dialog->findChildren<QPushButton*>())
      if (b->text() == QStringLiteral("⟳ Refresh displays")) m.refresh = b;
    return m;
  }
  // The row of "Display `id`", or -1.
  int row_of(long long id) const {
    for (int r = 0; r < table->rowCount(); ++r)
      if (table->item(r, 0)->text().startsWith(QStringLiteral("Display %1").arg(id))) return r;
    return -1;
  }
  QString state_of(long long id) const {
    const int r = row_of(id);
    return r < 0 ? QString() : table->item(r, 2)->text();
  }
  void press(long long id, const QString& text) const {
    const int r = row_of(id);
    ASSERT_GE(r, 0);
    for (QPushButton* b : table->cellWidget(r, 3)->findChildren<QPushButton*>())
      if (b->text() == text) {
        b->click();
        return;
      }
    FAIL() << "no " << text.toStdString() << " in the row of display " << id;
  }
};

// The picker's entry of display `id` (display 0 is the entry without data).
int entry_of(QComboBox* picker, long long id) {
  for (int i = 0; i < picker->count(); ++i) {
    const QVariant data = picker->itemData(i);
    if (id == 0 ? !data.isValid() : data.isValid() && data.toLongLong() == id) return i;
  }
  return -1;
}

long long shown_id(QComboBox* picker) {
  const QVariant data = picker->currentData();
  return data.isValid() ? data.toLongLong() : 0;
}

// ---------------------------------------------------------------- on its own

// The displays collaborator with only the parts it is given: a toolbar with
// its picker's selection, the Options popover, a video surface and the two
// flags; its gate answers `refuse` and notes what it was asked. No panel.
class DisplaysParts : public QWidget {
 public:
  explicit DisplaysParts(const PageContext& context)
      : options_(false, true, false), toolbar_(new ScreenToolbar(this, &options_)) {
    selection_ = std::make_unique<DisplaySelection>(toolbar_->picker());
    popover_ = new OptionsPopover(
        &options_, toolbar_->options_button(), [] { return 5; }, this);
    surface_ = std::make_unique<VideoSurface>(new QWidget(this), automotive_);
    displays_ = std::make_unique<ScreenDisplays>(
        context.handler, *selection_, *toolbar_, *popover_, surface_, automotive_, closing_,
        [this](const QString& message, bool restore) {
          gate_asked.append(message + (restore ? QStringLiteral(" (restore)") : QString()));
          return refuse;
        },
        *this);
    QObject::connect(displays_.get(), &ScreenDisplays::log, this, [this](const QString& l) { lines.append(l); });
    QObject::connect(displays_.get(), &ScreenDisplays::displays_changed, this,
                     [this](const DisplayList& list) { changes.push_back(list); });
    QObject::connect(displays_.get(), &ScreenDisplays::moved, this, [this](long long id) { moves.push_back(id); });
  }
  ~DisplaysParts() override { close_panel(); }
  void close_panel() {
    closing_ = true;
    displays_->close();
  }

  ScreenDisplays& displays() { return *displays_; }
  ScreenToolbar& toolbar() { return *toolbar_; }
  DisplaySelection& selection() { return *selection_; }

  bool refuse = false;
  QStringList gate_asked;
  QStringList lines;
  std::vector<DisplayList> changes;
  std::vector<long long> moves;

 private:
  ScreenOptions options_;
  bool automotive_ = false;
  bool closing_ = false;
  ScreenToolbar* toolbar_;
  std::unique_ptr<DisplaySelection> selection_;
  OptionsPopover* popover_ = nullptr;
  std::unique_ptr<VideoSurface> surface_;
  std::unique_ptr<ScreenDisplays> displays_;
};

class DisplaysOnTheirOwn : public velmora::test::SimDeviceTest {};

// A loud scan of the simulated head unit fills the picker with every display
// it answered, says so, and a second scan asked while it runs is refused.
TEST_F(DisplaysOnTheirOwn, AScanFillsThePickerFromTheDevicesAnswer) {
  PageRig<DisplaysParts> rig(sim(), "headunit",
                             [](const PageContext& c) { return std::make_unique<DisplaysParts>(c); });
  DisplaysParts& parts = rig.page();
  parts.displays().refresh(false);
  EXPECT_TRUE(parts.displays().scanning());
  parts.displays().refresh(false);
  ASSERT_TRUE(wait_until([&] { return !parts.changes.empty(); }, 20000)) << parts.lines.join('\n').toStdString();
  const DisplayList& found = parts.changes.front();
  ASSERT_GE(found.size(), 3u);
  EXPECT_FALSE(parts.displays().scanning());
  EXPECT_EQ(parts.selection().displays(), found);
  QComboBox* picker = parts.toolbar().picker();
  EXPECT_EQ(picker->count(), static_cast<int>(found.size()));
  for (long long id : {0LL, 2LL, 3LL}) EXPECT_GE(entry_of(picker, id), 0) << id;
  EXPECT_EQ(parts.lines, (QStringList{QStringLiteral("[INFO] Listing displays…"),
                                      QStringLiteral("[INFO] Display scan is already running."),
                                      QStringLiteral("[OK] %1 display(s) found").arg(found.size())}));
  rig.close();
}

// A display chosen in the picker moves the screen to it; while the gate
// refuses, the choice asks it to restore the selection and nothing moves.
TEST(DisplaysWithoutADevice, APickMovesTheScreenUnlessTheRecordingGateRefuses) {
  DisplaysParts parts{PageContext{}};
  DisplayInfo main;
  main.size = QStringLiteral("1920x1080");
  DisplayInfo cluster;
  cluster.id = 2;
  cluster.size = QStringLiteral("1920x720");
  parts.displays().accept({main, cluster}, true);
  ASSERT_EQ(parts.changes.size(), 1u);
  EXPECT_EQ(parts.lines, QStringList{QStringLiteral("[OK] 2 display(s) found")});
  QComboBox* picker = parts.toolbar().picker();
  const int at = entry_of(picker, 2);
  ASSERT_GE(at, 0);

  parts.displays().picker_activated(at);
  EXPECT_EQ(parts.moves, std::vector<long long>{2});
  EXPECT_EQ(parts.selection().current_id(), std::optional<long long>(2));
  const QString why = QStringLiteral("Stop the current recording before changing displays.");
  EXPECT_EQ(parts.gate_asked, QStringList{why + QStringLiteral(" (restore)")});

  parts.refuse = true;
  parts.displays().picker_activated(entry_of(picker, 0));
  EXPECT_EQ(parts.moves, std::vector<long long>{2});
  EXPECT_EQ(parts.selection().current_id(), std::optional<long long>(2));
  EXPECT_EQ(parts.gate_asked.size(), 2);
}

// ---------------------------------------------------------------- in the panel

class DisplaysOnDevice : public test::StandInScrcpyTest {};

TEST_F(DisplaysOnDevice, TheManagerWithoutAListScansItselfAndEachScanFillsItAndGivesRefreshBack) {
  auto r = rig("phone-dual");
  MirrorPanel& panel = r->page();
  QSignalSpy lines(&panel, &MirrorPanel::log);
  QSignalSpy changed(&panel, &MirrorPanel::displays_changed);
  panel.show_display_manager();
  Manager m = Manager::find();
  ASSERT_NE(m.dialog, nullptr);
  ASSERT_NE(m.table, nullptr);
  ASSERT_NE(m.status, nullptr);
  ASSERT_NE(m.refresh, nullptr);
  EXPECT_EQ(m.status->text(), QStringLiteral("Querying device displays…"));
  EXPECT_FALSE(m.refresh->isEnabled());
  // Until the list comes, one row stands for the main display.
  ASSERT_EQ(m.table->rowCount(), 1);
  EXPECT_EQ(m.table->item(0, 0)->text(), QStringLiteral("Display 0 (Primary)"));
  EXPECT_EQ(m.table->item(0, 1)->text(), QStringLiteral("primary"));
  EXPECT_EQ(m.table->item(0, 2)->text(), QStringLiteral("Active"));

  ASSERT_TRUE(wait_until([&] { return changed.count() == 1; }, 20000)) << lines_of(lines).join('\n').toStdString();
  EXPECT_EQ(m.status->text(), QStringLiteral("Found 2 display(s)"));
  EXPECT_TRUE(m.refresh->isEnabled());
  ASSERT_EQ(m.table->rowCount(), 2);
  const long long second = panel.displays()[1].id;
  EXPECT_EQ(m.state_of(0), QStringLiteral("Active"));
  EXPECT_EQ(m.state_of(second), QStringLiteral("Available"));
  EXPECT_EQ(count_of(lines_of(lines), QStringLiteral("[INFO] Listing displays…")), 1);

  // The row of the display the picker shows is the active one, from the
  // next scan on.
  QComboBox* picker = panel.toolbar()->picker();
  picker->setCurrentIndex(entry_of(picker, second));
  m.refresh->click();
  EXPECT_FALSE(m.refresh->isEnabled());
  EXPECT_EQ(m.status->text(), QStringLiteral("Querying device displays…"));
  ASSERT_TRUE(wait_until([&] { return changed.count() == 2; }, 20000)) << lines_of(lines).join('\n').toStdString();
  EXPECT_EQ(m.status->text(), QStringLiteral("Found 2 display(s)"));
  EXPECT_TRUE(m.refresh->isEnabled());
  EXPECT_EQ(m.state_of(0), QStringLiteral("Available"));
  EXPECT_EQ(m.state_of(second), QStringLiteral("Active"));
}

// A scan that fails (adb lists no display and scrcpy cannot reach the
// device) says why in the manager and the log, and the manager keeps its
// row and gives Refresh back.
TEST_F(DisplaysOnDevice, AFailedScanSaysWhyInTheManagerAndTheLog) {
  const std::string profile = velmora::test::SimFixture::profile_with_faults(
      "phone",
      nlohmann::json::array({{{"match", "get-displays|dumpsys display"}, {"exit_code", 1}, {"err", "display: gone"}}}));
  qputenv("FAKESCRCPY_MODE", "adb-unreachable");
  auto r = rig(profile);
  MirrorPanel& panel = r->page();
  QSignalSpy lines(&panel, &MirrorPanel::log);
  QSignalSpy failed(&panel, &MirrorPanel::displays_failed);
  panel.show_display_manager();
  Manager m = Manager::find();
  ASSERT_NE(m.status, nullptr);
  ASSERT_TRUE(wait_until([&] { return failed.count() == 1; }, 40000)) << lines_of(lines).join('\n').toStdString();
  const QString error = failed[0][0].toString();
  EXPECT_TRUE(error.startsWith(QStringLiteral("scrcpy could not list displays"))) << error.toStdString();
  EXPECT_EQ(m.status->text(), QStringLiteral("Display query error: ") + error);
  EXPECT_TRUE(m.refresh->isEnabled());
  EXPECT_EQ(m.table->rowCount(), 1);
  EXPECT_TRUE(lines_of(lines).contains(QStringLiteral("[ERROR] displays: ") + error))
      << lines_of(lines).join('\n').toStdString();
  EXPECT_TRUE(panel.displays().empty());
}

// The manager's Start mirrors its row's display and makes it the shown one;
// its Record asks for a file of that display, the display already chosen.
TEST_F(DisplaysOnDevice, TheManagersStartAndRecordActOnTheirRowsDisplay) {
  auto r = rig("headunit");
  MirrorPanel& panel = r->page();
  test::ScriptedPrompter prompts;
  QSignalSpy lines(&panel, &MirrorPanel::log);
  QSignalSpy changed(&panel, &MirrorPanel::displays_changed);
  QSignalSpy ready(&panel, &MirrorPanel::screen_ready);
  panel.refresh_displays(true);
  ASSERT_TRUE(wait_until([&] { return changed.count() == 1; }, 20000)) << lines_of(lines).join('\n').toStdString();
  QComboBox* picker = panel.toolbar()->picker();
  ASSERT_EQ(shown_id(picker), 0);

  panel.show_display_manager();
  Manager m = Manager::find();
  ASSERT_NE(m.table, nullptr);
  m.press(2, QStringLiteral("▶ Start"));
  EXPECT_FALSE(m.dialog->isVisible());
  EXPECT_EQ(shown_id(picker), 2);
  ASSERT_TRUE(wait_until([&] { return ready.count() == 1; }, 20000)) << lines_of(lines).join('\n').toStdString();
  const QStringList argv = launches().argv(0);
  const int at = argv.indexOf(QStringLiteral("--display-id"));
  ASSERT_GE(at, 0) << argv.join(' ').toStdString();
  EXPECT_EQ(argv.value(at + 1), QStringLiteral("2"));
  panel.stop();
  ASSERT_TRUE(wait_until([&] { return !panel.is_active(); }, 15000));

  panel.show_display_manager();
  m = Manager::find();
  ASSERT_NE(m.table, nullptr);
  EXPECT_EQ(m.state_of(2), QStringLiteral("Active"));
  EXPECT_EQ(m.state_of(0), QStringLiteral("Available"));
  prompts.push_path(QString());  // the file dialog cancelled
  m.press(3, QStringLiteral("Record"));
  ASSERT_EQ(prompts.asked.size(), 1u);
  EXPECT_EQ(prompts.asked.front().title, QStringLiteral("Record Display 3 to…"));
  EXPECT_TRUE(prompts.asked.front().options.join(' ').contains(QStringLiteral("recording-disp3-")))
      << prompts.asked.front().options.join(' ').toStdString();
  EXPECT_EQ(shown_id(picker), 3);
  EXPECT_FALSE(panel.recorder()->recording());
  EXPECT_EQ(launches().all().size(), 1u);
}

// While one scrcpy shows and records a display, another display chosen in
// the picker is refused, and the picker goes back to the recorded display.
TEST_F(DisplaysOnDevice, APickDuringAnIntegratedRecordingIsRefusedAndTheRecordedDisplayComesBack) {
  modes({QStringLiteral("no-marker"), QStringLiteral("no-marker")});
  auto r = rig("headunit");
  MirrorPanel& panel = r->page();
  test::ScriptedPrompter prompts;
  QSignalSpy lines(&panel, &MirrorPanel::log);
  QSignalSpy changed(&panel, &MirrorPanel::displays_changed);
  panel.refresh_displays(true);
  ASSERT_TRUE(wait_until([&] { return changed.count() == 1; }, 20000)) << lines_of(lines).join('\n').toStdString();
  QComboBox* picker = panel.toolbar()->picker();
  const int cluster = entry_of(picker, 2);
  ASSERT_GE(cluster, 0);
  picker->setCurrentIndex(cluster);
  Q_EMIT picker->activated(cluster);
  panel.start();
  ASSERT_TRUE(wait_until([&] { return panel.session() && launches().all().size() == 1 && modes_left() == 1; }, 20000));
  prompts.push_path(dir_.path() + "/cluster.mp4");
  panel.toggle_record();
  ASSERT_EQ(panel.recorder()->mode(), RecordingMode::Integrated);
  ASSERT_EQ(panel.recorder()->display(), std::optional<long long>(2));

  const int main_entry = entry_of(picker, 0);
  picker->setCurrentIndex(main_entry);
  Q_EMIT picker->activated(main_entry);
  EXPECT_EQ(panel.status()->text(), QStringLiteral("Stop the current recording before changing displays."));
  EXPECT_EQ(shown_id(picker), 2);
  EXPECT_EQ(panel.recorder()->mode(), RecordingMode::Integrated);
}

}  // namespace
}  // namespace velmora::gui
