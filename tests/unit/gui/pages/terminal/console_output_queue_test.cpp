// The console's output queue on its own: slices leave in the order the
// output came and never cut a surrogate pair, a tick's budget bounds how
// many it draws, an overfull queue drops its oldest chunks but keeps the
// end of the output and counts what it dropped, output passes through as
// literal text, and the widget's line cap removes old lines in batches.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <vector>

#include "velmora/gui/pages/scrollback.h"
#include "velmora/gui/pages/terminal/console_output_queue.h"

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

// A chunk drawn in part, then dropped by an overfull queue: only its undrawn
// rest counts as dropped, and what follows it leaves whole and in order.
TEST(ConsoleOutputQueueTest, AChunkDrawnInPartAndThenDroppedCountsOnlyItsRest) {
  ConsoleOutputQueue q(12, 4);
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
  q.push(QStringLiteral("abcdef") + emoji + QStringLiteral("gh"), TimePoint{});  // 9 code points
  EXPECT_EQ(q.take_slice(), QStringLiteral("abcd"));
  EXPECT_EQ(q.queued_chars(), 5);
  q.push(QStringLiteral("0123456"), TimePoint{});  // 12: at the maximum
  EXPECT_EQ(q.dropped(), 0);
  EXPECT_EQ(q.take_slice(), QStringLiteral("ef") + emoji + u'g');
  q.push(QStringLiteral("xyz"), TimePoint{});  // 11
  EXPECT_EQ(q.dropped(), 0);
  q.push(QStringLiteral("!!"), TimePoint{});  // 13: the rest of the first chunk goes
  EXPECT_EQ(q.dropped(), 1);
  EXPECT_EQ(q.queued_chars(), 12);
  EXPECT_EQ(take_all(q), QStringLiteral("0123456xyz!!"));
  EXPECT_EQ(q.queued_chars(), 0);
}

// The queue's length stays exact whatever the text: surrogate pairs at
// every offset from a slice's end, and lone surrogates (which text handed
// to the console directly may hold) are counted the same way going in and
// coming out, and the slices keep the text whole.
TEST(ConsoleOutputQueueTest, TheQueuedLengthIsExactForAnyTextAndEverySliceSize) {
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
  const QString lone_high(QChar(0xD83D)), lone_low(QChar(0xDE00));
  const std::vector<QString> texts{
      QStringLiteral("plain text\n"),
      emoji + emoji + u'a' + emoji + QStringLiteral("bc") + emoji,
      QStringLiteral("a") + lone_low + QStringLiteral("bc") + lone_high + QStringLiteral("d") + lone_low + lone_low,
      lone_high + emoji + lone_low + QChar(0x8000) + QChar(0xFFFF),
  };
  for (qsizetype slice = 1; slice <= 6; ++slice) {
    for (const QString& text : texts) {
      SCOPED_TRACE(testing::Message() << "slice " << slice << ", text of " << text.size() << " units");
      ConsoleOutputQueue q(1'000, slice);
      q.push(text, TimePoint{});
      q.push(text, TimePoint{});
      const qint64 queued = q.queued_chars();
      EXPECT_EQ(queued, 2 * code_points(text));
      const QString full = text + text;
      qint64 out = 0;
      QString all;
      while (!q.empty()) {
        const qint64 before = q.queued_chars();
        const QString s = q.take_slice();
        EXPECT_LE(before - q.queued_chars(), slice);
        EXPECT_EQ(before - q.queued_chars(), code_points(s));
        all += s;
        EXPECT_FALSE(all.size() < full.size() && full.at(all.size()).isLowSurrogate())
            << "a slice ended before a low surrogate at " << all.size();
        out += code_points(s);
      }
      EXPECT_EQ(all, text + text);
      EXPECT_EQ(out, queued);
      EXPECT_EQ(q.queued_chars(), 0);
    }
  }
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
      {10, 5, 0},     // below the cap
      {20, 0, 0},     // at the cap
      {15, 5, 0},     // reaching it exactly
      {20, 1, 5},     // one over: the need and the batch (keep 15)
      {19, 10, 13},   // keep 20 - 4 - 10 = 6
      {50, 100, 49},  // more new lines than the cap: everything but the last line
      {1, 100, 0},    // a single line never goes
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
