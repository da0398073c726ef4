// The key batcher's merge and drop rules, with the dispatcher's commands held
// on a latch and stepped, and the forwarding of keys to the device.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <condition_variable>
#include <mutex>

#include "support/gui/event_wait.h"
#include "velmora/gui/pages/device_command_dispatcher.h"
#include "velmora/gui/pages/screen/idle_screen.h"
#include "velmora/gui/pages/screen/key_batcher.h"
#include "velmora/gui/pages/screen/scrcpy_workers.h"
#include "velmora/gui/pages/screen/screen_support.h"

namespace velmora::gui {
namespace {

using test::wait_until;
using namespace screen;

// A device whose calls wait on a gate the test opens; calls are recorded.
class GatedDevice {
 public:
  // Both functions record the call and wait at the gate, then return nullopt for success or an
  // error text. They capture this, so the GatedDevice has to outlive every copy of the returned
  // KeyDevice.
  KeyDevice device() {
    KeyDevice d;
    d.text = [this](const QString& text, std::optional<long long> display) -> std::optional<QString> {
      // Gives lines such as "text abcd"; a call with a display ends in " on 2". Passing both
      // values to one arg() call fills them in a single pass, so a percent sign in the typed text
      // is not taken for a placeholder.
      enter(QStringLiteral("text %1%2").arg(text, where(display)));
      return std::nullopt;
    };
    d.key = [this](int code, int count, std::optional<long long> display) -> std::optional<QString> {
      enter(QStringLiteral("key %1x%2%3").arg(code).arg(count).arg(where(display)));
      // Read only after the gate has let the call through, on the dispatcher's thread while the
      // test sets it from its own, hence the atomic.
      return reject_.load() ? std::optional<QString>(QStringLiteral("keyevent %1 was rejected by the device").arg(code))
                            : std::nullopt;
    };
    return d;
  }
  // Affects calls that reach the gate from now on and calls still waiting there; one that has
  // passed is not stopped.
  void hold() {
    std::lock_guard l(m_);
    held_ = true;
  }
  void open() {
    {
      std::lock_guard l(m_);
      held_ = false;
    }
    // Notified after the inner block has released the mutex, so a woken call can take it straight
    // away.
    cv_.notify_all();
  }
  // Lets a test know that a command has really started and is held, not merely queued.
  int waiting() {
    std::lock_guard l(m_);
    return waiting_;
  }
  QStringList calls() {
    std::lock_guard l(m_);
    return calls_;
  }
  std::atomic<bool> reject_{false};

 private:
  static QString where(std::optional<long long> d) { return d ? QStringLiteral(" on %1").arg(*d) : QString(); }
  void enter(const QString& call) {
    std::unique_lock l(m_);
    // Recorded before the wait, so calls() already shows a command that is still held. The wait
    // gives up the mutex, which is what lets the test open the gate or read the list meanwhile.
    calls_ << call;
    ++waiting_;
    cv_.wait(l, [this] { return !held_; });
    --waiting_;
  }
  // Guards held_, waiting_ and calls_, which the test's thread and the dispatcher's both use.
  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false;
  int waiting_ = 0;
  QStringList calls_;
};

class KeyBatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { dispatcher_.start(); }
  void TearDown() override {
    // The gate opens first: a command still held there would keep the dispatcher's thread from
    // ending, and the wait would run its full 5 s.
    gate_.open();
    dispatcher_.stop();
    dispatcher_.wait(5000);
  }
  // Queues a command that holds the dispatcher until the gate opens.
  void block_dispatcher() {
    gate_.hold();
    // Submitted past the batcher, so it appears in calls() but not in live(). Waiting for the
    // count of 1 makes sure that later pushes queue behind a running command.
    dispatcher_.submit([this] { gate_.device().text(QStringLiteral("<blocker>"), std::nullopt); });
    ASSERT_TRUE(wait_until([&] { return gate_.waiting() == 1; }, 5000));
  }
  bool drained(KeyBatcher& b) {
    // Both are checked because typed text gathers in pending_text before it becomes a command in
    // live().
    return wait_until([&] { return b.live().empty() && b.pending_text().isEmpty(); }, 5000);
  }
  DeviceKey key(int code) { return DeviceKey{DeviceKey::Kind::Key, code, {}}; }
  DeviceKey text(const QString& t) { return DeviceKey{DeviceKey::Kind::Text, 0, t}; }

  // Declared before the dispatcher and so destroyed after it, since the dispatcher's commands call
  // into the gate.
  GatedDevice gate_;
  DeviceCommandDispatcher dispatcher_;
};

TEST_F(KeyBatcherTest, TextTypedTogetherIsOneCommandAndJoinsItWhileItWaits) {
  KeyBatcher b(gate_.device(), &dispatcher_);
  block_dispatcher();
  b.push(text("a"));
  b.push(text("b"));
  b.push(text("c"));
  b.flush();
  ASSERT_EQ(b.live().size(), 1u);
  // The command "abc" is queued but has not started, so the late letter is added to it instead of
  // making a second command.
  b.push(text("d"));
  b.flush();
  ASSERT_EQ(b.live().size(), 1u);
  EXPECT_EQ(b.live()[0].text, QStringLiteral("abcd"));
  gate_.open();
  ASSERT_TRUE(drained(b));
  EXPECT_EQ(gate_.calls(), (QStringList{"text <blocker>", "text abcd"}));
}

TEST_F(KeyBatcherTest, RepeatedPressesMergeUpToSixteenAndTextGoesFirst) {
  KeyBatcher b(gate_.device(), &dispatcher_);
  block_dispatcher();
  b.push(text("x"));
  // No flush() is needed: the first key press sends the gathered "x" ahead of itself. The 17
  // presses then fill one command with 16 and start another with 1.
  for (int i = 0; i < 17; ++i) b.push(key(67));
  const auto live = b.live();
  ASSERT_EQ(live.size(), 3u);
  EXPECT_EQ(live[0].kind, DeviceKey::Kind::Text);
  EXPECT_EQ(live[1].count, 16);
  EXPECT_EQ(live[2].count, 1);
  gate_.open();
  ASSERT_TRUE(drained(b));
  EXPECT_EQ(gate_.calls(), (QStringList{"text <blocker>", "text x", "key 67x16", "key 67x1"}));
}

TEST_F(KeyBatcherTest, ACommandQueuedBehindByAnotherPartStopsTheMerge) {
  KeyBatcher b(gate_.device(), &dispatcher_);
  block_dispatcher();
  b.push(key(67));
  dispatcher_.submit([] {});  // a tap of the control centre
  // Joining the first press would carry this one past the command queued between them, so it gets
  // a command of its own and the order is kept.
  b.push(key(67));
  ASSERT_EQ(b.live().size(), 2u);
  EXPECT_EQ(b.live()[0].count, 1);
  gate_.open();
  ASSERT_TRUE(drained(b));
  EXPECT_EQ(gate_.calls(), (QStringList{"text <blocker>", "key 67x1", "key 67x1"}));
}

TEST_F(KeyBatcherTest, AutoRepeatIsDroppedWhileItsKeyIsBusyAndAReleaseCancelsItsRepeat) {
  KeyBatcher b(gate_.device(), &dispatcher_);
  block_dispatcher();
  b.push(key(67));
  // A press of 67 is still live, so both repeats are dropped; the device later sees "key 67x1",
  // not a count of 3.
  b.push(key(67), true);
  b.push(key(67), true);
  ASSERT_EQ(b.live().size(), 1u);
  gate_.open();
  // The first blocker must be through before block_dispatcher() closes the gate again, or it could
  // be caught a second time. Commands run in order, so an empty live() proves that it is.
  ASSERT_TRUE(drained(b));
  block_dispatcher();
  b.push(key(67), true);  // nothing live for 67: one repeat command
  ASSERT_EQ(b.live().size(), 1u);
  EXPECT_TRUE(b.live()[0].repeat);
  // The cancelled command stays in live() until the dispatcher reaches it and skips it. The second
  // blocker is therefore the last call recorded, with no key after it.
  b.release(67);
  EXPECT_TRUE(b.live()[0].cancelled);
  gate_.open();
  ASSERT_TRUE(drained(b));
  EXPECT_EQ(gate_.calls(), (QStringList{"text <blocker>", "key 67x1", "text <blocker>"}));
}

TEST_F(KeyBatcherTest, TheThirtyThirdWaitingCommandIsDroppedWithOneWarningPerBurst) {
  KeyBatcher b(gate_.device(), &dispatcher_);
  QSignalSpy notes(&b, &KeyBatcher::note);
  block_dispatcher();
  for (int i = 0; i < 34; ++i) b.push(key(i % 2 ? 19 : 20));  // alternating: nothing merges
  // Of the 34 presses 32 are kept and two dropped, yet only one note follows. The blocker is not
  // the batcher's own and takes no place.
  EXPECT_EQ(b.live().size(), 32u);
  ASSERT_EQ(notes.count(), 1);
  EXPECT_EQ(notes.at(0).at(0).toString(),
            QStringLiteral("[WARNING] device keyboard: the device is not keeping up, so some keys were dropped"));
  gate_.open();
  ASSERT_TRUE(drained(b));
  block_dispatcher();
  // One press more than the limit is enough: a single drop gives the second note.
  for (int i = 0; i < 33; ++i) b.push(key(i % 2 ? 19 : 20));
  EXPECT_EQ(notes.count(), 2);  // the list had drained: a new burst warns again
}

TEST_F(KeyBatcherTest, TheDisplayIsTheOneCurrentWhenACommandIsQueued) {
  long long shown = 0;
  // The batcher asks this function for the display at each push; the reference lets the test
  // change the answer in between.
  KeyBatcher b(gate_.device(), &dispatcher_, [&]() -> std::optional<long long> { return shown; });
  b.push(key(66));
  shown = 2;
  b.push(key(19));
  ASSERT_TRUE(drained(b));
  // The first command keeps display 0 although the value changed right after its push. Its line
  // has no " on 0", so the batcher hands display 0 to the device as no display at all.
  EXPECT_EQ(gate_.calls(), (QStringList{"key 66x1", "key 19x1 on 2"}));
}

TEST_F(KeyBatcherTest, StopSkipsWhatHasNotStartedAndReportsNothing) {
  KeyBatcher b(gate_.device(), &dispatcher_);
  QSignalSpy notes(&b, &KeyBatcher::note);
  // With rejection on, a key that ran after stop() would raise a note, so the zero below also
  // shows that none did.
  gate_.reject_ = true;
  block_dispatcher();
  b.push(key(3));
  b.push(text("late"));
  b.stop();
  // A push after stop() is ignored; it neither runs nor stays in live().
  b.push(key(4));
  gate_.open();
  ASSERT_TRUE(wait_until([&] { return b.live().empty(); }, 5000));
  EXPECT_EQ(gate_.calls(), QStringList{"text <blocker>"});
  EXPECT_EQ(notes.count(), 0);
}

TEST_F(KeyBatcherTest, ARejectedKeyIsReportedOnce) {
  KeyBatcher b(gate_.device(), &dispatcher_);
  QSignalSpy notes(&b, &KeyBatcher::note);
  gate_.reject_ = true;
  b.push(key(3));
  ASSERT_TRUE(drained(b));
  // The note is checked without a further wait, so it has to be out by the time the command leaves
  // live().
  ASSERT_EQ(notes.count(), 1);
  EXPECT_EQ(notes.at(0).at(0).toString(),
            QStringLiteral("[WARNING] device keyboard: keyevent 3 was rejected by the device"));
}

TEST(KeyForwarding, KeysBecomeKeycodesTextOrNothing) {
  std::vector<std::pair<DeviceKey, bool>> sent;
  auto send = [&](const DeviceKey& k, bool repeat) { sent.emplace_back(k, repeat); };
  // Returns whether the key was consumed, which is separate from whether anything was sent.
  auto press = [&](int key, Qt::KeyboardModifiers mods, const QString& text, bool repeat = false) {
    QKeyEvent e(QEvent::KeyPress, key, mods, text, repeat);
    return forward_device_key(&e, send);
  };
  // Return carries the text "\r" but goes out as keycode 66, not as text.
  EXPECT_TRUE(press(Qt::Key_Return, Qt::NoModifier, "\r"));
  EXPECT_TRUE(press(Qt::Key_Escape, Qt::NoModifier, QString()));
  EXPECT_TRUE(press(Qt::Key_Up, Qt::NoModifier, QString()));
  EXPECT_TRUE(press(Qt::Key_A, Qt::NoModifier, "a", true));
  EXPECT_TRUE(press(Qt::Key_C, Qt::ControlModifier, "\x03"));  // Copy
  EXPECT_TRUE(press(Qt::Key_A, Qt::ControlModifier, "\x01"));  // Select all: consumed, nothing sent
  // Keys without a counterpart on the device are not consumed, which leaves them to the
  // application.
  EXPECT_FALSE(press(Qt::Key_F5, Qt::NoModifier, QString()));
  EXPECT_FALSE(press(Qt::Key_Shift, Qt::ShiftModifier, QString()));
  EXPECT_FALSE(press(Qt::Key_B, Qt::ControlModifier, "\x02"));
  // Six presses were consumed but five sent: Ctrl+A is the one swallowed without a command.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].first.code, 66);
  EXPECT_EQ(sent[1].first.code, 111);
  EXPECT_EQ(sent[2].first.code, 19);
  EXPECT_EQ(sent[3].first, (DeviceKey{DeviceKey::Kind::Text, 0, "a"}));
  // The event's auto-repeat flag is passed on with the key, which the batcher needs for dropping
  // repeats.
  EXPECT_TRUE(sent[3].second);
  EXPECT_EQ(sent[4].first.code, 278);
}

TEST(KeyForwarding, OnlyTheFinalReleaseOfAKeyIsReported) {
  std::vector<int> released;
  auto release = [&](int code) { released.push_back(code); };
  QKeyEvent repeat(QEvent::KeyRelease, Qt::Key_Backspace, Qt::NoModifier, QString(), true);
  QKeyEvent final_release(QEvent::KeyRelease, Qt::Key_Backspace, Qt::NoModifier, QString(), false);
  QKeyEvent letter(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a", false);
  // While a key is held, auto-repeat also produces release events. This one is consumed but not
  // reported, since reporting it would cancel the repeat of a key that is still down.
  EXPECT_TRUE(forward_device_key_release(&repeat, release));
  EXPECT_TRUE(forward_device_key_release(&final_release, release));
  // A letter goes out as text and has no keycode to release, so its release is left alone.
  EXPECT_FALSE(forward_device_key_release(&letter, release));
  EXPECT_EQ(released, std::vector<int>{67});
}

}  // namespace
}  // namespace velmora::gui
