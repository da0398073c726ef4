// The screen panel's parts that need no device: the shared helpers (bit
// rates, display sizes and labels, the judgement of a command's result, the
// MP4 index test, the recording size while viewing, part names), the idle
// screen's outline, and the key batcher's merge and drop rules with the
// dispatcher's commands held on a latch and stepped.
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
#include "velmora/gui/pages/device_commands.h"
#include "velmora/gui/pages/screen/idle_screen.h"
#include "velmora/gui/pages/screen/key_batcher.h"
#include "velmora/gui/pages/screen/screen_support.h"
#include "velmora/gui/pages/screen/scrcpy_workers.h"

namespace velmora::gui {
namespace {

using test::wait_until;
using namespace screen;

// ---------------------------------------------------------------- helpers

TEST(ScreenHelpers, BitRatesBecomeBitsPerSecond) {
  // Suffixes count in thousands, not 1024s, in either case and with spaces around them: " 1.5M "
  // is 1.5 × 1000000 = 1500000. Empty text, a word, a bare suffix and a negative number all fall
  // back to the 16M default instead of reporting an error.
  const std::vector<std::pair<QString, QString>> cases = {
      {"16M", "16000000"}, {"8m", "8000000"}, {"128K", "128000"}, {" 1.5M ", "1500000"},
      {"4000000", "4000000"}, {"", "16000000"}, {"fast", "16000000"}, {"M", "16000000"}, {"-2M", "16000000"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(bitrate_to_bps(in), out) << in.toStdString();
}

TEST(ScreenHelpers, DisplaySizesAreTwoPositiveWholeNumbers) {
  // The size may be joined by a plain x or by ×, with or without spaces, and may sit inside other
  // words.
  for (const QString& text : {QStringLiteral("1920x720"), QStringLiteral("1920 × 720"), QStringLiteral("size 1920x720 px")})
    EXPECT_EQ(parse_display_size(text), std::optional<QSize>(QSize(1920, 720))) << text.toStdString();
  EXPECT_EQ(parse_display_size(std::pair<long long, long long>{1920, 720}), std::optional<QSize>(QSize(1920, 720)));
  // A zero edge is refused like missing numbers, so a caller that gets a size can divide by either
  // edge.
  for (const QString& text : {QStringLiteral("0x720"), QStringLiteral("wide"), QStringLiteral("1920")})
    EXPECT_EQ(parse_display_size(text), std::nullopt) << text.toStdString();
  // The overload for a pair of numbers keeps the same rule as the text one: no zero edge.
  EXPECT_EQ(parse_display_size(std::pair<long long, long long>{0, 720}), std::nullopt);
}

TEST(ScreenHelpers, DisplayLabelsJoinIdNameAndSize) {
  DisplayInfo d;
  d.id = 2;
  d.name = QStringLiteral("Cluster");
  d.size = QStringLiteral("1920x720");
  EXPECT_EQ(display_label(d), QStringLiteral("Display 2  ·  Cluster  ·  1920x720"));
  // A default DisplayInfo has no name and no size, and an absent part takes its separator with it.
  EXPECT_EQ(display_label(DisplayInfo{}), QStringLiteral("Display 0"));
  // A name of blanks counts as absent; otherwise the label would show two separators with nothing
  // between them.
  d.name = QStringLiteral("   ");
  EXPECT_EQ(display_label(d), QStringLiteral("Display 2  ·  1920x720"));
}

TEST(ScreenHelpers, ACommandResultFailsOnlyWhenItFailedOrIsFalse) {
  const QString rejected = QStringLiteral("rejected");
  EXPECT_EQ(command_error(true, rejected), std::nullopt);
  EXPECT_EQ(command_error(false, rejected), rejected);
  EXPECT_EQ(command_error(OperationResult<bool>::succeeded("keyevent", true), rejected), std::nullopt);
  EXPECT_EQ(command_error(OperationResult<bool>::succeeded("keyevent", false), rejected), rejected);
  // An empty screenshot path still passes: only a bool result is judged by its value, other types
  // by whether the operation succeeded.
  EXPECT_EQ(command_error(OperationResult<QString>::succeeded("screenshot", QString()), rejected), std::nullopt);
  EXPECT_EQ(command_error(OperationResult<bool>::failed("keyevent"), rejected), rejected);
  // The message of a captured exception wins over the fallback text, which is used only when the
  // failure carries no reason of its own, as in the line before.
  const auto boom = OperationResult<bool>::failed("keyevent", std::make_exception_ptr(std::runtime_error("no device")));
  EXPECT_EQ(command_error(boom, rejected), QStringLiteral("no device"));
}

// The ampersand of the input's "&amp;" is escaped like any other, giving "&amp;amp;". The ones
// produced for < and the quotes must not be escaped again, or the user would read "&lt;" as text.
TEST(ScreenHelpers, RichTextEscapesMarkupExactlyOnce) {
  EXPECT_EQ(rich_escape(QStringLiteral("<a href=\"#scrcpy-log\">&amp;</a>")),
            QStringLiteral("&lt;a href=&quot;#scrcpy-log&quot;&gt;&amp;amp;&lt;/a&gt;"));
}

// Builds one MP4 box: a four-byte size, the four-letter type, then the body. The size counts its
// own eight header bytes, so box("moov", "index") says 8 + 5 = 13; a walk from box to box lands
// wrongly if it is off.
QByteArray box(const char* type, QByteArray body) {
  QByteArray out(4, '\0');
  const quint32 size = static_cast<quint32>(8 + body.size());
  // MP4 sizes are big-endian, so the highest byte goes first; each cast keeps just the low eight
  // bits of the shifted value.
  out[0] = static_cast<char>(size >> 24);
  out[1] = static_cast<char>(size >> 16);
  out[2] = static_cast<char>(size >> 8);
  out[3] = static_cast<char>(size);
  return out + QByteArray(type, 4) + body;
}

TEST(ScreenHelpers, AnMp4IsFinalisedOnlyWithItsIndexBox) {
  QTemporaryDir dir;
  // Returns the path so that the call can be nested in the check. The QFile is destroyed when the
  // lambda ends, which flushes and closes it before the file is read back.
  auto write = [&](const QString& name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return dir.filePath(name);
  };
  const QByteArray ftyp = box("ftyp", "isom\0\0\2\0");
  EXPECT_TRUE(mp4_is_finalised(write("ok.mp4", ftyp + box("mdat", QByteArray(100, 'x')) + box("moov", "index"))));
  // The same bytes without the moov box stand for a recording that was cut off before its index
  // was written.
  EXPECT_FALSE(mp4_is_finalised(write("open.mp4", ftyp + box("mdat", QByteArray(100, 'x')))));
  // An mdat of size 0 (to the end of the file) ends the walk: the moov-like
  // bytes inside it are data.
  QByteArray open_mdat = ftyp + QByteArray("\0\0\0\0mdat", 8) + box("moov", "inside data");
  EXPECT_FALSE(mp4_is_finalised(write("zero.mp4", open_mdat)));
  // A size field of 1 means that the real size follows the type as a 64-bit number. The explicit
  // length 8 is needed because the literal begins with zero bytes.
  QByteArray large = ftyp + QByteArray("\0\0\0\1mdat", 8);
  // The 64-bit size counts the longer header too: 4 size + 4 type + 8 large size = 16, plus 20
  // bytes of data, so 36. Only a walk that skips exactly 36 bytes finds the moov behind it.
  const quint64 size64 = 16 + 20;
  for (int i = 7; i >= 0; --i) large += static_cast<char>(size64 >> (8 * i));
  large += QByteArray(20, 'y') + box("moov", "x");
  EXPECT_TRUE(mp4_is_finalised(write("large.mp4", large)));
  // A file that cannot be opened is simply not finalised; the caller needs no check of its own.
  EXPECT_FALSE(mp4_is_finalised(dir.filePath("missing.mp4")));
}

TEST(ScreenHelpers, ARecordingWhileViewingIsCappedToA1280Edge) {
  DisplayInfo a;
  a.id = 0;
  a.size = QStringLiteral("2560x1600");
  DisplayInfo b;
  b.id = 3;
  b.size = QStringLiteral("1080 × 2400");
  DisplayInfo c;
  c.id = 4;
  c.size = QStringLiteral("1280x720");
  const DisplayList list = {a, b, c};
  // The longer edge is brought to 1280 and the other follows in proportion: 2560x1600 is halved to
  // 1280x800.
  EXPECT_EQ(record_size_for_active_view(list, std::nullopt), std::optional<QString>("1280x800"));
  // In portrait the height is the longer edge: 1080 × 1280 / 2400 = 576.
  EXPECT_EQ(record_size_for_active_view(list, 3), std::optional<QString>("576x1280"));
  EXPECT_EQ(record_size_for_active_view(list, 4), std::nullopt);  // already small enough
  EXPECT_EQ(record_size_for_active_view(list, 9), std::nullopt);  // unknown: Android's default
}

// The first part keeps the requested name, so a short recording is saved exactly where the user
// asked. Later numbers are padded to two digits, and a path without an extension gets .mp4.
TEST(ScreenHelpers, PartsOfALongRecordingAreNumberedFromTwo) {
  EXPECT_EQ(DeviceRecordThread::part_path("/x/r.mp4", 1), QStringLiteral("/x/r.mp4"));
  EXPECT_EQ(DeviceRecordThread::part_path("/x/r.mp4", 2), QStringLiteral("/x/r-part02.mp4"));
  EXPECT_EQ(DeviceRecordThread::part_path("/x/r", 12), QStringLiteral("/x/r-part12.mp4"));
}

TEST(ScreenHelpers, WindowTitleCountersNeverRepeat) {
  const QString a = next_window_nonce();
  const QString b = next_window_nonce();
  EXPECT_NE(a, b);
  // The counter is written in hexadecimal, so both are parsed in base 16 before they are compared.
  // This holds only while nothing else draws a number between the two calls.
  EXPECT_EQ(b.toULongLong(nullptr, 16), a.toULongLong(nullptr, 16) + 1);
}

// ---------------------------------------------------------------- idle screen

TEST(IdleScreenShape, TheOutlineFollowsTheDeviceKindAndDisplaySize) {
  struct Case {
    bool automotive;
    std::optional<QSize> size;
    bool bezel;
    double aspect;
    const char* icon;
  };
  // Without a size the device kind alone decides the shape. Extreme sizes are limited: a car's
  // 1080x1920 would be 0.56 but gives 1.0, 3840x720 would be 5.33 but gives 32/9, and a phone's
  // 600x2000 would be 0.3 but gives 9/22. A square display already counts as a monitor.
  const std::vector<Case> cases = {
      {false, std::nullopt, false, 6.0 / 13.0, "smartphone"},
      {true, std::nullopt, true, 16.0 / 9.0, "car"},
      {false, QSize(1920, 1080), true, 16.0 / 9.0, "monitor"},
      {false, QSize(720, 720), true, 1.0, "monitor"},
      {true, QSize(1080, 1920), true, 1.0, "car"},
      {true, QSize(3840, 720), true, 32.0 / 9.0, "car"},
      {false, QSize(600, 2000), false, 9.0 / 22.0, "smartphone"},
  };
  for (const Case& c : cases) {
    IdleScreen idle(nullptr, c.automotive, c.size);
    EXPECT_EQ(idle.bezel(), c.bezel);
    EXPECT_DOUBLE_EQ(idle.aspect(), c.aspect);
    EXPECT_EQ(idle.glyph_icon(), QString::fromLatin1(c.icon));
  }
}

TEST(IdleScreenShape, TheHintSaysWhereTheScreenOpens) {
  IdleScreen phone(nullptr, false);
  EXPECT_EQ(phone.hint_text(), QStringLiteral("Mirror the device here and control it with your mouse and keyboard."));
  phone.set_mode(false);
  EXPECT_EQ(phone.hint_text(), QStringLiteral("The device screen opens in its own scrcpy window."));
  IdleScreen car(nullptr, true);
  car.set_mode(false);
  EXPECT_EQ(car.hint_text(), QStringLiteral("The head unit display opens in its own scrcpy window."));
}

void expect_rect(const QRectF& got, const QRectF& want) {
  EXPECT_NEAR(got.x(), want.x(), 0.01);
  EXPECT_NEAR(got.y(), want.y(), 0.01);
  EXPECT_NEAR(got.width(), want.width(), 0.01);
  EXPECT_NEAR(got.height(), want.height(), 0.01);
}

TEST(IdleScreenShape, OutlineRectanglesForAreasAndContent) {
  const QSizeF content(230, 250);
  // 24 px stay free above and below, so the height is 600 - 48 = 552. The aspect would give a
  // width of only 254.8, too narrow for content 230 wide, so the outline widens to 230 + 44 = 274.
  expect_rect(IdleScreen::frame_rect_for({800, 600}, content, false, 6.0 / 13.0), {263, 24, 274, 552});
  // A wide area does not stretch the outline without end: the width stops at 760, and 760 × 9 / 16
  // = 427.5 is centred vertically.
  expect_rect(IdleScreen::frame_rect_for({1200, 800}, content, true, 16.0 / 9.0), {220, 186.25, 760, 427.5});
  // Here the height is the limit: 400 - 48 = 352, and 352 × 16 / 9 = 625.78.
  expect_rect(IdleScreen::frame_rect_for({1200, 400}, content, true, 16.0 / 9.0), {287.11, 24, 625.78, 352});
  // The width 400 - 48 = 352 would give a height of 198, too low for content 250 high. The outline
  // grows to 250 + 42 = 292 and the margin above shrinks to 4, so the content outranks both aspect
  // and margin.
  expect_rect(IdleScreen::frame_rect_for({400, 300}, content, true, 16.0 / 9.0), {24, 4, 352, 292});
}

// On an outline too low for the whole content (a display-wall tile) the
// glyph gives way first, then the hint: what stays is whole, inside the
// outline's screen, and no part lies over another.
TEST(IdleScreenShape, TheContentStaysInsideTheOutlineWhenTheAreaIsLow) {
  struct Case {
    QSize area;
    bool glyph, hint;
  };
  const Case cases[] = {
      {{800, 600}, true, true},
      {{520, 250}, false, true},
      {{520, 200}, false, false},  // a tile of the wall at 1366x768: the container's least height
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.area.width() << "x" << c.area.height());
    IdleScreen idle(nullptr, true, QSize(1280, 480));
    idle.resize(c.area);
    idle.show();
    // The resize and layout events must be delivered first; geometry read before that would be
    // stale.
    QApplication::processEvents();
    EXPECT_EQ(idle.glyph_shown(), c.glyph);
    EXPECT_EQ(idle.hint_shown(), c.hint);
    // The outline's border takes 8 px on each side, and the content must stay clear of it.
    const QRectF screen = idle.frame_rect().adjusted(8, 8, -8, -8);
    const QRect content = idle.content()->geometry();
    EXPECT_TRUE(screen.contains(QRectF(content))) << content.y() << " " << content.height();
    QList<QRect> parts;
    for (QWidget* w : idle.content()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (w->isHidden()) continue;
      // Child geometry is relative to the content widget, hence a rectangle that starts at the
      // origin.
      EXPECT_TRUE(QRect(QPoint(), content.size()).contains(w->geometry())) << w->metaObject()->className();
      for (const QRect& other : parts) EXPECT_FALSE(other.intersects(w->geometry())) << w->metaObject()->className();
      parts << w->geometry();
    }
    EXPECT_EQ(parts.size(), 3 + int(c.glyph) + int(c.hint));  // the title and the two buttons stay
    EXPECT_GE(idle.btn_window->height(), 36);
  }
  // Room again: everything returns.
  IdleScreen idle(nullptr, true, QSize(1280, 480));
  idle.resize(520, 200);
  idle.show();
  QApplication::processEvents();
  // Checked first because the expectations below would also pass if nothing had ever been hidden.
  ASSERT_FALSE(idle.glyph_shown());
  idle.resize(800, 600);
  QApplication::processEvents();
  EXPECT_TRUE(idle.glyph_shown());
  EXPECT_TRUE(idle.hint_shown());
}

// ---------------------------------------------------------------- key batcher

// A device whose calls wait on a gate the test opens; calls are recorded.
class GatedDevice {
 public:
  // The callbacks capture this object, so it must outlive every command that uses them. A returned
  // string is an error message, and no value means the device accepted the call.
  KeyDevice device() {
    KeyDevice d;
    d.text = [this](const QString& text, std::optional<long long> display) -> std::optional<QString> {
      enter(QStringLiteral("text %1%2").arg(text, where(display)));
      return std::nullopt;
    };
    d.key = [this](int code, int count, std::optional<long long> display) -> std::optional<QString> {
      enter(QStringLiteral("key %1x%2%3").arg(code).arg(count).arg(where(display)));
      // The flag is read after the gate has let the call through, so a change made while the call
      // is held still counts.
      return reject_.load() ? std::optional<QString>(QStringLiteral("keyevent %1 was rejected by the device").arg(code))
                            : std::nullopt;
    };
    return d;
  }
  void hold() {
    std::lock_guard l(m_);
    held_ = true;
  }
  void open() {
    {
      std::lock_guard l(m_);
      held_ = false;
    }
    // Notified after the lock is released, so a woken call does not run straight into the held
    // mutex.
    cv_.notify_all();
  }
  int waiting() {
    std::lock_guard l(m_);
    return waiting_;
  }
  QStringList calls() {
    std::lock_guard l(m_);
    return calls_;
  }
  // Atomic because the test sets it while the dispatcher's thread may be reading it.
  std::atomic<bool> reject_{false};

 private:
  static QString where(std::optional<long long> d) { return d ? QStringLiteral(" on %1").arg(*d) : QString(); }
  // The call is recorded before it waits, so a held call already shows in calls(). Waiting gives
  // up the mutex, which lets the test call open() and waiting() meanwhile.
  void enter(const QString& call) {
    std::unique_lock l(m_);
    calls_ << call;
    ++waiting_;
    cv_.wait(l, [this] { return !held_; });
    --waiting_;
  }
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
    // The gate opens first: a dispatcher still held in a call could not finish, and the wait below
    // would run out.
    gate_.open();
    dispatcher_.stop();
    dispatcher_.wait(5000);
  }
  // Queues a command that holds the dispatcher until the gate opens.
  void block_dispatcher() {
    gate_.hold();
    dispatcher_.submit([this] { gate_.device().text(QStringLiteral("<blocker>"), std::nullopt); });
    // Once the blocker is known to be inside the gate, everything pushed later is certain to stay
    // queued, so the tests can inspect live() without a race.
    ASSERT_TRUE(wait_until([&] { return gate_.waiting() == 1; }, 5000));
  }
  bool drained(KeyBatcher& b) {
    // Both are needed: typed text that has not been flushed is not yet a live command.
    return wait_until([&] { return b.live().empty() && b.pending_text().isEmpty(); }, 5000);
  }
  DeviceKey key(int code) { return DeviceKey{DeviceKey::Kind::Key, code, {}}; }
  DeviceKey text(const QString& t) { return DeviceKey{DeviceKey::Kind::Text, 0, t}; }

  // Declared before the dispatcher and so destroyed after it, because queued commands still point
  // at the gate.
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
  // The command holding "abc" has not started, so the new letter is added to it instead of costing
  // another round trip.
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
  // Seventeen presses are one more than a command can hold, which gives counts of 16 and 1. The
  // first press also pushes out the unflushed "x", keeping the typed order.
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
  // Adding this press to the first command would run it ahead of the command queued in between, so
  // it gets its own.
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
  b.push(key(67), true);
  b.push(key(67), true);
  ASSERT_EQ(b.live().size(), 1u);
  gate_.open();
  ASSERT_TRUE(drained(b));
  // Held again so that the repeat is still waiting when the release arrives; a command already
  // running could not be cancelled.
  block_dispatcher();
  b.push(key(67), true);  // nothing live for 67: one repeat command
  ASSERT_EQ(b.live().size(), 1u);
  EXPECT_TRUE(b.live()[0].repeat);
  b.release(67);
  // A cancelled command stays in the list until the dispatcher reaches and skips it, which is why
  // the final calls show the second blocker with no key after it.
  EXPECT_TRUE(b.live()[0].cancelled);
  gate_.open();
  ASSERT_TRUE(drained(b));
  EXPECT_EQ(gate_.calls(), (QStringList{"text <blocker>", "key 67x1", "text <blocker>"}));
}

TEST_F(KeyBatcherTest, TheThirtyThirdWaitingCommandIsDroppedWithOneWarningPerBurst) {
  KeyBatcher b(gate_.device(), &dispatcher_);
  QSignalSpy notes(&b, &KeyBatcher::note);
  block_dispatcher();
  // The blocker was submitted directly and does not count, so 32 of the 34 are kept; the last two
  // are dropped under a single warning.
  for (int i = 0; i < 34; ++i) b.push(key(i % 2 ? 19 : 20));  // alternating: nothing merges
  EXPECT_EQ(b.live().size(), 32u);
  ASSERT_EQ(notes.count(), 1);
  EXPECT_EQ(notes.at(0).at(0).toString(),
            QStringLiteral("[WARNING] device keyboard: the device is not keeping up, so some keys were dropped"));
  gate_.open();
  ASSERT_TRUE(drained(b));
  block_dispatcher();
  for (int i = 0; i < 33; ++i) b.push(key(i % 2 ? 19 : 20));
  EXPECT_EQ(notes.count(), 2);  // the list had drained: a new burst warns again
}

TEST_F(KeyBatcherTest, TheDisplayIsTheOneCurrentWhenACommandIsQueued) {
  long long shown = 0;
  KeyBatcher b(gate_.device(), &dispatcher_, [&]() -> std::optional<long long> { return shown; });
  b.push(key(66));
  // The first key keeps display 0 even if it has not run yet. Display 0 is passed on as no display
  // at all, so its call shows no " on 0".
  shown = 2;
  b.push(key(19));
  ASSERT_TRUE(drained(b));
  EXPECT_EQ(gate_.calls(), (QStringList{"key 66x1", "key 19x1 on 2"}));
}

TEST_F(KeyBatcherTest, StopSkipsWhatHasNotStartedAndReportsNothing) {
  KeyBatcher b(gate_.device(), &dispatcher_);
  QSignalSpy notes(&b, &KeyBatcher::note);
  // Were a skipped key to run after all, its rejection would raise a note, so the zero count below
  // is a real check.
  gate_.reject_ = true;
  block_dispatcher();
  b.push(key(3));
  b.push(text("late"));
  b.stop();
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
  ASSERT_EQ(notes.count(), 1);
  EXPECT_EQ(notes.at(0).at(0).toString(), QStringLiteral("[WARNING] device keyboard: keyevent 3 was rejected by the device"));
}

TEST(KeyForwarding, KeysBecomeKeycodesTextOrNothing) {
  std::vector<std::pair<DeviceKey, bool>> sent;
  auto send = [&](const DeviceKey& k, bool repeat) { sent.emplace_back(k, repeat); };
  // Builds the event and hands it straight to the function, with no widget or focus involved. The
  // result says whether the key was consumed; false leaves it to the application.
  auto press = [&](int key, Qt::KeyboardModifiers mods, const QString& text, bool repeat = false) {
    QKeyEvent e(QEvent::KeyPress, key, mods, text, repeat);
    return forward_device_key(&e, send);
  };
  EXPECT_TRUE(press(Qt::Key_Return, Qt::NoModifier, "\r"));
  EXPECT_TRUE(press(Qt::Key_Escape, Qt::NoModifier, QString()));
  EXPECT_TRUE(press(Qt::Key_Up, Qt::NoModifier, QString()));
  EXPECT_TRUE(press(Qt::Key_A, Qt::NoModifier, "a", true));
  EXPECT_TRUE(press(Qt::Key_C, Qt::ControlModifier, "\x03"));  // Copy
  EXPECT_TRUE(press(Qt::Key_A, Qt::ControlModifier, "\x01"));  // Select all: consumed, nothing sent
  // A key without a device meaning, a modifier on its own and an unmapped shortcut are not
  // consumed, so they keep working in the application.
  EXPECT_FALSE(press(Qt::Key_F5, Qt::NoModifier, QString()));
  EXPECT_FALSE(press(Qt::Key_Shift, Qt::ShiftModifier, QString()));
  EXPECT_FALSE(press(Qt::Key_B, Qt::ControlModifier, "\x02"));
  // Six presses were consumed but Select all sent nothing, so Copy is the fifth entry.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].first.code, 66);
  EXPECT_EQ(sent[1].first.code, 111);
  EXPECT_EQ(sent[2].first.code, 19);
  EXPECT_EQ(sent[3].first, (DeviceKey{DeviceKey::Kind::Text, 0, "a"}));
  EXPECT_TRUE(sent[3].second);
  EXPECT_EQ(sent[4].first.code, 278);
}

TEST(KeyForwarding, OnlyTheFinalReleaseOfAKeyIsReported) {
  std::vector<int> released;
  auto release = [&](int code) { released.push_back(code); };
  QKeyEvent repeat(QEvent::KeyRelease, Qt::Key_Backspace, Qt::NoModifier, QString(), true);
  QKeyEvent final_release(QEvent::KeyRelease, Qt::Key_Backspace, Qt::NoModifier, QString(), false);
  QKeyEvent letter(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a", false);
  // While a key is held, Qt also reports releases marked as auto-repeat. They are consumed but not
  // passed on, since each would otherwise cancel the repeat that is still wanted.
  EXPECT_TRUE(forward_device_key_release(&repeat, release));
  EXPECT_TRUE(forward_device_key_release(&final_release, release));
  // A letter travels as text and has no keycode to release, so its release is left alone.
  EXPECT_FALSE(forward_device_key_release(&letter, release));
  EXPECT_EQ(released, std::vector<int>{67});
}

}  // namespace
}  // namespace velmora::gui
