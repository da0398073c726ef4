// Transfers that do not end well, against a simulated device through
// Debian's adb: a device that drops in the middle, a cancel, Ctrl+C, and
// the editor round trip.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QString>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "support/sim_handler.h"
#include "support/test_env.h"
#include "support/velmora_run.h"
#include "velmora/core/handler.h"
#include "velmora/exceptions.h"
#include "velmora/platform/process.h"
#include "velmora/platform/process_ids.h"
#include "velmora/util/json.h"

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

class Transfers : public SimDeviceTest {
 protected:
  std::string local = make_temp_dir("local");

  // The phone with the smallest message size adb accepts, so that a few
  // MiB take seconds to move.
  SimDevice& slow_device() {
    auto profile = nlohmann::json::parse(read_bytes(SimFixture::resolve_profile("phone")));
    profile["maxdata"] = 256;
    const std::string path = local + "/slow-phone.json";
    write_bytes(path, profile.dump());
    return sim().start_device(path);
  }

  std::unique_ptr<ADBHandler> handler_for(const SimDevice& dev) { return test::sim_handler(sim(), dev); }
};

TEST_F(Transfers, APullCutByTheDeviceDroppingIsAFailure) {
  auto& dev = slow_device();
  write_bytes(fs::path(dev.sandbox()) / "storage/emulated/0/big.bin", random_bytes(8 * 1024 * 1024, 5));
  // On a terminal, where adb draws its progress.
  LiveVelmora run(sim(), dev, {"pull", "/sdcard/big.bin", local + "/big.bin"}, Streams::Terminal);
  ASSERT_TRUE(run.wait_for(platform::Stream::Stderr, "%")) << run.err();
  dev.stop();
  const int code = run.finish(30.0);
  EXPECT_EQ(code, 1) << run.err();
  EXPECT_THAT(run.err(), HasSubstr("ERROR: adb pull failed (exit 1): "));
  // adb's progress redraw is no reason.
  EXPECT_THAT(run.err(), ::testing::Not(HasSubstr("failed (exit 1): ["))) << run.err();
  EXPECT_THAT(run.out(), ::testing::Not(HasSubstr("Pulled")));
}

// A device path that ends with "/" names a folder: the file lands inside an
// existing one, and neither a missing folder nor a file of that name is
// turned into (or replaced by) the pushed file.
TEST_F(Transfers, APushIntoAFolderPathNeverCreatesOrReplacesAFileOfItsName) {
  auto& dev = sim().start_device("phone");
  const fs::path storage = fs::path(dev.sandbox()) / "storage/emulated/0";
  fs::create_directories(storage / "inbox");
  write_bytes(storage / "notes", "keep me");
  write_bytes(local + "/a.txt", "pushed");
  auto h = handler_for(dev);
  const QString a = QString::fromStdString(local + "/a.txt");

  h->push(a, QStringLiteral("/sdcard/inbox/"));
  EXPECT_EQ(read_bytes(storage / "inbox/a.txt"), "pushed");

  for (const char* folder : {"/sdcard/missing/", "/sdcard/notes/"}) {
    EXPECT_THROW(h->push(a, QString::fromLatin1(folder)), ADBTransferError) << folder;
  }
  EXPECT_FALSE(fs::exists(storage / "missing")) << "a missing folder was made into something";
  EXPECT_EQ(read_bytes(storage / "notes"), "keep me") << "a file was replaced through a folder path";

  // Without the slash the path is the file itself, as adb has it.
  h->push(a, QStringLiteral("/sdcard/inbox/b.txt"));
  EXPECT_EQ(read_bytes(storage / "inbox/b.txt"), "pushed");
}

TEST_F(Transfers, ACancelStopsTheTransferAndLeavesNoAdbBehind) {
  auto& dev = slow_device();
  write_bytes(local + "/big.bin", random_bytes(8 * 1024 * 1024, 6));
  auto h = handler_for(dev);
  StopEvent cancel{false};
  std::vector<int> seen;
  TransferOptions o;
  o.cancel_event = &cancel;
  o.on_progress = [&](int p) {
    seen.push_back(p);
    cancel = true;  // the first sign of progress ends it
  };
  const auto started = std::chrono::steady_clock::now();
  try {
    h->push(QString::fromStdString(local + "/big.bin"), QStringLiteral("/sdcard/big.bin"), o);
    FAIL() << "the transfer was not cancelled";
  } catch (const ADBTransferError& e) {
    EXPECT_EQ(std::string(e.what()), "adb push cancelled");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  ASSERT_FALSE(seen.empty());
  EXPECT_LT(seen.back(), 100);
  EXPECT_TRUE(processes_with(local + "/big.bin").empty());

  // Set before the first line: nothing is reported, adb is stopped.
  StopEvent early{true};
  TransferOptions o2;
  o2.cancel_event = &early;
  EXPECT_THROW(h->pull(QStringLiteral("/sdcard"), QString::fromStdString(local + "/x"), o2), ADBTransferError);
  EXPECT_TRUE(processes_with(local + "/x").empty());
}

TEST_F(Transfers, CtrlCEndsAPushWithCode130AndNoAdbLeft) {
  auto& dev = slow_device();
  write_bytes(local + "/big.bin", random_bytes(8 * 1024 * 1024, 8));
  LiveVelmora run(sim(), dev, {"push", local + "/big.bin", "/sdcard/big.bin"}, Streams::Terminal);
  ASSERT_TRUE(run.wait_for(platform::Stream::Stderr, "%")) << run.err();
  ::kill(run.proc().pid(), SIGINT);
  EXPECT_EQ(run.finish(15.0), 130) << run.err();
  EXPECT_TRUE(processes_with(local + "/big.bin").empty());
}

TEST_F(Transfers, ATimeLimitStopsASlowPull) {
  auto& dev = slow_device();
  write_bytes(fs::path(dev.sandbox()) / "storage/emulated/0/big.bin", random_bytes(8 * 1024 * 1024, 9));
  auto h = handler_for(dev);
  TransferOptions o;
  o.timeout = Timeout(Seconds::whole(1));
  try {
    h->pull(QStringLiteral("/sdcard/big.bin"), QString::fromStdString(local + "/big.bin"), o);
    FAIL() << "no time-out";
  } catch (const ADBTimeoutError& e) {
    EXPECT_EQ(std::string(e.what()), "adb pull timed out after 1s");
  }
  EXPECT_TRUE(processes_with(local + "/big.bin").empty());
}

// What a folder holds besides `keep`: any name a pull left behind.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A pull stopped half-way, whatever stops it, leaves the older copy under
// the final name as it was and no temporary file beside it.
TEST_F(Transfers, AStoppedPullKeepsTheOlderCopyAndLeavesNoTemporaryFile) {
  const std::string older = "the older, good copy\n";
  const struct {
    const char* how;
    std::vector<std::string> extra;
  } cases[] = {{"Ctrl+C", {}}, {"SIGTERM", {}}, {"--timeout 3", {"--timeout", "3"}}, {"the device dying", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    auto& dev = slow_device();
    write_bytes(fs::path(dev.sandbox()) / "storage/emulated/0/big.bin", random_bytes(50 * 1024 * 1024, 11));
    const fs::path folder = make_temp_dir("pulls");
    const fs::path dest = folder / "big.bin";
    write_bytes(dest, older);
    std::vector<std::string> words = c.extra;
    words.insert(words.end(), {"pull", "/sdcard/big.bin", dest.string()});
    LiveVelmora run(sim(), dev, words, Streams::Terminal);
    const std::string how = c.how;
    // Stopped once part of the file has arrived (the time limit stops it by
    // itself): adb's first percentage past 0, half a megabyte. On two loaded
    // cores the slow device has been seen to need 20 s for 1 MB.
    if (how != "--timeout 3") {
      ASSERT_TRUE(run.wait_for(platform::Stream::Stderr, "1%", 60.0)) << run.err();
    }
    if (how == "Ctrl+C") {
      ::kill(run.proc().pid(), SIGINT);
      EXPECT_EQ(run.finish(15.0), 130) << run.err();
    } else if (how == "SIGTERM") {
      ::kill(run.proc().pid(), SIGTERM);
      EXPECT_NE(run.finish(15.0), -1000) << run.err();
    } else if (how == "the device dying") {
      dev.stop();
      EXPECT_EQ(run.finish(30.0), 1) << run.err();
      EXPECT_THAT(run.err(), HasSubstr("ERROR: adb pull failed (exit 1): "));
    } else {
      EXPECT_EQ(run.finish(15.0), 1) << run.err();
      EXPECT_THAT(run.err(), HasSubstr("adb pull timed out after 3.0s"));
    }
    EXPECT_EQ(read_bytes(dest), older);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"big.bin"});
    EXPECT_TRUE(processes_with(dest.string()).empty());
    EXPECT_TRUE(processes_with(folder.string()).empty());
  }
}

// A device folder holding a link back into itself is pulled with each file
// once, and the link left out is named; a link to a folder that does not
// lead back is followed as adb does. A second folder's link back up has a
// hostile name.
TEST_F(Transfers, APullOfAFolderWithALinkToItselfCopiesEachFileOnce) {
  auto& dev = sim().start_device("phone");
  const fs::path storage = fs::path(dev.sandbox()) / "storage/emulated/0";
  fs::create_directories(storage / "loopdir/sub");
  write_bytes(storage / "loopdir/f", "f");
  write_bytes(storage / "loopdir/sub/g", "g");
  fs::create_directory_symlink(".", storage / "loopdir/a");
  fs::create_directory_symlink("sub", storage / "loopdir/to-sub");
  const std::string hostile = "-x;$(touch pwned)'\"<b>";
  fs::create_directories(storage / "other/sub");
  write_bytes(storage / "other/sub/h", "h");
  fs::create_directory_symlink("..", storage / "other/sub" / hostile);
  const fs::path folder = make_temp_dir("pulls");
  const auto tree = [&](const fs::path& top) {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it)
      out.push_back(fs::relative(it->path(), folder).string());
    std::sort(out.begin(), out.end());
    return out;
  };

  const RunResult r = velmora_run(sim(), dev, {"pull", "/sdcard/loopdir", folder.string()}, 60.0);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(tree(folder / "loopdir"), (std::vector<std::string>{"loopdir/f", "loopdir/sub", "loopdir/sub/g",
                                                                "loopdir/to-sub", "loopdir/to-sub/g"}));
  EXPECT_THAT(r.err, HasSubstr("pull /sdcard/loopdir: links that lead back into a folder they are in were not "
                               "followed: 'a'\n"))
      << r.err;

  const RunResult h = velmora_run(sim(), dev, {"pull", "/sdcard/other", folder.string()}, 60.0);
  ASSERT_EQ(h.exit_code, 0) << h.err;
  EXPECT_EQ(tree(folder / "other"), (std::vector<std::string>{"other/sub", "other/sub/h"}));
  EXPECT_THAT(h.err, HasSubstr("followed: 'sub/-x;$(touch pwned)\\'\"<b>'\n")) << h.err;
  EXPECT_FALSE(fs::exists(storage / "pwned"));
  EXPECT_FALSE(fs::exists(fs::path(dev.sandbox()) / "pwned"));
}

// Before a pull the device is searched for links that lead back up, which
// only a folder or a link can hold: a regular file (whatever its name) is
// told apart through the adb server's file service and pulled without that
// search; a link to a folder is still searched.
TEST_F(Transfers, APullOfARegularFileSearchesTheDeviceForNoLinks) {
  auto& dev = sim().start_device("phone");
  const fs::path storage = fs::path(dev.sandbox()) / "storage/emulated/0";
  const std::string hostile = "-x;$(touch pwned)'\"<b>\na";
  write_bytes(storage / "plain.bin", "plain");
  write_bytes(storage / hostile, "hostile");
  fs::create_directories(storage / "sub");
  write_bytes(storage / "sub/f", "f");
  fs::create_directory_symlink("sub", storage / "to-sub");
  auto h = handler_for(dev);
  const auto searches = [&] {
    std::size_t n = 0;
    for (const std::string& c : dev.shell_commands())
      if (c.find("find ") != std::string::npos) ++n;
    return n;
  };

  h->pull(QStringLiteral("/sdcard/plain.bin"), QString::fromStdString(local + "/plain.bin")).unwrap();
  h->pull(QStringLiteral("/sdcard/") + QString::fromStdString(hostile), QString::fromStdString(local + "/h")).unwrap();
  EXPECT_EQ(read_bytes(local + "/plain.bin"), "plain");
  EXPECT_EQ(read_bytes(local + "/h"), "hostile");
  EXPECT_EQ(searches(), 0u);
  EXPECT_FALSE(fs::exists(storage / "pwned"));

  h->pull(QStringLiteral("/sdcard/to-sub"), QString::fromStdString(local + "/to-sub")).unwrap();
  EXPECT_EQ(read_bytes(local + "/to-sub/f"), "f");
  EXPECT_EQ(searches(), 1u);
}

// A pull given the links a search has just found leaves them out without
// searching the device again; a given link that would lead outside what the
// pull receives removes nothing there.
TEST_F(Transfers, APullGivenTheLinksFoundSearchesNoMoreAndRemovesOnlyInside) {
  auto& dev = sim().start_device("phone");
  const fs::path storage = fs::path(dev.sandbox()) / "storage/emulated/0";
  fs::create_directories(storage / "loopdir");
  write_bytes(storage / "loopdir/f", "f");
  fs::create_directory_symlink(".", storage / "loopdir/a");
  auto h = handler_for(dev);
  const auto searches = [&] {
    std::size_t n = 0;
    for (const std::string& c : dev.shell_commands())
      if (c.find("find ") != std::string::npos) ++n;
    return n;
  };
  const fs::path top = fs::path(local) / "pulls";
  fs::create_directories(top);
  // Beside the staging folder, beside the destination, and an absolute path.
  write_bytes(top / "keep", "keep");
  write_bytes(fs::path(local) / "keep", "keep");
  const fs::path absolute = fs::path(local) / "absolute";
  fs::create_directories(absolute);
  write_bytes(absolute / "x", "x");

  TransferOptions options;
  options.loop_links = QStringList{QStringLiteral("a"),
                                   QStringLiteral("../keep"),
                                   QStringLiteral("../../keep"),
                                   QStringLiteral("a/../../keep"),
                                   QString::fromStdString(absolute.string()),
                                   QStringLiteral(""),
                                   QStringLiteral("."),
                                   QStringLiteral("..")};
  h->pull(QStringLiteral("/sdcard/loopdir"), QString::fromStdString((top / "loopdir").string()), options).unwrap();
  EXPECT_EQ(searches(), 0u);
  EXPECT_EQ(read_bytes(top / "loopdir/f"), "f");
  EXPECT_FALSE(fs::exists(top / "loopdir/a"));
  EXPECT_EQ(read_bytes(top / "keep"), "keep");
  EXPECT_EQ(read_bytes(fs::path(local) / "keep"), "keep");
  EXPECT_EQ(read_bytes(absolute / "x"), "x");

  // Not given: the pull searches itself.
  h->pull(QStringLiteral("/sdcard/loopdir"), QString::fromStdString((top / "again").string())).unwrap();
  EXPECT_EQ(searches(), 1u);
  EXPECT_EQ(read_bytes(top / "again/f"), "f");
  EXPECT_FALSE(fs::exists(top / "again/a"));
}

// A device folder's contents ("folder/.") pulled onto a PC folder are merged
// into it, not copied into a folder of the same name inside it.
TEST_F(Transfers, APullOfAFoldersContentsMergesIntoTheFolder) {
  auto& dev = sim().start_device("phone");
  const fs::path storage = fs::path(dev.sandbox()) / "storage/emulated/0";
  fs::create_directories(storage / "box");
  write_bytes(storage / "box/new", "new");
  write_bytes(storage / "box/both", "device");
  const fs::path box = fs::path(local) / "box";
  fs::create_directories(box);
  write_bytes(box / "old", "old");
  write_bytes(box / "both", "pc");
  auto h = handler_for(dev);
  h->pull(QStringLiteral("/sdcard/box/."), QString::fromStdString(box.string())).unwrap();
  EXPECT_EQ(read_bytes(box / "new"), "new");
  EXPECT_EQ(read_bytes(box / "both"), "device");
  EXPECT_EQ(read_bytes(box / "old"), "old");
  EXPECT_FALSE(fs::exists(box / "box"));
}

// A staging folder left by a pull whose process has ended is removed by the
// next pull into that folder; one of a process that still runs (this test
// itself), and any other name, stay.
TEST_F(Transfers, APullRemovesTheStagingFoldersOfEndedProcessesOnly) {
  auto& dev = sim().start_device("phone");
  write_bytes(fs::path(dev.sandbox()) / "storage/emulated/0/note.txt", "new note");
  const fs::path folder = make_temp_dir("pulls");
  // The id of a process that has ended: a child started and reaped.
  platform::ProcessOptions o;
  o.argv = {"true"};
  auto gone_child = platform::ChildProcess::start(o);
  ASSERT_TRUE(gone_child->wait(platform::Millis(10000)));
  const long long gone = gone_child->pid();
  gone_child.reset();
  const long long self = platform::current_process_id();
  const std::string mark = platform::process_start_mark(self).value_or("");
  ASSERT_FALSE(mark.empty()) << "no start mark for this process";
  const std::vector<std::string> stale = {".velmora-pull-" + std::to_string(gone) + "-0-abc123",
                                          ".velmora-pull-" + std::to_string(self) + "-1" + mark + "-def456"};
  const std::vector<std::string> kept = {".velmora-pull-" + std::to_string(self) + "-" + mark + "-ghi789",
                                         ".velmora-pull-jkl012", ".velmora-pull-1-2-x"};
  for (const auto& n : stale) {
    fs::create_directories(folder / n / "inner");
    write_bytes(folder / n / "inner" / "part", "half");
  }
  for (const auto& n : kept) fs::create_directories(folder / n);
  // A link of the pattern's name is not followed into what it names.
  fs::create_directories(folder / "target");
  write_bytes(folder / "target" / "keep", "k");
  fs::create_directory_symlink(folder / "target", folder / (".velmora-pull-" + std::to_string(gone) + "-0-lnk000"));

  const RunResult r = velmora_run(sim(), dev, {"pull", "/sdcard/note.txt", (folder / "note.txt").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_bytes(folder / "note.txt"), "new note");
  std::vector<std::string> expected = kept;
  expected.insert(expected.end(), {".velmora-pull-" + std::to_string(gone) + "-0-lnk000", "note.txt", "target"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(folder), expected);
  EXPECT_EQ(read_bytes(folder / "target" / "keep"), "k");
}

// A finished pull replaces the older file; a folder is merged into a folder
// of its name as adb does: same-named files replaced, the user's other files
// left alone, and no temporary folder left.
TEST_F(Transfers, APullPutsFilesAndFoldersInPlace) {
  auto& dev = sim().start_device("phone");
  const fs::path storage = fs::path(dev.sandbox()) / "storage/emulated/0";
  fs::create_directories(storage / "album/sub");
  write_bytes(storage / "album/a.jpg", "new a");
  write_bytes(storage / "album/sub/b.jpg", "new b");
  write_bytes(storage / "note.txt", "new note");

  const fs::path folder = make_temp_dir("pulls");
  write_bytes(folder / "note.txt", "old note");
  const RunResult file = velmora_run(sim(), dev, {"pull", "/sdcard/note.txt", (folder / "note.txt").string()});
  ASSERT_EQ(file.exit_code, 0) << file.err;
  EXPECT_EQ(read_bytes(folder / "note.txt"), "new note");

  // Into an existing folder: the file lands inside it.
  fs::create_directories(folder / "inbox");
  const RunResult into = velmora_run(sim(), dev, {"pull", "/sdcard/note.txt", (folder / "inbox").string()});
  ASSERT_EQ(into.exit_code, 0) << into.err;
  EXPECT_EQ(read_bytes(folder / "inbox/note.txt"), "new note");

  // A folder into a missing path becomes that path.
  const RunResult fresh = velmora_run(sim(), dev, {"pull", "/sdcard/album", (folder / "copy").string()});
  ASSERT_EQ(fresh.exit_code, 0) << fresh.err;
  EXPECT_EQ(read_bytes(folder / "copy/sub/b.jpg"), "new b");

  // A folder into a folder holding one of its name: merged.
  fs::create_directories(folder / "photos/album/sub");
  write_bytes(folder / "photos/album/a.jpg", "old a");
  write_bytes(folder / "photos/album/mine.jpg", "mine");
  write_bytes(folder / "photos/album/sub/c.jpg", "mine too");
  const RunResult merged = velmora_run(sim(), dev, {"pull", "/sdcard/album", (folder / "photos").string()});
  ASSERT_EQ(merged.exit_code, 0) << merged.err;
  EXPECT_EQ(read_bytes(folder / "photos/album/a.jpg"), "new a");
  EXPECT_EQ(read_bytes(folder / "photos/album/sub/b.jpg"), "new b");
  EXPECT_EQ(read_bytes(folder / "photos/album/mine.jpg"), "mine");
  EXPECT_EQ(read_bytes(folder / "photos/album/sub/c.jpg"), "mine too");
  EXPECT_EQ(names_in(folder / "photos"), std::vector<std::string>{"album"});
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"copy", "inbox", "note.txt", "photos"}));
}

TEST_F(Transfers, TheEditorChangesTheFileAndItsModeStays) {
  auto& dev = sim().start_device("phone");
  const fs::path folder = fs::path(dev.sandbox()) / "data/local/tmp/conf.d";
  fs::create_directories(folder);
  const fs::path file = folder / "app";
  write_bytes(file, "hello world\n");
  ::chmod(file.c_str(), 0640);
  const std::string record = local + "/editor-arg";
  const std::string path = "/data/local/tmp/conf.d/app";

  // The editor is a command line of the user's: split into words, the copy appended.
  const RunResult edited = velmora_run(
      sim(), dev,
      {"edit", path, "--editor", "sh -c 'printf %s \"$0\" > " + record + "; sed -i -e s/hello/bye/ \"$0\"'"});
  ASSERT_EQ(edited.exit_code, 0) << edited.err;
  EXPECT_EQ(edited.out, "Saved " + path + "\n");
  EXPECT_EQ(read_bytes(file), "bye world\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The copy's name takes no extension from the "conf.d" folder, and is gone.
  const std::string copy = read_bytes(record);
  EXPECT_THAT(fs::path(copy).filename().string(), StartsWith("velmora-edit-"));
  EXPECT_EQ(fs::path(copy).extension(), "");
  EXPECT_FALSE(fs::exists(copy));

  const RunResult unchanged = velmora_run(sim(), dev, {"edit", path, "--editor", "true"});
  EXPECT_EQ(unchanged.exit_code, 0) << unchanged.err;
  EXPECT_EQ(unchanged.out, "No changes \u2014 " + path + " was not changed.\n");

  const RunResult failed = velmora_run(sim(), dev, {"edit", path, "--editor", "sh -c 'echo x > \"$0\"; exit 1'"});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_THAT(failed.err, HasSubstr("the editor exited with 1\n"));
  EXPECT_EQ(read_bytes(file), "bye world\n");

  const RunResult folder_edit = velmora_run(sim(), dev, {"edit", "/data/local/tmp/conf.d", "--editor", "true"});
  EXPECT_EQ(folder_edit.exit_code, 1);
  EXPECT_THAT(folder_edit.err, HasSubstr("ERROR: /data/local/tmp/conf.d is not a regular file (directory)"));
}

// The device's own answer names the file read and written back: a name
// holding a control character or an escape sequence is edited, never the
// neighbour that the name would be with those characters taken out.
TEST_F(Transfers, TheEditorChangesTheFileNamedWhateverItsNameHolds) {
  auto& dev = sim().start_device("phone");
  const fs::path tmp = fs::path(dev.sandbox()) / "data/local/tmp";
  const struct {
    std::string name;
    std::string lookalike;
  } cases[] = {
      {"x\x01y.txt", "xy.txt"},
      {"\x1b[31mRED.txt", "RED.txt"},
      {"bell\x07\x1b]0;T\x07.txt", "bell.txt"},
      {"c\rr.txt", "cr.txt"},
  };
  for (const auto& c : cases) {
    write_bytes(tmp / c.name, "old\n");
    write_bytes(tmp / c.lookalike, "old\n");
    const std::string path = "/data/local/tmp/" + c.name;
    const RunResult r = velmora_run(sim(), dev, {"edit", path, "--editor", "sed -i -e s/old/new/"});
    EXPECT_EQ(r.exit_code, 0) << c.lookalike << ": " << r.err;
    EXPECT_EQ(r.out, "Saved " + path + "\n") << c.lookalike;
    EXPECT_EQ(read_bytes(tmp / c.name), "new\n") << c.lookalike;
    EXPECT_EQ(read_bytes(tmp / c.lookalike), "old\n") << c.lookalike;
  }

  // A real path with a line feed can't be told apart from the reply's
  // lines: the edit is refused and nothing is written, neither to the link
  // nor to a file named like either half.
  write_bytes(tmp / "two\nlines.txt", "old\n");
  write_bytes(tmp / "two", "old\n");
  fs::create_symlink("two\nlines.txt", tmp / "lnk");
  const RunResult refused =
      velmora_run(sim(), dev, {"edit", "/data/local/tmp/lnk", "--editor", "sed -i -e s/old/new/"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_THAT(refused.err,
              HasSubstr("ERROR: /data/local/tmp/lnk can't be edited: its real path on the device holds a line feed"));
  EXPECT_EQ(read_bytes(tmp / "two\nlines.txt"), "old\n");
  EXPECT_EQ(read_bytes(tmp / "two"), "old\n");
  EXPECT_TRUE(fs::is_symlink(tmp / "lnk"));
}

// An old device's shell runs on a terminal that ends every line with CR LF:
// the real path is still the file's, without a carriage return taken for
// part of its name.
TEST_F(Transfers, TheEditorEditsThroughAShellThatEndsLinesWithCrLf) {
  auto& dev = sim().start_device(SimFixture::profile_patched("old", {{"legacy_shell_pty", true}}));
  const fs::path tmp = fs::path(dev.sandbox()) / "data/local/tmp";
  write_bytes(tmp / "x\x01y.txt", "old\n");
  write_bytes(tmp / "xy.txt", "old\n");
  const RunResult r =
      velmora_run(sim(), dev, {"edit", "/data/local/tmp/x\x01y.txt", "--editor", "sed -i -e s/old/new/"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Saved /data/local/tmp/x\x01y.txt\n");
  EXPECT_EQ(read_bytes(tmp / "x\x01y.txt"), "new\n");
  EXPECT_EQ(read_bytes(tmp / "xy.txt"), "old\n");
}

TEST_F(Transfers, TheEditorsCopyKeepsTheFilesOwnExtension) {
  auto& dev = sim().start_device("phone");
  write_bytes(fs::path(dev.sandbox()) / "data/local/tmp/notes.txt", "x");
  const std::string record = local + "/editor-arg";
  const RunResult r = velmora_run(
      sim(), dev, {"edit", "/data/local/tmp/notes.txt", "--editor", "sh -c 'printf %s \"$0\" > " + record + "'"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(fs::path(read_bytes(record)).extension(), ".txt");
}

}  // namespace
