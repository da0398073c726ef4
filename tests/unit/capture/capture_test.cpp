// Display records, the capture ids, the PNG ladder, the capture-stream
// script and recording, against a scripted adb.
#include <gtest/gtest.h>

#include <QFile>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "support/fakeadb_env.h"
#include "support/test_env.h"
#include "velmora/core/handler.h"
#include "velmora/util/json.h"

using namespace velmora;
using velmora::test::FakeAdb;
using Json = nlohmann::json;

namespace {

struct CaptureLog {
  std::mutex m;
  QStringList lines;
  // The callback holds a bare pointer to this log, so the log must outlive the handler that calls
  // it. The tests declare the log before the handler, which destroys them in the right order. The
  // lock covers a log line that arrives from another thread while has() is reading.
  LogCallback callback() {
    return [this](const QString& l) {
      std::lock_guard g(m);
      lines << l;
    };
  }
  bool has(const QString& text) {
    std::lock_guard g(m);
    for (const auto& l : lines)
      if (l.contains(text)) return true;
    return false;
  }
};

// The serial SER is what puts "-s SER" in front of the commands the tests compare. Without a log
// the callback stays unset.
std::shared_ptr<ADBHandler> capture_handler(CaptureLog* log = nullptr) {
  HandlerOptions o;
  if (log) o.log_callback = log->callback();
  return velmora::test::fakeadb_handler(QStringLiteral("SER"), o);
}

// The folder is made once and shared by the tests of this process, so two callers that pass the
// same name would overwrite each other's file. The temporary stream is closed at the end of its
// statement, so the bytes are on disk before the path is handed to a fake adb rule.
std::string write_bytes(const std::string& name, const std::string& bytes) {
  static const std::string dir = velmora::test::make_temp_dir("capture");
  const std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// The bytes hold both bare \n and \r\n, starting with the signature itself. A repair that simply
// dropped every \r, or one that left some pairs alone, would therefore not give this string back.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR\nline\r\nmore\n\x00tail" + std::string(1, '\0');

// Puts a \r before each \n, even where one already stands: "\n" becomes "\r\n" and "\r\n" becomes
// "\r\r\n". Taking one \r away before each \n is thus the exact inverse.
std::string crlf_mangled(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The dumpsys text of a head unit: three displays, 64-bit physical ids.
const char* kHeadUnitDisplays =
    "DisplayInfo{\"Built-in Screen, displayId 0\", uniqueId \"local:4619827353912518784\", real 1920 x 720, x}\n"
    "DisplayInfo{\"Cluster, displayId 2\", uniqueId \"local:99\", real 1280 x 480, x}\n"
    "DisplayInfo{\"Passenger, displayId 3\", uniqueId \"local:3\", real 1920 x 1080, x}\n";

}  // namespace

// ---------------------------------------------------------------- display records

TEST(DisplayInfoTest, EntriesGiveIdSizeNameAndExactPhysicalId) {
  const DisplayList d = velmora::displays::parse_display_info(
      QStringLiteral("Display 0: DisplayInfo{\"  Built-in Screen , displayId 0\", displayGroupId 0, real 1080 x 2400, "
                     "uniqueId \"local:18446744073709551615\", app 1080 x 2200}\n"));
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].id, 0);
  // The size comes from the "real" part with its spaces removed; the "app" part, 1080 x 2200, must
  // not win.
  EXPECT_EQ(d[0].size, "1080x2400");
  // The quoted text also carries ", displayId 0". That tail gives the id and is cut from the name,
  // and the spaces around the name are trimmed.
  EXPECT_EQ(d[0].name, QStringLiteral("Built-in Screen"));
  EXPECT_EQ(d[0].unique_id, QStringLiteral("local:18446744073709551615"));
  EXPECT_EQ(d[0].physical_id, 18446744073709551615ULL);  // the largest 64-bit id, exact
  // Compares the whole text, so the key order counts too. The physical id has to be written as an
  // unsigned integer: 2^64-1 fits neither a signed 64-bit number nor a double without loss.
  EXPECT_EQ(
      d[0].to_json().dump(),
      R"({"id":0,"size":"1080x2400","name":"Built-in Screen","unique_id":"local:18446744073709551615","physical_id":18446744073709551615})");
}

TEST(DisplayInfoTest, RepeatedEntriesKeepTheLatestAndCarryMissingParts) {
  // Three entries with the id 4 fold into one record. The second replaces the size 1080x2400 by
  // 1080x1920. The third brings a new name but neither size nor unique id, so those two are
  // carried over from the entries before it.
  const DisplayList d = velmora::displays::parse_display_info(QStringLiteral(
      "mBaseDisplayInfo=DisplayInfo{\"Main\", displayId 4, real 1080 x 2400, uniqueId \"local:4630946650788219010\"}\n"
      "mOverrideDisplayInfo=DisplayInfo{\"Main\", displayId 4, real 1080 x 1920, uniqueId \"local:4630946650788219010\"}\n"
      "DisplayInfo{\"Main renamed\", displayId 4, no size here}\n"));
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].size, "1080x1920");
  EXPECT_EQ(d[0].name, QStringLiteral("Main renamed"));
  EXPECT_EQ(d[0].physical_id, 4630946650788219010ULL);
}

TEST(DisplayInfoTest, HeadersVirtualIdsAndNeighboursOnOneLine) {
  const DisplayList d = velmora::displays::parse_display_info(QStringLiteral(
      "DisplayInfo{\"Orphan\", real 1 x 1}\n"  // before any header: skipped
      "  mDisplayId=5\n    mBaseDisplayInfo=DisplayInfo{\"Old style\", app 720 x 1280, real 720 x 1280, "
      "uniqueId \"virtual:com.x,1000,vd,0\"}\n"
      "DisplayInfo{\"A\", displayId 7, real 10 x 10} DisplayInfo{\"B\", displayId 8, uniqueId \"local:12\"}"
      " DisplayInfo{\"C\", displayId 9, uniqueId \"local:12abc\"}\n"));
  // Five entries give four records, because the orphan has no displayId of its own and no
  // mDisplayId line before it. "Old style" has none either but takes 5 from the header line above
  // it.
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d[0].id, 5);
  EXPECT_EQ(d[0].size, "720x1280");
  EXPECT_EQ(d[0].unique_id, QStringLiteral("virtual:com.x,1000,vd,0"));
  // A numeric physical id comes from "local:" followed by digits. A virtual display keeps its
  // unique id as text and has no number.
  EXPECT_FALSE(d[0].physical_id);
  EXPECT_EQ(d[1].id, 7);
  EXPECT_FALSE(d[1].unique_id);  // B's unique id stands after B's start
  EXPECT_EQ(d[2].physical_id, 12u);
  EXPECT_EQ(d[3].unique_id, QStringLiteral("local:12abc"));
  // The digits must run to the end of the id: "12abc" is not read as 12, which would point at
  // another display.
  EXPECT_FALSE(d[3].physical_id);
  EXPECT_TRUE(velmora::displays::parse_display_info(QString()).empty());
}

TEST(DisplayInfoTest, CaptureArgumentOfARecord) {
  // No record means no -d argument, which leaves the choice of display to screencap.
  EXPECT_EQ(velmora::capture::screencap_display_arg(std::nullopt), std::nullopt);
  DisplayInfo main;
  main.physical_id = 77;
  // The id was left at its default here, and such a record gets no argument even though it has a
  // physical id.
  EXPECT_EQ(velmora::capture::screencap_display_arg(main), std::nullopt);
  DisplayInfo cluster;
  cluster.id = 2;
  cluster.physical_id = 4630946650788219010ULL;
  // For another display the physical id is preferred to the logical 2. It is passed on as decimal
  // text with all its digits.
  EXPECT_EQ(velmora::capture::screencap_display_arg(cluster), QStringLiteral("4630946650788219010"));
  cluster.physical_id.reset();
  // Without a physical id the logical one is the fallback.
  EXPECT_EQ(velmora::capture::screencap_display_arg(cluster), QStringLiteral("2"));
}

// ---------------------------------------------------------------- the stream script

TEST(StreamScriptTest, DefaultScriptIsExact) {
  // In the script, n counts failures in a row and a good frame sets it back to 0. Two failures are
  // tolerated; the third runs screencap once more to catch its stderr, prints it after the marker
  // and exits with 3. A status above 128 means death by a signal, such as 141 for a broken pipe,
  // and ends the loop at once. The sleep runs beside the capture and "wait" joins it, so the pause
  // is a minimum period: a capture of 0.15 s gives a frame after 0.2 s, one of 0.5 s after 0.5 s.
  EXPECT_EQ(
      velmora::capture::screencap_stream_script(std::nullopt, 0.2, QStringLiteral("auto")),
      QStringLiteral(
          "n=0; fail() { r=$1; [ $r -gt 128 ] && exit $r; n=$((n+1)); [ $n -lt 3 ] && return 0; echo "
          "\"VELMORA-SCREENCAP-ERROR: $(screencap 2>&1 >/dev/null)\"; exit 3; }; (set -o pipefail) 2>/dev/null && "
          "set -o pipefail; if command -v gzip >/dev/null 2>&1; then while :; do sleep 0.2 2>/dev/null & "
          "screencap 2>/dev/null | gzip -1 && n=0 || fail $?; wait; done; else while :; do sleep 0.2 2>/dev/null & "
          "screencap -p 2>/dev/null && n=0 || fail $?; wait; done; fi"));
}

TEST(StreamScriptTest, FormatsIdsAndPauses) {
  // The format is matched without regard to case. Raw output has neither -p nor gzip, so the loop
  // stands alone without the test for gzip.
  const QString raw = velmora::capture::screencap_stream_script(QStringLiteral("3"), 0, QStringLiteral("RAW"));
  EXPECT_TRUE(
      raw.endsWith("while :; do sleep 0 2>/dev/null & screencap -d 3 2>/dev/null && n=0 || fail $?; wait; done"))
      << raw.toStdString();
  // The diagnostic run must name the same display, or it would report on a different one. Its
  // redirections are ordered so that stderr is caught and the image is dropped.
  EXPECT_TRUE(raw.contains("VELMORA-SCREENCAP-ERROR: $(screencap -d 3 2>&1 >/dev/null)"));
  // pipefail matters just where screencap is piped into gzip: without it the status would be
  // gzip's and a failed capture would count as a frame. Raw output has no pipe.
  EXPECT_FALSE(raw.contains("pipefail"));
  // The pause is rounded to three decimals, and the next check shows that a whole number is
  // written without any.
  EXPECT_TRUE(
      velmora::capture::screencap_stream_script(std::nullopt, 1.0 / 3, QStringLiteral("png")).contains("sleep 0.333 "));
  EXPECT_TRUE(
      velmora::capture::screencap_stream_script(std::nullopt, 10, QStringLiteral("gzip")).contains("sleep 10 "));
  // Leaving the format out behaves like "auto": the device itself decides, using gzip when it has
  // it and PNG otherwise.
  EXPECT_TRUE(velmora::capture::screencap_stream_script(std::nullopt, 0.5, std::nullopt).contains("command -v gzip"));
  EXPECT_THROW(velmora::capture::screencap_stream_script(std::nullopt, 0.2, QStringLiteral("jpeg")),
               std::invalid_argument);
  // The id becomes part of a script that a shell runs, so text after the digits would be a command
  // of its own. It has to be refused before the script is built.
  EXPECT_THROW(velmora::capture::screencap_stream_script(QStringLiteral("1; reboot"), 0.2, std::nullopt),
               std::invalid_argument);
}

TEST(StreamScriptTest, StreamRateFollowsMaxFps) {
  // Answers the stream command with no output, so the child started below ends by itself.
  FakeAdb fake(Json{{"rules", Json::array({{{"match", "exec-out"}, {"stdout", ""}}})}});
  auto h = capture_handler();
  // The pause is 1/fps, at most 10 s: 20 fps gives 0.05 s, while 0.05 fps would give 20 s and is
  // held at 10. Zero stands for the default pause of 0.2 s, not for a division by zero.
  for (auto [fps, pause] :
       std::vector<std::pair<double, std::string>>{{0, "sleep 0.2 "}, {0.05, "sleep 10 "}, {20, "sleep 0.05 "}}) {
    auto child = h->open_screencap_stream(QStringLiteral("7"), fps, QStringLiteral("png")).unwrap();
    // The calls are read after this wait, so that the child has had the time to start and be
    // recorded.
    child->wait(platform::Millis(5000));
    const auto calls = fake.calls();
    ASSERT_FALSE(calls.empty());
    const auto argv = calls.back()["argv"];
    ASSERT_GE(argv.size(), 4u);
    // The whole script travels as one argument after exec-out, which is why the pause and the
    // screencap words are looked for in the last argument.
    EXPECT_EQ(argv[argv.size() - 2], "exec-out");
    EXPECT_NE(argv.back().get<std::string>().find(pause), std::string::npos) << argv.back();
    EXPECT_NE(argv.back().get<std::string>().find("screencap -d 7 -p"), std::string::npos);
  }
}

// ---------------------------------------------------------------- the PNG ladder

TEST(CaptureLadderTest, TruncatedExecOutFallsToShellAndTheCrlfRepairGivesThePng) {
  // The patterns are matched against the command without its "-s SER" prefix, hence the ^ before
  // exec-out. The first answer is cut off inside the PNG signature and cannot pass as an image;
  // the second is whole but has its line ends changed.
  FakeAdb fake(
      Json{{"rules",
            Json::array({
                {{"command", "^exec-out screencap -p$"}, {"stdout_file", write_bytes("truncated.bin", "\x89PN")}},
                {{"command", "^shell screencap -p$"}, {"stdout_file", write_bytes("mangled.png", crlf_mangled(kPng))}},
            })}});
  auto h = capture_handler();
  const QByteArray png = h->capture_png().unwrap();
  EXPECT_EQ(png.toStdString(), kPng);
  // The method that worked is asked first next time.
  h->capture_png().unwrap();
  const auto cmds = fake.commands();
  // Two commands for the first capture and one for the second. Without the remembered method the
  // second would try exec-out again and make four.
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_EQ(cmds[0], "-s SER exec-out screencap -p");
  EXPECT_EQ(cmds[1], "-s SER shell screencap -p");
  EXPECT_EQ(cmds[2], "-s SER shell screencap -p");
}

TEST(CaptureLadderTest, PhysicalIdFirstThenLogicalAndFailureNamesEveryMethod) {
  // The first rule that matches answers, so the order counts: the plain "screencap" rule has to
  // come last. Display 2 has the physical id 99, which fails by every method. For the logical id,
  // exec-out gives 7 bytes that are no PNG, and the two shell methods give nothing.
  FakeAdb fake(
      Json{{"rules", Json::array({
                         {{"command", "dumpsys"}, {"stdout", kHeadUnitDisplays}},
                         {{"command", "-d 99"}, {"stderr", "Unable to get handle for display 99"}, {"exit_code", 1}},
                         {{"command", "^exec-out screencap -d 2 -p$"}, {"stdout", std::string("garbage")}},
                         {{"command", "^exec-out cat "}, {"stdout", ""}},
                         {{"command", "screencap"}, {"stderr", "secure"}, {"exit_code", 1}},
                     })}});
  auto h = capture_handler();
  try {
    // Spaces around the id are trimmed; a space inside it is refused, as the next test shows.
    h->capture_png(QStringLiteral(" 2 ")).unwrap();
    FAIL() << "captured";
  } catch (const ADBError& e) {
    // The byte counts are those of the last candidate, the logical id 2: "garbage" is the 7 bytes
    // of m1. The text "secure" comes from the stderr of that candidate as well, not from the
    // earlier failure of display 99.
    EXPECT_STREQ(e.what(),
                 "screencap did not produce a PNG on this device (m1: 7 bytes; m2: 0 bytes; m3: 0 bytes; stderr: "
                 "secure). The screen may be a secure/automotive surface that blocks screen capture.");
  }
  std::vector<std::string> screencaps;
  for (const auto& c : fake.commands())
    if (c.find("screencap") != std::string::npos) screencaps.push_back(c);
  // Two candidates times three methods. Index 3 is therefore the first method of the second
  // candidate, and index 5 its third method, which writes to a file on the device.
  ASSERT_EQ(screencaps.size(), 6u);
  EXPECT_EQ(screencaps[0], "-s SER exec-out screencap -d 99 -p");
  EXPECT_EQ(screencaps[3], "-s SER exec-out screencap -d 2 -p");
  EXPECT_EQ(screencaps[5].rfind("-s SER shell screencap -d 2 -p /data/local/tmp/_velmora_cap_", 0), 0u);
  // The device file of method 3 was removed each time.
  int removed = 0;
  for (const auto& c : fake.commands())
    if (c.rfind("-s SER shell rm -f /data/local/tmp/_velmora_cap_", 0) == 0) ++removed;
  EXPECT_EQ(removed, 2);
  // The failed display's id is looked up again next time.
  const auto before = fake.commands().size();
  EXPECT_FALSE(h->capture_png(QStringLiteral("2"), true).success);
  const auto after = fake.commands();
  // The count taken before the second capture is the index of its first command. That command is a
  // display lookup, so the physical id that failed was not kept.
  EXPECT_NE(after[before].find("cmd display get-displays"), std::string::npos);
}

TEST(CaptureLadderTest, DisplayIdIsCheckedBeforeAnyAdbCall) {
  FakeAdb fake(Json{{"rules", Json::array()}});
  auto h = capture_handler();
  // These are refused with std::invalid_argument rather than an ADBError, since the fault lies in
  // the argument and not in the device.
  for (const char* bad : {"1; reboot", "2 3", "x", "", "$(id)"})
    EXPECT_THROW(h->capture_png(QString::fromLatin1(bad)).unwrap(), std::invalid_argument) << bad;
  // Not even the display lookup may run, so the check has to come before it.
  EXPECT_TRUE(fake.commands().empty());
}

TEST(CaptureLadderTest, LogicalZeroAndSamePhysicalIdGiveOneCandidate) {
  FakeAdb fake(Json{{"rules", Json::array({
                                  {{"command", "dumpsys"}, {"stdout", kHeadUnitDisplays}},
                                  {{"command", "exec-out screencap"}, {"stdout_file", write_bytes("ok.png", kPng)}},
                              })}});
  auto h = capture_handler();
  EXPECT_EQ(h->capture_png(QStringLiteral("0")).unwrap().toStdString(), kPng);
  EXPECT_EQ(h->capture_png(QStringLiteral("3")).unwrap().toStdString(), kPng);
  const auto cmds = fake.commands();
  // Display 0 is captured without -d, although the dumpsys text gives it a long physical id.
  EXPECT_EQ(cmds.front(), "-s SER exec-out screencap -p");
  // The passenger display has the unique id "local:3", so its physical and logical ids are both 3.
  EXPECT_EQ(cmds.back(), "-s SER exec-out screencap -d 3 -p");
}

// ---------------------------------------------------------------- recording

namespace {

// The extra rules go in front so that they win over the general ones. The "." rule matches
// whatever is left and reports success, so it must stay last.
Json record_rules(const std::string& pull_content, Json extra = Json::array()) {
  Json rules = std::move(extra);
  rules.push_back({{"command", "dumpsys"}, {"stdout", kHeadUnitDisplays}});
  // {2} is the second group of the pattern, the local target of the pull. The fake writes the
  // content there, as a real pull would.
  rules.push_back({{"match", "pull (\\S+) (\\S+)$"}, {"write_file", {{"path", "{2}"}, {"content", pull_content}}}});
  rules.push_back({{"command", "."}, {"stdout", ""}});
  return Json{{"rules", rules}};
}

// Gives the first recorder command of the fake, or an empty string if none ran. A test that
// records more than once has to search the commands itself.
std::string recorder_line(const FakeAdb& fake) {
  for (const auto& c : fake.commands())
    if (c.find("shell screenrecord ") != std::string::npos) return c;
  return {};
}

}  // namespace

TEST(RecordTest, LimitsAreCheckedAndClamped) {
  FakeAdb fake(record_rules("video"));
  CaptureLog log;
  auto h = capture_handler(&log);
  const std::string dir = velmora::test::make_temp_dir("rec");
  RecordOptions o;
  // A negative limit is an error and stops the call before adb runs, whereas a limit that is too
  // large is merely lowered.
  o.time_limit = -1;
  EXPECT_THROW(h->screen_record(QString::fromStdString(dir + "/a.mp4"), o).unwrap(), std::invalid_argument);
  EXPECT_TRUE(fake.commands().empty());

  o.time_limit = 600;
  const QString saved = h->screen_record(QString::fromStdString(dir + "/a.mp4"), o).unwrap();
  EXPECT_EQ(saved, QString::fromStdString(dir + "/a.mp4"));
  EXPECT_TRUE(log.has("[WARNING] screenrecord allows at most 180 s; clamping 600 s"));
  const std::string line = recorder_line(fake);
  EXPECT_NE(line.find("shell screenrecord --time-limit 180 /sdcard/velmora_rec_"), std::string::npos) << line;
  // The recorder runs in the background of the device's shell and its process id goes to a file. A
  // later stop is a separate adb call and needs that file to find the process.
  EXPECT_NE(line.find(" & recorder=$!; echo $recorder > /data/local/tmp/velmora_screenrecord_"), std::string::npos);

  // Zero leaves the --time-limit option out, so screenrecord's own limit applies. The log still
  // names it as 180 s.
  o.time_limit = 0;
  h->screen_record(QString::fromStdString(dir + "/b.mp4"), o).unwrap();
  EXPECT_TRUE(log.has("(limit 180s)"));
  bool no_limit_word = false;
  // recorder_line() would return the earlier recording with its limit, so all commands are
  // searched for one where the path follows directly.
  for (const auto& c : fake.commands())
    if (c.find("shell screenrecord /sdcard/") != std::string::npos) no_limit_word = true;
  EXPECT_TRUE(no_limit_word);
}

TEST(RecordTest, EmptyPullIsAnErrorAndTheDeviceCopyStays) {
  // The pull succeeds but writes an empty file, so the exit code alone cannot tell that the
  // recording is missing.
  FakeAdb fake(record_rules(""));
  auto h = capture_handler();
  const std::string dir = velmora::test::make_temp_dir("rec");
  try {
    h->screen_record(QString::fromStdString(dir + "/empty.mp4")).unwrap();
    FAIL() << "saved";
  } catch (const ADBTransferError& e) {
    // rfind with position 0 checks for a prefix; the rest of the device file's name differs from
    // run to run and is not compared.
    EXPECT_EQ(std::string(e.what()).rfind("adb reported success but the recording is empty; the device copy remains at "
                                          "/sdcard/velmora_rec_",
                                          0),
              0u)
        << e.what();
  }
  // After the pull nothing removes the device copy; only the pid file goes.
  const auto all = fake.commands();
  std::size_t pull = 0;
  while (pull < all.size() && all[pull].find(" pull ") == std::string::npos) ++pull;
  ASSERT_LT(pull, all.size());
  // The device copy is the last one left after an empty pull, so no later command may even name
  // it. The pid file's name, velmora_screenrecord_, does not contain velmora_rec_ and passes this
  // check.
  for (std::size_t i = pull + 1; i < all.size(); ++i)
    EXPECT_EQ(all[i].find("velmora_rec_"), std::string::npos) << all[i];
  const auto cmds = fake.commands();
  EXPECT_NE(cmds.back().find("rm -f /data/local/tmp/velmora_screenrecord_"), std::string::npos) << cmds.back();
  EXPECT_EQ(cmds.back().find("velmora_rec_"), std::string::npos) << cmds.back();
}

TEST(RecordTest, RejectedPhysicalIdRetriesWithTheLogicalId) {
  // The space after 99 ties the rule to that exact id. The second attempt with 2 falls through to
  // the general rule and succeeds.
  FakeAdb fake(record_rules("video", Json::array({{{"command", "--display-id 99 "},
                                                   {"stdout", "ERROR: unable to get display info"},
                                                   {"exit_code", 1}}})));
  CaptureLog log;
  auto h = capture_handler(&log);
  const std::string dir = velmora::test::make_temp_dir("rec");
  RecordOptions o;
  o.display_id = QStringLiteral("2");
  EXPECT_EQ(h->screen_record(QString::fromStdString(dir + "/c.mp4"), o).unwrap(),
            QString::fromStdString(dir + "/c.mp4"));
  EXPECT_TRUE(log.has("[INFO] screenrecord rejected display id 99; trying 2"));

  // A rejection of the last candidate is final.
  FakeAdb both(record_rules("video", Json::array({{{"command", "screenrecord .*--display-id"},
                                                   {"stdout", "ERROR: unable to get display info"},
                                                   {"exit_code", 1}}})));
  auto h2 = capture_handler();
  try {
    h2->screen_record(QString::fromStdString(dir + "/d.mp4"), o).unwrap();
    FAIL() << "recorded";
  } catch (const ADBCommandError& e) {
    // The error carries the command of the last attempt, so the message shows the logical id and
    // not the 99 tried first.
    EXPECT_NE(std::string(e.what()).find("--display-id 2 "), std::string::npos) << e.what();
  }
  int attempts = 0;
  for (const auto& c : both.commands())
    if (c.find("shell screenrecord ") != std::string::npos) ++attempts;
  // One attempt with 99 and one with 2, with no further try without a display id, which would
  // record the wrong screen.
  EXPECT_EQ(attempts, 2);
  EXPECT_FALSE(std::filesystem::exists(dir + "/d.mp4"));
}

// Stop pressed before the device's shell has started the recorder (its pid
// file is not there yet): the stop is tried again until the recorder can be
// told, not given up after a few tries with the recording then killed.
TEST(RecordTest, AStopBeforeTheRecorderHasStartedReachesItOnceItHas) {
  // The first rule is used up after 8 calls, and then the second one accepts the signal. The 4 s
  // delay keeps the recorder running through the refused tries. Its pattern ends in a space, so
  // the pid file's name, where an underscore follows, does not match it.
  FakeAdb fake(
      record_rules("video", Json::array({{{"command", "kill -INT"}, {"times", 8}, {"exit_code", 1}},
                                         {{"command", "kill -INT"}, {"exit_code", 0}},
                                         // The recorder ends a while after it was told.
                                         {{"command", "screenrecord "}, {"delay_ms", 4000}, {"exit_code", 0}}})));
  CaptureLog log;
  auto h = capture_handler(&log);
  const std::string dir = velmora::test::make_temp_dir("rec");
  // The event is already set when the recording starts, which makes the first stop come as early
  // as it can.
  StopEvent stop{true};
  RecordOptions o;
  o.stop_event = &stop;
  EXPECT_EQ(h->screen_record(QString::fromStdString(dir + "/early.mp4"), o).unwrap(),
            QString::fromStdString(dir + "/early.mp4"));
  int tries = 0;
  for (const auto& c : fake.commands())
    if (c.find("kill -INT") != std::string::npos) ++tries;
  EXPECT_EQ(tries, 9) << "eight refused before the pid file was there, then the one that reached the recorder";
}

TEST(RecordTest, ContinuousPartsAreNamedAndHandedOverAtOnce) {
  FakeAdb fake(record_rules("video"));
  auto h = capture_handler();
  const std::string dir = velmora::test::make_temp_dir("rec");
  StopEvent stop{false};
  QStringList seen;
  ContinuousRecordOptions o;
  o.part_seconds = 2;
  o.stop_event = &stop;
  // The stop is set from inside the callback for the third part. This works because parts are
  // handed over while the recording goes on; if they came at the end, nothing would ever set the
  // event.
  o.on_part = [&](const QString& p) {
    seen << p;
    if (seen.size() == 3) stop = true;
  };
  const QString base = QString::fromStdString(dir + "/drive.mp4");
  const QStringList paths = h->screen_record_continuous(base, o).unwrap();
  // The first part keeps the name asked for. The number starts at 02 and goes before the
  // extension.
  EXPECT_EQ(paths, (QStringList{base, QString::fromStdString(dir + "/drive-part02.mp4"),
                                QString::fromStdString(dir + "/drive-part03.mp4")}));
  EXPECT_EQ(seen, paths);

  // Without a stop event the recording ends after one part, and that part has the path exactly as
  // given, even for a name that begins with a dot.
  ContinuousRecordOptions once;
  once.part_seconds = 2;
  EXPECT_EQ(h->screen_record_continuous(QString::fromStdString(dir + "/.hidden"), once).unwrap(),
            QStringList{QString::fromStdString(dir + "/.hidden")});
}
