// The console's output queue on its own: slices leave in the order the
// output came and never cut a surrogate pair, a tick's budget bounds how
// many it draws, an overfull queue drops its oldest chunks but keeps the
// end of the output and counts what it dropped, output passes through as
// literal text, and the widget's line cap removes old lines in batches.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <vector>

#include "velmora/gui/pages/terminal/console_output.h"

namespace velmora::gui {
namespace {

using TimePoint = ConsoleOutputQueue::TimePoint;

QString take_all(ConsoleOutputQueue& q, std::vector<QString>* slices = nullptr) {
  QString all;
  while (!q.empty()) {
    QString s = q.take_slice();
    if (slices) slices->push_back(s);
    all += s;
  }
  return all;
}

TEST(ConsoleOutputQueueTest, SlicesLeaveInOrderAndNeverCutASurrogatePair) {
  ConsoleOutputQueue q(1'000, 4);
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // one code point, two UTF-16 units
  q.push(QStringLiteral("abc"), TimePoint{});
  q.push(QStringLiteral("defghij"), TimePoint{});
  q.push(emoji + emoji + emoji + emoji + emoji, TimePoint{});
  EXPECT_EQ(q.queued_chars(), 3 + 7 + 5);
  std::vector<QString> slices;
  const QString all = take_all(q, &slices);
  EXPECT_EQ(all, QStringLiteral("abcdefghij") + emoji + emoji + emoji + emoji + emoji);
  const std::vector<QString> expected{QStringLiteral("abc"), QStringLiteral("defg"), QStringLiteral("hij"),
                                      emoji + emoji + emoji + emoji, emoji};
  EXPECT_EQ(slices, expected);
  EXPECT_EQ(q.queued_chars(), 0);
}

TEST(ConsoleOutputQueueTest, ADrainDrawsOneSliceWhenTheBudgetIsSpentAndAllInOrderOtherwise) {
  ConsoleOutputQueue q(1'000, 2);
  for (const char* chunk : {"ab", "cd", "ef", "g"}) q.push(QString::fromLatin1(chunk), TimePoint{});
  QElapsedTimer budget;
  budget.start();
  std::vector<QString> drawn;
  auto draw = [&](const QString& s) { drawn.push_back(s); };
  q.drain(budget, 0, draw);  // no time at all: still the first slice
  ASSERT_EQ(drawn, std::vector<QString>{QStringLiteral("ab")});
  EXPECT_EQ(q.queued_chars(), 5);
  q.drain(budget, 0, draw);
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(drawn.back(), QStringLiteral("cd"));
  q.drain(budget, 3'600'000, draw);  // time enough: the rest, in order
  EXPECT_EQ(drawn, (std::vector<QString>{"ab", "cd", "ef", "g"}));
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.queued_chars(), 0);
}

TEST(ConsoleOutputQueueTest, AnOverfullQueueDropsTheOldestChunksAndKeepsTheEnd) {
  ConsoleOutputQueue q(10, 100);
  q.push(QStringLiteral("0123456789"), TimePoint{});
  EXPECT_EQ(q.dropped(), 0);  // at the maximum, not beyond it
  q.push(QStringLiteral("abcd"), TimePoint{});
  EXPECT_EQ(q.queued_chars(), 4);
  EXPECT_EQ(q.dropped(), 10);
  q.push(QStringLiteral("efghijk"), TimePoint{});
  EXPECT_EQ(q.queued_chars(), 7);
  EXPECT_EQ(q.take_dropped(), 14);
  EXPECT_EQ(q.take_dropped(), 0);
  EXPECT_EQ(take_all(q), QStringLiteral("efghijk"));

  // A single chunk over the maximum stays whole: the end of the output is
  // always there to show.
  const QString long_output = QString(25, u'x') + QStringLiteral("the end\n");
  q.push(long_output, TimePoint{});
  EXPECT_EQ(q.queued_chars(), long_output.size());
  EXPECT_EQ(q.dropped(), 0);
  EXPECT_EQ(take_all(q), long_output);
}

TEST(ConsoleOutputQueueTest, ClearKeepsTheDroppedCountForItsNoticeAndResetForgetsIt) {
  ConsoleOutputQueue q(3, 100);
  q.push(QStringLiteral("abc"), TimePoint{});
  q.push(QStringLiteral("de"), TimePoint{});
  q.clear();
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.queued_chars(), 0);
  EXPECT_EQ(q.dropped(), 3);
  q.push(QStringLiteral("fgh"), TimePoint{});
  q.push(QStringLiteral("ij"), TimePoint{});
  q.reset();
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.dropped(), 0);
}

TEST(ConsoleOutputQueueTest, HostileOutputPassesThroughAsLiteralText) {
  ConsoleOutputQueue q(1'000, 5);
  const QString hostile = QStringLiteral("$(reboot); rm -rf / `id` '\"\x1b[2J<b>bold</b>\n-rf\r\n");
  q.push(hostile, TimePoint{});
  EXPECT_EQ(take_all(q), hostile);
}

TEST(ConsoleOutputQueueTest, ItKeepsWhenOutputLastCameAndHowManyChunksCame) {
  ConsoleOutputQueue q;
  const TimePoint t0 = std::chrono::steady_clock::now();
  q.push(QStringLiteral("a"), t0);
  q.push(QStringLiteral("b"), t0 + std::chrono::seconds(1));
  EXPECT_EQ(q.last_output(), t0 + std::chrono::seconds(1));
  EXPECT_EQ(q.chunks_seen(), 2);
  q.restart_quiet(t0 + std::chrono::seconds(5));
  EXPECT_EQ(q.last_output(), t0 + std::chrono::seconds(5));
  EXPECT_EQ(q.chunks_seen(), 2);
  q.reset();
  EXPECT_EQ(q.chunks_seen(), 2);  // the count survives a clear screen
}

TEST(ConsoleOutputQueueTest, PastTheCapOldLinesLeaveInOneBatchAndTheLastLineStays) {
  struct Case {
    int blocks;
    int new_lines;
    int remove;
  };
  // cap 20, trim 4
  const std::vector<Case> cases{
      {10, 5, 0},    // below the cap
      {20, 0, 0},    // at the cap
      {15, 5, 0},    // reaching it exactly
      {20, 1, 5},    // one over: the need and the batch (keep 15)
      {19, 10, 13},  // keep 20 - 4 - 10 = 6
      {50, 100, 49}, // more new lines than the cap: everything but the last line
      {1, 100, 0},   // a single line never goes
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.blocks << " + " << k.new_lines);
    const int remove = ConsoleOutputQueue::lines_to_remove(k.blocks, k.new_lines, 20, 4);
    EXPECT_EQ(remove, k.remove);
    if (k.new_lines < 20) {
      EXPECT_LE(k.blocks - remove + k.new_lines, 20);
    }
  }
  EXPECT_EQ(ConsoleOutputQueue::lines_to_remove(ConsoleOutputQueue::DISPLAY_CAP, 1),
            ConsoleOutputQueue::DISPLAY_TRIM + 1);
}

}  // namespace
}  // namespace velmora::gui
