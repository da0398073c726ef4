// Forward and reverse rules through the stand-in adb: which commands run,
// what the handles and lists hold, and how removals fail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "support/fakeadb_env.h"
#include "support/test_env.h"
#include "velmora/core/handler.h"
#include "velmora/exceptions.h"

using namespace velmora;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using velmora::test::FakeAdb;

namespace {

// Keeps every log line a handler writes, for checks after the fact. The callback holds a bare
// pointer to this object, so each test declares its Logged before the handlers that use it: locals
// are destroyed in reverse order, and the handlers go first.
struct Logged {
  std::mutex mu;
  QStringList lines;
  LogCallback callback() {
    return [this](const QString& l) {
      std::lock_guard lock(mu);
      lines << l;
    };
  }
  // Joins under the same lock the callback takes and returns a copy, so a check can search all
  // lines at once, whatever their position.
  std::string all() {
    std::lock_guard lock(mu);
    return lines.join(u'\n').toStdString();
  }
};

std::shared_ptr<ADBHandler> handler_for(std::optional<QString> serial, Logged* log = nullptr) {
  ADBConfig::Fields f;
  f.serial = serial;
  f.adb_path = QString::fromStdString(FakeAdb::path());
  f.adb_server_port = 15999;
  HandlerOptions o;
  if (log) o.log_callback = log->callback();
  return std::make_shared<ADBHandler>(ADBConfig::make_shared(f), o);
}

using velmora::test::rule;

// The commands after the server option, so "-s SER forward --list".
std::vector<std::string> commands(const FakeAdb& adb) {
  std::vector<std::string> out;
  // rfind from position 0 can match only at the very start, and the prefix is nine characters
  // long: "-P 15999 -s SER1 forward --list" becomes "-s SER1 forward --list". A command without
  // the prefix is kept whole, so a lost server option does not go unseen as a cut-off text.
  for (auto c : adb.commands()) out.push_back(c.rfind("-P 15999 ", 0) == 0 ? c.substr(9) : c);
  return out;
}

// The SER1 lines sit between those of the emulator, so a filter that took only the first or last
// block would fail.
const std::string TWO_DEVICES =
    "emulator-5554 tcp:27183 localabstract:scrcpy\n"
    "SER1 tcp:8080 tcp:80\n"
    "SER1 tcp:9090 tcp:90\n"
    "emulator-5554 tcp:7000 tcp:7000\n";

TEST(Forward, ListShowsOnlyThisDevicesRulesAndEveryRuleWithoutASerial) {
  // The pattern starts at "forward" although the recorded command also carries the server and
  // serial options: rules are matched against the command without them.
  FakeAdb adb({{"rules", {rule("^forward --list$", TWO_DEVICES)}}});
  EXPECT_EQ(handler_for(QStringLiteral("SER1"))->list_forwards().unwrap(),
            (QStringList{QStringLiteral("SER1 tcp:8080 tcp:80"), QStringLiteral("SER1 tcp:9090 tcp:90")}));
  EXPECT_EQ(handler_for(std::nullopt)->list_forwards().unwrap().size(), 4);
}

// With a serial, remove-all lists first and then removes its own rules one by one by their local
// spec. The failure on tcp:8080 does not stop tcp:9090; it only turns the answer into false, which
// unwrap() hands back without throwing. No command names the emulator's rules.
TEST(Forward, RemoveAllRemovesOnlyOwnRulesAndTriesEachAfterAFailure) {
  FakeAdb adb({{"rules",
                {rule("^forward --list$", TWO_DEVICES),
                 rule("^forward --remove tcp:8080$", "", 1, "adb: error: listener 'tcp:8080' not found"),
                 rule("^forward --remove tcp:9090$", "")}}});
  EXPECT_FALSE(handler_for(QStringLiteral("SER1"))->remove_all_forwards().unwrap());
  EXPECT_THAT(commands(adb), ElementsAre("-s SER1 forward --list", "-s SER1 forward --remove tcp:8080",
                                         "-s SER1 forward --remove tcp:9090"));
}

TEST(Forward, RemoveAllWithNothingOwnIsTrueAndWithoutASerialIsServerWide) {
  {
    // The only rule belongs to another device, so nothing is left to remove after the list, and
    // that counts as success.
    FakeAdb adb({{"rules", {rule("^forward --list$", "OTHER tcp:1 tcp:2\n")}}});
    EXPECT_TRUE(handler_for(QStringLiteral("SER1"))->remove_all_forwards().unwrap());
    EXPECT_THAT(commands(adb), ElementsAre("-s SER1 forward --list"));
  }
  // Without a serial there is no owner to filter by, so a single --remove-all runs with no list
  // before it. Exit code 0 gives true and 1 gives false, again as a value and not as an error.
  for (int code : {0, 1}) {
    FakeAdb adb({{"rules", {rule("^forward --remove-all$", "", code)}}});
    EXPECT_EQ(handler_for(std::nullopt)->remove_all_forwards().unwrap(), code == 0);
    EXPECT_THAT(commands(adb), ElementsAre("forward --remove-all"));
  }
}

// With tcp:0 adb picks the port and prints it. The handle must take "41235" from that output,
// because a removal of tcp:0 would not name the rule that was made.
TEST(Forward, APortChosenByAdbIsKeptSoClosingRemovesThatRule) {
  FakeAdb adb({{"rules", {rule("^forward tcp:0 tcp:7000$", "41235\n"), rule("^forward --remove tcp:41235$", "")}}});
  Logged log;
  auto h = handler_for(QStringLiteral("SER1"), &log);
  ForwardHandle handle = h->forward(QStringLiteral("tcp:0"), QStringLiteral("tcp:7000")).unwrap();
  EXPECT_EQ(handle.local(), QStringLiteral("tcp:41235"));
  EXPECT_EQ(handle.to_text(), QStringLiteral("<ForwardHandle forward tcp:41235 -> tcp:7000>"));
  EXPECT_THAT(log.all(), HasSubstr("[INFO] forward tcp:41235 -> tcp:7000"));
  EXPECT_TRUE(handle.close());
  EXPECT_THAT(commands(adb), ElementsAre("-s SER1 forward tcp:0 tcp:7000", "-s SER1 forward --remove tcp:41235"));
}

// In a reverse rule the listening side is the device, so the printed port replaces remote() here,
// where a forward replaces local().
TEST(Forward, AReversePortChosenOnTheDeviceIsKeptToo) {
  FakeAdb adb({{"rules", {rule("^reverse tcp:0 tcp:7000$", "38211\n"), rule("^reverse --remove tcp:38211$", "")}}});
  auto h = handler_for(QStringLiteral("SER1"));
  ForwardHandle handle = h->reverse(QStringLiteral("tcp:0"), QStringLiteral("tcp:7000")).unwrap();
  EXPECT_EQ(handle.remote(), QStringLiteral("tcp:38211"));
  EXPECT_TRUE(handle.close());
  EXPECT_EQ(commands(adb).back(), "-s SER1 reverse --remove tcp:38211");
}

// reverse() takes the device spec first and the host spec second, yet local() still means the host
// side: tcp:8000, tcp:9000 gives local tcp:9000 and remote tcp:8000. Closing goes by the remote
// spec.
TEST(Forward, ReverseHandleShowsTheArrowToTheHostAndClosesByTheDeviceSpecOnce) {
  FakeAdb adb({{"rules", {rule("^reverse tcp:8000 tcp:9000$", ""), rule("^reverse --remove tcp:8000$", "")}}});
  Logged log;
  auto h = handler_for(QStringLiteral("SER1"), &log);
  ForwardHandle handle = h->reverse(QStringLiteral("tcp:8000"), QStringLiteral("tcp:9000")).unwrap();
  EXPECT_EQ(handle.kind(), QStringLiteral("reverse"));
  EXPECT_EQ(handle.local(), QStringLiteral("tcp:9000"));
  EXPECT_EQ(handle.remote(), QStringLiteral("tcp:8000"));
  EXPECT_EQ(handle.to_text(), QStringLiteral("<ForwardHandle reverse tcp:9000 <- tcp:8000>"));
  EXPECT_THAT(log.all(), HasSubstr("[INFO] reverse tcp:8000 <- tcp:9000"));
  ForwardHandle copy = handle;  // a copy is the same rule
  // Copies share the closed state. The first close runs the command; the next two find the rule
  // already removed and answer true without running adb, so only one --remove is recorded.
  EXPECT_TRUE(handle.close());
  EXPECT_TRUE(copy.close());
  EXPECT_TRUE(handle.close());
  EXPECT_THAT(commands(adb), ElementsAre("-s SER1 reverse tcp:8000 tcp:9000", "-s SER1 reverse --remove tcp:8000"));
}

TEST(Forward, AFailedCloseLeavesTheHandleOpenForALaterTry) {
  // The first removal rule is used up after one match ("times" is 1), so the second close falls
  // through to the rule that succeeds. The order matters: with the succeeding rule first, the
  // failure would never be seen.
  FakeAdb adb({{"rules",
                {rule("^forward tcp:5000 tcp:6000$", ""),
                 {{"command", "^forward --remove tcp:5000$"},
                  {"stderr", "adb: error: cannot remove"},
                  {"exit_code", 1},
                  {"times", 1}},
                 rule("^forward --remove tcp:5000$", "")}}});
  Logged log;
  auto h = handler_for(QStringLiteral("SER1"), &log);
  ForwardHandle handle = h->forward(QStringLiteral("tcp:5000"), QStringLiteral("tcp:6000")).unwrap();
  EXPECT_FALSE(handle.close());
  EXPECT_FALSE(handle.closed());
  EXPECT_THAT(log.all(), HasSubstr("[WARNING] could not remove forward tcp:5000: adb: error: cannot remove"));
  EXPECT_TRUE(handle.close());
  EXPECT_TRUE(handle.closed());
}

TEST(Forward, CloseNamesTheExitCodeWhenAdbSaysNothingAndNeverThrows) {
  // The last pattern has no end anchor, so it answers the removal of any spec. Its empty error
  // text makes the warning fall back to "exit 3".
  FakeAdb adb({{"rules",
                {rule("^forward tcp:5000 tcp:6000$", ""), rule("^forward tcp:1 tcp:2$", ""),
                 rule("^forward --remove", "", 3)}}});
  Logged log;
  auto h = handler_for(QStringLiteral("SER1"), &log);
  ForwardHandle handle = h->forward(QStringLiteral("tcp:5000"), QStringLiteral("tcp:6000")).unwrap();
  EXPECT_FALSE(handle.close());
  EXPECT_THAT(log.all(), HasSubstr("could not remove forward tcp:5000: exit 3"));
  // adb gone: still an answer, not an error.
  auto other = handler_for(QStringLiteral("SER1"), &log);
  ForwardHandle orphan = other->forward(QStringLiteral("tcp:1"), QStringLiteral("tcp:2")).unwrap();
  // A file that cannot be run: a path that leads nowhere would make the
  // locator fall back to the system's adb, which would start a real server.
  const std::string dead_adb = velmora::test::make_temp_dir("dead-adb") + "/adb";
  std::ofstream(dead_adb) << "not a program\n";
  other->config()->adb_path = QString::fromStdString(dead_adb);
  EXPECT_FALSE(orphan.close());
  // Only the start of the warning is compared, since the reason after it comes from the failed
  // start and not from a scripted rule.
  EXPECT_THAT(log.all(), HasSubstr("could not remove forward tcp:1: "));
}

TEST(Forward, LeavingAScopedBlockByAnErrorStillRemovesTheRule) {
  FakeAdb adb({{"rules", {rule("^forward tcp:5000 tcp:6000$", ""), rule("^forward --remove tcp:5000$", "")}}});
  auto h = handler_for(QStringLiteral("SER1"));
  try {
    // Unwinding destroys the scope before the catch block is entered, so the removal is already
    // recorded when the commands are compared.
    ScopedForward scope(h->forward(QStringLiteral("tcp:5000"), QStringLiteral("tcp:6000")).unwrap());
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_THAT(commands(adb), ElementsAre("-s SER1 forward tcp:5000 tcp:6000", "-s SER1 forward --remove tcp:5000"));
}

TEST(Forward, ARefusedRuleRaisesWithAdbsOutputOrFailsInSafeMode) {
  FakeAdb adb({{"rules", {rule("^forward ", "", 1, "adb: error: cannot bind listener: Address already in use")}}});
  auto h = handler_for(QStringLiteral("SER1"));
  try {
    // The error comes from forward() itself, with no unwrap() needed. With true as the third
    // argument, as below, the same refusal comes back as a result that holds the error's name.
    h->forward(QStringLiteral("tcp:5000"), QStringLiteral("tcp:6000"));
    FAIL() << "no error";
  } catch (const ADBCommandError& e) {
    EXPECT_THAT(std::string(e.what()), HasSubstr("cannot bind listener"));
  }
  const auto r = h->forward(QStringLiteral("tcp:5000"), QStringLiteral("tcp:6000"), true);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error_name(), QStringLiteral("ADBCommandError"));
}

TEST(Forward, ASpecThatLooksLikeAnOptionIsRefusedBeforeAdbRuns) {
  // This rule accepts every command, so a refusal can only come from the handler's own check. adb
  // would read a leading dash as an option: "--remove-all" given as one spec would clear every
  // rule. Both arguments of forward() are tried, and the empty command list shows that nothing
  // ran.
  FakeAdb adb({{"rules", {rule(".*", "")}}});
  auto h = handler_for(QStringLiteral("SER1"));
  EXPECT_THROW(h->forward(QStringLiteral("--no-rebind"), QStringLiteral("tcp:1")), std::invalid_argument);
  EXPECT_THROW(h->forward(QStringLiteral("tcp:1"), QStringLiteral("-a")), std::invalid_argument);
  EXPECT_THROW(h->reverse(QStringLiteral("--remove-all"), QStringLiteral("tcp:1")), std::invalid_argument);
  EXPECT_THROW(h->remove_forward(QStringLiteral("--remove-all")), std::invalid_argument);
  EXPECT_THROW(h->remove_reverse(QStringLiteral("-x")), std::invalid_argument);
  EXPECT_TRUE(commands(adb).empty());
}

// The first column here is not the serial, so filtering by SER1 as forwards do would drop every
// line; only the blank one goes. One --remove-all is enough, because reverse rules live on the
// device that "-s" selects.
TEST(Forward, ReverseListKeepsAdbsLinesAndRemoveAllIsPerDevice) {
  FakeAdb adb({{"rules",
                {rule("^reverse --list$", "UsbFfs tcp:7100 tcp:7200\n\nUsbFfs localabstract:x tcp:1\n"),
                 rule("^reverse --remove-all$", "")}}});
  auto h = handler_for(QStringLiteral("SER1"));
  EXPECT_EQ(h->list_reverses().unwrap(),
            (QStringList{QStringLiteral("UsbFfs tcp:7100 tcp:7200"), QStringLiteral("UsbFfs localabstract:x tcp:1")}));
  EXPECT_TRUE(h->remove_all_reverses().unwrap());
  EXPECT_EQ(commands(adb).back(), "-s SER1 reverse --remove-all");
}

}  // namespace
