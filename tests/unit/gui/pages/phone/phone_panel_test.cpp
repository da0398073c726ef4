// The Phone page: its pure tables (times, durations, callable numbers, short
// reasons, rows), the dialler's number field and 0 key, the layout switch,
// and on the simulated phone and head units its loads, polls, actions and
// the car's phone link.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "simdevice/sim_fixture.h"
#include "support/gui/event_wait.h"
#include "support/gui/page_rig.h"
#include "support/gui/spy_lines.h"
#include "velmora/core/handler.h"
#include "velmora/gui/pages/phone/phone_panel.h"
#include "velmora/gui/pages/phone/phone_parts.h"

namespace velmora::gui {
namespace {

using namespace phone;
using test::lines_of;
using test::PageRig;
using test::wait_until;

// Builds a record from field pairs in the order given, so that a row test names just the fields it
// is about and leaves the others missing.
PhoneRecord record(std::vector<std::pair<QString, QString>> fields) { return PhoneRecord{std::move(fields)}; }

// Pins the time zone for the table tests, because the expected texts are local times and would
// differ from machine to machine.
class PhoneTables : public ::testing::Test {
 protected:
  // The zone is set before each test body makes its first local time; tzset makes the C library
  // take up the changed variable.
  void SetUp() override {
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
  }
};

// Gives a local date and time as epoch milliseconds in text, the form in which format_when takes a
// record's date.
QString ms_at(int y, int mo, int d, int h, int mi) {
  return QString::number(QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime).toMSecsSinceEpoch());
}

// The current time is passed in as a fixed noon, so the words for today and yesterday don't depend
// on the day the test runs.
TEST_F(PhoneTables, FormatWhenNamesTodayYesterdayTheDayAndOtherYears) {
  const QDateTime now(QDate(2026, 9, 20), QTime(12, 0), Qt::LocalTime);
  struct Case {
    QString ms;
    QString text;
  };
  // Yesterday goes by the calendar, not by 24 hours: 19 Sep 23:59 is only about twelve hours
  // before this noon. The year picks between a time and a year at the end, so a date later in 2026
  // still shows its time. Spaces around the number are ignored, while text that is no number, an
  // empty value and a number far out of range come back unchanged.
  const Case cases[] = {
      {ms_at(2026, 9, 20, 9, 5), QStringLiteral("Today 09:05")},
      {ms_at(2026, 9, 19, 23, 59), QStringLiteral("Yesterday 23:59")},
      {ms_at(2026, 9, 12, 14, 5), QStringLiteral("12 Sep 14:05")},
      {ms_at(2026, 12, 1, 8, 0), QStringLiteral("1 Dec 08:00")},  // later this year: the same form
      {ms_at(2024, 9, 12, 14, 5), QStringLiteral("12 Sep 2024")},
      {QStringLiteral("  ") + ms_at(2026, 9, 20, 9, 5) + QStringLiteral(" "), QStringLiteral("Today 09:05")},
      {QStringLiteral("abc"), QStringLiteral("abc")},
      {QString(), QString()},
      {QStringLiteral("99999999999999999"), QStringLiteral("99999999999999999")},
  };
  for (const Case& c : cases) EXPECT_EQ(format_when(c.ms, now), c.text) << c.ms.toStdString();
  // 1734245400000 is 15 Dec 2024 07:50 in Berlin.
  EXPECT_EQ(format_when(QStringLiteral("1734245400000"), now), QStringLiteral("15 Dec 2024"));
  // The same instant against another current time: 07:50 on the day of that evening is today, so
  // the year form gives way to the time.
  EXPECT_EQ(format_when(QStringLiteral("1734245400000"), QDateTime(QDate(2024, 12, 15), QTime(20, 0))),
            QStringLiteral("Today 07:50"));
}

// Checks the small text helpers without a device: durations, numbers that can be called, and the
// sentences shown for a failure.
TEST_F(PhoneTables, DurationsCallableNumbersAndShortReasons) {
  // Zero, negative, empty and unreadable durations all give no text, so a call that never
  // connected shows no "0:00".
  for (const char* empty : {"0", "-5", "", "x"}) EXPECT_EQ(format_duration(QString::fromLatin1(empty)), QString());
  EXPECT_EQ(format_duration(QStringLiteral("45")), QStringLiteral("0:45"));
  EXPECT_EQ(format_duration(QStringLiteral("59")), QStringLiteral("0:59"));
  // 723 seconds are 12 minutes and 3 seconds. Hours appear only from 3600 on, and the minutes then
  // take two digits: 3723 is 3600 + 2 * 60 + 3, so 1:02:03.
  EXPECT_EQ(format_duration(QStringLiteral(" 723 ")), QStringLiteral("12:03"));
  EXPECT_EQ(format_duration(QStringLiteral("3600")), QStringLiteral("1:00:00"));
  EXPECT_EQ(format_duration(QStringLiteral("3723")), QStringLiteral("1:02:03"));

  // These are markers that stand in the number field when there is no real number. They must be
  // refused by is_callable, or Call would be offered for them; a real number stays callable with
  // its spaces and brackets.
  for (const char* no : {"-2", "NULL", "null", "***", "", "-1"})
    EXPECT_FALSE(is_callable(QString::fromLatin1(no))) << no;
  EXPECT_TRUE(is_callable(QStringLiteral("  +49 (30) 123  ")));

  // A known phrase anywhere in the device's error picks a fixed sentence, whatever text surrounds
  // it. An error without a known phrase keeps its first line only, and a blank one becomes
  // "Unknown error.".
  EXPECT_EQ(friendly_failure(QStringLiteral("java.lang.SecurityException: nope")),
            QStringLiteral("The device refused access (permission denied)."));
  EXPECT_EQ(friendly_failure(QStringLiteral("Error while accessing provider:x")),
            QStringLiteral("This device has no such data provider."));
  EXPECT_EQ(friendly_failure(QStringLiteral("Can't find service: telephony.registry")),
            QStringLiteral("The device has no telephony service."));
  EXPECT_EQ(friendly_failure(QStringLiteral("ADBTimeoutError: command timed out after 15s")),
            QStringLiteral("The device did not answer in time."));
  EXPECT_EQ(friendly_failure(QStringLiteral("  ")), QStringLiteral("Unknown error."));
  EXPECT_EQ(friendly_failure(QStringLiteral("first line\nsecond")), QStringLiteral("first line"));
  // A long line is cut to 157 characters plus one ellipsis, 158 in all, so 200 letters lose their
  // last 43.
  const QString cut = friendly_failure(QString(200, QLatin1Char('a')));
  EXPECT_EQ(cut, QString(157, QLatin1Char('a')) + QStringLiteral("…"));

  // For the same SecurityException the flag alone decides whether it counts as unsupported. An
  // unknown URI counts as unsupported even with the flag false.
  EXPECT_TRUE(is_unsupported(QStringLiteral("java.lang.SecurityException"), true));
  EXPECT_FALSE(is_unsupported(QStringLiteral("java.lang.SecurityException"), false));
  EXPECT_TRUE(is_unsupported(QStringLiteral("Unknown URI content://sms"), false));
  EXPECT_TRUE(is_denied(QStringLiteral("requires android.permission.READ_CALL_LOG")));
}

TEST_F(PhoneTables, RowsFromCallAndMessageRecords) {
  // An unlisted call type falls back to the neutral "Call" row. The title says "Private number",
  // but the row keeps a number that is_callable refuses, so the title can never be dialled by
  // mistake.
  const Row hidden = call_row(record({{"type", "9"}, {"number", "-2"}, {"duration", "0"}}));
  EXPECT_EQ(hidden.label, QStringLiteral("Call"));
  EXPECT_EQ(hidden.icon, QStringLiteral("phone"));
  EXPECT_EQ(hidden.tone, QStringLiteral("dim"));
  EXPECT_EQ(hidden.title, QStringLiteral("Private number"));
  EXPECT_FALSE(is_callable(hidden.number));
  EXPECT_EQ(call_row(record({{"type", "3"}, {"number", ""}})).title, QStringLiteral("Unknown number"));
  // Fields may come with spaces around them: " 3 " still selects the missed style and the number
  // is trimmed for the title. 62 seconds read as 1:02.
  const Row missed = call_row(record({{"type", " 3 "}, {"number", " +4940998877 "}, {"duration", "62"}}));
  EXPECT_EQ(missed.label, QStringLiteral("Missed"));
  EXPECT_EQ(missed.tone, QStringLiteral("red"));
  EXPECT_EQ(missed.title, QStringLiteral("+4940998877"));
  EXPECT_EQ(missed.detail, QStringLiteral("1:02"));

  // The one-line detail turns the line break into a space and marks the sender with "You:", while
  // body keeps the message as it was sent.
  const Row sent = sms_row(record({{"type", "2"}, {"address", "+4930"}, {"body", "Hi\nthere"}}));
  EXPECT_EQ(sent.detail, QStringLiteral("You: Hi there"));
  EXPECT_EQ(sent.body, QStringLiteral("Hi\nthere"));
  // The type gives the prefix and the empty body gives the placeholder, so both can appear
  // together.
  EXPECT_EQ(sms_row(record({{"type", "5"}, {"address", "1"}, {"body", ""}})).detail,
            QStringLiteral("Not sent: (no text)"));
  EXPECT_EQ(sms_row(record({{"type", "1"}, {"address", ""}})).title, QStringLiteral("Unknown sender"));
}

// Uses a page with an empty context, so the field and its buttons are tested without a device.
TEST(PhoneWidgets, TheNumberFieldDropsLettersAndKeepsTheCursor) {
  PhonePanel page(PageContext{});
  // With the cursor after the 1, the letter must vanish without moving it, and the 9 must land
  // there: 1|23 becomes 19|23. A filter that rewrote the text and left the cursor at the end would
  // give 1239 instead.
  page.number->setText(QStringLiteral("123"));
  page.number->setCursorPosition(1);
  QTest::keyClicks(page.number, QStringLiteral("a"));
  EXPECT_EQ(page.number->text(), QStringLiteral("123"));
  EXPECT_EQ(page.number->cursorPosition(), 1);
  QTest::keyClicks(page.number, QStringLiteral("9"));
  EXPECT_EQ(page.number->text(), QStringLiteral("1923"));
  EXPECT_EQ(page.number->cursorPosition(), 2);

  // Only formatting characters are no number: Call and Open in dialler stay off.
  page.number->setText(QStringLiteral("( ) -"));
  EXPECT_FALSE(page.btn_call->isEnabled());
  EXPECT_FALSE(page.btn_dial->isEnabled());
  // Star and hash are dialable by themselves, so a service code needs no digit to enable Call.
  page.number->setText(QStringLiteral("*#"));
  EXPECT_TRUE(page.btn_call->isEnabled());

  // Backspace before the first character takes the last one.
  page.number->setText(QStringLiteral("123"));
  page.number->setCursorPosition(0);
  page.btn_backspace->click();
  EXPECT_EQ(page.number->text(), QStringLiteral("12"));
}

// Real mouse events drive the keys, and a signal spy counts what each key sends.
TEST(PhoneWidgets, HoldingZeroGivesPlusAndNoZero) {
  // Only the zero key gets a third argument, the character sent on a long press; the five key has
  // letters below its digit but nothing to send when held.
  KeyButton zero(QStringLiteral("0"), QStringLiteral("+"), QStringLiteral("+"));
  KeyButton five(QStringLiteral("5"), QStringLiteral("JKL"));
  EXPECT_EQ(zero.toolTip(), QStringLiteral("0 — hold for +"));
  QSignalSpy zero_keys(&zero, &KeyButton::key);
  QSignalSpy five_keys(&five, &KeyButton::key);
  zero.show();
  five.show();
  // The hold lasts 100 ms beyond the limit so that the long press surely fires. Exactly one signal
  // may follow: if the release sent its own key as well, the field would get "+0".
  QTest::mousePress(&zero, Qt::LeftButton);
  QTest::qWait(KeyButton::LONG_PRESS_MS + 100);
  QTest::mouseRelease(&zero, Qt::LeftButton);
  ASSERT_EQ(zero_keys.count(), 1);
  EXPECT_EQ(zero_keys.at(0).at(0).toString(), QStringLiteral("+"));
  // A short click after the hold sends 0 again, which shows that the long press leaves no state
  // behind in the key.
  QTest::mouseClick(&zero, Qt::LeftButton);
  ASSERT_EQ(zero_keys.count(), 2);
  EXPECT_EQ(zero_keys.at(1).at(0).toString(), QStringLiteral("0"));
  // Without a hold character, a press of any length is an ordinary one and sends its digit once.
  QTest::mousePress(&five, Qt::LeftButton);
  QTest::qWait(KeyButton::LONG_PRESS_MS + 100);
  QTest::mouseRelease(&five, Qt::LeftButton);
  ASSERT_EQ(five_keys.count(), 1);
  EXPECT_EQ(five_keys.at(0).at(0).toString(), QStringLiteral("5"));
}

// Checks both sides of the limit, 899 and 900, so that moving it by a single pixel fails.
TEST(PhoneWidgets, ThePageStacksItsCardsBelowNineHundredPixels) {
  PhonePanel page(PageContext{});
  page.resize(899, 800);
  page.show();
  // The resize and show events must be handled first, as the cards have no valid geometry before
  // the layout has run.
  QApplication::processEvents();
  // Compares with a filled optional, so a page that has not chosen a layout yet fails too, rather
  // than passing for a narrow one.
  EXPECT_EQ(page.wide(), std::optional<bool>(false));
  EXPECT_GT(page.history_card->geometry().top(), page.dialler_card->geometry().bottom());
  page.resize(900, 800);
  QApplication::processEvents();
  EXPECT_EQ(page.wide(), std::optional<bool>(true));
  EXPECT_GT(page.history_card->geometry().left(), page.dialler_card->geometry().right());
  // In the wide layout the dialler keeps a width between 330 and 380 pixels, and the history card
  // stands to its right.
  EXPECT_GE(page.dialler_card->width(), 330);
  EXPECT_LE(page.dialler_card->width(), 380);
  page.close_panel();
}

// ---------------------------------------------------------------- on the simulated devices

class PhoneOnDevice : public velmora::test::SimDeviceTest {};

// Counts the shell commands the simulated device has logged that contain the given text. The log
// only grows during a test, so a check on one step takes the count before it and compares the
// difference.
int shell_with(const velmora::test::SimDevice& d, const std::string& part) {
  int n = 0;
  for (const std::string& c : d.shell_commands())
    if (c.find(part) != std::string::npos) ++n;
  return n;
}

// Shortens the page's timers so that a wait of under a second spans several polls. Waits in the
// tests below that prove silence must stay longer than these 300 ms, or they would prove nothing.
PhoneTimings quick() {
  PhoneTimings t;
  t.poll_ms = 300;
  t.phone_check_ms = 300;
  t.state_after_action_ms = 100;
  return t;
}

// Follows one page through its load, polling, hiding, a call and a message draft. The steps build
// on each other: the counts taken at the start still have to hold after the page was hidden and
// shown.
TEST_F(PhoneOnDevice, LoadsOnceThenPollsWhileShownAndCallsWithTheDigits) {
  PageRig<PhonePanel> rig(sim(), "phone",
                          [](const PageContext& p) { return std::make_unique<PhonePanel>(p, nullptr, quick()); });
  PhonePanel& page = rig.page();
  QSignalSpy lines(&page, &TabPage::log);
  // Each list reports its own line when it has loaded and either may come first, so this waits for
  // two lines and then looks for both by text.
  ASSERT_TRUE(wait_until([&] { return lines.count() >= 2; }, 30000)) << lines_of(lines).join('\n').toStdString();
  EXPECT_TRUE(lines_of(lines).contains(QStringLiteral("[OK] 5 recent calls")));
  EXPECT_TRUE(lines_of(lines).contains(QStringLiteral("[OK] 3 messages")));
  ASSERT_TRUE(wait_until([&] { return page.call_state_key() == QStringLiteral("idle"); }, 10000));
  EXPECT_EQ(page.state_pill->text(), QStringLiteral("Idle"));
  // One probe of the features and one query for each of the two lists: anything more would mean
  // that the page loads twice.
  EXPECT_EQ(shell_with(rig.device(), "echo @@features"), 1);
  EXPECT_EQ(shell_with(rig.device(), "content query"), 2);
  EXPECT_EQ(page.count->text(), QStringLiteral("5 calls"));
  EXPECT_EQ(page.calls->count(), 5);

  // Polls while shown, none while hidden.
  const int states = shell_with(rig.device(), "telephony.registry");
  // Two further queries are needed, since a single one could be a leftover of the load and not a
  // repeating timer.
  ASSERT_TRUE(wait_until([&] { return shell_with(rig.device(), "telephony.registry") >= states + 2; }, 10000));
  page.hide();
  EXPECT_FALSE(page.polling());
  // A query already under way when the page hides may still reach the log, so the count is taken
  // after a short pause. The 800 ms that follow would hold at least two polls.
  QTest::qWait(200);
  const int hidden = shell_with(rig.device(), "telephony.registry");
  QTest::qWait(800);
  EXPECT_EQ(shell_with(rig.device(), "telephony.registry"), hidden);
  page.show();
  EXPECT_TRUE(page.polling());
  // Showing the page again resumes the polls but must not start a new load, so the feature probe
  // still stands at one.
  EXPECT_EQ(shell_with(rig.device(), "echo @@features"), 1);

  // Call: the CALL intent with the digits only, then one quiet state query.
  page.hide();
  // With the page hidden no poll adds to the count, and the pause lets a running one finish. The
  // one query expected later can then come only from the call.
  QTest::qWait(300);
  const int before = shell_with(rig.device(), "telephony.registry");
  lines.clear();
  page.number->setText(QStringLiteral("+49 (30) 123-4"));
  page.btn_call->click();
  ASSERT_TRUE(wait_until([&] { return !lines.isEmpty(); }, 20000));
  EXPECT_EQ(lines.at(0).at(0).toString(), QStringLiteral("[OK] Calling +49 (30) 123-4"));
  bool called = false;
  // Looks in the device's journal for one am run that holds both the intent and the bare number as
  // whole arguments. The log line above keeps the number as it was typed.
  for (const auto& j : rig.device().journal())
    if (j.source == "tool" && j.argv.size() >= 5 && j.argv[0] == "am" &&
        std::find(j.argv.begin(), j.argv.end(), "android.intent.action.CALL") != j.argv.end() &&
        std::find(j.argv.begin(), j.argv.end(), "tel:+49301234") != j.argv.end())
      called = true;
  EXPECT_TRUE(called);
  ASSERT_TRUE(wait_until([&] { return shell_with(rig.device(), "telephony.registry") == before + 1; }, 10000));
  // The count has reached its goal; this pause shows that it also stays there and that no second
  // query follows.
  QTest::qWait(500);
  EXPECT_EQ(shell_with(rig.device(), "telephony.registry"), before + 1);
  EXPECT_EQ(page.state_pill->text(), QStringLiteral("Idle"));

  // A message body reaches am as one literal word.
  lines.clear();
  page.compose_to(QStringLiteral("+4930123456"));
  // A single quote, a semicolon, a hash and a command substitution each mean something to a shell.
  // The check passes only when one argument equals the whole text, neither split nor expanded.
  page.sms_body->setText(QStringLiteral("'; reboot #$(id)"));
  page.btn_compose->click();
  ASSERT_TRUE(wait_until([&] { return !lines.isEmpty(); }, 20000));
  EXPECT_TRUE(
      lines.at(0).at(0).toString().startsWith(QStringLiteral("[OK] Messages opened with a draft to +4930123456")))
      << lines.at(0).at(0).toString().toStdString();
  bool literal = false;
  for (const auto& j : rig.device().journal())
    if (j.source == "tool" && !j.argv.empty() && j.argv[0] == "am" &&
        std::find(j.argv.begin(), j.argv.end(), "'; reboot #$(id)") != j.argv.end())
      literal = true;
  EXPECT_TRUE(literal);
  // Opening the draft leaves the text in the field, so the user can go back and send it again.
  EXPECT_EQ(page.sms_body->text(), QStringLiteral("'; reboot #$(id)"));
}

// Both lists load together, in either order: the last notice (the toast
// and the status line) names the list the page shows, and both lines
// reach the log.
TEST_F(PhoneOnDevice, TheLastNoticeOfALoadNamesTheListThePageShows) {
  // The slow query belongs to the list that is not shown. Its answer therefore comes last, and the
  // page has to put the shown list's line after it.
  struct Case {
    int page;
    const char* slow;  // the list whose query answers late
    const char* last;
    const char* other;
  } cases[] = {
      {PhonePanel::PAGE_CALLS, "content://sms", "[OK] 5 recent calls", "[OK] 3 messages"},
      {PhonePanel::PAGE_MESSAGES, "content://call_log", "[OK] 3 messages", "[OK] 5 recent calls"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slow);
    // Delays only the commands that match, by 1500 ms, so the order in which the two answers
    // arrive is fixed.
    const std::string profile = velmora::test::SimFixture::profile_with_faults(
        "phone", nlohmann::json::array({{{"match", c.slow}, {"delay_ms", 1500}}}));
    PageRig<PhonePanel> rig(sim(), profile,
                            [](const PageContext& p) { return std::make_unique<PhonePanel>(p, nullptr, quick()); });
    PhonePanel& page = rig.page();
    QSignalSpy lines(&page, &TabPage::log);
    // Waits for both lines, because the check on the last one means nothing while the other list
    // is still loading.
    ASSERT_TRUE(wait_until(
        [&] {
          return lines_of(lines).contains(QString::fromUtf8(c.other)) &&
                 lines_of(lines).contains(QString::fromUtf8(c.last));
        },
        30000))
        << lines_of(lines).join('\n').toStdString();
    // A new page starts on the calls, so the messages case has to switch and load again. The first
    // load's lines are cleared, or they would end the wait at once.
    if (c.page != PhonePanel::PAGE_CALLS) {
      // The same on the Messages list, with a reload of both.
      page.show_page(c.page);
      lines.clear();
      page.btn_refresh->click();
      ASSERT_TRUE(wait_until(
          [&] {
            return lines_of(lines).contains(QString::fromUtf8(c.other)) &&
                   lines_of(lines).contains(QString::fromUtf8(c.last));
          },
          30000))
          << lines_of(lines).join('\n').toStdString();
    }
    // Keeps only the success lines, in their order. The other list's line must be there exactly
    // once: moving the shown one to the end may neither drop nor repeat it.
    const QStringList outcome = lines_of(lines).filter(QStringLiteral("[OK] "));
    EXPECT_EQ(outcome.last(), QString::fromUtf8(c.last)) << lines_of(lines).join('\n').toStdString();
    EXPECT_EQ(outcome.count(QString::fromUtf8(c.other)), 1);
    EXPECT_EQ(page.count->text(),
              c.page == PhonePanel::PAGE_CALLS ? QStringLiteral("5 calls") : QStringLiteral("3 messages"));
  }
}

// Only the call log refuses here; the messages still load, so one failed list must not hold back
// the other.
TEST_F(PhoneOnDevice, ARefusedCallLogWarnsOnceOnAPhone) {
  const std::string profile = velmora::test::SimFixture::profile_patched(
      "phone", {{"content",
                 {{"content://call_log/calls",
                   {{"rows", nullptr},
                    {"error",
                     "java.lang.SecurityException: Permission Denial: reading uri content://call_log/calls "
                     "requires android.permission.READ_CALL_LOG\n"}}}}}});
  PageRig<PhonePanel> rig(sim(), profile,
                          [](const PageContext& p) { return std::make_unique<PhonePanel>(p, nullptr, quick()); });
  PhonePanel& page = rig.page();
  QSignalSpy lines(&page, &TabPage::log);
  ASSERT_TRUE(
      wait_until([&] { return page.calls_empty->title() == QStringLiteral("Recent calls unavailable"); }, 30000));
  ASSERT_TRUE(wait_until([&] { return lines_of(lines).contains(QStringLiteral("[OK] 3 messages")); }, 30000));
  EXPECT_EQ(page.calls_empty->detail(), QStringLiteral("The device refused access (permission denied)."));
  EXPECT_EQ(lines_of(lines).count(
                QStringLiteral("[WARNING] Recent calls unavailable — The device refused access (permission denied).")),
            1);
  // The count stays empty instead of "0 calls", since a refused list is not an empty one.
  EXPECT_EQ(page.count->text(), QString());
  const int queries = shell_with(rig.device(), "content query");
  page.btn_refresh->click();
  // A reload asks for both lists, hence two more queries. The second messages line shows that the
  // answers have come in, and the short pause after it leaves time for a repeated warning to
  // appear.
  ASSERT_TRUE(wait_until([&] { return shell_with(rig.device(), "content query") >= queries + 2; }, 20000));
  ASSERT_TRUE(wait_until([&] { return lines_of(lines).count(QStringLiteral("[OK] 3 messages")) == 2; }, 20000));
  QTest::qWait(200);
  EXPECT_EQ(lines_of(lines).count(
                QStringLiteral("[WARNING] Recent calls unavailable — The device refused access (permission denied).")),
            1);
}

// The kind of denial that warns on a phone is normal on a car: the page explains it in the empty
// state and writes no warning.
TEST_F(PhoneOnDevice, ACarRefusingItsProvidersShowsACalmState) {
  const std::string denial =
      "Error while accessing provider:call_log\njava.lang.SecurityException: Permission Denial: reading "
      "com.android.providers.contacts.CallLogProvider requires android.permission.READ_CALL_LOG\n";
  // The denial is set for user 10 of this provider, not on the provider itself as in the phone
  // test above.
  const std::string profile = velmora::test::SimFixture::profile_patched(
      "headunit",
      {{"content", {{"content://call_log/calls", {{"users", {{"10", {{"rows", nullptr}, {"error", denial}}}}}}}}}});
  PageRig<PhonePanel> rig(sim(), profile,
                          [](const PageContext& p) { return std::make_unique<PhonePanel>(p, nullptr, quick()); });
  PhonePanel& page = rig.page();
  QSignalSpy lines(&page, &TabPage::log);
  ASSERT_TRUE(wait_until(
      [&] { return page.calls_empty->title() == QStringLiteral("Call history not available on this head unit"); },
      30000));
  ASSERT_TRUE(wait_until(
      [&] { return page.sms_empty->title() == QStringLiteral("Messages not available on this head unit"); }, 30000));
  QTest::qWait(200);
  // The titles on the page say "not available", so a log line with "unavailable" could only come
  // from the warning path.
  for (const QString& l : lines_of(lines)) EXPECT_FALSE(l.contains(QStringLiteral("unavailable"))) << l.toStdString();
  EXPECT_TRUE(page.car());
}

// Starts with both signs of a phone link turned off, then turns one back on while the page is
// running, to follow the change from waiting to loading.
TEST_F(PhoneOnDevice, ACarWithoutAPhoneChecksOnlyTheLinkUntilOneConnects) {
  const std::string profile = velmora::test::SimFixture::profile_with("headunit", [](nlohmann::json& p) {
    std::string telecom = p["dumpsys"]["telecom"];
    // The replaced mark is four characters long, as is its replacement. In the Bluetooth text
    // below, 18 is the length of "curState=Connected", so the rest of each dump stays as it was.
    const auto at = telecom.find("[[X] PhoneAccount");
    if (at != std::string::npos) telecom.replace(at, 4, "[[ ]");
    p["dumpsys"]["telecom"] = telecom;
    std::string bt = p["dumpsys"]["bluetooth_manager"];
    const auto cur = bt.find("curState=Connected");
    if (cur != std::string::npos) bt.replace(cur, 18, "curState=Disconnected");
    p["dumpsys"]["bluetooth_manager"] = bt;
  });
  PageRig<PhonePanel> rig(sim(), profile,
                          [](const PageContext& p) { return std::make_unique<PhonePanel>(p, nullptr, quick()); });
  PhonePanel& page = rig.page();
  QSignalSpy lines(&page, &TabPage::log);
  ASSERT_TRUE(wait_until([&] { return page.call_state_key() == QStringLiteral("no phone"); }, 30000));
  EXPECT_EQ(page.state_pill->text(), QStringLiteral("No phone"));
  EXPECT_EQ(page.calls_empty->title(), QStringLiteral("No phone connected"));
  EXPECT_FALSE(page.btn_answer->isEnabled());
  EXPECT_EQ(page.btn_answer->toolTip(), TIP_NO_PHONE);
  const int telecom = shell_with(rig.device(), "dumpsys telecom");
  // The link check has to repeat, as it is the only way the page learns of a phone that connects
  // later.
  ASSERT_TRUE(wait_until([&] { return shell_with(rig.device(), "dumpsys telecom") >= telecom + 2; }, 10000));
  // These counts run from the start of the test, so zero also covers the first load: without a
  // phone neither list nor the call state is asked for.
  EXPECT_EQ(shell_with(rig.device(), "content query"), 0);
  EXPECT_EQ(shell_with(rig.device(), "telephony.registry"), 0);

  // The phone connects: the stubs read the profile anew on every call.
  const std::string path = rig.device().sandbox() + "/velmora/profile.json";
  nlohmann::json live;
  std::ifstream(path) >> live;
  // Only the telecom text is turned back and Bluetooth still reads as disconnected, so the phone
  // account alone must be enough for a link.
  std::string tel = live["dumpsys"]["telecom"];
  const auto at = tel.find("[[ ] PhoneAccount");
  // Stops the test here if the mark is missing, because replace throws when its position is npos.
  ASSERT_NE(at, std::string::npos);
  tel.replace(at, 4, "[[X]");
  live["dumpsys"]["telecom"] = tel;
  // The new profile is written beside the old one and then renamed over it, so a stub reading at
  // that moment gets one whole file or the other. The stream is a temporary that closes at the end
  // of this statement, before the rename.
  std::ofstream(path + ".new") << live.dump();
  std::rename((path + ".new").c_str(), path.c_str());
  ASSERT_TRUE(wait_until(
      [&] {
        return lines_of(lines).contains(
            QStringLiteral("[INFO] Phone connected to the head unit — loading its calls and messages"));
      },
      20000));
  ASSERT_TRUE(wait_until([&] { return lines_of(lines).contains(QStringLiteral("[OK] 3 recent calls")); }, 20000));
  EXPECT_TRUE(page.btn_answer->isEnabled());
}

// Drops every feature whose name begins with the telephony prefix, as well as the call state. The
// call history still loads: it depends on the provider, not on telephony.
TEST_F(PhoneOnDevice, ATabletWithoutTelephonyIsCalmAndAnswersStillSendTheKey) {
  const std::string profile = velmora::test::SimFixture::profile_with("phone", [](nlohmann::json& p) {
    nlohmann::json kept = nlohmann::json::array();
    for (const auto& f : p["features"])
      if (f.get<std::string>().rfind("android.hardware.telephony", 0) != 0) kept.push_back(f);
    p["features"] = kept;
    p.erase("call_state");
  });
  PageRig<PhonePanel> rig(sim(), profile,
                          [](const PageContext& p) { return std::make_unique<PhonePanel>(p, nullptr, quick()); });
  PhonePanel& page = rig.page();
  QSignalSpy lines(&page, &TabPage::log);
  ASSERT_TRUE(wait_until([&] { return lines_of(lines).contains(QStringLiteral("[OK] 5 recent calls")); }, 30000))
      << lines_of(lines).join('\n').toStdString();
  EXPECT_EQ(page.call_state_key(), QStringLiteral("unsupported"));
  EXPECT_EQ(page.state_pill->text(), QStringLiteral("No telephony"));
  EXPECT_EQ(page.hint->text(), HINT_UNSUPPORTED);
  EXPECT_FALSE(page.polling());
  // The pause is longer than one poll interval, so a timer left running would show up in the
  // count.
  QTest::qWait(500);
  EXPECT_EQ(shell_with(rig.device(), "telephony.registry"), 0);

  // Answer sends its key; the one quiet query after it runs even here.
  lines.clear();
  page.btn_answer->click();
  ASSERT_TRUE(wait_until([&] { return lines_of(lines).contains(QStringLiteral("[OK] Answer sent")); }, 20000));
  ASSERT_TRUE(wait_until([&] { return shell_with(rig.device(), "telephony.registry") == 1; }, 10000));
}

// Takes the hands-free lines out of the telecom text and the whole headset client section out of
// the Bluetooth text. With neither source left the link is unknown, which is not the same as no
// phone.
TEST_F(PhoneOnDevice, ACarThatCannotTellItsLinkLoadsAsACarAndIsNeverPolled) {
  const std::string profile = velmora::test::SimFixture::profile_with("headunit", [](nlohmann::json& p) {
    std::string telecom;
    for (const QString& line : QString::fromStdString(p["dumpsys"]["telecom"].get<std::string>()).split('\n'))
      if (!line.contains(QStringLiteral("hfpclient"), Qt::CaseInsensitive)) telecom += line.toStdString() + "\n";
    p["dumpsys"]["telecom"] = telecom;
    std::string bt = p["dumpsys"]["bluetooth_manager"];
    const auto from = bt.find("Profile: HeadsetClientService");
    const auto to = bt.find("Profile: A2dpSinkService");
    if (from != std::string::npos && to != std::string::npos) bt.erase(from, to - from);
    p["dumpsys"]["bluetooth_manager"] = bt;
  });
  PageRig<PhonePanel> rig(sim(), profile,
                          [](const PageContext& p) { return std::make_unique<PhonePanel>(p, nullptr, quick()); });
  PhonePanel& page = rig.page();
  QSignalSpy lines(&page, &TabPage::log);
  ASSERT_TRUE(wait_until([&] { return lines_of(lines).contains(QStringLiteral("[OK] 3 recent calls")); }, 30000))
      << lines_of(lines).join('\n').toStdString();
  ASSERT_TRUE(wait_until(
      [&] { return page.sms_empty->title() == QStringLiteral("Messages not available on this head unit"); }, 20000));
  EXPECT_TRUE(page.car());
  // An empty value is the third state beside linked and not linked. The page then loads its lists
  // and leaves Answer enabled, as nothing says that a phone is missing.
  EXPECT_EQ(page.phone_link(), std::nullopt);
  EXPECT_FALSE(page.link_polling());
  EXPECT_TRUE(page.btn_answer->isEnabled());
  const int telecom = shell_with(rig.device(), "dumpsys telecom");
  // One second would hold three link checks, so an unchanged count shows that none is scheduled.
  QTest::qWait(1000);
  EXPECT_EQ(shell_with(rig.device(), "dumpsys telecom"), telecom);
  for (const QString& l : lines_of(lines)) EXPECT_FALSE(l.startsWith(QStringLiteral("[WARNING]"))) << l.toStdString();
}

// The registry answers but names no call state, and the fault makes the key that Answer sends
// fail. The first is worth one warning, the second just a hint.
TEST_F(PhoneOnDevice, NoCallStateWarnsOnceAndAFailedAnswerIsOnlyAHint) {
  // The registry holds no call state.
  const std::string profile = velmora::test::SimFixture::profile_with("phone", [](nlohmann::json& p) {
    p["dumpsys"]["telephony.registry"] = "last known state:\n  Phone Id=0\n";
    p["faults"] = nlohmann::json::array({{{"match", "keyevent 5"}, {"exit_code", 1}, {"stderr", "refused"}}});
  });
  PageRig<PhonePanel> rig(sim(), profile,
                          [](const PageContext& p) { return std::make_unique<PhonePanel>(p, nullptr, quick()); });
  PhonePanel& page = rig.page();
  QSignalSpy lines(&page, &TabPage::log);
  const QString warning = QStringLiteral(
      "[WARNING] Call state unavailable — The device reports no call state (telephony.registry has none).");
  ASSERT_TRUE(wait_until([&] { return lines_of(lines).contains(warning); }, 30000))
      << lines_of(lines).join('\n').toStdString();
  // The pill's text is the same as on a tablet without telephony; the key "none" and the error
  // state tell the two apart.
  EXPECT_EQ(page.call_state_key(), QStringLiteral("none"));
  EXPECT_EQ(page.state_pill->text(), QStringLiteral("No telephony"));
  EXPECT_EQ(page.state_pill->property("state").toString(), QStringLiteral("error"));
  EXPECT_EQ(page.hint->text(), HINT_NO_TELEPHONY);
  EXPECT_FALSE(page.polling());
  ASSERT_TRUE(wait_until([&] { return lines_of(lines).contains(QStringLiteral("[OK] 3 messages")); }, 20000));
  page.btn_refresh->click();
  // The second messages line marks the end of the reload, and the pause gives a repeated warning
  // time to arrive before the count.
  ASSERT_TRUE(wait_until([&] { return lines_of(lines).count(QStringLiteral("[OK] 3 messages")) == 2; }, 20000));
  QTest::qWait(300);
  EXPECT_EQ(lines_of(lines).count(warning), 1);

  // Without call state a refused Answer is a hint, not an error.
  lines.clear();
  page.btn_answer->click();
  ASSERT_TRUE(wait_until([&] { return !lines.isEmpty(); }, 20000));
  const QString line = lines.at(0).at(0).toString();
  // Only the start and the end of the line are fixed; the words between them come from the failed
  // command.
  EXPECT_TRUE(line.startsWith(QStringLiteral("[INFO] answer: "))) << line.toStdString();
  EXPECT_TRUE(line.endsWith(QStringLiteral(" (this device has no call state of its own)"))) << line.toStdString();
}

// The device's words (message bodies, numbers, its errors) carry markup
// here: the list's row and tooltip and the empty state show them as text,
// never as rich text.
TEST_F(PhoneOnDevice, MarkupFromTheDeviceStaysTextInTooltipsAndTheEmptyState) {
  // The samples hold tags, an ampersand and a line break, so that escaping and the handling of
  // lines are tested together.
  const QString body = QStringLiteral("<b>bold</b> & <i>it</i>\n<a href=x>link</a>");
  const QString address = QStringLiteral("<u>+4930</u>");
  const QString error = QStringLiteral("java.lang.IllegalArgumentException: <b>boom</b> & <img src=x>");
  const std::string profile = velmora::test::SimFixture::profile_with("phone", [&](nlohmann::json& p) {
    p["content"]["content://sms"]["rows"] = nlohmann::json::array(
        {{{"type", "1"}, {"date", "1734245000000"}, {"address", address.toStdString()}, {"body", body.toStdString()}}});
    // Replaces the provider's whole entry, so its rows are gone and the error is its only answer.
    p["content"]["content://call_log/calls"] = {{"error", error.toStdString() + "\n"}};
  });
  PageRig<PhonePanel> rig(sim(), profile,
                          [](const PageContext& p) { return std::make_unique<PhonePanel>(p, nullptr, quick()); });
  PhonePanel& page = rig.page();
  QSignalSpy lines(&page, &TabPage::log);

  // The empty state of the refused call log: its tooltip holds the
  // device's words.
  ASSERT_TRUE(wait_until([&] { return page.calls_empty->toolTip().contains(QStringLiteral("boom")); }, 30000))
      << page.calls_empty->title().toStdString() << " / " << page.calls_empty->toolTip().toStdString() << " / "
      << lines_of(lines).join('\n').toStdString();
  const QString empty_tip = page.calls_empty->toolTip();
  // The leading tag makes Qt read the tooltip as rich text, so every word from the device has to
  // be escaped inside it. An unescaped "<b>" would be drawn as bold.
  EXPECT_TRUE(empty_tip.startsWith(QStringLiteral("<qt>"))) << empty_tip.toStdString();
  EXPECT_TRUE(empty_tip.contains(QStringLiteral("&lt;b&gt;boom&lt;/b&gt; &amp; &lt;img src=x&gt;")))
      << empty_tip.toStdString();
  EXPECT_FALSE(empty_tip.contains(QStringLiteral("<b>"))) << empty_tip.toStdString();
  EXPECT_FALSE(empty_tip.contains(QStringLiteral("<img"))) << empty_tip.toStdString();
  // A QLabel left at its default guesses the format from its text and could take these words for
  // rich text, so each label must be set to plain text.
  for (const QLabel* label : page.calls_empty->findChildren<QLabel*>())
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();

  // The message's row and tooltip.
  ASSERT_TRUE(wait_until([&] { return page.sms->count() == 1; }, 30000));
  const QListWidgetItem* item = page.sms->item(0);
  // The row's own text holds the address unescaped; escaped here, it would show the entities to
  // the user.
  EXPECT_TRUE(item->text().contains(address)) << item->text().toStdString();
  const QString tip = item->toolTip();
  EXPECT_TRUE(tip.startsWith(QStringLiteral("<qt>"))) << tip.toStdString();
  EXPECT_TRUE(tip.contains(address.toHtmlEscaped())) << tip.toStdString();
  // The line break becomes a real <br> while the message's own tags are escaped. The escaping has
  // to come first, or the added tag would be escaped with them.
  EXPECT_TRUE(tip.contains(
      QStringLiteral("&lt;b&gt;bold&lt;/b&gt; &amp; &lt;i&gt;it&lt;/i&gt;<br>&lt;a href=x&gt;link&lt;/a&gt;")))
      << tip.toStdString();
  EXPECT_FALSE(tip.contains(QStringLiteral("<b>"))) << tip.toStdString();
  EXPECT_FALSE(tip.contains(QStringLiteral("<u>"))) << tip.toStdString();
}

}  // namespace
}  // namespace velmora::gui
