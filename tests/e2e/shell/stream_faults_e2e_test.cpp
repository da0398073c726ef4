// The built `velmora` program when things go wrong around it: signals that
// end it, devices that vanish in the middle of a stream or a command, devices
// without the shell protocol, hostile file names, and the hotspot password
// kept out of every adb argument list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "simdevice/sim_fixture.h"
#include "support/test_env.h"
#include "support/velmora_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace velmora::test;
using ::testing::HasSubstr;
using ::testing::Not;
using velmora::platform::Stream;

// A live stream that never ends by itself: one heartbeat line every 50 ms.
std::string endless_logcat_profile() {
  // 2000 lines at 50 ms apart last about 100 s, longer than the 10 to 30 s limits the tests set,
  // so for them the stream doesn't end.
  nlohmann::json stream = nlohmann::json::array();
  for (int i = 0; i < 2000; ++i)
    stream.push_back({{"buffer", "main"},
                      {"time", "12-15 07:00:00.000"},
                      {"pid", 1},
                      {"tid", 1},
                      {"level", "I"},
                      {"tag", "Heartbeat"},
                      {"msg", "tick " + std::to_string(i)}});
  // The stored lines are emptied, so what a test reads comes from the timed stream and starts at
  // tick 0.
  return SimFixture::profile_patched(
      "phone", {{"logcat", {{"lines", nlohmann::json::array()}, {"stream", stream}, {"interval_ms", 50}}}});
}

// The command lines of running adb processes (argv[0] named adb), NULs as blanks.
std::vector<std::string> adb_command_lines() {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only all-digit names in /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = read_bytes(entry.path() / "cmdline");
    // Arguments are separated by NULs, so the text before the first one is argv[0]. It has to be
    // cut out before the NULs become blanks below, or its end would be lost. Comparing the file
    // name accepts both "adb" and "/usr/bin/adb".
    const std::string program = cmdline.substr(0, cmdline.find('\0'));
    if (fs::path(program).filename() != "adb") continue;
    for (char& c : cmdline)
      if (c == '\0') c = ' ';
    found.push_back(cmdline);
  }
  return found;
}

// adb processes whose command line holds every one of `needles`.
std::vector<std::string> adb_processes_with(const std::vector<std::string>& needles) {
  // Plain substring search, where each needle may match anywhere in the line. Tests pass the
  // device serial together with a command word, which leaves out the adb server and adb processes
  // for other devices.
  std::vector<std::string> out;
  for (const auto& line : adb_command_lines()) {
    bool all = true;
    for (const auto& n : needles) all = all && line.find(n) != std::string::npos;
    if (all) out.push_back(line);
  }
  return out;
}

// Waits up to `limit` for `done` to hold.
template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = 10s) {
  // The condition is tried before the clock is looked at, so it is checked at least once however
  // short the limit. Between tries it sleeps 20 ms.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Adds a scratch directory on the host to the simulated device. GoogleTest builds a new fixture
// object for each test, so make_temp_dir is called anew each time.
class StreamFaults : public SimDeviceTest {
 protected:
  std::string local = make_temp_dir("local");
};

// ---------------------------------------------------------------- signals

TEST_F(StreamFaults, SigtermDuringLogcatLeavesNoAdbAndEndsByTheSignal) {
  auto& dev = sim().start_device(endless_logcat_profile());
  LiveVelmora run(sim(), dev, {"logcat"});
  // Waiting for a line proves that the stream is running before the signal is sent.
  ASSERT_TRUE(run.wait_for(Stream::Stdout, "tick 1")) << run.err();
  // Shows that the search does find the adb child. Without this, the empty result expected at the
  // end could come from a search that never matches.
  ASSERT_FALSE(adb_processes_with({dev.serial(), "logcat"}).empty());
  ::kill(run.proc().pid(), SIGTERM);
  // A negative result means that the signal itself ended the process: -SIGTERM is -15. A program
  // that caught the signal and then exited normally would give a code of 0 or more.
  EXPECT_EQ(run.finish(10.0), -SIGTERM) << run.err();
  EXPECT_TRUE(eventually([&] { return adb_processes_with({dev.serial(), "logcat"}).empty(); }, 1s));
}

TEST_F(StreamFaults, TheShellSeesStatus143WhenLogcatIsTerminated) {
  auto& dev = sim().start_device(endless_logcat_profile());
  // Standard error goes to a file because the script greps it for "Streaming" to learn that logcat
  // is up. It tries about 200 times, 0.05 s apart, so it gives up after some 10 s.
  const std::string err = local + "/err";
  // The shell starts velmora, waits for the stream, terminates it and prints
  // the status it sees.
  const std::string script =
      "\"$0\" --adb-port \"$1\" -s \"$2\" logcat >/dev/null 2>\"$3\" & p=$!; "
      "n=0; until grep -q Streaming \"$3\" || [ $n -gt 200 ]; do sleep 0.05; n=$((n+1)); done; "
      "sleep 0.3; kill -TERM $p; wait $p; echo status=$?";
  // With sh -c the first word after the script becomes $0, so $0 is the velmora program, $1 the
  // port, $2 the serial and $3 the error file. Passed this way, none of them needs quoting inside
  // the script.
  const RunResult r = run_program(
      {"/bin/sh", "-c", script, VELMORA_BIN, std::to_string(sim().server_port()), dev.serial(), err}, nullptr, 30.0);
  // A shell reports death by a signal as 128 plus its number, so SIGTERM (15) shows as 143. An
  // ordinary exit inside velmora would show its own code here.
  EXPECT_EQ(r.out, "status=143\n") << read_file(err);
  EXPECT_TRUE(eventually([&] { return adb_processes_with({dev.serial(), "logcat"}).empty(); }, 1s));
}

TEST_F(StreamFaults, TimeoutOfLogcatLeavesNoAdbChild) {
  auto& dev = sim().start_device(endless_logcat_profile());
  // timeout sends SIGTERM to velmora after 3 s and then reports 124 itself, so this code can't
  // tell how velmora ended. What counts is that the stream had begun and that no adb child
  // remains.
  const RunResult r = run_program({"/usr/bin/timeout", "3", VELMORA_BIN, "--adb-port",
                                   std::to_string(sim().server_port()), "-s", dev.serial(), "logcat"},
                                  nullptr, 30.0);
  EXPECT_EQ(r.exit_code, 124) << r.err;  // timeout(1) ended it
  EXPECT_THAT(r.out, HasSubstr("tick 0"));
  EXPECT_TRUE(eventually(
      [&] {
        return adb_processes_with({dev.serial(), "logcat"}).empty();
      },
      1s))
      << adb_processes_with({dev.serial(), "logcat"}).front();
}

TEST_F(StreamFaults, SigtermDuringPullLeavesNoAdbChild) {
  // The whole profile is loaded, changed and written under a new name, which start_device accepts
  // as a path just as it accepts "phone".
  auto profile = nlohmann::json::parse(read_bytes(SimFixture::resolve_profile("phone")));
  profile["maxdata"] = 256;  // slow enough to be caught in the middle
  write_bytes(local + "/slow.json", profile.dump());
  auto& dev = sim().start_device(local + "/slow.json");
  // The sandbox directory storage/emulated/0 is what the device shows as /sdcard. With maxdata at
  // 256, 8 MiB needs at least 32768 payloads, which keeps the pull busy long enough to be
  // interrupted.
  write_bytes(fs::path(dev.sandbox()) / "storage/emulated/0/big.bin", random_bytes(8 * 1024 * 1024, 3));
  LiveVelmora run(sim(), dev, {"pull", "/sdcard/big.bin", local + "/big.bin"});
  // The destination path appears in the arguments of this pull only, so it serves to find its
  // processes. After the signal the same search must come back empty.
  ASSERT_TRUE(eventually([&] { return !processes_with(local + "/big.bin").empty(); }));
  ::kill(run.proc().pid(), SIGTERM);
  EXPECT_EQ(run.finish(10.0), -SIGTERM) << run.err();
  EXPECT_TRUE(eventually([&] { return processes_with(local + "/big.bin").empty(); }, 1s));
}

// ---------------------------------------------------------------- cut-off logcat

TEST_F(StreamFaults, ALogcatCutOffByTheDeviceIsAFailureAndKeepsWhatWasRead) {
  auto& dev = sim().start_device(endless_logcat_profile());
  const std::string saved = local + "/log.txt";
  // NEVER matches no line, so --stop-on-match can't end the stream and only the loss of the device
  // can. Lines that don't match are still printed and saved, which is why the wait for "tick 2"
  // works.
  LiveVelmora run(sim(), dev, {"logcat", "--match", "NEVER", "--stop-on-match", "--save", saved});
  ASSERT_TRUE(run.wait_for(Stream::Stdout, "tick 2")) << run.err();
  dev.stop();
  // Losing the device is an error (1), unlike Ctrl-C, even though lines had been read.
  EXPECT_EQ(run.finish(20.0), 1) << run.err();
  EXPECT_THAT(run.err(), HasSubstr("[0 matched lines]"));
  EXPECT_THAT(run.err(), HasSubstr("ERROR: the logcat stream ended before it was stopped"));
  // Every line read reached the file, in full.
  const std::string text = read_file(saved);
  // The line feed matters: it shows that the line is complete, and it can't be satisfied by "tick
  // 20".
  EXPECT_THAT(text, HasSubstr("tick 2\n"));
  // Standard output and the save file must agree byte for byte, so a line lost from either one at
  // the cut would show.
  EXPECT_EQ(text, run.out());
}

TEST_F(StreamFaults, CtrlCStillEndsALiveLogcatWithZero) {
  auto& dev = sim().start_device(endless_logcat_profile());
  LiveVelmora run(sim(), dev, {"logcat", "--match", "NEVER", "--stop-on-match"});
  ASSERT_TRUE(run.wait_for(Stream::Stdout, "tick 1")) << run.err();
  ::kill(run.proc().pid(), SIGINT);
  // Ctrl-C is the normal way to leave a live logcat, so SIGINT gives exit code 0, where SIGTERM
  // gives -15 in the test above.
  EXPECT_EQ(run.finish(10.0), 0) << run.err();
  EXPECT_THAT(run.err(), Not(HasSubstr("ERROR")));
}

TEST_F(StreamFaults, ADumpEndsByItselfAndSucceeds) {
  auto& dev = sim().start_device("phone");
  // --dump prints what is stored and ends, so here the end of the stream must not be reported as a
  // cut-off.
  const RunResult r = velmora_run(sim(), dev, {"logcat", "--dump"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("ERROR")));
}

// ---------------------------------------------------------------- shell commands

// Whether the device's journal holds a shell command containing `part`.
bool device_ran(const SimDevice& dev, const std::string& part) {
  // The journal is written on the device side, so a hit means that the command arrived there and
  // not merely that adb was started.
  for (const auto& c : dev.shell_commands())
    if (c.find(part) != std::string::npos) return true;
  return false;
}

TEST_F(StreamFaults, AnOldDeviceReportsTheCommandsExitStatus) {
  auto& dev = sim().start_device("old");
  struct Case {
    std::string command;
    int code;
    std::string out;
  };
  // Each command would break a simple way of fetching the status. Text added after "exit 3" never
  // runs, output without a line end would run into whatever follows it, and a trailing comment
  // swallows anything added on the same line.
  const std::vector<Case> cases = {
      {"exit 3", 3, ""},
      {"echo a; false", 1, "a\n"},
      {"printf 'no line end'; exit 7", 7, "no line end\n"},  // the line break the printer adds
      {"echo done # a trailing comment", 0, "done\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = velmora_run(sim(), dev, {"shell", c.command});
    EXPECT_EQ(r.exit_code, c.code) << c.command << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.command;
  }
  // The JSON record keeps the command as typed.
  const RunResult j = velmora_run(sim(), dev, {"--json", "shell", "exit 3"});
  EXPECT_EQ(j.exit_code, 3);
  const auto rec = nlohmann::json::parse(j.out);
  // Whatever is sent to the device to obtain the status, the record must show only what the user
  // typed.
  EXPECT_EQ(rec["command"], "shell exit 3");
  EXPECT_EQ(rec["exit_code"], 3);
}

TEST_F(StreamFaults, ACommandWithTheShellProtocolIsSentUnchanged) {
  auto& dev = sim().start_device("phone");
  const RunResult r = velmora_run(sim(), dev, {"shell", "echo a; exit 4"});
  EXPECT_EQ(r.exit_code, 4);
  // The last journal entry must equal the typed text exactly, so on a device with the shell
  // protocol nothing may be wrapped around the command.
  EXPECT_EQ(dev.shell_commands().back(), "echo a; exit 4");
}

TEST_F(StreamFaults, AnOldDeviceRefusingMkdirIsAFailureWithItsReason) {
  auto& dev = sim().start_device("old");
  // A plain file stands where mkdir needs a directory, so creating "sub" below it fails with "Not
  // a directory".
  write_bytes(fs::path(dev.sandbox()) / "storage/emulated/0/afile", "x");
  const RunResult r = velmora_run(sim(), dev, {"mkdir", "/sdcard/afile/sub"});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_THAT(r.err, HasSubstr("Not a directory"));
  EXPECT_THAT(r.out, Not(HasSubstr("created")));
}

TEST_F(StreamFaults, AnOldDeviceLostMidCommandIsAFailure) {
  auto& dev = sim().start_device("old");
  // The 30 s sleep outlasts the 2 s pause and the 20 s limit of finish together, so the command
  // can't have ended by itself when the result is checked.
  LiveVelmora run(sim(), dev, {"shell", "echo start; sleep 30"});
  ASSERT_TRUE(eventually([&] { return device_ran(dev, "sleep 30"); }));
  std::this_thread::sleep_for(2s);  // the command is well under way
  dev.stop();
  const int code = run.finish(20.0);
  EXPECT_NE(code, 0) << run.out();
  // finish gives -1000 for a process that is still running. That value also passes the check for
  // non-zero, so it has to be excluded separately.
  EXPECT_NE(code, -1000) << "still running";
  EXPECT_THAT(run.err(), HasSubstr("device went away before the command finished"));
  EXPECT_THAT(run.err(), HasSubstr("'shell echo start; sleep 30'"));  // the command as typed
}

TEST_F(StreamFaults, RmOfADeviceLostMidCommandNeverSaysItDeleted) {
  // The device holds back its answer to "rm -rf" for 5 s, which leaves time to stop it after the
  // command arrived but before any result came back.
  auto& dev = sim().start_device(
      SimFixture::profile_patched("phone", {{"faults", {{{"match", "rm -rf"}, {"delay_ms", 5000}}}}}));
  write_bytes(fs::path(dev.sandbox()) / "storage/emulated/0/doomed.txt", "x");
  LiveVelmora run(sim(), dev, {"rm", "/sdcard/doomed.txt"});
  ASSERT_TRUE(eventually([&] { return device_ran(dev, "rm -rf"); }));
  dev.stop();
  const int code = run.finish(20.0);
  EXPECT_NE(code, 0);
  EXPECT_NE(code, -1000) << "still running";
  // The outcome is unknown once the device is gone, so no success may be claimed.
  EXPECT_THAT(run.out(), Not(HasSubstr("deleted")));
  EXPECT_THAT(run.err(), HasSubstr("device went away before the command finished"));
}

// ---------------------------------------------------------------- odd names

TEST_F(StreamFaults, NamesWithALineFeedCanBeRemovedMovedAndCopied) {
  auto& dev = sim().start_device("phone");
  const fs::path sd = fs::path(dev.sandbox()) / "storage/emulated/0/u";
  fs::create_directories(sd / "two\nlines");
  write_bytes(sd / "two\nlines" / "inner.txt", "inner");
  fs::create_directories(sd / "end\n");
  // Shell command substitution drops trailing line feeds, which would turn this name into "end". A
  // line feed at the end is therefore a different case from one in the middle.
  write_bytes(sd / "file\nname", "f");

  // The target doesn't exist yet, so the copy takes that name itself and inner.txt lies directly
  // below it.
  RunResult r = velmora_run(sim(), dev, {"cp", "/sdcard/u/two\nlines", "/sdcard/u/copy\nof"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_bytes(sd / "copy\nof" / "inner.txt"), "inner");

  // Here the target is an existing directory, so the file moves into it and keeps its name.
  r = velmora_run(sim(), dev, {"mv", "/sdcard/u/file\nname", "/sdcard/u/two\nlines"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(sd / "two\nlines" / "file\nname"));

  // Removes the directory together with the file just moved into it. The earlier copy must
  // survive, though its name also has a line feed.
  r = velmora_run(sim(), dev, {"rm", "-r", "/sdcard/u/two\nlines"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(fs::exists(sd / "two\nlines"));
  EXPECT_TRUE(fs::exists(sd / "copy\nof"));

  // A line feed at the end of the name survives the probe too.
  r = velmora_run(sim(), dev, {"rm", "-r", "/sdcard/u/end\n/"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(fs::exists(sd / "end\n"));
}

// ---------------------------------------------------------------- terminal safety

TEST_F(StreamFaults, LsOnATerminalShowsControlCharactersAsQuestionMarks) {
  auto& dev = sim().start_device("phone");
  // ESC ] 0 ; starts a sequence that sets the window title and BEL ends it, so printed raw this
  // file name would change the title of the terminal.
  const std::string hostile = "\x1b]0;pwned\x07title";
  const fs::path sd = fs::path(dev.sandbox()) / "storage/emulated/0/u";
  fs::create_directories(sd);
  write_bytes(sd / hostile, "x");

  velmora::platform::ProcessOptions o;
  o.argv = velmora_argv(sim(), dev, {"ls", "/sdcard/u"});
  // A pseudo-terminal makes standard output look like a real terminal to the program, which is
  // what turns the replacement on. The piped runs further down show the other side.
  o.stdout_mode = velmora::platform::Output::Pty;
  o.stderr_mode = velmora::platform::Output::Pipe;
  auto proc = velmora::platform::ChildProcess::start(o);
  std::string seen;
  // Reads until the status is something other than Data. The bytes are appended before the status
  // is checked, so any that come with the last read are kept.
  for (;;) {
    velmora::platform::Bytes b;
    const auto status = proc->read(Stream::Stdout, b, velmora::platform::Millis(20000));
    seen.append(b.begin(), b.end());
    if (status != velmora::platform::ReadStatus::Data) break;
  }
  EXPECT_EQ(proc->wait(velmora::platform::Millis(10000)), 0);
  EXPECT_EQ(seen.find('\x1b'), std::string::npos) << seen;
  EXPECT_EQ(seen.find('\x07'), std::string::npos) << seen;
  // Only ESC and BEL are replaced, one "?" for each byte. The printable rest of the sequence
  // stays, so the name can still be recognised.
  EXPECT_THAT(seen, HasSubstr("?]0;pwned?title"));

  // Through a pipe, and in JSON, the name stays exact.
  const RunResult piped = velmora_run(sim(), dev, {"ls", "/sdcard/u"});
  // Output to a pipe may feed another program, which needs the real bytes to find the file again.
  EXPECT_THAT(piped.out, HasSubstr(hostile));
  const RunResult json = velmora_run(sim(), dev, {"--json", "ls", "/sdcard/u"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  const auto list = nlohmann::json::parse(json.out);
  std::set<std::string> names;
  for (const auto& e : list) names.insert(e["name"].get<std::string>());
  // JSON writes control characters as escapes, and parsing turns them back, so the decoded name
  // must equal the original.
  EXPECT_TRUE(names.count(hostile));
}

// Every command that prints what the device said, run with its standard
// output and error on a terminal against a device whose properties, dumps,
// files, logs and command answers hold escape sequences, BEL, CR and other
// control characters: none reaches the terminal (the device text is still
// there, its control characters shown as "?"; a log line is cleaned of
// them), neither in a result nor in an error or a log line.
TEST_F(StreamFaults, NoDeviceTextDrivesTheTerminal) {
  // The same hostile text as h below but without the carriage return, for answers that are split
  // at one. Both hold a title sequence, a clear-screen sequence, byte 0x01 and DEL, around the
  // printable word TITLE that the checks look for.
  const std::string one_line = "<\x1b]0;TITLE\x07\x1b[2J\x01\x7f>";
  const std::string h = "<\x1b]0;TITLE\x07\x1b[2J\r\x01\x7f>";
  // In the fault list the com.refused rules stand before the general "^pm clear" and "^am start"
  // rules, whose patterns their commands match as well. The refused am start has no exit code set,
  // yet failure is expected, so its "Error:" text has to be enough.
  nlohmann::json patch = {
      {"banner", {{"product", "p"}, {"model", "HU" + h}, {"device", "d"}}},
      {"properties",
       {{"ro.product.model", "HU" + h},
        {"ro.product.manufacturer", "Maker" + h},
        {"ro.build.fingerprint", "fp" + h},
        {"ro.build.display.id", "id" + h}}},
      {"battery", {{"technology", "Li" + h}}},
      {"uname", {{"release", "5.10" + h}}},
      {"logcat",
       {{"lines", {{{"buffer", "main"}, {"level", "I"}, {"tag", "T"}, {"msg", "evil-log-line" + h}}}},
        {"stream", nlohmann::json::array()}}},
      {"faults",
       {{{"match", "^uptime"}, {"stdout", " 10:00:00 up 3 days" + h + "\n"}},
        // Refusals whose device text reaches standard error.
        {{"match", "^pm clear com.refused"}, {"exit_code", 1}, {"stderr", "Error: refused" + h + "\n"}},
        {{"match", "^am start -n com.refused"}, {"stdout", "Error: Activity class does not exist" + h + "\n"}},
        {{"match", "^pm clear"}, {"stdout", "Success" + h + "\n"}},
        {{"match", "^am start"}, {"stdout", "Starting: Intent { cmp=com.x/.A }" + h + "\n"}},
        // A line of its own: the dump's lines also end at a carriage return.
        {{"match", "^dumpsys activity activities"},
         {"stdout", "  mResumedActivity: ActivityRecord{1 u0 com.evil/.Main" + one_line + " t1}\n"}},
        {{"match", "kill-all"}, {"stdout", "closed 2 apps" + h + "\n"}},
        {{"match", "remount,rw"}, {"stdout", "remounted" + h + "\n"}},
        {{"match", "uninstall"}, {"stdout", "Success" + h + "\n"}},
        {{"match", "^echo @@features"},
         {"stdout", "@@features\nfeature:android.hardware.telephony\n@@dial\ncom.evil/.Dial" + one_line +
                        "\n@@call\ncom.evil/.Call" + one_line + "\n@@sms\ncom.evil/.Sms" + one_line +
                        "\n@@apps\ncom.evil/.Phone" + one_line +
                        "\n@@kind\n__velmora_ch__\nphone\n__velmora_wm__\nPhysical size: 1080x2400\n"}}}},
  };
  std::string profile = SimFixture::profile_patched("phone", patch);
  // A second pass for values inside arrays. The callback gets the plain phone profile and replaces
  // it with the patched one, read from the path that `profile` still holds, since the assignment
  // happens only after the call returns.
  profile = SimFixture::profile_with("phone", [&](nlohmann::json& p) {
    const auto patched = nlohmann::json::parse(read_bytes(profile));
    p = patched;
    p["displays"][0]["name"] = "Screen" + h;
    // Copies the last package and changes only its name, so the new entry has every field a
    // package needs.
    nlohmann::json evil = p["packages"].back();
    evil["name"] = "com.evil" + h;
    p["packages"].push_back(evil);
    // Adds the hostile text to numbers, addresses and message bodies in each content table, which
    // puts it into the call log and the SMS list. Other columns stay as they are, so the rows
    // still parse.
    for (auto& [uri, table] : p["content"].items())
      for (auto& row : table["rows"])
        for (auto& [key, value] : row.items())
          if (key == "number" || key == "address" || key == "body") value = value.get<std::string>() + h;
  });
  auto& dev = sim().start_device(profile);
  const fs::path folder = fs::path(dev.sandbox()) / "storage/emulated/0/t";
  fs::create_directories(folder);
  // A Linux file name may hold any byte except '/' and NUL, and h has neither, so the same text
  // also works as a file name.
  const std::string file = "f" + h;
  write_bytes(folder / file, "x");
  const std::string path = "/sdcard/t/" + file;

  // Looking for `shown` keeps a command from passing merely because it printed nothing. Rows name
  // only what differs from the defaults: no tabs allowed and exit code 0.
  const struct {
    std::vector<std::string> words;
    std::string shown;  // device text that must still be seen
    bool tabs = false;  // a log line keeps its tabs
    int code = 0;
  } cases[] = {
      {{"getprop", "ro.product.model"}, "TITLE"},
      {{"getprop"}, "TITLE"},
      {{"info"}, "TITLE"},
      {{"build-info"}, "TITLE"},
      {{"build-info", "--full"}, "TITLE"},
      {{"health"}, "TITLE"},
      {{"health", "--full"}, "TITLE"},
      {{"battery"}, "TITLE"},
      {{"displays"}, "TITLE"},
      {{"activity"}, "TITLE"},
      {{"call-log"}, "TITLE"},
      {{"sms"}, "TITLE"},
      {{"ls", "/sdcard/t"}, "TITLE"},
      {{"stat", path}, "TITLE"},
      {{"edit", path, "--editor", "true"}, "TITLE"},
      {{"packages"}, "TITLE"},
      {{"uninstall", "com.x"}, "TITLE"},
      {{"clear", "com.x"}, "TITLE"},
      {{"start-activity", "com.x/.A"}, "TITLE"},
      {{"close-apps"}, "TITLE"},
      {{"mount-rw", "/system"}, "TITLE"},
      {{"phone-support"}, "TITLE"},
      {{"devices"}, "model=HU"},  // adb itself cuts the model short
      {{"logcat", "--dump"}, "evil-log-line", true},
      {{"clear", "com.refused"}, "TITLE", false, 1},
      {{"start-activity", "com.refused/.A"}, "TITLE", false, 1},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& w : c.words) label += (label.empty() ? "" : " ") + w;
    velmora::platform::ProcessOptions o;
    o.argv = velmora_argv(sim(), dev, c.words);
    o.stdout_mode = velmora::platform::Output::Pty;
    // Standard error joins the same terminal, so messages for refused commands go through the same
    // byte check as results.
    o.stderr_mode = velmora::platform::Output::Merge;
    auto proc = velmora::platform::ChildProcess::start(o);
    std::string seen;
    for (;;) {
      velmora::platform::Bytes b;
      const auto status = proc->read(Stream::Stdout, b, velmora::platform::Millis(30000));
      seen.append(b.begin(), b.end());
      if (status != velmora::platform::ReadStatus::Data) break;
    }
    // Both this name and `shown` below refer to one buffer, because the two outputs were merged.
    const std::string& err = seen;
    EXPECT_EQ(proc->wait(velmora::platform::Millis(10000)), c.code) << label << ": " << err;
    // The pseudo-terminal adds no carriage returns of its own (ONLCR is off).
    const std::string& shown = seen;
    EXPECT_THAT(shown, HasSubstr(c.shown)) << label << ": " << err;
    for (const char ch : shown) {
      // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20.
      // Without the conversion every UTF-8 character outside ASCII would be reported as a control
      // character.
      const auto u = static_cast<unsigned char>(ch);
      const bool allowed = u == '\n' || (c.tabs && u == '\t');
      // DEL (0x7f) lies above the 0x20 limit and needs its own test. Carriage return (0x0d) is not
      // on the allowed list, so it fails like ESC (0x1b).
      if ((u < 0x20 && !allowed) || u == 0x7f) {
        // Reports the first bad byte of a command and leaves the scan, so each command adds at
        // most one such failure and the others still run.
        ADD_FAILURE() << label << " printed byte " << int(u) << ": " << shown;
        break;
      }
    }
  }
}

// ---------------------------------------------------------------- hotspot password

TEST_F(StreamFaults, TheHotspotPasswordIsInNoAdbArgumentList) {
  // Held for a moment on the device so that the adb child can be seen.
  auto& dev = sim().start_device(
      SimFixture::profile_patched("phone", {{"faults", {{{"match", "start-softap"}, {"delay_ms", 1500}}}}}));
  // Written by the test thread while the poller reads it, hence atomic. `seen` needs no lock: the
  // poller fills it once at its end and the test reads it only after the join.
  std::atomic<bool> done{false};
  std::vector<std::string> seen;
  // Collects the adb command lines for this device. With pauses of 5 ms against the 1500 ms delay
  // on the device, the child is met many times over, and the set keeps each distinct line once.
  std::thread poller([&] {
    std::set<std::string> unique;
    while (!done.load()) {
      for (const auto& line : adb_command_lines())
        if (line.find(dev.serial()) != std::string::npos) unique.insert(line);
      std::this_thread::sleep_for(5ms);
    }
    seen.assign(unique.begin(), unique.end());
  });
  const RunResult r = velmora_run(sim(), dev, {"hotspot", "on"});
  // The poller is stopped and joined before the first ASSERT, because a failed ASSERT leaves the
  // function and destroying a thread that is still joinable ends the whole program.
  done = true;
  poller.join();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::smatch m;
  // The whole output has to fit the pattern, not just a part of it. Group 1 is the generated
  // password: "vm-" and 8 lower-case hex digits.
  ASSERT_TRUE(std::regex_match(r.out, m, std::regex("ok \u2014 SSID 'Velmora', password: (vm-[0-9a-f]{8})\n")))
      << r.out;
  const std::string password = m[1];
  // The poll saw the attempt's adb child, and the password in none.
  bool saw_attempt = false;
  // The password is known only now, so the lines gathered during the run are searched afterwards.
  // saw_attempt makes sure that the child starting the hotspot was among them, as an empty list
  // would pass the password check too.
  for (const auto& line : seen) {
    saw_attempt = saw_attempt || line.find("start-softap") != std::string::npos;
    EXPECT_EQ(line.find(password), std::string::npos) << line;
  }
  EXPECT_TRUE(saw_attempt);
  EXPECT_THAT(r.err, Not(HasSubstr(password)));
  // The device still got it.
  bool started = false;
  // The full argument list is compared, so the device must have received the exact password that
  // was printed to the user, with the name Velmora and wpa2. It is allowed in the device's own
  // command, just not in adb's arguments on the host.
  for (const auto& l : dev.journal())
    if (l.source == "tool" &&
        l.argv == std::vector<std::string>{"cmd", "wifi", "start-softap", "Velmora", "wpa2", password})
      started = true;
  EXPECT_TRUE(started);
}

}  // namespace
