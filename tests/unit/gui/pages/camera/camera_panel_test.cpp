// The Webcam page offscreen with the stand-in ffmpeg: the automatic scan,
// viewing, the native-mode retry, the no-video box, recording to MP4 (read
// back with ffprobe), a failed encoder, snapshots and closing.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QApplication>
#include <QLineEdit>
#include <QProgressDialog>
#include "http_test_server.h"
#include "support/gui/event_wait.h"
#include "support/gui/scripted_prompter.h"
#include "support/video_nodes.h"
#include "velmora/camera/ffmpeg_tools.h"
#include "velmora/gui/pages/camera/camera_panel.h"
#include "velmora/gui/pages/camera/video_view.h"
#include "velmora/platform/process.h"
#include "velmora/platform/system.h"
#include "velmora/state/credentials.h"
#include "velmora/state/settings.h"
#include "velmora/toolsdl/http.h"
#include "velmora/util/json.h"

namespace velmora::gui::test {
namespace {

using namespace webcam;

class CameraPage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    log_path = dir.filePath("ffmpeg.log");
    ::setenv("FAKEFFMPEG_LOG", log_path.toUtf8().constData(), 1);
    ::unsetenv("FAKEFFMPEG_ENCODER");
    settings::update(util::Json{{"ffmpeg_path", FAKEFFMPEG_PATH}});
    // The memory of cameras that refuse a rate outlives a page. Left from an earlier test, it
    // would skip the retry that the native-mode test counts.
    clear_native_fps_cameras_for_tests();
    // Called from SetUp rather than a constructor so that a derived fixture's override runs, and
    // before the page exists so that the first scan already sees its cameras.
    before_page();
    page = std::make_unique<CameraPanel>(PageContext{});
    page->resize(900, 600);
    // Attached before show(), which starts the scan, so no log line is missed.
    spy = std::make_unique<QSignalSpy>(page.get(), &TabPage::log);
    page->show();
  }
  void TearDown() override {
    // Closing and destroying the page comes first: while it lives it could still read the
    // overrides that are reset below.
    page->close_panel();
    page.reset();
    set_no_video_timeout_for_tests(std::nullopt);
    ffmpeg_tools::set_local_camera_input_for_tests(std::nullopt);
    ::unsetenv("FAKEFFMPEG_ENCODER");
    ::unsetenv("FAKEFFMPEG_LOG");
  }
  // The cameras of Windows (DirectShow), which the stand-in plays; the
  // video4linux2 tests below give this computer's own.
  virtual void before_page() { ffmpeg_tools::set_local_camera_input_for_tests(ffmpeg_tools::CameraInput::DirectShow); }
  // Collects the log lines so far in the order they were emitted, read afresh on each call so that
  // it can be polled.
  QStringList logs() const {
    QStringList out;
    for (const auto& args : *spy) out << args.at(0).toString();
    return out;
  }
  QString status() const { return page->status_label()->text(); }
  // The exact status doubles as the sign that the automatic scan has ended. Pressing Start before
  // it would find an empty camera list.
  bool scanned() {
    return wait_until([&] { return status() == QStringLiteral("4 camera(s) — Start camera to view."); }, 10000);
  }
  // The start button is a toggle, so this expects that no camera is running; called during a
  // stream, the click would stop it instead.
  void start(const QString& camera) {
    page->camera_box()->setCurrentText(camera);
    QTest::mouseClick(page->start_button(), Qt::LeftButton);
  }
  // Asks for both the status and a painted frame, so a test goes on when an image has really
  // reached the view and not merely when the page says so.
  bool viewing(const QString& camera) {
    return wait_until([&] { return status() == QStringLiteral("● Viewing ") + camera && page->frames_painted() > 0; },
                      15000);
  }
  QStringList capture_calls() const {
    QFile f(log_path);
    QStringList out;
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QString& line : QString::fromUtf8(f.readAll()).split('\n'))
      if (line.contains("video=")) out << line;
    return out;
  }

  // Members are destroyed in reverse order, so the directory and the prompter outlive the page and
  // the spy that use them.
  QTemporaryDir dir;
  QString log_path;
  ScriptedPrompter prompter;
  std::unique_ptr<CameraPanel> page;
  std::unique_ptr<QSignalSpy> spy;
};

TEST_F(CameraPage, AutomaticScanListsTheCamerasQuietly) {
  ASSERT_TRUE(scanned()) << status().toStdString();
  EXPECT_EQ(page->camera_box()->count(), 4);
  EXPECT_EQ(page->camera_box()->currentText(), QStringLiteral("Integrated Camera"));
  EXPECT_TRUE(page->start_button()->isEnabled());
  EXPECT_EQ(page->status_label()->property("state").toString(), QStringLiteral("ok"));
  // The scan made by the first show is quiet and opens no box; a scan the user asks for may.
  EXPECT_TRUE(prompter.asked.empty());
}

TEST_F(CameraPage, TheRateAndItsUnitStayOnOneToolbarRowAtEveryWidth) {
  // The unit label has no accessor and is found by its exact text. The measured-rate label ends in
  // " fps" after a number, so it does not match.
  QLabel* unit = nullptr;
  for (QLabel* l : page->findChildren<QLabel*>())
    if (l->text() == QStringLiteral("fps")) unit = l;
  ASSERT_NE(unit, nullptr);
  // Covers 281 widths, from 480 to 1600 in steps of 4, because a wrap may occur in just a narrow
  // band of them.
  for (int width = 480; width <= 1600; width += 4) {
    page->resize(width, 600);
    // Delivers the pending layout requests and then activates both layouts, so the positions read
    // below belong to this width and not to the previous one.
    QCoreApplication::sendPostedEvents();
    if (QLayout* l = page->layout()) l->activate();
    if (QLayout* l = page->fps_box()->parentWidget()->layout()) l->activate();
    // Both positions are mapped to the page, since the box and the label need not share a parent
    // and their own coordinates could not be compared.
    const QRect box(page->fps_box()->mapTo(page.get(), QPoint(0, 0)), page->fps_box()->size());
    // The unit's centre must lie within the height of the box and to the right of it. Wrapped to
    // the next row it would fall below box.bottom().
    const QPoint unit_centre = unit->mapTo(page.get(), unit->rect().center());
    EXPECT_TRUE(unit_centre.y() >= box.top() && unit_centre.y() <= box.bottom() && unit_centre.x() > box.right())
        << "at " << width << " px the unit stands at " << unit_centre.x() << "," << unit_centre.y() << ", the rate at "
        << box.x() << "," << box.y();
  }
}

TEST_F(CameraPage, IntegratedCameraPaintsFramesAndStops) {
  ASSERT_TRUE(scanned());
  start(QStringLiteral("Integrated Camera"));
  ASSERT_TRUE(viewing(QStringLiteral("Integrated Camera"))) << status().toStdString();
  EXPECT_EQ(page->start_button()->text(), QStringLiteral("Stop camera"));
  EXPECT_TRUE(page->record_button()->isEnabled());
  EXPECT_FALSE(page->view()->pixmap(Qt::ReturnByValue).isNull());
  // The measured rate appears some time after the first frame, so it is waited for rather than
  // read.
  EXPECT_TRUE(wait_until([&] { return page->fps_label()->text().endsWith(" fps"); }, 5000))
      << page->fps_label()->text().toStdString() << " painted " << page->frames_painted();
  // The capture asked for the requested rate once, before the input.
  QStringList calls = capture_calls();
  // One capture run means that this camera accepted the rate and no restart took place.
  ASSERT_EQ(calls.size(), 1);
  // The order is part of the check: ffmpeg applies an input option to the -i that follows it, so a
  // rate placed after the input would not reach the camera.
  EXPECT_TRUE(calls[0].contains("-framerate\t25\t-i\tvideo=Integrated Camera")) << calls[0].toStdString();
  QTest::mouseClick(page->start_button(), Qt::LeftButton);
  // Read without waiting: stopping updates the status, the view's text and the buttons within the
  // click.
  EXPECT_EQ(status(), QStringLiteral("Stopped."));
  EXPECT_EQ(page->view()->text(), QStringLiteral("Camera stopped — select Start camera to view again."));
  EXPECT_EQ(page->start_button()->text(), QStringLiteral("Start camera"));
  EXPECT_FALSE(page->record_button()->isEnabled());
}

// A hidden page does not paint: its 16 ms paint tick stops while the stream
// goes on, and painting resumes once the page is shown again.
TEST_F(CameraPage, AHiddenPageStopsItsPaintTickAndShownAgainPaintsOn) {
  ASSERT_TRUE(scanned());
  start(QStringLiteral("Integrated Camera"));
  ASSERT_TRUE(viewing(QStringLiteral("Integrated Camera"))) << status().toStdString();
  EXPECT_TRUE(page->painting());
  page->hide();
  EXPECT_FALSE(page->painting()) << "a hidden page kept its 16 ms paint tick";
  // The button still offers to stop, so hiding ended the painting but not the stream.
  EXPECT_EQ(page->start_button()->text(), QStringLiteral("Stop camera"));
  // Taken while hidden, so any growth after show() comes from painting that resumed.
  const long long painted = page->frames_painted();
  page->show();
  EXPECT_TRUE(page->painting());
  EXPECT_TRUE(wait_until([&] { return page->frames_painted() > painted; }, 10000));
  QTest::mouseClick(page->start_button(), Qt::LeftButton);
  // Stopping the camera ends the paint tick too, even though the page is visible.
  EXPECT_FALSE(page->painting());
}

TEST_F(CameraPage, FitFillAndStretchSizeTheFrameToTheWell) {
  ASSERT_TRUE(scanned());
  // A square of 400 without margins makes the expected sizes exact. The frame is 1280 x 720, so
  // Fit gives 400 wide and 400 * 720 / 1280 = 225 high, while the other two modes cover the whole
  // square.
  page->view()->setFixedSize(400, 400);
  page->view()->setContentsMargins(0, 0, 0, 0);
  start(QStringLiteral("Integrated Camera"));
  ASSERT_TRUE(viewing(QStringLiteral("Integrated Camera")));
  const struct {
    int index;
    QSize size;
  } cases[] = {{0, QSize(400, 225)}, {1, QSize(400, 400)}, {2, QSize(400, 400)}};
  for (const auto& c : cases) {
    page->view_box()->setCurrentIndex(c.index);
    // A new mode shows with a later painted frame, not at the moment the index changes, hence the
    // wait.
    ASSERT_TRUE(wait_until([&] { return page->view()->pixmap(Qt::ReturnByValue).size() == c.size; }, 5000))
        << page->view_box()->currentText().toStdString() << " gave " << page->view()->pixmap(Qt::ReturnByValue).width()
        << "x" << page->view()->pixmap(Qt::ReturnByValue).height();
  }
  // Fill cuts the middle of a 711 x 400 scaling; Stretch squeezes the whole frame.
  page->view_box()->setCurrentIndex(1);
  page->pause_button()->click();
  EXPECT_EQ(page->pause_button()->text(), QStringLiteral("Resume"));
  // Baseline for the pause: this count must not move although the view mode changes and images go
  // on arriving.
  const long long painted = page->frames_painted();
  page->view_box()->setCurrentIndex(0);  // while paused nothing changes
  // New images keep arriving, and the paint ticks that would show them pass.
  const long long read = page->frames_read();
  // Three more images read prove that the stream is alive, so an unchanged paint count comes from
  // the pause and not from a lack of frames.
  ASSERT_TRUE(wait_until([&] { return page->frames_read() >= read + 3; }, 5000));
  EXPECT_EQ(page->frames_painted(), painted);
  // Still the filled square. Fit, chosen during the pause, would have given 400 x 225.
  EXPECT_EQ(page->view()->pixmap(Qt::ReturnByValue).size(), QSize(400, 400));
  page->pause_button()->click();
  EXPECT_EQ(page->pause_button()->text(), QStringLiteral("Pause"));
  // The mode chosen while paused takes effect with the first frames after Resume.
  EXPECT_TRUE(wait_until([&] { return page->view()->pixmap(Qt::ReturnByValue).size() == QSize(400, 225); }, 5000));
}

TEST_F(CameraPage, RateRefusalRestartsOnceInNativeMode) {
  ASSERT_TRUE(scanned());
  start(QStringLiteral("NoRate Cam"));
  ASSERT_TRUE(viewing(QStringLiteral("NoRate Cam"))) << status().toStdString();
  // The whole filtered list is compared, so the message must appear exactly once.
  EXPECT_EQ(logs().filter("does not support"),
            QStringList{QStringLiteral("[INFO] NoRate Cam does not support 25 fps — using its native mode.")});
  QStringList calls = capture_calls();
  // The first run asks for 25 fps and is refused, the second leaves the rate out. Just one of the
  // two may therefore contain -framerate.
  ASSERT_EQ(calls.size(), 2);
  EXPECT_EQ(calls.filter("-framerate").size(), 1);
  // A later start of the same camera goes straight to its native mode.
  QTest::mouseClick(page->start_button(), Qt::LeftButton);
  start(QStringLiteral("NoRate Cam"));
  ASSERT_TRUE(viewing(QStringLiteral("NoRate Cam")));
  calls = capture_calls();
  // Two runs from before plus one: the camera's refusal was remembered, so no attempt with a rate
  // was repeated. Without that memory there would be four.
  ASSERT_EQ(calls.size(), 3);
  EXPECT_FALSE(calls[2].contains("-framerate"));
}

TEST_F(CameraPage, SilentCameraEndsInTheNoVideoBox) {
  // Shortens the wait for a first image; it must be set before the start, and TearDown restores
  // the normal limit.
  set_no_video_timeout_for_tests(1.0);
  ASSERT_TRUE(scanned());
  start(QStringLiteral("Silent Cam"));
  // The box is the event to wait for. The status, the view's text and the ended stream are checked
  // after it.
  ASSERT_TRUE(wait_until([&] { return !prompter.asked.empty(); }, 10000));
  EXPECT_EQ(prompter.asked[0].title, QStringLiteral("Camera — no video"));
  EXPECT_TRUE(
      prompter.asked[0].text.startsWith(QStringLiteral("The camera “Silent Cam” opened but produced no video.")));
  EXPECT_EQ(status(), QStringLiteral("No video from the camera"));
  EXPECT_EQ(page->view()->text(), QStringLiteral("No video from the camera."));
  EXPECT_FALSE(page->viewing());
}

// Runs the real ffprobe from PATH on a finished file and returns what it printed on standard
// output. The exit code is not looked at, so a failed run shows up as the expected text missing in
// the caller. The caller's arguments go before the file name.
std::string ffprobe(const QString& file, const std::vector<std::string>& args) {
  platform::ProcessOptions po;
  po.argv = {"ffprobe", "-v", "error"};
  po.argv.insert(po.argv.end(), args.begin(), args.end());
  po.argv.push_back(file.toStdString());
  platform::RunOptions ro;
  ro.timeout = std::chrono::seconds(30);
  platform::RunResult r = platform::run(po, ro);
  return std::string(r.out.begin(), r.out.end());
}

TEST_F(CameraPage, RecordingGivesAFastStartH264Mp4) {
  ASSERT_TRUE(scanned());
  start(QStringLiteral("Integrated Camera"));
  ASSERT_TRUE(viewing(QStringLiteral("Integrated Camera")));
  const QString out = dir.filePath("clip.mp4");
  // Queued before the click because the save dialog is answered inside it; the page is already
  // recording when the click returns.
  prompter.push_path(out);
  QTest::mouseClick(page->record_button(), Qt::LeftButton);
  ASSERT_TRUE(page->recording());
  EXPECT_EQ(status(), QStringLiteral("● Recording…"));
  EXPECT_TRUE(logs().contains(QStringLiteral("[OK] recording to ") + out));
  // The recording itself: two seconds of the stream's images.
  const long long read = page->frames_read();
  // Waits for images instead of time: 50 images at 25 fps are two seconds of material, and a slow
  // machine simply takes longer to deliver them.
  ASSERT_TRUE(wait_until([&] { return page->frames_read() >= read + 50; }, 30000));
  // Stopping the stream finalizes the recording.
  QTest::mouseClick(page->start_button(), Qt::LeftButton);
  // The button changes at once while the encoder still finishes in the background. The file must
  // not be probed before the "recording saved" line.
  EXPECT_EQ(page->record_button()->text(), QStringLiteral("Finalizing…"));
  ASSERT_TRUE(wait_until([&] { return logs().contains(QStringLiteral("[OK] recording saved: ") + out); }, 30000))
      << logs().join('\n').toStdString();
  EXPECT_TRUE(page->link_label()->text().contains("open folder"));
  // -count_frames makes ffprobe decode the stream and fill in nb_read_frames, so the number comes
  // from frames that can really be read and not from a header.
  const std::string stream =
      ffprobe(out, {"-select_streams", "v:0", "-count_frames", "-show_entries",
                    "stream=codec_name,pix_fmt,nb_read_frames", "-of", "default=noprint_wrappers=1"});
  EXPECT_NE(stream.find("codec_name=h264"), std::string::npos) << stream;
  EXPECT_NE(stream.find("pix_fmt=yuv420p"), std::string::npos) << stream;
  auto at = stream.find("nb_read_frames=");
  ASSERT_NE(at, std::string::npos);
  // "nb_read_frames=" has 15 characters, so the number starts at at + 15; std::stoi stops at the
  // line end after it.
  EXPECT_GT(std::stoi(stream.substr(at + 15)), 0);
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  ASSERT_GE(bytes.indexOf("mdat"), 0);
  // moov is the index and mdat the media data. With the index in front, a player can begin before
  // it has the whole file.
  EXPECT_LT(bytes.indexOf("moov"), bytes.indexOf("mdat"));
}

TEST_F(CameraPage, EncoderThatWritesNothingEndsInRecordingFailed) {
  ::setenv("FAKEFFMPEG_ENCODER", "empty", 1);
  ASSERT_TRUE(scanned());
  start(QStringLiteral("Integrated Camera"));
  ASSERT_TRUE(viewing(QStringLiteral("Integrated Camera")));
  const QString out = dir.filePath("empty.mp4");
  prompter.push_path(out);
  QTest::mouseClick(page->record_button(), Qt::LeftButton);
  ASSERT_TRUE(page->recording());
  const long long read = page->frames_read();  // the encoder is handed images while they come
  // A dozen images pass first, so the empty file is the encoder's doing and not the result of a
  // recording that got no input.
  ASSERT_TRUE(wait_until([&] { return page->frames_read() >= read + 12; }, 10000));
  QTest::mouseClick(page->record_button(), Qt::LeftButton);  // stop recording, keep viewing
  // Reported after the encoder has ended, hence the wait; the page then judges the recording by
  // the file it left.
  ASSERT_TRUE(wait_until([&] { return status() == QStringLiteral("Recording failed (empty file)"); }, 20000))
      << status().toStdString();
  EXPECT_EQ(logs().filter("[ERROR] the recording saved no data → " + out).size(), 1);
  // Viewing goes on, so the button returns to its starting state and another recording can be
  // tried.
  EXPECT_EQ(page->record_button()->text(), QStringLiteral("Record"));
  EXPECT_TRUE(page->record_button()->isEnabled());
}

TEST_F(CameraPage, RecordWithoutAnyFfmpegShowsTheBoxAndNoDialog) {
  ASSERT_TRUE(scanned());
  start(QStringLiteral("Integrated Camera"));
  ASSERT_TRUE(viewing(QStringLiteral("Integrated Camera")));
  settings::update(util::Json{{"ffmpeg_path", ""}});
  const QString empty = dir.filePath("no-path");
  QDir().mkpath(empty);
  const QByteArray saved_path = qgetenv("PATH");
  // An empty directory as PATH keeps an ffmpeg installed on the machine from being found instead.
  qputenv("PATH", empty.toUtf8());
  QTest::mouseClick(page->record_button(), Qt::LeftButton);
  // The check is made inside the click, so PATH can be restored right after it. Doing so before
  // the assertions means that a failure cannot leave the process without its PATH.
  qputenv("PATH", saved_path);
  // Exactly one prompt, the message box: the save dialog must not open when the recording could
  // not start anyway.
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].title, QStringLiteral("Recording"));
  EXPECT_EQ(prompter.asked[0].text, QStringLiteral("ffmpeg isn't ready yet."));
  EXPECT_FALSE(page->recording());
}

TEST_F(CameraPage, SnapshotAsPngIsRotatedAndMirrored) {
  ASSERT_TRUE(scanned());
  start(QStringLiteral("Integrated Camera"));
  ASSERT_TRUE(viewing(QStringLiteral("Integrated Camera")));
  // Both settings are changed during the stream, without restarting the camera, and must apply to
  // the next snapshot.
  page->rotate_box()->setCurrentIndex(1);  // 90°
  page->flip_box()->setChecked(true);
  const QString out = dir.filePath("s.png");
  prompter.push_path(out);
  QTest::mouseClick(page->snapshot_button(), Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return logs().contains(QStringLiteral("[OK] snapshot saved: ") + out); }, 10000))
      << logs().join('\n').toStdString();
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // Looks at the file's first bytes, so a different format saved under a .png name would fail
  // here.
  EXPECT_TRUE(f.read(8).startsWith("\x89PNG"));
  QImage saved(out);
  // The 1280 x 720 frame turned by a quarter has its sides swapped.
  EXPECT_EQ(saved.size(), QSize(720, 1280));
}

TEST_F(CameraPage, ClosingTwiceIsHarmlessAndARecordingStillFinishes) {
  ASSERT_TRUE(scanned());
  start(QStringLiteral("Integrated Camera"));
  ASSERT_TRUE(viewing(QStringLiteral("Integrated Camera")));
  const QString out = dir.filePath("closing.mp4");
  prompter.push_path(out);
  QTest::mouseClick(page->record_button(), Qt::LeftButton);
  ASSERT_TRUE(page->recording());
  const long long read = page->frames_read();
  // One second of images at 25 fps, so that the encoder has something to finish when the page
  // closes.
  ASSERT_TRUE(wait_until([&] { return page->frames_read() >= read + 25; }, 10000));
  // The first call stops the stream and leaves the recording to a finalizer; the second must find
  // nothing more to do.
  page->close_panel();
  page->close_panel();
  EXPECT_TRUE(page->closed());
  EXPECT_FALSE(page->viewing());
  // The finalizer outlasts close_panel(), so the test keeps the page and waits until none is
  // running. Only then is the file complete enough to probe.
  ASSERT_TRUE(wait_until([&] { return page->finalizers_running() == 0 && QFileInfo(out).size() > 0; }, 30000));
  EXPECT_NE(ffprobe(out, {"-show_entries", "stream=codec_name", "-of", "csv=p=0"}).find("h264"), std::string::npos);
}

// Camera names are the device listing's text: markup and "%N" stay literal in
// the log line, the status and the no-video box (a chained argument would
// replace the name's own "%2" with the rate).
TEST_F(CameraPage, MarkupAndPercentNamesStayLiteralEverywhere) {
  const QString norate = QStringLiteral("<b>NoRate</b> %2 Cam");
  const QString silent = QStringLiteral("<i>Silent</i> %1 &amp; Cam");
  // Imitates ffmpeg's DirectShow listing, one line for each device with the name in quotes and
  // "(video)" behind it.
  const std::string listing =
      "[dshow @ 1] \"" + norate.toStdString() + "\" (video)\n[dshow @ 1] \"" + silent.toStdString() + "\" (video)\n";
  // The page's own first scan ends before the next is asked for: a Scan
  // pressed while it runs is not a second scan.
  ASSERT_TRUE(scanned()) << status().toStdString();
  ::setenv("FAKEFFMPEG_LISTING", listing.c_str(), 1);
  // TearDown does not clear this variable, so a guard does, also when an assertion leaves the test
  // early. Otherwise the next test would scan these two cameras instead of its four.
  struct Unset {
    ~Unset() { ::unsetenv("FAKEFFMPEG_LISTING"); }
  } unset;
  QTest::mouseClick(page->scan_button(), Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return status() == QStringLiteral("2 camera(s) — Start camera to view."); }, 10000))
      << status().toStdString();
  EXPECT_EQ(page->camera_box()->itemText(0), norate);
  start(norate);
  ASSERT_TRUE(viewing(norate)) << status().toStdString();
  EXPECT_EQ(page->status_label()->textFormat(), Qt::PlainText);
  EXPECT_EQ(logs().filter("does not support"),
            QStringList{QStringLiteral("[INFO] ") + norate +
                        QStringLiteral(" does not support 25 fps — using its native mode.")});
  // The start button is a toggle: the first camera has to be stopped or start() below would stop
  // it instead of opening the second.
  QTest::mouseClick(page->start_button(), Qt::LeftButton);

  // Set after the first camera is showing, so the shorter limit concerns the silent one and not
  // the restart in native mode.
  set_no_video_timeout_for_tests(1.0);
  start(silent);
  ASSERT_TRUE(wait_until([&] { return !prompter.asked.empty(); }, 10000));
  // Compares the name character for character: "&amp;" must not have become "&", nor "%1" been
  // filled in.
  EXPECT_TRUE(prompter.asked[0].text.startsWith(QStringLiteral("The camera “") + silent +
                                                QStringLiteral("” opened but produced no video.")))
      << prompter.asked[0].text.toStdString();
}

// ---- this computer's cameras through video4linux2 ----

class V4l2CameraPage : public CameraPage {
 protected:
  // Replaces the base version, so the DirectShow override is not set and the page uses this
  // system's own input. The nodes are created before the page because its first scan begins with
  // show(). Four are added, and the metadata node must not be offered, which leaves three cameras.
  void before_page() override {
    nodes = std::make_unique<velmora::test::VideoNodes>();
    nodes->add(0, "Integrated Camera: Integrated C");
    nodes->add(1, "Integrated Camera: Metadata");
    nodes->add(2, "USB RawOnly Cam");
    nodes->add(3, "Silent Cam");
  }
  // The base teardown closes and destroys the page first; the nodes go after that, so no capture
  // loses its device while it is running.
  void TearDown() override {
    CameraPage::TearDown();
    nodes.reset();
  }
  // The capture runs (not the format listings), each as its arguments.
  QStringList v4l2_captures() const {
    QFile f(log_path);
    QStringList out;
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QString& line : QString::fromUtf8(f.readAll()).split('\n'))
      if (line.contains("\tv4l2\t") && !line.contains("-list_formats")) out << line;
    return out;
  }
  bool v4l2_scanned() {
    return wait_until([&] { return status() == QStringLiteral("3 camera(s) — Start camera to view."); }, 10000);
  }
  std::unique_ptr<velmora::test::VideoNodes> nodes;
};

// The cameras of /dev/video* are listed by their kernel names (the
// metadata node left out), and the chosen one is captured from its node:
// Motion-JPEG from the camera when it offers it, else its raw frames
// encoded; both paint frames.
TEST_F(V4l2CameraPage, ListsTheCaptureNodesAndPaintsTheChosenOne) {
  ASSERT_TRUE(v4l2_scanned()) << status().toStdString();
  QStringList listed;
  for (int i = 0; i < page->camera_box()->count(); ++i) listed << page->camera_box()->itemText(i);
  // The order is that of the node numbers, and the metadata node between the first and second
  // camera has left no gap.
  EXPECT_EQ(listed, (QStringList{"Integrated Camera: Integrated C", "USB RawOnly Cam", "Silent Cam"}));
  EXPECT_EQ(page->camera_box()->currentText(), QStringLiteral("Integrated Camera: Integrated C"));
  EXPECT_TRUE(prompter.asked.empty());

  // Starts without choosing, since the first camera is already selected after the scan.
  QTest::mouseClick(page->start_button(), Qt::LeftButton);
  ASSERT_TRUE(viewing(QStringLiteral("Integrated Camera: Integrated C"))) << status().toStdString();
  EXPECT_FALSE(page->view()->pixmap(Qt::ReturnByValue).isNull());
  QStringList calls = v4l2_captures();
  ASSERT_EQ(calls.size(), 1) << calls.join("\n").toStdString();
  // This camera offers Motion-JPEG, so the format is requested with -input_format, and like the
  // rate it must stand before the -i it applies to.
  EXPECT_TRUE(calls[0].contains("-f\tv4l2\t-input_format\tmjpeg\t-framerate\t25\t-i\t" + nodes->node(0) + "\t-an"))
      << calls[0].toStdString();
  EXPECT_FALSE(calls[0].contains("dshow")) << calls[0].toStdString();
  QTest::mouseClick(page->start_button(), Qt::LeftButton);
  EXPECT_EQ(status(), QStringLiteral("Stopped."));

  start(QStringLiteral("USB RawOnly Cam"));
  ASSERT_TRUE(viewing(QStringLiteral("USB RawOnly Cam"))) << status().toStdString();
  calls = v4l2_captures();
  ASSERT_EQ(calls.size(), 2) << calls.join("\n").toStdString();
  // No -input_format between v4l2 and the rate: the camera has raw frames to offer and nothing
  // else. The tab after the node ends the match there, so a longer node name with the same
  // beginning would not pass.
  EXPECT_TRUE(calls[1].contains("-f\tv4l2\t-framerate\t25\t-i\t" + nodes->node(2) + "\t")) << calls[1].toStdString();
  // For raw frames the Motion-JPEG is made on the output side by ffmpeg's encoder, so the page
  // receives the same kind of stream from either camera.
  EXPECT_TRUE(calls[1].contains("\t-f\tmjpeg\t-c:v\tmjpeg\t")) << calls[1].toStdString();
  EXPECT_TRUE(prompter.asked.empty());
}

// Without a camera, and with one that stays silent, the advice is this
// system's: nothing about Windows, its privacy switch or Remote Desktop.
TEST_F(V4l2CameraPage, NoCameraAndNoVideoGiveThisSystemsAdvice) {
  ASSERT_TRUE(v4l2_scanned()) << status().toStdString();
  set_no_video_timeout_for_tests(1.0);
  start(QStringLiteral("Silent Cam"));
  ASSERT_TRUE(wait_until([&] { return !prompter.asked.empty(); }, 10000)) << status().toStdString();
  EXPECT_EQ(prompter.asked[0].title, QStringLiteral("Camera — no video"));
  EXPECT_TRUE(prompter.asked[0].text.contains(QStringLiteral("“Silent Cam” opened but produced no video")));
  EXPECT_FALSE(prompter.asked[0].text.contains(QStringLiteral("Windows"))) << prompter.asked[0].text.toStdString();
  EXPECT_FALSE(prompter.asked[0].text.contains(QStringLiteral("RDP")));

  // Emptied so that asked[0] below is the next box and the wait does not end on the old one.
  prompter.asked.clear();
  // All four nodes disappear, the metadata node included, so the next scan finds nothing.
  for (int n : {0, 1, 2, 3}) QFile::remove(nodes->node(n));
  // The button has to be enabled again before the click, which would otherwise be ignored.
  ASSERT_TRUE(wait_until([&] { return page->scan_button()->isEnabled(); }, 10000));
  // A scan the user asks for opens a box when it finds nothing.
  QTest::mouseClick(page->scan_button(), Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return !prompter.asked.empty(); }, 10000)) << status().toStdString();
  EXPECT_EQ(status(), QStringLiteral("No cameras found."));
  EXPECT_EQ(prompter.asked[0].title, QStringLiteral("No camera found"));
  const QString box = prompter.asked[0].text;
  EXPECT_TRUE(box.startsWith(QStringLiteral("ffmpeg didn't report a camera."))) << box.toStdString();
  EXPECT_TRUE(box.contains(QStringLiteral("/dev/video"))) << box.toStdString();
  for (const char* word : {"Windows", "Remote Desktop", "privacy", "RDP"})
    EXPECT_FALSE(box.contains(QString::fromUtf8(word))) << word << ": " << box.toStdString();
  // With the list empty there is nothing to start, so the button goes back to disabled.
  EXPECT_FALSE(page->start_button()->isEnabled());
}

// The remote password lives in the credential store only; choosing the
// remote source puts it back into the empty field (never from settings).
TEST_F(CameraPage, TheRememberedRemotePasswordComesBackFromTheCredentialStore) {
  // A store in memory stands in for the system's, so the test neither reads nor changes real
  // credentials.
  auto memory = std::make_shared<credentials::MemoryCredentialStore>();
  credentials::set_store(memory);
  // Puts the normal store back even when an assertion ends the test early.
  struct Restore {
    ~Restore() { credentials::set_store(nullptr); }
  } restore;
  settings::update(util::Json{{"webcam_remote_host", "127.0.0.1"}, {"webcam_remote_user", "tester"}});
  // Quotes and markup in the password show that it comes back unchanged, neither escaped nor
  // shortened.
  settings::set_webcam_remote_password(QStringLiteral("pa'ss <b>\"w\"</b>"));
  page->close_panel();
  // A new page is needed because host and user were stored after the first was built. The
  // fixture's spy still belongs to the old page, so logs() would not see this one.
  page = std::make_unique<CameraPanel>(PageContext{});
  page->show();
  auto edits = page->remote_row()->findChildren<QLineEdit*>();
  // The row has four fields; the test uses index 0 as the host and index 3 as the password, so a
  // field added or moved has to be followed here.
  ASSERT_EQ(edits.size(), 4);
  // Still empty: nothing is fetched from the store until the remote source is chosen.
  EXPECT_EQ(edits[3]->text(), QString());
  page->source_box()->setCurrentIndex(1);
  // The store answers in the background, so the text appears some time after the source has
  // changed.
  ASSERT_TRUE(wait_until([&] { return !edits[3]->text().isEmpty(); }, 10000));
  EXPECT_EQ(edits[3]->text(), QStringLiteral("pa'ss <b>\"w\"</b>"));
  EXPECT_EQ(edits[3]->echoMode(), QLineEdit::Password);
  EXPECT_EQ(edits[0]->text(), QStringLiteral("127.0.0.1"));
  QFile file(settings::settings_file());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Searches for the start of the password, which JSON writes as it is. The double quotes further
  // on would be escaped in the file, so a search for the whole text could miss it.
  EXPECT_FALSE(file.readAll().contains("pa'ss"));

  // What the user typed before the store answered stays.
  auto typed = std::make_unique<CameraPanel>(PageContext{});
  auto typed_edits = typed->remote_row()->findChildren<QLineEdit*>();
  // Typed before the source changes, so the field is no longer empty when the stored password
  // arrives.
  typed_edits[3]->setText(QStringLiteral("typed"));
  typed->source_box()->setCurrentIndex(1);
  // No parked thread means that the lookup has ended; its result may still be queued, and
  // processEvents() delivers it. Without both steps the check could pass before the answer had a
  // chance to overwrite the field.
  ASSERT_TRUE(wait_until([] { return parked_threads().isEmpty(); }, 10000));
  QCoreApplication::processEvents();
  EXPECT_EQ(typed_edits[3]->text(), QStringLiteral("typed"));
  typed->close_panel();
}

TEST_F(CameraPage, ALocalScanEndingAfterASourceChangeFillsNothing) {
  // The automatic local scan is under way; the user switches to the remote source.
  page->source_box()->setCurrentIndex(1);
  // The button belongs to the new source at once and does not wait for the abandoned scan.
  EXPECT_TRUE(page->scan_button()->isEnabled());
  // The orphaned scan ends (it is the only parked worker here).
  ASSERT_TRUE(wait_until([] { return parked_threads().isEmpty(); }, 10000));
  // Delivers whatever the ended scan has queued. If the page still accepted that result, the four
  // local cameras would now appear.
  QCoreApplication::processEvents();
  EXPECT_EQ(page->camera_box()->count(), 0);
  EXPECT_EQ(status(), QStringLiteral("Enter the RDP machine's details, then Scan cameras."));
}

TEST_F(CameraPage, SourceChangeShowsTheRemoteRowAndClearsTheList) {
  ASSERT_TRUE(scanned());
  page->source_box()->setCurrentIndex(1);
  // isVisibleTo() asks whether the row would be shown within the page, whatever the state of the
  // windows above it.
  EXPECT_TRUE(page->remote_row()->isVisibleTo(page.get()));
  EXPECT_EQ(page->camera_box()->count(), 0);
  EXPECT_FALSE(page->start_button()->isEnabled());
  EXPECT_EQ(status(), QStringLiteral("Enter the RDP machine's details, then Scan cameras."));
  QTest::mouseClick(page->scan_button(), Qt::LeftButton);
  // The check is made before any connection is tried, so the answer stands in the status as soon
  // as the click returns.
  EXPECT_EQ(status(), QStringLiteral("Enter the RDP host + user first."));
}

// A Windows PC without any ffmpeg whose ffmpeg download comes slowly from a
// loopback server, chunk by chunk; everything is put back when it ends.
class SlowFfmpegDownload {
 public:
  // PATH is saved in the initializer list, before the body replaces it. The body then closes the
  // other ways to an ffmpeg, the search path and the setting, and sends the download to the
  // loopback server. It must therefore exist before the page is built and shown.
  SlowFfmpegDownload(std::size_t size, std::size_t chunk, std::chrono::milliseconds delay)
      : saved_path_(qgetenv("PATH")) {
    velmora::test::HttpRoute route;
    route.body = std::string(size, 'z');
    route.chunk_size = chunk;
    // Size, chunk and delay set how long the transfer lasts, so each test can keep it going for as
    // long as it needs to press something.
    route.chunk_delay = delay;
    server_.set_route("/ffmpeg.zip", route);
    qputenv("PATH", empty_.path().toUtf8());
    qputenv(ffmpeg_tools::URL_ENV, QByteArray::fromStdString(server_.url("/ffmpeg.zip")));
    qputenv(ffmpeg_tools::SHA256_ENV, QByteArray(64, 'c'));
    toolsdl::set_loopback_only_for_tests(true);
    // The setup download belongs to the Windows profile, so the page has to believe it runs there.
    platform::set_os_profile_for_tests(platform::windows_os_profile());
    settings::update(util::Json{{"ffmpeg_path", ""}});
  }
  ~SlowFfmpegDownload() {
    platform::set_os_profile_for_tests(std::nullopt);
    toolsdl::set_loopback_only_for_tests(false);
    qunsetenv(ffmpeg_tools::URL_ENV);
    qunsetenv(ffmpeg_tools::SHA256_ENV);
    qputenv("PATH", saved_path_);
    server_.stop();
  }
  // A copy would put the environment back a second time, and possibly too early, so copying is
  // forbidden.
  SlowFfmpegDownload(const SlowFfmpegDownload&) = delete;
  SlowFfmpegDownload& operator=(const SlowFfmpegDownload&) = delete;

 private:
  velmora::test::HttpTestServer server_;
  QTemporaryDir empty_;
  QByteArray saved_path_;
};

// The first show on Windows without any ffmpeg opens the setup dialog at
// once, although the scan is quiet; its Cancel ends the download.
TEST(CameraSetupDialog, CancellingTheFirstDownloadEndsInTheCancelledStatus) {
  // 8 MiB in chunks of 64 KiB are 128 chunks, and at 20 ms each the transfer takes at least 2.5
  // seconds. That leaves time to find the dialog and press Cancel before it could end.
  SlowFfmpegDownload download(8 << 20, 64 * 1024, std::chrono::milliseconds(20));
  ScriptedPrompter prompter;
  {
    // The page lives in an inner scope, so it is gone before the prompter and the download setup
    // are taken down.
    auto page = std::make_unique<CameraPanel>(PageContext{});
    page->show();
    QProgressDialog* dialog = nullptr;
    ASSERT_TRUE(wait_until(
        [&] {
          // The dialog is a window of its own, so it is looked up among the application's
          // top-level widgets. Hidden ones are skipped, because a dialog may exist before it is
          // shown.
          for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QProgressDialog*>(w); d && d->isVisible()) dialog = d;
          return dialog != nullptr;
        },
        10000));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Velmora — camera setup"));
    QPushButton* cancel = dialog->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
    QTest::mouseClick(cancel, Qt::LeftButton);
    // The label answers the click at once, while the cancelled status follows when the download
    // has really stopped. The two are therefore checked differently, one directly and one with a
    // wait.
    EXPECT_EQ(dialog->labelText(), QStringLiteral("Cancelling…"));
    EXPECT_TRUE(wait_until(
        [&] { return page->status_label()->text() == QStringLiteral("ffmpeg setup cancelled — Scan again to retry."); },
        20000))
        << page->status_label()->text().toStdString();
    // Cancelling is the user's own decision and not a failure, so no error box follows.
    EXPECT_TRUE(prompter.asked.empty());
    // The interrupted download must leave nothing at the managed path, or a later scan would take
    // it for an installed ffmpeg.
    EXPECT_FALSE(QFileInfo::exists(ffmpeg_tools::managed_exe()));
    page->close_panel();
  }
}

// Switching the source while the first ffmpeg download runs drops the setup
// dialog and abandons the download with it: a later local scan downloads
// again with its own dialog and Cancel instead of waiting, without either,
// behind the abandoned one.
TEST(CameraSetupDialog, SwitchingTheSourceDuringTheDownloadAbandonsIt) {
  // 16 MiB in chunks of 16 KiB are 1024 chunks, and at 30 ms each more than 30 seconds. The waits
  // for a dialog below are far shorter, so none of them can succeed because the first download has
  // simply finished.
  SlowFfmpegDownload download(16 << 20, 16 * 1024, std::chrono::milliseconds(30));
  ScriptedPrompter prompter;
  // Returns null when no progress dialog is visible, which lets the same helper wait for one and
  // prove that it has gone.
  auto visible_dialog = [] {
    QProgressDialog* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QProgressDialog*>(w); d && d->isVisible()) found = d;
    return found;
  };
  {
    auto page = std::make_unique<CameraPanel>(PageContext{});
    page->show();
    ASSERT_TRUE(wait_until([&] { return visible_dialog() != nullptr; }, 10000));
    page->source_box()->setCurrentIndex(1);
    // Checked without waiting: the dialog is dropped while the source changes, not when the
    // download notices.
    EXPECT_EQ(visible_dialog(), nullptr);
    page->source_box()->setCurrentIndex(0);
    QTest::mouseClick(page->scan_button(), Qt::LeftButton);
    // The new scan's own download shows its dialog, long before the
    // abandoned one could have ended (16 MiB at about 0.5 MiB/s).
    QProgressDialog* dialog = nullptr;
    // The assignment inside the condition keeps the dialog that ended the wait, so the Cancel
    // pressed next is that of the new download.
    ASSERT_TRUE(wait_until([&] { return (dialog = visible_dialog()) != nullptr; }, 8000))
        << page->status_label()->text().toStdString();
    QPushButton* cancel = dialog->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    // The cancelled status shows that the new scan is tied to its own download and ends with it,
    // whatever the abandoned one is still doing.
    EXPECT_TRUE(wait_until(
        [&] { return page->status_label()->text() == QStringLiteral("ffmpeg setup cancelled — Scan again to retry."); },
        20000))
        << page->status_label()->text().toStdString();
    page->close_panel();
  }
}

}  // namespace
}  // namespace velmora::gui::test
