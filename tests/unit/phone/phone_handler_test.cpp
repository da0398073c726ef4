// The phone operations of one handler against the stand-in adb: the words
// they send, how they judge the device's answers, the provider rows and the
// foreground-user cache with its 30 s life.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "support/core_test_util.h"
#include "support/fakeadb_env.h"
#include "velmora/core/handler.h"
#include "velmora/exceptions.h"
#include "velmora/platform/system.h"
#include "velmora/util/json.h"

using namespace velmora;
using ::testing::HasSubstr;
using velmora::test::FakeAdb;
using Json = nlohmann::json;

namespace {

using namespace std::chrono_literals;

QString q(const char* s) { return QString::fromUtf8(s); }

// A steady clock the test moves by hand.
class ManualClock : public platform::Clock {
 public:
  // Time stands still between calls of advance, so the age of a cached answer is exact however
  // slowly the test runs.
  std::chrono::steady_clock::time_point steady_now() override { return start_ + offset_; }
  std::chrono::system_clock::time_point wall_now() override { return std::chrono::system_clock::now(); }
  void advance(std::chrono::steady_clock::duration d) { offset_ += d; }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration offset_{};
};

// Puts the manual clock in place for one scope and takes it out again with nullptr. Declare it
// before the handler: locals are destroyed in reverse order, so the handler is gone before the
// clock it may still ask.
class ClockScope {
 public:
  ClockScope() { platform::set_clock_for_tests(&clock); }
  ~ClockScope() { platform::set_clock_for_tests(nullptr); }
  ManualClock clock;
};

// Collects log lines under a lock, so that they may come from another thread than the one that
// reads them. The callback keeps a pointer to this object, which therefore has to outlive the
// handler it is given to.
struct Logged {
  std::mutex mu;
  QStringList lines;
  LogCallback callback() {
    return [this](const QString& l) {
      std::lock_guard lock(mu);
      lines << l;
    };
  }
  QString all() {
    std::lock_guard lock(mu);
    return lines.join(u'\n');
  }
};

// Each call makes a new handler with nothing remembered. Tests about caching have to keep one
// handler, while the others can ask for a new one in each statement.
std::unique_ptr<ADBHandler> handler(Logged* log = nullptr) {
  ADBConfig::Fields f;
  f.serial = q("FAKE1");
  f.adb_path = QString::fromStdString(FakeAdb::path());
  HandlerOptions o;
  if (log) o.log_callback = log->callback();
  return std::make_unique<ADBHandler>(ADBConfig::make_shared(f), o);
}

// One canned answer: command is a pattern for the words sent to adb, and the first rule that
// matches answers. A narrow rule therefore has to stand before a wider one, as in the key event
// test.
Json rule(const std::string& command, const std::string& out, int code = 0, const std::string& err = "") {
  return Json{{"command", command}, {"stdout", out}, {"stderr", err}, {"exit_code", code}};
}

std::vector<std::string> argv_of(const Json& call) {
  std::vector<std::string> out;
  for (const auto& a : call["argv"]) out.push_back(a.get<std::string>());
  return out;
}

int count_containing(const FakeAdb& adb, const std::string& what) {
  int n = 0;
  // Adds one for each matching command, even if the text occurs in it twice.
  for (const auto& c : adb.commands()) n += c.find(what) != std::string::npos;
  return n;
}

std::vector<std::string> queries(const FakeAdb& adb) {
  std::vector<std::string> out;
  for (const auto& c : adb.commands())
    if (c.find("content query") != std::string::npos) out.push_back(c);
  return out;
}

// ---- intents ---------------------------------------------------------------------------

TEST(PhoneIntents, TheNumberIsReducedAndItsHashesEscaped) {
  const char* started = "Starting: Intent { act=android.intent.action.DIAL dat=tel:xxx }\n";
  struct Case {
    const char* number;
    const char* uri_word;  // as adb receives it, quoted for the device's shell
  };
  // Digits, plus, star, hash, comma and semicolon survive, the rest is dropped: "$(reboot)" leaves
  // a bare "tel:". A raw # would start a URI fragment and cut the number, so it becomes %23. Words
  // with characters that are special to the shell, such as * or ;, come out in quotes.
  const Case cases[] = {
      {"*#06#", "'tel:*%2306%23'"},
      {"+49 (30) 123-456", "tel:+4930123456"},
      {"12,34;5 ext", "'tel:12,34;5'"},
      {"$(reboot)", "tel:"},
  };
  for (const auto& c : cases) {
    FakeAdb adb(Json{{"rules", {rule("^shell am start", started)}}});
    EXPECT_TRUE(handler()->dial(q(c.number)).unwrap()) << c.number;
    // One call in all: the number goes out without any question to the device beforehand.
    ASSERT_EQ(adb.calls().size(), 1u);
    const auto argv = argv_of(adb.calls()[0]);
    // Compares the last seven words, as adb's own options, such as the device, come before
    // "shell".
    const std::vector<std::string> tail(argv.end() - 7, argv.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{"shell", "am", "start", "-a", "android.intent.action.DIAL", "-d", c.uri_word}))
        << c.number;
  }
}

TEST(PhoneIntents, RefusalsAreTold) {
  {
    // The exit code is 0 here and the refusal stands on the second line of the output, so success
    // cannot be judged from the exit code or the first line.
    FakeAdb adb(
        Json{{"rules",
              {rule("^shell am start",
                    "Starting: Intent { act=android.intent.action.DIAL dat=tel:1 }\n"
                    "Error: Activity not started, UNABLE TO RESOLVE INTENT { act=android.intent.action.DIAL }\n")}}});
    // Catch clauses are tried from top to bottom, so the one for the narrower ADBCommandError must
    // stand before the one for ADBError; the other way round, the wrong kind of error could pass.
    try {
      handler()->dial(q("1")).unwrap();
      FAIL() << "no error";
    } catch (const ADBCommandError&) {
      FAIL() << "a missing app is not a command failure";
    } catch (const ADBError& e) {
      EXPECT_EQ(QString::fromUtf8(e.what()),
                q("No app on this device handles the dialler (android.intent.action.DIAL). Customised head units "
                  "often have their own phone app instead \u2014 see phone_support()."));
    }
  }
  {
    // The same refusal in other words, on the error stream and with exit code 0: both streams have
    // to be searched.
    FakeAdb adb(Json{{"rules", {rule("^shell am start", "", 0, "No Activity found to handle Intent\n")}}});
    EXPECT_THAT([] { handler()->call(q("1")).unwrap(); },
                testing::ThrowsMessage<ADBError>(HasSubstr("handles phone calls (android.intent.action.CALL)")));
  }
  {
    // The body is not part of the command text of the error.
    FakeAdb adb(Json{{"rules", {rule("^shell am start", "Error: Activity class {x/.Y} does not exist.\n")}}});
    try {
      handler()->send_sms(q("+1 555"), q("secret body")).unwrap();
      FAIL() << "no error";
    } catch (const ADBCommandError& e) {
      // The command text stops after the address, before the extra that carries the message, so a
      // logged or displayed error does not reveal what was written. The number is reduced as for
      // calls: "+1 555" becomes +1555.
      EXPECT_EQ(e.command(), q("shell am start -a android.intent.action.SENDTO -d sms:+1555"));
      EXPECT_THAT(e.what(), HasSubstr("Error: Activity class {x/.Y} does not exist."));
      EXPECT_THAT(e.what(), testing::Not(HasSubstr("secret body")));
    }
  }
  {
    // A non-zero exit is a failure even when the device prints nothing at all.
    FakeAdb adb(Json{{"rules", {rule("^shell am start", "", 1)}}});
    EXPECT_THROW(handler()->dial(q("1")).unwrap(), ADBCommandError);
  }
  {
    // An echo line naming an error activity is no refusal.
    FakeAdb adb(Json{{"rules", {rule("^shell am start", "Starting: Intent { cmp=com.x/.ErrorActivity }\n")}}});
    EXPECT_TRUE(handler()->call(q("1")).unwrap());
  }
}

TEST(PhoneIntents, SafeModeReportsUnderTheOperationsName) {
  FakeAdb adb(Json{{"rules", {rule("^shell am start", "", 1, "boom")}}});
  Logged log;
  auto h = handler(&log);
  // With true as the last argument a failure comes back as a result and is not thrown; the error's
  // name is kept in the result and its text goes to the log.
  const auto r = h->send_sms(q("1"), q("hi"), true);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.action, q("send_sms"));
  EXPECT_EQ(r.error_name(), q("ADBCommandError"));
  EXPECT_THAT(log.all().toStdString(), HasSubstr("[ERROR] send_sms failed: "));
}

TEST(PhoneIntents, TheMessageBodyTravelsAsOneQuotedWord) {
  FakeAdb adb(Json{{"rules", {rule("^shell am start", "Starting: Intent { act=android.intent.action.SENDTO }\n")}}});
  ASSERT_TRUE(handler()->send_sms(q("0170"), q("it's 5 $HOME; rm -rf / & `id`")).unwrap());
  const auto argv = argv_of(adb.calls()[0]);
  const std::vector<std::string> tail(argv.end() - 3, argv.end());
  // The body is in single quotes for the device's shell. Its apostrophe closes them, stands in
  // double quotes and opens them again, giving 'it'"'"'s. Inside the quotes $HOME, the semicolon,
  // & and the backticks are plain text, so nothing of the message is run.
  EXPECT_EQ(tail, (std::vector<std::string>{"--es", "sms_body", "'it'\"'\"'s 5 $HOME; rm -rf / & `id`'"}));
}

TEST(CallKeys, EndAndAnswerAreTheirKeyEvents) {
  struct Case {
    bool end;
    const char* code;
  };
  for (const Case c : {Case{true, "6"}, Case{false, "5"}}) {
    // The second rule makes other input commands fail, so a good result shows that a key event was
    // sent.
    FakeAdb adb(Json{{"rules", {rule("^shell input keyevent", "", 0), rule("^shell input", "", 1)}}});
    auto h = handler();
    const auto r = c.end ? h->end_call(true) : h->answer_call(true);
    EXPECT_TRUE(r.ok());
    // Both operations report the name of the key event they are made of, not their own, unlike
    // send_sms above.
    EXPECT_EQ(r.action, q("keyevent"));
    EXPECT_EQ(r.value, std::optional<bool>(true));
    const auto argv = argv_of(adb.calls().back());
    EXPECT_EQ(std::vector<std::string>(argv.end() - 4, argv.end()),
              (std::vector<std::string>{"shell", "input", "keyevent", c.code}));
  }
  // A key the device refuses is an answer and not an error: unwrap() returns false instead of
  // throwing.
  FakeAdb refused(Json{{"rules", {rule("^shell input", "", 1, "Error: no input\n")}}});
  EXPECT_EQ(handler()->end_call().unwrap(), false);
}

// ---- call state ------------------------------------------------------------------------

TEST(CallState, WordsFromTheFirstCode) {
  struct Case {
    const char* dump;
    const char* word;
  };
  // A device with two SIMs prints one state per line and the first one counts, so 1 followed by 0
  // is "ringing". A code outside the three known ones, a missing number and an empty dump all give
  // "unknown".
  const Case cases[] = {
      {"  mCallState=0\n", "idle"},
      {"  mCallState=1\n  mCallState=0\n", "ringing"},
      {"Phone Id=0\n  mCallState=2\n", "in call"},
      {"  mCallState=7\n", "unknown"},
      {"  mCallState=\n", "unknown"},
      {"", "unknown"},
  };
  for (const auto& c : cases) {
    FakeAdb adb(Json{{"rules", {rule("^shell dumpsys telephony.registry$", c.dump)}}});
    EXPECT_EQ(handler()->call_state().unwrap(), q(c.word)) << c.dump;
  }
  // A device without the service answers through a non-zero exit: still a word.
  FakeAdb adb(Json{{"rules", {rule("^shell dumpsys", "", 1, "Can't find service: telephony.registry\n")}}});
  EXPECT_EQ(handler()->call_state().unwrap(), q("unknown"));
}

// ---- provider rows ---------------------------------------------------------------------

TEST(ProviderRows, MessageBodiesSpanLinesAndHoldFieldLikeText) {
  // A record starts at a "Row:" line of the expected shape. The line after Row 1 has no such start
  // and joins that message, although it looks like fields. Row 3 has no fields: it is skipped and
  // does not become part of the message before it, so five rows give four records.
  const std::string rows =
      "Row: 0 type=1, date=1734245000000, address=+4930123456, body=See you at 8, bring the charger\n"
      "Row: 1 type=2, date=1734244000000, address=+4930123456, body=Sure.\n"
      "Line two, type=2, date=5\n"
      "Row: 2 type=1, date=1734243000000, address=VELMORA, body=Your code, address=4711\n"
      "Row: 3 something else entirely\n"
      "Row: 4 type=1, date=1, address=, body=\n\n";
  // The answer 0 is the default user, so the query below carries no --user words.
  FakeAdb adb(Json{{"rules", {rule("am get-current-user", "0\n"), rule("^shell content query", rows)}}});
  const auto got = handler()->sms_list().unwrap();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].value(q("body")), q("See you at 8, bring the charger"));
  EXPECT_EQ(got[1].value(q("body")), q("Sure.\nLine two, type=2, date=5"));
  EXPECT_EQ(got[1].value(q("date")), q("1734244000000"));
  EXPECT_EQ(got[2].value(q("address")), q("VELMORA"));
  // The body is the last column and takes the rest of the record, so ", address=4711" stays text
  // and does not overwrite the real address.
  EXPECT_EQ(got[2].value(q("body")), q("Your code, address=4711"));
  EXPECT_EQ(got[3].fields,
            (std::vector<std::pair<QString, QString>>{
                {q("type"), q("1")}, {q("date"), q("1")}, {q("address"), QString()}, {q("body"), QString()}}));
  // The words of the query, the sort kept as one word.
  const auto argv = argv_of(adb.calls().back());
  // The projection names body last, which is what lets the parser take everything after "body=" as
  // the message. The quotes around date DESC keep it one argument in the device's shell.
  const std::vector<std::string> tail(argv.end() - 9, argv.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"shell", "content", "query", "--uri", "content://sms", "--projection",
                                            "type:date:address:body", "--sort", "'date DESC'"}));
}

TEST(ProviderRows, CallRowsKeepTheirOtherFieldsAndTheLimitCountsRecords) {
  // Two lines give no record: the text before the first row and Row 2, which has no fields. In Row
  // 1 "duration" has no equals sign, so that field is left out while the others are kept.
  const std::string rows =
      "some preamble=ignored\n"
      "Row: 0 type=1, date=5, duration=185, number=+49\n"
      "Row: 1 type=2, date=4, duration, number=\n"
      "Row: 2 no fields here\n"
      "Row: 3 type=3, date=3, duration=0, number=NULL\n"
      "Row: 4 type=1, date=2, duration=1, number=x\n"
      "Row: 5 type=1, date=1, duration=1, number=y\n";
  FakeAdb adb(Json{{"rules", {rule("am get-current-user", "0\n"), rule("^shell content query", rows)}}});
  auto h = handler();
  const auto all = h->call_log().unwrap();
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0].fields,
            (std::vector<std::pair<QString, QString>>{
                {q("type"), q("1")}, {q("date"), q("5")}, {q("duration"), q("185")}, {q("number"), q("+49")}}));
  EXPECT_EQ(all[1].fields, (std::vector<std::pair<QString, QString>>{
                               {q("type"), q("2")}, {q("date"), q("4")}, {q("number"), QString()}}));
  // The word NULL is handed on as the provider printed it; it is not turned into an empty number.
  EXPECT_EQ(all[2].value(q("number")), q("NULL"));

  const auto two = h->call_log(2).unwrap();
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].value(q("date")), q("5"));
  EXPECT_EQ(two[1].value(q("date")), q("4"));
  // A limit of 0 means no records, not "no limit".
  EXPECT_TRUE(h->call_log(0).unwrap().empty());
}

TEST(ProviderRows, NoRowsIsAnEmptyListButAFailureIsNever) {
  {
    // The tool says in words that there is nothing, with exit code 0. This has to be told apart
    // from the failures below, which also exit with 0.
    FakeAdb adb(
        Json{{"rules", {rule("am get-current-user", "0\n"), rule("^shell content query", "No result found.\n")}}});
    EXPECT_TRUE(handler()->call_log().unwrap().empty());
  }
  const char* failures[] = {
      "Error while accessing provider:call_log\njava.lang.SecurityException: Permission Denial: reading\n",
      "java.lang.IllegalArgumentException: Unknown URI content://call_log/calls\n",
  };
  for (const char* text : failures) {
    FakeAdb adb(Json{{"rules", {rule("am get-current-user", "0\n"), rule("^shell content query", text)}}});
    try {
      handler()->call_log().unwrap();
      FAIL() << text;
    } catch (const ADBCommandError& e) {
      // The command in the error ends after the URI, without the projection and the sort order.
      EXPECT_EQ(e.command(), q("shell content query --uri content://call_log/calls"));
      EXPECT_THAT(e.what(), HasSubstr(std::string(text).substr(0, 30)));
    }
  }
  {
    // Here the text says nothing useful, so the exit code alone has to make it a failure.
    FakeAdb adb(Json{{"rules", {rule("am get-current-user", "0\n"), rule("^shell content query", "", 255, "oops\n")}}});
    EXPECT_THROW(handler()->sms_list().unwrap(), ADBCommandError);
  }
  {
    // The tool's own error line after some rows: the cursor failed midway.
    FakeAdb adb(Json{{"rules",
                      {rule("am get-current-user", "0\n"),
                       rule("^shell content query",
                            "Row: 0 type=1, date=1, address=x, body=hi\n"
                            "Error while accessing provider:sms\njava.lang.SecurityException: gone\n")}}});
    // The row that did arrive is not returned as a short list, since the caller could not tell it
    // from a complete one.
    EXPECT_THROW(handler()->sms_list().unwrap(), ADBCommandError);
  }
}

TEST(ProviderRows, AMessageQuotingAFailureIsStillAMessage) {
  // The words of a real failure appear here inside messages. In the second one "Error while
  // accessing provider" even stands on a continuation line, but after "see: ", whereas the tool's
  // own report begins the line. Searching the whole output for these words would turn a received
  // message into an error.
  const std::string rows =
      "Row: 0 type=1, date=2, address=+49, body=Your app said Permission Denial, then SecurityException\n"
      "Row: 1 type=1, date=1, address=+49, body=IllegalArgumentException\nsee: Error while accessing provider\n";
  FakeAdb adb(Json{{"rules", {rule("am get-current-user", "0\n"), rule("^shell content query", rows)}}});
  const auto got = handler()->sms_list().unwrap();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].value(q("body")), q("Your app said Permission Denial, then SecurityException"));
  EXPECT_EQ(got[1].value(q("body")), q("IllegalArgumentException\nsee: Error while accessing provider"));
}

// ---- the foreground user ---------------------------------------------------------------

const char* CALL_ROWS = "Row: 0 type=1, date=2, duration=3, number=4\n";
// This text comes with exit code 0, so the denial has to be recognised from the words.
const char* DENIAL =
    "Error while accessing provider:call_log\njava.lang.SecurityException: Permission Denial: reading "
    "com.android.providers.contacts.CallLogProvider requires android.permission.READ_CALL_LOG\n";

TEST(ForegroundUser, AskedOncePerThirtySecondsAndAgainAfterADenial) {
  ClockScope time;
  // The content rules are used up in turn: rows for the first two queries, the denial for the
  // third, rows for the rest. The order of the calls below depends on that.
  FakeAdb adb(Json{{"rules",
                    {rule("^shell am get-current-user$", "10\n"),
                     Json{{"command", "^shell content query"}, {"times", 2}, {"stdout", CALL_ROWS}},
                     Json{{"command", "^shell content query"}, {"times", 1}, {"stdout", DENIAL}},
                     rule("^shell content query", CALL_ROWS)}}});
  // The remembered user belongs to the handler, so one handler makes all the calls here.
  auto h = handler();
  ASSERT_EQ(h->call_log().unwrap().size(), 1u);
  // One second short of the limit, so the second query still uses the remembered user.
  time.clock.advance(29s);
  ASSERT_EQ(h->sms_list().unwrap().size(), 0u);  // the call row has no message shape
  EXPECT_EQ(count_containing(adb, "am get-current-user"), 1);

  // The denial drops the cached user even though it is still fresh.
  EXPECT_THROW(h->call_log().unwrap(), ADBCommandError);
  // The failed call does not ask for the user again or repeat itself; it forgets the answer, and
  // the next call asks.
  EXPECT_EQ(count_containing(adb, "am get-current-user"), 1);
  ASSERT_EQ(h->call_log().unwrap().size(), 1u);
  EXPECT_EQ(count_containing(adb, "am get-current-user"), 2);

  // Thirty seconds later the answer is stale.
  time.clock.advance(30s);
  // The user was last asked at 29 s and the clock now stands at 59 s. An age of exactly 30 s
  // already counts as too old.
  h->call_log().unwrap();
  EXPECT_EQ(count_containing(adb, "am get-current-user"), 3);

  const auto q = queries(adb);
  // Two before the denial, the denied one, one after it and one after the wait. All five name user
  // 10, so the new answers were used as well.
  ASSERT_EQ(q.size(), 5u);
  for (const auto& c : q) EXPECT_THAT(c, HasSubstr(" --user 10 --projection ")) << c;
}

TEST(ForegroundUser, TheDefaultUserIsQueriedWithoutAUserAndRemembered) {
  struct Case {
    const char* name;
    Json answer;
  };
  // Each of these ends in the default user. The last prints a usable 10 but fails with exit code
  // 1, so the number must not be used.
  const Case cases[] = {
      {"user 0", rule("^shell am get-current-user$", "0\n")},
      {"an old device", rule("^shell am get-current-user$", "", 0, "Unknown command: get-current-user\n")},
      {"usage text", rule("^shell am get-current-user$", "usage: am [subcommand]\n")},
      {"a failing exit", rule("^shell am get-current-user$", "10\n", 1)},
  };
  for (const auto& c : cases) {
    ClockScope time;
    FakeAdb adb(Json{{"rules", {c.answer, rule("^shell content query", CALL_ROWS)}}});
    auto h = handler();
    h->call_log().unwrap();
    // Well inside the 30 seconds. The second call must not ask again, which shows that "no usable
    // answer" is remembered just like a user number.
    time.clock.advance(10s);
    h->call_log().unwrap();
    EXPECT_EQ(count_containing(adb, "am get-current-user"), 1) << c.name;
    for (const auto& query : queries(adb)) EXPECT_THAT(query, testing::Not(HasSubstr("--user"))) << c.name;
  }
}

TEST(ForegroundUser, ADenialWithoutAUserKeepsTheCachedAnswer) {
  FakeAdb adb(Json{{"rules", {rule("^shell am get-current-user$", "0\n"), rule("^shell content query", DENIAL)}}});
  auto h = handler();
  EXPECT_THROW(h->call_log().unwrap(), ADBCommandError);
  EXPECT_THROW(h->call_log().unwrap(), ADBCommandError);
  // The denied queries named no user, so a wrong user cannot be the cause and asking again would
  // not help. Dropping the answer here would cost an extra command for each call on a device that
  // always refuses.
  EXPECT_EQ(count_containing(adb, "am get-current-user"), 1);
}

TEST(ForegroundUser, ASlowAnswerIsGivenUpAfterFourSecondsAndNotAskedAgain) {
  // The rule for the user never answers, so only the handler's own time limit can end the wait.
  // This test runs on the real clock.
  FakeAdb adb(Json{
      {"rules",
       {Json{{"command", "^shell am get-current-user$"}, {"hang", true}}, rule("^shell content query", CALL_ROWS)}}});
  Logged log;
  auto h = handler(&log);
  const auto started = std::chrono::steady_clock::now();
  // Not knowing the user does not fail the operation: the default user is queried and its rows
  // come back.
  ASSERT_EQ(h->call_log().unwrap().size(), 1u);
  const auto took = std::chrono::steady_clock::now() - started;
  // The lower bound leaves a little room below the four seconds for timer precision, the upper one
  // is wide enough for a busy machine.
  EXPECT_GE(took, 3900ms);
  EXPECT_LT(took, 15s);
  EXPECT_THAT(log.all().toStdString(),
              HasSubstr("[DEBUG] foreground user unknown, querying the default user: adb command timed out after 4s"));
  h->call_log().unwrap();
  // The timeout is remembered too. Without that, the second call would wait another four seconds.
  EXPECT_EQ(count_containing(adb, "am get-current-user"), 1);
  for (const auto& query : queries(adb)) EXPECT_THAT(query, testing::Not(HasSubstr("--user")));
}

// ---- phone support ---------------------------------------------------------------------

TEST(PhoneSupport, ACarThatCannotTellLeavesThePhoneLinkOpen) {
  // One command collects all the answers, split by the @@ marks. @@dial names an activity, @@call
  // says that there is none, and @@sms stays empty, which is no answer at all; these three
  // outcomes have to stay distinguishable in the result.
  const std::string car =
      "@@features\nfeature:android.hardware.type.automotive\nfeature:android.hardware.wifi\n"
      "@@dial\ncom.maker.carphone/.Dial\n@@call\nNo activity found\n@@sms\n@@apps\ncom.maker.carphone/.Main\n"
      "@@kind\n__velmora_ch__\nautomotive\n__velmora_wm__\nPhysical size: 1920x720\n";
  // Telecom fails and the Bluetooth dump is empty, so neither source can say whether a phone is
  // linked.
  FakeAdb adb(Json{{"rules",
                    {rule("^shell echo @@features; pm list features", car),
                     rule("^shell dumpsys telecom$", "", 1, "Can't find service: telecom\n"),
                     rule("^shell dumpsys bluetooth_manager$", "")}}});
  Logged log;
  const auto s = handler(&log)->phone_support(true);
  ASSERT_TRUE(s.ok()) << s.error_text().toStdString();
  PhoneSupport want;
  // The feature list did arrive and has no telephony entry, so this is a definite no and not an
  // unknown.
  want.telephony = false;
  want.dialer = q("com.maker.carphone/.Dial");
  // An empty string says that the device was asked and has no app for calls; the nullopt for
  // messages says that it gave no answer.
  want.caller = QString();
  want.messages = std::nullopt;
  // Just the package is kept; the activity after the slash is cut off.
  want.phone_apps = QStringList{q("com.maker.carphone")};
  want.kind = q("automotive");
  want.automotive = true;
  want.phone_connected = std::nullopt;
  EXPECT_EQ(*s.value, want);
  EXPECT_EQ(count_containing(adb, "dumpsys bluetooth_manager"), 1);
  // The failing telecom command is an expected case on such devices and must not appear as an
  // error in the log.
  EXPECT_FALSE(log.all().contains(q("[ERROR]")));
}

TEST(PhoneSupport, APhoneIsNotAskedForThePhoneLink) {
  const std::string phone =
      "@@features\nfeature:android.hardware.telephony\n@@dial\n@@call\n@@sms\n@@apps\n"
      "@@kind\n__velmora_ch__\nnosdcard\n__velmora_wm__\nPhysical size: 1080x2400\n";
  // The dumpsys rule is there so that an unwanted question would be answered and then counted,
  // instead of showing up as some other failure.
  FakeAdb adb(Json{{"rules", {rule("^shell echo @@features", phone), rule("^shell dumpsys", "")}}});
  const auto s = handler()->phone_support().unwrap();
  EXPECT_EQ(s.kind, q("phone"));
  EXPECT_FALSE(s.automotive);
  EXPECT_EQ(s.telephony, std::optional<bool>(true));
  // Unset because the question does not apply to a phone; in the car above it was asked and stayed
  // open.
  EXPECT_EQ(s.phone_connected, std::nullopt);
  EXPECT_EQ(count_containing(adb, "dumpsys"), 0);
  EXPECT_EQ(adb.calls().size(), 1u);
}

// ---- the car's phone link --------------------------------------------------------------

TEST(PhoneConnected, TheBluetoothDumpOnlyWhenTelecomDoesNotSayYes) {
  // The account of the Bluetooth hands-free client stands for the linked phone, and the X in the
  // brackets marks it as enabled.
  const std::string enabled =
      "      [[X] PhoneAccount: ComponentInfo{com.android.bluetooth/com.android.bluetooth.hfpclient.Hfp}\n";
  const std::string disabled =
      "      [[ ] PhoneAccount: ComponentInfo{com.android.bluetooth/com.android.bluetooth.hfpclient.Hfp}\n";
  const std::string bt = "Profile: HeadsetClientService\n    curState=Connected\n";
  {
    // Telecom says yes, so that settles it and the second command is saved.
    FakeAdb adb(
        Json{{"rules", {rule("^shell dumpsys telecom$", enabled), rule("^shell dumpsys bluetooth_manager$", "")}}});
    EXPECT_EQ(handler()->phone_connected().unwrap(), std::optional<bool>(true));
    EXPECT_EQ(count_containing(adb, "bluetooth_manager"), 0);
  }
  {
    // An account that is switched off is not yet a no: the Bluetooth dump decides, and its
    // connected state gives true.
    FakeAdb adb(
        Json{{"rules", {rule("^shell dumpsys telecom$", disabled), rule("^shell dumpsys bluetooth_manager$", bt)}}});
    EXPECT_EQ(handler()->phone_connected().unwrap(), std::optional<bool>(true));
    EXPECT_EQ(count_containing(adb, "bluetooth_manager"), 1);
  }
  {
    // With both services missing the result is unknown. It is neither false, which would claim
    // that no phone is linked, nor an error.
    FakeAdb adb(Json{{"rules", {rule("^shell dumpsys", "", 1, "Can't find service\n")}}});
    EXPECT_EQ(handler()->phone_connected().unwrap(), std::nullopt);
  }
}

}  // namespace
