// The screen panel's recorder on its own, with the stand-in scrcpy on the
// simulated phone and no screen shown: a parallel recorder stopped before
// it wrote anything leaves no file, and one that ends on its own is either
// replaced by the device's recorder (within its grace) or saved.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <memory>

#include "support/gui/event_wait.h"
#include "support/gui/screen_panel_rig.h"
#include "support/gui/spy_lines.h"
#include "support/sim_handler.h"
#include "velmora/core/handler.h"
#include "velmora/gui/pages/screen/display_picker.h"
#include "velmora/gui/pages/screen/display_selection.h"
#include "velmora/gui/pages/screen/mirror_session.h"
#include "velmora/gui/pages/screen/screen_options.h"
#include "velmora/gui/pages/screen/screen_recorder.h"

namespace velmora::gui {
namespace {

using test::count_of;
using test::lines_of;
using test::wait_until;

class ScreenRecorderOnDevice : public test::StandInScrcpyTest {
 protected:
  void SetUp() override {
    test::StandInScrcpyTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(out_.isValid());
    device_ = &sim().start_device("phone");
    handler_ = std::shared_ptr<ADBHandler>(velmora::test::sim_handler(sim(), *device_, {.safe = true}));
    handler_->connect(false);
    session_ = std::make_unique<MirrorSession>(handler_);
    selection_ = std::make_unique<DisplaySelection>(&picker_);
    options_ = std::make_unique<ScreenOptions>(false, false, false);
    recorder_ = std::make_unique<ScreenRecorder>(handler_, session_.get(), selection_.get(), options_.get(),
                                                 QStringLiteral("test"), [] { return std::optional<long long>(); });
  }
  void TearDown() override {
    // The recorder's workers end before the handler and the adb server go.
    if (recorder_) {
      recorder_->close();
      if (recorder_->recording()) {
        recorder_->mark_stopped();
        if (recorder_->mode() == RecordingMode::Device) recorder_->stop_device();
        if (recorder_->mode() == RecordingMode::Parallel) recorder_->stop_parallel();
      }
      EXPECT_TRUE(wait_until([&] { return recorder_->running_threads().isEmpty(); }, 60000));
      recorder_.reset();
    }
    if (handler_) (void)handler_->disconnect(true);
    handler_.reset();
    test::StandInScrcpyTest::TearDown();
  }

  // Starts a parallel recording to a new file; the stand-in's recorder runs
  // in `mode`.
  QString record_beside(const QString& mode) {
    qputenv("FAKESCRCPY_MODE", mode.toUtf8());
    const QString path = out_.filePath(QStringLiteral("screen.mp4"));
    recorder_->begin(path, std::nullopt);
    recorder_->start_parallel(path, std::nullopt);
    EXPECT_TRUE(recorder_->starting());
    EXPECT_EQ(recorder_->mode(), RecordingMode::Parallel);
    return path;
  }

  QTemporaryDir out_;
  velmora::test::SimDevice* device_ = nullptr;
  std::shared_ptr<ADBHandler> handler_;
  ElidingCombo picker_;
  std::unique_ptr<MirrorSession> session_;
  std::unique_ptr<DisplaySelection> selection_;
  std::unique_ptr<ScreenOptions> options_;
  std::unique_ptr<ScreenRecorder> recorder_;
};

// scrcpy created the file but never wrote to it: the stop ends it, removes
// the stub and says nothing was saved.
TEST_F(ScreenRecorderOnDevice, AParallelRecordingStoppedBeforeItsFirstDataLeavesNoFile) {
  QSignalSpy failed(recorder_.get(), &ScreenRecorder::failed);
  QSignalSpy finished(recorder_.get(), &ScreenRecorder::finished);
  const QString path = record_beside(QStringLiteral("record-empty"));
  ASSERT_TRUE(wait_until([&] { return !recorder_->starting() && QFileInfo::exists(path); }, 20000));
  EXPECT_EQ(QFileInfo(path).size(), 0);
  ASSERT_TRUE(recorder_->recording());
  recorder_->mark_stopped();
  EXPECT_TRUE(recorder_->finalizing());
  recorder_->stop_parallel();
  ASSERT_TRUE(wait_until([&] { return failed.count() == 1; }, 20000));
  EXPECT_EQ(failed[0][0].toString(), QStringLiteral("the recording was stopped before it started; nothing was saved"));
  EXPECT_EQ(finished.count(), 0);
  EXPECT_FALSE(QFileInfo::exists(path));
}

// A recorder that wrote its first data and then exited within its grace
// is taken for one that never worked: its stub goes and the device records
// instead.
TEST_F(ScreenRecorderOnDevice, AParallelRecorderEndingWithinItsGraceIsReplacedByTheDevicesRecorder) {
  screen_timings().rec_watch_ms = 50;
  screen_timings().parallel_grace_ms = 60000;
  QSignalSpy lines(recorder_.get(), &ScreenRecorder::log);
  QSignalSpy failed(recorder_.get(), &ScreenRecorder::failed);
  record_beside(QStringLiteral("exit-later"));
  ASSERT_TRUE(wait_until([&] { return recorder_->mode() == RecordingMode::Device; }, 20000))
      << lines_of(lines).join('\n').toStdString();
  const QStringList fell = lines_of(lines).filter(QStringLiteral("[WARNING] parallel scrcpy recording failed ("));
  ASSERT_EQ(fell.size(), 1) << lines_of(lines).join('\n').toStdString();
  EXPECT_TRUE(fell[0].contains(QStringLiteral("(the recorder exited after ")));
  EXPECT_TRUE(fell[0].contains(QStringLiteral(": ERROR: Demuxer 'video': stream ended unexpectedly)")))
      << fell[0].toStdString();
  EXPECT_TRUE(recorder_->recording());
  EXPECT_EQ(count_of(lines_of(lines), QStringLiteral("[OK] recording at ")), 1)
      << lines_of(lines).join('\n').toStdString();
  EXPECT_EQ(failed.count(), 0);
}

// Past its grace, what it captured is saved.
TEST_F(ScreenRecorderOnDevice, AParallelRecorderEndingPastItsGraceIsSaved) {
  screen_timings().rec_watch_ms = 50;
  screen_timings().parallel_grace_ms = 0;
  QSignalSpy lines(recorder_.get(), &ScreenRecorder::log);
  QSignalSpy finished(recorder_.get(), &ScreenRecorder::finished);
  QSignalSpy failed(recorder_.get(), &ScreenRecorder::failed);
  const QString path = record_beside(QStringLiteral("exit-later"));
  ASSERT_TRUE(wait_until([&] { return finished.count() == 1; }, 20000)) << lines_of(lines).join('\n').toStdString();
  EXPECT_EQ(finished[0][0].toStringList(), QStringList{path});
  EXPECT_EQ(count_of(lines_of(lines),
                     QStringLiteral("[WARNING] the scrcpy recorder ended on its own; saving what it captured")),
            1);
  EXPECT_EQ(count_of(lines_of(lines), QStringLiteral("[WARNING] parallel scrcpy recording failed")), 0);
  EXPECT_FALSE(recorder_->recording());
  EXPECT_TRUE(recorder_->finalizing());
  EXPECT_TRUE(ScreenRecorder::has_data(path));
  EXPECT_EQ(failed.count(), 0);
}

}  // namespace
}  // namespace velmora::gui
