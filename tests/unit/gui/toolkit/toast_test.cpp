// Toast text fitting, placement and the three kinds of toasts, on the
// offscreen platform with the steady clock injected.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QRegion>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <cstdint>
#include <memory>

#include "velmora/gui/toolkit/toast.h"
#include "velmora/gui/toolkit/toast_fit.h"
#include "velmora/platform/system.h"

namespace velmora::gui {
namespace {

using namespace std::chrono_literals;
using detail::ZWSP;

// One clock for the whole program that only moves forward, so that the
// process-wide time of the last alert sound never lies in its future.
class FakeClock : public platform::Clock {
 public:
  std::chrono::steady_clock::time_point steady_now() override { return now; }
  // Wall time stays real; the toast tests steer the steady clock alone.
  std::chrono::system_clock::time_point wall_now() override { return std::chrono::system_clock::now(); }
  // Starts far from the clock's zero, so a time stamp still at its zero value counts as long past.
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1000h;
};

// A function-local static outlives the fixtures, so the time carries on from test to test instead
// of starting over with each one.
FakeClock& fake_clock() {
  static FakeClock clock;
  return clock;
}

// Stands in for the real alert so that a test can count how often an error asked for a sound.
class CountingSound : public AlertSound {
 public:
  void play() override { ++plays; }
  int plays = 0;
};

struct OpenedPaths {
  QStringList paths;
};

// Puts a fake clock, a counting sound and a recording path opener in place of the real ones and
// shows a host window for the toasts. Tests move time with advance() and end a hold with
// end_hold(), so none has to wait for the timers it checks.
class Toasts : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed first, because advance() and the toasts of the test read time from this clock.
    platform::set_clock_for_tests(&fake_clock());
    // A fresh start for every test: well past any earlier hold or sound.
    advance(60s);
    // The toast code gets a plain pointer to a member of this fixture, and the opener below
    // captures this. Both are taken back in TearDown, or they would point into a destroyed
    // fixture.
    set_alert_sound(&sound);
    set_path_opener([this](const QString& path) { opened.paths << path; });
    host = std::make_unique<QWidget>();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Lies 20 px inside the screen and shrinks with a small one, so the window is wholly visible
    // and placement is not clipped unless a test moves it.
    host->setGeometry(screen.x() + 20, screen.y() + 20, std::min(1000, screen.width() - 40),
                      std::min(700, screen.height() - 40));
    host->show();
  }
  void TearDown() override {
    // The host goes first, while the sound, the opener and the clock are still in place for
    // whatever runs as it is destroyed.
    host.reset();
    set_path_opener({});
    set_alert_sound(nullptr);
    platform::set_clock_for_tests(nullptr);
  }
  // Moves the fake steady clock alone. QTimer runs on real time and does not notice, so a timer's
  // interval() keeps the value it was started with and no timeout comes from advancing.
  static void advance(std::chrono::milliseconds ms) { fake_clock().now += ms; }
  // Runs what the hold timer runs when it ends.
  static void end_hold(ActivityToast* toast) {
    ASSERT_TRUE(toast->hold()->isActive());
    // Stopped first, so that the real timer cannot fire a second time later. The signal is invoked
    // by name because QTimer::timeout is private to emit. The code behind it then reads the fake
    // clock, so the time must have been advanced beforehand.
    toast->hold()->stop();
    QMetaObject::invokeMethod(toast->hold(), "timeout");
  }
  static ActivityOptions level(const QString& l) {
    ActivityOptions o;
    o.level = l;
    return o;
  }

  CountingSound sound;
  OpenedPaths opened;
  std::unique_ptr<QWidget> host;
};

QString repeat_lines(int n) {
  QStringList lines;
  // Each line carries its number in three places, since arg() fills all the %1 marks at once. No
  // two lines are equal, so a cut can be located in the text.
  for (int i = 0; i < n; ++i)
    lines << QStringLiteral("at com.example.velmora.Service.method%1(Service.java:%1) line %1 of the trace").arg(i);
  return lines.join(u'\n');
}

QList<int> ints(std::initializer_list<int> v) { return QList<int>(v); }

// ------------------------------------------------------------ break points

struct BreakCase {
  // Serves as the failure message and, with blanks and hyphens replaced, as the name of the test.
  const char* what;
  QString word;
  // Counted in code points from the start of the word: 2 means a cut between the second and the
  // third.
  QList<int> points;
};

class BreakPoints : public ::testing::TestWithParam<BreakCase> {};

TEST_P(BreakPoints, NeverSplitAGraphemeOrAJoinedSequence) {
  EXPECT_EQ(detail::break_points(GetParam().word), GetParam().points) << GetParam().what;
}

// Traced for the flag: a, two regional letters and b are four code points; the cut after a is 1,
// the one between the flag's halves (2) is refused, and the one before b is 3. The end of a word
// is not listed as a cut.
INSTANTIATE_TEST_SUITE_P(
    Scripts, BreakPoints,
    ::testing::Values(BreakCase{"ascii", QStringLiteral("abc"), ints({1, 2})},
                      BreakCase{"combining accent", QString::fromUtf8("e\u0301e\u0301"), ints({2})},
                      // क ् ष क: the virama joins the next letter into a conjunct.
                      BreakCase{"devanagari conjunct", QString::fromUtf8("\u0915\u094d\u0937\u0915"), ints({3})},
                      BreakCase{"flag", QString::fromUtf8("a\U0001F1E9\U0001F1EAb"), ints({1, 3})},
                      BreakCase{"skin tone", QString::fromUtf8("\U0001F44D\U0001F3FD\U0001F44D\U0001F3FD"), ints({2})},
                      BreakCase{"variation selector", QString::fromUtf8("\u263a\ufe0f\u263a\ufe0f"), ints({2})},
                      BreakCase{"conjoining jamo", QString::fromUtf8("\u1100\u1161\u11a8\u1100\u1161"), ints({3})},
                      BreakCase{"zero-width joiner", QString::fromUtf8("\U0001F468\u200d\U0001F469x"), ints({3})},
                      // Code-point indices, although each emoji takes two UTF-16 units.
                      BreakCase{"astral", QString::fromUtf8("\U0001F600\U0001F600a"), ints({1, 2})}),
    [](const auto& info) {
      // gtest accepts letters, digits and underscores in such names, so "zero-width joiner"
      // becomes zero_width_joiner. The names must also differ from one another.
      std::string name = info.param.what;
      for (char& c : name)
        if (c == ' ' || c == '-') c = '_';
      return name;
    });

TEST(MayBreak, RulesForJoinersMarksViramasSelectorsFlagsAndJamo) {
  // Judges a cut by the two code points beside it. The order counts: a virama refuses the letter
  // after it, while that letter followed by the next consonant allows a cut. Hangul pieces
  // likewise hold together until a new syllable starts after a final.
  struct Case {
    char32_t before, after;
    bool allowed;
  } cases[] = {
      {U'a', U'b', true},        {U'a', 0x200D, false},     {0x200C, U'a', false},    {U'e', 0x0301, false},
      {0x094D, 0x0937, false},   {0x0937, 0x0915, true},    {0x263A, 0xFE0F, false},  {U'x', 0xE0100, false},
      {0x1F44D, 0x1F3FB, false}, {0x1F1E9, 0x1F1EA, false}, {0x1F1EA, U'b', true},    {0x1100, 0x1161, false},
      {0x1161, 0x11A8, false},   {0x11A8, 0x1100, true},    {0x1F600, 0x1F600, true},
  };
  // The code points are printed in hex, since most of them would not be readable as characters in
  // a failure message.
  for (const Case& c : cases)
    EXPECT_EQ(detail::may_break(c.before, c.after), c.allowed)
        << std::hex << static_cast<std::uint32_t>(c.before) << " " << static_cast<std::uint32_t>(c.after);
}

// -------------------------------------------------------- breakable text

TEST(Breakable, AWindowsPathBreaksAfterItsMarksAndEveryTwelveCodePoints) {
  const QFontMetrics fm(QApplication::font());
  const QString path = QStringLiteral("C:\\Temp\\abcdefghijklmnopqrstuvwxyz\\a-b.txt");
  const QString z = QString(QChar(ZWSP));
  // Cuts follow the colon, the backslashes, the hyphen and the full stop. The 26 letters between
  // two marks are longer than twelve, so they are split 12 + 12 + 2, and the last two stay with
  // the backslash after them.
  const QString expected = QStringLiteral("C:") + z + "\\" + z + "Temp\\" + z + "abcdefghijkl" + z + "mnopqrstuvwx" +
                           z + "yz\\" + z + "a-" + z + "b." + z + "txt";
  // 40 px is less than the path needs, which is what triggers the breaking. With exactly the
  // path's width nothing is inserted, and a room of 0 counts as no limit and not as a very narrow
  // one.
  EXPECT_EQ(detail::breakable(path, fm, 40), expected);
  // The same path with room to spare: untouched.
  EXPECT_EQ(detail::breakable(path, fm, fm.horizontalAdvance(path)), path);
  EXPECT_EQ(detail::breakable(path, fm, 0), path);
}

TEST(Breakable, OnlyWordsWiderThanTheRoomGetBreakPointsAndSpacingStays) {
  const QFontMetrics fm(QApplication::font());
  const QString text = QStringLiteral("Pushed  to\t/sdcard/Download/some_really_long_recording_name.mp4 ok");
  // Measured in the current font, so that the short words fit and the long path does not, whatever
  // font the platform supplies.
  const int room = fm.horizontalAdvance(QStringLiteral("some_really_long"));
  const QString out = detail::breakable(text, fm, room);
  // The double blank and the tab survive: the text is not split and joined again with single
  // blanks, and words that fit get no break points.
  EXPECT_TRUE(out.startsWith(QStringLiteral("Pushed  to\t/")));
  EXPECT_TRUE(out.endsWith(QStringLiteral(" ok")));
  EXPECT_TRUE(out.contains(QStringLiteral("/") + QChar(ZWSP) + "sdcard"));
  // strip_breaks undoes breakable; the copy functions rely on this to give back the original text.
  EXPECT_EQ(detail::strip_breaks(out), text);
}

TEST(Breakable, AstralCharactersKeepWholeAndBreakEveryTwelveCodePoints) {
  QString emoji;
  for (int i = 0; i < 30; ++i) emoji += QString::fromUtf8("\U0001F600");
  const QString out = detail::breakable(emoji, QFontMetrics(QApplication::font()), 10);
  const QStringList pieces = out.split(QChar(ZWSP));
  // 30 emoji are 60 UTF-16 units but 30 code points, hence pieces of 12, 12 and 6. Counting units
  // would give five pieces.
  ASSERT_EQ(pieces.size(), 3);
  EXPECT_EQ(pieces[0].toUcs4().size(), 12);
  EXPECT_EQ(pieces[1].toUcs4().size(), 12);
  EXPECT_EQ(pieces[2].toUcs4().size(), 6);
  // A piece starting with a low surrogate would mean that a cut went through the middle of a
  // character.
  for (const QString& p : pieces) EXPECT_FALSE(p.at(0).isLowSurrogate());
}

TEST(Breakable, DevanagariFlagsAndSkinTonesAreNeverSplitInsideALongWord) {
  // Long words of joined sequences: every cut lies between whole units.
  const QString unit_devanagari = QString::fromUtf8("\u0915\u094d\u0937\u0924\u094d\u0930\u093f");
  // The x gives the word places to break: between the two halves of a flag no cut is allowed.
  const QString unit_flag = QString::fromUtf8("\U0001F1E9\U0001F1EAx");
  const QString unit_tone = QString::fromUtf8("\U0001F44D\U0001F3FD");
  for (const QString& unit : {unit_devanagari, unit_flag, unit_tone}) {
    const QString word = unit.repeated(20);
    const QString out = detail::breakable(word, QFontMetrics(QApplication::font()), 10);
    // Without a break point the loop below would check nothing and still pass.
    ASSERT_TRUE(out.contains(QChar(ZWSP)));
    EXPECT_EQ(detail::strip_breaks(out), word);
    const QVector<uint> cps = out.toUcs4();
    // Runs over code points and leaves out both ends, so that a break point has a neighbour on
    // either side. The pair around it must be one that may_break allows.
    for (int i = 1; i + 1 < cps.size(); ++i) {
      if (cps[i] != ZWSP) continue;
      EXPECT_TRUE(detail::may_break(cps[i - 1], cps[i + 1])) << i;
    }
  }
}

TEST(BreakableHtml, EntitiesAndTagsSurviveAndOnlyTextGetsBreakPoints) {
  const QFontMetrics fm(QApplication::font());
  const QString markup = QStringLiteral(
      "<a href=\"open\">Tom&amp;Jerry_recording_of_the_whole_afternoon.mp4</a><br><span>/tmp/&lt;x&gt;</span>");
  const QString out = detail::breakable_html(markup, fm, 30);
  // The tag is intact and the entity is still whole. A break point inside either would spoil the
  // link or show the entity's letters as text.
  EXPECT_TRUE(out.startsWith(QStringLiteral("<a href=\"open\">Tom&amp;")));
  EXPECT_TRUE(out.contains(QStringLiteral("&lt;")));
  EXPECT_TRUE(out.contains(QStringLiteral("<br><span>")));
  EXPECT_TRUE(out.contains(QChar(ZWSP)));
  // Compared after plain_text has dropped the tags and decoded the entities, so only the break
  // points can make a difference.
  EXPECT_EQ(detail::strip_breaks(detail::plain_text(out)), detail::plain_text(markup));
  // The line break tag becomes a newline, and the decoded <x> stays as text instead of being taken
  // for a tag.
  EXPECT_EQ(detail::plain_text(markup), QStringLiteral("Tom&Jerry_recording_of_the_whole_afternoon.mp4\n/tmp/<x>"));
}

// ----------------------------------------------------------- shortening

TEST(Shortened, TextWithinTheLimitIsReturnedUnchanged) {
  const QFontMetrics fm(QApplication::font());
  const QString text = QStringLiteral("one\ntwo\nthree");
  // Three lines at a limit of three: reaching the limit is not exceeding it, so neither the
  // ellipsis nor the note is added.
  EXPECT_EQ(detail::shortened(text, fm, 300, 3, QStringLiteral("(note)")), text);
}

TEST(Shortened, LongTextEndsWithEllipsisAndNoteWithinTheLineLimit) {
  const QFontMetrics fm(QApplication::font());
  const QString text = repeat_lines(5000);
  const QString note = QStringLiteral("(shortened \u2014 Copy or Show log has all of it)");
  const QString out = detail::shortened(text, fm, 400, 6, note);
  ASSERT_TRUE(out.endsWith(QStringLiteral("\u2026\n") + note));
  // Takes off the note and the two characters before it, the ellipsis and the newline, leaving the
  // kept start of the message.
  const QString kept = out.left(out.size() - note.size() - 2);
  EXPECT_TRUE(text.startsWith(kept));
  // Trailing line ends are dropped, so the ellipsis stands right after text and not alone on an
  // empty line.
  EXPECT_FALSE(kept.endsWith(u'\n'));
  // Measures with the same word wrap and width of 400 as the call above. The rectangle is made
  // very tall so that it does not limit the result.
  const auto height = [&](const QString& s) {
    return fm.boundingRect(QRect(0, 0, 400, 1 << 24), Qt::TextWordWrap, s).height();
  };
  // The limit covers the whole output: note and ellipsis count toward the six lines, not only the
  // kept text.
  EXPECT_LE(height(out), height(QStringLiteral("X\nX\nX\nX\nX\nX")));
  // As much as fits: one more line would not.
  EXPECT_GT(kept.count(u'\n'), 0);
}

TEST(Shortened, TheCutNeverFallsInsideAGrapheme) {
  const QFontMetrics fm(QApplication::font());
  // Letters with combining accents and no spaces: the search may land
  // between a letter and its accent; the cut steps back to a whole letter.
  const QString text = QString::fromUtf8("e\u0301").repeated(3000);
  // Several widths move the place where the text is cut, so the check does not depend on one lucky
  // position.
  for (int width : {97, 150, 233}) {
    const QString out = detail::shortened(text, fm, width, 2, QStringLiteral("(n)"));
    const QString kept = out.left(out.indexOf(QStringLiteral("\u2026\n")));
    ASSERT_TRUE(text.startsWith(kept));
    // A letter with its accent takes two UTF-16 units, so an odd length would mean a letter kept
    // without its accent.
    EXPECT_EQ(kept.size() % 2, 0) << width;  // whole e + accent pairs only
  }
}

// ----------------------------------------------------------- label widths

TEST(OneLineWidth, TwoWordsGetExactlyTheirWidthAndLongTextTheLimit) {
  QLabel label;
  label.setWordWrap(true);
  label.setText(QStringLiteral("Device connected"));
  // At this width the text cannot wrap, so this is the height of one line, the measure for the
  // checks that follow.
  const int one_line = label.heightForWidth(65536);
  const int w = detail::one_line_width(&label, 400);
  EXPECT_EQ(label.heightForWidth(w), one_line);
  // One pixel less must already wrap; otherwise the toast would be wider than its text needs.
  EXPECT_GT(label.heightForWidth(w - 1), one_line);  // the narrowest one-line width

  label.setText(QStringLiteral("a long message ").repeated(40));
  EXPECT_EQ(detail::one_line_width(&label, 300), 300);
}

TEST(OneLineWidth, NeverNarrowerThanTheWidestUnbreakableRun) {
  QLabel label;
  label.setWordWrap(true);
  label.setMargin(3);
  const QString text = QStringLiteral("x /a/very/long/unbroken/path/name y");
  label.setText(text);
  // The widest piece without a place to wrap, here the path. A narrower label would have to cut
  // it, so the width is at least this plus the margin of 3 px on both sides.
  const int run = detail::widest_run(label.fontMetrics(), text);
  EXPECT_GE(detail::one_line_width(&label, 2000), run + 6);
  // The limit wins over the widest run: a label may not outgrow the room it has, even if a word no
  // longer fits.
  EXPECT_EQ(detail::one_line_width(&label, 20), 20);  // capped at the limit
  EXPECT_EQ(detail::label_extra(&label), 6);
}

// ---------------------------------------------------------- toast area

TEST_F(Toasts, AHostHalfOffTheScreenKeepsToastsInsideAlignedWithItsVisiblePart) {
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  // Toasts keep 8 px away from the edges of the usable screen.
  const QRect work = available.adjusted(8, 8, -8, -8);
  host->setGeometry(available.x() - 300, available.y() + 40, 900, 400);
  QCoreApplication::processEvents();
  // Read back and not assumed, since the window system may place a window elsewhere than asked.
  const QPoint origin = host->mapToGlobal(QPoint(0, 0));
  const auto [anchor, area] = detail::toast_area(host.get());
  EXPECT_EQ(area, work);
  // The anchor is the host's visible part. With a screen at x = 0 the host spans -300 to 600; its
  // left is cut to 8, so the width is 600 - 8 = 592. Top and height stay as they are.
  EXPECT_EQ(anchor, QRect(work.left(), origin.y(), origin.x() + 900 - work.left(), 400));

  ActivityToast* toast = activity_toast(host.get(), QStringLiteral("Connected to 127.0.0.1:5601"));
  ASSERT_NE(toast, nullptr);
  EXPECT_TRUE(work.contains(toast->frameGeometry()));
  // QRect::right() is the last pixel inside, one less than left + width; the + 1 gives the true
  // edge, which stands 18 px inside the anchor's.
  EXPECT_EQ(toast->geometry().right() + 1, anchor.left() + anchor.width() - 18);

  // Entirely off screen: aligned with the work area.
  host->move(available.x() - 2000, available.y() + 40);
  QCoreApplication::processEvents();
  // No part of the host is visible that a toast could line up with, so the anchor becomes the work
  // area itself.
  EXPECT_EQ(detail::toast_area(host.get()).first, work);
}

TEST(Clamped, TheLeftAndTopEdgesWinForAToastLargerThanTheWorkArea) {
  QWidget toast;
  toast.resize(100, 50);
  const QRect work(0, 0, 300, 200);
  // 250 + 100 passes the right edge at 300 and 180 + 50 the lower edge at 200, so the toast is
  // pushed back to 200 and 150.
  EXPECT_EQ(detail::clamped(250, 180, &toast, work), QPoint(200, 150));
  EXPECT_EQ(detail::clamped(-5, -5, &toast, work), QPoint(0, 0));
  toast.resize(400, 300);
  // Pushing back from the right and lower edges would give -100, -100. Left and top have the last
  // word, so the start of the toast stays in view.
  EXPECT_EQ(detail::clamped(50, 50, &toast, work), QPoint(0, 0));
}

// --------------------------------------------------------- arrangement

TEST_F(Toasts, SavedToastsStackOldestLowestWithTheActivityToastOnTop) {
  saved_toast(host.get(), QStringLiteral("/home/u/Downloads/first.log"), QStringLiteral("log"));
  saved_toast(host.get(), QStringLiteral("/home/u/Downloads/second.log"), QStringLiteral("log"));
  ActivityToast* activity = activity_toast(host.get(), QStringLiteral("Saved both logs"));
  ToastSlots* toast_slots = ToastSlots::of(host.get(), false);
  ASSERT_NE(toast_slots, nullptr);
  // The list is in order of arrival: index 0 is the older toast, which the checks below expect at
  // the bottom.
  ASSERT_EQ(toast_slots->toasts.size(), 2);
  const QRect older = toast_slots->toasts[0]->frameGeometry();
  const QRect newer = toast_slots->toasts[1]->frameGeometry();
  const QRect top = activity->frameGeometry();
  const auto [anchor, work] = detail::toast_area(host.get());
  // The stack starts 40 px above the anchor's lower edge; each toast above it leaves a gap of 8
  // px, and the activity toast comes after the saved ones. The + 1 turns QRect's last pixel into
  // the true edge.
  EXPECT_EQ(older.bottom() + 1, anchor.top() + anchor.height() - 40);
  EXPECT_EQ(newer.bottom() + 1 + 8, older.top());
  EXPECT_EQ(top.bottom() + 1 + 8, newer.top());
  for (const QRect& r : {older, newer, top}) EXPECT_EQ(r.right() + 1, anchor.left() + anchor.width() - 18);

  // Closing one leaves the others in place until the next arrangement.
  toast_slots->toasts[0]->close();
  // Lets pending events run after the close before the list is looked at.
  QCoreApplication::processEvents();
  EXPECT_EQ(toast_slots->toasts.size(), 1);
  EXPECT_EQ(activity->frameGeometry(), top);
}

TEST_F(Toasts, WithTheErrorToastShownATallActivityToastStandsAboveIt) {
  ErrorToast* error = error_toast(host.get(), QStringLiteral("adb: device offline"));
  ActivityToast* activity = activity_toast(host.get(), repeat_lines(6));
  const auto [anchor, work] = detail::toast_area(host.get());
  const QRect e = error->frameGeometry();
  // The error toast stands 44 px above the lower edge, centred in the anchor, and not in the
  // right-hand column of the others.
  EXPECT_EQ(e.bottom() + 1, anchor.top() + anchor.height() - 44);
  EXPECT_EQ(e.left(), anchor.left() + (anchor.width() - e.width()) / 2);
  // The two need to avoid each other only if they overlap sideways; the six long lines make the
  // activity toast wide enough for that, and this makes sure of it.
  ASSERT_GT(activity->frameGeometry().right(), e.left());  // they share columns
  EXPECT_EQ(activity->frameGeometry().bottom() + 1 + 8, e.top());
  EXPECT_FALSE(activity->frameGeometry().intersects(e));
}

// The window of a toast is cut to its card: the corners outside the card's
// arcs (of the style sheet's radius) belong to no window, the edges between
// them do.
void expect_card_shape(const QWidget* toast, int radius, const char* what) {
  const QRegion mask = toast->mask();
  const QRect r = toast->rect();
  // An empty mask means that none is set and the window is a full rectangle, in which case the
  // corner checks would have no meaning.
  ASSERT_FALSE(mask.isEmpty()) << what;
  EXPECT_EQ(mask.boundingRect(), r) << what;
  // For radius 10 this is 2. On the diagonal the arc begins about 0.29 * 10 = 2.9 px from the
  // corner, so 2 px in is still outside the card, while four times that, 8 px, is inside.
  const int inset = radius / 5;  // well outside the arc, inside the square corner
  for (QPoint corner : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()}) {
    // Points from a corner toward the middle: the sign is positive on the left and top edges and
    // negative on the right and bottom ones.
    const QPoint toward((corner.x() == r.left() ? 1 : -1) * inset, (corner.y() == r.top() ? 1 : -1) * inset);
    EXPECT_FALSE(mask.contains(corner)) << what;
    EXPECT_FALSE(mask.contains(corner + toward)) << what;
    EXPECT_TRUE(mask.contains(corner + toward * 4)) << what;  // past the arc, inside the card
  }
  for (QPoint edge : {QPoint(r.center().x(), r.top()), QPoint(r.center().x(), r.bottom()),
                      QPoint(r.left(), r.center().y()), QPoint(r.right(), r.center().y())})
    EXPECT_TRUE(mask.contains(edge)) << what;
}

TEST_F(Toasts, EveryToastWindowIsCutToItsRoundedCardAndFollowsItsSize) {
  saved_toast(host.get(), QStringLiteral("/home/u/Downloads/first.log"), QStringLiteral("log"));
  ToastSlots* toast_slots = ToastSlots::of(host.get(), false);
  ASSERT_EQ(toast_slots->toasts.size(), 1);
  expect_card_shape(toast_slots->toasts[0], 10, "notification");

  ActivityToast* activity = activity_toast(host.get(), QStringLiteral("Connected"));
  expect_card_shape(activity, 10, "activity");
  const QSize small = activity->size();
  advance(5s);
  activity_toast(host.get(), repeat_lines(4));
  // Unless the toast has changed its size, the next check could pass with the old mask.
  ASSERT_NE(activity->size(), small);
  expect_card_shape(activity, 10, "activity, grown");

  ErrorToast* error = error_toast(host.get(), QStringLiteral("adb: device offline"));
  expect_card_shape(error, 12, "error");
}

// ------------------------------------------------------------ notifications

TEST_F(Toasts, TheSavedToastOpensTheFileFromItsLinkAndItsAction) {
  // Holds a tag and an ampersand, both legal in file names, so a body built without escaping would
  // lose the tag or show it as bold text.
  const QString path = QStringLiteral("/home/u/Downloads/<b>odd & name.log");
  saved_toast(host.get(), path, QStringLiteral("log"));
  ToastSlots* toast_slots = ToastSlots::of(host.get(), false);
  ASSERT_EQ(toast_slots->toasts.size(), 1);
  QWidget* toast = toast_slots->toasts[0];
  auto* title = toast->findChild<QLabel*>(QStringLiteral("notificationToastTitle"));
  auto* body = toast->findChild<QLabel*>(QStringLiteral("notificationToastBody"));
  ASSERT_TRUE(title && body);
  EXPECT_EQ(title->text(), "Saved log");
  EXPECT_EQ(title->textFormat(), Qt::PlainText);
  // The path is shown as text, not as markup.
  EXPECT_EQ(detail::strip_breaks(detail::plain_text(body->text())), QStringLiteral("<b>odd & name.log\n") + path);
  // Emits what the label sends when the link is clicked, as finding the link's place on screen
  // would depend on the font.
  Q_EMIT body->linkActivated(QStringLiteral("open"));
  EXPECT_EQ(opened.paths, QStringList{path});

  QPushButton* open = nullptr;
  for (auto* b : toast->findChildren<QPushButton*>())
    if (b->text() == "Open") open = b;
  ASSERT_NE(open, nullptr);
  // Turns null when the widget is destroyed, so the check below can look without touching freed
  // memory.
  QPointer<QWidget> alive(toast);
  open->click();
  EXPECT_EQ(opened.paths, (QStringList{path, path}));
  // Deferred deletions are carried out by the event loop, which does not run here, so they are
  // delivered by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(alive.isNull());  // closed and destroyed
}

TEST_F(Toasts, AFailingActionStillClosesTheNotificationAndTitlesArePlainText) {
  NotificationOptions options;
  options.action_text = QStringLiteral("Retry");
  // The exception has to be caught within the click's handling: letting one pass through Qt's
  // signal delivery is not supported.
  options.action = [] { throw std::runtime_error("no"); };
  QDialog* toast =
      notification_toast(host.get(), QStringLiteral("<i>title</i>"), QStringLiteral("<b>body</b>"), options);
  auto* body = toast->findChild<QLabel*>(QStringLiteral("notificationToastBody"));
  // Caller text is plain unless asked otherwise, so the tags in it show as written.
  EXPECT_EQ(body->textFormat(), Qt::PlainText);
  EXPECT_EQ(toast->findChild<QLabel*>(QStringLiteral("notificationToastTitle"))->textFormat(), Qt::PlainText);
  QPushButton* retry = nullptr;
  for (auto* b : toast->findChildren<QPushButton*>())
    if (b->text() == "Retry") retry = b;
  ASSERT_NE(retry, nullptr);
  retry->click();
  // Reached only if the click returned normally; the toast is then gone although its action
  // failed.
  EXPECT_TRUE(toast->isHidden());
}

TEST_F(Toasts, AShortNotificationIsExactlyAsWideAsItsTextOnOneLine) {
  QDialog* toast = notification_toast(host.get(), QStringLiteral("Done"), QStringLiteral("Backup finished"));
  auto* body = toast->findChild<QLabel*>(QStringLiteral("notificationToastBody"));
  const int width = body->minimumWidth();
  // Equal minimum and maximum mean a fixed width, so the layout can neither stretch nor squeeze
  // the text.
  EXPECT_EQ(body->maximumWidth(), width);
  body->setMinimumWidth(0);  // a label never measures narrower than its minimum
  EXPECT_EQ(body->heightForWidth(width), body->heightForWidth(65536));
  // Narrower by one pixel and the text would wrap, so the width is the smallest that keeps one
  // line.
  EXPECT_GT(body->heightForWidth(width - 1), body->heightForWidth(65536));
}

// ---------------------------------------------------------- activity toast

TEST_F(Toasts, WithoutAParentTheActivityAndErrorToastsShowNothing) {
  EXPECT_EQ(activity_toast(nullptr, QStringLiteral("x")), nullptr);
  EXPECT_EQ(error_toast(nullptr, QStringLiteral("x")), nullptr);
  // The sound belongs to a shown error; without a parent none is shown and none is heard.
  EXPECT_EQ(sound.plays, 0);
}

TEST_F(Toasts, AQuickSecondInfoReplacesTheTextKeepsTheSizeAndRestartsTheTimer) {
  ActivityToast* toast = activity_toast(host.get(), QStringLiteral("Installing a rather long package name here"));
  const QSize first = toast->size();
  EXPECT_EQ(toast->objectName(), "activityToast");
  // How long a toast stays depends on its level: 4 s for info, 8 s for a warning and, in the error
  // tests, 12 s.
  EXPECT_EQ(toast->timer()->interval(), 4000);
  advance(500ms);
  // The same object is returned: a host has one activity toast that is filled again, not one for
  // each message.
  EXPECT_EQ(activity_toast(host.get(), QStringLiteral("Done")), toast);
  EXPECT_EQ(toast->text()->text(), "Done");
  // Within a burst the toast does not shrink, so a quick run of messages does not make it jump
  // about. After the pause below it is fitted anew.
  EXPECT_GE(toast->width(), first.width());
  EXPECT_GE(toast->height(), first.height());
  EXPECT_TRUE(toast->timer()->isActive());
  EXPECT_EQ(toast->timer()->interval(), 4000);
  EXPECT_EQ(toast->mark()->property("glyph").toString(), "info");

  // After a pause (no burst) it may shrink to the new text again.
  advance(1500ms);
  activity_toast(host.get(), QStringLiteral("Ok"));
  EXPECT_LT(toast->width(), first.width());
}

TEST_F(Toasts, AWarningHoldsItsPlaceAndOnlyTheLastInfoFollowsAtTheEnd) {
  ActivityToast* toast = activity_toast(host.get(), QStringLiteral("Battery low"), level("warning"));
  EXPECT_EQ(toast->timer()->interval(), 8000);
  EXPECT_EQ(toast->mark()->property("glyph").toString(), "alert");
  advance(1000ms);
  activity_toast(host.get(), QStringLiteral("first info"));
  EXPECT_EQ(toast->text()->text(), "Battery low");
  ASSERT_TRUE(toast->hold()->isActive());
  // A warning keeps its place for 2.5 s. One second has passed, so the info waits for 2500 - 1000
  // = 1500 ms.
  EXPECT_EQ(toast->hold()->interval(), 1500);
  advance(200ms);
  activity_toast(host.get(), QStringLiteral("second info"), level("ok"));
  // Restarted, the timer would now be set to 1300 ms. It is left running, and the waiting message
  // alone is replaced, so the first info is never shown.
  EXPECT_EQ(toast->hold()->interval(), 1500);  // not restarted
  EXPECT_EQ(toast->pending_message(), QStringLiteral("second info"));
  EXPECT_EQ(toast->text()->text(), "Battery low");

  advance(1300ms);  // 2.5 s
  end_hold(toast);
  EXPECT_EQ(toast->text()->text(), "second info");
  // The level waits along with the text, so the message appears with its own mark and not with the
  // warning's.
  EXPECT_EQ(toast->level(), QStringLiteral("ok"));
  EXPECT_EQ(toast->mark()->property("glyph").toString(), "check");
  EXPECT_FALSE(toast->pending_message().has_value());
}

TEST_F(Toasts, AHoldEndingEarlyIsHeldOnceMoreForTheRemainingTime) {
  ActivityToast* toast = activity_toast(host.get(), QStringLiteral("Careful"), level("warning"));
  advance(2000ms);
  activity_toast(host.get(), QStringLiteral("later"));
  EXPECT_EQ(toast->hold()->interval(), 500);
  advance(499ms);
  end_hold(toast);
  EXPECT_EQ(toast->text()->text(), "Careful");
  // At 2000 + 499 ms the warning lacks 1 ms of its 2.5 s. The end of the timer is checked against
  // the steady clock, and the hold is set again for the rest instead of showing the message early.
  EXPECT_EQ(toast->hold()->interval(), 1);
  advance(1ms);
  end_hold(toast);
  EXPECT_EQ(toast->text()->text(), "later");
}

TEST_F(Toasts, AnInfoThreeSecondsAfterAWarningReplacesItAtOnce) {
  ActivityToast* toast = activity_toast(host.get(), QStringLiteral("Careful"), level("warning"));
  // Beyond the 2.5 s, so the info is shown at once and no hold is started.
  advance(3000ms);
  activity_toast(host.get(), QStringLiteral("all good"));
  EXPECT_EQ(toast->text()->text(), "all good");
  EXPECT_FALSE(toast->hold()->isActive());
  EXPECT_EQ(toast->timer()->interval(), 4000);
}

TEST_F(Toasts, AnIdenticalRepeatedWarningDoesNotExtendTheHold) {
  ActivityToast* toast = activity_toast(host.get(), QStringLiteral("Careful"), level("warning"));
  advance(1000ms);
  // Restarts the time the toast stays open but not its hold; otherwise a warning repeated often
  // enough could keep later messages back for good.
  activity_toast(host.get(), QStringLiteral("Careful"), level("warning"));
  EXPECT_TRUE(toast->timer()->isActive());
  advance(1000ms);
  activity_toast(host.get(), QStringLiteral("info at two"));
  ASSERT_TRUE(toast->hold()->isActive());
  // Counted from the first showing: 2500 - 2000 = 500 ms. Counting from the repeat would give
  // 1500.
  EXPECT_EQ(toast->hold()->interval(), 500);  // shown at 2.5 s

  // A changed warning text does restart the hold.
  ActivityToast* again = activity_toast(host.get(), QStringLiteral("Other warning"), level("warning"));
  // The new warning is shown at once, and the hold running for the old one is stopped. The 1500 ms
  // below are counted from this second warning.
  EXPECT_FALSE(again->hold()->isActive());
  advance(1000ms);
  activity_toast(host.get(), QStringLiteral("info"));
  EXPECT_EQ(toast->hold()->interval(), 1500);
}

TEST_F(Toasts, AWarningDismissedDuringItsHoldStillShowsTheHeldMessageAtTheEnd) {
  ActivityToast* toast = activity_toast(host.get(), QStringLiteral("Careful"), level("warning"));
  advance(500ms);
  activity_toast(host.get(), QStringLiteral("waiting"));
  // Closing hides the warning but leaves the hold and the waiting message alone: the user has
  // dismissed what was shown, not what they have yet to see.
  toast->close_button()->click();
  EXPECT_TRUE(toast->isHidden());
  EXPECT_EQ(toast->pending_message(), QStringLiteral("waiting"));
  advance(2000ms);
  end_hold(toast);
  // The end of the hold shows the toast again by itself, with no new call to activity_toast.
  EXPECT_FALSE(toast->isHidden());
  EXPECT_EQ(toast->text()->text(), "waiting");
}

TEST_F(Toasts, AnUnknownLevelIsShownAsInfoAndNeverHeld) {
  ActivityToast* toast = activity_toast(host.get(), QStringLiteral("odd"), level("notice"));
  EXPECT_EQ(toast->mark()->property("glyph").toString(), "info");
  EXPECT_EQ(toast->timer()->interval(), 4000);
  advance(100ms);
  activity_toast(host.get(), QStringLiteral("next"));
  // After 100 ms a real warning would still hold its place, so an unknown level falls back to info
  // in its timing as well as in its mark.
  EXPECT_EQ(toast->text()->text(), "next");
}

TEST_F(Toasts, TheActionButtonShowsOnlyWithTextAndCallableAndLeavesTheToastOpen) {
  int runs = 0;
  ActivityOptions o = level("warning");
  o.action_text = QStringLiteral("Show log");
  o.action = [&] { ++runs; };
  ActivityToast* toast = activity_toast(host.get(), QStringLiteral("adb restarted"), o);
  ASSERT_FALSE(toast->action()->isHidden());
  EXPECT_EQ(toast->action()->text(), "Show log");
  toast->action()->click();
  EXPECT_EQ(runs, 1);
  // Unlike a notification, whose action closes it, the activity toast stays after the click.
  EXPECT_FALSE(toast->isHidden());
  // Past the warning's hold, so that the next message is shown now and the button can be checked.
  advance(3000ms);
  // A text without something to run must not leave a dead button. The toast is reused, so the
  // button from the message before has to be hidden again.
  ActivityOptions text_only;
  text_only.action_text = QStringLiteral("Show log");
  activity_toast(host.get(), QStringLiteral("plain"), text_only);
  EXPECT_TRUE(toast->action()->isHidden());
}

// ------------------------------------------------------------- error toast

TEST_F(Toasts, ThreeErrorsInASecondMakeOneToastTitledErrorThreeAndOneSound) {
  ErrorOptions o;
  // Does nothing, but it is a callable, and that is enough for the button to appear.
  o.action = [] {};
  ErrorToast* toast = error_toast(host.get(), QStringLiteral("first"), o);
  advance(300ms);
  error_toast(host.get(), QStringLiteral("second"), o);
  advance(300ms);
  EXPECT_EQ(error_toast(host.get(), QStringLiteral("third"), o), toast);
  // Errors that arrive while the toast is open are counted in its title, and the text is that of
  // the latest.
  EXPECT_EQ(toast->title()->text(), "Error (3)");
  EXPECT_EQ(toast->text()->text(), "third");
  EXPECT_EQ(sound.plays, 1);
  EXPECT_EQ(toast->timer()->interval(), 12000);
  const QRect anchor = detail::toast_area(host.get()).first;
  const double scale = detail::font_scale(toast);
  // With scale 1 and an anchor 960 px wide: 960 - 160 = 800, at least 420, at most 680, so 680. An
  // anchor of 500 px would give 340, raised to 420.
  EXPECT_EQ(toast->width(),
            std::min(detail::scaled(680, scale), std::max(detail::scaled(420, scale), anchor.width() - 160)));
  EXPECT_FALSE(toast->action()->isHidden());
  EXPECT_EQ(toast->action()->text(), "Show log");

  // Dismissed, then a new error within 1.5 s of the sound: "Error", silent.
  toast->dismiss_button()->click();
  advance(500ms);
  error_toast(host.get(), QStringLiteral("fourth"), o);
  EXPECT_EQ(toast->title()->text(), "Error");
  // The sound came with the first error, 300 + 300 + 500 = 1100 ms ago. Dismissing the toast
  // resets the count but not the pause between two sounds, which is kept apart from the toast.
  EXPECT_EQ(sound.plays, 1);
  // Dismissed again, later: it sounds again.
  toast->dismiss_button()->click();
  advance(2000ms);
  error_toast(host.get(), QStringLiteral("fifth"), o);
  EXPECT_EQ(toast->count(), 1);
  // Now 3100 ms after the first sound, so the new toast may be heard again.
  EXPECT_EQ(sound.plays, 2);
}

TEST_F(Toasts, AVeryLongErrorIsShortenedOnScreenAndCopiedWhole) {
  const QString message = repeat_lines(5000);
  ErrorToast* toast = error_toast(host.get(), message);
  EXPECT_TRUE(
      toast->text()->text().endsWith(QStringLiteral("\u2026\n(shortened \u2014 Copy or Show log has all of it)")));
  // The height stays within the work area even for 5000 lines, because the text is shortened
  // before the toast is sized.
  EXPECT_LE(toast->height(), detail::toast_area(host.get()).second.height());
  EXPECT_TRUE(toast->action()->isHidden());  // no action given

  QApplication::clipboard()->clear();
  toast->copy_button()->click();
  // The copy is taken from the message as given and not from the label, which holds the shortened
  // text.
  EXPECT_EQ(QApplication::clipboard()->text(), message);
}

TEST_F(Toasts, TheCleanCopyMenuCopiesWithoutBreakPoints) {
  const QString path = QStringLiteral("C:\\Users\\someone\\AppData\\Local\\Temp\\velmora\\a-really-long-name.txt");
  ErrorToast* toast = error_toast(host.get(), path + QStringLiteral(" ").repeated(1) + path + path);
  // Break points must be present in the label, or the checks for a clean copy below would prove
  // nothing.
  ASSERT_TRUE(toast->text()->text().contains(QChar(ZWSP)));
  QApplication::clipboard()->clear();
  Q_EMIT toast->text()->customContextMenuRequested(QPoint(2, 2));
  auto* menu = toast->text()->findChild<QMenu*>();
  ASSERT_NE(menu, nullptr);
  const QList<QAction*> actions = menu->actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_EQ(actions[1]->text(), "Select All");
  actions[1]->trigger();
  EXPECT_EQ(toast->text()->selectedText(), toast->text()->text());
  // The copy action works with the selection at the moment the menu opened. Select All came later
  // and so does not count here; with no selection the whole message is copied.
  actions[0]->trigger();  // the selection as it was when the menu opened: none, so the full text
  EXPECT_EQ(QApplication::clipboard()->text(), toast->message);
  EXPECT_FALSE(QApplication::clipboard()->text().contains(QChar(ZWSP)));
  menu->hide();

  toast->text()->setSelection(0, 12);
  Q_EMIT toast->text()->customContextMenuRequested(QPoint(2, 2));
  QMenu* second = nullptr;
  // The first menu may still be a child of the label although hidden, so the new one is found by
  // being a different object.
  for (QMenu* m : toast->text()->findChildren<QMenu*>())
    if (m != menu) second = m;
  ASSERT_NE(second, nullptr);
  second->actions()[0]->trigger();  // now the selection
  // The selection is cut from the displayed text, break points included, so they have to be
  // stripped here as well.
  EXPECT_EQ(QApplication::clipboard()->text(), detail::strip_breaks(toast->text()->text().left(12)));
  EXPECT_LT(QApplication::clipboard()->text().size(), 12);  // break points inside were dropped
}

TEST_F(Toasts, OnAShortScreenTheErrorToastLowersItsLineLimitUntilItFits) {
  ErrorToast* toast = error_toast(host.get(), QStringLiteral("short"));
  // Set directly, so that fit_message can be run with a work area of the test's choosing instead
  // of the real screen.
  toast->message = repeat_lines(300);
  const QFontMetrics fm = toast->text()->fontMetrics();
  // Room for about eight lines of text plus 120 px for the rest of the toast. Taken from the font,
  // so the case stays tight at any font size.
  const QRect short_work(0, 0, 800, 8 * fm.lineSpacing() + 120);
  const int attempts = toast->fit_message(600, short_work);
  // The return value is the number of tries. The first line limit is too high here, so at least
  // one lower limit is tried, and four tries are the most.
  EXPECT_GE(attempts, 2);
  EXPECT_LE(attempts, 4);
  EXPECT_LE(toast->height(), short_work.height());
  EXPECT_TRUE(toast->text()->text().endsWith(QStringLiteral("has all of it)")));

  // Too short for any text: stops at one line.
  const int last = toast->fit_message(600, QRect(0, 0, 800, 30));
  EXPECT_LE(last, 4);
  // The text begins with the ellipsis: nothing of the message is kept, only the note. The search
  // ends there even though the toast may still be too tall.
  EXPECT_TRUE(toast->text()->text().startsWith(QStringLiteral("\u2026\n")));
}

// ------------------------------------------------------------ status lines

TEST(ToastForLine, TagsAliasesAndLinesThatRaiseNothing) {
  using K = ToastLine::Kind;
  // Expected result for one status line. Where toast is false the other columns are not read. Tags
  // match in any letter case; an unknown one such as [NOTICE] stays in the text as info. Empty
  // texts, debug lines, echoed "$" commands and "->" replies raise nothing.
  struct Case {
    QString line;
    bool toast;
    K kind;
    QString level;
    QString text;
    bool show_log;
  } cases[] = {
      {"plain words", true, K::activity, "info", "plain words", false},
      {"  [info]  Connected ", true, K::activity, "info", "Connected", false},
      {"[OK] Installed", true, K::activity, "ok", "Installed", false},
      {"[success] Installed", true, K::activity, "ok", "Installed", false},
      {"[WARNING] Slow link", true, K::activity, "warning", "Slow link", true},
      {"[Warn] Slow link", true, K::activity, "warning", "Slow link", true},
      {"[STDERR] adb: noise", true, K::activity, "warning", "adb: noise", true},
      {"[ERROR] device offline", true, K::error, "", "device offline", true},
      {"[critical] gone", true, K::error, "", "gone", true},
      {"[FATAL] gone", true, K::error, "", "gone", true},
      {"[CANCELLED] Recording", true, K::activity, "info", "Cancelled: Recording", false},
      {"[canceled] Pull", true, K::activity, "info", "Cancelled: Pull", false},
      {"[NOTICE] kept whole", true, K::activity, "info", "[NOTICE] kept whole", false},
      {"[DEBUG] details", false, K::activity, "", "", false},
      {"[INFO]   ", false, K::activity, "", "", false},
      {"", false, K::activity, "", "", false},
      {"$ adb shell ls", false, K::activity, "", "", false},
      {"[INFO] -> OKAY", false, K::activity, "", "", false},
      {"[CANCELLED]", false, K::activity, "", "", false},
  };
  for (const Case& c : cases) {
    const std::optional<ToastLine> got = toast_for_line(c.line);
    // Has to stop the test on a mismatch, as the lines below read the value.
    ASSERT_EQ(got.has_value(), c.toast) << c.line.toStdString();
    if (!got) continue;
    EXPECT_EQ(got->kind, c.kind) << c.line.toStdString();
    // An error has a kind of its own and is not told apart by level, so its level is left
    // unchecked.
    if (c.kind == K::activity) {
      EXPECT_EQ(got->level, c.level) << c.line.toStdString();
    }
    EXPECT_EQ(got->text, c.text) << c.line.toStdString();
    EXPECT_EQ(got->show_log, c.show_log) << c.line.toStdString();
  }
}

TEST(ToastForLine, AWorkersErrorTypeNameIsLeftToTheLog) {
  const std::optional<ToastLine> error =
      toast_for_line(QStringLiteral("[ERROR] push a.txt: ADBTransferError: remote couldn't create file"));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind, ToastLine::Kind::error);
  // The type name is taken out of the middle of the line: the part before it, which says what
  // failed, stays. The cases below have the name right after the tag.
  EXPECT_EQ(error->text, QStringLiteral("push a.txt: remote couldn't create file"));
  const std::optional<ToastLine> warning =
      toast_for_line(QStringLiteral("[WARN] RuntimeError: device rejected the command"));
  ASSERT_TRUE(warning.has_value());
  EXPECT_EQ(warning->text, QStringLiteral("device rejected the command"));
  const std::optional<ToastLine> cancelled = toast_for_line(QStringLiteral("[CANCELLED] OSError: interrupted"));
  ASSERT_TRUE(cancelled.has_value());
  // The word Cancelled is put in front after the type name has been removed, so the name does not
  // end up between the two.
  EXPECT_EQ(cancelled->text, QStringLiteral("Cancelled: interrupted"));
}

// --------------------------------------------------------- the control in use

// A button where the toasts would stand (bottom right, bottom centre) that
// has the keys, as a button just clicked has.
QPushButton* focused_button(QWidget& host, const QRect& where) {
  // Owned by the host, which deletes it, so callers need not clean up.
  auto* button = new QPushButton(QStringLiteral("Delete"), &host);
  button->setGeometry(where);
  button->show();
  host.activateWindow();
  // A widget gets the keyboard focus only in the active window, so the host is made active before
  // setFocus.
  QApplication::setActiveWindow(&host);
  button->setFocus(Qt::MouseFocusReason);
  return button;
}

// Toast frames are in screen coordinates while a button's geometry is relative to the host, so it
// is converted before the two are compared.
QRect global_rect(const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

TEST_F(Toasts, TheActivityToastStandsAboveTheButtonJustUsedInsteadOfCoveringIt) {
  const int w = host->width(), h = host->height();
  // Where the activity toast lands: its right edge 18 px, its bottom 40 px
  // from the host's.
  QPushButton* del = focused_button(*host, QRect(w - 18 - 90, h - 40 - 30, 90, 30));
  // Focus may arrive later than the call. The toast looks at the focused control when it is
  // placed, so the test waits for it first.
  ASSERT_TRUE(QTest::qWaitFor([del] { return QApplication::focusWidget() == del; }, 5000));
  ActivityToast* toast = activity_toast(host.get(), QStringLiteral("[OK] delete 1 device item(s)"));
  ASSERT_NE(toast, nullptr);
  EXPECT_FALSE(toast->frameGeometry().intersects(global_rect(del)));
  // Lifted to 8 px above the button, the same gap as between two toasts.
  EXPECT_EQ(toast->frameGeometry().bottom() + 1 + 8, global_rect(del).top());

  // The error toast likewise, at the bottom centre.
  QPushButton* push = focused_button(*host, QRect(w / 2 - 40, h - 44 - 30, 80, 30));
  ASSERT_TRUE(QTest::qWaitFor([push] { return QApplication::focusWidget() == push; }, 5000));
  ErrorToast* error = error_toast(host.get(), QStringLiteral("push a.txt: remote couldn't create file"));
  ASSERT_NE(error, nullptr);
  EXPECT_FALSE(error->frameGeometry().intersects(global_rect(push)));
  // The error toast was placed while avoiding the button; the two toasts must still keep clear of
  // one another.
  EXPECT_FALSE(toast->frameGeometry().intersects(error->frameGeometry()));
}

TEST_F(Toasts, AControlElsewhereOrAWidgetFillingTheWindowLeavesTheToastsInTheirPlaces) {
  const auto [anchor, work] = detail::toast_area(host.get());
  QPushButton* far = focused_button(*host, QRect(10, 10, 90, 30));
  ASSERT_TRUE(QTest::qWaitFor([far] { return QApplication::focusWidget() == far; }, 5000));
  ActivityToast* toast = activity_toast(host.get(), QStringLiteral("Listed /sdcard"));
  ASSERT_NE(toast, nullptr);
  // The button at the top left does not lie under the toast, so the usual 40 px from the lower
  // edge apply.
  EXPECT_EQ(toast->frameGeometry().bottom() + 1, anchor.top() + anchor.height() - 40);

  // A table as tall as half the window has the keys: nothing can keep
  // clear of it, so the toast stays where it belongs.
  QPushButton* big = focused_button(*host, QRect(0, host->height() / 2, host->width(), host->height() / 2));
  ASSERT_TRUE(QTest::qWaitFor([big] { return QApplication::focusWidget() == big; }, 5000));
  // Shown through the same toast object, which is placed anew for the control that has the focus
  // now.
  activity_toast(host.get(), QStringLiteral("Listed /sdcard/Music"));
  EXPECT_EQ(toast->frameGeometry().bottom() + 1, anchor.top() + anchor.height() - 40);
}

TEST_F(Toasts, AWithdrawnProgressLineLeavesTheToastAndTheStatusBarButALaterMessageStays) {
  QMainWindow window;
  window.resize(900, 600);
  window.show();
  const QString fetching = QStringLiteral("Fetching notes.txt for editing\u2026");
  ActivityToast* toast = activity_toast(&window, fetching);
  ASSERT_NE(toast, nullptr);
  window.statusBar()->showMessage(fetching, 6000);
  // Matches by the text shown, and clears it in both places: the toast and the status bar.
  withdraw_activity(&window, fetching);
  EXPECT_TRUE(toast->isHidden());
  EXPECT_EQ(window.statusBar()->currentMessage(), QString());

  // What came since is not taken back.
  activity_toast(&window, fetching);
  activity_toast(&window, QStringLiteral("Listed /sdcard"));
  window.statusBar()->showMessage(QStringLiteral("Listed /sdcard"), 6000);
  withdraw_activity(&window, fetching);
  EXPECT_FALSE(toast->isHidden());
  // The withdrawn text no longer matches what is on display, so both newer messages stay.
  EXPECT_EQ(toast->message, QStringLiteral("Listed /sdcard"));
  EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("Listed /sdcard"));
  withdraw_activity(nullptr, fetching);  // nothing without a parent
}

// A line whose action answers with a box of its own takes its toast back,
// shown or held behind a warning, and leaves the status bar alone.
TEST_F(Toasts, AWithdrawnToastHidesOrIsNeverShownAndTheStatusBarKeepsTheLine) {
  QMainWindow window;
  window.resize(900, 600);
  window.show();
  const QString saved = QStringLiteral("[OK] screenshot saved → /tmp/shot.png");
  // What toast_for_line leaves of the line above once the tag is off. The toast is shown with this
  // text, while withdraw_toast is given the whole line and has to reduce it in the same way.
  const QString text = QStringLiteral("screenshot saved → /tmp/shot.png");
  ActivityToast* toast = activity_toast(&window, text, level("ok"));
  ASSERT_NE(toast, nullptr);
  window.statusBar()->showMessage(text, 6000);
  withdraw_toast(&window, saved);
  EXPECT_TRUE(toast->isHidden());
  // This is where it differs from withdraw_activity: the status bar keeps its message although the
  // text is the same.
  EXPECT_EQ(window.statusBar()->currentMessage(), text);

  // Held behind a warning: dropped, so the hold's end shows nothing new.
  activity_toast(&window, QStringLiteral("Battery low"), level("warning"));
  advance(1000ms);
  activity_toast(&window, text, level("ok"));
  ASSERT_EQ(toast->pending_message(), text);
  withdraw_toast(&window, saved);
  EXPECT_FALSE(toast->pending_message().has_value());
  // With nothing left to show, the hold timer is stopped too; the warning itself stays until its
  // own time is up.
  EXPECT_FALSE(toast->hold()->isActive());
  EXPECT_FALSE(toast->isHidden());
  EXPECT_EQ(toast->text()->text(), QStringLiteral("Battery low"));

  // Another line held or shown is not taken back.
  activity_toast(&window, QStringLiteral("Listed /sdcard"), level("info"));
  withdraw_toast(&window, saved);
  EXPECT_EQ(toast->pending_message(), QStringLiteral("Listed /sdcard"));
  // Completes the warning's 2.5 s (1000 + 1500 ms), so that ending the hold shows the waiting line
  // instead of holding it once more.
  advance(1500ms);
  end_hold(toast);
  withdraw_toast(&window, saved);
  EXPECT_FALSE(toast->isHidden());
  // The line is now displayed and no longer waiting; a withdrawal for another text must leave it
  // alone in this state as well.
  EXPECT_EQ(toast->message, QStringLiteral("Listed /sdcard"));
  withdraw_toast(nullptr, saved);  // nothing without a parent
}

}  // namespace
}  // namespace velmora::gui
