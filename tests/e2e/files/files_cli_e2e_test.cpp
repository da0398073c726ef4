// The `velmora` file subcommands against a simulated device through
// Debian's adb: transfers that round-trip byte for byte with real progress,
// hostile names handled exactly, a dropped device, and the editor.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <regex>
#include <set>

#include "support/test_env.h"
#include "support/velmora_run.h"

namespace fs = std::filesystem;
using namespace velmora::test;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Runs the velmora program as a separate process against a simulated phone and checks its exit
// code, its output and the files left on both sides. Host files live in the temporary folder
// `local`, while device files are planted and read directly in the sandbox, where /sdcard is
// storage/emulated/0. A push is therefore checked without trusting a second transfer. The tests
// cover round trips, names that a shell or a decoder could mangle, refused input and very large
// time limits.
class FilesProgram : public SimDeviceTest {
 protected:
  std::string local = make_temp_dir("local");
};

// Every file below `root` by relative path: its bytes, or "link:" and the
// target for a symbolic link.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  // The iterator does not descend into links to folders by default, so a link is recorded once and
  // a loop can't trap the walk.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    // The link test has to come first: is_directory and a plain read both follow links, so a link
    // would be recorded as its target. Real folders get the fixed text "dir", which keeps empty
    // ones in the comparison.
    if (it->is_symlink())
      out[rel] = "link:" + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      out[rel] = "dir";
    else
      out[rel] = read_bytes(it->path());
  }
  return out;
}

TEST_F(FilesProgram, ABigFileRoundTripsWithProgressAndTheTransferRecord) {
  auto& dev = sim().start_device("phone");
  const std::string data = random_bytes(20 * 1024 * 1024, 7);
  const std::string src = local + "/big.bin";
  write_bytes(src, data);

  // Matches one redraw of the progress line: a carriage return, at least one blank, then the
  // number. "\r  45%" gives 45.
  static const std::regex pct("\r +([0-9]+)%");
  // A set is enough because the checks ask only which percentages appeared, not how often a redraw
  // repeated them.
  auto percentages = [](const std::string& text) {
    std::set<int> seen;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pct); it != std::sregex_iterator(); ++it)
      seen.insert(std::stoi((*it)[1]));
    return seen;
  };
  // On a terminal, adb's own progress is passed on as it comes.
  LiveVelmora shown(sim(), dev, {"push", src, "/sdcard/shown.bin"}, Streams::Terminal);
  ASSERT_EQ(shown.finish(60.0), 0) << shown.err();
  EXPECT_EQ(read_bytes(fs::path(dev.sandbox()) / "storage/emulated/0/shown.bin"), data);
  const std::set<int> live = percentages(shown.err());
  EXPECT_TRUE(live.count(100)) << shown.err();
  // A lone 100 could be printed after the transfer is over; a value strictly between 0 and 100
  // shows that progress came through while it ran.
  EXPECT_TRUE(std::any_of(live.begin(), live.end(), [](int p) { return p > 0 && p < 100; })) << shown.err();

  // Through a pipe nobody sees the percentages come, so adb draws none (it
  // gets no terminal): the end's 100 only.
  const RunResult push = velmora_run(sim(), dev, {"push", src, "/sdcard/big.bin"});
  ASSERT_EQ(push.exit_code, 0) << push.err;
  EXPECT_EQ(read_bytes(fs::path(dev.sandbox()) / "storage/emulated/0/big.bin"), data);
  // MatchesRegex must match the whole output, so nothing else may be printed there. The 20 * 1024
  // * 1024 bytes read as 20.0MB, so one MB here is 1024 * 1024 bytes.
  EXPECT_THAT(push.out, ::testing::MatchesRegex("Pushed " + src +
                                                " -> /sdcard/big.bin  \\(20\\.0MB in [0-9]+\\.[0-9]{2}s, "
                                                "[0-9]+\\.[0-9](B|KB|MB|GB)/s\\)\n"));
  EXPECT_EQ(percentages(push.err), std::set<int>{100}) << push.err;

  const std::string back = local + "/back.bin";
  const RunResult pull = velmora_run(sim(), dev, {"--json", "pull", "/sdcard/big.bin", back});
  ASSERT_EQ(pull.exit_code, 0) << pull.err;
  EXPECT_EQ(read_bytes(back), data);
  const auto j = nlohmann::json::parse(pull.out);
  EXPECT_EQ(j["source"], "/sdcard/big.bin");
  EXPECT_EQ(j["dest"], back);
  EXPECT_EQ(j["direction"], "pull");
  EXPECT_EQ(j["size_bytes"], 20 * 1024 * 1024);
  EXPECT_EQ(j["files"], 1);
  EXPECT_GT(j["duration"].get<double>(), 0.0);
  // The speed is in bytes per second and must agree with the duration in the same record: a
  // duration of 0.5 would need 41943040.
  EXPECT_NEAR(j["speed_bps"].get<double>(), 20.0 * 1024 * 1024 / j["duration"].get<double>(), 1.0);
  EXPECT_TRUE(j.contains("human_speed"));
  // No progress under --json.
  EXPECT_EQ(pull.err.find('%'), std::string::npos) << pull.err;
}

TEST_F(FilesProgram, AFolderWithNestedFoldersAndASymlinkRoundTrips) {
  auto& dev = sim().start_device("phone");
  const fs::path src = fs::path(local) / "tree";
  fs::create_directories(src / "a/b/c");
  write_bytes(src / "top.txt", "top\n");
  write_bytes(src / "a/b/c/deep.bin", random_bytes(300000, 3));
  write_bytes(src / "a/with blank", "blank");
  // The target is relative to the top of the tree, so the link still resolves once the tree lies
  // elsewhere.
  fs::create_symlink("a/b/c/deep.bin", src / "link-to-deep");

  const RunResult push = velmora_run(sim(), dev, {"push", src.string(), "/sdcard/tree"});
  ASSERT_EQ(push.exit_code, 0) << push.err;
  // The four are top.txt, deep.bin, "with blank" and the link; the folders a, b and c are not
  // counted.
  EXPECT_THAT(push.out, HasSubstr("(4 files, "));
  const fs::path on_device = fs::path(dev.sandbox()) / "storage/emulated/0/tree";
  // Links are compared by their target, so this also requires that the push made a link on the
  // device and not a copy of deep.bin.
  EXPECT_EQ(tree(on_device), tree(src));

  const RunResult pull = velmora_run(sim(), dev, {"--json", "pull", "/sdcard/tree", local});
  ASSERT_EQ(pull.exit_code, 0) << pull.err;
  const auto j = nlohmann::json::parse(pull.out);
  // Pulled into an existing folder: the new subfolder is what was measured.
  EXPECT_EQ(j["files"], 4);
  // "top\n" is 4 bytes and "blank" 5. The 300000 of deep.bin count twice because the link arrives
  // as a full file, 600009 in all.
  EXPECT_EQ(j["size_bytes"], 4 + 300000 + 5 + 300000);
  const auto got = tree(fs::path(local) / "tree");
  auto expected = tree(src);
  // adb pulls a link to a file as the file it points to.
  expected["link-to-deep"] = expected["a/b/c/deep.bin"];
  EXPECT_EQ(got, expected);
}

TEST_F(FilesProgram, HostileNamesAreListedAndChangedExactly) {
  auto& dev = sim().start_device("phone");
  const fs::path dir = fs::path(dev.sandbox()) / "data/local/tmp/h";
  fs::create_directories(dir);
  // The bytes 0xff and 0xfe never occur in UTF-8, so this name can't be given back exactly in
  // JSON.
  const std::string bad = "bad\xff\xfe";
  for (const std::string n : {" lead", "trail ", "-rf", "it's \"q\"", "two\nlines", "$(touch x)", "sp ace"})
    write_bytes(dir / n, "content of " + n);
  write_bytes(dir / bad, "bad");
  fs::create_directory(dir / "sub dir");
  const std::string d = "/data/local/tmp/h/";

  const RunResult ls = velmora_run(sim(), dev, {"--json", "ls", "/data/local/tmp/h"});
  ASSERT_EQ(ls.exit_code, 0) << ls.err;
  const auto entries = nlohmann::json::parse(ls.out);
  std::map<std::string, bool> exact;
  for (const auto& e : entries) exact[e["name"]] = e["exact"];
  // Seven names from the loop, the undecodable one and "sub dir" make nine. The map is keyed by
  // name, so two entries shown under the same name would leave fewer.
  EXPECT_EQ(exact.size(), 9u) << ls.out;
  // count comes first because operator[] would insert a missing name as false.
  for (const std::string n : {" lead", "trail ", "-rf", "it's \"q\"", "two\nlines", "$(touch x)", "sp ace", "sub dir"})
    EXPECT_TRUE(exact.count(n) && exact[n]) << "[" << n << "]";
  // Each of the two bad bytes became one U+FFFD, three bytes in UTF-8, and the entry is marked as
  // not exact.
  EXPECT_FALSE(exact.at("bad\xef\xbf\xbd\xef\xbf\xbd"));
  EXPECT_EQ(entries[0]["name"], "sub dir");  // folders first
  EXPECT_EQ(entries[0]["is_dir"], true);

  const RunResult text = velmora_run(sim(), dev, {"ls", "/data/local/tmp/h"});
  ASSERT_EQ(text.exit_code, 0);
  // The text listing also puts folders first, so its first line is the one for "sub dir".
  EXPECT_THAT(text.out, StartsWith("drwx"));
  EXPECT_THAT(text.out, HasSubstr("  sub dir/\n"));
  EXPECT_THAT(text.out, HasSubstr("  -rf\n"));

  // The output must match in full, and the checks don't stop the test, so one failing command
  // still lets the later ones and the final comparison report.
  auto ok = [&](const std::vector<std::string>& words, const std::string& expected_out) {
    const RunResult r = velmora_run(sim(), dev, words);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, expected_out);
  };
  ok({"rm", d + "-rf"}, "deleted " + d + "-rf\n");
  // The destination is an existing folder, so the file keeps its name inside it, quotes included.
  ok({"mv", d + "it's \"q\"", d + "sub dir"}, "moved to " + d + "sub dir/it's \"q\"\n");
  // The two blanks in the new name would shrink to one if the path were split into words and
  // joined again.
  ok({"cp", d + " lead", d + "trail  copy"}, "copied to " + d + "trail  copy\n");
  ok({"mkdir", d + "new $(dir)", d + "new $(dir)/inner"}, "created " + d + "new $(dir), " + d + "new $(dir)/inner\n");
  // Pasted unquoted into a shell line, the second name would end at the semicolon and start an rm.
  // "two\nlines" already exists and is reported as created all the same.
  ok({"touch", d + "two\nlines", d + "fresh; rm -rf sp*"}, "created " + d + "two\nlines, " + d + "fresh; rm -rf sp*\n");

  const RunResult st = velmora_run(sim(), dev, {"--json", "stat", d + "two\nlines"});
  ASSERT_EQ(st.exit_code, 0) << st.err;
  const auto sj = nlohmann::json::parse(st.out);
  EXPECT_EQ(sj["path"], d + "two\nlines");
  EXPECT_EQ(sj["type"], "regular file");
  // "content of " is 11 bytes and the name 9, so the size must be 20; a touch that emptied the
  // file would give 0.
  EXPECT_EQ(sj["size"], std::string("content of two\nlines").size());  // touch kept the bytes

  std::set<std::string> left;
  // The whole set is compared, so a stray entry fails as surely as a lost one. Of the nine at the
  // start "-rf" is gone and one file has moved, and the four new entries bring the set to twelve.
  for (const auto& e : fs::recursive_directory_iterator(dir)) left.insert(fs::relative(e.path(), dir).string());
  const std::set<std::string> expected = {" lead",       "trail ",     "two\nlines",       "$(touch x)",
                                          "sp ace",      bad,          "sub dir",          "sub dir/it's \"q\"",
                                          "trail  copy", "new $(dir)", "new $(dir)/inner", "fresh; rm -rf sp*"};
  EXPECT_EQ(left, expected);
  // The two blanks are right: the text "content of " is followed by a name that itself starts with
  // a blank.
  EXPECT_EQ(read_bytes(dir / "trail  copy"), "content of  lead");
  EXPECT_EQ(read_bytes(dir / "sub dir/it's \"q\""), "content of it's \"q\"");
  // This file would appear if the name "$(touch x)" had been run as a command in this folder.
  EXPECT_FALSE(fs::exists(dir / "x"));
}

}  // namespace

namespace {

// An argument that is not UTF-8 could only be decoded by substituting
// U+FFFD, and `rm` would then delete another file of that name: it is
// refused before anything runs, naming the argument.
TEST_F(FilesProgram, ArgumentsThatAreNotUtf8AreRefusedBeforeAnythingRuns) {
  auto& dev = sim().start_device("phone");
  const fs::path folder = fs::path(dev.sandbox()) / "storage/emulated/0/u";
  fs::create_directories(folder);
  write_bytes(folder / "bad\xfe", "the real one");
  write_bytes(folder / "bad\xef\xbf\xbd", "its look-alike");
  // Taken once the device is up, so that commands sent while it started are not blamed on the
  // cases below.
  const std::size_t commands_before = dev.shell_commands().size();

  // Three ways to be invalid: 0xfe never occurs in UTF-8, 0xc3 opens a two-byte sequence that is
  // cut short, and ed a0 80 has the right shape but encodes a surrogate, which UTF-8 forbids. The
  // message shows the bad bytes as \x escapes.
  const struct {
    std::vector<std::string> words;
    const char* argument;
  } cases[] = {
      {{"rm", "/sdcard/u/bad\xfe"}, "velmora rm: error: argument PATH: not valid UTF-8: '/sdcard/u/bad\\xfe'"},
      {{"mkdir", "/sdcard/u/new\xc3"}, "velmora mkdir: error: argument PATH: not valid UTF-8: '/sdcard/u/new\\xc3'"},
      {{"shell", "echo", "\xed\xa0\x80"}, "not valid UTF-8: '\\xed\\xa0\\x80'"},
  };
  for (const auto& c : cases) {
    const RunResult r = velmora_run(sim(), dev, c.words);
    EXPECT_EQ(r.exit_code, 2) << c.words[0] << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.argument)) << c.words[0];
  }
  EXPECT_EQ(read_bytes(folder / "bad\xfe"), "the real one");
  EXPECT_EQ(read_bytes(folder / "bad\xef\xbf\xbd"), "its look-alike");
  EXPECT_FALSE(fs::exists(folder / "new\xef\xbf\xbd"));
  // One count covers all three cases, including the shell command, whose words would otherwise go
  // to the device.
  EXPECT_EQ(dev.shell_commands().size(), commands_before) << "a refused command reached the device";

  // Well-formed UTF-8 is taken as it is.
  const RunResult fine = velmora_run(sim(), dev, {"rm", "/sdcard/u/bad\xef\xbf\xbd"});
  EXPECT_EQ(fine.exit_code, 0) << fine.err;
  EXPECT_FALSE(fs::exists(folder / "bad\xef\xbf\xbd"));
  EXPECT_EQ(read_bytes(folder / "bad\xfe"), "the real one");
}

// A HOME that is not UTF-8 would be decoded into another folder and the
// user's state written there.
TEST_F(FilesProgram, AHomeThatIsNotUtf8IsRefused) {
  auto& dev = sim().start_device("phone");
  const std::string home = local + "/home\xff";
  fs::create_directories(home);
  // The program is started through run_program here because the test has to put its own HOME into
  // the environment.
  const RunResult r = run_program(velmora_argv(sim(), dev, {"ls", "/sdcard"}), nullptr, 30.0, {"HOME=" + home});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_THAT(r.err, HasSubstr("HOME is not valid UTF-8: '" + local + "/home\\xff'"));
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(fs::is_empty(home));
  // This is the folder that a lossy decoding of HOME would name; it must not have been created
  // either.
  EXPECT_FALSE(fs::exists(local + "/home\xef\xbf\xbd"));
}

// Limits past what the clock can hold are capped, never wrapped into the
// past: a huge --timeout lets the command finish.
TEST_F(FilesProgram, AHugeTimeoutDoesNotExpireAtOnce) {
  auto& dev = sim().start_device("phone");
  write_bytes(local + "/a.txt", "x");
  // A signed 64-bit count ends near 9.22e18. 1e10 seconds is 1e19 nanoseconds and 1e16 seconds is
  // 1e19 milliseconds, so each passes it in its unit, and 1e300 passes it even in whole seconds.
  for (const char* limit : {"1e10", "1e16", "1e300"}) {
    const RunResult ls = velmora_run(sim(), dev, {"--timeout", limit, "ls", "/sdcard"});
    EXPECT_EQ(ls.exit_code, 0) << limit << ": " << ls.err;
    const RunResult push = velmora_run(sim(), dev, {"--timeout", limit, "push", local + "/a.txt", "/sdcard/a.txt"});
    EXPECT_EQ(push.exit_code, 0) << limit << ": " << push.err;
    // The output is checked too, so a command cut off early can't pass on its exit code alone.
    const RunResult shell = velmora_run(sim(), dev, {"--timeout", limit, "shell", "echo", "ok"});
    EXPECT_EQ(shell.exit_code, 0) << limit << ": " << shell.err;
    EXPECT_EQ(shell.out, "ok\n") << limit;
  }
}

}  // namespace
