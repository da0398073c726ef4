// The retry ladder on its own: the rungs a run of failed starts climbs, the
// renderer it learns to avoid, and which scheduled retries run.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTimer>

#include "support/gui/event_wait.h"
#include "velmora/gui/pages/screen/mirror_session.h"
#include "velmora/gui/pages/screen/retry_ladder.h"

namespace velmora::gui {
namespace {

using test::wait_until;

// Shortens the retry delay for one test.
class RetryLadderTest : public ::testing::Test {
 protected:
  void SetUp() override { screen_timings().retry_ms = 20; }
  void TearDown() override { screen_timings() = saved_; }

  // Waits until a timer started now at five retry delays has fired: a retry
  // scheduled before it would have run by then.
  static bool past_delay() {
    bool later = false;
    QTimer::singleShot(screen_timings().retry_ms * 5, [&later] { later = true; });
    return wait_until([&later] { return later; }, 10000);
  }

  ScreenTimings saved_ = screen_timings();
};

TEST(RetryLadderRungs, AGiveUpOrAResetPutsTheLadderAtItsFootAgain) {
  using R = RetryLadder::Rung;
  RetryLadder ladder;
  const QString failure = QStringLiteral("ERROR: Could not find any ADB device");
  EXPECT_EQ(ladder.climb(failure), R::Again);
  EXPECT_EQ(ladder.climb(failure), R::Compat);
  EXPECT_EQ(ladder.climb(failure), R::GiveUp);
  EXPECT_EQ(ladder.climb(failure), R::Again);
  EXPECT_EQ(ladder.climb(failure), R::Compat);
  ladder.reset();
  EXPECT_EQ(ladder.climb(failure), R::Again);
  ladder.reset();
  ladder.reset();
  EXPECT_EQ(ladder.climb(failure), R::Again);
}

struct AvoidCase {
  const char* output;
  bool avoid;
};

TEST(RetryLadderRungs, OutputNamingOpenGLOrTheRendererTeachesItToAvoidOpenGLForGood) {
  const AvoidCase cases[] = {
      {"ERROR: Could not find any ADB device", false},
      {"", false},
      {"ERROR: Could not create OpenGL context", true},
      {"error: OPENGL 2.1 not available", true},
      {"ERROR: Could not create renderer: Couldn't find matching render driver", true},
      {"INFO: Renderer: software", true},
  };
  for (const AvoidCase& c : cases) {
    RetryLadder ladder;
    EXPECT_FALSE(ladder.avoid_opengl());
    (void)ladder.climb(QString::fromUtf8(c.output));
    EXPECT_EQ(ladder.avoid_opengl(), c.avoid) << c.output;
    // A later failure that names neither, a give-up or a reset keep it.
    (void)ladder.climb(QStringLiteral("ERROR: x"));
    (void)ladder.climb(QStringLiteral("ERROR: x"));
    ladder.reset();
    EXPECT_EQ(ladder.avoid_opengl(), c.avoid) << c.output;
  }
}

TEST_F(RetryLadderTest, OnlyTheLatestScheduledRetryRunsAndItSaysWhenItsDelayIsOver) {
  RetryLadder ladder;
  QSignalSpy changed(&ladder, &RetryLadder::changed);
  int first = 0;
  int second = 0;
  ladder.schedule([&] { ++first; });
  ladder.schedule([&] { ++second; });
  EXPECT_TRUE(ladder.pending());
  ASSERT_TRUE(wait_until([&] { return second == 1; }, 10000));
  EXPECT_FALSE(ladder.pending());
  ASSERT_TRUE(past_delay());
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(changed.count(), 3);  // two schedules, one delay over
}

TEST_F(RetryLadderTest, AClosedLadderRunsNoRetryNeitherTheScheduledOneNorALaterOne) {
  RetryLadder ladder;
  int runs = 0;
  ladder.schedule([&] { ++runs; });
  ladder.close();
  EXPECT_FALSE(ladder.pending());
  ladder.schedule([&] { ++runs; });
  ASSERT_TRUE(past_delay());
  EXPECT_EQ(runs, 0);
}

TEST_F(RetryLadderTest, ARetryScheduledAfterACancelStillRuns) {
  RetryLadder ladder;
  int runs = 0;
  ladder.schedule([&] { runs += 10; });
  ladder.cancel();
  EXPECT_FALSE(ladder.pending());
  ladder.schedule([&] { ++runs; });
  EXPECT_TRUE(ladder.pending());
  ASSERT_TRUE(wait_until([&] { return runs != 0; }, 10000));
  ASSERT_TRUE(past_delay());
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(ladder.pending());
}

}  // namespace
}  // namespace velmora::gui
