// The screen panel's captures (screen_captures.h): Record and Screenshot.
// On Debian's adb with the simulated devices: a second Record is refused
// while one runs, and Record while the last one is still being saved says
// so; on a wall tile a recording's outcome, saved or refused, is said in
// the tile's status line and never in a box. On the stand-in adb: one
// screenshot at a time, the file getting its extension whatever its name,
// a cancelled file dialog taking nothing, and on a tile a failed screenshot
// said in the status line as the device wrote it. On their own, from
// their parts and without a panel: a recording's failure said in a box or,
// on a tile, as a notice, and a screenshot saved under a hostile name.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "support/gui/event_wait.h"
#include "support/gui/page_rig.h"
#include "support/gui/screen_panel_rig.h"
#include "support/gui/scripted_prompter.h"
#include "velmora/config.h"
#include "velmora/core/handler.h"
#include "velmora/gui/pages/screen/display_selection.h"
#include "velmora/gui/pages/screen/mirror_panel.h"
#include "velmora/gui/pages/screen/mirror_session.h"
#include "velmora/gui/pages/screen/screen_captures.h"
#include "velmora/gui/pages/screen/screen_options.h"
#include "velmora/gui/pages/screen/screen_recorder.h"
#include "velmora/gui/pages/screen/screen_toolbar.h"

namespace velmora::gui {
namespace {

using test::count_of;
using test::lines_of;
using test::PageRig;
using test::wait_until;

DisplayInfo main_display() {
  DisplayInfo d;
  d.id = 0;
  d.size = QStringLiteral("1920x720");
  return d;
}

// The questions asked but the file dialogs: "title: text".
QStringList boxes(const test::ScriptedPrompter& prompts) {
  QStringList out;
  for (const auto& a : prompts.asked)
    if (a.kind != QLatin1String("save_file")) out << a.title + ": " + a.text;
  return out;
}

// Whether the device's recorder has written video past the file's header
// (a recording stopped before that saves no data).
bool device_recording_has_video(const velmora::test::SimDevice& device) {
  // The device's /sdcard links to this (inside the device's root).
  const QDir sdcard(QString::fromStdString(device.sandbox() + "/storage/emulated/0"));
  for (const QFileInfo& f : sdcard.entryInfoList({QStringLiteral("velmora_rec_*.mp4")}, QDir::Files))
    if (f.size() > 24) return true;
  return false;
}

int file_dialogs(const test::ScriptedPrompter& prompts) {
  int n = 0;
  for (const auto& a : prompts.asked)
    if (a.kind == QLatin1String("save_file")) ++n;
  return n;
}

// ---------------------------------------------------------------- on their own

// The captures with only the parts they are given: a session, a recorder, a
// selection (fixed on a tile), a toolbar and the flag; what they tell is
// noted in order. No panel.
class CapturesParts : public QWidget {
 public:
  explicit CapturesParts(std::shared_ptr<ADBHandler> handler)
      : options_(false, true, false),
        session_(new MirrorSession(handler, this)),
        toolbar_(new ScreenToolbar(this, &options_)),
        selection_(toolbar_->picker()),
        recorder_(new ScreenRecorder(
            handler, session_, &selection_, &options_, QStringLiteral("parts"),
            [] { return std::optional<long long>(); }, this)),
        captures_(
            handler, *session_, *recorder_, selection_, *toolbar_, closing_, [] { return std::optional<long long>(); },
            [this] {
              told.append(QStringLiteral("released"));
              return std::optional<WindowSystem::Handle>();
            },
            *this) {
    QObject::connect(&captures_, &ScreenCaptures::log, this, [this](const QString& l) { lines.append(l); });
    QObject::connect(&captures_, &ScreenCaptures::notice, this,
                     [this](const QString& t) { told.append("notice " + t); });
    QObject::connect(&captures_, &ScreenCaptures::record_notice_cleared, this,
                     [this] { told.append(QStringLiteral("record line cleared")); });
    QObject::connect(&captures_, &ScreenCaptures::buttons_changed, this,
                     [this] { told.append(QStringLiteral("buttons")); });
    QObject::connect(&captures_, &ScreenCaptures::focus_back, this, [this](bool direct) {
      told.append(direct ? QStringLiteral("focus now") : QStringLiteral("focus"));
    });
  }
  ~CapturesParts() override {
    closing_ = true;
    captures_.close_shots();
  }
  void make_tile() { selection_.fix(main_display()); }

  ScreenCaptures& captures() { return captures_; }
  QToolButton* shot_button() const { return toolbar_->shot_button(); }

  QStringList told;
  QStringList lines;

 private:
  bool closing_ = false;
  ScreenOptions options_;
  MirrorSession* session_;
  ScreenToolbar* toolbar_;
  DisplaySelection selection_;
  ScreenRecorder* recorder_;
  ScreenCaptures captures_;
};

// A recording's failure is said in a warning box, or on a wall tile as a
// notice and never in a box; the command goes to the log only; the buttons
// refresh, the recording's line goes and the keyboard comes back once the
// box is gone.
TEST(CapturesOnTheirOwn, ARecordingsFailureIsABoxOrOnATileANotice) {
  for (const bool tile : {false, true}) {
    SCOPED_TRACE(tile ? "tile" : "panel");
    test::ScriptedPrompter prompts;
    CapturesParts parts(nullptr);
    if (tile) parts.make_tile();
    parts.captures().record_failed(QStringLiteral("disk <b>full</b>"), QStringLiteral("screenrecord --x"));
    EXPECT_EQ(parts.lines,
              QStringList{QStringLiteral("[ERROR] recording: disk <b>full</b> (command: screenrecord --x)")});
    QStringList told = {QStringLiteral("buttons"), QStringLiteral("record line cleared")};
    if (tile) told << QStringLiteral("notice Recording failed: disk <b>full</b>");
    EXPECT_EQ(parts.told, told);
    if (tile) {
      EXPECT_TRUE(boxes(prompts).isEmpty()) << boxes(prompts).join('\n').toStdString();
    } else {
      EXPECT_EQ(boxes(prompts), QStringList{QStringLiteral("Recording: Recording failed:\ndisk <b>full</b>")});
    }
    ASSERT_TRUE(wait_until([&] { return parts.told.contains(QStringLiteral("focus")); }, 5000))
        << parts.told.join('\n').toStdString();
    // No recording runs: a change of display is not refused.
    EXPECT_FALSE(parts.captures().recording_blocks(QStringLiteral("refused"), true));
    EXPECT_EQ(parts.told.size(), told.size() + 1);
  }
}

// A screenshot of the stand-in adb under a hostile name: the Screenshot
// button is off while it runs, the file gets its extension in the folder
// asked for, and the saved box says so.
TEST(CapturesOnTheirOwn, AScreenshotIsSavedUnderItsHostileNameAndTheButtonComesBack) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  test::ScriptedPrompter prompts;
  {
    CapturesParts parts(test::screencap_stand_in(dir, {{"stdout_file", "capture"}, {"exit_code", 0}}, FAKEADB_PATH));
    const QString name = dir.filePath(QStringLiteral("-shot; $(touch gone) 'q\" <b>x</b>\nz"));
    prompts.push_path(name);
    parts.captures().take_screenshot(std::nullopt);
    EXPECT_FALSE(parts.shot_button()->isEnabled());
    EXPECT_TRUE(parts.captures().shooting());
    ASSERT_TRUE(wait_until([&] { return parts.shot_button()->isEnabled(); }, 20000))
        << parts.lines.join('\n').toStdString();
    EXPECT_FALSE(parts.captures().shooting());
    EXPECT_TRUE(QImage(name + ".png").width() > 0) << parts.lines.join('\n').toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("gone"))));
    bool saved = false;
    for (const auto& a : prompts.asked) saved = saved || a.title == QStringLiteral("Saved");
    EXPECT_TRUE(saved);
  }
  qunsetenv("FAKEADB_SCENARIO");
}

// ---------------------------------------------------------------- in the panel

class CapturesOnDevice : public test::StandInScrcpyTest {};

TEST_F(CapturesOnDevice, ASecondRecordIsRefusedAndRecordWhileTheLastIsSavingSaysSo) {
  auto r = rig("phone");
  MirrorPanel& panel = r->page();
  test::ScriptedPrompter prompts;
  QSignalSpy lines(&panel, &MirrorPanel::log);
  const QString path = dir_.path() + "/one.mp4";
  prompts.push_path(path);
  panel.begin_record(std::nullopt, false);
  ASSERT_EQ(panel.recorder()->mode(), RecordingMode::Device);
  panel.begin_record(std::nullopt, false);
  EXPECT_EQ(panel.status()->text(), QStringLiteral("A recording is already running. Stop it before starting another."));
  EXPECT_EQ(count_of(lines_of(lines), QStringLiteral("[WARNING] ignored duplicate Record request")), 1);
  EXPECT_EQ(file_dialogs(prompts), 1);

  ASSERT_TRUE(wait_until([&] { return device_recording_has_video(r->device()); }, 20000));
  panel.toggle_record();  // stops; the file is then saved in the background
  ASSERT_TRUE(panel.recorder()->finalizing());
  panel.toggle_record();
  EXPECT_EQ(panel.status()->text(), QStringLiteral("Saving the previous recording to your PC…"));
  EXPECT_EQ(file_dialogs(prompts), 1);
  ASSERT_TRUE(wait_until([&] { return !panel.recorder()->finalizing(); }, 30000))
      << lines_of(lines).join('\n').toStdString();
  EXPECT_EQ(count_of(lines_of(lines), QStringLiteral("[OK] recording saved → ") + path), 1)
      << lines_of(lines).join('\n').toStdString();
  EXPECT_EQ(file_dialogs(prompts), 1);
}

// A wall tile tells a recording's outcome in its own status line: the
// wall shows many tiles, and a box would stand for all of them.
TEST_F(CapturesOnDevice, OnAWallTileARecordingsOutcomeIsItsStatusLineAndNeverABox) {
  struct Case {
    const char* name;
    bool refused;
  };
  for (const Case& c : {Case{"saved", false}, Case{"refused", true}}) {
    SCOPED_TRACE(c.name);
    const std::string profile = c.refused
                                    ? velmora::test::SimFixture::profile_with(
                                          "headunit", [](nlohmann::json& p) { p["displays"][0]["record"] = "refused"; })
                                    : std::string("headunit");
    auto r = rig(profile);
    MirrorPanel& panel = r->page();
    panel.set_fixed_display(main_display());
    test::ScriptedPrompter prompts;
    QSignalSpy lines(&panel, &MirrorPanel::log);
    const QString path = dir_.path() + "/tile-" + c.name + ".mp4";
    prompts.push_path(path);
    panel.toggle_record();
    ASSERT_EQ(panel.recorder()->mode(), RecordingMode::Device);
    if (!c.refused) {
      ASSERT_TRUE(wait_until([&] { return device_recording_has_video(r->device()); }, 20000));
      panel.toggle_record();
    }
    ASSERT_TRUE(wait_until(
        [&] {
          const QRegularExpression outcome(QStringLiteral("^\\[(OK\\] recording saved|ERROR\\] recording)"));
          return !lines_of(lines).filter(outcome).isEmpty();
        },
        30000))
        << lines_of(lines).join('\n').toStdString();
    if (c.refused) {
      const QString line = lines_of(lines).filter(QStringLiteral("[ERROR] recording: ")).value(0);
      ASSERT_FALSE(line.isEmpty()) << lines_of(lines).join('\n').toStdString();
      EXPECT_TRUE(panel.status()->text().startsWith(QStringLiteral("Recording failed: ")))
          << panel.status()->text().toStdString();
      // The status line has the reason, the log line also the command.
      EXPECT_TRUE(line.startsWith(QStringLiteral("[ERROR] recording: ") + panel.status()->text().mid(18)))
          << line.toStdString() << "\n"
          << panel.status()->text().toStdString();
    } else {
      EXPECT_EQ(panel.status()->text(), QStringLiteral("Recording saved → tile-saved.mp4"));
      EXPECT_GT(QFileInfo(path).size(), 0);
    }
    EXPECT_EQ(boxes(prompts), QStringList());
  }
}

// A panel on the stand-in adb, whose screen capture answers by `rule` (a
// "stdout_file" of "capture" is a 64x32 PNG).
struct ShotRig {
  QTemporaryDir dir;
  test::ScriptedPrompter prompts;
  std::unique_ptr<MirrorPanel> panel;

  explicit ShotRig(nlohmann::json rule) {
    auto handler = test::screencap_stand_in(dir, std::move(rule), FAKEADB_PATH);
    panel = std::make_unique<MirrorPanel>(PageContext{.handler = handler});
  }
  ~ShotRig() {
    panel->close_panel();
    for (QThread* t : panel->shutdown_threads()) wait_until([t] { return t->isFinished(); }, 10000);
    qunsetenv("FAKEADB_SCENARIO");
  }
  QToolButton* shot_button() const { return panel->toolbar()->shot_button(); }
};

TEST(CapturesOnStandInAdb, OneScreenshotAtATimeAndItsFileGetsItsExtensionWhateverItsName) {
  ShotRig rig({{"stdout_file", "capture"}, {"exit_code", 0}, {"delay_ms", 800}});
  QSignalSpy lines(rig.panel.get(), &MirrorPanel::log);
  // A cancelled file dialog takes no screenshot.
  rig.prompts.push_path(QString());
  rig.panel->take_screenshot();
  EXPECT_TRUE(rig.shot_button()->isEnabled());
  EXPECT_EQ(lines.count(), 0);

  const QString name = rig.dir.filePath(QStringLiteral("-shot; $(touch gone) 'q\" <b>x</b>"));
  rig.prompts.push_path(name);
  rig.panel->take_screenshot();
  EXPECT_FALSE(rig.shot_button()->isEnabled());
  rig.panel->take_screenshot();
  EXPECT_EQ(count_of(lines_of(lines), QStringLiteral("[INFO] A screenshot is already being captured.")), 1);
  EXPECT_EQ(file_dialogs(rig.prompts), 2);
  ASSERT_TRUE(wait_until([&] { return rig.shot_button()->isEnabled(); }, 20000))
      << lines_of(lines).join('\n').toStdString();
  EXPECT_EQ(QImage(name + ".png").size(), QSize(64, 32));
  EXPECT_FALSE(QFileInfo::exists(rig.dir.filePath(QStringLiteral("gone"))));
  EXPECT_EQ(boxes(rig.prompts), QStringList{QStringLiteral("Saved: Saved screenshot.")});
}

TEST(CapturesOnStandInAdb, OnAWallTileAFailedScreenshotIsSaidInTheStatusLineAsTheDeviceWroteIt) {
  const std::string refusal = "<b>denied</b> $(x) 'q\"";
  ShotRig rig({{"stderr", refusal}, {"exit_code", 1}});
  rig.panel->set_fixed_display(main_display());
  QSignalSpy lines(rig.panel.get(), &MirrorPanel::log);
  rig.prompts.push_path(rig.dir.filePath(QStringLiteral("tile.png")));
  rig.panel->take_screenshot();
  ASSERT_TRUE(wait_until([&] { return rig.shot_button()->isEnabled(); }, 20000))
      << lines_of(lines).join('\n').toStdString();
  const QString status = rig.panel->status()->text();
  EXPECT_TRUE(status.startsWith(QStringLiteral("Couldn't capture a screenshot: "))) << status.toStdString();
  EXPECT_TRUE(status.contains(QString::fromStdString(refusal))) << status.toStdString();
  EXPECT_TRUE(rig.panel->status()->shown());
  EXPECT_EQ(boxes(rig.prompts), QStringList());
  EXPECT_FALSE(QFileInfo::exists(rig.dir.filePath(QStringLiteral("tile.png"))));
}

}  // namespace
}  // namespace velmora::gui
