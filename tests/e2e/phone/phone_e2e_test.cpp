// The phone against simulated devices through Debian's adb: what the
// device's tools receive (from the device's journal), the car's foreground
// user, provider rows, and the `velmora` phone subcommands as a user runs them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "simdevice/sim_fixture.h"
#include "support/core_test_util.h"
#include "support/sim_handler.h"
#include "support/test_env.h"
#include "velmora/core/handler.h"
#include "velmora/exceptions.h"

using namespace velmora;
using ::testing::HasSubstr;
using velmora::test::RunResult;
using Json = nlohmann::json;

namespace {

// Exercises the phone features twice: first through the library's handler, then through the built
// program. In both cases the simulated device's journal is the evidence of which tools ran and
// with which exact words. The head unit stands for a car whose foreground user is 10 and whose
// messages are denied to that user; the phone works as the default user 0. Handler tests can
// therefore watch the cached user live and expire within one handler, while each program run is a
// new process that starts without it.
QString q(const char* s) { return QString::fromUtf8(s); }

// The argument vectors of every call of one device tool, in order.
std::vector<std::vector<std::string>> tool_calls(const test::SimDevice& dev, const std::string& tool) {
  // Only lines from the device's tools count; lines from other sources and those without arguments
  // are passed over.
  std::vector<std::vector<std::string>> out;
  for (const auto& line : dev.journal())
    if (line.source == "tool" && !line.argv.empty() && line.argv[0] == tool) out.push_back(line.argv);
  return out;
}

// Counts exact matches of the whole vector, so a call with one word more or less does not count.
// The argv must not be empty, because at(0) throws on an empty vector.
int count_calls(const test::SimDevice& dev, const std::vector<std::string>& argv) {
  int n = 0;
  for (const auto& c : tool_calls(dev, argv.at(0))) n += c == argv;
  return n;
}

// Gives a test two ways to the same device: a handler in this process and the built program. The
// program is pointed at this fixture's adb server by port and at the device by serial, so other
// devices and servers play no part.
class PhoneOnDevice : public test::SimDeviceTest {
 protected:
  std::unique_ptr<ADBHandler> handler_for(const test::SimDevice& dev) { return test::sim_handler(sim(), dev); }

  // The velmora program with its own HOME, on this fixture's adb server.
  RunResult velmora(const test::SimDevice& dev, const std::vector<std::string>& words) {
    std::vector<std::string> argv = {VELMORA_BIN, "--adb-port", std::to_string(sim().server_port()), "-s",
                                     dev.serial()};
    argv.insert(argv.end(), words.begin(), words.end());
    return test::run_program(argv, nullptr, 30.0, {"HOME=" + home_, "VELMORA_AUTO_FETCH=0"});
  }

 private:
  // GoogleTest builds a new fixture object for each test, so tests do not share a home directory,
  // while the runs within one test do.
  std::string home_ = test::make_temp_dir("home");
};

// ---- the library -----------------------------------------------------------------------

TEST_F(PhoneOnDevice, TheCarsDriverIsAskedForOnceAndAgainAfterADenial) {
  auto& car = sim().start_device("headunit");
  auto h = handler_for(car);
  const std::vector<std::string> ask = {"am", "get-current-user"};

  // The first query asks the device for its current user. The limit of 2 keeps the newest two of
  // the three rows.
  const auto calls = h->call_log(2).unwrap();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].value(q("date")), q("1734245400000"));
  EXPECT_EQ(calls[1].value(q("date")), q("1734238200000"));
  EXPECT_EQ(h->call_log().unwrap().size(), 3u);
  // Two queries but one question: the second call_log() used the cached user.
  EXPECT_EQ(count_calls(car, ask), 1);

  // The driver's messages are denied: the error carries the device's words
  // and the cached user goes.
  try {
    // If this returned a list, the next line would fail the test; the denial has to arrive as an
    // exception.
    h->sms_list().unwrap();
    FAIL() << "a denial read as a list";
  } catch (const ADBCommandError& e) {
    EXPECT_THAT(e.what(), HasSubstr("Permission Denial"));
  }
  // The denial itself asks nothing; it only drops the cached user. The question comes back with
  // the next query, which brings the count to 2.
  EXPECT_EQ(count_calls(car, ask), 1);
  EXPECT_EQ(h->call_log().unwrap().size(), 3u);
  EXPECT_EQ(count_calls(car, ask), 2);

  const auto queries = tool_calls(car, "content");
  // The call log was read three times and the messages once; the denied query is in the journal
  // too.
  ASSERT_EQ(queries.size(), 4u);
  for (const auto& argv : queries) {
    // Guards the iterator arithmetic below. The words are content, query, --uri and the address,
    // so --user and 10 stand at positions 4 and 5.
    ASSERT_GE(argv.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 4, argv.begin() + 6), (std::vector<std::string>{"--user", "10"}));
    EXPECT_EQ(argv.back(), "date DESC");
  }
}

TEST_F(PhoneOnDevice, MessagesWithLinesAndFieldLikeTextAreReadWhole) {
  // Both bodies contain text shaped like the provider's own output: ", address=" in the first, a
  // line break and ", date=5" in the second. A reader that split at every comma or line would cut
  // them or overwrite real fields.
  const Json rows = Json::array({
      {{"type", "1"}, {"date", "1734245000000"}, {"address", "+4930123456"}, {"body", "Meet at 8, address=Main St 1"}},
      {{"type", "2"}, {"date", "1734244000000"}, {"address", "VELMORA"}, {"body", "Sure.\nLine two, type=2, date=5\n"}},
  });
  auto& dev = sim().start_device(
      test::SimFixture::profile_patched("phone", {{"content", {{"content://sms", {{"rows", rows}}}}}}));
  const auto got = handler_for(dev)->sms_list().unwrap();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].value(q("address")), q("+4930123456"));
  EXPECT_EQ(got[0].value(q("body")), q("Meet at 8, address=Main St 1"));
  // The line break inside the body survives; the one at its very end is dropped.
  EXPECT_EQ(got[1].value(q("body")), q("Sure.\nLine two, type=2, date=5"));
  EXPECT_EQ(got[1].value(q("type")), q("2"));
}

TEST_F(PhoneOnDevice, AMessageBodyReachesTheComposerAsOneLiteralWord) {
  auto& dev = sim().start_device("phone");
  // Holds quotes, separators, command substitution and backticks. Each of them would change the
  // command line if the body were not quoted on its way to the device.
  const QString body = q("hi'; touch /data/local/tmp/owned; echo $(touch /data/local/tmp/owned2) `id` & \"x\"");
  EXPECT_TRUE(handler_for(dev)->send_sms(q("+49 170 1234"), body).unwrap());
  const auto am = tool_calls(dev, "am");
  ASSERT_EQ(am.size(), 1u);
  // The blanks in "+49 170 1234" are removed for the address, giving sms:+491701234, while the
  // body stays one argument. The SENDTO intent opens the messaging app with the text filled in.
  EXPECT_EQ(am[0], (std::vector<std::string>{"am", "start", "-a", "android.intent.action.SENDTO", "-d",
                                             "sms:+491701234", "--es", "sms_body", body.toStdString()}));
  EXPECT_FALSE(std::filesystem::exists(dev.sandbox() + "/data/local/tmp/owned"));
  EXPECT_FALSE(std::filesystem::exists(dev.sandbox() + "/data/local/tmp/owned2"));
}

TEST_F(PhoneOnDevice, AHeadUnitWithoutAComposerSaysSo) {
  auto& car = sim().start_device("headunit");
  // ThrowsMessage calls the function itself, so the statement is wrapped in a lambda instead of
  // being run here.
  EXPECT_THAT([&] { handler_for(car)->send_sms(q("1"), q("x")).unwrap(); },
              testing::ThrowsMessage<ADBError>(HasSubstr("No app on this device handles text messages")));
  // Lacking a messaging app says nothing about the link to a phone, which is still reported as
  // present.
  EXPECT_EQ(handler_for(car)->phone_connected().unwrap(), std::optional<bool>(true));
}

// ---- the velmora program ---------------------------------------------------------------

TEST_F(PhoneOnDevice, DialSendsTheHashesEscaped) {
  auto& dev = sim().start_device("phone");
  const RunResult r = velmora(dev, {"dial", "*#06#"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "dialler opened: *#06#\n");
  const auto am = tool_calls(dev, "am");
  ASSERT_EQ(am.size(), 1u);
  // In a URI a bare # starts the fragment, so the dialler would not get the rest of the number.
  // Each one becomes %23, and *#06# turns into tel:*%2306%23; the message to the user keeps the
  // typed form.
  EXPECT_EQ(am[0],
            (std::vector<std::string>{"am", "start", "-a", "android.intent.action.DIAL", "-d", "tel:*%2306%23"}));
}

TEST_F(PhoneOnDevice, CallLogOnTheCarUsesTheDriver) {
  auto& car = sim().start_device("headunit");
  const RunResult r = velmora(car, {"call-log", "--limit", "2"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "1  +46701234567     1734245400000\n"
            "3  +46812345678     1734238200000\n");
  const auto content = tool_calls(car, "content");
  ASSERT_EQ(content.size(), 1u);
  // The limit does not appear in the query: the rows are cut to two after the device has answered.
  EXPECT_EQ(content[0],
            (std::vector<std::string>{"content", "query", "--uri", "content://call_log/calls", "--user", "10",
                                      "--projection", "type:date:duration:number", "--sort", "date DESC"}));

  const RunResult j = velmora(car, {"call-log", "--json"});
  EXPECT_EQ(j.exit_code, 0) << j.err;
  // This JSON type sorts its keys, so the comparisons on it say nothing about order. That is why
  // the order is checked in the raw text further down.
  const Json rows = Json::parse(j.out);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (Json{{"type", "1"}, {"date", "1734245400000"}, {"duration", "185"}, {"number", "+46701234567"}}));
  EXPECT_EQ(rows[2]["number"], "NULL");  // the provider's placeholder, as printed
  EXPECT_NE(j.out.find("\"type\": \"1\",\n    \"date\""), std::string::npos) << j.out;  // keys in the device's order

  // Messages are denied to the driver: the device's words, exit 1.
  const RunResult sms = velmora(car, {"sms"});
  // A denial must not look like an empty list, so stdout stays empty and the exit code is 1.
  EXPECT_EQ(sms.exit_code, 1);
  EXPECT_EQ(sms.out, "");
  EXPECT_THAT(sms.err, HasSubstr("ERROR: "));
  EXPECT_THAT(sms.err, HasSubstr("Permission Denial"));
}

TEST_F(PhoneOnDevice, SmsCallStateAndTheComposer) {
  auto& dev = sim().start_device("phone");
  const RunResult sms = velmora(dev, {"sms", "--limit", "2"});
  EXPECT_EQ(sms.exit_code, 0) << sms.err;
  // The line break in the second body is printed as a backslash and n, which keeps each message on
  // one output line.
  EXPECT_EQ(sms.out,
            "1  +4930123456    'See you at 8, bring the charger'\n"
            "2  +4930123456    'Sure.\\nLine two, type=2, date=5'\n");
  EXPECT_EQ(count_calls(dev, {"am", "get-current-user"}), 1);
  for (const auto& argv : tool_calls(dev, "content"))
    EXPECT_EQ(std::find(argv.begin(), argv.end(), "--user"), argv.end());  // user 0 is the default

  const RunResult state = velmora(dev, {"call-state"});
  EXPECT_EQ(state.exit_code, 0) << state.err;
  EXPECT_EQ(state.out, "idle\n");

  // Everything after -- is taken as text, and the words are joined with single blanks into one
  // body.
  const RunResult compose = velmora(dev, {"send-sms", "0170", "--", "see", "you;", "$(id)"});
  EXPECT_EQ(compose.exit_code, 0) << compose.err;
  EXPECT_EQ(compose.out, "compose opened: 0170\n");
  const auto am = tool_calls(dev, "am");
  ASSERT_FALSE(am.empty());
  // The journal also holds the earlier get-current-user calls, so the composer is looked for in
  // the last am call, whose last word is the body.
  EXPECT_EQ(am.back().back(), "see you; $(id)");

  const RunResult end = velmora(dev, {"end-call"});
  EXPECT_EQ(end.exit_code, 0) << end.err;
  EXPECT_EQ(end.out, "ended call\n");
  const RunResult answer = velmora(dev, {"answer"});
  EXPECT_EQ(answer.exit_code, 0) << answer.err;
  EXPECT_EQ(answer.out, "answered\n");
  const auto input = tool_calls(dev, "input");
  // Android's key code 6 ends a call and 5 answers one; the order is that of the two runs above.
  EXPECT_EQ(input, (std::vector<std::vector<std::string>>{{"input", "keyevent", "6"}, {"input", "keyevent", "5"}}));

  // With --json an action also answers in JSON, as one line with a success flag and the message.
  // The blank in the number is kept there.
  const RunResult call = velmora(dev, {"--json", "call", "0170 555"});
  EXPECT_EQ(call.exit_code, 0) << call.err;
  EXPECT_EQ(call.out, "{\"ok\": true, \"message\": \"calling 0170 555\"}\n");
}

TEST_F(PhoneOnDevice, PhoneSupportOnTheCarTellsThePhoneLink) {
  auto& car = sim().start_device("headunit");
  const RunResult r = velmora(car, {"phone-support", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The ordered type keeps the keys as printed, which makes the check of their order below
  // meaningful.
  const nlohmann::ordered_json j = nlohmann::ordered_json::parse(r.out);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"telephony", "dialer", "caller", "messages", "phone_apps", "kind",
                                            "automotive", "phone_connected"}));
  EXPECT_EQ(j["telephony"], false);
  EXPECT_EQ(j["dialer"], "com.android.car.dialer/.ui.TelecomActivityAlias") << r.out;
  EXPECT_EQ(j["caller"], "") << r.out;  // no app takes CALL: the car dials through its own
  EXPECT_EQ(j["messages"], "") << r.out;
  EXPECT_EQ(j["kind"], "automotive");
  EXPECT_EQ(j["automotive"], true);
  EXPECT_EQ(j["phone_connected"], true);
  EXPECT_TRUE(j["phone_apps"].is_array());
  EXPECT_NE(std::find(j["phone_apps"].begin(), j["phone_apps"].end(), "com.android.car.dialer"), j["phone_apps"].end())
      << r.out;
  // One script for everything, then the telecom dump answers alone.
  EXPECT_EQ(tool_calls(car, "dumpsys"), (std::vector<std::vector<std::string>>{{"dumpsys", "telecom"}}));
}

TEST_F(PhoneOnDevice, PhoneSupportOnAPhoneNeverAsksThePhoneLink) {
  auto& dev = sim().start_device("phone");
  const RunResult r = velmora(dev, {"phone-support"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "telephony   yes\n"
            "dialler     com.google.android.dialer/com.android.dialer.main.impl.MainActivity\n"
            "calls       com.google.android.dialer/com.android.server.telecom.components.UserCallActivity\n"
            "messages    com.google.android.apps.messaging/.ui.conversation.LaunchConversationActivity\n"
            "phone apps  com.google.android.dialer\n");
  // Other dumpsys calls are allowed; only the telecom dump, which answers the question about a
  // linked phone, must not appear.
  for (const auto& argv : tool_calls(dev, "dumpsys")) EXPECT_NE(argv, (std::vector<std::string>{"dumpsys", "telecom"}));

  const RunResult j = velmora(dev, {"--json", "phone-support"});
  ASSERT_EQ(j.exit_code, 0) << j.err;
  const auto support = Json::parse(j.out);
  EXPECT_EQ(support["kind"], "phone");
  EXPECT_EQ(support["automotive"], false);
  // Null means the question was not asked, which differs from false for a car without a linked
  // phone.
  EXPECT_TRUE(support["phone_connected"].is_null());
  // The journal has grown since the first check and now covers the JSON run as well.
  for (const auto& argv : tool_calls(dev, "dumpsys")) EXPECT_NE(argv, (std::vector<std::string>{"dumpsys", "telecom"}));
}

}  // namespace
